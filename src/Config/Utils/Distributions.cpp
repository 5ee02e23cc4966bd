/*
 * Approximates the normal and chi-square distributions and builds a sigma test on them. The test
 * turns a ratio of sigmas into a chi-square value and compares it with quantiles from a per-thread
 * cache, which fills itself through pchi2. That routine starts from a normal quantile and, for
 * three or more degrees of freedom, polishes it with Newton steps on CHI2. Probabilities handed to
 * the quantile routines are upper-tail ones, while NORMAL and CHI2 return lower-tail ones.
 */
#include "Config/Utils/Distributions.h"

#include <cmath>
#include <map>
#include <utility>
#include <cstdio>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"

namespace {

// Half the error function of z by the rational approximation of NORMAL.
double half_erf(double z) {
    // Holds for z >= 0, so callers pass a magnitude and restore the sign themselves.
    const double poly = 1.0 + z * (0.0705230784 + z * (0.0422820123 + z * (0.0092705272 +
                        z * (0.0001520143 + z * (0.0002765672 + z * 0.0000430638)))));
    return 0.5 * (1.0 - std::pow(poly, -16.0));
}

}  // namespace

void PNORMAL(double p, double* x) {
    if (!(p > 0.0 && p < 1.0)) {
        felmar::Logtrace::m_logPrint("ERROR(pnormal):INPUT FRA CAN NOT >=1 OR <=0\n");
        felmar::fatal_exit(1);
    }
    if (p == 0.5) {
        *x = 0.0;
        return;
    }
    // The series is for the upper half, so p is folded to the smaller tail and the sign put back
    // at the end. For p = 0.025, b is about 2.328, x2 about 3.84 and x about 1.96; p = 0.975 gives
    // -1.96.
    const double q = p < 0.5 ? p : 1.0 - p;
    const double b = -std::log(4.0 * q * (1.0 - q));
    const double x2 = b * (1.570796288 + b * (3.706987906e-2 + b * (-8.364353598e-4 + b * (-2.250947176e-4 +
                      b * (6.841218299e-6 + b * (5.824238515e-6 + b * (-1.04527497e-6 + b * (8.360937017e-8 +
                      b * (-3.231081277e-9 + b * (3.657763036e-11 + b * 6.936233982e-13))))))))));
    *x = std::sqrt(x2);
    if (p > 0.5) *x = -*x;
}

void NORMAL(double x, double* p) {
    if (x < -5.0) {
        *p = 0.0;
        return;
    }
    if (x > 5.0) {
        *p = 1.0;
        return;
    }
    const double r = half_erf(std::fabs(x) / std::sqrt(2.0));
    *p = x < 0.0 ? 0.5 - r : 0.5 + r;
}

// Starts from the closed form for 1 or 2 degrees of freedom and climbs by two. At each step f is x
// times the density at i degrees, so 2 f / i is what the cdf loses on going to i + 2. For n = 4
// the loop runs once, with i = 2. x must be positive, for the logarithm and the last division.
double CHI2(int n, double x, double* cdf, double* pdf) {
    const double b = x / 2.0;
    double e;
    int first;
    if (n % 2) {
        const double g = std::sqrt(x);
        *cdf = g > 5.0 ? 1.0 : 2.0 * half_erf(g / std::sqrt(2.0));
        e = std::log(std::sqrt(b)) - b - 0.5723649429247;  // ln sqrt(pi)
        first = 1;
    } else {
        *cdf = 1.0 - std::exp(-b);
        e = std::log(b) - b;
        first = 2;
    }
    double f = std::exp(e);
    for (int i = first; i <= n - 2; i += 2) {
        *cdf -= 2.0 * f / i;
        e += std::log(x / i);
        f = std::exp(e);
    }
    *pdf = f / x;
    return *pdf;
}

void pchi2(int n, double p, int refine, double* x) {
    if (p <= 0.0) {
        std::printf("ERROR(pchi2):INPUT AF=%lf <=0\n", p);
        felmar::fatal_exit(1);
    }
    if (n == 1) {
        double u;
        // The square of a normal value exceeds u * u in both tails, so each tail gets half of p.
        PNORMAL(p / 2.0, &u);
        *x = u * u;
        return;
    }
    if (n == 2) {
        *x = -2.0 * std::log(p);
        return;
    }
    double u;
    PNORMAL(p, &u);
    const double c = 2.0 / (9.0 * n);
    *x = n * std::pow(u * std::sqrt(c) + 1.0 - c, 3.0);  // Wilson-Hilferty
    if (!refine || n < 3) return;
    double xi = *x;
    for (int it = 0; it < 30; it++) {
        double cdf, pdf;
        CHI2(n, xi, &cdf, &pdf);
        if (std::fabs(pdf) < 1e-20) break;
        // The target is the lower-tail probability 1 - p; the loop ends once a step is within 1e-4
        // of the new value.
        const double xn = xi - (cdf - (1.0 - p)) / pdf;
        *x = xn;
        if (std::fabs(xi - xn) <= 1e-4 * std::fabs(xn)) break;
        xi = xn;
    }
}

namespace {

// The refined quantile of (n, p), remembered per thread: the fraction
// searches ask for the same few thousands of times per epoch.
double quantile(int n, double p) {
    thread_local std::map<std::pair<int, double>, double> known;
    auto it = known.find({n, p});
    if (it != known.end()) return it->second;
    double x = 0.0;
    pchi2(n, p, 1, &x);
    // Once 4096 entries are held, new pairs are computed on each call but not stored.
    if (known.size() < 4096) known.emplace(std::make_pair(n, p), x);
    return x;
}

}  // namespace

bool chitst(int tail, int n, double s0, double s, double conf) {
    const double T = n * (s / s0) * (s / s0);
    if (tail > 0) return T < quantile(n, 1.0 - conf);
    if (tail < 0) return T > quantile(n, conf);
    // For conf = 0.95, a is 0.025, and T must lie between the points with upper tails 0.975 and
    // 0.025.
    const double a = (1.0 - conf) / 2.0;
    return T > quantile(n, 1.0 - a) && T < quantile(n, a);
}
