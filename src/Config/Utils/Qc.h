// Robust statistics of small samples: order statistics, the median test,
// weighted means with rejection, the common fractional part of float
// ambiguities and the gamma and error functions. A sample is three parallel
// arrays: values, weights (inverse variances) and flags (0 = in use).
#pragma once

#include <cstdint>
#include <vector>

#include "Config/Utils/SmoothAdapter.h"

namespace felmar {

class Station;

class Qc {
public:
    static double Qc_mad(const double* x, int n, const int* flags, double fraction, int variant);
    static void Qc_signRobust(int n, const double* x, int* flags, double limit, int* nflag, double factor);
    static int Qc_getMean(const double* x, const int* flags, const double* w, int n, int* nflag, double* mean,
                          double* sigma, double* sigmean);
    static void Qc_getWgtMean(bool iterate, const double* x, int* flags, const double* w, int n, int* nflag,
                              double* mean, double* sigma, double* sigmean, double threshold);
    static void Qc_getFcbMean(int test, const double* x, int* flags, const double* w, int n, int* nflag,
                              double* mean, double* sigma, double* sigmean);
    static void Qc_proxEstFrc(int test, const double* x, const double* w, int* flags, int n, int* nflag,
                              double* mean, double* sigma, double* sigmean);
    // Code residual check of one station epoch; flags has one entry per
    // configured satellite. It reads the station and the settings, so it lives
    // with the observation QC (Observations/QcRange.cpp).
    static bool Qc_detectRangeOmc(Station* sta, int* flags);
    // The per-system step of that check on one collected sample: rejection
    // with the given threshold and the median test while sigma stays above
    // 30 m. Returns whether any entry is flagged; mean receives the final mean.
    static bool Qc_omcSystem(int n, const double* x, const double* w, int* flags, double threshold, double* mean);

    static void Qc_prob_resol(double x, double sigma, int c, double e, double f, double* result);
    static double Qc_gammln(double x);
    static void Qc_gser(double* gamser, double a, double x, double* gln);
    static void Qc_gcf(double* gammcf, double a, double x, double* gln);
    static double Qc_gammp(double a, double x);
    static double Qc_gammq(double a, double x);
    static double Qc_erf(double x);
    static double Qc_erfc(double x);
};

// Value type kept with the statistics; no user in the engine.
struct QcSlipUtils {
    QcSlipUtils() : buffer(1200, 0.0) { smooth.m_setmax(15); }

    int counter = 0;
    int64_t field1 = 0, field2 = 0;
    int ifield1 = 0, ifield2 = 0;
    int64_t field3 = 0;
    double value1 = 0.0, value2 = 4.0, value3 = 0.0, value4 = 0.0;
    int64_t field4 = 0;
    std::vector<double> buffer;  // owned: copies get their own
    SmoothAdapter smooth;
};

}  // namespace felmar
