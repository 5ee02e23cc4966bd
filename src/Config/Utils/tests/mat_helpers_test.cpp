/*
 * Checks the matrix helpers against results worked out by hand, by closed formulas or by a second
 * route through the same helpers. Matrices are stored by column, element (i, j) at i + j * n; the
 * tests write them by row and colmajor turns them round. Several routines overwrite their input,
 * so copies are taken first wherever the old values are needed again. Failures show in two ways: a
 * return value of -1 for singular or insufficient input, and a fatal error for memory that cannot
 * be had.
 */
#include "Config/Utils/MatHelpers.h"
#include "Config/Utils/PathCmd.h"

#include <gtest/gtest.h>

#include "sanitizers.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Matrices from zeros and eye are given back with free, so the default delete[] of the pointer
// must not be used.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
using Mat = std::unique_ptr<double[], Freer>;

// Takes the values in reading order and stores them by column: 2 x 2 with {4, 7, 2, 6} becomes 4,
// 2, 7, 6. The list must hold n * m values, as its end is not checked.
std::vector<double> colmajor(int n, int m, std::initializer_list<double> rowmajor) {
    std::vector<double> v(static_cast<size_t>(n) * m);
    auto it = rowmajor.begin();
    for (int i = 0; i < n; i++)
        for (int j = 0; j < m; j++) v[i + j * n] = *it++;
    return v;
}

// The vector decides how many elements are compared, so a must have at least as many. A tolerance
// of 0 asks for equal values.
void expect_near_all(const double* a, const std::vector<double>& b, double tol) {
    for (size_t i = 0; i < b.size(); i++) EXPECT_NEAR(a[i], b[i], tol) << "index " << i;
}

struct FatalThrown : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Leaves the fatal error by an exception, so the call under test never comes back with a null
// matrix and the process lives on.
void throw_fatal(const char* msg) { throw FatalThrown(msg); }

class FatalToThrow : public ::testing::Test {
protected:
    void SetUp() override { add_fatal(throw_fatal); }
    // The callback is shared by the process; taking it out again lets the exit test below see the
    // behaviour without one.
    void TearDown() override { add_fatal(nullptr); }
};

}  // namespace

TEST(MatAlloc, SizesAndContents) {
    // A size of zero or less is no error: the result is a null pointer and nothing fatal is
    // raised.
    EXPECT_EQ(mat(0, 3), nullptr);
    EXPECT_EQ(mat(3, -1), nullptr);
    EXPECT_EQ(imat(0, 1), nullptr);
    EXPECT_EQ(zeros(-2, 2), nullptr);
    EXPECT_EQ(eye(0), nullptr);
    Mat z(zeros(3, 4));
    for (int i = 0; i < 12; i++) EXPECT_EQ(z[i], 0.0);
    Mat e(eye(3));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(e[i + j * 3], i == j ? 1.0 : 0.0);
}

TEST_F(FatalToThrow, AllocationFailureIsFatalWithSizes) {
#if TEST_UNDER_ASAN
    // the sanitizer's allocator aborts on such sizes instead of failing
    GTEST_SKIP() << "huge allocations under AddressSanitizer";
#endif
    try {
        mat(INT_MAX, INT_MAX);  // beyond any address space: no wrapped size
        FAIL() << "no fatal error";
    } catch (const FatalThrown& e) {
        EXPECT_STREQ(e.what(), "matrix memory allocation error: n=2147483647,m=2147483647\n");
    }
    try {
        // 2^28 times 2^28 is 2^56 elements; in 32 bits the product would wrap to 0 and the request
        // would seem tiny.
        imat(1 << 28, 1 << 28);
        FAIL() << "no fatal error";
    } catch (const FatalThrown& e) {
        EXPECT_STREQ(e.what(), "integer matrix memory allocation error: n=268435456,m=268435456\n");
    }
}

TEST(FatalError, WithoutCallbackWritesAndExitsMinusNine) {
    // An exit status keeps only the low eight bits, so -9 is seen as 256 - 9 = 247.
    EXPECT_EXIT(fatalerr("broken %d\n", 42), ::testing::ExitedWithCode(247), "broken 42");
}

TEST(Vectors, DotNormCross) {
    // summed from the last element: the small first term survives
    const double a[] = {1.0, 1e16, -1e16};
    const double ones[] = {1.0, 1.0, 1.0};
    // From the end, -1e16 and 1e16 cancel before 1 is added. From the front, 1 + 1e16 rounds to
    // 1e16 and the sum would be 0.
    EXPECT_EQ(dot(a, ones, 3), 1.0);
    const double v[] = {3.0, 4.0, 12.0};
    EXPECT_DOUBLE_EQ(norm(v, 3), 13.0);
    double b[3] = {7, 7, 7};
    ASSERT_EQ(normv3(v, b), 1);
    EXPECT_DOUBLE_EQ(b[0], 3.0 / 13);
    EXPECT_DOUBLE_EQ(b[2], 12.0 / 13);
    const double zero[] = {0, 0, 0};
    double keep[3] = {7, 8, 9};
    // A vector of length zero has no direction: the result is 0 and the output keeps what it held.
    EXPECT_EQ(normv3(zero, keep), 0);
    EXPECT_EQ(keep[0], 7.0);
    EXPECT_EQ(keep[2], 9.0);
    const double x[] = {1, 0, 0}, y[] = {0, 1, 0};
    double c[3];
    cross3(x, y, c);
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(c[2], 1.0);
    const double p[] = {1, 2, 3}, q[] = {4, 5, 6};
    cross3(p, q, c);
    // By hand: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6, 1*5 - 2*4 = -3.
    EXPECT_EQ(c[0], -3.0);
    EXPECT_EQ(c[1], 6.0);
    EXPECT_EQ(c[2], -3.0);
}

TEST(MatMul, AllTransposeModes) {
    // P (2x3) and S (3x2); P*S = [[4, 6.5], [10, 14]] by hand
    const auto P = colmajor(2, 3, {1, 2, 3, 4, 5, 6});
    const auto S = colmajor(3, 2, {1, 0, 0, 1, 1, 1.5});
    const auto Pt = colmajor(3, 2, {1, 4, 2, 5, 3, 6});
    const auto St = colmajor(2, 3, {1, 0, 1, 0, 1, 1.5});
    const auto want = colmajor(2, 2, {4, 6.5, 10, 14});
    struct Case {
        const char* tr;
        const std::vector<double>& A;
        const std::vector<double>& B;
    };
    // One product is reached in each mode by handing over the factor already transposed. The last
    // case shows that letters other than N act like T.
    const Case cases[] = {{"NN", P, S}, {"TN", Pt, S}, {"NT", P, St}, {"TT", Pt, St}, {"XY", Pt, St}};
    for (const auto& c : cases) {
        double C[4];
        // The sizes are the rows and columns of the result, then the inner dimension that both
        // factors share: 2, 2 and 3.
        matmul(c.tr, 2, 2, 3, 1.0, c.A.data(), c.B.data(), 0.0, C);
        expect_near_all(C, want, 0.0);
    }
    // alpha and beta
    double C[4] = {1, 1, 1, 1};
    // Each element is 2 * product - 1, so the first is 2*4 - 1 = 7 and the second 2*6.5 - 1 = 12.
    matmul("NN", 2, 2, 3, 2.0, P.data(), S.data(), -1.0, C);
    expect_near_all(C, colmajor(2, 2, {7, 12, 19, 27}), 0.0);
    // beta 0 never reads C
    double D[4] = {NAN, INFINITY, NAN, -INFINITY};
    // Multiplying the old content by 0 would not do, since 0 times NaN or infinity is NaN and
    // would spoil the sum.
    matmul("NN", 2, 2, 3, 1.0, P.data(), S.data(), 0.0, D);
    expect_near_all(D, want, 0.0);
}

TEST(MatInv, ClosedFormsAndRandom) {
    struct Case {
        int n;
        std::vector<double> a, inv;
    };
    // The second case has a zero in the first diagonal place though it is regular, so elimination
    // works only if rows or columns are exchanged.
    const Case cases[] = {
        {2, colmajor(2, 2, {4, 7, 2, 6}), colmajor(2, 2, {0.6, -0.7, -0.2, 0.4})},
        {2, colmajor(2, 2, {0, 1, 1, 0}), colmajor(2, 2, {0, 1, 1, 0})},
        {3, colmajor(3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}),
         colmajor(3, 3, {0.75, 0.5, 0.25, 0.5, 1.0, 0.5, 0.25, 0.5, 0.75})},
        {1, {4.0}, {0.25}},
    };
    for (const auto& c : cases) {
        auto a = c.a;
        ASSERT_EQ(matinv(a.data(), c.n), 0);
        expect_near_all(a.data(), c.inv, 1e-14);
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {4, 9, 25}) {
        std::vector<double> a(n * n), b;
        for (auto& x : a) x = u(rng);
        // The other entries of a row add up to at most n - 1 in size, while the diagonal is now at
        // least n - 1.
        for (int i = 0; i < n; i++) a[i + i * n] += n;  // well conditioned
        // The inverse replaces its input, so a keeps the original for the product that must give
        // the unit matrix.
        b = a;
        ASSERT_EQ(matinv(b.data(), n), 0);
        std::vector<double> I(n * n);
        matmul("NN", n, n, n, 1.0, a.data(), b.data(), 0.0, I.data());
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) EXPECT_NEAR(I[i + j * n], i == j ? 1.0 : 0.0, 1e-12);
    }
}

TEST(MatInv, SingularLeavesMatrixAlone) {
    const std::vector<std::vector<double>> singular = {
        colmajor(3, 3, {1, 2, 3, 0, 0, 0, 4, 5, 6}),  // zero row
        colmajor(2, 2, {1, 2, 2, 4}),                 // dependent rows
        colmajor(2, 2, {0, 0, 0, 0}),
    };
    for (const auto& s : singular) {
        auto a = s;
        // The size is taken from the element count: 9 gives 3, 4 gives 2.
        int n = static_cast<int>(std::lround(std::sqrt(a.size())));
        EXPECT_EQ(matinv(a.data(), n), -1);
        // Compared without tolerance: a failed inversion must not leave a half-reduced matrix
        // behind.
        EXPECT_EQ(a, s);
    }
    EXPECT_EQ(matinv(nullptr, 0), 0);
}

TEST(Solve, PlainAndTransposed) {
    const auto A = colmajor(2, 2, {4, 7, 2, 6});
    const auto Y = colmajor(2, 2, {1, 0, 2, 10});
    double X[4];
    // The first element is 0.6*1 - 0.7*2 = -0.8. A and Y are used again for the transposed case,
    // so they must come through unchanged.
    ASSERT_EQ(solve("N", A.data(), Y.data(), 2, 2, X), 0);
    // A^-1 = [[0.6, -0.7], [-0.2, 0.4]]
    expect_near_all(X, colmajor(2, 2, {0.6 - 1.4, -7.0, -0.2 + 0.8, 4.0}), 1e-14);
    ASSERT_EQ(solve("T", A.data(), Y.data(), 2, 2, X), 0);
    // (A^-1)^T = [[0.6, -0.2], [-0.7, 0.4]]
    expect_near_all(X, colmajor(2, 2, {0.6 - 0.4, -2.0, -0.7 + 0.8, 4.0}), 1e-14);
    const auto Z = colmajor(2, 2, {1, 2, 2, 4});
    double keep[4] = {9, 9, 9, 9};
    EXPECT_EQ(solve("N", Z.data(), Y.data(), 2, 2, keep), -1);
    // On failure the result array is not written.
    EXPECT_EQ(keep[0], 9.0);
}

TEST(LeastSquares, LineFitAgreesWithClosedForm) {
    // y = a + b t, design matrix given transposed (2 x m)
    const double t[] = {0, 1, 2, 3, 4, 5};
    const double y[] = {1.1, 2.9, 5.2, 7.1, 8.8, 11.2};
    const int m = 6;
    std::vector<double> A(2 * m);
    // Each column is one measurement: 1 for the offset and the time for the slope.
    for (int j = 0; j < m; j++) {
        A[0 + j * 2] = 1.0;
        A[1 + j * 2] = t[j];
    }
    double x[2], Q[4];
    ASSERT_EQ(lsq(A.data(), y, 2, m, x, Q), 0);
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (int j = 0; j < m; j++) {
        st += t[j];
        sy += y[j];
        stt += t[j] * t[j];
        sty += t[j] * y[j];
    }
    // With these times st is 15 and stt is 55, so det is 6*55 - 15*15 = 105.
    const double det = m * stt - st * st;
    EXPECT_NEAR(x[1], (m * sty - st * sy) / det, 1e-12);
    EXPECT_NEAR(x[0], (sy * stt - st * sty) / det, 1e-12);
    // Q is the inverse of the normal matrix: Q[0] belongs to the offset, Q[3] to the slope with
    // 6/105, and Q[1] is their covariance.
    EXPECT_NEAR(Q[0], stt / det, 1e-12);
    EXPECT_NEAR(Q[3], m / det, 1e-12);
    EXPECT_NEAR(Q[1], -st / det, 1e-12);
    EXPECT_EQ(lsq(A.data(), y, 2, 1, x, Q), -1);  // fewer measurements than unknowns
    std::vector<double> flat(2 * m, 1.0);         // two equal columns: singular normal matrix
    // With ones throughout, the normal matrix has 6 in all four places and no inverse.
    EXPECT_EQ(lsq(flat.data(), y, 2, m, x, Q), -1);
}

TEST(KalmanFilter, ScalarAndInformationForm) {
    {
        double x[] = {1.0}, P[] = {4.0};
        const double H[] = {1.0}, v[] = {2.0}, R[] = {1.0};
        // The gain is 4/(4 + 1) = 0.8, so the state becomes 1 + 0.8*2 = 2.6 and the variance (1 -
        // 0.8)*4 = 0.8.
        ASSERT_EQ(filter(x, P, H, v, R, 1, 1), 0);
        EXPECT_NEAR(x[0], 2.6, 1e-14);
        EXPECT_NEAR(P[0], 0.8, 1e-14);
    }
    // three states, two measurements, against the information form
    double x[] = {1.0, -2.0, 0.5};
    double P[9];
    {
        const auto p = colmajor(3, 3, {2.0, 0.3, 0.1, 0.3, 1.5, -0.2, 0.1, -0.2, 1.0});
        std::copy(p.begin(), p.end(), P);
    }
    // H is given transposed, one column for each measurement and one row for each state.
    const auto H = colmajor(3, 2, {1.0, 0.5, 0.0, 1.0, 2.0, -1.0});
    const double v[] = {0.3, -0.4};
    const auto R = colmajor(2, 2, {0.5, 0.1, 0.1, 0.8});
    std::vector<double> Pi(P, P + 9), Ri(R);
    ASSERT_EQ(matinv(Pi.data(), 3), 0);
    ASSERT_EQ(matinv(Ri.data(), 2), 0);
    // N starts as the inverse of P; the second product below uses a beta of 1 to add the
    // measurements' part to it.
    std::vector<double> HRi(6), N(Pi);
    matmul("NN", 3, 2, 2, 1.0, H.data(), Ri.data(), 0.0, HRi.data());
    matmul("NT", 3, 3, 2, 1.0, HRi.data(), H.data(), 1.0, N.data());
    ASSERT_EQ(matinv(N.data(), 3), 0);  // P' = (P^-1 + H R^-1 H^T)^-1
    std::vector<double> g(3), dx(3);
    matmul("NN", 3, 1, 2, 1.0, HRi.data(), v, 0.0, g.data());
    matmul("NN", 3, 1, 3, 1.0, N.data(), g.data(), 0.0, dx.data());
    // The filter updates x and P in place, so the old state is kept to compare the change with dx.
    const double x0[] = {x[0], x[1], x[2]};
    ASSERT_EQ(filter(x, P, H.data(), v, R.data(), 3, 2), 0);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], x0[i] + dx[i], 1e-12);
    expect_near_all(P, N, 1e-12);
}

TEST(KalmanFilter, UnselectedStatesAndFailure) {
    // state 1 is exactly 0 and state 2 has no variance: both stay as they are
    double x[] = {1.0, 0.0, 3.0};
    double P[] = {4.0, 0.5, 0.7, 0.5, 9.0, 0.2, 0.7, 0.2, 0.0};
    const double H[] = {1.0, 1.0, 1.0};
    const double v[] = {2.0}, R[] = {1.0};
    // Only state 0 takes part, so the numbers are those of the scalar case above, even though H
    // has a 1 for each state. The covariances with the states left out keep their values too.
    ASSERT_EQ(filter(x, P, H, v, R, 3, 1), 0);
    EXPECT_NEAR(x[0], 2.6, 1e-14);
    EXPECT_NEAR(P[0], 0.8, 1e-14);
    EXPECT_EQ(x[1], 0.0);
    EXPECT_EQ(x[2], 3.0);
    const double untouched[] = {0.5, 0.7, 0.5, 9.0, 0.2, 0.7, 0.2, 0.0};
    for (int i = 1; i < 9; i++) EXPECT_EQ(P[i], untouched[i - 1]) << i;

    double x2[] = {1.0}, P2[] = {4.0};
    const double H0[] = {0.0}, R0[] = {0.0};
    // With H and R both zero, H P H + R is 0 and cannot be inverted; state and variance stay as
    // they were.
    EXPECT_EQ(filter(x2, P2, H0, v, R0, 1, 1), -1);  // singular innovation covariance
    EXPECT_EQ(x2[0], 1.0);
    EXPECT_EQ(P2[0], 4.0);
}

TEST(Smoother, CombinesForwardAndBackward) {
    const double xf[] = {1.0, 2.0}, xb[] = {3.0, 6.0};
    const auto Qf = colmajor(2, 2, {1.0, 0.0, 0.0, 2.0});
    const auto Qb = colmajor(2, 2, {1.0, 0.0, 0.0, 6.0});
    double xs[2], Qs[4];
    // Each solution is weighted with the inverse of its covariance. For the first element both
    // weights are 1, so the variance is 1/(1 + 1) = 0.5 and the value 0.5*(1 + 3) = 2.
    ASSERT_EQ(smoother(xf, Qf.data(), xb, Qb.data(), 2, xs, Qs), 0);
    EXPECT_NEAR(xs[0], 2.0, 1e-14);
    EXPECT_NEAR(Qs[0], 0.5, 1e-14);
    EXPECT_NEAR(Qs[3], 1.5, 1e-14);             // (1/2 + 1/6)^-1
    EXPECT_NEAR(xs[1], 1.5 * (1.0 + 1.0), 1e-14);  // 1.5 * (2/2 + 6/6)
    const auto Z = colmajor(2, 2, {0, 0, 0, 0});
    // A covariance of zeros has no inverse, so no weight can be formed.
    EXPECT_EQ(smoother(xf, Z.data(), xb, Qb.data(), 2, xs, Qs), -1);
}

TEST(MatPrint, RowsWithWidthAndDecimals) {
    const auto A = colmajor(2, 2, {1.0, -2.5, 3.25, 100.0});
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    matfprint(A.data(), 2, 2, 7, 2, fp);
    std::rewind(fp);
    char buf[128] = {};
    size_t got = std::fread(buf, 1, sizeof buf - 1, fp);
    std::fclose(fp);
    // A blank goes before each number and is not part of the width: with width 7 every number
    // takes 8 characters.
    EXPECT_EQ(std::string(buf, got), "    1.00   -2.50\n    3.25  100.00\n");
}
