// Code O-C of a real station hour with precise orbits and clocks through the
// link geometry: after removing a receiver clock per epoch the ionosphere-free
// code O-C must scatter by decimetres to a metre. Skips without the data (fails in CI).
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_services.h"
#include "Config/Settings.h"
#include "GnssAlgo/Model.h"
#include "GnssAlgo/ModelGeom.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/CelestialEnv.h"
#include "Orbits/Sp3OrbitAdapter.h"
#include "algo_test_support.h"

using namespace felmar;

namespace {

const std::string DIR = testsupport::SharedData("esbc2020177/");
const std::vector<std::string> kDayFiles = {DIR + "GRG0MGXFIN_20201770000_01D_15M_ORB.SP3.gz",
                                            DIR + "GRG0MGXFIN_20201770000_01D_30S_CLK.CLK.gz",
                                            DIR + "ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz"};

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

// The station hour's products and observations; empty where absent.
struct Day {
    std::vector<std::string> sp3, clk, obs;
    bool present() const { return !sp3.empty() && !clk.empty() && !obs.empty(); }
};

Day read_day() {
    return {gz_lines(kDayFiles[0], 1u << 20), gz_lines(kDayFiles[1], 1u << 22), gz_lines(kDayFiles[2], 140000)};
}

using Clocks = std::map<std::string, std::map<long, double>>;

// Satellite clocks (s) of the given systems, all when empty, by second of day.
Clocks read_clocks(const std::vector<std::string>& clk, const std::string& systems) {
    Clocks clocks;
    for (const std::string& l : clk) {
        if (l.compare(0, 3, "AS ") != 0) continue;
        if (!systems.empty() && (l.size() < 4 || systems.find(l[3]) == std::string::npos)) continue;
        char id[8];
        int y, mo, d, h, mi, n;
        double s, v;
        if (std::sscanf(l.c_str() + 3, "%7s %d %d %d %d %d %lf %d %lf", id, &y, &mo, &d, &h, &mi, &s, &n, &v) == 9)
            clocks[id][std::lround(sod_of(h, mi, s))] = v;
    }
    return clocks;
}

const double* clock_at(const Clocks& clocks, const std::string& id, double sod) {
    auto ck = clocks.find(id);
    if (ck == clocks.end()) return nullptr;
    auto dt = ck->second.find(std::lround(sod));
    return dt == ck->second.end() ? nullptr : &dt->second;
}

// The precise positions (m) of the given systems as the orbit adapter takes them.
SatPos_T read_sp3(const std::vector<std::string>& sp3, const std::string& systems) {
    SatPos_T set;
    set.m_interval = 900.0;
    double t = 0.0;
    for (const std::string& l : sp3) {
        if (l[0] == '*') {
            int y, mo, dd, h, mi;
            double sec;
            std::sscanf(l.c_str() + 1, "%d %d %d %d %d %lf", &y, &mo, &dd, &h, &mi, &sec);
            t = sod_of(h, mi, sec);
        } else if (l[0] == 'P' && l.size() > 46 && systems.find(l[1]) != std::string::npos) {
            SatPos sp;
            sp.m_gpsweek = 2111;
            sp.m_gpssow = 345600.0 + t;
            std::sscanf(l.c_str() + 4, "%lf %lf %lf", &sp.m_pos[0], &sp.m_pos[1], &sp.m_pos[2]);
            for (double& v : sp.m_pos) v *= 1000.0;
            set.m_satpos[l.substr(1, 3)].push_back(sp);
        }
    }
    return set;
}

// The header's observation codes per system; i is left at END OF HEADER.
std::map<char, std::vector<std::string>> obs_types(const std::vector<std::string>& obs, size_t& i) {
    std::map<char, std::vector<std::string>> types;
    char cur = ' ';
    for (i = 0; i < obs.size() && obs[i].find("END OF HEADER") == std::string::npos; i++) {
        const std::string& l = obs[i];
        if (l.find("SYS / # / OBS TYPES") == std::string::npos) continue;
        if (l[0] != ' ') cur = l[0];
        for (int k = 0; k < 13; k++) {
            const std::string code = l.substr(7 + 4 * k, 3);
            if (code == "   ") break;
            types[cur].push_back(code);
        }
    }
    return types;
}

// The slot of a code among a system's observations, -1 without it.
int slot(const std::map<char, std::vector<std::string>>& types, char sys, const std::string& code) {
    auto it = types.find(sys);
    if (it == types.end()) return -1;
    int at = -1;
    for (size_t k = 0; k < it->second.size(); k++)
        if (it->second[k] == code) at = static_cast<int>(k);
    return at;
}

// An epoch line's second of day and satellite count; false for the epochs
// the tests pass over (outside 02:00-03:00, off the 300 s grid).
bool in_hour(const std::string& l, double& sod, int& n) {
    int y, mo, dd, h, mi, flag;
    double sec;
    std::sscanf(l.c_str() + 1, "%d %d %d %d %d %lf %d %d", &y, &mo, &dd, &h, &mi, &sec, &flag, &n);
    sod = sod_of(h, mi, sec);
    return sod >= 7200.0 && sod < 10800.0 && std::fmod(sod, 300.0) == 0.0;
}

// Runs per(sod, records) on each epoch of the hour after the header's last
// line i, records being the epoch's satellite lines; returns the epochs run.
int each_epoch(const std::vector<std::string>& obs, size_t i,
               const std::function<void(double, const std::vector<std::string>&)>& per) {
    int epochs = 0;
    for (i++; i < obs.size(); i++) {
        const std::string& l = obs[i];
        if (l[0] != '>') continue;
        double sod;
        int n;
        if (!in_hour(l, sod, n)) {
            i += n;
            continue;
        }
        std::vector<std::string> records;
        for (int k = 0; k < n && i + 1 < obs.size(); k++) records.push_back(obs[++i]);
        per(sod, records);
        epochs++;
    }
    return epochs;
}

// Observation j of a satellite record, 0 when blank.
double field(const std::string& r, int j) {
    const size_t at = 3 + 16 * static_cast<size_t>(j);
    return r.size() > at + 14 ? std::atof(r.substr(at, 14).c_str()) : 0.0;
}

// Adds the scatter of one epoch's values about their mean; returns the mean.
double add_scatter(const std::vector<double>& v, std::pair<double, int>& acc) {
    double m = 0.0;
    for (double x : v) m += x;
    m /= v.size();
    for (double x : v) {
        acc.first += (x - m) * (x - m);
        acc.second++;
    }
    return m;
}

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

const std::string DE = testsupport::SharedData("models/de-erfa/de-erfa-2009-2023.32576");
const std::string kGrid = testsupport::SharedData("models/gpt2w-1deg/gpt2_1w_from_5w.grd.gz");

// The model's tables: the troposphere grid unpacked and the leap seconds
// (TAI-UTC: the one row in force on the day is enough) under names with the
// tag, the planetary file and the UT1 zonal table.
void use_model_tables(const std::string& tag) {
    // the files are read while the run lasts: the folder lives as long as the program
    static testsupport::TempDir dir;
    const std::string gridTxt = (dir.path() / ("gpt2_1w" + tag + ".grd")).string();
    ASSERT_EQ(std::system(("gzip -dc '" + kGrid + "' > '" + gridTxt + "'").c_str()), 0);
    const std::string leap = (dir.path() / ("leap" + tag + ".sec")).string();
    if (std::FILE* lf = std::fopen(leap.c_str(), "w")) {
        std::fputs("+leap sec\n 57754 37   2017-01-01\n 99999 37\n-leap sec\n", lf);
        std::fclose(lf);
    }
    Deploy& d = settings_rw();
    const std::map<std::string, std::string> files = {
        {"leapsc", leap}, {"gptgrd_w", gridTxt}, {"jpleph", DE},
        {"ut1t10", PROJECT_SOURCE_ROOT "/src/Models/tests/data/ut1zonal2010.txt"}};
    for (const auto& kv : files) {
        d.file_table[kv.first] = kv.second;
        cenv::setTableFile(kv.first, kv.second);
    }
}

// Satellites first.. of one system in the engine's list, with two frequencies.
void add_satellites(Deploy& d, char sys, int first, int count, double fa, double fb) {
    for (int k = 0; k < count; k++) {
        char id[16];
        std::snprintf(id, sizeof(id), "%c%02d", sys, k + 1);
        const int i = first + k;
        d.cprn[i] = d.cprn_type[i] = id;
        Satellite& s = d.satellites[i];
        std::memcpy(s.cprn, id, 4);
        std::memcpy(s.cprn_type, id, 4);
        s.freq[0] = fa;
        s.freq[1] = fb;
    }
}

// The station with its a priori coordinates and the weights of the runs.
Station esbc() {
    Station st("ESBC");
    st.xyz[0] = 3582104.764;
    st.xyz[1] = 532590.179;
    st.xyz[2] = 5232755.137;
    st.ecc_enu[2] = 0.2160;
    for (int u = 0; u < MAXSYS; u++) {
        st.code_sigma[u] = 2.0;
        st.phase_sigma[u] = 0.02;
    }
    return st;
}

// Phases a, b and codes a, b of a record into the station's slots 0, 1, 4, 5.
void fill_obs(Station& st, int at, const std::string& r, const int idx[4]) {
    for (int c = 0; c < 4; c++) st.sat[at].obs[c < 2 ? c : 4 + c - 2] = field(r, idx[c]);
}

// No observations and no satellite clocks before an epoch is read in.
void clear_epoch(Station& st, Deploy& d, int nsat) {
    for (int k = 0; k < nsat; k++) {
        for (double& v : st.sat[k].obs) v = 0.0;
        d.satellites[k].clk = 0.0;
    }
}

// The ionosphere-free code O-C of satellites first.. of the model's last epoch.
std::vector<double> if_code(const Station& st, int first, int count, double fa, double fb) {
    const double e = (fa / fb) * (fa / fb);
    std::vector<double> ifc;
    for (int k = first; k < first + count; k++)
        if (st.sat[k].omc[4] != 0.0 && st.sat[k].omc[5] != 0.0)
            ifc.push_back(e / (e - 1) * st.sat[k].omc[4] - 1 / (e - 1) * st.sat[k].omc[5]);
    return ifc;
}

TEST(ModelReal, CodeResidualsOfAStationHour) {
    const Day day = read_day();
    REQUIRE_SHARED_DATA(kDayFiles);
    ASSERT_TRUE(day.present());

    std::map<std::string, std::vector<std::pair<double, std::array<double, 3>>>> orb;
    double t = 0.0;
    for (const std::string& l : day.sp3) {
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
    const Clocks clocks = read_clocks(day.clk, "");

    // observation codes of the two systems and their ionosphere-free pairs
    struct Sys {
        char c;
        const char* a;
        const char* b;
        double fa, fb;
        int ia = -1, ib = -1;
    } sys[] = {{'G', "C1C", "C2W", 1575.42e6, 1227.60e6}, {'E', "C1C", "C5Q", 1575.42e6, 1176.45e6}};
    const std::vector<std::string>& obs = day.obs;
    size_t i = 0;
    const auto types = obs_types(obs, i);
    for (Sys& s : sys) {
        s.ia = slot(types, s.c, s.a);
        s.ib = slot(types, s.c, s.b);
    }
    const double p[3] = {3582104.764, 532590.179, 5232755.137};
    const double blat = std::atan2(p[2], std::hypot(p[0], p[1]) * (1 - 0.00669438));
    std::map<char, std::pair<double, int>> sum;
    const int epochs = each_epoch(obs, i, [&](double sod, const std::vector<std::string>& records) {
        std::map<char, std::vector<double>> oc;
        for (const std::string& r : records) {
            const std::string id = r.substr(0, 3);
            for (const Sys& sy : sys) {
                if (id[0] != sy.c || sy.ia < 0 || sy.ib < 0) continue;
                const double ca = field(r, sy.ia), cb = field(r, sy.ib);
                const double* dt = clock_at(clocks, id, sod);
                if (ca == 0.0 || cb == 0.0 || !dt || !orb.count(id)) continue;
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
                const double model = lt.rho - geom::CLIGHT * *dt +
                                     geom::relativity(lt.r0, lt.posvel + 3, p, lt.rho) + 2.4 / std::sin(el);
                oc[sy.c].push_back(pif - model);
            }
        }
        for (auto& kv : oc) {
            if (kv.second.size() < 4) continue;
            const double m = add_scatter(kv.second, sum[kv.first]);
            std::printf("sod %6.0f %c O-C count %zu clock %.3f m\n", sod, kv.first, kv.second.size(), m);
        }
    });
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
    const Day day = read_day();
    REQUIRE_SHARED_DATA(kDayFiles);
    REQUIRE_SHARED_DATA(DE, kGrid);
    ASSERT_TRUE(day.present());
    ASSERT_NO_FATAL_FAILURE(use_model_tables(""));
    Deploy& d = settings_rw();

    SatPos_T set = read_sp3(day.sp3, "G");
    Sp3OrbitAdapter adapter;
    adapter.v_inputSp3(&set);

    algotest::undifferenced_model(d);
    d.nprn = 32;
    d.satellites.assign(32, Satellite());
    add_satellites(d, 'G', 0, 32, 1575.42e6, 1227.60e6);
    const Clocks clocks = read_clocks(day.clk, "G");
    // observation slots of L1C, L2W, C1C, C2W
    const std::vector<std::string>& obs = day.obs;
    size_t i = 0;
    const auto types = obs_types(obs, i);
    int idx[4];
    const char* codes[4] = {"L1C", "L2W", "C1C", "C2W"};
    for (int c = 0; c < 4; c++) idx[c] = slot(types, 'G', codes[c]);
    for (int c = 0; c < 4; c++) ASSERT_GE(idx[c], 0) << codes[c];

    SrifFilter f({esbc()}, 30.0);
    f.m_orbAdapters.push_back(&adapter);
    Station& st = f.m_stations[0];
    std::pair<double, int> scatter{0.0, 0};
    const int epochs = each_epoch(obs, i, [&](double sod, const std::vector<std::string>& records) {
        clear_epoch(st, d, 32);
        for (const std::string& r : records) {
            if (r[0] != 'G') continue;
            const int prn = std::atoi(r.substr(1, 2).c_str());
            if (prn < 1 || prn > 32) continue;
            if (const double* dt = clock_at(clocks, r.substr(0, 3), sod)) d.satellites[prn - 1].clk = *dt;
            fill_obs(st, prn - 1, r, idx);
        }
        st.epoch_mjd = d.cur_mjd = 59025;
        st.epoch_sod = d.cur_sod = sod;
        st.model->gnssModel(true);
        int phases = 0, codesN = 0;
        for (int k = 0; k < st.obs_count; k++) (st.obs_index[3 * k + 2] == 2 ? phases : codesN)++;
        const std::vector<double> ifc = if_code(st, 0, 32, 1575.42e6, 1227.60e6);
        std::printf("sod %6.0f O-C list %d entries (%d phase, %d code), receiver clock %.3f m\n", sod, st.obs_count,
                    phases, codesN, st.rclk[0]);
        if (ifc.size() >= 4) add_scatter(ifc, scatter);
    });
    ASSERT_GT(epochs, 5);
    ASSERT_GT(scatter.second, 20);
    const double rms = std::sqrt(scatter.first / scatter.second);
    std::printf("system G: %d ionosphere-free code O-C, RMS %.3f m after the receiver clock\n", scatter.second, rms);
    EXPECT_LT(rms, 1.5);
}


// GPS (L1/L2) and Galileo (E1/E5a) together through the undifferenced model:
// the O-C lists per epoch with their counts per system, and the scatter of
// each system's ionosphere-free code O-C about its epoch mean.
TEST(ModelReal, UndifferencedModelPerSystem) {
    const Day day = read_day();
    REQUIRE_SHARED_DATA(kDayFiles);
    REQUIRE_SHARED_DATA(DE, kGrid);
    ASSERT_TRUE(day.present());
    ASSERT_NO_FATAL_FAILURE(use_model_tables("_ge"));
    Deploy& d = settings_rw();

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
    SatPos_T set = read_sp3(day.sp3, "GE");
    Sp3OrbitAdapter adapter;
    adapter.v_inputSp3(&set);

    algotest::undifferenced_model(d);
    algotest::add_galileo_e1e5a(d);
    d.nprn = 68;
    d.satellites.assign(68, Satellite());
    for (const Sys& y : sys) add_satellites(d, y.c, y.first, y.count, y.fa, y.fb);
    const Clocks clocks = read_clocks(day.clk, "GE");
    const std::vector<std::string>& obs = day.obs;
    size_t i = 0;
    const auto types = obs_types(obs, i);
    for (Sys& y : sys)
        for (int c = 0; c < 4; c++) y.idx[c] = slot(types, y.c, y.codes[c]);
    for (const Sys& y : sys)
        for (int c = 0; c < 4; c++) ASSERT_GE(y.idx[c], 0) << y.c << " " << y.codes[c];

    SrifFilter f({esbc()}, 30.0);
    f.m_orbAdapters.push_back(&adapter);
    Station& st = f.m_stations[0];
    std::map<char, std::pair<double, int>> scatter;
    const int epochs = each_epoch(obs, i, [&](double sod, const std::vector<std::string>& records) {
        clear_epoch(st, d, 68);
        for (const std::string& r : records) {
            const int at = index_of(r.substr(0, 3));
            if (at < 0) continue;
            const Sys& y = r[0] == 'G' ? sys[0] : sys[1];
            if (const double* dt = clock_at(clocks, r.substr(0, 3), sod)) d.satellites[at].clk = *dt;
            fill_obs(st, at, r, y.idx);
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
            const std::vector<double> ifc = if_code(st, y.first, y.count, y.fa, y.fb);
            if (ifc.size() >= 4) add_scatter(ifc, scatter[y.c]);
        }
    });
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
