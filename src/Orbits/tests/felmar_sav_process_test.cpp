// "-sav" in whole felmar runs on the shared data: the merged navigation files
// of every quarter hour from a broadcast day, checked by a reader of the
// RINEX 3 record layouts of its own against the day's navigation file, and
// the SSR text file of a real-time run fed with a real SSR capture, checked
// against the corrections read here from the capture's bits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "../../Config/tests/config_fixture.h"
#include "Config/Utils/MjdTime.h"
#include "orbits_test_support.h"
#include "test_services.h"

namespace {

namespace fs = std::filesystem;

const std::string kEsbc = testsupport::SharedData("esbc2020177");
const std::string kModels = testsupport::SharedData("models");
const std::string kObs = kEsbc + "/ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz";
const std::string kNav = kEsbc + "/ESBC00DNK_R_20201770000_01D_MN.rnx.gz";
const std::string kSsr = testsupport::SharedData("rtcm/captures/idd2023229c.rtc");
// 21.8 min of 1 Hz MSM4 of an IGS station, epochs on whole seconds
const std::string kMsm = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
const std::string kChecker = PROJECT_SOURCE_ROOT "/src/Orbits/tests/nav3_check.py";

size_t count_of(const std::string& text, const std::string& what) { return fixture::count_of(text, what); }

// The satellites G01.. (and E01..) with calibration-free antennas.
void satellites(fixture::Config& fx, bool galileo) {
    fx.object.clear();
    fx.satnav = "+PART 1 satellites\nPRN  SVN  BLOCK\n---\nc\nc\nc\n";
    for (char sys : std::string(galileo ? "GE" : "G")) {
        for (int k = 1; k <= (sys == 'G' ? 32 : 36); k++) {
            char id[8];
            std::snprintf(id, sizeof(id), "%c%02d", sys, k);
            fx.object += std::string(" ") + id + (sys == 'G' ? " GPS" : " GAL") + "    X   CLK 0 30\n";
            fx.satnav += std::string(id) + "  001  ANTNONE               2011-036A  2011-07-16 00:00:00  " +
                         "                     1633.0     0\n";
        }
    }
    fx.object += "-Satellite used\n";
    fx.satnav += "+PART 2 sensors\nPRN\n---\nc\nc\nc\n";
    std::ofstream(fx.at("leapsc.txt"))
        << "+leap sec\n 41317 10\n 41499 11\n 41683 12\n 42048 13\n 42413 14\n 42778 15\n 43144 16\n"
           " 43509 17\n 43874 18\n 44239 19\n 44786 20\n 45151 21\n 45516 22\n 46247 23\n 47161 24\n"
           " 47892 25\n 48257 26\n 48804 27\n 49169 28\n 49534 29\n 50083 30\n 50630 31\n 51179 32\n"
           " 53736 33\n 54832 34\n 56109 35\n 57204 36\n 57754 37\n 99999 37\n-leap sec\n";
}

// The ESBC observations of the first minutes of the day, as the station's file.
void observations(const std::string& path, double until_sod) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(popen(("gzip -dc '" + kObs + "'").c_str(), "r"), pclose);
    std::ofstream out(path);
    ASSERT_TRUE(in && out);
    char buf[4096];
    bool header = true;
    while (std::fgets(buf, sizeof(buf), in.get())) {
        const std::string l(buf);
        if (!header && l[0] == '>') {
            int y, mo, d, h, mi;
            double s;
            if (std::sscanf(l.c_str() + 1, "%d%d%d%d%d%lf", &y, &mo, &d, &h, &mi, &s) == 6 &&
                h * 3600 + mi * 60 + s >= until_sod)
                break;
        }
        if (l.find("END OF HEADER") != std::string::npos) header = false;
        out << l;
    }
}

TEST(FelmarSav, BroadcastDayWritesEveryQuarterHoursNavigationFile) {
    REQUIRE_SHARED_DATA(kObs, kNav, kModels + "/de-erfa/de-erfa-2009-2023.32576",
                        kModels + "/gpt2w-1deg/gpt2_1w_from_5w.grd.gz");
    fixture::Config fx;
    satellites(fx, false);
    // kinematic: sixteen minutes of broadcast orbits give a static position
    // metres of formal error, which ends a static run as no result; the
    // navigation files are what is checked here
    fx.object += "+Station used\n ESBC K NONE CLK\n-Station used\n";
    fx.stacoo = fixture::Config::site_lines("ESBC", 3582105.291, 532589.731, 5232754.805, "SEPT POLARX5",
                                            "TRM59800.00     NONE");
    Json::Value& c = fx.cfg["common"];
    c["time"] = "2020 6 25 0 0 0 960 ! sixteen minutes";
    c["freqobs"] = c["freqused"] = "GPS:L1_L2";
    fx.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2";
    fx.cfg["dcbdatum"]["dcbtype"] = "NONE";
    c["orbtype"][0] = "ORB_POSTBRD";
    c["clktype"][0] = "CLK_POSTBRD";
    // relative: the fixture's folder holds dashes, which open keywords in patterns
    fx.cfg["path"]["broad"] = "broad/brdm1770.20p";
    ASSERT_TRUE(orbtest::gunzip(kNav, fx.at("broad/brdm1770.20p")));
    ASSERT_TRUE(orbtest::gunzip(kModels + "/gpt2w-1deg/gpt2_1w_from_5w.grd.gz", fx.at("gpt2w.grd")));
    fx.tables["files"]["gptgrd_w"][0] = fx.at("gpt2w.grd");
    fx.tables["files"]["jpleph"][0] = kModels + "/de-erfa/de-erfa-2009-2023.32576";
    fx.tables["files"]["ut1t10"][0] = PROJECT_SOURCE_ROOT "/src/Models/tests/data/ut1zonal2010.txt";
    observations(fx.at("obs/esbc1770.20o"), 960.0);
    const std::string cfg = fx.write();
    auto r = testsupport::Run("cd '" + fx.dir.str() + "' && '" FELMAR_BIN "' -mode ppp '" + cfg + "' -post -sav");
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);

    // minutes 0 to 14 into the first quarter's file, minute 15 into the second
    std::set<std::string> nav;
    for (const auto& e : fs::directory_iterator(fx.at("output")))
        if (e.path().filename().string().rfind("brdm", 0) == 0) nav.insert(e.path().filename().string());
    ASSERT_EQ(nav, (std::set<std::string>{"brdm177a00.20p", "brdm177a15.20p"})) << r.out.substr(0, 2000);
    std::map<std::string, std::string> counts;
    for (const std::string& name : nav) {
        SCOPED_TRACE(name);
        auto check = testsupport::Run("/usr/bin/python3 '" + kChecker + "' '" + fx.at("output/" + name) + "' '" +
                                      fx.at("broad/brdm1770.20p") + "'");
        EXPECT_EQ(check.status, 0) << check.out;
        counts[name] = check.out;
        const std::string text = fixture::slurp(fx.at("output/" + name));
        EXPECT_EQ(count_of(text, "END OF HEADER"), 1u);
        EXPECT_EQ(text.rfind("     3.04           NAVIGATION DATA     M (Mixed)           RINEX VERSION / TYPE\r\n", 0),
                  0u);
    }
    // the whole store at each minute: fifteen times in the first file, once
    // in the second, every system of the day's file present
    const std::string one = counts["brdm177a15.20p"];
    for (const char* sys : {"G:", "R:", "E:", "C:"}) EXPECT_NE(one.find(sys), std::string::npos) << one;
    int g1 = 0, g15 = 0, d1 = 0, d15 = 0;
    ASSERT_EQ(std::sscanf(one.substr(one.find("G:")).c_str(), "G:%d", &g1), 1) << one;
    const std::string all = counts["brdm177a00.20p"];
    ASSERT_EQ(std::sscanf(all.substr(all.find("G:")).c_str(), "G:%d", &g15), 1) << all;
    EXPECT_GT(g1, 100);
    EXPECT_EQ(g15, 15 * g1);
    ASSERT_EQ(std::sscanf(one.substr(one.find("distinct")).c_str(), "distinct %d", &d1), 1);
    ASSERT_EQ(std::sscanf(all.substr(all.find("distinct")).c_str(), "distinct %d", &d15), 1);
    EXPECT_EQ(d15, d1);
}

// felmar in the background, stopped when the test ends.
struct Background {
    pid_t pid = -1;
    std::string log;
    Background(const std::string& dir, const std::string& args) : log(dir + "/console.txt") {
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            if (!std::freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(127);
            execl("/bin/sh", "sh", "-c", ("exec '" FELMAR_BIN "' " + args).c_str(), nullptr);
            _exit(127);
        }
    }
    ~Background() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

// One block of the SSR text file: its epoch and its satellite lines.
struct Block {
    int y, mo, d, h, mi;
    double sec;
    int n;
    std::vector<std::string> lines;
};

TEST(FelmarSav, RealTimeSsrStreamWritesTheSsrFileEveryMinute) {
    REQUIRE_SHARED_DATA(kSsr, kMsm);
    const std::string bytes = orbtest::read_file(kSsr);
    const auto decoded = orbtest::gps_combined(bytes);
    ASSERT_GT(decoded.size(), 120u);
    // Ephemerides and corrections first; a station's observations, whose
    // epochs drive the real-time loop and its minute writes, once the
    // corrections are in.
    std::atomic<bool> corrected{false};
    orbtest::Peer eph(bytes), ssr(bytes), obs(orbtest::read_file(kMsm), &corrected);

    fixture::Config fx;
    satellites(fx, true);
    fx.object += "+Station used\n ABCD K NONE CLK\n-Station used\n";
    Json::Value& c = fx.cfg["common"];
    c["orbtype"][0] = "ORB_RTPRE";
    c["clktype"][0] = "CLK_RTPRE";
    fx.rtconfigs = R"({"bnc-delay": "0", "obs-delay": "5", "obs-sync": "false", "obs": {"ABCD": {"url": ")" +
                   obs.command() + R"(", "gga": ""}}, "eph": [")" + eph.command() + R"("], "ssr": [")" +
                   ssr.command() + R"("]})";
    const std::string cfg = fx.write();
    Background run(fx.dir.str(), "-mode ppp '" + cfg + "' -sav");
    for (int k = 0; k < 300 && ssr.m_sent < bytes.size(); k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(ssr.m_sent, bytes.size()) << fixture::slurp(run.log).substr(0, 3000);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the reader's last buffers
    corrected = true;

    // The observations' last full minute writes the file of the day they
    // fall on; it is complete when the loop waits for further epochs.
    std::string file, text;
    for (int k = 0; k < 300 && run.running(); k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& e : fs::directory_iterator(fx.at("output")))
            if (e.path().filename().string().rfind("ssr", 0) == 0) file = e.path().string();
        if (file.empty() || obs.m_sent == 0) continue;
        const std::string now = orbtest::read_file(file);
        if (now == text && !now.empty()) break;
        text = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
    }
    ASSERT_FALSE(file.empty()) << fixture::slurp(run.log).substr(0, 3000);
    EXPECT_TRUE(run.running());
    EXPECT_NE(fixture::slurp(run.log).find("input ssr orb for"), std::string::npos);

    // The layout: per record an orbit and a clock block, each header's count
    // its satellite lines, the oldest record first.
    std::istringstream in(text);
    std::vector<std::pair<Block, Block>> recs;
    std::string line;
    Block* cur = nullptr;
    while (std::getline(in, line)) {
        Block b{};
        char kind[8], tag[8];
        if (line.rfind("> ", 0) == 0) {
            ASSERT_EQ(std::sscanf(line.c_str(), "> %7s %d %d %d %d %d %lf %d %7s", kind, &b.y, &b.mo, &b.d, &b.h,
                                  &b.mi, &b.sec, &b.n, tag),
                      9)
                << line;
            char want[96];
            std::snprintf(want, sizeof(want), "> %s %04d %02d %02d %02d %02d %4.1lf %d SSR", kind, b.y, b.mo, b.d, b.h,
                          b.mi, b.sec, b.n);
            ASSERT_EQ(line, want);
            if (std::string(kind) == "ORBIT") {
                recs.push_back({b, Block{}});
                cur = &recs.back().first;
            } else {
                ASSERT_FALSE(recs.empty());
                ASSERT_EQ(recs.back().second.lines.size(), 0u);
                recs.back().second = b;
                cur = &recs.back().second;
            }
            continue;
        }
        ASSERT_NE(cur, nullptr) << line;
        cur->lines.push_back(line);
    }
    ASSERT_EQ(recs.size(), 120u);
    int compared = 0;
    double last = -1.0;
    for (const auto& [orb, clk] : recs) {
        ASSERT_EQ(static_cast<int>(orb.lines.size()), orb.n);
        ASSERT_EQ(static_cast<int>(clk.lines.size()), clk.n);
        EXPECT_EQ(orb.h * 3600 + orb.mi * 60 + orb.sec, clk.h * 3600 + clk.mi * 60 + clk.sec);
        int week, wday;
        felmar::gpsweek(orb.y, orb.mo, orb.d, week, wday);
        const double sow = wday * 86400.0 + orb.h * 3600 + orb.mi * 60 + orb.sec;
        EXPECT_GT(sow, last) << "the oldest record first";
        last = sow;
        auto it = decoded.find(static_cast<int>(std::lround(sow)));
        ASSERT_NE(it, decoded.end()) << sow;
        std::map<int, std::pair<const std::string*, const std::string*>> gps;
        for (const std::string& l : orb.lines) {
            ASSERT_EQ(l.size(), 3u + 2 + 10 + 6 * 11) << l;
            if (l[0] == 'G') gps[std::atoi(l.c_str() + 1)].first = &l;
        }
        for (const std::string& l : clk.lines) {
            ASSERT_EQ(l.size(), 3u + 2 + 10 + 3 * 11) << l;
            if (l[0] == 'G') gps[std::atoi(l.c_str() + 1)].second = &l;
        }
        // every satellite of the epoch's message, with its values
        EXPECT_EQ(gps.size(), it->second.size()) << sow;
        for (const auto& [prn, corr] : it->second) {
            auto g = gps.find(prn);
            ASSERT_NE(g, gps.end()) << prn;
            ASSERT_TRUE(g->second.first && g->second.second) << prn;
            int iode = 0, ciode = 0;
            double v[6], k[3];
            char id[8];
            ASSERT_EQ(std::sscanf(g->second.first->c_str(), "%7s %d %lf %lf %lf %lf %lf %lf", id, &iode, &v[0], &v[1],
                                  &v[2], &v[3], &v[4], &v[5]),
                      8);
            ASSERT_EQ(std::sscanf(g->second.second->c_str(), "%7s %d %lf %lf %lf", id, &ciode, &k[0], &k[1], &k[2]), 5);
            EXPECT_EQ(iode, corr.iode) << prn;
            EXPECT_EQ(ciode, corr.iode) << prn;
            for (int i = 0; i < 6; i++) EXPECT_NEAR(v[i], corr.orb[i], 5.1e-5) << prn << " " << i;
            for (int i = 0; i < 3; i++) EXPECT_NEAR(k[i], corr.clk[i], 5.1e-5) << prn << " " << i;
            compared++;
        }
    }
    EXPECT_GT(compared, 1000);
    // the quarter hours' navigation files beside it: the capture's
    // ephemerides are years older than the run's clock and refused, the
    // files are valid all the same
    bool nav = false;
    for (const auto& e : fs::directory_iterator(fx.at("output"))) {
        const std::string name = e.path().filename().string();
        if (name.rfind("brdm", 0) != 0) continue;
        nav = true;
        auto check = testsupport::Run("/usr/bin/python3 '" + kChecker + "' '" + e.path().string() + "'");
        EXPECT_EQ(check.status, 0) << check.out;
    }
    EXPECT_TRUE(nav);
}

}  // namespace
