// Shared set-up of the orbit tests: a small engine configuration (leap-second
// table, empty pattern table, folders without dashes), fixture writers and a
// recording adapter.
#pragma once

#include <string>
#include <vector>

#include "Orbits/OrbitClkAdapter.h"
#include "Orbits/PreciseRecords.h"

namespace orbtest {

// A fresh folder under /tmp (no dashes in its name); removed by the guard.
struct Folder {
    Folder();
    ~Folder();
    std::string path;
    std::string at(const std::string& name) const { return path + "/" + name; }
};

// Configures the engine once: leap seconds (TAI-UTC 37 s from 2017), the
// pattern table, the satellites given (replacing the list), post-processing.
void prepare_engine(const std::vector<std::string>& sats = {});

void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
// Decompresses a gzip file; false when it is absent or unreadable.
bool gunzip(const std::string& src, const std::string& dst);

// Lagrange's form over the given sample times.
double lagrange(const std::vector<double>& ts, const std::vector<double>& ys, double t);
// Seconds of a precise record from 00:00 of day mjd0 (negative before it).
double seconds_from(int mjd0, const felmar::SatPos& s);

// Broadcast state minus an SSR orbit correction (radial, along, cross and
// their rates), with the frame of the RTCM SSR standard built from r x v:
// along = v/|v|, cross = r x v/|r x v|, radial = along x cross.
void ssr_corrected(const double brd[6], const double corr[6], double out[6]);

// A plain healthy GPS ephemeris of day mjd with its reference time at toe_sod.
felmar::GPSEPH gps_eph(const char* sat, int mjd, double toe_sod, int iode);

// Records every ephemeris pushed into it.
class RecordingAdapter : public felmar::OrbitClkAdapter {
public:
    void v_inputEph(felmar::GPSEPH* gps, felmar::GLSEPH* gls) override {
        if (gps) gpsList.push_back(*gps);
        if (gls) glsList.push_back(*gls);
    }
    std::vector<felmar::GPSEPH> gpsList;
    std::vector<felmar::GLSEPH> glsList;
};

}  // namespace orbtest
