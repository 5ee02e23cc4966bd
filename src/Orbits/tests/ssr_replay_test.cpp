// Post-processing with SSR corrections: the SSR text file, the choice of the
// correction record for a request, and the corrected orbit and clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/SsrReplay.h"
#include "orbits_test_support.h"

using namespace felmar;

namespace {

constexpr int kMjd = 59025;
constexpr double kLight = 299792458.0;

SsrLoadCounts load(SsrReader& r, const std::string& text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(fmemopen(const_cast<char*>(text.data()), text.size(), "r"),
                                                       std::fclose);
    return r.m_loadFile(fp.get());
}

TEST(SsrTextFile, BlocksEpochsAndCounts) {
    SsrReader r;
    const SsrLoadCounts n = load(r,
        "\n"
        "> ORBIT 2021 03 01 23 59 50.0 5 2\n"
        "G01 10 0.1 0.2 0.3 0.01 0.02 0.03\n"
        "G02 11 1.0 2.0 3.0 0 0 0\n"
        "   \n"
        "> CLOCK 2021 03 01 12 00 00.0 5 0\n"
        "> CLOCK 2021 03 01 12 00 05.0 5 3\n"
        "G01 10 0.5 0.01 0.0\n"
        "G01 12 0.7 0.02 0.001\n"
        "this is no clock line\n"
        // the real-time writer's own form: one integer, the count
        "> ORBIT 2021 03 01 12 00 10.0 1 SSR\n"
        "E05 7 0.1 0.1 0.1 0 0 0\n"
        "> ORBIT 2021 03 01 12 00 20.0\n"
        "> ORBIT 2021 13 01 12 00 20.0 5 1\n"
        "lines between blocks are ignored\n");
    ASSERT_EQ(r.m_orbits.size(), 3u);
    ASSERT_EQ(r.m_clks.size(), 2u);
    const orbit& o = r.m_orbits.front();
    EXPECT_EQ(o.m_mjd, md_julday(2021, 3, 2));  // 23:59:50 BDS + 14 s
    EXPECT_NEAR(o.m_sod, 4.0, 1e-9);
    ASSERT_EQ(o.m_sats.size(), 2u);
    EXPECT_EQ(o.m_sats.at("G02").m_iod, 11);
    EXPECT_DOUBLE_EQ(o.m_sats.at("G01").m_corr[5], 0.03);
    EXPECT_TRUE(r.m_clks.front().m_sats.empty());  // N = 0
    // the same satellite twice: the later line; the bad line is counted
    const clk& c = r.m_clks.back();
    ASSERT_EQ(c.m_sats.size(), 1u);
    EXPECT_EQ(c.m_sats.at("G01").m_iod, 12);
    EXPECT_DOUBLE_EQ(c.m_sats.at("G01").m_corr[2], 0.001);
    auto it = std::next(r.m_orbits.begin());
    EXPECT_EQ(it->m_sats.count("E05"), 1u);
    EXPECT_NEAR(it->m_sod, 12 * 3600 + 24.0, 1e-9);
    // no count at all: an empty block, never a count from an earlier header
    EXPECT_TRUE(std::next(it)->m_sats.empty());
    EXPECT_EQ(n.badLines, 2);  // the clock line and month 13
}

TEST(SsrTextFile, MissingFileIsFatalAndTheReaderLoadsOnce) {
    orbtest::prepare_engine({"G01"});
    orbtest::Folder dir;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    {
        SsrReader r;
        ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        EXPECT_THROW(r.v_openRnxEph("59025:0"), FatalExit);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("***ERROR(m_loadorbclk):can't open file ssr.conv"),
                  std::string::npos);
        EXPECT_FALSE(r.v_isOpen());
    }
    orbtest::write_file(dir.at("ssr.conv"), "> CLOCK 2020 06 25 00 00 00.0 0 1\nG01 1 0.1 0 0\n");
    SsrReader r;
    testing::internal::CaptureStdout();
    r.v_openRnxEph("59025:0");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.v_isOpen());
    r.v_closeRnxEph();  // a change of day does not close it: never loaded twice
    EXPECT_TRUE(r.v_isOpen());
    EXPECT_EQ(r.m_clks.size(), 1u);
    std::filesystem::current_path(cwd);
}

GPSEPH eph(const char* sat, int iode) { return orbtest::gps_eph(sat, kMjd, 3600.0, iode); }

// A clock record at sod holding n satellites; G01's constant term marks it.
clk clock_at(double sod, int n, double c0, int iod = 10) {
    clk c;
    c.m_mjd = kMjd;
    c.m_sod = sod;
    for (int i = 1; i <= n; i++) {
        sat_clk s;
        std::snprintf(s.m_sat, sizeof(s.m_sat), "G%02d", i);
        s.m_iod = iod;
        s.m_corr[0] = i == 1 ? c0 : 0.0;
        c.m_sats[s.m_sat] = s;
    }
    return c;
}

struct Replay {
    Replay() {
        orbtest::prepare_engine({"G01", "G02"});
        GPSEPH e = eph("G01", 10), f = eph("G02", 10);
        a.v_inputEph(&e, nullptr);
        a.v_inputEph(&f, nullptr);
        brd.v_inputEph(&e, nullptr);
    }
    void give(std::list<clk> clks, std::list<orbit> orbs = {}) { a.v_inputSsr_reply(orbs, clks); }
    // G01's correction term of the record chosen at sod, recovered from the
    // corrected clock; NaN when the request fails
    double chosen(double sod) {
        double got = 0, ref = 0;
        int iod = 10;
        if (!a.v_readClk("G01", kMjd, sod, &got)) return NAN;
        EXPECT_EQ(brd.v_readClk("G01", kMjd, sod, &ref, &iod), 1);
        return (ref - got) * kLight;
    }
    SsrOrbitClkAdapter_reply a;
    BrdOrbitClkAdapter brd;
};

TEST(SsrReplayAdapter, ChoosesTheMostCompleteRecordThenTheNearest) {
    struct Case {
        const char* what;
        std::list<clk> clks;
        double request;
        double want;  // marker of the chosen record, NaN: none
    } cases[] = {
        {"95.9 s away is a candidate", {clock_at(1000.0, 1, 0.5)}, 1095.9, 0.5},
        {"96 s away is not", {clock_at(1000.0, 1, 0.5)}, 1096.0, NAN},
        {"30 satellites 60 s away beat 29 at 1 s", {clock_at(1001.0, 29, 0.2), clock_at(1060.0, 30, 0.3)}, 1000.0,
         0.3},
        {"equal size, equally far: the earlier in the list", {clock_at(1010.0, 2, 0.7), clock_at(990.0, 2, 0.4)},
         1000.0, 0.7},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Replay r;
        r.give(c.clks);
        const double got = r.chosen(c.request);
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(got)) << got;
        else
            EXPECT_NEAR(got, c.want, 1e-6);
    }
    // one second's candidates, each request its own nearest record
    Replay r;
    r.give({clock_at(60.0, 1, 0.1), clock_at(100.0, 1, 0.2), clock_at(101.0, 1, 0.3), clock_at(250.0, 1, 0.9)});
    EXPECT_NEAR(r.chosen(100.2), 0.2, 1e-6);
    EXPECT_NEAR(r.chosen(100.9), 0.3, 1e-6);
    EXPECT_EQ(r.a.m_candClks.size(), 3u);  // 250 s is beyond the window of second 100
}

TEST(SsrReplayAdapter, CorrectsClockAndOrbitOfTheNamedIssue) {
    Replay r;
    // the worked example: a record 10 s older, 0.3 m and 0.01 m/s
    clk c = clock_at(1990.0, 1, 0.3);
    c.m_sats["G01"].m_corr[1] = 0.01;
    orbit o;
    o.m_mjd = kMjd;
    o.m_sod = 1990.0;
    sat_orb s;
    std::snprintf(s.m_sat, sizeof(s.m_sat), "G01");
    s.m_iod = 10;
    const double corr[6] = {0.5, -1.2, 0.8, 0.001, 0.002, -0.003};
    std::copy(corr, corr + 6, s.m_corr);
    o.m_sats["G01"] = s;
    r.give({c}, {o});
    double got, ref;
    int iod = 10;
    ASSERT_EQ(r.a.v_readClk("G01", kMjd, 2000.0, &got), 1);
    ASSERT_EQ(r.brd.v_readClk("G01", kMjd, 2000.0, &ref, &iod), 1);
    EXPECT_NEAR((ref - got) * kLight, 0.2, 1e-7);

    double xv[6], out[6];
    iod = 10;
    ASSERT_EQ(r.brd.v_readOrbit("G01", kMjd, 2000.0, xv, &iod), 1);
    ASSERT_EQ(r.a.v_readOrbit("G01", kMjd, 2000.0, out), 1);
    // the frame built here from r and v: radial, cross = r x v, along = cross x radial
    const double rn = std::sqrt(xv[0] * xv[0] + xv[1] * xv[1] + xv[2] * xv[2]);
    const double er[3] = {xv[0] / rn, xv[1] / rn, xv[2] / rn};
    double ec[3] = {xv[1] * xv[5] - xv[2] * xv[4], xv[2] * xv[3] - xv[0] * xv[5], xv[0] * xv[4] - xv[1] * xv[3]};
    const double cn = std::sqrt(ec[0] * ec[0] + ec[1] * ec[1] + ec[2] * ec[2]);
    for (double& v : ec) v /= cn;
    const double ea[3] = {ec[1] * er[2] - ec[2] * er[1], ec[2] * er[0] - ec[0] * er[2], ec[0] * er[1] - ec[1] * er[0]};
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(out[k], xv[k] - (corr[0] * er[k] + corr[1] * ea[k] + corr[2] * ec[k]), 1e-6);
        EXPECT_NEAR(out[k + 3], xv[k + 3] - (corr[3] * er[k] + corr[4] * ea[k] + corr[5] * ec[k]), 1e-9);
    }
    // 1.66 m in all: the correction is really there
    double d2 = 0;
    for (int k = 0; k < 3; k++) d2 += (out[k] - xv[k]) * (out[k] - xv[k]);
    EXPECT_NEAR(std::sqrt(d2), std::sqrt(0.25 + 1.44 + 0.64), 1e-6);
}

TEST(SsrReplayAdapter, FailuresLeaveTheOutputsAlone) {
    Replay r;
    clk c = clock_at(1000.0, 2, 0.3, 77);  // an issue no ephemeris has
    orbit o;
    o.m_mjd = kMjd;
    o.m_sod = 1000.0;
    sat_orb s;
    s.m_iod = 77;
    o.m_sats["G01"] = s;
    r.give({c}, {o});
    double clkv = 42.0, xv[6] = {1, 2, 3, 4, 5, 6};
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.a.v_readClk("G01", kMjd, 1000.0, &clkv), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ssr do not match ephemeris for G01 59025 1000"),
              std::string::npos);
    EXPECT_EQ(r.a.v_readOrbit("G01", kMjd, 1000.0, xv), 0);
    EXPECT_EQ(r.a.v_readOrbit("G05", kMjd, 1000.0, xv), 0);  // not in the record
    EXPECT_EQ(r.a.v_readClk("G01", kMjd, 5000.0, &clkv), 0);   // nothing within 96 s
    EXPECT_EQ(clkv, 42.0);
    EXPECT_EQ(xv[0], 1.0);
    EXPECT_EQ(xv[5], 6.0);
}

TEST(SsrReplayAdapter, ReaderHandsTheFileToItsAdapters) {
    Replay r;
    orbtest::Folder dir;
    // 00:33:06 BDS is 00:33:20 GPS, 10 s before the request at 2010 s
    orbtest::write_file(dir.at("ssr.conv"), "> CLOCK 2020 06 25 00 33 06.0 0 1\nG01 10 0.3 0.01 0.0\n");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    SsrReader reader;
    reader.v_addOrbclkAdapter(&r.a);
    testing::internal::CaptureStdout();
    reader.v_openRnxEph("59025:2010");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("start reading file..."), std::string::npos);
    std::filesystem::current_path(cwd);
    EXPECT_NEAR(r.chosen(2010.0), 0.2, 1e-7);
    // the adapter keeps copies: the reader's lists may go
    reader.m_clks.clear();
    EXPECT_NEAR(r.chosen(2011.0), 0.3 + 0.01 * -11.0, 1e-7);
}

}  // namespace
