#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "utils/Any.h"
#include "utils/Error.h"
#include "utils/Format.h"

using namespace utils;

namespace {
struct Named : Object {
  std::string name;
  explicit Named(std::string n) : name(std::move(n)) {}
  bool HasText() const override { return true; }
  std::string ToString() const override { return name; }
};
}  // namespace

TEST(Any, EqualityAndHashGoByKindAndValue) {
  EXPECT_FALSE(Any("7") == Any(7));
  EXPECT_FALSE(Any(int64_t(7)) == Any(int32_t(7)));
  EXPECT_FALSE(Any(uint8_t(1)) == Any(true));
  EXPECT_TRUE(Any(std::string("7")) == Any("7"));
  EXPECT_TRUE(Any() == Any(nullptr));
  EXPECT_TRUE(Any(AnyList{1, "a"}) == Any(AnyList{1, "a"}));
  EXPECT_FALSE(Any(AnyList{1, "a"}) == Any(AnyList{"1", "a"}));

  std::unordered_set<Any> set{Any("7"), Any(7), Any(int64_t(7)), Any(7.0), Any()};
  EXPECT_EQ(set.size(), 5u);
  EXPECT_EQ(set.count(Any("7")), 1u);
  EXPECT_EQ(set.count(Any(int16_t(7))), 0u);
}

TEST(Any, IntegerKindsFollowTheCppType) {
  EXPECT_EQ(Any(char(1)).kind(), Any::kI8);
  EXPECT_EQ(Any(short(1)).kind(), Any::kI16);
  EXPECT_EQ(Any(1).kind(), Any::kI32);
  EXPECT_EQ(Any(1L).kind(), Any::kI64);
  EXPECT_EQ(Any(1LL).kind(), Any::kI64);
  EXPECT_EQ(Any(1u).kind(), Any::kU32);
  EXPECT_EQ(Any(size_t(1)).kind(), Any::kU64);
  EXPECT_EQ(Any(1.0f).kind(), Any::kF32);
  EXPECT_EQ(Any(true).kind(), Any::kBool);
}

TEST(Any, GeneralTextForm) {
  auto obj = std::make_shared<Named>("station-1");
  struct Plain : Object {};
  Error err = NewError("boom");
  struct Case {
    Any v;
    std::string want;
  } cases[] = {
      {Any(), "<nil>"},
      {true, "true"},
      {int8_t(-5), "-5"},
      {uint64_t(18446744073709551615ULL), "18446744073709551615"},
      {1.5, "1.5"},
      {0.1f, "0.1"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {"text", "text"},
      {Bytes{'a', 'b'}, "ab"},
      {Duration(1500000000), "1.5s"},
      {AnyList{1, "x", AnyList{2}}, "[1 x [2]]"},
      {obj, "station-1"},
      {err, "boom"},
      {Time::Unix(0, 0, Location::UTC()), "1970-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.Text(), c.want);
  EXPECT_NE(Any(std::make_shared<Plain>()).Text().find("Plain"), std::string::npos);
  EXPECT_TRUE(Any(Error()).IsNone());
}

TEST(Format, PrintfVerbsAndValueVerbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d|%5d|%-4d|%05d", 42, 7, 3, -12), "42|    7|3   |-0012"},
      {Sprintf("%x %X %o %b", 255, uint8_t(255), 8, 5), "ff FF 10 101"},
      {Sprintf("%#x", 255), "0xff"},
      {Sprintf("%.2f %8.3f %e %g", 1.005, -12.3456, 1500.0, 0.0001), "1.00  -12.346 1.500000e+03 0.0001"},
      {Sprintf("%s=%v", "k", 1.25), "k=1.25"},
      {Sprintf("%v %v %v", true, Any(), AnyList{1, 2}), "true <nil> [1 2]"},
      {Sprintf("%q", "a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\""},
      {Sprintf("%q", "中文"), "\"中文\""},
      {Sprintf("%q", std::string("\xff")), "\"\\xff\""},
      {Sprintf("%c%c", 65, 0x4E2D), "A中"},
      {Sprintf("%5s|%-5s|%.2s", "ab", "cd", "xyz"), "   ab|cd   |xy"},
      {Sprintf("%*d|%-*d", 4, 1, 3, 2), "   1|2  "},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%x", "AB"), "4142"},
      {Sprintf("% X", std::string("\x01\xa0")), "01 A0"},
      {Sprintf("%lld %lu %zu", int64_t(-1), 2ul, size_t(3)), "-1 2 3"},
      {Sprintf("%f", std::nan("")), "NaN"},
      {Sprintf("%v", Duration(90000000000)), "1m30s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, MisusedVerbsAreVisibleNotFatal) {
  EXPECT_EQ(Sprintf("%d", "abc"), "%!d(string=abc)");
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(Sprintf("x", 1), "x%!(EXTRA int32=1)");
  EXPECT_EQ(Sprintf("%"), "%!(NOVERB)");
  EXPECT_EQ(Errorf("bad %q", "k").Msg(), "bad \"k\"");
}
