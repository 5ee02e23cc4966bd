// Configuration of the bias store and reader tests: a few satellites with
// their frequency lists, an external folder in a scratch directory, and a
// small observation epoch with the members the code-bias corrections use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "test_services.h"

namespace biastest {

using felmar::MAXSAT;

// Sets the satellites and per-system frequency lists; restores the whole
// configuration afterwards.
class BiasConfigTest : public ::testing::Test {
protected:
    // The configuration is copied before anything is changed. A derived fixture must call this
    // first, or its own changes end up in the saved copy.
    void SetUp() override {
        auto& d = deploy();
        saved = d;
        std::snprintf(d.externaldir, sizeof(d.externaldir), "%s", dir.str().c_str());
        set_sats({"G01", "G02", "E11", "C20", "J01"});
        // Observed lists differ from the used lists on purpose.
        set_freqs(d.freq_obs, d.nfreq_obs, 'G', {"L1", "L2", "L5"});
        // Only GPS differs, with three frequencies observed and two used.
        set_freqs(d.freq_used, d.nfreq_used, 'G', {"L1", "L2"});
        set_freqs(d.freq_obs, d.nfreq_obs, 'E', {"L1", "L5"});
        set_freqs(d.freq_used, d.nfreq_used, 'E', {"L1", "L5"});
        set_freqs(d.freq_obs, d.nfreq_obs, 'C', {"L2", "L6"});
        set_freqs(d.freq_used, d.nfreq_used, 'C', {"L2", "L6"});
        set_freqs(d.freq_obs, d.nfreq_obs, 'J', {"L1", "L2"});
        set_freqs(d.freq_used, d.nfreq_used, 'J', {"L1", "L2"});
        trace = dir.str() + "/trace.log";
        std::snprintf(d.tracefile, sizeof(d.tracefile), "%s", trace.c_str());
        d.sw_trace = true;
        d.tracelevel = 0;
        felmar::Logtrace::s_defaultlogger.m_openLog(d.tracefile);
    }
    void TearDown() override {
        // The log is closed while the scratch folder still exists: dir is a member and goes only
        // after TearDown.
        felmar::Logtrace::s_defaultlogger.m_closeLog(trace.c_str());
        deploy() = saved;
    }

    static felmar::Deploy& deploy() { return felmar::settings_rw(); }

    // All entries are emptied first, so a shorter list leaves nothing of a longer one. The
    // position in ids becomes the satellite index that the tests pass on, and ids may hold at most
    // MAXSAT names.
    static void set_sats(const std::vector<std::string>& ids) {
        auto& d = deploy();
        for (int i = 0; i < MAXSAT; i++) d.cprn[i] = d.cprn_type[i] = "";
        for (size_t i = 0; i < ids.size(); i++) d.cprn[i] = d.cprn_type[i] = ids[i];
        d.nprn = static_cast<int>(ids.size());
    }
    // The row is the position of sys in SYS, so sys must be one of its letters. A name has room
    // for three characters, and a system for four names.
    static void set_freqs(char names[felmar::MAXSYS][4][4], int counts[felmar::MAXSYS], char sys,
                          const std::vector<std::string>& f) {
        int row = static_cast<int>(std::strchr(felmar::SYS, sys) - felmar::SYS);
        for (int k = 0; k < 4; k++) names[row][k][0] = '\0';
        for (size_t k = 0; k < f.size(); k++) std::snprintf(names[row][k], 4, "%s", f[k].c_str());
        counts[row] = static_cast<int>(f.size());
    }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is on disk when a
        // reader opens the file.
        std::ofstream(dir.str() + "/" + name) << text;
    }
    std::string traced() const {
        std::ifstream in(trace);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    testsupport::TempDir dir;
    felmar::Deploy saved;
    std::string trace;
};

// The observation epoch as the corrections see it.
struct Epoch {
    // Slots 0 to 3 hold phases and 4 to 7 codes; frequency k owns slots k and 4 + k.
    double m_obs[MAXSAT][8] = {};
    double m_dop[MAXSAT][4] = {};
    double m_snr[MAXSAT][4] = {};
    char m_obsLabel[MAXSAT][8][4] = {};

    // For k = 0, "C1C" labels slot 4, and slot 0 becomes "L1C" with phase 1.0e8. values needs an
    // entry for each code, and slots past the given codes keep their content.
    void set(int i, const std::vector<std::string>& codes, const std::vector<double>& values) {
        for (size_t k = 0; k < codes.size(); k++) {
            std::snprintf(m_obsLabel[i][4 + k], 4, "%s", codes[k].c_str());
            m_obsLabel[i][k][0] = 'L';
            std::snprintf(m_obsLabel[i][k] + 1, 3, "%s", codes[k].c_str() + 1);
            m_obs[i][k] = 1.0e8 + static_cast<double>(k);
            m_obs[i][4 + k] = values[k];
        }
    }
    // Shared by all epochs of the process, so clear it before a call whose checked satellites
    // matter.
    static inline std::vector<int> checked;
    static bool s_checkObs(int i, double*, double*, double*) {
        checked.push_back(i);
        return false;
    }
};

}  // namespace biastest
