#include "gnss/RtcmTime.h"

#include <cmath>

namespace gnss {

namespace {
double SecsSince(const Time& a, const Time& b) {
  return double(a.UnixSec() - b.UnixSec()) + double(a.Nanosecond() - b.Nanosecond()) / 1e9;
}
}  // namespace

Time TOW2Time(const Time& ref0, uint32_t towMs) {
  Time ref = (ref0.IsZero() ? Time::Now() : ref0).ToUTC();
  double d = SecsSince(ref, GpsT0());
  int64_t weeks = int64_t(std::floor(d / double(WEEK_SECS)));
  double s = d - double(weeks) * double(WEEK_SECS);
  // the Sunday on or before the reference's date
  Time weekStart = GpsT0().Add(utils::kSecond * (weeks * WEEK_SECS));
  int64_t tow = towMs;
  if (s * 1000 - 302400000.0 > double(tow)) tow += 604800000;
  else if (double(tow) > s * 1000 + 302400000.0) tow -= 604800000;
  return weekStart.Add(utils::kMillisecond * tow);
}

Time ClockDatedEpoch(uint32_t firstTowMs, int64_t spanMs, const Time& now0) {
  const Time now = now0.IsZero() ? GetNowGPST() : now0;
  constexpr int64_t kWeekMs = int64_t(WEEK_SECS) * 1000;
  const int64_t lastTow = ((int64_t(firstTowMs) + spanMs) % kWeekMs + kWeekMs) % kWeekMs;
  // nearest the clock, then back a week when it leads the clock by more than the lead
  Time last = TOW2Time(now, uint32_t(lastTow));
  if (last.After(now.Add(utils::kMillisecond * kClockLeadMs))) last = last.Add(utils::kSecond * -int64_t(WEEK_SECS));
  return last.Add(utils::kMillisecond * -spanMs);
}

bool RecordingTimeInRange(const Time& t) {
  static const Time end = Time::FromCivil(2100, 1, 1, 0, 0, 0, 0, utils::Location::UTC());
  return !t.Before(GpsT0()) && t.Before(end);
}

Time TOW2TimeEx(int week, int64_t towMs) {
  return GpsT0().Add(utils::kSecond * (int64_t(week) * WEEK_SECS)).Add(utils::kMillisecond * towMs);
}

Time GloTOD2Time(const Time& ref0, int64_t todMs) {
  // a time of day without its day: the day nearest the reference
  const Time ref = ref0.IsZero() ? GetNowGPST() : ref0;
  return MsmEpochTime(SYS_GLO, uint32_t(7) << 27 | (uint32_t(todMs) & 0x7FFFFFF), ref);
}

Time MsmEpochTime(uint8_t sys, uint32_t field, const Time& ref0, int leapSecs) {
  const Time ref = ref0.IsZero() ? GetNowGPST() : ref0;
  field &= 0x3FFFFFFF;
  if (sys == SYS_BDS) return TOW2Time(ref, BdsMsmTowToGps(field));
  if (sys != SYS_GLO) return TOW2Time(ref, field);
  // Moscow time is UTC + 3 h: placed first with GPS-UTC of the reference's
  // date, then with that of the epoch's own UTC date where a leap second lies between
  const int refLeap = leapSecs >= 0 ? leapSecs : GpsUtcSecsAt(ref);
  const auto near = uint32_t(std::llround(DecodeGpsTime(ref).second * 1000)) % uint32_t(WEEK_SECS * 1000);
  Time t = TOW2Time(ref, GloMsmTowToGps(uint8_t(field >> 27), field & 0x7FFFFFF, refLeap, near));
  if (leapSecs >= 0) return t;
  const int own = GpsUtcSecsOfUtc(t.Add(utils::kSecond * -refLeap));
  return own == refLeap ? t : t.Add(utils::kSecond * (own - refLeap));
}

Time StreamHeldTime::DaylessRef(uint32_t gloField, const Time& latest) const {
  if (held.IsZero() || latest.IsZero() || (gloField >> 27 & 7u) != 7u) return latest;
  if (std::abs(SecsSince(latest, held)) * 1000 <= double(kFarEpochMs)) return latest;
  const Time t = MsmEpochTime(SYS_GLO, gloField, held);
  return std::abs(SecsSince(t, held)) * 1000 <= double(kFarEpochMs) ? held : latest;
}

void StreamHeldTime::Saw(const Time& t) {
  const auto near = [&t](const Time& a) { return !a.IsZero() && std::abs(SecsSince(t, a)) * 1000 <= double(kFarEpochMs); };
  if (held.IsZero() || near(last) || near(held)) held = t;
  last = t;
}

Time GloDayToGps(int n4, int nt, int64_t msOfDay) {
  if (n4 < 1 || n4 > 31 || nt < 1 || nt > 1461) return Time();
  const Time utc = Time::FromCivil(1996 + 4 * (int64_t(n4) - 1), 1, nt, 0, 0, 0, 0, utils::Location::UTC())
                       .Add(utils::kMillisecond * (msOfDay - 10800000));
  return utc.Add(utils::kSecond * GpsUtcSecsAt(utc.Add(utils::kSecond * GPS_UTC_SECS)));
}

Time DecodeRtcmBufTime(utils::ByteSpan buf, int64_t s, uint8_t sys, const Time& ref0) {
  Time ref = ref0.IsZero() ? Time::Now().ToUTC().Add(utils::kSecond * GPS_UTC_SECS) : ref0;
  // a GLONASS day is left to the reference, as before: a time of day alone
  if (sys == SYS_GLO) return GloTOD2Time(ref, int64_t(utils::GetBitU64(buf, s + 27, 27)));
  return MsmEpochTime(sys, uint32_t(utils::GetBitU64(buf, s + 24, 30)), ref);
}

}  // namespace gnss
