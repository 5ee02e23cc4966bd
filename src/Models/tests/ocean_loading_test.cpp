#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "Models/OceanLoading.h"
#include "models_test_support.h"

namespace {

#include "ocean_loading_cases.inc"

constexpr double kPi = 3.14159265358979323846;

// Station table as the engine holds it: phases in radians.
void to_station_table(const double blq[6][11], double out[6][11]) {
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 11; ++c) out[r][c] = r < 3 ? blq[r][c] : blq[r][c] * kPi / 180.0;
}

struct SeriesCase {
    const char* name;
    const double (*blq)[11];
    const double (*expected)[3];
    double startSod;
    double tol;
};

// 2009-06-25 is MJD 55007; the series starts at 01:10:45 (4245 s).
TEST(OceanLoading, ReproducesPublishedSeries) {
    ScopedTestTaiutc leap;
    const SeriesCase cases[] = {
        {"onsala", kOnsalaBlq, kOnsalaLater, 4245.0, 0.5e-6},
        {"reykjavik", kReykjavikBlq, kReykjavikLater, 4245.0, 0.5e-6},
    };
    for (const auto& c : cases) {
        double table[6][11];
        to_station_table(c.blq, table);
        for (int k = 0; k < 24; ++k) {
            double sod = c.startSod + 3600.0 * k;
            double enu[3] = {0, 0, 0};
            ASSERT_EQ(hardisp(55007, sod, table, 1, 0.0, enu), 0);
            // Published order is up, south, west.
            EXPECT_NEAR(enu[2], c.expected[k][0], c.tol) << c.name << " epoch " << k << " up";
            EXPECT_NEAR(-enu[1], c.expected[k][1], c.tol) << c.name << " epoch " << k << " south";
            EXPECT_NEAR(-enu[0], c.expected[k][2], c.tol) << c.name << " epoch " << k << " west";
        }
    }
}

TEST(OceanLoading, ZeroTableGivesZeroAndCountZeroLeavesResult) {
    ScopedTestTaiutc leap;
    double zero[6][11] = {};
    double enu[3] = {7, 8, 9};
    EXPECT_EQ(hardisp(58848, 86392.0, zero, 1, 0.0, enu), 0);
    EXPECT_EQ(enu[0], 0.0);
    EXPECT_EQ(enu[1], 0.0);
    EXPECT_EQ(enu[2], 0.0);

    double table[6][11];
    to_station_table(kOnsalaBlq, table);
    for (int count : {0, -3}) {
        double keep[3] = {1.5, -2.5, 3.5};
        EXPECT_EQ(hardisp(55007, 0.0, table, count, 0.0, keep), 0);
        EXPECT_EQ(keep[0], 1.5);
        EXPECT_EQ(keep[1], -2.5);
        EXPECT_EQ(keep[2], 3.5);
    }
}

TEST(OceanLoadingDeathTest, MoreThanOneSampleIsFatal) {
    double table[6][11];
    to_station_table(kOnsalaBlq, table);
    EXPECT_EXIT(
        {
            ScopedTestTaiutc leap;
            dup2(2, 1);  // the console text goes to standard output
            double enu[3];
            hardisp(55007, 0.0, table, 2, 3600.0, enu);
        },
        ::testing::ExitedWithCode(1), "K = 3,memory is overwritted!please check hardisp!");
}

// The spline passes through its nodes, so each constituent's own line gets
// back the table's amplitude, and its phase is the astronomical phase plus
// the band offset plus the table phase.
TEST(OceanLoading, AdmittanceReproducesConstituentLines) {
    ScopedTestTaiutc leap;
    const int idt[11][6] = {
        {2, 0, 0, 0, 0, 0}, {2, 2, -2, 0, 0, 0}, {2, -1, 0, 1, 0, 0}, {2, 2, 0, 0, 0, 0},
        {1, 1, 0, 0, 0, 0}, {1, -1, 0, 0, 0, 0}, {1, 1, -2, 0, 0, 0}, {1, -2, 0, 1, 0, 0},
        {0, 2, 0, 0, 0, 0}, {0, 1, 0, -1, 0, 0}, {0, 0, 2, 0, 0, 0},
    };
    // Line index of each constituent in the 342-line table.
    const int line[11] = {0, 1, 2, 3, 109, 110, 111, 112, 263, 264, 265};
    double amp[342], f[342], p[342];
    int nout = 0;
    const double* up = kOnsalaBlq[0];
    double ph[11];
    for (int i = 0; i < 11; ++i) ph[i] = -kOnsalaBlq[3][i];
    ADMINT(55007, 3600.0, up, idt, ph, amp, f, p, 11, nout);
    ASSERT_EQ(nout, 342);
    for (int i = 0; i < 11; ++i) {
        int j = line[i];
        double freq, astro;
        TDFRPH(55007, 3600.0, idt[i], freq, astro);
        EXPECT_NEAR(f[j], freq, 1e-15) << i;
        EXPECT_NEAR(std::fabs(amp[j]), up[i], 1e-9) << "constituent " << i;
        double offset = idt[i][0] == 0 ? 180.0 : idt[i][0] == 1 ? 90.0 : 0.0;
        double want = std::remainder(astro + offset + ph[i], 360.0);
        EXPECT_NEAR(std::remainder(p[j] - want, 360.0), 0.0, 1e-6) << "constituent " << i;
    }

    // Without long-period constituents the long-period lines are skipped.
    ADMINT(55007, 3600.0, up, idt, ph, amp, f, p, 8, nout);
    EXPECT_EQ(nout, 342 - 79);
    // Zero long-period amplitudes still count as members of the band.
    double upz[11];
    for (int i = 0; i < 11; ++i) upz[i] = i < 8 ? up[i] : 0.0;
    ADMINT(55007, 3600.0, upz, idt, ph, amp, f, p, 11, nout);
    EXPECT_EQ(nout, 342);
    EXPECT_EQ(amp[263], 0.0);
    // A constituent that matches no line is skipped.
    const int bogus[1][6] = {{3, 0, 0, 0, 0, 0}};
    double one = 0.01, ph0 = 0.0;
    ADMINT(55007, 3600.0, &one, bogus, &ph0, amp, f, p, 1, nout);
    EXPECT_EQ(nout, 342 - 79);
    EXPECT_EQ(amp[0], 0.0);
}

TEST(OceanLoading, DoodsonArgumentsReusedWithinOneMillisecond) {
    ScopedTestTaiutc leap;
    const int tau[6] = {1, 0, 0, 0, 0, 0};
    double f0, p0, f1, p1, f2, p2;
    TDFRPH(55007, 100.0, tau, f0, p0);
    TDFRPH(55007, 100.0005, tau, f1, p1);
    EXPECT_EQ(p1, p0) << "0.5 ms later must reuse the saved arguments";
    TDFRPH(55007, 100.0025, tau, f2, p2);
    EXPECT_NE(p2, p0) << "2 ms later must recompute";
    // The lunar day argument advances by about 347.8 degrees per day.
    EXPECT_NEAR(f0, 0.9661368, 1e-6);
    EXPECT_NEAR(p2 - p0, f0 * 360.0 * 0.0025 / 86400.0, 1e-9);
}

TEST(OceanLoading, ConcurrentCallersKeepTheirOwnEpochs) {
    ScopedTestTaiutc leap;
    double table[6][11];
    to_station_table(kReykjavikBlq, table);
    const int n = 40;
    std::vector<std::array<double, 3>> serial(n);
    for (int k = 0; k < n; ++k) hardisp(55007, 1000.0 * k, table, 1, 0.0, serial[k].data());
    std::vector<std::array<double, 3>> par(n);
    std::vector<std::thread> th;
    for (int t = 0; t < 4; ++t) {
        th.emplace_back([&, t] {
            for (int rep = 0; rep < 5; ++rep)
                for (int k = t; k < n; k += 4) hardisp(55007, 1000.0 * k, table, 1, 0.0, par[k].data());
        });
    }
    for (auto& x : th) x.join();
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(par[k][i], serial[k][i]) << k;
}

TEST(OceanLoading, SplineReproducesQuadraticAndShortSeriesAreLinear) {
    auto fq = [](double x) { return 3.0 + 2.0 * x - 0.5 * x * x; };
    const double x[6] = {0.1, 0.4, 0.5, 1.1, 1.7, 2.0};
    double u[6], s[6], w[6];
    for (int i = 0; i < 6; ++i) u[i] = fq(x[i]);
    SPLINE(6, x, u, s, w);
    for (double y : {0.2, 0.45, 0.8, 1.3, 1.95}) EXPECT_NEAR(EVAL(y, 6, x, u, s), fq(y), 1e-12) << y;
    // Outside the nodes the end values hold.
    EXPECT_EQ(EVAL(0.0, 6, x, u, s), u[0]);
    EXPECT_EQ(EVAL(2.5, 6, x, u, s), u[5]);

    // Three points: zero second derivatives, straight lines between nodes.
    double s3[3] = {5, 5, 5};
    SPLINE(3, x, u, s3, w);
    EXPECT_EQ(s3[0], 0.0);
    EXPECT_EQ(s3[2], 0.0);
    double y = 0.3;
    EXPECT_NEAR(EVAL(y, 3, x, u, s3), u[0] + (u[1] - u[0]) * (y - x[0]) / (x[1] - x[0]), 1e-14);

    // Given end conditions (negative count): zero end slopes of a symmetric hump.
    const double xs[5] = {-2, -1, 0, 1, 2};
    double us[5] = {0, 0.75, 1, 0.75, 0}, ss[5] = {0, 0, 0, 0, 0};
    SPLINE(-5, xs, us, ss, w);
    EXPECT_NEAR(ss[1], ss[3], 1e-14);
    EXPECT_NEAR(EVAL(0.5, 5, xs, us, ss), EVAL(-0.5, 5, xs, us, ss), 1e-14);
}

TEST(OceanLoading, ShellSortCarriesPositions) {
    double x[7] = {1.9, 0.03, 1.0, 0.9, 2.0, 0.07, 1.93};
    const double orig[7] = {1.9, 0.03, 1.0, 0.9, 2.0, 0.07, 1.93};
    int k[7];
    SHELLS(x, k, 7);
    for (int i = 1; i < 7; ++i) EXPECT_LE(x[i - 1], x[i]);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(x[i], orig[k[i]]);
    int k0[1];
    SHELLS(x, k0, 0);
}

TEST(OceanLoading, RecursionSumsHarmonics) {
    // Harmonic coefficients (A cos P, -A sin P) give A cos(P + k w) at sample k.
    const double A[2] = {0.003, -0.0012}, P[2] = {0.7, -2.1}, w[2] = {0.26, 0.51};
    double hc[4], scr[6], out[12];
    for (int j = 0; j < 2; ++j) {
        hc[2 * j] = A[j] * std::cos(P[j]);
        hc[2 * j + 1] = -A[j] * std::sin(P[j]);
    }
    RECURS(out, 12, hc, 2, w, scr);
    for (int k = 0; k < 12; ++k) {
        double want = A[0] * std::cos(P[0] + k * w[0]) + A[1] * std::cos(P[1] + k * w[1]);
        EXPECT_NEAR(out[k], want, 1e-15) << k;
    }
}

}  // namespace
