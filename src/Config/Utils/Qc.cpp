/*
 * Estimates the mean and scatter of small flagged samples while dropping outliers, and evaluates
 * the incomplete gamma and error functions. The functions keep no state between calls: the flags
 * array carries rejections from one step to the next, a nonzero entry is out of use, and new
 * rejections are written as 2 by the weighted means and 3 by the median test. Qc_getMean is the
 * base of both rejection loops; Qc_proxEstFrc runs one loop once per reference entry, and
 * Qc_omcSystem combines the other with the median test. The gamma functions serve Qc_erf and
 * Qc_erfc, while Qc_prob_resol uses std::erfc.
 */
#include "Config/Utils/Qc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Config/Utils/Distributions.h"
#include "Config/Utils/Fatal.h"

namespace felmar {

namespace {

// Largest weighted deviation among entries in use; -1 when none or all 0.
int largest_deviation(const double* x, const int* fl, const double* w, int n, double mean, double* dev) {
    int imax = -1;
    double big = 0.0;
    for (int i = 0; i < n; i++) {
        if (fl[i]) continue;
        const double d = std::fabs(x[i] - mean) * std::sqrt(w[i]);
        // The strict comparison keeps the first of equal deviations and leaves imax at -1 when
        // every deviation is 0, which the callers take as nothing to reject.
        if (d > big) {
            big = d;
            imax = i;
        }
    }
    *dev = big;
    return imax;
}

void flag_all(std::vector<int>& fl, int v) { std::fill(fl.begin(), fl.end(), v); }

}  // namespace

double Qc::Qc_mad(const double* x, int n, const int* flags, double fraction, int variant) {
    std::vector<double> work;
    for (int i = 0; i < n; i++) {
        if (!flags || flags[i] == 0) work.push_back(x[i]);
    }
    const int m = static_cast<int>(work.size());
    std::sort(work.begin(), work.end(), [](double a, double b) { return a > b; });
    const int k = static_cast<int>(std::floor(fraction * m)) - (variant == 0 ? 1 : 0);
    if (m == 0 || k < 0 || k >= m) return 0.0;
    return work[k];
}

// Median test: an entry stays in use only if its distance from the median is below limit and,
// unless factor is 0, below factor times a scale taken from the median of those distances.
void Qc::Qc_signRobust(int n, const double* x, int* flags, double limit, int* nflag, double factor) {
    std::vector<int> good(n > 0 ? n : 0, 0);
    std::vector<double> d(n > 0 ? n : 0);
    // Refills the shared d with the distances from med and marks the accepted entries in g.
    // Dividing the median distance by 0.6745 makes it comparable to a standard deviation for
    // normally distributed values.
    auto candidate = [&](double med, int dvariant, std::vector<int>& g) {
        for (int i = 0; i < n; i++) d[i] = std::fabs(x[i] - med);
        const double s = Qc_mad(d.data(), n, flags, 0.5, dvariant) / 0.6745;
        int cnt = 0;
        for (int i = 0; i < n; i++) {
            g[i] = flags[i] == 0 && d[i] < limit && (factor == 0.0 || d[i] < factor * s);
            cnt += g[i];
        }
        return cnt;
    };
    if (n % 2) {
        const double med = Qc_mad(x, n, flags, 0.5, 1);
        // A single accepted entry has no other to support it, so it is dropped as well.
        if (candidate(med, 1, good) == 1) std::fill(good.begin(), good.end(), 0);
    } else {
        // An even n has two middle values, for the median and again for the distances. All four
        // combinations are tried and the one with the smallest mean square distance of its
        // accepted entries wins.
        double best = 1e9;
        int bestcnt = 0;
        std::vector<int> g(n);
        for (int vx = 0; vx < 2; vx++) {
            const double med = Qc_mad(x, n, flags, 0.5, vx);
            for (int vd = 0; vd < 2; vd++) {
                const int cnt = candidate(med, vd, g);
                if (cnt == 0) continue;
                // d still holds the distances of the candidate call just above, so this sum must
                // come before the next call.
                double ms = 0.0;
                for (int i = 0; i < n; i++)
                    if (g[i]) ms += d[i] * d[i];
                ms /= cnt;
                if (ms < best) {
                    best = ms;
                    good = g;
                    bestcnt = cnt;
                }
            }
        }
        if (bestcnt == 1) std::fill(good.begin(), good.end(), 0);
    }
    *nflag = 0;
    // Entries flagged on entry keep their value and are counted too, so nflag is the total and not
    // just the new rejections.
    for (int i = 0; i < n; i++) {
        if (flags[i]) {
            (*nflag)++;
        } else if (!good[i]) {
            flags[i] = 3;
            (*nflag)++;
        }
    }
}

// Returns the number of entries in use. Sigma needs two of them; with fewer, 999.0 stands for
// unknown. Values 1 and 3 with unit weights give mean 2, sigma sqrt(2 / 1) = 1.414 and sigmean
// 1.414 / sqrt(2) = 1. The weights in use must not sum to 0, since the mean divides by that sum.
int Qc::Qc_getMean(const double* x, const int* flags, const double* w, int n, int* nflag, double* mean,
                   double* sigma, double* sigmean) {
    int c = 0;
    double W = 0.0, sum = 0.0;
    *nflag = 0;
    for (int i = 0; i < n; i++) {
        if (flags[i]) {
            (*nflag)++;
            continue;
        }
        c++;
        W += w[i];
        sum += w[i] * x[i];
    }
    if (c == 0) {
        *mean = 0.0;
        *sigma = *sigmean = 999.0;
        *nflag = n;
        return 0;
    }
    *mean = sum / W;
    if (c == 1) {
        *sigma = *sigmean = 999.0;
        *nflag = n - 1;
        return 1;
    }
    double v = 0.0;
    for (int i = 0; i < n; i++)
        if (!flags[i]) v += w[i] * (x[i] - *mean) * (x[i] - *mean);
    *sigma = std::sqrt(v / (c - 1));
    *sigmean = *sigma / std::sqrt(W);
    return c;
}

// Weighted mean which, with iterate set, removes the worst entry one at a time. Without iterate it
// makes one pass and changes the flags only when nothing is in use, setting them all to 2.
void Qc::Qc_getWgtMean(bool iterate, const double* x, int* flags, const double* w, int n, int* nflag,
                       double* mean, double* sigma, double* sigmean, double threshold) {
    const double thr = threshold == 0.0 ? 15.0 : threshold;
    // The rejections are tried on a copy, so that a removal can be taken back before the flags are
    // written at the end.
    std::vector<int> fl(flags, flags + (n > 0 ? n : 0));
    *nflag = 0;
    *mean = 0.0;
    *sigma = *sigmean = 999.0;
    for (;;) {
        int nf;
        double mn, sg, sm;
        const int c = Qc_getMean(x, fl.data(), w, n, &nf, &mn, &sg, &sm);
        if (c == 0) {
            flag_all(fl, 2);
            *nflag = n;
            *mean = 0.0;
            *sigma = *sigmean = 999.0;
            break;
        }
        *nflag = nf;
        *mean = mn;
        *sigma = sg;
        *sigmean = sm;
        if (!iterate) break;
        double dev;
        const int imax = largest_deviation(x, fl.data(), w, n, mn, &dev);
        // With two entries it cannot be told which one is wrong, so both go or both stay. For unit
        // weights sigma is the gap divided by sqrt(2), so 40.5 corresponds to a gap of about 57.3.
        if (c == 2) {
            if (sg > 40.5) {
                flag_all(fl, 2);
                *nflag = n;
                *sigma = *sigmean = 999.0;
            }
            break;
        }
        if (c < 2 || imax < 0) break;
        // The entry is removed on trial and judged against the mean and sigma of the others, which
        // it no longer distorts. If the removal stands, the next pass recomputes the outputs; each
        // such pass has one entry fewer, so the loop ends.
        fl[imax] = 2;
        int nf2;
        double mn2, sg2, sm2;
        Qc_getMean(x, fl.data(), w, n, &nf2, &mn2, &sg2, &sm2);
        if ((dev / sg2 < 4.5 && sg2 < 3.0) || std::fabs(x[imax] - mn2) < thr) {
            fl[imax] = 0;  // not an outlier: the outputs before the removal stand
            break;
        }
    }
    std::copy(fl.begin(), fl.end(), flags);
}

// Same scheme as Qc_getWgtMean with tighter limits, and a chi-square style test decides on each
// removal. Fewer than two entries in use flags the whole sample, though the mean of a single entry
// is still returned.
void Qc::Qc_getFcbMean(int test, const double* x, int* flags, const double* w, int n, int* nflag, double* mean,
                       double* sigma, double* sigmean) {
    std::vector<int> fl(flags, flags + (n > 0 ? n : 0));
    *nflag = 0;
    *mean = 0.0;
    *sigma = *sigmean = 999.0;
    for (;;) {
        int nf;
        double mn, sg, sm;
        const int c = Qc_getMean(x, fl.data(), w, n, &nf, &mn, &sg, &sm);
        if (c < 2) {
            flag_all(fl, 2);
            *nflag = n;
            *mean = mn;
            *sigma = sg;
            *sigmean = sm;
            break;
        }
        *nflag = nf;
        *mean = mn;
        *sigma = sg;
        *sigmean = sm;
        // A sigma below 0.05 is accepted without looking for outliers.
        if (!test || 3.0 * sg < 0.15) break;
        if (c == 2) {
            if (sg > 0.3) {
                flag_all(fl, 2);
                *nflag = n;
                *sigma = *sigmean = 999.0;
            }
            break;
        }
        double dev;
        const int imax = largest_deviation(x, fl.data(), w, n, mn, &dev);
        if (imax < 0) break;
        fl[imax] = 2;
        int nf2;
        double mn2, sg2, sm2;
        const int c2 = Qc_getMean(x, fl.data(), w, n, &nf2, &mn2, &sg2, &sm2);
        if (chitst(0, c2, sg, sg2, 0.99)) {
            fl[imax] = 0;  // no significant change of sigma
            break;
        }
    }
    std::copy(fl.begin(), fl.end(), flags);
}

// Finds the common fractional part of x. Fractions near +0.5 and -0.5 are neighbours, so each
// entry in turn serves as the reference around which the others are unwrapped, and the best of the
// n solutions is kept. The flags are output only: each trial starts with all entries in use.
void Qc::Qc_proxEstFrc(int test, const double* x, const double* w, int* flags, int n, int* nflag, double* mean,
                       double* sigma, double* sigmean) {
    if (n <= 0) {
        *nflag = 0;
        *mean = 0.0;
        *sigma = 1e9;
        *sigmean = 0.0;
        return;
    }
    std::vector<double> f(n), y(n);
    for (int i = 0; i < n; i++) f[i] = x[i] - std::round(x[i]);
    std::vector<int> fl(n), bestfl;
    int bestnf = 0;
    double bestmn = 0.0, bestsg = 0.0, bestsm = 0.0;
    for (int i = 0; i < n; i++) {
        std::fill(fl.begin(), fl.end(), 0);
        // Shifts f[j] by a whole number to within half a cycle of f[i]. With f[i] = 0.45 and f[j]
        // = -0.48 the difference -0.93 rounds to -1, giving 0.52. The resulting mean may therefore
        // lie slightly outside -0.5 to 0.5.
        for (int j = 0; j < n; j++) y[j] = j == i ? f[i] : f[j] - std::round(f[j] - f[i]);
        int nf;
        double mn, sg, sm;
        Qc_getFcbMean(test, y.data(), fl.data(), w, n, &nf, &mn, &sg, &sm);
        bool take = i == 0;
        if (!take) {
            // When the test finds the two sigmas alike, the solution with fewer flagged entries
            // wins and sigma only breaks ties; otherwise the smaller sigma decides.
            if (chitst(0, n - nf, bestsg, sg, 0.99)) {
                take = nf < bestnf || (nf == bestnf && sg < bestsg);
            } else {
                take = sg < bestsg;
            }
        }
        if (take) {
            bestfl = fl;
            bestnf = nf;
            bestmn = mn;
            bestsg = sg;
            bestsm = sm;
        }
    }
    std::copy(bestfl.begin(), bestfl.end(), flags);
    *nflag = bestnf;
    *mean = bestmn;
    *sigma = bestsg;
    *sigmean = bestsm;
}

bool Qc::Qc_omcSystem(int n, const double* x, const double* w, int* flags, double threshold, double* mean) {
    int nflag;
    double mn, sg, sm;
    Qc_getWgtMean(true, x, flags, w, n, &nflag, &mn, &sg, &sm, threshold);
    // The median test needs more than two entries in use. A pass that flags nothing new ends the
    // loop, so it cannot run forever.
    while (n - nflag > 2 && sg > 30.0) {
        const int before = nflag;
        Qc_signRobust(n, x, flags, 80.0, &nflag, 3.0);
        if (nflag == before) break;
        Qc_getWgtMean(false, x, flags, w, n, &nflag, &mn, &sg, &sm, threshold);
        if (n - nflag <= 2) break;
    }
    // The iterating call can flag both of a last pair yet leave their mean in mn. This pass over
    // the final flags makes the mean agree with them: 0 when nothing is in use.
    Qc_getWgtMean(false, x, flags, w, n, &nflag, &mn, &sg, &sm, threshold);
    *mean = mn;
    return nflag > 0;
}

void Qc::Qc_prob_resol(double x, double sigma, int c, double e, double f, double* result) {
    *result = 0.0;
    if (c == 0) return;  // no rounding step to measure against
    const long long g = static_cast<long long>(std::round(c * x)) / c;
    const double d = std::fabs(static_cast<double>(g) - x);
    // Limits below 0.001 count as not given and become 0.15; the same holds for f below.
    if (e < 0.001) e = 0.15;
    if (c == 2) e /= 2.0;
    // Past this check d / e is at most 1, so the squared factor below falls from 1 at d = 0 to 0
    // at d = e.
    if (d > e) return;
    double F = ((f < 0.001 ? 0.15 : f) - sigma) * 3.0;
    if (F < 0.0) return;
    F = (1.0 - d / e) * (1.0 - d / e) * F;
    const double b = 1.0 / (sigma * std::sqrt(2.0));
    // erfc is negligible beyond 15, so such arguments count as 0, and the sum stops once both are
    // outside.
    auto inside = [](double v) { return v >= 0.0 && v <= 15.0; };
    double sum = 0.0;
    for (int i = 1; i <= 50; i++) {
        const double a1 = (i - d) * b, a2 = (i + d) * b;
        if (!inside(a1) && !inside(a2)) break;
        const double t = (inside(a1) ? std::erfc(a1) : 0.0) - (inside(a2) ? std::erfc(a2) : 0.0);
        sum += t;
        if (t < 1e-9) break;
    }
    *result = F / std::max(1e-9, sum);
}

// Logarithm of the gamma function for x > 0 by a Lanczos series; 2.50662827465 is sqrt(2 pi). For
// x = 1 the terms cancel to about 0, as ln(1) should.
double Qc::Qc_gammln(double x) {
    static const double cof[6] = {76.18009173, -86.50532033, 24.01409822, -1.231739516, 0.120858003e-2, -0.536382e-5};
    const double y = x - 1.0, t = y + 5.5;
    double s = 1.0;
    for (int j = 0; j < 6; j++) s += cof[j] / (y + j + 1);
    return (y + 0.5) * std::log(t) - t + std::log(2.50662827465 * s);
}

// Lower incomplete gamma ratio P(a, x) by its power series. gln also returns ln gamma(a). The x =
// 0 case is answered before the logarithm of x is needed.
void Qc::Qc_gser(double* gamser, double a, double x, double* gln) {
    *gln = Qc_gammln(a);
    if (x <= 0.0) {
        if (x < 0.0) {
            std::printf("***ERROR(prob_resol/gser): x < 0\n");
            fatal_exit(1);
        }
        *gamser = 0.0;
        return;
    }
    double ap = a, del = 1.0 / a, sum = del;
    for (int n = 1; n <= 100; n++) {
        ap += 1.0;
        del *= x / ap;
        sum += del;
        if (std::fabs(del) < std::fabs(sum) * 3e-7) {
            *gamser = sum * std::exp(-x + a * std::log(x) - *gln);
            return;
        }
    }
    std::printf("***ERROR(prob_resol/gser): a too large,itmax too small a:%lf\n", a);
    fatal_exit(1);
}

// Upper ratio Q(a, x) by a continued fraction, for x of at least a + 1 as its callers ensure.
void Qc::Qc_gcf(double* gammcf, double a, double x, double* gln) {
    double gold = 0.0, a0 = 1.0, a1 = x, b0 = 0.0, b1 = 1.0, fac = 1.0;
    *gln = Qc_gammln(a);
    for (int n = 1; n <= 100; n++) {
        const double an = n, ana = an - a;
        a0 = (a1 + a0 * ana) * fac;
        b0 = (b1 + b0 * ana) * fac;
        const double anf = an * fac;
        a1 = x * a0 + anf * a1;
        b1 = x * b0 + anf * b1;
        if (a1 != 0.0) {
            // Rescaling by 1 / a1 keeps the growing numerators and denominators from overflowing;
            // a zero a1 skips it, along with the convergence check.
            fac = 1.0 / a1;
            const double g = b1 * fac;
            if (std::fabs((g - gold) / g) < 3e-7) {
                *gammcf = std::exp(-x + a * std::log(x) - *gln) * g;
                return;
            }
            gold = g;
        }
    }
    std::printf("***ERROR(prob_resol/gcf):a too large,imtax to small!a:%lf\n", a);
    fatal_exit(1);
}

namespace {

void check_gamma_args(double a, double x) {
    if (x < 0.0 || a <= 0.0) {
        std::printf("***ERROR(gammp): Parameter Can't be negative!\n");
        fatal_exit(1);
    }
}

}  // namespace

// The series converges quickly below a + 1 and the continued fraction above, so each is used on
// its own side and complemented where it yields the other ratio.
double Qc::Qc_gammp(double a, double x) {
    check_gamma_args(a, x);
    double v, gln;
    if (x < a + 1.0) {
        Qc_gser(&v, a, x, &gln);
        return v;
    }
    Qc_gcf(&v, a, x, &gln);
    return 1.0 - v;
}

double Qc::Qc_gammq(double a, double x) {
    check_gamma_args(a, x);
    double v, gln;
    if (x < a + 1.0) {
        Qc_gser(&v, a, x, &gln);
        return 1.0 - v;
    }
    Qc_gcf(&v, a, x, &gln);
    return v;
}

double Qc::Qc_erf(double x) { return x < 0.0 ? -Qc_gammp(0.5, x * x) : Qc_gammp(0.5, x * x); }

// For positive x the upper ratio is taken directly, because 1 - erf would lose the small tail to
// cancellation. From x * x = 1.5 on it comes straight from the continued fraction.
double Qc::Qc_erfc(double x) { return x < 0.0 ? 1.0 + Qc_gammp(0.5, x * x) : Qc_gammq(0.5, x * x); }

}  // namespace felmar
