/*
 * Turns printf-style messages into console lines or into "@path text" records for one process-wide
 * Log. Each call formats into a buffer on its own stack, adds a time or label where its form has
 * one, and takes the target path from the run tables at that moment. Log drops records whose path
 * is not open, so the trace and statistics files must be opened as channels first. Once the run
 * tables are no longer live, the log forms return without writing and only console output remains.
 */
#include "Config/Utils/Logtrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Config/Utils/Clock.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/RecordFormat.h"
#include "Config/Utils/RunTables.h"

namespace felmar {

const char str_tracetype[5][16] = {"IO", "GNSS", "FRAME", "ALGO", "ERROR"};

Log& Logtrace::s_logger() {
    // Built on first use, so static initialisers of other sources may log before this one has run
    // its own.
    static Log logger;
    return logger;
}

Log& Logtrace::s_defaultlogger = Logtrace::s_logger();
// Set during static initialisation; m_logRunTime measures from here.
int64_t Logtrace::s_st = clock_now().sec;

namespace {

// The log targets as they stand; none once the settings are gone, so a late
// call writes to the console only and never builds new settings.
const RunTables* config() {
    const RunTables& t = run_tables();
    return t.live() ? &t : nullptr;
}

void vformat(char* buf, size_t size, const char* fmt, va_list ap) { format_record(buf, size, fmt, ap); }

void console_line(const char* msg) {
    char tm[32];
    runlocaltime(tm);
    std::string line = std::string("[") + tm + " LOCAL]-" + msg;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

// The trace and statistics logs are messages: they quote refused values as
// written ("cutoff = nan"), which a result channel never holds.
static const char* messages(const char* name) {
    // Called while the arguments of m_wtMsg are evaluated. The name is therefore marked before the
    // record is routed, and the channel lock is free again when m_wtMsg takes it.
    Logtrace::s_defaultlogger.m_setMessages(name);
    return name;
}

void Logtrace::m_logPrint(const char* fmt, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    console_line(buf);
}

void Logtrace::m_logTrace(int level, const char* fmt, ...) {
    const RunTables* d = config();
    // The range check protects the index into str_tracetype. With a trace level of 3, messages of
    // levels 3 and 4 pass and 0 to 2 are dropped.
    if (!d || !d->traceOn() || level < d->traceLevel() || level < 0 || level > 4) return;
    char buf[4096], tm[32];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    runlocaltime(tm);
    // The finished message goes through "%s", so a percent sign in it is not read as a format
    // again. No newline is added; the caller's text must bring its own.
    s_logger().m_wtMsg("@%s [%s LOCAL]-[%5s]-%s", messages(d->traceFile()), tm, str_tracetype[level], buf);
}

void Logtrace::m_logtagTrace(const char* tag, const char* fmt, ...) {
    const RunTables* d = config();
    if (!d) return;
    char buf[4096], tm[32];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    runlocaltime(tm);
    s_logger().m_wtMsg("@%s [%s LOCAL]-[%s]-%s", messages(d->statFile()), tm, tag, buf);
}

void Logtrace::m_logNoFormatTrace(const char* fmt, ...) {
    const RunTables* d = config();
    if (!d) return;
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    s_logger().m_wtMsg("@%s %s", messages(d->traceFile()), buf);
}

void Logtrace::m_logStat(bool newline, const char* fmt, ...) {
    const RunTables* d = config();
    if (!d) return;
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    s_logger().m_wtMsg(newline ? "@%s %s\n" : "@%s %s", messages(d->statFile()), buf);
}

void Logtrace::m_logStatInfo(const char* fmt, ...) {
    const RunTables* d = config();
    if (!d) return;
    char buf[4096], tm[32];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    runlocaltime(tm);
    s_logger().m_wtMsg("@%s [%s LOCAL] %s", messages(d->statFile()), tm, buf);
}

std::string Logtrace::m_logRunTime() {
    // For 93784 seconds the result is "1(d)-02(h)-03(m)-04(s)".
    int s = static_cast<int>(clock_now().sec - s_st);
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%d(d)-%02d(h)-%02d(m)-%02d(s)", s / 86400, s % 86400 / 3600, s % 3600 / 60,
                  s % 60);
    return buf;
}

// Element (i, c) is read at i + c * lda, so lda may exceed row when a part of a larger matrix is
// printed. Unless all is set, columns holding only zeros are left out.
void Logtrace::m_logMatrix(const double* a, int lda, int row, int col, int width, int precision, bool all,
                           const char* title) {
    const RunTables* d = config();
    if (!d) return;
    Log& log = s_logger();
    // This call also marks the statistics channel as messages, which is why the element writes
    // below use the path directly.
    log.m_wtMsg("@%s %s\n", messages(d->statFile()), title);
    if (col < 0 || lda < 0 || row < 0) {
        m_logTrace(4, "[%s,%d]: lda = %d,row = %d,col = %d,wrong input arguments for the row and col\n",
                   "m_logMatrix", __LINE__, lda, row, col);
        return;
    }
    std::vector<bool> shown(col, true);
    if (!all) {
        for (int c = 0; c < col; c++) {
            bool any = false;
            // Written as a negated comparison so that a NaN, which is unequal to 0, keeps its
            // column visible.
            for (int i = 0; i < row && !any; i++) any = !(a[i + static_cast<size_t>(c) * lda] == 0.0);
            shown[c] = any;
        }
    }
    for (int i = 0; i < row; i++) {
        for (int c = 0; c < col; c++)
            if (shown[c]) log.m_wtMsg("@%s %*.*lf ", d->statFile(), width, precision, a[i + static_cast<size_t>(c) * lda]);
        log.m_wtMsg("@%s \n", d->statFile());
    }
}

void Logtrace::s_fatal(const char* func, int line, const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vformat(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    // The console comes first because m_logStatInfo writes nothing when the run tables are gone.
    m_logPrint("[%s,%d]:%s", func, line, buf);
    m_logStatInfo("%s", buf);
    fatal_exit(1);
}

}  // namespace felmar
