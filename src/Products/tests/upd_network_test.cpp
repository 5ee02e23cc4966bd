// The network phase-delay estimators on a synthetic network: injected
// satellite delays come back in the daily product up to each system's
// datum, the residual histograms sit at the centre, low-noise data fixes
// completely; and the estimators' rules one by one (collections, fixing
// pass, holds, product files, outside lists).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Log.h"
#include "Config/Utils/Logtrace.h"
#include "Products/Upd_network_if.h"
#include "Products/Upd_network_raw.h"
#include "Products/UpdWlsolver.h"
#include "test_services.h"
#include "upd_simnet.h"

using namespace felmar;

namespace {

std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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
    std::istringstream in(slurp(path));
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
    std::string fcb() const { return slurp(dir.str() + "/fcb_2022001"); }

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
                    if (bins[j]) EXPECT_NEAR(j, 50, 10) << kind << sys;
                }
                EXPECT_EQ(n2, s.nsta * (sys == 'G' ? s.ngps : s.ngal)) << kind << sys;
                EXPECT_NEAR(sum / n2, 50.0, 1.5) << kind << sys;
            }
        EXPECT_EQ(slurp(dir.str() + "/upd_res_G_wl").substr(0, 6), " 0.020");
    }
}

}  // namespace
