// Shared set-up of the orbit tests: a small engine configuration (leap-second
// table, empty pattern table, folders without dashes), fixture writers and a
// recording adapter.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Orbits/OrbitClkAdapter.h"
#include "Orbits/PreciseRecords.h"
#include "test_services.h"

namespace orbtest {

// A fresh folder under /tmp (no dashes in its name); removed by the guard.
struct Folder {
    Folder();
    std::shared_ptr<testsupport::TempDir> dir_;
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

// Serves one connection on 127.0.0.1 with the given bytes and holds it open
// until destroyed; with a gate, the bytes go out once it is set.
class Peer {
public:
    explicit Peer(std::string bytes, const std::atomic<bool>* gate = nullptr);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    std::string command() const { return "TCPCLI@RTCM3=127.0.0.1:" + std::to_string(m_port); }
    std::atomic<size_t> m_sent{0};

private:
    std::string m_bytes;
    int m_sock = -1;
    int m_port = 0;
    const std::atomic<bool>* m_gate;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Bit fields most significant bit first, and the CRC-24Q of RTCM 3.
uint64_t bits(const uint8_t* b, int pos, int len);
int64_t sbits(const uint8_t* b, int pos, int len);
uint32_t crc24q(const uint8_t* b, size_t n);

// One GPS satellite of a combined orbit and clock message (1060).
struct Corr {
    int iode;
    double orb[6];  // radial, along, cross (m), rates (m/s)
    double clk[3];  // m, m/s, m/s^2
};

// Every 1060 of a capture, by epoch (GPS seconds of week) and PRN: the
// message layout and scale factors of the RTCM 3 SSR standard, read straight
// from the bits of CRC-checked frames.
std::map<int, std::map<int, Corr>> gps_combined(const std::string& bytes);

}  // namespace orbtest
