/*
 * Gives positions and velocities of the Sun, Moon and planets from a binary JPL ephemeris file,
 * held as Chebyshev coefficients in records of equal time span. Construction opens the file, finds
 * its record spacing and checks its header. A request then goes from pleph through state, which
 * loads the record of the date, to interp, which sums the polynomials. The record buffer, the
 * polynomial values and the last failure text are shared by the calls, so one object can't serve
 * two threads at once. Date and record failures return false with the reason in m_problem, which
 * refuse prints before ending the run.
 */
#include "Models/De405.h"

#include "Models/CelestialEnv.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little, "the ephemeris file is little-endian");

namespace felmar {

De405* De405::s_Instance = nullptr;

namespace {

// Copied bytewise because header values such as the one at offset 2652 don't lie on a multiple of
// eight.
double doubleAt(const unsigned char* rec, size_t off) {
    double v;
    std::memcpy(&v, rec + off, sizeof v);
    return v;
}

int32_t intAt(const unsigned char* rec, size_t off) {
    int32_t v;
    std::memcpy(&v, rec + off, sizeof v);
    return v;
}

// Values per coefficient block: three coordinates or angles, but two for block 11, the nutations.
constexpr int kComponents[13] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3};

}  // namespace

De405::De405() { m_init(); }

De405::~De405() {
    if (m_fp != nullptr) std::fclose(m_fp);
}

// The file's first date, its last date and the days per record, for i = 0, 1 and 2.
double De405::m_ss(int i) const { return doubleAt(m_rec0, 2652 + 8 * static_cast<size_t>(i)); }
double De405::m_au() const { return doubleAt(m_rec0, 2680); }
double De405::m_emrat() const { return doubleAt(m_rec0, 2688); }

void De405::m_init() {
    std::string path;
    if (!cenv::tableFile("jpleph", path)) {
        cenv::trace(4, "[%s,%d]: item = %s,file_table not exist key item\n", "m_init", __LINE__,
                    "jpleph");
        cenv::console("***ERROR(readCommFil):file_table not exist jpleph item \n");
        cenv::fatal();
    }
    if (m_fp != nullptr) std::fclose(m_fp);
    m_path = path;
    m_fp = std::fopen(path.c_str(), "rb");
    if (m_fp == nullptr) {
        cenv::trace(4, "[%s,%d]: file = %s,can't open file\n", "m_init", __LINE__, path.c_str());
        cenv::console("ERROR(pleph): no jpl file %s\n", path.c_str());
        cenv::fatal();
    }
    const bool got0 = std::fread(m_rec0, 1, kRecordBytes, m_fp) == static_cast<size_t>(kRecordBytes);
    // Needs the first record in m_rec0 already, since findStride compares dates with its header.
    m_stride = got0 ? findStride() : kRecordStride;
    const bool got1 = got0 && std::fseek(m_fp, m_stride, SEEK_SET) == 0 &&
                      std::fread(m_rec1, 1, kRecordBytes, m_fp) == static_cast<size_t>(kRecordBytes);
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 3; ++k) m_ipt[i][k] = intAt(m_rec0, 2696 + 4 * static_cast<size_t>(3 * i + k));
    // The first twelve triples end at byte 2696 + 144 = 2840; the thirteenth starts four bytes
    // later and needs its own read.
    for (int k = 0; k < 3; ++k) m_ipt[12][k] = intAt(m_rec0, 2844 + 4 * static_cast<size_t>(k));
    // Data records count from 2, so 0 stands for an empty buffer.
    m_nrl = 0;
    m_usable = got0 && got1 && headerUsable();
    if (!m_usable)
        cenv::console("ERROR(pleph): jpl file %s is short or its header is not usable\n", path.c_str());
}

// Both layouts are in use: the standard one of records 8144 bytes apart and
// the engine's of 32576. The first data record (the third) carries the dates
// of the file's start: the stride that finds them there is the file's.
long De405::findStride() {
    const double ss0 = m_ss(0), ss2 = m_ss(2);
    for (long stride : {kRecordStride, kPackedStride}) {
        double dates[2];
        if (std::fseek(m_fp, 2 * stride, SEEK_SET) != 0 || std::fread(dates, sizeof dates, 1, m_fp) != 1) continue;
        // The tolerance of 1e-6 day is about 0.09 s. If neither spacing fits, the standard one is
        // returned and the date check in readRecord turns the records down.
        if (std::fabs(dates[0] - ss0) < 1e-6 && std::fabs(dates[1] - (ss0 + ss2)) < 1e-6) return stride;
    }
    return kRecordStride;
}

// Every coefficient block must lie inside a record and fit the polynomial
// arrays, and the covered span must make sense; otherwise no date is served.
bool De405::headerUsable() {
    m_lastUsed = 2;
    const double ss0 = m_ss(0), ss1 = m_ss(1), ss2 = m_ss(2);
    // Written as negated comparisons so that values that are not numbers fail as well.
    if (!(ss2 > 0) || !(ss1 >= ss0) || !std::isfinite(ss0) || !std::isfinite(ss1)) return false;
    for (int b = 0; b < 13; ++b) {
        const int s = m_ipt[b][0], c = m_ipt[b][1], na = m_ipt[b][2];
        // A block without coefficients is absent from the file, which doesn't make the header
        // unusable.
        if (c <= 0) continue;
        if (s < 1 || c > 18 || na < 1) return false;
        // Block starts count from 1. A start of 3 with 14 coefficients, 3 components and 4
        // sub-intervals ends at 2 + 4*3*14 = 170, so m_buf[169] is its last value.
        const long last = static_cast<long>(s) - 1 + static_cast<long>(na) * kComponents[b] * c;
        if (last > kRecordDoubles) return false;
        m_lastUsed = std::max(m_lastUsed, static_cast<int>(last));
    }
    return true;
}

bool De405::readRecord(long n) {
    if (n == m_nrl) return true;
    // The read overwrites the buffer, so the old number is dropped first; after a failure the next
    // call reads again instead of using a bad record.
    m_nrl = 0;
    if (m_fp == nullptr || std::fseek(m_fp, n * m_stride, SEEK_SET) != 0 ||
        std::fread(m_buf, 1, kRecordBytes, m_fp) != static_cast<size_t>(kRecordBytes)) {
        cenv::console("ERROR(pleph): short read of record %ld of the jpl file\n", n);
        m_problem = "record " + std::to_string(n) + " is missing (the file is cut short)";
        return false;
    }
    // a record overwritten (zeros, text, not-a-number values) would give the
    // bodies anywhere: its dates must be those of its place and its values
    // numbers
    const double from = m_ss(0) + static_cast<double>(n - 2) * m_ss(2), to = from + m_ss(2);
    char why[192] = "";
    if (!(std::fabs(m_buf[0] - from) < 1e-6 && std::fabs(m_buf[1] - to) < 1e-6))
        std::snprintf(why, sizeof(why), "record %ld is damaged: its dates read JD %.9g to %.9g, not JD %.1f to %.1f of "
                      "its place in the file", n, m_buf[0], m_buf[1], from, to);
    for (int i = 2; !*why && i < m_lastUsed; ++i)
        if (!std::isfinite(m_buf[i]))
            std::snprintf(why, sizeof(why), "record %ld is damaged: its value %d is not a number", n, i + 1);
    if (*why) {
        m_problem = why;
        return false;
    }
    m_nrl = n;
    return true;
}

// Gives geocentric states and checks that each distance is possible, which catches damage that
// still leaves finite numbers. Either pointer may be null to skip that body. A false result can
// leave the rejected values in the output.
bool De405::sunAndMoon(double jd, double* sun, double* moon) {
    struct Body {
        int code;
        double* out;
        const char* name;
        double lo, hi;  // km from the Earth's centre, with a margin
    } bodies[] = {{11, sun, "Sun", 1.45e8, 1.54e8}, {10, moon, "Moon", 3.4e5, 4.2e5}};
    for (const Body& b : bodies) {
        if (b.out == nullptr) continue;
        if (!pleph(jd, b.code, 3, b.out)) return false;
        // The limits are in kilometres, while the state is in astronomical units unless m_km is
        // set.
        const double scale = m_km ? 1.0 : m_au();
        const double r = std::sqrt(b.out[0] * b.out[0] + b.out[1] * b.out[1] + b.out[2] * b.out[2]) * scale;
        bool finite = true;
        for (int i = 0; i < 6; ++i) finite = finite && std::isfinite(b.out[i]);
        if (!finite || !(r >= b.lo && r <= b.hi)) {
            char why[192];
            std::snprintf(why, sizeof(why), "record %ld is damaged: it puts the %s %.6g km from the Earth, where it "
                          "never is (%.3g to %.3g km)", static_cast<long>(m_nrl), b.name, r, b.lo, b.hi);
            m_problem = why;
            return false;
        }
    }
    return true;
}

// Splits into a whole part and a fraction from 0 up to 1, for negative numbers too: -3.25 becomes
// -4 and 0.75.
void De405::split(double tt, double* fr) {
    fr[0] = std::trunc(tt);
    fr[1] = tt - fr[0];
    if (tt >= 0 || fr[1] == 0) return;
    fr[0] -= 1;
    fr[1] += 1;
}

void De405::interp(const double* coef, const double* t, int ncf, int ncm, int na, int ifl,
                   double* posvel) {
    // t[0] runs from 0 to 1 over the record. With t[0] = 0.3 and na = 4, temp is 1.2, so l = 1 and
    // tc = -0.6. At t[0] = 1, dt1 is 1, which keeps l on the last sub-interval with tc = 1 instead
    // of stepping past it.
    const double dt1 = std::trunc(t[0]);
    const double temp = na * t[0];
    const int l = static_cast<int>(temp - dt1);
    const double tc = 2.0 * (std::fmod(temp, 1.0) + dt1) - 1.0;

    // The polynomials depend on tc alone, so blocks with the same tc share them and a longer one
    // just extends them. A new tc must reset both counts, or terms of the old one would be summed.
    if (tc != m_pc[1]) {
        m_np = 2;
        m_nv = 3;
        m_pc[1] = tc;
        m_twot = tc + tc;
    }
    if (m_np < ncf) {
        for (int i = m_np; i < ncf; ++i) m_pc[i] = m_twot * m_pc[i - 1] - m_pc[i - 2];
        m_np = ncf;
    }
    for (int i = 0; i < ncm; ++i) {
        double sum = 0;
        for (int j = ncf - 1; j >= 0; --j) sum += m_pc[j] * coef[(l * ncm + i) * ncf + j];
        posvel[i] = sum;
    }
    if (ifl <= 1) return;

    // Turns the slope per unit of tc into one per unit of time: 4 sub-intervals in 32 days give
    // 8/32 = 0.25 per day.
    const double vfac = (na + na) / t[1];
    m_vc[2] = m_twot + m_twot;
    if (m_nv < ncf) {
        for (int i = m_nv; i < ncf; ++i)
            m_vc[i] = m_twot * m_vc[i - 1] + m_pc[i - 1] + m_pc[i - 1] - m_vc[i - 2];
        m_nv = ncf;
    }
    for (int i = 0; i < ncm; ++i) {
        double sum = 0;
        // Stops before j = 0 because the constant term has no slope.
        for (int j = ncf - 1; j > 0; --j) sum += m_vc[j] * coef[(l * ncm + i) * ncf + j];
        posvel[i + ncm] = sum * vfac;
    }
}

bool De405::state(const double* jd, const int* list, double pv[13][6], double* nut) {
    if (!m_usable) {
        m_problem = "the file is short or its header is not usable";
        return false;
    }
    double t1[2], t2[2], t3[2];
    // Keeps the day and its fraction apart for precision, with whole days ending in .5: JD
    // 2451545.25 becomes 2451544.5 and 0.75. The third split carries over when the two fractions
    // add up to a day or more.
    split(jd[0] - 0.5, t1);
    split(jd[1], t2);
    double whole = t1[0] + t2[0] + 0.5;
    split(t1[1] + t2[1], t3);
    whole += t3[0];
    const double frac = t3[1];

    const double ss0 = m_ss(0), ss1 = m_ss(1), ss2 = m_ss(2);
    // written so that a date that is not a number is refused too
    if (!(whole + frac >= ss0 && whole + frac <= ss1)) {
        cenv::console("Requested JED not within ephemeris limits.\n\n");
        char why[128];
        std::snprintf(why, sizeof(why), "the date is outside the file's span, JD %.1f to %.1f", ss0, ss1);
        m_problem = why;
        return false;
    }
    long n = static_cast<long>((whole - ss0) / ss2) + 2;
    // The last date of the file would fall into a record past the end, so it is taken as t[0] = 1
    // of the one before.
    if (whole == ss1) --n;
    double t[2];
    t[0] = (whole - ((n - 2) * ss2 + ss0) + frac) / ss2;
    if (!readRecord(n)) return false;

    double aufac = 1.0;
    if (m_km) {
        t[1] = ss2 * 86400.0;
    } else {
        t[1] = ss2;
        aufac = 1.0 / m_au();
    }

    // The Sun is computed for every request, as planets are given relative to it when m_bary is
    // off. It stays in m_pvsun; pv[10] is the place of the librations.
    interp(&m_buf[m_ipt[10][0] - 1], t, m_ipt[10][1], 3, m_ipt[10][2], 2, m_pvsun);
    for (double& v : m_pvsun) v *= aufac;

    for (int i = 0; i < 10; ++i) {
        if (list[i] == 0) continue;
        interp(&m_buf[m_ipt[i][0] - 1], t, m_ipt[i][1], 3, m_ipt[i][2], list[i], pv[i]);
        for (int j = 0; j < 6; ++j) {
            // The Moon, index 9, is geocentric in the file and so isn't reduced to the Sun.
            if (i < 9 && !m_bary)
                pv[i][j] = pv[i][j] * aufac - m_pvsun[j];
            else
                pv[i][j] *= aufac;
        }
    }
    if (list[10] > 0 && m_ipt[11][1] > 0)
        interp(&m_buf[m_ipt[11][0] - 1], t, m_ipt[11][1], 2, m_ipt[11][2], list[10], nut);
    if (list[11] > 0 && m_ipt[12][1] > 0)
        interp(&m_buf[m_ipt[12][0] - 1], t, m_ipt[12][1], 3, m_ipt[12][2], list[11], pv[10]);
    m_problem.clear();
    return true;
}

// State of target relative to centre; rrd stays zero on failure. Codes 3, 10 and 11 are Earth,
// Moon and Sun, 12 the solar system barycentre and 13 the Earth-Moon barycentre; 14 and 15 ask for
// nutations and librations and ignore the centre.
bool De405::pleph(double jd, int target, int centre, double* rrd) {
    for (int i = 0; i < 6; ++i) rrd[i] = 0;
    m_problem.clear();
    if (target == centre) return true;

    int list[12] = {};
    double pv[13][6] = {};
    const double jed[2] = {jd, 0.0};

    if (target == 14) {
        if (m_ipt[11][1] > 0) {
            list[10] = 2;
            return state(jed, list, pv, rrd);
        }
        cenv::console("***** no nutations on the ephemeris file  ******\n\n");
        m_problem = "the file holds no nutations";
        return false;
    }
    if (target == 15) {
        if (m_ipt[12][1] > 0) {
            list[11] = 2;
            if (!state(jed, list, pv, rrd)) return false;
            for (int i = 0; i < 6; ++i) rrd[i] = pv[10][i];
            return true;
        }
        cenv::console("*****  no librations on the ephemeris file  *****\n\n");
        m_problem = "the file holds no librations";
        return false;
    }
    if (target < 1 || target > 13 || centre < 1 || centre > 13) {
        m_problem = "no body of that code";
        return false;
    }

    // The differences below need barycentric states, so the flag is forced on for this call and
    // put back on both ways out.
    const int bary = m_bary;
    m_bary = 1;
    for (int k : {target, centre}) {
        if (k <= 10) list[k - 1] = 2;
        // The file holds the Earth-Moon barycentre and the geocentric Moon, so Earth and Moon each
        // need both blocks.
        if (k == 10) list[2] = 2;
        if (k == 3) list[9] = 2;
        if (k == 13) list[2] = 2;
    }
    double nut[4] = {};
    if (!state(jed, list, pv, nut)) {
        m_bary = bary;
        return false;
    }

    if (target == 11 || centre == 11)
        for (int i = 0; i < 6; ++i) pv[10][i] = m_pvsun[i];
    if (target == 12 || centre == 12)
        for (int i = 0; i < 6; ++i) pv[11][i] = 0;
    // Must be copied before pv[2] is turned from the barycentre into the Earth.
    if (target == 13 || centre == 13)
        for (int i = 0; i < 6; ++i) pv[12][i] = pv[2][i];

    // True just for Earth and Moon, in either order; the sum rules out 5 and 6, whose product is
    // also 30. The geocentric Moon is then the answer itself, with the Earth at zero.
    if (target * centre == 30 && target + centre == 13) {
        for (int i = 0; i < 6; ++i) pv[2][i] = 0;
    } else {
        // The Earth lies off the barycentre by the Moon's vector over 1 + mass ratio: at 384400 km
        // and a ratio of 81.3, about 4671 km. The Moon is added to the Earth afterwards, so the
        // order of the two steps matters.
        if (list[2])
            for (int i = 0; i < 6; ++i) pv[2][i] -= pv[9][i] / (1.0 + m_emrat());
        if (list[9])
            for (int i = 0; i < 6; ++i) pv[9][i] += pv[2][i];
    }
    for (int i = 0; i < 6; ++i) rrd[i] = pv[target - 1][i] - pv[centre - 1][i];
    m_bary = bary;
    return true;
}

// Reports the reason left by the last request, so it has to come before another one, which would
// clear it. A null or empty station is left out of the message.
void De405::refuse(double jd, const char* station) const {
    const std::string who = station && *station ? std::string(",station = ") + station : std::string();
    cenv::console("[%s,%d]:file = %s,jd = %.5f%s,the Sun and Moon the run needs at that date are not in the JPL "
                  "ephemeris file: %s!\n",
                  "De405", __LINE__, m_path.c_str(), jd, who.c_str(), m_problem.c_str());
    cenv::fatal();
}

}  // namespace felmar
