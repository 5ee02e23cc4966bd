// Stream decoders of the receiver formats (RTCM 2, RTCM 3, BINEX, u-blox,
// SkyTraq, RT17): the codec of the format word does the message decoding;
// these turn its epochs into packs and its ephemerides into GPSEPH/GLSEPH.
#pragma once

#include <memory>
#include <string>

#include "Codecs/FormatCodec.h"
#include "Codecs/StreamDecoder.h"

namespace felmar {

// Observation streams: reports epochs (SD_OBS, the pack keyed by the station
// name) and the ephemerides the stream also carries (SD_EPH).
class BinaryObsDecoder : public StreamDecoder {
public:
    // A format word outside the table, or one this build has no codec for,
    // ends the process.
    BinaryObsDecoder(const std::string& station, const std::string& format);
    ~BinaryObsDecoder() override;
    int m_inputData(uint8_t byte) override;
    int m_resume() override;
    int m_finish() override;
    const hunt_stats_t* m_framing() const override { return &m_codec->m_framing(); }
    void m_setname(const std::string& station) { m_station = station; }
    int m_format() const { return m_code; }

private:
    int m_take(int ret);
    int m_code = -1;
    std::string m_station;
    std::unique_ptr<FormatCodec> m_codec;
};

// Ephemeris streams: every decoded ephemeris, repeated ones included; epochs
// are reported as 0.
class BinaryEphDecoder : public StreamDecoder {
public:
    explicit BinaryEphDecoder(const std::string& format);
    ~BinaryEphDecoder() override;
    int m_inputData(uint8_t byte) override;
    int m_resume() override;
    int m_finish() override;
    const hunt_stats_t* m_framing() const override { return &m_codec->m_framing(); }
    int m_format() const { return m_code; }

private:
    int m_take(int ret);
    int m_code = -1;
    std::unique_ptr<FormatCodec> m_codec;
};

}  // namespace felmar
