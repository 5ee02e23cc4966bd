/*
 * Checks the normal and chi-square routines against table values, closed forms and GSL. Points are
 * computed from probabilities and probabilities from points, so both directions are covered. Bad
 * input is expected to take the fatal exit path, which fatal_output turns into a catchable
 * exception while it collects the printed message. The last test applies the chi-square limits to
 * a ratio of sigmas.
 */
#include "Config/Utils/Distributions.h"
#include "Config/Utils/Fatal.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The guard makes a fatal exit throw FatalExit, so the process survives and the text printed
// before the exit can be returned. Catching inside the helper matters: stdout capture must be
// ended before the next one starts.
template <typename F>
std::string fatal_output(F&& f) {
    felmar::ScopedFatalThrow guard;
    ::testing::internal::CaptureStdout();
    bool thrown = false;
    try {
        f();
    } catch (const felmar::FatalExit& e) {
        thrown = true;
        EXPECT_EQ(e.status, 1);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(thrown) << "no fatal exit";
    return out;
}

}  // namespace

TEST(NormalDistribution, UpperPointsAgainstTablesAndLibrary) {
    struct Case {
        double p, x;
    };
    const Case cases[] = {{0.025, 1.95996}, {0.05, 1.64485}, {0.005, 2.57583}, {0.975, -1.95996}, {0.5, 0.0}};
    for (const auto& c : cases) {
        double x = 9;
        // The probability is the upper tail: 0.025 gives +1.95996, while 0.975 gives the same
        // point with a minus sign.
        PNORMAL(c.p, &x);
        EXPECT_NEAR(x, c.x, 1e-5) << c.p;
    }
    // the approximation holds over the probabilities the tests use
    for (double p : {1e-4, 1e-3, 0.01, 0.1, 0.3, 0.49, 0.51, 0.7, 0.9, 0.999, 1 - 1e-4}) {
        double x;
        PNORMAL(p, &x);
        EXPECT_NEAR(x, gsl_cdf_ugaussian_Qinv(p), 1e-4 * std::fmax(1.0, std::fabs(x))) << p;
    }
    for (double x : {-4.9, -3.0, -1.0, -0.2, 0.0, 0.4, 1.5, 2.5, 4.99}) {
        double p;
        // NORMAL works on the lower tail, the opposite side from PNORMAL, hence the comparison
        // with the P function.
        NORMAL(x, &p);
        EXPECT_NEAR(p, gsl_cdf_ugaussian_P(x), 3e-7) << x;
    }
    double p;
    NORMAL(0.0, &p);
    EXPECT_EQ(p, 0.5);
    // Six sigmas out the result is exactly 1 or 0, so equality is tested and not closeness.
    NORMAL(6.0, &p);
    EXPECT_EQ(p, 1.0);
    NORMAL(-6.0, &p);
    EXPECT_EQ(p, 0.0);
}

TEST(NormalDistribution, ProbabilityOutsideOpenIntervalIsFatal) {
    for (double p : {0.0, 1.0, -0.5, 1.5}) {
        double x;
        EXPECT_NE(fatal_output([&] { PNORMAL(p, &x); }).find("ERROR(pnormal):INPUT FRA CAN NOT >=1 OR <=0"),
                  std::string::npos);
    }
}

TEST(ChiSquare, DistributionAgainstLibrary) {
    for (int n : {1, 2, 3, 4, 7, 10, 25}) {
        for (double x : {0.05, 0.5, 1.0, 3.0, 8.0, 20.0, 40.0}) {
            double cdf, pdf;
            const double r = CHI2(n, x, &cdf, &pdf);
            EXPECT_EQ(r, pdf);
            EXPECT_NEAR(cdf, gsl_cdf_chisq_P(x, n), 1e-6) << n << " " << x;
            EXPECT_NEAR(pdf, gsl_ran_chisq_pdf(x, n), 1e-12 + 1e-9 * gsl_ran_chisq_pdf(x, n)) << n << " " << x;
        }
    }
    double cdf, pdf;
    CHI2(2, 3.0, &cdf, &pdf);
    // With two degrees of freedom the distribution is 1 - exp(-x/2) and the density exp(-x/2)/2,
    // so x = 3 gives exp(-1.5).
    EXPECT_NEAR(cdf, 1 - std::exp(-1.5), 1e-15);
    EXPECT_NEAR(pdf, std::exp(-1.5) / 2, 1e-15);
    CHI2(1, 26.0, &cdf, &pdf);  // beyond the series: taken as 1
    EXPECT_EQ(cdf, 1.0);
}

TEST(ChiSquare, UpperPoints) {
    double x;
    pchi2(2, 0.05, 0, &x);
    EXPECT_NEAR(x, 5.99146, 1e-5);
    pchi2(1, 0.05, 0, &x);
    EXPECT_NEAR(x, 3.84146, 1e-4);
    for (int n : {3, 5, 10, 30, 100}) {
        for (double p : {0.005, 0.025, 0.5, 0.975, 0.995}) {
            double raw, fine;
            // The third argument selects the refinement: 0 returns the starting approximation, 1
            // the improved point.
            pchi2(n, p, 0, &raw);
            pchi2(n, p, 1, &fine);
            const double want = gsl_cdf_chisq_Qinv(p, n);
            EXPECT_NEAR(fine, want, 2e-4 * want) << n << " " << p;
            if (n >= 10) {
                EXPECT_NEAR(raw, want, 0.05 * want) << n << " " << p;  // the approximation alone
            }
        }
    }
    EXPECT_NE(fatal_output([&] { pchi2(4, 0.0, 1, &x); }).find("ERROR(pchi2):INPUT AF=0.000000 <=0\n"),
              std::string::npos);
}

TEST(ChiSquare, SigmaTest) {
    // n = 10, conf 0.95, two-sided: T = 10 (s / s0)^2 must lie in about (3.25, 20.48)
    struct Case {
        int tail;
        double T;
        bool pass;
    };
    const Case cases[] = {
        {0, 3.20, false}, {0, 3.30, true}, {0, 10.0, true}, {0, 20.40, true}, {0, 20.60, false},
        {1, 18.2, true},  {1, 18.4, false},  // upper point 18.307
        {-1, 3.90, false}, {-1, 4.00, true},  // lower point 3.940
    };
    for (const auto& c : cases) {
        // Inverts T = 10 (s / s0)^2 for s0 = 1: T = 20.40 gives s of about 1.428.
        const double s = std::sqrt(c.T / 10.0);
        EXPECT_EQ(chitst(c.tail, 10, 1.0, s, 0.95), c.pass) << c.tail << " " << c.T;
        EXPECT_EQ(chitst(c.tail, 10, 2.0, 2.0 * s, 0.95), c.pass) << "scaled";
    }
}
