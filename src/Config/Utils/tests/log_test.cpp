/*
 * Checks Log against real files in a temporary folder. A channel is known by its path: a record
 * goes in as "@path text", and what follows the name is read back from the file of that path.
 * Tests of rotation and timing install a ManualClock through ScopedClock before they open a
 * channel, because the slot and the first tick are taken from the clock in force. Warnings and
 * fatal messages are compared through the captured console.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Log.h"
#include "test_services.h"

using namespace felmar;
namespace fs = std::filesystem;

namespace {

// Builds the ending that a rotated file gets, in the local time of the machine, so the rotation
// test holds in any time zone. Where local time is UTC, 2024-06-01 12:00:01 gives
// ".20240601-12:00:01".
std::string local_suffix(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm lt;
    localtime_r(&tt, &lt);
    char b[64];
    std::snprintf(b, sizeof(b), ".%04d%02d%02d-%02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    return b;
}

// Each test gets a folder of its own, so counting the files in it shows whether a rotation took
// place.
class LogTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return dir.str() + "/" + name; }
    testsupport::TempDir dir;
};

// A result line holding a number that is not finite is never written, in
// whichever form printf gave it; the lines beside it are, and message
// channels keep what they quote.
TEST_F(LogTest, ResultLinesWithANonFiniteNumberAreLeftOutAndCounted) {
    Log log;
    const std::string pos = path("pos"), stat = path("stat");
    log.m_openLog(pos.c_str());
    log.m_openLog(stat.c_str());
    // Marks this channel as one for messages, which is why its "cutoff = nan" below is written and
    // not counted.
    log.m_setMessages(stat.c_str());
    // The counter belongs to the process and other tests may have moved it, so only the growth is
    // compared.
    const long before = Log::s_nonfiniteLines();
    const double nan = std::nan(""), inf = HUGE_VAL;
    log.m_wtMsg("@%s 2020 6 25 0 0 0.0 ESBC %12.3f %12.3f\n", pos.c_str(), 3582104.76, 532590.18);
    log.m_wtMsg("@%s 2020 6 25 0 0 30.0 ESBC %12.3f %12.3f\n", pos.c_str(), nan, 1.0);
    log.m_wtMsg("@%s 2020 6 25 0 1 0.0 ESBC %12.3f %12.3f\n", pos.c_str(), 1.0, -inf);
    log.m_wtMsg("@%s 2020 6 25 0 1 30.0 ESBC %e\n", pos.c_str(), -nan);
    log.m_wtText(pos.c_str(), " a 1.0 INF\n b 2.0 3.0\n c NaN(1)\n");
    // words that only hold the letters stay
    log.m_wtMsg("@%s INF1 nano info 1.0\n", pos.c_str());
    log.m_wtMsg("@%s station = ABCD,cutoff = nan,key = cutoff\n", stat.c_str());
    EXPECT_EQ(testsupport::FileText(pos), "2020 6 25 0 0 0.0 ESBC  3582104.760   532590.180\n b 2.0 3.0\nINF1 nano info 1.0\n");
    EXPECT_EQ(testsupport::FileText(stat), "station = ABCD,cutoff = nan,key = cutoff\n");
    // Three formatted records (nan, -inf, -nan) and two lines of the text block, " a" and " c",
    // make five: a block is judged line by line, not as a whole.
    EXPECT_EQ(Log::s_nonfiniteLines() - before, 5);
    // The first dropped line is kept for the whole process, so its text is known only if nothing
    // was dropped before this test. It is stored behind its channel's path and without the line
    // end.
    if (before == 0) {
        EXPECT_EQ(Log::s_firstNonfinite(), pos + ": 2020 6 25 0 0 30.0 ESBC          nan        1.000");
    }
}

TEST_F(LogTest, RoutesRecordsByChannelName) {
    Log log;
    std::string a = path("a.log"), b = path("b.log");
    log.m_openLog(a.c_str());
    log.m_openLog(b.c_str(), false, 0);
    EXPECT_TRUE(log.m_lexist(a.c_str()));
    EXPECT_FALSE(log.m_lexist(path("c.log").c_str()));

    testing::internal::CaptureStdout();
    log.m_wtMsg("@%s abc\n", a.c_str());
    log.m_wtMsg("@%s %d-%s\n", b.c_str(), 7, "x");
    log.m_wtMsg("@%s lost\n", path("c.log").c_str());  // not open: dropped silently
    // Without a leading "@" the record has no channel; it reaches neither a file nor the console.
    log.m_wtMsg("no prefix %s\n", a.c_str());
    log.m_wtMsg("@%s", a.c_str());  // nothing after the name
    // A tab ends the channel name just as a blank does, and is itself left out of the file.
    log.m_wtMsg("@%s\tTAB\n", a.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testsupport::FileText(a), "abc\nTAB\n");
    EXPECT_EQ(testsupport::FileText(b), "7-x\n");
    EXPECT_FALSE(fs::exists(path("c.log")));

    log.m_closeLog(a.c_str());
    EXPECT_FALSE(log.m_lexist(a.c_str()));
    log.m_wtMsg("@%s after close\n", a.c_str());
    EXPECT_EQ(testsupport::FileText(a), "abc\nTAB\n");
    log.m_closeLog(a.c_str());  // not open: nothing
}

TEST_F(LogTest, AllBroadcastsTheWholeRecordUnlessAChannelIsNamedAll) {
    Log log;
    std::vector<std::string> names = {path("1"), path("2"), path("3")};
    for (auto& n : names) log.m_openLog(n.c_str(), true, 0);
    log.m_wtMsg("@ALL x\n");
    for (auto& n : names) EXPECT_EQ(testsupport::FileText(n), "@ALL x\n") << n;

    // a channel literally called ALL takes the record itself
    auto cwd = fs::current_path();
    // The channel name is also the path to open, so the bare name "ALL" lands in the working
    // directory; that is moved to the test's folder for the while and put back before the checks.
    fs::current_path(dir.path());
    log.m_openLog("ALL");
    log.m_wtMsg("@ALL y\n");
    log.m_closeLog("ALL");
    fs::current_path(cwd);
    EXPECT_EQ(testsupport::FileText(path("ALL")), "y\n");
    for (auto& n : names) EXPECT_EQ(testsupport::FileText(n), "@ALL x\n") << n;
}

// A block of lines is routed as one record of any length, like a formatted
// one: to its channel, to none when the channel is not open, to all as a
// whole record.
TEST_F(LogTest, TextBlocksRouteLikeRecordsAndAreNeverCut) {
    Log log;
    const std::string a = path("a.log"), b = path("b.log");
    log.m_openLog(a.c_str());
    log.m_openLog(b.c_str());
    std::string block;
    // 2000 lines of 34 or 35 bytes make about 69 kB, enough for the size asserted next.
    for (int i = 0; i < 2000; ++i) block += "ESBC G" + std::to_string(i % 32) + " 1 0.00123456 -0.000987654\n";
    ASSERT_GT(block.size(), 40960u);
    log.m_wtText(a.c_str(), block);
    // An empty block adds nothing, not even a line end: the file is still equal to the one block.
    log.m_wtText(a.c_str(), "");
    log.m_wtText(path("c.log").c_str(), "lost\n");
    EXPECT_EQ(testsupport::FileText(a), block);
    EXPECT_FALSE(fs::exists(path("c.log")));
    log.m_wtText("ALL", "x\n");
    EXPECT_EQ(testsupport::FileText(a), block + "@ALL x\n");
    EXPECT_EQ(testsupport::FileText(b), "@ALL x\n");
}

TEST_F(LogTest, AppendKeepsAndTruncateEmpties) {
    std::string a = path("keep"), b = path("fresh");
    std::ofstream(a) << "old\n";
    std::ofstream(b) << "old\n";
    Log log;
    // With true the old content stays and new records follow it; the form that takes only a
    // number, on the next line, empties the file at once, before any record is written.
    log.m_openLog(a.c_str(), true, 0);
    log.m_openLog(b.c_str(), 7200);
    log.m_wtMsg("@%s new\n", a.c_str());
    EXPECT_EQ(testsupport::FileText(a), "old\nnew\n");
    EXPECT_EQ(testsupport::FileText(b), "");
}

TEST_F(LogTest, RotatesAtTheFirstRecordPastTheSlot) {
    const int64_t t1030 = 1717237800;  // 2024-06-01 10:30:00 UTC
    ManualClock clk(t1030);
    ScopedClock use(&clk);
    Log log;
    std::string p = path("felmar.stat");
    // The slot starts at the full two hours before the opening, not at the opening itself. Counted
    // from 10:30:00 the file would last until 12:30:00; counted from 10:00:00 it is already moved
    // at 12:00:01.
    log.m_openLog(p.c_str(), true, 7200);  // slot 10:00:00
    log.m_wtMsg("@%s first\n", p.c_str());
    clk.set(t1030 + 5400);  // 12:00:00, exactly one interval into the slot
    log.m_wtMsg("@%s at 7200\n", p.c_str());
    EXPECT_EQ(testsupport::FileText(p), "first\nat 7200\n");
    // One file in the folder means that nothing was moved aside yet: the interval's last second
    // still belongs to the slot.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

    clk.set(t1030 + 5401);  // 12:00:01
    log.m_wtMsg("@%s at 7201\n", p.c_str());
    // The old part is named after the moment of the record that pushed it out, not after the start
    // or end of its slot. That record itself opens the new file.
    std::string moved = p + local_suffix(t1030 + 5401);
    ASSERT_TRUE(fs::exists(moved)) << moved;
    EXPECT_EQ(testsupport::FileText(moved), "first\nat 7200\n");
    EXPECT_EQ(testsupport::FileText(p), "at 7201\n");

    // the new slot starts at 12:00:00: 14:00:00 stays, 14:00:01 rotates
    clk.set(t1030 + 5400 + 7200);
    log.m_wtMsg("@%s 14:00:00\n", p.c_str());
    EXPECT_EQ(testsupport::FileText(p), "at 7201\n14:00:00\n");
    // a quiet period does not rotate by itself: the next record does
    clk.set(t1030 + 5400 + 3 * 7200 + 100);
    log.m_wtMsg("@%s late\n", p.c_str());
    EXPECT_EQ(testsupport::FileText(p), "late\n");
    EXPECT_EQ(testsupport::FileText(p + local_suffix(t1030 + 5400 + 3 * 7200 + 100)), "at 7201\n14:00:00\n");
}

TEST_F(LogTest, ChannelsWithoutIntervalNeverRotate) {
    ManualClock clk(1717237800);
    ScopedClock use(&clk);
    Log log;
    std::string a = path("product"), b = path("listing");
    log.m_openLog(a.c_str());
    log.m_openLog(b.c_str(), true, 0);
    // Twenty days pass, far beyond any interval used in these tests.
    clk.advance(10 * 172800);
    log.m_wtMsg("@%s x\n", a.c_str());
    log.m_wtMsg("@%s y\n", b.c_str());
    EXPECT_EQ(testsupport::FileText(a), "x\n");
    EXPECT_EQ(testsupport::FileText(b), "y\n");
    // Just the two channel files exist, so no part was moved aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

TEST_F(LogTest, OpeningTwiceWarnsAndKeepsTheFirstSettings) {
    ManualClock clk(1717237800);
    ScopedClock use(&clk);
    std::string p = path("twice");
    Log log;
    log.m_openLog(p.c_str(), true, 0);
    log.m_wtMsg("@%s one\n", p.c_str());
    testing::internal::CaptureStdout();
    // Had this call taken effect, it would have emptied the file and set an interval of 10
    // seconds, and the record written 100 seconds later would have started a new part. The text
    // "one" followed by "two" rules out both.
    log.m_openLog(p.c_str(), 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "***WARINING(m_openLog):existing the same file " + p + "\n");
    clk.advance(100);
    log.m_wtMsg("@%s two\n", p.c_str());
    EXPECT_EQ(testsupport::FileText(p), "one\ntwo\n");  // not truncated, not rotated
}

TEST_F(LogTest, UnopenableAndBlankHoldingPathsAreFatal) {
    // While the guard lives, a fatal error arrives as a FatalExit exception instead of ending the
    // process, so all cases run in one test.
    ScopedFatalThrow guard;
    // The two ways of opening have their own wording of the message, hence the flag one_arg. A
    // path with a blank is refused even though its folder exists: a record's channel name ends at
    // the first blank, so no record could reach it.
    struct Case {
        std::string name;
        bool one_arg;
        std::string msg;
    } cases[] = {
        {path("no/such/dir/f"), true, "cant create logger file " + path("no/such/dir/f") + ",please the directory is exist!\n"},
        {path("no/such/dir/f"), false,
         "can't create logger file " + path("no/such/dir/f") + ",please check the directory is exist!\n"},
        {path("with blank.stat"), false,
         "can't create logger file " + path("with blank.stat") + ",please check the directory is exist!\n"},
        {"", false, "can't create logger file ,please check the directory is exist!\n"},
    };
    for (const auto& c : cases) {
        Log log;
        testing::internal::CaptureStdout();
        try {
            if (c.one_arg)
                log.m_openLog(c.name.c_str());
            else
                log.m_openLog(c.name.c_str(), true, 7200);
            ADD_FAILURE() << "opened " << c.name;
        } catch (const FatalExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.msg);
        // A failed opening leaves no channel behind under that name.
        EXPECT_FALSE(log.m_lexist(c.name.c_str()));
        EXPECT_FALSE(fs::exists(path("with blank.stat")));
    }
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines) {
    Log log;
    std::vector<std::string> chans = {path("c0"), path("c1"), path("c2")};
    for (auto& c : chans) log.m_openLog(c.c_str(), true, 7200);
    const int kThreads = 8, kLines = 1500;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&, t] {
            // Length and letter of the filler both depend on the thread: thread 3 writes 81 times
            // "d". A line mixed from two threads would therefore fail the comparison below by its
            // letters or its length.
            std::string pad(60 + t * 7, 'a' + t);
            // The channel is picked by (t + i) % 3, so every thread goes round all three files and
            // each file has all threads writing to it.
            for (int i = 0; i < kLines; i++)
                log.m_wtMsg("@%s T%d L%05d %s END\n", chans[(t + i) % 3].c_str(), t, i, pad.c_str());
        });
    for (auto& th : ts) th.join();
    std::set<std::string> seen;
    for (auto& c : chans) {
        // with the parts a turn of the clock's two hours moved aside
        std::istringstream in(testsupport::LogText(c));
        std::string line;
        while (std::getline(in, line)) {
            int t = -1, i = -1;
            // The longest filler has 109 characters; the 199 in the scan format leaves room for
            // the closing zero.
            char padbuf[200] = {0}, end[8] = {0};
            ASSERT_EQ(std::sscanf(line.c_str(), "T%d L%d %199s %7s", &t, &i, padbuf, end), 4) << line;
            ASSERT_STREQ(end, "END") << line;
            ASSERT_EQ(std::string(padbuf), std::string(60 + t * 7, 'a' + t)) << line;
            // Thread and line number make each line unique, so a failed insert means that a record
            // was written twice.
            EXPECT_TRUE(seen.insert(line).second) << line;
        }
    }
    // 8 threads of 1500 lines must give 12000 distinct lines; fewer would mean lost records.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(LogTest, TimingTagsMeasureFromTheFirstSetAcrossTheTickWrap) {
    ManualClock clk(1717237800, 0xFFFFFC18u);  // 1000 ms before the wrap
    ScopedClock use(&clk);
    Log log;
    std::string p = path("timing");
    log.m_openLog(p.c_str());
    log.m_tmeTag(p.c_str(), "epoch");
    clk.advanceTick(500);
    log.m_tmeTag(p.c_str(), "epoch");  // already set: the first tick stays
    clk.advanceTick(2000);             // wraps past 2^32
    // The tick now stands at 1500, and 1500 minus the start taken modulo 2^32 is 2500 ms. Had the
    // second tag replaced the first, the result would be 2.000000.
    log.m_tmeConsume(p.c_str(), "epoch");
    EXPECT_EQ(testsupport::FileText(p), "epoch TIME CONSUME 2.500000\n");

    testing::internal::CaptureStdout();
    // Consuming a tag removes it, so a second attempt finds the file but not the tag.
    log.m_tmeConsume(p.c_str(), "epoch");
    log.m_tmeConsume(path("other").c_str(), "epoch");
    log.m_tmeTag(p.c_str(), "gone");
    // Closing a channel drops its tags with it: the next call complains about the file name, not
    // about the tag "gone".
    log.m_closeLog(p.c_str());
    log.m_tmeConsume(p.c_str(), "gone");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "***WARNING(m_tmeConsume) Wrong input Tag!\n"
              "***WARNING(m_tmeConsume) Wrong input FileName!\n"
              "***WARNING(m_tmeConsume) Wrong input FileName!\n");
}

TEST_F(LogTest, ProcessWideTimingTagsPrintOnTheConsole) {
    // The tick starts one step before the wrap. 1234 and 1000 ms add up to 2.234 s; counted from
    // the repeated tag it would be 1.000.
    ManualClock clk(1717237800, 0xFFFFFFFFu);
    ScopedClock use(&clk);
    Log::s_tmeTag("read obs");
    clk.advanceTick(1234);
    Log::s_tmeTag("read obs");
    clk.advanceTick(1000);
    testing::internal::CaptureStdout();
    Log::s_tmeConsume("read obs");
    Log::s_tmeConsume("read obs");
    char want[256];
    std::snprintf(want, sizeof(want), "%-60s TIME CONSUME: %10.3lf\n", "read obs", 2.234);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(want) + "***WARNING(m_tmeConsume) Wrong input tag!\n");
}

}  // namespace
