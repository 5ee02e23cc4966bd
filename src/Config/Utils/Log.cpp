/*
 * Keeps a table of open files by path and sends each text to the file its record names. Formatted
 * records are split into name and text, while m_wtText supplies both ready-made; the two paths
 * meet in m_routeTo, which rotates the file when due, drops refused result lines and writes the
 * rest. One mutex guards the channels and another the timing tags. Code that needs both takes the
 * tag lock first. The count of refused lines and the first of them are process-wide, shared by
 * every Log object.
 */
#include "Config/Utils/Log.h"

#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/RecordFormat.h"

namespace felmar {

std::map<std::string, uint32_t> Log::timeLog;

namespace {

constexpr size_t kRecordSize = 40960;
constexpr size_t kMaxName = 1023;

bool has_space(const char* s) {
    for (; *s; ++s)
        if (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') return true;
    return false;
}

// A null file is accepted because a channel stays registered even when its file could not be
// reopened after a rotation.
void write_flush(std::FILE* fp, const char* text, size_t n) {
    if (!fp || n == 0) return;
    std::fwrite(text, 1, n, fp);
    std::fflush(fp);
}

}  // namespace

Log::~Log() {
    std::lock_guard<std::mutex> lk(m_chanLock);
    for (auto& [name, item] : m_items) {
        if (item.fp) std::fclose(item.fp);
        item.fp = nullptr;
    }
    m_items.clear();
}

void Log::m_openLog(const char* name) { m_open(name, false, 0, true); }
void Log::m_openLog(const char* name, int interval) { m_open(name, false, interval, false); }
void Log::m_openLog(const char* name, bool append, int interval) { m_open(name, append, interval, false); }

// A path that is already registered keeps its open file and settings; the second call only prints
// a warning. An interval of 0 or less leaves rotating at 0, and the channel then never rotates.
void Log::m_open(const char* name, bool append, int interval, bool short_form) {
    {
        std::lock_guard<std::mutex> lk(m_chanLock);
        if (m_items.count(name)) {
            std::printf("***WARINING(m_openLog):existing the same file %s\n", name);
            std::fflush(stdout);
            return;
        }
        // A name holding white space could never be addressed by "@name": refuse it.
        std::FILE* fp = (*name && !has_space(name)) ? std::fopen(name, append ? "a" : "w") : nullptr;
        if (fp) {
            LogItem item;
            item.fp = fp;
            int64_t now = clock_now().sec;
            if (interval > 0) {
                item.interval = interval;
                item.rotating = 1;
                int64_t q = now / interval;
                // Division truncates toward zero, so a negative time needs one step down to reach
                // the start of its slot: now = -1 with interval 3600 gives q = -1 and slot_start =
                // -3600.
                if (now % interval < 0) --q;
                item.slot_start = q * interval;
            } else {
                item.slot_start = now;
            }
            m_items.emplace(name, item);
            return;
        }
    }
    if (short_form)
        std::printf("cant create logger file %s,please the directory is exist!\n", name);
    else
        std::printf("can't create logger file %s,please check the directory is exist!\n", name);
    // Reached only after the inner block has released m_chanLock, so nothing that runs during the
    // exit finds the lock held here.
    fatal_exit(1);
}

void Log::m_closeLog(const char* name) {
    // Tag lock before channel lock, the same order as in m_tmeConsume; reversing it in one of them
    // could deadlock the two.
    std::lock_guard<std::mutex> tl(m_tagLock);
    {
        std::lock_guard<std::mutex> lk(m_chanLock);
        auto it = m_items.find(name);
        if (it == m_items.end()) return;
        if (it->second.fp) {
            std::fflush(it->second.fp);
            std::fclose(it->second.fp);
        }
        m_items.erase(it);
    }
    m_tags.erase(name);
}

bool Log::m_lexist(const char* name) {
    std::lock_guard<std::mutex> lk(m_chanLock);
    return m_items.count(name) != 0;
}

void Log::m_wtMsg(const char* fmt, ...) {
    // One buffer per thread lets the formatting run before the channel lock is taken, so threads
    // wait for each other only while routing and writing.
    thread_local char buf[kRecordSize];
    va_list ap;
    va_start(ap, fmt);
    format_record(buf, kRecordSize, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lk(m_chanLock);
    m_route(buf);
}

void Log::m_wtText(const char* name, const std::string& text) {
    std::lock_guard<std::mutex> lk(m_chanLock);
    m_routeTo(name, text.data(), text.size(), nullptr);
}

void Log::m_route(const char* record) {
    // Text without a leading '@' names no channel and is dropped. For "@a.log  x" the name is
    // "a.log" and the text " x": just one separating character is removed, and further blanks
    // belong to the text.
    if (record[0] != '@') return;
    const char* p = record + 1;
    size_t n = 0;
    while (p[n] && !std::strchr(" \t\n\r\v\f", p[n]) && n < kMaxName) n++;
    const char* text = p + n;
    if (*text) text++;  // the separating character
    m_routeTo(std::string(p, n), text, std::strlen(text), record);
}

namespace {

std::atomic<long> g_nonfinite{0};
std::mutex g_firstLock;
std::string g_first;

}  // namespace

// Takes the channel lock itself, so it must not be called from code that already holds it. Naming
// a channel twice changes nothing.
void Log::m_setMessages(const char* name) {
    std::lock_guard<std::mutex> lk(m_chanLock);
    if (m_messages.find(name) == m_messages.end()) m_messages.insert(name);
}

long Log::s_nonfiniteLines() { return g_nonfinite.load(); }

void Log::s_resetNonfinite() {
    // The count and the stored line are cleared under one lock, so s_firstNonfinite does not see a
    // half-finished reset.
    std::lock_guard<std::mutex> lk(g_firstLock);
    g_nonfinite = 0;
    g_first.clear();
}

std::string Log::s_firstNonfinite() {
    std::lock_guard<std::mutex> lk(g_firstLock);
    return g_first;
}

// Looks for an open channel first, so the special name "ALL" applies only when no channel is
// registered under it. A record for any other unknown name is dropped without a message.
void Log::m_routeTo(const std::string& name, const char* text, size_t n, const char* record) {
    auto it = m_items.find(name);
    if (it != m_items.end()) {
        m_chkUpdate(it->first, it->second);
        // a result that is not a number is no result: its line is left out
        // and counted, so that the run cannot end as a success
        if (!m_messages.count(name) && holds_nonfinite(text, n)) {
            std::string kept;
            // Walks the text line by line, each line including its newline. With three 4-byte
            // lines of which the second is refused, the steps are 0-4, 4-8 and 8-12, and 8 bytes
            // are written.
            for (size_t a = 0; a < n;) {
                const char* nl = static_cast<const char*>(std::memchr(text + a, '\n', n - a));
                const size_t b = nl ? static_cast<size_t>(nl - text) + 1 : n;
                if (!holds_nonfinite(text + a, b - a)) {
                    // The atomic increment returns 0 to exactly one caller after a reset, so only
                    // that caller stores its line.
                    kept.append(text + a, b - a);
                } else if (g_nonfinite++ == 0) {
                    std::lock_guard<std::mutex> lk(g_firstLock);
                    g_first = name + ": " + std::string(text + a, b - a);
                    while (!g_first.empty() && (g_first.back() == '\n' || g_first.back() == '\r')) g_first.pop_back();
                }
                a = b;
            }
            write_flush(it->second.fp, kept.data(), kept.size());
            return;
        }
        write_flush(it->second.fp, text, n);
        return;
    }
    if (name == "ALL") {
        // Each file receives the record with its "@ALL " prefix; m_wtText passes no whole record,
        // so the prefix is put back here.
        const std::string whole = record ? std::string(record) : "@ALL " + std::string(text, n);
        for (auto& [nm, item] : m_items) {
            m_chkUpdate(nm, item);
            write_flush(item.fp, whole.data(), whole.size());
        }
    }
}

void Log::m_chkUpdate(const std::string& name, LogItem& item) {
    if (!item.rotating) return;
    int64_t now = clock_now().sec;
    // With interval 3600 and slot_start 7200, a write at 10800 still goes to the old file and one
    // at 10801 rotates it. The check runs only on a write, so an idle channel is not rotated.
    if (now - item.slot_start <= item.interval) return;
    int64_t q = now / item.interval;
    if (now % item.interval < 0) --q;
    // Jumps straight to the slot holding the present time, however many slots passed without a
    // write.
    item.slot_start = q * item.interval;
    if (item.fp) {
        std::fflush(item.fp);
        std::fclose(item.fp);
        item.fp = nullptr;
    }
    time_t t = static_cast<time_t>(now);
    struct tm lt{};
    localtime_r(&t, &lt);
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%04d%02d%02d-%02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                  lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    // The old file moves to its path plus the local time of the rotation, such as
    // ".20240131-23:05:09".
    std::string moved = name + suffix;
    if (std::rename(name.c_str(), moved.c_str()) == 0) {
        item.fp = std::fopen(name.c_str(), "w");
    } else {
        // Keep what was written: go on appending to the same file.
        item.fp = std::fopen(name.c_str(), "a");
    }
}

void Log::m_tmeTag(const char* name, const char* tag) {
    std::lock_guard<std::mutex> tl(m_tagLock);
    uint32_t tick = clock_tickms();
    // emplace keeps an existing entry, so tagging twice without a consume in between measures from
    // the first call.
    m_tags[name].emplace(tag, tick);
}

void Log::m_tmeConsume(const char* name, const char* tag) {
    uint32_t now = clock_tickms();
    std::lock_guard<std::mutex> tl(m_tagLock);
    auto g = m_tags.find(name);
    if (g == m_tags.end()) {
        std::printf("***WARNING(m_tmeConsume) Wrong input FileName!\n");
        return;
    }
    auto t = g->second.find(tag);
    if (t == g->second.end()) {
        std::printf("***WARNING(m_tmeConsume) Wrong input Tag!\n");
        return;
    }
    // Unsigned subtraction stays right when the 32-bit tick wraps: a start of 4294967000 and an
    // end of 704 give 1000 ms, or 1.0 s.
    double secs = static_cast<uint32_t>(now - t->second) / 1000.0;
    g->second.erase(t);
    char rec[2048];
    format_record(rec, sizeof(rec), "@%s %s TIME CONSUME %lf\n", name, tag, secs);
    // m_route expects the channel lock to be held; the tag lock is still held here, which fixes
    // the order of the two.
    std::lock_guard<std::mutex> lk(m_chanLock);
    m_route(rec);
}

void Log::s_tmeTag(const char* tag) { timeLog.emplace(tag, clock_tickms()); }

void Log::s_tmeConsume(const char* tag) {
    uint32_t now = clock_tickms();
    auto it = timeLog.find(tag);
    if (it == timeLog.end()) {
        std::printf("***WARNING(m_tmeConsume) Wrong input tag!\n");
        return;
    }
    std::string line;
    append_format(line, "%-60s TIME CONSUME: %10.3lf\n", tag, static_cast<uint32_t>(now - it->second) / 1000.0);
    std::fputs(line.c_str(), stdout);
    // Removing the tag lets the next s_tmeTag of the same name start afresh, since emplace would
    // otherwise keep the old tick.
    timeLog.erase(it);
}

}  // namespace felmar
