/*
 * Covers the carrier frequency tables, a few small helpers and the file lock. Frequencies are
 * looked up by system index, by system letter and by configured satellite; some failures return 0
 * and others take the fatal path, which a guard turns into an exception. Tests that need
 * configuration write to the shared settings and must undo this before they end. The lock test
 * forks a child process and uses pipes to order the steps of the two.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/FileLock.h"
#include "Config/Utils/Frequency.h"
#include "test_services.h"

using namespace felmar;

namespace {

TEST(Frequency, BySystemTable) {
    // For system 1 the channel shifts the carrier: channel -7 on L1 gives 1602 - 7 * 0.5625 =
    // 1598.0625 MHz, and channel 6 on L2 gives 1246 + 6 * 0.4375 = 1248.625 MHz. Letters after the
    // band number, as in "L2W", do not affect the result.
    struct Case {
        int isys, chan;
        const char* name;
        double hz;
    } cases[] = {
        {0, 0, "L2W", 1227.60e6},      {0, 0, "L1C", 1575.42e6},      {0, 0, "L5Q", 1176.45e6},
        {1, -7, "L1C", 1598.0625e6},   {1, 6, "L2P", 1248.625e6},     {2, 0, "L5Q", 1176.45e6},
        {2, 0, "L7Q", 1207.14e6},      {2, 0, "L8L5", 1191.795e6},    {2, 0, "L6C", 1278.75e6},
        {3, 0, "L2I", 1561.098e6},     {4, 0, "L2I", 1561.098e6},     {3, 0, "L6", 1268.52e6},
        {4, 0, "L8", 1191.795e6},      {5, 0, "L6", 1278.75e6},       {5, 0, "L2", 1227.60e6},
    };
    for (auto c : cases) EXPECT_DOUBLE_EQ(freqbysys(c.isys, c.chan, c.name), c.hz) << c.isys << " " << c.name;
    testing::internal::CaptureStdout();
    EXPECT_EQ(freqbysys(6, 0, "L1"), 0.0);  // SBAS: no table, the run goes on
    EXPECT_NE(testing::internal::GetCapturedStdout().find("type = L1,unknow observation type"), std::string::npos);
}

TEST(Frequency, UnknownBandsAreFatal) {
    ScopedFatalThrow guard;
    struct Case {
        int isys;
        const char* name;
        const char* msg;
    } cases[] = {{0, "L7", "freq = L7,unknow frequency for GPS"}, {1, "L5", "unknow frequency for GLONASS"},
                 {2, "L2", "unknow frequency for GALILEO"},     {3, "X", "unknow frequency for BDS"},
                 {5, "L7", "unknow frequency for QZSS"}};
    for (auto c : cases) {
        // A fresh capture for each case ties the message to its own call.
        testing::internal::CaptureStdout();
        EXPECT_THROW(freqbysys(c.isys, 0, c.name), FatalExit);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.msg), std::string::npos) << c.name;
    }
    double f = 0;
    getfreq('C', "L2I", 0, &f);
    EXPECT_DOUBLE_EQ(f, 1561.098e6);
    getfreq('R', "L1", 1, &f);
    EXPECT_DOUBLE_EQ(f, 1602.5625e6);
    testing::internal::CaptureStdout();
    // An unknown system letter gives the message without a system name, while a known system with
    // an unknown band names it. Both texts end up in the same capture.
    EXPECT_THROW(getfreq('B', "L2I", 0, &f), FatalExit);  // only 'C' names BDS here
    EXPECT_THROW(getfreq('G', "L7", 0, &f), FatalExit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("]:freq = L2I,unknow frequency\n"), std::string::npos) << out;
    EXPECT_NE(out.find("]:freq = L7,unknow frequency for GPS\n"), std::string::npos) << out;
}

TEST(Frequency, ConfiguredSatellitesAndNameTables) {
    Deploy& d = settings_rw();
    d.cprn[0] = "G05";
    d.cprn[1] = "R09";
    // The list must be resized before entry 1 is written. Index 1 is the satellite "R09", whose
    // channel -2 lowers L1 by 2 * 562.5 kHz to 1600.875 MHz.
    d.satellites.resize(2);
    d.satellites[1].glo_chan = -2;
    EXPECT_DOUBLE_EQ(freqbytp(0, "L1"), 1575.42e6);
    EXPECT_DOUBLE_EQ(freqbytp(1, "L1"), 1602e6 - 2 * 562.5e3);
    // 10 TECU on GPS L1 is about 1.623 m
    EXPECT_NEAR(stec2m(10.0, 0, "L1"), 1.6229, 1e-4);
    // The settings are shared by the process, so the satellites are cleared for the tests that
    // follow.
    d.cprn[0].clear();
    d.cprn[1].clear();
    d.satellites.clear();

    const char names[3][4] = {"L1", "L2", "L5"};
    // The band digit alone is enough to find "L5". A missing name or a count of zero gives -1.
    EXPECT_EQ(index_freq(names, 3, "5"), 2);
    EXPECT_EQ(index_freq(names, 3, "L7"), -1);
    EXPECT_EQ(index_freq(names, 0, "L1"), -1);
}

TEST(SmallHelpers, BuildDateCrcAndArchiveNames) {
    unsigned char y, m, d;
    parse_compile_date("Nov 21 2022", &y, &m, &d);
    EXPECT_EQ(y, 22);
    EXPECT_EQ(m, 11);
    EXPECT_EQ(d, 21);
    // A day below 10 is padded with a second space, as the compiler's __DATE__ does, and the
    // parser must accept it.
    parse_compile_date("Jan  5 2031", &y, &m, &d);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(d, 5);
    EXPECT_EQ(y, 31);
    char buf[16];
    EXPECT_EQ(std::strlen(get_compile_date(buf)), 6u);

    const unsigned char check[] = "123456789";
    // The length is passed explicitly, so the literal's closing zero byte is not part of the
    // checksum. With no bytes the result is the start value 0.
    EXPECT_EQ(CRC24(9, check), 0xCDE703u);
    EXPECT_EQ(CRC24(0, check), 0u);

    Deploy& dl = settings_rw();
    double dur = dl.duration, intv = dl.interval;
    // Durations and intervals become two digits and a unit: 900 s is 15M, 86400 s is 01D, 60 s is
    // 01M. An interval of 15 s leaves the INTV field empty.
    struct Case {
        double duration, interval;
        const char* text;
    } cases[] = {{3600, 30, "STANAM=abcd:MM=03:LEN=01H:INTV=30S:IDENTIFY=R"},
                 {3600, 15, "STANAM=abcd:MM=03:LEN=01H:INTV=:IDENTIFY=R"},
                 {900, 1, "STANAM=abcd:MM=03:LEN=15M:INTV=01S:IDENTIFY=R"},
                 {86400, 60, "STANAM=abcd:MM=03:LEN=01D:INTV=01M:IDENTIFY=R"}};
    for (auto c : cases) {
        dl.duration = c.duration;
        dl.interval = c.interval;
        char out[128];
        EXPECT_EQ(getArchiveName("abcd", 3, "R", out), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
    }
    dl.duration = dur;
    dl.interval = intv;
}

TEST(FileLocks, SecondHolderWaitsOrIsRefused) {
    testsupport::TempDir dir;
    std::string path = dir.str() + "/orbit.lock";
    int fd = -1, unused = 0;
    ASSERT_TRUE(filesync_lock(path.c_str(), fd, unused));
    // One pipe tells the parent that the child is about to wait, the other carries the child's
    // verdict. Both must exist before the fork to be shared.
    int pipefd[2], readyfd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(pipe(readyfd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // another process: the non-waiting form is refused, the waiting form gets it after the release
        int f2 = -1, u2 = 0;
        testing::internal::CaptureStdout();
        bool got = filesync_lock_nosync(path.c_str(), f2, u2);
        testing::internal::GetCapturedStdout();
        auto t0 = std::chrono::steady_clock::now();
        // the release is timed from here: a child that starts late still waits the whole pause
        (void)!write(readyfd[1], "s", 1);
        bool later = filesync_lock(path.c_str(), f2, u2);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        // The parent holds the lock for 300 ms after the signal. Asking for at least 150 ms proves
        // real waiting and leaves room for scheduling delays.
        char r = (!got && later && waited.count() >= 150) ? 'y' : 'n';
        (void)!write(pipefd[1], &r, 1);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be run or printed twice.
        _exit(0);
    }
    // With the parent's write end closed, the read below sees end of file if the child dies early,
    // instead of blocking.
    close(readyfd[1]);
    char ready = '?';
    EXPECT_EQ(read(readyfd[0], &ready, 1), 1);
    close(readyfd[0]);
    usleep(300 * 1000);
    EXPECT_EQ(filesync_unlock(fd, unused), 0);
    char r = '?';
    ASSERT_EQ(read(pipefd[0], &r, 1), 1);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(r, 'y');
    close(pipefd[0]);
    close(pipefd[1]);

    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    // The directory "none" does not exist, so the lock file cannot be created and the call takes
    // the fatal path.
    EXPECT_THROW(filesync_lock((dir.str() + "/none/x.lock").c_str(), fd, unused), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("can't open mutex file"), std::string::npos);
}

}  // namespace
