// Integer least-squares search of float ambiguities (LD factorisation,
// decorrelation, depth-first search of the shrinking ellipsoid) and the small
// helpers of ambiguity fixing around it. Matrices are column-major.
#pragma once

int lambda(int n, int m, const double* a, const double* Q, double* F, double* s);
int lambda_reduction(int n, const double* Q, double* L, double* D, double* Z);
int lambda_search(int n, int m, const double* a, const double* Q, double* F, double* s);

// Best integers into a (a2: runner-up, may be null); s[0] and s[1] their distances.
int ambslv_(int n, double* Q, double* a, double* a2, double* s);
int ambslv(int n, double* Q, double* a, double* s);

// Next k-subset of 0..n-1 in c; start with c[0] = -1, loop while 1.
int chos(int k, int n, int* c);
int all(int* v, int n, int x);
int pointer_int(int n, int* v, int x);

// linit over a given satellite list: 0 when some satellite whose type-labelled
// name starts with sys has v[i] != x.
int linit_sats(const int* v, char sys, int x, int nprn, const char* const* cprn_type);
int linit(int* v, char sys, int x);
