// Every road from a request value to a statement of the database plug-ins,
// against the MariaDB test server: what each placeholder takes is decided by
// where it stands (one number after "=", a whole number of 0 or more after
// "limit", a list of numbers as the whole of an "in (...)", any text between
// quotes, an absent value there the empty text), and a key takes only values
// of its column's type (a text key always as quoted text, a date key only as
// a real calendar date, no key a JSON boolean, object or array). A refusal is
// 20000 naming the argument, and the statements the server got (the
// plug-ins' own statement logs: the reply's "tracesql" of a traced resource,
// a reader's "last-query") hold no statement of the request; a reply never
// carries a statement or the server's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "db-utils/tests/db_service_support.h"
#include "plgdb_fixture.h"
#include "utils/JSONBuilder.h"
#include "utils/StrUtils.h"

namespace plgdbtest {
namespace {

// TBL: the test's table, id an INT key; TXK: code a VARCHAR key; DAYK: day a DATE key
const char* kResources = R"JSON({
 "eq": {"$sel": {"sql": "select id from TBL", "orderby": "id", "args": {"grp": "grp = $grp$"}, "__tracesql": 1}},
 "inl": {"$sel": {"sql": "select id from TBL", "orderby": "id", "args": {"ids": "id in ($ids$)"}, "__tracesql": 1}},
 "q0": {"$sel": {"sql": "select id from TBL", "orderby": "id", "args": {"name": "name = '$name$'"}, "__tracesql": 1}},
 "st1": {"$sel": {"type": 1, "sql": "select id from TBL where grp = $grp$ order by $ORDERBY$", "orderby": "id",
         "__tracesql": 1}},
 "lim": {"$sel": {"type": 1, "sql": "select id from TBL order by $ORDERBY$ limit $n$", "orderby": "id",
         "__tracesql": 1}},
 "q2": {"$sel": {"type": 2, "sql": "select id from TBL where name = '$name$' $ORDERBY$", "orderby": "id",
        "__tracesql": 1}},
 "x": {"$exec": {"sql": "update TBL set note = 'x' where id = $id$", "__tracesql": 1},
       "lim": {"sql": "update TBL set note = 'x' order by id limit $n$", "__tracesql": 1},
       "inl": {"sql": "update TBL set note = 'x' where id in ($ids$)", "__tracesql": 1},
       "q": {"sql": "update TBL set note = '$note$' where id = 1", "__tracesql": 1},
       "bad": {"sql": "update TBL set nosuchcol = 1", "__tracesql": 1}},
 "deq": {"$sql": "update TBL set note = 'd' where id = $id$"},
 "dlim": {"$sql": "update TBL set note = 'd' order by id limit $n$"},
 "dinl": {"$sql": "update TBL set note = 'd' where id in ($ids$)"},
 "dq": {"$sql": "update TBL set note = '$note$' where id = 1"},
 "dbad": {"$sql": "update TBL set nosuchcol = 1"},
 "wp": {"$update": {"table": "TBL", "keyfields": "id", "__tracesql": 1}},
 "wt": {"$update": {"table": "TBL", "keyfields": "id", "trans": true, "__tracesql": 1}},
 "ws": {"$update": {"table": "TXK", "keyfields": "code", "__tracesql": 1}},
 "wd": {"$update": {"table": "DAYK", "keyfields": "day", "__tracesql": 1}}
})JSON";

// Key: an INT key, KeyText: a VARCHAR one, KeyDate: a DATE one
enum class Form { Eq, Limit, In, Quoted, Key, KeyText, KeyDate };
// how the road reaches its statement
enum class Kind { Api, Do, Reader };

struct Road {
  std::string name;  // for the messages
  Kind kind;
  std::string path;  // under the prefix (Api), the resource (Do), the reader route (Reader)
  std::string arg;   // the argument's name
  Form form;
  bool optional;     // an empty or absent value drops the condition (a filter)
  std::string body;  // Api: the body with VAL for the value member ("" = args), ABSENT rows drop it
  std::string step;  // exec step
};

struct Value {
  const char* label;
  const char* text;   // nullptr: absent
  bool json = false;  // a key member as this JSON text (else a JSON string)
};

const Value kValues[] = {{"number", "3"},       {"empty", ""},         {"absent", nullptr},
                         {"text", "abc"},       {"list", "1,2"},       {"letters", "3abc"},
                         {"or", "1 or 1=1"},    {"negative", "-3"},    {"fraction", "3.5"},
                         {"beyond int", "99999999999"}};
// for the key roads only: JSON members that are no strings, and dates
const Value kKeyValues[] = {{"json zero", "0", true},         {"json true", "true", true},
                            {"json false", "false", true},     {"json object", R"({"a":1})", true},
                            {"json array", "[3]", true},       {"date", "2026-01-01"},
                            {"no such day", "2026-02-30"},     {"json date number", "20260101", true}};

enum class Want { Taken, Refused, DbError };

bool isKey(Form f) { return f == Form::Key || f == Form::KeyText || f == Form::KeyDate; }

Want expected(const Road& r, const Value& v) {
  const std::string t = v.text ? v.text : "";
  if (!v.text || t.empty()) {
    if (r.kind == Kind::Reader) return Want::Refused;
    if (r.optional) return Want::Taken;
    if (r.form == Form::Quoted) return Want::Taken;  // an empty text
    // a new row without its key: the server's own refusal (no default), without its text
    if ((r.form == Form::Key || r.form == Form::KeyDate) && !v.text && r.path.find("/add") != std::string::npos)
      return Want::DbError;
    return Want::Refused;
  }
  const bool structured = v.json && (t == "true" || t == "false" || t[0] == '{' || t[0] == '[');
  const bool number = t == "3" || t == "-3" || t == "3.5" || t == "99999999999" || t == "0" || t == "20260101";
  switch (r.form) {
    case Form::Quoted: return Want::Taken;
    case Form::Eq: return number ? Want::Taken : Want::Refused;
    case Form::In: return number || t == "1,2" ? Want::Taken : Want::Refused;
    // one whole number of 0 or more
    case Form::Limit: return t == "3" || t == "99999999999" ? Want::Taken : Want::Refused;
    // a whole number within the INT column's range
    case Form::Key:
      return !structured && (t == "3" || t == "-3" || t == "0" || t == "20260101") ? Want::Taken : Want::Refused;
    case Form::KeyText: return structured ? Want::Refused : Want::Taken;
    case Form::KeyDate: return t == "2026-01-01" ? Want::Taken : Want::Refused;
  }
  return Want::Refused;
}

class TypedPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Datasource().empty()) {
      auto a = testsupport::MysqlAddress();
      REQUIRE_SERVICE(a, "MariaDB test server");
    }
    tbl_ = dbtest::UniqueName("r07tp");
    txk_ = dbtest::UniqueName("r07tx");
    dayk_ = dbtest::UniqueName("r07td");
    Exec("CREATE TABLE " + tbl_ + " (id INT PRIMARY KEY, name VARCHAR(64), grp INT, note VARCHAR(64))");
    Exec("CREATE TABLE " + txk_ + " (code VARCHAR(32) PRIMARY KEY, name VARCHAR(64))");
    Exec("CREATE TABLE " + dayk_ + " (day DATE PRIMARY KEY, name VARCHAR(64))");
    Reset();
    plug_ = dbtest::UniqueName("tpapi");
    prefix_ = "/" + plug_ + "/";
    ASSERT_FALSE(Apply(R"({"id":")" + plug_ + R"(","type":"db.base","conf":{"api-prefix":")" + prefix_ +
                       R"(","default-datasource":")" + Datasource() + R"(","dbres":)" +
                       ReplaceAll(ReplaceAll(ReplaceAll(kResources, "TXK", txk_), "DAYK", dayk_), "TBL", tbl_) +
                       "}}")
                     .err);
    const std::string ds = Datasource();
    for (auto [type, route, sql] :
         {std::tuple{"db.reader", "rdeq", "select name from TBL where id = $id$"},
          std::tuple{"db.reader", "rdq", "select id from TBL where name = '$id$'"},
          std::tuple{"db.varlst.reader", "rdlim", "select id, name from TBL order by id limit $type$"}}) {
      std::string id = dbtest::UniqueName(route);
      readers_[route] = id;
      ASSERT_FALSE(Apply(R"({"id":")" + id + R"(","type":")" + type + R"(","conf":{"datasource":")" + ds +
                         R"(","api-prefix":"/)" + id + R"(/","cache-expire-secs":0,"sql":")" +
                         ReplaceAll(sql, "TBL", tbl_) + "\"}}")
                       .err);
    }
  }
  void TearDown() override {
    for (const auto& [route, id] : readers_) Apply(R"({"id":")" + id + R"(","type":"NONE"})");
    if (!plug_.empty()) Apply(R"({"id":")" + plug_ + R"(","type":"NONE"})");
    for (const std::string* t : {&tbl_, &txk_, &dayk_})
      if (!t->empty()) Exec("DROP TABLE IF EXISTS " + *t);
  }
  // rows 1..6: name n<id>, grp id%3, no note; text keys that a number 0 would
  // all name (the server casts them to 0) and one that is "3"; two days
  void Reset() {
    Exec("DELETE FROM " + tbl_);
    Exec("INSERT INTO " + tbl_ + " VALUES (1,'n1',1,''),(2,'n2',2,''),(3,'n3',0,''),(4,'n4',1,''),(5,'n5',2,''),"
                                 "(6,'n6',0,'')");
    Exec("DELETE FROM " + txk_);
    Exec("INSERT INTO " + txk_ + " VALUES ('3','s3'),('abc','sa'),('x1','s1'),('x2','s2')");
    Exec("DELETE FROM " + dayk_);
    Exec("INSERT INTO " + dayk_ + " VALUES ('2026-01-01','d1'),('2026-03-04','d2')");
  }
  // the rows of the INT key table (first) and of the text and date key tables
  std::string Snapshot() {
    auto d = prjdb::NewDAOHelper(Datasource());
    auto [v, err] = d->GetFirstValAsString(
        "select concat((select group_concat(id, ':', ifnull(name,'-'), ':', ifnull(grp,'-'), ':', ifnull(note,'-') "
        "order by id) from " + tbl_ + "), '|', (select ifnull(group_concat(code, ':', name order by code), '') from " +
            txk_ + "), '|', (select ifnull(group_concat(day, ':', name order by day), '') from " + dayk_ + "))",
        "?");
    d->Close();
    return err ? "ERR" : v;
  }
  std::string LastQuery(const std::string& route) {
    Reply r = Call("GET", "/plug/" + readers_[route] + "/status?type=99&json=1");
    return r.json.StringByName("last-query", "");
  }
  std::string tbl_, txk_, dayk_, plug_, prefix_;
  std::map<std::string, std::string> readers_;
};

TEST_F(TypedPlaces, EveryRoadPlaceAndValue) {
  const std::string ds = Datasource();
  const std::vector<Road> roads = {
      {"list condition =", Kind::Api, "eq/list", "grp", Form::Eq, true, "", ""},
      {"get condition =", Kind::Api, "eq/get", "grp", Form::Eq, true, "", ""},
      {"list condition in", Kind::Api, "inl/list", "ids", Form::In, true, "", ""},
      {"list condition quoted", Kind::Api, "q0/list", "name", Form::Quoted, true, "", ""},
      {"list statement =", Kind::Api, "st1/list", "grp", Form::Eq, false, "", ""},
      {"list statement limit", Kind::Api, "lim/list", "n", Form::Limit, false, "", ""},
      {"list marked quoted", Kind::Api, "q2/list", "name", Form::Quoted, false, "", ""},
      {"exec =", Kind::Api, "x/exec", "id", Form::Eq, false, "", ""},
      {"exec limit", Kind::Api, "x/exec", "n", Form::Limit, false, "", "lim"},
      {"exec in", Kind::Api, "x/exec", "ids", Form::In, false, "", "inl"},
      {"exec quoted", Kind::Api, "x/exec", "note", Form::Quoted, false, "", "q"},
      {"do =", Kind::Do, "deq", "id", Form::Eq, false, "", ""},
      {"do limit", Kind::Do, "dlim", "n", Form::Limit, false, "", ""},
      {"do in", Kind::Do, "dinl", "ids", Form::In, false, "", ""},
      {"do quoted", Kind::Do, "dq", "note", Form::Quoted, false, "", ""},
      {"update key", Kind::Api, "wp/update", "id", Form::Key, false, R"({"data":{VAL"name":"w"}})", ""},
      {"exupdate key", Kind::Api, "wp/exupdate", "id", Form::Key, false, R"({VAL"name":"w"})", ""},
      {"del key", Kind::Api, "wp/del", "id", Form::Key, false, R"({VAL"name":"w"})", ""},
      {"add key", Kind::Api, "wp/add", "id", Form::Key, false, R"({VAL"name":"w"})", ""},
      {"batch key", Kind::Api, "wp/batchupdate", "id", Form::Key, false, R"({"list":[{VAL"name":"w"}]})", ""},
      {"batch trans key", Kind::Api, "wt/batchupdate", "id", Form::Key, false, R"({"list":[{VAL"name":"w"}]})", ""},
      {"update text key", Kind::Api, "ws/update", "code", Form::KeyText, false, R"({"data":{VAL"name":"w"}})", ""},
      {"exupdate text key", Kind::Api, "ws/exupdate", "code", Form::KeyText, false, R"({VAL"name":"w"})", ""},
      {"del text key", Kind::Api, "ws/del", "code", Form::KeyText, false, R"({VAL"name":"w"})", ""},
      {"batch text key", Kind::Api, "ws/batchupdate", "code", Form::KeyText, false, R"({"list":[{VAL"name":"w"}]})",
       ""},
      {"update date key", Kind::Api, "wd/update", "day", Form::KeyDate, false, R"({"data":{VAL"name":"w"}})", ""},
      {"exupdate date key", Kind::Api, "wd/exupdate", "day", Form::KeyDate, false, R"({VAL"name":"w"})", ""},
      {"del date key", Kind::Api, "wd/del", "day", Form::KeyDate, false, R"({VAL"name":"w"})", ""},
      {"add date key", Kind::Api, "wd/add", "day", Form::KeyDate, false, R"({VAL"name":"w"})", ""},
      {"batch date key", Kind::Api, "wd/batchupdate", "day", Form::KeyDate, false, R"({"list":[{VAL"name":"w"}]})",
       ""},
      {"reader =", Kind::Reader, "rdeq", "id", Form::Eq, false, "", ""},
      {"reader quoted", Kind::Reader, "rdq", "id", Form::Quoted, false, "", ""},
      {"list reader limit", Kind::Reader, "rdlim", "type", Form::Limit, false, "", ""},
  };
  for (const auto& road : roads) {
    std::vector<Value> values(std::begin(kValues), std::end(kValues));
    if (isKey(road.form)) values.insert(values.end(), std::begin(kKeyValues), std::end(kKeyValues));
    for (const auto& v : values) {
      Reset();
      const std::string before = Snapshot();
      const Want want = expected(road, v);
      const std::string val = v.text ? v.text : "";
      // a new row for the add roads' number and day
      const std::string keyVal = road.path == "wp/add" && val == "3"            ? "30"
                                 : road.path == "wd/add" && val == "2026-01-01" ? "2026-01-02"
                                                                                : val;
      Reply r;
      std::string lastBefore;
      if (road.kind == Kind::Reader) {
        lastBefore = LastQuery(road.path);
        r = Call("GET", "/" + readers_[road.path] + "/get" + (v.text ? "?" + road.arg + "=" + UrlEscape(val) : ""));
      } else if (road.kind == Kind::Do) {
        wrapper::SuperValue body = wrapper::NewSVObject();
        body.SetKeyString("datasource", ds).SetKeyString("exec_resid", road.path);
        wrapper::SuperValue args = body.ForceByName("args");
        if (v.text) args.SetKeyString(road.arg, val);
        r = Call("POST", "/plug/" + plug_ + "/do", body.AsJSONBytes(false));
      } else if (road.body.empty()) {
        wrapper::SuperValue body = wrapper::NewSVObject();
        if (!road.step.empty()) body.SetKeyString("__resstep", road.step);
        wrapper::SuperValue args = body.ForceByName("args");
        if (v.text) args.SetKeyString(road.arg, val);
        r = Call("POST", prefix_ + road.path, body.AsJSONBytes(false));
      } else {
        std::string member =
            v.text ? "\"" + road.arg + "\":" + (v.json ? keyVal : utils::ToJSONValString(utils::Any(keyVal))) + "," : "";
        r = Call("POST", prefix_ + road.path, ReplaceAll(road.body, "VAL", member));
      }
      SCOPED_TRACE(road.name + " / " + v.label + " [" + val + "] -> " + std::to_string(r.status) + " " + r.body);
      ASSERT_EQ(r.status, 200);
      const std::string trace = utils::ToLowerAscii(r.json.StringByName("tracesql", ""));
      // no reply names the server's text or carries a failed statement
      EXPECT_FALSE(r.json.Exists("errsql"));
      EXPECT_EQ(r.body.find("Error 1"), std::string::npos);
      EXPECT_EQ(r.body.find("syntax"), std::string::npos);
      if (want == Want::Refused) {
        EXPECT_EQ(r.json.AsInt64("code", 9), -1);
        EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
        EXPECT_NE(r.json.StringByName("msg", "").find(road.arg), std::string::npos) << "names the argument";
        EXPECT_FALSE(r.json.Exists("data"));
        EXPECT_FALSE(r.json.Exists("upcnt"));
        EXPECT_FALSE(r.json.Exists("val"));
        EXPECT_EQ(Snapshot(), before) << "nothing written";
        // the statements the server got: the probe of the table's columns at most
        for (size_t at = 0; at < trace.size();) {
          size_t end = trace.find("\r\n", at);
          if (end == std::string::npos) end = trace.size();
          const std::string line = trace.substr(at, end - at);
          EXPECT_EQ(line.rfind("select * from ", 0), 0u) << line;
          EXPECT_EQ(line.find(" where 1=0"), line.size() - 10) << line;
          at = end + 2;
        }
        if (road.kind == Kind::Reader) {
          EXPECT_EQ(LastQuery(road.path), lastBefore) << "no statement sent";
        }
        continue;
      }
      if (want == Want::DbError) {
        EXPECT_EQ(r.json.AsInt64("errcode", 0), 504);
        EXPECT_NE(r.json.StringByName("msg", "").find("[" + road.path.substr(0, road.path.find('/')) + "]"),
                  std::string::npos);
        EXPECT_FALSE(r.json.Exists("tracesql")) << "the failed statement stays in the log";
        EXPECT_EQ(Snapshot(), before);
        continue;
      }
      EXPECT_EQ(r.json.AsInt64("code", 9), 0);
      // taken: the statement holds the value where it stands
      std::string part;
      if (!val.empty()) {
        switch (road.form) {
          case Form::Eq: part = "= " + val; break;
          case Form::Limit: part = "limit " + val; break;
          case Form::In: part = "(" + val + ")"; break;
          case Form::Quoted: part = "'" + val + "'"; break;
          case Form::Key: part = "id"; break;
          // a text key as quoted text, whatever JSON type it came as
          case Form::KeyText: part = "code='" + utils::ToLowerAscii(val) + "'"; break;
          case Form::KeyDate: part = (road.path == "wd/add" ? "'" : "day='") + keyVal + "'"; break;
        }
      } else if (road.form == Form::Quoted && !road.optional) {
        part = "''";  // an absent or empty value between quotes: the empty text
      }
      // a delete by one key value removes one row at most
      if (road.path.find("/del") != std::string::npos) {
        EXPECT_LE(r.json.AsInt64("upcnt", 9), 1);
      }
      // the quoted writes put the value (an absent one as the empty text) into row 1
      if (road.form == Form::Quoted && (road.path == "dq" || road.step == "q")) {
        EXPECT_EQ(Snapshot().rfind("1:n1:1:" + val + ",", 0), 0u) << Snapshot();
      }
      const std::string sent = road.kind == Kind::Reader ? utils::ToLowerAscii(LastQuery(road.path))
                               : road.kind == Kind::Do   ? std::string()
                                                         : trace;
      if (road.kind == Kind::Do) {
        EXPECT_TRUE(r.json.Exists("upcnt"));
      } else {
        EXPECT_NE(sent.find(part), std::string::npos) << sent;
      }
    }
  }
}

// A reply never carries a statement or the server's text: failures of each
// road answer 504 naming the resource; the log has the rest.
TEST_F(TypedPlaces, ServerFailuresSayNoStatement) {
  const std::string ds = Datasource();
  struct Case {
    std::string path, body;
    bool control;  // the control command
  } cases[] = {
      {"x/exec", R"({"__resstep":"bad"})", false},
      {"wp/add", R"({"id":1,"name":"dup"})", false},  // a duplicate key
      {"wp/batchupdate", R"({"list":[{"id":1,"name":"dup","__uptype":2}]})", false},
      {"do", R"({"datasource":")" + ds + R"(","exec_resid":"dbad"})", true},
  };
  for (const auto& c : cases) {
    Reply r = c.control ? Call("POST", "/plug/" + plug_ + "/do", c.body) : Call("POST", prefix_ + c.path, c.body);
    SCOPED_TRACE(c.path + " -> " + r.body);
    EXPECT_EQ(r.json.AsInt64("code", 9), -1);
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 504);
    EXPECT_FALSE(r.json.Exists("errsql"));
    EXPECT_FALSE(r.json.Exists("tracesql"));
    for (const char* server : {"nosuchcol", "Duplicate", "Unknown column", "insert", "update"})
      EXPECT_EQ(utils::ToLowerAscii(r.body).find(utils::ToLowerAscii(server)), std::string::npos) << server;
  }
}

// A refused record stops the whole batch before anything is written: the
// valid record after it is not written, with and without a transaction; with
// one, a record refused after a written one takes that one back too.
TEST_F(TypedPlaces, RefusedRecordStopsTheBatch) {
  struct Case {
    std::string res, body, named;
  } cases[] = {
      {"wp", R"({"list":[{"id":3,"nosuchcol":"v"},{"id":4,"name":"valid"}]})", "[nosuchcol]"},
      {"wp", R"({"trans":1,"list":[{"id":3,"nosuchcol":"v"},{"id":4,"name":"valid"}]})", "[nosuchcol]"},
      {"wt", R"({"list":[{"id":3,"nosuchcol":"v"},{"id":4,"name":"valid"}]})", "[nosuchcol]"},
      {"wp", R"({"list":[{"id":"3abc","name":"bad"},{"id":4,"name":"valid"}]})", "[id]"},
      {"wt", R"({"list":[{"id":4,"name":"valid"},{"id":"1 or 1=1","name":"bad"}]})", "[id]"},
      {"wt", R"({"list":[{"id":4,"name":"valid"},{"id":5,"nosuchcol":"v"}]})", "[nosuchcol]"},
      // without a transaction too, a refused key after a valid record stops the batch before that one is written
      {"wp", R"({"list":[{"id":2,"name":"valid"},{"id":"3abc","name":"bad"}]})", "[id]"},
      {"wp", R"({"list":[{"id":2,"name":"valid"},{"id":true,"name":"bad"}]})", "[id]"},
      {"wp", R"({"list":[{"id":2,"name":"valid"},{"id":99999999999,"name":"bad"}]})", "[id]"},
      {"ws", R"({"list":[{"code":"x1","name":"valid"},{"code":false,"name":"bad"}]})", "[code]"},
      {"wd", R"({"list":[{"day":"2026-03-04","name":"valid"},{"day":"2026-02-30","name":"bad"}]})", "[day]"},
      // a record the table cannot take after a valid one: its columns, its values' lengths, an empty key
      {"wp", R"({"list":[{"id":2,"name":"valid"},{"id":3,"nosuchcol":"v"}]})", "[nosuchcol]"},
      {"wp", R"({"list":[{"id":2,"name":"valid"},{"id":7,"nosuchcol":"v","__uptype":2}]})", "[nosuchcol]"},
      {"wp", R"({"list":[{"id":2,"name":"valid"},{"id":3,"name":")" + std::string(65, 'x') + R"("}]})", "[name]"},
      {"wp", R"({"list":[{"id":7,"name":"valid","__uptype":2},{"id":3,"note":")" + std::string(65, 'x') + R"("}]})",
       "[note]"},
      {"ws", R"({"list":[{"code":"x1","name":"valid"},{"code":"","name":"bad","__uptype":2}]})", "[code]"},
  };
  for (const auto& c : cases) {
    Reset();
    const std::string before = Snapshot();
    Reply r = Call("POST", prefix_ + c.res + "/batchupdate", c.body);
    SCOPED_TRACE(c.res + " " + c.body + " -> " + r.body);
    EXPECT_EQ(r.json.AsInt64("code", 9), -1);
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
    EXPECT_NE(r.json.StringByName("msg", "").find(c.named), std::string::npos);
    EXPECT_EQ(Snapshot(), before) << "the valid record is not written";
  }
  // a batch the server refuses part way says how many records stay written
  Reset();
  Reply part = Call("POST", prefix_ + "wp/batchupdate",
                    R"({"list":[{"id":7,"name":"b7","__uptype":2},{"id":1,"name":"dup","__uptype":2}]})");
  EXPECT_EQ(part.json.AsInt64("errcode", 0), 504) << part.body;
  EXPECT_EQ(part.json.AsInt64("upcnt", -1), 1) << part.body;
}

// A text longer than its column is refused on every write road before any
// statement (the server would refuse it, or cut it when not strict); the
// length is counted in characters, as the column's is.
TEST_F(TypedPlaces, ValuesLongerThanTheirColumnAreRefused) {
  const std::string longText(65, 'x');
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\u00e9";  // 64 characters, 128 bytes in UTF-8
  struct Case {
    std::string path, body;
    bool taken;
  } cases[] = {
      {"wp/update", R"({"data":{"id":2,"name":")" + longText + R"("}})", false},
      {"wp/exupdate", R"({"id":2,"name":")" + longText + R"("})", false},
      {"wp/exupdate", R"({"id":9,"name":")" + longText + R"("})", false},
      {"wp/add", R"({"id":9,"name":")" + longText + R"("})", false},
      {"ws/update", R"({"data":{"code":"x1","name":")" + longText + R"("}})", false},
      {"wp/update", R"({"data":{"id":2,"name":")" + wide + R"("}})", true},
      {"wp/add", R"({"id":9,"name":")" + wide + R"("})", true},
  };
  for (const auto& c : cases) {
    Reset();
    const std::string before = Snapshot();
    Reply r = Call("POST", prefix_ + c.path, c.body);
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 60) + " -> " + r.body);
    if (c.taken) {
      EXPECT_EQ(r.json.AsInt64("upcnt", -1), 1);
      EXPECT_NE(Snapshot(), before);
      continue;
    }
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
    EXPECT_NE(r.json.StringByName("msg", "").find("[name]"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
  }
}

// An empty text key names no row (update and delete refuse it), so no road
// writes a row under one either.
TEST_F(TypedPlaces, EmptyTextKeyIsRefusedOnEveryRoad) {
  for (auto [path, body] : {std::pair{"ws/add", R"({"code":"","name":"e"})"},
                            {"ws/batchupdate", R"({"list":[{"code":"","name":"e","__uptype":2}]})"},
                            {"ws/batchupdate", R"({"list":[{"code":"","name":"e"}]})"},
                            {"ws/exupdate", R"({"code":"","name":"e"})"},
                            {"ws/update", R"({"data":{"code":"","name":"e"}})"},
                            {"ws/del", R"({"code":""})"}}) {
    Reset();
    const std::string before = Snapshot();
    Reply r = Call("POST", prefix_ + path, body);
    SCOPED_TRACE(std::string(path) + " " + body + " -> " + r.body);
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
    EXPECT_NE(r.json.StringByName("msg", "").find("[code]"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
  }
}

// A reader's failure is an error, never a value, and it is not kept: the next
// request reads again.
TEST_F(TypedPlaces, ReaderFailuresAreErrorsAndNotCached) {
  const std::string ds = Datasource();
  std::map<std::string, std::string> ids;
  for (auto [type, sql] : {std::pair{"db.reader", "select nosuchcol from TBL where id = $id$"},
                           std::pair{"db.varlst.reader", "select id, nosuchcol from TBL where grp = $type$"}}) {
    std::string id = dbtest::UniqueName("rdfail");
    readers_[id] = id;
    ids[type] = id;
    ASSERT_FALSE(Apply(R"({"id":")" + id + R"(","type":")" + type + R"(","conf":{"datasource":")" + ds +
                       R"(","api-prefix":"/)" + id + R"(/","cache-expire-secs":60,"sql":")" +
                       ReplaceAll(sql, "TBL", tbl_) + "\"}}")
                     .err);
  }
  const std::string one = "/" + ids["db.reader"] + "/get?id=4", list = "/" + ids["db.varlst.reader"] + "/get?type=1";
  for (const std::string& q : {one, list}) {
    Reply r = Call("GET", q);
    EXPECT_EQ(r.json.AsInt64("code", 9), -1) << q << r.body;
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 504) << q << r.body;
    EXPECT_FALSE(r.json.Exists("val")) << q;
    EXPECT_EQ(r.body.find("nosuchcol"), std::string::npos) << q;
    Reply raw = Call("GET", q + "&rawflag=1");
    EXPECT_EQ(raw.body.rfind("err:", 0), 0u) << q << " raw: " << raw.body;
  }
  Exec("ALTER TABLE " + tbl_ + " ADD nosuchcol VARCHAR(8) DEFAULT 'late'");
  EXPECT_EQ(Call("GET", one).body, R"({"code":0,"val":"late"})") << "the failure was not kept";
  EXPECT_EQ(Call("GET", list + "&rawflag=1").body, "1:late\n4:late");
}

}  // namespace
}  // namespace plgdbtest

namespace plgdbtest {
namespace {

// Key columns of the other types on the write roads: a BIT key takes a
// whole number and goes out as one, a TIME key only [-]H:MM:SS text, a YEAR
// key 0 or a year of four digits (the server reads 1 as 2001). Anything else
// is refused naming the key, with no statement but the probe of the columns;
// a taken value changes the rows it names and no other.
TEST(KeyColumnTypes, EveryWriteRoad) {
  if (Datasource().empty()) {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
  }
  struct Table {
    std::string res, type, rows, shown;
  } tables[] = {{"wb", "BIT(1)", "(0,'r0'),(1,'r1')", "k+0"},
                {"wtm", "TIME", "('00:00:00','r0'),('01:00:00','r1')", "k"},
                {"wy", "YEAR", "(2000,'r0'),(2001,'r1')", "k"},
                {"wdc", "DECIMAL(10,2)", "(1.50,'r0'),(2.00,'r1')", "k"}};
  std::map<std::string, std::string> names;
  std::string res = "{";
  for (const auto& t : tables) {
    names[t.res] = dbtest::UniqueName("r08k");
    Exec("CREATE TABLE " + names[t.res] + " (k " + t.type + " PRIMARY KEY, name VARCHAR(16))");
    if (res.size() > 1) res += ",";
    res += "\"" + t.res + R"(":{"$update":{"table":")" + names[t.res] + R"(","keyfields":"k","__tracesql":1}})";
  }
  res += "}";
  const std::string plug = dbtest::UniqueName("r08kapi");
  ASSERT_FALSE(Apply(R"({"id":")" + plug + R"(","type":"db.base","conf":{"api-prefix":"/)" + plug +
                     R"(/","default-datasource":")" + Datasource() + R"(","dbres":)" + res + "}}")
                   .err);
  auto snapshot = [&](const Table& t) {
    auto d = prjdb::NewDAOHelper(Datasource());
    auto [v, err] = d->GetFirstValAsString("select ifnull(group_concat(" + t.shown + ", '=', name order by k), '') from " +
                                               names[t.res],
                                           "?");
    d->Close();
    return err ? "ERR" : v;
  };
  struct Case {
    std::string res, road, key;  // key: the JSON text of the key member
    std::string after;           // the rows after, "-" refused
  } cases[] = {
      {"wb", "del", R"("x")", "-"},
      {"wb", "del", R"("1abc")", "-"},
      {"wb", "del", R"("")", "-"},
      {"wb", "del", "true", "-"},
      {"wb", "del", R"("b'1'")", "-"},
      {"wb", "del", "1", "0=r0"},
      {"wb", "del", R"("1")", "0=r0"},
      {"wb", "del", R"("0")", "1=r1"},
      {"wb", "update", R"("x")", "-"},
      {"wb", "update", R"("1")", "0=r0,1=w"},
      {"wb", "batchupdate", R"("0x01")", "-"},
      {"wb", "batchupdate", "1", "0=r0,1=w"},
      {"wtm", "del", R"("x")", "-"},
      {"wtm", "del", R"("1abc")", "-"},
      {"wtm", "del", "0", "-"},
      {"wtm", "del", R"("01:00:00x")", "-"},
      {"wtm", "del", R"("01:00")", "-"},
      {"wtm", "del", R"("01:60:00")", "-"},
      {"wtm", "del", R"("839:00:00")", "-"},
      {"wtm", "del", R"("01:00:00")", "00:00:00=r0"},
      {"wtm", "del", R"("1:00:00")", "00:00:00=r0"},
      {"wtm", "update", R"("00:00:00")", "00:00:00=w,01:00:00=r1"},
      {"wtm", "batchupdate", R"("x")", "-"},
      {"wtm", "add", R"("1abc")", "-"},
      {"wy", "del", "1", "-"},
      {"wy", "del", R"("1")", "-"},
      {"wy", "del", R"("01")", "-"},
      {"wy", "del", "2001", "2000=r0"},
      {"wy", "del", R"("2001")", "2000=r0"},
      {"wy", "update", "2000", "2000=w,2001=r1"},
      {"wy", "del", "0", "2000=r0,2001=r1"},  // a value of the column: no row named
      {"wy", "batchupdate", "1", "-"},
      // within the column's width: BIT(1) holds 0 and 1, DECIMAL(10,2) eight digits and two after the point
      {"wb", "del", R"("2001")", "-"},
      {"wb", "update", "2", "-"},
      {"wb", "add", R"("2")", "-"},
      {"wdc", "del", R"("99999999999999999999999")", "-"},
      {"wdc", "add", R"("123456789")", "-"},
      {"wdc", "del", R"("1.505")", "-"},
      {"wdc", "update", "1e12", "-"},
      {"wdc", "del", R"("1.500")", "2.00=r1"},
      {"wdc", "del", "2", "1.50=r0"},
  };
  for (const auto& c : cases) {
    const Table& t = *std::find_if(std::begin(tables), std::end(tables), [&](const Table& x) { return x.res == c.res; });
    Exec("DELETE FROM " + names[t.res]);
    Exec("INSERT INTO " + names[t.res] + " VALUES " + t.rows);
    const std::string before = snapshot(t);
    const std::string rec = R"({"k":)" + c.key + R"(,"name":"w"})";
    const std::string body = c.road == "update"        ? R"({"data":)" + rec + "}"
                             : c.road == "batchupdate" ? R"({"list":[)" + rec + "]}"
                                                       : rec;
    Reply r = Call("POST", "/" + plug + "/" + c.res + "/" + c.road, body);
    SCOPED_TRACE(t.type + " " + c.road + " " + body + " -> " + r.body);
    ASSERT_EQ(r.status, 200);
    if (c.after == "-") {
      EXPECT_EQ(r.json.AsInt64("code", 9), -1);
      EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
      EXPECT_NE(r.json.StringByName("msg", "").find("[k]"), std::string::npos) << "names the key";
      EXPECT_EQ(snapshot(t), before) << "nothing written";
      const std::string trace = utils::ToLowerAscii(r.json.StringByName("tracesql", ""));
      for (const char* dml : {"delete", "update ", "insert"}) EXPECT_EQ(trace.find(dml), std::string::npos) << trace;
      continue;
    }
    EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    EXPECT_EQ(snapshot(t), c.after);
    if (c.road == "del") {
      EXPECT_EQ(r.json.AsInt64("upcnt", 9), c.after == before ? 0 : 1);
    }
  }
  Apply(R"({"id":")" + plug + R"(","type":"NONE"})");
  for (const auto& [res, name] : names) Exec("DROP TABLE IF EXISTS " + name);
}

// A value in the pattern of a "like" matches itself: its "%", "_" and
// backslash are no wildcards, while the configured pattern's own are.
TEST(LikePlaces, ValueMatchesItself) {
  if (Datasource().empty()) {
    auto a = testsupport::MysqlAddress();
    REQUIRE_SERVICE(a, "MariaDB test server");
  }
  const std::string tbl = dbtest::UniqueName("r08lk");
  Exec("CREATE TABLE " + tbl + " (id INT PRIMARY KEY, name VARCHAR(16))");
  Exec("INSERT INTO " + tbl + R"( VALUES (1,'n1'),(2,'a%b'),(3,'a_b'),(4,'axb'),(5,'a\\b'),(6,'%'),(7,'_'))");
  const std::string plug = dbtest::UniqueName("r08lkapi");
  ASSERT_FALSE(Apply(R"({"id":")" + plug + R"(","type":"db.base","conf":{"api-prefix":"/)" + plug +
                     R"(/","default-datasource":")" + Datasource() + R"(","dbres":{)" +
                     R"("lk":{"$sel":{"sql":"select id from )" + tbl +
                     R"(","orderby":"id","args":{"name":"name like '$name$'"}}},)" +
                     R"("lkc":{"$sel":{"sql":"select id from )" + tbl +
                     R"(","orderby":"id","args":{"name":"name LIKE '%$name$%'"}}}}}})")
                   .err);
  struct Case {
    std::string res, value, ids;
  } cases[] = {
      {"lk", "%", "6"},       {"lk", "_", "7"},         {"lk", "a%b", "2"}, {"lk", "a_b", "3"},
      {"lk", "a\\\\b", "5"},  {"lk", "n1", "1"},        {"lk", "%%%", ""},  {"lk", "a\\\\%b", ""},
      {"lkc", "%", "2,6"},    {"lkc", "_", "3,7"},      {"lkc", "x", "4"},  {"lkc", "\\\\", "5"},
  };
  for (const auto& c : cases) {
    Reply r = Call("POST", "/" + plug + "/" + c.res + "/list", R"({"args":{"name":")" + c.value + R"("}})");
    SCOPED_TRACE(c.res + " [" + c.value + "] -> " + r.body);
    EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    std::string ids;
    r.json.ValueByName("data").Range([&](const std::string&, const wrapper::SuperValue& row) {
      ids += (ids.empty() ? "" : ",") + row.StringByName("id", "?");
      return true;
    });
    EXPECT_EQ(ids, c.ids);
  }
  Apply(R"({"id":")" + plug + R"(","type":"NONE"})");
  Exec("DROP TABLE IF EXISTS " + tbl);
}

}  // namespace
}  // namespace plgdbtest
