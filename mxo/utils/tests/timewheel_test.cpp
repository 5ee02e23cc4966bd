/*
 * Checks the wheel's arithmetic on fixed times without starting a wheel: the next time of a
 * series, then the slot and the whole revolutions until it, on 1024 slots of 100 ms.
 */
#include <gtest/gtest.h>

#include "utils/TimeWheel.h"

using namespace utils;

namespace {
Time U(int h, int mi, int s, int64_t ms = 0) {
  return Time::FromCivil(2024, 3, 5, h, mi, s, int32_t(ms * 1000000), Location::UTC());
}
}  // namespace

TEST(TimeWheelMathTest, NextTimeAndSlots) {
  // A later time of the series that equals now is due now, but the base itself is not: base 10:00
  // at 10:00 gives 10:01.
  struct { Time base, now; Duration iv; Time want; } nt[] = {
      {U(10, 0, 0), U(10, 0, 0), kMinute, U(10, 1, 0)},
      {U(9, 0, 30), U(10, 0, 0), kMinute, U(10, 0, 30)},
      {U(9, 0, 0), U(10, 0, 0), kMinute, U(10, 0, 0)},
      {U(9, 0, 0), U(10, 0, 0, 1), kMinute, U(10, 1, 0)},
  };
  for (auto& c : nt) EXPECT_TRUE(NextTime(c.base, c.now, c.iv).Equal(c.want)) << DateTimeString3(NextTime(c.base, c.now, c.iv));

  struct { int64_t idx; Time now, next; int64_t slot, rev; } sl[] = {
      {0, U(10, 0, 0), U(10, 0, 0, 50), 0, 0},       // less than one tick ahead
      {5, U(10, 0, 0), U(10, 0, 1), 15, 0},          // ten ticks
      {1020, U(10, 0, 0), U(10, 0, 1), 6, 0},        // wraps the slot index
      {3, U(10, 0, 0), U(10, 0, 0).Add(kMillisecond * 102400), 3, 1},  // one whole revolution
  };
  for (auto& c : sl) {
    // The slot is index plus ticks, modulo 1024: 1020 + 10 = 1030 gives 6.
    auto [s, r] = CalcuTWSlot(c.idx, 1024, c.now, c.next, kMillisecond * 100);
    EXPECT_EQ(s, c.slot);
    EXPECT_EQ(r, c.rev);
  }
  // A next time before now is refused by throwing.
  EXPECT_THROW(CalcuTWSlot(0, 1024, U(10, 0, 1), U(10, 0, 0), kMillisecond * 100), std::runtime_error);

  auto tw = NewTWEx(Duration(1));
  EXPECT_GE(tw->Tick().ns, 1'000'000);  // raised to the measured resolution
}
