#include <gtest/gtest.h>

#include <cmath>

#include "utils/JSONBuilder.h"

using namespace utils;

namespace {
struct TextObj : Object {
  std::string t;
  explicit TextObj(std::string s) : t(std::move(s)) {}
  bool HasText() const override { return true; }
  std::string ToString() const override { return t; }
};
// orders by a rank, whatever the other side is
struct Ranked : Object, ICompareLess {
  bool answer;
  explicit Ranked(bool a) : answer(a) {}
  bool CompareLess(const Any&) const override { return answer; }
};
Time UTC(int64_t sec) { return Time::Unix(sec, 0, Location::UTC()); }
}  // namespace

TEST(JSONBuilder, BuildsObjects) {
  EXPECT_EQ(BuildJSONString({"__topic", "/cmd", "cmd", "subscribe", "channels", "a\"b"}),
            R"({"__topic":"/cmd","cmd":"subscribe","channels":"a\"b"})");
  EXPECT_EQ(BuildJSONString({}), "{}");
  EXPECT_EQ(BuildJSONString({1, "x", 2, "y"}), "{}");
  EXPECT_EQ(BuildJSONString({1, "x", "k", 2}), R"({"k":2})");
  try {
    BuildJSONString({"a", 1, "b"});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "kv Pairs 长度必须是双数");
  }
  JSONBuilder b = NewJSONBuilder();
  b.ObjectBegin().AddValues({"n", 1, "ok", true}).Spliter().AddValues({"v", Any()}).Spliter();
  b.Add("k\"q", 1).Spliter().AddEscapeStr("e", "中\n").ObjectEnd();
  EXPECT_EQ(b.String(), R"({"n":1,"ok":true,"v":null,"k"q":1,"e":"\u4E2D\n"})");
  JSONBuilder c;
  c.AddObject({"a", AnyList{1, 2}});
  EXPECT_EQ(c.String(), R"({"a":"[1 2]"})");
}

TEST(JSONBuilder, ValueTexts) {
  struct Case {
    Any v;
    std::string want;
  } cases[] = {
      {Any(), "null"},
      {true, "true"},
      {int8_t(3), "3"},
      {uint64_t(3), "3"},
      {int64_t(-3), "-3"},
      {2.5, "2.500000"},
      {1.5f, "1.500000"},
      {std::nan(""), "NaN"},
      {INFINITY, "+Inf"},
      {"a\tb\xC3\xA9", "\"a\\tb\xC3\xA9\""},
      {Time(), "\"\""},
      {UTC(1), "\"1970-01-01 00:00:01\""},
      {Duration(1500000000), "\"1.5s\""},
      {std::make_shared<TextObj>("x\"y"), "\"x\\\"y\""},  // kept valid JSON
      {Bytes{'h', 'i'}, "\"hi\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToJSONValString(c.v), c.want) << c.v.Text();
}

TEST(VariantReaders, IntegerReaders) {
  auto big = std::make_shared<TextObj>("5000000000");
  struct Case {
    Any v;
    int32_t def32;
    int32_t want32;
    int64_t want64;
  } cases[] = {
      {"2.5", 7, 3, 3},
      {"-2.5", 7, -3, -3},
      {"abc", 7, 7, 7},
      {Any(), 7, 0, 0},
      {true, 7, 1, 1},
      {int64_t(0x100000005LL), 7, 5, 0x100000005LL},
      {uint32_t(3000000000u), 7, 0, 3000000000LL},
      {uint32_t(5), 7, 5, 5},
      {uint64_t(0xFFFFFFFFFFFFFFFFULL), 7, -1, -1},
      {-1.5, 7, -2, -2},
      {2.4f, 7, 2, 2},
      {UTC(1), 7, 1, 1000000000},
      {Bytes{'4', '2'}, 7, 42, 42},
      {Bytes{'x'}, 7, 0, 0},
      {big, 7, 0, 5000000000LL},
      {Duration(5), 7, 0, 0},
      {"1e3", 7, 1000, 1000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetInt32Value(c.v, c.def32), c.want32) << c.v.Text();
    EXPECT_EQ(GetInt64Value(c.v, c.def32), c.want64) << c.v.Text();
  }
}

TEST(VariantReaders, FloatStringBoolReaders) {
  EXPECT_EQ(GetFloat64Value(uint32_t(5), 9), 9);
  EXPECT_EQ(GetFloat64Value(int16_t(-5), 9), -5);
  EXPECT_EQ(GetFloat64Value("1e3", 9), 1000);
  EXPECT_EQ(GetFloat64Value("x", 9), 9);
  EXPECT_EQ(GetFloat64Value(true, 9), 9);
  EXPECT_EQ(GetFloat64Value(Any(), 9), 9);
  EXPECT_FLOAT_EQ(GetFloat64Value(0.25f, 9), 0.25);

  EXPECT_EQ(GetStrValue(true, "d"), "d");
  EXPECT_EQ(GetStrValue(1.5, "d"), "1.500000");
  EXPECT_EQ(GetStrValue(int64_t(-7), "d"), "-7");
  EXPECT_EQ(GetStrValue(uint8_t(7), "d"), "d");
  EXPECT_EQ(GetStrValue("t", "d"), "t");
  EXPECT_EQ(GetStrValue(Bytes{'b'}, "d"), "b");
  EXPECT_EQ(GetStrValue(Time(), "d"), "");
  EXPECT_EQ(GetStrValue(UTC(0), "d"), "1970-01-01 00:00:00");
  EXPECT_EQ(GetStrValue(Any(), "d"), "d");

  struct B {
    Any v;
    bool def, want;
  } bools[] = {
      {"", true, true},   {"", false, false}, {"是", false, true},  {"no", true, false},
      {"True", true, false}, {"YES", false, true}, {"yes", false, true}, {"1", false, true},
      {"TRUE", false, true}, {"on", true, false}, {2, true, false},    {1, false, true},
      {1.2, false, true},  {0.5, false, true}, {Any(), true, false}, {true, false, true},
  };
  for (const auto& b : bools) EXPECT_EQ(GetBoolValue(b.v, b.def), b.want) << b.v.Text();

  AnyList two{1.5, "2"};
  EXPECT_EQ(GetIdxFloat64ValFromVars(two, 1, 9), 2);
  EXPECT_EQ(GetIdxFloat64ValFromVars(two, 2, 9), 9);
  EXPECT_EQ(GetIdxFloat64ValFromVars("x", 0, 9), 9);
}

TEST(VariantReaders, VarList) {
  VarList l = NewVarList();
  l.RandVars(3, [](int i) { return Any(i * 10); });
  EXPECT_EQ(l.lst, (AnyList{0, 10, 20}));
  EXPECT_EQ(l.GetValueCycle(7), Any(10));
  EXPECT_EQ(l.GetValueCycle(-1), Any(20));
  EXPECT_TRUE(NewVarList().GetValueCycle(3).IsNone());
}

TEST(VariantReaders, CompareLess) {
  EXPECT_TRUE(CompareLess(int64_t(3), 5.0));
  EXPECT_FALSE(CompareLess(int64_t(10), "9"));
  EXPECT_TRUE(CompareLess(2.5, "3"));
  EXPECT_FALSE(CompareLess("b", "a"));
  EXPECT_TRUE(CompareLess("10", "9"));  // texts compare as bytes
  EXPECT_TRUE(CompareLess(int32_t(10), int32_t(9)));  // 32-bit kinds compare as text too
  EXPECT_TRUE(CompareLess(1.5f, 2));
  EXPECT_FALSE(CompareLess(2.5, 2.5));
  auto yes = std::make_shared<Ranked>(true), no = std::make_shared<Ranked>(false);
  EXPECT_TRUE(CompareLess(yes, 1));
  EXPECT_FALSE(CompareLess(no, 1));
  EXPECT_TRUE(CompareLess(1, no));
  EXPECT_FALSE(CompareLess(1, yes));
}
