/*
 * Checks a running mean and sigma over a bounded window, fed one value at a time through m_smooth,
 * which updates the stored state and hands both results back. While the window fills, the count
 * grows; once full, the newest value displaces the oldest. The expected numbers come from
 * recurrences, so sigma is in general not the standard deviation of the values held.
 */
#include "Config/Utils/Fatal.h"
#include "Config/Utils/SmoothAdapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using felmar::SmoothAdapter;

TEST(RunningMean, FillingRecurrence) {
    SmoothAdapter s;
    EXPECT_EQ(s.sigma, 999.0);
    EXPECT_EQ(s.window, 100);
    struct Step {
        double x, mean, sigma;
    };
    // With r the new value less the new mean, the squared sigma is ((n - 2) * old + r * r) / (n -
    // 1). The second value gives 0.25, the third (0.25 + 1) / 2 = 0.625. The initial 999 drops out
    // at n = 2.
    const Step steps[] = {{1.0, 1.0, 999.0}, {2.0, 1.5, 0.5}, {3.0, 2.0, std::sqrt(0.625)}};
    for (const auto& st : steps) {
        double m = -1, sg = -1;
        const double r = s.m_smooth(st.x, m, sg);
        EXPECT_DOUBLE_EQ(m, st.mean) << st.x;
        EXPECT_DOUBLE_EQ(sg, st.sigma) << st.x;
        EXPECT_EQ(r, sg);
    }
    EXPECT_EQ(s.count, 3);
    s.m_reset();
    EXPECT_EQ(s.sigma, 0.0);
    EXPECT_EQ(s.window, 100);
    double m, sg;
    s.m_smooth(5.0, m, sg);
    EXPECT_EQ(sg, 0.0);  // after a reset the first value reports 0, not 999
    EXPECT_EQ(m, 5.0);
}

TEST(RunningMean, FullWindowDropsOldest) {
    SmoothAdapter s(3);
    double m, sg;
    for (double x : {1.0, 2.0, 3.0}) s.m_smooth(x, m, sg);
    s.m_smooth(4.0, m, sg);
    EXPECT_DOUBLE_EQ(m, 3.0);
    // A full window adds (newest r squared - oldest r squared) / (n - 1) to the squared sigma:
    // 0.625 + (1 - 0) / 2 = 1.125.
    EXPECT_DOUBLE_EQ(sg, std::sqrt(1.125));
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.values.size(), 3u);
    EXPECT_EQ(s.values.front(), 2.0);
    EXPECT_DOUBLE_EQ(s.residuals.back(), 1.0);

    // the sliding mean stays the exact mean of the last three values
    std::mt19937 rng(8);
    std::normal_distribution<double> g(10.0, 2.0);
    std::vector<double> xs = {2.0, 3.0, 4.0};
    for (int i = 0; i < 200; i++) {
        xs.push_back(g(rng));
        s.m_smooth(xs.back(), m, sg);
        const size_t k = xs.size();
        EXPECT_NEAR(m, (xs[k - 1] + xs[k - 2] + xs[k - 3]) / 3.0, 1e-9);
    }
    // a lowered window: each value replaces one old value, count stays
    SmoothAdapter t(5);
    for (double x : {1.0, 2.0, 3.0, 4.0, 5.0}) t.m_smooth(x, m, sg);
    t.m_setmax(2);
    t.m_smooth(6.0, m, sg);
    EXPECT_EQ(t.count, 5);
    EXPECT_DOUBLE_EQ(m, 3.0 + (6.0 - 1.0) / 5);
}

TEST(RunningMean, KeyedUpdateAndRemoval) {
    SmoothAdapter s;
    double m = 0, sg = 0;
    for (int k = 0; k < 100; k++) s.m_smooth(k, static_cast<double>(k), m, sg);
    EXPECT_EQ(s.count, 100);
    s.m_smooth(100, 100.0, m, sg);  // full: the oldest key leaves with its value
    EXPECT_EQ(s.keys.front(), 1);
    EXPECT_EQ(s.keys.size(), 100u);
    const double mean_before = m, sigma_before = sg;
    s.m_remove([](int key) { return key <= 2; });
    EXPECT_EQ(s.count, 98);
    EXPECT_EQ(s.keys.front(), 3);
    EXPECT_EQ(s.values.front(), 3.0);
    // Removal drops entries but does not recompute: the mean stays 50.5 although the remaining 3
    // to 100 average 51.5. The next update therefore continues from the old mean with the reduced
    // count.
    EXPECT_EQ(s.mean, mean_before);
    EXPECT_EQ(s.sigma, sigma_before);
    s.m_smooth(101, 101.0, m, sg);  // filling again
    EXPECT_EQ(s.count, 99);
    EXPECT_DOUBLE_EQ(m, (mean_before * 98 + 101.0) / 99);

    std::function<bool(int)> empty;
    // An empty std::function throws only when called, so the adapter without entries below accepts
    // it.
    EXPECT_THROW(s.m_remove(empty), std::bad_function_call);
    SmoothAdapter none;
    EXPECT_NO_THROW(none.m_remove(empty));
}

TEST(RunningMean, GivenFirstSigma) {
    SmoothAdapter s(2);
    double m, sg;
    s.m_smooth(1.0, m, sg, 0.3);
    EXPECT_EQ(sg, 0.3);
    EXPECT_EQ(m, 1.0);
    s.m_smooth(3.0, m, sg, 0.3);
    EXPECT_DOUBLE_EQ(m, 2.0);
    EXPECT_DOUBLE_EQ(sg, std::sqrt((0.09 + 1.0) / 2));  // population form
    s.m_smooth(5.0, m, sg, 0.3);  // full: old mean + (x - x0) / n
    EXPECT_DOUBLE_EQ(m, 2.0 + (5.0 - 1.0) / 2);
    EXPECT_DOUBLE_EQ(sg, std::sqrt((1.0 - 0.0) / 2 + 0.545));
}

TEST(RunningMean, ZeroWindowIsFatal) {
    // Must exist before the constructor runs, since it turns the fatal exit into an exception the
    // test can catch.
    felmar::ScopedFatalThrow guard;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(SmoothAdapter(0), felmar::FatalExit);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("max = 0,incorrect max value!\n"), std::string::npos);
}
