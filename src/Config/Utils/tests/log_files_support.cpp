/*
 * Puts the run's two log files into a folder of the test's own: SetUp writes their paths into the
 * shared settings and opens both on the default logger, and TearDown closes them by those paths
 * before it blanks the settings.
 */
#include "log_files_support.h"

#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"

namespace utiltest {

using namespace felmar;

// the logs rotate by the clock: a test across the turn reads both parts
std::string slurp(const std::string& path) { return testsupport::LogText(path); }

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    // The search resumes behind each hit, so "aa" counts twice in "aaaa"; an empty part would
    // never move on.
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) n++;
    return n;
}

void LogFiles::SetUp() {
    stat = dir.str() + "/felmar.stat";
    trace = dir.str() + "/felmar.trace";
    Deploy& d = settings_rw();
    std::strcpy(d.statfile, stat.c_str());
    std::strcpy(d.tracefile, trace.c_str());
    d.sw_trace = true;
    d.tracelevel = 0;
    Logtrace::s_defaultlogger.m_openLog(d.statfile, true, 7200);
    Logtrace::s_defaultlogger.m_openLog(d.tracefile, true, 7200);
}

void LogFiles::TearDown() {
    Logtrace::s_defaultlogger.m_closeLog(stat.c_str());
    Logtrace::s_defaultlogger.m_closeLog(trace.c_str());
    Deploy& d = settings_rw();
    d.statfile[0] = d.tracefile[0] = '\0';
    d.sw_trace = false;
    d.tracelevel = 0;
}

}  // namespace utiltest
