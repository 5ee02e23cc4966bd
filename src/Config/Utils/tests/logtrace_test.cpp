/*
 * Checks the text that Logtrace writes to the console, the trace log and the statistics log, and
 * which calls are silenced by level, switch or a closed file. The fixture holds the clock at one
 * moment, so that the time stamp in front of the lines is known in advance as L. The calls are
 * static and share one default logger and one set of settings; a test that changes these works on
 * the same state as the code it checks.
 */
#include "Config/Utils/Logtrace.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "log_files_support.h"
#include "test_services.h"

using namespace felmar;
using utiltest::slurp;

namespace {

const int64_t kNow = 1714566896;  // 2024-05-01 12:34:56 UTC

// The expected stamp is made from kNow in local time, as the log lines carry local time, so the
// tests do not depend on the time zone.
std::string local_stamp() {
    time_t t = kNow;
    struct tm lt;
    localtime_r(&t, &lt);
    char b[64];
    std::snprintf(b, sizeof(b), "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    return b;
}

// Statistics and trace logs of a run in a temporary trace directory, opened
// at a fixed time.
class LogtraceTest : public utiltest::LogFiles {
protected:
    // The clock goes in before the logs are opened, so their rotation slot belongs to kNow and not
    // to the real time; otherwise the first record could move the file aside.
    void SetUp() override {
        prev = set_clock_source(&clk);
        LogFiles::SetUp();
        L = "[" + local_stamp() + " LOCAL]";
    }
    // Undone in reverse order: the logs are closed while the fixed clock is still in force, then
    // the earlier source returns, before clk is destroyed.
    void TearDown() override {
        LogFiles::TearDown();
        set_clock_source(prev);
    }
    ManualClock clk{kNow};
    ClockSource* prev = nullptr;
    std::string L;
};

TEST_F(LogtraceTest, LineFormsOfConsoleTraceAndStatistics) {
    testing::internal::CaptureStdout();
    Logtrace::m_logPrint("reading observation %s\n", "ABCD");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), L + "-reading observation ABCD\n");

    Logtrace::m_logTrace(4, "[%s,%d]: bad value\n", "m_check", 42);
    Logtrace::m_logTrace(0, "io\n");
    // This form adds neither stamp nor level name, just the formatted text.
    Logtrace::m_logNoFormatTrace("%-20s: %s\n", "mode", "PPP");
    EXPECT_EQ(slurp(trace),
              L + "-[ERROR]-[m_check,42]: bad value\n" + L + "-[   IO]-io\n" + "mode                : PPP\n");

    Logtrace::m_logtagTrace("SLIP", "G01 %d\n", 3);
    // The flag says whether the line ends here: false leaves it open, so both parts share one
    // line, and true adds the line end that "part two" lacks.
    Logtrace::m_logStat(false, "part one,");
    Logtrace::m_logStat(true, "part two");
    Logtrace::m_logStatInfo("%s\n", "exit by code");
    EXPECT_EQ(slurp(stat), L + "-[SLIP]-G01 3\n" + "part one,part two\n" + L + " exit by code\n");
}

TEST_F(LogtraceTest, TraceLevelsAndTheTraceSwitch) {
    Deploy& d = settings_rw();
    struct Case {
        bool sw;
        int tracelevel;
        const char* written;  // levels 0..4 that reach the file
    } cases[] = {{true, 0, "01234"}, {true, 2, "234"}, {true, 4, "4"}, {true, 5, ""}, {false, 0, ""}};
    for (const auto& c : cases) {
        // Reopening with false empties the file, so each case sees just its own records.
        Logtrace::s_defaultlogger.m_closeLog(trace.c_str());
        Logtrace::s_defaultlogger.m_openLog(trace.c_str(), false, 7200);
        d.sw_trace = c.sw;
        d.tracelevel = c.tracelevel;
        for (int lv = 0; lv <= 4; lv++) Logtrace::m_logTrace(lv, "%d", lv);
        std::string got = slurp(trace), digits;
        // A record looks like "[stamp]-[ERROR]-4", so "]-" occurs twice in it. The first is
        // followed by the bracket of the level name and skipped; the second is followed by the
        // level digit, which is collected.
        for (size_t p = got.find("]-"); p != std::string::npos; p = got.find("]-", p + 2))
            if (p + 2 < got.size() && got[p + 2] != '[') digits += got[p + 2];
        EXPECT_EQ(digits, c.written) << "sw " << c.sw << " level " << c.tracelevel;
    }
    // The last case left the trace level at 0, so with the switch back on levels 1 to 3 pass.
    d.sw_trace = true;
    Logtrace::m_logTrace(1, "x");
    Logtrace::m_logTrace(2, "y");
    Logtrace::m_logTrace(3, "z");
    Logtrace::m_logTrace(9, "never");  // no name for it
    Logtrace::m_logTrace(-1, "never");
    // No line end is added to a trace record, which is why the three follow each other directly.
    EXPECT_NE(slurp(trace).find("-[ GNSS]-x" + L + "-[FRAME]-y" + L + "-[ ALGO]-z"), std::string::npos);
    EXPECT_EQ(slurp(trace).find("never"), std::string::npos);
    // the statistics tag form does not depend on the trace switch
    d.sw_trace = false;
    Logtrace::m_logtagTrace("DIA", "ok\n");
    EXPECT_EQ(slurp(stat), L + "-[DIA]-ok\n");
}

TEST_F(LogtraceTest, WithoutAnOpenTraceLogNothingIsWritten) {
    Logtrace::s_defaultlogger.m_closeLog(trace.c_str());
    Logtrace::m_logTrace(4, "x\n");
    Logtrace::m_logNoFormatTrace("y\n");
    std::ifstream in(trace);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "");
}

TEST_F(LogtraceTest, MatrixLeavesOutZeroColumns) {
    const double a[9] = {1, 2, 3, 0, 0, 0, 7, 8, 9};  // column-major, middle column zero
    // The arguments after the matrix are its leading dimension, rows, columns, field width and
    // decimals. With false the zero column is left out, with true, as below, it is printed.
    Logtrace::m_logMatrix(a, 3, 3, 3, 6, 2, false, "R");
    EXPECT_EQ(slurp(stat), "R\n  1.00   7.00 \n  2.00   8.00 \n  3.00   9.00 \n");
    Logtrace::s_defaultlogger.m_closeLog(stat.c_str());
    Logtrace::s_defaultlogger.m_openLog(stat.c_str(), false, 7200);
    // Two rows are printed out of three, yet columns still start three elements apart, as the
    // leading dimension says.
    Logtrace::m_logMatrix(a, 3, 2, 3, 4, 0, true, "top rows");
    EXPECT_EQ(slurp(stat), "top rows\n   1    0    7 \n   2    0    8 \n");
    Logtrace::m_logMatrix(a, 3, -1, 3, 4, 0, true, "bad");
    EXPECT_NE(slurp(trace).find("[m_logMatrix,"), std::string::npos);
    EXPECT_NE(slurp(trace).find("lda = 3,row = -1,col = 3,wrong input arguments"), std::string::npos);
}

TEST_F(LogtraceTest, RunTimeSinceStart) {
    int64_t saved = Logtrace::s_st;
    // 90061 seconds ago: one day, one hour, one minute and one second. The start time is shared by
    // the process and is put back at the end.
    Logtrace::s_st = kNow - (86400 + 3600 + 60 + 1);
    EXPECT_EQ(Logtrace::m_logRunTime(), "1(d)-01(h)-01(m)-01(s)");
    Logtrace::s_st = kNow;
    EXPECT_EQ(Logtrace::m_logRunTime(), "0(d)-00(h)-00(m)-00(s)");
    Logtrace::s_st = saved;
}

TEST_F(LogtraceTest, FatalErrorsReportWhereAndEndWithStatusOne) {
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    try {
        FELMAR_FATAL("file = %s,can't open file\n", "cfg.json");
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    std::string out = testing::internal::GetCapturedStdout();
    const std::string where = "[TestBody,";
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the output.
    EXPECT_EQ(out.rfind(L + "-" + where, 0), 0u) << out;
    EXPECT_NE(out.find("]:file = cfg.json,can't open file\n"), std::string::npos) << out;
    EXPECT_EQ(slurp(stat), L + " file = cfg.json,can't open file\n" + L + " exit by code\n");
}

TEST_F(LogtraceTest, FatalEndsTheProcessWithStatusOne) {
    // In this style the child process runs the test afresh instead of going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FELMAR_FATAL("broken %d\n", 1), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(fatal_exit(1), testing::ExitedWithCode(1), "");
}

// Needs no fixture, as it destroys the settings that LogFiles would write to. settings() builds
// them on demand, while live_settings() only reports whether they exist.
TEST(LogtraceLate, CallsAfterTheSettingsAreGoneReachTheConsoleOnly) {
    settings();
    drop_settings();
    EXPECT_EQ(live_settings(), nullptr);
    testing::internal::CaptureStdout();
    Logtrace::m_logStat(true, "late");
    Logtrace::m_logStatInfo("late");
    Logtrace::m_logTrace(4, "late");
    Logtrace::m_logPrint("still here\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("]-still here\n"), std::string::npos);
    EXPECT_EQ(out.find("late"), std::string::npos);
    EXPECT_EQ(live_settings(), nullptr);  // nothing built new ones
    settings();                           // an explicit call does
    EXPECT_NE(live_settings(), nullptr);
}

TEST(LogtraceText, NumbersToText) {
    EXPECT_EQ(toString<int>(-42), "-42");
    EXPECT_EQ(toString<double>(0.1), "0.1");
    // Six significant digits are kept, so 2345678 is rounded and turns to exponent form, while
    // 43200 fits and stays plain.
    EXPECT_EQ(toString<double>(2345678.0), "2.34568e+06");
    EXPECT_EQ(toString<double>(43200.0), "43200");
    EXPECT_EQ(toString<double>(30.5), "30.5");
}

}  // namespace
