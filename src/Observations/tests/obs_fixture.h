// A small in-memory configuration for the observation tests: configured
// satellites, frequency lists, observation settings, the statistics log and
// the file-name patterns, in a temporary working folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Controller.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/ObsSelect.h"
#include "Config/Utils/Patterns.h"
#include "Config/Utils/SiteInfo.h"
#include "test_services.h"

namespace obsfx {

inline std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// System word of the satellite list ("GPS", "BD2", ...) for an id.
struct Sat {
    std::string id;
    std::string word;
};

class Config {
public:
    // sats: ids with their system words; freqobs / freqused in the
    // configuration's form ("GPS:L1_L2 GAL:E1_E5a").
    Config(const std::vector<Sat>& sats, const char* freqobs, const char* freqused, const char* obsused = "PHASE+CODE",
           const char* obscomb = "IF") {
        cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        std::filesystem::create_directory("obs");
        felmar::Controller::s_destroyInstance();
        d = &felmar::Controller::s_getInstance()->deploy;
        std::snprintf(d->statfile, sizeof(d->statfile), "%s/felmar.stat", dir.str().c_str());
        std::snprintf(d->tracefile, sizeof(d->tracefile), "%s/felmar.trace", dir.str().c_str());
        felmar::Logtrace::s_defaultlogger.m_openLog(d->statfile);
        std::snprintf(d->obsused, sizeof(d->obsused), "%s", obsused);
        std::snprintf(d->obscomb, sizeof(d->obscomb), "%s", obscomb);
        std::snprintf(d->obsdir, sizeof(d->obsdir), "obs");
        d->m_parseFrequency(d->freq_obs, d->nfreq_obs, freqobs);
        d->m_parseFrequency(d->freq_used, d->nfreq_used, freqused);
        d->m_sortOrderofFreq();
        d->nprn = 0;
        d->nsys = 0;
        for (const auto& s : sats) {
            char letter = felmar::csys_bytype(s.word.c_str());
            d->cprn[d->nprn] = s.id;
            d->cprn_type[d->nprn] = felmar::getcprn_bytype(s.id, letter);
            if (!std::memchr(d->system, letter, d->nsys)) d->system[d->nsys++] = letter;
            felmar::Satellite rec;
            std::snprintf(rec.cprn, sizeof(rec.cprn), "%s", s.id.c_str());
            d->satellites.push_back(rec);
            d->nprn++;
        }
        for (int i = 0; i < d->nprn; i++) {
            int row = static_cast<int>(std::strchr(felmar::SYS, d->cprn_type[i][0]) - felmar::SYS);
            for (int j = 0; j < d->nfreq_obs[row]; j++)
                d->satellites[i].wavelen_map[d->freq_obs[row][j]] = 299792458.0 / felmar::freqbytp(i, d->freq_obs[row][j]);
        }
        std::ofstream("qlbfln.txt") << "rnxo -STANAM--DDD-0.-YY-o\n";
        d->file_table["qlbfln"] = dir.str() + "/qlbfln.txt";
        delete felmar::Patterns::m_Instance;
        felmar::Patterns::m_Instance = nullptr;
    }
    ~Config() {
        felmar::Logtrace::s_defaultlogger.m_closeLog(d->statfile);
        delete felmar::Patterns::m_Instance;
        felmar::Patterns::m_Instance = nullptr;
        felmar::Controller::s_destroyInstance();
        std::filesystem::current_path(cwd);
    }
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    std::string stat() const { return slurp(d->statfile); }
    int index(const std::string& id) const {
        for (int i = 0; i < d->nprn; i++)
            if (d->cprn[i] == id) return i;
        return -1;
    }
    void write_obs(const std::string& name, const std::string& text) const {
        std::ofstream("obs/" + name) << text;
    }

    testsupport::TempDir dir;
    std::filesystem::path cwd;
    felmar::Deploy* d = nullptr;
};

// A header line: the text padded to 60 columns and the label.
inline std::string hline(const std::string& body, const std::string& label) {
    std::string l = body;
    l.resize(60, ' ');
    return l + label + "\n";
}

// One RINEX observation field: value F14.3 with loss-of-lock and strength
// digits, or blanks for a value of 0.
inline std::string field(double v, char lli = ' ', char ssi = ' ') {
    if (v == 0.0) return std::string(16, ' ');
    char b[32];
    std::snprintf(b, sizeof(b), "%14.3f%c%c", v, lli, ssi);
    return b;
}

}  // namespace obsfx
