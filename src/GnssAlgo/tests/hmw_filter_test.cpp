#include "GnssAlgo/HMWfilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "Config/Controller.h"

using namespace felmar;

namespace {

constexpr double C = 299792458.0;
constexpr double F1 = 1575.42e6, F2 = 1227.60e6;

// GPS L1/L2, three satellites, one station with a known position and a
// satellite straight above it.
class HmwTest : public ::testing::Test {
protected:
    void SetUp() override {
        Deploy& d = Controller::s_getInstance()->deploy;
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
        d.satellites.assign(3, Satellite());
        for (int k = 0; k < 3; k++) {
            d.cprn[k] = d.cprn_type[k] = "G0" + std::to_string(k + 1);
            Satellite& s = d.satellites[k];
            std::snprintf(s.cprn, sizeof(s.cprn), "%s", d.cprn[k].c_str());
            std::snprintf(s.cprn_type, sizeof(s.cprn_type), "%s", d.cprn[k].c_str());
            s.freq[0] = F1;
            s.freq[1] = F2;
            s.wavelen_map["L1"] = C / F1;
            s.wavelen_map["L2"] = C / F2;
            s.pco[0][0] = s.pco[1][0] = 0.0;
        }
        cfg.name = "wl";
        char text[256];
        std::snprintf(text, sizeof(text), "LL1:1.0_LL2:-1.0_PL1:%.17g_PL2:%.17g", F1 / (F1 + F2), F2 / (F1 + F2));
        cfg.mw_freqs['G'] = text;
        cfg.cutoff = 10.0 / 57.29577951308232;
        cfg.minsec_analyse = 60.0;
        cfg.decision[0] = 0.2;
        sta = Station("STA1");
        sta.xyz[0] = 6378137.0;
        sta.xyz[1] = 1.0;
        sta.xyz[2] = 1.0;
        epoch(59000, 0.0);
    }
    void TearDown() override { Controller::s_getInstance()->deploy = saved; }
    void epoch(int mjd, double sod) {
        Deploy& d = Controller::s_getInstance()->deploy;
        d.cur_mjd = sta.epoch_mjd = mjd;
        d.cur_sod = sta.epoch_sod = sod;
    }
    // Satellite k 20000 km above the station (elevation near 90 degrees) with
    // integer ambiguities n1, n2 and no ionosphere: the MW value is n1 - n2.
    void observe(int k, double n1, double n2) {
        Deploy& d = Controller::s_getInstance()->deploy;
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
    const double values[3] = {3.51, 7.51, -1.49};  // common fraction -0.49
    for (int k = 0; k < 3; k++) {
        SrifSatAmbd& r = f.m_ambs[Controller::s_getInstance()->deploy.cprn[k]];
        r.m_sat = k;
        r.m_status = 1;
        r.m_count = 10;
        r.m_sumElev = 10 * 1.2;
        r.m_sumW = 10.0;
        r.m_sumWd = 10.0 * values[k];
        r.m_value = values[k];
    }
    f.m_sysFrac[0] = 0.49;
    f.m_wl_ambiguity_fix();
    // -0.49 after 0.49 continues as 0.51, not a jump of almost a cycle
    EXPECT_NEAR(f.m_sysFrac[0], 0.51, 1e-9);
    const double fixed[3] = {3.0, 7.0, -2.0};
    for (int k = 0; k < 3; k++) {
        const SrifSatAmbd& r = f.m_ambs.at(Controller::s_getInstance()->deploy.cprn[k]);
        EXPECT_EQ(r.m_status, 3) << k;
        EXPECT_DOUBLE_EQ(r.m_value, fixed[k]) << k;
    }
    EXPECT_DOUBLE_EQ(hmw_nint(2.5), 3.0);
    EXPECT_DOUBLE_EQ(hmw_nint(-2.5), -3.0);
}

}  // namespace
