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
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/MjdTime.h"
#include "Models/UpdReader.h"
#include "config_fixture.h"
#include "test_services.h"

namespace {

using fixture::count_of;

constexpr double kC = 299792458.0;
constexpr double kF1 = 1575.42e6, kF2 = 1227.60e6;
constexpr double kDeg = 0.017453292519943295;
constexpr int kMjd = 59945;
constexpr int kSta = 8, kSat = 6;

std::string line60(const std::string& body, const std::string& label) {
    std::string l = body;
    l.resize(60, ' ');
    return l + label + "\n";
}

struct Net {
    fixture::Config fx;
    std::vector<std::string> names;
    std::vector<double> sta_xyz[kSta];
    double sat_xyz[kSat][3];
    double sat_b[kSat], sta_b[kSta];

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
        fx.object.clear();
        fx.satnav = "+PART 1 satellites\nPRN  SVN  BLOCK\n---\nc\nc\nc\n";
        for (int i = 0; i < kSat; i++) {
            char id[8];
            std::snprintf(id, sizeof id, "G%02d", i + 1);
            fx.object += " " + std::string(id) + " GPS    X   CLK 0 30\n";
            fx.satnav += std::string(id) + "  0" + std::to_string(60 + i) +
                         "  ANTNONE               2011-036A  2011-07-16 00:00:00                       1633.0     0\n";
        }
        fx.satnav += "+PART 2 sensors\nPRN\n---\nc\nc\nc\n";
        fx.object += "-Satellite used\n+Station used\n";
        fx.stacoo.clear();
        for (int k = 0; k < kSta; k++) {
            char n[8];
            std::snprintf(n, sizeof n, "N%03d", k);
            names.push_back(n);
            fx.object += " " + std::string(n) + " F NONE CLK\n";
            const double blh[3] = {(40.0 + 0.3 * k) * kDeg, (116.0 + 0.2 * k) * kDeg, 60.0};
            double xyz[3];
            felmar::blhxyz(blh, 0.0, 0.0, xyz);
            sta_xyz[k].assign(xyz, xyz + 3);
            fx.stacoo += fixture::Config::site_lines(n, xyz[0], xyz[1], xyz[2], "TRIMBLE NETR9", "TRM59800.00     NONE");
        }
        fx.object += "-Station used\n";
        // satellites held still above the network, 20000 km from its first
        // station at 40 to 80 degrees of elevation
        double rot[3][3];
        const double blh0[3] = {40.0 * kDeg, 116.0 * kDeg, 60.0};
        felmar::rot_enu2xyz(blh0[0], blh0[1], rot);
        for (int i = 0; i < kSat; i++) {
            const double e = (40.0 + 8.0 * i) * kDeg, a = (60.0 * i) * kDeg, r = 2.0e7;
            const double enu[3] = {r * std::cos(e) * std::sin(a), r * std::cos(e) * std::cos(a), r * std::sin(e)};
            for (int m = 0; m < 3; m++) {
                sat_xyz[i][m] = sta_xyz[0][m];
                for (int j = 0; j < 3; j++) sat_xyz[i][m] += rot[m][j] * enu[j];
            }
        }
        for (int day = kMjd - 1; day <= kMjd + 1; day++) write_sp3(day);
        for (int k = 0; k < kSta; k++) {
            std::vector<int> n1(kSat);
            for (int& n : n1) n = integer(rng);
            std::string h = line60("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                            line60("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") + line60("", "END OF HEADER");
            for (int e = 0; e < 120; e++) {
                char ep[64];
                std::snprintf(ep, sizeof ep, "> 2023 01 01 %02d %02d %10.7f  0 %2d\n", e * 30 / 3600,
                              (e * 30 / 60) % 60, static_cast<double>(e * 30 % 60), kSat);
                h += ep;
                for (int i = 0; i < kSat; i++) {
                    const double rho = std::sqrt(std::pow(sat_xyz[i][0] - sta_xyz[k][0], 2) +
                                                 std::pow(sat_xyz[i][1] - sta_xyz[k][1], 2) +
                                                 std::pow(sat_xyz[i][2] - sta_xyz[k][2], 2));
                    const double w = n1[static_cast<size_t>(i)] + sat_b[i] + sta_b[k] + noise(rng);
                    char row[128];
                    std::snprintf(row, sizeof row, "G%02d%14.3f  %14.3f  %14.3f  %14.3f  \n", i + 1, rho,
                                  rho * kF1 / kC + w + 100.0, rho, rho * kF2 / kC + 100.0);
                    h += row;
                }
            }
            std::string file = names[static_cast<size_t>(k)];
            for (char& c : file) c = static_cast<char>(std::tolower(c));
            std::ofstream(fx.at("obs/" + file + "0010.23o")) << h;
        }
        fx.write();
    }

    void write_sp3(int mjd) {
        int week;
        double sow;
        felmar::mjd2wksow(mjd, 0.0, &week, &sow);
        int y, mo, d, hh, mi;
        double sec;
        felmar::mjd2date(mjd, 0.0, y, mo, d, hh, mi, sec);
        char b[256];
        std::snprintf(b, sizeof b, "#dP%4d %2d %2d  0  0  0.00000000 %6d ORBIT IGS14 FIT  TST\n", y, mo, d, 96);
        std::string s = b;
        std::snprintf(b, sizeof b, "## %4d %15.8f %14.8f %5d 0.0000000000000\n", week, sow, 900.0, mjd);
        s += b;
        std::string ids = "+    6   ";
        for (int i = 0; i < 17; i++) {
            std::snprintf(b, sizeof b, "G%02d", i + 1);
            ids += i < kSat ? b : "  0";
        }
        s += ids + "\n%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n/* synthetic\n";
        for (int e = 0; e < 96; e++) {
            felmar::mjd2date(mjd, e * 900.0, y, mo, d, hh, mi, sec);
            std::snprintf(b, sizeof b, "*  %4d %2d %2d %2d %2d %11.8f\n", y, mo, d, hh, mi, sec);
            s += b;
            for (int i = 0; i < kSat; i++) {
                std::snprintf(b, sizeof b, "PG%02d%14.6f%14.6f%14.6f %13.6f\n", i + 1, sat_xyz[i][0] / 1000,
                              sat_xyz[i][1] / 1000, sat_xyz[i][2] / 1000, 0.0);
                s += b;
            }
        }
        s += "EOF\n";
        int w2;
        double sow2;
        felmar::mjd2wksow(mjd, 0.0, &w2, &sow2);
        char name[64];
        std::snprintf(name, sizeof name, "external/tqz%04d%d.sp3", w2, static_cast<int>(sow2 / 86400.0));
        std::ofstream(fx.at(name)) << s;
    }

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
    ASSERT_EQ(arcs.size(), static_cast<size_t>(kSta * kSat)) << fixture::slurp(net.fx.at("output/arcs_wl"));
    EXPECT_EQ(arcs[0].substr(0, 22), " N000 G01 G wl     120") << arcs[0];

    r = net.run("extwl", sm);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string block = fixture::slurp(net.fx.at("output/upd_wl"));
    EXPECT_EQ(count_of(block, "+BIAS/SOLUTION"), 1u) << block;
    EXPECT_EQ(count_of(block, "\n UPD  G    G   N0"), static_cast<size_t>(kSta)) << block;

    // read back by the product reader, against the injected delays
    felmar::drop_settings();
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
    for (int i = 1; i < kSat; i++) {
        const double got = back.combval[i] - back.combval[0], want = net.sat_b[i] - net.sat_b[0];
        const double diff = got - want - std::round(got - want);
        EXPECT_NEAR(diff, 0.0, 0.02) << "G0" << i + 1 << "\n" << block;
    }
}

// What the user gets wrong: a combination text the smoother cannot read, a
// solver run without the smoothed arcs.
TEST(FelmarHmw, BadInputEndsWithAMessage) {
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
