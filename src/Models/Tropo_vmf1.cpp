#include "Models/Tropo_vmf1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/NumberText.h"
#include "Models/ModelsEnv.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kParams = 8;
enum { P_P = 0, P_T, P_Q, P_DT, P_AH, P_AW, P_TM, P_LA };

// Parameter value with the seasonal terms.
inline double season(const double* c, double cosfy, double sinfy, double coshy, double sinhy) {
    return c[0] + c[1] * cosfy + c[2] * sinfy + c[3] * coshy + c[4] * sinhy;
}

// The grid points (0-based) that the values at a site come from: the four
// around it, or within half a degree of a pole the one of its cell; with the
// distances to the first point in rows and columns (the bilinear weights).
struct Cell {
    int count = 0;
    int idx[4] = {0, 0, 0, 0};
    double dpod = 0.0, dlon = 0.0;
};

Cell cell_of(double lat, double lon) {
    double plon = lon < 0.0 ? (lon + 2.0 * kPi) * 180.0 / kPi : lon * 180.0 / kPi;
    double ppod = (-lat + kPi / 2.0) * 180.0 / kPi;
    int ipod = static_cast<int>(std::floor(ppod + 1.0));
    int ilon = static_cast<int>(std::floor(plon + 1.0));
    double diffpod = ppod - (ipod - 0.5);
    double difflon = plon - (ilon - 0.5);
    if (ipod == 181) ipod = 180;
    if (ilon == 361) ilon = 1;
    if (ilon == 0) ilon = 360;
    // Keep indices inside the grid for inputs outside the usual ranges.
    if (ipod < 1) ipod = 1;
    if (ipod > 180) ipod = 180;
    if (ilon < 1 || ilon > 360) ilon = ((ilon - 1) % 360 + 360) % 360 + 1;
    Cell c;
    if (!(ppod > 0.5 && ppod < 179.5)) {
        c.count = 1;
        c.idx[0] = (ipod - 1) * 360 + ilon - 1;
        return c;
    }
    int ipod1 = ipod + static_cast<int>(Tropo_vmf1::sign(1.0, diffpod));
    int ilon1 = ilon + static_cast<int>(Tropo_vmf1::sign(1.0, difflon));
    if (ilon1 == 361) ilon1 = 1;
    if (ilon1 == 0) ilon1 = 360;
    c.count = 4;
    c.idx[0] = (ipod - 1) * 360 + ilon - 1;
    c.idx[1] = (ipod1 - 1) * 360 + ilon - 1;
    c.idx[2] = (ipod - 1) * 360 + ilon1 - 1;
    c.idx[3] = (ipod1 - 1) * 360 + ilon1 - 1;
    c.dpod = std::fabs(diffpod);
    c.dlon = std::fabs(difflon);
    return c;
}

// What the values of a grid line can be (0-based, after latitude and
// longitude): a mean within lo to hi and its four seasonal amplitudes within
// amp, per quantity; then the undulation and the grid height. A mean also
// differs from at least one of the grid lines beside it by step at most, an
// amplitude by ampStep: a value a few times its neighbours' is a damaged
// digit, not weather. (The amplitude bounds are two to three times the
// largest of the 1-degree grid, the steps two to three times the largest
// difference from the closest neighbour that grid holds.)
struct Bound {
    int first, count;
    const char* what;
    double lo, hi, amp, step, ampStep;
};
constexpr Bound kBounds[] = {
    {2, 5, "pressure, Pa", 30000.0, 120000.0, 3000.0, 30000.0, 400.0},
    {7, 5, "temperature, K", 180.0, 340.0, 60.0, 25.0, 4.0},
    {12, 5, "specific humidity, g/kg", 0.0, 100.0, 40.0, 10.0, 4.0},
    {17, 5, "temperature lapse rate, mK/m", -100.0, 100.0, 40.0, 15.0, 5.0},
    {22, 1, "geoid undulation, m", -200.0, 200.0, 0.0, 30.0, 0.0},
    {23, 1, "grid height, m", -1000.0, 9000.0, 0.0, 4000.0, 0.0},
    {24, 5, "hydrostatic mapping coefficient ah x 1000", 1.0, 1.5, 0.1, 0.05, 0.003},
    {29, 5, "wet mapping coefficient aw x 1000", 0.2, 1.2, 0.2, 0.15, 0.02},
    {34, 5, "water vapour decrease factor", 0.0, 20.0, 5.0, 3.0, 0.8},
    {39, 5, "weighted mean temperature, K", 180.0, 340.0, 50.0, 25.0, 1.5},
};
constexpr int kValues = 42;  // of a line after its latitude and longitude

// The first value of a line outside what it can be, or -1.
int out_of_range(const double* v) {
    for (const Bound& b : kBounds)
        for (int k = 0; k < b.count; ++k) {
            const double x = v[b.first + k];
            if (k == 0 ? !felmar::numtext::within(x, b.lo, b.hi) : !(std::fabs(x) <= b.amp)) return b.first + k;
        }
    return -1;
}

// A line's mean pressure brought down from its grid height to sea level by
// its mean temperature's scale height: real grids give 97975 to 104803 Pa.
// A grid height or a pressure that is not the line's own (a digit changed)
// puts it outside, where each alone may still be within its range.
constexpr double kSeaLevelLo = 94000.0, kSeaLevelHi = 110000.0;
double sea_level_pressure(const double* v) { return v[2] * std::exp(v[23] / (29.27 * v[7])); }

const Bound& bound_of(int value) {
    for (const Bound& b : kBounds)
        if (value >= b.first && value < b.first + b.count) return b;
    return kBounds[0];
}

// The quantity of a value and, for an amplitude, which of the four.
std::string what_of(int value) {
    static const char* term[4] = {"annual cosine", "annual sine", "semiannual cosine", "semiannual sine"};
    const Bound& b = bound_of(value);
    const int k = value - b.first;
    return k == 0 ? std::string(b.what) : std::string(b.what) + ", its " + term[k - 1] + " amplitude";
}

// The latitude and longitude (degrees) of grid point n (0-based).
double lat_of(int n) { return 89.5 - n / 360; }
double lon_of(int n) { return 0.5 + n % 360; }

}  // namespace

Tropo_vmf1* Tropo_vmf1::mInstance = nullptr;

Tropo_vmf1::Tropo_vmf1(const std::string& gridPath)
    : m_grid(static_cast<size_t>(kPoints) * kParams * 5, 0.0), m_undu(kPoints, 0.0), m_hs(kPoints, 0.0) {
    readGrid(gridPath);
}

Tropo_vmf1* Tropo_vmf1::s_getInstance(const std::map<std::string, std::string>& fileTable) {
    static std::once_flag once;
    std::call_once(once, [&] {
        auto it = fileTable.find("gptgrd_w");
        if (it == fileTable.end()) {
            models_env::fatal("[%s,%d]:***ERROR(readCommFil):file_table not exist gptgrd_w item\n", "Tropo_vmf1",
                              __LINE__);
        }
        mInstance = new Tropo_vmf1(it->second);
    });
    return mInstance;
}

Tropo_vmf1* Tropo_vmf1::s_getInstance() {
    return s_getInstance(felmar::settings().file_table);
}

void Tropo_vmf1::readGrid(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        models_env::fatal("[%s,%d]:file = %s,can't open file to read!\n", "Tropo_vmf1", __LINE__, path.c_str());
    }
    m_path = path;
    m_lines.assign(kPoints, Missing);
    m_outOfRange.clear();
    m_spikeAround.clear();
    std::vector<double> means(static_cast<size_t>(kPoints) * kValues, 0.0);  // raw, for the neighbour check
    std::string line;
    std::getline(in, line);  // header
    int n = 0;
    m_badLines = 0;
    for (; n < kPoints && std::getline(in, line); ++n) {
        // Parsed per line so that a damaged line cannot shift the lines after it.
        double v[44] = {0};
        const char* s = line.data();
        const char* const e = s + line.size();
        int got = 0;
        for (; got < 44; ++got) {
            double x = 0.0;
            const char* end = felmar::numtext::read_double(s, e, x);
            // a number runs up to a blank or the line's end: "1O13" is none
            if (!end || !std::isfinite(x) || (end < e && !felmar::numtext::is_blank(*end))) break;
            v[got] = x;
            s = end;
        }
        m_lines[n] = got < 44 ? NotNumbers : Whole;
        // the line number places a line: one that names another place is
        // damaged, and so the file around it (a line lost or split above it)
        if (m_lines[n] == Whole && (std::fabs(v[0] - lat_of(n)) > 1e-6 || std::fabs(v[1] - lon_of(n)) > 1e-6))
            m_lines[n] = OtherPlace;
        // a number no atmosphere has (1e30 for a lost value) is damage too
        if (m_lines[n] == Whole) {
            if (const int bad = out_of_range(v); bad >= 0) {
                m_lines[n] = OutOfRange;
                m_outOfRange[n] = {bad, v[bad]};
            } else if (!felmar::numtext::within(sea_level_pressure(v), kSeaLevelLo, kSeaLevelHi)) {
                m_lines[n] = Unbalanced;
                m_outOfRange[n] = {2, v[2]};
                m_unbalanced[n] = {v[23], sea_level_pressure(v)};
            }
        }
        if (m_lines[n] != Whole) {
            std::memset(v, 0, sizeof(v));
            ++m_badLines;
        }
        std::copy(v + 2, v + 44, means.begin() + static_cast<long>(n) * kValues);
        double* g = &m_grid[static_cast<size_t>(n) * kParams * 5];
        for (int k = 0; k < 5; ++k) {
            g[P_P * 5 + k] = v[2 + k];
            g[P_T * 5 + k] = v[7 + k];
            g[P_Q * 5 + k] = v[12 + k] / 1000.0;
            g[P_DT * 5 + k] = v[17 + k] / 1000.0;
            g[P_AH * 5 + k] = v[24 + k] / 1000.0;
            g[P_AW * 5 + k] = v[29 + k] / 1000.0;
            g[P_LA * 5 + k] = v[34 + k];
            g[P_TM * 5 + k] = v[39 + k];
        }
        m_undu[n] = v[22];
        m_hs[n] = v[23];
    }
    m_linesRead = n;
    findSpikes(means);
    m_badLines += kPoints - n;
    // a grid without one line would give every station a zero atmosphere
    if (m_badLines == kPoints) {
        sayFirstDamaged(0);
        models_env::fatal("[%s,%d]:file = %s,no GPT2w grid line could be read (empty or not a grid)!\n",
                          "Tropo_vmf1", __LINE__, path.c_str());
    }
    // lines no station needs are only said, with the first of them: a station that needs one is refused
    if (m_badLines > 0) {
        models_env::console("[%s,%d]:file = %s,%d of %d grid lines missing or damaged, their values are 0!\n",
                            "Tropo_vmf1", __LINE__, path.c_str(), m_badLines, kPoints);
        sayFirstDamaged(0);
    }
}

void Tropo_vmf1::findSpikes(const std::vector<double>& means) {
    std::vector<int> spikes;
    std::vector<std::pair<double, double>> around;
    for (int n = 0; n < kPoints; ++n) {
        if (m_lines[n] != Whole) continue;
        const int row = n / 360, col = n % 360;
        const int beside[4] = {row > 0 ? n - 360 : -1, row < 179 ? n + 360 : -1, row * 360 + (col + 359) % 360,
                               row * 360 + (col + 1) % 360};
        bool spike = false;
        for (int value = 2; value < 44 && !spike; ++value) {
            const Bound& bd = bound_of(value);
            const double step = value == bd.first ? bd.step : bd.ampStep;
            const double x = means[static_cast<size_t>(n) * kValues + static_cast<size_t>(value - 2)];
            int whole = 0;
            bool close = false;
            double lo = 0, hi = 0;
            for (int m : beside) {
                if (m < 0 || m_lines[m] != Whole) continue;
                const double y = means[static_cast<size_t>(m) * kValues + static_cast<size_t>(value - 2)];
                lo = whole == 0 ? y : std::min(lo, y);
                hi = whole == 0 ? y : std::max(hi, y);
                whole++;
                if (std::fabs(x - y) <= step) close = true;
            }
            if (whole >= 2 && !close) {
                spikes.push_back(n);
                m_outOfRange[n] = {value, x};
                around.emplace_back(lo, hi);
                spike = true;
            }
        }
    }
    // marked after the search, so that a spike does not hide its neighbours
    for (size_t i = 0; i < spikes.size(); ++i) {
        m_lines[spikes[i]] = Spike;
        m_spikeAround[spikes[i]] = around[i];
        double* g = &m_grid[static_cast<size_t>(spikes[i]) * kParams * 5];
        std::fill(g, g + kParams * 5, 0.0);
        m_undu[spikes[i]] = m_hs[spikes[i]] = 0.0;
        ++m_badLines;
    }
}

int Tropo_vmf1::firstBadLine(const double site[3]) const {
    if (!std::isfinite(site[0]) || !std::isfinite(site[1])) return 0;
    const Cell c = cell_of(site[0], site[1]);
    int first = 0;
    for (int l = 0; l < c.count; ++l)
        if (m_lines[c.idx[l]] != Whole && (first == 0 || c.idx[l] + 2 < first)) first = c.idx[l] + 2;
    return first;
}

int Tropo_vmf1::firstDamagedLine() const {
    for (int n = 0; n < kPoints; ++n)
        if (m_lines[n] != Whole) return n + 2;
    return 0;
}

void Tropo_vmf1::sayFirstDamaged(int before) const {
    const int f = firstDamagedLine();
    if (f <= 0 || (before > 0 && f >= before)) return;
    char why[256];
    why_of(f - 2, why, sizeof why);
    models_env::console("[%s,%d]:file = %s,line = %d,the grid's first damaged line: %s (a line lost or given twice "
                        "there shifts every line after it)\n",
                        "Tropo_vmf1", __LINE__, m_path.c_str(), f, why);
}

void Tropo_vmf1::refuse(int line, const double site[3], const char* station) const {
    const int n = line - 2;
    char why[256];
    why_of(n, why, sizeof why);
    // a line lost or given twice above the station's shifts every line after it: the first names the damage
    sayFirstDamaged(line);
    models_env::fatal("[%s,%d]:file = %s,line = %d,station = %s,the GPT2w grid line of %.1f %.1f (latitude, "
                      "longitude) that the troposphere of the station at %.4f %.4f needs is %s!\n",
                      "Tropo_vmf1", __LINE__, m_path.c_str(), line, station && *station ? station : "(not named)",
                      lat_of(n), lon_of(n), site[0] * 180.0 / kPi, site[1] * 180.0 / kPi, why);
}

void Tropo_vmf1::why_of(int n, char* why, size_t size) const {
    if (m_lines[n] == Missing)
        std::snprintf(why, size, "missing: the file ends after line %d", m_linesRead + 1);
    else if (m_lines[n] == NotNumbers)
        std::snprintf(why, size, "damaged: it does not hold 44 numbers");
    else if (m_lines[n] == OtherPlace)
        std::snprintf(why, size, "damaged: it does not hold the latitude and longitude of its place");
    else if (m_lines[n] == Unbalanced) {
        const auto [hs, p0] = m_unbalanced.at(n);
        std::snprintf(why, size,
                      "damaged: its mean pressure %g Pa at its grid height %g m is %.0f Pa at sea level, outside what "
                      "the air can hold (%g to %g Pa)",
                      m_outOfRange.at(n).second, hs, p0, kSeaLevelLo, kSeaLevelHi);
    } else if (m_lines[n] == Spike) {
        const auto [value, x] = m_outOfRange.at(n);
        const auto [lo, hi] = m_spikeAround.at(n);
        std::snprintf(why, size,
                      "damaged: its value %d of 44 (%s) is %g, while the grid lines beside it hold %g to %g",
                      value + 1, what_of(value).c_str(), x, lo, hi);
    } else {
        const auto [value, x] = m_outOfRange.at(n);
        const Bound& b = bound_of(value);
        std::snprintf(why, size, "damaged: its value %d of 44 (%s) is %g, outside what it can be (%g to %g)",
                      value + 1, what_of(value).c_str(), x, value == b.first ? b.lo : -b.amp,
                      value == b.first ? b.hi : b.amp);
    }
}

double Tropo_vmf1::sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

void Tropo_vmf1::saasthyd(double p, double dlat, double dhgt, double* zhd) {
    *zhd = 0.0022768 * p / (1.0 - 0.00266 * std::cos(2.0 * dlat) - 2.8e-7 * dhgt);
}

void Tropo_vmf1::asknewet(double e, double Tm, double lambda, double* zwd) {
    // No vapour, no delay (also where a damaged grid left Tm at 0).
    if (e == 0.0) {
        *zwd = 0.0;
        return;
    }
    *zwd = 1e-6 * (16.522071757053496 + 377600.0 / Tm) * 287.0464353530122 / (1.0 + lambda) / 9.80665 * e;
}

void Tropo_vmf1::vmf1_ht(double ah, double aw, double dmjd, double dlat, double ht, double zd, double* vmf1h,
                         double* vmf1w) {
    double doy = dmjd - 44239.0 + 1.0 - 28.0;
    const double bh = 0.0029, c0h = 0.062;
    double phh, c11h, c10h;
    if (dlat < 0.0) {
        phh = kPi;
        c11h = 0.007;
        c10h = 0.002;
    } else {
        phh = 0.0;
        c11h = 0.005;
        c10h = 0.001;
    }
    double ch = c0h + ((std::cos(doy / 365.25 * 2.0 * kPi + phh) + 1.0) * c11h / 2.0 + c10h) * (1.0 - std::cos(dlat));
    double sine = std::sin(kPi / 2.0 - zd);
    double beta = bh / (sine + ch);
    double gamma = ah / (sine + beta);
    double topcon = 1.0 + ah / (1.0 + bh / (1.0 + ch));
    *vmf1h = topcon / (sine + gamma);

    const double a_ht = 2.53e-5, b_ht = 5.49e-3, c_ht = 1.14e-3;
    double hs_km = ht / 1000.0;
    beta = b_ht / (sine + c_ht);
    gamma = a_ht / (sine + beta);
    topcon = 1.0 + a_ht / (1.0 + b_ht / (1.0 + c_ht));
    double ht_corr_coef = 1.0 / sine - topcon / (sine + gamma);
    *vmf1h += ht_corr_coef * hs_km;

    const double bw = 0.00146, cw = 0.04391;
    beta = bw / (sine + cw);
    gamma = aw / (sine + beta);
    topcon = 1.0 + aw / (1.0 + bw / (1.0 + cw));
    *vmf1w = topcon / (sine + gamma);
}

void Tropo_vmf1::gpt2_1w(double dmjd, const double* dlat, const double* dlon, const double* hell, int nstat, int it,
                         double* p, double* T, double* dT, double* Tm, double* e, double* ah, double* aw, double* la,
                         double* undu) const {
    const double gm = 9.80665, dMtr = 28.965e-3, Rg = 8.3143;
    double dmjd1 = dmjd - 51544.5;
    double cosfy = 0, coshy = 0, sinfy = 0, sinhy = 0;
    if (it != 1) {
        cosfy = std::cos(dmjd1 / 365.25 * 2.0 * kPi);
        coshy = std::cos(dmjd1 / 365.25 * 4.0 * kPi);
        sinfy = std::sin(dmjd1 / 365.25 * 2.0 * kPi);
        sinhy = std::sin(dmjd1 / 365.25 * 4.0 * kPi);
    }

    struct Point {
        double p, T, dT, e, ah, aw, undu, la, Tm;
    };
    // Values of grid point ix (0-based) reduced to the site height.
    auto at_point = [&](int ix, double hgt_ell) {
        const double* g = &m_grid[static_cast<size_t>(ix) * kParams * 5];
        Point r;
        r.undu = m_undu[ix];
        double hgt = hgt_ell - r.undu;
        double T0 = season(g + P_T * 5, cosfy, sinfy, coshy, sinhy);
        double p0 = season(g + P_P * 5, cosfy, sinfy, coshy, sinhy);
        double Q = season(g + P_Q * 5, cosfy, sinfy, coshy, sinhy);
        double dTl = season(g + P_DT * 5, cosfy, sinfy, coshy, sinhy);
        double redh = hgt - m_hs[ix];
        r.T = T0 + dTl * redh - 273.15;
        r.dT = dTl * 1000.0;
        double Tv = T0 * (1.0 + 0.6077 * Q);
        // A point left empty by a damaged grid gives 0, not 0/0.
        r.p = Tv != 0.0 ? (p0 * std::exp(-gm * dMtr / (Rg * Tv) * redh)) / 100.0 : 0.0;
        r.ah = season(g + P_AH * 5, cosfy, sinfy, coshy, sinhy);
        r.aw = season(g + P_AW * 5, cosfy, sinfy, coshy, sinhy);
        r.la = season(g + P_LA * 5, cosfy, sinfy, coshy, sinhy);
        r.Tm = season(g + P_TM * 5, cosfy, sinfy, coshy, sinhy);
        double e0 = Q * p0 / (0.622 + 0.378 * Q) / 100.0;
        r.e = p0 != 0.0 ? e0 * std::pow(100.0 * r.p / p0, r.la + 1.0) : 0.0;
        return r;
    };

    for (int k = 0; k < nstat; ++k) {
        // A site that is not a number has no grid cell: all outputs 0.
        if (!std::isfinite(dlat[k]) || !std::isfinite(dlon[k])) {
            p[k] = T[k] = dT[k] = Tm[k] = e[k] = ah[k] = aw[k] = la[k] = undu[k] = 0.0;
            continue;
        }
        const Cell c = cell_of(dlat[k], dlon[k]);
        Point r;
        if (c.count == 4) {
            Point q[4];
            for (int l = 0; l < 4; ++l) q[l] = at_point(c.idx[l], hell[k]);
            double dnpod1 = c.dpod, dnpod2 = 1.0 - dnpod1;
            double dnlon1 = c.dlon, dnlon2 = 1.0 - dnlon1;
            auto bil = [&](double Point::*m) {
                double r1 = dnpod2 * (q[0].*m) + dnpod1 * (q[1].*m);
                double r2 = dnpod2 * (q[2].*m) + dnpod1 * (q[3].*m);
                return dnlon2 * r1 + dnlon1 * r2;
            };
            r.p = bil(&Point::p);
            r.T = bil(&Point::T);
            r.dT = bil(&Point::dT);
            r.e = bil(&Point::e);
            r.ah = bil(&Point::ah);
            r.aw = bil(&Point::aw);
            r.undu = bil(&Point::undu);
            r.la = bil(&Point::la);
            r.Tm = bil(&Point::Tm);
        } else {
            r = at_point(c.idx[0], hell[k]);
        }
        p[k] = r.p;
        T[k] = r.T;
        dT[k] = r.dT;
        Tm[k] = r.Tm;
        e[k] = r.e;
        ah[k] = r.ah;
        aw[k] = r.aw;
        la[k] = r.la;
        undu[k] = r.undu;
    }
}

void Tropo_vmf1::tropvmf1(int mjd, double sod, double* ah, double* aw, const double site[3], double* zhd, double* zwd,
                          const char* station) {
    double xyz[3];
    models_env::pos2ecef(site, xyz);
    int64_t key = models_env::mjd2time(mjd, sod);

    std::lock_guard<std::mutex> guard(m_lock);
    bool hit = key == m_key &&
               std::fabs(xyz[0] - m_xyz[0]) + std::fabs(xyz[1] - m_xyz[1]) + std::fabs(xyz[2] - m_xyz[2]) < 0.025;
    if (!hit) {
        // zeros of a lost line would pass for a dry, airless atmosphere
        if (m_badLines > 0)
            if (const int line = firstBadLine(site)) refuse(line, site, station);
        Result r;
        gpt2_1w(mjd + sod / 86400.0, &site[0], &site[1], &site[2], 1, 0, &r.p, &r.T, &r.dT, &r.Tm, &r.e, &r.ah, &r.aw,
                &r.la, &r.undu);
        m_res = r;
        m_key = key;
        ++m_evals;
        for (int i = 0; i < 3; ++i) m_xyz[i] = xyz[i];
    }
    *ah = m_res.ah;
    *aw = m_res.aw;
    saasthyd(m_res.p, site[0], site[2], zhd);
    asknewet(m_res.e, m_res.Tm, m_res.la, zwd);
}

double Tropo_vmf1::tropmf(int mjd, double sod, double ah, double aw, const double site[3], double elev,
                          double* mfh) const {
    double h, w;
    vmf1_ht(ah, aw, mjd + sod / 86400.0, site[0], site[2], kPi / 2.0 - elev, &h, &w);
    if (mfh) *mfh = h;
    return w;
}

int64_t Tropo_vmf1::gridEvaluations() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_evals;
}

Tropo_vmf1::Result Tropo_vmf1::lastResult() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_res;
}
