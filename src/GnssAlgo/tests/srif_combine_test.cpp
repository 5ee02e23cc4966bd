/*
 * Checks how SrifFilter merges the O-C values of a satellite's frequencies into combined
 * observation entries, and what its preparation step does with wide-lane filters and ambiguity
 * parameters. The fixture writes a small three-frequency GPS setup into settings shared by the
 * whole process and restores the old ones afterwards. A test adjusts those settings, builds a
 * filter, then calls m_formcomb_obs or v_onPrepare and reads the station lists, newamb, m_ambfix
 * or m_hmw. The combination has to be chosen before the filter is built, because the
 * three-frequency coefficients are already looked up right after construction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Config/Settings.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/CelestialEnv.h"
#include "algo_test_support.h"

using namespace felmar;

namespace {

// Metres per second and hertz, so C / F1 is the L1 wavelength in metres, about 0.1903, which
// converts cycles to metres below.
constexpr double C = 299792458.0;
constexpr double F1 = 1575.42e6, F2 = 1227.60e6, F5 = 1176.45e6;

// GPS with L1, L2, L5 used; the dual-frequency pair is configurable.
class CombineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Deploy& d = settings_rw();
        // The copy has to be taken before the first change; TearDown writes it back, so a test may
        // alter the shared settings freely.
        saved = d;
        d.nsys = 1;
        std::snprintf(d.system, sizeof(d.system), "G");
        d.main_sys = 0;
        d.nprn = 3;
        for (int k = 0; k < 3; k++) d.cprn[k] = d.cprn_type[k] = "G0" + std::to_string(k + 1);
        d.satellites.clear();
        for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = d.nfreq_clkdatum[r] = 0;
        d.nfreq_used[0] = 3;
        std::snprintf(d.freq_used[0][0], 4, "L1");
        std::snprintf(d.freq_used[0][1], 4, "L2");
        std::snprintf(d.freq_used[0][2], 4, "L5");
        pair("L1", "L2");
        d.amb_wl.comb[0][0] = 0;
        d.amb_wl.comb[0][1] = 1;
    }
    void TearDown() override { settings_rw() = saved; }
    static void pair(const char* a, const char* b) {
        Deploy& d = settings_rw();
        d.nfreq_clkdatum[0] = 2;
        std::snprintf(d.freq_clkdatum[0][0], 4, "%s", a);
        std::snprintf(d.freq_clkdatum[0][1], 4, "%s", b);
    }
    static void comb(const char* text) {
        Deploy& d = settings_rw();
        std::snprintf(d.obscomb, sizeof(d.obscomb), "%s", text);
    }
    // A station whose list holds one placeholder entry per present value.
    Station station() {
        // The lists point into the fixture's vectors, so stations made here share one set of
        // buffers and must not outlive the fixture.
        Station s("STA1");
        s.obs_values = values.data();
        s.obs_aux = weights.data();
        s.obs_index = index.data();
        return s;
    }
    // Takes three phases followed by three codes, but the satellite record keeps codes from slot 4
    // on, so omc[4], the L2 code, lands in slot 5 and slot 3 is left alone. The flags are cleared
    // too, so a slip must be set after this call.
    static void fill(Station& s, int k, const double (&omc)[6], const double (&w)[6]) {
        for (int j = 0; j < 3; j++) {
            s.sat[k].omc[j] = omc[j];
            s.sat[k].omc[4 + j] = omc[3 + j];
            s.sat[k].weight[j] = w[j];
            s.sat[k].weight[4 + j] = w[3 + j];
        }
        for (int q = 0; q < 4; q++) s.sat[k].newamb[q] = s.sat[k].arcflag[q] = 0;
        s.obs_count = 6;
    }
    Deploy saved;
    std::vector<double> values = std::vector<double>(8 * MAXSAT_STA);
    std::vector<double> weights = std::vector<double>(8 * MAXSAT_STA);
    // Three integers per entry: satellite, frequency slot and kind. The kinds met in these tests
    // are 1 for code, 2 for phase, 3 for the code that accompanies a fixed phase and 4 for that
    // phase.
    std::vector<int> index = std::vector<int>(3 * 8 * MAXSAT_STA);
};

TEST_F(CombineTest, IonosphereFreeValuesWeightsAndAbsentValues) {
    comb("IF");
    // Squared-frequency factors, about 2.5457 and 1.5457 for L1/L2. Their difference is 1, which
    // keeps the geometry, while a delay proportional to 1/f² cancels.
    const double e12 = F1 * F1 / (F1 * F1 - F2 * F2), b12 = F2 * F2 / (F1 * F1 - F2 * F2);
    const double e15 = F1 * F1 / (F1 * F1 - F5 * F5), b15 = F5 * F5 / (F1 * F1 - F5 * F5);
    struct Case {
        const char* name;
        const char* pa;
        const char* pb;
        double omc[6];  // phase L1 L2 L5, code L1 L2 L5 (m)
        // Entries left after combining: phase and code give 2, phase alone gives 1. An O-C of
        // exactly 0.0 counts as absent, and a missing phase drops the satellite even when both
        // codes are there.
        int count;
        double phase, code;
        double alpha, beta;
        // Slots of the pair, used to pick the matching weights; the codes sit three places further
        // on in w.
        int a, b;
    } cases[] = {
        {"pair L1/L2", "L1", "L2", {0.10, 0.04, 0.03, 1.5, -0.7, 0.2}, 2, e12 * 0.10 - b12 * 0.04,
         e12 * 1.5 + b12 * 0.7, e12, b12, 0, 1},
        // with three frequencies the configured pair decides, not slots 0/1
        {"pair L1/L5", "L1", "L5", {0.10, 0.04, 0.03, 1.5, -0.7, 0.2}, 2, e15 * 0.10 - b15 * 0.03,
         e15 * 1.5 - b15 * 0.2, e15, b15, 0, 2},
        // the code combination needs both codes: phase entry only
        {"one code absent", "L1", "L2", {0.10, 0.04, 0.03, 1.5, 0.0, 0.2}, 1, e12 * 0.10 - b12 * 0.04, 0, e12, b12,
         0, 1},
        {"one phase absent", "L1", "L2", {0.10, 0.0, 0.03, 1.5, -0.7, 0.2}, 0, 0, 0, e12, b12, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pair(c.pa, c.pb);
        SrifFilter f({station()}, 30.0);
        Station& s = f.m_stations[0];
        const double w[6] = {100.0, 80.0, 90.0, 2.0, 1.0, 1.5};
        fill(s, 1, c.omc, w);
        f.m_formcomb_obs();
        ASSERT_EQ(s.obs_count, c.count);
        if (c.count >= 1) {
            EXPECT_NEAR(s.obs_values[0], c.phase, 1e-12);
            // Weights are inverse sigmas, so the combined sigma is the root of the summed squares.
            // For L1/L2 phase, 2.5457/100 and 1.5457/80 give about 0.03196 m, a weight near 31.3.
            EXPECT_NEAR(s.obs_aux[0],
                        1.0 / std::hypot(c.alpha / w[c.a], c.beta / w[c.b]), 1e-9);
            EXPECT_EQ(s.obs_index[0], 1);
            EXPECT_EQ(s.obs_index[1], 0);
            EXPECT_EQ(s.obs_index[2], 2);
        }
        if (c.count == 2) {
            EXPECT_NEAR(s.obs_values[1], c.code, 1e-12);
            EXPECT_NEAR(s.obs_aux[1], 1.0 / std::hypot(c.alpha / w[3 + c.a], c.beta / w[3 + c.b]), 1e-12);
            EXPECT_EQ(s.obs_index[5], 1);
        }
    }
}

TEST_F(CombineTest, ThreeFrequencyCoefficientsAndExtraWideLaneRemoval) {
    comb("AFIF");
    SrifFilter f({station()}, 30.0);
    ASSERT_EQ(f.m_afifccf.count('G'), 1u);
    const std::vector<double>& c = f.m_afifccf['G'];
    ASSERT_EQ(c.size(), 3u);
    // keeps geometry, removes the first-order ionosphere, zero wavelength sum
    EXPECT_NEAR(c[0] + c[1] + c[2], 1.0, 1e-9);
    // A first-order delay on frequency f is (F1/f)² times the one on L1, so this sum is what
    // remains of it after combining.
    EXPECT_NEAR(c[0] + c[1] * F1 * F1 / (F2 * F2) + c[2] * F1 * F1 / (F5 * F5), 0.0, 1e-9);
    // With a zero wavelength sum, a whole number of cycles common to the three carriers drops out.
    // What is left depends on differences between the ambiguities, which the wide lanes can
    // supply.
    EXPECT_NEAR(c[0] * C / F1 + c[1] * C / F2 + c[2] * C / F5, 0.0, 1e-12);

    Station& s = f.m_stations[0];
    const double omc[6] = {0.11, 0.05, 0.02, 1.0, 0.6, 0.4};
    const double w[6] = {100.0, 80.0, 90.0, 2.0, 1.0, 1.5};

    // no fixed extra-wide-lane: the two ionosphere-free entries only
    fill(s, 0, omc, w);
    f.m_formcomb_obs();
    EXPECT_EQ(s.obs_count, 2);

    // The expected signs follow from N2 - N5 = 7. With comb 0/1 the L5 ambiguity is replaced by N2
    // - 7, so c[2] * 7 L5 wavelengths are added back; with comb 0/2 the L2 ambiguity is replaced
    // by N5 + 7, so c[1] * 7 L2 wavelengths are taken off.
    struct Case {
        int comb1;
        double expect;
    } cases[] = {
        {1, c[0] * 0.11 + c[1] * 0.05 + c[2] * 0.02 + (C / F5) * c[2] * 7.0},
        {2, c[0] * 0.11 + c[1] * 0.05 + c[2] * 0.02 - (C / F2) * c[1] * 7.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.comb1);
        // Changed while the filter exists, so m_formcomb_obs has to read this choice at the time
        // of the call and not keep it from construction.
        settings_rw().amb_wl.comb[0][1] = k.comb1;
        f.m_ambfix["STA1"]["ewl"]["G01"] = 7.0;
        f.m_ambfix["STA1"]["ewl"]["G01_ifab"] = 2.0;
        // Needed before each call, because the previous one replaced the six placeholders and
        // changed obs_count.
        fill(s, 0, omc, w);
        f.m_formcomb_obs();
        ASSERT_EQ(s.obs_count, 4);
        EXPECT_NEAR(s.obs_values[2], k.expect, 1e-9);
        EXPECT_NEAR(s.obs_aux[2], 1.0 / std::sqrt(std::pow(c[0] / 100, 2) + std::pow(c[1] / 80, 2) +
                                                  std::pow(c[2] / 90, 2)),
                    1e-9);
        EXPECT_EQ(s.obs_index[7], 1);
        EXPECT_EQ(s.obs_index[8], 4);
        // the accompanying code is the ionosphere-free code, kind 3
        EXPECT_DOUBLE_EQ(s.obs_values[3], s.obs_values[1]);
        EXPECT_EQ(s.obs_index[10], 1);
        EXPECT_EQ(s.obs_index[11], 3);
    }
}

TEST_F(CombineTest, SlipFlagsBecomeNewArcFlags) {
    const double omc[6] = {0.11, 0.05, 0.02, 1.0, 0.6, 0.4};
    const double w[6] = {100.0, 80.0, 90.0, 2.0, 1.0, 1.5};
    struct Case {
        const char* comb;
        int slip;
        // A combined ambiguity restarts when a frequency it contains slips. For AFIF, newamb[0]
        // belongs to the L1/L2 pair and newamb[1] to the three-frequency phase, so a slip in slot
        // 1 sets both and one in slot 2 just the second. RAW keeps one flag per frequency slot.
        int newamb[4];
    } cases[] = {
        {"AFIF", 2, {0, 1, 0, 0}},  // slot 2 is outside the L1/L2 pair
        {"AFIF", 1, {1, 1, 0, 0}},
        {"IF", 2, {0, 0, 0, 0}},
        {"RAW", 2, {0, 0, 1, 0}},
        {"RAW", 0, {1, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.comb) + " slip " + std::to_string(k.slip));
        comb(k.comb);
        SrifFilter f({station()}, 30.0);
        Station& s = f.m_stations[0];
        fill(s, 2, omc, w);
        // Recognisable values 10 to 15 stand in for the model's output; the RAW cases check that
        // the last one is still 15.
        for (int j = 0; j < 6; j++) {
            s.obs_values[j] = 10.0 + j;
            s.obs_index[3 * j] = 2;
        }
        s.sat[2].arcflag[k.slip] = 1;
        f.m_formcomb_obs();
        for (int q = 0; q < 4; q++) EXPECT_EQ(s.sat[2].newamb[q], k.newamb[q]) << q;
        if (std::strcmp(k.comb, "RAW") == 0) {
            // raw lists stay as the model wrote them
            EXPECT_EQ(s.obs_count, 6);
            EXPECT_EQ(s.obs_values[5], 15.0);
        }
    }
}

}  // namespace

namespace {

TEST_F(CombineTest, WideLaneFiltersRunOnlyForResolvedMwKinds) {
    Deploy& d = settings_rw();
    comb("IF");
    d.ambmode[0] = '\0';
    // The filter runs when resolution is on and the type is "mw"; lacking either one, the old
    // record must stay untouched.
    struct Case {
        bool resolution;
        const char* type;
        bool runs;
    } cases[] = {{true, "mw", true}, {false, "mw", false}, {true, "upd", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.resolution ? " on" : " off"));
        d.amb_wl.resolution = c.resolution;
        std::snprintf(d.amb_wl.amb_type, sizeof(d.amb_wl.amb_type), "%s", c.type);
        d.amb_ewl.resolution = false;
        SrifFilter f({station()}, 30.0);
        // G09 is not among the configured satellites G01 to G03, so a run cannot fix it again and
        // the entry disappears, leaving size 0. Without a run it survives with size 1.
        f.m_ambfix["STA1"]["wl"]["G09"] = 4.0;  // left over from an earlier epoch
        f.v_onPrepare();
        // Looked up with count, since operator[] on a map would insert the very key whose absence
        // is tested.
        EXPECT_EQ(f.m_hmw.count("wl"), c.runs ? 1u : 0u);
        EXPECT_EQ(f.m_hmw.count("ewl"), 0u);
        // a run rewrites the kind's record; nothing fixed leaves it empty
        EXPECT_EQ(f.m_ambfix["STA1"]["wl"].size(), c.runs ? 0u : 1u);
        if (c.runs) {
            EXPECT_EQ(f.m_hmw["wl"].count("STA1"), 1u);
        }
    }
}

}  // namespace

namespace {

TEST_F(CombineTest, InstantAmbiguityModeRebuildsTheParameters) {
    Deploy& d = settings_rw();
    comb("IF");
    d.amb_wl.resolution = d.amb_ewl.resolution = false;
    for (char* t : {d.ztdmodel, d.p1p2_dcb, d.icb_dcb}) std::snprintf(t, 8, "NONE");
    struct Case {
        const char* mode;
        // For "INST:3600" the first epoch starts the interval, 1800 s is too early, 3600 s
        // triggers the rebuild and 3630 s is just 30 s after it. Plain "INST" rebuilds at each
        // epoch after the first, even at the repeated 60 s.
        double sods[4];
        bool reset[4];
    } cases[] = {
        {"INST:3600", {0.0, 1800.0, 3600.0, 3630.0}, {false, false, true, false}},
        {"INST", {0.0, 30.0, 60.0, 60.0}, {false, true, true, true}},
        {"FIX", {0.0, 30.0, 3600.0, 7200.0}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::snprintf(d.ambmode, sizeof(d.ambmode), "%s", c.mode);
        SrifFilter f({station()}, 30.0);
        testing::internal::CaptureStdout();
        f.v_onFilterInit();
        for (int e = 0; e < 4; e++) {
            // an ambiguity of the last epoch, as the bookkeeping leaves it
            if (f.m_ambpamts.empty()) {
                // A rebuild empties the list, so a new ambiguity is supplied for the next epoch.
                // It takes the index imtx, and nc and imtx must then grow together to keep the
                // counts in step with the list. The test never deletes the pointer.
                auto* p = new SrifPamt();
                f.m_initf(p, 0.0, 100.0, f.imtx, 0, 0, 0, 0);
                f.m_ambpamts.push_back(p);
                f.nc++;
                f.imtx++;
            }
            f.m_mjd = 59000;
            f.m_sod = c.sods[e];
            f.v_onPrepare();
            EXPECT_EQ(f.m_ambpamts.empty(), c.reset[e]) << e;
            if (std::strstr(c.mode, "INST")) {
                // the time of the last rebuild, or of the first epoch
                double last = 0.0;
                for (int k = 0; k <= e; k++)
                    if (k == 0 || c.reset[k]) last = c.sods[k];
                // In the "INST:3600" case the last epoch, 3630 s, still expects 3600 s here.
                EXPECT_EQ(f.m_tinst, cenv::mjd2time(59000, last)) << e;
            } else {
                EXPECT_EQ(f.m_tinst, -1);
            }
        }
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(CombineTest, FixedWideLanesArePublishedWithTheirArcTimes) {
    Deploy& d = settings_rw();
    comb("IF");
    d.ambmode[0] = '\0';
    d.sw_iar = true;
    d.interval = 30.0;
    d.nfreq_used[0] = 2;
    algotest::l1l2_satellites(d, 3, F1, F2);
    // The satellites stand 20000 km from the receiver along X with sideways offsets of at most
    // about 3 km, so they are close to its zenith.
    for (int k = 0; k < 3; k++) {
        Satellite& s = d.satellites[k];
        s.posvel[0] = 26378137.0;
        s.posvel[1] = 1000.0 * (k + 1);
        s.posvel[2] = 1000.0;
    }
    Upd_ambconfig& wl = d.amb_wl;
    wl.resolution = true;
    std::snprintf(wl.amb_type, sizeof(wl.amb_type), "mw");
    algotest::mw_l1l2(wl, F1, F2);
    d.amb_ewl.resolution = false;
    Station s = station();
    s.xyz[0] = 6378137.0;
    s.xyz[1] = s.xyz[2] = 1.0;
    SrifFilter f({s}, 30.0);
    Station& st = f.m_stations[0];
    // The wide-lane values N1 - N2 are 5, -5 and 0; the last shows that a fixed value of zero is
    // still published.
    const double n1[3] = {12.0, 4.0, -3.0}, n2[3] = {7.0, 9.0, -3.0};
    testing::internal::CaptureStdout();  // no antenna offsets: a console warning each
    for (int e = 0; e < 4; e++) {
        d.cur_mjd = st.epoch_mjd = 59000;
        d.cur_sod = st.epoch_sod = 30.0 * e;
        for (int k = 0; k < 3; k++) {
            const double rho = 20000000.0 + 3.0 * k;
            // Phases are in cycles and codes in metres, built from one range without noise or
            // ionosphere. The Melbourne-Wübbena combination therefore returns N1 - N2 directly.
            st.sat[k].obs[0] = n1[k] + rho / (C / F1);
            st.sat[k].obs[1] = n2[k] + rho / (C / F2);
            st.sat[k].obs[4] = st.sat[k].obs[5] = rho;
        }
        f.v_onPrepare();
        // smoothed but not yet fixed before the minimum span has passed
        EXPECT_EQ(f.m_ambfix["STA1"]["wl"].empty(), e < 2) << e;
    }
    testing::internal::GetCapturedStdout();
    auto& fix = f.m_ambfix["STA1"]["wl"];
    // Three satellites with four keys each: the id and its _ifab, _ptime0 and _ptime1 entries. The
    // size must be read before the loop, where operator[] would add a missing key.
    EXPECT_EQ(fix.size(), 12u);
    for (int k = 0; k < 3; k++) {
        const std::string id = d.cprn[k];
        SCOPED_TRACE(id);
        EXPECT_EQ(fix[id], n1[k] - n2[k]);
        EXPECT_EQ(fix[id + "_ifab"], 3.0);
        // Arc times are days with a fraction. The arc starts at the first epoch, although the fix
        // appears at the third, and ends at the last, 90 s later.
        EXPECT_DOUBLE_EQ(fix[id + "_ptime0"], 59000.0);
        EXPECT_DOUBLE_EQ(fix[id + "_ptime1"], 59000.0 + 90.0 / 86400.0);
    }
    EXPECT_TRUE(f.m_ambfix["STA1"]["ewl"].empty());
}

}  // namespace
