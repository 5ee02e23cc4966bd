// The resolving filter on a simulated ionosphere-free station: integer
// narrow lanes behind the float ambiguities, wide lanes from the fixing
// record; the fixed solution, its record and the untouched float state.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Log.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Ambfix/SrifFilter_iar.h"
#include "Models/UpdAdapter.h"
#include "test_services.h"

using namespace felmar;

namespace {

constexpr double kLight = 299792458.0;
constexpr double F1 = 1575.42e6, F2 = 1227.60e6;
constexpr int NS = 8;

// Fixture that swaps the global settings for a small GPS L1/L2 setup and builds float solutions
// whose true integers are known. A test adjusts the settings first, then constructs the filter,
// calls simulate or simulate_with, and compares the outcome of a resolve call with truth, wl and
// n1.
class IarTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = settings();
        // Both the settings and the key-value store are process-wide, so they are kept here and
        // put back in TearDown; otherwise one test's switches would leak into the next.
        savedKv = KvContainer::kvs;
        KvContainer::kvs.clear();
        Deploy& d = settings_rw();
        d.nsys = 1;
        std::snprintf(d.system, sizeof(d.system), "G");
        for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = d.nfreq_obs[r] = 0;
        d.nfreq_used[0] = d.nfreq_obs[0] = 2;
        std::snprintf(d.freq_used[0][0], 4, "L1");
        std::snprintf(d.freq_used[0][1], 4, "L2");
        std::snprintf(d.freq_obs[0][0], 4, "L1");
        std::snprintf(d.freq_obs[0][1], 4, "L2");
        std::snprintf(d.obscomb, sizeof(d.obscomb), "IF");
        std::snprintf(d.obsused, sizeof(d.obsused), "PHASE+CODE");
        std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "NONE");
        std::snprintf(d.ionmodel, sizeof(d.ionmodel), "ION_NONE");
        std::snprintf(d.p1p2_dcb, sizeof(d.p1p2_dcb), "NONE");
        std::snprintf(d.icb_dcb, sizeof(d.icb_dcb), "NONE");
        d.dia_mode[0] = '\0';
        d.sw_dia = false;
        d.sw_post = true;
        d.sw_iar = true;
        d.sw_smooth = false;
        d.sw_orbclksav = false;
        d.duration = 86400.0;
        d.noisecoef[0] = d.noisecoef[1] = 1.0;
        d.nprn = NS;
        // Satellite index k carries the name G0(k+1): index 2 is G03 and index 7 is G08. The tests
        // rely on this when they mix indices and names.
        for (int k = 0; k < NS; k++) {
            char id[8];
            std::snprintf(id, sizeof(id), "G%02d", k + 1);
            d.cprn[k] = d.cprn_type[k] = id;
        }
        d.satellites.clear();
        d.osb_switch = false;
        std::snprintf(d.outdir, sizeof(d.outdir), "%s", dir.str().c_str());
        d.file_table.erase("qlbfln");
        // The three sections start alike and switched off, then only N1 is turned on. The limits
        // matter to the tests: 10 degrees is about 0.175 rad, below every simulated elevation, and
        // an arc needs 600 s.
        for (Upd_ambconfig* c : {&d.amb_ewl, &d.amb_wl, &d.amb_n1}) {
            c->resolution = false;
            c->upd_switch = false;
            c->cutoff = 10.0 * M_PI / 180.0;
            c->minsec_lambda = 600.0;
            c->success_rate = 0.99;
            c->comb[0][0] = 0;
            c->comb[0][1] = 1;
            c->ratio[0] = F1 / F2;
            // The narrow-lane wavelength c / (F1 + F2), about 0.107 m, the same value the tests
            // call lnl.
            for (int k = 0; k < NS; k++) c->nl[k] = kLight / (F1 + F2);
        }
        std::snprintf(d.amb_wl.amb_type, sizeof(d.amb_wl.amb_type), "mw");
        std::snprintf(d.amb_n1.amb_type, sizeof(d.amb_n1.amb_type), "NL");
        d.amb_n1.resolution = true;
    }
    void TearDown() override {
        Log& log = Logtrace::s_defaultlogger;
        // The logs are closed while the store still holds this test's names; after the next
        // assignment they could no longer be found.
        for (const auto& [k, v] : KvContainer::kvs)
            if (log.m_lexist(v.c_str())) log.m_closeLog(v.c_str());
        KvContainer::kvs = savedKv;
        settings_rw() = saved;
    }

    static Station station() {
        Station s("SIMU");
        std::snprintf(s.posmode, sizeof(s.posmode), "K");
        std::snprintf(s.clkmode, sizeof(s.clkmode), "CLK");
        for (int c = 0; c < 3; c++) {
            // The current and the reference position agree, so the station starts without an
            // offset, and an identity enu2xyz keeps the local and the global axes the same.
            s.xyz[c] = s.xyz_ref[c] = 1000.0 * (c + 1);
            s.sig_xyz[c] = 10.0;
            s.noise_xyz[c] = 1.0;
            s.enu2xyz[c][c] = 1.0;
        }
        s.clk_sigma[0] = s.clk_noise[0] = 9000.0;
        return s;
    }

    // One hour of code and phase at 30 s on a moving geometry; the float
    // solution left in the filter. Truth: corrections dx, clock, and per
    // satellite an ionosphere-free ambiguity of integer N1 and wide lane.
    void simulate(SrifFilter& f, double codeSigma) { simulate_with(f, codeSigma, false); }

    // raw: two ambiguities per satellite in cycles of L1 and L2 (slots 0, 1)
    // instead of one ionosphere-free ambiguity in metres.
    void simulate_with(SrifFilter& f, double codeSigma, bool raw) {
        // gtest allows one stdout capture at a time, so this one has to end before a test opens
        // its own.
        testing::internal::CaptureStdout();
        f.m_mjd = 59580;
        f.m_sod = 0.0;
        f.v_onFilterInit();
        testing::internal::GetCapturedStdout();
        const int n0 = f.imtx;
        ASSERT_EQ(n0, 4);  // X, Y, Z, receiver clock
        // npi is taken before the ambiguities are appended, so it counts only the four station
        // parameters; imtx and nc then grow with each ambiguity.
        f.npi = f.imtx;
        const int per = raw ? 2 : 1;
        for (int k = 0; k < NS; k++)
            for (int q = 0; q < per; q++) {
                auto* p = new SrifPamt();
                p->ista = 0;
                p->isat = k;
                p->ifreq = q;
                p->isys = 0;
                p->ind = f.imtx++;
                p->tspan0 = 59580.0;
                // 120 epochs at 30 s span 119 intervals, which is 3570 s and well above the 600 s
                // an arc needs.
                p->tspan1 = 59580.0 + 3570.0 / 86400.0;
                std::snprintf(p->name, sizeof(p->name), "AMB_000_G%02d_L%d", k + 1, q + 1);
                f.m_ambpamts.push_back(p);
                // Slots are laid out five per satellite, so the L2 ambiguity of G03 in raw mode
                // sits at 2 * 5 + 1 = 11. The parameter index differs: it counts only ambiguities
                // that exist.
                f.m_pamtslot[static_cast<size_t>(k) * 5 + q] = p;
                f.nc++;
            }
        const int n = f.imtx;
        // Column n holds the right-hand side, and an epoch adds up to 4 * NS = 32 rows below the n
        // rows of the triangle. Raw mode reaches n = 4 + 16 = 20, the ionosphere-free mode 12.
        ASSERT_LT(n + 1, f.nmtxX);
        ASSERT_LT(n + 4 * NS + 1, f.nmtxY);
        for (int c = 0; c <= n; c++)
            for (int r = 0; r < f.nmtxY; r++) f.infs(r, c) = 0.0;
        // The prior is one row per parameter, scaled by 1 / sigma: 10 for the coordinates, 9000
        // for the clock, 100 for the ambiguities. Its right-hand side stays zero, so the prior
        // value of each correction is zero.
        for (int c = 0; c < n; c++) f.infs(c, c) = 1.0 / (c < 3 ? 10.0 : c == 3 ? 9000.0 : 100.0);
        const double lnl = kLight / (F1 + F2), q = F1 / F2, lam[2] = {kLight / F1, kLight / F2};
        // A fixed seed gives the same noise on each run, so the thresholds in the tests do not
        // meet new data.
        std::mt19937 rng(11);
        std::normal_distribution<double> unit(0.0, 1.0);
        for (int k = 0; k < NS; k++) {
            // Wide lanes fall in -2..2 and repeat, for example 0 for both G02 and G07. The N1
            // values fall in -5..5 and are all different: -5, -3, -1, 1, 3, 5, -4, -2. Tests that
            // look for the reference by a zero difference depend on that.
            wl[k] = (k * 7) % 5 - 2;
            n1[k] = (k * 13) % 11 - 5;
            if (raw) {
                truth[4 + 2 * k] = n1[k];
                // The wide lane is N1 - N2, so the L2 ambiguity is N1 minus the wide lane: G01 has
                // -5 and -2, which gives -3.
                truth[5 + 2 * k] = n1[k] - wl[k];
            } else {
                // The ionosphere-free ambiguity in metres, split into N1 and wide lane. G01 has N1
                // = -5 and wide lane -2; with 1 / (q - 1) about 3.529 this is 0.10695 * (-5 -
                // 7.059), about -1.29 m.
                truth[4 + k] = lnl * (n1[k] + wl[k] / (q - 1.0));
            }
        }
        // Each epoch stacks its observations under the current triangle and reduces the whole to a
        // new triangle, so the information accumulates without keeping old rows.
        for (int e = 0; e < 120; e++) {
            int row = n;
            for (int k = 0; k < NS; k++) {
                // Elevation grows with k and by at most 0.119 rad over the hour, less than the
                // 0.12 between neighbours. G08 therefore ends highest, at about 1.26 rad, and G01
                // lowest, at about 0.42.
                const double az = 0.8 * k + 0.002 * e, el = 0.3 + 0.12 * k + 0.001 * e;
                const double u[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el)};
                // Even kinds are code and odd ones phase, and kind / 2 is the frequency slot: in
                // raw mode 0 to 3 are code L1, phase L1, code L2, phase L2.
                for (int kind = 0; kind < 2 * per; kind++) {
                    const bool phase = kind % 2 == 1;
                    const int slot = kind / 2;
                    const double sig = phase ? 0.003 : codeSigma;
                    for (int c = 0; c <= n; c++) f.infs(row, c) = 0.0;
                    double v = truth[3] + sig * unit(rng);
                    for (int c = 0; c < 3; c++) {
                        // The row and its right-hand side are both divided by sigma so that all
                        // observations have unit variance, as the orthogonal reduction needs. At
                        // codeSigma 0.05 a phase row weighs about 17 times a code row.
                        f.infs(row, c) = -u[c] / sig;
                        v -= u[c] * truth[c];
                    }
                    f.infs(row, 3) = 1.0 / sig;
                    if (phase) {
                        const int col = 4 + per * k + slot;
                        const double scale = raw ? lam[slot] : 1.0;
                        // A raw ambiguity is in cycles, so its coefficient is the wavelength; the
                        // ionosphere-free one is already in metres and takes 1.
                        f.infs(row, col) = scale / sig;
                        v += scale * truth[col];
                    }
                    f.infs(row, n) = v / sig;
                    row++;
                }
                f.m_stations[0].sat[k].azel[1] = el;
            }
            CMat::CMat_Householder(f.m_infs, f.nmtxY, n, row, n + 1, false);
            // What is left below the triangle after the reduction is residual, not information on
            // the parameters, and must not reach the next epoch.
            for (int r = n; r < row; r++)
                for (int c = 0; c <= n; c++) f.infs(r, c) = 0.0;
        }
        // 2 marks a float solution here; the tests expect 5 once N1 is fixed and 2 again when
        // nothing was.
        f.m_soltype = 2;
        f.m_solve_update();
        if (raw) return;
        // The wide lanes as the Melbourne-Wuebbena filter publishes them.
        auto& rec = f.m_ambfix["SIMU"]["wl"];
        // The undifferenced wide lanes are stored with flag 3.0, the value the tests also expect
        // for a fixed "wl". Raw mode returns before this because it has to fix its own wide lanes.
        for (int k = 0; k < NS; k++) {
            rec[settings().cprn[k]] = wl[k];
            rec[settings().cprn[k] + "_ifab"] = 3.0;
        }
    }

    // The same n by n + 1 block, in the same column order, that SavedInfs copies, so comparing two
    // of these checks its restore completely.
    std::vector<double> triangle(SrifFilter& f) {
        std::vector<double> t;
        for (int c = 0; c <= f.imtx; c++)
            for (int r = 0; r < f.imtx; r++) t.push_back(f.infs(r, c));
        return t;
    }

    testsupport::TempDir dir;
    Deploy saved;
    std::map<std::string, std::string> savedKv;
    double truth[4 + 2 * NS] = {0.12, -0.34, 0.56, 7.5};
    int wl[NS] = {}, n1[NS] = {};
};

// Calls v_resolve_if directly, not through the estimate hook, since the float solution comes from
// simulate and not from a real epoch.
TEST_F(IarTest, NarrowLanesFixOnIntegerAmbiguitiesAndTheFloatStateStays) {
    SrifFilter_iar f({station()}, 30.0);
    simulate(f, 0.05);
    const std::vector<double> before = triangle(f);
    std::vector<double> xfloat;
    for (SrifPamt* p : f.m_ambpamts) xfloat.push_back(p->xest);
    testing::internal::CaptureStdout();
    f.v_resolve_if();
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(f.m_soltype, 5);
    EXPECT_EQ(f.m_nfixed, NS);  // seven differences plus the reference
    // The ratio must pass the 99 % point of the F distribution with 7 and 7 degrees of freedom,
    // about 6.99: eight satellites give seven differences.
    EXPECT_GT(f.m_ratio_n1, gsl_cdf_fdist_Pinv(0.99, NS - 1, NS - 1));
    EXPECT_NE(console.find("adding n1 constraint"), std::string::npos) << console;
    // The reference: the highest satellite (the last one here).
    const auto& rec = f.m_ambfix["SIMU"]["n1"];
    EXPECT_EQ(rec.at("G08"), 0.0);
    EXPECT_EQ(rec.at("G08_ifab"), 5.0);
    const double lnl = kLight / (F1 + F2), q = F1 / F2;
    int k = 0;
    double floatErr = 0.0;
    SrifPamt* ref = f.m_ambpamts.back();
    for (SrifPamt* p : f.m_ambpamts) {
        const std::string id = settings().cprn[k];
        if (k != NS - 1) {
            EXPECT_EQ(rec.at(id), n1[k] - n1[NS - 1]) << id;
            EXPECT_EQ(rec.at(id + "_ifab"), 5.0) << id;
            // The fixed estimates hold the integer differences to 0.1 mm.
            const double sd = lnl * ((n1[k] - n1[NS - 1]) + (wl[k] - wl[NS - 1]) / (q - 1.0));
            EXPECT_NEAR(p->xest - ref->xest, sd, 1e-4) << id;
            floatErr = std::max(floatErr, std::fabs(xfloat[k] - xfloat[NS - 1] - sd));
        }
        k++;
    }
    EXPECT_GT(floatErr, 1e-3);  // the float solution was not already there
    // xest - xini is the estimated correction, which is what truth holds for the coordinates.
    for (int c = 0; c < 3; c++) EXPECT_NEAR(f.m_pamts[c].xest - f.m_pamts[c].xini, truth[c], 0.01);
    // Bit-identical float information afterwards.
    const std::vector<double> after = triangle(f);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(double)), 0);

    // The epoch's position record shows the fixed solution.
    f.m_stations[0].sat[0].omc[4] = 1.0;
    f.m_pamts[2].nuse = 1;
    testing::internal::CaptureStdout();
    f.v_onOutput();
    const std::string out = testing::internal::GetCapturedStdout();
    // The last line naming the station is kept, and its last three words are read from the end as
    // solution type, number fixed and ratio, so columns added in front do not disturb the check.
    std::string last;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (l.find("SIMU") != std::string::npos) last = l;
    ASSERT_FALSE(last.empty()) << out;
    std::istringstream fields(last);
    std::vector<std::string> w;
    for (std::string x; fields >> x;) w.push_back(x);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[w.size() - 3], "05") << last;
    EXPECT_EQ(std::atoi(w[w.size() - 2].c_str()), NS) << last;
    EXPECT_GT(std::atof(w.back().c_str()), gsl_cdf_fdist_Pinv(0.99, NS - 1, NS - 1)) << last;
}

// Covers the two ways in which nothing gets fixed: the switch is off, or the candidates lack a
// fixed wide lane. The ratio is preset to -1.0, which shows in the first case that no search wrote
// to it.
TEST_F(IarTest, LevelsRunOnlyWhereTheirSwitchesAre) {
    // Resolution off everywhere: the array is copied back, nothing else.
    settings_rw().amb_n1.resolution = false;
    SrifFilter_iar f({station()}, 30.0);
    simulate(f, 0.05);
    const std::vector<double> before = triangle(f);
    f.m_ratio_n1 = -1.0;
    f.v_resolve_if();
    EXPECT_EQ(f.m_soltype, 2);
    EXPECT_EQ(f.m_ratio_n1, -1.0);
    EXPECT_EQ(triangle(f), before);
    // Without fixed wide lanes the narrow lane takes nobody.
    settings_rw().amb_n1.resolution = true;
    f.m_ambfix["SIMU"]["wl"].clear();
    f.v_resolve_if();
    EXPECT_EQ(f.m_soltype, 2);
    EXPECT_EQ(f.m_nfixed, 0);
    EXPECT_TRUE(f.m_ambfix["SIMU"]["n1"].empty());
}

TEST_F(IarTest, BiasRecordFiltersSatellitesAndAShortArcIsSkippedAtTheWideLaneOnly) {
    settings_rw().osb_switch = true;
    // The store is declared before the filter, so it is destroyed after it; the filter only keeps
    // a pointer.
    UpdAdapter store;
    Upd_bias rec;
    rec.mjd = 59580;
    // G03 keeps the default signal values while the others get a nonzero one, which is what makes
    // it unavailable. The date in the record has to match the m_mjd that simulate sets, because
    // the query uses it.
    for (int k = 0; k < NS; k++)
        if (k != 2) rec.sigval[k][0] = rec.sigval[k][1] = 0.01;
    store.v_inputBias(rec);
    SrifFilter_iar f({station()}, 30.0);
    f.m_updstore = &store;
    simulate(f, 0.05);
    // A short arc: the narrow lane still takes it, its wide lane is fixed.
    f.m_ambpamts.front()->tspan0 = f.m_ambpamts.front()->tspan1 - 599.4 / 86400.0;
    testing::internal::CaptureStdout();
    f.v_resolve_if();
    testing::internal::GetCapturedStdout();
    const auto& n1rec = f.m_ambfix["SIMU"]["n1"];
    EXPECT_EQ(n1rec.count("G03"), 0u);  // no phase delay: not available
    EXPECT_EQ(n1rec.count("G01"), 1u);
    // Six differences plus the reference, with G03 left out.
    EXPECT_EQ(f.m_nfixed, NS - 1);
    // The eligibility table: cut-off equal passes, 599.5 s rounds to 600.
    const Upd_ambconfig& ewl = settings().amb_ewl;
    SrifPamt* p = f.m_ambpamts.front();
    f.m_stations[0].sat[0].azel[1] = ewl.cutoff;
    p->tspan0 = p->tspan1 - 599.5 / 86400.0;
    EXPECT_TRUE(s_validamb_iar("ewl", &f, 0, 0, -1, false, ewl));
    p->tspan0 = p->tspan1 - 599.4 / 86400.0;
    EXPECT_FALSE(s_validamb_iar("ewl", &f, 0, 0, -1, false, ewl));
    // Just under the cut-off with an arc of 3000 s, so only the elevation can be the reason for
    // the refusal. The elevation is then set back to 1.0 so that the next check fails for its slot
    // alone.
    f.m_stations[0].sat[0].azel[1] = ewl.cutoff - 1e-9;
    p->tspan0 = p->tspan1 - 3000.0 / 86400.0;
    EXPECT_FALSE(s_validamb_iar("ewl", &f, 0, 0, -1, false, ewl));
    f.m_stations[0].sat[0].azel[1] = 1.0;
    EXPECT_FALSE(s_validamb_iar("ewl", &f, 0, 1, -1, false, ewl));  // no slot-1 parameter
    // "wl" fixed at "ewl" skips the arc rule in the raw test, not in the
    // ionosphere-free one.
    p->tspan0 = p->tspan1 - 10.0 / 86400.0;
    f.m_ambfix["SIMU"]["ewl"]["G01"] = 1.0;
    f.m_ambfix["SIMU"]["ewl"]["G01_ifab"] = 2.0;
    EXPECT_TRUE(s_validamb_iar("wl", &f, 0, 0, -1, false, settings().amb_wl));
    EXPECT_FALSE(s_validamb_iar_if("wl", &f, 0, 0, -1, false, settings().amb_wl));
    // Flag 1.0 means the satellite took part but was not fixed, and N1 must not build on such a
    // wide lane.
    f.m_ambfix["SIMU"]["wl"]["G01_ifab"] = 1.0;
    EXPECT_FALSE(s_validamb_iar("n1", &f, 0, 0, -1, true, settings().amb_n1));
}

TEST_F(IarTest, ConstraintsThatDoNotFitEndTheRun) {
    SrifFilter_iar f({station()}, 30.0);
    simulate(f, 0.05);
    // As many rows as bring the total to nmtxY - 1, which already counts as too many. Each one
    // holds column 4, the first ambiguity, at zero; the content does not matter, only the number.
    std::vector<ambfix::ConRow> rows(f.nmtxY - f.imtx - 1, ambfix::ConRow{{{4, 1.0}}, 0.0});
    // Turns the fatal exit into an exception, so the test can observe it instead of ending the
    // process.
    ScopedFatalThrow guard;
    EXPECT_THROW(ambfix::add_constraints(f, rows, 5), FatalExit);
}

// Needs "raw" in both types: in the N1 section it selects s_raw_resolve_n1 over s_raw_resolve_NL,
// and in the wide-lane section it stands in place of "mw", which would skip the search.
TEST_F(IarTest, RawWideLanesThenN1FixAndOnlyTheRawStepRuns) {
    Deploy& d = settings_rw();
    std::snprintf(d.obscomb, sizeof(d.obscomb), "RAW");
    d.amb_wl.resolution = true;
    std::snprintf(d.amb_wl.amb_type, sizeof(d.amb_wl.amb_type), "raw");
    std::snprintf(d.amb_n1.amb_type, sizeof(d.amb_n1.amb_type), "raw");
    SrifFilter_iar f({station()}, 30.0);
    simulate_with(f, 0.05, true);
    const std::vector<double> before = triangle(f);
    testing::internal::CaptureStdout();
    f.v_resolve_raw();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("adding wl constraint"), std::string::npos) << console;
    EXPECT_NE(console.find("adding N1 constraint"), std::string::npos) << console;
    EXPECT_EQ(f.m_soltype, 5);
    EXPECT_EQ(f.m_nfixed, NS);
    EXPECT_GT(f.m_ratio_wl, gsl_cdf_fdist_Pinv(0.99, NS - 1, NS - 1));
    EXPECT_GT(f.m_ratio_n1, gsl_cdf_fdist_Pinv(0.99, NS - 1, NS - 1));
    const auto& wlrec = f.m_ambfix["SIMU"]["wl"];
    const auto& n1rec = f.m_ambfix["SIMU"]["n1"];
    // One reference for both levels: the wide-lane choice stays valid.
    int ref = -1;
    // A zero wide-lane difference alone would not identify the reference, because wide lanes
    // repeat between satellites. The N1 values are all different, so both records being zero
    // leaves one satellite.
    for (int k = 0; k < NS; k++)
        if (wlrec.at(settings().cprn[k]) == 0.0 && n1rec.at(settings().cprn[k]) == 0.0) ref = k;
    ASSERT_GE(ref, 0);
    for (int k = 0; k < NS; k++) {
        const std::string id = settings().cprn[k];
        EXPECT_EQ(wlrec.at(id + "_ifab"), 3.0) << id;
        EXPECT_EQ(n1rec.at(id + "_ifab"), 5.0) << id;
        if (k == ref) continue;
        EXPECT_EQ(wlrec.at(id), wl[k] - wl[ref]) << id;
        EXPECT_EQ(n1rec.at(id), n1[k] - n1[ref]) << id;
        SrifPamt *a = f.m_pamtslot[k * 5], *r = f.m_pamtslot[ref * 5];
        // In raw mode the estimates are in cycles, so the fixed L1 difference has to be the
        // integer itself, to 1e-4 of a cycle.
        EXPECT_NEAR(a->xest - r->xest, n1[k] - n1[ref], 1e-4) << id;
    }
    EXPECT_EQ(triangle(f), before);
    // The hook picks the raw step by "obscomb" alone.
    f.m_ambfix["SIMU"].clear();
    settings_rw().amb_n1.resolution = false;
    settings_rw().amb_wl.resolution = false;
    f.v_resolve_if();
    EXPECT_TRUE(f.m_ambfix["SIMU"]["n1"].empty());
}

TEST_F(IarTest, RecordCountsOneReferencePerSystemWithAFix) {
    // Five GPS and three Galileo satellites fixed at "n1": 8 + 2.
    Deploy& d = settings_rw();
    d.nprn = 12;
    for (int k = 0; k < 12; k++) {
        char id[8];
        std::snprintf(id, sizeof(id), "%c%02d", k < 7 ? 'G' : 'E', k + 1);
        d.cprn[k] = d.cprn_type[k] = id;
    }
    SrifFilter_iar f({station()}, 30.0);
    // References are held per system as satellite indices: 0 is G01 and 7 is E08. The other
    // systems have none.
    int refsat[MAXSYS] = {0, -1, 7, -1, -1, -1, -1};
    // a runs parallel to sats, one entry per candidate, while fixval and fixflag are indexed by
    // satellite. The references are not among the candidates because they are the satellites the
    // others are differenced against.
    std::vector<int> sats = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11};
    std::vector<double> a = {1.1, 2.1, 3.1, 4.1, 5.1, 6.4, 8.1, 9.1, 10.1, 11.4};
    int fixval[MAXSAT] = {0}, fixflag[MAXSAT] = {0};
    // Leaves out satellites 6 and 11, G07 and E12, so each system has one candidate that stays
    // float.
    for (int s : {1, 2, 3, 4, 5, 8, 9, 10}) {
        fixflag[s] = 1;
        fixval[s] = s;
    }
    f.m_ambfix["SIMU"]["n1"]["G12"] = 4.0;  // the map is rewritten
    SrifAmbfix_raw::s_raw_update_record("n1", &f, a.data(), sats.data(), 10, fixval, fixflag, refsat);
    const auto& rec = f.m_ambfix["SIMU"]["n1"];
    EXPECT_EQ(f.m_nfixed, 10);
    EXPECT_EQ(rec.count("G12"), 0u);
    EXPECT_EQ(rec.at("G01"), 0.0);
    EXPECT_EQ(rec.at("G01_ifab"), 5.0);
    EXPECT_EQ(rec.at("E08"), 0.0);
    EXPECT_EQ(rec.at("E08_ifab"), 5.0);
    EXPECT_EQ(rec.at("G04"), 3.0);  // index 3 fixed to 3
    EXPECT_EQ(rec.at("G04_ifab"), 5.0);
    EXPECT_EQ(rec.at("G07"), 6.4);  // took part, not fixed
    EXPECT_EQ(rec.at("G07_ifab"), 1.0);
    EXPECT_EQ(rec.at("E12_ifab"), 1.0);
    // Ten candidates and two references, each with a value and an "_ifab" entry, make 24; the
    // stale G12 would have made it more.
    EXPECT_EQ(rec.size(), 2u * 12);
    // Nothing fixed: references keep 1.0 and nothing is counted.
    int none[MAXSAT] = {0};
    SrifAmbfix_raw::s_raw_update_record("wl", &f, a.data(), sats.data(), 10, fixval, none, refsat);
    EXPECT_EQ(f.m_nfixed, 0);
    EXPECT_EQ(f.m_ambfix["SIMU"]["wl"].at("G01_ifab"), 1.0);
    EXPECT_EQ(f.m_ambfix["SIMU"]["wl"].at("G04_ifab"), 1.0);
}

TEST_F(IarTest, CombinationRecordShiftsFloatsAndConstraintsAndKeepsAValidReference) {
    // Non-integer phase delays on the narrow lanes: without the record the
    // floats miss the integers; with it the search fixes and the constraint
    // adds the delays back.
    Deploy& d = settings_rw();
    d.amb_n1.upd_switch = true;
    std::snprintf(d.amb_n1.upd_type, sizeof(d.amb_n1.upd_type), "comb");
    UpdAdapter store;
    Upd_comb rec;
    rec.mjd = 59580;
    const double lnl = kLight / (F1 + F2), q = F1 / F2;
    // Delays from -0.35 to 0.35 cycles in steps of 0.1, so differences between satellites are
    // fractional in general: G01 against G03 gives -0.35 + 0.15 = -0.2.
    for (int k = 0; k < NS; k++) rec.combval[k] = 0.1 * k - 0.35;
    store.v_inputComb("comb", "n1", rec);
    SrifFilter_iar f({station()}, 30.0);
    f.m_updstore = &store;
    simulate(f, 0.05);
    // Move the truth by the delays: re-simulate with shifted ambiguities.
    for (int k = 0; k < NS; k++) {
        SrifPamt* p = f.m_pamtslot[k * 5];
        // The information array holds corrections to xini, so moving xini and xest together shifts
        // the ambiguity and leaves the array valid. For G08 the shift is 0.35 * 0.10695, about
        // 0.037 m.
        p->xini = lnl * rec.combval[k];  // the float carries the delay
        p->xest += p->xini;
    }
    // A reference chosen before (G03, valid) stays although G08 is higher.
    int refsat[MAXSYS] = {2, -1, -1, -1, -1, -1, -1};
    testing::internal::CaptureStdout();
    std::unique_ptr<Updc> r(new Upd_comb());
    store.m_inquireComb(59580, 0.0, "comb", "n1", *static_cast<Upd_comb*>(r.get()));
    SrifAmbfix_if::s_if_resolve_n1(&f, r.get(), refsat);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refsat[0], 2);
    EXPECT_EQ(f.m_soltype, 5);
    EXPECT_EQ(f.m_nfixed, NS);
    const auto& n1rec = f.m_ambfix["SIMU"]["n1"];
    SrifPamt* ref = f.m_pamtslot[2 * 5];
    for (int k = 0; k < NS; k++) {
        if (k == 2) continue;
        const std::string id = settings().cprn[k];
        EXPECT_EQ(n1rec.at(id), n1[k] - n1[2]) << id;
        // The fixed integer plus the delay difference. For G01 against G03 this is 0.10695 * (-4 -
        // 14.118 - 0.2), about -1.96 m; without the delays it would be off by about 2 cm.
        const double sd = lnl * ((n1[k] - n1[2]) + (wl[k] - wl[2]) / (q - 1.0) + rec.combval[k] - rec.combval[2]);
        EXPECT_NEAR(f.m_pamtslot[k * 5]->xest - ref->xest, sd, 1e-4) << id;
    }
}

// The N1 type stays "NL" from SetUp and has no "raw" in it, so v_resolve_raw takes
// s_raw_resolve_NL after the wide lanes.
TEST_F(IarTest, RawNarrowLaneFromTheIonosphereFreeCombination) {
    Deploy& d = settings_rw();
    std::snprintf(d.obscomb, sizeof(d.obscomb), "RAW");
    d.amb_wl.resolution = true;
    std::snprintf(d.amb_wl.amb_type, sizeof(d.amb_wl.amb_type), "raw");
    SrifFilter_iar f({station()}, 30.0);
    simulate_with(f, 0.05, true);
    testing::internal::CaptureStdout();
    f.v_resolve_raw();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("[s_raw_resolve_NL,"), std::string::npos) << console;
    EXPECT_EQ(f.m_soltype, 5);
    EXPECT_EQ(f.m_nfixed, NS);
    const auto& n1rec = f.m_ambfix["SIMU"]["n1"];
    // Metres per cycle of the L1 and L2 ambiguities in the ionosphere-free combination, about
    // 0.484 and 0.377. Their difference is the narrow-lane wavelength of 0.107 m.
    const double a1l1 = kLight * F1 / (F1 * F1 - F2 * F2), a2l2 = kLight * F2 / (F1 * F1 - F2 * F2);
    int ref = -1;
    // A zero N1 difference is enough to find the reference, as no two satellites share an N1
    // value.
    for (int k = 0; k < NS; k++)
        if (n1rec.at(settings().cprn[k]) == 0.0) ref = k;
    ASSERT_GE(ref, 0);
    auto ifamb = [&](int k) { return a1l1 * f.m_pamtslot[k * 5]->xest - a2l2 * f.m_pamtslot[k * 5 + 1]->xest; };
    for (int k = 0; k < NS; k++) {
        if (k == ref) continue;
        EXPECT_EQ(n1rec.at(settings().cprn[k]), n1[k] - n1[ref]);
        // The check is made on the combination in metres rather than on L1 and L2 apart, with N2
        // again as N1 minus the wide lane.
        const double want = a1l1 * (n1[k] - n1[ref]) - a2l2 * ((n1[k] - wl[k]) - (n1[ref] - wl[ref]));
        EXPECT_NEAR(ifamb(k) - ifamb(ref), want, 1e-4);
    }
}

TEST_F(IarTest, SingularInformationSkipsTheSearch) {
    SrifFilter_iar f({station()}, 30.0);
    simulate(f, 0.05);
    // In the triangle the last row involves only the last ambiguity, G08. Clearing it removes the
    // last pivot, so the matrix becomes singular while the other rows stay as they were.
    for (int c = 0; c <= f.imtx; c++) f.infs(f.imtx - 1, c) = 0.0;  // last ambiguity unknown
    f.m_ratio_n1 = -2.0;
    f.v_resolve_if();
    EXPECT_EQ(f.m_soltype, 2);
    EXPECT_EQ(f.m_ratio_n1, -2.0);
    // Only the reference is recorded.
    EXPECT_EQ(f.m_ambfix["SIMU"]["n1"].size(), 2u);
}

}  // namespace
