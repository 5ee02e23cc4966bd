/*
 * Computes ionosphere and troposphere delays, their mapping factors, antenna phase corrections and
 * Sun and Moon positions for given times and directions. Angles are in radians, with azel holding
 * azimuth then elevation and pos holding latitude, longitude and height in metres. The functions
 * keep no state between calls, so the order of calls is free. tropmapf checks the height and hands
 * over to nmf, which builds its factors from interpc and mapf; both antenna functions read their
 * variation tables through interpvar.
 */
#include "Config/Utils/AtmosModels.h"

#include <cmath>
#include <cstring>

#include "Config/Utils/EarthGeom.h"

namespace felmar {

namespace {

constexpr double PI = M_PI, D2R = M_PI / 180.0, R2D = 180.0 / M_PI;
// Metres, so the Sun vector comes out in the same unit as the Moon's, which is scaled by the Earth
// radius.
constexpr double AU = 149597870691.0;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Continued fraction of the Niell mapping functions.
double mapf(double el, double a, double b, double c) {
    // The numerator is the same fraction taken at sinel = 1, so the factor is exactly 1 at the
    // zenith whatever a, b and c are.
    const double sinel = std::sin(el);
    return (1.0 + a / (1.0 + b / (1.0 + c))) / (sinel + (a / (sinel + b / (sinel + c))));
}

// Table value at |latitude| from the rows at 15, 30, ..., 75 degrees.
double interpc(const double* coef, double lat) {
    // Latitude 40 gives i = 2, so the result is 0.333 of coef[1] (30 degrees) plus 0.667 of
    // coef[2] (45 degrees). Below 15 and from 75 degrees on, the end values are held, which also
    // keeps the index inside the five columns.
    const int i = static_cast<int>(lat / 15.0);
    if (i < 1) return coef[0];
    if (i > 4) return coef[4];
    return coef[i - 1] * (1.0 - lat / 15.0 + i) + coef[i] * (lat / 15.0 - i);
}

// Returns the hydrostatic factor and, if gmfw is not null, stores the wet one there. Table rows
// come in threes for a, b and c: hydrostatic means, hydrostatic seasonal amplitudes, then wet
// values, which have no seasonal term.
double nmf(gtime_t time, const double* pos, const double* azel, double* gmfw) {
    static const double coef[][5] = {
        {1.2769934E-3, 1.2683230E-3, 1.2465397E-3, 1.2196049E-3, 1.2045996E-3},
        {2.9153695E-3, 2.9152299E-3, 2.9288445E-3, 2.9022565E-3, 2.9024912E-3},
        {62.610505E-3, 62.837393E-3, 63.721774E-3, 63.824265E-3, 64.258455E-3},
        {0.0000000E-0, 1.2709626E-5, 2.6523662E-5, 3.4000452E-5, 4.1202191E-5},
        {0.0000000E-0, 2.1414979E-5, 3.0160779E-5, 7.2562722E-5, 11.723375E-5},
        {0.0000000E-0, 9.0128400E-5, 4.3497037E-5, 84.795348E-5, 170.37206E-5},
        {5.8021897E-4, 5.6794847E-4, 5.8118019E-4, 5.9727542E-4, 6.1641693E-4},
        {1.4275268E-3, 1.5138625E-3, 1.4572752E-3, 1.5007428E-3, 1.7599082E-3},
        {4.3472961E-2, 4.6729510E-2, 4.3908931E-2, 4.4626982E-2, 5.4736038E-2}};
    static const double aht[] = {2.53E-5, 5.49E-3, 1.14E-3};  // height correction
    const double el = azel[1], lat = pos[0] * R2D, hgt = pos[2];
    // At or below the horizon both factors are zero, which also keeps 1 / sin(el) further down
    // from dividing by zero.
    if (el <= 0.0) {
        if (gmfw) *gmfw = 0.0;
        return 0.0;
    }
    // the year's phase, half a year later in the south
    const double y = (time2doy(time) - 28.0) / 365.25 + (lat < 0.0 ? 0.5 : 0.0);
    const double cosy = std::cos(2.0 * PI * y), alat = std::fabs(lat);
    double ah[3], aw[3];
    for (int i = 0; i < 3; i++) {
        ah[i] = interpc(coef[i], alat) - interpc(coef[i + 3], alat) * cosy;
        aw[i] = interpc(coef[i + 6], alat);
    }
    // Height correction of the hydrostatic factor, per kilometre of station height. It vanishes at
    // the zenith, where both terms in the bracket equal 1.
    const double dm = (1.0 / std::sin(el) - mapf(el, aht[0], aht[1], aht[2])) * hgt / 1e3;
    if (gmfw) *gmfw = mapf(el, aw[0], aw[1], aw[2]);
    return mapf(el, ah[0], ah[1], ah[2]) + dm;
}

// Variation at an angle on a grid of 19 values.
double interpvar(double ang, const double* var, double step) {
    // An angle of 12 with step 5 gives a = 2.4, hence 0.6 of var[2] plus 0.4 of var[3]. Nineteen
    // values span 0 to 90 degrees at step 5 and 0 to 18 at step 1; beyond the last, var[18] is
    // held.
    const double a = ang / step;
    const int i = static_cast<int>(a);
    if (i < 0) return var[0];
    if (i >= 18) return var[18];
    return var[i] * (1.0 - a + i) + var[i + 1] * (a - i);
}

}  // namespace

// Broadcast (Klobuchar) ionosphere delay in metres. ion holds four amplitude coefficients followed
// by four period coefficients; a null pointer or eight zeros selects the built-in set.
double ionmodel(gtime_t t, const double* ion, const double* pos, const double* azel) {
    static const double ion_default[] = {0.1118E-07, -0.7451E-08, -0.5961E-07, 0.1192E-06,
                                         0.1167E+06, -0.2294E+06, -0.1311E+06, 0.1049E+07};
    if (pos[2] < -1E3 || azel[1] <= 0) return 0.0;
    double norm = 0.0;
    for (int i = 0; i < 8; i++) norm += ion ? ion[i] * ion[i] : 0.0;
    if (!ion || std::sqrt(norm) <= 0.0) ion = ion_default;
    // earth centred angle (semi-circle)
    const double psi = 0.0137 / (azel[1] / PI + 0.11) - 0.022;
    // subionospheric latitude/longitude (semi-circle)
    double phi = pos[0] / PI + psi * std::cos(azel[0]);
    // The limit of 0.416 semicircles, about 75 degrees, keeps cos(phi * PI) in the longitude step
    // well away from zero.
    if (phi > 0.416) phi = 0.416;
    else if (phi < -0.416) phi = -0.416;
    const double lam = pos[1] / PI + psi * std::sin(azel[0]) / std::cos(phi * PI);
    // geomagnetic latitude (semi-circle)
    phi += 0.064 * std::cos((lam - 1.617) * PI);
    int week;
    double tt = 43200.0 * lam + time2gpst(t, &week);
    // Wraps local time into one day; floor rather than truncation makes this work for negative
    // values from western longitudes too.
    tt -= std::floor(tt / 86400.0) * 86400.0;
    const double f = 1.0 + 16.0 * std::pow(0.53 - azel[1] / PI, 3.0);
    double amp = ion[0] + phi * (ion[1] + phi * (ion[2] + phi * ion[3]));
    double per = ion[4] + phi * (ion[5] + phi * (ion[6] + phi * ion[7]));
    amp = amp < 0.0 ? 0.0 : amp;
    per = per < 72000.0 ? 72000.0 : per;
    // Phase from the daily peak at 50400 s, 14:00 local time. Outside |x| < 1.57 just the constant
    // 5 ns remains, about 1.5 m before the slant factor f.
    const double x = 2.0 * PI * (tt - 50400.0) / per;
    return CLIGHT * f *
           (std::fabs(x) < 1.57 ? 5E-9 + amp * (1.0 + x * x * (-0.5 + x * x / 24.0)) : 5E-9);
}

double ionmapf(const double* pos, const double* azel) {
    constexpr double HION = 350000.0;
    // From the shell height upwards no slant factor applies; below it the asin argument stays
    // under 1.
    if (pos[2] >= HION) return 1.0;
    return 1.0 / std::cos(std::asin((RE_WGS84 + pos[2]) / (RE_WGS84 + HION) * std::sin(PI / 2.0 - azel[1])));
}

// Writes the latitude and longitude where the ray crosses a shell at height hion and returns the
// slant factor there. re and hion must share one unit. rp is the sine of the zenith angle at that
// point and ap the angle at the Earth's centre between station and point.
double ionppp(const double* pos, const double* azel, double re, double hion, double* posp) {
    const double rp = re / (re + hion) * std::cos(azel[1]);
    const double ap = PI / 2.0 - azel[1] - std::asin(rp);
    const double sinap = std::sin(ap), tanap = std::tan(ap);
    const double cosaz = std::cos(azel[0]);
    posp[0] = std::asin(std::sin(pos[0]) * std::cos(ap) + std::cos(pos[0]) * sinap * cosaz);
    // Poleward of 70 degrees the ray can pass over the pole, putting the point on the far side;
    // asin cannot express that, so the longitude is taken from pos[1] + PI. The result is not
    // wrapped to one turn.
    if ((pos[0] > 70.0 * D2R && tanap * cosaz > std::tan(PI / 2.0 - pos[0])) ||
        (pos[0] < -70.0 * D2R && -tanap * cosaz > std::tan(PI / 2.0 + pos[0])))
        posp[1] = pos[1] + PI - std::asin(sinap * std::sin(azel[0]) / std::cos(posp[0]));
    else
        posp[1] = pos[1] + std::asin(sinap * std::sin(azel[0]) / std::cos(posp[0]));
    return 1.0 / std::sqrt(1.0 - rp * rp);
}

double tropmodel(gtime_t, const double* pos, const double* azel, double humi) {
    constexpr double temp0 = 15.0;  // sea-level temperature (C)
    // Heights outside -100 m to 10 km and satellites at or below the horizon yield zero delay.
    // Heights between -100 m and 0 are then treated as sea level.
    if (pos[2] < -100.0 || 1E4 < pos[2] || azel[1] <= 0) return 0.0;
    const double hgt = pos[2] < 0.0 ? 0.0 : pos[2];
    const double pres = 1013.25 * std::pow(1.0 - 2.2557E-5 * hgt, 5.2568);
    const double temp = temp0 - 6.5E-3 * hgt + 273.16;
    const double e = 6.108 * humi * std::exp((17.15 * temp - 4684.0) / (temp - 38.45));
    const double z = PI / 2.0 - azel[1];
    // Saastamoinen hydrostatic part: at sea level and 45 degrees latitude the zenith value is
    // 0.0022768 * 1013.25, about 2.31 m. Humidity enters just the wet part, so humi = 0 leaves
    // this term alone.
    const double trph = 0.0022768 * pres / (1.0 - 0.00266 * std::cos(2.0 * pos[0]) - 0.00028 * hgt / 1E3) / std::cos(z);
    const double trpw = 0.002277 * (1255.0 / temp + 0.05) * e / std::cos(z);
    return trph + trpw;
}

double tropmapf(gtime_t time, const double* pos, const double* azel, double* mapfw) {
    if (pos[2] < -1000.0 || pos[2] > 20000.0) {
        if (mapfw) *mapfw = 0.0;
        return 0.0;
    }
    return nmf(time, pos, azel, mapfw);
}

void antmodel(const pcv_t* pcv, const double* del, const double* azel, int opt, double* dant) {
    const double cosel = std::cos(azel[1]);
    const double e[3] = {std::sin(azel[0]) * cosel, std::cos(azel[0]) * cosel, std::sin(azel[1])};
    for (int i = 0; i < NFREQPCV; i++) {
        double off[3];
        for (int j = 0; j < 3; j++) off[j] = pcv->off[i][j] + del[j];
        // An offset towards the satellite shortens the path, hence the minus sign. The variation
        // table runs over zenith angle, so elevation 60 degrees reads entry 6; with opt zero it is
        // left out.
        dant[i] = -dot3(off, e) + (opt ? interpvar(90.0 - azel[1] * R2D, pcv->var[i], 5.0) : 0.0);
    }
}

// Variation alone, without the offset that antmodel includes. nadir is in radians and the table
// has one-degree steps.
void antmodel_s(const pcv_t* pcv, double nadir, double* dant) {
    for (int i = 0; i < NFREQPCV; i++) dant[i] = interpvar(nadir * R2D, pcv->var[i], 1.0);
}

// Earth-fixed Sun and Moon positions in metres; each of the three output pointers may be null.
// Both bodies are first placed in the inertial equatorial frame, then rotated together.
void sunmoonpos(gtime_t tutc, const double* erpv, double* rsun, double* rmoon, double* gmst) {
    static const double ep2000[] = {2000, 1, 1, 12, 0, 0};
    const gtime_t tut = timeadd(tutc, erpv[2]);
    // Julian centuries since J2000, on the time scale shifted by erpv[2] seconds. The series below
    // take their degrees from this t.
    const double t = timediff(tut, epoch2time(ep2000)) / 86400.0 / 36525.0;
    double f[5];
    ast_args(t, f);
    const double eps = 23.439291 - 0.0130042 * t;
    const double sine = std::sin(eps * D2R), cose = std::cos(eps * D2R);
    double sun[3] = {0}, moon[3] = {0};
    if (rsun) {
        const double Ms = 357.5277233 + 35999.05034 * t;
        const double ls = 280.460 + 36000.770 * t + 1.914666471 * std::sin(Ms * D2R) + 0.019994643 * std::sin(2.0 * Ms * D2R);
        const double rs = AU * (1.000140612 - 0.016708617 * std::cos(Ms * D2R) - 0.000139589 * std::cos(2.0 * Ms * D2R));
        const double sinl = std::sin(ls * D2R), cosl = std::cos(ls * D2R);
        sun[0] = rs * cosl;
        sun[1] = rs * cose * sinl;
        sun[2] = rs * sine * sinl;
    }
    if (rmoon) {
        const double lm = 218.32 + 481267.883 * t + 6.29 * std::sin(f[0]) - 1.27 * std::sin(f[0] - 2.0 * f[3]) +
                          0.66 * std::sin(2.0 * f[3]) + 0.21 * std::sin(2.0 * f[0]) - 0.19 * std::sin(f[1]) -
                          0.11 * std::sin(2.0 * f[2]);
        const double pm = 5.13 * std::sin(f[2]) + 0.28 * std::sin(f[0] + f[2]) - 0.28 * std::sin(f[2] - f[0]) -
                          0.17 * std::sin(f[2] - 2.0 * f[3]);
        // The bracket is the Moon's parallax in degrees; its mean of 0.9508 corresponds to about
        // 384,400 km.
        const double rm =
            RE_WGS84 / std::sin((0.9508 + 0.0518 * std::cos(f[0]) + 0.0095 * std::cos(f[0] - 2.0 * f[3]) +
                                 0.0078 * std::cos(2.0 * f[3]) + 0.0028 * std::cos(2.0 * f[0])) *
                                D2R);
        const double sinl = std::sin(lm * D2R), cosl = std::cos(lm * D2R);
        const double sinp = std::sin(pm * D2R), cosp = std::cos(pm * D2R);
        moon[0] = rm * cosp * cosl;
        moon[1] = rm * (cose * cosp * sinl - sine * sinp);
        moon[2] = rm * (sine * cosp * sinl + cose * sinp);
    }
    double U[9], gmst_;
    // Runs even when neither position is wanted, because gmst comes from it. It takes the
    // unshifted tutc along with erpv.
    eci2ecef(tutc, erpv, U, &gmst_);
    // U is column-major: r = U * eci
    for (int i = 0; i < 3; i++) {
        if (rsun) rsun[i] = U[i] * sun[0] + U[i + 3] * sun[1] + U[i + 6] * sun[2];
        if (rmoon) rmoon[i] = U[i] * moon[0] + U[i + 3] * moon[1] + U[i + 6] * moon[2];
    }
    if (gmst) *gmst = gmst_;
}

}  // namespace felmar
