// Row copy rules, name checks and helper configuration (no server).
#include <gtest/gtest.h>

#include "MyProj/PrjDBUtils/DAOHelper.h"

using namespace prjdb;
using utils::Any;

namespace {
SqlValue B(std::initializer_list<uint8_t> b) { return SqlValue(Any(utils::Bytes(b))); }
}  // namespace

TEST(RowCopy, ValueRules) {
  auto local = utils::Location::Local();
  utils::Time half = utils::Time::FromCivil(2024, 3, 5, 7, 8, 9, 500000000, local);
  utils::Time whole = utils::Time::FromCivil(2024, 3, 5, 7, 8, 9, 0, local);
  utils::Time odd = utils::Time::FromCivil(2024, 3, 5, 7, 8, 9, 120000000, local);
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
  EXPECT_EQ(o.AsJSONBytesEx(false, false),
            "{\"on\":true,\"off\":false,\"two\":\"\\u0001\\u0000\",\"half\":\"2024-03-05 07:08:09.5\","
            "\"whole\":\"2024-03-05 07:08:09\",\"zero\":\"\",\"username\":42,\"t\":\"x\",\"f\":2.5,"
            "\"odd\":\"2024-03-05 07:08:09.12\"}");
  EXPECT_FALSE(o.Exists("nul"));

  // names keep their case without the flag; the hook renames or skips
  SuperValue o2 = wrapper::NewSVObject();
  TPreProcessRecCB hook = [](SuperValue&, std::string& name, SqlValue& v, const SqlRow&, bool& skip) {
    if (name == "T") skip = true;
    if (name == "UserName") v = SqlValue(Any(int64_t(7)));
  };
  ASSERT_FALSE(JsonCopyFromRowAndColumnWithCb0(o2, row, cols, hook, false));
  EXPECT_EQ(o2.AsInt("UserName", 0), 7);
  EXPECT_FALSE(o2.Exists("T"));
  EXPECT_TRUE(o2.Exists("F"));

  // a row longer than its column list copies nothing
  SuperValue o3 = wrapper::NewSVObject();
  EXPECT_EQ(JsonCopyFromRowAndColumnWithCb0(o3, row, {"a"}, nullptr, true).Msg(), kColumnsLessThanRow);
  EXPECT_EQ(o3.Count(), 0);
  SuperValue arr = wrapper::NewSVArray();
  EXPECT_EQ(JsonCopyFromRowsAndColumnWithCb3Ex(arr, {row, row}, {"a"}, nullptr, true).Msg(), kColumnsLessThanRow);
  EXPECT_EQ(arr.Count(), 0);
  ASSERT_FALSE(JsonCopyFromRowsAndColumnWithCb3Ex(arr, {row, row}, cols, nullptr, true));
  EXPECT_EQ(arr.Count(), 2);
  EXPECT_EQ(arr.ValueByIndex(1).AsString("t", ""), "x");
}

TEST(DaoNames, PlainIdentifiers) {
  struct Case {
    const char* name;
    bool table, field;
  } cases[] = {
      {"stations", true, true}, {"db1.stations", true, false}, {"a_b9", true, true},   {"x;drop", false, false},
      {"a.b.c", false, false},  {".a", false, false},          {"a.", false, false},   {"", false, false},
      {"a b", false, false},    {"`a`", false, false},         {"a'--", false, false}, {"名字", false, false}};
  for (auto& c : cases) {
    EXPECT_EQ(IsPlainTableName(c.name), c.table) << c.name;
    EXPECT_EQ(IsPlainFieldName(c.name), c.field) << c.name;
  }
}

TEST(DaoConfig, MapsFieldsAndDefaults) {
  auto h = NewDAOHelperEx("ds", "db7");
  EXPECT_EQ(h->connid, "ds-db7");
  EXPECT_EQ(h->repl_db_name, "db7");
  EXPECT_EQ(h->MaxPackageRowCount, 3000);
  EXPECT_TRUE(h->QueryPackLowerFieldName);
  auto h2 = NewDAOHelper("ds");
  EXPECT_EQ(h2->connid, "ds");
  EXPECT_EQ(h2->repl_db_name, "");
  EXPECT_EQ(h2->MaxPackageRowCount, 20000);

  h->ConfKeyMap({"nm", "name", "t", "ts"});
  EXPECT_EQ(h->KeyFieldMap.Get("nm", ""), "name");
  try {
    h->ConfKeyMap({"odd"});
    FAIL() << "odd pair list accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "kv Pairs 长度必须是双数");
  }
  h->ConfigKeyMapEx("a=col_a;b;c=x=y;");
  EXPECT_EQ(h->KeyFieldMap.Get("a", "?"), "col_a");
  EXPECT_EQ(h->KeyFieldMap.Get("b", "?"), "");
  EXPECT_EQ(h->KeyFieldMap.Get("c", "?"), "x=y");

  h->Keyfields = "id";
  h->ConfigFields("a;b");
  EXPECT_EQ(h->Fields, "a;b;id;");
  h->ConfigFields("");
  EXPECT_EQ(h->Fields, "");
  EXPECT_FALSE(h->GetParamVal("p").first);
  h->OnGetParamFunc = [](const std::string& n) { return std::pair<bool, Any>{true, Any(n + "!")}; };
  EXPECT_EQ(h->GetParamVal("p").second.Text(), "p!");
  // closing a helper that never connected is fine
  EXPECT_FALSE(h->Close());
}
