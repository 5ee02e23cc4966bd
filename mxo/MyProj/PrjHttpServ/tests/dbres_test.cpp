// The database resource registry and the filling of configured SQL text with
// outside values.
#include "MyProj/PrjHttpServ/DBRes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "test_services.h"

namespace prjhttpserv {
namespace {

SuperValue J(const std::string& text) {
  auto r = wrapper::NewSVFromBuf(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() && r.value ? *r.value : SuperValue::None();
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

TEST(DBResRegistry, ListFormats) {
  struct Case {
    const char* name;
    std::string list;
    int count;
    std::vector<std::pair<std::string, std::string>> keyAndSql;  // key -> $sel.sql of its configuration
  } cases[] = {
      {"array, one item without id",
       R"([{"id":"a","conf":{"s":"1"}},{"conf":{"s":"x"}},{"id":"b","conf":{"s":"2"}}])",
       2,
       {{"a", "1"}, {"b", "2"}}},
      {"object members", R"({"a":{"s":"1"},"b":{"id":"c","conf":{"s":"3"}}})", 2, {{"a", "1"}, {"c", "3"}}},
      {"list wins over plugins",
       R"({"list":[{"id":"l","conf":{"s":"L"}}],"plugins":[{"id":"p","conf":{"s":"P"}}]})",
       1,
       {{"l", "L"}}},
      {"plugins", R"({"plugins":[{"id":"p","conf":{"s":"P"}}]})", 1, {{"p", "P"}}},
      {"empty", "[]", 0, {}},
  };
  for (const auto& c : cases) {
    std::string group = std::string("g-") + c.name;
    EXPECT_EQ(RegisterDBResFromJson("pre.", J(c.list), 1, group), c.count) << c.name;
    for (const auto& [k, s] : c.keyAndSql) EXPECT_EQ(GetDBRes("pre." + k).StringByName("s", "?"), s) << c.name << k;
    EXPECT_FALSE(GetDBRes("b").HasNode()) << "the prefix is part of the key";
    DBResClean(group);
    for (const auto& [k, s] : c.keyAndSql) EXPECT_FALSE(GetDBRes("pre." + k).HasNode()) << c.name;
  }
}

TEST(DBResRegistry, ReplaceCleanAndFiles) {
  RegisterDBResEx("k1", J(R"({"v":1})"), 0, "g1");
  RegisterDBResEx("k1", J(R"({"v":2})"), 0, "g1");
  EXPECT_EQ(GetDBRes("k1").AsInt64("v", 0), 2);
  RegisterDBResEx("k2", J(R"({"v":3})"), 1, "g1");
  RegisterDBResEx("k3", J(R"({"v":4})"), 0, "g2");
  DBResCleanEx(0, "g1");
  EXPECT_FALSE(GetDBRes("k1").HasNode());
  EXPECT_TRUE(GetDBRes("k2").HasNode());
  EXPECT_TRUE(GetDBRes("k3").HasNode());
  DBResClean("g1");
  DBResClean("g2");
  EXPECT_FALSE(GetDBRes("k2").HasNode());

  testsupport::TempDir dir;
  std::string path = (dir.path() / "dbres_test.json").string();
  for (auto [text, n, fails] :
       {std::tuple{R"({"list":[{"id":"f","conf":{}}]})", 1, false}, std::tuple{R"({"list":[{"id":"f",)", 0, true}}) {
    std::ofstream(path) << text;
    auto [count, err] = RegisterDBResFromFile("", path, 0, "gf");
    EXPECT_EQ(count, n);
    EXPECT_EQ(bool(err), fails);
  }
  EXPECT_TRUE(bool(RegisterDBResFromFile("", path + ".missing", 0, "gf").second));
  ::unlink(path.c_str());
  DBResClean("gf");
  // a URL the caller does not accept is not fetched
  EXPECT_NE(DownResFromServ("http://192.0.2.1/x", path, [](const std::string&) { return false; }).Msg().find("refused"),
            std::string::npos);
}

TEST(DBResRegistry, EntrySQLText) {
  SuperValue conf = J(R"({"$sql":"update t set a = '$a$', b = '$b$' where id = $id$",
                           "$o":{"sql":"select '$a$' from t"}, "$n":7})");
  struct Case {
    const char* entry;
    std::string args;
    std::string sql;
    std::string refused = "";  // the first unquoted place left without a usable value
  } cases[] = {
      {"$sql", R"({"a":"x","b":{"val":"y"},"id":"3"})", "update t set a = 'x', b = 'y' where id = 3"},
      {"$sql", R"({"a":"it's","b":"\\"})", "update t set a = 'it''s', b = '\\\\' where id = $id$", "id"},
      {"$sql", R"({"a":"$b$","b":"z"})", "update t set a = '$b$', b = 'z' where id = $id$", "id"},
      {"$sql", R"([{"id":"a","val":"q"},{"id":"","val":"r"},{"val":"s"}])",
       "update t set a = 'q', b = '' where id = $id$", "id"},
      {"$sql", R"({"id":"1 OR 1=1"})", "update t set a = '', b = '' where id = ", "id"},
      {"$sql", R"({"id":""})", "update t set a = '', b = '' where id = ", "id"},
      {"$sql", "{}", "update t set a = '', b = '' where id = $id$", "id"},
      {"$o", R"({"a":"v"})", "select 'v' from t"},
      {"$o", "{}", "select '' from t"},
      {"$n", "{}", "7"},
      {"$none", R"({"a":"v"})", ""},
  };
  for (const auto& c : cases) {
    SqlFillStats st;
    EXPECT_EQ(GetDBResSQLEx(conf, c.entry, J(c.args), &st), c.sql) << c.entry << " " << c.args;
    EXPECT_EQ(st.firstRefused, c.refused) << c.entry << " " << c.args;
  }
  EXPECT_EQ(GetDBResSQLEx(SuperValue::None(), "$sql", J("{}")), "");
}

TEST(SqlFill, QuotedUnquotedAndRaw) {
  auto lookup = [](const std::string& n) -> SqlFillValue {
    if (n == "raw") return {true, "LIMIT 0, 5", true};
    if (n == "miss") return {};
    if (n == "e") return {true, "", false};
    return {true, n == "v" ? "ok" : n, false};
  };
  struct Case {
    std::string text;
    bool keep;
    std::string out;
    int refused;
    std::string first = "v";  // the first refused name
  } cases[] = {
      {"a = '$v$'", false, "a = 'ok'", 0},
      {"a = $v$", false, "a = ", 1},
      // an unquoted place left without a value: the mark, or an empty value;
      // a quoted one: the empty text either way
      {"a = '$miss$' and b = $miss$", true, "a = '' and b = $miss$", 1, "miss"},
      {"a = '$miss$'", false, "a = ''", 0},
      {"a = '$miss$' or $miss$", false, "a = '' or ", 1, "miss"},
      {"a = '$e$' and b = $e$", false, "a = '' and b = ", 1, "e"},
      {"id = 12 $raw$", true, "id = 12 LIMIT 0, 5", 0},
      {"x $raw$", false, "x LIMIT 0, 5", 0},
      {"'it''s $v$' $v$", false, "'it''s ok' ", 1},
      {"'a\\'$v$' = $v$", false, "'a\\'ok' = ", 1},
      {"cost $ and $v$", false, "cost $ and ", 1},
      {"$$ '$v$'", false, "$$ 'ok'", 0},
      {"'$w$' = $w$ or $v$", false, "'w' =  or ", 2, "w"},
  };
  for (const auto& c : cases) {
    SqlFillStats st;
    EXPECT_EQ(FillSqlText(c.text, lookup, c.keep, &st), c.out) << c.text;
    EXPECT_EQ(st.refused, c.refused) << c.text;
    EXPECT_EQ(st.firstRefused, c.refused ? c.first : "") << c.text;
  }
  // outside values: escaped inside quotes, one number outside, a list of
  // numbers only as the whole list of an "in (...)"
  struct V {
    std::string value, quoted, bare, listed;
  } values[] = {
      {"' OR 1=1 --", "''' OR 1=1 --'", "", "id in ()"},
      {"a\\'b", "'a\\\\''b'", "", "id in ()"},
      {"12", "'12'", "12", "id in (12)"},
      {" -1.5, +2 ,3. ", "' -1.5, +2 ,3. '", "", "id in ( -1.5, +2 ,3. )"},
      {"1,2", "'1,2'", "", "id in (1,2)"},
      {"3abc", "'3abc'", "", "id in ()"},
      {"1 -- ", "'1 -- '", "", "id in ()"},
      {"1;DROP TABLE t", "'1;DROP TABLE t'", "", "id in ()"},
      {"1,,2", "'1,,2'", "", "id in ()"},
      {"$v$", "'$v$'", "", "id in ()"},
  };
  for (const auto& v : values) {
    auto lk = [&](const std::string&) { return SqlFillValue{true, v.value, false}; };
    EXPECT_EQ(FillSqlText("'$x$'", lk, false), v.quoted) << v.value;
    EXPECT_EQ(FillSqlText("$x$", lk, false), v.bare) << v.value;
    EXPECT_EQ(FillSqlText("id in ($x$)", lk, false), v.listed) << v.value;
    EXPECT_EQ(FillPlainText("[$x$]", lk, false), "[" + v.value + "]");
  }
  // a count of a "limit" clause: one whole number of 0 or more
  struct L {
    std::string text, value;
    bool taken;
  } limits[] = {
      {"limit $x$", "3", true},           {"LIMIT $x$", " 0 ", true},        {"limit $x$", "-3", false},
      {"limit $x$", "3.5", false},        {"limit $x$", "+3", false},        {"limit $x$", "1,2", false},
      {"limit 5, $x$", "-1", false},      {"limit $y$,$x$", "2.5", false},   {"limit 5 offset $x$", "-2", false},
      {"limit 5 offset $x$", "2", true},  {"id = $x$", "-3", true},          {"nolimit $x$", "3.5", true},
      {"limit 5, $x$", "7", true},        {"f(1, $x$)", "-3", true},
  };
  for (const auto& l : limits) {
    auto lk = [&](const std::string& n) { return SqlFillValue{true, n == "y" ? "1" : l.value, false}; };
    SqlFillStats st;
    std::string out = FillSqlText(l.text, lk, false, &st);
    EXPECT_EQ(st.refused, l.taken ? 0 : 1) << l.text << " " << l.value;
    EXPECT_EQ(out.find(trimmed(l.value)) != std::string::npos, l.taken) << l.text << " " << l.value << " " << out;
  }
  // where a list may stand: the whole of an "in (...)", nowhere else
  auto list = [](const std::string&) { return SqlFillValue{true, "4,5", false}; };
  struct P {
    std::string text;
    bool taken;
  } places[] = {
      {"id IN ( $x$ )", true},   {"id not in($x$)", true}, {"id in\n($x$)", true}, {"id in ($x$) or 1", true},
      {"id = $x$", false},       {"limit $x$", false},     {"id in ($x$, 7)", false},
      {"id in (7, $x$)", false}, {"f($x$)", false},        {"min($x$)", false},  {"join($x$)", false},
  };
  for (const auto& pl : places) {
    SqlFillStats st;
    (void)FillSqlText(pl.text, list, false, &st);
    EXPECT_EQ(st.refused, pl.taken ? 0 : 1) << pl.text;
  }
}

TEST(SqlFill, OrderAndNumberLists) {
  for (auto [text, ok] : {std::pair{"id", true},
                          {"id DESC", true},
                          {"a.b asc, c", true},
                          {"name desc ,id", true},
                          {"", false},
                          {"id; drop", false},
                          {"id desc desc", false},
                          {"(select 1)", false},
                          {"id,", false},
                          {"id -- ", false}})
    EXPECT_EQ(IsSqlOrderBy(text), ok) << text;
  for (auto [text, ok] : {std::pair{"1", true},
                          {"-2.5", true},
                          {"1, 2,3", true},
                          {".5", true},
                          {"", false},
                          {"1 2", false},
                          {"1e3", false},
                          {"--1", false},
                          {"1.2.3", false},
                          {"+", false}})
    EXPECT_EQ(IsSqlNumberList(text), ok) << text;
}

}  // namespace
}  // namespace prjhttpserv
