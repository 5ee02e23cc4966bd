#include "utils/CronExp.h"

#include <algorithm>
#include <cmath>

#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace utils {

namespace {

constexpr std::string_view kTrimSet = " \r\n\t";

std::string_view TrimCron(std::string_view s) {
  size_t a = s.find_first_not_of(kTrimSet);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(kTrimSet);
  return s.substr(a, b - a + 1);
}

std::vector<std::string> SplitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(sep, i);
    out.emplace_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

Time AddUnits(const Time& t, const Duration& unit, int64_t k) { return t.Add(unit * k); }

Time TruncSecond(const Time& t) { return Time::Unix(t.UnixSec(), 0, t.Loc()); }

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int64_t y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && IsLeap(y)) return 29;
  return d[m - 1];
}

}  // namespace

std::pair<int64_t, bool> CronExpGetIntVal(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return {0, false};
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {0, false};
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return {0, false};
  }
  return {v, true};
}

Time CronExpItem::Next(const Time& t, int64_t a) const {
  auto wrap_to = [&](int64_t v) { return AddUnits(t, UnitDuration, v + CycleMax - CycleMin - a + 1); };
  switch (NextValFunc) {
    case CronRule::Any:
      return t;
    case CronRule::Single:
      if (a == Val || Val == -1) return t;
      if (a < Val) return AddUnits(t, UnitDuration, Val - a);
      return wrap_to(Val);
    case CronRule::Range:
      if (a < Min) return AddUnits(t, UnitDuration, Min - a);
      if (a > Max) return wrap_to(Min);
      return t;
    case CronRule::List: {
      if (Vals.empty()) return t;
      if (a == Vals[0]) return t;
      if (a < Vals[0]) return AddUnits(t, UnitDuration, Vals[0] - a);
      for (size_t i = 1; i < Vals.size(); ++i)
        if (Vals[i] >= a) return AddUnits(t, UnitDuration, Vals[i] - a);
      return wrap_to(Vals[0]);
    }
    case CronRule::Step: {
      if (a == Start) return t;
      if (a < Start) return AddUnits(t, UnitDuration, Start - a);
      if (Interval <= 0) return t;  // refused by the parser
      int64_t d = int64_t(std::ceil(double(a - Start) / double(Interval))) * Interval + Start;
      if (d > CycleMax) return wrap_to(Start);
      return AddUnits(t, UnitDuration, d - a);
    }
  }
  return t;
}

Error ParseExpItem(CronExpItem& item, std::string_view text, int64_t min, int64_t max, Duration unit) {
  if (text == "*" || text.empty()) {
    item.NextValFunc = CronRule::Any;
    return Error();
  }
  item.CycleMin = min;
  item.CycleMax = max;
  item.UnitDuration = unit;
  std::string field(text);
  auto [lo, hi] = Split2Str(text, "-");
  if (!hi.empty()) {
    auto [a, oka] = CronExpGetIntVal(TrimCron(lo));
    auto [b, okb] = CronExpGetIntVal(TrimCron(hi));
    if (!oka || !okb) return Errorf("exp parse boundary err[%s]", field);
    item.Min = a;
    item.Max = b;
    if (a < min || b > max) return Errorf("exp parse boundary(%d..%d) err[%s]", min, max, field);
    item.NextValFunc = CronRule::Range;
    return Error();
  }
  auto parts = SplitAll(text, ',');
  if (parts.size() >= 2) {
    std::vector<int64_t> vals;
    for (auto& p : parts) {
      auto [v, ok] = CronExpGetIntVal(TrimCron(p));
      if (!ok) return Errorf("exp parse elem err[%s]", field);
      vals.push_back(v);
    }
    std::sort(vals.begin(), vals.end());
    item.Vals = std::move(vals);
    item.NextValFunc = CronRule::List;
    return Error();
  }
  auto [st, iv] = Split2Str(text, "/");
  if (!iv.empty()) {
    auto [a, oka] = CronExpGetIntVal(TrimCron(st));
    auto [b, okb] = CronExpGetIntVal(TrimCron(iv));
    // a step of 0 would divide by zero in the step rule
    if (!oka || !okb || b == 0) return Errorf("exp parse start/interval err[%s]", field);
    item.Start = a;
    item.Interval = b;
    if (a < min || b > max) return Errorf("exp parse boundary(%d..%d) err[%s]", min, max, field);
    item.NextValFunc = CronRule::Step;
    return Error();
  }
  auto [v, ok] = CronExpGetIntVal(TrimCron(text));
  if (!ok) return Errorf("exp parse val err[%s]", field);
  item.Val = v;
  item.NextValFunc = CronRule::Single;
  return Error();
}

Error CronExp::ParseText(std::string_view t) { return ParseTextEx(t, Now().ToLocal().Add(kSecond)); }

Error CronExp::ParseTextEx(std::string_view t, const Time& ref) {
  text = std::string(t);
  auto fields = SplitAll(t, ' ');
  while (fields.size() > 1 && (fields.back() == "*" || fields.back() == "?" || fields.back().empty())) fields.pop_back();
  seconds.Reset();
  minutes.Reset();
  hours.Reset();
  dayofmonth.clear();
  month.clear();
  dayofweek.clear();
  year.clear();
  Civil c = ref.Fields();
  const int64_t refvals[] = {c.second, c.minute, c.hour, c.day, c.month, c.wday, c.year};
  int pos = 0;
  for (auto& f : fields) {
    if (f.empty()) continue;
    ++pos;
    if (pos > 7) break;
    std::string v;
    for (char ch : f) {
      if (ch == '*')
        v += std::to_string(refvals[pos - 1]);
      else
        v += ch;
    }
    Error e;
    switch (pos) {
      case 1: e = ParseExpItem(seconds, v, 0, 59, kSecond); break;
      case 2: e = ParseExpItem(minutes, v, 0, 59, kMinute); break;
      case 3: e = ParseExpItem(hours, v, 0, 23, kHour); break;
      case 4: dayofmonth = v; break;
      case 5: month = v; break;
      case 6: dayofweek = v; break;
      default: year = v; break;
    }
    if (e) return e;
  }
  return Error();
}

Time CronExp::DayOfMonthSearch(const Time& t) const {
  Civil c = t.Fields();
  auto make = [&](int64_t y, int m, int64_t d, Time& out) {
    if (d > DaysIn(y, m)) return false;
    out = Time::FromCivil(y, m, int(d), c.hour, c.minute, c.second, 0, t.Loc());
    return true;
  };
  std::vector<int64_t> days;
  for (auto& p : SplitAll(dayofmonth, ',')) {
    auto [v, ok] = CronExpGetIntVal(p);
    days.push_back(ok ? v : 1);
  }
  Time out;
  const int64_t d0 = days[0];
  if (days.size() == 1) {
    if (d0 >= c.day && make(c.year, c.month, d0, out)) return out;
  } else if (d0 >= c.day) {
    if (make(c.year, c.month, d0, out)) return out;
  } else {
    for (size_t i = 1; i < days.size(); ++i)
      if (days[i] >= c.day && make(c.year, c.month, days[i], out)) return out;
  }
  int64_t y = c.year;
  int m = c.month;
  for (int k = 0; k < 4; ++k) {
    if (++m > 12) {
      m = 1;
      ++y;
    }
    if (make(y, m, d0, out)) return out;
  }
  return t;
}

Time CronExp::GetNextTime(const Time& t) const {
  Time s;
  if (t.IsZero())
    s = TruncSecond(Now().ToLocal().Add(kSecond));
  else if (t.Nanosecond() == 0)
    s = t;
  else
    s = TruncSecond(t.Add(kSecond));
  Time s1 = seconds.Next(s, s.Fields().second);
  Time s2 = minutes.Next(s1, s1.Fields().minute);
  Time s3 = hours.Next(s2, s2.Fields().hour);
  if (dayofmonth.empty()) return s3;
  return DayOfMonthSearch(s3);
}

}  // namespace utils
