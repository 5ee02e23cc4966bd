/*
 * Checks the dense matrix routines of CMat on small column-major matrices, where element (r, c)
 * lies at r + c * ld. Expected values are worked by hand or built with the separate helpers
 * matmul, matinv and dot. Many routines overwrite their input, so the tests keep an untouched copy
 * to compare with. Leading dimensions larger than the used rows show that padding is respected,
 * and the messages of error paths are captured as text and compared.
 */
#include "test_services.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/MatHelpers.h"

#include <gtest/gtest.h>

#include "sanitizers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "fatal_capture.h"

using felmar::CMat;
using utiltest::fatal_output;

namespace {

// Advances the caller's generator, so the data of a test depends on its seed and on the order of
// its calls.
std::vector<double> rnd(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

// Returns what f prints to standard output; expectations placed inside f still count for the
// running test.
template <typename F>
std::string stdout_of(F&& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace

// Information array: m rows, npar parameter columns and one right-hand side.
TEST(Householder, TriangularFactorSolvesLeastSquares) {
    std::mt19937 rng(1);
    for (int npar : {1, 3, 8, 20}) {
        // For npar = 3 this gives m = 9 rows, ld = 11 and 4 columns. The two spare rows reveal any
        // mix-up of m and ld.
        const int nobs = 2 * npar + 3, m = nobs, ld = m + 2, ncol = npar + 1;
        const auto a = rnd(ld * ncol, rng);
        auto A = a;
        CMat::CMat_Householder(A.data(), ld, npar, m, ncol, false);
        // exact zeros below the diagonal
        for (int k = 0; k < npar; k++)
            for (int r = k + 1; r < m; r++) ASSERT_EQ(A[r + k * ld], 0.0);
        // R'R = A'A
        std::vector<double> ata(npar * npar), rtr(npar * npar);
        // With A = QR and Q orthogonal, Q drops out of A'A. The comparison therefore needs neither
        // Q nor the signs of the rows of R.
        CMat::CMat_Matmul("TN", npar, npar, m, 1.0, a.data(), ld, a.data(), ld, 0.0, ata.data(), npar);
        CMat::CMat_Matmul("TN", npar, npar, npar, 1.0, A.data(), ld, A.data(), ld, 0.0, rtr.data(), npar);
        for (int i = 0; i < npar * npar; i++) EXPECT_NEAR(rtr[i], ata[i], 1e-12 * m);
        // solution and residual against the normal equations
        std::vector<double> x(A.begin() + npar * ld, A.begin() + npar * ld + npar);
        // The last column went through the same reflections, so its first npar entries are the
        // right-hand side of the triangular system R x = Q'b.
        ASSERT_EQ(CMat::CMat_SolveLinear(npar, A.data(), ld, x.data(), ld), 0);
        // matinv works in place, so it gets a copy and ata stays as it was.
        std::vector<double> N = ata, atb(npar), xn(npar);
        CMat::CMat_Matmul("TN", npar, 1, m, 1.0, a.data(), ld, a.data() + npar * ld, ld, 0.0, atb.data(), npar);
        ASSERT_EQ(matinv(N.data(), npar), 0);
        matmul("NN", npar, 1, npar, 1.0, N.data(), atb.data(), 0.0, xn.data());
        for (int i = 0; i < npar; i++) EXPECT_NEAR(x[i], xn[i], 1e-10) << npar;
        double rss_qr = 0, rss = 0;
        // Reflections keep the length of a column, and rows npar to m - 1 are zero in all
        // parameter columns. What is left there in the right-hand side is the part no solution can
        // remove, so its sum of squares equals that of the residuals.
        for (int r = npar; r < m; r++) rss_qr += A[r + npar * ld] * A[r + npar * ld];
        for (int r = 0; r < m; r++) {
            double e = a[r + npar * ld];
            for (int j = 0; j < npar; j++) e -= a[r + j * ld] * xn[j];
            rss += e * e;
        }
        EXPECT_NEAR(rss_qr, rss, 1e-10 * std::fmax(1.0, rss));
        // rows beyond m are left alone
        for (int j = 0; j < ncol; j++)
            for (int r = m; r < ld; r++) EXPECT_EQ(A[r + j * ld], a[r + j * ld]);
    }
}

TEST(Householder, KeptVectorsRebuildTheTransformation) {
    std::mt19937 rng(2);
    const int n = 4, m = 7, ld = m + 1, ncol = 6;
    const auto a = rnd(ld * ncol, rng);
    auto A = a;
    // Only the first four columns supply reflectors; the other two are just transformed along with
    // them.
    CMat::CMat_Householder(A.data(), ld, n, m, ncol, true);
    // apply H_k = I - tau_k v_k v_k' (v_k: 1 at row k, stored below) to the original
    std::vector<double> W = a;
    // The reflectors must be applied in ascending k, since each one was formed from columns
    // already changed by those before it.
    for (int k = 0; k < n; k++) {
        // The scale is kept negated in row m, just below the data, which is why ld has to be at
        // least m + 1.
        const double tau = -A[m + k * ld];
        for (int j = 0; j < ncol; j++) {
            // s is v_k'w for column j. It starts with W[k + j * ld] because the leading 1 of v_k
            // is implied and not stored; that place in A holds the diagonal of R.
            double s = W[k + j * ld];
            for (int r = k + 1; r < m; r++) s += A[r + k * ld] * W[r + j * ld];
            W[k + j * ld] -= tau * s;
            for (int r = k + 1; r < m; r++) W[r + j * ld] -= tau * A[r + k * ld] * s;
        }
    }
    for (int j = 0; j < ncol; j++) {
        for (int r = 0; r < m; r++) {
            // Below the diagonal A now holds the kept vectors instead of zeros, so there the
            // rebuilt matrix is compared with zero and not with A.
            if (j < n && r > j) {
                EXPECT_NEAR(W[r + j * ld], 0.0, 1e-14);
            } else {
                EXPECT_NEAR(W[r + j * ld], A[r + j * ld], 1e-14) << r << "," << j;
            }
        }
    }
    // triangularisation only (n = ncol): R'R = A'A over every column
    auto B = a;
    CMat::CMat_Householder(B.data(), ld, ncol, m, ncol, false);
    std::vector<double> ata(ncol * ncol), rtr(ncol * ncol);
    CMat::CMat_Matmul("TN", ncol, ncol, m, 1.0, a.data(), ld, a.data(), ld, 0.0, ata.data(), ncol);
    CMat::CMat_Matmul("TN", ncol, ncol, ncol, 1.0, B.data(), ld, B.data(), ld, 0.0, rtr.data(), ncol);
    for (int i = 0; i < ncol * ncol; i++) EXPECT_NEAR(rtr[i], ata[i], 1e-13);
    for (int k = 0; k < ncol; k++)
        for (int r = k + 1; r < m; r++) EXPECT_EQ(B[r + k * ld], 0.0);
}

TEST(Householder, KeepWithoutSpareRowIsFatal) {
    std::vector<double> A(9, 1.0);
    // With ld = m = 3 there is no row under the data to hold tau, so keeping the vectors must end
    // in the fatal error.
    const std::string out = fatal_output([&] { CMat::CMat_Householder(A.data(), 3, 2, 3, 3, true); });
    EXPECT_NE(out.find("***ERROR(CMat_Householder):TransFormation No More Space To Save Tau!\n"), std::string::npos);
    std::vector<float> F(9, 1.0f);
    const std::string fout = fatal_output([&] { CMat::CMat_sHouseholder(F.data(), 3, 2, 3, 3, true); });
    EXPECT_NE(fout.find("No More Space To Save Tau!"), std::string::npos);
}

TEST(Householder, OlderFormGivesTheSameFactor) {
    std::mt19937 rng(3);
    const int n = 5, m = 9, ld = m + 2, ncol = 6;
    const auto a = rnd(ld * ncol, rng);
    auto A = a, B = a;
    CMat::CMat_Householder(A.data(), ld, n, m, ncol, false);
    CMat::CMat_Householder_old(B.data(), ld, n, m, ncol, false);
    for (int j = 0; j < ncol; j++)
        for (int r = 0; r <= std::min(j, m - 1); r++) EXPECT_NEAR(B[r + j * ld], A[r + j * ld], 1e-13);
    // The remaining rows of the right-hand side are compared by magnitude, so the two forms may
    // differ in sign there.
    for (int r = n; r < m; r++) EXPECT_NEAR(std::fabs(B[r + n * ld]), std::fabs(A[r + n * ld]), 1e-13);

    auto K = a;  // keep with room: vector below the diagonal, scale in row m + 1
    CMat::CMat_Householder_old(K.data(), ld, 1, m, 1, true);
    // The norm is added with the sign of a[0], so the two terms never cancel. For a column (3, 4)
    // this gives u0 = 3 + 5 = 8.
    double u0 = a[0] + (a[0] > 0 ? 1 : -1) * std::sqrt([&] { double s = 0; for (int r = 0; r < m; r++) s += a[r] * a[r]; return s; }());
    // The vector sits one row lower than its source, in rows 1 to m, because row 0 holds the
    // diagonal of R. With the scale in row m + 1, this form needs two spare rows.
    EXPECT_NEAR(K[1], u0, 1e-14);
    EXPECT_NEAR(K[m], a[m - 1], 1e-14);
    // u0 - a[0] is the signed norm. For (3, 4) the scale is -1 / (5 * 8) = -1/40, which is -2 /
    // u'u with u = (8, 4).
    EXPECT_NEAR(K[m + 1], -1.0 / ((u0 - a[0]) * u0), 1e-12);

    auto T = a;  // no room: a warning, the factor all the same
    // ld = m + 1 leaves one spare row where two are needed.
    const std::string warn = stdout_of([&] { CMat::CMat_Householder_old(T.data(), m + 1, 1, m, 1, true); });
    EXPECT_EQ(warn, "***WARNING(CMat_Householder_old):no more space to save u! ");
    // An ld below m cannot hold the column at all, so this is fatal and not just a warning.
    const std::string err = fatal_output([&] { CMat::CMat_Householder_old(T.data(), m - 1, 1, m, 1, false); });
    EXPECT_NE(err.find("***ERROR(CMat_Householder_old):Wrong input arguments!\n"), std::string::npos);
}

TEST(Householder, SingleReflector) {
    // sigma is the norm of x with the sign of its first element; the reflector must leave -sigma
    // there and zeros below.
    struct Case {
        std::vector<double> x;
        double sigma;
    };
    const Case cases[] = {
        {{3.0, 4.0}, 5.0},
        {{-3.0, 0.0, 4.0}, -5.0},
        {{0.0, 2.0}, -2.0},  // zero first element: negative sign
        {{1.0}, 1.0},
    };
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.x.size());
        // The fill value 99 shows which entries of u the call really writes.
        std::vector<double> A = c.x, u(n, 99.0);
        double beta = 7;
        EXPECT_EQ(CMat::CMat_Hougenu(A.data(), n, 0, n, 0, u.data(), &beta), 1);
        EXPECT_NEAR(A[0], -c.sigma, 1e-15);
        for (int i = 1; i < n; i++) EXPECT_EQ(A[i], 0.0);
        EXPECT_EQ(u[0], 1.0);
        // H x = -sigma e1 with H = I + beta u u'
        const double ux = dot(u.data(), c.x.data(), n);
        for (int i = 0; i < n; i++) EXPECT_NEAR(c.x[i] + beta * u[i] * ux, i == 0 ? -c.sigma : 0.0, 1e-14);
        // the older form: unnormalised vector and its scale
        std::vector<double> B = c.x, w(n);
        double scale = 7;
        // The vector is not scaled to a leading 1 here, so only the product scale * w w' can be
        // compared, not w itself.
        CMat::CMat_Hougenu_old(B.data(), n, 0, n, 0, w.data(), &scale);
        EXPECT_NEAR(B[0], -c.sigma, 1e-15);
        const double wx = dot(w.data(), c.x.data(), n);
        for (int i = 0; i < n; i++) EXPECT_NEAR(c.x[i] + scale * w[i] * wx, i == 0 ? -c.sigma : 0.0, 1e-14);
    }
    // all-zero segment inside a column: beta 0, nothing moves
    std::vector<double> Z = {5.0, 0.0, 0.0, 0.0}, u(4, 99.0);
    double beta = 7;
    // The segment is rows 1 to 3 of column 0, so Z[0] lies outside it and must survive. With beta
    // 0 the reflector is the identity.
    CMat::CMat_Hougenu(Z.data(), 4, 1, 4, 0, u.data(), &beta);
    EXPECT_EQ(beta, 0.0);
    EXPECT_EQ(u[0], 1.0);
    EXPECT_EQ(u[1], 99.0);  // left untouched when the pivot sum is 0
    EXPECT_EQ(Z[0], 5.0);
    EXPECT_EQ(Z[1], 0.0);
    float fz[2] = {3.0f, 4.0f}, fu[2], fb;
    CMat::CMat_sHougenu(fz, 2, 0, 2, 0, fu, &fb);
    EXPECT_FLOAT_EQ(fz[0], -5.0f);
    // For (3, 4) sigma is 5, u = (1, 4 / 8) and beta = -(3 + 5) / 5. Check: u'x = 3 + 2 = 5, so
    // the first element becomes 3 - 8 = -5 and the second 4 - 0.5 * 8 = 0.
    EXPECT_FLOAT_EQ(fb, -8.0f / 5.0f);
}

TEST(Cholesky, FactorsAndFailure) {
    const double a[] = {4, 2, -2, 2, 10, 2, -2, 2, 6};
    double U[9], L[9];
    std::copy(a, a + 9, U);
    std::copy(a, a + 9, L);
    EXPECT_EQ(CMat::CMat_Cholesky('U', U, 3, 3), 0);
    EXPECT_EQ(CMat::CMat_Cholesky('L', L, 3, 3), 0);
    // U = [[2, 1, -1], [0, 3, 1], [0, 0, sqrt(4)]] by hand
    EXPECT_DOUBLE_EQ(U[0], 2.0);
    // Index 3 is row 0, column 1 of U; the same value is at index 1, row 1, column 0, in L.
    EXPECT_DOUBLE_EQ(U[3], 1.0);
    EXPECT_DOUBLE_EQ(U[4], 3.0);
    EXPECT_DOUBLE_EQ(U[6], -1.0);
    EXPECT_DOUBLE_EQ(U[7], 1.0);
    EXPECT_DOUBLE_EQ(U[8], 2.0);
    EXPECT_DOUBLE_EQ(L[1], 1.0);
    EXPECT_DOUBLE_EQ(L[2], -1.0);
    float f[4] = {9, 3, 3, 5};
    EXPECT_EQ(CMat::CMat_sCholesky('U', f, 2, 2), 0);
    EXPECT_FLOAT_EQ(f[0], 3.0f);
    EXPECT_FLOAT_EQ(f[2], 1.0f);
    // The second pivot is 5 - 1 * 1 = 4, and its root is 2.
    EXPECT_FLOAT_EQ(f[3], 2.0f);

    // Symmetric but not positive definite: after the first step the second pivot is 1 - 2 * 2 =
    // -3.
    double bad[4] = {1, 2, 2, 1};
    const std::string out = fatal_output([&] { CMat::CMat_Cholesky('U', bad, 2, 2); });
    EXPECT_NE(out.find("[CMat_Cholesky,"), std::string::npos);
    EXPECT_NE(out.find("]:cholesky function have illegal value!"), std::string::npos);
    float fbad[4] = {-1, 0, 0, 1};
    EXPECT_NE(fatal_output([&] { CMat::CMat_sCholesky('L', fbad, 2, 2); }).find("[CMat_sCholesky,"), std::string::npos);
}

TEST(MatrixProduct, ModesAndLeadingDimensions) {
    std::mt19937 rng(4);
    const int m = 3, n = 4, k = 5, ld = 7;
    // As stored, A is m x k, At is k x m, B is k x n and Bt is n x k, all with ld 7, so every mode
    // multiplies matching shapes.
    const auto A = rnd(ld * k, rng), At = rnd(ld * m, rng), B = rnd(ld * n, rng), Bt = rnd(ld * k, rng);
    struct Case {
        const char* tr;
        const std::vector<double>& a;
        const std::vector<double>& b;
    };
    // The last two modes pin down that anything other than a capital 'N', even a lower-case
    // letter, selects the transpose.
    const Case cases[] = {{"NN", A, B}, {"TN", At, B}, {"NT", A, Bt}, {"TT", At, Bt}, {"xN", At, B}, {"Nt", A, Bt}};
    for (const auto& c : cases) {
        // copy the used block to a tight array and take the independent product
        const bool ta = c.tr[0] != 'N', tb = c.tr[1] != 'N';
        // want starts at 0.5 like C below. With factors 2 and -1 both results are 2 * op(A) *
        // op(B) - 0.5, so the old content of the output matters.
        std::vector<double> a2(ta ? k * m : m * k), b2(tb ? n * k : k * n), want(m * n, 0.5);
        const int ra = ta ? k : m, ca = ta ? m : k, rb = tb ? n : k, cb = tb ? k : n;
        for (int j = 0; j < ca; j++)
            for (int i = 0; i < ra; i++) a2[i + j * ra] = c.a[i + j * ld];
        for (int j = 0; j < cb; j++)
            for (int i = 0; i < rb; i++) b2[i + j * rb] = c.b[i + j * ld];
        const char tr2[3] = {ta ? 'T' : 'N', tb ? 'T' : 'N', '\0'};
        matmul(tr2, m, n, k, 2.0, a2.data(), b2.data(), -1.0, want.data());
        std::vector<double> C(ld * n, 0.5);
        CMat::CMat_Matmul(c.tr, m, n, k, 2.0, c.a.data(), ld, c.b.data(), ld, -1.0, C.data(), ld);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < m; i++) EXPECT_NEAR(C[i + j * ld], want[i + j * m], 1e-14) << c.tr;
        for (int j = 0; j < n; j++)
            for (int i = m; i < ld; i++) EXPECT_EQ(C[i + j * ld], 0.5);  // outside the block
        std::vector<float> fa(c.a.begin(), c.a.end()), fb(c.b.begin(), c.b.end()), fc(ld * n, 0.5f);
        CMat::CMat_sMatmul(c.tr, m, n, k, 2.0f, fa.data(), ld, fb.data(), ld, -1.0f, fc.data(), ld);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < m; i++) EXPECT_NEAR(fc[i + j * ld], want[i + j * m], 1e-5) << c.tr;
    }
}

TEST(Inverse, ClosedFormRandomAndSingular) {
    double a[] = {4, 2, 7, 6};  // [[4, 7], [2, 6]]
    // Here 1 means success and 0 singular, the reverse of CMat_Cholesky and CMat_SolveLinear,
    // where 0 is success. The determinant is 4 * 6 - 7 * 2 = 10, and want lists [[0.6, -0.7],
    // [-0.2, 0.4]] by columns.
    ASSERT_EQ(CMat::CMat_Inverse(a, 2, 2), 1);
    const double want[] = {0.6, -0.2, -0.7, 0.4};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(a[i], want[i], 1e-15);

    std::mt19937 rng(6);
    for (int n : {3, 10, 40}) {
        const int ld = n + 3;
        auto A = rnd(ld * n, rng);
        for (int i = 0; i < n; i++) A[i + i * ld] += 3.0;
        auto B = A;
        ASSERT_EQ(CMat::CMat_Inverse(B.data(), ld, n), 1);
        std::vector<double> I(n * n);
        CMat::CMat_Matmul("NN", n, n, n, 1.0, A.data(), ld, B.data(), ld, 0.0, I.data(), n);
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) EXPECT_NEAR(I[i + j * n], i == j ? 1.0 : 0.0, 1e-12);
        std::vector<float> F(A.begin(), A.end());
        ASSERT_EQ(CMat::CMat_sInverse(F.data(), ld, n), 1);
        for (int i = 0; i < n; i++) EXPECT_NEAR(F[i + i * ld], B[i + i * ld], 1e-4);
    }
    // The second row is twice the first. Elimination on these small integers is exact, so the
    // pivot becomes a true zero and not a rounding remainder.
    double s[] = {1, 2, 2, 4};
    EXPECT_EQ(CMat::CMat_Inverse(s, 2, 2), 0);
    float fs[] = {0, 0, 0, 1};
    EXPECT_EQ(CMat::CMat_sInverse(fs, 2, 2), 0);
}

TEST(TriangularSolve, OneRightHandSide) {
    // U = [[2, 1, 1], [0, 3, 1], [0, 0, 4]]; U x = (7, 9, 8) gives x = (1.5, 2.3333, 2)
    const double U[] = {2, 0, 0, 1, 3, 0, 1, 1, 4, 99, 99, 99};
    double b[] = {7, 9, 8, 55};
    EXPECT_EQ(CMat::CMat_SolveLinear(3, U, 3, b, 1), 0);  // ldb below n is ignored for one column
    EXPECT_NEAR(b[2], 2.0, 1e-15);
    EXPECT_NEAR(b[1], 7.0 / 3.0, 1e-15);
    // Back substitution runs from the bottom up: 8 / 4 = 2, then (9 - 2) / 3 = 7/3, then (7 - 7/3
    // - 2) / 2 = 4/3.
    EXPECT_NEAR(b[0], (7.0 - 7.0 / 3.0 - 2.0) / 2.0, 1e-15);
    EXPECT_EQ(b[3], 55.0);
    const float fU[] = {2, 0, 0, 1, 3, 0, 1, 1, 4};
    float fb[] = {7, 9, 8};
    EXPECT_EQ(CMat::CMat_sSolveLinear(3, fU, 3, fb, 3), 0);
    EXPECT_NEAR(fb[1], 7.0f / 3.0f, 1e-6);
    const double Z[] = {1, 0, 1, 0};  // zero on the diagonal
    double zb[] = {1, 1};
    // The result is the position, counted from 1, of the zero diagonal entry.
    EXPECT_EQ(CMat::CMat_SolveLinear(2, Z, 2, zb, 2), 2);
}

TEST(TriangularInverse, FullAndPackedInput) {
    const int n = 4;
    const double U[] = {2, 0, 0, 0, 1, 3, 0, 0, -1, 1, 4, 0, 0.5, 2, -1, 5};
    // Packed form keeps the upper triangle column by column, so (i, j) lies at i + j * (j + 1) /
    // 2; for example (1, 2) is at 1 + 3 = 4.
    std::vector<double> packed;
    for (int j = 0; j < n; j++)
        for (int i = 0; i <= j; i++) packed.push_back(U[i + j * n]);
    for (const bool pk : {false, true}) {
        std::vector<double> Ui(n * (n + 1) / 2, 0.0);
        // 'F' reads a full square and 'H' a packed triangle, but the result is packed in both
        // cases and is unpacked below for the product.
        EXPECT_EQ(CMat::CMat_InverUU(pk ? packed.data() : U, Ui.data(), n, n, pk ? 'H' : 'F'), 0);
        std::vector<double> full(n * n, 0.0);
        for (int j = 0; j < n; j++)
            for (int i = 0; i <= j; i++) full[i + j * n] = Ui[i + j * (j + 1) / 2];
        std::vector<double> I(n * n);
        matmul("NN", n, n, n, 1.0, U, full.data(), 0.0, I.data());
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) EXPECT_NEAR(I[i + j * n], i == j ? 1.0 : 0.0, 1e-15);
    }
    double dummy[1];
    EXPECT_NE(fatal_output([&] { CMat::CMat_InverUU(U, dummy, n, -1, 'F'); })
                  .find("***ERROR(CMat_InverUU):ndim can't be negative!\n"),
              std::string::npos);
}

TEST(ClassicLu, SolvesAndGivesParity) {
    // det = 4*(6*2 - 1*1) - 1*(1*2 - 1*0) + 0 ... by cofactors: 4*11 - 1*(2 - 0) = 42
    double A[] = {4, 1, 0, 1, 6, 1, 0, 1, 2};
    const double A0[] = {4, 1, 0, 1, 6, 1, 0, 1, 2};
    int indx[3];
    double d = 0;
    ASSERT_EQ(CMat::ludcmp(A, 3, indx, &d), 0);
    // ludcmp leaves the pivots on the diagonal and the parity of the row exchanges in d, so their
    // product is the determinant.
    EXPECT_NEAR(d * A[0] * A[4] * A[8], 42.0, 1e-12);
    double b[] = {5, 8, 3};  // A * (1, 1, 1)
    // Needs both the factors left in A and the exchanges in indx from ludcmp, and replaces b with
    // the solution.
    CMat::lubksb(A, 3, indx, b);
    for (double x : b) EXPECT_NEAR(x, 1.0, 1e-14);

    double P[] = {0, 1, 1, 0};  // one row exchange: parity -1
    int ip[2];
    ASSERT_EQ(CMat::ludcmp(P, 2, ip, &d), 0);
    EXPECT_EQ(d, -1.0);
    double rhs[] = {0.0, 2.0};  // leading zero entry of b
    CMat::lubksb(P, 2, ip, rhs);
    // P swaps the two unknowns, so (0, 2) solves to (2, 0); this comes out only if the exchange in
    // ip is applied to the right-hand side.
    EXPECT_NEAR(rhs[0], 2.0, 1e-15);
    EXPECT_NEAR(rhs[1], 0.0, 1e-15);

    double Zr[] = {1, 0, 2, 0};  // zero second row
    EXPECT_EQ(CMat::ludcmp(Zr, 2, ip, &d), -1);
    double S[] = {1, 2, 2, 4};
    EXPECT_EQ(CMat::ludcmp(S, 2, ip, &d), -1);
    EXPECT_EQ(CMat::ludcmp(S, 0, ip, &d), 0);
    // A size of zero or below also returns 0, so that value alone does not mean that factors were
    // formed.
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(CMat::ludcmp(S, -2, ip, &d), 0); }), "***ERROR(mat):cant be zero!\n");
    (void)A0;
}

TEST(MatrixAlloc, ZeroedAndMessages) {
    double* p = CMat::mat(3, 4);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 12; i++) EXPECT_EQ(p[i], 0.0);
    // The caller owns the block and must release it with free, not delete.
    std::free(p);
    EXPECT_EQ(CMat::mat(0, 4), nullptr);
    // A zero size gives null silently; a negative one gives null and a message.
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(CMat::mat(-1, 4), nullptr); }), "***ERROR(mat):cant be zero!\n");
#if !TEST_UNDER_ASAN  // that allocator aborts on such sizes
    // The product is 2^60 elements, which does not fit in an int, so the request must be refused
    // and not wrap round to a small size.
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(CMat::mat(1 << 30, 1 << 30), nullptr); }), "***ERROR(mat):allocate error!\n");
#endif
    int* q = CMat::imat(2, 2);
    ASSERT_NE(q, nullptr);
    std::free(q);
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(CMat::imat(0, 3), nullptr); }), "");
#if !TEST_UNDER_ASAN
    EXPECT_EQ(stdout_of([] { EXPECT_EQ(CMat::imat(1 << 30, 1 << 30), nullptr); }), "***ERROR(mat):allocate error!\n");
#endif
}

TEST(MatrixPrint, ConsoleAndFile) {
    const double A[] = {1.0, -2.5, 99, 3.25, 100.0, 99};  // ld 3, 2 x 2 used
    // Values are printed in width 8 with four decimals and a space after each. The 99s are the
    // padding row and must not appear.
    EXPECT_EQ(stdout_of([&] { CMat::CMat_PrintMatrix(A, 3, 2, 2, "R"); }), "R\n  1.0000   3.2500 \n -2.5000 100.0000 \n");
    EXPECT_EQ(stdout_of([&] { CMat::CMat_PrintMatrix(A, 3, 1, 2, ""); }), "  1.0000   3.2500 \n");
    EXPECT_EQ(stdout_of([&] { CMat::CMat_PrintMatrix(A, 3, -1, 2, "x"); }),
              "***print_matrix wrong input arguments for the row and col ***");
    const float F[] = {1.5f, 2.0f};
    // A null caption is accepted and, like an empty one, prints no line. The float form uses width
    // 13 and seven decimals.
    EXPECT_EQ(stdout_of([&] { CMat::CMat_sPrintMatrix(F, 1, 1, 2, nullptr); }), "    1.5000000     2.0000000 \n");

    std::string path = testsupport::TempPattern("cmatprint");
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    // Opens the file anew each time, so it sees only what the print call has already written out.
    auto read = [&] {
        std::ifstream f(path);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    // The caption goes to the console and only the numbers go to the file, there in width 9 with
    // five decimals.
    EXPECT_EQ(stdout_of([&] { CMat::CMat_PrintMatrix_file(A, 3, 2, 2, "cap", path.c_str()); }), "cap\n");
    EXPECT_EQ(read(), "  1.00000   3.25000 \n -2.50000 100.00000 \n");
    CMat::CMat_PrintMatrix_file(A, 3, 1, 1, "", path.c_str());  // rewrites
    EXPECT_EQ(read(), "  1.00000 \n");
    stdout_of([&] { CMat::CMat_PrintMatrix_file(A, 3, 1, -1, "", path.c_str()); });
    CMat::CMat_PrintMatrix_file(A, 3, 1, 2, "", path.c_str());  // closes the handle left open
    EXPECT_EQ(read(), "  1.00000   3.25000 \n");
    ::close(fd);
    std::remove(path.c_str());
}
