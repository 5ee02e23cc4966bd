// Mode ifpb of the built program on a synthetic network: RINEX 3 files of
// twelve stations on GPS L1, L2 and L5 whose L5 phases carry an injected
// ramp, orbits of the day and a real JPL ephemeris excerpt; the daily IFPB
// product tracks the ramp and carries the satellites' sun angles.
#include <gtest/gtest.h>

#include <erfa.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "static_network.h"
#include "test_services.h"

namespace {

constexpr double kC = 299792458.0;
constexpr double kF[3] = {1575.42e6, 1227.60e6, 1176.45e6};
constexpr int kMjd = 59976;  // 2023-02-01, inside the ephemeris excerpt
constexpr int kSta = 12, kSat = 5, kEpochs = 60;

// L5 phase offset of satellite i at epoch e, cycles
double ramp(int i, int e) { return (0.002 + 0.001 * i) * e; }
// the bias in metres that an L5 phase offset of x cycles makes
double ifpb_of(double x) { return -(kF[2] * kF[2] / (kF[0] * kF[0] - kF[2] * kF[2])) * (kC / kF[2]) * x; }

TEST(FelmarIfpb, DailyProductTracksAnInjectedRamp) {
    const std::string eph = testsupport::SharedData("models/models-jpl-de-excerpts/lnxp2023.430");
    REQUIRE_SHARED_DATA(eph);
    fixture::Config fx;
    fx.cfg["common"]["time"] = "2023 2 1 0 0 0 1800 ! half an hour";
    fx.cfg["common"]["freqobs"] = "GPS:L1_L2_L5";
    fx.cfg["common"]["freqused"] = "GPS:L1_L2_L5";
    fx.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2";
    fx.patterns += "ifpb ifpb_-YYYY--DDD-\n";
    // the engine reads ephemeris records 32576 bytes apart: the real ones, padded
    {
        std::ifstream in(eph, std::ios::binary);
        std::ofstream out(fx.at("jpl.eph"), std::ios::binary);
        std::vector<char> rec(8144), pad(32576 - 8144, 0);
        while (in.read(rec.data(), 8144)) {
            out.write(rec.data(), 8144);
            out.write(pad.data(), static_cast<std::streamsize>(pad.size()));
        }
    }
    fx.tables["files"]["jpleph"][0] = fx.at("jpl.eph");
    staticnet::Geometry g = staticnet::build(fx, kSta, kSat);
    staticnet::write_sp3(fx, kMjd, g);
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 0.0005);  // metres on each phase
    for (int k = 0; k < kSta; k++) {
        std::string h = staticnet::rinex_head("6 C1C L1C C2W L2W C5Q L5Q");
        for (int e = 0; e < kEpochs; e++) {
            h += staticnet::epoch_line(kMjd, e, kSat);
            for (int i = 0; i < kSat; i++) {
                const double rho = g.range(static_cast<size_t>(k), static_cast<size_t>(i));
                char row[160];
                double L[3];
                for (int j = 0; j < 3; j++) L[j] = (rho + noise(rng)) * kF[j] / kC + 100.0 + 17 * j;
                L[2] += ramp(i, e);
                std::snprintf(row, sizeof row, "G%02d%14.3f  %14.3f  %14.3f  %14.3f  %14.3f  %14.3f  \n", i + 1, rho,
                              L[0], rho, L[1], rho, L[2]);
                h += row;
            }
        }
        staticnet::write_obs(fx, g.names[static_cast<size_t>(k)], 32, 23, h);
    }
    const std::string cfg = fx.write();
    auto r = testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode ifpb '" + cfg +
                              "' -post 2>&1");
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 6000);
    std::ifstream in(fx.at("output/ifpb_2023032"));
    ASSERT_TRUE(in.is_open()) << r.out.substr(0, 6000);
    std::map<std::string, int> lines;
    double worst = 0.0, worstAngle = 0.0;
    for (std::string l; std::getline(in, l);) {
        char sat[8];
        int mjd = 0, t0 = 0;
        double sod = 0, v = 0, ang = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "%7s %d %lf %lf %lf %d", sat, &mjd, &sod, &v, &ang, &t0), 6) << l;
        const int i = std::atoi(sat + 1) - 1, e = static_cast<int>(sod / 30.0 + 0.5);
        EXPECT_EQ(mjd, kMjd);
        worst = std::max(worst, std::fabs(v - ifpb_of(ramp(i, e) - ramp(i, 0))));
        // the Sun from the Earth, in the frame the ephemeris gives it
        double pvh[2][3], pvb[2][3];
        eraEpv00(2400000.5 + kMjd, (sod - 0.075 + 51.184) / 86400.0, pvh, pvb);
        const double au = 149597870700.0;
        const auto& p = g.sat[static_cast<size_t>(i)];
        double c = 0.0, np = 0.0, ne = 0.0;
        for (int m = 0; m < 3; m++) {
            const double em = p[m] + pvh[0][m] * au;
            c += p[m] * em;
            np += p[m] * p[m];
            ne += em * em;
        }
        worstAngle = std::max(worstAngle, std::fabs(ang - std::acos(c / std::sqrt(np * ne)) * 57.29577951308232));
        lines[sat]++;
    }
    // every satellite from the second epoch on
    ASSERT_EQ(lines.size(), static_cast<size_t>(kSat));
    for (auto& [sat, n] : lines) EXPECT_EQ(n, kEpochs - 1) << sat;
    EXPECT_LT(worst, 0.002);
    EXPECT_LT(worstAngle, 0.01);
}

}  // namespace
