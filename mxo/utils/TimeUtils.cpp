/*
 * Converts between instants, calendar fields, durations and their text forms. An instant is a
 * count of seconds since 1970 plus nanoseconds and a location. Fields adds the location's offset
 * and splits the sum into date and clock, and FromCivil goes the other way. Date and clock text is
 * read by ParseLayout, which ends in FromCivil. A clock without a date lands on 1 January of year
 * 0, and ParseDuration subtracts ClockBase to turn it into a length of time.
 */
#include "utils/TimeUtils.h"

#include <ctime>
#include <cstdio>
#include <chrono>
#include <iterator>
#include <limits>

#include "utils/UtilsMsgs.h"

namespace utils {
namespace {

// Rounds down where C++ division rounds towards zero: -1 over 86400 gives 0 there and -1 here,
// which puts the second before 1970 on the day before. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// days since 1970-01-01 of a proleptic Gregorian date
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Days since 1 March, with 153 / 5 following the pattern of 31 and 30 day months. 1 March gives
  // 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year cycle has 146097 days, and 719468 moves day 0 from 1 March of year 0 to 1 January
  // 1970.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March: 0 to 9 are March to December, while 10 and 11 are January and
  // February of the next civil year.
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && IsLeap(y)) return 29;
  return kDays[m - 1];
}

std::string Fmt2(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Builds a new string, so inserted text is not searched again; s stays untouched when nothing
// matches.
void ReplaceAll(std::string& s, std::string_view from, const std::string& to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  bool any = false;
  for (;;) {
    size_t f = s.find(from, pos);
    if (f == std::string::npos) break;
    any = true;
    out.append(s, pos, f - pos);
    out += to;
    pos = f + from.size();
  }
  if (!any) return;
  out.append(s, pos, std::string::npos);
  s.swap(out);
}


}  // namespace

Location Location::Fixed(std::string name, int32_t offsetSecs) {
  Location l;
  l.kind_ = Kind::Fixed;
  l.offset_ = offsetSecs;
  l.name_ = std::move(name);
  return l;
}

const std::string& Location::Name() const {
  static const std::string kUTC = "UTC", kLocal = "Local";
  switch (kind_) {
    case Kind::UTC: return kUTC;
    case Kind::Local: return kLocal;
    default: return name_;
  }
}

// Local asks the system for the offset at that very moment, since summer time can change it. A
// failed conversion gives 0.
int32_t Location::OffsetAt(int64_t unixSec) const {
  switch (kind_) {
    case Kind::UTC: return 0;
    case Kind::Fixed: return offset_;
    case Kind::Local: {
      time_t t = time_t(unixSec);
      struct tm tmv{};
      if (!localtime_r(&t, &tmv)) return 0;
      return int32_t(tmv.tm_gmtoff);
    }
  }
  return 0;
}

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Unix(ts.tv_sec, ts.tv_nsec, Location::Local());
}

Time Time::Unix(int64_t sec, int64_t nsec, const Location& loc) {
  Time t;
  // Brings nsec into 0 to 999999999: sec 5 with nsec -1 becomes 4 and 999999999.
  sec += FloorDiv(nsec, 1000000000);
  nsec -= FloorDiv(nsec, 1000000000) * 1000000000;
  t.sec_ = sec;
  t.nsec_ = int32_t(nsec);
  t.loc_ = loc;
  return t;
}

Time Time::UnixNano(int64_t ns, const Location& loc) { return Unix(0, ns, loc); }

Time Time::FromCivil(int64_t y, int mon, int d, int h, int mi, int s, int32_t ns, const Location& loc) {
  // normalise the month so that the day count works for any month value
  int64_t m0 = mon - 1;
  // Month 14 of 2023 gives m0 13, so the year becomes 2024 and m0 1, which is February. Month 0 is
  // December of the year before. Days and clock values are added as plain counts, so day 32 rolls
  // over too.
  y += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  int64_t wall = DaysFromCivil(y, m0 + 1, 1) * 86400 + int64_t(d - 1) * 86400 + int64_t(h) * 3600 +
                 int64_t(mi) * 60 + s;
  // The offset depends on the instant, which is not known yet. The wall time read as UTC gives a
  // first offset, and the offset at that guess gives the final one.
  int64_t guess = wall - loc.OffsetAt(wall);
  int64_t sec = wall - loc.OffsetAt(guess);
  return Unix(sec, ns, loc);
}

Civil Time::Fields() const {
  Civil c;
  int64_t local = sec_ + Offset();
  int64_t days = FloorDiv(local, 86400);
  int64_t sod = local - days * 86400;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = int(sod / 3600);
  c.minute = int(sod / 60 % 60);
  c.second = int(sod % 60);
  c.nsec = nsec_;
  c.yday = int(days - DaysFromCivil(c.year, 1, 1) + 1);
  // Day 0, 1 January 1970, was a Thursday, hence the 4 with Sunday as 0. The added 7 keeps days
  // before 1970 from giving a negative result.
  c.wday = int(((days % 7) + 7 + 4) % 7);
  return c;
}

Time Time::Add(Duration d) const { return Unix(sec_, int64_t(nsec_) + d.ns, loc_).In(loc_); }

Duration Time::Sub(const Time& o) const {
  // About 292 years fill an int64 of nanoseconds, so the difference is taken in 128 bits and
  // clamped to the limits instead of overflowing.
  __int128 diff = (__int128)(sec_ - o.sec_) * 1000000000 + (nsec_ - o.nsec_);
  if (diff > std::numeric_limits<int64_t>::max()) return Duration(std::numeric_limits<int64_t>::max());
  if (diff < std::numeric_limits<int64_t>::min()) return Duration(std::numeric_limits<int64_t>::min());
  return Duration(int64_t(diff));
}

std::string Time::String() const {
  Civil c = Fields();
  char b[96];
  int off = Offset();
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::string frac;
  if (c.nsec) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09d", c.nsec);
    frac = f;
    while (frac.back() == '0') frac.pop_back();
  }
  std::snprintf(b, sizeof b, "%04lld-%02d-%02d %02d:%02d:%02d%s %c%02d%02d %s", (long long)c.year, c.month,
                c.day, c.hour, c.minute, c.second, frac.c_str(), sign, off / 3600, off / 60 % 60,
                loc_.Name().c_str());
  return b;
}

Time EmptyTime() { return Time(); }
const Time& UnixEpochTime() {
  static const Time t = Time::Unix(0, 0, Location::Local());
  return t;
}
const Time& ClockBase() {
  // ParseLayout gives a text without a date the same year 0, month 1 and day 1, so subtracting
  // this leaves the time of day.
  static const Time t = Time::FromCivil(0, 1, 1, 0, 0, 0, 0, Location::UTC());
  return t;
}

static std::string YMDhms(const Time& t) {
  Civil c = t.Fields();
  char b[48];
  std::snprintf(b, sizeof b, "%04lld-%02d-%02d %02d:%02d:%02d", (long long)c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return b;
}

std::string NowString() { return YMDhms(Time::Now()); }

std::string NowIDString() {
  Civil c = Time::Now().Fields();
  char b[32];
  std::snprintf(b, sizeof b, "%02d%02d%02d%02d%02d%02d", int(c.year % 100), c.month, c.day, c.hour, c.minute,
                c.second);
  return b;
}

std::string TodayIDString() {
  Civil c = Time::Now().Fields();
  char b[16];
  std::snprintf(b, sizeof b, "%02d%02d%02d", int(c.year % 100), c.month, c.day);
  return b;
}

std::string DateTimeString2(const Time& t) { return t.IsZero() ? std::string() : YMDhms(t); }

std::string DateTimeString3(const Time& t) {
  if (t.IsZero()) return {};
  std::string s = YMDhms(t);
  // Whole milliseconds, cut and not rounded: 120 ms prints .12, and under 1 ms nothing is added.
  // ms is not 0 inside the branch, so stripping zeros stops at a digit.
  int ms = t.Nanosecond() / 1000000;
  if (ms) {
    char f[8];
    std::snprintf(f, sizeof f, ".%03d", ms);
    std::string fr = f;
    while (fr.back() == '0') fr.pop_back();
    s += fr;
  }
  return s;
}

std::string DateTimeStringForShortShow(const Time& t) {
  if (t.IsZero()) return {};
  Civil c = t.Fields();
  char b[32];
  std::snprintf(b, sizeof b, "%02d%02d %02d:%02d:%02d", c.month, c.day, c.hour, c.minute, c.second);
  return b;
}

std::string DayOfYear(const Time& t) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", t.Fields().yday);
  return b;
}

std::string ToHourChr(const Time& t) { return std::string(1, char('a' + t.Fields().hour)); }
std::string ToHourChrUpcase(const Time& t) { return std::string(1, char('A' + t.Fields().hour)); }

std::string ParseTimeFmt(std::string_view pattern, const Time& t) {
  std::string s(pattern);
  if (s.find('$') == std::string::npos && s.find('#') == std::string::npos) return s;
  Civil c = t.Fields();
  char y4[16];
  std::snprintf(y4, sizeof y4, "%04lld", (long long)c.year);
  // qu is the start of the quarter hour: minute 47 gives 47 / 15 * 15 = 45.
  const std::string yyyy = y4, yy = Fmt2(int(((c.year % 100) + 100) % 100)), mm = Fmt2(c.month),
                    dd = Fmt2(c.day), hh = Fmt2(c.hour), mi = Fmt2(c.minute), ss = Fmt2(c.second),
                    doy = DayOfYear(t), hc(1, char('a' + c.hour)), HC(1, char('A' + c.hour)),
                    qu = Fmt2(c.minute / 15 * 15), timeid = hh + mi + ss;
  // A marker needs both of its signs: $yyyy$$mm$ is filled in full, but in $yyyy$mm$ the first
  // replacement uses up the sign that mm needs. mm is the month and mi the minute.
  ReplaceAll(s, "$yyyy$", yyyy);
  ReplaceAll(s, "#yyyy#", yyyy);
  ReplaceAll(s, "$yy$", yy);
  ReplaceAll(s, "#yy#", yy);
  ReplaceAll(s, "$mm$", mm);
  ReplaceAll(s, "#mm#", mm);
  ReplaceAll(s, "$dd$", dd);
  ReplaceAll(s, "#dd#", dd);
  ReplaceAll(s, "$hh$", hh);
  ReplaceAll(s, "#hh#", hh);
  ReplaceAll(s, "$mi$", mi);
  ReplaceAll(s, "#mi#", mi);
  ReplaceAll(s, "#ss#", ss);
  ReplaceAll(s, "$ss$", ss);
  ReplaceAll(s, "$doy$", doy);
  ReplaceAll(s, "#doy#", doy);
  ReplaceAll(s, "$hc$", hc);
  ReplaceAll(s, "#hc#", hc);
  ReplaceAll(s, "$HC$", HC);
  ReplaceAll(s, "#HC#", HC);
  ReplaceAll(s, "#qu#", qu);
  ReplaceAll(s, "$qu$", qu);
  ReplaceAll(s, "#timeid#", timeid);
  ReplaceAll(s, "$timeid$", timeid);
  return s;
}

namespace {
bool ReadDigits(std::string_view s, size_t& i, int minN, int maxN, int64_t& v) {
  int n = 0;
  v = 0;
  while (n < maxN && i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n >= minN;
}
}  // namespace

// Walks text and layout side by side; layout characters that are no field must match exactly. out
// is written just on success, so callers can fall back to a default.
bool ParseLayout(std::string_view s, std::string_view layout, const Location& loc, Time& out) {
  int64_t year = 0, mon = 1, day = 1, hour = 0, minute = 0, sec = 0, nsec = 0;
  bool hasDate = false;
  size_t i = 0, j = 0;
  while (j < layout.size()) {
    std::string_view rest = layout.substr(j);
    if (rest.starts_with("YYYY")) {
      if (!ReadDigits(s, i, 4, 4, year)) return false;
      hasDate = true;
      j += 4;
    } else if (rest.starts_with("MM")) {
      if (!ReadDigits(s, i, 2, 2, mon)) return false;
      j += 2;
    } else if (rest.starts_with("DD")) {
      if (!ReadDigits(s, i, 2, 2, day)) return false;
      j += 2;
    } else if (rest.starts_with("hh")) {
      if (!ReadDigits(s, i, 1, 2, hour)) return false;
      j += 2;
    } else if (rest.starts_with("mi")) {
      if (!ReadDigits(s, i, 2, 2, minute)) return false;
      j += 2;
    } else if (rest.starts_with("ss")) {
      if (!ReadDigits(s, i, 2, 2, sec)) return false;
      j += 2;
      if (i < s.size() && (s[i] == '.' || s[i] == ',') && i + 1 < s.size() && s[i + 1] >= '0' &&
          s[i + 1] <= '9') {
        ++i;
        int n = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
          // Digits past the ninth are read but dropped, and the loop below fills up short
          // fractions: .5 is first 5 and then 500000000.
          if (n < 9) nsec = nsec * 10 + (s[i] - '0');
          ++n;
          ++i;
        }
        for (; n < 9; ++n) nsec *= 10;
      }
    } else {
      if (i >= s.size() || s[i] != layout[j]) return false;
      ++i;
      ++j;
    }
  }
  if (i != s.size()) return false;
  if (!hasDate) year = 0;
  // The month is tested first because DaysInMonth uses it as an index. Without a year in the
  // layout, year 0 counts as a leap year, so 29 February passes.
  if (mon < 1 || mon > 12 || day < 1 || day > DaysInMonth(year, int(mon)) || hour > 23 || minute > 59 ||
      sec > 59)
    return false;
  out = Time::FromCivil(year, int(mon), int(day), int(hour), int(minute), int(sec), int32_t(nsec), loc);
  return true;
}

Time StrToTimeDef(std::string_view text, std::string_view layout, const Location& loc, const Time& def) {
  if (text.empty()) return def;
  Time t;
  return ParseLayout(text, layout, loc, t) ? t : def;
}

namespace {
// the dated forms, then the two of a bare time of day
const char* const kTimeLayouts[] = {"YYYY-MM-DD hh:mi:ss", "YYYY-MM-DD hh:mi:ss", "YYYY/MM/DD hh:mi:ss",
                                    "YYYY-MM-DD/hh:mi:ss", "YYYY-MM-DDThh:mi:ssZ", "YYYYMMDDhhmiss",
                                    "YYYY/MM/DD", "YYYY-MM-DD", "YYYYMMDD", "hh:mi:ss", "hh:mi"};
// Counts the entries of kTimeLayouts before hh:mi:ss, so it has to change with the list. Through
// it TryStrToDateTime refuses a bare time of day.
constexpr size_t kDatedLayouts = 9;

Time ParseLayouts(std::string_view text, const Location& loc, const Time& def, size_t n) {
  if (text.empty()) return def;
  Time t;
  for (size_t i = 0; i < n; ++i)
    if (ParseLayout(text, kTimeLayouts[i], loc, t)) return t;
  return def;
}
}  // namespace

Time TryStrToTime(std::string_view text, const Location& loc, const Time& def) {
  return ParseLayouts(text, loc, def, std::size(kTimeLayouts));
}

Time TryStrToDateTime(std::string_view text, const Location& loc, const Time& def) {
  return ParseLayouts(text, loc, def, kDatedLayouts);
}

// Adds up pairs of number and unit: 1h30m is 3600e9 + 30 * 60e9 = 5400e9 ns. A number without a
// unit fails, apart from a lone 0, and a leading sign applies to the whole sum.
bool ParseDurationSyntax(std::string_view s, Duration& out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    out = Duration(0);
    return true;
  }
  if (s.empty()) return false;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double v = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        v += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    if (!digits) return false;
    s.remove_prefix(i);
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    long double mul;
    if (unit == "ns") mul = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mul = 1e3L;
    else if (unit == "ms") mul = 1e6L;
    else if (unit == "s") mul = 1e9L;
    else if (unit == "m") mul = 60e9L;
    else if (unit == "h") mul = 3600e9L;
    else return false;
    total += v * mul;
    // Tested before the cast below, since converting a value too large for int64_t is undefined.
    if (total > 9.223372036854775807e18L) return false;
  }
  int64_t n = int64_t(total + 0.5L);  // units below a nanosecond are noise of the long double sum
  out = Duration(neg ? -n : n);
  return true;
}

Duration ParseDuration(std::string_view text) {
  Duration d;
  // The unit syntax goes first, then a clock form chosen by length: 12 becomes 12 hours, 0930 and
  // 9:30 both become 9h30m. Text that fits nothing gives 0, the same as a real zero.
  if (ParseDurationSyntax(text, d)) return d;
  Time t;
  bool ok = false;
  switch (text.size()) {
    case 5: ok = ParseLayout(text, "hh:mi", Location::UTC(), t); break;
    case 8: ok = ParseLayout(text, "hh:mi:ss", Location::UTC(), t); break;
    case 4: ok = ParseLayout(text, "hhmi", Location::UTC(), t) || ParseLayout(text, "hh:mi", Location::UTC(), t); break;
    case 2: ok = ParseLayout(text, "hh", Location::UTC(), t); break;
    default: break;
  }
  if (!ok) return Duration(0);
  return t.Sub(ClockBase());
}

namespace {
std::string Trimmed(uint64_t whole, uint64_t frac, int digits) {
  std::string s = std::to_string(whole);
  if (frac) {
    std::string f = std::to_string(frac);
    // Puts back the zeros that to_string leaves out: 1005 ns is whole 1 and fraction 5, filled to
    // 005 and shown as 1.005.
    f.insert(0, size_t(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s;
}

std::string DurText(Duration d, bool cutSeconds) {
  if (d.ns == 0) return "0s";
  bool neg = d.ns < 0;
  // Negating as unsigned covers the smallest int64_t, whose positive value does not fit in
  // int64_t.
  uint64_t u = neg ? uint64_t(0) - uint64_t(d.ns) : uint64_t(d.ns);
  std::string s;
  if (u < 1000) {
    s = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    s = Trimmed(u / 1000, u % 1000, 3) + "\xC2\xB5s";
  } else if (u < 1000000000) {
    s = Trimmed(u / 1000000, u % 1000000, 6) + "ms";
  } else {
    uint64_t secs = u / 1000000000, frac = u % 1000000000;
    if (cutSeconds) frac = 0;
    uint64_t h = secs / 3600, m = secs / 60 % 60, sec = secs % 60;
    if (h) s += std::to_string(h) + "h";
    // Tests the total and not m, so 3605 seconds read 1h0m5s.
    if (secs >= 60) s += std::to_string(m) + "m";
    s += Trimmed(sec, frac, 9) + "s";
  }
  return neg ? "-" + s : s;
}
}  // namespace

std::string DurationStr(Duration d) { return DurText(d, true); }
std::string DurationText(Duration d) { return DurText(d, false); }

std::string HumanTimeStr(int64_t s) {
  if (s == 0) return std::string("0") + msgs::kSecond;
  std::string r;
  auto part = [&](int64_t v, const char* unit) {
    if (v > 0) r += ' ' + std::to_string(v) + unit;
  };
  // 90061 seconds give one of each unit, from day to second. Parts of zero are left out, and a
  // negative s leaves no part, so the result is empty.
  part(s / 86400, msgs::kDay);
  s %= 86400;
  part(s / 3600, msgs::kHour);
  s %= 3600;
  part(s / 60, msgs::kMinute);
  part(s % 60, msgs::kSecond);
  size_t b = r.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = r.find_last_not_of(" \t\r\n");
  return r.substr(b, e - b + 1);
}

std::string HumanDuration(Duration d) { return HumanTimeStr(d.ns / 1000000000); }

Duration TimeInLocalToday(const Time& t) {
  Civil c = t.ToLocal().Fields();
  return Duration(int64_t(c.hour) * 3600 * 1000000000LL + int64_t(c.minute) * 60 * 1000000000LL);
}

Time FixintervalOffsetTime(const Time& t, Duration interval, int64_t n) {
  int64_t S = interval.ns / 1000000000;
  // an interval under one second has no aligned grid: align to whole seconds
  if (S < 1) S = 1;
  int64_t U = t.UnixSec();
  // Grid points are multiples of S since 1970 in UTC: with S 300 and U 1000, n 0 gives 900 and n 1
  // gives 1200.
  Time r = Time::Unix((U / S + n) * S, 0, t.Loc());
  return LocationCopy(r, t);
}

// Chooses a zone for t by looking at ref. A ref past the epoch lends its own, one equal to the
// epoch gives local time, and other early ones give UTC. Unset refs are handled first because
// TimeIsUnixZero is true for them as well.
Time LocationCopy(const Time& t, const Time& ref) {
  if (ref.IsZero() && ref.Loc().kind() == Location::Kind::UTC) return t.ToLocal();
  if (ref.IsZero()) return t.ToUTC();
  if (!TimeIsUnixZero(ref)) return t.In(ref.Loc());
  if (ref == UnixEpochTime()) return t.ToLocal();
  return t.ToUTC();
}

// Also true for the whole first second of 1970 and for earlier times.
bool TimeIsUnixZero(const Time& t) { return t.IsZero() || t.UnixSec() <= 0; }

// Positive when t2 is later. An unset time on either side gives 0 instead of a meaningless
// difference.
int64_t SecondOf(const Time& t1, const Time& t2) {
  if (t1.IsZero() || t2.IsZero()) return 0;
  return t2.UnixSec() - t1.UnixSec();
}

Duration BetweenTime(const Time& t1, const Time& t2) {
  return t1.Before(t2) ? t2.Sub(t1) : t1.Sub(t2);
}

double SecondBetween(const Time& t1, const Time& t2) {
  double d = double(t2.Sub(t1).ns) / 1e9;
  return d < 0 ? -d : d;
}

double SecondSub(const Time& t1, const Time& t2) { return double(t2.Sub(t1).ns) / 1e9; }

Time StartOfADay(const Time& t) {
  Civil c = t.Fields();
  return Time::FromCivil(c.year, c.month, c.day, 0, 0, 0, 0, t.Loc());
}

Time EndOfADay(const Time& t) {
  Civil c = t.Fields();
  // The last whole second of the day, with no fraction, so 23:59:59.5 is later than this.
  return Time::FromCivil(c.year, c.month, c.day, 23, 59, 59, 0, t.Loc());
}

}  // namespace utils
