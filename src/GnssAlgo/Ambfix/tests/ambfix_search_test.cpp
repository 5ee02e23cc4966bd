// The shared integer search: ratio test against the F quantile, the success
// rate of the fixed set, the order of partial fixing and of the exclusion
// pool; and the eligibility test.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Config/Deploy.h"
#include "Config/Utils/Lambda.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"

using namespace felmar;

namespace {

// P(X <= x) for X ~ F(k, k): X / (1 + X) is Beta(k/2, k/2); the Beta
// integral by Simpson's rule on a substitution without end singularities.
double fcdf_numeric(double x, int k) {
    const double a = k / 2.0, b = x / (1.0 + x);
    const double lnB = 2.0 * std::lgamma(a) - std::lgamma(2.0 * a);
    const int N = 20000;
    double s = 0.0;
    for (int i = 0; i <= N; i++) {
        const double t = b * i / N;
        const double f = (t <= 0.0 || t >= 1.0) ? 0.0 : std::exp((a - 1.0) * std::log(t * (1.0 - t)) - lnB);
        s += f * (i == 0 || i == N ? 1.0 : (i % 2 ? 4.0 : 2.0));
    }
    return s * b / N / 3.0;
}

double fquantile_numeric(double P, int k) {
    double lo = 0.0, hi = 1e6;
    for (int it = 0; it < 200; it++) {
        const double mid = 0.5 * (lo + hi);
        (fcdf_numeric(mid, k) < P ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(AmbfixThreshold, FQuantileMatchesIndependentForms) {
    for (double P : {0.9, 0.99, 0.999}) {
        // Closed forms: F(1,1) is a squared Cauchy, F(2,2) gives a uniform
        // Beta(1,1), F(4,4) the Beta(2,2) with cdf 3b^2 - 2b^3.
        EXPECT_NEAR(gsl_cdf_fdist_Pinv(P, 1, 1), std::pow(std::tan(M_PI * P / 2.0), 2), 1e-6 * (1 + P / (1 - P)));
        EXPECT_NEAR(gsl_cdf_fdist_Pinv(P, 2, 2), P / (1.0 - P), 1e-8 * P / (1 - P));
        double lo = 0.0, hi = 1.0;
        for (int it = 0; it < 100; it++) {
            const double m = 0.5 * (lo + hi);
            (3 * m * m - 2 * m * m * m < P ? lo : hi) = m;
        }
        const double b = 0.5 * (lo + hi);
        EXPECT_NEAR(gsl_cdf_fdist_Pinv(P, 4, 4), b / (1.0 - b), 1e-6 * b / (1 - b));
        for (int k : {3, 5, 8, 12, 20}) {
            const double q = fquantile_numeric(P, k);
            EXPECT_NEAR(gsl_cdf_fdist_Pinv(P, k, k), q, 1e-4 * q) << "P " << P << " k " << k;
        }
    }
}

// Q row-major with leading dimension ld > n on purpose.
struct Problem {
    int n = 0, ld = 0;
    std::vector<double> Q, a;
    std::vector<int> sats;
    Problem(std::vector<double> var, std::vector<double> fl, std::vector<int> s, double corr = 0.0)
        : n(static_cast<int>(var.size())), ld(n + 3), Q(static_cast<size_t>(n) * (n + 3), -99.0), a(fl), sats(s) {
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) Q[i * ld + j] = i == j ? var[i] : corr * std::sqrt(var[i] * var[j]);
    }
};

struct Outcome {
    bool ok;
    double ratio;
    std::vector<int> fixed;  // satellites with the flag set, ascending
    int fixval[MAXSAT] = {0};
};

Outcome run(const Problem& p, double P) {
    Outcome o;
    int flags[MAXSAT];
    for (int& f : flags) f = 7;  // the search clears every flag
    o.ok = SrifAmbfix_raw::s_raw_ddsrch_lambda(P, p.Q.data(), p.ld, p.a.data(), p.sats.data(), p.n, o.fixval, flags,
                                               &o.ratio);
    for (int i = 0; i < MAXSAT; i++)
        if (flags[i]) {
            EXPECT_EQ(flags[i], 1);
            o.fixed.push_back(i);
        }
    return o;
}

TEST(AmbfixSearch, RatioTestAndSingleAmbiguity) {
    // Already integer: s1 = 0, infinite ratio, the whole set is fixed.
    {
        Problem p({0.01, 0.02, 0.015}, {3.0, -2.0, 7.0}, {4, 9, 2}, 0.2);
        Outcome o = run(p, 0.99);
        EXPECT_TRUE(o.ok);
        EXPECT_TRUE(std::isinf(o.ratio));
        EXPECT_EQ(o.fixed, (std::vector<int>{2, 4, 9}));
        EXPECT_EQ(o.fixval[4], 3);
        EXPECT_EQ(o.fixval[9], -2);
        EXPECT_EQ(o.fixval[2], 7);
    }
    // n = 1: s1 = (r - f)^2 / q, s2 = (1 - |r - f|)^2 / q; rounding halves away
    // from zero; accepted only above the (1, 1) quantile.
    struct Case {
        double f, q, P;
        int value;
        bool ok;
    };
    const double T99 = gsl_cdf_fdist_Pinv(0.99, 1, 1);  // about 4052
    const Case cases[] = {
        {-3.004, 0.01, 0.99, -3, (0.996 * 0.996) / (0.004 * 0.004) > T99},
        {2.2, 0.01, 0.99, 2, false},
        {2.2, 0.01, 0.5, 2, (0.8 * 0.8) / (0.2 * 0.2) > gsl_cdf_fdist_Pinv(0.5, 1, 1)},
        {-1.5, 0.01, 0.6, -2, false},  // ratio 1 never passes
    };
    for (const Case& c : cases) {
        Problem p({c.q}, {c.f}, {11});
        Outcome o = run(p, c.P);
        const double r = std::fabs(c.value - c.f);
        EXPECT_NEAR(o.ratio, (1 - r) * (1 - r) / (r * r), 1e-9 * o.ratio) << c.f;
        EXPECT_EQ(o.ok, c.ok) << c.f;
        if (c.ok) {
            EXPECT_EQ(o.fixval[11], c.value);
        }
        EXPECT_EQ(o.fixed.empty(), !c.ok);
    }
}

TEST(AmbfixSearch, LooseAmbiguitiesNearAnIntegerByChanceAreNotFixed) {
    // The ratio of a float a cycle wide that lies 0.01 cycles off an integer
    // is 9801, above the (1, 1) quantile; the chance that its integer is
    // right is 38 %. Alone, beside a bad precise one that partial fixing
    // would leave out, or in a set with a precise good one, it is never
    // fixed; the precise good one still is.
    const double T = gsl_cdf_fdist_Pinv(0.99, 1, 1);
    ASSERT_GT(0.99 * 0.99 / (0.01 * 0.01), T);
    struct Case {
        const char* what;
        Problem p;
        std::vector<int> fixed;
    } cases[] = {
        {"alone", Problem({1.0}, {7.01}, {3}), {}},
        {"beside a bad one", Problem({0.001, 1.0}, {0.45, 7.01}, {4, 3}), {}},
        {"beside a good one", Problem({0.001, 1.0}, {2.005, 7.01}, {4, 3}), {4}},
        // precise enough: fixed as before
        {"precise", Problem({0.004}, {7.01}, {3}), {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.p, 0.99);
        EXPECT_EQ(o.ok, !c.fixed.empty());
        EXPECT_EQ(o.fixed, c.fixed);
    }
}

// The ratio of the best integer set of a reduced problem, by LAMBDA.
double subset_ratio(const Problem& p, const std::vector<int>& keep) {
    const int k = static_cast<int>(keep.size());
    std::vector<double> Q(k * k), a(k);
    for (int i = 0; i < k; i++) {
        a[i] = p.a[keep[i]];
        for (int j = 0; j < k; j++) Q[i * k + j] = p.Q[keep[i] * p.ld + keep[j]];
    }
    double s[2];
    EXPECT_EQ(ambslv_(k, Q.data(), a.data(), nullptr, s), 0);
    return s[1] / s[0];
}

TEST(AmbfixSearch, PartialFixingLeavesOutTheLargestVariancesFirst) {
    // Five independent ambiguities; satellite 30 (largest variance) is half
    // way between integers, so the full set fails; leaving it out passes.
    Problem p({0.001, 0.002, 0.08, 0.003, 0.0015}, {1.01, -4.02, 2.5, 6.0, 0.99}, {10, 20, 30, 40, 50});
    const double P = 0.99;
    ASSERT_LE(subset_ratio(p, {0, 1, 2, 3, 4}), gsl_cdf_fdist_Pinv(P, 5, 5));
    Outcome o = run(p, P);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.fixed, (std::vector<int>{10, 20, 40, 50}));
    EXPECT_NEAR(o.ratio, subset_ratio(p, {0, 1, 3, 4}), 1e-9 * o.ratio);
    EXPECT_EQ(o.fixval[10], 1);
    EXPECT_EQ(o.fixval[20], -4);
    EXPECT_EQ(o.fixval[40], 6);
    EXPECT_EQ(o.fixval[50], 1);
}

TEST(AmbfixSearch, ExclusionOrderAmongSubsetsOfOneSize) {
    // Two bad ambiguities of small variance: no single exclusion from the
    // pool passes, the pair does. With n = 9 the pool holds 8 of the 9
    // (the smallest variance, satellite 5, is never left out), and its
    // float is fine, so the pair {61, 62} is what gets removed.
    std::vector<double> var = {0.0005, 0.004, 0.0041, 0.0042, 0.0043, 0.0044, 0.0045, 0.0046, 0.0047};
    std::vector<double> fl = {3.01, 1.5, -2.5, 4.02, 4.99, -6.01, 7.02, 7.98, 9.01};
    std::vector<int> sats = {5, 61, 62, 63, 64, 65, 66, 67, 68};
    Problem p(var, fl, sats);
    Outcome o = run(p, 0.99);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.fixed, (std::vector<int>{5, 63, 64, 65, 66, 67, 68}));
    EXPECT_NEAR(o.ratio, subset_ratio(p, {0, 3, 4, 5, 6, 7, 8}), 1e-9 * o.ratio);
}

TEST(AmbfixSearch, EqualVariancesAndTiesKeepTheFirstVisitedSet) {
    // Three equal variances and equal offsets: every single exclusion gives
    // the same ratio. The exchange sort keeps equal entries in input order,
    // so pool member 0, visited first, is the last input (satellite 3).
    Problem p({0.01, 0.01, 0.01}, {0.35, 1.35, 2.35}, {1, 2, 3});
    const double r1 = subset_ratio(p, {0, 1});
    ASSERT_NEAR(subset_ratio(p, {0, 2}), r1, 1e-12 * r1);
    ASSERT_NEAR(subset_ratio(p, {1, 2}), r1, 1e-12 * r1);
    // A probability where the full set fails and two ambiguities pass.
    const double full = subset_ratio(p, {0, 1, 2});
    double P = 0.0;
    for (double t = 0.50; t < 0.99 && P == 0.0; t += 0.001)
        if (!(full > gsl_cdf_fdist_Pinv(t, 3, 3)) && r1 > gsl_cdf_fdist_Pinv(t, 2, 2)) P = t;
    ASSERT_GT(P, 0.0);
    Outcome o = run(p, P);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.fixed, (std::vector<int>{1, 2}));
    EXPECT_NEAR(o.ratio, r1, 1e-9 * r1);
    // Nothing passes: the ratio reported is the best of the last size tried.
    Problem q({0.005, 0.005}, {0.5, 1.5}, {7, 8});
    Outcome z = run(q, 0.999);
    EXPECT_FALSE(z.ok);
    EXPECT_TRUE(z.fixed.empty());
    EXPECT_NEAR(z.ratio, 1.0, 1e-9);
}

TEST(AmbfixSearch, PoolSizeCapsTheExclusions) {
    // n = 30: the pool holds 10; eleven bad ambiguities are never all left
    // out, so nothing is fixed. Searches stay within 2^10 - 1 + 1.
    std::vector<double> var, fl;
    std::vector<int> sats;
    for (int i = 0; i < 30; i++) {
        var.push_back(0.001 + 0.0001 * i);
        fl.push_back(i < 19 ? i : i + 0.5);
        sats.push_back(100 + i);
    }
    Problem p(var, fl, sats);
    const long long before = SrifAmbfix_raw::s_nsearch.load();
    Outcome o = run(p, 0.99);
    const long long used = SrifAmbfix_raw::s_nsearch.load() - before;
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(used, 1 + 1023);
}

}  // namespace
