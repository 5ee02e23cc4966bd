// Code O-C of a real station hour with precise orbits and clocks through the
// link geometry: after removing a receiver clock per epoch the ionosphere-free
// code O-C must scatter by decimetres to a metre. Skips without the data.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Controller.h"
#include "GnssAlgo/Model.h"
#include "GnssAlgo/ModelGeom.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/CelestialEnv.h"
#include "Orbits/Sp3OrbitAdapter.h"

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


// The whole undifferenced model on the same hour (GPS L1/L2): the O-C lists
// per epoch with their counts, and the code O-C scatter after the receiver
// clock that the model's own screening aligned.
TEST(ModelReal, UndifferencedModelOcLists) {
    const std::string grid = PROJECT_SOURCE_ROOT "/../shared/data/models/gpt2w-1deg/gpt2_1w_from_5w.grd.gz";
    const std::string de = PROJECT_SOURCE_ROOT "/../shared/data/models/de-erfa/de-erfa-2009-2023.32576";
    const auto sp3 = gz_lines(DIR + "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz", 1u << 20);
    const auto clk = gz_lines(DIR + "GRG0MGXFIN_20201770000_01D_30S_CLK.CLK.gz", 1u << 22);
    const auto obs = gz_lines(DIR + "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz", 140000);
    std::FILE* probe = std::fopen(de.c_str(), "rb");
    if (sp3.empty() || clk.empty() || obs.empty() || !probe) GTEST_SKIP() << "real data not present";
    std::fclose(probe);
    const std::string gridTxt = ::testing::TempDir() + "/gpt2_1w.grd";
    ASSERT_EQ(std::system(("gzip -dc '" + grid + "' > '" + gridTxt + "'").c_str()), 0);

    // TAI-UTC: the one row in force on the day is enough
    const std::string leap = ::testing::TempDir() + "/leap.sec";
    if (std::FILE* lf = std::fopen(leap.c_str(), "w")) {
        std::fputs("+leap sec\n 57754 37   2017-01-01\n 99999 37\n-leap sec\n", lf);
        std::fclose(lf);
    }
    Deploy& d = Controller::s_getInstance()->deploy;
    d.file_table["leapsc"] = leap;
    d.file_table["gptgrd_w"] = gridTxt;
    d.file_table["jpleph"] = de;
    d.file_table["ut1t10"] = PROJECT_SOURCE_ROOT "/src/Models/tests/data/ut1zonal2010.txt";
    cenv::setTableFile("gptgrd_w", gridTxt);
    cenv::setTableFile("jpleph", de);
    cenv::setTableFile("ut1t10", PROJECT_SOURCE_ROOT "/src/Models/tests/data/ut1zonal2010.txt");

    SatPos_T set;
    set.m_interval = 900.0;
    double t = 0.0;
    for (const std::string& l : sp3) {
        if (l[0] == '*') {
            int y, mo, dd, h, mi;
            double sec;
            std::sscanf(l.c_str() + 1, "%d %d %d %d %d %lf", &y, &mo, &dd, &h, &mi, &sec);
            t = sod_of(h, mi, sec);
        } else if (l[0] == 'P' && l[1] == 'G' && l.size() > 46) {
            SatPos sp;
            sp.m_gpsweek = 2111;
            sp.m_gpssow = 345600.0 + t;
            std::sscanf(l.c_str() + 4, "%lf %lf %lf", &sp.m_pos[0], &sp.m_pos[1], &sp.m_pos[2]);
            for (double& v : sp.m_pos) v *= 1000.0;
            set.m_satpos[l.substr(1, 3)].push_back(sp);
        }
    }
    Sp3OrbitAdapter adapter;
    adapter.v_inputSp3(&set);

    d.nsys = 1;
    std::snprintf(d.system, sizeof(d.system), "G");
    d.main_sys = 0;
    for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = 0;
    d.nfreq_used[0] = 2;
    std::snprintf(d.freq_used[0][0], 4, "L1");
    std::snprintf(d.freq_used[0][1], 4, "L2");
    std::snprintf(d.obsused, sizeof(d.obsused), "PHASE+CODE");
    std::snprintf(d.obscomb, sizeof(d.obscomb), "IF");
    std::snprintf(d.refpoint, sizeof(d.refpoint), "NONE");
    std::snprintf(d.yawmodel, sizeof(d.yawmodel), "MODEL");
    d.sw_itrs = true;
    d.nprn = 32;
    d.satellites.assign(32, Satellite());
    for (int k = 0; k < 32; k++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", k + 1);
        d.cprn[k] = d.cprn_type[k] = id;
        Satellite& s = d.satellites[k];
        std::memcpy(s.cprn, id, 4);
        std::memcpy(s.cprn_type, id, 4);
        s.freq[0] = 1575.42e6;
        s.freq[1] = 1227.60e6;
    }
    std::map<std::string, std::map<long, double>> clocks;
    for (const std::string& l : clk) {
        if (l.compare(0, 4, "AS G") != 0) continue;
        char id[8];
        int y, mo, dd, h, mi, n;
        double sec, v;
        if (std::sscanf(l.c_str() + 3, "%7s %d %d %d %d %d %lf %d %lf", id, &y, &mo, &dd, &h, &mi, &sec, &n, &v) == 9)
            clocks[id][std::lround(sod_of(h, mi, sec))] = v;
    }
    // observation slots of L1C, L2W, C1C, C2W
    int idx[4] = {-1, -1, -1, -1};
    const char* codes[4] = {"L1C", "L2W", "C1C", "C2W"};
    size_t i = 0;
    int pos = 0;
    bool gps = false;
    for (; i < obs.size() && obs[i].find("END OF HEADER") == std::string::npos; i++) {
        const std::string& l = obs[i];
        if (l.find("SYS / # / OBS TYPES") == std::string::npos) continue;
        if (l[0] != ' ') {
            gps = l[0] == 'G';
            pos = 0;
        }
        for (int k = 0; k < 13 && gps; k++) {
            const std::string code = l.substr(7 + 4 * k, 3);
            if (code == "   ") break;
            for (int c = 0; c < 4; c++)
                if (code == codes[c]) idx[c] = pos;
            pos++;
        }
    }
    for (int c = 0; c < 4; c++) ASSERT_GE(idx[c], 0) << codes[c];

    Station st0("ESBC");
    st0.xyz[0] = 3582104.764;
    st0.xyz[1] = 532590.179;
    st0.xyz[2] = 5232755.137;
    st0.ecc_enu[2] = 0.2160;
    for (int u = 0; u < MAXSYS; u++) {
        st0.code_sigma[u] = 2.0;
        st0.phase_sigma[u] = 0.02;
    }
    SrifFilter f({st0}, 30.0);
    f.m_orbAdapters.push_back(&adapter);
    Station& st = f.m_stations[0];
    double sum2 = 0.0;
    int ncode = 0, epochs = 0;
    for (i++; i < obs.size(); i++) {
        const std::string& l = obs[i];
        if (l[0] != '>') continue;
        int y, mo, dd, h, mi, flag, n;
        double sec;
        std::sscanf(l.c_str() + 1, "%d %d %d %d %d %lf %d %d", &y, &mo, &dd, &h, &mi, &sec, &flag, &n);
        const double sod = sod_of(h, mi, sec);
        if (sod < 7200.0 || sod >= 10800.0 || std::fmod(sod, 300.0) != 0.0) {
            i += n;
            continue;
        }
        for (int k = 0; k < 32; k++) {
            for (double& v : st.sat[k].obs) v = 0.0;
            d.satellites[k].clk = 0.0;
        }
        for (int k = 0; k < n && i + 1 < obs.size(); k++) {
            const std::string& r = obs[++i];
            if (r[0] != 'G') continue;
            const int prn = std::atoi(r.substr(1, 2).c_str());
            if (prn < 1 || prn > 32) continue;
            auto ck = clocks.find(r.substr(0, 3));
            if (ck != clocks.end()) {
                auto dt = ck->second.find(std::lround(sod));
                if (dt != ck->second.end()) d.satellites[prn - 1].clk = dt->second;
            }
            for (int c = 0; c < 4; c++) {
                const size_t at = 3 + 16 * static_cast<size_t>(idx[c]);
                st.sat[prn - 1].obs[c < 2 ? c : 4 + c - 2] =
                    r.size() > at + 14 ? std::atof(r.substr(at, 14).c_str()) : 0.0;
            }
        }
        st.epoch_mjd = d.cur_mjd = 59025;
        st.epoch_sod = d.cur_sod = sod;
        st.model->gnssModel(true);
        int phases = 0, codesN = 0;
        std::vector<double> ifc;
        for (int k = 0; k < st.obs_count; k++) (st.obs_index[3 * k + 2] == 2 ? phases : codesN)++;
        const double e = (1575.42 / 1227.60) * (1575.42 / 1227.60);
        for (int k = 0; k < 32; k++)
            if (st.sat[k].omc[4] != 0.0 && st.sat[k].omc[5] != 0.0)
                ifc.push_back(e / (e - 1) * st.sat[k].omc[4] - 1 / (e - 1) * st.sat[k].omc[5]);
        std::printf("sod %6.0f O-C list %d entries (%d phase, %d code), receiver clock %.3f m\n", sod, st.obs_count,
                    phases, codesN, st.rclk[0]);
        if (ifc.size() >= 4) {
            double m = 0.0;
            for (double v : ifc) m += v;
            m /= ifc.size();
            for (double v : ifc) sum2 += (v - m) * (v - m);
            ncode += static_cast<int>(ifc.size());
        }
        epochs++;
    }
    ASSERT_GT(epochs, 5);
    ASSERT_GT(ncode, 20);
    const double rms = std::sqrt(sum2 / ncode);
    std::printf("system G: %d ionosphere-free code O-C, RMS %.3f m after the receiver clock\n", ncode, rms);
    EXPECT_LT(rms, 1.5);
}


// GPS (L1/L2) and Galileo (E1/E5a) together through the undifferenced model:
// the O-C lists per epoch with their counts per system, and the scatter of
// each system's ionosphere-free code O-C about its epoch mean.
TEST(ModelReal, UndifferencedModelPerSystem) {
    const std::string grid = PROJECT_SOURCE_ROOT "/../shared/data/models/gpt2w-1deg/gpt2_1w_from_5w.grd.gz";
    const std::string de = PROJECT_SOURCE_ROOT "/../shared/data/models/de-erfa/de-erfa-2009-2023.32576";
    const auto sp3 = gz_lines(DIR + "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz", 1u << 20);
    const auto clk = gz_lines(DIR + "GRG0MGXFIN_20201770000_01D_30S_CLK.CLK.gz", 1u << 22);
    const auto obs = gz_lines(DIR + "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz", 140000);
    std::FILE* probe = std::fopen(de.c_str(), "rb");
    if (sp3.empty() || clk.empty() || obs.empty() || !probe) GTEST_SKIP() << "real data not present";
    std::fclose(probe);
    const std::string gridTxt = ::testing::TempDir() + "/gpt2_1w_ge.grd";
    ASSERT_EQ(std::system(("gzip -dc '" + grid + "' > '" + gridTxt + "'").c_str()), 0);
    const std::string leap = ::testing::TempDir() + "/leap_ge.sec";
    if (std::FILE* lf = std::fopen(leap.c_str(), "w")) {
        std::fputs("+leap sec\n 57754 37   2017-01-01\n 99999 37\n-leap sec\n", lf);
        std::fclose(lf);
    }
    Deploy& d = Controller::s_getInstance()->deploy;
    const std::map<std::string, std::string> files = {
        {"leapsc", leap}, {"gptgrd_w", gridTxt}, {"jpleph", de},
        {"ut1t10", PROJECT_SOURCE_ROOT "/src/Models/tests/data/ut1zonal2010.txt"}};
    for (const auto& kv : files) {
        d.file_table[kv.first] = kv.second;
        cenv::setTableFile(kv.first, kv.second);
    }

    // systems: letter, first satellite index, satellites, frequencies, observation codes
    struct Sys {
        char c;
        int first, count;
        double fa, fb;
        const char* codes[4];  // phase a, phase b, code a, code b
        int idx[4] = {-1, -1, -1, -1};
    // GPS codes of the tracking the clock product refers to (C1W, not C1C)
    } sys[] = {{'G', 0, 32, 1575.42e6, 1227.60e6, {"L1C", "L2W", "C1W", "C2W"}},
               {'E', 32, 36, 1575.42e6, 1176.45e6, {"L1C", "L5Q", "C1C", "C5Q"}}};
    auto index_of = [&](const std::string& id) {
        for (const Sys& y : sys)
            if (id[0] == y.c) {
                const int prn = std::atoi(id.substr(1, 2).c_str());
                return prn >= 1 && prn <= y.count ? y.first + prn - 1 : -1;
            }
        return -1;
    };
    SatPos_T set;
    set.m_interval = 900.0;
    double t = 0.0;
    for (const std::string& l : sp3) {
        if (l[0] == '*') {
            int y, mo, dd, h, mi;
            double sec;
            std::sscanf(l.c_str() + 1, "%d %d %d %d %d %lf", &y, &mo, &dd, &h, &mi, &sec);
            t = sod_of(h, mi, sec);
        } else if (l[0] == 'P' && (l[1] == 'G' || l[1] == 'E') && l.size() > 46) {
            SatPos sp;
            sp.m_gpsweek = 2111;
            sp.m_gpssow = 345600.0 + t;
            std::sscanf(l.c_str() + 4, "%lf %lf %lf", &sp.m_pos[0], &sp.m_pos[1], &sp.m_pos[2]);
            for (double& v : sp.m_pos) v *= 1000.0;
            set.m_satpos[l.substr(1, 3)].push_back(sp);
        }
    }
    Sp3OrbitAdapter adapter;
    adapter.v_inputSp3(&set);

    d.nsys = 2;
    std::snprintf(d.system, sizeof(d.system), "GE");
    d.main_sys = 0;
    for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = 0;
    for (int r : {0, 2}) {
        d.nfreq_used[r] = 2;
        std::snprintf(d.freq_used[r][0], 4, "L1");
        std::snprintf(d.freq_used[r][1], 4, r == 0 ? "L2" : "L5");
    }
    std::snprintf(d.obsused, sizeof(d.obsused), "PHASE+CODE");
    std::snprintf(d.obscomb, sizeof(d.obscomb), "IF");
    std::snprintf(d.refpoint, sizeof(d.refpoint), "NONE");
    std::snprintf(d.yawmodel, sizeof(d.yawmodel), "MODEL");
    d.sw_itrs = true;
    d.nprn = 68;
    d.satellites.assign(68, Satellite());
    for (const Sys& y : sys)
        for (int k = 0; k < y.count; k++) {
            char id[16];
            std::snprintf(id, sizeof(id), "%c%02d", y.c, k + 1);
            const int i = y.first + k;
            d.cprn[i] = d.cprn_type[i] = id;
            Satellite& s = d.satellites[i];
            std::memcpy(s.cprn, id, 4);
            std::memcpy(s.cprn_type, id, 4);
            s.freq[0] = y.fa;
            s.freq[1] = y.fb;
        }
    std::map<std::string, std::map<long, double>> clocks;
    for (const std::string& l : clk) {
        if (l.compare(0, 4, "AS G") != 0 && l.compare(0, 4, "AS E") != 0) continue;
        char id[8];
        int y, mo, dd, h, mi, n;
        double sec, v;
        if (std::sscanf(l.c_str() + 3, "%7s %d %d %d %d %d %lf %d %lf", id, &y, &mo, &dd, &h, &mi, &sec, &n, &v) == 9)
            clocks[id][std::lround(sod_of(h, mi, sec))] = v;
    }
    size_t i = 0;
    int pos = 0;
    Sys* cur = nullptr;
    for (; i < obs.size() && obs[i].find("END OF HEADER") == std::string::npos; i++) {
        const std::string& l = obs[i];
        if (l.find("SYS / # / OBS TYPES") == std::string::npos) continue;
        if (l[0] != ' ') {
            cur = nullptr;
            for (Sys& y : sys)
                if (y.c == l[0]) cur = &y;
            pos = 0;
        }
        for (int k = 0; k < 13 && cur; k++) {
            const std::string code = l.substr(7 + 4 * k, 3);
            if (code == "   ") break;
            for (int c = 0; c < 4; c++)
                if (code == cur->codes[c]) cur->idx[c] = pos;
            pos++;
        }
    }
    for (const Sys& y : sys)
        for (int c = 0; c < 4; c++) ASSERT_GE(y.idx[c], 0) << y.c << " " << y.codes[c];

    Station st0("ESBC");
    st0.xyz[0] = 3582104.764;
    st0.xyz[1] = 532590.179;
    st0.xyz[2] = 5232755.137;
    st0.ecc_enu[2] = 0.2160;
    for (int u = 0; u < MAXSYS; u++) {
        st0.code_sigma[u] = 2.0;
        st0.phase_sigma[u] = 0.02;
    }
    SrifFilter f({st0}, 30.0);
    f.m_orbAdapters.push_back(&adapter);
    Station& st = f.m_stations[0];
    std::map<char, std::pair<double, int>> scatter;
    int epochs = 0;
    for (i++; i < obs.size(); i++) {
        const std::string& l = obs[i];
        if (l[0] != '>') continue;
        int y, mo, dd, h, mi, flag, n;
        double sec;
        std::sscanf(l.c_str() + 1, "%d %d %d %d %d %lf %d %d", &y, &mo, &dd, &h, &mi, &sec, &flag, &n);
        const double sod = sod_of(h, mi, sec);
        if (sod < 7200.0 || sod >= 10800.0 || std::fmod(sod, 300.0) != 0.0) {
            i += n;
            continue;
        }
        for (int k = 0; k < 68; k++) {
            for (double& v : st.sat[k].obs) v = 0.0;
            d.satellites[k].clk = 0.0;
        }
        for (int k = 0; k < n && i + 1 < obs.size(); k++) {
            const std::string& r = obs[++i];
            const int at = index_of(r.substr(0, 3));
            if (at < 0) continue;
            const Sys& y = r[0] == 'G' ? sys[0] : sys[1];
            auto ck = clocks.find(r.substr(0, 3));
            if (ck != clocks.end()) {
                auto dt = ck->second.find(std::lround(sod));
                if (dt != ck->second.end()) d.satellites[at].clk = dt->second;
            }
            for (int c = 0; c < 4; c++) {
                const size_t col = 3 + 16 * static_cast<size_t>(y.idx[c]);
                st.sat[at].obs[c < 2 ? c : 4 + c - 2] = r.size() > col + 14 ? std::atof(r.substr(col, 14).c_str()) : 0.0;
            }
        }
        st.epoch_mjd = d.cur_mjd = 59025;
        st.epoch_sod = d.cur_sod = sod;
        st.model->gnssModel(true);
        std::map<char, std::array<int, 2>> count;  // phase, code entries
        for (int k = 0; k < st.obs_count; k++)
            count[d.cprn[st.obs_index[3 * k]][0]][st.obs_index[3 * k + 2] == 2 ? 0 : 1]++;
        std::printf("sod %6.0f O-C list %d entries: G %d phase %d code, E %d phase %d code; receiver clock %.3f m\n",
                    sod, st.obs_count, count['G'][0], count['G'][1], count['E'][0], count['E'][1], st.rclk[0]);
        for (const Sys& y : sys) {
            const double e = (y.fa / y.fb) * (y.fa / y.fb);
            std::vector<double> ifc;
            for (int k = y.first; k < y.first + y.count; k++)
                if (st.sat[k].omc[4] != 0.0 && st.sat[k].omc[5] != 0.0)
                    ifc.push_back(e / (e - 1) * st.sat[k].omc[4] - 1 / (e - 1) * st.sat[k].omc[5]);
            if (ifc.size() < 4) continue;
            double m = 0.0;
            for (double v : ifc) m += v;
            m /= ifc.size();
            for (double v : ifc) {
                scatter[y.c].first += (v - m) * (v - m);
                scatter[y.c].second++;
            }
        }
        epochs++;
    }
    ASSERT_GT(epochs, 5);
    for (char c : {'G', 'E'}) {
        SCOPED_TRACE(c);
        ASSERT_GT(scatter[c].second, 20);
        const double rms = std::sqrt(scatter[c].first / scatter[c].second);
        std::printf("system %c: %d ionosphere-free code O-C, RMS %.3f m after the receiver clock\n", c,
                    scatter[c].second, rms);
        EXPECT_LT(rms, 1.5);
        EXPECT_GT(rms, 0.01);
    }
}

}  // namespace
