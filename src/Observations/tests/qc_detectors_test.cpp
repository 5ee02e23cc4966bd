// TurboEdit, the polynomial fitter and the smoother on synthetic series.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Config/Utils/MjdTime.h"
#include "Observations/Rnxobs.h"
#include "obs_fixture.h"
#include "station_series.h"

using namespace felmar;

using obsfx::gps;

namespace {

constexpr int kMjd = 59945;
constexpr double kLw = 299792458.0 / (1575.42e6 - 1227.60e6);  // GPS L1/L2 wide lane, m

// One TurboEdit run of the record's current values.
void detect(Rnxobs& r) { r.m_qcDetectSlip_Df(r.m_mjd, r.m_sod, r.m_staname, r.m_obs, r.m_elev, r.m_qcSlip, r.m_slipFlag); }

struct TeCase {
    const char* name;
    double elev_deg;    // 0: not computed
    double mw_jump;     // wide-lane cycles, from the codes
    double gf_cycles;   // L1 phase jump, cycles
    double dt;          // s to the tested epoch
    bool flagged;
};

TEST(TurboEdit, ThresholdsOfTheMwAndGfTests) {
    const TeCase cases[] = {
        {"clean", 60, 0, 0, 30, false},
        {"MW 3.5 at 60 deg", 60, 3.5, 0, 30, true},
        {"MW 2.9 at 60 deg", 60, 2.9, 0, 30, false},
        {"MW 3.5 unscaled at 0 (unknown)", 0, 3.5, 0, 30, true},
        {"MW 8.0 at 10 deg (limit 8.64)", 10, 8.0, 0, 30, false},
        {"MW 9.0 at 10 deg", 10, 9.0, 0, 30, true},
        {"MW 9.9 at 5 deg (capped at 10)", 5, 9.9, 0, 30, false},
        {"MW 10.2 at 5 deg", 5, 10.2, 0, 30, true},
        {"GF 0.2 m without rate (limit 0.15)", 60, 0, 0.2 / 0.1903, 30, true},
        {"GF 0.1 m without rate", 60, 0, 0.1 / 0.1903, 30, false},
        {"gap of exactly 1200 s keeps", 60, 0, 0, 1200, false},
        {"gap 1200.5 s restarts without a flag from the pairs", 60, 3.5, 0, 1200.5, true},
    };
    for (const auto& c : cases) {
        obsfx::Config fx(gps(1), "GPS:L1_L2", "GPS:L1_L2");
        obsfx::StationSeries s({60.0});
        Rnxobs r("STA1");
        r.m_elev[0] = c.elev_deg * M_PI / 180.0;
        s.fill(r, kMjd, 0.0, 0.0);
        detect(r);
        EXPECT_EQ(r.m_slipFlag[0][0] + r.m_slipFlag[0][1], 2) << c.name << ": first epoch is a gap";
        s.code_extra[0] = -c.mw_jump * kLw;
        s.phase_extra[0][0] = c.gf_cycles;
        s.fill(r, kMjd, c.dt, c.dt);
        double keep = c.elev_deg * M_PI / 180.0;
        std::memset(r.m_elev, 0, sizeof(r.m_elev));
        r.m_elev[0] = keep;
        detect(r);
        EXPECT_EQ(r.m_slipFlag[0][0] == 1 && r.m_slipFlag[0][1] == 1, c.flagged) << c.name;
        EXPECT_DOUBLE_EQ(r.gap[0][0], c.dt) << c.name;
    }
}

// A gap equal to the limit keeps the arc at any time of day: the time of a
// frequency's last phase was kept as a fraction of the day, a microsecond
// off, and at most times of day a gap of exactly the limit restarted the
// arc of a frequency that no pair tests.
TEST(TurboEdit, GapOfExactlyTheLimitKeepsTheArcAtAnyTimeOfDay) {
    obsfx::Config fx(gps(1), "GPS:L1", "GPS:L1");
    const double limit = settings().te_max_gap;
    for (double t0 : {0.0, 120.0, 3630.0, 45630.0, 84000.0}) {
        for (double extra : {0.0, 0.5}) {
            obsfx::StationSeries s({60.0});
            Rnxobs r("STA1");
            s.fill(r, kMjd, t0, 0.0);
            detect(r);
            EXPECT_EQ(r.m_slipFlag[0][0], 1) << t0 << ": first epoch is a gap";
            s.fill(r, kMjd, t0 + limit + extra, limit + extra);
            detect(r);
            EXPECT_EQ(r.m_slipFlag[0][0], extra > 0.0 ? 1 : 0) << "from " << t0 << " after " << limit + extra << " s";
        }
    }
}

TEST(TurboEdit, ThreeFrequencyCountersDecidePerFrequency) {
    obsfx::Config fx(gps(1), "GPS:L1_L2_L5", "GPS:L1_L2_L5");
    struct Case {
        const char* name;
        double a, b, c;  // phase jumps on L1, L2, L5 (cycles)
        int f0, f1, f2;
        bool inconsistent;
    } cases[] = {
        {"slip on L1 alone", 5, 0, 0, 1, 0, 0, false},
        {"slip on L5 alone", 0, 0, 5, 0, 0, 1, false},
        // GF of (L1,L2) fails, (L1,L5) and (L2,L5) pass: counters 0, 0, -2
        {"only the first pair fails", 0.5, -0.3, 0.25, 1, 1, 0, true},
    };
    for (const auto& k : cases) {
        obsfx::StationSeries s({60.0});
        Rnxobs r("STA1");
        s.fill(r, kMjd, 0.0, 0.0);
        detect(r);
        s.phase_extra[0] = {k.a, k.b, k.c, 0.0};
        s.fill(r, kMjd, 30.0, 30.0);
        detect(r);
        EXPECT_EQ(r.m_slipFlag[0][0], k.f0) << k.name;
        EXPECT_EQ(r.m_slipFlag[0][1], k.f1) << k.name;
        EXPECT_EQ(r.m_slipFlag[0][2], k.f2) << k.name;
        bool line = fx.stat().find("[59945     30.0] [STA1 G01 L5] detect inconsistent ambiguity") != std::string::npos;
        EXPECT_EQ(line, k.inconsistent) << k.name << "\n" << fx.stat();
    }
}

TEST(TurboEdit, GapsAndSlipsWriteTheirLines) {
    obsfx::Config fx(gps(2), "GPS:L1_L2", "GPS:L1_L2");
    obsfx::StationSeries s({60.0, 5.0});
    Rnxobs r("STA1");
    s.fill(r, kMjd, 0.0, 0.0);
    detect(r);
    std::string st = fx.stat();
    EXPECT_NE(st.find("-[SLIP]-[59945      0.0] [STA1 G01 L1] reset as new ambiguity since gap"), std::string::npos) << st;
    EXPECT_NE(st.find("[STA1 G02 L2] reset as new ambiguity since gap"), std::string::npos);
    // a slip on both: logged for G01 (60 deg), silent for G02 (below 7 deg)
    s.phase_extra[0][0] = s.phase_extra[1][0] = 7.0;
    s.fill(r, kMjd, 30.0, 30.0);
    r.m_elev[0] = 60.0 * M_PI / 180.0;
    r.m_elev[1] = 5.0 * M_PI / 180.0;
    detect(r);
    EXPECT_EQ(r.m_slipFlag[0][0] + r.m_slipFlag[0][1] + r.m_slipFlag[1][0] + r.m_slipFlag[1][1], 4);
    st = fx.stat();
    EXPECT_NE(st.find("[59945     30.0] [STA1 G01 L1 L2] new ambiguity: (c)  7.00 vs (m)  3.00(mw) (c)  1.33 vs (m)  "
                      "0.15(dtec)   60.00(elev)     30.0(dt)"),
              std::string::npos)
        << st;
    EXPECT_EQ(st.find("G02 L1 L2] new ambiguity"), std::string::npos);
}

TEST(TurboEdit, SingleFrequencyFollowsPhaseMinusCode) {
    obsfx::Config fx(gps(1), "GPS:L1_L2_L5", "GPS:L1_L2", "PHASE+CODE", "SF");
    struct Case {
        double jump;  // cycles of L1
        bool flagged;
    } cases[] = {{10.0, false}, {12.0, true}};  // 2 * sqrt(30) = 10.95
    for (const auto& c : cases) {
        obsfx::StationSeries s({60.0});
        Rnxobs r("STA1");
        s.fill(r, kMjd, 0.0, 0.0);
        r.m_qcDetectSlip_Sf(r.m_mjd, r.m_sod, "STA1", r.m_obs, r.m_elev, r.m_qcSlip, r.m_slipFlag);
        // the first epoch is a gap: the used frequencies only
        EXPECT_EQ(r.m_slipFlag[0][0] + r.m_slipFlag[0][1], 2);
        EXPECT_EQ(r.m_slipFlag[0][2], 0);
        // the range drift moves phase and code alike: only the jump counts
        s.phase_extra[0][0] = c.jump;
        s.fill(r, kMjd, 30.0, 30.0);
        r.m_qcDetectSlip_Sf(r.m_mjd, r.m_sod, "STA1", r.m_obs, r.m_elev, r.m_qcSlip, r.m_slipFlag);
        EXPECT_EQ(r.m_slipFlag[0][0] == 1 && r.m_slipFlag[0][1] == 1, c.flagged) << c.jump;
        EXPECT_DOUBLE_EQ(r.gap[0][0], 30.0);
    }
}

TEST(TurboEdit, RateSmootherTakesSamplesOnTheThirtySecondGridOnly) {
    obsfx::Config fx(gps(1), "GPS:L1_L2", "GPS:L1_L2");
    obsfx::StationSeries s({60.0});
    Rnxobs r("STA1");
    for (int k = 0; k <= 70; k++) {
        double t = 10.0 * k;
        s.fill(r, kMjd, t, t);
        detect(r);
    }
    // samples at 30, 60, ... 700 s; the ones older than 301 s are dropped
    // when the pair is next tested
    const SmoothAdapter& g = r.m_qcSlip[0][0].gf_rate;
    for (int key : g.keys) {
        int64_t sec = key + 946684800LL - mjd2time(kMjd, 0.0);
        EXPECT_EQ(sec % 30, 0) << sec;
        EXPECT_GE(sec, 700 - 301) << sec;
    }
    EXPECT_EQ(g.count, 10);
}

// Data at 1 s whose ionosphere drifts steadily: the geometry-free test
// removes the drift learnt on the 30 s grid from each 1 s step, so the drift
// alone flags nothing and a small slip against it is still seen. With the
// rate's sign turned the drift would count twice (0.04 m a step against a
// limit of 0.03 m) and the slip would be hidden by it.
TEST(TurboEdit, SteadyIonosphericDriftAtOneSecondIsRemovedFromTheGfStep) {
    constexpr double kC = 299792458.0, kF1 = 1575.42e6, kF2 = 1227.60e6;
    const double gamma = (kF1 / kF2) * (kF1 / kF2);
    struct Case {
        const char* name;
        double gf_rate;   // m/s of L1 minus L2 phase ranges
        int slip_at;      // s, -1: none
        double slip[2];   // cycles on L1 and L2
    } cases[] = {
        {"drift up, no slip", 0.02, -1, {0, 0}},
        {"drift down, no slip", -0.02, -1, {0, 0}},
        // a (1, 1) slip moves GF by lambda1 - lambda2 = -0.054 m, MW not at all
        {"drift up, small slip against it", 0.02, 45, {1, 1}},
        {"drift down, small slip against it", -0.02, 45, {-1, -1}},
    };
    for (const auto& c : cases) {
        obsfx::Config fx(gps(1), "GPS:L1_L2", "GPS:L1_L2");
        fx.d->te_df_threshold2 = 0.06;  // a tight GF limit: 0.0305 m at 1 s
        obsfx::StationSeries s({60.0});
        Rnxobs r("STA1");
        const double i1_rate = c.gf_rate / (gamma - 1.0);  // m/s of L1 delay
        std::vector<int> flagged;
        for (int t = 0; t <= 90; t++) {
            if (t == c.slip_at) s.phase_extra[0] = {c.slip[0], c.slip[1], 0.0, 0.0};
            s.fill(r, kMjd, t, t);
            r.m_elev[0] = 60.0 * M_PI / 180.0;
            // the ionosphere: codes delayed, phases advanced, by 1/f^2
            const double i1 = 0.5 + i1_rate * t;
            const double f[2] = {kF1, kF2};
            for (int k = 0; k < 2; k++) {
                const double ik = i1 * (kF1 / f[k]) * (kF1 / f[k]);
                r.m_obs[0][k] -= ik * f[k] / kC;
                r.m_obs[0][4 + k] += ik;
            }
            detect(r);
            if (t > 0 && (r.m_slipFlag[0][0] || r.m_slipFlag[0][1])) flagged.push_back(t);
        }
        const std::vector<int> want = c.slip_at < 0 ? std::vector<int>{} : std::vector<int>{c.slip_at};
        EXPECT_EQ(flagged, want) << c.name << "\n" << fx.stat();
    }
}

TEST(Obsfitter, QuadraticFitAndItsResidualTests) {
    obsfx::Config fx(gps(1), "GPS:L1_L2", "GPS:L1_L2");
    Obsfitter f("STA1");
    auto series = [](double bump, int at) {
        PhaseSeries s;
        for (int k = 0; k < 12; k++) s[1000 + k] = 5.0 + 0.3 * (k - 11) + 0.01 * (k - 11) * (k - 11) + (k == at ? bump : 0.0);
        return s;
    };
    PhaseSeries exact = series(0.0, -1);
    FitResult r = f.m_fit(exact, 3);
    EXPECT_TRUE(r.fitted);
    EXPECT_TRUE(r.stable);
    EXPECT_EQ(r.t_ref, 1011);
    EXPECT_EQ(r.t_first, 1000);
    EXPECT_NEAR(r.coef[0], 5.0, 1e-9);
    EXPECT_NEAR(r.coef[1], 0.3, 1e-9);
    EXPECT_NEAR(r.coef[2], 0.01, 1e-9);
    EXPECT_NEAR(r.sigma, 0.0, 1e-9);
    // a point far off the curve, on either side, makes the fit unstable
    for (double bump : {0.45, -0.45}) {
        PhaseSeries s = series(bump, 5);
        EXPECT_FALSE(f.m_fit(s, 3).stable) << bump;
    }
    PhaseSeries few;
    few[1] = 1.0;
    few[2] = 2.0;
    FitResult r2 = f.m_fit(few, 3);
    EXPECT_FALSE(r2.fitted);
    PhaseSeries none;
    FitResult r3 = f.m_fit(none, 3);
    EXPECT_EQ(r3.t_first, 9000000000LL);
    EXPECT_FALSE(f.m_fit(exact, 5).fitted);  // at most four coefficients
}

TEST(Obsfitter, SeriesAgeCountAndUsability) {
    obsfx::Config fx(gps(1), "GPS:L1_L2", "GPS:L1_L2");
    struct Case {
        int step;
        size_t kept;
    } cases[] = {{1, 15}, {5, 13}, {7, 9}, {10, 7}};
    for (const auto& c : cases) {
        Obsfitter f("STA1");
        double obs[MAXSAT][8] = {};
        for (int t = 0; t <= 300; t += c.step) {
            obs[0][0] = 100.0 + t;
            obs[0][1] = 0.0;  // a missing value leaves its series alone
            f.m_inputObs(t, obs);
        }
        EXPECT_EQ(f.series["G01"]["L1"].size(), c.kept) << c.step;
        EXPECT_EQ(f.series["G01"].count("L2"), 0u);
    }
    Obsfitter f("STA1");
    PhaseSeries s;
    for (int k = 0; k < 9; k++) s[100 + k] = k;
    EXPECT_TRUE(f.m_fit_checkinte(118, s));   // newest exactly 10 s old
    EXPECT_FALSE(f.m_fit_checkinte(119, s));  // 11 s
    s.erase(s.begin());
    EXPECT_FALSE(f.m_fit_checkinte(110, s));  // 8 points
    // shifting and emptying
    f.series["G01"]["L1"] = {{1, 1.0}, {2, 2.0}};
    f.m_addslip("G01", "L1", 3);
    EXPECT_EQ(f.series["G01"]["L1"][2], 5.0);
    f.m_addslip("G09", "L1", 3);
    EXPECT_EQ(f.series.count("G09"), 0u);
    f.m_resetObs("G09", "L2");
    EXPECT_TRUE(f.series["G09"]["L2"].empty());
}

TEST(Obsfitter, ReferenceIsTheHighestUnflaggedSatellite) {
    obsfx::Config fx(gps(4), "GPS:L1_L2", "GPS:L1_L2");
    Obsfitter f("STA1");
    double obs[MAXSAT][8] = {};
    for (int t = 0; t < 12; t++) {
        for (int i = 0; i < 4; i++) obs[i][0] = 1000.0 * (i + 1) + t;
        f.m_inputObs(t, obs);
    }
    double elev[MAXSAT] = {0.5, 1.2, 1.2, 0.9};
    int flags[MAXSAT] = {0, 0, 0, 0};
    EXPECT_EQ(f.m_fit_find_ref('G', 11, flags, 0, obs, elev), 1);  // ties go to the earlier
    flags[1] = 1;
    EXPECT_EQ(f.m_fit_find_ref('G', 11, flags, 0, obs, elev), 2);
    flags[0] = flags[2] = flags[3] = 1;
    EXPECT_EQ(f.m_fit_find_ref('G', 11, flags, 0, obs, elev), -1);
    // every satellite flagged: nothing measured, no line
    double size[MAXSAT][4];
    int check[MAXSAT][8];
    f.m_checkSlip(11, obs, flags, elev, size, check);
    for (int i = 0; i < 4; i++) EXPECT_EQ(check[i][0], 0);
    EXPECT_EQ(fx.stat().find("fit"), std::string::npos);
}

TEST(ObsSmoother, SmoothedCodesFollowTheCarrier) {
    obsfx::Config fx(gps(2), "GPS:L1_L2", "GPS:L1_L2");
    obsfx::StationSeries s({60.0, 20.0});
    Rnxobs r("STA1");
    for (int i = 0; i < 2; i++) r.m_elev[i] = s.elev[i] * M_PI / 180.0;
    double worst_raw = 0, worst_smooth = 0;
    int flags[MAXSAT][4] = {};
    flags[0][0] = flags[1][0] = 1;  // the pairs start
    for (int k = 0; k < 60; k++) {
        double t = 30.0 * k;
        s.fill(r, kMjd, t, t, 0.8);
        double out[MAXSAT][4] = {};
        r.m_smooth(r.m_obs, r.m_snr, out, flags, r.m_elev);
        std::memset(flags, 0, sizeof(flags));
        if (k == 0) {
            // the first epoch of a pair returns the codes as they are
            EXPECT_NEAR(out[0][0], r.m_obs[0][4], 1e-6);
            EXPECT_NEAR(out[1][1], r.m_obs[1][5], 1e-6);
        }
        if (k >= 40) {
            for (int i = 0; i < 2; i++)
                for (int j = 0; j < 2; j++) {
                    double truth = s.range(i, t);
                    worst_raw = std::max(worst_raw, std::fabs(r.m_obs[i][4 + j] - truth));
                    worst_smooth = std::max(worst_smooth, std::fabs(out[i][j] - truth));
                }
        }
    }
    EXPECT_GT(worst_raw, 0.5);
    EXPECT_LT(worst_smooth, 0.1) << worst_raw;
}

TEST(ObsSmoother, RepairKeepsTheAverageAndAFlagRestartsIt) {
    obsfx::Config fx(gps(1), "GPS:L1_L2", "GPS:L1_L2");
    struct Case {
        int slot;
        bool repair;
    } cases[] = {{0, true}, {1, true}, {0, false}};
    for (const auto& c : cases) {
        obsfx::StationSeries s({60.0});
        Rnxobs r("STA1");
        r.m_elev[0] = 60.0 * M_PI / 180.0;
        int flags[MAXSAT][4] = {};
        double out[MAXSAT][4] = {};
        for (int k = 0; k < 20; k++) {
            s.fill(r, kMjd, 30.0 * k, 30.0 * k, k % 2 ? 0.5 : -0.5);
            r.m_smooth(r.m_obs, r.m_snr, out, flags, r.m_elev);
        }
        double before[2] = {out[0][0], out[0][1]};
        s.phase_extra[0][c.slot] = 4.0;
        if (c.repair)
            r.m_inputRepairSlip(0, c.slot, 4);
        else
            flags[0][c.slot] = 1;
        s.fill(r, kMjd, 600.0, 600.0, 0.5);
        r.m_smooth(r.m_obs, r.m_snr, out, flags, r.m_elev);
        double drift = s.range(0, 600.0) - s.range(0, 570.0);
        for (int j = 0; j < 2; j++) {
            if (c.repair)
                EXPECT_NEAR(out[0][j] - before[j], drift, 0.1) << c.slot << " " << j;
            else
                EXPECT_NEAR(out[0][j], r.m_obs[0][4 + j], 1e-6) << j;  // restarted: the raw code
        }
    }
}

}  // namespace
