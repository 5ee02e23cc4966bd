// The per-station code residual check, which also re-centres the receiver
// clock of the main system.
#include <cmath>
#include <cstring>
#include <vector>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Qc.h"

namespace felmar {

// Works system by system: gathers one code residual per satellite, lets Qc_omcSystem judge them
// together, then writes its verdicts back to satellite positions through idx. The result is true
// when that call returned true or when the receiver clock was moved, so it can be true with no
// flag set.
bool Qc::Qc_detectRangeOmc(Station* sta, int* flags) {
    const Deploy& d = settings();
    for (int i = 0; i < MAXSAT; i++) flags[i] = 0;
    bool result = false;
    const int nsat = std::min({d.nprn, MAXSAT_STA, static_cast<int>(d.satellites.size())});
    for (int ii = 0; ii < d.nsys && d.system[ii]; ii++) {
        const char* p = std::strchr(SYS, d.system[ii]);
        if (!p) continue;
        const int u = static_cast<int>(p - SYS);
        std::vector<double> x, w;
        std::vector<int> idx;
        for (int i = 0; i < nsat; i++) {
            const char* q = std::strchr(SYS, d.satellites[i].cprn_type[0] ? d.satellites[i].cprn_type[0] : '?');
            if (!q || q - SYS != u) continue;
            const StationSat& s = sta->sat[i];
            const double el = s.azel[1];
            if (el < sta->cutoff) continue;
            double v = 0.0;
            if (std::strstr(d.obscomb, "SF")) {
                v = s.omc[4];
            } else {
                int k1 = -1, k2 = -1;
                if (!getTwoIndexOfValidObs(s.omc, k1, k2)) continue;
                const double f1 = freqbytp(i, d.freq_used[u][k1]), f2 = freqbytp(i, d.freq_used[u][k2]);
                // An f2 of zero or two equal frequencies would divide by zero. The combination
                // below cancels the first-order ionospheric delay: for 1575.42 and 1227.60 MHz, g
                // is about 1.647 and the residuals get the factors 2.546 and -1.546, which sum to
                // 1.
                if (f1 == 0.0 || f2 == 0.0 || f1 == f2) continue;
                const double g = (f1 / f2) * (f1 / f2);
                v = g / (g - 1.0) * s.omc[4 + k1] - 1.0 / (g - 1.0) * s.omc[4 + k2];
            }
            if (v == 0.0 || !std::isfinite(v)) continue;
            x.push_back(v);
            w.push_back(el > 30.0 / 57.29577951308232 ? 1.0 : 1.0 / std::pow(2.0 * std::sin(el), 2));
            idx.push_back(i);
        }
        if (x.empty()) continue;
        const double threshold = (SYS[u] == 'B' || SYS[u] == 'C' || SYS[u] == 'R') ? 80.0 : 50.0;
        std::vector<int> fl(x.size(), 0);
        double mean = 0.0;
        if (Qc_omcSystem(static_cast<int>(x.size()), x.data(), w.data(), fl.data(), threshold, &mean)) {
            for (size_t k = 0; k < idx.size(); k++) flags[idx[k]] = fl[k];
            result = true;
        }
        // mean is in metres, as the division by the speed of light shows: the clock moves for an
        // offset above 1e-7 s, about 30 m, or while it is still zero.
        if (u == d.main_sys && (std::fabs(mean / 299792458.0) > 1e-7 || sta->rclk[u] == 0.0)) {
            sta->rclk[u] += mean;
            result = true;
        }
    }
    return result;
}

}  // namespace felmar
