/*
 * Gives slant and vertical electron content along a receiver-to-satellite ray, in TECU, from one
 * of five sources behind the same open, interpolate and close calls: zeros, the eight-coefficient
 * broadcast model, a station file read forward on disk, IONEX grid maps, and a station file held
 * in memory. The ray is cut with a thin shell by cmptIpp, and the cosine of the angle found there
 * ties slant to vertical. Output pointers may be null. An interpolation returns 1 when it has set
 * its values and 0 when it has none for the epoch, satellite or place.
 */
#include "Models/IonAdapter.h"

#include "Config/Utils/NumberText.h"
#include "Models/CelestialEnv.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace felmar {

namespace {

constexpr double kShell = 6821000.0;
constexpr double kClight = 299792458.0;
constexpr double kPi = 3.1415926535897932;
constexpr double kR2d = 180.0 / kPi;

double norm3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Modified Julian day and seconds of a "mjd:sod" text.
void parseDay(const char* day, int& mjd, double& sod) {
    mjd = std::atoi(day);
    const char* colon = std::strchr(day, ':');
    sod = colon != nullptr ? std::atof(colon + 1) : 0.0;
}

// Slant TEC (TECU) of a slant delay (m) at frequency f (Hz).
double delayToTec(double delay, double f) { return delay / 40.28 * f * f / 1e16; }

std::vector<std::string> tokens(const char* line) {
    std::istringstream is(line);
    std::vector<std::string> t;
    std::string w;
    while (is >> w) t.push_back(w);
    return t;
}

}  // namespace

// The name ends a file path built by the openers. An empty name leaves no station, a slash or ".."
// could lead to another directory, and a zero byte would cut the path short at c_str().
bool IonStationNameSafe(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Solves the triangle of earth centre, receiver and satellite. ipp gets latitude and longitude of
// the pierce point and the zenith angle z of the ray there, in radians. The receiver must be
// neither at the origin nor at the satellite, as both distances are divisors.
void cmptIpp(const double* xrec, const double* xsat, double* ipp) {
    const double los[3] = {xsat[0] - xrec[0], xsat[1] - xrec[1], xsat[2] - xrec[2]};
    const double d = norm3(los), r = norm3(xrec), s = norm3(xsat);
    // Law of cosines for the angle at the receiver between the directions to the earth's centre
    // and to the satellite, so overhead is pi, not 0. Rounding can push the quotient just past 1
    // or -1, where acos gives NaN; the clamp prevents that.
    const double c = std::clamp((d * d + r * r - s * s) / (2 * d * r), -1.0, 1.0);
    const double alpha = std::acos(c);
    double dist, z;
    // Straight up, sin(alpha) tends to zero and the sine rule below cannot divide by it; the
    // distance is then just shell radius less receiver radius.
    if (std::fabs(alpha - kPi) < 1e-8) {
        dist = kShell - r;
        z = 0;
    } else {
        // Sine rule in the triangle of centre, receiver and pierce point. A receiver at radius
        // 6371 km looking along the horizon (alpha 90 degrees) gets z = asin(6371/6821), about 69
        // degrees, and dist about 2436 km.
        z = std::asin(r * std::sin(alpha) / kShell);
        dist = std::sin(kPi - alpha - z) * kShell / std::sin(alpha);
    }
    double p[3], blh[3];
    for (int i = 0; i < 3; ++i) p[i] = xrec[i] + dist / d * los[i];
    cenv::xyzblh(p, blh);
    ipp[0] = blh[0];
    ipp[1] = blh[1];
    ipp[2] = z;
}

// ---- none ----

void IonNoneAdapter::v_openIon(const char*) { m_open = true; }
void IonNoneAdapter::v_closeIon() { m_open = false; }

int IonNoneAdapter::v_interpIon(int, double, const char*, double* xrec, double* xsat, double* stec, double* vtec,
                                double* third, double* ipp, double*) {
    if (ipp != nullptr) cmptIpp(xrec, xsat, ipp);
    if (stec != nullptr) *stec = 0;
    if (vtec != nullptr) *vtec = 0;
    if (third != nullptr) *third = 0;
    return 1;
}

// ---- broadcast ----

IonBrdAdapter::IonBrdAdapter(const double* coef) {
    if (coef != nullptr) std::copy(coef, coef + 8, m_coef);
}
void IonBrdAdapter::v_openIon(const char*) {}
void IonBrdAdapter::v_closeIon() {}

// The Klobuchar model of GPS: pos is latitude, longitude (radians) and height (metres), azel
// azimuth and elevation (radians), and the result a slant delay in metres. Dividing by pi turns
// angles into the half circles the coefficients expect. A ray at or below the horizon, or a
// receiver more than 1 km below the ellipsoid, gets 0.
double IonBrdAdapter::ionmodel(gtime_t t, const double* ion, const double* pos, const double* azel) {
    static const double kDefault[8] = {9.313e-9, 1.49e-8, -5.96e-8, -1.192e-7, 88060, 49150, -131100, -327700};
    if (pos[2] < -1e3 || azel[1] <= 0) return 0;
    double n = 0;
    for (int i = 0; i < 8; ++i) n += ion[i] * ion[i];
    // Eight zeros mean that no coefficients were given. The negated comparison sends NaN
    // coefficients to the defaults too.
    if (!(std::sqrt(n) > 0)) ion = kDefault;

    const double E = azel[1] / kPi;
    const double psi = 0.0137 / (E + 0.11) - 0.022;
    double phi = pos[0] / kPi + psi * std::cos(azel[0]);
    phi = std::clamp(phi, -0.416, 0.416);
    const double lam = pos[1] / kPi + psi * std::sin(azel[0]) / std::cos(phi * kPi);
    phi += 0.064 * std::cos((lam - 1.617) * kPi);

    // Local time at the pierce point: half a circle of longitude is 43200 s. At lam = -0.5 and GPS
    // second 3600 this gives -18000, which the floor brings into the day as 68400.
    double tt = 43200 * lam + time2gpst(t, nullptr);
    tt -= std::floor(tt / 86400.0) * 86400.0;

    const double f = 1.0 + 16.0 * std::pow(0.53 - E, 3.0);
    double amp = ion[0] + phi * (ion[1] + phi * (ion[2] + phi * ion[3]));
    double per = ion[4] + phi * (ion[5] + phi * (ion[6] + phi * ion[7]));
    amp = amp < 0 ? 0 : amp;
    per = per < 72000 ? 72000 : per;
    // Phase of a cosine that peaks at 14:00 local time (50400 s). Within 1.57 the cosine is taken
    // from its series; beyond, the constant night value of 5 ns is left. With a period of 72000 s
    // the day part reaches about 17990 s, or 5 hours, to both sides of the peak.
    const double x = 2.0 * kPi * (tt - 50400.0) / per;
    return kClight * f *
           (std::fabs(x) < 1.57 ? 5e-9 + amp * (1.0 + x * x * (-0.5 + x * x / 24.0)) : 5e-9);
}

int IonBrdAdapter::v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                               double* vtec, double* third, double* ipp, double*) {
    gtime_t t;
    t.time = cenv::mjd2time(mjd, sod);
    double pp[3];
    cmptIpp(xrec, xsat, pp);
    if (ipp != nullptr) std::copy(pp, pp + 3, ipp);
    double blh[3], rot[9];
    cenv::xyzblh(xrec, blh);
    cenv::rot_enu2xyz(blh[0], blh[1], rot);
    const double los[3] = {xsat[0] - xrec[0], xsat[1] - xrec[1], xsat[2] - xrec[2]};
    double enu[3];
    for (int k = 0; k < 3; ++k) enu[k] = rot[k] * los[0] + rot[3 + k] * los[1] + rot[6 + k] * los[2];
    // Overhead, hypot is 0 and the quotient becomes infinite, which atan turns into 90 degrees.
    const double azel[2] = {std::atan2(enu[0], enu[1]), std::atan(enu[2] / std::hypot(enu[0], enu[1]))};
    const double delay = ionmodel(t, m_coef, blh, azel);
    double s = 0, v = 0;
    // The delay is converted at the GPS L1 frequency, so other systems, and a null cprn, get zeros
    // but still the return value 1. One metre on L1 is about 6.16 TECU.
    if (cprn != nullptr && cprn[0] == 'G') {
        s = delayToTec(delay, 1.57542e9);
        v = s * std::cos(pp[2]);
    }
    if (stec != nullptr) *stec = s;
    if (vtec != nullptr) *vtec = v;
    if (third != nullptr) *third = 0;
    return 1;
}

// ---- daily slant delays per station ----

IonFixAdapter::IonFixAdapter(const std::string& station) : m_station(station) {}

IonFixAdapter::~IonFixAdapter() {
    if (m_fp != nullptr) std::fclose(m_fp);
}

// Day 7 of 2020 for station ABCD opens /ion_2020007_abcd below the external directory. An unusable
// name or a missing file is reported but does not end the run: the adapter counts as open and
// v_interpIon then finds no correction.
void IonFixAdapter::v_openIon(const char* day) {
    int mjd, year, doy;
    double sod;
    parseDay(day, mjd, sod);
    cenv::mjd2doy(mjd, year, doy);
    if (m_fp != nullptr) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    m_pos = -1;
    m_open = true;
    if (!IonStationNameSafe(m_station)) {
        cenv::consoleLine("[%s,%d]:station = %s,not a usable station name for the ion file!\n", "v_openIon",
                          __LINE__, m_station.c_str());
        return;
    }
    std::string lower = m_station;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char name[64];
    std::snprintf(name, sizeof name, "/ion_%04d%03d_", year, doy);
    const std::string path = cenv::externalDir() + name + lower;
    m_fp = std::fopen(path.c_str(), "r");
    if (m_fp == nullptr) {
        cenv::trace(4, "[%s,%d]: file = %s,can't open ion file to read!\n", "v_openIon", __LINE__, path.c_str());
        cenv::consoleLine("[%s,%d]:file = %s,can't open ion file to read!\n", "v_openIon", __LINE__, path.c_str());
    }
}

void IonFixAdapter::v_closeIon() {
    if (m_fp != nullptr) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    m_open = false;
}

// Works in two passes: the first finds the first line from the saved position that is not older
// than the epoch, the second goes on from there for the station and satellite. A line holds the
// satellite, day and second of day as words 3 to 5 and the slant delay in metres as word 11.
int IonFixAdapter::v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                               double* vtec, double* third, double* ipp, double*) {
    if (stec != nullptr) *stec = 0;
    if (vtec != nullptr) *vtec = 0;
    if (third != nullptr) *third = 0;
    double pp[3];
    cmptIpp(xrec, xsat, pp);
    if (ipp != nullptr) std::copy(pp, pp + 3, ipp);

    // Data lines carry "ION" in columns 3-5 and the station in columns 7-10.
    auto isIon = [](const char* l) { return std::strlen(l) >= 5 && std::strncmp(l + 2, "ION", 3) == 0; };
    char line[1024];
    bool found = false;
    if (m_fp != nullptr) {
        std::clearerr(m_fp);
        std::fseek(m_fp, m_pos >= 0 ? m_pos : 0, SEEK_SET);
        long start = -1;
        for (;;) {
            const long at = std::ftell(m_fp);
            if (std::fgets(line, sizeof line, m_fp) == nullptr) break;
            if (!isIon(line)) continue;
            const auto tk = tokens(line);
            if (tk.size() < 5) continue;
            // Positive while the line is older than the asked epoch. Asked for second 30, a line
            // at 0 gives 30 and is passed; one at 30 gives 0 and stops the search.
            const double diff = (mjd - std::atoi(tk[3].c_str())) * 86400.0 + sod - std::atof(tk[4].c_str());
            if (diff <= 0.01) {
                start = at;
                break;
            }
        }
        if (start >= 0) {
            // The next call starts here, which saves reading the file again but means that epochs
            // must not go back. When no line was late enough, m_pos stays and the next call
            // searches from the old place.
            m_pos = start;
            std::fseek(m_fp, start, SEEK_SET);
            const std::string sta = m_station.substr(0, 4);
            while (std::fgets(line, sizeof line, m_fp) != nullptr) {
                if (!isIon(line) || std::strlen(line) < 10 || std::strncmp(line + 6, sta.c_str(), sta.size()) != 0)
                    continue;
                const auto tk = tokens(line);
                if (tk.size() < 11 || cprn == nullptr || tk[2].compare(0, 3, std::string(cprn).substr(0, 3)) != 0)
                    continue;
                const double diff = (mjd - std::atoi(tk[3].c_str())) * 86400.0 + sod - std::atof(tk[4].c_str());
                // Lines run forward in time, so a match of another epoch means the asked one has
                // no line for this satellite.
                if (std::fabs(diff) > 0.01) break;
                const double s = delayToTec(std::atof(tk[10].c_str()), cenv::firstFrequency(cprn));
                if (stec != nullptr) *stec = s;
                if (vtec != nullptr) *vtec = s * std::cos(pp[2]);
                found = true;
                break;
            }
        }
    }
    if (!found) {
        cenv::consoleLine("[%s,%d]:[%d %7.1lf %s] no ionosphere correction for ion_reply mode!\n", "v_interpIon",
                          __LINE__, mjd, sod, cprn != nullptr ? cprn : "");
        return 0;
    }
    return 1;
}

// ---- IONEX ----

IonPostAdapter::IonPostAdapter()
    : m_tec(static_cast<size_t>(kMaxMaps) * kMaxLat * kMaxLon, 0),
      m_rms(static_cast<size_t>(kMaxMaps) * kMaxLat * kMaxLon, 0),
      m_tecRead(static_cast<size_t>(kMaxMaps) * kMaxLat, 0) {}

IonPostAdapter::~IonPostAdapter() {
    if (m_fp != nullptr) std::fclose(m_fp);
}

void IonPostAdapter::clear() {
    std::fill(m_tec.begin(), m_tec.end(), 0);
    std::fill(m_rms.begin(), m_rms.end(), 0);
    std::fill(m_tecRead.begin(), m_tecRead.end(), 0);
    std::fill(std::begin(m_mapMjd), std::end(m_mapMjd), 0);
    std::fill(std::begin(m_mapSod), std::end(m_mapSod), 0.0);
    m_nmapRead = 0;
    m_nsat = 0;
    m_mjd1 = m_mjd2 = 0;
    m_sod1 = m_sod2 = m_interval = 0;
    m_lat1 = m_lat2 = m_dlat = m_lon1 = m_lon2 = m_dlon = 0;
    m_nmap = m_nlat = m_nlon = 0;
    m_gridOk = false;
    m_lineNo = 0;
    m_badRows = {};
}

void IonPostAdapter::v_openIon(const char* day) {
    int mjd, y, mo, d, h, mi;
    double sod, sec;
    parseDay(day, mjd, sod);
    cenv::mjd2date(mjd, sod, y, mo, d, h, mi, sec);
    const std::string path = cenv::externalDir() + "/" + cenv::patternName("ion", "IONO=codg", y, mo, d, h);
    if (m_fp != nullptr) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    m_fp = std::fopen(path.c_str(), "r");
    if (m_fp == nullptr) {
        cenv::consoleLine("***ERROR(IonPostAdapter):can't open ion post file %s\n", path.c_str());
        cenv::fatal();
    }
    clear();
    m_path = path;
    rdinxfl();
    m_open = true;
}

void IonPostAdapter::v_closeIon() {
    if (m_fp != nullptr) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    m_open = false;
}

double IonPostAdapter::fpIntp(double a, double b, const double* v) {
    return (1 - a) * (1 - b) * v[3] + a * (1 - b) * v[1] + (1 - a) * b * v[2] + a * b * v[0];
}

bool IonPostAdapter::rdinxhd() {
    char line[1024];
    // n fixed fields of width w from column c of a header line (6I6, I6,
    // 2X,3F6.1), each one number and blanks: a value may fill its field
    auto values = [&](int n, double* v, size_t c = 0, size_t w = 6) {
        const char* e = line + std::strcspn(line, "\r\n");
        for (int i = 0; i < n; ++i, c += w) {
            const char* b = line + c;
            if (b + w > e) return false;
            const char* end = numtext::read_double(b, b + w, v[i]);
            if (!end || numtext::skip_blanks(end, b + w) != b + w || !std::isfinite(v[i])) return false;
        }
        return true;
    };
    // a header line that does not read would give another grid or span:
    // the file is refused, naming the line
    long damaged = 0;
    auto epoch = [&](int& mjd, double& sod) {
        using felmar::numtext::whole_within;
        double v[6];
        int y = 0, mo = 0, d = 0;
        if (!values(6, v) || !whole_within(v[0], 1900, 2200, y) || !whole_within(v[1], 1, 12, mo) ||
            !whole_within(v[2], 1, 31, d)) {
            damaged = m_lineNo;
            return;
        }
        mjd = cenv::md_julday(y, mo, d);
        sod = v[3] * 3600.0 + v[4] * 60.0 + v[5];
    };
    auto three = [&](double& a, double& b, double& c) {
        double v[3];
        if (!values(3, v, 2)) {
            damaged = m_lineNo;
            return;
        }
        a = v[0];
        b = v[1];
        c = v[2];
    };
    while (m_fp != nullptr && std::fgets(line, sizeof line, m_fp) != nullptr && ++m_lineNo) {
        if (std::strstr(line, "END OF HEADER") != nullptr) break;
        if (damaged) continue;
        if (std::strstr(line, "EPOCH OF FIRST MAP") != nullptr) {
            epoch(m_mjd1, m_sod1);
        } else if (std::strstr(line, "EPOCH OF LAST MAP") != nullptr) {
            epoch(m_mjd2, m_sod2);
        } else if (std::strstr(line, "INTERVAL") != nullptr) {
            if (!values(1, &m_interval)) damaged = m_lineNo;
        } else if (std::strstr(line, "# OF MAPS IN FILE") != nullptr) {
            std::sscanf(line + 3, "%d", &m_nmap);
        } else if (std::strstr(line, "LAT1 / LAT2 / DLAT") != nullptr) {
            three(m_lat1, m_lat2, m_dlat);
        } else if (std::strstr(line, "LON1 / LON2 / DLON") != nullptr) {
            three(m_lon1, m_lon2, m_dlon);
        } else if (std::strstr(line, "START OF AUX DATA") != nullptr) {
            // Satellite biases of the auxiliary block, in nanoseconds. The first station line ends
            // it; a line that does not read leaves m_nsat where it is, so the next one uses the
            // slot again.
            while (std::fgets(line, sizeof line, m_fp) != nullptr && ++m_lineNo) {
                if (std::strstr(line, "STATION / BIAS / RMS") != nullptr) break;
                if (std::strstr(line, "PRN / BIAS / RMS ") == nullptr || m_nsat >= kMaxSat) continue;
                double b, r;
                if (std::sscanf(line, "%7s%lf%lf", m_satId[m_nsat], &b, &r) != 3) continue;
                m_bias[m_nsat] = b;
                m_biasRms[m_nsat] = r;
                ++m_nsat;
            }
        }
    }
    if (damaged) {
        cenv::consoleLine("***ERROR(IonPostAdapter):file = %s,line = %ld,ionex header line damaged (a value missing "
                          "or not a number), file refused\n",
                          m_path.c_str(), damaged);
        m_gridOk = false;
        return false;
    }
    // From 87.5 to -87.5 in steps of -2.5 there are -175 / -2.5 + 1 = 71 rows. A zero step gives
    // no points and so a refused grid.
    const double nlat = m_dlat != 0 ? (m_lat2 - m_lat1) / m_dlat + 1 : 0;
    const double nlon = m_dlon != 0 ? (m_lon2 - m_lon1) / m_dlon + 1 : 0;
    // The range is checked before the cast, because a double that does not fit an int has no
    // defined conversion.
    m_nlat = std::isfinite(nlat) && nlat >= 1 && nlat < 1e6 ? static_cast<int>(nlat) : 0;
    m_nlon = std::isfinite(nlon) && nlon >= 1 && nlon < 1e6 ? static_cast<int>(nlon) : 0;
    m_gridOk = m_nlat >= 1 && m_nlat <= kMaxLat && m_nlon >= 1 && m_nlon <= kMaxLon;
    if (!m_gridOk)
        cenv::consoleLine("***ERROR(IonPostAdapter):ionex grid of %d x %d points does not fit %d x %d, file refused\n",
                          m_nlat, m_nlon, kMaxLat, kMaxLon);
    return m_gridOk;
}

void IonPostAdapter::rdinxfl() {
    if (!rdinxhd()) return;
    // An interval of 7200 s allows 86400 / 7200 + 1 = 13 maps, both midnights included; without an
    // interval the array size is the limit.
    const int limit = m_interval > 0 ? static_cast<int>(std::min(86400.0 / m_interval + 1, 1e6)) : kMaxMaps;
    char line[1024];
    auto next = [&] {
        if (std::fgets(line, sizeof line, m_fp) == nullptr) return false;
        ++m_lineNo;
        return true;
    };
    // a file cut inside a map: the rows after the cut are not there
    auto cut = [&] {
        cenv::consoleLine("***WARNING(IonPostAdapter):file = %s,line = %ld,the file ends inside a map: the rest of "
                          "the map and the maps after it are missing\n",
                          m_path.c_str(), m_lineNo);
    };
    // Stays set once the first RMS map is met, so the TEC maps must come before the RMS maps. The
    // two kinds are counted apart, both from 0.
    bool rmsMaps = false;
    int ntec = 0, nrms = 0;
    while (next()) {
        if (std::strstr(line, "END OF FILE") != nullptr) break;
        if (std::strstr(line, "START OF RMS MAP") != nullptr) {
            rmsMaps = true;
            continue;
        }
        if (std::strstr(line, "EPOCH OF CURRENT MAP") == nullptr) continue;
        int& count = rmsMaps ? nrms : ntec;
        if (count + 1 > limit || count + 1 > kMaxMaps) {
            cenv::consoleLine("ERROR(rdinxfl):too map maps in ionex!\n");
            cenv::fatal();
        }
        const int k = count++;
        if (!rmsMaps) {
            int y = 0, mo = 0, d = 0, h = 0, mi = 0;
            double s = 0;
            if (std::sscanf(line, "%d%d%d%d%d%lf", &y, &mo, &d, &h, &mi, &s) == 6 && mo >= 1 && mo <= 12 &&
                d >= 1 && d <= 31) {
                m_mapMjd[k] = cenv::md_julday(y, mo, d);
                m_mapSod[k] = h * 3600.0 + mi * 60.0 + s;
            }
            m_nmapRead = count;
        }
        for (int row = 0; row < m_nlat; ++row) {
            if (!next()) return cut();
            if (std::strstr(line, "LAT/LON1/LON2/DLON/H") == nullptr) break;  // map ends early
            // the row's lines of 16 values (I5); a value lost, garbled or
            // 9999 (none) leaves the row out, counted, where it once gave
            // what atoi made of it
            bool whole = true;
            int got = 0;
            // Rounded up: 73 longitudes take (73 + 15) / 16 = 5 lines, four of 16 values and one
            // of 9.
            for (int l = 0; l < (m_nlon + 15) / 16; ++l) {
                if (!next()) return cut();
                const char* e = line + std::strcspn(line, "\r\n");
                for (int c = 0; c < 16 && got < m_nlon; ++c, ++got) {
                    const char* b = line + 5 * c;
                    int v = 0;
                    const char* end = b + 5 <= e ? numtext::read_int(b, b + 5, v) : nullptr;
                    if (!end || numtext::skip_blanks(end, b + 5) != b + 5 || v == 9999) {
                        if (whole) m_badRows.add(m_lineNo);
                        whole = false;
                        // The loop still advances got, so the values after a bad one keep their
                        // own longitudes.
                        continue;
                    }
                    (rmsMaps ? rms(k, row, got) : tec(k, row, got)) = v;
                }
            }
            // rowRead looks at this mark, so the zeros or partial values of a damaged row do not
            // reach an interpolation.
            if (!rmsMaps && whole) m_tecRead[static_cast<size_t>(k) * kMaxLat + row] = 1;
        }
    }
    if (m_badRows.count > 0)
        cenv::consoleLine("***WARNING(IonPostAdapter):file = %s,%ld map rows damaged (a value missing, not a number "
                          "or 9999) left out, the first at line %ld\n",
                          m_path.c_str(), m_badRows.count, m_badRows.first);
}

// The bounds are tested before the mark is read, so v_interpIon may ask for row i + 1 or map k + 1
// past the edge and gets false.
bool IonPostAdapter::rowRead(int map, int row) const {
    return map >= 0 && map < m_nmapRead && row >= 0 && row < m_nlat &&
           m_tecRead[static_cast<size_t>(map) * kMaxLat + row] != 0;
}

// Blends bilinearly in place within the maps before and after the epoch, then linearly in time.
// third gets the satellite's bias in metres (1 ns is about 0.3 m) and keeps the caller's value
// when the file lists none; it is set even if the maps then give no answer.
int IonPostAdapter::v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                                double* vtec, double* third, double* ipp, double*) {
    if (stec != nullptr) *stec = 0;
    if (vtec != nullptr) *vtec = 0;
    if (third != nullptr && cprn != nullptr)
        for (int i = 0; i < m_nsat; ++i)
            if (std::strstr(m_satId[i], cprn) != nullptr) {
                *third = kClight * m_bias[i] * 1e-9;
                break;
            }
    double pp[3];
    cmptIpp(xrec, xsat, pp);
    if (ipp != nullptr) std::copy(pp, pp + 3, ipp);
    const double lat = pp[0] * kR2d;
    double lon = pp[1] * kR2d;
    if (lon > 180) lon -= 360;
    if (mjd < m_mjd1 || mjd > m_mjd2 || std::fabs(lat) > 87.5) {
        cenv::consoleLine("***WARNING(IonPostAdapter:v_interpIon):out range of ionex map!\n");
        return 0;
    }
    bool ok = m_gridOk && m_interval > 0 && m_dlat != 0 && m_dlon != 0;
    int k = 0, i = 0, j = 0;
    if (ok) {
        // floor, unlike a cast, turns a place just outside the grid into -1, which the checks
        // refuse. With m_lat1 87.5 and m_dlat -2.5, latitude 41 gives 18.6 and so row 18; with
        // m_lon1 -180 and m_dlon 5, longitude 12 gives 38.4 and column 38.
        k = static_cast<int>(std::floor((sod - m_sod1) / m_interval));
        i = static_cast<int>(std::floor((lat - m_lat1) / m_dlat));
        j = static_cast<int>(std::floor((lon - m_lon1) / m_dlon));
        ok = rowRead(k, i) && rowRead(k, i + 1) && rowRead(k + 1, i) && rowRead(k + 1, i + 1) && j >= 0 &&
             j + 1 < m_nlon;
    }
    if (!ok) {
        cenv::consoleLine("***WARNING(IonPostAdapter:v_interpIon):incorrect ippLat/Lon: %lf/%lf\n", lat, lon);
        return 0;
    }
    // In the same example row 18 lies at 42.5, so p = (41 - 42.5) / -2.5 = 0.6; column 38 lies at
    // 10, so q = 0.4. Dividing by the signed step keeps both between 0 and 1 on a falling grid
    // too.
    const double p = (lat - (m_lat1 + i * m_dlat)) / m_dlat;
    const double q = (lon - (m_lon1 + j * m_dlon)) / m_dlon;
    // Weight of the earlier map: on the epoch of map k it is 1, halfway to the next map 0.5.
    const double w = 1 - ((mjd - m_mapMjd[k]) * 86400.0 + sod - m_mapSod[k]) / m_interval;
    auto B = [&](int m) {
        // Map values are taken as tenths of a TECU, so 123 is 12.3.
        auto V = [&](int r, int c) { return tec(m, r, c) / 10.0; };
        return (1 - p) * (1 - q) * V(i, j) + (1 - p) * q * V(i, j + 1) + p * (1 - q) * V(i + 1, j) +
               p * q * V(i + 1, j + 1);
    };
    const double v = w * B(k) + (1 - w) * B(k + 1);
    if (vtec != nullptr) *vtec = v;
    if (stec != nullptr) *stec = v / std::cos(pp[2]);
    return 1;
}

// ---- daily slant delays per satellite, in memory ----

IonVtecAdapter::IonVtecAdapter(const std::string& station) : m_station(station) {}

// Here an unusable name or an absent file ends the run, and the station keeps its given case in
// the path.
void IonVtecAdapter::v_openIon(const char* day) {
    int mjd, year, doy;
    double sod;
    parseDay(day, mjd, sod);
    cenv::mjd2doy(mjd, year, doy);
    if (!IonStationNameSafe(m_station)) {
        cenv::consoleLine("[%s,%d]:station = %s,not a usable station name for the ion file!\n", "v_openIon",
                          __LINE__, m_station.c_str());
        cenv::fatal();
    }
    char name[64];
    std::snprintf(name, sizeof name, "/ion/ionambcon_%d%03d_", year, doy);
    m_readIon(cenv::externalDir() + name + m_station);
    m_open = true;
}

// The loaded delays stay in memory; opening another day adds to them.
void IonVtecAdapter::v_closeIon() { m_open = false; }

void IonVtecAdapter::m_readIon(const std::string& path) {
    std::FILE* fp = std::fopen(path.c_str(), "r");
    if (fp == nullptr) {
        cenv::consoleLine("[%s,%d]:file = %s, can't open file to read!\n", "m_readIon", __LINE__, path.c_str());
        cenv::fatal();
    }
    char line[1024];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        char sat[64];
        int mjd;
        double sod, v1, v2;
        if (std::sscanf(line, "%*s%*s%63s%d%lf%lf%lf", sat, &mjd, &sod, &v1, &v2) != 5) continue;
        const int64_t key = cenv::mjd2time(mjd, sod);
        m_delay[key][sat] = v2;
        m_other[key][sat] = v1;
    }
    std::fclose(fp);
}

int IonVtecAdapter::v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                                double* vtec, double* third, double* ipp, double* fifth) {
    if (stec != nullptr) *stec = 0;
    if (vtec != nullptr) *vtec = 0;
    double pp[3];
    cmptIpp(xrec, xsat, pp);
    if (ipp != nullptr) std::copy(pp, pp + 3, ipp);
    // The key is made by the same call as on reading and must match exactly; there is no tolerance
    // as in IonFixAdapter.
    auto e = m_delay.find(cenv::mjd2time(mjd, sod));
    // A return of 0 leaves third and fifth as the caller set them.
    if (e == m_delay.end() || cprn == nullptr) return 0;
    auto s = e->second.find(cprn);
    if (s == e->second.end()) return 0;
    const double tec = delayToTec(s->second, cenv::firstFrequency(cprn));
    if (stec != nullptr) *stec = tec;
    if (vtec != nullptr) *vtec = tec * std::cos(pp[2]);
    if (third != nullptr) *third = 0;
    if (fifth != nullptr) *fifth = 0.05;
    return 1;
}

}  // namespace felmar
