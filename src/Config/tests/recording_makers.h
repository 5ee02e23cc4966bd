// Recording stand-ins for the filters and product sources the Controller
// builds: every call lands in one event log, adapters answer known values.
#pragma once

#include <string>
#include <vector>

#include "Config/SourceMakers.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/AttReader.h"
#include "Models/IfpbAdapter.h"
#include "Models/UpdReader.h"
#include "Observations/Rnxobs.h"
#include "Orbits/OrbitClkReader.h"

namespace rec {

// The static sits inside an inline function, so all test sources that include this header share
// one log, built on first use.
inline std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
}
inline void note(const std::string& s) { log().push_back(s); }

// The kind is kept as the text from filter_kind_name, so a test can compare names; nothing else of
// SrifFilter is overridden.
class Filter : public felmar::SrifFilter {
public:
    Filter(felmar::FilterKind k, const std::vector<felmar::Station>& st, double intv)
        : SrifFilter(st, intv), kind(felmar::filter_kind_name(k)) {}
    std::string kind;
};

class Reader : public felmar::OrbitClkReader {
public:
    explicit Reader(const char* n) : name(n) {}
    bool v_isOpen() override { return open; }
    // The attempt is logged even when fail is set; a failed open shows in v_isOpen() alone.
    void v_openRnxEph(std::string t) override {
        note(name + ":open " + t);
        open = !fail;
    }
    void v_closeRnxEph() override {
        note(name + ":close");
        open = false;
    }
    std::string name;
    bool open = false;
    bool fail = false;
};

// Answers only for "G01": orbit values word-coded, clock 1e-4 (orbit part
// "sp3orb") or 2e-4.
class Adapter : public felmar::OrbitClkAdapter {
public:
    // The two kinds are inherited members, which a derived initializer list can't name, so they
    // are assigned in the body.
    Adapter(const std::string& w, int clk, int orb) : word(w) {
        m_clkKind = clk;
        m_orbKind = orb;
    }
    // Orbit part "sp3orb" fills pv with 100 to 105, another word with 200 to 205. For other
    // satellites pv stays untouched and 0 comes back.
    int v_readOrbit(const char* sat, int, double, double* pv) override {
        if (std::string(sat) != "G01") return 0;
        for (int k = 0; k < 6; k++) pv[k] = (word == "sp3orb" ? 100.0 : 200.0) + k;
        return 1;
    }
    int v_readClk(const char* sat, int, double, double* clk) override {
        if (std::string(sat) != "G01") return 0;
        *clk = word == "sp3clk" ? 1e-4 : 2e-4;
        return 1;
    }
    std::string word;
};

class Upd : public felmar::UpdReader {
public:
    explicit Upd(const char* k) : kind(k) {}
    // With kind "K" and m_name "n" the entry reads "K(n):open " and the time; m_open and m_name
    // belong to the base.
    void v_openUpd(std::string t) override {
        note(kind + "(" + m_name + "):open " + t);
        m_open = true;
    }
    void v_closeUpd() override {
        note(kind + "(" + m_name + "):close");
        m_open = false;
    }
    std::string kind;
};

class Ifpb : public felmar::IfpbReader {
public:
    explicit Ifpb(felmar::IfpbAdapter* s) : store(s) {}
    void v_openReader(std::string t) override {
        note("ifpb:open " + t);
        open = true;
    }
    // The cast drops the fraction: sod 30.7 is logged as 30.
    void v_readIfpb(int mjd, double sod) override { note("ifpb:read " + std::to_string(mjd) + " " + std::to_string(static_cast<int>(sod))); }
    bool v_isOpen() override { return open; }
    void v_closeReader() override {
        note("ifpb:close");
        open = false;
    }
    // Kept as passed and not deleted here.
    felmar::IfpbAdapter* store;
    bool open = false;
};

class Att : public felmar::AttReader {
public:
    void v_open(std::string t) override {
        note("att:open " + t);
        m_open = true;
    }
    void v_close() override {
        note("att:close");
        m_open = false;
    }
};

inline std::string& nrtk_url() {
    static std::string u;
    return u;
}

// The makers return objects made with new and keep no pointer to them, so ownership passes to the
// caller.
inline felmar::SourceMakers makers() {
    felmar::SourceMakers m;
    m.filter = [](felmar::FilterKind k, const std::vector<felmar::Station>& st, double intv) -> felmar::SrifFilter* {
        return new Filter(k, st, intv);
    };
    m.orbclk_reader = [](felmar::OrbReaderKind k) -> felmar::OrbitClkReader* {
        return new Reader(felmar::orb_reader_name(k));
    };
    m.orbclk_adapter = [](const std::string& w) -> felmar::OrbitClkAdapter* {
        // Both chains fall through to 3: "sp3orb" gives clock 0 and orbit 2, "sp3clk" 2 and 0,
        // "brd" 1 and 1, an unlisted word 3 and 3.
        int clk = w == "sp3orb" ? 0 : w == "sp3clk" ? 2 : w == "brd" ? 1 : 3;
        int orb = w == "sp3orb" ? 2 : w == "sp3clk" ? 0 : w == "brd" ? 1 : 3;
        return new Adapter(w, clk, orb);
    };
    m.upd_reader = [](felmar::UpdReaderKind k) -> felmar::UpdReader* { return new Upd(felmar::upd_reader_name(k)); };
    m.ifpb_reader = [](felmar::IfpbAdapter* s) -> felmar::IfpbReader* { return new Ifpb(s); };
    m.att_reader = []() -> felmar::AttReader* { return new Att(); };
    // The address goes to nrtk_url() and not to the log; a second start overwrites the first.
    m.nrtk_start = [](const std::string& url) { nrtk_url() = url; };
    return m;
}

// Installs the recording makers for a scope.
class Scope {
public:
    // set_source_makers hands back the makers it replaced; prev holds them for the destructor.
    Scope() : prev(felmar::set_source_makers(makers())) {
        log().clear();
        nrtk_url().clear();
    }
    // For a test with its own makers, such as makers() with one entry changed; nrtk_url() keeps
    // its value here.
    explicit Scope(const felmar::SourceMakers& m) : prev(felmar::set_source_makers(m)) { log().clear(); }
    // Nested scopes must end in reverse order, or an outer set of makers is put back too early.
    ~Scope() { felmar::set_source_makers(prev); }
    felmar::SourceMakers prev;
};

}  // namespace rec
