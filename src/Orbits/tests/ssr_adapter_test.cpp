// The SSR-corrected source: which stored record answers an epoch, how orbit
// and clock sets merge and age out, the correction in the orbit frame, the
// issue-of-data rule and the SSR text file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Codecs/StreamDecoder.h"
#include "Config/Settings.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/SsrOrbitClkAdapter.h"
#include "orbits_test_support.h"

using namespace felmar;

namespace {

constexpr int kMjd = 59025;
constexpr double kLight = 299792458.0;

GPSEPH eph(const char* sat, double toe_sod, int iode) { return orbtest::gps_eph(sat, kMjd, toe_sod, iode); }

void at(double sod, int& week, double& sow) { mjd2wksow(kMjd, sod, &week, &sow); }

// A clock set for G01 at seconds of day sod: constant term c0 (m), rate c1.
SSRCLK clock_set(double sod, double c0, double c1 = 0.0, int iod = 10) {
    SSRCLK c;
    at(sod, c.week, c.sow);
    c.iod[0] = iod;
    c.clk[0][0] = c0;
    c.clk[0][1] = c1;
    return c;
}

SSRORB orbit_set(double sod, const double d[6], int iod = 10) {
    SSRORB o;
    at(sod, o.week, o.sow);
    o.iod[0] = iod;
    for (int k = 0; k < 6; k++) o.orb[0][k] = d[k];
    return o;
}

struct Fixture {
    Fixture() {
        orbtest::prepare_engine({"G01", "G02", "G03"});
        GPSEPH e = eph("G01", 43200.0, 10);
        ssr.v_inputEph(&e, nullptr);
    }
    double brd_clk(double sod) {
        double c;
        int iode = 10;
        EXPECT_EQ(ssr.BrdOrbitClkAdapter::v_readClk("G01", kMjd, sod, &c, &iode), 1);
        return c;
    }
    SsrOrbitClkAdapter ssr;
};

}  // namespace

// The record nearest in time within 120 s; ties go to the older record, and
// each whole second is its own epoch.
TEST(SsrAdapter, RecordChoicePerEpoch) {
    const double t0 = 43000.0;
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> records;  // (seconds from t0, c0)
        double request;                                  // seconds from t0
        double c0;                                       // expected; NAN: no answer
    } cases[] = {
        {"equal age: the older", {{0, 1.0}, {60, 2.0}}, 30.0, 1.0},
        {"one second nearer the newer", {{0, 1.0}, {60, 2.0}}, 31.0, 2.0},
        {"100.4 rounds to 100", {{100, 1.0}, {101, 2.0}}, 100.4, 1.0},
        {"100.6 rounds to 101", {{100, 1.0}, {101, 2.0}}, 100.6, 2.0},
        {"119.9 s old is used", {{0.1, 3.0}}, 120.0, 3.0},
        {"120 s old is not", {{0, 3.0}}, 120.0, NAN},
        {"120 s ahead is not", {{120, 3.0}}, 0.0, NAN},
        {"empty store", {}, 0.0, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        for (auto [dt, c0] : c.records) {
            SSRCLK s = clock_set(t0 + dt, c0);
            f.ssr.v_inputSsr(nullptr, &s);
        }
        double clk = -1.0;
        int ok = f.ssr.v_readClk("G01", kMjd, t0 + c.request, &clk);
        if (std::isnan(c.c0)) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(clk, 0.0);
            continue;
        }
        ASSERT_EQ(ok, 1);
        // the chosen record's constant term, and no rate: age does not matter
        EXPECT_NEAR((clk - f.brd_clk(t0 + c.request)) * kLight, c.c0, 1e-6);
    }
}

// A failed epoch is searched again; a found one keeps its record even when
// newer records arrive during the epoch.
TEST(SsrAdapter, EpochKeepsItsRecordAndFailuresRetry) {
    Fixture f;
    double clk;
    EXPECT_EQ(f.ssr.v_readClk("G01", kMjd, 43000.0, &clk), 0);
    SSRCLK a = clock_set(43000.0, 1.0);
    f.ssr.v_inputSsr(nullptr, &a);
    ASSERT_EQ(f.ssr.v_readClk("G01", kMjd, 43000.0, &clk), 1);
    EXPECT_NEAR((clk - f.brd_clk(43000.0)) * kLight, 1.0, 1e-6);
    SSRCLK b = clock_set(43000.0 + 0.5, 5.0);  // 0.5 s: a record of its own
    f.ssr.v_inputSsr(nullptr, &b);
    ASSERT_EQ(f.ssr.m_storedEpochs().size(), 2u);
    ASSERT_EQ(f.ssr.v_readClk("G01", kMjd, 43000.2, &clk), 1);
    EXPECT_NEAR((clk - f.brd_clk(43000.2)) * kLight, 1.0, 1e-6);
    // a satellite outside the list, or without a correction in the record
    EXPECT_EQ(f.ssr.v_readClk("G09", kMjd, 43000.0, &clk), 0);
    EXPECT_EQ(f.ssr.v_readClk("G02", kMjd, 43000.0, &clk), 0);
}

// The clock polynomial runs over the signed offset of the request from the
// record: forward for an older record, backward for a newer one.
TEST(SsrAdapter, ClockPolynomialOverTheRecordsAge) {
    struct Case {
        double record, request, c0, c1, expect;
    } cases[] = {
        {43000.0, 43005.0, 0.0, 0.01, 0.05},
        {43005.0, 43000.0, 0.0, 0.01, -0.05},
        {43000.0, 43010.0, 0.2, -0.02, 0.0},
    };
    for (const Case& c : cases) {
        Fixture f;
        SSRCLK s = clock_set(c.record, c.c0, c.c1);
        f.ssr.v_inputSsr(nullptr, &s);
        double clk;
        ASSERT_EQ(f.ssr.v_readClk("G01", kMjd, c.request, &clk), 1);
        EXPECT_NEAR(clk - f.brd_clk(c.request), c.expect / kLight, 1e-15) << c.record << " " << c.request;
        double drift, brd;
        ASSERT_EQ(f.ssr.v_readClkDrift("G01", kMjd, c.request, &drift), 1);
        ASSERT_EQ(f.ssr.BrdOrbitClkAdapter::v_readClkDrift("G01", kMjd, c.request, &brd), 1);
        EXPECT_EQ(drift, brd);
    }
}

// Sets of one epoch (within 0.01 s) share a record, whichever comes first;
// the store keeps the 120 newest records.
TEST(SsrAdapter, MergingAndTrimming) {
    const double d[6] = {0.1, 0.2, 0.3, 0.001, 0.002, 0.003};
    struct Case {
        double orbit, clock;
        bool clockFirst;
        size_t records;
    } cases[] = {
        {43000.0, 43000.005, false, 1},
        {43000.0, 43000.005, true, 1},
        {43000.0, 43000.01, false, 2},
        {43000.0, 43000.01, true, 2},
    };
    for (const Case& c : cases) {
        Fixture f;
        SSRORB o = orbit_set(c.orbit, d, 10);
        SSRCLK k = clock_set(c.clock, 0.7, 0.0, 10);
        if (c.clockFirst) f.ssr.v_inputSsr(nullptr, &k);
        f.ssr.v_inputSsr(&o, c.clockFirst ? nullptr : &k);
        if (c.clockFirst) f.ssr.v_inputSsr(nullptr, nullptr);  // nothing at all
        auto recs = f.ssr.m_storedEpochs();
        ASSERT_EQ(recs.size(), c.records) << c.clock;
        if (c.records == 1) {
            EXPECT_EQ(recs.front().m_orbIod[0], 10);
            EXPECT_EQ(recs.front().m_clkIod[0], 10);
            EXPECT_EQ(recs.front().m_orb[0][4], 0.002);
            EXPECT_EQ(recs.front().m_clk[0][0], 0.7);
        } else {
            for (const SSREPOCH& r : recs) EXPECT_NE(r.m_orbIod[0] == -1, r.m_clkIod[0] == -1);
        }
        EXPECT_EQ(recs.front().m_orbIod[1], -1);
    }
    // a later set of the same epoch replaces only the satellites it carries
    Fixture f;
    SSRCLK a = clock_set(43000.0, 1.0);
    a.iod[1] = 7;
    a.clk[1][0] = 4.0;
    SSRCLK b = clock_set(43000.0, 2.0);
    f.ssr.v_inputSsr(nullptr, &a);
    f.ssr.v_inputSsr(nullptr, &b);
    auto recs = f.ssr.m_storedEpochs();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs.front().m_clk[0][0], 2.0);
    EXPECT_EQ(recs.front().m_clk[1][0], 4.0);
    EXPECT_EQ(recs.front().m_clkIod[1], 7);

    Fixture g;
    for (int i = 0; i < 121; i++) {
        SSRCLK s = clock_set(40000.0 + 5.0 * i, i);
        g.ssr.v_inputSsr(nullptr, &s);
    }
    recs = g.ssr.m_storedEpochs();
    ASSERT_EQ(recs.size(), 120u);
    EXPECT_EQ(recs.front().m_clk[0][0], 1.0);
    EXPECT_EQ(recs.back().m_clk[0][0], 120.0);
}

// Broadcast minus the correction in the radial, along- and cross-track frame
// of the broadcast state (frame built here from r x v); only the ephemeris of
// the named issue answers.
TEST(SsrAdapter, OrbitCorrectionAndIssueOfData) {
    Fixture f;
    GPSEPH other = eph("G01", 43200.0 + 7200.0, 11);
    f.ssr.v_inputEph(&other, nullptr);
    const double d[6] = {0.5, -1.2, 0.8, 0.001, -0.002, 0.003};
    SSRORB o = orbit_set(43000.0, d, 10);
    SSRCLK k = clock_set(43000.0, 0.3, 0.0, 10);
    f.ssr.v_inputSsr(&o, &k);
    double pv[6], brd[6];
    int iode = 10;
    ASSERT_EQ(f.ssr.v_readOrbit("G01", kMjd, 43001.0, pv), 1);
    ASSERT_EQ(f.ssr.BrdOrbitClkAdapter::v_readOrbit("G01", kMjd, 43001.0, brd, &iode), 1);
    double want[6];
    orbtest::ssr_corrected(brd, d, want);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(pv[i], want[i], 1e-6);
        EXPECT_NEAR(pv[i + 3], want[i + 3], 1e-9);
    }
    const double* r = brd;
    // radial points outward: a positive radial correction lowers the orbit
    EXPECT_LT(std::hypot(pv[0], pv[1], pv[2]), std::hypot(r[0], r[1], r[2]));
    double dist = std::hypot(pv[0] - r[0], pv[1] - r[1], pv[2] - r[2]);
    EXPECT_NEAR(dist, std::hypot(d[0], d[1], d[2]), 1e-6);

    // an issue the store lacks: no orbit and no clock, zeroed outputs
    Fixture g;
    g.ssr.v_inputEph(&other, nullptr);
    SSRORB o12 = orbit_set(43000.0, d, 12);
    SSRCLK k12 = clock_set(43000.0, 0.3, 0.0, 12);
    g.ssr.v_inputSsr(&o12, &k12);
    double clk = 1.0;
    EXPECT_EQ(g.ssr.v_readOrbit("G01", kMjd, 43001.0, pv), 0);
    for (double x : pv) EXPECT_EQ(x, 0.0);
    EXPECT_EQ(g.ssr.v_readClk("G01", kMjd, 43001.0, &clk), 0);
    EXPECT_EQ(clk, 0.0);
}

// Orbits only in an older record than the chosen one: no orbit that epoch.
TEST(SsrAdapter, OrbitOnlyFromTheChosenRecord) {
    Fixture f;
    const double d[6] = {0.5, 0, 0, 0, 0, 0};
    SSRORB o = orbit_set(43000.0, d);
    f.ssr.v_inputSsr(&o, nullptr);
    SSRCLK k = clock_set(43030.0, 0.1);
    f.ssr.v_inputSsr(nullptr, &k);
    double pv[6], clk;
    EXPECT_EQ(f.ssr.v_readOrbit("G01", kMjd, 43030.0, pv), 0);
    EXPECT_EQ(f.ssr.v_readClk("G01", kMjd, 43030.0, &clk), 1);
    EXPECT_EQ(f.ssr.v_readOrbit("G01", kMjd, 43001.0, pv), 1);
}

// The file written at a full minute: every stored record, oldest first, as an
// orbit and a clock block; each writing replaces the day's file.
TEST(SsrAdapter, SsrTextFile) {
    orbtest::Folder dir;
    Fixture f;
    std::snprintf(settings_rw().outdir, sizeof(settings_rw().outdir), "%s", dir.path.c_str());
    const double d[6] = {0.5, -1.25, 0.8, 0.001, -0.002, 0.003};
    SSRORB o = orbit_set(43000.0, d, 10);
    f.ssr.v_inputSsr(&o, nullptr);
    SSRCLK k = clock_set(43005.0, 0.3, 0.01, 10);
    f.ssr.v_inputSsr(nullptr, &k);

    f.ssr.v_openOutFile(std::to_string(kMjd) + ":43020", 3.04);
    f.ssr.v_outFileEph();
    f.ssr.v_closeOutFile();
    int y, mo, dd, week, wday;
    int h, mi;
    double sec;
    mjd2date(kMjd, 0, y, mo, dd, h, mi, sec);
    gpsweek(y, mo, dd, week, wday);
    char name[64];
    std::snprintf(name, sizeof(name), "ssr%04d%01d.ssr", week, wday);
    EXPECT_STREQ(f.ssr.m_ssrFileName, dir.at(name).c_str());
    const std::string want =
        "> ORBIT 2020 06 25 11 56 40.0 1 SSR\n"
        "G01          10     0.5000    -1.2500     0.8000     0.0010    -0.0020     0.0030\n"
        "> CLOCK 2020 06 25 11 56 40.0 0 SSR\n"
        "> ORBIT 2020 06 25 11 56 45.0 0 SSR\n"
        "> CLOCK 2020 06 25 11 56 45.0 1 SSR\n"
        "G01          10     0.3000     0.0100     0.0000\n";
    EXPECT_EQ(orbtest::read_file(dir.at(name)), want);
    // the merged navigation file beside it
    bool brdm = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        brdm |= e.path().filename().string().rfind("brdm", 0) == 0;
    EXPECT_TRUE(brdm);

    f.ssr.v_openOutFile(std::to_string(kMjd) + ":43080", 3.04);
    f.ssr.v_outFileEph();
    f.ssr.v_closeOutFile();
    EXPECT_EQ(orbtest::read_file(dir.at(name)), want);
}
