// A small configuration for the wide-lane smoother and solver: GPS on L1/L2
// and Galileo on L1/L5, stations with their local frames, satellites placed
// at chosen elevations, and observations whose Melbourne-Wuebbena value is
// a chosen number of wide-lane cycles.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Frequency.h"
#include "Observations/Rnxobs.h"
#include "test_services.h"

namespace hmwfx {

using namespace felmar;

constexpr double kLight = 299792458.0;
constexpr double kDeg = 0.017453292519943295;
constexpr int kMjd = 59945;  // 2023-01-01
// the Melbourne-Wuebbena combination: wide-lane phase, narrow-lane code
inline const char* kMw = "LL1:1.0_LL2:-1.0_PL1:0.5_PL2:0.5";
inline const char* kMwE = "LL1:1.0_LL5:-1.0_PL1:0.5_PL5:0.5";

inline int row_of(char sys) { return static_cast<int>(std::strchr(SYS, sys) - SYS); }

// GPS G01..Gn then Galileo E01..Em; every satellite's z offset is the same,
// so that it cancels in the combination.
inline void configure(int ngps, int ngal, const std::string& outdir) {
    drop_settings();
    Deploy& d = settings_rw();
    d.nprn = 0;
    d.satellites.clear();
    auto add = [&](char sys, int n) {
        for (int i = 1; i <= n; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "%c%02d", sys, i % 100);
            d.cprn[d.nprn] = d.cprn_type[d.nprn] = name;
            Satellite s;
            std::snprintf(s.cprn, sizeof s.cprn, "%s", name);
            std::snprintf(s.svn, sizeof s.svn, "%03d", (40 + d.nprn) % 1000);
            d.satellites.push_back(s);
            d.nprn++;
        }
    };
    add('G', ngps);
    add('E', ngal);
    std::snprintf(d.system, sizeof d.system, "%s%s", ngps ? "G" : "", ngal ? "E" : "");
    d.nsys = static_cast<int>(std::strlen(d.system));
    const char* names[2][2] = {{"L1", "L2"}, {"L1", "L5"}};
    const int rows[2] = {row_of('G'), row_of('E')};
    for (int k = 0; k < 2; k++) {
        d.nfreq_obs[rows[k]] = d.nfreq_used[rows[k]] = 2;
        for (int j = 0; j < 2; j++) {
            std::snprintf(d.freq_obs[rows[k]][j], 4, "%s", names[k][j]);
            std::snprintf(d.freq_used[rows[k]][j], 4, "%s", names[k][j]);
        }
    }
    for (int i = 0; i < d.nprn; i++) {
        Satellite& s = d.satellites[static_cast<size_t>(i)];
        const int r = row_of(d.cprn[i][0]);
        for (int j = 0; j < 2; j++) {
            s.wavelen_map[d.freq_obs[r][j]] = kLight / freqbytp(i, d.freq_obs[r][j]);
            s.pco[j][2] = 0.8;
        }
    }
    std::snprintf(d.outdir, sizeof d.outdir, "%s", outdir.c_str());
    d.sw_post = true;
    d.interval = 30.0;
    d.start_mjd = kMjd;
    d.start_sod = 0.0;
    d.end_mjd = kMjd;
    d.end_sod = 3600.0;
}

inline Upd_ambconfig setup(const std::string& outfile, const std::string& updfile, double minsec = 300.0,
                           double cutoff_deg = 10.0) {
    Upd_ambconfig c;
    c.mw_freqs['G'] = kMw;
    c.mw_freqs['E'] = kMwE;
    c.ion_freqs['G'] = "PIF(L1,L2)";
    c.cutoff = cutoff_deg * kDeg;
    c.minsec_analyse = minsec;
    c.smooth_outfile = outfile;
    c.updfile = updfile;
    return c;
}

// A station on the ground with its local frame.
inline Station station(const std::string& name, double lat_deg = 40.0, double lon_deg = 116.0) {
    Station st(name);
    const double blh[3] = {lat_deg * kDeg, lon_deg * kDeg, 50.0};
    blhxyz(blh, 0.0, 0.0, st.xyz);
    for (int k = 0; k < 3; k++) st.blh[k] = blh[k];
    rot_enu2xyz(blh[0], blh[1], st.enu2xyz);
    return st;
}

// Puts satellite i at the elevation (degrees) and azimuth seen from st,
// 20000 km away; elevation < -90 removes its position.
inline void place(const Station& st, int i, double elev_deg, double az_deg = 45.0) {
    double* p = settings_rw().satellites[static_cast<size_t>(i)].posvel;
    if (elev_deg < -90.0) {
        p[0] = p[1] = p[2] = 0.0;
        return;
    }
    const double e = elev_deg * kDeg, a = az_deg * kDeg, r = 2.0e7;
    const double enu[3] = {r * std::cos(e) * std::sin(a), r * std::cos(e) * std::cos(a), r * std::sin(e)};
    for (int m = 0; m < 3; m++) {
        p[m] = st.xyz[m];
        for (int k = 0; k < 3; k++) p[m] += st.enu2xyz[m][k] * enu[k];
    }
}

// Observations of satellite i whose Melbourne-Wuebbena value is w cycles:
// equal codes, phases that carry the range plus the wide-lane value on the
// first frequency.
inline void observe(Rnxobs& in, int i, double w, double range = 2.2e7) {
    const Deploy& d = settings();
    const int r = row_of(d.cprn[i][0]);
    const double f1 = freqbytp(i, d.freq_obs[r][0]), f2 = freqbytp(i, d.freq_obs[r][1]);
    in.m_obs[i][0] = range * f1 / kLight + w + 1000.0;
    in.m_obs[i][1] = range * f2 / kLight + 1000.0;
    in.m_obs[i][4] = range;
    in.m_obs[i][5] = range;
}

inline void clear(Rnxobs& in, int i) {
    for (int k = 0; k < 8; k++) in.m_obs[i][k] = 0.0;
}

inline std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace hmwfx
