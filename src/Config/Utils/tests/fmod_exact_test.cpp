#include "Config/Utils/FmodExact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using felmar::fmod_exact;

bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Bit for bit the library's remainder: phase arguments of every size for the
// divisors the models use, remainders at the edges of the quotient, and the
// special values.
TEST(FmodExact, TheLibrarysRemainderBitForBit) {
    const double twoPi = 6.283185307179586476925287;
    const double divisors[] = {twoPi, 360.0, 86400.0, 1296000.0, 1.0, 0.1, 3.0e-7, 7.7e10};
    std::mt19937_64 rng(37076);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-20, 60);
    for (double y : divisors)
        for (int i = 0; i < 200000; ++i) {
            const double x = unit(rng) * std::ldexp(1.0, expo(rng));
            ASSERT_TRUE(same(fmod_exact(x, y), std::fmod(x, y))) << x << " " << y;
        }
    // multiples of the divisor and their neighbours: quotients that round up
    for (double y : divisors)
        for (int k = 1; k < 5000; k += 7)
            for (double x : {k * y, std::nextafter(k * y, 0.0), std::nextafter(k * y, 1e300), -k * y}) {
                ASSERT_TRUE(same(fmod_exact(x, y), std::fmod(x, y))) << x << " " << y;
            }
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const double odd[][2] = {{0.0, twoPi}, {-0.0, twoPi}, {5.0, 0.0}, {5.0, -twoPi}, {-7.5, -2.0}, {inf, 1.0},
                             {1.0, inf}, {nan, 1.0}, {1.0, nan}, {1e300, 1e-10}, {4.9e-324, 1.0}, {1.0, 4.9e-324}};
    for (const auto& c : odd) EXPECT_TRUE(same(fmod_exact(c[0], c[1]), std::fmod(c[0], c[1]))) << c[0] << " " << c[1];
}

}  // namespace
