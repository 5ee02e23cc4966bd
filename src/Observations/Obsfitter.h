// Short phase series per satellite and frequency of one station, and the
// measurement of a flagged slip: between-satellite single differences against
// a slip-free reference, fitted by a quadratic and extrapolated to the epoch.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Config/Deploy.h"

namespace felmar {

using PhaseSeries = std::map<int64_t, double>;  // whole seconds since 1970 -> cycles

struct FitResult {
    int ncoef = 0;
    std::string name;
    bool stable = false;
    bool fitted = false;
    double coef[4] = {0.0, 0.0, 0.0, 0.0};  // constant term first, about t_ref
    double sigma = 0.0;                     // cycles
    int64_t t_ref = 0;                      // newest time
    int64_t t_first = 0;                    // oldest time
};

class Obsfitter {
public:
    Obsfitter() = default;
    explicit Obsfitter(const std::string& staname) : station(staname) {}

    // obs: 4 phases and 4 codes per configured satellite; flags: per satellite,
    // non-zero when flagged this epoch; elev in radians. slip receives observed
    // minus predicted single differences (cycles); check slot j is 1 where a
    // stable fit measured frequency j, slot 4 + j the seconds since its newest point.
    void m_inputObs(int64_t t, double (*obs)[8]);
    void m_checkSlip(int64_t t, double (*obs)[8], const int* flags, const double* elev, double (*slip)[4],
                     int (*check)[8]);
    void m_fit_and_update(char sys, int64_t t, double (*obs)[8], const int* flags, const double* elev,
                          double (*slip)[4], int (*check)[8]);
    int m_fit_find_ref(char sys, int64_t t, const int* flags, int ifreq, double (*obs)[8], const double* elev);
    PhaseSeries m_fit_form_sd(int isat, int iref, int ifreq);
    FitResult m_fit(PhaseSeries& values, int ncoef);
    bool m_fit_checkinte(int64_t t, PhaseSeries& values);
    void m_addslip(const std::string& sat, const std::string& freq, int cycles);
    void m_resetObs(const std::string& sat, const std::string& freq);

    int max_age = 60;      // s: older points leave the series
    int recent_span = 10;  // s: the newest point must be at most this old
    int min_points = 8;    // a usable series holds more points than this
    int min_elev_deg = 7;  // a measured satellite lies strictly above
    int max_points = 15;
    std::string station;
    // satellite id -> frequency name -> series
    std::map<std::string, std::map<std::string, PhaseSeries>> series;
};

}  // namespace felmar
