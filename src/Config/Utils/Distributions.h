// Closed-form approximations of the standard normal and chi-square
// distributions and the chi-square test of a sigma.
#pragma once

// x with P(Z > x) = p, 0 < p < 1 (fatal otherwise)
void PNORMAL(double p, double* x);
// p = P(Z <= x)
void NORMAL(double x, double* p);
// cdf = P(chi2_n <= x), pdf its density; returns the density
double CHI2(int n, double x, double* cdf, double* pdf);
// x with P(chi2_n > x) = p (fatal for p <= 0); refine: Newton steps for n >= 3
void pchi2(int n, double p, int refine, double* x);
// tail > 0 upper, < 0 lower, 0 two-sided test of T = n (s / s0)^2; true: passes
bool chitst(int tail, int n, double s0, double s, double conf);
