// A synthetic reference network for the VRS runs: GPS satellites from
// broadcast records placed over the network, the navigation file they read
// back from, three stations and the observations of any point from that
// geometry, with optional planar ionosphere and troposphere fields.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "../../Config/tests/config_fixture.h"

namespace vrsnet {

constexpr double kC = 299792458.0;
constexpr double kF1 = 1575.42e6, kF2 = 1227.60e6;
constexpr int kMjd = 59945;  // 2023-01-01
constexpr int kSats = 8;

struct Point {
    std::string name;
    double blh[3];  // radians, radians, metres
    double xyz[3];
    double clock = 0.0;  // receiver clock offset, s
};

// Slant atmosphere of satellite k at a point: a plane in latitude and
// longitude (metres per radian), the same form for every satellite.
struct Field {
    bool on = false;
    double ion(int k, const Point& p) const;
    double ztd(int k, const Point& p) const;
};

class Network {
public:
    explicit Network(fixture::Config& fx);

    Point master, north, east;
    std::vector<std::string> sats;
    felmar::BrdOrbitClkAdapter truth;  // the records as read back from the written file
    Field field;

    Point at(const std::string& name, double dlat_deg, double dlon_deg) const;
    // Code (m) and phase (cycles) of satellite k on L1 and L2 at the point
    // and epoch; false when the satellite is not computed.
    bool observe(const Point& p, int k, double sod, double code[2], double phase[2]) const;
    // The station's RINEX 3 file of the span, every step seconds.
    std::string rinex(const Point& p, double span, double step) const;
    // Atmosphere files of the baseline a-b over the span (values a minus b).
    void atmosphere_files(const Point& a, const Point& b, double span, double step) const;

    fixture::Config& fx;
};

// Code (m) and phase (cycles) on L1 and L2 of a receiver at xyz whose clock
// reads sod at the true epoch sod - clock, with slant delays ztd and ion (L1)
// and an ambiguity of cycles * (slot + 1) cycles; false without an orbit.
bool observe_with(felmar::BrdOrbitClkAdapter& eph, const char* id, const double xyz[3], double clock, int mjd,
                  double sod, double ztd, double ion, double cycles, double code[2], double phase[2]);

// GPS satellites over a point at a GPS time, for the real-time channels: the
// broadcast records (reference epoch at that time), their RTCM 1019 frames and
// the MSM7 epoch a station observes.
class LiveSky {
public:
    LiveSky(int week, double sow, const double centre_xyz[3]);
    ~LiveSky();
    LiveSky(const LiveSky&) = delete;
    LiveSky& operator=(const LiveSky&) = delete;
    std::string ephemerides() const;
    // Empty when no satellite has an orbit at that time. Each station keeps
    // its encoder, so lock times grow from its first epoch; lli gives
    // satellites (PRN) a loss of lock (1) or a half-cycle ambiguity (2) in
    // this epoch.
    std::string epoch(int station_id, const double xyz[3], int week, double sow,
                      const std::map<int, int>& lli = {}) const;

    std::vector<felmar::GPSEPH> records;
    felmar::BrdOrbitClkAdapter truth;

private:
    mutable std::map<int, rtcm_t*> m_encoders;
};

// The 0xEA envelope with check sum (station id, GPS week) around RTCM 3 bytes.
std::string envelope(const std::string& station, int week, const std::string& rtcm);

// The satellite tables of a GPS-only run: satellites G01 to Gnn, and the
// station lines given (each " NAME K NONE CLK\n") as the stations used.
void gps_satellites(fixture::Config& fx, int n, const std::string& stations = "");

// A troposphere grid file of one constant atmosphere everywhere.
void write_constant_grid(const std::string& path);

// Epochs of a RINEX 3 file we wrote: sod -> satellite -> type -> value.
using Rinex3 = std::map<double, std::map<std::string, std::map<std::string, double>>>;
Rinex3 read_rinex3(const std::string& path);
// The epochs of a RINEX 2.11 observation file (such as the UPC stations')
// with seconds of day in [from, to): the same form.
Rinex3 read_rinex2(const std::string& path, double from, double to);

}  // namespace vrsnet

namespace vrsnet {
// One AlgPack frame of the given type around body, CRC closed.
std::string algpack_frame(uint8_t type, const std::string& body);
// A type-101 request: id, position in degrees and metres, close flag.
std::string request_frame(int id, double lon_deg, double lat_deg, double hgt, int close);
// A place on the ground at a straight-line distance of km from the point,
// along its meridian to the south and on to the far side of the earth.
std::array<double, 3> away_from(const double* from, double km);
}  // namespace vrsnet

class Tropo_vmf1;
namespace vrsnet {
// A constant troposphere grid installed for the whole process (written once).
::Tropo_vmf1* install_constant_grid();
}  // namespace vrsnet
