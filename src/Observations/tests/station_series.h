// A synthetic station: satellites at fixed places in the station's sky
// (chosen elevations and azimuths, 20200 km away), ranges that drift
// smoothly in time, phases and codes on every observed frequency without
// atmosphere, and hooks to inject phase slips, code jumps and gaps.
#pragma once

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Frequency.h"
#include "Observations/Rnxobs.h"

namespace obsfx {

class StationSeries {
public:
    // elev_deg: one elevation per configured satellite, in list order.
    explicit StationSeries(const std::vector<double>& elev_deg) : elev(elev_deg) {
        felmar::Deploy& d = felmar::settings_rw();
        double blh[3], rot[3][3];
        felmar::xyzblh(sta, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blh);
        felmar::rot_enu2xyz(blh[0], blh[1], rot);
        for (size_t i = 0; i < elev.size(); i++) {
            double e = elev[i] * M_PI / 180.0, az = (37.0 * i) * M_PI / 180.0;
            double enu[3] = {std::cos(e) * std::sin(az), std::cos(e) * std::cos(az), std::sin(e)};
            for (int k = 0; k < 3; k++)
                d.satellites[i].posvel[k] =
                    sta[k] + 2.02e7 * (rot[k][0] * enu[0] + rot[k][1] * enu[1] + rot[k][2] * enu[2]);
        }
        phase_extra.assign(elev.size(), std::vector<double>(4, 0.0));
        code_extra.assign(elev.size(), 0.0);
    }

    double range(int i, double t) const { return 2.02e7 + 1000.0 * i + (50.0 + 7.0 * i) * t + 0.002 * t * t; }

    // Fills the record's values for time t (seconds from the series start);
    // satellites listed in gaps have no values.
    void fill(felmar::Rnxobs& r, int mjd, double sod, double t, double code_noise = 0.0) const {
        const felmar::Deploy& d = felmar::settings_rw();
        r.m_clearValues();
        r.m_mjd = mjd;
        r.m_sod = sod;
        for (int k = 0; k < 3; k++) r.m_staXyz[k] = sta[k];
        for (size_t i = 0; i < elev.size(); i++) {
            if (gaps.count(static_cast<int>(i))) continue;
            int row = static_cast<int>(std::strchr(felmar::SYS, d.cprn_type[i][0]) - felmar::SYS);
            double rho = range(static_cast<int>(i), t);
            for (int j = 0; j < d.nfreq_obs[row]; j++) {
                double lam = 299792458.0 / felmar::freqbytp(static_cast<int>(i), d.freq_obs[row][j]);
                r.m_obs[i][j] = rho / lam + 1000.0 * (i + 1) + 100.0 * j + phase_extra[i][j];
                double noise = code_noise * std::sin(1.7 * t + 2.3 * i + 0.9 * j);
                r.m_obs[i][4 + j] = rho + code_extra[i] + noise;
            }
        }
    }

    double sta[3] = {-2148744.0, 4426641.0, 4044656.0};
    std::vector<double> elev;
    std::vector<std::vector<double>> phase_extra;  // cycles added from now on
    std::vector<double> code_extra;                // m added to every code
    std::map<int, bool> gaps;
};

}  // namespace obsfx
