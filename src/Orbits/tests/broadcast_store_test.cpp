// Which broadcast record answers a request (issue of data and age rules), and
// how the broadcast source keeps what is pushed into it in post-processing
// and in real time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "orbits_test_support.h"

using namespace felmar;

namespace {

// Day shared by the helpers as their default, so every record built without an explicit day falls
// on it and ages are plain differences of seconds of day.
constexpr int kMjd = 59025;
constexpr double kSowDay = 345600.0;

// Builds a record whose time of ephemeris and time of clock are the same instant, the first as GPS
// week and seconds of week, the second as day and seconds of day. Issue 11 gives a clock of 11e-6
// s, so a returned clock can be traced back to its record. The codes value 258 contains the bit of
// value 2, which the Galileo F/NAV check further down needs.
GPSEPH rec(const char* sat, double toe_sod, int iode, int day = kMjd) {
    GPSEPH e;
    std::snprintf(e.m_sat, sizeof(e.m_sat), "%s", sat);
    e.m_sqrtA = 5153.7;
    e.m_ecc = 0.01;
    e.m_i0 = 0.95;
    int week;
    double sow;
    mjd2wksow(day, toe_sod, &week, &sow);
    e.m_week = week;
    e.m_toe = sow;
    e.m_tocMjd = day;
    e.m_tocSod = toe_sod;
    e.m_iode = iode;
    e.m_af0 = iode * 1e-6;  // the clock tells which record answered
    e.m_codesL2 = 258;
    return e;
}

// The GLONASS counterpart takes its reference time as day and seconds of day in GPS time. One
// position and one velocity component are set, enough for an orbit to be computed from it.
GLSEPH grec(const char* sat, double toe_sod, int day = kMjd) {
    GLSEPH g;
    std::snprintf(g.m_sat, sizeof(g.m_sat), "%s", sat);
    g.m_toeMjd = day;
    g.m_toeSod = toe_sod;
    g.m_clkBias = toe_sod * 1e-9;
    g.m_pos[0] = 25500.0;
    g.m_vel[1] = 3.9;
    return g;
}

// Returns the week and writes the seconds of week through the pointer, the split form in which
// m_brd2xyz and m_gls2xyz take their time.
int week_of(double sod, double* sow) {
    int w;
    mjd2wksow(kMjd, sod, &w, sow);
    return w;
}

}  // namespace

TEST(BroadcastChoice, IssueOfDataAndAgeRules) {
    orbtest::prepare_engine();
    // The lists are filled by hand here, so the choice is tested without the filtering and sorting
    // that v_inputEph does.
    BroadcastEphUtils u;
    // Stored order as the post-processing input leaves it: newest first.
    u.m_gpsEphs["G01"] = {rec("G01", 36000.0, 12), rec("G01", 28800.0, 11), rec("G01", 7200.0, 10)};
    // With reference times 36000, 28800 and 7200 s, a request at 30000 s sees ages of 6000, 1200
    // and 22800 s, so -1 picks issue 11. The 8 h limit (28800 s) is exclusive for a requested
    // issue but inclusive for the nearest record. Request -2 at 18000 s fails because the closest
    // records are 10800 s away, beyond 7200 s.
    struct {
        const char* what;
        double sod;
        int iode;
        int ok;
        int used;
    } table[] = {
        {"nearest", 30000.0, -1, 1, 11},
        {"nearest of three", 36000.0 + 1200.0, -1, 1, 12},
        {"requested issue within 8 h", 30000.0, 10, 1, 10},
        {"requested issue exactly 8 h away is not taken", 7200.0 + 8 * 3600.0, 10, 0, 0},
        {"nearest at exactly 8 h", 36000.0 + 8 * 3600.0, -1, 1, 12},
        {"newest within 2 h wins over a nearer older one", 29000.0 + 5600.0, -2, 1, 12},
        {"newest within 2 h: none that near", 18000.0, -2, 0, 0},
        {"other negative request takes nothing", 30000.0, -3, 0, 0},
        {"unknown issue", 30000.0, 99, 0, 0},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.what);
        double sow;
        int week = week_of(t.sod, &sow);
        // The issue is both input and output: the request goes in and the issue used comes back,
        // so each row starts from a fresh copy.
        int iode = t.iode;
        // The starting values differ from the results of a failed call, clock 0 and age 8, so the
        // checks below prove that the call wrote them.
        double clk = 1, age = 0, tgd = 0;
        EXPECT_EQ(u.m_brd2xyz("ynn", "G01", week, sow, nullptr, &clk, &age, &tgd, &iode), t.ok);
        if (t.ok) {
            EXPECT_EQ(iode, t.used);
            EXPECT_NEAR(clk, t.used * 1e-6, 1e-12);
        } else {
            EXPECT_EQ(clk, 0.0);
            EXPECT_EQ(age, 8.0);
        }
    }
    // Equal ages: the record further back in the list wins.
    BroadcastEphUtils v;
    // At 10800 s both records are 3600 s away. Issue 2 stands at the back and must win, so a later
    // record with an equal age replaces the one found before it.
    v.m_gpsEphs["G02"] = {rec("G02", 7200.0, 1), rec("G02", 14400.0, 2)};
    double sow;
    int week = week_of(10800.0, &sow);
    int iode = -1;
    double clk;
    ASSERT_EQ(v.m_brd2xyz("ynn", "G02", week, sow, nullptr, &clk, nullptr, nullptr, &iode), 1);
    EXPECT_EQ(iode, 2);
}

TEST(BroadcastChoice, GlonassRecordOfTheRequestedIssueWhateverItsAge) {
    orbtest::prepare_engine();
    BroadcastEphUtils u;
    // This record is a full day older than the other one. Asking for issue 5 must still reach it,
    // as a requested GLONASS issue is matched without an age check.
    GLSEPH old = grec("R03", 3600.0, kMjd - 1);
    old.m_iode = 5;
    GLSEPH now = grec("R03", 3600.0);
    now.m_iode = 6;
    u.m_glsEphs["R03"] = {old, now};
    double sow, clk, x[6];
    int week = week_of(3600.0, &sow);
    int iode = 5;
    EXPECT_EQ(u.m_gls2xyz("ynn", "R03", week, sow, x, &clk, nullptr, &iode), 1);
    EXPECT_EQ(clk, old.m_clkBias);
    iode = -1;
    EXPECT_EQ(u.m_gls2xyz("ynn", "R03", week, sow, x, &clk, nullptr, &iode), 1);
    EXPECT_EQ(iode, 6);
    // Without a requested issue the age does count: 12.5 h after the newer record neither of the
    // two may answer.
    week = week_of(3600.0 + 12.5 * 3600.0, &sow);
    iode = -1;
    EXPECT_EQ(u.m_gls2xyz("ynn", "R03", week, sow, x, &clk, nullptr, &iode), 0);
}

TEST(BroadcastStore, PostProcessingInput) {
    orbtest::prepare_engine();
    settings_rw().sw_post = true;
    BrdOrbitClkAdapter brd;
    GPSEPH a = rec("G01", 7200.0, 10), same = rec("G01", 7200.0, 10), other = rec("G01", 7200.0, 11);
    brd.v_inputEph(&a, nullptr);
    brd.v_inputEph(&same, nullptr);
    EXPECT_EQ(brd.m_gpsEphs["G01"].size(), 1u) << "same time and issue is a duplicate";
    brd.v_inputEph(&other, nullptr);
    EXPECT_EQ(brd.m_gpsEphs["G01"].size(), 2u) << "another issue at the same time is kept";
    EXPECT_EQ(brd.m_gpsEphs["G01"].front().m_iode, 11) << "inserted at the front";

    // A record more than a day older than the newest goes at the next input.
    BrdOrbitClkAdapter trim;
    GPSEPH old = rec("G02", 3600.0, 1, kMjd - 1), newest = rec("G02", 3600.0 + 3600.0, 2), next = rec("G02", 7200.0, 3);
    trim.v_inputEph(&old, nullptr);
    trim.v_inputEph(&newest, nullptr);
    EXPECT_EQ(trim.m_gpsEphs["G02"].size(), 2u);
    // The day-old record lies 90000 s before the newest, over the 86400 s allowed, yet it survived
    // the input of that newest one. Trimming compares against what the list already holds, so it
    // takes effect one input later and leaves issues 2 and 3.
    trim.v_inputEph(&next, nullptr);
    ASSERT_EQ(trim.m_gpsEphs["G02"].size(), 2u);
    for (const GPSEPH& e : trim.m_gpsEphs["G02"]) EXPECT_NE(e.m_iode, 1);

    // Galileo without F/NAV is never stored.
    GPSEPH inav = rec("E11", 7200.0, 40);
    // 517 is 512 + 4 + 1 and lacks the bit of value 2, while 258 is 256 + 2 and has it.
    inav.m_codesL2 = 517;
    brd.v_inputEph(&inav, nullptr);
    EXPECT_TRUE(brd.m_gpsEphs["E11"].empty());
    GPSEPH fnav = rec("E11", 7200.0, 41);
    fnav.m_codesL2 = 258;
    brd.v_inputEph(&fnav, nullptr);
    EXPECT_EQ(brd.m_gpsEphs["E11"].size(), 1u);

    // GLONASS: appended at the back, duplicates by reference time only; the
    // issue becomes the quarter hour of Moscow time.
    GLSEPH g1 = grec("R01", 900.0 - 18.0 + 0.0), g2 = grec("R01", 2700.0), g1b = grec("R01", 900.0 - 18.0);
    // The odd clock value marks the repeated record, so the last check can tell that the first one
    // was kept and not overwritten.
    g1b.m_clkBias = 99;
    brd.v_inputEph(nullptr, &g1);
    brd.v_inputEph(nullptr, &g2);
    brd.v_inputEph(nullptr, &g1b);
    ASSERT_EQ(brd.m_glsEphs["R01"].size(), 2u);
    EXPECT_EQ(brd.m_glsEphs["R01"].front().m_toeSod, 900.0 - 18.0);
    // 882 s of GPS time is 864 s UTC and 11664 s Moscow time, or 12.96 quarter hours. The expected
    // 13 means the issue is not simply cut down to an integer.
    EXPECT_EQ(brd.m_glsEphs["R01"].front().m_iode, (10800 + 900) / 900);
    EXPECT_NE(brd.m_glsEphs["R01"].front().m_clkBias, 99);

    // BDS issue: half hours of the time of ephemeris, plus one.
    GPSEPH c = rec("C11", 3600.0, 200);
    brd.v_inputEph(&c, nullptr);
    // The broadcast issue 200 is replaced on input: 3600 s into the day is two half hours, plus
    // one makes 3.
    EXPECT_EQ(brd.m_gpsEphs["C11"].front().m_iode, 3);
}

TEST(BroadcastStore, RealTimeInput) {
    orbtest::prepare_engine();
    settings_rw().sw_post = false;
    // Wall clock so that GPS time is 12:00 of the day (TAI-UTC 37 s).
    ManualClock clock(mjd2time(kMjd, 12 * 3600.0) - 18);
    ScopedClock scoped(&clock);
    int cm;
    double cs;
    cur_time(cm, cs);
    ASSERT_EQ(cm, kMjd);
    ASSERT_NEAR(cs, 43200.0, 1e-9);

    // Lists the clock times in hours in stored order, so one comparison covers both content and
    // order.
    auto ids = [](BrdOrbitClkAdapter& b, const char* sat) {
        std::vector<double> v;
        for (const GPSEPH& e : b.m_gpsEphs[sat]) v.push_back(e.m_tocSod / 3600.0);
        return v;
    };
    BrdOrbitClkAdapter brd;
    for (double h : {10.0, 12.0}) {
        GPSEPH e = rec("G01", h * 3600.0, static_cast<int>(h));
        brd.v_inputEph(&e, nullptr);
    }
    EXPECT_EQ(ids(brd, "G01"), (std::vector<double>{12.0, 10.0}));
    // The real-time list holds two records, newest first. 14 h pushes out 10 h, then 13 h goes in
    // between and pushes out 12 h. 9 h and 12.5 h are older than both and are refused, and the
    // second 14 h is a duplicate.
    struct {
        double hour;
        std::vector<double> after;
    } steps[] = {{14.0, {14.0, 12.0}}, {13.0, {14.0, 13.0}}, {9.0, {14.0, 13.0}}, {12.5, {14.0, 13.0}},
                 {14.0, {14.0, 13.0}}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.hour);
        GPSEPH e = rec("G01", s.hour * 3600.0, 1);
        brd.v_inputEph(&e, nullptr);
        EXPECT_EQ(ids(brd, "G01"), s.after);
    }
    // Three hours from now is stored, a second more is refused.
    BrdOrbitClkAdapter far;
    // One record lies 10800 s ahead of the clock and the other 10801 s behind it, so between them
    // they show the limit acting in both directions.
    GPSEPH ok = rec("G05", 43200.0 + 10800.0, 1), bad = rec("G06", 43200.0 - 10801.0, 1);
    far.v_inputEph(&ok, nullptr);
    far.v_inputEph(&bad, nullptr);
    EXPECT_EQ(far.m_gpsEphs["G05"].size(), 1u);
    EXPECT_TRUE(far.m_gpsEphs["G06"].empty());
    // Galileo without F/NAV counts as a duplicate.
    GPSEPH inav = rec("E05", 43200.0, 1);
    inav.m_codesL2 = 513;
    far.v_inputEph(&inav, nullptr);
    EXPECT_TRUE(far.m_gpsEphs["E05"].empty());
    // GLONASS the same way, by reference time.
    GLSEPH g = grec("R02", 43200.0), g2 = grec("R02", 43200.005);
    far.v_inputEph(nullptr, &g);
    far.v_inputEph(nullptr, &g2);
    EXPECT_EQ(far.m_glsEphs["R02"].size(), 1u);
    // The settings are shared by the whole process, so post-processing is switched back on for the
    // tests that follow.
    settings_rw().sw_post = true;
}

TEST(BroadcastStore, ReadsWithoutDataAndClockDrift) {
    orbtest::prepare_engine({"G01", "R01", "C11"});
    BrdOrbitClkAdapter brd;
    // Non-zero starting values show what a failed read does to its outputs: orbit and clock are
    // set to zero, while the drift keeps its 5.
    double x[6] = {1, 1, 1, 1, 1, 1}, clk = 1, drift = 5;
    EXPECT_EQ(brd.v_readOrbit("G09", kMjd, 0.0, x), 0);
    for (double v : x) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(brd.v_readClk("R09", kMjd, 0.0, &clk), 0);
    EXPECT_EQ(clk, 0.0);
    EXPECT_EQ(brd.v_readClkDrift("G09", kMjd, 0.0, &drift), 0);
    EXPECT_EQ(drift, 5.0);

    GPSEPH e = rec("G01", 7200.0, 3);
    e.m_af1 = 2e-11;
    brd.v_inputEph(&e, nullptr);
    ASSERT_EQ(brd.v_readClkDrift("G01", kMjd, 9000.0, &drift), 1);
    EXPECT_NEAR(drift, 2e-11, 1e-16);
    // Found at t but not 0.01 s later (8 h limit): no drift.
    drift = 5;
    // At t the record is exactly 28800 s old and still answers, but 0.01 s later it is over the
    // limit. The drift needs both clock values, so the call fails and leaves the output alone.
    EXPECT_EQ(brd.v_readClkDrift("G01", kMjd, 7200.0 + 8 * 3600.0, &drift), 0);
    EXPECT_EQ(drift, 5.0);

    // Current records per configured satellite: nearest, no age limit.
    GPSEPH e2 = rec("G01", 14400.0, 4), c = rec("C11", 7200.0, 1);
    brd.v_inputEph(&e2, nullptr);
    brd.v_inputEph(&c, nullptr);
    GLSEPH g = grec("R01", 900.0), g2 = grec("R01", 2700.0);
    brd.v_inputEph(nullptr, &g);
    brd.v_inputEph(nullptr, &g2);
    // At 13000 s the record of 14400 s is 1400 s away and that of 7200 s is 5800 s away. R01 has
    // data too but is not part of this result, which leaves two entries.
    auto cur = brd.v_getCurrentGpsEph(kMjd + 13000.0 / 86400.0);
    ASSERT_EQ(cur.size(), 2u);
    EXPECT_EQ(cur["G01"].m_tocSod, 14400.0);
    EXPECT_EQ(cur["C11"].m_tocSod, 7200.0);
    auto later = brd.v_getCurrentGpsEph(kMjd + 3.0);
    EXPECT_EQ(later["G01"].m_tocSod, 14400.0);
    auto gl = brd.v_getCurrentGlsEph(kMjd + 1000.0 / 86400.0);
    ASSERT_EQ(gl.size(), 1u);
    EXPECT_EQ(gl["R01"].m_toeSod, 900.0);
}

TEST(BroadcastStore, BaseDefaults) {
    testing::internal::CaptureStdout();
    OrbitClkAdapter base;
    // The base class behaves the other way round from the broadcast source: orbit and clock stay
    // as they were and the drift is set to zero.
    double x[6] = {3, 3, 3, 3, 3, 3}, clk = 3, drift = 3;
    int iode = 4;
    EXPECT_EQ(base.v_readOrbit("G01", kMjd, 0.0, x), 0);
    EXPECT_EQ(base.v_readClk("G01", kMjd, 0.0, &clk, &iode), 0);
    EXPECT_EQ(base.v_readClkDrift("G01", kMjd, 0.0, &drift), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(x[0], 3.0);
    EXPECT_EQ(clk, 3.0);
    EXPECT_EQ(drift, 0.0);
    EXPECT_NE(out.find("***(ERROR):Base Class is not implement!"), std::string::npos);
    EXPECT_NE(out.find("***(ERROR):Base class is not implement\n"), std::string::npos);
    EXPECT_EQ(base.m_clkKind, 0);
    BrdOrbitClkAdapter brd;
    EXPECT_EQ(brd.m_clkKind, 1);
    EXPECT_EQ(brd.m_orbKind, 1);
    base.v_openOutFile("1:0", 3.1);
    EXPECT_TRUE(base.v_isOutFileOpen());
    base.v_closeOutFile();
    EXPECT_FALSE(base.v_isOutFileOpen());
    EXPECT_TRUE(base.v_getCurrentGpsEph(kMjd).empty());
}

TEST(BroadcastStore, IssueNumbersOfStoredRecords) {
    orbtest::prepare_engine();
    struct {
        char sys;
        // For BDS the time of ephemeris is first reduced to its day: 23.5 h is 47 half hours, plus
        // one gives 48. For GLONASS 21:00 UTC is midnight in Moscow, so the count restarts at 0.
        // GPS, Galileo and QZSS pass the broadcast issue through, and the systems without a rule
        // give -1.
        double sod, toe;
        int iode, want;
    } table[] = {
        {'G', 0, 0, 17, 17},
        {'E', 0, 0, 101, 101},
        {'J', 0, 0, 3, 3},
        {'C', 0, 4 * 86400.0, 9, 1},
        {'C', 0, 4 * 86400.0 + 3600, 9, 3},
        {'C', 0, 4 * 86400.0 + 23.5 * 3600, 9, 48},
        {'R', 18.0, 0, 0, 12},            // 00:00 UTC is 03:00 Moscow time
        {'R', 86400 - 10800 + 18.0, 0, 0, 0},
        {'R', 86400 - 10800 + 18.0 + 900, 0, 0, 1},
        {'B', 0, 0, 5, -1},
        {'S', 0, 0, 5, -1},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(std::string(1, t.sys) + " " + std::to_string(t.sod) + " " + std::to_string(t.toe));
        EXPECT_EQ(genAode(t.sys, kMjd, t.sod, t.toe, t.iode, nullptr), t.want);
    }
}
