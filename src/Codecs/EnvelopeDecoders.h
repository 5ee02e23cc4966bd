// Decoders of 0xEA envelopes: several stations' RTCM 3 on one channel, each
// envelope naming its station. Packs are keyed by the envelope's station id.
//
// With check sum (RtcmExObsDecoder), big-endian fields:
//   0xEA | L (16 bits) | station id (4 chars) | GPS week (16 bits) |
//   RTCM 3 bytes (L - 6) | CRC-24Q of bytes 0..L+2 in a 32-bit field
// Without check sum (RtcmQUMAObsDecoder):
//   0xEA | T, the whole length (16 bits) | station id (4 chars) | 6 bytes not
//   read | RTCM 3 bytes up to byte T-1
// An envelope holds at most 4095 bytes. The RTCM state runs on across
// envelopes, so a frame may be split between two of them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "Codecs/FrameHunt.h"
#include "Codecs/StreamDecoder.h"

struct rtcm_t;

namespace felmar {

constexpr int ENVELOPE_MAX = 4095;

class EnvelopeDecoder : public StreamDecoder {
public:
    ~EnvelopeDecoder() override;
    int m_inputData(uint8_t byte) override;
    // The rest of an envelope whose ephemeris was reported first, then the
    // envelopes the bytes fed hold beyond the one reported.
    int m_resume() override;
    int m_finish() override;
    const hunt_stats_t* m_framing() const override { return &m_hunt.stats; }
    // The RTCM 3 frames inside the envelopes.
    const hunt_stats_t* m_innerFraming() const;
    // Decodes the collected envelope: SD_OBS when an epoch completed, SD_EPH
    // when an ephemeris was taken (the bytes behind it then wait for
    // m_resume), else 0.
    int m_decode();

    // Envelopes refused for their check sum and for their length.
    long m_crcErrors() const { return m_badCrc; }
    long m_oversized() const { return m_tooLong; }

protected:
    explicit EnvelopeDecoder(bool checksum);

private:
    // Feeds the envelope's RTCM bytes from m_restPos on, up to an ephemeris.
    int m_decodeRest();
    // The next envelope of the held bytes, decoded; 0 when they hold none.
    int m_nextEnvelope(bool end);
    static int s_rule(const uint8_t* p, int n, int before, void* self);
    // Puts the codec's per-satellite continuity (lock indicators, phase
    // adjustments) of the station in place: one stream carries many stations,
    // and one station's lock times are no measure of another's.
    void m_useStation(const std::string& station);

    struct Continuity {
        std::vector<double> phase;
        std::vector<uint16_t> lock, loss;
    };
    std::map<std::string, Continuity> m_continuity;
    std::string m_stateOf;  // the station whose continuity the codec holds

    bool m_checksum;
    std::unique_ptr<rtcm_t> m_rtcm;
    bool m_rtcmOk = false;
    uint8_t m_frame[ENVELOPE_MAX + 1];
    int m_frameLen = 0;
    hunt_t m_hunt{};
    uint8_t m_huntBuf[2 * (ENVELOPE_MAX + 1)];
    // the RTCM bytes of the envelope being decoded, its station and week
    uint8_t m_rest[ENVELOPE_MAX + 1];
    int m_restPos = 0;
    int m_restLen = 0;
    bool m_restEpoch = false;  // an epoch was completed before the held ephemeris
    bool m_innerEnd = false;   // the input has ended: the RTCM search runs to the end
    std::string m_station;
    int m_week = 0;
    long m_badCrc = 0;
    long m_tooLong = 0;
};

class RtcmExObsDecoder : public EnvelopeDecoder {
public:
    RtcmExObsDecoder() : EnvelopeDecoder(true) {}
};

class RtcmQUMAObsDecoder : public EnvelopeDecoder {
public:
    RtcmQUMAObsDecoder() : EnvelopeDecoder(false) {}
};

}  // namespace felmar
