// The JSON value with values of any type and times: date-time readings,
// plain values, storing values of any type, From and FindByChild.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"

using utils::Any;
using utils::AnyList;
using utils::Location;
using utils::Time;
using wrapper::NewSVFromBuf;
using wrapper::SuperValue;
using wrapper::SVKind;

namespace {

// A failed read is recorded but does not stop the test, so a default SuperValue is returned
// instead of dereferencing an empty r.value.
SuperValue parse(const std::string& s) {
  auto r = NewSVFromBuf(s);
  EXPECT_TRUE(r.ok()) << s << " -> " << r.err.Msg();
  return r.ok() ? *r.value : SuperValue();
}

// Prints the clock fields in the zone the Time itself carries, so a local time can be compared
// with a fixed text on a machine in any zone. Nanoseconds are cut, not rounded, to milliseconds.
std::string civil(const Time& t) {
  utils::Civil c = t.Fields();
  char b[64];
  std::snprintf(b, sizeof b, "%04lld-%02d-%02d %02d:%02d:%02d.%03d", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second, c.nsec / 1000000);
  return b;
}

}  // namespace

TEST(SuperValueTime, DateTimeOfEachKind) {
  SuperValue v = parse(R"({"i":0,"d":1.5,"neg":-0.25,"t":true,"o":{},"txt":"2024-01-02 03:04:05","bad":"nope",
                          "dt":"/Date(1600000000000)/"})");
  // One day after the epoch and in UTC, so a returned default can't be mistaken for the integer 0
  // read as a time, and a result's zone shows whether it came from the default.
  const Time utcDef = Time::Unix(86400, 0, Location::UTC());
  // an integer counts seconds; its zone follows the default
  Time i = v.AsDateTime("i", Time());
  EXPECT_EQ(i.UnixNanos(), 0);
  EXPECT_EQ(v.AsDateTime("i", utcDef).Loc().kind(), Location::Kind::UTC);
  // numbers count days from 1899-12-30 local time
  EXPECT_EQ(civil(v.AsDateTime("d", Time())), "1899-12-31 12:00:00.000");
  EXPECT_EQ(v.AsDateTime("d", Time()).Loc().kind(), Location::Kind::Local);
  // The fraction counts backwards too: a quarter day before midnight of 1899-12-30 is 18:00 on the
  // 29th.
  EXPECT_EQ(civil(v.AsDateTime("neg", Time())), "1899-12-29 18:00:00.000");
  // other kinds give 1899-12-29 local
  EXPECT_EQ(civil(v.AsDateTime("t", Time())), "1899-12-29 00:00:00.000");
  EXPECT_EQ(civil(v.AsDateTime("o", Time())), "1899-12-29 00:00:00.000");
  // texts are read in the default's zone; unreadable ones give the default
  Time txt = v.AsDateTime("txt", utcDef);
  EXPECT_EQ(civil(txt), "2024-01-02 03:04:05.000");
  EXPECT_EQ(txt.Loc().kind(), Location::Kind::UTC);
  EXPECT_EQ(v.AsDateTime("bad", utcDef), utcDef);
  EXPECT_EQ(v.AsDateTime("missing", utcDef), utcDef);
  EXPECT_EQ(v.DateTimeByPath("dt", utcDef).UnixSec(), 1600000000);
  // Unlike a plain text, a /Date value ignores the default's zone and comes back local.
  EXPECT_EQ(v.DateTimeByPath("dt", utcDef).Loc().kind(), Location::Kind::Local);
  EXPECT_TRUE(v.DateTimeByNameLocal("missing").IsZero());
  EXPECT_EQ(v.DateTimeByNameLocal("missing").Loc().kind(), Location::Kind::Local);
  // A null value and a detached one differ: the first gives the 1899 date, the second the zero
  // time.
  EXPECT_EQ(civil(SuperValue(SVKind::Null).DateTime()), "1899-12-29 00:00:00.000");
  EXPECT_TRUE(SuperValue::Detached().DateTime().IsZero());

  SuperValue arr = parse(R"([10, "x"])");
  EXPECT_EQ(arr.AsDateTimeByIndex(0, utcDef).UnixSec(), 10);
  EXPECT_EQ(arr.AsDateTimeByIndex(7, utcDef), utcDef);

  SuperValue c = parse(R"({"a":"2024-05-06 07:08:09","b":1})");
  c.ChangeValueAsDateTimeString("b");
  // Converting a name that isn't there creates it with an empty text, which is why the lookup of
  // "gone" below gives "" and not its default "x".
  c.ChangeValueAsDateTimeString("gone");
  c.ChangeValueAsDateTimeString("a");
  EXPECT_EQ(c.AsString("gone", "x"), "");
  EXPECT_EQ(c.AsString("a", ""), "2024-05-06 07:08:09");
  // The integer 1 became the text of second 1 in local time, so the expected text is computed here
  // rather than written out.
  EXPECT_EQ(c.AsString("b", ""), utils::DateTimeString2(Time::Unix(1, 0, Location::Local())));
}

TEST(SuperValueAny, PlainValues) {
  SuperValue v = parse(R"({"i":-5,"d":0.5,"s":"x","b":false,"n":null,"o":{"k":"中","t":"/Date(1600000000000)/"},
                          "dt":"/Date(1600000000000)/"})");
  // JSON text has no form for raw bytes or singles, so these two members are set in code.
  v.SetKeyValue("bin", utils::Bytes{1, 2});
  v.SetFloat("f", 0.25f);
  EXPECT_EQ(v.VarByName("i"), Any(int64_t(-5)));
  EXPECT_EQ(v.VarByName("d"), Any(0.5));
  EXPECT_EQ(v.VarByName("f"), Any(0.25));  // a single as a double
  EXPECT_EQ(v.VarByName("s"), Any("x"));
  EXPECT_EQ(v.VarByName("b"), Any(false));
  // Null and missing both read as none; VarByName alone can't tell them apart.
  EXPECT_TRUE(v.VarByName("n").IsNone());
  EXPECT_TRUE(v.VarByName("missing").IsNone());
  EXPECT_EQ(v.VarByName("bin"), Any(utils::Bytes{1, 2}));
  // objects: compact, non-ASCII kept, dates as local date and time texts
  std::string local = utils::DateTimeString2(Time::Unix(1600000000, 0, Location::Local()));
  EXPECT_EQ(v.VarByName("o"), Any("{\"k\":\"中\",\"t\":\"" + local + "\"}"));
  Any dt = v.VarByPath("dt");
  const Time* t = dt.Get<Time>();
  // Must be an ASSERT: the lines after it dereference t.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->UnixSec(), 1600000000);
  EXPECT_EQ(t->Loc().kind(), Location::Kind::Local);
  EXPECT_EQ(parse("[7]").VarByIdx(0), Any(int64_t(7)));

  Any got;
  EXPECT_TRUE(v.CheckFunc("o.k", [&](const Any& a) { got = a; }));
  EXPECT_EQ(got, Any("中"));
  EXPECT_FALSE(v.CheckFunc("o.zz", [&](const Any& a) { got = a; }));
}

TEST(SuperValueAny, StoringValuesOfAnyType) {
  const Time t = Time::Unix(1600000000, 250000000, Location::UTC());
  SuperValue v;
  // An empty Any under a key leaves no trace: the JSON below begins with "time".
  v.SetKeyValue("none", Any());
  v.SetKeyValue("time", Any(t));
  v.SetKeyValue("dur", Any(utils::Duration(1500000000)));
  v.SetKeyValue("u8", Any(uint8_t(200)));
  // Integers are kept as signed 64 bits, so the largest unsigned value wraps and is written as -1.
  v.SetKeyValue("u64", Any(uint64_t(18446744073709551615ULL)));
  v.SetKeyValue("f", Any(0.5f));
  // The empty Any is skipped, so five items make four elements and 0.5 ends up at index 3. The
  // time keeps its milliseconds in /Date form here, while under a key it is written as bare
  // seconds, 1600000000.
  v.SetKeyValue("list", Any(AnyList{Any(1), Any(), Any(t), Any("s"), Any(0.5f)}));
  EXPECT_EQ(v.AsJSONBytes(true),
            R"({"time":1600000000,"dur":1500000000,"u8":200,"u64":-1,"f":0.5,"list":[1,"/Date(1600000000250)/","s",0.5]})");
  EXPECT_EQ(v.DurationByName("dur", 0), 1500000000);
  EXPECT_EQ(v.ValueByPath("list.3").Kind(), SVKind::Double);  // key rules in a list: a single widens

  // Appending follows other rules than storing under a key: an empty Any becomes "", a uint64_t
  // becomes a text, and a single stays a single.
  SuperValue a = wrapper::NewSVArray();
  a.ArrayAppendValue(Any()).ArrayAppendValue(Any(t)).ArrayAppendValue(Any(uint64_t(9)));
  a.ArrayAppendValue(Any(0.5f)).ArrayAppendValue(t).ArrayAppendValue(Any(true));
  EXPECT_EQ(a.AsJSONBytes(true), R"(["","/Date(1600000000250)/","9",0.5,"/Date(1600000000250)/",true])");
  EXPECT_EQ(a.ValueByIndex(3).Kind(), SVKind::Single);
  SuperValue k;
  k.SetKeyValue("t", t);
  EXPECT_EQ(k.AsJSONBytes(true), R"({"t":1600000000})");

  // From: a map keeps singles and makes date-times; a list fills elements
  SuperValue m;
  m.From(std::map<std::string, Any>{{"f", Any(0.5f)}, {"t", Any(t)}, {"b", Any(true)}});
  EXPECT_EQ(m.ValueByName("f").Kind(), SVKind::Single);
  EXPECT_EQ(m.ValueByName("t").Kind(), SVKind::DateTime);
  EXPECT_TRUE(m.AsBool("b", false));
  // One element more than the list below has: From overwrites by position, so the third 0 stays.
  SuperValue l = parse("[0,0,0]");
  l.From(Any(AnyList{Any("a"), Any(2)}));
  EXPECT_EQ(l.AsJSONBytes(true), R"(["a",2,0])");
  // Starts as an object to show that a lone integer replaces the whole value, whatever its kind
  // was.
  SuperValue u = parse("{}");
  u.From(Any(uint8_t(3)));
  EXPECT_EQ(u.AsJSONBytes(true), "3");
  u.From(Any(1.5));  // lone numbers of other types change nothing
  EXPECT_EQ(u.AsJSONBytes(true), "3");

  // change checks compare plain values by type and value
  SuperValue c = parse(R"({"n":5,"s":"x","t":"/Date(1600000000000)/"})");
  // CheckSetValue answers whether the given value differs from the stored one, so an equal value
  // gives false.
  EXPECT_FALSE(c.CheckSetValue("n", Any(int64_t(5))));
  EXPECT_FALSE(c.CheckSetValue("s", Any("x")));
  EXPECT_TRUE(c.CheckSetValue("s", Any("y")));
  EXPECT_FALSE(c.CheckSetValue("t", Any(Time::Unix(1600000000, 0, Location::Local()))));
}

TEST(SuperValueAny, FindByChildEqualityRules) {
  // Column b tells which row was found: 1 for the first, 0 for the second, and the default -1 for
  // the third row or no row.
  SuperValue rows = parse(R"([{"k":"2024-01-02 03:04:05","n":"7","b":1,"x":{"y":[1]}},
                             {"k":"/Date(1600000000000)/","n":8.0,"b":0},{"n":9}])");
  EXPECT_EQ(rows.FindByChild("n", Any(int64_t(7))).AsInt64("b", -1), 1);  // the text 7 reads as 7
  EXPECT_EQ(rows.FindByChild("n", Any(uint16_t(8))).AsInt64("b", -1), 0);
  EXPECT_EQ(rows.FindByChild("n", Any(8.0)).AsInt64("b", -1), 0);
  // False matches the integer 0, so the second row is found, and its 8.0 reads as the integer 8.
  EXPECT_EQ(rows.FindByChild("b", Any(false)).AsInt64("n", -1), 8);
  // Works the other way round as well: the text "9" finds the number 9. That row has a single
  // member, hence Count 1.
  EXPECT_EQ(rows.FindByChild("n", Any("9")).Count(), 1);
  // texts are read as UTC times, date-times are local
  EXPECT_EQ(rows.FindByChild("k", Any(Time::FromCivil(2024, 1, 2, 3, 4, 5, 0, Location::UTC()))).AsInt64("b", -1), 1);
  EXPECT_TRUE(rows.FindByChild("k", Any(Time::FromCivil(2024, 1, 2, 3, 4, 5, 0, Location::Local()))).IsNone());
  EXPECT_EQ(rows.FindByChild("k", Any(Time::Unix(1600000000, 0, Location::Local()))).AsInt64("b", -1), 0);
  // The object sought is parsed separately, so it can match only by content and not by being the
  // same node.
  EXPECT_EQ(rows.FindByChild("x", parse(R"({"y":[1]})")).AsInt64("b", -1), 1);
  EXPECT_EQ(rows.FindByChild("k", Any()).AsInt64("n", -1), 9);  // a missing node equals nothing
  EXPECT_TRUE(rows.FindByChild("n", Any(utils::Bytes{7})).IsNone());
}
