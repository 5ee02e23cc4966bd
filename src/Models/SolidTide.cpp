/*
 * Computes the displacement of a station by the solid Earth tide raised by Sun and Moon.
 * dehanttideinel forms the degree 2 and 3 terms in closed form, then adds corrections in the time
 * domain (ST1IDIU, ST1ISEM, ST1L1) and in the frequency domain (STEP2DIU, STEP2LON). Each
 * correction is built as radial, north and east parts and rotated into the Earth-fixed frame by
 * add_local. The correction routines overwrite their output vector, so the caller adds it up after
 * each call. iau_CAL2JD and iau_DAT supply the TT time argument for the frequency-domain step.
 */
#include "Models/SolidTide.h"

#include <cmath>

#include "Config/Utils/FmodExact.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg2Rad = 2.0 * kPi / 360.0;
constexpr double kRe = 6378136.6;
constexpr double kSunRe = 2123575375849.7842;  // mass ratio Sun/Earth times RE
constexpr double kMoonRe = 78451.31680886785;  // mass ratio Moon/Earth times RE

#include "Models/SolidTideTables.inc"

double norm3(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Distance from the geocentre with the sines and cosines of geocentric, not geodetic, latitude and
// of longitude.
struct StationGeom {
    double rsta, sinphi, cosphi, sinla, cosla;
};

// The station must lie off the rotation axis: longitude is found by dividing by cosphi, which is
// zero there.
StationGeom geom(const double x[3]) {
    StationGeom g;
    g.rsta = norm3(x);
    g.sinphi = x[2] / g.rsta;
    g.cosphi = std::sqrt(x[0] * x[0] + x[1] * x[1]) / g.rsta;
    g.sinla = x[1] / g.cosphi / g.rsta;
    g.cosla = x[0] / g.cosphi / g.rsta;
    return g;
}

// Doodson-type arguments (degrees) of the step-2 tables.
struct Args {
    double s, tau, h, p, zns, ps;
};

// t is in Julian centuries of TT since J2000 and fhr in hours of the day.
Args step2_args(double t, double fhr) {
    double t2 = t * t, t3 = t2 * t, t4 = t3 * t;
    Args a;
    a.s = 218.31664563 + 481267.88194 * t - 0.0014663889 * t2 + 0.00000185139 * t3;
    // The hour angle turns 15 degrees per hour, so fhr = 6 adds 90. It uses s before the pr term
    // is added below, so the order of these statements matters.
    a.tau = fhr * 15.0 + 280.4606184 + 36000.7700536 * t + 0.00038793 * t2 - 0.0000000258 * t3 - a.s;
    double pr = 1.396971278 * t + 0.000308889 * t2 + 0.000000021 * t3 + 0.000000007 * t4;
    a.s += pr;
    a.h = 280.46645 + 36000.7697489 * t + 0.00030322222 * t2 + 0.000000020 * t3 - 0.00000000654 * t4;
    a.p = 83.35324312 + 4069.01363525 * t - 0.01032172222 * t2 - 0.0000124991 * t3 + 0.00000005263 * t4;
    a.zns = 234.95544499 + 1934.13626197 * t - 0.00207561111 * t2 - 0.00000213944 * t3 + 0.00000001650 * t4;
    a.ps = 282.93734098 + 1.71945766667 * t + 0.00045688889 * t2 - 0.00000001778 * t3 - 0.00000000334 * t4;
    a.s = felmar::fmod_exact(a.s, 360.0);
    a.tau = felmar::fmod_exact(a.tau, 360.0);
    a.h = felmar::fmod_exact(a.h, 360.0);
    a.p = felmar::fmod_exact(a.p, 360.0);
    a.zns = felmar::fmod_exact(a.zns, 360.0);
    a.ps = felmar::fmod_exact(a.ps, 360.0);
    return a;
}

// Adds a local (radial, north, east) vector rotated into the Earth-fixed frame.
void add_local(const StationGeom& g, double dr, double dn, double de, double out[3]) {
    out[0] += dr * g.cosla * g.cosphi - de * g.sinla - dn * g.sinphi * g.cosla;
    out[1] += dr * g.sinla * g.cosphi + de * g.cosla - dn * g.sinphi * g.sinla;
    out[2] += dr * g.sinphi + dn * g.cosphi;
}

}  // namespace

// Correction for the out-of-phase part of the diurnal Love numbers, caused by mantle anelasticity.
// fac2sun and fac2mon are the degree 2 scale factors in metres and set the unit of the result.
void ST1IDIU(const double xsta[3], const double xsun[3], const double xmon[3], double fac2sun, double fac2mon,
             double xcorsta[3]) {
    const double dhi = -0.0025, dli = -0.0007;
    StationGeom g = geom(xsta);
    double cos2phi = g.cosphi * g.cosphi - g.sinphi * g.sinphi;
    double rmon = norm3(xmon), rsun = norm3(xsun);
    // Equals sin(D) cos(D) sin(station longitude - body longitude) for a body at declination D;
    // csun and cmon hold the cosine of the same difference. All four vanish for a body in the
    // equatorial plane.
    double ssun = xsun[2] * (xsun[0] * g.sinla - xsun[1] * g.cosla) / (rsun * rsun);
    double smon = xmon[2] * (xmon[0] * g.sinla - xmon[1] * g.cosla) / (rmon * rmon);
    double csun = xsun[2] * (xsun[0] * g.cosla + xsun[1] * g.sinla) / (rsun * rsun);
    double cmon = xmon[2] * (xmon[0] * g.cosla + xmon[1] * g.sinla) / (rmon * rmon);
    // On the equator sinphi is 0, so the radial and east parts vanish and only the north part
    // remains.
    double dr = -3.0 * dhi * g.sinphi * g.cosphi * (fac2sun * ssun + fac2mon * smon);
    double dn = -3.0 * dli * cos2phi * (fac2sun * ssun + fac2mon * smon);
    double de = -3.0 * dli * g.sinphi * (fac2sun * csun + fac2mon * cmon);
    xcorsta[0] = xcorsta[1] = xcorsta[2] = 0.0;
    add_local(g, dr, dn, de, xcorsta);
}

// Semidiurnal counterpart of ST1IDIU: its terms follow twice the longitude difference between
// station and body.
void ST1ISEM(const double xsta[3], const double xsun[3], const double xmon[3], double fac2sun, double fac2mon,
             double xcorsta[3]) {
    const double dhi = -0.0022, dli = -0.0007;
    StationGeom g = geom(xsta);
    double rmon = norm3(xmon), rsun = norm3(xsun);
    double costwola = g.cosla * g.cosla - g.sinla * g.sinla;
    double sintwola = 2.0 * g.cosla * g.sinla;
    // Double-angle products give cos(D)^2 times the sine of twice the longitude difference, with D
    // the body's declination, without computing an angle; cospart gives the cosine.
    auto sinpart = [&](const double* b, double r) {
        return ((b[0] * b[0] - b[1] * b[1]) * sintwola - 2.0 * b[0] * b[1] * costwola) / (r * r);
    };
    auto cospart = [&](const double* b, double r) {
        return ((b[0] * b[0] - b[1] * b[1]) * costwola + 2.0 * b[0] * b[1] * sintwola) / (r * r);
    };
    double s = fac2sun * sinpart(xsun, rsun) + fac2mon * sinpart(xmon, rmon);
    double c = fac2sun * cospart(xsun, rsun) + fac2mon * cospart(xmon, rmon);
    double dr = -3.0 / 4.0 * dhi * g.cosphi * g.cosphi * s;
    double dn = 3.0 / 2.0 * dli * g.sinphi * g.cosphi * s;
    double de = -3.0 / 2.0 * dli * g.cosphi * c;
    xcorsta[0] = xcorsta[1] = xcorsta[2] = 0.0;
    add_local(g, dr, dn, de, xcorsta);
}

// Correction for the latitude dependence of the Love number l, through its l1 term in the diurnal
// and semidiurnal bands. It is purely horizontal, hence the zero radial part in both add_local
// calls.
void ST1L1(const double xsta[3], const double xsun[3], const double xmon[3], double fac2sun, double fac2mon,
           double xcorsta[3]) {
    const double l1d = 0.0012, l1sd = 0.0024;
    StationGeom g = geom(xsta);
    double rmon = norm3(xmon), rsun = norm3(xsun);
    xcorsta[0] = xcorsta[1] = xcorsta[2] = 0.0;

    // Diurnal band.
    auto dc = [&](const double* b, double r) { return b[2] * (b[0] * g.cosla + b[1] * g.sinla) / (r * r); };
    auto ds = [&](const double* b, double r) { return b[2] * (b[0] * g.sinla - b[1] * g.cosla) / (r * r); };
    double dn = -l1d * g.sinphi * g.sinphi * (fac2sun * dc(xsun, rsun) + fac2mon * dc(xmon, rmon));
    double de = l1d * g.sinphi * (g.cosphi * g.cosphi - g.sinphi * g.sinphi) *
                (fac2sun * ds(xsun, rsun) + fac2mon * ds(xmon, rmon));
    add_local(g, 0.0, 3.0 * dn, 3.0 * de, xcorsta);

    // Semidiurnal band.
    double costwola = g.cosla * g.cosla - g.sinla * g.sinla;
    double sintwola = 2.0 * g.cosla * g.sinla;
    auto sc = [&](const double* b, double r) {
        return ((b[0] * b[0] - b[1] * b[1]) * costwola + 2.0 * b[0] * b[1] * sintwola) / (r * r);
    };
    auto ss = [&](const double* b, double r) {
        return ((b[0] * b[0] - b[1] * b[1]) * sintwola - 2.0 * b[0] * b[1] * costwola) / (r * r);
    };
    dn = -l1sd / 2.0 * g.sinphi * g.cosphi * (fac2sun * sc(xsun, rsun) + fac2mon * sc(xmon, rmon));
    de = -l1sd / 2.0 * g.sinphi * g.sinphi * g.cosphi * (fac2sun * ss(xsun, rsun) + fac2mon * ss(xmon, rmon));
    // Adds to the diurnal part already in xcorsta; dn and de were reused for this band.
    add_local(g, 0.0, 3.0 * dn, 3.0 * de, xcorsta);
}

// Sums the diurnal lines of the table, whose Love numbers depart from the nominal values used in
// the closed form.
void STEP2DIU(const double xsta[3], double fhr, double t, double xcorsta[3]) {
    Args a = step2_args(t, fhr);
    StationGeom g = geom(xsta);
    double zla = std::atan2(xsta[1], xsta[0]);
    double c2 = g.cosphi * g.cosphi - g.sinphi * g.sinphi;
    xcorsta[0] = xcorsta[1] = xcorsta[2] = 0.0;
    for (const auto& d : kDiurnal) {
        // tau enters with a fixed factor of 1, which makes every line of this table diurnal;
        // columns 0 to 4 multiply the slower arguments.
        double thetaf = (a.tau + d[0] * a.s + d[1] * a.h + d[2] * a.p + d[3] * a.zns + d[4] * a.ps) * kDeg2Rad;
        double sn = std::sin(thetaf + zla), cs = std::cos(thetaf + zla);
        // Columns 5 and 6 are the radial sine and cosine amplitudes, 7 and 8 the horizontal ones.
        // The radial part scales with the sine of twice the latitude.
        double dr = d[5] * 2.0 * g.sinphi * g.cosphi * sn + d[6] * 2.0 * g.sinphi * g.cosphi * cs;
        double dn = d[7] * c2 * sn + d[8] * c2 * cs;
        double de = d[7] * g.sinphi * cs - d[8] * g.sinphi * sn;
        add_local(g, dr, dn, de, xcorsta);
    }
    // Table amplitudes are in millimetres, the result in metres.
    for (int i = 0; i < 3; ++i) xcorsta[i] /= 1000.0;
}

// Long-period lines depend on neither station longitude nor Earth rotation, so there is no east
// part.
void STEP2LON(const double xsta[3], double t, double xcorsta[3]) {
    // The hour can be 0 because it enters only tau, which is not used here.
    Args a = step2_args(t, 0.0);
    StationGeom g = geom(xsta);
    xcorsta[0] = xcorsta[1] = xcorsta[2] = 0.0;
    for (const auto& d : kLongPeriod) {
        double thetaf = (d[0] * a.s + d[1] * a.h + d[2] * a.p + d[3] * a.zns + d[4] * a.ps) * kDeg2Rad;
        // Second-degree Legendre polynomial of sinphi: -0.5 on the equator, 1 at the poles.
        double p20 = (3.0 * g.sinphi * g.sinphi - 1.0) / 2.0;
        // The columns pair differently from the diurnal table: 5 and 7 are radial, 6 and 8 north,
        // each cosine first.
        double dr = d[5] * p20 * std::cos(thetaf) + d[7] * p20 * std::sin(thetaf);
        double dn = d[6] * (g.cosphi * g.sinphi * 2.0) * std::cos(thetaf) +
                    d[8] * (g.cosphi * g.sinphi * 2.0) * std::sin(thetaf);
        add_local(g, dr, dn, 0.0, xcorsta);
    }
    for (int i = 0; i < 3; ++i) xcorsta[i] /= 1000.0;
}

// Gregorian date to a two-part Julian Date: djm0 is the fixed MJD origin and djm the MJD at 0h.
// Status -1 (year) and -2 (month) leave both outputs untouched.
void iau_CAL2JD(int iy, int im, int id, double& djm0, double& djm, int& status) {
    static const int mtab[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    status = 0;
    if (iy < -4799) {
        status = -1;
        return;
    }
    if (im < 1 || im > 12) {
        status = -2;
        return;
    }
    int ndays = mtab[im - 1];
    if (im == 2 && ((iy % 4 == 0 && iy % 100 != 0) || iy % 400 == 0)) ndays = 29;
    // A bad day is only flagged; the date is still computed by counting on from the month.
    if (id < 1 || id > ndays) status = -3;
    // Truncation gives -1 for January and February and 0 otherwise, so the year starts in March
    // and a leap day falls at its end. For 2000-01-01 iypmy is 1999 and djm = 2483334 + 336 - 51 +
    // 1 - 2432076 = 51544.
    int my = (im - 14) / 12;
    long iypmy = iy + my;
    djm0 = 2400000.5;
    djm = static_cast<double>((1461L * (iypmy + 4800L)) / 4L + (367L * (im - 2 - 12 * my)) / 12L -
                              (3L * ((iypmy + 4900L) / 100L)) / 4L + id - 2432076L);
}

// TAI-UTC in seconds for a UTC date and day fraction fd in 0..1. A negative status leaves deltat
// at 0; status 1 marks a year before 1960, also with 0, or one past the table's reliable range,
// where the last value still applies.
void iau_DAT(int iy, int im, int id, double fd, double& deltat, int& status) {
    // Year the table was last checked; later years are flagged as dubious.
    constexpr int kTableYear = 2016;
    struct Step {
        int year, month;
        double value;
    };
    static const Step steps[] = {
        {1960, 1, 1.4178180}, {1961, 1, 1.4228180}, {1961, 8, 1.3728180}, {1962, 1, 1.8458580}, {1963, 11, 1.9458580},
        {1964, 1, 3.2401300}, {1964, 4, 3.3401300}, {1964, 9, 3.4401300}, {1965, 1, 3.5401300}, {1965, 3, 3.6401300},
        {1965, 7, 3.7401300}, {1965, 9, 3.8401300}, {1966, 1, 4.3131700}, {1968, 2, 4.2131700}, {1972, 1, 10.0},
        {1972, 7, 11.0},      {1973, 1, 12.0},      {1974, 1, 13.0},      {1975, 1, 14.0},      {1976, 1, 15.0},
        {1977, 1, 16.0},      {1978, 1, 17.0},      {1979, 1, 18.0},      {1980, 1, 19.0},      {1981, 7, 20.0},
        {1982, 7, 21.0},      {1983, 7, 22.0},      {1985, 7, 23.0},      {1988, 1, 24.0},      {1990, 1, 25.0},
        {1991, 1, 26.0},      {1992, 7, 27.0},      {1993, 7, 28.0},      {1994, 7, 29.0},      {1996, 1, 30.0},
        {1997, 7, 31.0},      {1999, 1, 32.0},      {2006, 1, 33.0},      {2009, 1, 34.0},      {2012, 7, 35.0},
        {2015, 7, 36.0},      {2017, 1, 37.0},
    };
    // Reference MJD and rate (s/day) of the drifting offsets before 1972.
    static const double drift[14][2] = {
        {37300.0, 0.0012960}, {37300.0, 0.0012960}, {37300.0, 0.0012960}, {37665.0, 0.0011232}, {37665.0, 0.0011232},
        {38761.0, 0.0012960}, {38761.0, 0.0012960}, {38761.0, 0.0012960}, {38761.0, 0.0012960}, {38761.0, 0.0012960},
        {38761.0, 0.0012960}, {38761.0, 0.0012960}, {39126.0, 0.0025920}, {39126.0, 0.0025920},
    };
    constexpr int nsteps = sizeof(steps) / sizeof(steps[0]);

    deltat = 0.0;
    status = 0;
    if (fd < 0.0 || fd > 1.0) {
        status = -4;
        return;
    }
    double djm0, djm;
    int js;
    iau_CAL2JD(iy, im, id, djm0, djm, js);
    if (js < 0) {
        status = js;
        return;
    }
    if (iy < steps[0].year) {
        status = 1;
        return;
    }
    if (iy > kTableYear + 5) status = 1;
    int m = 12 * iy + im;
    int is = nsteps - 1;
    // Searches back from the newest entry for the last one in force. Whole months suffice, since
    // each change starts on the first of a month: December 2016 is 24204, below 24205 for January
    // 2017, so it gets 36 s.
    for (; is >= 0; --is) {
        if (m >= 12 * steps[is].year + steps[is].month) break;
    }
    if (is < 0) {
        status = -5;
        return;
    }
    double da = steps[is].value;
    // The first 14 entries precede 1972 and need a row of drift. On 1968-02-01 (MJD 39887) the
    // offset is 4.21317 + 761 * 0.002592 = 6.185682 s.
    if (is < 14) da += (djm + fd - drift[is][0]) * drift[is][1];
    deltat = da;
}

// All positions are geocentric, Earth-fixed and in metres, and so is dxtide. fhr is the UTC hour
// of the day. Nothing is subtracted for the permanent tide, so the result includes it.
void dehanttideinel(const double xsta[3], int year, int month, int day, double fhr, const double xsun[3],
                    const double xmon[3], double dxtide[3]) {
    const double h20 = 0.6078, l20 = 0.0847, h3 = 0.292, l3 = 0.015;
    double rsta = norm3(xsta), rsun = norm3(xsun), rmon = norm3(xmon);
    // Cosine of the angle at the geocentre between station and body.
    double scsun = (xsta[0] * xsun[0] + xsta[1] * xsun[1] + xsta[2] * xsun[2]) / rsta / rsun;
    double scmon = (xsta[0] * xmon[0] + xsta[1] * xmon[1] + xsta[2] * xmon[2]) / rsta / rmon;

    double cosphi = std::sqrt(xsta[0] * xsta[0] + xsta[1] * xsta[1]) / rsta;
    // The bracket is the second-degree Legendre polynomial of the latitude's sine. On the equator
    // it is -0.5, giving h2 = 0.6081 and l2 = 0.0846.
    double h2 = h20 - 0.0006 * (1.0 - 3.0 / 2.0 * cosphi * cosphi);
    double l2 = l20 + 0.0002 * (1.0 - 3.0 / 2.0 * cosphi * cosphi);

    // The p factors multiply the station's unit vector, the x factors the body's. With the body
    // overhead (cosine 1) p2 = h2 - 3 l2 and x2 = 3 l2, which add up to a purely radial h2.
    double p2sun = 3.0 * (h2 / 2.0 - l2) * scsun * scsun - h2 / 2.0;
    double p2mon = 3.0 * (h2 / 2.0 - l2) * scmon * scmon - h2 / 2.0;
    double p3sun = 5.0 / 2.0 * (h3 - 3.0 * l3) * scsun * scsun * scsun + 3.0 / 2.0 * (l3 - h3) * scsun;
    double p3mon = 5.0 / 2.0 * (h3 - 3.0 * l3) * scmon * scmon * scmon + 3.0 / 2.0 * (l3 - h3) * scmon;
    double x2sun = 3.0 * l2 * scsun;
    double x2mon = 3.0 * l2 * scmon;
    double x3sun = 3.0 * l3 / 2.0 * (5.0 * scsun * scsun - 1.0);
    double x3mon = 3.0 * l3 / 2.0 * (5.0 * scmon * scmon - 1.0);

    // Degree 2 scale in metres, falling with the cube of the distance: about 0.16 for the Sun at
    // 1.496e11 m and 0.36 for the Moon at 3.844e8 m. Degree 3 takes one more factor of kRe over
    // distance.
    double fac2sun = kSunRe * std::pow(kRe / rsun, 3);
    double fac2mon = kMoonRe * std::pow(kRe / rmon, 3);
    double fac3sun = fac2sun * (kRe / rsun);
    double fac3mon = fac2mon * (kRe / rmon);

    for (int i = 0; i < 3; ++i) {
        dxtide[i] = fac2sun * (x2sun * xsun[i] / rsun + p2sun * xsta[i] / rsta) +
                    fac2mon * (x2mon * xmon[i] / rmon + p2mon * xsta[i] / rsta) +
                    fac3sun * (x3sun * xsun[i] / rsun + p3sun * xsta[i] / rsta) +
                    fac3mon * (x3mon * xmon[i] / rmon + p3mon * xsta[i] / rsta);
    }

    double xcorsta[3];
    ST1IDIU(xsta, xsun, xmon, fac2sun, fac2mon, xcorsta);
    for (int i = 0; i < 3; ++i) dxtide[i] += xcorsta[i];
    ST1ISEM(xsta, xsun, xmon, fac2sun, fac2mon, xcorsta);
    for (int i = 0; i < 3; ++i) dxtide[i] += xcorsta[i];
    ST1L1(xsta, xsun, xmon, fac2sun, fac2mon, xcorsta);
    for (int i = 0; i < 3; ++i) dxtide[i] += xcorsta[i];

    // Time argument: TT centuries since J2000; statuses are not looked at.
    double djm0 = 0.0, djm = 0.0, deltat = 0.0;
    int status;
    iau_CAL2JD(year, month, day, djm0, djm, status);
    double fhrd = fhr / 24.0;
    // The large constant parts are subtracted first to keep precision. At 2000-01-01 12h the sum
    // is -51544.5 + 51544 + 0.5 = 0.
    double t = ((djm0 - 2451545.0) + djm + fhrd) / 36525.0;
    iau_DAT(year, month, day, fhrd, deltat, status);
    // Shifts the argument from UTC to TT; fhr itself stays in UTC for the rotation angle in
    // STEP2DIU.
    t += (deltat + 32.184) / (3600.0 * 24.0 * 36525.0);

    STEP2DIU(xsta, fhr, t, xcorsta);
    for (int i = 0; i < 3; ++i) dxtide[i] += xcorsta[i];
    STEP2LON(xsta, t, xcorsta);
    for (int i = 0; i < 3; ++i) dxtide[i] += xcorsta[i];
}
