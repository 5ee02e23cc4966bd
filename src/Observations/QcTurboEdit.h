// Cycle-slip and data-gap detection of one station, epoch by epoch: phase
// minus code on one frequency, or MW and geometry-free tests on every pair of
// observed frequencies. Raises new-ambiguity flags per satellite and slot.
#pragma once

#include <string>

#include "Config/Deploy.h"
#include "Config/Utils/SmoothAdapter.h"

namespace felmar {

// Detection state of one satellite and record slot: the last phase's time
// belongs to observed frequency k, the pair statistics to the k-th pair.
struct QcSlip {
    int mjd = 0;
    int nmw = 0;
    double gf = 0.0;       // m
    double sod = 0.0;
    double mw_mean = 0.0;  // wide-lane cycles
    double lg = 0.0;       // phase minus code, cycles
    // day and seconds of day: a gap to them is exact (as a fraction of the
    // day it was a microsecond off, and a gap equal to the limit restarted
    // the arc at every other epoch)
    int last_mjd = 0;
    double last_sod = 0.0;
    SmoothAdapter gf_rate; // m/s, keyed by epoch seconds
};

class QcTurboEdit {
public:
    // obs: 4 phases (cycles) and 4 codes (m) per configured satellite; elev in
    // radians (0: unknown); flags receive 1 where a new ambiguity starts.
    void m_qcDetectSlip_Sf(int mjd, double sod, const std::string& staname, double (*obs)[8], const double* elev,
                           QcSlip (*slip)[4], int (*flags)[4]);
    void m_qcDetectSlip_Df(int mjd, double sod, const std::string& staname, double (*obs)[8], const double* elev,
                           QcSlip (*slip)[4], int (*flags)[4]);

    // Seconds since the previous update of each satellite's record slot.
    double gap[MAXSAT][4] = {};
};

// The key of a GF-rate sample: epoch seconds counted from 2000-01-01, which a
// 32-bit key holds until 2068 (seconds since 1970 overflow it in 2038).
int turboedit_key(int64_t unix_seconds);

}  // namespace felmar
