// The real UPC short baseline (../shared/data): a virtual station placed at
// UPC2 and generated from UPC1 alone reproduces UPC2's own observations.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "../../Config/tests/config_fixture.h"
#include "gunzip.h"
#include "test_services.h"
#include "vrs_network_support.h"

namespace {

const std::string kData = testsupport::SharedData("rtk-upc-2010077-gage");
const std::string kGrid = testsupport::SharedData("models/gpt2w-1deg/gpt2_1w_from_5w.grd.gz");
constexpr double kL1 = 299792458.0 / 1575.42e6, kL2 = 299792458.0 / 1227.60e6;

// Per satellite RMS of virtual minus observed after the epoch's mean over the
// satellites (the two receivers' clocks) and, for phase, the satellite's mean.
std::map<std::string, double> rms(const vrsnet::Rinex3& virt, const vrsnet::Rinex3& obs, const char* vt,
                                  const char* ot, double scale, bool phase) {
    std::map<std::string, std::vector<double>> per;
    for (const auto& [sod, sats] : virt) {
        auto o = obs.find(sod);
        if (o == obs.end()) continue;
        std::map<std::string, double> d;
        for (const auto& [s, v] : sats) {
            auto os = o->second.find(s);
            if (os == o->second.end() || !v.count(vt) || !os->second.count(ot)) continue;
            d[s] = (v.at(vt) - os->second.at(ot)) * scale;
        }
        if (d.size() < 4) continue;
        double m = 0.0;
        for (auto& [s, x] : d) m += x;
        m /= d.size();
        for (auto& [s, x] : d) per[s].push_back(x - m);
    }
    std::map<std::string, double> out;
    for (auto& [s, xs] : per) {
        double mu = 0.0, q = 0.0;
        if (phase) {
            for (double x : xs) mu += x;
            mu /= xs.size();
        }
        for (double x : xs) q += (x - mu) * (x - mu);
        out[s] = std::sqrt(q / xs.size());
    }
    return out;
}

struct UpcRun {
    fixture::Config fx;
    bool ready = false;

    UpcRun() {
        Json::Value& c = fx.cfg["common"];
        c["time"] = "2010 3 18 5 10 0 600";  // 05:10-05:20
        c["interval"] = "1";
        c["freqobs"] = "GPS:L1_L2";
        c["freqused"] = "GPS:L1_L2";
        fx.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2";
        fx.cfg["path"]["broad"] = "broad/brdc-DDD-0.-YY-n";
        vrsnet::gps_satellites(fx, 32, " UPC1 K NONE CLK\n");
        // UPC1 at its header position, the antenna reference point
        fx.stacoo = fixture::Config::site_lines("UPC1", 4789013.0077, 176610.1555, 4195034.8091, "SEPT POLARX2",
                                                "TRM59800.00     NONE");
        fx.stacoo.replace(fx.stacoo.find("0.0000 0.0000 0.1000"), 20, "0.0000 0.0000 0.0000");
        ready = testsupport::Gunzip(kData + "/UPC10770.11o.gz", fx.at("obs/upc10770.10o")) &&
                testsupport::Gunzip(kGrid, fx.at("gptgrd_w.txt"));
        std::filesystem::copy_file(kData + "/brdc0770.11n", fx.at("broad/brdc0770.10n"));
        ready = ready && testsupport::Gunzip(kData + "/UPC20770.11o.gz", fx.at("upc2.o"));
    }
    testsupport::RunResult go(const std::string& xyz) {
        std::ofstream(fx.at("reqs.json")) << R"({"reqs": [["VUP2:UPC1", ")" << xyz << "\"]]}";
        const std::string cfg = fx.write();
        return testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode vrs '" + cfg +
                                "' -post -debug -vinput '" + fx.at("reqs.json") + "'");
    }
};

TEST(VrsUpc, VirtualStationAtUpc2FromUpc1ReproducesUpc2) {
    REQUIRE_SHARED_DATA(kData + "/UPC10770.11o.gz", kData + "/UPC20770.11o.gz", kData + "/brdc0770.11n", kGrid);
    UpcRun run;
    ASSERT_TRUE(run.ready);
    // UPC2's header position (the RTK baseline of the two headers holds to
    // 2 cm). What is left is mostly UPC2's own receiver clock: its satellites
    // sit at another true epoch than the virtual station's, which shares
    // UPC1's clock, and the epoch means below do not remove that.
    auto r = run.go("4789031.3284 176583.3954 4195015.1071");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("600 virtual epochs generated"), std::string::npos) << r.out;
    const vrsnet::Rinex3 virt = vrsnet::read_rinex3(run.fx.at("output/vup20770.10o"));
    const vrsnet::Rinex3 obs = vrsnet::read_rinex2(run.fx.at("upc2.o"), 18600.0, 19200.0);
    ASSERT_EQ(virt.size(), 600u);
    const struct {
        const char *vt, *ot;
        double scale, limit;
        bool phase;
    } kinds[] = {{"C1C", "C1", 1.0, 5.0, false},
                 {"C2W", "P2", 1.0, 5.0, false},
                 {"L1C", "L1", kL1, 0.08, true},
                 {"L2W", "L2", kL2, 0.08, true}};
    for (const auto& k : kinds) {
        const auto per = rms(virt, obs, k.vt, k.ot, k.scale, k.phase);
        EXPECT_GE(per.size(), 8u) << k.vt;
        std::ostringstream line;
        double sum = 0.0;
        for (const auto& [s, v] : per) {
            line << " " << s << ":" << std::fixed << std::setprecision(3) << v;
            EXPECT_LT(v, k.limit) << k.vt << " " << s;
            sum += v * v;
        }
        std::cout << k.vt << " - UPC2 " << k.ot << " per-satellite RMS (m):" << line.str() << "; all "
                  << std::sqrt(sum / per.size()) << "\n";
    }
    // a virtual station placed 30 m off UPC2: the virtual phases follow the
    // shift (ten minutes resolve a few metres only, through the epoch means)
    auto h = run.go("4789031.3284 176613.3954 4195015.1071");
    ASSERT_EQ(h.status, 0) << h.out;
    const auto shifted = rms(vrsnet::read_rinex3(run.fx.at("output/vup20770.10o")), obs, "L1C", "L1", kL1, true);
    double worst = 0.0;
    for (const auto& [s, v] : shifted) worst = std::max(worst, v);
    EXPECT_GT(worst, 0.15);
}

}  // namespace
