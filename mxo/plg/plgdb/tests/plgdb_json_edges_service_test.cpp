// Values at JSON's edges on the database roads, against the MariaDB test
// server: a number is read from its digits (never through a double) into a
// key, a value, a filter, a limit, a statement's placeholder and paging, or
// refused with 20000 naming the member before any statement; a text that is
// not UTF-8 or holds a lone surrogate is refused, never read as U+FFFD; a
// body nested too deep says so. A taken value changes the rows it names and
// no other; a refused one sends no statement (the traced resources' statement
// log in the reply holds none of the request).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "db-utils/tests/db_service_support.h"
#include "plgdb_fixture.h"
#include "utils/StrUtils.h"

namespace plgdbtest {
namespace {

struct Edges : ::testing::Test {
  void SetUp() override {
    if (Datasource().empty()) {
      auto a = testsupport::MysqlAddress();
      REQUIRE_SERVICE(a, "MariaDB test server");
    }
    plug = dbtest::UniqueName("r09e");
    for (const char* t : {"ki", "kb", "ku", "ky", "kt", "kd", "ks", "nv", "t"}) names[t] = dbtest::UniqueName(std::string("r09") + t);
    const std::map<std::string, std::string> types = {{"ki", "INT"},  {"kb", "BIGINT"},        {"ku", "BIGINT UNSIGNED"},
                                                      {"ky", "YEAR"}, {"kt", "BIT(1)"},        {"kd", "DECIMAL(10,2)"},
                                                      {"ks", "VARCHAR(16)"}};
    std::string res = "{";
    for (const auto& [t, type] : types) {
      Exec("CREATE TABLE " + names[t] + " (k " + type + " PRIMARY KEY, name VARCHAR(16))");
      res += "\"w" + t + R"(":{"$update":{"table":")" + names[t] + R"(","keyfields":"k","__tracesql":1}},)";
    }
    Exec("CREATE TABLE " + names["nv"] +
         " (id INT PRIMARY KEY, i INT, bu BIGINT UNSIGNED, dc DECIMAL(10,2), dbl DOUBLE, vc VARCHAR(32))");
    Exec("CREATE TABLE " + names["t"] + " (id INT PRIMARY KEY, grp INT, name VARCHAR(16), note VARCHAR(16))");
    const std::string t = names["t"];
    res += R"("wnv":{"$update":{"table":")" + names["nv"] + R"(","keyfields":"id","__tracesql":1}},)" +
           R"("eq":{"$sel":{"sql":"select id from )" + t + R"(","orderby":"id","args":{"grp":"grp = $grp$"},"__tracesql":1}},)" +
           R"("inl":{"$sel":{"sql":"select id from )" + t + R"J(","orderby":"id","args":{"ids":"id in ($ids$)"},"__tracesql":1}},)J" +
           R"("q0":{"$sel":{"sql":"select id from )" + t + R"(","orderby":"id","args":{"name":"name = '$name$'"},"__tracesql":1}},)" +
           R"("lim":{"$sel":{"type":1,"sql":"select id from )" + t +
           R"( order by $ORDERBY$ limit $n$","orderby":"id","__tracesql":1}},)" +
           R"("pg":{"$sel":{"sql":"select id from )" + t + R"(","orderby":"id","__tracesql":1}},)" +
           R"("wt":{"$update":{"table":")" + t + R"(","keyfields":"id","__tracesql":1}},)" +
           R"("x":{"$exec":{"sql":"update )" + t + R"( set note = 'x' where id = $id$","__tracesql":1}}})";
    ASSERT_FALSE(Apply(R"({"id":")" + plug + R"(","type":"db.base","conf":{"api-prefix":"/)" + plug +
                       R"(/","default-datasource":")" + Datasource() + R"(","dbres":)" + res + "}}")
                     .err);
  }
  void TearDown() override {
    if (plug.empty()) return;
    Apply(R"({"id":")" + plug + R"(","type":"NONE"})");
    for (const auto& [k, name] : names) Exec("DROP TABLE IF EXISTS " + name);
  }
  std::string Rows(const std::string& t, const std::string& cols) {
    auto d = prjdb::NewDAOHelper(Datasource());
    auto [v, err] = d->GetFirstValAsString("select ifnull(group_concat(" + cols + " order by 1 separator ','), '') from " +
                                               names[t],
                                           "?");
    d->Close();
    return err ? "ERR" : v;
  }
  void ResetT() {
    Exec("DELETE FROM " + names["t"]);
    Exec("INSERT INTO " + names["t"] + " VALUES (0,0,'n0',''),(1,1,'n1',''),(2,2,'n2',''),(3,0,'n3','')");
  }
  // a refusal: 20000 naming the member, nothing of the request sent
  void ExpectRefused(const Reply& r, const std::string& member) {
    EXPECT_EQ(r.json.AsInt64("code", 9), -1);
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
    if (!member.empty()) {
      EXPECT_NE(r.json.StringByName("msg", "").find("[" + member + "]"), std::string::npos) << "names the member";
    }
    const std::string trace = utils::ToLowerAscii(r.json.StringByName("tracesql", ""));
    for (const char* stmt : {"delete", "update ", "insert", "select id"})
      EXPECT_EQ(trace.find(stmt), std::string::npos) << "no statement: " << trace;
  }
  std::string plug;
  std::map<std::string, std::string> names;
};

std::string Body(const std::string& road, const std::string& rec) {
  return road == "update" ? R"({"data":)" + rec + "}" : road == "batchupdate" ? R"({"list":[)" + rec + "]}" : rec;
}

// The issue's cases: a fraction, an exponent or more digits than a double
// holds named the neighbouring row; integers past their column were clamped
// or reached the server.
TEST_F(Edges, KeyNumbersAreReadFromTheirDigits) {
  struct Case {
    std::string t, rows, road, key;
    std::string after;  // the rows after; "-": refused
  } cases[] = {
      {"ki", "(0,'r0'),(1,'r1')", "del", "1e-400", "-"},
      {"ki", "(0,'r0'),(1,'r1')", "del", "0.9999999999999999999", "-"},
      {"ki", "(0,'r0'),(1,'r1')", "update", "1.9999999999999999", "-"},
      {"ki", "(0,'r0'),(1,'r1')", "del", "0.5", "-"},
      {"ki", "(0,'r0'),(1,'r1')", "add", "2147483648", "-"},
      {"ki", "(0,'r0'),(1,'r1')", "batchupdate", "1e309", "-"},
      {"ki", "(0,'r0'),(1,'r1')", "add", "-1e309", "-"},
      {"ki", "(0,'r0'),(1,'r1')", "del", "1.0", "0=r0"},
      {"ki", "(0,'r0'),(1,'r1')", "del", "1e0", "0=r0"},
      {"ki", "(0,'r0'),(1,'r1')", "del", "-0", "1=r1"},
      {"ki", "(0,'r0'),(1,'r1')", "del", "-0.0", "1=r1"},
      {"ki", "(0,'r0'),(1,'r1')", "update", "10e-1", "0=r0,1=w"},
      {"kt", "(0,'r0'),(1,'r1')", "del", "0.9999999999999999999", "-"},
      {"kt", "(0,'r0'),(1,'r1')", "del", "1.0", "0=r0"},
      {"ky", "(2000,'r0'),(2001,'r1')", "del", "2000.0000000000001", "-"},
      {"ky", "(2000,'r0'),(2001,'r1')", "del", "2000.0", "2001=r1"},
      {"kd", "(1.50,'r0'),(2.00,'r1')", "del", "1.5000000000000001", "-"},
      {"kd", "(1.50,'r0'),(2.00,'r1')", "del", "1.5", "2.00=r1"},
      {"kd", "(1.50,'r0'),(2.00,'r1')", "del", "2e0", "1.50=r0"},
      {"kd", "(1.50,'r0'),(2.00,'r1')", "del", "1e-400", "-"},
      {"kb", "(9007199254740992,'r0'),(9007199254740993,'r1')", "del", "9007199254740993.0", "9007199254740992=r0"},
      {"kb", "(9007199254740992,'r0'),(9007199254740993,'r1')", "del", "9007199254740993", "9007199254740992=r0"},
      {"kb", "(-9223372036854775808,'r0'),(0,'r1')", "add", "-9223372036854775809", "-"},
      {"kb", "(-9223372036854775808,'r0'),(0,'r1')", "del", "-9223372036854775808", "0=r1"},
      {"ku", "(0,'r0'),(18446744073709551615,'r1')", "del", "18446744073709551615", "0=r0"},
      {"ku", "(0,'r0'),(18446744073709551615,'r1')", "del", "18446744073709551616", "-"},
      {"ku", "(0,'r0'),(18446744073709551615,'r1')", "update", "18446744073709551615", "0=r0,18446744073709551615=w"},
      {"ku", "(0,'r0'),(18446744073709551615,'r1')", "del", "9223372036854775808", "0=r0,18446744073709551615=r1"},
      {"ks", "('1.50','r0'),('1.5','r1')", "del", "1.50", "1.5=r1"},
  };
  for (const auto& c : cases) {
    Exec("DELETE FROM " + names[c.t]);
    Exec("INSERT INTO " + names[c.t] + " VALUES " + c.rows);
    const std::string shown = c.t == "kt" ? "concat(k+0,'=',name)" : "concat(k,'=',name)";
    const std::string before = Rows(c.t, shown);
    const std::string body = Body(c.road, R"({"k":)" + c.key + R"(,"name":"w"})");
    Reply r = Call("POST", "/" + plug + "/w" + c.t + "/" + c.road, body);
    SCOPED_TRACE(c.t + " " + c.road + " " + body + " -> " + r.body);
    ASSERT_EQ(r.status, 200);
    if (c.after == "-") {
      ExpectRefused(r, "k");
      EXPECT_EQ(Rows(c.t, shown), before) << "nothing written";
      continue;
    }
    EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    EXPECT_EQ(Rows(c.t, shown), c.after) << "the named row and no other";
    if (c.road == "del") {
      EXPECT_EQ(r.json.AsInt64("upcnt", 9), c.after == before ? 0 : 1);
    }
  }
}

// A value goes into its column as its digits read: an integer column takes a
// whole number in its range, DECIMAL the decimal as written (the server
// rounds it), DOUBLE the double, a text column the text as written; 1e309 was
// written as NULL.
TEST_F(Edges, ValueNumbersAreTakenExactlyOrRefused) {
  struct Case {
    std::string col, value;
    std::string stored;  // the column after; "-": refused
  } cases[] = {
      {"i", "0.5", "-"},
      {"i", "2147483648", "-"},
      {"i", "1e400", "-"},
      {"i", "2.0", "2"},
      {"i", "-2147483648", "-2147483648"},
      {"bu", "18446744073709551615", "18446744073709551615"},
      {"bu", "-1", "-"},
      {"bu", "18446744073709551616", "-"},
      {"dc", "1.5000000000000001", "1.50"},
      {"dc", "123456789", "-"},
      {"dc", "1e-400", "-"},
      {"dc", "-0", "0.00"},
      {"dbl", "1e309", "-"},
      {"dbl", "-1e309", "-"},
      {"dbl", "1e-400", "-"},
      {"dbl", "9007199254740993", "9.007199254740992e15"},  // the double, as the server shows it
      {"dbl", "0.1", "0.1"},
      {"vc", "1.50", "1.50"},
      {"vc", "1e-400", "1e-400"},
      {"vc", "18446744073709551615", "18446744073709551615"},
  };
  for (const std::string road : {"update", "exupdate", "batchupdate"}) {
    for (const auto& c : cases) {
      Exec("DELETE FROM " + names["nv"]);
      Exec("INSERT INTO " + names["nv"] + " (id) VALUES (1),(2)");
      const std::string shown = "concat(id,'=',ifnull(" + c.col + ",'NULL'))";
      const std::string before = Rows("nv", shown);
      const std::string body = Body(road, R"({"id":1,")" + c.col + R"(":)" + c.value + "}");
      Reply r = Call("POST", "/" + plug + "/wnv/" + road, body);
      SCOPED_TRACE(road + " " + body + " -> " + r.body);
      if (c.stored == "-") {
        ExpectRefused(r, c.col);
        EXPECT_EQ(Rows("nv", shown), before) << "nothing written, never NULL";
        continue;
      }
      EXPECT_EQ(r.json.AsInt64("code", 9), 0);
      EXPECT_EQ(Rows("nv", shown), "1=" + c.stored + ",2=NULL");
    }
  }
  // the values a record adds to its update ("__update") go the same way
  for (auto [value, stored] : {std::pair{"0.5", "-"}, {"1e309", "-"}, {"2.0", "2"}, {"-0", "0"}}) {
    Exec("DELETE FROM " + names["nv"]);
    Exec("INSERT INTO " + names["nv"] + " (id) VALUES (1),(2)");
    const std::string body = std::string(R"({"data":{"id":1,"vc":"a","__update":{"i":)") + value + "}}}";
    Reply r = Call("POST", "/" + plug + "/wnv/update", body);
    SCOPED_TRACE(body + " -> " + r.body);
    if (std::string(stored) == "-") {
      ExpectRefused(r, "i");
    } else {
      EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    }
    EXPECT_EQ(Rows("nv", "concat(id,'=',ifnull(i,'NULL'),ifnull(vc,''))"),
              std::string(stored) == "-" ? "1=NULL,2=NULL" : std::string("1=") + stored + "a,2=NULL");
  }
}

// Filters, a limit and a statement's placeholder take a number's text as
// written: 1e-400 was "grp = 0", "id in (0)", "limit 0"; 1.9999999999999999
// updated row 2.
TEST_F(Edges, PlaceholderNumbersAreTheirText) {
  ResetT();
  struct Case {
    std::string res, arg, value;
    std::string ids;  // "-": refused
  } cases[] = {
      {"eq", "grp", "1e-400", "-"},
      {"eq", "grp", "0.9999999999999999999", ""},
      {"eq", "grp", "1.0", "1"},
      {"eq", "grp", "-0", "0,3"},
      {"inl", "ids", "1e-400", "-"},
      {"inl", "ids", "2.0000000000000001", ""},
      {"lim", "n", "1e-400", "-"},
      {"lim", "n", "2.0", "0,1"},
      {"lim", "n", "2", "0,1"},
      {"q0", "name", "1e-400", ""},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"args":{")" + c.arg + R"(":)" + c.value + "}}";
    Reply r = Call("POST", "/" + plug + "/" + c.res + "/list", body);
    SCOPED_TRACE(c.res + " " + body + " -> " + r.body);
    if (c.ids == "-") {
      ExpectRefused(r, c.arg);
      continue;
    }
    EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    std::string ids;
    r.json.ValueByName("data").Range([&](const std::string&, const wrapper::SuperValue& row) {
      ids += (ids.empty() ? "" : ",") + row.StringByName("id", "?");
      return true;
    });
    EXPECT_EQ(ids, c.ids);
  }
  for (auto [value, changed] : {std::pair{"1.9999999999999999", ""}, {"1e-400", "-"}, {"2.0", "2"}, {"2", "2"}}) {
    ResetT();
    const std::string body = std::string(R"({"args":{"id":)") + value + "}}";
    Reply r = Call("POST", "/" + plug + "/x/exec", body);
    SCOPED_TRACE(body + " -> " + r.body);
    if (std::string(changed) == "-") {
      ExpectRefused(r, "id");
    } else {
      EXPECT_EQ(r.json.AsInt64("code", 9), 0);
      EXPECT_EQ(r.json.AsInt64("upcnt", 9), std::string(changed).empty() ? 0 : 1);
    }
    EXPECT_EQ(Rows("t", "if(note = 'x', id, null)"), changed == std::string("-") ? "" : changed);
  }
}

// Paging values below 1 (a size of 0, a first row below 0) listed every row
// with code 0; the bound is 1000000000.
TEST_F(Edges, PagingValuesOutsideTheirBoundsAreRefused) {
  ResetT();
  struct Case {
    std::string body, member;
  } refused[] = {
      {R"({"page":"-1","pagesize":3})", "page"},       {R"({"page":0,"pagesize":3})", "page"},
      {R"({"page":-5,"pagesize":3})", "page"},         {R"({"page":"-0","pagesize":3})", "page"},
      {R"({"page":-2147483649,"pagesize":3})", "page"}, {R"({"page":1,"pagesize":0})", "pagesize"},
      {R"({"page":1,"pagesize":"0"})", "pagesize"},     {R"({"page":1000000001,"pagesize":3})", "page"},
      {R"({"page":1,"pagesize":1000000001})", "pagesize"}, {R"({"posi":-1,"num":2})", "posi"},
      {R"({"posi":0,"num":0})", "num"},                 {R"({"page":1e0,"pagesize":3})", "page"},
  };
  for (const auto& c : refused) {
    Reply r = Call("POST", "/" + plug + "/pg/list", c.body);
    SCOPED_TRACE(c.body + " -> " + r.body);
    ExpectRefused(r, c.member);
    EXPECT_FALSE(r.json.ValueByName("data").HasNode()) << "no rows";
  }
  for (auto [body, ids] : {std::pair{R"({"page":2,"pagesize":3})", "3"}, {R"({"page":"1","pagesize":"3"})", "0,1,2"},
                           {R"({"page":1000000000,"pagesize":3})", ""}, {R"({"posi":3,"num":1000000000})", "3"}}) {
    Reply r = Call("POST", "/" + plug + "/pg/list", body);
    SCOPED_TRACE(std::string(body) + " -> " + r.body);
    EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    std::string got;
    r.json.ValueByName("data").Range([&](const std::string&, const wrapper::SuperValue& row) {
      got += (got.empty() ? "" : ",") + row.StringByName("id", "?");
      return true;
    });
    EXPECT_EQ(got, ids);
  }
}

// Texts that are no Unicode text were read as U+FFFD: with a key x U+FFFD y
// stored, each of them deleted it.
TEST_F(Edges, TextsThatAreNoUnicodeAreRefused) {
  ResetT();
  const std::string stored = "x\xEF\xBF\xBDy";
  for (const std::string text : {"x\xFFy", "x\xC3y", "x\xC0\xAFy", "x\xED\xA0\x80y", "x\\ud800y", "x\\udc00y"}) {
    for (const std::string road : {"del", "update", "add", "batchupdate"}) {
      Exec("DELETE FROM " + names["ks"]);
      Exec("INSERT INTO " + names["ks"] + " VALUES ('" + stored + "','r0'),('a','r1')");
      const std::string body = Body(road, R"({"k":")" + text + R"(","name":"w"})");
      Reply r = Call("POST", "/" + plug + "/wks/" + road, body);
      SCOPED_TRACE(road + " " + body + " -> " + r.body);
      ExpectRefused(r, "");
      EXPECT_EQ(Rows("ks", "concat(hex(k),'=',name)"), "61=r1,78EFBFBD79=r0") << "the U+FFFD row stays";
    }
    for (auto [path, body] : {std::pair{"wt/update", R"({"data":{"id":1,"note":"TEXT"}})"},
                              {"q0/list", R"({"args":{"name":"TEXT"}})"}, {"x/exec", R"({"args":{"id":1,"TEXT":2}})"}}) {
      ResetT();
      const std::string b = ReplaceAll(body, "TEXT", text);
      Reply r = Call("POST", "/" + plug + "/" + path, b);
      SCOPED_TRACE(std::string(path) + " " + b + " -> " + r.body);
      ExpectRefused(r, "");
      EXPECT_EQ(Rows("t", "concat(id,note)"), "0,1,2,3") << "nothing written";
    }
  }
  // a valid text that is no common one is taken exactly: NUL, a pair, U+FFFD itself
  for (auto [text, hex] : {std::pair{"x\\u0000y", "780079"}, {"x\\ud83d\\ude00y", "78F09F988079"},
                           {"x\xEF\xBF\xBDy", "78EFBFBD79"}}) {
    ResetT();
    Reply r = Call("POST", "/" + plug + "/wt/update", std::string(R"({"data":{"id":1,"note":")") + text + R"("}})");
    SCOPED_TRACE(std::string(text) + " -> " + r.body);
    EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    EXPECT_EQ(Rows("t", "if(id = 1, hex(note), null)"), hex);
  }
}

// A body nested deeper than the reader takes says so and gives the limit.
TEST_F(Edges, DeepBodySaysItIsNestedTooDeep) {
  ResetT();
  const std::string deep = R"({"id":1,"d":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  Reply r = Call("POST", "/" + plug + "/wt/del", deep);
  EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
  EXPECT_NE(r.json.StringByName("msg", "").find("嵌套过深(最多1000层)"), std::string::npos) << r.body.substr(0, 300);
  EXPECT_EQ(Rows("t", "id"), "0,1,2,3");
}

}  // namespace
}  // namespace plgdbtest
