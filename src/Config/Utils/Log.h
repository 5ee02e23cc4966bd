// Named log channels. A channel is an open file registered under its path;
// a record "@<path> text" is routed to that channel's file, flushed at once,
// and channels opened with an interval are rotated on aligned periods.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace felmar {

struct LogItem {
    std::FILE* fp = nullptr;
    int64_t slot_start = 0;  // seconds since 1970 UTC
    int32_t interval = 172800;
    int32_t rotating = 0;
};

class Log {
public:
    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void m_openLog(const char* name);                           // truncate, never rotate
    void m_openLog(const char* name, int interval);             // truncate, rotate
    void m_openLog(const char* name, bool append, int interval);  // interval 0: never rotate
    void m_closeLog(const char* name);
    bool m_lexist(const char* name);
    void m_wtMsg(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The record "@name text" without formatting and of any length: a block
    // of lines goes to its file in one write.
    void m_wtText(const char* name, const std::string& text);

    void m_tmeTag(const char* name, const char* tag);
    void m_tmeConsume(const char* name, const char* tag);
    static void s_tmeTag(const char* tag);
    static void s_tmeConsume(const char* tag);

    static std::map<std::string, uint32_t> timeLog;

    // Channels of messages (the trace and statistics logs), whose texts may
    // quote a refused value as written; every other channel holds results.
    void m_setMessages(const char* name);
    // Lines of results that held a non-finite number: never written, counted,
    // the first kept as "channel: line".
    static long s_nonfiniteLines();
    static std::string s_firstNonfinite();
    // A new run counts its own (the Controller of a run starts it).
    static void s_resetNonfinite();

private:
    void m_open(const char* name, bool append, int interval, bool short_form);
    void m_route(const char* record);  // channel lock held
    // text of the record "@name text" (record: the whole of it, when it is at hand)
    void m_routeTo(const std::string& name, const char* text, size_t n, const char* record);  // lock held
    void m_chkUpdate(const std::string& name, LogItem& item);  // channel lock held

    std::map<std::string, LogItem> m_items;
    std::set<std::string> m_messages;
    std::map<std::string, std::map<std::string, uint32_t>> m_tags;
    std::mutex m_chanLock;
    std::mutex m_tagLock;
};

}  // namespace felmar
