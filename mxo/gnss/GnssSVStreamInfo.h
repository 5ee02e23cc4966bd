#pragma once
// What an RTCM 3 observation stream says about itself beside the MSMs: the
// station (1005/1006, 1033), GLONASS frequency channels (MSM5/7 extended
// satellite info, 1020), GLONASS code-phase biases (1230) and the broadcast
// weeks of its ephemerides. RINEX headers are filled from it and epochs
// without a start time are dated by it.
#include <array>
#include <cstdint>
#include <string>

#include "gnss/GnssTypes.h"
#include "utils/Bits.h"

namespace gnss {

// how much of its own time a stream's epochs wait for it to date itself
// before every writer dates them by the start time or the clock
inline constexpr int64_t kStreamDatingSpanMs = 5 * 60 * 1000;

struct GnssSVStreamInfo {
  static constexpr int8_t kNoChannel = -128;

  bool HasStation = false;  // a 1005 or 1006 was read
  uint16_t StaID = 0;
  std::array<double, 3> Pos{0, 0, 0};  // ECEF metres
  double AntHeight = 0;                // 1006
  bool HasDescriptors = false;         // a 1033 was read
  std::string AntType, AntSerial, RecType, RecFirmware, RecSerial;
  uint16_t DescMsg = 0;    // the message the antenna texts came from: 1007, 1008 or 1033
  uint16_t DescStaID = 0;  // the station id of that message
  // by GLONASS slot 1..63
  std::array<int8_t, 64> GloChannel;
  bool HasGloBias = false;  // a 1230 was read
  // the biases some 1230 gave (bits 3..0: L1 C/A, L1 P, L2 C/A, L2 P), each
  // the last valid value given; the others are unknown
  uint8_t GloBiasMask = 0;
  std::array<double, 4> GloBias{0, 0, 0, 0};  // metres, by signal: L1 C/A, L1 P, L2 C/A, L2 P
  // GPS weeks of the first ephemerides read, as sent; 0 = none yet. Galileo
  // and BDS weeks need no cycle; GPS and QZSS send 10 bits.
  int GalWeek = 0, BdsWeek = 0, GpsWeek = 0;
  // GPS seconds of week (of that week) when each came, else its toe
  double GalToe = 0, BdsToe = 0, GpsToe = 0;
  // An ephemeris whose toe lies across a week's turn from the epoch it came
  // with is sent either way: with the week it was sent in, or its toe's
  // (the epoch then lies in the next or the last week). This says by how
  // many weeks the toe's reading moves the epoch (+1, -1; 0: not across,
  // both readings agree).
  int GalAcross = 0, BdsAcross = 0, GpsAcross = 0;
  // the date of the first GLONASS ephemeris that carries one (1020 with NT
  // and N4): four-year interval, Moscow day, its tk in ms; 0 = none yet
  int GloN4 = 0, GloNT = 0;
  int64_t GloTkMs = 0;
  // the GPS time of the first 1013 that is a date (zero: none yet); it
  // dates the stream only when no ephemeris does while the epochs wait
  Time ParamTime;

  GnssSVStreamInfo() { GloChannel.fill(kNoChannel); }
  bool GloChannelOf(int slot, int& ch) const {
    if (slot < 1 || slot > 63 || GloChannel[size_t(slot)] == kNoChannel) return false;
    ch = GloChannel[size_t(slot)];
    return true;
  }
  // The one date the stream's ephemerides give: a GPS time near them
  // (Galileo, then BDS, then GLONASS, then GPS/QZSS); zero when none was read
  Time EphemerisRefTime() const;
  // whether that date is whole: not a 10-bit GPS week, whose 1024-week cycle
  // a start time may choose
  bool EphemerisDateWhole() const;
  // whether that date rests only on ephemerides across a week's turn from
  // their epochs: a 1013 that dates the stream is then taken before it
  bool EphemerisDateAcross() const;
  bool operator==(const GnssSVStreamInfo&) const = default;
};

// Updates info from one whole frame (0xD3 ... CRC) of message id (1005,
// 1006, 1007, 1008, 1013, 1033, 1230, 1020, GLONASS MSM5/MSM7, ephemerides);
// false when the frame is not one of them or is too short. towMs: the GPS
// ms of week of the observations the frame came among (-1: not known).
// beforeFirst: the frame came before the stream's first epoch, at towMs or
// up to kBeforeFirstEpochMs earlier (a recording cut just after a week's
// turn may begin with what was sent at the end of the week before).
bool GnssSvStreamInfoFromRtcm(GnssSVStreamInfo& info, uint16_t id, utils::ByteSpan frame, int64_t towMs = -1,
                              bool beforeFirst = false);
inline constexpr int64_t kBeforeFirstEpochMs = 60 * 1000;

// The station records of from (1005/1006, the antenna and receiver texts,
// the GLONASS code-phase biases) put into into where from has them; into
// keeps its channels, weeks and dates. A batch conversion gives every header
// the records of the whole recording so, wherever the stream sends them.
void TakeStationRecords(GnssSVStreamInfo& into, const GnssSVStreamInfo& from);

// Wavelength (m) of an SV-model signal from the band of its RINEX code;
// GLONASS FDMA bands need the channel (pass hasChannel false when unknown).
// 0 when the signal has no known carrier.
double GnssSvSignalWaveLen(uint8_t sys, uint8_t svSig, bool hasChannel, int channel);

}  // namespace gnss
