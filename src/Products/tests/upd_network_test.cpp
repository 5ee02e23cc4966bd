// The network phase-delay estimators on a synthetic network: injected
// satellite delays come back in the daily product up to each system's
// datum, the residual histograms sit at the centre, low-noise data fixes
// completely; and the estimators' rules one by one (collections, fixing
// pass, holds, product files, outside lists).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Log.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/Qc.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"
#include "Products/Upd_network_if.h"
#include "Products/Upd_network_raw.h"
#include "Products/UpdWlsolver.h"
#include "test_services.h"
#include "upd_simnet.h"

using namespace felmar;

namespace {

// One product line's values by satellite: EWL, WL, NL.
using Product = std::map<std::string, std::vector<double>>;

Product read_fcb(const std::string& text, double sod) {
    Product out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int mjd = 0;
        double s = 0, e = 0, w = 0, n = 0;
        char sat[8] = {0};
        if (std::sscanf(line.c_str(), "%d %lf %7s   EWL: %lf   WL: %lf    NL: %lf", &mjd, &s, sat, &e, &w, &n) != 6)
            continue;
        if (s == sod) out[sat] = {e, w, n};
    }
    return out;
}

struct Rate {
    int fixed = -1, cand = -1;
};
// The last rate line of the label ("ewl", "wl", "nl") in the console text.
Rate rate_of(const std::string& out, const std::string& label) {
    Rate r;
    const std::string key = "]:" + label + " fixing rate: ";
    size_t p = out.rfind(key);
    if (p != std::string::npos) std::sscanf(out.c_str() + p + key.size(), "%d %d", &r.fixed, &r.cand);
    return r;
}

std::vector<int> histogram(const std::string& path) {
    std::vector<int> bins;
    std::istringstream in(testsupport::FileText(path));
    std::string line;
    std::getline(in, line);
    int j = 0, c = 0;
    while (in >> j >> c) bins.push_back(c);
    return bins;
}

class Network : public ::testing::Test {
protected:
    void SetUp() override {
        saved = settings();
        savedKv = KvContainer::kvs;
        KvContainer::kvs.clear();
    }
    void TearDown() override {
        Log& log = Logtrace::s_defaultlogger;
        const std::string f = KvContainer::getv("UPD_FILE");
        if (!f.empty()) log.m_closeLog(f.c_str());
        KvContainer::kvs = savedKv;
        drop_settings();
        settings_rw() = saved;
    }
    // Builds the estimator over the spec's network and fills its station
    // filters; the estimator owns them.
    template <class Net>
    std::unique_ptr<Net> build(const simnet::Spec& s) {
        const std::string f = KvContainer::getv("UPD_FILE");
        if (!f.empty()) Logtrace::s_defaultlogger.m_closeLog(f.c_str());
        KvContainer::kvs.clear();
        spec = s;
        simnet::configure(s, dir.str());
        t = simnet::truth(s);
        auto net = std::make_unique<Net>(simnet::stations(s.nsta), 30.0);
        std::mt19937 rng(s.seed + 1);
        int k = 0;
        for (SrifFilter* sf : net->station_filters) simnet::fill(*sf, k++, s, t, rng);
        net->m_mjd = simnet::kMjd;
        net->m_sod = 3600.0;
        return net;
    }
    template <class F>
    std::string console(F f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
    std::string fcb() const { return testsupport::FileText(dir.str() + "/fcb_2022001"); }

    // Each system's values against its first satellite with a value: the
    // largest distance (cycles, modulo integers) from the expected ones.
    double worst(const Product& p, int slot, const std::function<double(int)>& expected, int& count) {
        const Deploy& d = settings();
        double w = 0.0;
        count = 0;
        for (char sys : {'G', 'E'}) {
            int ref = -1;
            for (int i = 0; i < d.nprn; i++) {
                if (d.cprn[i][0] != sys) continue;
                auto it = p.find(d.cprn[i]);
                if (it == p.end() || it->second[slot] == 999.0) continue;
                if (ref < 0) {
                    ref = i;
                    continue;
                }
                const double est = it->second[slot] - p.at(d.cprn[ref])[slot];
                w = std::max(w, std::fabs(simnet::frac(est - (expected(i) - expected(ref)))));
                count++;
            }
        }
        return w;
    }

    testsupport::TempDir dir;
    Deploy saved;
    std::map<std::string, std::string> savedKv;
    simnet::Spec spec;
    simnet::Truth t;
};

TEST_F(Network, InjectedDelaysComeBackUpToTheDatum) {
    struct Case {
        const char* name;
        bool raw;
        const char* n1_type;
        bool ewl;  // raw with L5: the extra-wide lane is estimated
        bool nl_carries_wl;  // narrow lane formed with the fixed wide-lane integer
    } cases[] = {
        {"ionosphere-free", false, "NL", false, true},
        {"raw, combined narrow lane", true, "NL", true, true},
        {"raw, first-frequency narrow lane", true, "raw", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simnet::Spec s;
        s.raw = c.raw;
        s.n1_type = c.n1_type;
        std::string out;
        if (c.raw) {
            auto net = build<Upd_network_raw>(s);
            out = console([&] { net->m_process(); });
        } else {
            auto net = build<Upd_network_if>(s);
            out = console([&] { net->m_process(); });
        }
        const Product p = read_fcb(fcb(), 3600.0);
        ASSERT_EQ(p.size(), 16u) << fcb();
        int n = 0;
        if (c.ewl) {
            EXPECT_LT(worst(p, 0, [&](int i) { return t.ewl[i]; }, n), 0.02);
            EXPECT_EQ(n, 9);  // GPS only: Galileo has no third frequency
        } else {
            for (auto& [sat, v] : p) EXPECT_EQ(v[0], 999.0) << sat;
        }
        EXPECT_LT(worst(p, 1, [&](int i) { return t.wl[i]; }, n), 0.02);
        EXPECT_EQ(n, 14);
        // The narrow lane rests on the fixed wide-lane integers, so what it
        // must carry is the injected narrow-lane delay plus the injected
        // wide-lane delay, with the product's integers, over (gamma - 1);
        // the first-frequency form has the product's wide lane held in it.
        const Deploy& d = settings();
        std::vector<double> expected(d.nprn);
        for (char sys : {'G', 'E'}) {
            int ref = -1;
            for (int i = 0; i < d.nprn; i++) {
                if (d.cprn[i][0] != sys) continue;
                const double upd = p.at(d.cprn[i])[1];
                if (ref < 0) ref = i;
                const double k = 1.0 / (d.amb_wl.ratio[simnet::sys_slot(sys)] - 1.0);
                const double ki = std::round(upd - t.wl[i] - (p.at(d.cprn[ref])[1] - t.wl[ref]));
                expected[i] = t.nl[i] + (t.wl[i] + ki - (c.nl_carries_wl ? 0.0 : upd)) * k;
            }
        }
        EXPECT_LT(worst(p, 2, [&](int i) { return expected[i]; }, n), 0.02) << fcb();
        EXPECT_EQ(n, 14);
        // low noise: every candidate of every kind is fixed
        for (const char* label : {"ewl", "wl", "nl"}) {
            if (std::string(label) == "ewl" && !c.ewl) continue;
            const Rate r = rate_of(out, label);
            EXPECT_EQ(r.cand, s.nsta * (std::string(label) == "ewl" ? s.ngps : s.ngps + s.ngal)) << label << "\n" << out;
            EXPECT_EQ(r.fixed, r.cand) << label << "\n" << out;
        }
        // histograms: 100 bins around 50
        for (const char* kind : {"wl", "n1"})
            for (char sys : {'G', 'E'}) {
                const auto bins = histogram(dir.str() + "/upd_res_" + std::string(1, sys) + "_" + kind);
                ASSERT_EQ(bins.size(), 100u) << kind << sys;
                double sum = 0, n2 = 0;
                for (int j = 0; j < 100; j++) {
                    sum += j * bins[j];
                    n2 += bins[j];
                    if (bins[j]) {
                        EXPECT_NEAR(j, 50, 10) << kind << sys;
                    }
                }
                EXPECT_EQ(n2, s.nsta * (sys == 'G' ? s.ngps : s.ngal)) << kind << sys;
                EXPECT_NEAR(sum / n2, 50.0, 1.5) << kind << sys;
            }
        EXPECT_EQ(testsupport::FileText(dir.str() + "/upd_res_G_wl").substr(0, 6), " 0.020");
    }
}

}  // namespace

namespace {

// One station filter (or a few) with hand-set ambiguities.
class Rules : public Network {
protected:
    template <class Net>
    std::unique_ptr<Net> small(bool raw, int nsta = 1, int ngps = 5) {
        simnet::Spec s;
        s.nsta = nsta;
        s.ngps = ngps;
        s.ngal = 0;
        s.raw = raw;
        s.three = false;
        return build<Net>(s);
    }
    static SrifPamt* amb(SrifFilter* sf, int isat, int slot) { return ambfix::amb_param(*sf, isat, slot); }
    // span in seconds ending at the filter's epoch, mean elevation (radians)
    static void shape(SrifPamt* p, double span, double elev) {
        p->tspan1 = simnet::kMjd + 3600.0 / 86400.0;
        p->tspan0 = p->tspan1 - span / 86400.0;
        p->nuse = 1;
        p->elesum = elev;
    }
    static std::map<std::string, double>& table(SrifFilter* sf, const char* kind) {
        return sf->m_ambfix[sf->m_stations[0].name][kind];
    }
    // A product of the kind at the network's epoch: value v for every
    // configured satellite in sats.
    void product(Upd_network& net, const char* kind, double v, std::vector<int> sats) {
        Upd_comb rec;
        rec.mjd = simnet::kMjd;
        rec.sod = 3600.0;
        for (int i : sats) {
            rec.combval[i] = v;
            rec.combstd[i] = 0.01;
        }
        net.m_updstore->v_inputComb("comb", kind, rec);
    }
};

TEST_F(Rules, WideLaneCollectionTakesBoundaryArcsAndPairs) {
    const double cut = 10.0 * simnet::kDeg;
    struct Case {
        const char* name;
        bool raw;
        double span_a, elev_a, span_b, elev_b;
        bool drop_b;  // raw: the second slot empty
        bool taken;
    } cases[] = {
        {"span equal to the minimum", false, 600.0, 0.5, 0, 0, false, true},
        {"span just short", false, 599.9, 0.5, 0, 0, false, false},
        {"elevation equal to the cut-off", false, 3600.0, cut, 0, 0, false, true},
        {"elevation just below", false, 3600.0, cut - 1e-9, 0, 0, false, false},
        {"raw pair", true, 3600.0, 0.6, 1800.0, 0.4, false, true},
        {"raw second slot short", true, 3600.0, 0.6, 599.0, 0.4, false, false},
        {"raw second slot low", true, 3600.0, 0.6, 1800.0, cut / 2, false, false},
        {"raw second slot empty", true, 3600.0, 0.6, 1800.0, 0.4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdAmbMap coll;
        SrifFilter* sf = nullptr;
        std::unique_ptr<Upd_network> net;
        if (c.raw) {
            auto n = small<Upd_network_raw>(true);
            sf = n->station_filters.front();
            shape(amb(sf, 0, 0), c.span_a, c.elev_a);
            shape(amb(sf, 0, 1), c.span_b, c.elev_b);
            if (c.drop_b) sf->m_pamtslot[1] = nullptr;
            n->m_collect_wlambs_sf_ex({"S000"}, "wl", coll, sf, false);
            net = std::move(n);
        } else {
            auto n = small<Upd_network_if>(false);
            sf = n->station_filters.front();
            shape(amb(sf, 0, 1), c.span_a, c.elev_a);
            n->m_collect_wlambs_sf_ex({"S000"}, "wl", coll, sf, false);
            net = std::move(n);
        }
        const bool taken = coll["S000"].count("G01") == 1;
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(coll["S000"].size(), 5u - (c.taken ? 0 : 1));  // the others are plain arcs
        if (taken && c.raw) {
            const Upd_ambep& r = coll["S000"]["G01"];
            EXPECT_DOUBLE_EQ(r.elevation, 0.4);
            EXPECT_DOUBLE_EQ(r.t_first, amb(sf, 0, 1)->tspan0);  // the later start
            EXPECT_DOUBLE_EQ(r.value, amb(sf, 0, 0)->xest - amb(sf, 0, 1)->xest);
        }
        // with fixing off the kind's table is emptied and nothing counted
        EXPECT_TRUE(table(sf, "wl").empty());
        EXPECT_EQ(sf->m_nfixed + sf->m_ncand, 0);
    }
}

TEST_F(Rules, StationsWithoutAFilterStillCountInTheStationList) {
    simnet::Spec s;
    s.nsta = 3;
    s.ngps = 5;
    s.ngal = 0;
    simnet::configure(s, dir.str());
    auto st = simnet::stations(3);
    st[0].posmode[0] = 'R';  // not a network station: no filter
    Upd_network_if net(st, 30.0);
    ASSERT_EQ(net.station_filters.size(), 2u);
    EXPECT_EQ(net.station_filters.front()->m_stations[0].name, "S001");
    t = simnet::truth(s);
    std::mt19937 rng(3);
    for (SrifFilter* sf : net.station_filters) simnet::fill(*sf, 0, s, t, rng);
    UpdAmbMap coll;
    net.m_collect_wlambs_sf_ex({"S000", "S001", "S002"}, "wl", coll, net.station_filters.front(), false);
    EXPECT_EQ(coll["S001"]["G03"].ista, 1);
    net.m_collect_wlambs_sf_ex({"S000"}, "wl", coll, net.station_filters.back(), false);
    EXPECT_EQ(coll["S002"]["G03"].ista, -1);
    EXPECT_EQ(Upd_network::m_index_list({"a", "b", "b"}, "b"), 1);
    EXPECT_EQ(Upd_network::m_index_list({"a"}, "c"), -1);
}

TEST_F(Rules, FixingPassRoundsBinsAndNeedsThreeQuartersAccepted) {
    // G01..G04 sit on integers against the product; G05 carries x.
    struct Case {
        double x;
        int N, bin;
        bool fixed;
    } cases[] = {
        {2.5, 3, 25, false},   // halves away from zero: f = -0.5
        {-2.5, -3, 75, false}, // f = +0.5
        {4.25, 4, 63, false},  // |f| equal to the threshold 0.25
        {-0.8, -1, 60, true},  // rejected from the mean, still fixed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        {
            // every odd value is rejected from the mean, which stays 0
            double x[5] = {3, -7, 0, 12, c.x}, w[5] = {1, 1, 1, 1, 1}, m = 0, sg = 0, sm = 0;
            int fl[5] = {0}, r = 0;
            Qc::Qc_proxEstFrc(1, x, w, fl, 5, &r, &m, &sg, &sm);
            ASSERT_EQ(r, 1);
            ASSERT_NE(fl[4], 0);
        }
        auto net = small<Upd_network_if>(false);
        SrifFilter* sf = net->station_filters.front();
        product(*net, "wl", 0.1, {0, 1, 2, 3, 4});
        const double ints[] = {3, -7, 0, 12};
        for (int i = 0; i < 4; i++) amb(sf, i, 1)->xest = 0.1 + ints[i];
        amb(sf, 4, 1)->xest = 0.1 + c.x;
        UpdAmbMap coll;
        net->m_collect_wlambs_sf_ex({"S000"}, "wl", coll, sf, true);
        auto& T = table(sf, "wl");
        ASSERT_EQ(T.count("G01"), 1u);
        EXPECT_NEAR(T["G01_full"] - T["G01"], 0.1, 1e-12);  // the mean fraction is 0 here
        EXPECT_EQ(T["G01_ifab"], 3.0);
        EXPECT_EQ(T.count("G05"), c.fixed ? 1u : 0u);
        if (c.fixed) {
            EXPECT_EQ(T["G05"], c.N);
        }
        EXPECT_EQ(sf->m_ncand, 5);
        EXPECT_EQ(sf->m_nfixed, c.fixed ? 5 : 4);
        EXPECT_EQ(net->res_hist[0][0][50], 4);
        EXPECT_EQ(net->res_hist[0][0][c.bin], 1);
    }
    // A common fraction is taken out before rounding and put back in "_full".
    {
        auto net = small<Upd_network_if>(false);
        SrifFilter* sf = net->station_filters.front();
        product(*net, "wl", 0.1, {0, 1, 2, 3, 4});
        for (int i = 0; i < 5; i++) amb(sf, i, 1)->xest = 0.1 + 0.3 + 2 * i - 4;  // d = 0.3 + integer
        UpdAmbMap coll;
        net->m_collect_wlambs_sf_ex({"S000"}, "wl", coll, sf, true);
        auto& T = table(sf, "wl");
        for (int i = 0; i < 5; i++) {
            const std::string name = settings().cprn[i];
            EXPECT_EQ(T[name], 2 * i - 4) << name;
            EXPECT_NEAR(T[name + "_full"], 2 * i - 4 + 0.1 + 0.3, 1e-9) << name;
        }
        EXPECT_EQ(net->res_hist[0][0][50], 5);
    }
    // Four candidates with one far off: 3/4 is not above 0.75.
    auto net = small<Upd_network_if>(false, 1, 4);
    SrifFilter* sf = net->station_filters.front();
    product(*net, "wl", 0.0, {0, 1, 2, 3});
    for (int i = 0; i < 3; i++) amb(sf, i, 1)->xest = i;
    amb(sf, 3, 1)->xest = 5.45;
    {
        double x[4] = {0, 1, 2, 5.45}, w[4] = {1, 1, 1, 1}, m = 0, sg = 0, sm = 0;
        int fl[4] = {0}, r = 0;
        Qc::Qc_proxEstFrc(1, x, w, fl, 4, &r, &m, &sg, &sm);
        ASSERT_EQ(r, 1) << "the sample needs exactly one rejection";
    }
    UpdAmbMap coll;
    net->m_collect_wlambs_sf_ex({"S000"}, "wl", coll, sf, true);
    EXPECT_EQ(coll["S000"].size(), 4u);
    EXPECT_TRUE(table(sf, "wl").empty());
    EXPECT_EQ(sf->m_ncand + sf->m_nfixed, 0);
    int total = 0;
    for (int j = 0; j < 100; j++) total += net->res_hist[0][0][j];
    EXPECT_EQ(total, 0);
    // A satellite without a product value is collected, not a candidate.
    net = small<Upd_network_if>(false, 1, 4);
    sf = net->station_filters.front();
    product(*net, "wl", 0.0, {0, 1, 2});
    net->m_collect_wlambs_sf_ex({"S000"}, "wl", coll, sf, true);
    EXPECT_EQ(coll["S000"].count("G04"), 1u);
    EXPECT_EQ(sf->m_ncand, 3);
}

TEST_F(Rules, NarrowLanesNeedTheirWideLaneLevel) {
    // level of G01's wide lane (-1: no entry) -> taken by the three forms
    struct Case {
        double level;
        bool if_form, first_freq, nl_form;
    } cases[] = {{3.0, true, true, true}, {2.0, false, false, true}, {1.0, false, false, false},
                 {-1.0, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        for (int form = 0; form < 3; form++) {
            std::unique_ptr<Upd_network> net;
            UpdAmbMap coll;
            SrifFilter* sf = nullptr;
            auto prepare = [&](SrifFilter* f) {
                sf = f;
                auto& T = table(sf, "wl");
                for (int i = 1; i < 5; i++) {
                    T[settings().cprn[i]] = 2;
                    T[settings().cprn[i] + "_ifab"] = 3.0;
                }
                if (c.level >= 0) {
                    T["G01"] = 4;
                    T["G01_ifab"] = c.level;
                }
                // a single-epoch arc: the narrow lane has no span test
                for (int slot = 0; slot < 2; slot++)
                    if (amb(sf, 0, slot)) shape(amb(sf, 0, slot), 0.0, 0.7);
            };
            if (form == 0) {
                auto n = small<Upd_network_if>(false);
                prepare(n->station_filters.front());
                n->m_collect_nlambs_sf_ex({"S000"}, coll, sf, false);
                net = std::move(n);
            } else {
                auto n = small<Upd_network_raw>(true);
                prepare(n->station_filters.front());
                if (form == 1)
                    n->m_collect_nlambs_sf_ex({"S000"}, coll, sf, false);
                else
                    n->m_collect_NLambs_sf_ex({"S000"}, coll, sf, false);
                net = std::move(n);
            }
            const bool want = form == 0 ? c.if_form : form == 1 ? c.first_freq : c.nl_form;
            EXPECT_EQ(coll["S000"].count("G01"), want ? 1u : 0u) << "form " << form;
            EXPECT_EQ(coll["S000"].size(), 4u + (want ? 1 : 0)) << "form " << form;
            EXPECT_FALSE(table(sf, "wl").empty()) << "the wide-lane table is only read";
        }
    }
}

TEST_F(Rules, CombinedNarrowLaneTakesTheFirstElevationAndTheCommonSpan) {
    const double cut = 10.0 * simnet::kDeg;
    for (double elev_b : {0.3, cut - 1e-6}) {
        auto net = small<Upd_network_raw>(true);
        SrifFilter* sf = net->station_filters.front();
        auto& T = table(sf, "wl");
        T["G01"] = 1;
        T["G01_ifab"] = 3.0;
        shape(amb(sf, 0, 0), 3600.0, 0.9);
        shape(amb(sf, 0, 1), 1200.0, elev_b);
        UpdAmbMap coll;
        net->m_collect_NLambs_sf_ex({"S000"}, coll, sf, false);
        if (elev_b < cut) {
            EXPECT_EQ(coll["S000"].count("G01"), 0u);
            continue;
        }
        const Upd_ambep& r = coll.at("S000").at("G01");
        EXPECT_DOUBLE_EQ(r.elevation, 0.9);
        EXPECT_DOUBLE_EQ(r.t_first, amb(sf, 0, 1)->tspan0);
        EXPECT_DOUBLE_EQ(r.t_last, amb(sf, 0, 1)->tspan1);
    }
}

TEST_F(Rules, NarrowLaneFixingWritesLevelFiveWithoutFull) {
    auto net = small<Upd_network_if>(false);
    SrifFilter* sf = net->station_filters.front();
    auto& W = table(sf, "wl");
    const Deploy& d = settings();
    const double lnl = d.amb_wl.nl[0], k = 1.0 / (d.amb_wl.ratio[0] - 1.0);
    for (int i = 0; i < 5; i++) {
        W[d.cprn[i]] = i;
        W[d.cprn[i] + "_ifab"] = 3.0;
        // narrow lane 0.2 + integer against a product of 0.2
        amb(sf, i, 0)->xest = lnl * (0.2 + 10 * i + i * k);
    }
    product(*net, "n1", 0.2, {0, 1, 2, 3, 4});
    UpdAmbMap coll;
    net->m_collect_nlambs_sf_ex({"S000"}, coll, sf, true);
    auto& T = table(sf, "n1");
    EXPECT_EQ(sf->m_nfixed, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(T[d.cprn[i]], 10 * i);
        EXPECT_EQ(T[d.cprn[i] + "_ifab"], 5.0);
        EXPECT_EQ(T.count(d.cprn[i] + "_full"), 0u);
    }
    EXPECT_EQ(net->res_hist[1][0][50], 5);  // "n1" after "wl": block 1
}

TEST_F(Rules, HoldsNeedTheLevelOfTheirKind) {
    // kind, level written, held
    struct Case {
        bool raw;
        const char* kind;
        double level;
        bool held;
    } cases[] = {
        {false, "wl", 3.0, true}, {false, "wl", 2.999, false},
        {true, "wl", 3.0, true},  {true, "wl", 2.0, false},
        {true, "ewl", 2.0, true}, {true, "ewl", 1.999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.raw ? "raw " : "IF ") + c.kind + " " + std::to_string(c.level));
        std::unique_ptr<Upd_network> net;
        if (c.raw) {
            simnet::Spec s;
            s.nsta = 1;
            s.ngps = 5;
            s.ngal = 0;
            s.raw = true;
            net = build<Upd_network_raw>(s);  // with L5: the extra-wide lane exists
        } else {
            net = small<Upd_network_if>(false);
        }
        SrifFilter* sf = net->station_filters.front();
        const int a = c.raw && std::string(c.kind) == "ewl" ? 1 : 0, b = a + 1;
        auto value = [&] { return c.raw ? amb(sf, 0, a)->xest - amb(sf, 0, b)->xest : amb(sf, 0, 1)->xest; };
        const double before = value();
        const double F = std::round(before) + 0.37;
        auto& T = table(sf, c.kind);
        T["G01"] = std::round(before);
        T["G01_ifab"] = c.level;
        T["G01_full"] = F;
        net->m_constraint_infs(c.kind, sf);
        if (c.held)
            EXPECT_NEAR(value(), F, 1e-4);
        else
            EXPECT_DOUBLE_EQ(value(), before);
    }
}

TEST_F(Rules, EachEpochRestoresTheStationFilters) {
    simnet::Spec s;
    s.raw = true;
    auto net = build<Upd_network_raw>(s);
    std::vector<std::vector<double>> before;
    for (SrifFilter* sf : net->station_filters) {
        std::vector<double> v;
        for (int c = 0; c <= sf->imtx; c++)
            for (int r = 0; r < sf->imtx; r++) v.push_back(sf->infs(r, c));
        before.push_back(v);
    }
    console([&] { net->m_process(); });
    int k = 0;
    for (SrifFilter* sf : net->station_filters) {
        std::vector<double> v;
        for (int c = 0; c <= sf->imtx; c++)
            for (int r = 0; r < sf->imtx; r++) v.push_back(sf->infs(r, c));
        EXPECT_EQ(v, before[k++]) << sf->m_stations[0].name;
        // the wide lanes were held within the epoch
        EXPECT_GT(sf->m_nfixed, 0);
    }
}

TEST_F(Rules, KindsWithoutAmbiguitiesStillStoreAndWrite) {
    struct Case {
        const char* name;
        bool raw, afif;
        const char* wl_type;
        std::vector<std::string> kinds;
        std::vector<std::string> lines;  // rate lines printed
    } cases[] = {
        {"IF without AFIF", false, false, "raw", {"n1"}, {"nl"}},
        {"IF with AFIF", false, true, "raw", {"wl", "n1"}, {"wl", "nl"}},
        {"raw", true, false, "raw", {"ewl", "wl", "n1"}, {"ewl", "wl", "nl"}},
        {"raw, wide lane by MW", true, false, "mw", {"ewl", "wl", "n1"}, {"ewl", "nl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simnet::Spec s;
        s.raw = c.raw;
        s.afif = c.afif;
        s.three = false;
        simnet::configure(s, dir.str());
        std::snprintf(settings_rw().amb_wl.amb_type, 256, "%s", c.wl_type);
        auto st = simnet::stations(4, 'X');  // no station filters at all
        std::unique_ptr<Upd_network> net;
        if (c.raw)
            net = std::make_unique<Upd_network_raw>(st, 30.0);
        else
            net = std::make_unique<Upd_network_if>(st, 30.0);
        EXPECT_TRUE(net->station_filters.empty());
        EXPECT_EQ(std::vector<std::string>(net->kinds.begin(), net->kinds.end()), c.kinds);
        net->m_mjd = simnet::kMjd;
        net->m_sod = 30.0;
        const std::string out = console([&] { net->m_process(); });
        for (const char* label : {"ewl", "wl", "nl"}) {
            const bool want = std::find(c.lines.begin(), c.lines.end(), label) != c.lines.end();
            // no candidates anywhere: 0 of 0, the rate not a number
            const size_t at = out.find(std::string("]:") + label + " fixing rate: 0 0 ");
            EXPECT_EQ(at != std::string::npos, want) << label << "\n" << out;
            if (want) {
                EXPECT_NE(out.find("nan%", at), std::string::npos) << out;
            }
        }
        for (const std::string& k : c.kinds) EXPECT_EQ(net->m_updstore->m_countComb("comb", k.c_str()), 1u) << k;
        EXPECT_TRUE(std::filesystem::exists(dir.str() + "/fcb_2022001"));
        EXPECT_EQ(fcb(), "");
        EXPECT_EQ(histogram(dir.str() + "/upd_res_G_n1").size(), 100u);
        const std::string f = KvContainer::getv("UPD_FILE");
        Logtrace::s_defaultlogger.m_closeLog(f.c_str());
        KvContainer::kvs.clear();
        std::filesystem::remove(dir.str() + "/fcb_2022001");
    }
}

}  // namespace

namespace {

class Products : public Rules {
protected:
    // A result set: kind -> satellite index -> value.
    static std::map<std::string, Upd_comb> results(const std::map<std::string, std::map<int, double>>& v) {
        std::map<std::string, Upd_comb> out;
        for (auto& [kind, sats] : v)
            for (auto& [i, x] : sats) out[kind].combval[i] = x;
        return out;
    }
};

TEST_F(Products, DailyLinesShowEveryKindAndSwitchFilesByDay) {
    auto net = small<Upd_network_raw>(true);
    net->m_mjd = simnet::kMjd;
    net->m_sod = 30.0;
    auto r = results({{"wl", {{1, 0.123}}}, {"n1", {{2, -0.4567}}}, {"ewl", {{2, 0.25}}}});
    net->m_output(r);
    const std::string first =
        "59580     30.0 G02   EWL:  999.000   WL:    0.123    NL:  999.000\n"
        "59580     30.0 G03   EWL:    0.250   WL:  999.000    NL:   -0.457\n";
    EXPECT_EQ(fcb(), first);
    EXPECT_EQ(KvContainer::getv("UPD_TAG"), "1");
    EXPECT_EQ(KvContainer::getv("UPD_FILE"), dir.str() + "/fcb_2022001");
    // The next day, and the same day of year a year later: files of their own.
    for (int mjd : {simnet::kMjd + 1, simnet::kMjd + 365}) {
        net->m_mjd = mjd;
        auto one = results({{"n1", {{0, 0.5}}}});
        net->m_output(one);
    }
    EXPECT_EQ(fcb(), first) << "the first day keeps its own lines";
    EXPECT_EQ(testsupport::FileText(dir.str() + "/fcb_2022002"), "59581     30.0 G01   EWL:  999.000   WL:  999.000    NL:    0.500\n");
    EXPECT_EQ(testsupport::FileText(dir.str() + "/fcb_2023001"), "59945     30.0 G01   EWL:  999.000   WL:  999.000    NL:    0.500\n");
}

TEST_F(Products, OutsideListsAreReadOnceAndPublished) {
    auto net = small<Upd_network_raw>(true, 8, 5);
    const std::string wl = dir.str() + "/wl_all.txt";
    // the network's own wide lanes (shifted by a datum), G05 left out
    std::vector<double> list(5);
    {
        std::ofstream f(wl);
        f << "X99 0.5\nG02 0.1\n\nnot-a-line\n" << std::string(2000, 'G') << " 0.3\n";
        for (int i = 0; i < 4; i++) {
            list[i] = std::round((t.wl[i] + 0.05) * 1000.0) / 1000.0;
            f << settings().cprn[i] << "   " << list[i] << "\n";  // G02 again: the later line wins
        }
    }
    // no "ewl_all.txt": reported, published empty
    net->m_mjd = simnet::kMjd;
    net->m_sod = 3600.0;
    const std::string out = console([&] { net->m_process_papers(); });
    EXPECT_NE(out.find("[m_read_upd,74]:file = " + dir.str() + "//ewl_all.txt,can't open file to read!"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("wl_all.txt,1 lines without a satellite and a value skipped"), std::string::npos) << out;
    EXPECT_EQ(KvContainer::getv("upd_outter"), "set");
    Upd_comb got;
    net->m_updstore->m_inquireComb(simnet::kMjd, 3600.0, "comb", "wl", got);
    EXPECT_EQ(got.mjd, simnet::kMjd);
    for (int i = 0; i < 4; i++) EXPECT_EQ(got.combval[i], list[i]) << i;
    EXPECT_EQ(got.combval[4], 999.0);
    EXPECT_EQ(got.combstd[0], 0.01);
    Upd_comb e;
    net->m_updstore->m_inquireComb(simnet::kMjd, 3600.0, "comb", "ewl", e);
    EXPECT_EQ(e.combval[0], 999.0);
    // the narrow lane is solved from the network; the wide lanes held to the list
    Product p = read_fcb(fcb(), 3600.0);
    ASSERT_EQ(p.count("G01"), 1u) << fcb() << out;
    EXPECT_EQ(p.at("G01")[1], list[0]);
    EXPECT_NE(p.at("G03")[2], 999.0);
    EXPECT_EQ(rate_of(out, "wl").fixed, 8 * 4);
    EXPECT_NE(out.find("]:wl fixing rate: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/upd_res_G_wl")) << "no histograms here";
    // a changed list later changes nothing
    std::ofstream(wl) << "G01 0.4\n";
    net->m_sod = 3630.0;
    console([&] { net->m_process_papers(); });
    p = read_fcb(fcb(), 3630.0);
    ASSERT_EQ(p.count("G01"), 1u);
    EXPECT_EQ(p.at("G01")[1], list[0]);
}

}  // namespace
