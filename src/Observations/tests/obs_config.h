// The configuration parts that the observation inputs read, filled in
// memory: satellites, frequency lists, observation settings, the statistics
// log and the file-name patterns of a working folder. Shared by the tests and
// the benchmarks.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/SiteInfo.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/Patterns.h"
#include "gunzip.h"
#include "test_env.h"

namespace obsfx {

// A configured satellite: its id and system word ("GPS", "BD2", ...).
struct Sat {
    std::string id;
    std::string word;
};

// GPS satellites G01..Gn.
inline std::vector<Sat> gps(int n) {
    std::vector<Sat> s;
    for (int k = 1; k <= n; k++) {
        char id[16];
        std::snprintf(id, sizeof(id), "G%02d", k);
        s.push_back({id, "GPS"});
    }
    return s;
}

// Builds fresh settings that hold the satellites and the
// settings; the statistics log and "qlbfln.txt" go to dir, the observation
// files are looked for in "obs" under the working folder.
inline felmar::Deploy& fill_config(const std::string& dir, const std::vector<Sat>& sats, const char* freqobs,
                                   const char* freqused, const char* obsused, const char* obscomb) {
    felmar::drop_settings();
    felmar::Deploy& d = felmar::settings_rw();
    std::snprintf(d.statfile, sizeof(d.statfile), "%s/felmar.stat", dir.c_str());
    std::snprintf(d.tracefile, sizeof(d.tracefile), "%s/felmar.trace", dir.c_str());
    felmar::Logtrace::s_defaultlogger.m_openLog(d.statfile);
    std::snprintf(d.obsused, sizeof(d.obsused), "%s", obsused);
    std::snprintf(d.obscomb, sizeof(d.obscomb), "%s", obscomb);
    std::snprintf(d.obsdir, sizeof(d.obsdir), "obs");
    d.m_parseFrequency(d.freq_obs, d.nfreq_obs, freqobs);
    d.m_parseFrequency(d.freq_used, d.nfreq_used, freqused);
    d.m_sortOrderofFreq();
    d.nprn = 0;
    d.nsys = 0;
    for (const auto& s : sats) {
        char letter = felmar::csys_bytype(s.word.c_str());
        d.cprn[d.nprn] = s.id;
        d.cprn_type[d.nprn] = felmar::getcprn_bytype(s.id, letter);
        if (!std::memchr(d.system, letter, d.nsys)) d.system[d.nsys++] = letter;
        felmar::Satellite rec;
        std::snprintf(rec.cprn, sizeof(rec.cprn), "%s", s.id.c_str());
        d.satellites.push_back(rec);
        d.nprn++;
    }
    for (int i = 0; i < d.nprn; i++) {
        int row = static_cast<int>(std::strchr(felmar::SYS, d.cprn_type[i][0]) - felmar::SYS);
        for (int j = 0; j < d.nfreq_obs[row]; j++)
            d.satellites[i].wavelen_map[d.freq_obs[row][j]] = 299792458.0 / felmar::freqbytp(i, d.freq_obs[row][j]);
    }
    std::ofstream(dir + "/qlbfln.txt") << "rnxo -STANAM--DDD-0.-YY-o\n";
    d.file_table["qlbfln"] = dir + "/qlbfln.txt";
    delete felmar::Patterns::m_Instance;
    felmar::Patterns::m_Instance = nullptr;
    return d;
}

inline void release_config() {
    if (const felmar::Deploy* d = felmar::live_settings())
        felmar::Logtrace::s_defaultlogger.m_closeLog(d->statfile);
    delete felmar::Patterns::m_Instance;
    felmar::Patterns::m_Instance = nullptr;
    felmar::drop_settings();
}

// The ESBC station-day of the shared data: its satellites (BDS-2 and BDS-3
// apart) and a file "obs/esbc1770.20o" decompressed into the working folder.
inline std::vector<Sat> esbc_sats() {
    std::vector<Sat> s;
    char id[16];
    auto add = [&](char c, int from, int to, const char* word) {
        for (int k = from; k <= to; k++) {
            std::snprintf(id, sizeof(id), "%c%02d", c, k);
            s.push_back({id, word});
        }
    };
    add('G', 1, 32, "GPS");
    add('R', 1, 24, "GLS");
    add('E', 1, 36, "GAL");
    add('C', 1, 16, "BD2");
    add('C', 19, 46, "BD3");
    add('J', 1, 3, "QZS");
    return s;
}
constexpr const char* kEsbcFreq = "GPS:L1_L2 GLS:G1_G2 GAL:E1_E5a BD2:B1_B3 BD3:B1_B3 QZS:L1_L2";
constexpr int kEsbcMjd = 59025;  // 2020-06-25

inline std::string esbc_source() {
    return testsupport::SharedData("esbc2020177/ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz");
}

// false when the data are absent or cannot be decompressed.
inline bool esbc_unpack(const std::string& workdir) {
    std::string src = esbc_source();
    if (!std::ifstream(src)) return false;
    std::error_code ec;
    std::filesystem::create_directories(workdir + "/obs", ec);
    return !ec && testsupport::Gunzip(src, workdir + "/obs/esbc1770.20o");
}

}  // namespace obsfx
