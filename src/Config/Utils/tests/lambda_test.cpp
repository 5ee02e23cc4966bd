/*
 * Checks the integer least squares search against an exhaustive search on small random problems,
 * and its reduction step against the algebraic properties it must keep. Matrices are stored column
 * by column, so element (i, j) is at i + j * n, and candidate c of a result starts at c * n.
 * Further tests pin down ordering, ties, failure returns and the small helpers for subsets and
 * flag lists. Random problems use fixed seeds so that a failure can be repeated.
 */
#include "Config/Settings.h"
#include "Config/Utils/Lambda.h"
#include "Config/Utils/MatHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Problem {
    int n;
    std::vector<double> a, Q;
};

// Symmetric positive definite covariance with real correlation.
Problem random_problem(int n, std::mt19937& rng, double scale) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> G(n * n);
    for (auto& g : G) g = scale * u(rng);
    Problem p{n, std::vector<double>(n), std::vector<double>(n * n)};
    // G G' alone is only positive semidefinite; the 0.02 added to the diagonal makes Q positive
    // definite even when G is close to singular.
    matmul("NT", n, n, n, 1.0, G.data(), G.data(), 0.0, p.Q.data());
    for (int i = 0; i < n; i++) p.Q[i + i * n] += 0.02;
    for (auto& x : p.a) x = 5.0 * u(rng);
    return p;
}

// Squared distance of z from a in the metric of the inverse covariance, the quantity the search
// minimises.
double qform(const std::vector<double>& Qi, const std::vector<double>& a, const std::vector<double>& z) {
    const int n = static_cast<int>(a.size());
    double s = 0.0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) s += (a[i] - z[i]) * Qi[i + j * n] * (a[j] - z[j]);
    return s;
}

struct Cand {
    std::vector<double> z;
    double s;
};

// Exhaustive search of the box that must hold the two best vectors: any
// vector within distance chi of a lies within sqrt(chi * Q_ii) of a_i.
std::vector<Cand> brute_force(const Problem& p) {
    const int n = p.n;
    // matinv works in place, so it gets a copy and p.Q stays available for the box widths.
    std::vector<double> Qi = p.Q;
    EXPECT_EQ(matinv(Qi.data(), n), 0);
    std::vector<double> r(n);
    for (int i = 0; i < n; i++) r[i] = std::round(p.a[i]);
    std::vector<double> trial;
    // The rounded vector and its n neighbours are n + 1 different integer vectors, at least two
    // for any n. The second smallest of their distances therefore bounds the distance of the true
    // runner-up from above.
    trial.push_back(qform(Qi, p.a, r));
    for (int i = 0; i < n; i++) {
        auto z = r;
        z[i] += 1.0;
        trial.push_back(qform(Qi, p.a, z));
    }
    std::sort(trial.begin(), trial.end());
    // The slight widening keeps a vector that lies exactly on the bound from being lost to
    // rounding. For a = 2.3 and Q = 0.01 the distances are 9 and 49, so w is 0.7 and the upper
    // edge falls right on the integer 3.
    const double chi = trial[1] * (1 + 1e-9);
    std::vector<int> lo(n), hi(n);
    for (int i = 0; i < n; i++) {
        const double w = std::sqrt(chi * p.Q[i + i * n]);
        lo[i] = static_cast<int>(std::ceil(p.a[i] - w));
        hi[i] = static_cast<int>(std::floor(p.a[i] + w));
    }
    std::vector<Cand> best;
    std::vector<double> z(n);
    // Each level fixes one coordinate and the last one scores the vector. Only the best two are
    // kept, so the list stays short; std::function is needed because the lambda calls itself.
    std::function<void(int)> rec = [&](int i) {
        if (i == n) {
            best.push_back({z, qform(Qi, p.a, z)});
            std::sort(best.begin(), best.end(), [](const Cand& x, const Cand& y) { return x.s < y.s; });
            if (best.size() > 2) best.resize(2);
            return;
        }
        for (int v = lo[i]; v <= hi[i]; v++) {
            z[i] = v;
            rec(i + 1);
        }
    };
    rec(0);
    return best;
}

}  // namespace

TEST(IntegerSearch, AgreesWithBruteForce) {
    std::mt19937 rng(2024);
    int checked = 0;
    for (int n = 1; n <= 6; n++) {
        for (int trial = 0; trial < 12; trial++) {
            // The box grows quickly with n, so larger problems get a smaller covariance to keep
            // the exhaustive search affordable.
            Problem p = random_problem(n, rng, n <= 3 ? 0.6 : 0.35);
            const auto ref = brute_force(p);
            ASSERT_EQ(ref.size(), 2u);
            std::vector<double> F(n * 2), s(2);
            ASSERT_EQ(lambda(n, 2, p.a.data(), p.Q.data(), F.data(), s.data()), 0);
            SCOPED_TRACE("n=" + std::to_string(n) + " trial " + std::to_string(trial));
            EXPECT_LE(s[0], s[1]);
            for (int c = 0; c < 2; c++) {
                EXPECT_NEAR(s[c], ref[c].s, 1e-9 * std::max(1.0, ref[c].s));
                // Exact comparison is right here: candidates are whole numbers held in doubles.
                for (int i = 0; i < n; i++) EXPECT_EQ(F[i + c * n], ref[c].z[i]) << "candidate " << c;
            }
            // the same without decorrelation
            std::vector<double> F2(n * 2), s2(2);
            // Decorrelation only speeds the search up, so leaving it out must give the same
            // vectors in the same order.
            ASSERT_EQ(lambda_search(n, 2, p.a.data(), p.Q.data(), F2.data(), s2.data()), 0);
            for (int c = 0; c < 2; c++) EXPECT_NEAR(s2[c], ref[c].s, 1e-9 * std::max(1.0, ref[c].s));
            for (int i = 0; i < 2 * n; i++) EXPECT_EQ(F2[i], F[i]);

            // fixing with two candidates hands back the best and the runner-up
            std::vector<double> a = p.a, a2(n), Q = p.Q, ss(2);
            ASSERT_EQ(ambslv_(n, Q.data(), a.data(), a2.data(), ss.data()), 0);
            // The case of one ambiguity has its own test, SingleAmbiguity, with values worked by
            // hand.
            if (n > 1) {
                for (int i = 0; i < n; i++) {
                    EXPECT_EQ(a[i], ref[0].z[i]);
                    EXPECT_EQ(a2[i], ref[1].z[i]);
                }
                EXPECT_NEAR(ss[0], ref[0].s, 1e-9 * std::max(1.0, ref[0].s));
                EXPECT_NEAR(ss[1], ref[1].s, 1e-9 * std::max(1.0, ref[1].s));
            }
            checked++;
        }
    }
    // 6 sizes times 12 trials; this confirms that no pass was skipped.
    EXPECT_EQ(checked, 72);
}

TEST(IntegerSearch, ReductionInvariants) {
    std::mt19937 rng(99);
    for (int n : {2, 5, 12, 30}) {
        Problem p = random_problem(n, rng, 0.5);
        // The 7.0 filling shows that the reduction sets every element of L and Z itself and does
        // not count on zeroed buffers.
        std::vector<double> L(n * n, 7.0), D(n), Z(n * n, 7.0);
        ASSERT_EQ(lambda_reduction(n, p.Q.data(), L.data(), D.data(), Z.data()), 0);
        // Z is integer and unimodular
        for (double z : Z) EXPECT_EQ(z, std::round(z));
        std::vector<double> Zi = Z;
        // An integer matrix whose inverse is also integer has determinant 1 or -1, so Z maps
        // integer vectors one to one and no candidate is lost or invented.
        ASSERT_EQ(matinv(Zi.data(), n), 0);
        for (double z : Zi) EXPECT_NEAR(z, std::round(z), 1e-6);
        // Z' Q Z = L' diag(D) L with L unit lower triangular
        std::vector<double> QZ(n * n), ZQZ(n * n), DL(n * n), LDL(n * n);
        matmul("NN", n, n, n, 1.0, p.Q.data(), Z.data(), 0.0, QZ.data());
        matmul("TN", n, n, n, 1.0, Z.data(), QZ.data(), 0.0, ZQZ.data());
        for (int i = 0; i < n; i++) {
            EXPECT_GT(D[i], 0.0);
            EXPECT_EQ(L[i + i * n], 1.0);
            // The upper triangle must be exactly zero, not merely small, as it is written and not
            // computed.
            for (int j = i + 1; j < n; j++) EXPECT_EQ(L[i + j * n], 0.0);
            for (int j = 0; j < n; j++) DL[i + j * n] = D[i] * L[i + j * n];
        }
        matmul("TN", n, n, n, 1.0, L.data(), DL.data(), 0.0, LDL.data());
        double scale = 0;
        for (double q : ZQZ) scale = std::max(scale, std::fabs(q));
        // The tolerance follows the largest element, since rounding errors grow with the size of
        // the matrix entries.
        for (int i = 0; i < n * n; i++) EXPECT_NEAR(LDL[i], ZQZ[i], 1e-10 * scale) << n;
        // decorrelated: |L(i, j)| <= 1/2 below the diagonal
        for (int j = 0; j < n; j++)
            for (int i = j + 1; i < n; i++) EXPECT_LE(std::fabs(L[i + j * n]), 0.5 + 1e-12);
    }
}

TEST(IntegerSearch, DiagonalOrderDecidesPermutation) {
    struct Case {
        std::vector<double> var;
        std::vector<double> Z;  // expected, column-major
    };
    const Case cases[] = {
        {{3.0, 2.0, 1.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{2.0, 2.0 + 5e-7, 1.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},  // within the margin
        {{2.0, 2.0 + 2e-6}, {0, 1, 1, 0}},
        {{1.0, 2.0, 3.0}, {0, 0, 1, 0, 1, 0, 1, 0, 0}},
    };
    // The reduction wants the variances in descending order and swaps neighbours only when the
    // gain exceeds a margin. An excess of 5e-7 is left alone, while 2e-6 gives the swap {0, 1, 1,
    // 0}; ascending input 1, 2, 3 is fully reversed.
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.var.size());
        std::vector<double> Q(n * n, 0.0), L(n * n), D(n), Z(n * n);
        for (int i = 0; i < n; i++) Q[i + i * n] = c.var[i];
        ASSERT_EQ(lambda_reduction(n, Q.data(), L.data(), D.data(), Z.data()), 0);
        EXPECT_EQ(Z, c.Z) << c.var[0] << "," << c.var[1];
        // The order is checked with that same margin, because a nearly equal pair may stay
        // unswapped.
        for (int i = 0; i + 1 < n; i++) EXPECT_GE(D[i] + 1e-6, D[i + 1]);
    }
}

TEST(IntegerSearch, Failures) {
    const double a[] = {0.3, 1.7};
    const double Q[] = {1.0, 0.0, 0.0, 1.0};
    double F[4], s[2];
    EXPECT_EQ(lambda(0, 2, a, Q, F, s), -1);
    EXPECT_EQ(lambda(2, 0, a, Q, F, s), -1);
    EXPECT_EQ(lambda_search(0, 1, a, Q, F, s), -1);
    EXPECT_EQ(lambda_search(2, -1, a, Q, F, s), -1);
    double L[4], D[2], Z[4];
    EXPECT_EQ(lambda_reduction(0, Q, L, D, Z), -1);

    // In turn these are singular, indefinite and negative in the first variance; each must stop
    // the factorization.
    const double notpd[][4] = {{1.0, 0.0, 0.0, 0.0}, {1.0, 2.0, 2.0, 1.0}, {-1.0, 0.0, 0.0, 1.0}};
    for (const auto& q : notpd) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(lambda(2, 2, a, q, F, s), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "lambda : LD factorization error\n");
    }
    // more candidates than the loop limit can produce
    const int m = 10001;  // one candidate per pass for one ambiguity
    std::vector<double> F1(m), s1(m);
    const double a1[] = {0.4}, Q1[] = {1.0};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(lambda(1, m, a1, Q1, F1.data(), s1.data()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lambda : search loop count overflow\n");
}

TEST(IntegerSearch, ManyCandidatesComeSorted) {
    // one ambiguity: candidates are the integers by distance from 0.4
    const double a[] = {0.4}, Q[] = {0.25};
    double F[5], s[5];
    ASSERT_EQ(lambda(1, 5, a, Q, F, s), 0);
    // The distances from 0.4 are 0.4, 0.6, 1.4, 1.6 and 2.4, so the two sides alternate. The first
    // score is 0.16 / 0.25 = 0.64.
    const double want[] = {0, 1, -1, 2, -2};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(F[i], want[i]);
        EXPECT_NEAR(s[i], (want[i] - 0.4) * (want[i] - 0.4) / 0.25, 1e-12);
    }
}

TEST(AmbiguityFixing, SingleAmbiguity) {
    struct Case {
        double f, q;
        double a, a2, s0, s1;
    };
    const Case cases[] = {
        {2.3, 0.01, 2, 3, 9.0, 49.0},
        {2.5, 1.0, 3, 2, 0.25, 0.25},   // halves away from zero
        {-2.5, 1.0, -3, -2, 0.25, 0.25},
        {-0.2, 0.04, 0, -1, 1.0, 16.0},
        {7.9, 0.1, 8, 7, 0.1, 8.1},
    };
    // The runner-up is the next integer on the other side of the float value: 2.3 lies between 2
    // and 3, giving 0.09 / 0.01 = 9 and 0.49 / 0.01 = 49. At a half both scores are equal, and the
    // rounding rule decides which comes first.
    for (const auto& c : cases) {
        double a[] = {c.f}, a2[] = {99}, Q[] = {c.q}, s[2];
        ASSERT_EQ(ambslv_(1, Q, a, a2, s), 0);
        EXPECT_EQ(a[0], c.a) << c.f;
        EXPECT_EQ(a2[0], c.a2) << c.f;
        EXPECT_NEAR(s[0], c.s0, 1e-12) << c.f;
        EXPECT_NEAR(s[1], c.s1, 1e-12) << c.f;
        double b[] = {c.f}, t[2];
        // ambslv yields the same fix but does not hand back the runner-up vector.
        ASSERT_EQ(ambslv(1, Q, b, t), 0);
        EXPECT_EQ(b[0], c.a);
        EXPECT_NEAR(t[0], c.s0, 1e-12);
    }
    double none[1] = {5.5}, Q[1] = {1}, s[2] = {-1, -1};
    // A count of zero is refused before the null runner-up pointer or the values are touched.
    EXPECT_EQ(ambslv_(0, Q, none, nullptr, s), -1);
    EXPECT_EQ(none[0], 5.5);
}

TEST(AmbiguityFixing, FailureLeavesInputs) {
    double a[] = {0.3, 1.7}, a2[] = {9, 9}, s[] = {-1, -1};
    double Q[] = {1.0, 2.0, 2.0, 1.0};  // not positive definite
    ::testing::internal::CaptureStderr();
    // Q has the eigenvalues 3 and -1. After a failure the caller still holds its float values, so
    // outputs may be written only once the search has succeeded.
    EXPECT_EQ(ambslv_(2, Q, a, a2, s), -1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a[0], 0.3);
    EXPECT_EQ(a2[1], 9.0);
    EXPECT_EQ(s[0], -1.0);
}

TEST(SubsetsAndFlags, Combinations) {
    using V = std::vector<std::vector<int>>;
    auto run = [](int k, int n) {
        // At least one element is allocated, because c[0] is set even when k is 0.
        std::vector<int> c(std::max(k, 1), 0);
        // A first element of -1 tells chos to start with the first subset; after that it advances
        // the array in place, so the same array must be passed each time.
        c[0] = -1;
        V out;
        while (chos(k, n, c.data()) && out.size() < 100) out.emplace_back(c.begin(), c.begin() + k);
        return out;
    };
    EXPECT_EQ(run(2, 4), (V{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_EQ(run(3, 2), V{});
    EXPECT_EQ(run(1, 3), (V{{0}, {1}, {2}}));
    EXPECT_EQ(run(3, 3), (V{{0, 1, 2}}));
    EXPECT_EQ(run(0, 3), V{});  // no endless empty subset
    EXPECT_EQ(run(3, 5).size(), 10u);
}

TEST(SubsetsAndFlags, FlagLists) {
    int v[] = {2, 2, 2, 3};
    EXPECT_EQ(all(v, 3, 2), 1);
    EXPECT_EQ(all(v, 4, 2), 0);
    // An empty list counts as all equal, whereas the search for a value in an empty list below
    // finds nothing.
    EXPECT_EQ(all(v, 0, 7), 1);
    EXPECT_EQ(pointer_int(4, v, 3), 1);
    // The 3 is at index 3, just past the first three elements.
    EXPECT_EQ(pointer_int(3, v, 3), 0);
    EXPECT_EQ(pointer_int(0, v, 2), 0);

    const char* const types[] = {"G01", "C06", "B07", "C30", "E11"};
    int flags[] = {1, 1, 0, 1, 0};
    // Only satellites whose name begins with the given letter are looked at, and all their flags
    // must equal the value. If none matches, as for 'R', the answer is 1.
    EXPECT_EQ(linit_sats(flags, 'C', 1, 5, types), 1);
    EXPECT_EQ(linit_sats(flags, 'B', 1, 5, types), 0);
    EXPECT_EQ(linit_sats(flags, 'B', 0, 5, types), 1);
    EXPECT_EQ(linit_sats(flags, 'E', 1, 4, types), 1);  // E11 lies beyond the count
    EXPECT_EQ(linit_sats(flags, 'R', 5, 5, types), 1);
}

// linit takes the satellite list from the global settings, so the touched entries are saved and
// put back at the end. Only non-fatal checks are used in between, as an ASSERT would return before
// the restore.
TEST(SubsetsAndFlags, FlagListOverConfiguredSatellites) {
    felmar::Deploy& d = felmar::settings_rw();
    const int saved = d.nprn;
    const std::string s0 = d.cprn_type[0], s1 = d.cprn_type[1], s2 = d.cprn_type[2];
    d.nprn = 3;
    d.cprn_type[0] = "C06";
    d.cprn_type[1] = "B07";
    d.cprn_type[2] = "C30";
    int v[] = {1, 0, 1};
    EXPECT_EQ(linit(v, 'C', 1), 1);
    EXPECT_EQ(linit(v, 'B', 1), 0);
    EXPECT_EQ(linit(v, 'G', 7), 1);
    d.nprn = saved;
    d.cprn_type[0] = s0;
    d.cprn_type[1] = s1;
    d.cprn_type[2] = s2;
}
