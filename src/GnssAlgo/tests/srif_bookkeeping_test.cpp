// Ambiguity and ionosphere bookkeeping, slip events, the end of the filter's
// epoch and DIA on small filters whose observation lists the tests write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"
#include "algo_test_support.h"

using namespace felmar;
using algotest::slurp;

namespace {

struct Row {
    int k, q, kind;
    double v, w;
};

// GPS only, five satellites, ionosphere-free combination, one receiver
// clock and no troposphere; stations are fixed ('F') unless asked.
class BookTest : public algotest::DeployTest {
protected:
    void SetUp() override {
        DeployTest::SetUp();
        Deploy& d = deploy();
        algotest::small_filter(d, 5);
        d.satellites.assign(5, Satellite());
        std::snprintf(d.ztdmodel, sizeof(d.ztdmodel), "NONE");
        std::snprintf(d.ionmodel, sizeof(d.ionmodel), "ION_NONE");
        d.dia_mode[0] = '\0';
        d.sw_orbclksav = false;
        for (int r = 0; r < MAXSYS; r++) d.nfreq_obs[r] = 0;
        d.nfreq_obs[0] = 2;
        for (auto* t : {d.freq_obs, d.freq_clkdatum}) {
            std::snprintf(t[0][0], 4, "L1");
            std::snprintf(t[0][1], 4, "L2");
        }
    }
    static Station station(const char* name, const char* type = "F") {
        Station s(name);
        std::snprintf(s.posmode, sizeof(s.posmode), "%s", type);
        std::snprintf(s.clkmode, sizeof(s.clkmode), "CLK");
        s.xyz[0] = 3582104.764;
        s.xyz[1] = 532590.179;
        s.xyz[2] = 5232755.137;
        for (int c = 0; c < 3; c++) s.xyz_ref[c] = s.xyz[c];
        s.clk_sigma[0] = 9000.0;
        s.clk_noise[0] = 9000.0;
        s.ion_sigma = 20.0;
        s.ion_noise = 20.0;
        return s;
    }
    // Writes station s's observation list for the epoch.
    void feed(SrifFilter& f, int s, const std::vector<Row>& rows) {
        Lists& l = lists[s];
        l.v.assign(rows.size() + 1, 0.0);
        l.w.assign(rows.size() + 1, 0.0);
        l.i.assign(3 * rows.size() + 3, 0);
        for (size_t j = 0; j < rows.size(); j++) {
            l.v[j] = rows[j].v;
            l.w[j] = rows[j].w;
            l.i[3 * j] = rows[j].k;
            l.i[3 * j + 1] = rows[j].q;
            l.i[3 * j + 2] = rows[j].kind;
        }
        Station& st = f.m_stations[s];
        st.obs_values = l.v.data();
        st.obs_aux = l.w.data();
        st.obs_index = l.i.data();
        st.obs_count = static_cast<int>(rows.size());
    }
    // Phase and code rows of the given satellites (O-C: phase 10 + k, code k).
    static std::vector<Row> rows_of(std::initializer_list<int> sats) {
        std::vector<Row> r;
        for (int k : sats) {
            r.push_back({k, 0, 2, 10.0 + k, 100.0});
            r.push_back({k, 0, 1, 1.0 * k, 1.0});
        }
        return r;
    }
    static void init(SrifFilter& f, int mjd, double sod) {
        f.m_mjd = mjd;
        f.m_sod = sod;
        testing::internal::CaptureStdout();
        if (f.v_isInit())
            f.v_onTimeUpdate();
        else
            f.v_onFilterInit();
        testing::internal::GetCapturedStdout();
    }
    // The epoch's hooks after the observation update; returns the console.
    std::string epoch(SrifFilter& f, int mjd, double sod, const std::vector<Row>& rows) {
        init(f, mjd, sod);
        feed(f, 0, rows);
        testing::internal::CaptureStdout();
        f.v_onAddAmbt();
        f.v_onAddObsMatrix();
        f.v_onFilterEstimate();
        f.v_onFinish();
        f.v_onDelAmbt();
        return testing::internal::GetCapturedStdout();
    }
    static SrifPamt* slot(SrifFilter& f, int s, int k, int q) { return f.m_pamtslot[(s * MAXSAT + k) * 5 + q]; }

    struct Lists {
        std::vector<double> v, w;
        std::vector<int> i;
    } lists[2];
};

TEST_F(BookTest, FirstEpochOpensOneAmbiguityPerPhaseObservation) {
    struct Case {
        const char* comb;
        double wavelen;
    } cases[] = {{"IF", 1.0}, {"RAW", 299792458.0 / 1575.42e6}};
    for (const Case& c : cases) {
        std::snprintf(deploy().obscomb, sizeof(deploy().obscomb), "%s", c.comb);
        SrifFilter f({station("AAAA")}, 30.0);
        init(f, 59025, 0.0);
        const int np = f.np;
        feed(f, 0, rows_of({0, 2, 4}));
        f.v_onAddAmbt();
        ASSERT_EQ(f.nc, 3) << c.comb;
        EXPECT_EQ(f.imtx, np + 3);
        EXPECT_EQ(f.ni, 0) << "ionosphere NONE";
        int j = 0;
        for (int k : {0, 2, 4}) {
            SrifPamt* p = slot(f, 0, k, 0);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->ind, np + j++);
            EXPECT_EQ(std::string(p->name), "AMB_000_" + deploy().cprn[k] + "_L1");
            EXPECT_NEAR(p->wavelen, c.wavelen, 1e-12) << c.comb;
            // phase minus code of the slot, in the ambiguity's unit
            EXPECT_NEAR(p->xini, 10.0 / c.wavelen, 1e-9) << c.comb;
            EXPECT_EQ(f.infs(p->ind, p->ind), 1.0e-4);
            EXPECT_EQ(f.m_stations[0].sat[k].added[0], 1);
        }
        // the arcs have started: the next epoch opens nothing
        f.v_onFinish();
        feed(f, 0, rows_of({0, 2, 4}));
        f.v_onAddAmbt();
        EXPECT_EQ(f.nc, 3);
        EXPECT_EQ(f.m_stations[0].sat[1].newamb[0], 1) << "an unobserved slot keeps its new-arc flag";
    }
}

TEST_F(BookTest, AnArcUnobservedForMoreThan900SecondsEnds) {
    struct Case {
        double gap;
        bool removed;
    } cases[] = {{900.0, false}, {901.0, true}};
    for (const Case& c : cases) {
        SrifFilter f({station("AAAA")}, 30.0);
        epoch(f, 59025, 0.0, rows_of({0, 1, 2}));
        ASSERT_EQ(f.nc, 3);
        SrifPamt* kept = slot(f, 0, 2, 0);
        const std::string out = epoch(f, 59025, c.gap, rows_of({0, 2}));
        EXPECT_EQ(f.nc, c.removed ? 2 : 3) << c.gap;
        EXPECT_EQ(out.find("delete ambiguity!") != std::string::npos, c.removed) << out;
        if (c.removed) {
            EXPECT_NE(out.find("sta = AAAA cprn = G02 freq = L1 delete ambiguity!"), std::string::npos) << out;
            EXPECT_EQ(slot(f, 0, 1, 0), nullptr);
            EXPECT_EQ(f.m_stations[0].sat[1].newamb[0], 1) << "its next observation starts a new arc";
            EXPECT_EQ(kept->ind, f.npi + 1) << "the later ambiguity moves up";
        }
        EXPECT_EQ(f.imtx, f.npi + f.nc);
    }
}

TEST_F(BookTest, SlipReplacesTheSlotsAmbiguityAndTheOldOneLeavesAtTheEndOfTheEpoch) {
    SrifFilter f({station("AAAA")}, 30.0);
    epoch(f, 59025, 0.0, rows_of({0, 1, 2}));
    SrifPamt* old1 = slot(f, 0, 1, 0);
    SrifPamt* old2 = slot(f, 0, 2, 0);
    f.v_reset_slip({{"G02_L1", "AAAA"}});
    EXPECT_EQ(f.m_stations[0].sat[1].arcflag[0], 1);
    f.m_stations[0].sat[1].newamb[0] = 1;  // what the combination step makes of it
    init(f, 59025, 30.0);
    feed(f, 0, rows_of({0, 1, 2}));
    testing::internal::CaptureStdout();
    f.v_onAddAmbt();
    EXPECT_EQ(f.nc, 4) << "the replaced ambiguity stays for the rest of the epoch";
    EXPECT_NE(slot(f, 0, 1, 0), old1);
    EXPECT_EQ(slot(f, 0, 2, 0), old2);
    f.v_onAddObsMatrix();
    f.v_onFilterEstimate();
    f.v_onFinish();
    f.v_onDelAmbt();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.nc, 3);
    EXPECT_NE(out.find("cprn = G02 freq = L1 delete ambiguity!"), std::string::npos) << out;
    EXPECT_EQ(f.m_stations[0].sat[1].arcflag[0], 0) << "slip flags last one epoch";
    EXPECT_EQ(f.m_stations[0].sat[1].newamb[0], 0);
}

TEST_F(BookTest, IonosphereLeavesWithTheLastAmbiguityOfItsSatellite) {
    std::snprintf(deploy().ionmodel, sizeof(deploy().ionmodel), "ION_EST");
    std::snprintf(deploy().obscomb, sizeof(deploy().obscomb), "RAW");
    SrifFilter f({station("AAAA")}, 30.0);
    init(f, 59025, 0.0);
    feed(f, 0, rows_of({0, 1, 2}));
    f.v_onAddAmbt();
    EXPECT_EQ(f.infs(f.np, f.np), 1.0 / 20.0) << "a priori sigma of the slant ionosphere";
    EXPECT_EQ(f.infs(f.npi, f.npi), 1.0e-4);
    testing::internal::CaptureStdout();
    f.v_onAddObsMatrix();
    f.v_onFilterEstimate();
    f.v_onFinish();
    f.v_onDelAmbt();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(f.ni, 3);
    ASSERT_EQ(f.nc, 3);
    EXPECT_EQ(f.npi, f.np + 3);
    EXPECT_STREQ(slot(f, 0, 1, 4)->name, "ION_000_G02");
    EXPECT_EQ(slot(f, 0, 0, 0)->ind, f.npi) << "ambiguities follow the ionosphere";
    const std::string out = epoch(f, 59025, 1000.0, rows_of({0, 2}));
    EXPECT_EQ(f.ni, 2);
    EXPECT_EQ(f.nc, 2);
    EXPECT_NE(out.find("cprn = G02 delete ionosphere!"), std::string::npos) << out;
    EXPECT_EQ(slot(f, 0, 1, 4), nullptr);
    EXPECT_EQ(slot(f, 0, 2, 4)->ind, f.np + 1);
    EXPECT_EQ(slot(f, 0, 2, 0)->ind, f.npi + 1);
}

// Removing parameters from the middle of the state leaves the others with
// the mean and covariance they had: the removed ones are integrated out.
TEST_F(BookTest, RemovalEqualsMarginalisation) {
    SrifFilter f({station("AAAA")}, 30.0);
    init(f, 59025, 0.0);
    feed(f, 0, rows_of({0, 1, 2, 3, 4}));
    f.v_onAddAmbt();
    const int n = f.imtx;
    ASSERT_GE(n, 6);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int c = 0; c <= n; c++)
        for (int r = 0; r < n; r++) f.infs(r, c) = r > c && c < n ? 0.0 : (r == c ? 2.0 + u(rng) : u(rng));
    auto covariance = [&](int m) {
        std::vector<double> N(static_cast<size_t>(m) * m, 0.0);
        for (int a = 0; a < m; a++)
            for (int b = 0; b < m; b++)
                for (int r = 0; r < m; r++) N[a + b * m] += f.infs(r, a) * f.infs(r, b);
        EXPECT_TRUE(CMat::CMat_Inverse(N.data(), m, m));
        return N;
    };
    f.m_solve_update();
    const std::vector<double> P = covariance(n);
    std::vector<double> x;
    for (int i = 0; i < f.np; i++) x.push_back(f.m_pamts[i].xest);
    for (SrifPamt* p : f.m_ambpamts) x.push_back(p->xest);
    // the second and fourth ambiguity go
    const int d1 = f.npi + 1, d2 = f.npi + 3;
    std::vector<SrifPamt*> gone = {slot(f, 0, 1, 0), slot(f, 0, 3, 0)};
    std::vector<int> ind = {d1, d2};
    std::vector<int> mark(static_cast<size_t>(n), 0);
    mark[d1] = mark[d2] = 1;
    f.m_pamtslot[(0 * MAXSAT + 1) * 5] = f.m_pamtslot[(0 * MAXSAT + 3) * 5] = nullptr;
    f.m_delpm(gone.data(), ind.data(), mark.data(), 2);
    CMat::CMat_Householder(f.m_infs, f.nmtxY, f.imtx, f.imtx, f.imtx + 1, false);
    ASSERT_EQ(f.imtx, n - 2);
    ASSERT_EQ(f.nc, 3);
    f.m_solve_update();
    const std::vector<double> Q = covariance(n - 2);
    std::vector<int> kept;
    for (int i = 0; i < n; i++)
        if (i != d1 && i != d2) kept.push_back(i);
    std::vector<double> y;
    for (int i = 0; i < f.np; i++) y.push_back(f.m_pamts[i].xest);
    for (SrifPamt* p : f.m_ambpamts) y.push_back(p->xest);
    for (size_t a = 0; a < kept.size(); a++) {
        EXPECT_NEAR(y[a], x[kept[a]], 1e-9 * (1.0 + std::fabs(x[kept[a]]))) << a;
        for (size_t b = 0; b < kept.size(); b++)
            EXPECT_NEAR(Q[a + b * kept.size()], P[kept[a] + kept[b] * n], 1e-10) << a << "," << b;
    }
    int at = f.npi;
    for (SrifPamt* p : f.m_ambpamts) EXPECT_EQ(p->ind, at++);
    for (int r = f.imtx; r < n; r++)
        for (int c = 0; c <= n; c++) EXPECT_EQ(f.infs(r, c), 0.0);
}

TEST_F(BookTest, SlipEventsForOtherStationsAndMalformedKeysChangeNothing) {
    SrifFilter f({station("AAAA"), station("BBBB")}, 30.0);
    struct Case {
        const char* key;
        const char* sta;
        int s, k, c;  // the flag raised, s = -1 none
    } cases[] = {
        {"G03_L2", "BBBB", 1, 2, 1}, {"G03_L2C", "AAAA", 0, 2, 1}, {"G01_L1", "CCCC", -1, 0, 0},
        {"G0", "AAAA", -1, 0, 0},    {"G01L1", "AAAA", -1, 0, 0},  {"X99_L1", "AAAA", -1, 0, 0},
        {"G01_Q9", "AAAA", -1, 0, 0}, {"G01_", "AAAA", -1, 0, 0},  {"", "AAAA", -1, 0, 0},
    };
    for (const Case& c : cases) {
        for (Station& st : f.m_stations)
            for (int k = 0; k < 5; k++)
                for (int q = 0; q < 4; q++) st.sat[k].arcflag[q] = 0;
        f.v_reset_slip({{c.key, c.sta}});
        int raised = 0;
        for (int s = 0; s < 2; s++)
            for (int k = 0; k < 5; k++)
                for (int q = 0; q < 4; q++)
                    if (f.m_stations[s].sat[k].arcflag[q]) {
                        raised++;
                        EXPECT_EQ(s, c.s) << c.key;
                        EXPECT_EQ(k, c.k) << c.key;
                        EXPECT_EQ(q, c.c) << c.key;
                    }
        EXPECT_EQ(raised, c.s < 0 ? 0 : 1) << c.key;
    }
    // the event of the station's name reaches the filter
    CallBackCenter::m_evoke("BBBB_SLIP", EventArgs{{"G05_L1", "BBBB"}});
    EXPECT_EQ(f.m_stations[1].sat[4].arcflag[0], 1);
}

TEST_F(BookTest, FinishClearsSlipFlagsAndResetsDiaArcsOnlyWithResetInTheModeWord) {
    struct Case {
        const char* word;
        bool reset;
    } cases[] = {{"batchRESET", true}, {"batch", false}};
    for (const Case& c : cases) {
        std::snprintf(deploy().dia_mode, sizeof(deploy().dia_mode), "%s", c.word);
        SrifFilter f({station("AAAA")}, 30.0);
        init(f, 59025, 0.0);
        feed(f, 0, rows_of({0, 1}));
        f.v_onAddAmbt();
        f.m_stations[0].sat[3].arcflag[1] = 1;
        f.m_slipsets.push_back({0, 1, 0});
        f.v_onFinish();
        const StationSat* s = f.m_stations[0].sat;
        EXPECT_EQ(s[3].arcflag[1], 0);
        EXPECT_EQ(s[0].newamb[0], 0) << "served";
        EXPECT_EQ(s[2].newamb[0], 1) << "not served";
        EXPECT_EQ(s[1].newamb[0], c.reset ? 1 : 0) << c.word;
        EXPECT_TRUE(f.m_slipsets.empty());
        EXPECT_EQ(f.m_stations[0].obs_count, 0);
        EXPECT_EQ(f.m_stations[0].obs_values, nullptr);
        EXPECT_DOUBLE_EQ(f.m_tlast, 59025.0);
    }
}

TEST_F(BookTest, SortPutsTheLargestFirstAndMarkedRowsLast) {
    SrifFilter f({station("AAAA")}, 30.0);
    double v[] = {1.0, -5.0, 3.0, 2.0};
    int order[] = {0, 1, 2, 3};
    int rows[] = {10, 11, 12, 13};
    int marked[14] = {};
    marked[11] = 1;
    f.m_sortRes(4, v, order, rows, marked);
    const int want[] = {2, 3, 0, 1};
    for (int i = 0; i < 4; i++) EXPECT_EQ(order[i], want[i]) << i;
    EXPECT_EQ(v[3], -5.0);
}

// Five satellites with a receiver clock; in epoch 10 the phase of G03 jumps
// by a narrow-lane cycle (0.107 m). DIA opens a new ambiguity for it and
// keeps it: the clock estimates stay those of the same data without the
// slip, where without DIA they move by about a fifth of the jump.
TEST_F(BookTest, DiaDetectsAnInjectedSlipAndTheClockDoesNotJump) {
    Deploy& d = deploy();
    std::snprintf(d.dia_mode, sizeof(d.dia_mode), "batch");
    d.dia_batch_limit[0] = 4.0;
    d.dia_batch_limit[1] = 3.0;
    const double amb[5] = {3.1, -7.2, 11.3, 0.4, -2.5};
    struct Run {
        std::vector<double> clock;  // estimate minus truth
        std::vector<int> detected;  // epochs
    };
    auto run = [&](bool slip, bool dia, bool told = false) {
        d.sw_dia = dia;
        SrifFilter f({station("AAAA")}, 30.0);
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 1.0);
        Run r;
        for (int e = 0; e < 20; e++) {
            const double clock = 100.0 + 3.0 * e;
            std::vector<Row> rows;
            for (int k = 0; k < 5; k++) {
                const double jump = slip && k == 2 && e >= 10 ? 0.107 : 0.0;
                rows.push_back({k, 0, 2, clock + amb[k] + jump + 0.003 * noise(rng), 1.0 / 0.003});
                rows.push_back({k, 0, 1, clock + 0.3 * noise(rng), 1.0 / 0.3});
            }
            init(f, 59025, 30.0 * e);
            feed(f, 0, rows);
            if (told && e == 10) f.m_stations[0].sat[2].newamb[0] = 1;  // the slip known beforehand
            testing::internal::CaptureStdout();
            f.v_onAddAmbt();
            f.v_onAddObsMatrix();
            f.v_onFilterEstimate();
            for (const auto& s : f.m_slipsets) {
                EXPECT_EQ(s[0], 0);
                EXPECT_EQ(s[1], 2);
                EXPECT_EQ(s[2], 0);
                r.detected.push_back(e);
            }
            r.clock.push_back(f.m_pamts[0].xest - clock);
            f.v_onFinish();
            f.v_onDelAmbt();
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(f.nc, 5) << "a replaced ambiguity leaves at the end of its epoch";
        }
        return r;
    };
    const Run clean = run(false, true), slipped = run(true, true), plain = run(true, false);
    // The column DIA brings into the triangle gives the solution of a new
    // arc started in the slip's epoch, and the reset keeps it so: the arc is
    // afloat afterwards as if it had been told of the slip beforehand (only
    // the new ambiguity's weak prior on the jump differs).
    const Run told = run(true, false, true);
    for (int e = 0; e < 20; e++) EXPECT_NEAR(slipped.clock[e], told.clock[e], e <= 10 ? 1e-6 : 1e-5) << "epoch " << e;
    EXPECT_TRUE(clean.detected.empty());
    ASSERT_EQ(slipped.detected, std::vector<int>{10});
    for (int e = 0; e < 20; e++) {
        ASSERT_TRUE(std::isfinite(slipped.clock[e]));
        // after the slip one satellite's phase starts afresh
        EXPECT_NEAR(slipped.clock[e], clean.clock[e], e < 10 ? 1e-9 : 0.015) << "epoch " << e;
    }
    EXPECT_NEAR(slipped.clock[10], clean.clock[10], 0.005);
    EXPECT_GT(std::fabs(plain.clock[10] - clean.clock[10]), 0.015) << "the jump moves the clock without DIA";
    const std::string log = slurp(stat);
    EXPECT_NE(log.find("[AAAA G03 0 "), std::string::npos) << log;
    EXPECT_NE(log.find("DIA batch detecting slip"), std::string::npos) << log;
    EXPECT_NE(log.find("[DIA reset value AAAA G03 L1 "), std::string::npos) << log;
}

// A slip flagged on an epoch the filter cannot use (here: no observation
// list at all, as with too few satellites or no clock sample) starts the
// satellite's new arc at its next used epoch instead of being lost.
TEST_F(BookTest, SlipFlagsOfAnUnusedEpochStartTheArcAtTheNextUsedOne) {
    SrifFilter f({station("AAAA")}, 30.0);
    epoch(f, 59025, 0.0, rows_of({0, 1, 2, 3, 4}));
    SrifPamt* old = slot(f, 0, 2, 0);
    ASSERT_NE(old, nullptr);
    init(f, 59025, 30.0);
    feed(f, 0, {});
    f.m_stations[0].sat[2].arcflag[1] = 1;  // as the "_SLIP" event sets it
    testing::internal::CaptureStdout();
    f.m_formcomb_obs();
    f.v_onAddAmbt();
    f.v_onAddObsMatrix();
    f.v_onFilterEstimate();
    f.v_onFinish();
    f.v_onDelAmbt();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.m_stations[0].sat[2].arcflag[1], 0);
    EXPECT_EQ(f.m_stations[0].sat[2].newamb[0], 1) << "kept for the next used epoch";
    EXPECT_EQ(slot(f, 0, 2, 0), old);
    epoch(f, 59025, 60.0, rows_of({0, 1, 2, 3, 4}));
    EXPECT_NE(slot(f, 0, 2, 0), old) << "a new arc";
    EXPECT_EQ(f.m_stations[0].sat[2].newamb[0], 0);
    EXPECT_EQ(f.nc, 5);
}

// A code 150 km off (a slip of a millisecond clock jump the filter was not
// told of) is refused and counted; the estimate is the one without it.
TEST_F(BookTest, KilometreResidualsAreRefusedAndCounted) {
    auto run = [&](bool gross) {
        SrifFilter f({station("AAAA")}, 30.0);
        for (int e = 0; e < 3; e++) {
            std::vector<Row> rows;
            for (int k = 0; k < 5; k++) {
                rows.push_back({k, 0, 2, 100.0 + 0.01 * k, 1.0 / 0.003});
                const bool broken = e == 2 && k == 3;
                if (broken && !gross) continue;
                rows.push_back({k, 0, 1, 100.0 + (broken ? 1.5e5 : 0.1 * k), 1.0 / 0.3});
            }
            const std::string out = epoch(f, 59025, 30.0 * e, rows);
            if (gross && e == 2) EXPECT_NE(out.find("G04 code residual"), std::string::npos) << out;
        }
        return std::make_pair(f.m_pamts[0].xest, f.m_nrefused);
    };
    const auto clean = run(false), bad = run(true);
    EXPECT_EQ(clean.second, 0);
    EXPECT_EQ(bad.second, 1);
    EXPECT_NEAR(bad.first, clean.first, 1e-6);
}

// Phases whose products were interpolated between sparse clock samples:
// centimetres of independent error on every satellite against an a-priori
// sigma of 3 mm. No slip is "found" in that noise (once about one per
// satellite and hour, each a reset), and a real slip still is.
TEST_F(BookTest, DiaFindsNoSlipsInClockNoiseButStillTheRealOne) {
    Deploy& d = deploy();
    algotest::small_filter(d, 8);
    d.satellites.assign(8, Satellite());
    std::snprintf(d.dia_mode, sizeof(d.dia_mode), "batch");
    d.dia_batch_limit[0] = 4.0;
    d.dia_batch_limit[1] = 2.0;
    d.sw_dia = true;
    SrifFilter f({station("AAAA")}, 30.0);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int> found;
    for (int e = 0; e < 60; e++) {
        std::vector<Row> rows;
        for (int k = 0; k < 8; k++) {
            const double slip = k == 5 && e >= 50 ? 0.5 : 0.0;
            rows.push_back({k, 0, 2, 50.0 + k + slip + 0.04 * noise(rng), 1.0 / 0.003});
            rows.push_back({k, 0, 1, 50.0 + 0.3 * noise(rng), 1.0 / 0.3});
        }
        init(f, 59025, 30.0 * e);
        feed(f, 0, rows);
        testing::internal::CaptureStdout();
        f.v_onAddAmbt();
        f.v_onAddObsMatrix();
        f.v_onFilterEstimate();
        for (const auto& r : f.m_slipsets) found.push_back(100 * e + r[1]);
        f.v_onFinish();
        f.v_onDelAmbt();
        testing::internal::GetCapturedStdout();
    }
    // the old test (the epoch's sigma above its limit opening the largest
    // residual) found about one slip per epoch here
    int noise_found = 0;
    for (int x : found) noise_found += x < 5000;
    EXPECT_LE(noise_found, 2);
    EXPECT_NE(std::find(found.begin(), found.end(), 5005), found.end()) << "the slip of epoch 50";
}

TEST_F(BookTest, DiaWithoutAnySigmaYetTestsNothing) {
    Deploy& d = deploy();
    d.sw_dia = true;
    std::snprintf(d.dia_mode, sizeof(d.dia_mode), "batch");
    d.dia_batch_limit[0] = 4.0;
    d.dia_batch_limit[1] = 3.0;
    SrifFilter f({station("AAAA")}, 30.0);
    init(f, 59025, 0.0);
    std::vector<Row> rows;
    for (int k = 0; k < 5; k++) rows.push_back({k, 0, 2, 1.0, 100.0});  // phase only: fits exactly
    feed(f, 0, rows);
    testing::internal::CaptureStdout();
    f.v_onAddAmbt();
    f.v_onAddObsMatrix();
    f.v_onFilterEstimate();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(f.m_slipsets.empty());
    EXPECT_EQ(f.nc, 5);
    for (int c = 0; c < f.imtx; c++)
        for (int r = c + 1; r <= f.imtx + f.nobs; r++) EXPECT_EQ(f.infs(r, c), 0.0) << r << "," << c;
    EXPECT_TRUE(std::isfinite(f.m_pamts[0].xest));
    // neither the running mean nor the epoch's sigma: no test value at all
    f.m_sig0 = f.m_sig0mean = 0.0;
    f.m_resi[0] = 1.0;  // a residual that would be infinitely significant
    f.m_onDia_batch();
    EXPECT_TRUE(f.m_slipsets.empty());
    EXPECT_EQ(f.nc, 5);
}

TEST_F(BookTest, UnknownDiaModeEndsTheRun) {
    Deploy& d = deploy();
    std::snprintf(d.dia_mode, sizeof(d.dia_mode), "search");
    SrifFilter f({station("AAAA")}, 30.0);
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    EXPECT_THROW(f.m_onDia(), FatalExit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("diamode = search,unknown dia mode"), std::string::npos) << out;
}

}  // namespace
