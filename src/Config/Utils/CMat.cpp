/*
 * Wraps LAPACK and BLAS for column-major arrays and adds hand-written QR, triangular inverse and
 * LU routines. The double and float versions mostly forward to one shared template. Failures are
 * reported in different ways: the Cholesky and Householder functions call fatal_exit, the inverse,
 * solve and LU functions return a status, and the allocators return null. ludcmp and lubksb belong
 * together, the second reading the factors and row swaps left by the first.
 */
#include "Config/Utils/CMat.h"

#include <cblas.h>
#include <lapacke.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"

namespace {

// The filters' matrices are small and the engine runs its filters on its own
// threads: OpenBLAS's own thread team only contends with them (one 300-column
// update took 100 times longer on a loaded machine). One BLAS thread per
// caller unless the environment asks for more. The library starts its team
// when it is loaded, before this runs, and the team spins on every core for a
// while (about a CPU-second per run): it is stopped here, and started anew
// should more threads be asked for later.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

[[maybe_unused]] const bool kOneBlasThread = [] {
    // Only the presence of a variable counts, not its value.
    if (std::getenv("OPENBLAS_NUM_THREADS") || std::getenv("OMP_NUM_THREADS")) return true;
    openblas_set_num_threads(1);
    // The weak symbol has a null address when the linked BLAS does not provide it, hence the test
    // before the call.
    if (blas_thread_shutdown_) blas_thread_shutdown_();
    return true;
}();

template <typename T>
inline T& el(T* A, int ld, int i, int j) {
    // Widening j first keeps the offset j * ld from overflowing int on large matrices.
    return A[i + static_cast<size_t>(j) * ld];
}

int geqrf(int m, int n, double* A, int ld, double* tau) {
    return LAPACKE_dgeqrf(LAPACK_COL_MAJOR, m, n, A, ld, tau);
}
int geqrf(int m, int n, float* A, int ld, float* tau) {
    return LAPACKE_sgeqrf(LAPACK_COL_MAJOR, m, n, A, ld, tau);
}

// LAPACK factorises the leading n columns, then the loops below apply the same reflectors, in the
// same order, to the remaining columns. These therefore end up multiplied by Q', ready for a back
// substitution against R.
template <typename T>
void householder(T* A, int ld, int n, int m, int ncol, bool keep) {
    // Row m must exist to take the tau values: with ld == m, element (m, k) would be element (0, k
    // + 1) of the next column.
    if (keep && ld <= m) {
        std::printf("***ERROR(CMat_Householder):TransFormation No More Space To Save Tau!\n");
        felmar::fatal_exit(1);
    }
    // zeroed: reflectors that LAPACK does not produce (n > m) change nothing
    std::vector<T> tau(static_cast<size_t>(ld > n ? ld : n), T(0));
    geqrf(m, n, A, ld, tau.data());
    const int nr = n < m ? n : m;
    if (n < ncol && n > 0) {
        for (int j = n; j < ncol; j++) {
            for (int k = 0; k < nr; k++) {
                const T b = el(A, ld, k, j);
                T s = b;
                // LAPACK stores each reflector below the diagonal with its leading 1 implied, so
                // the sum starts from b itself. Example: column (3, 4) gives v = (1, 0.5) and tau
                // = 1.6; a further column (1, 2) has s = (1 + 2 * 0.5) * 1.6 = 3.2 and becomes
                // (-2.2, 0.4).
                for (int r = k + 1; r < m; r++) s += el(A, ld, r, j) * el(A, ld, r, k);
                s *= tau[k];
                el(A, ld, k, j) = b - s;
                for (int r = k + 1; r < m; r++) el(A, ld, r, j) -= el(A, ld, r, k) * s;
            }
        }
    }
    if (keep) {
        // The sign is turned so that row m holds beta of H = I + beta * u * u', the form hougenu
        // returns too.
        for (int k = 0; k < n; k++) el(A, ld, m, k) = -tau[k];
    } else {
        // The reflectors still occupy the space below the diagonal; clearing it leaves a true
        // upper-triangular block.
        for (int k = 0; k < n; k++)
            for (int r = k + 1; r < m; r++) el(A, ld, r, k) = T(0);
    }
}

// Reduces rows r0..r1-1 of the column to (-sigma, 0, ...) and returns the reflector scaled to u[0]
// = 1. Column (3, 4) has sigma = 5 and c0 = 8, so it becomes (-5, 0) with u = (1, 0.5) and beta =
// -8 / 5 = -1.6. The other columns are left to the caller.
template <typename T>
int hougenu(T* A, int ld, int r0, int r1, int col, T* u, T* beta) {
    T s = 0;
    for (int r = r0; r < r1; r++) s += el(A, ld, r, col) * el(A, ld, r, col);
    T sigma = 0;
    if (r1 > r0) {
        sigma = std::sqrt(s);
        // Giving sigma the sign of the leading element makes the sum c0 grow in magnitude, so no
        // digits cancel.
        if (!(el(A, ld, r0, col) > T(0))) sigma = -sigma;
        const T c0 = el(A, ld, r0, col) + sigma;
        el(A, ld, r0, col) = -sigma;
        u[0] = T(1);
        for (int r = r0 + 1; r < r1; r++) {
            // For an all-zero column c0 is 0: u keeps its old entries after the first, and beta
            // becomes 0, which makes H the identity.
            if (c0 != T(0)) u[r - r0] = el(A, ld, r, col) / c0;
            el(A, ld, r, col) = T(0);
        }
        *beta = sigma != T(0) ? -c0 / sigma : T(0);
    } else {
        *beta = T(0);
    }
    return 1;
}

template <typename T>
int potrf(char uplo, T* A, int ld, int n);
template <>
int potrf<double>(char uplo, double* A, int ld, int n) {
    return LAPACKE_dpotrf(LAPACK_COL_MAJOR, uplo, n, A, ld);
}
template <>
int potrf<float>(char uplo, float* A, int ld, int n) {
    return LAPACKE_spotrf(LAPACK_COL_MAJOR, uplo, n, A, ld);
}

template <typename T>
int inverse(T* A, int ld, int n) {
    std::vector<lapack_int> ipiv(static_cast<size_t>(n > 1 ? n : 1), 0);
    int info;
    if constexpr (sizeof(T) == sizeof(double)) {
        info = LAPACKE_dgetrf(LAPACK_COL_MAJOR, n, n, A, ld, ipiv.data());
        // dgetri works from the factors and pivots of dgetrf, so it runs only when no pivot was
        // exactly zero.
        if (info == 0) info = LAPACKE_dgetri(LAPACK_COL_MAJOR, n, A, ld, ipiv.data());
    } else {
        info = LAPACKE_sgetrf(LAPACK_COL_MAJOR, n, n, A, ld, ipiv.data());
        if (info == 0) info = LAPACKE_sgetri(LAPACK_COL_MAJOR, n, A, ld, ipiv.data());
    }
    return info == 0 ? 1 : 0;
}

// Only a capital 'N' means not transposed; every other character, a lower-case 'n' included,
// transposes.
inline CBLAS_TRANSPOSE trans_of(char c) { return c == 'N' ? CblasNoTrans : CblasTrans; }

template <typename T>
void print_matrix(const T* A, int ld, int row, int col, const char* caption, const char* fmt) {
    if (row < 0 || col < 0) {
        std::printf("***print_matrix wrong input arguments for the row and col ***");
        return;
    }
    if (caption && *caption) std::printf("%s\n", caption);
    for (int i = 0; i < row; i++) {
        // A float is promoted to double when passed to printf, so the same kind of format serves
        // both types.
        for (int j = 0; j < col; j++) std::printf(fmt, el(A, ld, i, j));
        std::printf("\n");
    }
}

FILE* g_printfile = nullptr;  // one handle, callers keep to one thread

}  // namespace

namespace felmar {

void CMat::CMat_Householder(double* A, int ld, int n, int m, int ncol, bool keep) {
    householder(A, ld, n, m, ncol, keep);
}

void CMat::CMat_sHouseholder(float* A, int ld, int n, int m, int ncol, bool keep) {
    householder(A, ld, n, m, ncol, keep);
}

int CMat::CMat_Hougenu(double* A, int ld, int r0, int r1, int col, double* u, double* beta) {
    return hougenu(A, ld, r0, r1, col, u, beta);
}

int CMat::CMat_sHougenu(float* A, int ld, int r0, int r1, int col, float* u, float* beta) {
    return hougenu(A, ld, r0, r1, col, u, beta);
}

// Same reflection as hougenu but with u left unscaled, so the factor differs. Column (3, 4) gives
// sigma = 5, u = (8, 4) and scale = -1 / (5 * 8) = -0.025; the column becomes (-5, 0). A scale
// from here must not be combined with a u from CMat_Hougenu.
int CMat::CMat_Hougenu_old(double* A, int ld, int r0, int r1, int col, double* u, double* scale) {
    double s = 0.0;
    for (int r = r0; r < r1; r++) s += el(A, ld, r, col) * el(A, ld, r, col);
    *scale = 0.0;
    if (r1 <= r0) return 1;
    double sigma = std::sqrt(s);
    if (!(el(A, ld, r0, col) > 0.0)) sigma = -sigma;
    u[0] = el(A, ld, r0, col) + sigma;
    for (int r = r0 + 1; r < r1; r++) {
        u[r - r0] = el(A, ld, r, col);
        el(A, ld, r, col) = 0.0;
    }
    el(A, ld, r0, col) = -sigma;
    if (sigma != 0.0 && u[0] != 0.0) *scale = -1.0 / (sigma * u[0]);
    return 1;
}

// Triangularises one column at a time and applies each reflector at once to all columns to its
// right, up to ncol.
void CMat::CMat_Householder_old(double* A, int ld, int n, int m, int ncol, bool keep) {
    if (ncol < n || ld < m) {
        std::printf("***ERROR(CMat_Householder_old):Wrong input arguments!\n");
        fatal_exit(1);
    }
    std::vector<double> u(static_cast<size_t>(m > 0 ? m : 1));
    for (int i = 0; i < n; i++) {
        double scale = 0.0;
        CMat_Hougenu_old(A, ld, i, m, i, u.data(), &scale);
        if (keep) {
            // The diagonal holds -sigma, so u is stored one row lower, in rows i + 1 to m, and its
            // scale in row m + 1. That takes ld of at least m + 2; with less, the warning is
            // printed and the triangularisation goes on without saving u. This layout differs from
            // that of CMat_Householder.
            if (m + 1 < ld) {
                for (int r = 0; r < m - i; r++) el(A, ld, i + 1 + r, i) = u[r];
                el(A, ld, m + 1, i) = scale;
            } else {
                std::printf("***WARNING(CMat_Householder_old):no more space to save u! ");
            }
        }
        for (int j = i + 1; j < ncol; j++) {
            double t = 0.0;
            for (int r = i; r < m; r++) t += el(A, ld, r, j) * u[r - i];
            t *= scale;
            for (int r = i; r < m; r++) el(A, ld, r, j) += t * u[r - i];
        }
    }
}

// Overwrites the triangle named by uplo with the factor; the opposite triangle keeps its old
// values and is not cleared. A matrix that is not positive definite ends in fatal_exit, not in a
// return code.
int CMat::CMat_Cholesky(char uplo, double* A, int ld, int n) {
    if (potrf(uplo, A, ld, n) != 0) {
        Logtrace::m_logPrint("[%s,%d]:cholesky function have illegal value!\n", "CMat_Cholesky", __LINE__);
        fatal_exit(1);
    }
    return 0;
}

int CMat::CMat_sCholesky(char uplo, float* A, int ld, int n) {
    if (potrf(uplo, A, ld, n) != 0) {
        Logtrace::m_logPrint("[%s,%d]:cholesky function have illegal value!\n", "CMat_sCholesky", __LINE__);
        fatal_exit(1);
    }
    return 0;
}

// m, n and k are the sizes after transposition, k being the inner one. C must not overlap A or B,
// and with beta 0 its old content does not matter.
void CMat::CMat_Matmul(const char* trans, int m, int n, int k, double alpha, const double* A, int lda,
                       const double* B, int ldb, double beta, double* C, int ldc) {
    cblas_dgemm(CblasColMajor, trans_of(trans[0]), trans_of(trans[1]), m, n, k, alpha, A, lda, B, ldb, beta, C,
                ldc);
}

void CMat::CMat_sMatmul(const char* trans, int m, int n, int k, float alpha, const float* A, int lda,
                        const float* B, int ldb, float beta, float* C, int ldc) {
    cblas_sgemm(CblasColMajor, trans_of(trans[0]), trans_of(trans[1]), m, n, k, alpha, A, lda, B, ldb, beta, C,
                ldc);
}

int CMat::CMat_Inverse(double* A, int ld, int n) { return inverse(A, ld, n); }

int CMat::CMat_sInverse(float* A, int ld, int n) { return inverse(A, ld, n); }

// With one right-hand side the leading dimension of B plays no part; LAPACK
// still checks it against n.
int CMat::CMat_SolveLinear(int n, const double* A, int lda, double* B, int ldb) {
    // Only the upper triangle of A is read. A positive result i means that diagonal element i,
    // counted from 1, is zero and B was not solved.
    return LAPACKE_dtrtrs(LAPACK_COL_MAJOR, 'U', 'N', 'N', n, 1, const_cast<double*>(A), lda, B, ldb > n ? ldb : n);
}

int CMat::CMat_sSolveLinear(int n, const float* A, int lda, float* B, int ldb) {
    return LAPACKE_strtrs(LAPACK_COL_MAJOR, 'U', 'N', 'N', n, 1, const_cast<float*>(A), lda, B, ldb > n ? ldb : n);
}

// Builds the inverse column by column, each from the columns already done. U = (2, 1; 0, 4) gives
// 0.5, then -(0.5 * 1) / 4 = -0.125, then 0.25. Every diagonal element must be nonzero.
int CMat::CMat_InverUU(const double* U, double* Uinv, int ld, int n, char form) {
    if (n < 0) {
        std::printf("***ERROR(CMat_InverUU):ndim can't be negative!\n");
        fatal_exit(1);
    }
    // Packed storage keeps column j from offset j * (j + 1) / 2, so element (1, 2) is at 1 + 3 =
    // 4. ld matters only for an unpacked U.
    auto P = [](int i, int j) { return i + static_cast<size_t>(j) * (j + 1) / 2; };
    auto u = [&](int i, int j) { return form == 'H' ? U[P(i, j)] : U[i + static_cast<size_t>(j) * ld]; };
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < i; j++) {
            double s = 0.0;
            // The sum reads rows j and below of column i of U, and the diagonal is replaced last.
            // With form 'H', U and Uinv may therefore be the same array; a change of loop order
            // would break that.
            for (int k = j; k < i; k++) s += Uinv[P(j, k)] * u(k, i);
            Uinv[P(j, i)] = -s / u(i, i);
        }
        Uinv[P(i, i)] = 1.0 / u(i, i);
    }
    return 0;
}

void CMat::CMat_PrintMatrix(const double* A, int ld, int row, int col, const char* caption) {
    print_matrix(A, ld, row, col, caption, "%8.4lf ");
}

void CMat::CMat_sPrintMatrix(const float* A, int ld, int row, int col, const char* caption) {
    print_matrix(A, ld, row, col, caption, "%13.7f ");
}

void CMat::CMat_PrintMatrix_file(const double* A, int ld, int row, int col, const char* caption,
                                 const char* path) {
    if (g_printfile) {  // left open by an earlier call with bad sizes
        std::fclose(g_printfile);
        g_printfile = nullptr;
    }
    // Mode "w" replaces what an earlier call wrote to the same path.
    g_printfile = std::fopen(path, "w");
    if (!g_printfile) return;
    if (row < 0 || col < 0) {
        std::printf("***print_matrix wrong input arguments for the row and col ***");
        return;
    }
    if (caption && *caption) std::printf("%s\n", caption);
    for (int i = 0; i < row; i++) {
        for (int j = 0; j < col; j++) std::fprintf(g_printfile, "%9.5lf ", el(A, ld, i, j));
        std::fprintf(g_printfile, "\n");
    }
    std::fflush(g_printfile);
    std::fclose(g_printfile);
    g_printfile = nullptr;
}

// Returns zeroed memory that the caller releases with free. A null result also stands for an empty
// matrix, so it is not always an error.
double* CMat::mat(int row, int col) {
    if (row < 0 || col < 0) {
        std::printf("***ERROR(mat):cant be zero!\n");
        return nullptr;
    }
    if (row == 0 || col == 0) return nullptr;
    const size_t r = static_cast<size_t>(row), c = static_cast<size_t>(col);
    // The divisions test for overflow of r * c * sizeof(double) without computing it; c is nonzero
    // here because of the return above.
    double* p = r > SIZE_MAX / sizeof(double) / c ? nullptr : static_cast<double*>(std::calloc(r * c, sizeof(double)));
    if (!p) std::printf("***ERROR(mat):allocate error!\n");
    return p;
}

// Unlike mat, the entries are left uninitialised and bad sizes give null without a message.
int* CMat::imat(int row, int col) {
    if (row <= 0 || col <= 0) return nullptr;
    const size_t r = static_cast<size_t>(row), c = static_cast<size_t>(col);
    int* p = r > SIZE_MAX / sizeof(int) / c ? nullptr : static_cast<int*>(std::malloc(r * c * sizeof(int)));
    if (!p) std::printf("***ERROR(mat):allocate error!\n");
    return p;
}

// Factorises A, stored with ld = n, into L and U in place, with row pivoting. *d ends as 1 or -1
// for an even or odd number of swaps, so the determinant is *d times the diagonal product. For
// rows (1, 2) and (3, 4) the rows swap, leaving pivots 3 and 2/3, the multiplier 1/3 and *d = -1:
// determinant -2.
int CMat::ludcmp(double* A, int n, int* indx, double* d) {
    if (n < 0) {
        std::printf("***ERROR(mat):cant be zero!\n");
        return 0;
    }
    *d = 1.0;
    if (n == 0) return 0;
    std::vector<double> vv(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        double big = 0.0;
        for (int j = 0; j < n; j++) big = std::fmax(big, std::fabs(el(A, n, i, j)));
        // A row of zeros makes the matrix singular; this is found before A is changed.
        if (big <= 0.0) return -1;
        vv[i] = 1.0 / big;
    }
    for (int j = 0; j < n; j++) {
        for (int i = 0; i < j; i++) {
            double s = el(A, n, i, j);
            for (int k = 0; k < i; k++) s -= el(A, n, i, k) * el(A, n, k, j);
            el(A, n, i, j) = s;
        }
        double big = 0.0;
        int imax = j;
        for (int i = j; i < n; i++) {
            double s = el(A, n, i, j);
            for (int k = 0; k < j; k++) s -= el(A, n, i, k) * el(A, n, k, j);
            el(A, n, i, j) = s;
            // Candidates are compared relative to the largest element of their row, so a row does
            // not win merely by being scaled up. Above, 1 / 2 = 0.5 loses to 3 / 4 = 0.75.
            const double tmp = vv[i] * std::fabs(s);
            if (tmp >= big) {  // ties go to the later row
                big = tmp;
                imax = i;
            }
        }
        if (j != imax) {
            for (int k = 0; k < n; k++) std::swap(el(A, n, imax, k), el(A, n, j, k));
            *d = -*d;
            // Row j is finished and its scale is not read again, so a one-way copy is enough.
            vv[imax] = vv[j];
        }
        // Recorded even without a swap, since lubksb replays one entry per row.
        indx[j] = imax;
        if (el(A, n, j, j) == 0.0) return -1;
        if (j != n - 1) {
            const double tmp = 1.0 / el(A, n, j, j);
            for (int i = j + 1; i < n; i++) el(A, n, i, j) *= tmp;
        }
    }
    return 0;
}

// Solves A * x = b in place from the output of a ludcmp call that returned 0. With the factors of
// (1, 2; 3, 4) and b = (5, 11), the swap gives (11, 5), the forward pass (11, 4/3) and the
// backward pass x = (1, 2).
void CMat::lubksb(const double* A, int n, const int* indx, double* b) {
    int ii = -1;
    for (int i = 0; i < n; i++) {
        const int ip = indx[i];
        double s = b[ip];
        b[ip] = b[i];
        // ii is the first row with a nonzero value; leading zeros of b add nothing to the sums and
        // are skipped.
        if (ii >= 0) {
            for (int j = ii; j < i; j++) s -= el(A, n, i, j) * b[j];
        } else if (s != 0.0) {
            ii = i;
        }
        b[i] = s;
    }
    for (int i = n - 1; i >= 0; i--) {
        double s = b[i];
        for (int j = i + 1; j < n; j++) s -= el(A, n, i, j) * b[j];
        b[i] = s / el(A, n, i, i);
    }
}

}  // namespace felmar
