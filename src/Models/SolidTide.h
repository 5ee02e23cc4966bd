// Solid-earth tide displacement of a station (steps 1 and 2 of the
// conventional model; no permanent tide, so results are tide-free).
// Positions are Earth-fixed, in metres. All routines are reentrant.
#pragma once

// Station displacement for a UTC date and hour from the Sun and Moon positions.
void dehanttideinel(const double xsta[3], int year, int month, int day, double fhr, const double xsun[3],
                    const double xmon[3], double dxtide[3]);

// Out-of-phase corrections of the diurnal and semidiurnal bands.
void ST1IDIU(const double xsta[3], const double xsun[3], const double xmon[3], double fac2sun, double fac2mon,
             double xcorsta[3]);
void ST1ISEM(const double xsta[3], const double xsun[3], const double xmon[3], double fac2sun, double fac2mon,
             double xcorsta[3]);
// Latitude dependence of the transverse Love number.
void ST1L1(const double xsta[3], const double xsun[3], const double xmon[3], double fac2sun, double fac2mon,
           double xcorsta[3]);

// Frequency-dependent corrections: diurnal (fhr UTC hours, t TT centuries
// since J2000) and long-period bands.
void STEP2DIU(const double xsta[3], double fhr, double t, double xcorsta[3]);
void STEP2LON(const double xsta[3], double t, double xcorsta[3]);

// Gregorian date to a two-part MJD. Status 0 good, -1 bad year, -2 bad month
// (outputs not written), -3 bad day (outputs written).
void iau_CAL2JD(int iy, int im, int id, double& djm0, double& djm, int& status);

// TAI-UTC in seconds for a UTC date and day fraction, from a built-in table.
// Status 0 good, +1 dubious year, -1..-3 as iau_CAL2JD, -4 bad fraction, -5 internal.
void iau_DAT(int iy, int im, int id, double fd, double& deltat, int& status);
