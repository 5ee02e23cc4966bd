// Modes hmw and extwl of the built program on a synthetic network: RINEX 3
// files of eight stations whose Melbourne-Wuebbena values carry injected
// satellite and station wide-lane delays, orbits of the day; the smoothing
// writes one arc per station and satellite, the solver a bias-solution
// block whose satellite values match the injected ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Models/UpdReader.h"
#include "config_fixture.h"
#include "static_network.h"
#include "test_services.h"

namespace {

using fixture::count_of;

// Day 59945 is 2023-01-01, so it has to agree with the configured start time and with the day 1
// and year 23 given to the observation files.
constexpr double kC = 299792458.0;
constexpr double kF1 = 1575.42e6, kF2 = 1227.60e6;
constexpr int kMjd = 59945;
constexpr int kSta = 8, kSat = 6;

// One fixture folder holds the configuration, orbits, observations and output. Successive runs on
// the same object therefore see each other's files, which is how the solver finds the arcs the
// smoother wrote.
struct Net {
    fixture::Config fx;
    staticnet::Geometry g;
    double sat_b[kSat], sta_b[kSta];

    // The fixed seed makes each construction repeat the same delays, integers and noise. Adding or
    // reordering draws changes all the values after them.
    explicit Net(unsigned seed = 3) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> frac(-0.5, 0.5);
        std::uniform_int_distribution<int> integer(-15, 15);
        std::normal_distribution<double> noise(0.0, 0.02);
        for (double& b : sat_b) b = frac(rng);
        for (double& b : sta_b) b = frac(rng);
        fx.cfg["common"]["time"] = "2023 1 1 0 0 0 3600 ! one hour";
        fx.cfg["common"]["freqobs"] = "GPS:L1_L2";
        fx.cfg["common"]["freqused"] = "GPS:L1_L2";
        fx.cfg["common"]["clktype"] = Json::Value(Json::arrayValue);
        g = staticnet::build(fx, kSta, kSat);
        staticnet::write_sp3(fx, kMjd, g);
        for (int k = 0; k < kSta; k++) {
            // One integer per satellite is drawn before the epoch loop, so it stays constant along
            // the arc as an ambiguity without cycle slips does.
            std::vector<int> n1(kSat);
            for (int& n : n1) n = integer(rng);
            std::string h = staticnet::rinex_head("4 C1C L1C C2W L2W");
            for (int e = 0; e < 120; e++) {
                h += staticnet::epoch_line(kMjd, e, kSat);
                for (int i = 0; i < kSat; i++) {
                    const double rho = g.range(static_cast<size_t>(k), static_cast<size_t>(i));
                    const double w = n1[static_cast<size_t>(i)] + sat_b[i] + sta_b[k] + noise(rng);
                    char row[128];
                    // Both codes equal rho, so the phase difference L1 - L2, less the range term
                    // rho * (kF1 - kF2) / kC, leaves just w; the 100 cycles common to both phases
                    // cancel. The columns follow the order declared in the header: C1C, L1C, C2W,
                    // L2W.
                    std::snprintf(row, sizeof row, "G%02d%14.3f  %14.3f  %14.3f  %14.3f  \n", i + 1, rho,
                                  rho * kF1 / kC + w + 100.0, rho, rho * kF2 / kC + 100.0);
                    h += row;
                }
            }
            staticnet::write_obs(fx, g.names[static_cast<size_t>(k)], 1, 23, h);
        }
        // Written last, because the runs read cfg.json from disk and the settings made above have
        // to be in it.
        fx.write();
    }

    // Each call overwrites smooth.json, and the temporary stream closes it before the path is
    // returned. The outfile and updfile names are the ones the tests look for under output.
    std::string smooth(const std::string& value) {
        Json::Value e;
        e["tag"] = "wl";
        e["value"] = value;
        e["minelev"] = "10";
        e["mincommtime"] = "600";
        e["ion"]["switch"] = "off";
        e["ion"]["value"] = "GPS:PIF(L1,L2)";
        e["outfile"] = "arcs_wl";
        e["updfile"] = "upd_wl";
        Json::Value root;
        root["obs_smoother"]["smooth"].append(e);
        std::ofstream(fx.at("smooth.json")) << Json::writeString(Json::StreamWriterBuilder(), root);
        return fx.at("smooth.json");
    }

    // The tail is appended as it stands, so it needs its leading space. Error output is merged
    // into the captured text, where the messages are searched.
    testsupport::RunResult run(const char* mode, const std::string& smooth_file, const char* tail = " -post") {
        return testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode " + mode + " '" +
                                fx.at("cfg.json") + "' '" + smooth_file + "'" + tail + " 2>&1");
    }
};

TEST(FelmarHmw, SmoothedArcsThenWideLaneDelaysOfTheNetwork) {
    Net net;
    const std::string sm = net.smooth("GPS:LL1:1.0_LL2:-1.0_PL1:0.5_PL2:0.5");
    auto r = net.run("hmw", sm);
    ASSERT_EQ(r.status, 0) << r.out;
    // 00:00:00 to 00:59:30: the end epoch is not processed
    EXPECT_EQ(count_of(r.out, "Epoch reading..."), 120u);
    const std::vector<std::string> arcs = [&] {
        std::vector<std::string> v;
        std::ifstream in(net.fx.at("output/arcs_wl"));
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    }();
    // Stops here unless there are 8 * 6 = 48 lines, which also protects the access to arcs[0]
    // below.
    ASSERT_EQ(arcs.size(), static_cast<size_t>(kSta * kSat)) << fixture::slurp(net.fx.at("output/arcs_wl"));
    // The 120 at the end matches the epochs generated, so the first arc runs unbroken through the
    // hour.
    EXPECT_EQ(arcs[0].substr(0, 22), " N000 G01 G wl     120") << arcs[0];

    r = net.run("extwl", sm);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string block = fixture::slurp(net.fx.at("output/upd_wl"));
    EXPECT_EQ(count_of(block, "+BIAS/SOLUTION"), 1u) << block;
    EXPECT_EQ(count_of(block, "\n UPD  G    G   N0"), static_cast<size_t>(kSta)) << block;

    // read back by the product reader, against the injected delays
    felmar::drop_settings();
    // The satellite list is filled in the order of sat_b, so that index i means the same satellite
    // in combval and in the injected delays.
    felmar::Deploy& d = felmar::settings_rw();
    d.nprn = kSat;
    for (int i = 0; i < kSat; i++) {
        char id[8];
        std::snprintf(id, sizeof id, "G%02d", i + 1);
        d.cprn[i] = id;
    }
    felmar::UpdSnxwlReader reader;
    felmar::Upd_comb back = reader.m_readUpd(net.fx.at("output/upd_wl").c_str());
    EXPECT_EQ(back.mjd, kMjd);
    // Satellites are compared as differences to G01, because adding a constant to every satellite
    // delay and taking it from every station delay leaves the observations unchanged.
    for (int i = 1; i < kSat; i++) {
        const double got = back.combval[i] - back.combval[0], want = net.sat_b[i] - net.sat_b[0];
        // Whole cycles are absorbed by the integers, so only the fraction counts: got = -0.15
        // against want = 0.85 gives -1.0, less its rounded value -1, hence 0.
        const double diff = got - want - std::round(got - want);
        EXPECT_NEAR(diff, 0.0, 0.02) << "G0" << i + 1 << "\n" << block;
    }
}

// What the user gets wrong: a combination text the smoother cannot read, a
// solver run without the smoothed arcs.
TEST(FelmarHmw, BadInputEndsWithAMessage) {
    // Both cases share this network, and the second relies on no smoothing having succeeded in it:
    // a good hmw case placed before it would leave the arcs file in place.
    Net net;
    struct Case {
        const char* mode;
        const char* value;
        const char* tail;
        const char* message;
    } cases[] = {
        {"hmw", "GPS:LL1_LL2", " -post", "upd_comb_freq = LL1, is malformed"},
        {"extwl", "GPS:LL1:1.0_LL2:-1.0_PL1:0.5_PL2:0.5", " -post", "/output/arcs_wl,can't open file to read!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = net.run(c.mode, net.smooth(c.value), c.tail);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

}  // namespace
