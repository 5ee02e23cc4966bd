// Small dense linear algebra on heap arrays of doubles, column-major
// (element (i, j) of an n-row matrix at i + j * n). Matrices from mat, imat,
// zeros and eye belong to the caller, who releases them with free().
#pragma once

#include <cstdio>

double* mat(int n, int m);
int* imat(int n, int m);
double* zeros(int n, int m);
double* eye(int n);
void matcpy(double* A, const double* B, int n, int m);

double dot(const double* a, const double* b, int n);
double norm(const double* a, int n);
void cross3(const double* a, const double* b, double* c);
int normv3(const double* a, double* b);

// C (n x k) = alpha * op(A) * op(B) + beta * C; tr is "NN", "NT", "TN" or "TT".
void matmul(const char* tr, int n, int k, int m, double alpha, const double* A, const double* B,
            double beta, double* C);
int matinv(double* A, int n);
int solve(const char* tr, const double* A, const double* Y, int n, int m, double* X);
int lsq(const double* A, const double* y, int n, int m, double* x, double* Q);
int filter(double* x, double* P, const double* H, const double* v, const double* R, int n, int m);
int smoother(const double* xf, const double* Qf, const double* xb, const double* Qb, int n, double* xs,
             double* Qs);
void matfprint(const double* A, int n, int m, int p, int q, FILE* fp);
void matprint(const double* A, int n, int m, int p, int q);
