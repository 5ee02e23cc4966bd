// Ocean-tide loading displacement from a station's 11-constituent table
// (BLQ form): admittances are spline-interpolated onto 342 tidal lines,
// whose harmonics are summed for one epoch.
#pragma once

// Station table: rows 0-2 amplitudes of up, west, south; rows 3-5 their
// Greenwich phase lags in radians. Columns M2 S2 N2 K2 K1 O1 P1 Q1 Mf Mm Ssa.
// Epoch (mjd, sod) in UTC. Only irnt = 1 is supported: irnt <= 0 leaves dxyz
// untouched, irnt > 1 is fatal. dxyz = east, north, up in the table's unit.
int hardisp(int mjd, double sod, const double tamp[6][11], int irnt, double samp, double dxyz[3]);

// Amplitudes (table unit), frequencies (cycles/day) and phases (degrees) of
// the tidal lines from nin constituents (phases in degrees).
void ADMINT(int mjd, double sod, const double ampin[], const int idtin[][6], const double phin[], double amp[],
            double f[], double p[], int nin, int& nout);

// Frequency (cycles/day) and phase (degrees, 0..360) of one line at a UTC epoch.
// The Doodson arguments are reused for epochs within 1 ms (kept per thread).
void TDFRPH(int mjd, double sod, const int idood[6], double& freq, double& phase);

// Second derivatives of the cubic spline through (x, u); nn < 0 takes the end
// conditions from s[0], s[1].
void SPLINE(int nn, const double x[], const double u[], double s[], double a[]);
// Spline value at y.
double EVAL(double y, int nn, const double x[], const double u[], const double s[]);
// Ascending sort of x; k receives the 0-based positions before sorting.
void SHELLS(double x[], int k[], int n);
// Sums nf harmonics (hc: cosine, sine pairs; om: radians per sample) at n samples.
void RECURS(double x[], int n, const double hc[], int nf, const double om[], double scr[]);
// End-slope term of SPLINE.
double Q(double u1, double x1, double u2, double x2);
