// Real-time orbit files: the orbit configuration, the switch to a newly named
// SP3 file under the orbit lock (another process writing meanwhile), the
// accuracy codes, and the half-hourly ultra-rapid refresh of post-processing.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Config/Settings.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/RtFtpOrbReader.h"
#include "Orbits/Sp3OrbitAdapter.h"
#include "orbits_test_support.h"
#include "sanitizers.h"

using namespace felmar;

namespace {

// The same day as in the SP3 header written below: week 2111, second 345600.
constexpr int kMjd = 59025;

// An SP3 file of G01 and G02 (accuracy codes 7 and blank) from 00:00 at 15
// min for nep epochs on a slow circle.
std::string sp3(int nep) {
    std::string s = "#dP2020  6 25  0  0  0.00000000     96 ORBIT IGS14 FIT  TST\n";
    s += "## 2111 345600.00000000   900.00000000 59025 0.0000000000000\n";
    s += "+    2   G01G02  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0\n";
    // The codes are matched to satellites by column: the 7 stands under G01 in the line above, and
    // the three columns under G02 are blank. Shifting either line changes which satellite gets
    // which code.
    s += "++         7     0  0  0  0  0  0  0  0  0  0  0  0  0  0  0\n";
    s += "%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n";
    char b[128];
    for (int e = 0; e < nep; e++) {
        // Four epochs to the hour: e = 7 gives 01:45. Beyond 96 epochs the hour would reach 24,
        // while the date stays fixed.
        std::snprintf(b, sizeof(b), "*  2020  6 25 %2d %2d  0.00000000\n", e / 4, e % 4 * 15);
        s += b;
        for (int i = 1; i <= 2; i++) {
            // The angle grows by 0.126 rad per epoch, and the i * 1000 s offset keeps the two
            // satellites apart. Positions are in kilometres, as SP3 has them.
            const double a = (e * 900.0 + i * 1000.0) * 1.4e-4;
            std::snprintf(b, sizeof(b), "PG%02d%14.6f%14.6f%14.6f %13.6f\n", i, 26560.0 * std::cos(a),
                          26560.0 * std::sin(a), 1000.0 * i, 12.0);
            s += b;
        }
    }
    return s + "EOF\n";
}

// Sets up three satellites, a configuration path and a lock file in a folder of its own, and makes
// that folder the working directory. The destructor body goes back before the member dir is
// destroyed, so the process has left the folder by then.
struct OrbitCfgRun {
    OrbitCfgRun() {
        orbtest::prepare_engine({"G01", "G02", "G03"});
        Deploy& d = settings_rw();
        std::snprintf(d.orbitcfg, sizeof(d.orbitcfg), "%s", dir.at("orbit.cfg").c_str());
        std::snprintf(d.orbitmutex, sizeof(d.orbitmutex), "%s", dir.at("orbit.lock").c_str());
        // The lock file has to exist beforehand, since the other process below opens it without
        // O_CREAT.
        orbtest::write_file(d.orbitmutex, "");
        cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);  // the change log lands here
    }
    ~OrbitCfgRun() { std::filesystem::current_path(cwd); }
    orbtest::Folder dir;
    std::filesystem::path cwd;
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The result of m_readorbcfg tells whether to switch: 1 for a newly named SP3 file, 0 for none, -1
// when the configuration cannot be opened. The calls share one reader on purpose, because each
// result depends on the names kept from the call before.
TEST(RtOrbitConfig, LinesKeysAndResults) {
    OrbitCfgRun s;
    RtFtpOrbReader r;
    const std::string cfg = s.dir.at("orbit.cfg");
    // The names 1, 2 and 3 stand in a line comment, a block comment and a line starting with '=',
    // and none may be taken. Of the two erp_file lines the later one counts, and a doubled '='
    // before a value is skipped.
    orbtest::write_file(cfg,
                        "# comment\n"
                        "// comment sp3_file = /no/1.sp3\n"
                        "/* block\n"
                        "sp3_file = /no/2.sp3\n"
                        "*/\n"
                        "x\n"
                        "=sp3_file = /no/3.sp3\n"
                        "erp_file = /p/a.erp   \n"
                        "orbit_file =\n"
                        "my_orbit_file = /p/o.txt # where\n"
                        "GPS_time limit = 59025 0 59025 43200\n"
                        "GLO_time limit = 59025 3600 59026 0\n"
                        "sp3_file = = /p/cur.sp3 # the current one\n"
                        "erp_file = /p/b.erp\n");
    EXPECT_EQ(r.m_readorbcfg(cfg), 1);
    EXPECT_EQ(r.m_sp3file, "/p/cur.sp3");
    EXPECT_EQ(r.m_prevsp3file, "");
    EXPECT_EQ(r.m_orbitfile, "/p/o.txt");
    EXPECT_EQ(r.m_erpfile, "/p/b.erp");
    // Limits are stored as MJD with a day fraction: 43200 s of day 59025 becomes 59025.5. The
    // first index is the system, GPS before GLONASS, the second the start or end.
    EXPECT_DOUBLE_EQ(r.m_timelimit[0][1], 59025.5);
    EXPECT_DOUBLE_EQ(r.m_timelimit[1][0], 59025.0 + 3600.0 / 86400.0);
    // the current name again: 0 at that line, the rest unread
    orbtest::write_file(cfg, "sp3_file=/p/cur.sp3\nerp_file = /p/c.erp\n");
    EXPECT_EQ(r.m_readorbcfg(cfg), 0);
    EXPECT_EQ(r.m_erpfile, "/p/b.erp");
    // a name that merely contains the current one is another file
    orbtest::write_file(cfg, "sp3_file=/p/cur.sp3.new\n");
    EXPECT_EQ(r.m_readorbcfg(cfg), 1);
    EXPECT_EQ(r.m_prevsp3file, "/p/cur.sp3");
    // no file named: nothing to switch to
    orbtest::write_file(cfg, "erp_file = /p/d.erp\n");
    // The 0 speaks only of the orbit file; the new ERP name is stored all the same.
    EXPECT_EQ(r.m_readorbcfg(cfg), 0);
    EXPECT_EQ(r.m_erpfile, "/p/d.erp");
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.m_readorbcfg(s.dir.at("none.cfg")), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING(m_readorbcfg):open " + s.dir.at("none.cfg") +
                                                          " failed."),
              std::string::npos);
}

// The parent polls the reader while a child process holds the lock and replaces the configuration
// and the orbit file. The switch must happen once, after the child has let go, and deliver the
// complete file.
TEST(RtOrbitReader, SwitchesOnceToAFileAnotherProcessWritesUnderTheLock) {
    OrbitCfgRun s;
    const std::string a = s.dir.at("a.sp3"), b = s.dir.at("b.sp3");
    orbtest::write_file(a, sp3(8));
    orbtest::write_file(s.dir.at("orbit.cfg"), "sp3_file = " + a + "\n");
    int events = 0;
    // The address of events is the key under which the callback is removed again. The lambda
    // refers to the local counter, so the removal has to come before the test returns.
    CallBackCenter::m_register("change_rtorbit", &events, [&](EventArgs) { events++; });
    Sp3OrbitAdapter adapter;
    {
        RtFtpOrbReader r;
        r.v_addOrbclkAdapter(&adapter);
        testing::internal::CaptureStdout();
        r.v_openRnxEph("59025:0");
        // the first switch reads the previous file by its empty name
        EXPECT_NE(testing::internal::GetCapturedStdout().find("file = ,can't open file to read!"), std::string::npos);
        EXPECT_EQ(events, 1);
        EXPECT_EQ(r.m_orbsig[0], 7.0);
        EXPECT_EQ(r.m_orbsig[1], 5.0);  // blank code
        EXPECT_EQ(r.m_orbsig[2], 5.0);  // not in the file
        double xv[6];
        EXPECT_EQ(adapter.v_readOrbit("G01", kMjd, 3 * 3600.0, xv), 0);  // a.sp3 ends at 01:45

        // The other process: under the lock it names b.sp3 in the
        // configuration, then writes that file in two halves with a pause.
        const std::string full = sp3(16);
        // The child keeps to plain system calls and leaves by _exit, so it neither flushes the
        // output buffers copied from the parent nor runs destructors that would act on the shared
        // folder.
        const pid_t pid = fork();
        if (pid == 0) {
            // The child needs a descriptor it opened itself: flock belongs to the open file
            // description, and one inherited through fork would share its lock with the parent.
            const int fd = ::open(settings().orbitmutex, O_RDWR);
            ::flock(fd, LOCK_EX);
            const std::string cfg = "sp3_file = " + b + "\nerp_file = x.erp\n";
            // The new name is written before the file it refers to exists, so a reader that
            // ignored the lock would find b.sp3 absent or half full.
            const int c = ::open(settings().orbitcfg, O_WRONLY | O_TRUNC);
            ssize_t w = ::write(c, cfg.data(), cfg.size());
            ::close(c);
            const int out = ::open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            w += ::write(out, full.data(), full.size() / 2);
            ::usleep(300000);
            w += ::write(out, full.data() + full.size() / 2, full.size() - full.size() / 2);
            ::close(out);
            ::flock(fd, LOCK_UN);
            ::_exit(w > 0 ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        testing::internal::CaptureStdout();
        // polled until well after the switch, however late the other process runs
        const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(1));
        int after = 0;  // polls since the switch
        // Runs for at least 80 polls and at least 20 after the switch, unless the deadline comes
        // first. The extra polls would reveal a second switch to the same file.
        for (int i = 0; (i < 80 || after < 20) && std::chrono::steady_clock::now() < until; i++) {
            r.v_openRnxEph("59025:" + std::to_string(i));
            if (events >= 2) after++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        testing::internal::GetCapturedStdout();
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_EQ(events, 2);
        EXPECT_EQ(r.m_sp3file, b);
        EXPECT_EQ(r.m_prevsp3file, a);
        // the adapter holds all of b.sp3, never the half seen mid-write
        EXPECT_EQ(adapter.v_readOrbit("G01", kMjd, 3 * 3600.0, xv), 1);
    }
    CallBackCenter::m_remove("change_rtorbit", &events, nullptr);
    const std::string log = orbtest::read_file(s.dir.at("RTORBIT_LOG"));
    EXPECT_EQ(count(log, "+[ORBITE CHANGE:"), 2) << log;
    EXPECT_EQ(count(log, "-[ORBITE CHANGE]"), 2) << log;
    // "Obrit" is how the log spells it; the search has to match that text letter for letter.
    EXPECT_NE(log.find("Acquire New Obrit File : " + b), std::string::npos) << log;
    EXPECT_NE(log.find("Acquire New Erp File   : x.erp"), std::string::npos) << log;
    EXPECT_NE(log.find("GPS TAG: "), std::string::npos) << log;
}

TEST(RtOrbitReader, AnUnreadableNewFileIsNotRetriedUnderItsName) {
    OrbitCfgRun s;
    orbtest::write_file(s.dir.at("orbit.cfg"), "sp3_file = " + s.dir.at("gone.sp3") + "\n");
    int events = 0;
    CallBackCenter::m_register("change_rtorbit", &events, [&](EventArgs) { events++; });
    {
        RtFtpOrbReader r;
        testing::internal::CaptureStdout();
        // The name is remembered even though reading fails, so the second and third call find
        // nothing new and print no further message.
        for (int i = 0; i < 3; i++) r.v_openRnxEph("59025:0");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count(out, "file = " + s.dir.at("gone.sp3") + ",can't open file to read!"), 1) << out;
    }
    CallBackCenter::m_remove("change_rtorbit", &events, nullptr);
    EXPECT_EQ(events, 0);
}

// The headers stop at different points: markers without content, a satellite list without a code
// line, an empty file, and a code line without codes. One reader serves them all, so each round
// also shows that the call before left nothing behind.
TEST(RtOrbitReader, AccuracyCodesOfCutHeadersKeepTheDefault) {
    OrbitCfgRun s;
    RtFtpOrbReader r;
    for (const char* text : {"+\n++\n", "+    2   G01\n", "", "+    2   G01G02\n++  \n"}) {
        orbtest::write_file(s.dir.at("cut.sp3"), text);
        r.m_acquireOrbitSig(s.dir.at("cut.sp3"));
        for (int i = 0; i < 3; i++) EXPECT_EQ(r.m_orbsig[i], 5.0) << text;
    }
}

TEST(UltraRefresh, HalfHourTags) {
    int mjd;
    double sod;
    // Day 3 of week 2100 is MJD 58947, which gives the tags their leading 21003.
    wksow2mjd(2100, 3 * 86400.0, &mjd, &sod);
    struct Case {
        double sod;
        const char* tag;
    } cases[] = {{14 * 3600 + 47 * 60 + 10, "21003_14_30"}, {14 * 3600 + 59 * 60 + 59, "21003_14_30"},
                 {15 * 3600, "21003_15_00"},                {0.0, "21003_00_00"},
                 {86399.0, "21003_23_30"},                  {86400.0 + 1800.0, "21004_00_30"},
                 {-1.0, "21002_23_30"}};
    // Times go down to the half hour, never to the nearest: 14:59:59 stays in 14_30. Seconds
    // outside the day move the date, so -1 is 23_30 of day 2 and 88200 is 00_30 of day 4.
    for (const Case& c : cases) EXPECT_EQ(UltraDebug::m_getUltraEphemeris(mjd, c.sod), c.tag) << c.sod;
}

// A small script takes the place of the program and records its arguments, so the test sees how
// often it ran and exactly what reached it.
TEST(UltraRefresh, RunsTheProgramOncePerHalfHourWithItsArgumentVector) {
    orbtest::prepare_engine({"G01"});
    orbtest::Folder home;
    // a folder name a shell would act on: it must reach the program as it is
    const std::string ext = home.at("ext $(touch pwned) dir");
    std::filesystem::create_directories(ext);
    std::snprintf(settings_rw().externaldir, sizeof(settings_rw().externaldir), "%s", ext.c_str());
    const std::string prog = home.at(".FELMAR_POST/bin/utils/felmar");
    std::filesystem::create_directories(std::filesystem::path(prog).parent_path());
    // Each argument is followed by a bar and each run by a newline. A folder name split at its
    // blanks would show up as extra bars.
    orbtest::write_file(prog, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> \"$HOME/calls\"; done\n"
                              "echo >> \"$HOME/calls\"\n");
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    const char* old = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards old
    // serves only to tell whether HOME was set.
    const std::string keep = old ? old : "";
    setenv("HOME", home.path.c_str(), 1);
    int mjd;
    double sod;
    wksow2mjd(2100, 3 * 86400.0, &mjd, &sod);
    UltraDebug u;
    testing::internal::CaptureStdout();
    // Steps of 30 s from 14:47:10 to just before 16:00 make 146 calls but touch only three half
    // hours, 14_30, 15_00 and 15_30.
    for (double t = 14 * 3600 + 47 * 60 + 10; t < 16 * 3600; t += 30.0) u.m_updateEphemeris(mjd, t);
    const std::string out = testing::internal::GetCapturedStdout();
    if (old) setenv("HOME", keep.c_str(), 1);
    const std::string calls = orbtest::read_file(home.at("calls"));
    const std::string want = "-mode|rtorb|rtorb.json|" + ext + "/cne21003_%s.sp3|" + ext + "/tqz21003_%s.gnss|-itrs|\n";
    std::string all;
    for (const char* tag : {"14_30", "15_00", "15_30"}) {
        std::string w = want;
        // Fills both places of the tag, the cne and the tqz name; the loop ends because no tag
        // contains %s itself.
        for (size_t p; (p = w.find("%s")) != std::string::npos;) w.replace(p, 2, tag);
        all += w;
    }
    // Comparing the whole text settles the number of runs, their order and every argument at once.
    EXPECT_EQ(calls, all);
    EXPECT_FALSE(std::filesystem::exists(home.at("pwned")));
    // The working directory is checked as well, since a touch with a relative name, run by a
    // shell, would create the file there.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_NE(out.find("[m_updateEphemeris,"), std::string::npos) << out;
    EXPECT_EQ(count(out, "-mode rtorb rtorb.json"), 3) << out;
}

}  // namespace
