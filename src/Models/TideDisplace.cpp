/*
 * Computes a station's tidal displacement as the sum of three vectors built in the terrestrial
 * frame. Both public displacement functions go through tide_terms, which turns the Sun and Moon
 * into that frame and derives two time scales from the GPS epoch: UTC for the solid tide and ocean
 * loading, TT for the mean pole. They then sum the terms, and tide_displace also rotates the sum
 * into the celestial frame. No state is kept here between calls.
 */
#include "Models/TideDisplace.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Config/Utils/Fatal.h"
#include "Models/ModelsEnv.h"
#include "Models/OceanLoading.h"
#include "Models/SolidTide.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// out must not be the same array as v, because each element is written while v is still being
// read.
void mat_vec(const double m[3][3], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// The three contributions, each in the terrestrial frame.
void tide_terms(int mjd, double seconds, const double xsta[3], const double xsun[3], const double xmon[3],
                const double c2t[3][3], const double enu2xyz[3][3], double lat, double lon, double xp, double yp,
                const double ocean[6][11], double solid[3], double pole[3], double load[3]) {
    // Sun and Moon into the terrestrial frame: transposed matrix times vector.
    double sun[3], moon[3];
    // The transpose undoes c2t only because c2t is a pure rotation.
    for (int i = 0; i < 3; ++i) {
        sun[i] = c2t[0][i] * xsun[0] + c2t[1][i] * xsun[1] + c2t[2][i] * xsun[2];
        moon[i] = c2t[0][i] * xmon[0] + c2t[1][i] * xmon[1] + c2t[2][i] * xmon[2];
    }
    double colat = kPi / 2.0 - lat;

    // UTC epoch of the GPS-time epoch.
    int leap = models_env::taiutc(mjd);
    int mjdu;
    double secu;
    // GPS time is TAI - 19 s and UTC is TAI - leap, so the step is 19 - leap: with leap = 37 the
    // epoch moves back 18 s, possibly into the previous day.
    models_env::timinc(mjd, seconds, 19.0 - leap, &mjdu, &secu);
    int year, month, day, hour, minute;
    double sec;
    models_env::mjd2date(mjdu, secu, &year, &month, &day, &hour, &minute, &sec);

    dehanttideinel(xsta, year, month, day, secu / 3600.0, sun, moon, solid);

    // Pole tide about the mean pole, epoch taken as TT.
    double xm, ym;
    // 51.184 s is 19 s from GPS time to TAI plus 32.184 s from TAI to TT.
    mean_pole("IERS2010", mjd + (seconds + 51.184) / 86400.0, &xm, &ym);
    // The y pole coordinate is positive towards 90 degrees west, hence the minus sign in m2.
    double m1 = xp - xm, m2 = -(yp - ym);
    double enu[3];
    // The factors are millimetres per arcsecond of pole offset. At latitude 45 degrees, longitude
    // 0 and m1 = 0.1, up is -33 * 1 * 0.1 = -3.3 mm and north is 0.
    enu[0] = 9.0 * std::cos(colat) * (m1 * std::sin(lon) - m2 * std::cos(lon));
    enu[1] = 9.0 * std::cos(2.0 * colat) * (m1 * std::cos(lon) + m2 * std::sin(lon));
    enu[2] = -33.0 * std::sin(2.0 * colat) * (m1 * std::cos(lon) + m2 * std::sin(lon));
    mat_vec(enu2xyz, enu, pole);
    // Millimetres to metres, to match the other two terms before they are summed.
    for (int i = 0; i < 3; ++i) pole[i] *= 0.001;

    // A station without an ocean-loading entry has an all-zero table: its
    // 342 harmonics would sum to zero.
    double oenu[3] = {0, 0, 0};
    bool loaded = false;
    for (int r = 0; r < 6 && !loaded; ++r)
        for (int c = 0; c < 11 && !loaded; ++c) loaded = ocean[r][c] != 0.0;
    if (loaded) hardisp(mjdu, secu, ocean, 1, 0.0, oenu);
    mat_vec(enu2xyz, oenu, load);
}

}  // namespace

void mean_pole(const char* conventions, double mjd, double* xm, double* ym) {
    *xm = 0.0;
    *ym = 0.0;
    if (std::strstr(conventions, "IERS2003")) {
        double t = (mjd - 51545.0) / 365.25;
        *xm = 0.054 + 0.00083 * t;
        *ym = 0.357 + 0.00395 * t;
    } else if (std::strstr(conventions, "IERS2010")) {
        double t = (mjd - 51544.0) / 365.25;
        static const double xc[4] = {55.974, 1.8243, 0.18413, 0.007024};
        static const double yc[4] = {346.346, 1.7896, -0.10729, -0.000908};
        static const double xl[2] = {23.513, 7.6141};
        static const double yl[2] = {358.891, -0.6287};
        double x, y;
        // The cubic and the line meet at the switch: near t = 10 both give x = 99.654 and y =
        // 352.60 milliarcseconds, so the pole tide has no visible jump there.
        if (mjd < 55197.0) {
            x = xc[0] + t * (xc[1] + t * (xc[2] + t * xc[3]));
            y = yc[0] + t * (yc[1] + t * (yc[2] + t * yc[3]));
        } else {
            x = xl[0] + xl[1] * t;
            y = yl[0] + yl[1] * t;
        }
        *xm = x * 0.001;
        *ym = y * 0.001;
    } else {
        std::printf("ERROR(mean_pole):unknown conventions!\n");
        felmar::fatal_exit(1);
    }
}

void tide_displace_itrs(int mjd, double seconds, const double xsta[3], const double xsun[3], const double xmon[3],
                        const double c2t[3][3], const double enu2xyz[3][3], double lat, double lon, double xp,
                        double yp, const double ocean[6][11], double dxyz[3]) {
    double solid[3], pole[3], load[3];
    tide_terms(mjd, seconds, xsta, xsun, xmon, c2t, enu2xyz, lat, lon, xp, yp, ocean, solid, pole, load);
    for (int i = 0; i < 3; ++i) dxyz[i] = solid[i] + pole[i] + load[i];
}

void tide_displace(int mjd, double seconds, const double xsta[3], const double xsun[3], const double xmon[3],
                   const double c2t[3][3], const double enu2xyz[3][3], double lat, double lon, double xp, double yp,
                   const double ocean[6][11], double dxyz[3]) {
    double solid[3], pole[3], load[3];
    tide_terms(mjd, seconds, xsta, xsun, xmon, c2t, enu2xyz, lat, lon, xp, yp, ocean, solid, pole, load);
    double sum[3];
    for (int i = 0; i < 3; ++i) sum[i] = solid[i] + pole[i] + load[i];
    // The sum needs its own array, since mat_vec cannot work in place.
    mat_vec(c2t, sum, dxyz);
}
