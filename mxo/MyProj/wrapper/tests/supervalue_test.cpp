// The JSON value model: paths, lookups, typed getters, setters and their
// placement rules, copy and merge, walks, CSV and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_services.h"
#include "MyProj/wrapper/SuperValue.h"
#include "svtool.h"

using svtool::Parse;
using wrapper::SuperValue;
using wrapper::SVKind;

namespace {

// Builds small JSON trees from literals or empty values, acts on them through handles and compares
// what the getters and the compact JSON text then show. Comparing one compact string checks member
// order, number format and nesting at once. Within a test, statements often build on each other: a
// write made early still shows in later expected strings, so reordering them changes results. No
// tree is shared between tests, and only the last test touches the file system.
std::string compact(const SuperValue& v) { return v.AsJSONBytes(true); }

}  // namespace

// Name and path lookups report a miss as a none value, while lookups by position report it as a
// detached one, so callers have to test for the matching state.
TEST(SuperValuePaths, LookupsByKeyPathAndIndex) {
  SuperValue v = Parse(R"({"a":{"":{"b":5},"x.y":1,"arr":[10,20,30]},"two":[1,2]})");
  // an array takes the key as an index
  SuperValue arr = v.ValueByPath("a.arr");
  EXPECT_EQ(arr.ValueByName("2").Int(), 30);
  EXPECT_TRUE(v.ValueByName("two").ValueByName("2").IsNone());
  // A sign or a leading blank keeps a key from counting as an index: "+1" finds nothing although
  // element 1 exists.
  EXPECT_TRUE(arr.ValueByName("-1").IsNone());
  EXPECT_TRUE(arr.ValueByName("+1").IsNone());
  EXPECT_TRUE(arr.ValueByName(" 1").IsNone());
  EXPECT_EQ(v.IntByPath("a.arr.1", 0), 20);
  // a..b holds an empty key; a key with a dot is reachable by name only
  EXPECT_EQ(v.IntByPath("a..b", 0), 5);
  EXPECT_EQ(v.ValueByName("a").ValueByName("x.y").Int(), 1);
  // The path is split at each dot into a, x and y, and a has no member named x.
  EXPECT_FALSE(v.ExistsByPath("a.x.y"));
  // The list form takes each step whole, so the dot inside x.y does not split it.
  EXPECT_EQ(v.ValueByPathEx({"a", "x.y"}).Int(), 1);
  // An empty list of steps stays on the starting node, whereas the empty path text below finds
  // nothing on this root.
  EXPECT_TRUE(v.ValueByPathEx({}).SameNode(v));
  EXPECT_TRUE(v.ValueByPath("a.arr.7").IsNone());
  EXPECT_TRUE(v.ValueByPath("a.arr.0.z").IsNone());
  EXPECT_TRUE(v.ValueByPath("").IsNone());

  // by position: detached when out of range or on a simple node, never none
  EXPECT_EQ(v.KeyNameByIndex(1), "two");
  EXPECT_EQ(v.KeyNameByIndex(2), "");
  EXPECT_EQ(v.ValueByIndex(1).Count(), 2);
  // Three routes to a detached value: past the end, a negative position, and a child of the number
  // 10. Reads then give empty text, and edits and walks give a count of 0.
  for (SuperValue d : {v.ValueByIndex(5), v.ValueByIndex(-1), arr.ValueByIndex(0).ValueByIndex(0)}) {
    EXPECT_TRUE(d.IsDetached());
    EXPECT_FALSE(d.IsNone());
    EXPECT_EQ(d.String(), "");
    EXPECT_EQ(d.AsJSONBytesEx(false, true), "");
    EXPECT_EQ(d.RemoveFields("a;b"), 0);
    EXPECT_EQ(d.RangeFieldsStrV("a", [](const std::string&, const std::string&) { return true; }), 0);
  }
  EXPECT_EQ(SuperValue().CopyFromRef(v.ValueByIndex(9)), 0);
}

TEST(SuperValuePaths, SharedNodesSeenThroughEveryHandle) {
  SuperValue root = Parse(R"({"a":{"n":1}})");
  SuperValue h1 = root.ValueByName("a");
  SuperValue h2 = root.ValueByPath("a");
  h1.SetKeyInt("n", 2);
  EXPECT_EQ(h2.AsInt64("n", 0), 2);
  // a value stored under a key is the node itself, not a copy
  SuperValue other;
  // From here one node hangs under two parents, so the m written by way of other must also appear
  // in root.
  other.SetKeyValue("shared", h2);
  other.ValueByName("shared").SetKeyString("m", "x");
  EXPECT_EQ(compact(root), R"({"a":{"n":2,"m":"x"}})");
  // the shared constants are replaced, never changed
  SuperValue t = Parse(R"({"x":true,"y":true})");
  t.ValueByName("x").SetKeyInt("k", 1);
  t.SetKeyInt("x", 3);
  EXPECT_EQ(compact(t), R"({"x":3,"y":true})");
  // A fresh parse of the same literal shows that the writes to t did not leak into the constant.
  EXPECT_EQ(compact(Parse("true")), "true");
  // a clone shares nothing
  SuperValue c = root.Clone();
  c.ValueByName("a").SetKeyInt("n", 9);
  EXPECT_EQ(root.IntByPath("a.n", 0), 2);
}

TEST(SuperValueGetters, TextConversionTables) {
  SuperValue v = Parse(R"({"big":"3000000000","hex":"0x1F","blank":" 5","neg":"-12","plus":"+4",
      "obj":{},"True":"True","yes":"是","empty":"","i2":2,"i1":1,"abc":"abc","d":2.9,"nd":-2.9,
      "f":"1.5","inf":"inf","e":"1e3","t":true,"n":null})");
  // The default passed in is 7, which no member holds, so a 7 in a row means the getter fell back.
  // For example, 3000000000 exceeds the 32-bit maximum 2147483647, so AsInt gives 7 while the
  // other two give the full number. Only AsInt64 reads the hex text (0x1F is 31), and it alone
  // turns an object or null into 0. IntByPath refuses the leading plus that both others accept.
  struct IntCase {
    const char* key;
    int64_t asInt, asInt64, intByPath;
  } ints[] = {
      {"big", 7, 3000000000LL, 3000000000LL},
      {"hex", 7, 31, 7},
      {"blank", 7, 7, 7},
      {"neg", -12, -12, -12},
      {"plus", 4, 4, 7},
      {"obj", 7, 0, 7},
      {"d", 2, 2, 2},
      {"nd", -2, -2, -2},
      {"t", 1, 1, 1},
      {"n", 7, 0, 7},
      {"missing", 7, 7, 7},
  };
  for (const auto& c : ints) {
    EXPECT_EQ(v.AsInt(c.key, 7), c.asInt) << c.key;
    EXPECT_EQ(v.AsInt64(c.key, 7), c.asInt64) << c.key;
    EXPECT_EQ(v.IntByPath(c.key, 7), c.intByPath) << c.key;
  }
  // Narrow getters keep the low byte instead of falling back: 3000000000 is 0xB2D05E00, which
  // leaves 0, and -12 becomes 256 - 12 = 244.
  EXPECT_EQ(v.Int8ByName("big", 0), static_cast<int8_t>(3000000000LL & 0xFF));
  EXPECT_EQ(v.Uint8ByName("neg", 0), static_cast<uint8_t>(-12));

  // The default is true, so each false comes from the member itself. The text abc gives false,
  // which shows that 是 is recognised as a yes and not merely defaulted, while True with a capital
  // is not recognised. The number 2 separates the getters: true for AsBool, false for BoolByName.
  struct BoolCase {
    const char* key;
    bool asBool, boolByName;
  } bools[] = {
      {"True", false, false}, {"yes", true, true}, {"empty", true, true}, {"i2", true, false},
      {"i1", true, true},     {"t", true, true},   {"n", false, false},   {"abc", false, false},
      {"missing", true, true},
  };
  for (const auto& c : bools) {
    EXPECT_EQ(v.AsBool(c.key, true), c.asBool) << c.key;
    EXPECT_EQ(v.BoolByName(c.key, true), c.boolByName) << c.key;
  }

  // With a default of 1.5, the texts abc and " 5" fall back like a missing key, but an object
  // gives 0.
  struct FloatCase {
    const char* key;
    double asF64;
  } floats[] = {
      {"abc", 1.5}, {"f", 1.5}, {"e", 1000}, {"i2", 2}, {"obj", 0}, {"t", 1}, {"blank", 1.5}, {"missing", 1.5},
  };
  for (const auto& c : floats) EXPECT_DOUBLE_EQ(v.AsFloat64(c.key, 1.5), c.asF64) << c.key;
  EXPECT_TRUE(std::isinf(v.AsFloat64("inf", 0)));
  // The default is 0 here, so 1.5 has to come from the text; in the table above f and the default
  // are equal.
  EXPECT_FLOAT_EQ(v.AsFloat32("f", 0), 1.5f);
  EXPECT_FLOAT_EQ(v.AsFloatByPath("i2", 0), 2.0f);
  EXPECT_FLOAT_EQ(v.AsFloatByPath("missing", 4.5f), 4.5f);

  // by index: a text that is no number gives 0, not the default
  SuperValue arr = Parse(R"(["abc","12","3000000000",true])");
  EXPECT_DOUBLE_EQ(arr.AsFloat64ByIndex(0, 1.5), 0);
  EXPECT_DOUBLE_EQ(arr.AsFloat64ByIndex(1, 1.5), 12);
  EXPECT_DOUBLE_EQ(arr.AsFloat64ByIndex(9, 1.5), 1.5);
  // Element 2 is beyond the 32-bit range, so the narrow getter gives its default while the 64-bit
  // one reads it whole.
  EXPECT_EQ(arr.AsIntByIndex(2, 7), 7);
  EXPECT_EQ(arr.AsInt64ByIndex(2, 7), 3000000000LL);
  EXPECT_EQ(arr.AsIntByIndex(3, 7), 1);
  EXPECT_EQ(arr.AsStringByIndex(3, "d"), "true");
  EXPECT_EQ(arr.AsStringByIndex(9, "d"), "d");
  EXPECT_TRUE(arr.AsBoolByIndex(3, false));

  // texts of other kinds
  SuperValue k = Parse(R"({"i":-3,"d":1e21,"n":null,"o":{"a":"\"x\""},"e":""})");
  k.SetKeyValue("bin", std::vector<uint8_t>{0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  EXPECT_EQ(k.AsString("i", ""), "-3");
  EXPECT_EQ(k.AsString("d", ""), "1000000000000000000000");
  // A null member is present, so its text is the word null and not the default.
  EXPECT_EQ(k.AsString("n", ""), "null");
  // Fourteen bytes were stored but the text shows the first twelve, AB to 0B, so it cannot be used
  // to restore the data.
  EXPECT_EQ(k.AsString("bin", ""), "Bin(AB0102030405060708090A0B)");
  // objects give their pretty JSON, with quotes escaped so it stays JSON
  EXPECT_EQ(k.AsString("o", ""), "{\r\n  \"a\":\"\\\"x\\\"\"\r\n}");
  // This getter treats an empty text like a missing one and gives the default.
  EXPECT_EQ(k.StringByNameEmpty("e", "def"), "def");
  EXPECT_EQ(k.StringByPath("o.a", ""), "\"x\"");
}

TEST(SuperValueGetters, CallbacksRunOnlyForPresentNodes) {
  SuperValue v = Parse(R"({"e":"","s":"x","n":"42","o":{"i":5}})");
  int calls = 0;
  std::string got;
  // Keeps a run count as well as the last text, because got alone could not tell a call with empty
  // text from no call.
  auto str = [&](const std::string& s) { ++calls; got = s; };
  // CheckStrFunc skips an empty text as if it were absent; CheckExistsStrFunc below asks only
  // whether the node is there.
  EXPECT_FALSE(v.CheckStrFunc("e", str));
  EXPECT_FALSE(v.CheckStrFunc("missing", str));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(v.CheckExistsStrFunc("e", str));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, "");
  EXPECT_TRUE(v.CheckStrFunc("s", str));
  EXPECT_EQ(got, "x");
  EXPECT_FALSE(v.CheckExistsStrFunc("o.missing", str));
  int64_t n = -1;
  EXPECT_TRUE(v.CheckExistsIntFunc("o.i", [&](int64_t x) { n = x; }));
  EXPECT_EQ(n, 5);
  // The text x is no number, yet the member exists, so the callback runs with 0; n held 5 before,
  // which makes the call visible.
  EXPECT_TRUE(v.CheckIntFunc("s", [&](int64_t x) { n = x; }));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(v.CheckIntFunc("zz", [&](int64_t x) { n = x; }));
}

TEST(SuperValueSet, PlacementRules) {
  // an integer key on an array places at that index; -1 turns the array into an object
  SuperValue a = Parse("[1,2,3]");
  a.SetKeyInt("1", 9);
  EXPECT_EQ(compact(a), "[1,9,3]");
  // Unlike -1, an index of -5 appends the value and leaves the array an array.
  a.SetKeyInt("-5", 4);
  EXPECT_EQ(compact(a), "[1,9,3,4]");
  // The four elements are dropped in the change to an object; only the new member remains, keyed
  // "-1".
  a.SetKeyInt("-1", 7);
  EXPECT_EQ(compact(a), R"({"-1":7})");

  // a member of another kind is emptied and retyped; one of the kind keeps its content
  SuperValue o = Parse(R"({"x":{"k":1},"y":[1],"z":"t"})");
  // This handle is taken before the write so that the next check can tell retyping from
  // replacement by a new node.
  SuperValue oldX = o.ValueByName("x");
  o.SetKeyString("x", "s");
  EXPECT_EQ(oldX.String(), "s");  // the same node, retyped in place
  o.ForceArrayByPath("y").ArrayAppendValue(2);
  EXPECT_EQ(compact(o), R"({"x":"s","y":[1,2],"z":"t"})");
  // a simple value becomes an object when a key is set on it
  SuperValue s = o.ValueByName("z");
  s.SetKeyInt("q", 1);
  EXPECT_EQ(compact(o), R"({"x":"s","y":[1,2],"z":{"q":1}})");

  // forced walks
  SuperValue f = Parse(R"({"a":"x"})");
  // A forced walk makes room where it must: the text x gives way to an object, and the missing b
  // is created as an empty object.
  f.ForceByPath("a.b");
  EXPECT_EQ(compact(f), R"({"a":{"b":{}}})");
  SuperValue g = Parse(R"({"a":{"b":{"m":1}}})");
  EXPECT_EQ(compact(g.ForceByPath("a.b")), R"({"m":1})");
  SuperValue h = Parse(R"({"arr":[{"x":1},5]})");
  // These three walks cover each case for an array step: element 1 is the number 5 and becomes an
  // object, element 0 is already an object and keeps x, and index 9 is past the end, so one
  // element is appended at position 2 without filling the gap.
  h.ForceByPath("arr.1.y");
  h.ForceByPath("arr.0.z");
  h.ForceByPath("arr.9.w");
  EXPECT_EQ(compact(h), R"({"arr":[{"x":1,"z":{}},{"y":{}},{"w":{}}]})");
  SuperValue e;
  e.SetInt("a.b", 5);
  EXPECT_EQ(compact(e), R"({"a":{"b":5}})");
  e.SetString("a.c.d", "t");
  e.SetDouble("a.b", 0.5);
  EXPECT_EQ(compact(e), R"({"a":{"b":0.5,"c":{"d":"t"}}})");
  SuperValue rec = Parse(R"({"r":[1,{"q":2}]})");
  // The key is walked as a path here, and the record replaces what c held, so d is gone from the
  // result.
  e.SetKeyRecord("a.c", rec);
  rec.SetKeyInt("r", 0);  // a deep copy was taken
  EXPECT_EQ(compact(e), R"({"a":{"b":0.5,"c":{"r":[1,{"q":2}]}}})");
}

TEST(SuperValueSet, StoringValuesOfEachType) {
  using namespace std::chrono;
  // The 250 milliseconds make the two stored forms distinguishable: under a key the time becomes
  // whole seconds, 1600000000, while an array element becomes a date text that keeps the
  // milliseconds.
  auto tp = system_clock::time_point(milliseconds(1600000000250));
  SuperValue v;
  v.SetKeyValue("t", tp);
  // An empty value adds no member under a key, and neither does the empty optional below; the
  // array further down gets an empty text instead, so later elements keep their positions.
  v.SetKeyValue("none", std::nullopt);
  v.SetKeyValue("opt", std::optional<int>());
  v.SetKeyValue("b", true);
  v.SetKeyValue("f", 0.5f);
  // The largest unsigned 64-bit number reads as -1 once taken as signed. Appended to an array, an
  // unsigned 64-bit value becomes text, as the "7" below shows.
  v.SetKeyValue("u", uint64_t(18446744073709551615ULL));
  v.SetKeyValue("list", std::vector<std::string>{"a", "b"});
  // Empty entries in a list are left out, so three inputs give two elements and 3 moves to index
  // 1.
  v.SetKeyValue("ints", std::vector<std::optional<int>>{1, std::nullopt, 3});
  v.SetKeyValue("m", std::map<int, std::string>{{2, "two"}});
  EXPECT_EQ(compact(v), R"({"t":1600000000,"b":true,"f":0.5,"u":-1,"list":["a","b"],"ints":[1,3],"m":{"2":"two"}})");
  // A float set under a key is widened to a double, whereas an appended one stays a single.
  EXPECT_EQ(v.ValueByName("f").Kind(), SVKind::Double);

  SuperValue a = wrapper::NewSVArray();
  a.ArrayAppendValue(tp).ArrayAppendValue(std::nullopt).ArrayAppendValue(false).ArrayAppendValue(0.5f);
  a.ArrayAppendValue(uint64_t(7));
  EXPECT_EQ(compact(a), R"(["/Date(1600000000250)/","",false,0.5,"7"])");
  EXPECT_EQ(a.ValueByIndex(3).Kind(), SVKind::Single);
  a.SetIndexValue(1, 5);
  a.SetIndexValue(2, std::string("x"));
  EXPECT_EQ(compact(a), R"(["/Date(1600000000250)/",5,"x",0.5,"7"])");

  // pairs: a key that is not a text is skipped; an odd count fails
  SuperValue p;
  p.SetKeyValues("a", 1, 1, "skipped", "c", std::string("z"));
  EXPECT_EQ(compact(p), R"({"a":1,"c":"z"})");
  // The message is compared word for word, so changing its wording where it is thrown fails this
  // test.
  try {
    p.SetKeyValues("a", 1, "b");
    FAIL() << "odd pair list accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "kv Pairs 长度必须是双数");
  }

  // From: maps fill members (singles stay singles), lists fill elements
  SuperValue fr;
  fr.From(std::map<std::string, float>{{"x", 0.25f}});
  EXPECT_EQ(fr.ValueByName("x").Kind(), SVKind::Single);
  // Two inputs overwrite the first two elements; the list is not shortened, so the last 9 stays.
  SuperValue fl = Parse("[9,9,9]");
  fl.From(std::vector<int>{1, 2});
  EXPECT_EQ(compact(fl), "[1,2,9]");
  SuperValue ft;
  ft.From(std::string("txt"));
  EXPECT_EQ(compact(ft), R"("txt")");

  // change checks and counters
  SuperValue c = Parse(R"({"n":5,"s":"x","d":1.0})");
  // The result tells whether the value counted as changed, and both type and value must match for
  // a false. Member n goes from 5 to 6 in these checks, and the increment by 4 below brings it to
  // 10.
  EXPECT_FALSE(c.CheckSetValue("n", int64_t(5)));
  EXPECT_TRUE(c.CheckSetValue("n", 5));  // a 32-bit integer is not the member's type
  EXPECT_TRUE(c.CheckSetValue("n", int64_t(6)));
  EXPECT_FALSE(c.CheckSetValue("s", "x"));
  EXPECT_TRUE(c.CheckSetValue("d", 1));  // an integer is not the same type as a double
  c.CheckSetDefaultVal("s", "other");
  c.CheckSetDefaultVal("new", "v");
  c.IncIntValue("n", 4);
  // A missing counter starts from 0, so the first increment creates it with 1.
  c.IncIntValue("cnt", 1);
  EXPECT_EQ(compact(c), R"({"n":10,"s":"x","d":1,"new":"v","cnt":1})");
}

TEST(SuperValueEdit, RemoveResetAndAppend) {
  SuperValue v = Parse(R"({"a":1,"b":2,"c":3,"b":4})");
  // Both commas and semicolons separate names, and blank names are skipped. The parser kept both b
  // members, and removal takes just the first, so a and b=2 make the count 2 and b=4 survives.
  EXPECT_EQ(v.RemoveFields("a,,b;"), 2);
  EXPECT_EQ(compact(v), R"({"c":3,"b":4})");
  v.RemoveIndex(0);
  // A position past the end is ignored.
  v.RemoveIndex(5);
  EXPECT_EQ(compact(v), R"({"b":4})");
  v.Reset();
  EXPECT_EQ(compact(v), "{}");
  SuperValue n = Parse("5");
  n.Reset();
  EXPECT_EQ(n.Int(), 5);

  SuperValue arr = wrapper::NewSVArray();
  // The call returns the new element, not the array, so the key lands inside the appended object.
  arr.AppendObject().SetKeyInt("i", 1);
  // The append calls return an error, so false means success; the broken text in the next call
  // reports one and adds no element.
  EXPECT_FALSE(arr.AppendObjectFromByte(R"({"j":2})"));
  EXPECT_TRUE(arr.AppendObjectFromByte("{bad"));
  auto [added, err] = arr.AppendObjectFromByteEx("[3]");
  EXPECT_FALSE(err);
  added.ArrayAppendValue(4);
  EXPECT_EQ(compact(arr), R"([{"i":1},{"j":2},[3,4]])");
  SuperValue notArr = Parse(R"({"x":1})");
  // Appending to an object turns it into an array and discards its members.
  notArr.AppendObject();
  EXPECT_EQ(compact(notArr), "[{}]");
  // Clear detaches the handle, so it prints nothing, unlike Reset above, which leaves an empty
  // object.
  arr.Clear();
  EXPECT_TRUE(arr.IsDetached());
  EXPECT_EQ(arr.AsJSONBytes(true), "");
}

TEST(SuperValueMerge, MergeCopyAndFields) {
  SuperValue dst = Parse(R"({"a":{"y":2},"b":2})");
  SuperValue src = Parse(R"({"a":{"x":1},"b":1})");
  // Objects merge member by member, so a keeps y and gains x, while a simple member such as b
  // takes the source value.
  dst.Merge(src);
  EXPECT_EQ(compact(dst), R"({"a":{"y":2,"x":1},"b":1})");
  src.ValueByName("a").SetKeyInt("x", 5);  // merged members are copies
  EXPECT_EQ(dst.IntByPath("a.x", 0), 1);

  std::vector<std::string> paths;
  SuperValue d2 = Parse(R"({"b":2,"o":{"p":1,"q":[1]}})");
  // The callback is asked only about members present on both sides, which is why n is copied
  // without a call. An object is reported before its members, and paths are joined with a slash.
  // Combining b gives target then source, [2,1]; q already holds 1 and gains only 2.
  d2.MergeWith(Parse(R"({"b":1,"o":{"p":3,"q":[1,2]},"n":0})"),
               [&](const std::string& path, const SuperValue&, const SuperValue&) {
                 paths.push_back(path);
                 return wrapper::MergeCombine;
               });
  EXPECT_EQ(compact(d2), R"({"b":[2,1],"o":{"p":[1,3],"q":[1,2]},"n":0})");
  EXPECT_EQ(paths, (std::vector<std::string>{"b", "o", "o/p", "o/q"}));

  SuperValue keep = Parse(R"({"b":2})");
  keep.MergeWith(Parse(R"({"b":1})"), [](auto&, auto&, auto&) { return wrapper::MergeKeep; });
  EXPECT_EQ(compact(keep), R"({"b":2})");

  // arrays take the source elements that equal none of theirs (1.0 equals 1)
  SuperValue la = Parse(R"([1,{"k":"v"}])");
  // Candidates are compared with the elements the target had at the start, not with those just
  // added, so {"k":"w"} comes in twice. The text "1" does not equal the number 1 and is added.
  la.Merge(Parse(R"([1.0,{"k":"v"},{"k":"w"},"1",{"k":"w"}])"));
  EXPECT_EQ(compact(la), R"([1,{"k":"v"},{"k":"w"},"1",{"k":"w"}])");
  // kinds that differ do not merge
  SuperValue kd = Parse(R"({"a":1})");
  kd.Merge(Parse("[1]"));
  EXPECT_EQ(compact(kd), R"({"a":1})");

  SuperValue from = Parse(R"({"a":{"deep":1},"b":2,"c":3})");
  SuperValue cp;
  EXPECT_EQ(cp.CopyFrom(from), 3);
  cp.ValueByName("a").SetKeyInt("deep", 9);
  EXPECT_EQ(from.IntByPath("a.deep", 0), 1);
  SuperValue ref;
  // Members copied by reference stay the source's own nodes, so the write below changes from as
  // well; the later copy by fields therefore shows deep as 9.
  EXPECT_EQ(ref.CopyFromRef(from), 3);
  ref.ValueByName("a").SetKeyInt("deep", 9);
  EXPECT_EQ(from.IntByPath("a.deep", 0), 9);

  SuperValue by;
  // Each entry is a name or target=source, with blanks around names trimmed: b arrives as x, then
  // c and a under their own names. Blank entries and the unknown source nosuch are not counted,
  // which leaves 3.
  EXPECT_EQ(by.CopyFromByFields(from, " x =b;;c; \t;y=nosuch;a"), 3);
  EXPECT_EQ(compact(by), R"({"x":2,"c":3,"a":{"deep":9}})");
}

TEST(SuperValueWalk, RangeFieldsSortAndFind) {
  SuperValue v = Parse(R"({"ab":"1","b":"","c":"3","d":"4"})");
  std::vector<std::string> keys;
  // The call that returns false ends the walk and is not counted: c was visited, yet the result is
  // 2.
  EXPECT_EQ(v.Range([&](const std::string& k, const SuperValue&) {
    keys.push_back(k);
    return k != "c";
  }), 2);
  EXPECT_EQ(keys, (std::vector<std::string>{"ab", "b", "c"}));

  // a name matches when name; occurs in the list, so "b" takes part in "ab;c"
  keys.clear();
  // Visits follow the order of the members, not that of the list.
  EXPECT_EQ(v.RangeFields("d;ab;c", [&](const std::string& k, const SuperValue&) {
    keys.push_back(k);
    return true;
  }), 4);
  EXPECT_EQ(keys, (std::vector<std::string>{"ab", "b", "c", "d"}));
  EXPECT_EQ(v.RangeFields("", [](auto&, auto&) { return true; }), 0);
  EXPECT_EQ(v.RangeFieldsStrV("c;d", [](const std::string&, const std::string& t) { return t != "3"; }), 1);

  SuperValue t = Parse(R"({"a":"x","b":"y"})");
  EXPECT_FALSE(t.IfOneOfFieldsIsEmpty("a;b"));
  // The trailing semicolon yields one more, empty name, and that counts as an empty field;
  // RemoveFields skips such names instead.
  EXPECT_TRUE(t.IfOneOfFieldsIsEmpty("a;b;"));
  EXPECT_TRUE(t.IfOneOfFieldsIsEmpty("a;zz"));
  EXPECT_TRUE(v.IfOneOfFieldsIsEmpty("b"));
  EXPECT_FALSE(t.IfAllFieldsIsEmpty("a"));
  EXPECT_TRUE(v.IfAllFieldsIsEmpty("b;zz"));
  EXPECT_TRUE(v.IfAllFieldsIsEmpty(""));

  // a walk sees members appended by its own callback
  SuperValue grow = Parse("[1]");
  int seen = grow.Range([&](const std::string&, const SuperValue& e) {
    // Each visit of a value below 3 appends the next one, so 1 adds 2 and 2 adds 3. The bound is
    // what ends the walk, because appended elements are visited too.
    if (e.Int() < 3) grow.ArrayAppendValue(e.Int() + 1);
    return true;
  });
  EXPECT_EQ(seen, 3);

  SuperValue rows = Parse(R"([{"n":3,"s":"c"},{"n":1,"s":"a"},{"n":2,"s":"b"},{"n":0}])");
  std::vector<int64_t> order;
  // The steps are filter, sort, visit. The row without s is dropped, the rest are ordered 1, 2, 3,
  // and the visitor stops the walk once it has two entries.
  rows.SortAndRange([](const std::string&, const SuperValue& r) { return r.Exists("s"); },
                    [](auto&, const SuperValue& a, auto&, const SuperValue& b) { return a.AsInt64("n", 0) < b.AsInt64("n", 0); },
                    [&](const std::string&, const SuperValue& r) {
                      order.push_back(r.AsInt64("n", 0));
                      return order.size() < 2;
                    });
  EXPECT_EQ(order, (std::vector<int64_t>{1, 2}));
  // an order that is not strict does not break the sort
  rows.SortAndRange(nullptr, [](auto&, auto&, auto&, auto&) { return true; }, nullptr);

  EXPECT_EQ(rows.FindByChild("s", "b").AsInt64("n", -1), 2);
  EXPECT_EQ(rows.FindByChild("n", 0).AsInt64("n", -1), 0);
  // Numbers match across kinds: 1.0 finds the row whose n is the integer 1.
  EXPECT_EQ(rows.FindByChild("n", 1.0).AsString("s", ""), "a");
  EXPECT_TRUE(rows.FindByChild("s", "zz").IsNone());
  // An empty value matches a row that lacks the member, here the last one, with n of 0.
  EXPECT_EQ(rows.FindByChild("s", std::nullopt).AsInt64("n", -1), 0);
}

TEST(SuperValueWalk, CompareLessByFieldKinds) {
  // A side without the field sorts last: {} is not less than {"f":1}, but the reverse holds. A
  // number and a numeric text compare as numbers, so 1.5 comes before "2". Equal date texts are
  // not less than each other, unlike other equal texts.
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {R"({"f":"x"})", R"({"f":"x"})", true},  // equal texts that are no dates
      {R"({"f":"y"})", R"({"f":"x"})", false},
      {R"({"f":"2024-01-02 03:04:05"})", R"({"f":"2024-01-02 03:04:05"})", false},
      {R"({"f":"2024-01-02 03:04:05"})", R"({"f":"2024-01-02 03:04:06"})", true},
      {R"({})", R"({"f":1})", false},
      {R"({"f":1})", R"({})", true},
      {R"({"f":1})", R"({"f":2})", true},
      {R"({"f":2})", R"({"f":2})", false},
      {R"({"f":1.5})", R"({"f":"2"})", true},
      {R"({"f":false})", R"({"f":true})", true},
      {R"({"f":[]})", R"({"f":0})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapper::CompareLess(Parse(c.a), Parse(c.b), "f", "f"), c.less) << c.a << " " << c.b;
  EXPECT_FALSE(wrapper::CompareLess(SuperValue::Detached(), Parse(R"({"f":1})"), "f", "f"));
}

TEST(SuperValueOutput, CsvAndFiles) {
  SuperValue rows = Parse(R"([{"a":1,"b":"x"},{"a":2}])");
  // The second row has no b, and its line ends after 2 without a trailing separator.
  EXPECT_EQ(rows.ArrayAsCsv(","), "a,b\r\n1,x\r\n2\r\n");
  EXPECT_EQ(wrapper::NewSVArray().ArrayAsCsv(","), "");

  std::string dir = testsupport::TempPattern("svfile");
  // mkdtemp writes the final name into the buffer it is given, so dir must be a writable string
  // and is only usable as a path after this call.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = std::string(dir) + "/v.json";
  SuperValue v = Parse(R"({"t":"中","n":[1]})");
  {
    std::ofstream pre(path);
    // The filler is far longer than the JSON, so any bytes left over from the old content would
    // show in the comparison.
    pre << std::string(500, 'z');  // truncated on save
  }
  // Save and load calls return an error, so false means success.
  EXPECT_FALSE(v.SaveFile(path, true));
  // Binary mode reads the bytes untranslated, so the comparison covers the exact file content.
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "{\"t\":\"中\",\"n\":[1]}");
  EXPECT_FALSE(v.SaveFile2(path, false, true));
  auto back = wrapper::NewSVFromFile(path);
  // ASSERT ends the test on a failed load, before value is dereferenced below.
  ASSERT_TRUE(back.ok()) << back.err.Msg();
  EXPECT_EQ(back.value->AsString("t", ""), "中");
  SuperValue into;
  EXPECT_FALSE(into.JsonParserFromFile(path));
  EXPECT_EQ(into.IntByPath("n.0", 0), 1);

  // Saving does not create missing parent directories; it reports an error.
  EXPECT_TRUE(v.SaveFile(std::string(dir) + "/no/such/dir.json", false));
  EXPECT_FALSE(wrapper::NewSVFromFile(std::string(dir) + "/missing.json").ok());
  EXPECT_TRUE(into.JsonParserFromFile(std::string(dir) + "/missing.json"));
  // The file has to go first, because rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir.c_str());
}
