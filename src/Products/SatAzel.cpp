/*
 * Rotates the line of sight from station to satellite into the local frame and takes both angles
 * from its components.
 */
#include "Products/SatAzel.h"

#include <algorithm>
#include <cmath>

#include "Config/Settings.h"

namespace felmar {

void sat_azel(Station& st) {
    const Deploy& d = settings();
    if (st.xyz[0] * st.xyz[1] * st.xyz[2] == 0.0) return;
    const int nsat = std::min({d.nprn, MAXSAT_STA, static_cast<int>(d.satellites.size())});
    for (int i = 0; i < nsat; i++) {
        double* azel = st.sat[i].azel;
        azel[0] = azel[1] = 0.0;
        const double* r = d.satellites[i].posvel;
        // A single zero coordinate counts as no position.
        if (r[0] * r[1] * r[2] == 0.0) continue;
        // the line of sight as a row vector times the local frame: east, north, up
        const double v[3] = {r[0] - st.xyz[0], r[1] - st.xyz[1], r[2] - st.xyz[2]};
        double enu[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < 3; k++)
            for (int m = 0; m < 3; m++) enu[k] += v[m] * st.enu2xyz[m][k];
        // Counted from north through east, in -pi to pi: due east gives pi/2.
        azel[0] = std::atan2(enu[0], enu[1]);
        azel[1] = std::atan(enu[2] / std::sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
    }
}

}  // namespace felmar
