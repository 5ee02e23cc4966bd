// Typed values of result rows, the record binder and the backup text.
#include <gtest/gtest.h>

#include <cmath>

#include "db-utils/SqlValue.h"
#include "utils/Reflect.h"

using namespace dbutils;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {
SqlValue B(std::initializer_list<uint8_t> b) { return SqlValue(Any(utils::Bytes(b))); }
SqlValue S(const char* s) { return SqlValue(Any(std::string(s))); }
}  // namespace

TEST(SqlValue, NullGivesDefaults) {
  SqlValue n;
  EXPECT_EQ(n.AsString("d"), "d");
  EXPECT_TRUE(n.AsBool(true));
  EXPECT_EQ(n.AsInt64(-4), -4);
  EXPECT_EQ(n.AsInt32(9), 9);
  EXPECT_EQ(n.AsFloat64(2.5), 2.5);
  EXPECT_TRUE(n.AsVar(Any(7)) == Any(7));
  EXPECT_TRUE(n.AsDateTime(utils::UnixEpochTime()).Equal(utils::UnixEpochTime()));
  EXPECT_TRUE(n.AsBytes().empty());
}

TEST(SqlValue, BitsBytesAndBooleans) {
  // BIT(1) arrives as one byte
  EXPECT_TRUE(B({1}).AsBool(false));
  EXPECT_FALSE(B({0}).AsBool(true));
  EXPECT_TRUE(B({1}).AsVar(Any()) == Any(true));
  EXPECT_EQ(B({1}).AsString(""), "true");
  EXPECT_EQ(B({0}).AsString(""), "false");
  EXPECT_EQ(B({'2'}).AsString(""), "2");
  EXPECT_FALSE(B({'2'}).AsBool(true));
  EXPECT_TRUE(B({'Y', 'E', 'S'}).AsBool(false));
  EXPECT_TRUE(B({'a', 'b'}).AsVar(Any()) == Any(std::string("ab")));

  struct Case {
    SqlValue v;
    bool def, want;
  } cases[] = {
      {SqlValue(Any(int64_t(-1))), true, false}, {SqlValue(Any(int32_t(0))), true, false},
      {SqlValue(Any(int8_t(5))), false, true},   {SqlValue(Any(uint32_t(5))), false, true},
      {SqlValue(Any(uint64_t(0))), true, false}, {S("是"), false, true},
      {S("YES"), false, true},                   {S("no"), true, false},
      {S(""), true, true},                       {S(""), false, false},
      {SqlValue(Any(utils::Time())), false, true},
  };
  for (auto& c : cases) EXPECT_EQ(c.v.AsBool(c.def), c.want) << c.v.Value.Text();

  CaptureStderr();
  EXPECT_TRUE(SqlValue(Any(1.5)).AsBool(true));
  EXPECT_NE(GetCapturedStderr().find("UNKONW:"), std::string::npos);
}

TEST(SqlValue, Integers) {
  EXPECT_EQ(B({'4', '2'}).AsInt64(0), 42);
  EXPECT_EQ(S("-17").AsInt64(0), -17);
  // UNSIGNED columns read as their value
  EXPECT_EQ(SqlValue(Any(uint32_t(4000000000u))).AsInt64(0), 4000000000LL);
  EXPECT_EQ(SqlValue(Any(uint8_t(200))).AsInt32(0), 200);
  EXPECT_EQ(SqlValue(Any(utils::Time::Unix(1, 0, utils::Location::UTC()))).AsInt64(0), 1000000000LL);

  CaptureStderr();
  EXPECT_EQ(S("12a").AsInt64(-1), -1);
  EXPECT_NE(GetCapturedStderr().find("12a"), std::string::npos);

  CaptureStderr();
  EXPECT_EQ(SqlValue(Any(2.5)).AsInt64(-2), -2);
  EXPECT_EQ(SqlValue(Any(uint64_t(UINT64_MAX))).AsInt64(-3), -3);
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("UNKONW:"), std::string::npos);
}

TEST(SqlValue, FloatsTextsAndTimes) {
  EXPECT_EQ(SqlValue(Any(uint16_t(7))).AsFloat64(0), 7.0);
  EXPECT_EQ(SqlValue(Any(int16_t(-7))).AsFloat64(0), -7.0);
  EXPECT_FLOAT_EQ(SqlValue(Any(0.25f)).AsFloat64(0), 0.25);
  EXPECT_EQ(S("2.5e3").AsFloat64(0), 2500.0);

  CaptureStderr();
  EXPECT_EQ(B({'a', 'b', 'c'}).AsFloat64(9), 9.0);
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  EXPECT_EQ(S("abc").AsFloat64(8), 8.0);
  EXPECT_NE(GetCapturedStderr().find("abc"), std::string::npos);

  EXPECT_EQ(SqlValue(Any(0.1)).AsString(""), "0.1");
  EXPECT_EQ(SqlValue(Any(int64_t(12))).AsString(""), "12");
  EXPECT_EQ(S("x").AsBytes(), (utils::Bytes{'x'}));
  EXPECT_EQ(SqlValue(Any(int64_t(12))).AsBytes(), (utils::Bytes{'1', '2'}));

  utils::Time def = utils::UnixEpochTime();
  auto t = S("2024-03-05 07:08:09").AsDateTime(def);
  auto f = t.Fields();
  EXPECT_EQ(f.year, 2024);
  EXPECT_EQ(f.hour, 7);
  EXPECT_TRUE(B({'2', '0', '2', '4', '-', '0', '1', '-', '0', '1'}).AsDateTime(def).Equal(def));
  EXPECT_TRUE(S("not a time").AsDateTime(def).Equal(def));
}

namespace {
struct Station : utils::Object, utils::IFieldRecord {
  int32_t Id = 0;
  std::string Name;
  bool Active = false;
  double Height = -1;
  uint32_t Count = 0;
  std::string Untouched = "keep";
  const std::vector<utils::FieldDesc>& FieldTable() const override {
    static const auto t = utils::FieldTableBuilder<Station>()
                              .Add("Id", &Station::Id, R"(field:"sid")")
                              .Add("Name", &Station::Name, R"(id:"sname")")
                              .Add("Active", &Station::Active)
                              .Add("Height", &Station::Height)
                              .Add("Count", &Station::Count)
                              .Add("Untouched", &Station::Untouched)
                              .Build();
    return t;
  }
};
}  // namespace

TEST(AssignObjFromRec, BindsByColumnName) {
  auto st = std::make_shared<Station>();
  SqlRow row{S("7"), S("ABC"), SqlValue(Any(int64_t(1))), S("12.5"), SqlValue(Any(uint32_t(3)))};
  std::vector<std::string> cols{"sid", "sname", "Active", "Height", "Count"};
  CaptureStderr();
  EXPECT_FALSE(AssignObjFromRec(Any(st), row, cols));
  std::string err = GetCapturedStderr();
  EXPECT_EQ(st->Id, 7);
  EXPECT_EQ(st->Name, "ABC");
  EXPECT_FALSE(st->Active);  // booleans are not bound
  EXPECT_NE(err.find("unkown type:"), std::string::npos);
  EXPECT_EQ(st->Height, 12.5);
  EXPECT_EQ(st->Count, 3u);
  EXPECT_EQ(st->Untouched, "keep");  // no such column

  // case counts in column names; a short row leaves the field
  auto st2 = std::make_shared<Station>();
  EXPECT_FALSE(AssignObjFromRec(Any(st2), {S("1")}, {"SID", "sname"}));
  EXPECT_EQ(st2->Id, 0);
  EXPECT_EQ(st2->Name, "");

  EXPECT_EQ(AssignObjFromRec(Any(int64_t(3)), row, cols).Msg(), "obj必须为结构体指针");
}

TEST(DataBackup, Lines) {
  std::string out;
  DataBackup bk([&](const std::string& s) { out += s; });
  bk.WriteTable("Station", "ID", {"Name", "Pos", "Ok", "Raw", "H", "T", "N"});
  bk.WriteRow({S("a\"b"), SqlValue(Any(int64_t(3))), B({1}), B({'x', 'y'}), SqlValue(Any(0.1)),
               SqlValue(Any(utils::Time::FromCivil(2024, 1, 2, 3, 4, 5, 0, utils::Location::Local()))), SqlValue()});
  bk.WriteRow({});
  EXPECT_EQ(out,
            "Station,id\r\nname,pos,ok,raw,h,t,n\r\n"
            "[\"a\\\"b\",3,true,\"xy\",0.1,\"2024-01-02 03:04:05\",null]\r\n[]\r\n");
  EXPECT_EQ(BackupValueText(Any(std::nan(""))), "null");
  EXPECT_EQ(BackupValueText(Any(utils::Time())), "\"\"");
}
