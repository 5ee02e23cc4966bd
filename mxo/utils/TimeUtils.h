#pragma once
// Instants with nanosecond resolution and a location, durations, and the
// text forms and file-name time patterns used across the service host.
#include <cstdint>
#include <compare>
#include <string>
#include <string_view>

namespace utils {

// A signed count of nanoseconds.
struct Duration {
  int64_t ns = 0;
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t n) : ns(n) {}
  constexpr int64_t Nanoseconds() const { return ns; }
  constexpr double Seconds() const { return double(ns) / 1e9; }
  constexpr int64_t WholeSeconds() const { return ns / 1000000000; }
  constexpr int64_t Milliseconds() const { return ns / 1000000; }
  constexpr auto operator<=>(const Duration&) const = default;
  constexpr Duration operator+(Duration o) const { return Duration(ns + o.ns); }
  constexpr Duration operator-(Duration o) const { return Duration(ns - o.ns); }
  constexpr Duration operator-() const { return Duration(-ns); }
  constexpr Duration operator*(int64_t k) const { return Duration(ns * k); }
};
inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1000};
inline constexpr Duration kMillisecond{1000000};
inline constexpr Duration kSecond{1000000000};
inline constexpr Duration kMinute{60LL * 1000000000};
inline constexpr Duration kHour{3600LL * 1000000000};

// Where calendar fields are read: UTC, the process's local zone, or a zone
// with a fixed offset east of UTC.
class Location {
 public:
  enum class Kind : uint8_t { UTC, Local, Fixed };
  Location() = default;
  static Location UTC() { return Location(); }
  static Location Local() { Location l; l.kind_ = Kind::Local; return l; }
  static Location Fixed(std::string name, int32_t offsetSecs);
  Kind kind() const { return kind_; }
  const std::string& Name() const;
  // seconds east of UTC at the given Unix second
  int32_t OffsetAt(int64_t unixSec) const;
  bool operator==(const Location& o) const {
    return kind_ == o.kind_ && (kind_ != Kind::Fixed || (offset_ == o.offset_ && name_ == o.name_));
  }

 private:
  Kind kind_ = Kind::UTC;
  int32_t offset_ = 0;
  std::string name_;
};

struct Civil {
  int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;
  int yday = 1;  // 1..366
  int wday = 1;  // 0 = Sunday
};

class Time {
 public:
  // the zero time: 0001-01-01 00:00:00 UTC
  static constexpr int64_t kZeroUnix = -62135596800LL;
  Time() = default;
  static Time Now();
  static Time Unix(int64_t sec, int64_t nsec = 0, const Location& loc = Location::Local());
  static Time UnixNano(int64_t ns, const Location& loc = Location::Local());
  // from calendar fields read in loc; no range check (fields may overflow)
  static Time FromCivil(int64_t y, int mon, int d, int h, int mi, int s, int32_t ns, const Location& loc);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t UnixSec() const { return sec_; }
  int64_t UnixNanos() const { return sec_ * 1000000000LL + nsec_; }
  int32_t Nanosecond() const { return nsec_; }
  const Location& Loc() const { return loc_; }
  Time In(const Location& loc) const { Time t = *this; t.loc_ = loc; return t; }
  Time ToUTC() const { return In(Location::UTC()); }
  Time ToLocal() const { return In(Location::Local()); }
  Civil Fields() const;
  int32_t Offset() const { return loc_.OffsetAt(sec_); }

  Time Add(Duration d) const;
  Duration Sub(const Time& o) const;  // saturating
  bool Before(const Time& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(const Time& o) const { return o.Before(*this); }
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  // same instant and same location
  bool operator==(const Time& o) const { return Equal(o) && loc_ == o.loc_; }
  // general text form: 2024-03-05 07:08:09[.fraction] +0800 NAME
  std::string String() const;

 private:
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  Location loc_;
};

// the zero time in UTC
Time EmptyTime();
// 1970-01-01 00:00:00 UTC carried in the local location (fixed at start-up)
const Time& UnixEpochTime();
// 0000-01-01 00:00:00 UTC: the date a clock-only text is read into
const Time& ClockBase();

std::string NowString();
std::string NowIDString();
std::string TodayIDString();
std::string DateTimeString2(const Time& t);
std::string DateTimeString3(const Time& t);
std::string DateTimeStringForShortShow(const Time& t);
std::string ParseTimeFmt(std::string_view pattern, const Time& t);
std::string DayOfYear(const Time& t);
std::string ToHourChr(const Time& t);
std::string ToHourChrUpcase(const Time& t);

// layout letters: YYYY year (4 digits), MM month, DD day, hh hour (1-2 digits),
// mi minute, ss second (a fraction ".ddd" or ",ddd" may follow ss); other
// characters stand for themselves
Time StrToTimeDef(std::string_view text, std::string_view layout, const Location& loc, const Time& def);
bool ParseLayout(std::string_view text, std::string_view layout, const Location& loc, Time& out);
Time TryStrToTime(std::string_view text, const Location& loc, const Time& def);
// The same without the forms of a bare time of day: a date and a time, or a
// date, as a start time must be.
Time TryStrToDateTime(std::string_view text, const Location& loc, const Time& def);

Duration ParseDuration(std::string_view text);
// strict duration syntax only ("1h2m", "300ms", "0"); false when not readable
bool ParseDurationSyntax(std::string_view text, Duration& out);
std::string DurationStr(Duration d);
// compact text without the cut to whole seconds (1.5 s gives 1.5s)
std::string DurationText(Duration d);
std::string HumanTimeStr(int64_t secs);
std::string HumanDuration(Duration d);
Duration TimeInLocalToday(const Time& t);
Time FixintervalOffsetTime(const Time& t, Duration interval, int64_t n);
Time LocationCopy(const Time& t, const Time& ref);
bool TimeIsUnixZero(const Time& t);
int64_t SecondOf(const Time& t1, const Time& t2);
Duration BetweenTime(const Time& t1, const Time& t2);
double SecondBetween(const Time& t1, const Time& t2);
double SecondSub(const Time& t1, const Time& t2);
Time StartOfADay(const Time& t);
Time EndOfADay(const Time& t);

}  // namespace utils
