// The codec behind a receiver-format stream decoder: one codec state fed a
// byte at a time, with the stores the decoder converts from.
//
// Format words and codes: "rtcm2"/"RTCM2" 0, "rtcm3"/"RTCM3" 1, "ublox"/"UBLOX"
// 4, "skytraq"/"SKYTRAQ" 7, "binex"/"BINEX" 10, "rt17"/"RT17" 11 (whole word,
// these two cases only). A new receiver codec implements FormatCodec over its
// state and gets its case in make_format_codec; nothing else changes.
#pragma once

#include <cstdint>
#include <memory>

#include "Codecs/CodecRecords.h"

namespace felmar {

class FormatCodec {
public:
    virtual ~FormatCodec() = default;
    // One byte; the codec's result (RTCM_OBS, RTCM_EPH, ... of CodecRecords.h).
    virtual int m_input(uint8_t byte) = 0;
    // The next frame the bytes fed hold beyond those returned: its result,
    // or -2 when they hold none; end: the input has ended.
    virtual int m_resume(bool end) = 0;
    // The frame search's counters.
    virtual const hunt_stats_t& m_framing() const = 0;
    // The epoch that the last RTCM_OBS completed, and its time (GPS time).
    virtual const obs_t& m_obs() const = 0;
    virtual gtime_t& m_time() = 0;
    // The navigation store, and the ephemeris the last RTCM_EPH stored: its
    // satellite number and set offset (0, or MAXSAT_CODEC for the second set).
    virtual const nav_t& m_nav() const = 0;
    virtual int m_ephSat() const = 0;
    virtual int m_ephOffset() const = 0;
};

// The code of a format word; -1 for a word outside the table.
int format_code(const char* word);

// A codec for the code; allEphemerides reports repeated ephemerides too.
// nullptr when this build has no codec for the code.
std::unique_ptr<FormatCodec> make_format_codec(int code, bool allEphemerides);

}  // namespace felmar
