#include "Products/Upd_smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "hmw_fixture.h"

using namespace felmar;
using namespace hmwfx;

namespace {

// One smoother over a few stations, fed epoch by epoch through real inputs.
struct SmoothRun {
    testsupport::TempDir dir;
    std::vector<Station> stations;
    std::map<std::string, std::unique_ptr<Rnxobs>> owned;
    std::map<std::string, Rnxobs*> inputs;
    std::unique_ptr<HMW_smoother> sm;
    int epoch = 0;

    explicit SmoothRun(std::map<std::string, Upd_ambconfig> setups, int nsta = 1, int ngps = 2, int ngal = 1) {
        configure(ngps, ngal, dir.str());
        settings_rw().mw_configs = setups;
        for (int k = 0; k < nsta; k++) stations.push_back(station("S00" + std::to_string(k), 40.0 + k, 116.0));
        for (const Station& st : stations) {
            owned[st.name] = std::make_unique<Rnxobs>(st.name);
            inputs[st.name] = owned[st.name].get();
        }
        sm = std::make_unique<HMW_smoother>(stations);
        sm->m_setUpdCommand(setups);
        sm->m_setupUpdAmbs();
    }
    Rnxobs& in(int k = 0) { return *owned[stations[static_cast<size_t>(k)].name]; }
    // One epoch 30 s after the previous; the slip flags are the input's.
    void step() {
        for (auto& [n, i] : owned) {
            i->m_mjd = kMjd;
            i->m_sod = 30.0 * epoch;
        }
        sm->m_process(inputs);
        for (auto& [n, i] : owned)
            for (auto& row : i->m_slipFlag)
                for (int& f : row) f = 0;
        epoch++;
    }
    SrifSatAmbd& rec(int isat, const std::string& tag = "wl", int k = 0) {
        return sm->m_records[stations[static_cast<size_t>(k)].name].sats[isat][tag];
    }
    std::vector<std::string> out(const std::string& name = "arcs") { return lines_of(dir.str() + "/" + name); }
};

std::map<std::string, Upd_ambconfig> one() { return {{"wl", setup("arcs", "upd")}}; }

}  // namespace

// The weight and the counting of one epoch by elevation.
TEST(HmwSmoother, WeightAndCountByElevation) {
    struct Case {
        double elev;  // degrees; below -90: no satellite position
        double weight;
        int counted;
    } cases[] = {
        {30.0, 1.0, 1},
        {60.0, 1.0, 1},
        {20.0, 2.0 * std::sin(20.0 * kDeg), 1},
        {10.0, 2.0 * std::sin(10.0 * kDeg), 0},  // at the mask: weighted, not counted
        {5.0, 1e-6, 0},
        {-100.0, 1.0, 0},  // no position: elevation 0, weight 1, not counted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elev);
        SmoothRun r(one());
        place(r.stations[0], 0, c.elev);
        observe(r.in(), 0, 7.25);
        r.in().m_slipFlag[0][0] = 1;
        r.step();
        EXPECT_NEAR(r.rec(0).m_sumW, c.weight, 1e-12);
        EXPECT_EQ(r.rec(0).m_count, c.counted);
        EXPECT_NEAR(r.rec(0).m_sumWd / r.rec(0).m_sumW, 7.25, 1e-6);
    }
}

// Observations of the phase centres, each nearer to the other end by the
// satellite's z offset and the station's up offset on the line of sight:
// reduced by offsets that differ between L1 and L2, the value is the one of
// the centre of mass and the marker. Offsets across the line (satellite x,
// station east) take no part.
TEST(HmwSmoother, AntennaOffsetsAlongTheLineOfSight) {
    struct Case {
        const char* what;
        double sat_z[2], sat_x[2];
        double rec_up[2], rec_east[2];
    } cases[] = {
        {"satellite z per frequency", {1.0, 2.5}, {0, 0}, {0, 0}, {0, 0}},
        {"station up per frequency", {0.8, 0.8}, {0, 0}, {0.089, 0.119}, {0, 0}},
        {"all of them", {0.9, 2.1}, {0.3, -0.2}, {0.06, 0.35}, {0.05, 0.4}},
    };
    const double elev = 40.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmoothRun r(one());
        Satellite& sat = settings_rw().satellites[0];
        Station& st = r.sm->m_stations[0];
        for (int k = 0; k < 2; k++) {
            sat.pco[k][0] = c.sat_x[k];
            sat.pco[k][2] = c.sat_z[k];
            st.pco[row_of('G')][k][0] = c.rec_east[k];
            st.pco[row_of('G')][k][2] = c.rec_up[k];
        }
        place(r.stations[0], 0, elev);
        observe(r.in(), 0, 7.25);
        const double lam[2] = {kLight / freqbytp(0, "L1"), kLight / freqbytp(0, "L2")};
        for (int k = 0; k < 2; k++) {
            const double nearer = c.sat_z[k] + std::sin(elev * kDeg) * c.rec_up[k];
            r.in().m_obs[0][k] -= nearer / lam[k];
            r.in().m_obs[0][4 + k] -= nearer;
        }
        r.in().m_slipFlag[0][0] = 1;
        r.step();
        EXPECT_NEAR(r.rec(0).m_sumWd / r.rec(0).m_sumW, 7.25, 1e-6);
    }
}

// Arcs open at a slip, are written when the next slip (or the end) closes
// them, and only once they lasted beyond the minimum with a counted epoch.
TEST(HmwSmoother, ArcsAreWrittenOnceWhenTheyQualify) {
    struct Case {
        const char* name;
        int epochs;       // epochs of the first arc
        double elev;      // degrees
        bool two_slots;   // the closing slip on both frequencies
        size_t lines;     // lines after the closing slip
    } cases[] = {
        {"shorter than the minimum", 10, 45.0, false, 0},  // 270 s of 300 s
        {"longer than the minimum", 12, 45.0, false, 1},
        {"slips on both slots", 12, 45.0, true, 1},
        {"only below the mask", 40, 5.0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmoothRun r(one());
        place(r.stations[0], 0, c.elev);
        r.in().m_slipFlag[0][0] = 1;
        for (int e = 0; e < c.epochs; e++) {
            observe(r.in(), 0, 3.1);
            r.step();
        }
        r.in().m_slipFlag[0][0] = 1;
        r.in().m_slipFlag[0][1] = c.two_slots ? 1 : 0;
        observe(r.in(), 0, -2.0);
        r.step();
        EXPECT_EQ(r.out().size(), c.lines);
        EXPECT_EQ(r.sm->m_written, static_cast<long>(c.lines));
        // the new arc starts at the slip epoch with that epoch's value
        EXPECT_NEAR(r.rec(0).m_sumWd / r.rec(0).m_sumW, -2.0, 1e-6);
        EXPECT_DOUBLE_EQ(r.rec(0).m_tStart, kMjd + 30.0 * c.epochs / 86400.0);
    }
}

// One arc line: fields, their formats and values.
TEST(HmwSmoother, ArcLineCarriesTheArc) {
    SmoothRun r(one(), 2);
    r.in(0).m_slipFlag[0][0] = 1;
    r.in(1).m_slipFlag[1][0] = 1;
    for (int e = 0; e < 20; e++) {
        place(r.stations[0], 0, 45.0);
        // the second station's satellite sinks below 30 degrees: weighted
        place(r.stations[1], 1, e < 10 ? 60.0 : 20.0);
        observe(r.in(0), 0, 5.4 + (e % 2 ? 0.02 : -0.02));
        observe(r.in(1), 1, e < 10 ? 1.0 : 2.0);
        r.step();
    }
    r.sm->m_upd_finalize();
    const std::vector<std::string> l = r.out();
    ASSERT_EQ(l.size(), 2u);
    // stations by name at the end of the run
    char sta[32], sat[32], sys[8], tag[64];
    int n = 0;
    double v = 0, t0 = 0, t1 = 0, el = 0, h = 0;
    ASSERT_EQ(std::sscanf(l[0].c_str(), "%31s %31s %7s %63s %d %lf %lf %lf %lf %lfh", sta, sat, sys, tag, &n, &v, &t0,
                          &t1, &el, &h),
              10);
    EXPECT_EQ(l[0].substr(0, 22), " S000 G01 G wl      20");
    EXPECT_EQ(n, 20);
    EXPECT_NEAR(v, 5.4, 1e-3);
    EXPECT_NEAR(t0, kMjd, 1e-10);
    EXPECT_NEAR(t1, kMjd + 570.0 / 86400.0, 1e-10);
    EXPECT_NEAR(el, 45.0, 0.01);
    EXPECT_NEAR(h, 570.0 / 3600.0, 0.005);
    EXPECT_EQ(l[0].back(), 'h');
    ASSERT_EQ(std::sscanf(l[1].c_str(), "%31s %31s %7s %63s %d %lf %lf %lf %lf", sta, sat, sys, tag, &n, &v, &t0, &t1,
                          &el),
              9);
    EXPECT_STREQ(sta, "S001");
    EXPECT_STREQ(sat, "G02");
    // weights 1 at 60 degrees and 2 sin 20 below 30
    const double w = 2.0 * std::sin(20.0 * kDeg);
    EXPECT_NEAR(v, (10 * 1.0 + 10 * w * 2.0) / (10 + 10 * w), 1e-3);
    EXPECT_NEAR(el, 40.0, 0.01);
}

// Epochs without the observations a record uses leave it as it was; a slip
// flag still restarts it.
TEST(HmwSmoother, MissingObservationsAndSystemsWithoutText) {
    std::map<std::string, Upd_ambconfig> s = one();
    s["wl"].mw_freqs.erase('E');  // no text for Galileo
    SmoothRun r(s);
    place(r.stations[0], 0, 45.0);
    place(r.stations[0], 2, 45.0);
    r.in().m_slipFlag[0][0] = r.in().m_slipFlag[2][0] = 1;
    for (int e = 0; e < 30; e++) {
        observe(r.in(), 0, 1.5);
        observe(r.in(), 2, 1.5);
        if (e >= 10 && e < 20) r.in().m_obs[0][5] = 0.0;  // no L2 code
        r.step();
    }
    EXPECT_EQ(r.rec(0).m_count, 20);
    EXPECT_DOUBLE_EQ(r.rec(2).m_sumW, 0.0);
    for (int k = 0; k < 8; k++) EXPECT_EQ(r.rec(2).m_coef[k], 0.0);
    r.in().m_slipFlag[0][0] = r.in().m_slipFlag[2][0] = 1;
    clear(r.in(), 0);
    r.step();
    EXPECT_EQ(r.rec(0).m_count, 0);  // restarted without a value
    r.sm->m_upd_finalize();
    const std::vector<std::string> l = r.out();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].substr(0, 22), " S000 G01 G wl      20");
}

// Two set-ups writing one file, each with its own combination; a second
// set-up with the ionospheric term.
TEST(HmwSmoother, SetupsShareAFileAndTheIonosphereTerm) {
    std::map<std::string, Upd_ambconfig> s = {{"a", setup("arcs", "u")}, {"b", setup("arcs", "u")}};
    s["b"].ion_switch = 1;
    SmoothRun r(s);
    place(r.stations[0], 0, 45.0);
    r.in().m_slipFlag[0][0] = 1;
    for (int e = 0; e < 15; e++) {
        observe(r.in(), 0, 4.0);
        r.in().m_obs[0][4] += 3.0;  // P1 - P2 = 3 m of ionosphere on the code
        r.step();
    }
    // "PIF(L1,L2)" picks the L1 and L2 codes
    double ion = 0.0;
    ASSERT_TRUE(r.sm->m_upd_l1ionget(r.sm->m_stations[0], r.rec(0, "b"), ion));
    const double f1 = freqbytp(0, "L1"), f2 = freqbytp(0, "L2");
    EXPECT_NEAR(ion, f2 * f2 / (f1 * f1 - f2 * f2) * 3.0, 1e-9);
    r.sm->m_upd_finalize();
    const std::vector<std::string> l = r.out();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find(" G01 G a"), std::string::npos);
    EXPECT_NE(l[1].find(" G01 G b"), std::string::npos);
    double va = 0, vb = 0;
    int n = 0;
    char x[4][64];
    std::sscanf(l[0].c_str(), "%63s %63s %63s %63s %d %lf", x[0], x[1], x[2], x[3], &n, &va);
    std::sscanf(l[1].c_str(), "%63s %63s %63s %63s %d %lf", x[0], x[1], x[2], x[3], &n, &vb);
    // the code half of P1 shifts the value; the ionosphere term takes the
    // first-order part of it back out
    const double lw = kLight / (f1 - f2);
    EXPECT_NEAR(va, 4.0 - 1.5 / lw, 2e-3);
    const double k = 1.0 / (f1 - f2) / f1 - 1.0 / (f1 - f2) / f2;
    EXPECT_NEAR(vb, va - f1 * f1 * k * ion / lw, 2e-3);
}

// Combination texts that cannot be read, and combinations without a phase
// frequency, end the run at set-up, before any epoch.
TEST(HmwSmoother, BadCombinationTextsAreRefusedAtSetup) {
    struct Case {
        const char* text;
        bool ion;
        const char* message;
    } cases[] = {
        {"LL1", false, "upd_comb_freq = LL1, is malformed"},
        {"LL1:1.0__LL2:-1.0", false, "upd_comb_freq = , is malformed"},
        {"LL1:1.0_LL2:-1.0_", false, "upd_comb_freq = , is malformed"},
        {"LL1:x_LL2:-1.0", false, "upd_comb_freq = LL1:x, is malformed"},
        {"LL1:1.0_LL2:-1.0z", false, "upd_comb_freq = LL2:-1.0z, is malformed"},
        {"LL1:1.0_LL7:-1.0", false, "[m_upd_setcoef,370]:upd_comb_freq = L7, is not consistent with freq_obs"},
        {"PL1:0.5_PL2:0.5", false, "has no phase frequency"},
        {"PIF(L1,L", true, "upd_comb_freq = PIF(L1,L, is malformed"},
        {"PIF(L1,L6)", true, "[m_upd_setcoef,354]:upd_comb_freq = L1 L6, is not consistent with freq_obs"},
    };
    ScopedFatalThrow fatal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::TempDir dir;
        configure(1, 0, dir.str());
        Upd_ambconfig s = setup("arcs", "upd");
        if (c.ion) {
            s.ion_switch = 1;
            s.ion_freqs['G'] = c.text;
        } else {
            s.mw_freqs['G'] = c.text;
        }
        HMW_smoother sm({station("S000")});
        sm.m_setUpdCommand({{"wl", s}});
        testing::internal::CaptureStdout();
        EXPECT_THROW(sm.m_setupUpdAmbs(), FatalExit);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // a sound text passes, its coefficients by slot
    testsupport::TempDir dir;
    configure(1, 0, dir.str());
    HMW_smoother sm;
    double coef[8];
    sm.m_upd_setcoef(0, "LL1:1.0_LL2:-1.0_PIF(L1,L2)", coef);
    const double want[8] = {1.0, -1.0, 0, 0, freqbytp(0, "L1"), -freqbytp(0, "L2"), 0, 0};
    for (int k = 0; k < 8; k++) EXPECT_DOUBLE_EQ(coef[k], want[k]) << k;
    sm.m_upd_setcoef(0, "LL1:2.0_LL1:1.0_PL2:0.25", coef);  // a later token wins
    EXPECT_DOUBLE_EQ(coef[0], 1.0);
    EXPECT_DOUBLE_EQ(coef[5], 0.25);
}

// An ionospheric text that selects one code: the run ends at the first
// epoch that uses it.
TEST(HmwSmoother, IonosphereNeedsExactlyTwoCodes) {
    std::map<std::string, Upd_ambconfig> s = one();
    s["wl"].ion_switch = 1;
    s["wl"].ion_freqs['G'] = "PL1:1.0";
    SmoothRun r(s);
    place(r.stations[0], 0, 45.0);
    observe(r.in(), 0, 1.0);
    ScopedFatalThrow fatal;
    testing::internal::CaptureStdout();
    EXPECT_THROW(r.step(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "[m_upd_l1ionget,318]:if count = 1, not equal with 2, please check `smooth/ion/value`"),
              std::string::npos);
}
