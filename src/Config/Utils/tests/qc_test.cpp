/*
 * Checks the quality-control statistics: medians, outlier flagging, weighted and fractional means,
 * gamma and error functions, and copies of the smoothing state. Most functions write through
 * pointers, so tests hand in flag arrays and result variables and compare them afterwards. In the
 * flag arrays zero means that a value is used and nonzero that it is left out; rejection writes
 * its own code there, 3 from the median test and 2 from the mean tests. Expected numbers are
 * mostly small enough to work out by hand, while the gamma functions are held against the C
 * library and GSL.
 */
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Qc.h"

#include <gsl/gsl_sf_gamma.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using felmar::Qc;

namespace {

struct Result {
    int nflag;
    double mean, sigma, sigmean;
};

// Runs f with fatal errors turned into exceptions and returns what it printed. Only FatalExit is
// caught, so another exception still surfaces, and a call that returns normally fails the test.
template <typename F>
std::string fatal_output(F&& f) {
    felmar::ScopedFatalThrow guard;
    ::testing::internal::CaptureStdout();
    bool thrown = false;
    try {
        f();
    } catch (const felmar::FatalExit&) {
        thrown = true;
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(thrown) << "no fatal exit";
    return out;
}

}  // namespace

TEST(OrderStatistics, MedianVariants) {
    const double a[] = {1, 5, 3}, b[] = {1, 2, 3, 4};
    // Nonzero leaves a value out: `none` drops all three, and `some` drops the 2 from b, leaving
    // 1, 3 and 4.
    const int none[] = {1, 1, 1}, some[] = {0, 1, 0, 0};
    struct Case {
        const double* x;
        int n;
        const int* flags;
        double frac;
        int variant;
        double want;
    };
    // For the even sample 1 to 4, variant 1 gives the lower middle value 2 and variant 0 the upper
    // one, 3. A smaller fraction picks a higher value: 0.25 gives 3 where 0.5 gives 2. When no
    // value can be picked the result is 0, which a caller cannot tell from a real median of 0.
    const Case cases[] = {
        {a, 3, nullptr, 0.5, 1, 3}, {b, 4, nullptr, 0.5, 1, 2}, {b, 4, nullptr, 0.5, 0, 3},
        {a, 3, none, 0.5, 1, 0},    {b, 4, some, 0.5, 1, 3},    {b, 4, some, 0.5, 0, 4},
        {a, 1, nullptr, 0.5, 0, 0},  // k = -1
        {b, 4, nullptr, 1.0, 1, 0},  // beyond the sample
        {b, 4, nullptr, 0.25, 1, 3}, {b, 0, nullptr, 0.5, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Qc::Qc_mad(c.x, c.n, c.flags, c.frac, c.variant), c.want) << c.n << " " << c.variant;
    }
}

TEST(MedianTest, OddAndEvenSamples) {
    struct Case {
        std::vector<double> x;
        std::vector<int> flags;
        double limit, factor;
        std::vector<int> want;
        int nflag;
    };
    // In the first case the median is 1.05 and 50 lies 48.95 away, inside the limit of 80, so the
    // factor has to reject it. A factor of 0 leaves the limit as the only test. In the fourth case
    // the centre 1 keeps 0, 1 and 2 with squares summing to 2 over three values, and the centre 2
    // keeps 1 and 2 with 1 over two; the second is smaller and wins.
    const std::vector<Case> cases = {
        // the far value fails the scaled deviation
        {{1.0, 1.1, 0.9, 1.05, 50.0}, {0, 0, 0, 0, 0}, 80, 3, {0, 0, 0, 0, 3}, 1},
        // caller flags stay and count
        {{1.0, 1.1, 0.9, 1.05, 50.0}, {0, 5, 0, 0, 0}, 80, 3, {0, 5, 0, 0, 3}, 2},
        // only one value within the limit: all rejected
        {{0.0, 10.0, 20.0}, {0, 0, 0}, 5, 0, {3, 3, 3}, 3},
        // even: the median variant with the smallest mean square wins, with fewer members
        {{0.0, 1.0, 2.0, 10.0}, {0, 0, 0, 0}, 1.5, 0, {3, 0, 0, 3}, 2},
        {{0.0, 0.1, 0.2, 100.0}, {0, 0, 0, 0}, 1, 0, {0, 0, 0, 3}, 1},
        // even with a single survivor: rejected whole
        {{0.0, 5.0, 10.0, 50.0}, {0, 0, 0, 0}, 0.5, 0, {3, 3, 3, 3}, 4},
    };
    for (size_t k = 0; k < cases.size(); k++) {
        // A copy, because the call writes its flags into the array it is given.
        auto c = cases[k];
        int nflag = -1;
        Qc::Qc_signRobust(static_cast<int>(c.x.size()), c.x.data(), c.flags.data(), c.limit, &nflag, c.factor);
        EXPECT_EQ(c.flags, c.want) << "case " << k;
        EXPECT_EQ(nflag, c.nflag) << "case " << k;
    }
}

TEST(WeightedMean, PlainMean) {
    const double x[] = {1.0, 3.0, 7.0}, w[] = {1.0, 3.0, 1.0};
    // Despite the names, a 1 here excludes the value: use2 leaves the first two in use, use1 the
    // middle one and use0 none.
    const int use2[] = {0, 0, 1}, use1[] = {1, 0, 1}, use0[] = {1, 1, 1};
    Result r;
    EXPECT_EQ(Qc::Qc_getMean(x, use2, w, 3, &r.nflag, &r.mean, &r.sigma, &r.sigmean), 2);
    // (1*1 + 3*3) / 4 = 2.5. The weighted squares are 2.25 + 3*0.25 = 3, divided by n - 1 = 1, so
    // sigma is the root of 3; dividing by the root of the weight sum 4 gives the sigma of the
    // mean.
    EXPECT_DOUBLE_EQ(r.mean, 2.5);
    EXPECT_DOUBLE_EQ(r.sigma, std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(r.sigmean, std::sqrt(3.0) / 2.0);
    EXPECT_EQ(r.nflag, 1);
    EXPECT_EQ(Qc::Qc_getMean(x, use1, w, 3, &r.nflag, &r.mean, &r.sigma, &r.sigmean), 1);
    EXPECT_EQ(r.mean, 3.0);
    // One value has no spread, and 999 stands for an undefined sigma; the mean itself is still
    // returned.
    EXPECT_EQ(r.sigma, 999.0);
    EXPECT_EQ(r.sigmean, 999.0);
    EXPECT_EQ(r.nflag, 2);
    EXPECT_EQ(Qc::Qc_getMean(x, use0, w, 3, &r.nflag, &r.mean, &r.sigma, &r.sigmean), 0);
    EXPECT_EQ(r.mean, 0.0);
    EXPECT_EQ(r.nflag, 3);
}

TEST(WeightedMean, IterativeRejection) {
    struct Case {
        bool iterate;
        std::vector<double> x;
        std::vector<int> flags;
        double threshold;
        std::vector<int> want;
        double mean, sigma;
    };
    // The first four values average 7, and 25 lies 18 away: it is rejected with threshold 0 and
    // kept with 30. After the rejection the rest average 1.0. For 0 and 100 both values are
    // flagged, yet the mean 50 is still reported, with sigma 999. When nothing is in use, the
    // caller's flags 1 and 3 are replaced by 2; otherwise they stay.
    const std::vector<Case> cases = {
        {true, {1.0, 1.1, 0.9, 25.0}, {0, 0, 0, 0}, 0, {0, 0, 0, 2}, 1.0, 0.1},
        {true, {1.0, 1.1, 0.9, 25.0}, {0, 0, 0, 0}, 30, {0, 0, 0, 0}, 7.0, -1},  // within the threshold
        {false, {1.0, 1.1, 0.9, 25.0}, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 7.0, -1},
        {true, {0.0, 100.0}, {0, 0}, 0, {2, 2}, 50.0, 999.0},
        {true, {0.0, 40.0}, {0, 0}, 0, {0, 0}, 20.0, std::sqrt(800.0)},
        {true, {5.0, 6.0}, {1, 3}, 0, {2, 2}, 0.0, 999.0},  // nothing in use
        {true, {5.0, 6.0, 7.0}, {1, 0, 0}, 0, {1, 0, 0}, 6.5, std::sqrt(0.5)},
    };
    for (size_t k = 0; k < cases.size(); k++) {
        auto c = cases[k];
        const std::vector<double> w(c.x.size(), 1.0);
        Result r;
        Qc::Qc_getWgtMean(c.iterate, c.x.data(), c.flags.data(), w.data(), static_cast<int>(c.x.size()), &r.nflag,
                          &r.mean, &r.sigma, &r.sigmean, c.threshold);
        EXPECT_EQ(c.flags, c.want) << "case " << k;
        EXPECT_NEAR(r.mean, c.mean, 1e-12) << "case " << k;
        // A negative expected sigma marks a case whose sigma is not compared.
        if (c.sigma >= 0) {
            EXPECT_NEAR(r.sigma, c.sigma, 1e-12) << "case " << k;
        }
        // The reported count covers flags set by the caller as well as new ones, so it must equal
        // the nonzero entries.
        int flagged = 0;
        for (int f : c.flags) flagged += f != 0;
        EXPECT_EQ(r.nflag, flagged) << "case " << k;
    }
}

TEST(WeightedMean, FractionalBiasMean) {
    struct Case {
        int test;
        std::vector<double> x;
        std::vector<int> want;
        double mean, sigma;
    };
    // Without 0.45 the squares sum to 0.0002 over n - 1 = 3. In the last case sigma is 0.02, so
    // three sigma would be 0.06; the 0.15 floor applies instead. Two values 0.5 apart are both
    // flagged, while two 0.2 apart stay. A mean is returned even when all the values are flagged.
    const std::vector<Case> cases = {
        {1, {0.10, 0.11, 0.09, 0.10, 0.45}, {0, 0, 0, 0, 2}, 0.10, std::sqrt(0.0002 / 3)},
        {0, {0.10, 0.11, 0.09, 0.10, 0.45}, {0, 0, 0, 0, 0}, 0.17, -1},  // no test
        {1, {0.0, 0.5}, {2, 2}, 0.25, 999.0},                            // two far apart
        {1, {0.0, 0.2}, {0, 0}, 0.1, std::sqrt(0.02)},
        {1, {0.3}, {2}, 0.3, 999.0},                                     // one entry: all flagged
        {1, {0.10, 0.12, 0.08}, {0, 0, 0}, 0.10, 0.02},                  // 3 sigma below 0.15
    };
    for (size_t k = 0; k < cases.size(); k++) {
        const auto& c = cases[k];
        std::vector<int> flags(c.x.size(), 0);
        const std::vector<double> w(c.x.size(), 1.0);
        Result r;
        Qc::Qc_getFcbMean(c.test, c.x.data(), flags.data(), w.data(), static_cast<int>(c.x.size()), &r.nflag, &r.mean,
                          &r.sigma, &r.sigmean);
        EXPECT_EQ(flags, c.want) << "case " << k;
        EXPECT_NEAR(r.mean, c.mean, 1e-12) << "case " << k;
        if (c.sigma >= 0) {
            EXPECT_NEAR(r.sigma, c.sigma, 1e-12) << "case " << k;
        }
    }
}

TEST(FractionalPart, CommonFractionOfFloatAmbiguities) {
    struct Case {
        int test;
        std::vector<double> x;
        std::vector<int> want;
        double mean;
    };
    // Whole cycles are dropped before averaging: 3.2, -0.8 and 10.2 all give 0.2. In the third
    // case 0.1, 0.12, 0.08 and 0.11 average 0.1025 and 0.4 is flagged. The last gives -0.1, -0.05,
    // -0.05 and -0.08, so the mean is -0.07: the result may be negative and is not moved into 0 to
    // 1.
    const std::vector<Case> cases = {
        {1, {3.2, -0.8, 10.2}, {0, 0, 0}, 0.2},
        // values near half a cycle move next to the reference: -0.45 becomes 0.55
        {0, {0.45, -0.45, 0.5}, {0, 0, 0}, 0.5},
        {1, {0.1, 0.12, 1.08, 2.11, 3.4}, {0, 0, 0, 0, 2}, 0.1025},
        {1, {5.9, 7.95, -3.05, 0.92}, {0, 0, 0, 0}, -0.07},
    };
    for (size_t k = 0; k < cases.size(); k++) {
        const auto& c = cases[k];
        // Starts at 9 to prove that the call sets each flag itself and takes none from the caller.
        std::vector<int> flags(c.x.size(), 9);
        const std::vector<double> w(c.x.size(), 1.0);
        Result r;
        Qc::Qc_proxEstFrc(c.test, c.x.data(), w.data(), flags.data(), static_cast<int>(c.x.size()), &r.nflag, &r.mean,
                          &r.sigma, &r.sigmean);
        EXPECT_EQ(flags, c.want) << "case " << k;
        EXPECT_NEAR(r.mean, c.mean, 1e-9) << "case " << k;
    }
    Result r;
    // With a count of 0 the arrays may be null; the outputs are still set, sigma to 1e9 as a sign
    // that nothing is known.
    Qc::Qc_proxEstFrc(1, nullptr, nullptr, nullptr, 0, &r.nflag, &r.mean, &r.sigma, &r.sigmean);
    EXPECT_EQ(r.nflag, 0);
    EXPECT_EQ(r.sigma, 1e9);
    EXPECT_EQ(r.sigmean, 0.0);
}

TEST(CodeResidualCheck, OneSystemSample) {
    // every satellite shares a 100 m offset: nothing flagged, the mean moves the clock
    std::vector<double> x = {100.3, 99.8, 100.1, 99.6, 100.2, 100.0};
    std::vector<double> w = {1.0, 1.0, 0.5, 1.0, 0.3, 1.0};
    std::vector<int> flags(x.size(), 0);
    double mean = 0;
    // The return value tells whether something was flagged, not whether the mean is usable.
    EXPECT_FALSE(Qc::Qc_omcSystem(6, x.data(), w.data(), flags.data(), 50, &mean));
    EXPECT_NEAR(mean, 100.0, 0.3);
    for (int f : flags) EXPECT_EQ(f, 0);

    // one satellite 400 m off: flagged, the mean stays with the others
    x = {2.0, -1.0, 0.5, 400.0, 1.0, -0.5};
    // The call takes flags as input too, so they are cleared between samples.
    std::fill(flags.begin(), flags.end(), 0);
    EXPECT_TRUE(Qc::Qc_omcSystem(6, x.data(), w.data(), flags.data(), 80, &mean));
    EXPECT_NE(flags[3], 0);
    EXPECT_EQ(flags[0], 0);
    // The weights sum to 4.8, so 400 left in the sample would shift the mean by about 83.
    EXPECT_LT(std::fabs(mean), 2.0);

    // widely spread residuals: the median test takes over
    x = {0.0, 2.0, -3.0, 150.0, -160.0, 1.0, 4.0};
    w.assign(x.size(), 1.0);
    flags.assign(x.size(), 0);
    EXPECT_TRUE(Qc::Qc_omcSystem(7, x.data(), w.data(), flags.data(), 15, &mean));
    EXPECT_NE(flags[3], 0);
    EXPECT_NE(flags[4], 0);
    EXPECT_EQ(flags[1], 0);
    // Without 150 and -160 the sum is 0 + 2 - 3 + 1 + 4 = 4 over five values, which is 0.8.
    EXPECT_NEAR(mean, 0.8, 1e-12);
}

TEST(GammaFamily, AgainstLibrary) {
    // The tolerance is absolute because the logarithm is 0 at 1 and 2, where a relative one would
    // have no meaning.
    for (double x : {0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 25.0}) EXPECT_NEAR(Qc::Qc_gammln(x), std::lgamma(x), 1e-9) << x;
    for (double a : {0.5, 1.0, 2.5, 7.0}) {
        // The arguments run from 0 to far above each a, so both the rising part and the tail of
        // the functions are covered.
        for (double x : {0.0, 0.1, 1.0, 2.0, 5.0, 12.0, 30.0}) {
            EXPECT_NEAR(Qc::Qc_gammp(a, x), gsl_sf_gamma_inc_P(a, x), 2e-6) << a << " " << x;
            EXPECT_NEAR(Qc::Qc_gammq(a, x), gsl_sf_gamma_inc_Q(a, x), 2e-6) << a << " " << x;
        }
    }
    EXPECT_EQ(Qc::Qc_erfc(0.0), 1.0);
    for (double x : {-3.0, -1.2, -0.3, 0.0, 0.2, 0.9, 1.5, 2.5, 4.0}) {
        EXPECT_NEAR(Qc::Qc_erf(x), std::erf(x), 2e-6) << x;
        EXPECT_NEAR(Qc::Qc_erfc(x), std::erfc(x), 2e-6) << x;
        EXPECT_NEAR(Qc::Qc_erf(x) + Qc::Qc_erfc(x), 1.0, 1e-6) << x;
    }
    double v = 1, gln = 0;
    // At x = 0 the series has nothing to add; v starts at 1 to show that the 0 is really written.
    Qc::Qc_gser(&v, 2.0, 0.0, &gln);
    EXPECT_EQ(v, 0.0);
}

TEST(GammaFamily, BadArgumentsAreFatal) {
    EXPECT_NE(fatal_output([] { Qc::Qc_gammp(1.0, -1.0); }).find("***ERROR(gammp): Parameter Can't be negative!\n"),
              std::string::npos);
    // gammq reports its bad argument under the name gammp, so the text searched for is the same as
    // above.
    EXPECT_NE(fatal_output([] { Qc::Qc_gammq(0.0, 1.0); }).find("***ERROR(gammp)"), std::string::npos);
    double v, gln;
    EXPECT_NE(fatal_output([&] { Qc::Qc_gser(&v, 1.0, -0.5, &gln); }).find("***ERROR(prob_resol/gser): x < 0\n"),
              std::string::npos);
    // The terms of the series keep growing until their index nears x, so x = 1000 with a = 1 runs
    // out of iterations before it converges.
    EXPECT_NE(fatal_output([&] { Qc::Qc_gser(&v, 1.0, 1000.0, &gln); })
                  .find("***ERROR(prob_resol/gser): a too large,itmax too small a:1.000000\n"),
              std::string::npos);
}

TEST(ResolutionMeasure, BoundsAndShape) {
    // Starts at -1, a value outside the expected results, so the first 0 must come from the call.
    double r = -1;
    Qc::Qc_prob_resol(0.3, 0.05, 1, 0.15, 0.15, &r);  // farther than e from the integer
    EXPECT_EQ(r, 0.0);
    Qc::Qc_prob_resol(0.02, 0.2, 1, 0.15, 0.15, &r);  // sigma above f
    EXPECT_EQ(r, 0.0);
    Qc::Qc_prob_resol(0.02, 0.05, 0, 0.15, 0.15, &r);  // no rounding unit
    EXPECT_EQ(r, 0.0);
    double near = 0, far = 0;
    // The distance to the nearest integer counts, not the value: 2.01 is 0.01 away and 2.08 is
    // 0.08 away, and the nearer one must score higher. Both calls work with the same limits, given
    // once and defaulted once, so the scores compare directly.
    Qc::Qc_prob_resol(2.01, 0.05, 1, 0.15, 0.15, &near);
    Qc::Qc_prob_resol(2.08, 0.05, 1, 0.0, 0.0, &far);  // 0 selects the 0.15 defaults
    EXPECT_GT(near, 0.0);
    EXPECT_GT(near, far);
    EXPECT_GT(far, 0.0);
}

TEST(SlipUtils, CopiesOwnTheirBuffer) {
    felmar::QcSlipUtils a;
    EXPECT_EQ(a.buffer.size(), 1200u);
    EXPECT_EQ(a.value2, 4.0);
    EXPECT_EQ(a.smooth.window, 15);
    double m, s;
    a.smooth.m_smooth(3.0, m, s);
    a.buffer[5] = 7.0;
    // The copy takes over the one smoothed value, so its own next call brings its count to 2 while
    // the original stays at 1. A shared buffer would show 8 in both.
    felmar::QcSlipUtils b = a;
    b.buffer[5] = 8.0;
    b.smooth.m_smooth(5.0, m, s);
    EXPECT_EQ(a.buffer[5], 7.0);
    EXPECT_EQ(a.smooth.count, 1);
    EXPECT_EQ(b.smooth.count, 2);
    felmar::QcSlipUtils c;
    // Assignment replaces the buffer and smoothing state that c already had, a path separate from
    // copy construction.
    c = a;
    EXPECT_EQ(c.buffer[5], 7.0);
    EXPECT_EQ(c.smooth.values.front(), 3.0);
}
