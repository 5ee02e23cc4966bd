// Code O-C of a real station hour with precise orbits and clocks through the
// link geometry: after removing a receiver clock per epoch the ionosphere-free
// code O-C must scatter by decimetres to a metre. Skips without the data.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "GnssAlgo/ModelGeom.h"

using namespace felmar;

namespace {

const std::string DIR = PROJECT_SOURCE_ROOT "/../shared/data/esbc2020177/";

std::vector<std::string> gz_lines(const std::string& path, size_t maxLines) {
    std::vector<std::string> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    std::fclose(f);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> p(popen(("gzip -dc '" + path + "'").c_str(), "r"), pclose);
    if (!p) return out;
    char buf[1024];
    while (out.size() < maxLines && std::fgets(buf, sizeof(buf), p.get())) out.emplace_back(buf);
    return out;
}

double sod_of(int h, int m, double s) { return h * 3600.0 + m * 60.0 + s; }

// 10-point Lagrange interpolation of a 900 s series (sod -> xyz m).
bool interp(const std::vector<std::pair<double, std::array<double, 3>>>& s, double t, double* x) {
    size_t k = 0;
    while (k < s.size() && s[k].first < t) k++;
    if (k < 5 || k + 5 > s.size()) return false;
    for (int c = 0; c < 3; c++) x[c] = 0.0;
    for (size_t i = k - 5; i < k + 5; i++) {
        double l = 1.0;
        for (size_t j = k - 5; j < k + 5; j++)
            if (j != i) l *= (t - s[j].first) / (s[i].first - s[j].first);
        for (int c = 0; c < 3; c++) x[c] += l * s[i].second[c];
    }
    return true;
}

TEST(ModelReal, CodeResidualsOfAStationHour) {
    const auto sp3 = gz_lines(DIR + "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz", 1u << 20);
    const auto clk = gz_lines(DIR + "GRG0MGXFIN_20201770000_01D_30S_CLK.CLK.gz", 1u << 22);
    const auto obs = gz_lines(DIR + "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz", 140000);
    if (sp3.empty() || clk.empty() || obs.empty()) GTEST_SKIP() << "real data not present";

    std::map<std::string, std::vector<std::pair<double, std::array<double, 3>>>> orb;
    double t = 0.0;
    for (const std::string& l : sp3) {
        if (l[0] == '*') {
            int y, mo, d, h, mi;
            double s;
            std::sscanf(l.c_str() + 1, "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s);
            t = sod_of(h, mi, s);
        } else if (l[0] == 'P' && l.size() > 46) {
            std::array<double, 3> x;
            std::sscanf(l.c_str() + 4, "%lf %lf %lf", &x[0], &x[1], &x[2]);
            for (double& v : x) v *= 1000.0;
            orb[l.substr(1, 3)].push_back({t, x});
        }
    }
    std::map<std::string, std::map<long, double>> clocks;
    for (const std::string& l : clk) {
        if (l.compare(0, 3, "AS ") != 0) continue;
        char id[8];
        int y, mo, d, h, mi, n;
        double s, v;
        if (std::sscanf(l.c_str() + 3, "%7s %d %d %d %d %d %lf %d %lf", id, &y, &mo, &d, &h, &mi, &s, &n, &v) == 9)
            clocks[id][std::lround(sod_of(h, mi, s))] = v;
    }

    // observation codes of the two systems and their ionosphere-free pairs
    struct Sys {
        char c;
        const char* a;
        const char* b;
        double fa, fb;
        int ia = -1, ib = -1;
    } sys[] = {{'G', "C1C", "C2W", 1575.42e6, 1227.60e6}, {'E', "C1C", "C5Q", 1575.42e6, 1176.45e6}};
    size_t i = 0;
    char cur = ' ';
    int pos = 0;
    for (; i < obs.size() && obs[i].find("END OF HEADER") == std::string::npos; i++) {
        const std::string& l = obs[i];
        if (l.find("SYS / # / OBS TYPES") == std::string::npos) continue;
        if (l[0] != ' ') {
            cur = l[0];
            pos = 0;
        }
        for (int k = 0; k < 13; k++) {
            const std::string code = l.substr(7 + 4 * k, 3);
            if (code == "   ") break;
            for (Sys& s : sys)
                if (s.c == cur) {
                    if (code == s.a) s.ia = pos;
                    if (code == s.b) s.ib = pos;
                }
            pos++;
        }
    }
    const double p[3] = {3582104.764, 532590.179, 5232755.137};
    const double blat = std::atan2(p[2], std::hypot(p[0], p[1]) * (1 - 0.00669438));
    std::map<char, std::pair<double, int>> sum;
    int epochs = 0;
    for (i++; i < obs.size(); i++) {
        const std::string& l = obs[i];
        if (l[0] != '>') continue;
        int y, mo, d, h, mi, flag, n;
        double s;
        std::sscanf(l.c_str() + 1, "%d %d %d %d %d %lf %d %d", &y, &mo, &d, &h, &mi, &s, &flag, &n);
        const double sod = sod_of(h, mi, s);
        if (sod < 7200.0 || sod >= 10800.0 || std::fmod(sod, 300.0) != 0.0) {
            i += n;
            continue;
        }
        std::map<char, std::vector<double>> oc;
        for (int k = 0; k < n && i + 1 < obs.size(); k++) {
            const std::string& r = obs[++i];
            const std::string id = r.substr(0, 3);
            for (const Sys& sy : sys) {
                if (id[0] != sy.c || sy.ia < 0 || sy.ib < 0) continue;
                auto field = [&](int j) {
                    const size_t at = 3 + 16 * static_cast<size_t>(j);
                    return r.size() > at + 14 ? std::atof(r.substr(at, 14).c_str()) : 0.0;
                };
                const double ca = field(sy.ia), cb = field(sy.ib);
                auto ck = clocks.find(id);
                if (ca == 0.0 || cb == 0.0 || ck == clocks.end() || !orb.count(id)) continue;
                auto dt = ck->second.find(std::lround(sod));
                if (dt == ck->second.end()) continue;
                const auto& series = orb[id];
                auto orbit = [&](int, double ts, double* pv) {
                    double a[3], b[3];
                    if (!interp(series, ts, pv) || !interp(series, ts - 0.5, a) || !interp(series, ts + 0.5, b))
                        return 0;
                    for (int c = 0; c < 3; c++) pv[3 + c] = b[c] - a[c];
                    return 1;
                };
                geom::LightTime lt;
                if (!geom::light_time(orbit, nullptr, 59025, sod, 0.0, p, lt)) continue;
                const double los[3] = {lt.r0[0] - p[0], lt.r0[1] - p[1], lt.r0[2] - p[2]};
                const double up = (los[0] * std::cos(blat) * p[0] / std::hypot(p[0], p[1]) +
                                   los[1] * std::cos(blat) * p[1] / std::hypot(p[0], p[1]) +
                                   los[2] * std::sin(blat)) / std::sqrt(los[0] * los[0] + los[1] * los[1] + los[2] * los[2]);
                const double el = std::asin(up);
                if (el < 15.0 / 57.29577951308232) continue;
                const double g = (sy.fa / sy.fb) * (sy.fa / sy.fb);
                const double pif = g / (g - 1.0) * ca - 1.0 / (g - 1.0) * cb;
                const double model = lt.rho - geom::CLIGHT * dt->second +
                                     geom::relativity(lt.r0, lt.posvel + 3, p, lt.rho) + 2.4 / std::sin(el);
                oc[sy.c].push_back(pif - model);
            }
        }
        for (auto& kv : oc) {
            if (kv.second.size() < 4) continue;
            double m = 0.0;
            for (double v : kv.second) m += v;
            m /= kv.second.size();
            for (double v : kv.second) {
                sum[kv.first].first += (v - m) * (v - m);
                sum[kv.first].second++;
            }
            std::printf("sod %6.0f %c O-C count %zu clock %.3f m\n", sod, kv.first, kv.second.size(), m);
        }
        epochs++;
    }
    ASSERT_GT(epochs, 5);
    ASSERT_TRUE(sum.count('G'));
    for (const auto& kv : sum) {
        const double rms = std::sqrt(kv.second.first / kv.second.second);
        std::printf("system %c: %d code O-C, RMS %.3f m after the receiver clock\n", kv.first, kv.second.second, rms);
        EXPECT_LT(rms, 1.5) << kv.first;
        EXPECT_GT(rms, 0.01) << kv.first;
    }
}

}  // namespace
