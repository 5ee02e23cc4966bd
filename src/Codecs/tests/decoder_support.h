// Settings and byte fixtures for the stream decoder and stream command tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Utils/Clock.h"

namespace felmar {
class StreamDecoder;
}

namespace dectest {

// Feeds bytes and collects every nonzero result, with m_resume drained
// after each byte as the pump does.
std::vector<int> Feed(felmar::StreamDecoder& d, const std::vector<uint8_t>& bytes);

// A run configured with G05 G12 R07 E11 C11 C06(BDS-2): GPS L1 L2, GLONASS
// L1 L2, Galileo L1 L5, BDS L2 L7 (both BDS rows).
void ConfigureRun();
int SatIndex(const char* id);  // position in the configured list

// One MSM7 GPS epoch (1077) of station id 1 at tow (ms): G05 with 1C and 2L
// and a rough phase-range rate of rate m/s, G20 (not configured) likewise;
// cp moves the fine phase ranges of G05 (units of 2^-31 ms).
std::vector<uint8_t> GpsMsm7(uint32_t tow_ms, int rate, int sync = 0, int64_t cp = 0);
// A 1042 BDS ephemeris of C11 (the fixture values of rtcm_messages.h).
std::vector<uint8_t> Bds1042();

// 0xEA envelopes around RTCM bytes: with check sum (week in the head), or
// without (six filler bytes).
std::vector<uint8_t> EnvelopeEx(const std::string& station, int week, const std::vector<uint8_t>& rtcm);
std::vector<uint8_t> EnvelopeQuma(const std::string& station, const std::vector<uint8_t>& rtcm);

// A short-message frame: message bits after the length field, framed with
// 0xD3, the 10-bit length and the CRC-24Q (computed bit by bit).
struct ShortMessage {
    std::vector<int> bits;
    ShortMessage& u(int n, int64_t v);
    std::vector<uint8_t> frame() const;
};

// The head of a type-1 message (mode 2) with its GPS and BDS masks; the
// satellite blocks follow.
ShortMessage ShortType1(int t0, const std::vector<int>& gps, const std::vector<int>& bds);

// The run of the decoder fuzz targets: ConfigureRun once and a fixed engine
// clock (2024-03-13 10:00:00 UTC) to install with ScopedClock.
felmar::ClockSource* FuzzRun();

// Runs body in a child process with its standard output captured; the
// child's exit status (0 when body returns, 128 when it did not exit).
int RunChild(const std::function<void()>& body, std::string* out);

std::vector<uint8_t> ReadFile(const std::string& path);
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts);

}  // namespace dectest
