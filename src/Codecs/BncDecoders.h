// Stream decoders of the plain-text format (format word "bnc"): observation
// epochs, broadcast ephemeris records and "> ORBIT" / "> CLOCK" SSR blocks.
//
// They are text-format decoders: the pump writes "#" before every record
// start, and a decoder reports the record before a "#" as complete. The last
// record of a stream is therefore reported when the next one begins.
//
// Observation lines: station name (four characters), a blank, the satellite
// id, then labels such as C1C, L1C, S1C, D1C each followed by a number. Per
// station, system and frequency slot the signal attribute is chosen once
// (the first candidate with both phase and range) and kept for the run.
#pragma once

#include <cstdint>
#include <string>

#include "Codecs/StreamDecoder.h"

namespace felmar {

constexpr int BNC_LINE = 1024;
constexpr int BNC_MAXSTA = 1200;  // stations with chosen attributes

class BncObsDecoder : public StreamDecoder {
public:
    BncObsDecoder();
    // SD_OBS when an epoch completed, -1 for an over-long line, else 0.
    int m_inputData(uint8_t byte) override;

private:
    void m_satLine();

    char m_attrLetter[BNC_MAXSTA][7][4] = {};
    int m_attrChosen[BNC_MAXSTA][7][4] = {};
    char m_line[BNC_LINE + 1] = {};
    int m_linePos = 0;
    int m_week = 0;
    int m_inEpoch = 0;
    double m_sow = 0.0;
};

class BncEphDecoder : public StreamDecoder {
public:
    BncEphDecoder();
    // SD_EPH when a record completed and decoded, else 0.
    int m_inputData(uint8_t byte) override;
    // The record collected so far: SD_EPH when it is an ephemeris, else 0.
    int m_decode();
    // Record readers; a record that lacks fields comes back with an empty id.
    static GPSEPH m_parserGpsEph(const char* record);
    static GLSEPH m_parserGlsEph(const char* record);

private:
    bool m_inRecord = false;
    int m_recordLen = 0;
    char m_record[BNC_LINE + 1] = {};
};

class BncSsrDecoder : public StreamDecoder {
public:
    BncSsrDecoder();
    // SD_SSR when a block completed, -1 for an over-long line, else 0.
    int m_inputData(uint8_t byte) override;

private:
    void m_lineEnd();

    bool m_inBlock = false;
    int m_linePos = 0;
    char m_line[BNC_LINE + 1] = {};
};

}  // namespace felmar
