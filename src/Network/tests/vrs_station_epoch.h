// A reference station's epoch for the VRS tests and benchmark: GPS
// satellites G01.. on L1 and L2, codes 100 km apart, phases 1000 cycles
// above them. Header-only, without the test framework.
#pragma once

#include <cstdio>
#include <string>

#include "Config/Settings.h"
#include "Network/VrsObsPack.h"

namespace vrsnet {

// n GPS satellites G01.. observed on two frequencies, epochs every second.
inline void gps_satellites(int n) {
    felmar::Deploy& d = felmar::settings_rw();
    d.nprn = n;
    d.satellites.clear();
    d.satellites.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", i + 1);
        d.cprn[i] = id;
        d.cprn_type[i] = "GPS";
        std::snprintf(d.satellites[i].cprn, sizeof(d.satellites[i].cprn), "%s", id);
    }
    for (int k = 0; k < felmar::MAXSYS; k++) d.nfreq_obs[k] = 2;
    d.interval = 1.0;
}

// The station's epoch of those satellites (owned by the caller).
inline felmar::VrsObsPack* gps_epoch(const std::string& name, int mjd, double sod, int n) {
    auto* p = new felmar::VrsObsPack();
    p->name = name;
    p->mjd = mjd;
    p->sod = sod;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < 2; j++) {
            p->obs[i][4 + j] = 2.1e7 + 1.0e5 * i + j;
            p->obs[i][j] = p->obs[i][4 + j] / (j ? 0.2442102134 : 0.1902936728) + 1000.0;
            p->snr[i][j] = 45.0;
            std::snprintf(p->code[i][j], 4, "%s", j ? "L2W" : "L1C");
            std::snprintf(p->code[i][4 + j], 4, "%s", j ? "C2W" : "C1C");
        }
    return p;
}

}  // namespace vrsnet
