// Uncalibrated phase-delay records (per-signal biases and per-combination
// values) and the run-long store that keeps them, nearest-in-time queries.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "Config/Deploy.h"

namespace felmar {

// No value in sigval/sigstd/combval/combstd.
constexpr double UPD_NOVALUE = 999.0;
// Records more than this much older than a new one are pruned (three days).
constexpr double UPD_KEEP_SECONDS = 259200.0;

class Updc {
public:
    Updc() = default;
    virtual ~Updc() = default;
    Updc(const Updc&) = default;
    Updc& operator=(const Updc&) = default;

    // Whether the record holds a value for the satellite (and signal).
    virtual bool v_checkSatellite(const char* sat, const char* code);

    int mjd = 0;  // 0: empty record
    int refsat[MAXSYS] = {-1, -1, -1, -1, -1, -1, -1};
    int kind = 0;  // 1 combination, 2 bias
    double sod = 0.0;
    double sigval[MAXSAT][4] = {};  // metres
    double sigstd[MAXSAT][4] = {};
    double combval[MAXSAT] = {};  // cycles
    double combstd[MAXSAT] = {};
};

class Upd_bias : public Updc {
public:
    Upd_bias();
    bool v_checkSatellite(const char* sat, const char* code) override;
    void m_reset();
};

class Upd_comb : public Updc {
public:
    Upd_comb();
    bool v_checkSatellite(const char* sat, const char* code) override;
    // At least one satellite of system letter sys has a value.
    bool m_validComb(char sys);
    void m_reset();

    double combaux[MAXSAT] = {};
};

// One collected ambiguity of one station and one satellite, in cycles of its
// kind's combination; the input of the satellite phase-delay solution.
struct Upd_ambep {
    int isat = 0;       // index in the configured satellite list
    int ista = -1;      // index in the collector's station list, -1 when not in it
    int nepoch = 0;     // epochs behind a smoothed ambiguity, 0 from station filters
    int valid = 1;      // used by the solver when 1 or more
    double value = 0.0;
    double elevation = 0.0;  // radians, mean over the span
    double t_first = 0.0;    // modified Julian day and fraction
    double t_last = 0.0;
};

// Station name -> configured satellite name -> ambiguity.
using UpdAmbMap = std::map<std::string, std::map<std::string, Upd_ambep>>;

// The per-satellite phase-delay solution of one kind and one epoch.
struct Upd_sat {
    Upd_sat();
    int datum[MAXSYS];         // per system of "GRECBJS": the reference satellite, -1 without a solution
    double upd[MAXSAT];        // cycles, UPD_NOVALUE when not determined
    double sigma[MAXSAT];      // cycles
    double aux_a[MAXSAT];      // further solver values, UPD_NOVALUE from the start
    double aux_b[MAXSAT];      // further solver values, 0 from the start
};

class UpdAdapter {
public:
    UpdAdapter() = default;

    void v_inputBias(Upd_bias& rec);
    void v_inputComb(const char* source, const char* kind, Upd_comb& rec);
    // Copy the record nearest in time into out; out stays as it was when
    // nothing is stored. Inquiries never create entries.
    void m_inquireBias(int mjd, double sod, Upd_bias& out);
    void m_inquireComb(int mjd, double sod, const char* source, const char* kind, Upd_comb& out);

    // Record counts, for callers that report the store's state.
    size_t m_countBias();
    size_t m_countComb(const char* source, const char* kind);
    bool m_hasSource(const char* source);

private:
    std::mutex m_mutex;
    std::list<Upd_bias> m_bias;
    std::map<std::string, std::map<std::string, std::list<Upd_comb>>> m_comb;
};

}  // namespace felmar
