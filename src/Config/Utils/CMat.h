// Dense column-major matrix functions over LAPACK and BLAS (element (i, j) at
// i + j * ld). The s-twins do the same on float arrays.
#pragma once

namespace felmar {

class CMat {
public:
    // QR triangularisation of the m x n block; the same reflectors are
    // applied to columns n..ncol-1. keep: Householder vectors stay below the
    // diagonal and row m receives -tau (needs ld > m).
    static void CMat_Householder(double* A, int ld, int n, int m, int ncol, bool keep);
    static void CMat_sHouseholder(float* A, int ld, int n, int m, int ncol, bool keep);
    // One reflector H = I + beta * u * u' for rows r0..r1-1 of column col.
    static int CMat_Hougenu(double* A, int ld, int r0, int r1, int col, double* u, double* beta);
    static int CMat_sHougenu(float* A, int ld, int r0, int r1, int col, float* u, float* beta);
    static void CMat_Householder_old(double* A, int ld, int n, int m, int ncol, bool keep);
    static int CMat_Hougenu_old(double* A, int ld, int r0, int r1, int col, double* u, double* scale);

    static int CMat_Cholesky(char uplo, double* A, int ld, int n);
    static int CMat_sCholesky(char uplo, float* A, int ld, int n);
    // C = alpha * op(A) * op(B) + beta * C, C m x n; trans[i] 'N' or transposed
    static void CMat_Matmul(const char* trans, int m, int n, int k, double alpha, const double* A, int lda,
                            const double* B, int ldb, double beta, double* C, int ldc);
    static void CMat_sMatmul(const char* trans, int m, int n, int k, float alpha, const float* A, int lda,
                             const float* B, int ldb, float beta, float* C, int ldc);
    // 1 and A inverted, or 0 (A then partly factorised)
    static int CMat_Inverse(double* A, int ld, int n);
    static int CMat_sInverse(float* A, int ld, int n);
    // Upper-triangular solve of one right-hand side in B; the LAPACK result
    static int CMat_SolveLinear(int n, const double* A, int lda, double* B, int ldb);
    static int CMat_sSolveLinear(int n, const float* A, int lda, float* B, int ldb);
    // Inverse of an upper-triangular matrix into packed storage; form 'H': U packed
    static int CMat_InverUU(const double* U, double* Uinv, int ld, int n, char form);

    static void CMat_PrintMatrix(const double* A, int ld, int row, int col, const char* caption);
    static void CMat_sPrintMatrix(const float* A, int ld, int row, int col, const char* caption);
    static void CMat_PrintMatrix_file(const double* A, int ld, int row, int col, const char* caption,
                                      const char* path);

    static double* mat(int row, int col);
    static int* imat(int row, int col);
    static int ludcmp(double* A, int n, int* indx, double* d);
    static void lubksb(const double* A, int n, const int* indx, double* b);
};

}  // namespace felmar
