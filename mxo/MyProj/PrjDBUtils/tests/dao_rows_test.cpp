// Row copy rules, name checks and helper configuration (no server).
#include <gtest/gtest.h>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "utils/JSONBuilder.h"

using namespace prjdb;
using utils::Any;

namespace {
// Checks the rules that need no database: how row values turn into JSON members, which names and
// key values may go into SQL, and how a helper's settings are parsed. Rows are built by hand, with
// B making a byte value, and the copy result is compared as exact JSON text. Names and key values
// run through tables of cases, where one loop applies the checks to all entries. The configuration
// test works on helpers that never connect.
SqlValue B(std::initializer_list<uint8_t> b) { return SqlValue(Any(utils::Bytes(b))); }
}  // namespace

TEST(RowCopy, ValueRules) {
  auto local = utils::Location::Local();
  // The seventh argument is nanoseconds, so this is half a second, and odd below is 0.12 s. Both
  // check that a fraction loses its trailing zeros.
  utils::Time half = utils::Time::FromCivil(2024, 3, 5, 7, 8, 9, 500000000, local);
  utils::Time whole = utils::Time::FromCivil(2024, 3, 5, 7, 8, 9, 0, local);
  utils::Time odd = utils::Time::FromCivil(2024, 3, 5, 7, 8, 9, 120000000, local);
  // Values and cols match by position, eleven of each, so a value added here needs a name at the
  // same place below.
  SqlRow row{B({1}),
             B({0}),
             B({1, 0}),
             SqlValue(),
             SqlValue(Any(half)),
             SqlValue(Any(whole)),
             SqlValue(Any(utils::Time())),
             SqlValue(Any(int64_t(42))),
             SqlValue(Any(std::string("x"))),
             SqlValue(Any(2.5)),
             SqlValue(Any(odd))};
  std::vector<std::string> cols{"On", "Off", "Two", "Nul", "Half", "Whole", "Zero", "UserName", "T", "F", "Odd"};
  SuperValue o = wrapper::NewSVObject();
  ASSERT_FALSE(JsonCopyFromRowAndColumnWithCb0(o, row, cols, nullptr, true));
  // The text also fixes the member order, which is that of the columns. A single byte 1 or 0
  // becomes true or false, two bytes stay text, a time without a fraction gets no point, and the
  // zero time becomes an empty text.
  EXPECT_EQ(o.AsJSONBytesEx(false, false),
            "{\"on\":true,\"off\":false,\"two\":\"\\u0001\\u0000\",\"half\":\"2024-03-05 07:08:09.5\","
            "\"whole\":\"2024-03-05 07:08:09\",\"zero\":\"\",\"username\":42,\"t\":\"x\",\"f\":2.5,"
            "\"odd\":\"2024-03-05 07:08:09.12\"}");
  // NULL leaves the member out altogether and does not write a JSON null.
  EXPECT_FALSE(o.Exists("nul"));

  // names keep their case without the flag; the hook renames or skips
  SuperValue o2 = wrapper::NewSVObject();
  // The hook works on name and value by reference before the copy. It sees the column name as
  // given in cols, so it compares with "T" and "UserName".
  TPreProcessRecCB hook = [](SuperValue&, std::string& name, SqlValue& v, const SqlRow&, bool& skip) {
    if (name == "T") skip = true;
    if (name == "UserName") v = SqlValue(Any(int64_t(7)));
  };
  ASSERT_FALSE(JsonCopyFromRowAndColumnWithCb0(o2, row, cols, hook, false));
  // The row holds 42; the 7 shows that the value set by the hook is the one copied.
  EXPECT_EQ(o2.AsInt("UserName", 0), 7);
  EXPECT_FALSE(o2.Exists("T"));
  EXPECT_TRUE(o2.Exists("F"));

  // a row longer than its column list copies nothing
  SuperValue o3 = wrapper::NewSVObject();
  // Eleven values against one name: the lengths are compared before anything is written, so the
  // object stays empty and is not half filled.
  EXPECT_EQ(JsonCopyFromRowAndColumnWithCb0(o3, row, {"a"}, nullptr, true).Msg(), kColumnsLessThanRow);
  EXPECT_EQ(o3.Count(), 0);
  SuperValue arr = wrapper::NewSVArray();
  // The first row already fails, and no element is added to the array for it.
  EXPECT_EQ(JsonCopyFromRowsAndColumnWithCb3Ex(arr, {row, row}, {"a"}, nullptr, true).Msg(), kColumnsLessThanRow);
  EXPECT_EQ(arr.Count(), 0);
  ASSERT_FALSE(JsonCopyFromRowsAndColumnWithCb3Ex(arr, {row, row}, cols, nullptr, true));
  EXPECT_EQ(arr.Count(), 2);
  EXPECT_EQ(arr.ValueByIndex(1).AsString("t", ""), "x");
}

TEST(DaoNames, PlainIdentifiers) {
  // The two flags differ for one entry: "db1.stations" is a valid table name, as a single dot may
  // separate database and table, but a field name may hold no dot.
  struct Case {
    const char* name;
    bool table, field;
  } cases[] = {
      {"stations", true, true}, {"db1.stations", true, false}, {"a_b9", true, true},   {"x;drop", false, false},
      {"a.b.c", false, false},  {".a", false, false},          {"a.", false, false},   {"", false, false},
      {"a b", false, false},    {"`a`", false, false},         {"a'--", false, false}, {"名字", false, false}};
  // The name is printed with a failure, since the loop would otherwise not show which entry broke.
  for (auto& c : cases) {
    EXPECT_EQ(IsPlainTableName(c.name), c.table) << c.name;
    EXPECT_EQ(IsPlainFieldName(c.name), c.field) << c.name;
  }
}

// What a key value of each column type is written as: the value itself, its
// text (a text column), or refused ("-").
TEST(DaoNames, KeyValuesOfColumnTypes) {
  // One entry is a column type, the key value offered and the text expected. A key must name
  // exactly one row, so a value the server would round, clip or cast is refused: 3.0 passes for
  // INT as "3" but 3.5 does not. For DECIMAL(10,2), "1.5e2" is 150 and fits, while "1.5e9" has ten
  // digits before the point where eight are allowed. "2.500" passes because the extra digit is a
  // zero, but "1.505" would lose its 5.
  struct Case {
    const char* type;
    Any value;
    const char* out;  // the text written, "-" refused
  } cases[] = {
      {"INT", Any(int64_t(3)), "3"},
      {"INT", Any(std::string("-3")), "-3"},
      {"INT", Any(int64_t(2147483647)), "2147483647"},
      {"INT", Any(int64_t(2147483648LL)), "-"},
      {"INT", Any(std::string("99999999999")), "-"},
      {"INT", Any(int64_t(-2147483648LL)), "-2147483648"},
      {"INT", Any(3.0), "3"},
      {"INT", Any(3.5), "-"},
      {"INT", Any(true), "-"},
      {"INT", Any(std::string("3abc")), "-"},
      {"INT", Any(std::string(" 3")), "-"},
      {"UNSIGNED INT", Any(int64_t(4294967295LL)), "4294967295"},
      {"UNSIGNED INT", Any(int64_t(-1)), "-"},
      {"UNSIGNED INT", Any(std::string("-1")), "-"},
      {"TINYINT", Any(int64_t(128)), "-"},
      {"TINYINT", Any(int64_t(-128)), "-128"},
      {"SMALLINT", Any(std::string("32768")), "-"},
      {"MEDIUMINT", Any(int64_t(8388607)), "8388607"},
      {"BIGINT", Any(std::string("99999999999")), "99999999999"},
      {"BIGINT", Any(std::string("9223372036854775808")), "-"},
      {"UNSIGNED BIGINT", Any(std::string("18446744073709551615")), "18446744073709551615"},
      {"YEAR", Any(int64_t(2026)), "2026"},
      {"YEAR", Any(int64_t(3000)), "-"},
      // the server reads 1..99 as 2001..2069 and 1970..1999: only 0 and four digits name a year
      {"YEAR", Any(int64_t(0)), "0"},
      {"YEAR", Any(int64_t(1)), "-"},
      {"YEAR", Any(std::string("01")), "-"},
      {"YEAR", Any(int64_t(1900)), "-"},
      {"YEAR", Any(std::string("1901")), "1901"},
      // a BIT key is a whole number of 0 or more, never text the server casts
      {"BIT", Any(int64_t(1)), "1"},
      {"BIT", Any(std::string("1")), "1"},
      {"BIT", Any(std::string("x")), "-"},
      {"BIT", Any(std::string("1abc")), "-"},
      {"BIT", Any(std::string("")), "-"},
      {"BIT", Any(std::string("b'1'")), "-"},
      {"BIT", Any(int64_t(-1)), "-"},
      {"BIT", Any(true), "-"},
      {"BIT", Any(std::string("9223372036854775807")), "9223372036854775807"},
      {"BIT", Any(std::string("9223372036854775808")), "-"},
      // within the column's width: BIT(1) holds 0 and 1
      {"BIT(1)", Any(std::string("1")), "1"},
      {"BIT(1)", Any(std::string("2001")), "-"},
      {"BIT(1)", Any(int64_t(2)), "-"},
      {"BIT(8)", Any(int64_t(255)), "255"},
      {"BIT(8)", Any(std::string("256")), "-"},
      // DECIMAL(10,2): eight digits before the point, two after (more would be rounded to another key)
      {"DECIMAL(10,2)", Any(std::string("12345678.91")), "12345678.91"},
      {"DECIMAL(10,2)", Any(std::string("-0012.50")), "-0012.50"},
      {"DECIMAL(10,2)", Any(std::string("2.500")), "2.500"},
      {"DECIMAL(10,2)", Any(std::string("123456789")), "-"},
      {"DECIMAL(10,2)", Any(std::string("99999999999999999999999")), "-"},
      {"DECIMAL(10,2)", Any(std::string("1.505")), "-"},
      {"DECIMAL(10,2)", Any(std::string("1.5e2")), "1.5e2"},
      {"DECIMAL(10,2)", Any(std::string("1.5e9")), "-"},
      {"DECIMAL(10,2)", Any(int64_t(123456789)), "-"},
      {"DECIMAL(10,2)", Any(1e12), "-"},
      {"DECIMAL(10)", Any(std::string("1.5")), "-"},
      // a TIME key is [-]H:MM:SS text within the server's range
      {"TIME", Any(std::string("01:00:00")), "01:00:00"},
      {"TIME", Any(std::string("-838:59:59")), "-838:59:59"},
      {"TIME", Any(std::string("839:00:00")), "-"},
      {"TIME", Any(std::string("01:60:00")), "-"},
      {"TIME", Any(std::string("01:00")), "-"},
      {"TIME", Any(std::string("01:00:00x")), "-"},
      {"TIME", Any(std::string("x")), "-"},
      {"TIME", Any(int64_t(0)), "-"},
      {"DECIMAL", Any(std::string("1.5e2")), "1.5e2"},
      {"DECIMAL", Any(std::string("0x5")), "-"},
      {"DOUBLE", Any(false), "-"},
      {"VARCHAR", Any(int64_t(0)), "0"},
      {"VARCHAR", Any(2.5), "2.5"},
      {"CHAR", Any(std::string("x1")), "x1"},
      {"TEXT", Any(true), "-"},
      {"DATE", Any(std::string("2026-01-01")), "2026-01-01"},
      {"DATE", Any(std::string("2024-02-29")), "2024-02-29"},
      {"DATE", Any(std::string("2026-02-29")), "-"},
      {"DATE", Any(std::string("1900-02-29")), "-"},
      {"DATE", Any(std::string("2026-02-30")), "-"},
      {"DATE", Any(std::string("2026-13-01")), "-"},
      {"DATE", Any(std::string("0000-00-00")), "-"},
      {"DATE", Any(std::string("2026-1-01")), "-"},
      {"DATE", Any(std::string("2026-01-01 00:00:00")), "-"},
      {"DATE", Any(int64_t(20260101)), "-"},
      {"DATE", Any(std::string("abc")), "-"},
      {"DATETIME", Any(std::string("2026-01-01")), "2026-01-01"},
      {"DATETIME", Any(std::string("2026-01-01 23:59:59")), "2026-01-01 23:59:59"},
      {"DATETIME", Any(std::string("2026-01-01 24:00:00")), "-"},
      {"DATETIME", Any(std::string("2026-01-01T10:00:00")), "-"},
      {"TIMESTAMP", Any(std::string("2026-04-31 10:00:00")), "-"},
      {"TIMESTAMP", Any(true), "-"},
  };
  for (const auto& c : cases) {
    std::optional<Any> got = KeyValueOfColumnType(c.value, c.type);
    // Type and value together identify the entry, as many entries share a type.
    const std::string label = std::string(c.type) + " " + utils::GetStrValue(c.value, "?");
    // The yes or no check must agree with the conversion for all entries, or a caller testing with
    // one and writing with the other would get different answers.
    EXPECT_EQ(ValueFitsColumnType(c.value, c.type), got.has_value()) << label;
    // No accepted entry is written as a lone "-", so the mark cannot clash with a real result.
    if (std::string(c.out) == "-") {
      EXPECT_FALSE(got.has_value()) << label;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << label;
    // The accepted text is kept as given, so "-0012.50" is not shortened to "-12.50".
    EXPECT_EQ(utils::GetStrValue(*got, "?"), c.out) << label;
    // a text column's value is always text: it goes out quoted
    if (std::string(c.type).find("CHAR") != std::string::npos) {
      // This matters for VARCHAR with the number 0: sent as a bare number, the server would
      // compare it numerically and match texts such as "abc" as well.
      EXPECT_TRUE(got->IsText()) << label;
    }
    // a BIT key goes out unquoted
    if (std::string(c.type) == "BIT") {
      // The text "1" must come back as an integer too. The comparison is with the bare name, so
      // the BIT(1) and BIT(8) entries skip this check.
      EXPECT_TRUE(got->IsInt()) << label;
    }
  }
}

TEST(DaoConfig, MapsFieldsAndDefaults) {
  // The second argument is a database name. It becomes repl_db_name and is joined to the
  // datasource name, which gives helpers for different databases different connids.
  auto h = NewDAOHelperEx("ds", "db7");
  EXPECT_EQ(h->connid, "ds-db7");
  EXPECT_EQ(h->repl_db_name, "db7");
  EXPECT_EQ(h->MaxPackageRowCount, 3000);
  EXPECT_TRUE(h->QueryPackLowerFieldName);
  auto h2 = NewDAOHelper("ds");
  EXPECT_EQ(h2->connid, "ds");
  EXPECT_EQ(h2->repl_db_name, "");
  // The default row cap depends on how the helper was made: 20000 here, 3000 from NewDAOHelperEx.
  EXPECT_EQ(h2->MaxPackageRowCount, 20000);

  // A flat list read two at a time, here nm to name and t to ts, so its length must be even.
  h->ConfKeyMap({"nm", "name", "t", "ts"});
  EXPECT_EQ(h->KeyFieldMap.Get("nm", ""), "name");
  try {
    h->ConfKeyMap({"odd"});
    // Reached only if no exception was thrown, which makes silent acceptance a failure.
    FAIL() << "odd pair list accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "kv Pairs 长度必须是双数");
  }
  // Entries are split at semicolons and then at the first equals sign, so c maps to "x=y". An
  // entry without one, like b, is kept with an empty value.
  h->ConfigKeyMapEx("a=col_a;b;c=x=y;");
  EXPECT_EQ(h->KeyFieldMap.Get("a", "?"), "col_a");
  // The fallback "?" tells an entry that exists with an empty value from one that is missing.
  EXPECT_EQ(h->KeyFieldMap.Get("b", "?"), "");
  EXPECT_EQ(h->KeyFieldMap.Get("c", "?"), "x=y");

  // Must be set before ConfigFields, which adds the key columns to the list: "a;b" becomes
  // "a;b;id;".
  h->Keyfields = "id";
  h->ConfigFields("a;b");
  EXPECT_EQ(h->Fields, "a;b;id;");
  h->ConfigFields("");
  // An empty list stays empty and does not become "id;", which would restrict writes to the key
  // column.
  EXPECT_EQ(h->Fields, "");
  // Without a callback a parameter counts as not found; once one is set, its result is passed
  // through.
  EXPECT_FALSE(h->GetParamVal("p").first);
  h->OnGetParamFunc = [](const std::string& n) { return std::pair<bool, Any>{true, Any(n + "!")}; };
  EXPECT_EQ(h->GetParamVal("p").second.Text(), "p!");
  // closing a helper that never connected is fine
  EXPECT_FALSE(h->Close());
}
