/*
 * Implements products, inversion and the estimators built on them. Inversion goes through an LU
 * factorisation, and solve, lsq, filter and smoother all rely on matinv, passing on its failure as
 * a nonzero result. Work arrays are allocated per call and freed before returning on success and
 * failure alike. A size of zero or less yields a null array, which the loops, matcpy and free()
 * then leave alone.
 */
#include "Config/Utils/MatHelpers.h"

#include "Config/Utils/CMat.h"
#include "Config/Utils/PathCmd.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Element count of an n x m array, or 0 when it cannot be addressed.
size_t elements(int n, int m, size_t elem) {
    size_t sn = static_cast<size_t>(n), sm = static_cast<size_t>(m);
    // Dividing instead of multiplying keeps the test itself from overflowing. Both sizes must be
    // positive, as mat and imat check first; m = 0 would divide by zero here.
    if (sn > SIZE_MAX / elem / sm) return 0;
    return sn * sm;
}

inline double& at(double* A, int n, int i, int j) { return A[i + static_cast<size_t>(j) * n]; }
inline double at(const double* A, int n, int i, int j) { return A[i + static_cast<size_t>(j) * n]; }

// Measurement update of the selected states only.
int filter_(const double* x, const double* P, const double* H, const double* v, const double* R, int n,
            int m, double* xp, double* Pp) {
    double* F = mat(n, m);
    double* Q = mat(m, m);
    double* K = mat(n, m);
    double* I = eye(n);
    // Q and xp are preloaded because the products below add to them with beta 1.
    matcpy(Q, R, m, m);
    matcpy(xp, x, n, 1);
    matmul("NN", n, m, n, 1.0, P, H, 0.0, F);   // F = P * H
    matmul("TN", m, m, n, 1.0, H, F, 1.0, Q);   // Q = H' * P * H + R
    int info = matinv(Q, m);
    if (info == 0) {
        matmul("NN", n, m, m, 1.0, F, Q, 0.0, K);   // K = P * H * Q^-1
        matmul("NN", n, 1, m, 1.0, K, v, 1.0, xp);  // xp = x + K * v
        matmul("NT", n, n, m, -1.0, K, H, 1.0, I);  // I - K * H'
        matmul("NN", n, n, n, 1.0, I, P, 0.0, Pp);  // Pp = (I - K * H') * P
    }
    std::free(F);
    std::free(Q);
    std::free(K);
    std::free(I);
    return info;
}

}  // namespace

// The content is uninitialised; use zeros when the first access is a read.
double* mat(int n, int m) {
    if (n <= 0 || m <= 0) return nullptr;
    size_t cnt = elements(n, m, sizeof(double));
    double* p = cnt ? static_cast<double*>(std::malloc(sizeof(double) * cnt)) : nullptr;
    if (!p) fatalerr("matrix memory allocation error: n=%d,m=%d\n", n, m);
    return p;
}

int* imat(int n, int m) {
    if (n <= 0 || m <= 0) return nullptr;
    size_t cnt = elements(n, m, sizeof(int));
    int* p = cnt ? static_cast<int*>(std::malloc(sizeof(int) * cnt)) : nullptr;
    if (!p) fatalerr("integer matrix memory allocation error: n=%d,m=%d\n", n, m);
    return p;
}

double* zeros(int n, int m) {
    double* p = mat(n, m);
    if (p) std::memset(p, 0, sizeof(double) * static_cast<size_t>(n) * m);
    return p;
}

double* eye(int n) {
    double* p = zeros(n, n);
    for (int i = 0; i < n; i++) at(p, n, i, i) = 1.0;
    return p;
}

void matcpy(double* A, const double* B, int n, int m) {
    if (n <= 0 || m <= 0) return;
    std::memcpy(A, B, sizeof(double) * static_cast<size_t>(n) * m);
}

double dot(const double* a, const double* b, int n) {
    // Sums from the last element to the first; another order could change the rounding of the
    // result.
    double c = 0.0;
    while (--n >= 0) c += a[n] * b[n];
    return c;
}

double norm(const double* a, int n) { return std::sqrt(dot(a, a, n)); }

void cross3(const double* a, const double* b, double* c) {
    // c must not overlap a or b, since c[0] is written before a[0] and b[0] are last read.
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

int normv3(const double* a, double* b) {
    double r = norm(a, 3);
    // The negated test also catches a NaN length. b is then left untouched, so the return value
    // must be checked.
    if (!(r > 0.0)) return 0;
    b[0] = a[0] / r;
    b[1] = a[1] / r;
    b[2] = a[2] / r;
    return 1;
}

// op(A) is n x m and op(B) is m x k, so a transposed A is stored m x n and a transposed B k x m. C
// must not overlap A or B, as elements are stored while both are still being read.
void matmul(const char* tr, int n, int k, int m, double alpha, const double* A, const double* B,
            double beta, double* C) {
    const bool ta = tr[0] != 'N';
    // An empty tr is tested first, so tr[1] is not read beyond the string's end.
    const bool tb = tr[0] == '\0' || tr[1] != 'N';
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < k; j++) {
            double d = 0.0;
            for (int x = 0; x < m; x++) {
                double a = ta ? at(A, m, x, i) : at(A, n, i, x);
                double b = tb ? at(B, k, j, x) : at(B, m, x, j);
                d += a * b;
            }
            double& c = at(C, n, i, j);
            // beta 0 never reads C: stale or non-finite content must not leak in
            c = beta == 0.0 ? alpha * d : alpha * d + beta * c;
        }
    }
}

// Replaces A by its inverse. The factorisation works on a copy, so a return of -1 leaves A as it
// was.
int matinv(double* A, int n) {
    if (n <= 0) return 0;
    int* indx = imat(n, 1);
    double* B = mat(n, n);
    matcpy(B, A, n, n);
    double parity;
    // Crout LU with implicit scaled partial pivoting
    if (felmar::CMat::ludcmp(B, n, indx, &parity)) {
        std::free(indx);
        std::free(B);
        return -1;
    }
    for (int j = 0; j < n; j++) {
        // Column j of A becomes a unit vector, which the back substitution turns into column j of
        // the inverse.
        for (int i = 0; i < n; i++) at(A, n, i, j) = 0.0;
        at(A, n, j, j) = 1.0;
        felmar::CMat::lubksb(B, n, indx, A + static_cast<size_t>(j) * n);
    }
    std::free(indx);
    std::free(B);
    return 0;
}

int solve(const char* tr, const double* A, const double* Y, int n, int m, double* X) {
    double* B = mat(n, n);
    matcpy(B, A, n, n);
    int info = matinv(B, n);
    // The transposed inverse equals the inverse of the transpose, so one inversion serves both
    // forms. X is written only on success.
    if (info == 0) matmul(tr[0] == 'N' ? "NN" : "TN", n, m, n, 1.0, B, Y, 0.0, X);
    std::free(B);
    return info;
}

// A has one row per parameter and one column per observation, and fewer observations than
// parameters is refused. Q ends as the inverse of A * A', or as A * A' itself if that cannot be
// inverted.
int lsq(const double* A, const double* y, int n, int m, double* x, double* Q) {
    if (m < n) return -1;
    double* Ay = mat(n, 1);
    matmul("NN", n, 1, m, 1.0, A, y, 0.0, Ay);  // A * y
    matmul("NT", n, n, m, 1.0, A, A, 0.0, Q);   // Q = A * A'
    int info = matinv(Q, n);
    if (info == 0) matmul("NN", n, 1, n, 1.0, Q, Ay, 0.0, x);
    std::free(Ay);
    return info;
}

int filter(double* x, double* P, const double* H, const double* v, const double* R, int n, int m) {
    int* ix = imat(n, 1);
    int k = 0;
    for (int i = 0; i < n; i++) {
        // A state that is exactly 0 or has no positive variance is taken as inactive. With x =
        // {1.5, 0, 2} and positive variances, ix is {0, 2} and k = 2.
        if (x[i] != 0.0 && at(P, n, i, i) > 0.0) ix[k++] = i;
    }
    double* x_ = mat(k, 1);
    double* xp_ = mat(k, 1);
    double* P_ = mat(k, k);
    double* Pp_ = mat(k, k);
    double* H_ = mat(k, m);
    for (int i = 0; i < k; i++) {
        x_[i] = x[ix[i]];
        for (int j = 0; j < k; j++) at(P_, k, i, j) = at(P, n, ix[i], ix[j]);
        for (int j = 0; j < m; j++) at(H_, k, i, j) = at(H, n, ix[i], j);
    }
    int info = filter_(x_, P_, H_, v, R, k, m, xp_, Pp_);
    // Only rows and columns of selected states are written back; the other entries of x and P keep
    // their values, and on failure everything does.
    if (info == 0) {
        for (int i = 0; i < k; i++) {
            x[ix[i]] = xp_[i];
            for (int j = 0; j < k; j++) at(P, n, ix[i], ix[j]) = at(Pp_, k, i, j);
        }
    }
    std::free(ix);
    std::free(x_);
    std::free(xp_);
    std::free(P_);
    std::free(Pp_);
    std::free(H_);
    return info;
}

// Weights both estimates by their inverse covariances. For xf = 1, Qf = 1, xb = 4, Qb = 2 the
// weights are 1 and 0.5, giving Qs = 2/3 and xs = 2/3 * (1 + 2) = 2.
int smoother(const double* xf, const double* Qf, const double* xb, const double* Qb, int n, double* xs,
             double* Qs) {
    double* invQf = mat(n, n);
    double* invQb = mat(n, n);
    double* xx = mat(n, 1);
    matcpy(invQf, Qf, n, n);
    matcpy(invQb, Qb, n, n);
    int info = -1;
    if (!matinv(invQf, n) && !matinv(invQb, n)) {
        for (int i = 0; i < n * n; i++) Qs[i] = invQf[i] + invQb[i];
        if (!matinv(Qs, n)) {
            matmul("NN", n, 1, n, 1.0, invQf, xf, 0.0, xx);
            matmul("NN", n, 1, n, 1.0, invQb, xb, 1.0, xx);
            matmul("NN", n, 1, n, 1.0, Qs, xx, 0.0, xs);
            info = 0;
        }
    }
    std::free(invQf);
    std::free(invQb);
    std::free(xx);
    return info;
}

void matfprint(const double* A, int n, int m, int p, int q, FILE* fp) {
    for (int i = 0; i < n; i++) {
        // The leading space separates neighbours even when a number fills or exceeds its width p.
        for (int j = 0; j < m; j++) std::fprintf(fp, " %*.*f", p, q, at(A, n, i, j));
        std::fprintf(fp, "\n");
    }
}

void matprint(const double* A, int n, int m, int p, int q) { matfprint(A, n, m, p, q, stdout); }
