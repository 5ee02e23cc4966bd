// The base of every byte decoder a stream command can select, and the records
// it hands out.
//
// A decoder is fed one byte at a time through m_inputData. When a byte
// completes something the call returns a code and the result waits in one of
// the base records until the next completed result of its kind:
//   SD_OBS  (1)  an observation epoch: m_getObsPack holds one pack per station
//   SD_EPH  (2)  a broadcast ephemeris: m_getType is its system letter, the
//                record is m_getGPSEph ("G", "E", "C", "J") or m_getGLSEph ("R")
//   SD_SSR  (10) an SSR set: m_getType is "A" (orbit and clock), "O" (orbit) or
//                "C" (clock); the sets are m_getSsrOrbit and m_getSsrClk
//   SD_BIAS (20) biases, already written into the bias stores by the decoder
//   0            nothing completed (every other codec result is reported as 0)
// The reader copies what it needs before it feeds the next byte.
//
// A derived decoder overrides m_inputData, m_resume, m_finish, m_framing and
// its destructor only.
// It fills the records through m_setObsData and m_setEphData, which convert
// what a codec state (Codecs/CodecRecords.h) completed, or writes them
// directly (m_type, m_ssrOrb, m_ssrClk, m_packs) when its format is not a
// codec's; m_satIndex places a codec satellite number in the configured list.
// A text-format decoder sets m_bncFormat in its constructor: the pump then
// writes "#" before every record start (before ">" for observations and SSR,
// before upper-case letters for ephemerides) so the decoder knows that the
// record before it is complete. A receiver codec plugs in below the binary
// decoders through FormatCodec (Codecs/FormatCodec.h).
//
// Satellite index: packs and SSR sets are arrays over the configured satellite
// list of the run (settings().cprn, at most 160); a satellite outside the list
// is never stored. Frequency slot k of a satellite is position k of its
// system's "freqobs" list; a signal goes to the slot whose name carries its
// band digit ("L1" takes "1C").
//
// One thread feeds a decoder; it has no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Codecs/CodecRecords.h"
#include "Orbits/EphRecords.h"

namespace felmar {

constexpr int SD_MAXSAT = 160;  // entries of the packs and SSR sets

constexpr int SD_NONE = 0;
constexpr int SD_OBS = 1;
constexpr int SD_EPH = 2;
constexpr int SD_SSR = 10;
constexpr int SD_BIAS = 20;

// One epoch of SSR orbit corrections.
struct SSRORB {
    int week = 0;
    double sow = 0.0;
    int iod[SD_MAXSAT];             // issue of data the correction applies to; -1 none
    double orb[SD_MAXSAT][6] = {};  // radial, along, cross (m), their rates (m/s)
    SSRORB() {
        for (int& v : iod) v = -1;
    }
};

// One epoch of SSR clock corrections.
struct SSRCLK {
    int week = 0;
    double sow = 0.0;
    int iod[SD_MAXSAT];             // as in SSRORB
    double clk[SD_MAXSAT][3] = {};  // c0 (m), c1 (m/s), c2 (m/s^2)
    SSRCLK() {
        for (int& v : iod) v = -1;
    }
};

// One station's observations of one epoch; 0 (and "") where absent.
struct ObsPack {
    double obs[SD_MAXSAT][8];       // phase of slots 0-3 (cycles), range of slots 0-3 (m)
    double snr[SD_MAXSAT][4];       // dB-Hz
    double dop[SD_MAXSAT][4];       // Hz, RINEX sign: positive for an approaching satellite
    char obstype[SD_MAXSAT][8][4];  // "L1C" / "C1C" per value of obs
    uint8_t lli[SD_MAXSAT][4];      // per phase: bit 0 loss of lock, bit 1 half-cycle ambiguity
    int mjd;
    double sod;
    ObsPack() { m_clear(); }
    void m_clear();
};

class StreamDecoder {
public:
    StreamDecoder();
    virtual ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // One byte; SD_NONE, SD_OBS, SD_EPH, SD_SSR or SD_BIAS. The base returns 0.
    virtual int m_inputData(uint8_t byte);
    // A result that the bytes already fed hold beyond the one reported (an
    // envelope with an ephemeris and an epoch): call until it returns 0
    // before the next byte and when the input has no more bytes. The base
    // returns 0.
    virtual int m_resume();
    // The input has ended: what the held bytes still give, one result a call
    // until it returns 0 (a frame still incomplete is refused and the search
    // goes on after its first byte). The base returns 0.
    virtual int m_finish();
    // The counters of the decoder's frame search (frames handed over,
    // candidates refused, bytes skipped); nullptr for a text format.
    virtual const hunt_stats_t* m_framing() const;

    GPSEPH m_getGPSEph() const { return m_gpsEph; }
    GLSEPH m_getGLSEph() const { return m_glsEph; }
    SSRORB m_getSsrOrbit() const { return m_ssrOrb; }
    SSRCLK m_getSsrClk() const { return m_ssrClk; }
    char m_getType() const { return m_type; }
    // The map itself: cleared and refilled by the next epoch.
    std::map<std::string, ObsPack>* m_getObsPack() { return &m_packs; }
    // True for text formats: the pump marks record starts before feeding.
    bool m_isBncFormat() const { return m_bncFormat; }

protected:
    // The epoch of a codec's observation store as the pack of station (which
    // then is the map's only entry). Returns 1.
    int m_setObsData(const obs_t& obs, gtime_t time, const std::string& station);
    // The ephemeris a codec just stored for satellite number sat (set offset
    // 0, or MAXSAT_CODEC for the second set) into m_gpsEph or m_glsEph; the
    // system letter, or ' ' when the satellite is not configured.
    char m_setEphData(const nav_t& nav, int sat, int offset);

    // Position in the configured list of a codec satellite number; -1 none.
    int m_satIndex(int sat) const;

    char m_type = ' ';
    GPSEPH m_gpsEph;
    GLSEPH m_glsEph;
    SSRORB m_ssrOrb;
    SSRCLK m_ssrClk;
    bool m_bncFormat = false;
    std::map<std::string, ObsPack> m_packs;

private:
    // Configured index by codec satellite number, taken at construction (the
    // satellite list does not change after start-up).
    int16_t m_index[MAXSAT_CODEC + 1];
};

}  // namespace felmar
