// First values of satellite and station phase delays from one ambiguity per
// station and satellite: satellite single differences between stations, a
// spanning tree over the best-supported pairs and a least-squares alignment
// of each system to one reference satellite.
#pragma once

#include <map>
#include <string>

#include "Models/UpdAdapter.h"

namespace felmar {

// The phase delays of one station, per system of "GRECBJS".
struct Upd_sit {
    Upd_sit();
    double upd[MAXSYS];    // cycles, UPD_NOVALUE when not determined
    double sigma[MAXSYS];  // 0 until determined
    double aux_a[MAXSYS];
    double aux_b[MAXSYS];
};

// One single-difference pair: (first satellite, second satellite, support).
struct UpdPair {
    int first = 0, second = 0, support = 0;
};

class Upd_wlsolver {
public:
    // bin width of the residual histograms of the network estimators, cycles
    static double s_tick;

    static Upd_sat m_getInitialSatUpd(const std::string& kind, UpdAmbMap& amb);
    // d: pair values (cycles) standing for u(first) - u(second); init, upd and
    // sig by configured satellite index. The reference satellite, or -1.
    static int m_alignfcb(double* d, UpdPair* pairs, int npair, const double* init, double* upd, double* sig,
                          char sys, const std::string& kind);
    static std::map<std::string, Upd_sit> m_getInitialStaUpd(Upd_sat& sat, UpdAmbMap& amb);
};

// Nearest integer with halves away from zero, and the fraction left.
double upd_round(double x);
double upd_frac(double x);

}  // namespace felmar
