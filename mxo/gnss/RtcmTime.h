#pragma once
// Epoch times of RTCM 3 messages: a time of week or a GLONASS time of day
// placed near a reference time.
#include <cstdint>

#include "gnss/GnssTypes.h"
#include "utils/Bits.h"

namespace gnss {

// the reference's GPS week plus tow ms, moved by one week when tow lies more
// than half a week from the reference; the zero reference means now
Time TOW2Time(const Time& ref, uint32_t towMs);
Time TOW2TimeEx(int week, int64_t towMs);
// How far a live stream's epoch may lead the clock (one running behind) and
// still be of the clock's week.
inline constexpr int64_t kClockLeadMs = 60 * 1000;
// The one date the clock gives a stream that does not date itself: its last
// epoch (the first plus spanMs) at the latest time of its time of week not
// more than kClockLeadMs after now (zero: the clock, GPS scale), its first the
// span before. A recording is never dated into the future, nor a live epoch a
// week back.
Time ClockDatedEpoch(uint32_t firstTowMs, int64_t spanMs = 0, const Time& now = Time());
// GLONASS (Moscow) time of day in ms to the GPS time within half a day of ref
Time GloTOD2Time(const Time& ref, int64_t todMs);

// The one reading of an MSM's epoch field (the 30 bits after the station
// id) of system sys: the GPS time nearest ref (a GPS time; zero: now). GPS,
// Galileo, QZSS, SBAS and NavIC send GPS ms of week, BeiDou its own time of
// week; GLONASS sends a day of week (7: the day nearest ref) and the Moscow
// ms of day, which run on UTC: its GPS time takes GPS-UTC of the epoch's own
// date, not the reference's, so that the epochs after a leap second keep
// their GPS time. leapSecs >= 0: that value instead (a 1013's, where the
// leap-second table ends).
Time MsmEpochTime(uint8_t sys, uint32_t field, const Time& ref, int leapSecs = -1);

// An epoch more than this from the messages around it is far: one such
// message (an epoch field hours or days off) is no time of the stream.
inline constexpr int64_t kFarEpochMs = 3600 * 1000;

// The time a stream has established, for the GLONASS messages without their
// day (7): one message far from the latest does not move it, the next that
// agrees with that one does (a gap, a join).
struct StreamHeldTime {
  Time held, last;
  // the reference to read the GLONASS epoch field near: held where the
  // latest is far from it and the field's time of day continues it
  Time DaylessRef(uint32_t gloField, const Time& latest) const;
  // a message's epoch time, as dated
  void Saw(const Time& t);
  void Reset() { held = last = Time(); }
};

// The GPS time of a GLONASS date as 1020 sends it: the four-year interval
// n4 (1: 1996-1999), the Moscow day nt (1..1461) within it and ms of that
// day (Moscow midnight is 21:00 UTC the day before); zero when n4 or nt is
// no date. The leap seconds are the table's on that date.
Time GloDayToGps(int n4, int nt, int64_t msOfDay);

// the epoch time of the MSM or legacy observation message whose body starts
// at bit `start` of buf, without decoding the rest; zero ref = now on the GPS scale
Time DecodeRtcmBufTime(utils::ByteSpan buf, int64_t start, uint8_t sys, const Time& ref);

// Whether a recording can start at t: from the start of GPS time (1980-01-06)
// to the end of 2099. A reference outside gives dates no receiver recorded
// (a start in year 9999 dated the epochs 1815).
bool RecordingTimeInRange(const Time& t);
inline constexpr const char* kRecordingTimeRange = "1980-01-06 to 2099-12-31";

}  // namespace gnss
