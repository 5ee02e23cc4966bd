// Reading and writing JSON text: exact layouts, escapes, numbers, dates,
// reader errors, and validity of everything written to an independent parser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "svtool.h"

using svtool::Parse;
using wrapper::NewSVFromBuf;
using wrapper::NewSVFromBufKeysOnce;
using wrapper::SuperValue;
using wrapper::SVKind;

namespace {

std::string reason(const std::string& err) {
  const std::string mark = "处发生错误：";
  size_t p = err.find(mark);
  return p == std::string::npos ? "<no reason in: " + err + ">" : err.substr(p + mark.size());
}

}  // namespace

TEST(SuperValueWrite, PrettyLayoutIsCrLfWithTwoSpaceIndent) {
  SuperValue v = Parse(R"({"a":1,"b":[]})");
  EXPECT_EQ(v.AsJSONBytes(false), "{\r\n  \"a\":1,\r\n  \"b\":[\r\n\r\n  ]\r\n}");
  EXPECT_EQ(v.AsJSONBytes(true), R"({"a":1,"b":[]})");
  EXPECT_EQ(v.ToString(), v.AsJSONBytes(false));

  struct Case {
    const char* in;
    const char* pretty;
  } cases[] = {
      {"{}", "{\r\n\r\n}"},
      {"[]", "[\r\n\r\n]"},
      {R"({"o":{"x":[1,{"y":null}]}})",
       "{\r\n  \"o\":{\r\n    \"x\":[\r\n      1,\r\n      {\r\n        \"y\":null\r\n      }\r\n    ]\r\n  }\r\n}"},
      {R"("s")", "\"s\""},
      {"true ", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(svtool::RoundTrip(c.in, "pretty", false), c.pretty) << c.in;
  EXPECT_EQ(svtool::RoundTrip(" [ 1 , 2 ] ", "compact", false), "[1,2]");
}

TEST(SuperValueWrite, EscapingModes) {
  SuperValue v;
  v.SetKeyString("t", "q\"\t中");
  EXPECT_EQ(v.AsJSONBytesEx(true, false), R"({"t":"q\"\t\u4E2D"})");
  EXPECT_EQ(v.AsJSONBytesEx(false, false), "{\"t\":\"q\\\"\\t中\"}");

  struct Case {
    std::string text, escOn, escOff;
  } cases[] = {
      {"\x07", "\"\\u0007\"", "\"\\u0007\""},
      {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
      {"a/b\\c\b\f\n\r", "\"a/b\\\\c\\b\\f\\n\\r\"", "\"a/b\\\\c\\b\\f\\n\\r\""},
      {"\x1F\x7F", "\"\\u001F\x7F\"", "\"\\u001F\x7F\""},
      // invalid UTF-8: a lone continuation byte, a cut sequence, an overlong form, a surrogate
      {"x\x80y", "\"x\\uFFFDy\"", "\"x\xEF\xBF\xBDy\""},
      {"\xE4\xB8", "\"\\uFFFD\\uFFFD\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\\uFFFD\\uFFFD\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SuperValue s(SVKind::Text);
    s.From(c.text);
    EXPECT_EQ(s.AsJSONBytesEx(true, false), c.escOn);
    EXPECT_EQ(s.AsJSONBytesEx(false, false), c.escOff);
  }
  // keys are escaped the same way
  SuperValue k;
  k.SetKeyInt("k\"中", 1);
  EXPECT_EQ(k.AsJSONBytesEx(true, false), R"({"k\"\u4E2D":1})");
}

TEST(SuperValueWrite, NumbersAndDates) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {1e21, "1000000000000000000000"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {5, "5"},
      {0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SuperValue v;
    v.SetKeyDouble("d", c.d);
    EXPECT_EQ(v.AsJSONBytesEx(false, false), std::string("{\"d\":") + c.text + "}") << c.d;
  }
  // a single is widened before its shortest form is taken
  SuperValue f;
  f.SetFloat("f", 0.1f);
  EXPECT_EQ(f.AsJSONBytesEx(false, false), R"({"f":0.10000000149011612})");
  EXPECT_EQ(f.AsString("f", ""), "0.10000000149011612");

  // date-times are written in the /Date form with milliseconds, truncated
  SuperValue d = NewSVFromBuf(R"({"t":"/Date(1600000000000)/"})").value.value();
  d.ValueByName("t").Node()->i = 250'000'000 + 999'999;  // 250.999999 ms
  EXPECT_EQ(d.AsJSONBytesEx(false, false), R"({"t":"/Date(250)/"})");
}

TEST(SuperValueRead, ValuesAndMendedNumbers) {
  struct Case {
    const char* in;
    SVKind kind;
    double num;
  } cases[] = {
      {"123", SVKind::Int, 123},  // ends right after the number: still read
      {"123 ", SVKind::Int, 123},
      {"-7", SVKind::Int, -7},
      {"1e5", SVKind::Double, 100000},
      {"1.5E-3", SVKind::Double, 0.0015},
      {"-0.25", SVKind::Double, -0.25},
      {"12345678901234567890", SVKind::Double, 12345678901234567890.0},
      {"\t\r\n 2.0 \n", SVKind::Double, 2},
  };
  for (const auto& c : cases) {
    auto r = NewSVFromBuf(c.in);
    ASSERT_TRUE(r.ok()) << c.in << " " << r.err.Msg();
    EXPECT_EQ(r.value->Kind(), c.kind) << c.in;
    EXPECT_DOUBLE_EQ(r.value->Float64(), c.num) << c.in;
  }
  SuperValue arr = Parse(" [ 1 , 2 ] ");
  EXPECT_EQ(arr.Count(), 2);
  EXPECT_EQ(arr.AsInt64ByIndex(1, 0), 2);

  // escapes, surrogate pairs and lone halves
  SuperValue s = Parse(R"(["\"\/\\\b\f\n\r\t", "\u4e2D", "\uD83D\uDE00", "\uD83Dx", "a\u0000b"])");
  EXPECT_EQ(s.AsStringByIndex(0, ""), "\"/\\\b\f\n\r\t");
  EXPECT_EQ(s.AsStringByIndex(1, ""), "中");
  EXPECT_EQ(s.AsStringByIndex(2, ""), "\xF0\x9F\x98\x80");
  EXPECT_EQ(s.AsStringByIndex(3, ""), "\xEF\xBF\xBDx");
  EXPECT_EQ(s.AsStringByIndex(4, ""), std::string("a\0b", 3));

  // duplicate keys are all kept; lookups take the first
  SuperValue dup = Parse(R"({"a":1,"a":2})");
  EXPECT_EQ(dup.Count(), 2);
  EXPECT_EQ(dup.AsInt64("a", 0), 1);
  EXPECT_EQ(dup.AsJSONBytes(true), R"({"a":1,"a":2})");
}

// A number that is no 64-bit integer keeps its text as written: the double
// beside it may be another number (a key 0.9999999999999999999 is not 1) or
// none (1e309 was written as null); integers keep 64 bits, signed or not.
TEST(SuperValueRead, NumbersKeepTheirTextAsWritten) {
  const std::string e400 = "0." + std::string(399, '0') + "1";
  struct Case {
    const char* in;
    SVKind kind;
    double num;
    utils::Any::Kind variant;
    std::string text;  // String(): the exact value without an exponent
  } cases[] = {
      {"1e-400", SVKind::Double, 0, utils::Any::kF64, e400},
      {"0.9999999999999999999", SVKind::Double, 1, utils::Any::kF64, "0.9999999999999999999"},
      {"2000.0000000000001", SVKind::Double, 2000, utils::Any::kF64, "2000.0000000000001"},
      {"9007199254740993", SVKind::Int, 9007199254740993.0, utils::Any::kI64, "9007199254740993"},
      {"9007199254740993.0", SVKind::Double, 9007199254740992.0, utils::Any::kF64, "9007199254740993"},
      {"9223372036854775807", SVKind::Int, 9223372036854775807.0, utils::Any::kI64, "9223372036854775807"},
      {"-9223372036854775808", SVKind::Int, -9223372036854775808.0, utils::Any::kI64, "-9223372036854775808"},
      {"9223372036854775808", SVKind::Double, 9223372036854775808.0, utils::Any::kU64, "9223372036854775808"},
      {"18446744073709551615", SVKind::Double, 18446744073709551615.0, utils::Any::kU64, "18446744073709551615"},
      {"18446744073709551616", SVKind::Double, 18446744073709551616.0, utils::Any::kF64, "18446744073709551616"},
      {"-9223372036854775809", SVKind::Double, -9223372036854775809.0, utils::Any::kF64, "-9223372036854775809"},
      {"1e309", SVKind::Double, std::numeric_limits<double>::infinity(), utils::Any::kF64, "1" + std::string(309, '0')},
      {"-1e309", SVKind::Double, -std::numeric_limits<double>::infinity(), utils::Any::kF64,
       "-1" + std::string(309, '0')},
      {"1e100000", SVKind::Double, std::numeric_limits<double>::infinity(), utils::Any::kF64, "1e100000"},
      {"1.50", SVKind::Double, 1.5, utils::Any::kF64, "1.5"},
      {"1E3", SVKind::Double, 1000, utils::Any::kF64, "1000"},
      {"1e21", SVKind::Double, 1e21, utils::Any::kF64, "1000000000000000000000"},
      {"-0.0", SVKind::Double, 0, utils::Any::kF64, "-0"},
      {"0.05e1", SVKind::Double, 0.5, utils::Any::kF64, "0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = NewSVFromBuf(std::string("{\"n\":") + c.in + "}");
    ASSERT_TRUE(r.ok()) << r.err.Msg();
    SuperValue n = r.value->ValueByName("n");
    EXPECT_EQ(n.Kind(), c.kind);
    EXPECT_EQ(n.Float64(), c.num);
    EXPECT_EQ(n.String(), c.text) << "the value exactly";
    EXPECT_EQ(r.value->AsJSONBytesEx(false, false), std::string("{\"n\":") + c.in + "}") << "never null, every digit";
    EXPECT_EQ(n.Variant().kind(), c.variant);
    std::string exact;
    ASSERT_TRUE(wrapper::SVNumberText(n.Node().get(), exact));
    EXPECT_EQ(exact, c.in);
  }
  uint64_t u = 0;
  ASSERT_TRUE(Parse("18446744073709551615").Variant().AsUint64(u));
  EXPECT_EQ(u, 18446744073709551615u);
  // "-0" is the integer 0
  EXPECT_EQ(Parse("-0").Kind(), SVKind::Int);
  EXPECT_EQ(Parse("-0").String(), "0");

  // a number set after the read is no longer the text read before
  SuperValue v = Parse(R"({"a":1.50,"b":[2.50]})");
  v.SetKeyDouble("a", 2);
  v.ValueByName("b").SetIndexValue(0, 3.0);
  EXPECT_EQ(v.AsJSONBytesEx(false, false), R"({"a":2,"b":[3]})");
  std::string t;
  EXPECT_TRUE(wrapper::SVNumberText(v.ValueByName("a").Node().get(), t));
  EXPECT_EQ(t, "2");
  // a double set with no text: its shortest form; an infinity has none
  v.SetKeyDouble("c", std::numeric_limits<double>::infinity());
  EXPECT_FALSE(wrapper::SVNumberText(v.ValueByName("c").Node().get(), t));
  EXPECT_FALSE(wrapper::SVNumberText(Parse(R"("1")").Node().get(), t)) << "a text is no number";
}

// The request reader takes Unicode text only: bytes that are not UTF-8 and
// escapes of a lone surrogate were read as U+FFFD, so distinct requests named
// one row. Files and replies keep the lenient reading.
TEST(SuperValueRead, RequestReaderRefusesTextThatIsNoUnicode) {
  struct Case {
    std::string in;  // a JSON string's inside
    bool valid;
    std::string text;  // what a valid one reads as
  } cases[] = {
      {"x\xFFy", false, ""},
      {"x\xC3y", false, ""},
      {"x\xC3", false, ""},
      {"x\xC0\xAFy", false, ""},
      {"x\xE0\x80\xAFy", false, ""},
      {"x\xED\xA0\x80y", false, ""},
      {"x\xF4\x90\x80\x80y", false, ""},
      {"x\xF5\x80\x80\x80y", false, ""},
      {"x\x80y", false, ""},
      {"x\\ud800y", false, ""},
      {"x\\udc00y", false, ""},
      {"x\\uD800\\u0041y", false, ""},
      {"x\\udbff\\udbffy", false, ""},
      {"x\\ud800", false, ""},
      {"x\\u0000y", true, std::string("x\0y", 3)},
      {"x\\ud83d\\ude00y", true, "x\xF0\x9F\x98\x80y"},
      {"x\xEF\xBF\xBDy", true, "x\xEF\xBF\xBDy"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", true, "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    for (const std::string& body : {"{\"k\":\"" + c.in + "\"}", "{\"" + c.in + "\":1}", "[\"" + c.in + "\"]"}) {
      auto r = NewSVFromBufKeysOnce(body);
      EXPECT_EQ(r.ok(), c.valid) << body;
      if (!c.valid) {
        const std::string why = reason(r.err.Msg());
        EXPECT_TRUE(why == "文本不是UTF-8编码" || why.find("单独的代理项") != std::string::npos) << why;
      }
      EXPECT_TRUE(NewSVFromBuf(body).ok()) << "the lenient reader keeps reading it";
    }
    if (c.valid) EXPECT_EQ(NewSVFromBufKeysOnce("{\"k\":\"" + c.in + "\"}").value->StringByName("k", "?"), c.text);
  }
}

// Nesting deeper than the reader takes says so, with the limit.
TEST(SuperValueRead, TooDeepSaysSoWithTheLimit) {
  const int most = wrapper::kSVMaxDepth;
  EXPECT_TRUE(NewSVFromBuf(std::string(most, '[') + std::string(most, ']')).ok()) << "the limit itself reads";
  for (const std::string& deep : {std::string(most + 1, '[') + std::string(most + 1, ']'), std::string(5000, '['),
                                  "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}"}) {
    for (auto r : {NewSVFromBuf(deep), NewSVFromBufKeysOnce(deep)}) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(reason(r.err.Msg()), "嵌套过深(最多1000层)");
    }
  }
}

TEST(SuperValueRead, DateTexts) {
  SuperValue v = Parse(R"J({"t":"/Date(1600000000000)/","u":"1600000000000","s":"Date(250)","x":"/Date(-5)/",
                          "big":"/Date(99999999999999999)/"})J");
  SuperValue t = v.ValueByName("t");
  EXPECT_EQ(t.Kind(), SVKind::DateTime);
  EXPECT_EQ(t.DateTimeNanos(), 1600000000LL * 1000000000);  // 2020-09-13 12:26:40 UTC
  EXPECT_EQ(v.ValueByName("u").Kind(), SVKind::Text);
  // nine digits or fewer count seconds
  EXPECT_EQ(v.ValueByName("s").DateTimeNanos(), 250LL * 1000000000);
  EXPECT_EQ(v.ValueByName("x").Kind(), SVKind::Text);
  // beyond the date-time range: stays a text rather than wrapping
  EXPECT_EQ(v.ValueByName("big").Kind(), SVKind::Text);
  // whole seconds only
  EXPECT_EQ(Parse(R"("/Date(1600000000123)/")").DateTimeNanos(), 1600000000LL * 1000000000);
}

TEST(SuperValueRead, ErrorsCarryReasonAndPlace) {
  struct Case {
    std::string in;
    const char* reason;
  } cases[] = {
      {"", "缺少对象的结束返回符}"},
      {"  \r\n", "缺少对象的结束返回符}"},
      {R"({"a":1)", "缺少对象的结束返回符}"},
      {"[1,2", "缺少数组结构的结束返回符]"},
      {"{a:1}", "缺少键值开始的\""},
      {R"({"a":1,})", "缺少键值开始的\""},
      {R"({"a)", "缺少键值结束的\""},
      {R"({"a":"x)", "缺少字符串结束\""},
      {R"({"a" 1})", "缺少键值分隔符："},
      {"[1 2]", "缺少值分隔符,"},
      {R"({"a":1 "b":2})", "缺少值分隔符,"},
      {"{}x", "未知的错误"},
      {R"("a\qb")", "未知的错误"},
      {R"("\u12G4")", "未知的错误"},
      {"\"a\tb\"", "未知的错误"},
      {"tru", "无效的Json"},
      {"falsy", "无效的Json"},
      {"nul", "无效的Json"},
      {"@", "无效的Json格式"},
      {"[1,]", "无效的Json格式"},
      {"1.2.3", "无效的Json格式"},
      {"1e", "无效的Json格式"},
      {"-", "无效的Json格式"},
      {"+1", "无效的Json格式"},
      {"1.", "无效的Json格式"},
  };
  for (const auto& c : cases) {
    auto r = NewSVFromBuf(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_FALSE(r.value.has_value());
    EXPECT_EQ(reason(r.err.Msg()), c.reason) << "input: " << c.in << " error: " << r.err.Msg();
  }
  EXPECT_EQ(NewSVFromBuf("{}x").err.Msg(), "解析在数据x处发生错误：未知的错误");
  // the place is at most 32 bytes of the input from the failure on
  std::string longTail = "[1 " + std::string(100, '9') + "]";
  EXPECT_EQ(NewSVFromBuf(longTail).err.Msg(), "解析在数据" + std::string(32, '9') + "处发生错误：缺少值分隔符,");
  // a control character after an escape in the same text is let through
  EXPECT_TRUE(NewSVFromBuf("\"\\n\tx\"").ok());
}

// A request's key given twice names no one value: read keys-once it is an
// error naming the key, at any depth, also among many keys.
TEST(SuperValueRead, KeysOnceRefusesAKeyTwice) {
  const std::string manyKeys = R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,)"
                               R"("k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17)";
  struct Case {
    std::string in, key;
  } cases[] = {
      {R"({"id":"a","id":"b"})", "id"},
      {R"({"id":"a","id":"a"})", "id"},
      {R"({"c":{"addr":"x","addr":"y"}})", "addr"},
      {R"([{"a":1},{"b":1,"b":2}])", "b"},
      {R"({"a":{"b":[{"c":1,"c":{}}]}})", "c"},
      {manyKeys + R"(,"k3":3})", "k3"},
      {manyKeys + R"(,"k17":[]})", "k17"},
  };
  for (const auto& c : cases) {
    auto r = NewSVFromBufKeysOnce(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_FALSE(r.value.has_value());
    EXPECT_EQ(r.err.Msg(), "解析在数据" + c.key + "处发生错误：键[" + c.key + "]出现了两次") << c.in;
    // read as it always was, every member is kept
    EXPECT_TRUE(NewSVFromBuf(c.in).ok()) << c.in;
  }
  // keys of other spelling and one key in two objects are no repetition
  auto ok = NewSVFromBufKeysOnce(R"({"id":1,"ID":2,"c":{"id":3},"l":[{"id":4},{"id":5}]})");
  ASSERT_TRUE(ok.ok()) << ok.err.Msg();
  EXPECT_EQ(ok.value->AsJSONBytes(true), R"({"id":1,"ID":2,"c":{"id":3},"l":[{"id":4},{"id":5}]})");
  EXPECT_TRUE(NewSVFromBufKeysOnce(manyKeys + "}").ok());
  // other errors read alike
  EXPECT_EQ(NewSVFromBufKeysOnce("{}x").err.Msg(), NewSVFromBuf("{}x").err.Msg());
}

TEST(SuperValueRead, HostileInputFailsCleanly) {
  // deep nesting is refused instead of exhausting the stack
  std::string deep(200000, '[');
  auto r = NewSVFromBuf(deep);
  EXPECT_FALSE(r.ok());
  std::string nested = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(NewSVFromBuf(nested).ok());
  // truncations of a valid text all fail without crashing
  std::string good = R"({"a":[1,2.5,{"b":"x\u4E2D\"y"}],"c":true,"d":null,"e":"/Date(1600000000123)/"})";
  ASSERT_TRUE(NewSVFromBuf(good).ok());
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(NewSVFromBuf(good.substr(0, n)).ok()) << n;
  // random byte changes: a clean error or a value whose text reads back the same
  uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8); };
  const char alphabet[] = "{}[]\":,.-+eE0123456789tfnul \\/\x01\x80\xFF";
  for (int k = 0; k < 3000; ++k) {
    std::string m = good;
    for (int c = 0; c < 3; ++c) m[rnd() % m.size()] = alphabet[rnd() % (sizeof alphabet - 1)];
    auto r = NewSVFromBuf(m);
    if (!r.ok()) {
      EXPECT_EQ(r.err.Msg().rfind("解析在数据", 0), 0u) << m;
      continue;
    }
    std::string out = r.value->AsJSONBytesEx(true, false);
    auto again = NewSVFromBuf(out);
    ASSERT_TRUE(again.ok()) << m << " -> " << out;
    EXPECT_EQ(again.value->AsJSONBytesEx(true, false), out);
  }
}

TEST(SuperValueRead, ParseIntoExistingValue) {
  SuperValue v;
  v.SetKeyInt("old", 1);
  SuperValue other = v;  // a second handle on the same node
  EXPECT_TRUE(v.JsonParserFromByte("[1,"));
  EXPECT_EQ(v.AsInt64("old", 0), 1);  // unchanged on failure
  EXPECT_FALSE(v.JsonParserFromByte(R"([7,8])"));
  EXPECT_TRUE(other.IsArray());  // the node itself took the parsed content
  EXPECT_EQ(other.AsInt64ByIndex(1, 0), 8);

  SuperValue fallback = wrapper::NewSVObjectFromBufIfErrThenNewCache("{oops", true);
  EXPECT_TRUE(fallback.IsObject());
  EXPECT_EQ(fallback.Count(), 0);
}
