// A small in-memory configuration for the observation tests in a temporary
// working folder (see obs_config.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obs_config.h"
#include "test_services.h"

namespace obsfx {

inline std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Config {
public:
    Config(const std::vector<Sat>& sats, const char* freqobs, const char* freqused, const char* obsused = "PHASE+CODE",
           const char* obscomb = "IF") {
        cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        std::filesystem::create_directory("obs");
        d = &fill_config(dir.str(), sats, freqobs, freqused, obsused, obscomb);
    }
    ~Config() {
        release_config();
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
