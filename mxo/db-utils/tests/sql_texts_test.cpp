// Statement texts: SQL literals, the chainable builder and the record update builder.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "db-utils/RecUpdateUpbuilder.h"
#include "db-utils/SQLBuilder.h"

using namespace dbutils;

// Compares generated SQL with exact expected strings, spaces included, and needs no server. The
// tests start with single literals from ToSQLVal, go on to the chained SQLBuilder calls that use
// such literals, and end with RecUpdateUpbuilder, which turns a set of named values into insert,
// update, delete and exists statements. An empty result text from the record builder means that
// there is nothing to run.
TEST(ToSQLVal, LiteralTable) {
  // The exact C++ type decides about quotes: int8_t and int64_t are written bare, while int16_t,
  // int32_t and the unsigned types come out quoted. NaN has no SQL literal and becomes NULL, empty
  // bytes become X'' as 0x needs digits, and a time loses its fraction of a second.
  struct Case {
    Any v;
    std::string want;
  } cases[] = {
      {Any(), "NULL"},
      {Any(true), "1"},
      {Any(false), "0"},
      {Any(int8_t(-7)), "-7"},
      {Any(int64_t(7)), "7"},
      {Any(int32_t(7)), "'7'"},
      {Any(int16_t(-3)), "'-3'"},
      {Any(1.5), "1.5"},
      {Any(0.1), "0.1"},  // shortest exact form, not 0.100000
      {Any(123456789.123456789), "123456789.12345679"},
      {Any(1e-7), "1e-07"},
      {Any(0.1f), "0.1"},
      {Any(std::numeric_limits<double>::quiet_NaN()), "NULL"},
      {Any(utils::Bytes{0x01, 0xAB}), "0x01AB"},
      {Any(utils::Bytes{}), "X''"},
      {Any(std::string("O'Brien\\")), "'O''Brien\\\\'"},
      {Any(std::string("x' OR '1'='1")), "'x'' OR ''1''=''1'"},
      {Any(uint32_t(5)), "'5'"},
      {Any(uint64_t(18446744073709551615ull)), "'18446744073709551615'"},
      {Any(std::make_shared<SqlNumberLiteral>("0.9999999999999999999")), "0.9999999999999999999"},  // checked exact
      {Any(utils::Time::FromCivil(2024, 3, 5, 7, 8, 9, 500, utils::Location::Fixed("X", 8 * 3600))),
       "'2024-03-05 07:08:09'"},
  };
  for (auto& c : cases) EXPECT_EQ(ToSQLVal(c.v), c.want) << c.want;
}

TEST(SQLBuilder, SelectChainAndPaging) {
  SQLBuilder b;
  // Equal with an empty Any writes IS NULL, because "= NULL" is never true in SQL.
  b.Select().Fields({"a", "b"}).From("t").Where().Equal("id", int64_t(5)).And().Equal("name", Any());
  b.OrderBy().Desc("ts").Limit(20, 10);
  EXPECT_EQ(b.String(), "SELECT a,b FROM t WHERE id=5 AND name IS NULL ORDER BY ts DESC LIMIT 20, 10 ");
  EXPECT_EQ(b.Whereflag, 1);
  EXPECT_EQ(b.Len(), b.String().size());

  EXPECT_EQ(SQLBuilder().OrderBy().Ascend("x").String(), " ORDER BY  x ");
  EXPECT_EQ(SQLBuilder().Equal("n", "it's").String(), "n='it''s'");
  // The literal rules of ToSQLVal show through: int32_t is quoted and int64_t is not.
  EXPECT_EQ(SQLBuilder().Equal("n", int32_t(7)).String(), "n='7'");
  EXPECT_EQ(SQLBuilder().Equal("n", int64_t(7)).String(), "n=7");
  EXPECT_EQ(SQLBuilder().Equal("n", true).String(), "n=1");
  EXPECT_EQ(SQLBuilder().NotEqual("n", Any()).String(), "n IS NOT NULL");
  EXPECT_EQ(SQLBuilder().NotEqual("n", int64_t(1)).String(), "n<>1");
  // The value is escaped first and the % added afterwards, so the wildcard stays outside the
  // escaping.
  EXPECT_EQ(SQLBuilder().BeginWith("n", "a'b\\").String(), "n LIKE 'a''b\\\\%'");
  EXPECT_EQ(SQLBuilder().Contain("n", "a'b\\").String(), "n LIKE '%a''b\\\\%'");
  EXPECT_EQ(SQLBuilder().IsNullOrEmpty("f").String(), "(f IS NULL OR f='')");
  EXPECT_EQ(SQLBuilder().Between("f", int64_t(1), "z").String(), "f BETWEEN 1 AND 'z'");
  // Conditions are joined without any connective; the caller has to put And() or Or() between
  // them.
  EXPECT_EQ(SQLBuilder().GtEq("f", 2.5).Lt("g", int64_t(3)).String(), "f>=2.5g<3");
  EXPECT_EQ(SQLBuilder().Update("t").Set({"a", int64_t(1), "b", "x"}).String(), "UPDATE t  SET a=1,b='x'");
  // The pair whose name is not a string, 9 with "skip", is left out, and no stray AND remains.
  EXPECT_EQ(SQLBuilder().Delete("t").Where().EqualValues({"a", int64_t(1), int64_t(9), "skip", "b", Any()}).String(),
            "DELETE FROM t  WHERE a=1 AND b=NULL");
  // Values are written here as raw SQL, so now() and b+1 stay expressions. Set() would quote them
  // as strings.
  EXPECT_EQ(SQLBuilder().WriteSqlValues(",", "=", {"a", "now()", "b", "b+1"}).String(), "a=now(),b=b+1");
  EXPECT_EQ(SQLBuilder().SelectDistinctFields({"a"}).From("t").LeftJoin("u on t.a=u.a").String(),
            "SELECT DISTINCT a FROM t LEFT JOIN u on t.a=u.a");
  EXPECT_EQ(SQLBuilder().GBegin().EqualAny().Or().Not().GEnd().String(), "( 1=1  OR  NOT )");
  EXPECT_EQ(SQLBuilder().AddFmt("%s-%d", "a", 3).Add(SQLBuilder().Condi("c")).String(), "a-3c");
}

TEST(SQLBuilder, FieldListsAndConnectives) {
  // The prefix variants split at commas, trim blanks and line ends and drop empty names before
  // adding the prefix. Plain Fields() below copies the names as they are.
  EXPECT_EQ(SQLBuilder().SelecFieldsPrefix("t.", {" a , b ", "", "\tc\r\n"}).String(), "SELECT t.a, t.b, t.c");
  EXPECT_EQ(SQLBuilder().FieldsPrefix("", {"a,,b"}).String(), "a, b");
  EXPECT_EQ(SQLBuilder().Fields({" a", "b "}).String(), " a,b ");

  SQLBuilder w;
  // The first call writes WHERE and sets Whereflag; the second sees the flag and writes AND.
  w.CheckWhereAnd().CheckWhereAnd();
  EXPECT_EQ(w.String(), " WHERE  AND ");

  SQLBuilder r;
  // Reset derives Whereflag from the new text, so a condition added to a finished query continues
  // with AND instead of a second WHERE.
  r.Reset("select * from t where a=1");
  EXPECT_EQ(r.Whereflag, 1);
  r.CheckWhereAnd().Equal("b", int64_t(2));
  EXPECT_EQ(r.String(), "select * from t where a=1 AND b=2");
  r.Reset("select 1");
  EXPECT_EQ(r.Whereflag, 0);

  SQLBuilder cw;
  // The first call writes WHERE even without a callback. The second finds it there and runs the
  // callback, which supplies the connective.
  cw.CheckWhere(nullptr).CheckWhere([](SQLBuilder& b) { b.Or(); });
  EXPECT_EQ(cw.String(), " WHERE  OR ");
  // On an empty builder CheckAnd writes nothing, so a condition list cannot begin with AND.
  EXPECT_EQ(SQLBuilder().CheckAnd().String(), "");
  EXPECT_EQ(SQLBuilder().Condi("x").CheckAnd().String(), "x AND ");

  // The item %NULL% stands for a null test and is not compared as text.
  EXPECT_EQ(SQLBuilder().EqualFieldMultiOrStr("f", "a,%NULL%,b", ",").String(), "f='a' OR f is null OR f='b'");
  EXPECT_EQ(SQLBuilder().EqualFieldMultiOr("f", {int64_t(1), Any()}).String(), "f=1 OR f IS NULL");
  // Here the first argument is the value and the list holds the fields, the reverse of
  // EqualFieldMultiOr.
  EXPECT_EQ(SQLBuilder().EqualMultiOr("v", {"a", "b"}).String(), "a='v' OR b='v'");
  EXPECT_EQ(SQLBuilder().LikeOr("%v%", {"a", "b"}).String(), "a like '%v%' OR b like '%v%'");
}

TEST(SQLBuilder, OddPairsRefusedBeforeWriting) {
  SQLBuilder b;
  b.Condi("x");
  // The unary + turns each lambda into a plain function pointer. Without it the three would have
  // different types and could not share one initializer list.
  for (auto call : {+[](SQLBuilder& s) { s.Values(",", "=", {"a", int64_t(1), "b"}); },
                    +[](SQLBuilder& s) { s.Set({"a"}); },
                    +[](SQLBuilder& s) { s.WriteSqlValues(",", "=", {"a"}); }}) {
    try {
      call(b);
      FAIL() << "no throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "kv Pairs 长度必须是双数");
    }
  }
  // All three calls worked on the same builder. Its text is still "x", so the length check comes
  // before the first write.
  EXPECT_EQ(b.String(), "x");
}

TEST(SQLBuilder, MakeAddFieldSQL) {
  // The default is inserted as raw SQL text, so a string default must bring its own quotes. An
  // empty default or position leaves that part out, as the second case shows.
  EXPECT_EQ(MakeAddFieldSQL("t", "f", "int", "0", true, "g"), "ALTER TABLE t ADD COLUMN f int NULL  DEFAULT 0 AFTER g;");
  EXPECT_EQ(MakeAddFieldSQL("t", "f", "int", "", false, ""), "ALTER TABLE t ADD COLUMN f int;");
}

TEST(RecUpdateUpbuilder, UpdateInsertDeleteWithBrackets) {
  RecUpdateUpbuilder b;
  b.FieldPrefix = "[";
  b.FieldSuffix = "]";
  b.SetValues({"id", int64_t(3), "name", "O'x", "note", Any()});
  // The key field goes into WHERE and stays out of SET. An empty value is "=NULL" in SET but "IS
  // NULL" in a condition. Fields come out in name order, not in the order they were set.
  EXPECT_EQ(b.BuildUpdate("tbl", "id"), "UPDATE tbl SET [name]='O''x',[note]=NULL WHERE [id]=3");
  EXPECT_EQ(b.BuildInsert("tbl"), "INSERT INTO tbl ([id],[name],[note]) VALUES(3,'O''x',NULL)");
  EXPECT_EQ(b.BuildDelete("tbl", "id;note"), "DELETE FROM tbl  WHERE [id]=3 AND [note] IS NULL");
  // An empty key list makes every held field part of the condition.
  EXPECT_EQ(b.BuildDelete("tbl", ""), "DELETE FROM tbl  WHERE [id]=3 AND [name]='O''x' AND [note] IS NULL");
  EXPECT_EQ(b.BuildExists("1", "tbl", "id"), "select 1 from tbl where [id]=3");
  EXPECT_EQ(b.FieldSQLV("x"), "[x]");
  b.KeyFields = "id";
  b.Uptablename = "t2";
  EXPECT_EQ(b.BuildUpdateEx(), "UPDATE t2 SET [name]='O''x',[note]=NULL WHERE [id]=3");
}

TEST(RecUpdateUpbuilder, KeyListsAndEmptyTexts) {
  RecUpdateUpbuilder b;
  b.SetValues({"a", int64_t(1), "b", int64_t(2), "c", int64_t(3)});
  EXPECT_EQ(b.BuildWhere("a;b"), "a=1 AND b=2");
  EXPECT_EQ(b.BuildWhere("a,b"), "a=1 AND b=2");
  // ";" wins: "b,c" names no held value
  EXPECT_EQ(b.BuildWhere("a;b,c"), "a=1");
  // Names without a held value are skipped, and if none is left the condition is empty.
  // BuildUpdate then returns no statement at all, since one without WHERE would change the whole
  // table.
  EXPECT_EQ(b.BuildWhere("x;;y"), "");
  EXPECT_EQ(b.BuildUpdate("t", "x"), "");  // keys hold no values

  RecUpdateUpbuilder k;
  k.SetValues({"a", int64_t(1)});
  EXPECT_EQ(k.BuildUpdate("t", "a"), "");  // only key fields
  k.SetValue("b", int64_t(2));
  k.SetIgnoreUpdateFields("b");
  EXPECT_EQ(k.ignoreUpFields, "b;");
  EXPECT_EQ(k.BuildUpdate("t", "a"), "");  // only ignored fields
  // The call replaces the earlier list instead of adding to it, so b can be updated again.
  k.SetIgnoreUpdateFields("");
  EXPECT_EQ(k.ignoreUpFields, ";");
  EXPECT_EQ(k.BuildUpdate("t", "a"), "UPDATE t SET b=2 WHERE a=1");

  RecUpdateUpbuilder tail;
  tail.SetValues({"k", int64_t(1), "id", int64_t(5), "x", int64_t(6)});
  // The ignore list is searched as text, so a field whose name ends a listed name is ignored as
  // well: id drops out of the update below along with pid.
  tail.SetIgnoreUpdateFields("pid");  // "pid;" holds "id;"
  EXPECT_EQ(tail.BuildUpdate("t", "k"), "UPDATE t SET x=6 WHERE k=1");
  tail.SetIgnoreInsertFields("x;");
  EXPECT_EQ(tail.BuildInsert("t"), "INSERT INTO t (id,k) VALUES(5,1)");

  RecUpdateUpbuilder empty;
  EXPECT_EQ(empty.BuildInsert("t"), "INSERT INTO t () VALUES()");
  // With no values there is no condition, so no delete is built; an insert without fields is still
  // a statement.
  EXPECT_EQ(empty.BuildDelete("t", ""), "");
}

TEST(RecUpdateUpbuilder, SettersHooksAndRemoval) {
  RecUpdateUpbuilder b;
  // SetValue turns the text $now$ into the current time, whereas SetValues keeps it as an ordinary
  // string.
  b.SetValue("t", "$now$");
  ASSERT_NE(b.Value("t").Get<utils::Time>(), nullptr);
  EXPECT_TRUE(std::regex_match(b.BuildInsert("x"), std::regex(R"(INSERT INTO x \(t\) VALUES\('\d{4}-\d\d-\d\d \d\d:\d\d:\d\d'\))")));
  b.SetValues({"s", "$now$"});
  EXPECT_EQ(*b.Value("s").Get<std::string>(), "$now$");

  b.Clear();
  // Surplus values are ignored: "3" has no field. Too few values throw, as the next check shows.
  b.SetFieldsAnsStrValues({"a", "b"}, {"1", "2", "3"});
  EXPECT_EQ(b.Count(), 2u);
  EXPECT_THROW(b.SetFieldsAnsValues({"a", "b"}, {Any(1)}), std::invalid_argument);
  try {
    b.SetFieldsAnsStrValues({"a"}, {});
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "values长度必须大于或者等于fields长度");
  }
  // The callback may change name and value in place, so c is stored as C with "3!". Answering
  // false drops the pair, and the pair with the empty name is not stored either.
  b.SetFieldsAnsStrValuesEx({"", "c", "d"}, {"0", "3", "4"}, [](std::string& n, std::string& v) {
    if (n == "d") return false;
    n = "C";
    v += "!";
    return true;
  });
  EXPECT_EQ(*b.Value("C").Get<std::string>(), "3!");
  EXPECT_FALSE(b.Exists("d"));

  b.SetValue("n", Any());
  // An empty value counts as not existing, though the field is held and Count() includes it.
  EXPECT_FALSE(b.Exists("n"));
  EXPECT_TRUE(b.Exists("a"));
  EXPECT_EQ(b.RemoveFields("a"), 1);
  EXPECT_FALSE(b.Exists("a"));
  // Both separators split the list here. The result is the number of non-empty names given, held
  // or not: b, C and zz make 3, although zz was never set.
  EXPECT_EQ(b.RemoveFields("b;;C,zz"), 3);
  EXPECT_EQ(b.RemoveFields(""), 0);
  EXPECT_EQ(b.Count(), 1u);  // n

  // hooks: rename on set, raw SQL on convert, the build kinds reported
  RecUpdateUpbuilder h;
  std::vector<int> kinds;
  // Runs while a value is being stored and may replace it, so "y" is already "X" when the
  // statements are built.
  h.OnSetValue = [](std::string& n, Any& v) {
    if (n == "up") v = Any(std::string("X"));
  };
  // Answering true means that v now holds finished SQL, which is written without quotes. Answering
  // false leaves the value to the normal literal rules.
  h.OnConvertSQLValueFunc = [](std::string& n, Any& v) {
    if (n != "ts") return false;
    v = Any(std::string("now()"));
    return true;
  };
  h.BeforeBuildFunc = [&](RecUpdateUpbuilder&, int k) {
    kinds.push_back(k);
    return true;
  };
  h.SetValues({"id", int64_t(1), "up", "y", "ts", Any()});
  EXPECT_EQ(h.BuildUpdate("t", "id"), "UPDATE t SET ts=now(),up='X' WHERE id=1");
  h.BuildInsert("t");
  h.BuildDelete("t", "id");
  EXPECT_EQ(kinds, (std::vector<int>{kRecUpdate, kRecInsert, kRecDelete}));
  // a hook that answers false keeps the record from being written at all
  h.BeforeBuildFunc = [](RecUpdateUpbuilder&, int) { return false; };
  EXPECT_EQ(h.BuildUpdate("t", "id"), "");
  EXPECT_EQ(h.BuildInsert("t"), "");
  EXPECT_EQ(h.BuildDelete("t", "id"), "");
  EXPECT_THROW(h.SetValues({"a"}), std::invalid_argument);
}
