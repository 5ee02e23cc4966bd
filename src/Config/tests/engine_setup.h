// A small configured engine for in-process tests: satellites, frequency
// tables and console capture, on a fresh Controller.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Config/Controller.h"
#include "Config/Utils/Fatal.h"

namespace setup {

struct Sat {
    const char* cprn;
    const char* typed;  // first letter: configured system
    const char* block;
};

// Frequencies per system slot ("GRECBJS"): used and observed names.
inline void freqs(felmar::Deploy& d, int slot, std::initializer_list<const char*> used,
                  std::initializer_list<const char*> obs) {
    d.nfreq_used[slot] = static_cast<int>(used.size());
    int k = 0;
    for (const char* n : used) std::strcpy(d.freq_used[slot][k++], n);
    d.nfreq_obs[slot] = static_cast<int>(obs.size());
    k = 0;
    for (const char* n : obs) std::strcpy(d.freq_obs[slot][k++], n);
}

inline void sats(felmar::Deploy& d, std::initializer_list<Sat> list) {
    d.nprn = 0;
    d.satellites.clear();
    for (const Sat& s : list) {
        d.cprn[d.nprn] = s.cprn;
        d.cprn_type[d.nprn] = s.typed;
        felmar::Satellite sat;
        std::strcpy(sat.cprn, s.cprn);
        std::strcpy(sat.type, s.block);
        d.satellites.push_back(sat);
        d.nprn++;
    }
}

inline void systems(felmar::Deploy& d, const char* letters) {
    std::strcpy(d.system, letters);
    d.nsys = static_cast<int>(std::strlen(letters));
}

// Fresh Controller for every test, fatal paths thrown.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        felmar::Controller::s_destroyInstance();
        c = felmar::Controller::s_getInstance();
    }
    void TearDown() override { felmar::Controller::s_destroyInstance(); }
    felmar::Deploy& d() { return c->deploy; }

    // Runs f with the console captured; true when it ended fatally.
    template <class F>
    bool console(F f, std::string& out) {
        felmar::ScopedFatalThrow guard;
        testing::internal::CaptureStdout();
        bool fatal = false;
        try {
            f();
        } catch (const felmar::FatalExit&) {
            fatal = true;
        }
        out = testing::internal::GetCapturedStdout();
        return fatal;
    }
    felmar::Controller* c = nullptr;
};

}  // namespace setup
