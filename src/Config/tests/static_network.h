// A synthetic network for runs of the built program: stations around 40 N
// 116 E, GPS satellites held still 20000 km above the first station (so the
// orbit files repeat one position per satellite), their tables and orbit
// files in a fixture, and RINEX 3 files of the stations.
#pragma once

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Config/Utils/Coordinates.h"
#include "Config/Utils/MjdTime.h"
#include "config_fixture.h"

namespace staticnet {

constexpr double kC = 299792458.0;
constexpr double kDeg = 0.017453292519943295;

struct Geometry {
    std::vector<std::string> names;
    std::vector<std::array<double, 3>> sta, sat;
    double range(size_t k, size_t i) const {
        return std::sqrt(std::pow(sat[i][0] - sta[k][0], 2) + std::pow(sat[i][1] - sta[k][1], 2) +
                         std::pow(sat[i][2] - sta[k][2], 2));
    }
};

// Stations N000.. and satellites G01.. in the fixture's tables.
inline Geometry build(fixture::Config& fx, int nsta, int nsat) {
    Geometry g;
    fx.object.clear();
    fx.satnav = "+PART 1 satellites\nPRN  SVN  BLOCK\n---\nc\nc\nc\n";
    for (int i = 0; i < nsat; i++) {
        char id[16];
        std::snprintf(id, sizeof id, "G%02d", (i + 1) % 100);
        fx.object += " " + std::string(id) + " GPS    X   CLK 0 30\n";
        fx.satnav += std::string(id) + "  0" + std::to_string(60 + i) +
                     "  ANTNONE               2011-036A  2011-07-16 00:00:00                       1633.0     0\n";
    }
    fx.satnav += "+PART 2 sensors\nPRN\n---\nc\nc\nc\n";
    fx.object += "-Satellite used\n+Station used\n";
    fx.stacoo.clear();
    for (int k = 0; k < nsta; k++) {
        char n[16];
        std::snprintf(n, sizeof n, "N%03d", k % 1000);
        g.names.push_back(n);
        fx.object += " " + std::string(n) + " F NONE CLK\n";
        const double blh[3] = {(40.0 + 0.3 * k) * kDeg, (116.0 + 0.2 * k) * kDeg, 60.0};
        std::array<double, 3> xyz;
        felmar::blhxyz(blh, 0.0, 0.0, xyz.data());
        g.sta.push_back(xyz);
        fx.stacoo += fixture::Config::site_lines(n, xyz[0], xyz[1], xyz[2], "TRIMBLE NETR9", "TRM59800.00     NONE");
    }
    fx.object += "-Station used\n";
    double rot[3][3];
    felmar::rot_enu2xyz(40.0 * kDeg, 116.0 * kDeg, rot);
    for (int i = 0; i < nsat; i++) {
        const double e = (40.0 + 8.0 * i) * kDeg, a = (60.0 * i) * kDeg, r = 2.0e7;
        const double enu[3] = {r * std::cos(e) * std::sin(a), r * std::cos(e) * std::cos(a), r * std::sin(e)};
        std::array<double, 3> p = g.sta[0];
        for (int m = 0; m < 3; m++)
            for (int j = 0; j < 3; j++) p[m] += rot[m][j] * enu[j];
        g.sat.push_back(p);
    }
    return g;
}

// The orbit files of the day and both neighbours in the external folder.
inline void write_sp3(fixture::Config& fx, int mjd0, const Geometry& g) {
    for (int mjd = mjd0 - 1; mjd <= mjd0 + 1; mjd++) {
        int week, y, mo, d, hh, mi;
        double sow, sec;
        felmar::mjd2wksow(mjd, 0.0, &week, &sow);
        felmar::mjd2date(mjd, 0.0, y, mo, d, hh, mi, sec);
        char b[256];
        std::snprintf(b, sizeof b, "#dP%4d %2d %2d  0  0  0.00000000 %6d ORBIT IGS14 FIT  TST\n", y, mo, d, 96);
        std::string s = b;
        std::snprintf(b, sizeof b, "## %4d %15.8f %14.8f %5d 0.0000000000000\n", week, sow, 900.0, mjd);
        s += b;
        std::snprintf(b, sizeof b, "+  %3zu   ", g.sat.size());
        std::string ids = b;
        for (size_t i = 0; i < 17; i++) {
            std::snprintf(b, sizeof b, "G%02zu", i + 1);
            ids += i < g.sat.size() ? b : "  0";
        }
        s += ids + "\n%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n/* synthetic\n";
        for (int e = 0; e < 96; e++) {
            felmar::mjd2date(mjd, e * 900.0, y, mo, d, hh, mi, sec);
            std::snprintf(b, sizeof b, "*  %4d %2d %2d %2d %2d %11.8f\n", y, mo, d, hh, mi, sec);
            s += b;
            for (size_t i = 0; i < g.sat.size(); i++) {
                std::snprintf(b, sizeof b, "PG%02zu%14.6f%14.6f%14.6f %13.6f\n", i + 1, g.sat[i][0] / 1000,
                              g.sat[i][1] / 1000, g.sat[i][2] / 1000, 0.0);
                s += b;
            }
        }
        s += "EOF\n";
        std::snprintf(b, sizeof b, "external/tqz%04d%d.sp3", week, static_cast<int>(sow / 86400.0));
        std::ofstream(fx.at(b)) << s;
    }
}

inline std::string line60(const std::string& body, const std::string& label) {
    std::string l = body;
    l.resize(60, ' ');
    return l + label + "\n";
}

// A RINEX 3 GPS file head with the given observation types ("4 C1C L1C ...").
inline std::string rinex_head(const std::string& types) {
    return line60("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
           line60("G    " + types, "SYS / # / OBS TYPES") + line60("", "END OF HEADER");
}

// The epoch line of epoch e (30 s apart from 00:00) of the day.
inline std::string epoch_line(int mjd, int e, int nsat) {
    int y, mo, d, hh, mi;
    double sec;
    felmar::mjd2date(mjd, 30.0 * e, y, mo, d, hh, mi, sec);
    char ep[64];
    std::snprintf(ep, sizeof ep, "> %4d %02d %02d %02d %02d %10.7f  0 %2d\n", y, mo, d, hh, mi, sec, nsat);
    return ep;
}

// The station's file for the day of year doy of a year ending in yy.
inline void write_obs(fixture::Config& fx, const std::string& station, int doy, int yy, const std::string& text) {
    std::string file = station;
    for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char name[64];
    std::snprintf(name, sizeof name, "obs/%s%03d0.%02do", file.c_str(), doy, yy);
    std::ofstream(fx.at(name)) << text;
}

}  // namespace staticnet
