#include "GnssAlgo/HMWfilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>
#include <unistd.h>

#include "Config/Settings.h"
#include "Models/UpdAdapter.h"
#include "algo_test_support.h"

using namespace felmar;

namespace {

constexpr double C = 299792458.0;
constexpr double F1 = 1575.42e6, F2 = 1227.60e6;

// GPS L1/L2, three satellites, one station with a known position and a
// satellite straight above it.
class HmwTest : public ::testing::Test {
protected:
    void SetUp() override {
        Deploy& d = settings_rw();
        saved = d;
        d.nsys = 1;
        std::snprintf(d.system, sizeof(d.system), "G");
        d.main_sys = 0;
        d.nprn = 3;
        d.interval = 30.0;
        d.sw_iar = false;
        for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = 0;
        d.nfreq_used[0] = 2;
        std::snprintf(d.freq_used[0][0], 4, "L1");
        std::snprintf(d.freq_used[0][1], 4, "L2");
        algotest::gps_list(d, 3);
        algotest::l1l2_satellites(d, 3, F1, F2);
        for (Satellite& s : d.satellites) s.pco[0][0] = s.pco[1][0] = 0.0;
        cfg.name = "wl";
        algotest::mw_l1l2(cfg, F1, F2);
        sta = Station("STA1");
        sta.xyz[0] = 6378137.0;
        sta.xyz[1] = 1.0;
        sta.xyz[2] = 1.0;
        epoch(59000, 0.0);
    }
    void TearDown() override { settings_rw() = saved; }
    void epoch(int mjd, double sod) {
        Deploy& d = settings_rw();
        d.cur_mjd = sta.epoch_mjd = mjd;
        d.cur_sod = sta.epoch_sod = sod;
    }
    // Satellite k 20000 km above the station (elevation near 90 degrees) with
    // integer ambiguities n1, n2 and no ionosphere: the MW value is n1 - n2.
    void observe(int k, double n1, double n2) {
        Deploy& d = settings_rw();
        d.satellites[k].posvel[0] = 26378137.0;
        d.satellites[k].posvel[1] = 1000.0 * (k + 1);
        d.satellites[k].posvel[2] = 1000.0;
        const double rho = 20000000.0 + 3.0 * k;
        sta.sat[k].obs[0] = n1 + rho / (C / F1);
        sta.sat[k].obs[1] = n2 + rho / (C / F2);
        sta.sat[k].obs[4] = rho;
        sta.sat[k].obs[5] = rho;
    }
    Deploy saved;
    Upd_ambconfig cfg;
    Station sta;
};

// Records of a fixing run: smoothed over ten epochs at 69 degrees.
void prime(HMWfilter& f, const std::vector<double>& values) {
    const Deploy& d = settings_rw();
    for (size_t k = 0; k < values.size(); k++) {
        SrifSatAmbd& r = f.m_ambs[d.cprn[k]];
        r = SrifSatAmbd();
        r.m_sat = static_cast<int>(k);
        r.m_status = 1;
        r.m_count = 10;
        r.m_sumElev = 10 * 1.2;
        r.m_sumW = 10.0;
        r.m_sumWd = 10.0 * values[k];
        r.m_value = values[k];
    }
}

TEST_F(HmwTest, CombinationTexts) {
    HMWfilter f("STA1", "wl", cfg);
    struct Case {
        const char* text;
        double coef[8];
    } cases[] = {
        {"PIF(L1,L2)", {0, 0, 0, 0, F1, -F2, 0, 0}},
        {"LL2:-1.5", {0, -1.5, 0, 0, 0, 0, 0, 0}},
        {"PL1:0.25_LL1:2", {2, 0, 0, 0, 0.25, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double coef[8];
        f.m_wl_setcoef(0, c.text, coef);
        for (int k = 0; k < 8; k++) EXPECT_DOUBLE_EQ(coef[k], c.coef[k]) << k;
    }
    const char* bad[][2] = {{"LL5:1.0", "L5, is not consistent with freq_obs"},
                            {"PIF(L1,L5)", "L1 L5, is not consistent with freq_obs"},
                            {"LL1", "too short"},
                            {"PIF(L1", "too short"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b[0]);
        double coef[8];
        // the fatal message goes to the console; the death test reads stderr
        EXPECT_EXIT(
            {
                dup2(2, 1);
                f.m_wl_setcoef(0, b[0], coef);
            },
            ::testing::ExitedWithCode(1), b[1]);
    }
}

TEST_F(HmwTest, SmoothingAvailabilitySlipAndDeletion) {
    HMWfilter f("STA1", "wl", cfg);
    observe(0, 12.0, 7.0);
    // 60 s of counted epochs equal the minimum span: not yet available
    for (int e = 0; e < 3; e++) {
        epoch(59000, 30.0 * e);
        f.m_process(sta);
        const SrifSatAmbd& r = f.m_ambs.at("G01");
        EXPECT_EQ(r.m_count, e + 1);
        EXPECT_NEAR(r.m_epochValue, 5.0, 1e-6);
        EXPECT_EQ(r.m_status, e < 2 ? 0 : 1) << e;
    }
    EXPECT_NEAR(f.m_ambs.at("G01").m_value, 5.0, 1e-6);
    EXPECT_GT(f.m_elev[0], 80.0 / 57.29577951308232);
    // a satellite without observations keeps a record but no value
    EXPECT_EQ(f.m_ambs.at("G02").m_status, 0);
    EXPECT_EQ(f.m_ambs.at("G02").m_updated, 0);

    // a slip on a used frequency restarts the arc
    sta.sat[0].arcflag[1] = 1;
    epoch(59000, 90.0);
    f.m_process(sta);
    sta.sat[0].arcflag[1] = 0;
    EXPECT_EQ(f.m_ambs.at("G01").m_count, 1);
    EXPECT_DOUBLE_EQ(f.m_ambs.at("G01").m_tStart, 59000 + 90.0 / 86400.0);

    // unobserved for 1200 s the record stays; after 1201 s it is gone
    for (double& v : sta.sat[0].obs) v = 0.0;
    epoch(59000, 90.0 + 1200.0);
    f.m_process(sta);
    EXPECT_EQ(f.m_ambs.count("G01"), 1u);
    epoch(59000, 90.0 + 1201.0);
    f.m_wl_smoothObs(sta);
    f.m_mjd = 59000;
    f.m_sod = 90.0 + 1201.0;
    f.m_wl_delete_ambs();
    EXPECT_EQ(f.m_ambs.count("G01"), 0u);
}

TEST_F(HmwTest, FractionContinuityAndFixing) {
    HMWfilter f("STA1", "wl", cfg);
    epoch(59000, 0.0);
    f.m_mjd = 59000;
    prime(f, {3.51, 7.51, -1.49});  // common fraction -0.49
    f.m_sysFrac[0] = 0.49;
    f.m_wl_ambiguity_fix();
    // -0.49 after 0.49 continues as 0.51, not a jump of almost a cycle
    EXPECT_NEAR(f.m_sysFrac[0], 0.51, 1e-9);
    const double fixed[3] = {3.0, 7.0, -2.0};
    for (int k = 0; k < 3; k++) {
        const SrifSatAmbd& r = f.m_ambs.at(settings_rw().cprn[k]);
        EXPECT_EQ(r.m_status, 3) << k;
        EXPECT_DOUBLE_EQ(r.m_value, fixed[k]) << k;
    }
    EXPECT_DOUBLE_EQ(hmw_nint(2.5), 3.0);
    EXPECT_DOUBLE_EQ(hmw_nint(-2.5), -3.0);
}

TEST_F(HmwTest, DecisionBoundaryIsNotFixed) {
    HMWfilter f("STA1", "wl", cfg);
    f.m_mjd = 59000;
    const std::vector<double> values = {3.10, 7.14, -1.92};
    prime(f, values);
    f.m_wl_ambiguity_fix();
    const double frac = f.m_sysFrac[0];
    ASSERT_NEAR(frac, 0.107, 0.01);
    const double x = f.m_ambs.at("G02").mean() - frac;
    const double dist = std::fabs(x - hmw_nint(x));
    ASSERT_GT(dist, 0.02);
    struct Case {
        double decision;
        int status[3];
    } cases[] = {{dist, {3, 1, 3}}, {std::nextafter(dist, 1.0), {3, 3, 3}}, {0.001, {1, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decision);
        cfg.decision[0] = c.decision;
        prime(f, values);
        f.m_wl_ambiguity_fix();
        EXPECT_EQ(f.m_sysFrac[0], frac) << "the same values keep the same fraction";
        for (int k = 0; k < 3; k++) {
            const SrifSatAmbd& r = f.m_ambs.at(settings_rw().cprn[k]);
            EXPECT_EQ(r.m_status, c.status[k]) << k;
            // not fixed: the value with the system fraction removed
            const double rest = values[k] - frac;
            EXPECT_DOUBLE_EQ(r.m_value, c.status[k] == 3 ? hmw_nint(rest) : rest) << k;
        }
    }
    // a filter of the extra-wide-lane kind marks its fixes 2
    cfg.decision[0] = 0.2;
    HMWfilter e("STA1", "ewl", cfg);
    e.m_mjd = 59000;
    prime(e, values);
    e.m_wl_ambiguity_fix();
    EXPECT_EQ(e.m_ambs.at("G01").m_status, 2);
}

TEST_F(HmwTest, FixingWithPhaseDelayCorrections) {
    UpdAdapter store;
    UpdAdapter* before = HMWfilter::s_updAdapter;
    HMWfilter::s_updAdapter = &store;
    Upd_comb comb;
    comb.mjd = 59000;
    comb.sod = 0.0;
    comb.combval[0] = 0.25;
    comb.combval[1] = 0.25;  // G03 has no value: it takes no part
    store.v_inputComb("TESTUPD", "wl", comb);
    cfg.upd_switch = true;
    std::snprintf(cfg.upd_type, sizeof(cfg.upd_type), "TESTUPD");
    HMWfilter f("STA1", "wl", cfg);
    f.m_mjd = 59000;
    f.m_sod = 30.0;
    const std::vector<double> values = {3.35, 7.35, -1.20};
    prime(f, values);
    f.m_wl_ambiguity_fix();
    HMWfilter::s_updAdapter = before;
    // corrected values 3.10 and 7.10: the fraction 0.1, fixed to 3 and 7
    EXPECT_NEAR(f.m_sysFrac[0], 0.10, 1e-9);
    EXPECT_EQ(f.m_ambs.at("G01").m_status, 3);
    EXPECT_DOUBLE_EQ(f.m_ambs.at("G01").m_value, 3.0);
    EXPECT_EQ(f.m_ambs.at("G02").m_status, 3);
    EXPECT_DOUBLE_EQ(f.m_ambs.at("G02").m_value, 7.0);
    EXPECT_EQ(f.m_ambs.at("G03").m_status, 1);
    EXPECT_DOUBLE_EQ(f.m_ambs.at("G03").m_value, -1.20);
}

// Antenna offsets that differ between L1 and L2 bias the wide lane; only the
// components along the line of sight count: the satellite's z axis (towards
// the earth) and the station's up, never the satellite's x or the east. The
// observations are those of the phase centres, each nearer to the other
// end by its offset; the reduced value is the integer one.
TEST_F(HmwTest, AntennaOffsetsAlongTheLineOfSight) {
    Deploy& d = settings_rw();
    struct Case {
        const char* what;
        double sat[2][3];  // x, y, z per frequency, m
        double rec[2][3];  // east, north, up per frequency, m
    } cases[] = {
        {"satellite z per frequency", {{0, 0, 1.0}, {0, 0, 2.5}}, {{0, 0, 0}, {0, 0, 0}}},
        {"satellite x per frequency", {{0.3, 0, 1.5}, {-0.2, 0, 1.5}}, {{0, 0, 0}, {0, 0, 0}}},
        {"station east per frequency", {{0, 0, 1.5}, {0, 0, 1.5}}, {{0.05, 0, 0.1}, {0.40, 0, 0.1}}},
        {"station up per frequency", {{0, 0, 1.5}, {0, 0, 1.5}}, {{0, 0, 0.089}, {0, 0, 0.119}}},
        {"all of them", {{0.3, 0.1, 0.9}, {-0.2, 0.2, 2.1}}, {{0.05, 0.02, 0.06}, {0.40, -0.3, 0.35}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HMWfilter f("STA1", "wl", cfg);
        for (int k = 0; k < 2; k++)
            for (int m = 0; m < 3; m++) {
                d.satellites[0].pco[k][m] = c.sat[k][m];
                sta.pco[0][k][m] = c.rec[k][m];
            }
        observe(0, 12.0, 7.0);
        // the satellite straight above: the whole up offset is on the line
        const double lam[2] = {C / F1, C / F2};
        for (int k = 0; k < 2; k++) {
            const double nearer = c.sat[k][2] + c.rec[k][2];
            sta.sat[0].obs[k] -= nearer / lam[k];
            sta.sat[0].obs[4 + k] -= nearer;
        }
        epoch(59000, 0.0);
        f.m_process(sta);
        EXPECT_NEAR(f.m_ambs.at("G01").m_epochValue, 5.0, 1e-6);
    }
}

TEST_F(HmwTest, LowArcsAndTheIonosphereTerm) {
    Deploy& d = settings_rw();
    // the station lies on the x axis: up is x, east y, north z
    auto at_elevation = [&](int k, double deg) {
        const double e = deg / 57.29577951308232, D = 2.0e7;
        d.satellites[k].posvel[0] = sta.xyz[0] + D * std::sin(e);
        d.satellites[k].posvel[1] = sta.xyz[1] + D * std::cos(e);
        d.satellites[k].posvel[2] = 5.0;
    };
    HMWfilter f("STA1", "wl", cfg);
    observe(0, 12.0, 7.0);
    observe(1, 4.0, 1.0);
    at_elevation(0, 5.0);   // below the 10 degree cut-off all arc long
    at_elevation(1, 20.0);  // above it, below 30 degrees
    for (int e = 0; e < 5; e++) {
        epoch(59000, 30.0 * e);
        f.m_process(sta);
    }
    const SrifSatAmbd& low = f.m_ambs.at("G01");
    EXPECT_NEAR(f.m_elev[0], 5.0 / 57.29577951308232, 1e-6);
    EXPECT_EQ(low.m_epochWeight, 1e-6);
    EXPECT_NEAR(low.m_sumW, 5e-6, 1e-18);
    EXPECT_EQ(low.m_count, 0);
    EXPECT_EQ(low.m_status, 0) << "never counted, never available";
    EXPECT_EQ(low.m_updated, 1);
    const SrifSatAmbd& mid = f.m_ambs.at("G02");
    EXPECT_NEAR(mid.m_epochWeight, std::pow(2.0 * std::sin(f.m_elev[1]), 2), 1e-12);
    EXPECT_EQ(mid.m_count, 5);
    EXPECT_EQ(mid.m_status, 1);
    EXPECT_NEAR(mid.m_value, 3.0, 1e-6);

    // an unknown station position: no elevations, weight 1, nothing counted
    Station unknown = sta;
    unknown.xyz[2] = 0.0;
    HMWfilter u("STA1", "wl", cfg);
    for (int e = 0; e < 5; e++) {
        epoch(59000, 30.0 * e);
        unknown.epoch_mjd = 59000;
        unknown.epoch_sod = 30.0 * e;
        u.m_process(unknown);
    }
    for (int k = 0; k < 3; k++) EXPECT_EQ(u.m_elev[k], 0.0);
    EXPECT_EQ(u.m_ambs.at("G02").m_epochWeight, 1.0);
    EXPECT_EQ(u.m_ambs.at("G02").m_count, 0);
    EXPECT_EQ(u.m_ambs.at("G02").m_status, 0);
    EXPECT_NEAR(u.m_ambs.at("G02").m_epochValue, 3.0, 1e-6);

    // the ionosphere term from the two codes of "PIF(L1,L2)": L1 code 0.5 m long
    cfg.ion_switch = 1;
    cfg.ion_freqs['G'] = "PIF(L1,L2)";
    HMWfilter g("STA1", "wl", cfg);
    observe(2, 5.0, 2.0);
    sta.sat[2].obs[4] += 0.5;
    epoch(59000, 300.0);
    g.m_process(sta);
    const SrifSatAmbd& r = g.m_ambs.at("G03");
    const double F = F1 - F2, lw = C / F;
    const double v0 = 3.0 - 0.5 * F1 / (F1 + F2) / lw;
    const double I = F2 * F2 / (F1 * F1 - F2 * F2) * F1 * F1 / (F1 * F1) * 0.5;
    const double S = 1.0 / F / F1 - 1.0 / F / F2;
    EXPECT_NEAR(r.m_epochValue, v0 - F1 * F1 * S * I / lw, 1e-7);  // phases of 1e8 cycles
    EXPECT_GT(std::fabs(F1 * F1 * S * I / lw), 0.01);
    // a missing code leaves the record without a value this epoch
    sta.sat[2].obs[5] = 0.0;
    epoch(59000, 330.0);
    g.m_process(sta);
    EXPECT_EQ(g.m_ambs.at("G03").m_updated, 0);

    // the ionosphere text must name exactly two codes
    cfg.ion_freqs['G'] = "PL1:1.0";
    HMWfilter bad("STA1", "wl", cfg);
    observe(2, 5.0, 2.0);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            bad.m_process(sta);
        },
        ::testing::ExitedWithCode(1), "if count = 1, not equal with 2, please check `smooth/ion/value`");
}

}  // namespace
