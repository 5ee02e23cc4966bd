#pragma once
// Cron-like expressions: up to seven space-separated fields, of which
// seconds, minutes, hours and day of month steer the search for the next
// run; a "*" stands for the value the field has when the expression is parsed.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace utils {

enum class CronRule { Any, Single, Range, List, Step };

struct CronExpItem {
  int64_t Min = 0, Max = 0;
  int64_t Start = 0, Interval = 0;
  std::vector<int64_t> Vals;
  int64_t Val = 0;
  int64_t CycleMin = 0, CycleMax = 0;
  Duration UnitDuration;
  CronRule NextValFunc = CronRule::Any;

  void Reset() { NextValFunc = CronRule::Any; }
  // t moved forward by whole units to the field's next allowed value, a
  // being the field's current value.
  Time Next(const Time& t, int64_t a) const;
};

Error ParseExpItem(CronExpItem& item, std::string_view text, int64_t min, int64_t max, Duration unit);
// (value, ok): a non-empty decimal of digits only that fits in 32 bits.
std::pair<int64_t, bool> CronExpGetIntVal(std::string_view text);

class CronExp {
 public:
  CronExpItem seconds, minutes, hours;
  std::string dayofmonth, month, dayofweek, year;
  std::string text;

  // The reference time is the local clock + 1 s.
  Error ParseText(std::string_view t);
  Error ParseTextEx(std::string_view t, const Time& ref);
  Time GetNextTime(const Time& t) const;

  // The clock read for the zero time; the local clock unless replaced.
  std::function<Time()> Clock;

 private:
  Time Now() const { return Clock ? Clock() : Time::Now(); }
  Time DayOfMonthSearch(const Time& t) const;
};

}  // namespace utils
