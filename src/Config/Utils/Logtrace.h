// The engine's message front end: console lines, the trace log and the
// statistics log (channels of the process-wide Log), and the fatal-error form.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Log.h"

namespace felmar {

extern const char str_tracetype[5][16];  // IO, GNSS, FRAME, ALGO, ERROR

enum TraceLevel { TRACE_IO = 0, TRACE_GNSS = 1, TRACE_FRAME = 2, TRACE_ALGO = 3, TRACE_ERROR = 4 };

class Logtrace {
public:
    static Log& s_defaultlogger;  // the process-wide channels
    static int64_t s_st;          // process start, seconds since 1970 UTC

    static void m_logPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void m_logTrace(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static void m_logtagTrace(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static void m_logNoFormatTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void m_logStat(bool newline, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    static void m_logStatInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static std::string m_logRunTime();
    static void m_logMatrix(const double* a, int lda, int row, int col, int width, int precision, bool all,
                            const char* title);

    // Fatal error: "[func,line]:" and the message on the console, the message
    // in the statistics log, then "exit by code" and status 1.
    [[noreturn]] static void s_fatal(const char* func, int line, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));

    static Log& s_logger();
};

#define FELMAR_FATAL(...) ::felmar::Logtrace::s_fatal(__func__, __LINE__, __VA_ARGS__)

template <typename T>
std::string toString(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace felmar
