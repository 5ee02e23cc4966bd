// The database API over real HTTP on 127.0.0.1 against the MariaDB test
// server: routes, queries and paging, writes, statements, the write queue,
// the access checks, and request values that try to change the statements.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "MyProj/PrjHttpServ/DBRes.h"
#include "db-utils/tests/db_service_support.h"
#include "plg/plgdb/PlgDBBase.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plgdb_fixture.h"
#include "proc_stats.h"
#include "utils/MultiGroupTask.h"
#include "utils/StrUtils.h"

namespace plgdbtest {
namespace {

bool testpeerWait(const std::function<bool()>& f) { return testpeer::WaitFor(f, std::chrono::seconds(10)); }

// The resources of the tests; TBL is the test's own table.
const char* kResources = R"JSON({
 "items": {"$sel": {"sql": "select $fields$ from TBL", "fields": "id, name, grp", "orderby": "id",
           "args": {"name": "name = '$name$'", "grp": "grp = $grp$", "ids": "id in ($ids$)"}, "__tracesql": 1}},
 "where0": {"$sel": {"sql": "select id from TBL where grp = 1", "orderby": "id", "args": {"name": "name = '$name$'"}}},
 "conf0": {"$sel": {"sql": "select id, '$now$' as t from TBL where id = $id$",
           "args": {"conf": {"id": {"must": true}}}, "__tracesql": 1}},
 "raw0": {"$sel": {"sql": "select id, '$now$' as t from TBL where id = 1"}},
 "broken": {"$sel": {"sql": "select nosuchcol from TBL"}},
 "conf0o": {"$sel": {"sql": "select id from TBL where id = $id$", "args": {"conf": {"id": {}}}, "__tracesql": 1}},
 "fixed0": {"$sel": {"sql": "select id from TBL", "args": {"__fixed": {"g": "grp = $grp$"}, "conf": {"grp": {}}},
           "__tracesql": 1}},
 "bare1": {"$sel": {"type": 1, "sql": "select id from TBL where grp = $grp$ order by $ORDERBY$ $PAGE$", "orderby": "id"}},
 "marked2": {"$sel": {"type": 2, "sql": "select id from TBL where grp = $grp$ $CONDI$ $ORDERBY$ $PAGE$", "orderby": "id",
           "__tracesql": 1}},
 "marked": {"$sel": {"type": 1, "sql": "select $fields$ from TBL where grp = $grp$ order by $ORDERBY$ $PAGE$",
           "fields": "id, name", "orderby": "id desc", "__tracesql": 1,
           "countsql": "select count(1) from TBL where grp = $grp$"}},
 "condi": {"$sel": {"type": 2, "sql": "select $fields$ from TBL where 1=1 $CONDI$ $ORDERBY$ $PAGE$", "fields": "id", "orderby": "id",
           "args": {"where": {"name": "name = '$name$'"}}}},
 "condu": {"$sel": {"type": 2, "sql": "select $fields$ from TBL where 1=1 $CONDI$ $ORDERBY$ $PAGE$", "fields": "id", "orderby": "id",
           "__tracesql": 1, "args": {"where": {"grp": "grp = $grp$"}}}},
 "js": {"$sel": {"sql": "select id, js from TBL", "jsonfields": "js", "orderby": "id"}},
 "checked": {"check": {"kind": {"value": "a,b", "errcode": 20001, "msg": "bad kind"}},
           "$sel": {"sql": "select id from TBL"}},
 "w": {"$update": {"table": "TBL", "keyfields": "id", "ignoreupdatefields": "grp", "ignoreinsertfields": "note",
           "update": {"upd": "u:$now$", "note": "cfg"}, "insert": {"upd": "ins", "name": "cfgname"},
           "__tracesql": 1}},
 "wt": {"$update": {"table": "TBL", "keyfields": "id", "trans": true}},
 "nokey": {"$update": {"table": "TBL"}},
 "wp": {"$update": {"table": "TBL", "keyfields": "id", "__tracesql": 1}},
 "xs": {"$sql": "update TBL set note = 'do' where id = $id$"},
 "x": {"$exec": {"sql": "update TBL set note = '$note$' where id = $id$", "__tracesql": 1},
       "bad": {"sql": "update TBL set nosuchcol = 1", "__tracesql": 1},
       "slow": "DO SLEEP($secs$)",
       "$sql": "update TBL set note = '$note$' where id = 1"}
})JSON";

class DBApi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Datasource().empty()) {
      auto a = testsupport::MysqlAddress();
      REQUIRE_SERVICE(a, "MariaDB test server");
    }
    tbl_ = dbtest::UniqueName("h24api");
    Exec("CREATE TABLE " + tbl_ +
         " (id INT PRIMARY KEY, name VARCHAR(64), grp INT, note VARCHAR(255), js TEXT, upd VARCHAR(64))");
    // 25 rows: id 1..25, name n<id>, grp id%3
    std::string ins = "INSERT INTO " + tbl_ + " (id, name, grp, note, js) VALUES ";
    for (int i = 1; i <= 25; ++i)
      ins += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'n" + std::to_string(i) + "'," +
             std::to_string(i % 3) + ",'', " +
             (i == 1   ? "'{\"x\":1}'"
              : i == 2 ? "'{bad'"
                       : "NULL") +
             ")";
    Exec(ins);
    plug_ = dbtest::UniqueName("dbapi");
    prefix_ = "/" + plug_ + "/";
    ASSERT_FALSE(Apply(Item(R"({"api-prefix":")" + prefix_ + R"(","default-datasource":")" + Datasource() +
                            R"(","dbres":)" + ReplaceAll(kResources, "TBL", tbl_) + "}"))
                     .err);
  }
  void TearDown() override {
    if (plug_.empty()) return;
    Apply(R"({"id":")" + plug_ + R"(","type":"NONE"})");
    Exec("DROP TABLE IF EXISTS " + tbl_);
  }
  std::string Item(const std::string& conf) {
    return R"({"id":")" + plug_ + R"(","type":"db.base","conf":)" + conf + "}";
  }
  plgdb::PlgDBBase* Plug() { return plgbase::FindPluginByID(plug_).Probe<plgdb::PlgDBBase>(); }
  Reply Post(const std::string& rel, const std::string& body) { return Call("POST", prefix_ + rel, body); }
  Reply Get(const std::string& rel) { return Call("GET", prefix_ + rel); }
  std::string Ids(const Reply& r, const std::string& member = "data") {
    std::string out;
    r.json.ValueByName(member).Range([&](const std::string&, const wrapper::SuperValue& v) {
      out += (out.empty() ? "" : ",") + v.StringByName("id", "?");
      return true;
    });
    return out;
  }
  int64_t Rows(const std::string& where = "1=1") { return Count("select count(*) from " + tbl_ + " where " + where); }
  std::string Val(const std::string& col, int id) {
    auto d = prjdb::NewDAOHelper(Datasource());
    auto [v, err] = d->GetFirstValAsString("select " + col + " from " + tbl_ + " where id=" + std::to_string(id), "?");
    d->Close();
    return err ? "ERR" : v;
  }

  std::string tbl_, plug_, prefix_;
};

TEST_F(DBApi, RoutesAndActions) {
  struct Case {
    const char* method;
    std::string path;
    int errcode;  // -1: code 0 expected
    const char* msgPart;
  } cases[] = {
      {"OPTIONS", "items/update", -1, ""},
      {"GET", "items", 20000, "请指定资源ID"},
      {"GET", "items/nosuchaction", 20000, "不支持的操作[/nosuchaction]"},
      {"GET", "nosuch/list", 20000, "找不到对应的资源[nosuch]"},
      {"GET", "w/list", 503, "[$sel]"},
      {"GET", "nokey/update?data.id=1", 20000, "缺少指定更新主键!!!"},
      {"GET", "w/update?data.name=z", 20000, "更新参数不完整"},
      {"GET", "x/exec?__resstep=nosuchstep", 503, "[nosuchstep]"},
      {"GET", "checked/list?args.kind=c", 20001, "bad kind"},
      // the server's error text stays in the log
      {"GET", "broken/list", 504, "[broken]数据库查询失败"},
  };
  for (const auto& c : cases) {
    Reply r = Call(c.method, prefix_ + c.path);
    SCOPED_TRACE(c.path + " -> " + r.body);
    ASSERT_EQ(r.status, 200);
    if (c.errcode < 0) {
      EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    } else {
      EXPECT_EQ(r.json.AsInt64("code", 9), -1);
      EXPECT_EQ(r.json.AsInt64("errcode", 0), c.errcode);
      EXPECT_NE(r.json.StringByName("msg", "").find(c.msgPart), std::string::npos);
    }
    EXPECT_EQ(r.body.find("Unknown column"), std::string::npos);
  }
  EXPECT_EQ(Rows(), 25) << "no action changed the table";
  // actions match by their beginning: a path with a single "/" lists, "/getx" gets
  EXPECT_EQ(Ids(Get("where0/")), "1,4,7,10,13,16,19,22,25");
  EXPECT_EQ(Get("items/getone?args.name=n4").json.ValueByPath("data.id").Int(), 4);
}

TEST_F(DBApi, ListsPagesAndCounts) {
  struct Case {
    std::string body;
    std::string ids;
    int64_t allcount, allpage;  // -1: no count member
  } cases[] = {
      {"{}", "", -1, -1},  // checked separately below: all 25 rows
      {R"({"page":2,"pagesize":10})", "11,12,13,14,15,16,17,18,19,20", 25, 3},
      {R"({"page":3,"pagesize":10})", "21,22,23,24,25", 25, 3},
      {R"({"page":2,"pagesize":10,"posi":5,"num":3})", "6,7,8", 25, 3},
      {R"({"page":1,"pagesize":4,"reqcnt":0})", "1,2,3,4", -1, -1},
      {R"({"args":{"grp":"1"},"page":1,"pagesize":3})", "1,4,7", 9, 3},
      {R"({"args":{"name":"n7"}})", "7", -1, -1},
      {R"({"args":{"ids":"3, 5,8"}})", "3,5,8", -1, -1},
      {R"({"args":{"name":"n7","grp":"1"}})", "7", -1, -1},
      {R"({"args":{"name":""}, "orderby":"id desc", "posi":0, "num":2})", "25,24", -1, -1},
      {R"({"orderby":"id; delete from x", "posi":0, "num":2})", "1,2", -1, -1},
  };
  for (const auto& c : cases) {
    Reply r = Post("items/list", c.body);
    SCOPED_TRACE(c.body + " -> " + r.body);
    EXPECT_EQ(r.json.AsInt64("code", 9), 0);
    if (c.body == "{}") {
      EXPECT_EQ(r.json.ValueByName("data").Count(), 25);
    } else {
      EXPECT_EQ(Ids(r), c.ids);
    }
    EXPECT_EQ(r.json.AsInt64("allcount", -1), c.allcount);
    EXPECT_EQ(r.json.AsInt64("allpage", -1), c.allpage);
  }
  // a select without $fields$ or a count statement counts its rows, not its first row's value
  for (auto [res, body, ids, allcount, allpage] :
       {std::tuple{"where0", R"({"page":2,"pagesize":2})", "7,10", 9, 5},
        {"where0", R"({"args":{"name":"n7"},"page":1,"pagesize":2})", "7", 1, 1},
        {"bare1", R"({"args":{"grp":"2"},"page":1,"pagesize":3})", "2,5,8", 8, 3}}) {
    Reply r = Post(std::string(res) + "/list", body);
    SCOPED_TRACE(std::string(res) + " " + body + " -> " + r.body);
    EXPECT_EQ(Ids(r), ids);
    EXPECT_EQ(r.json.AsInt64("allcount", -1), allcount);
    EXPECT_EQ(r.json.AsInt64("allpage", -1), allpage);
  }
  // paging values are whole numbers (JSON integers or their digits) within their bounds: another is refused,
  // not read as some page or as none (a size of 0 listed every row)
  for (const char* body : {R"({"page":"2x","pagesize":2})", R"({"page":1,"pagesize":2.5})", R"({"page":true,"pagesize":2})",
                           R"({"page":1,"pagesize":{"a":1}})", R"({"page":1,"pagesize":-2})", R"({"page":1,"pagesize":" 3"})",
                           R"({"posi":"1","num":"3x"})", R"({"page":1,"pagesize":0})"}) {
    Reply r = Post("where0/list", body);
    SCOPED_TRACE(std::string(body) + " -> " + r.body);
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
    EXPECT_FALSE(r.json.Exists("data"));
  }
  EXPECT_EQ(Ids(Post("where0/list", R"({"page":"2","pagesize":"3"})")), "10,13,16");
  EXPECT_EQ(Post("where0/list", R"({"page":"","pagesize":""})").json.AsInt64("code", 9), 0) << "empty: none given";
  // a URL argument overrides the body's; a statement with its own WHERE joins with AND
  EXPECT_EQ(Ids(Call("POST", prefix_ + "items/list?args.name=n9", R"({"args":{"name":"n8"}})")), "9");
  EXPECT_EQ(Ids(Post("where0/list", R"({"args":{"name":"n7"}})")), "7");
  EXPECT_EQ(Ids(Post("where0/list", R"({"args":{"name":"n6"}})")), "");
  // get: the first row as an object, none as an empty object; "是" as single
  EXPECT_EQ(Post("items/get", R"({"args":{"name":"n5"}})").json.ValueByPath("data.name").String(), "n5");
  Reply none = Post("items/get", R"({"args":{"name":"zz"}})");
  EXPECT_TRUE(none.json.ValueByName("data").IsObject());
  EXPECT_EQ(none.json.ValueByName("data").Count(), 0);
  EXPECT_TRUE(Post("items/list", R"({"args":{"name":"zz"}})").json.ValueByName("data").IsArray());
  EXPECT_EQ(Post("items/list", R"({"__single":"是","args":{"name":"n3"}})").json.ValueByPath("data.id").Int(), 3);
}

TEST_F(DBApi, QueryTypesAndPlaceholders) {
  Reply m = Post("marked/list", R"({"args":{"grp":"2"},"page":1,"pagesize":3})");
  EXPECT_EQ(Ids(m), "23,20,17");
  EXPECT_EQ(m.json.AsInt64("allcount", -1), 8);
  EXPECT_NE(m.json.StringByName("tracesql", "").find("LIMIT 0, 3"), std::string::npos) << m.body;
  EXPECT_EQ(Ids(Post("condi/list", R"({"args":{"name":"n10"}})")), "10");
  EXPECT_EQ(Post("condi/list", "{}").json.ValueByName("data").Count(), 25);
  // conf placeholders: a "must" value missing fails, "$now$" is filled
  Reply must = Post("conf0/list", "{}");
  EXPECT_EQ(must.json.AsInt64("errcode", 0), 504);
  EXPECT_NE(must.json.StringByName("msg", "").find("[id] 必须指定一个值"), std::string::npos);
  Reply conf = Post("conf0/list", R"({"args":{"id":"2"}})");
  EXPECT_EQ(conf.json.ValueByPath("data").ValueByIndex(0).StringByName("t", "").substr(0, 2), "20") << conf.body;
  // without "conf" the marker stays as configured
  EXPECT_EQ(Post("raw0/list", "{}").json.ValueByPath("data").ValueByIndex(0).StringByName("t", ""), "$now$");
  // JSON columns: parsed, or left out when they do not parse
  Reply js = Post("js/list", R"({"posi":0,"num":3})");
  auto rows = js.json.ValueByName("data");
  EXPECT_EQ(rows.ValueByIndex(0).ValueByPath("js.x").Int(), 1) << js.body;
  EXPECT_FALSE(rows.ValueByIndex(1).Exists("js"));
  // check rules: either listed text passes, a text that only ends like one does not
  for (auto [kind, pass] : {std::pair{"a", true}, {"b", true}, {"xa", false}, {"", false}}) {
    Reply r = Post("checked/list", std::string(R"({"args":{"kind":")") + kind + "\"}}");
    EXPECT_EQ(r.json.AsInt64("code", 9), pass ? 0 : -1) << kind << r.body;
  }
  EXPECT_EQ(Post("checked/list", "{}").json.AsInt64("errcode", 0), 20001) << "an absent parameter is refused";
  // more rows than allowed
  Plug()->DefaultMaxPackageRowCount.store(10);
  Reply big = Post("items/list", "{}");
  EXPECT_EQ(big.json.AsInt64("errcode", 0), 504);
  EXPECT_NE(big.json.StringByName("msg", "").find("查询数量(25)超出最大允许打包数量(10)"), std::string::npos)
      << big.body;
}

TEST_F(DBApi, InjectionLeavesTablesAndStatementsAlone) {
  // values for a quoted placeholder (name) and an unquoted one (grp, ids)
  const char* values[] = {"' OR 1=1 -- ",
                          "x'; DROP TABLE TBL; --",
                          "\\' OR '1'='1",
                          "n1' UNION SELECT id, name, grp FROM TBL -- ",
                          "n1'/*",
                          "$now$",
                          "1 OR 1=1",
                          "1 -- ",
                          "1; DELETE FROM TBL",
                          "0 UNION SELECT 1,2,3",
                          "1)) OR ((1"};
  for (std::string v : values) {
    v = ReplaceAll(v, "TBL", tbl_);
    for (const char* arg : {"name", "grp", "ids"}) {
      wrapper::SuperValue body = wrapper::NewSVObject();
      body.ForceByName("args").SetKeyString(arg, v);
      Reply r = Post("items/list", body.AsJSONBytes(false));
      SCOPED_TRACE(std::string(arg) + "=" + v + " -> " + r.body);
      std::string trace = r.json.StringByName("tracesql", "");
      if (std::string(arg) == "name") {
        EXPECT_EQ(r.json.AsInt64("code", 9), 0);
        EXPECT_EQ(r.json.ValueByName("data").Count(), 0);
        EXPECT_NE(trace.find("name = '" + ReplaceAll(ReplaceAll(v, "\\", "\\\\"), "'", "''") + "'"), std::string::npos)
            << trace;
      } else {
        // a text that is not a number list cannot go into the statement: the read fails, no row
        EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
        EXPECT_FALSE(r.json.Exists("data"));
        EXPECT_EQ(trace.find("SELECT"), std::string::npos) << trace;
      }
    }
    // writes: the value only ever lands in its own column
    Reply w = Call("GET", prefix_ + "w/update?data.id=3&data.name=" + UrlEscape(v));
    EXPECT_EQ(w.json.AsInt64("upcnt", -1), 1) << w.body;
    // "$now$" is the data layer's own mark for the current time
    if (v != "$now$") EXPECT_EQ(Val("name", 3), v);
    Reply e = Post("x/exec", wrapper::NewSVObject().SetKeyString("note", v).SetKeyString("id", "4").AsJSONBytes(false));
    EXPECT_EQ(e.json.AsInt64("upcnt", -1), 1) << e.body;
    EXPECT_EQ(Val("note", 4), v);
    Reply e2 =
        Post("x/exec", wrapper::NewSVObject().SetKeyString("note", "y").SetKeyString("id", v).AsJSONBytes(false));
    EXPECT_EQ(Val("note", 5), "") << e2.body;
    EXPECT_EQ(Rows(), 25);
    EXPECT_EQ(Rows("note <> '' and id not in (3, 4)"), 0);
  }
}

TEST_F(DBApi, WritesChangeExactlyTheirRows) {
  // update: ignored field unchanged, configured value only where the data has none
  Reply u = Post("w/update", R"({"data":{"id":2,"name":"new2","grp":9,"note":"mine"}})");
  EXPECT_EQ(u.json.AsInt64("upcnt", -1), 1) << u.body;
  EXPECT_EQ(Val("name", 2), "new2");
  EXPECT_EQ(Val("grp", 2), "2");
  EXPECT_EQ(Val("note", 2), "mine");
  EXPECT_EQ(Val("upd", 2).substr(0, 4), "u:20");
  EXPECT_EQ(Val("name", 1), "n1");
  // exupdate: an existing key updates, a new one inserts; ignored fields stay out
  EXPECT_EQ(Post("w/exupdate", R"({"id":3,"name":"ex3","grp":7})").json.AsInt64("upcnt", -1), 1);
  EXPECT_EQ(Val("name", 3) + "/" + Val("grp", 3), "ex3/0");
  EXPECT_EQ(Post("w/exupdate", R"({"id":30,"grp":7,"note":"skip"})").json.AsInt64("upcnt", -1), 1);
  EXPECT_EQ(Val("grp", 30) + "/" + Val("note", 30) + "/" + Val("upd", 30) + "/" + Val("name", 30), "7/?/ins/cfgname");
  // add: configured insert values replace the data's
  EXPECT_EQ(Call("POST", prefix_ + "w/add?data.id=31", R"({"name":"mine"})").json.AsInt64("upcnt", -1), 1);
  EXPECT_EQ(Val("name", 31), "cfgname");
  // del: only the key decides
  EXPECT_EQ(Post("w/del", R"({"id":31,"name":"whatever"})").json.AsInt64("upcnt", -1), 1);
  EXPECT_EQ(Rows(), 26);
  EXPECT_EQ(Post("w/del", R"({"name":"n5"})").json.AsInt64("errcode", 0), 20000);
  EXPECT_EQ(Rows(), 26);

  // batch: without a transaction the first record stays when the second fails
  const char* batch = R"({"list":[{"id":40,"name":"b40","__uptype":2},{"id":1,"name":"dup","__uptype":2},
                                  {"id":41,"name":"b41","__uptype":2}]})";
  Reply b = Post("w/batchupdate", batch);
  EXPECT_EQ(b.json.AsInt64("errcode", 0), 504) << b.body;
  EXPECT_EQ(b.json.AsInt64("upcnt", -1), 1) << "the reply counts the record that stays";
  EXPECT_EQ(Rows("id >= 40"), 1);
  Exec("DELETE FROM " + tbl_ + " WHERE id >= 40");
  Reply bt = Post("wt/batchupdate", batch);
  EXPECT_EQ(bt.json.AsInt64("errcode", 0), 504);
  EXPECT_EQ(Rows("id >= 40"), 0) << "the transaction rolled the batch back";
  Reply ok = Post("wt/batchupdate",
                  R"({"list":[{"id":40,"name":"b40"},{"id":1,"name":"one"},{"name":"nokey","__uptype":1}]})");
  EXPECT_EQ(ok.json.AsInt64("upcnt", -1), 2) << ok.body;
  EXPECT_EQ(Val("name", 1), "one");
  EXPECT_EQ(Rows("name = 'nokey'"), 0);
  EXPECT_EQ(Post("wt/batchupdate", R"({"nolist":1})").json.AsInt64("upcnt", -1), 0);

  // a before-write hook that answers false stops every write action
  Plug()->OnBeforeRequestFunc = [](plgdb::PlgDBRequest& rq) {
    rq.BeforeUpdate = [](plgdb::PlgDBUpdateParam&) { return false; };
  };
  for (const char* path : {"w/update", "w/exupdate", "w/add", "w/del", "wt/batchupdate"}) {
    Reply r = Post(path, R"({"id":7,"name":"hooked","list":[{"id":7,"name":"hooked"}]})");
    EXPECT_EQ(r.json.AsInt64("code", 9), 0) << path << r.body;
    EXPECT_FALSE(r.json.Exists("upcnt")) << path;
  }
  Plug()->OnBeforeRequestFunc = nullptr;
  EXPECT_EQ(Val("name", 7), "n7");
  EXPECT_EQ(Rows(), 27);
}

// A body without one reading (a key twice, a column named twice in other
// letter case, a text cut short or followed by more, a JSON text that is no
// object) is refused before any statement: read as {} or by one of its
// readings, a list gave every row and a delete removed a row the sender may
// not have named, each answered as done.
TEST_F(DBApi, BodiesWithoutOneReadingAreRefusedWithNothingChanged) {
  auto table = [&] {
    return Count("select crc32(group_concat(concat_ws(':', id, name, grp, note, upd) order by id)) from " + tbl_);
  };
  const int64_t before = table();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wp/del", R"({"id":1,"id":2})"},
      {"wp/del", R"({"id":1,"ID":2})"},
      {"wp/update", R"({"data":{"id":1,"name":"a","name":"b"}})"},
      {"wp/update", R"({"data":{"id":1,"name":"a"},"data":{"id":2,"name":"b"}})"},
      {"wp/exupdate", R"({"id":1,"name":"q","ID":2})"},
      {"wp/add", R"({"id":50,"name":"a","Name":"b"})"},
      {"wp/batchupdate", R"({"list":[{"id":1,"id":2,"name":"z"}]})"},
      {"wp/batchupdate", R"({"list":[{"id":3,"name":"ok"},{"id":4,"NAME":"x","name":"y"}]})"},
      {"wp/del", R"({"id":1)"},
      {"wp/del", R"({"id":1} x)"},
      {"wp/del", R"([{"id":1}])"},
      {"items/list", R"({"args":{"grp":"1","grp":"2"}})"},
      {"items/list", R"({"args":{"grp":"1"})"},
      {"items/list", R"({"args":{"grp":"1"},})"},
      {"items/list", R"("x")"},
      {"items/list", R"({"args":"grp=1"})"},
      {"items/list", R"({"args":[1]})"},
      {"wp/batchupdate", R"({"list":{"id":1,"name":"z"}})"},
  };
  for (const auto& [path, body] : cases) {
    Reply r = Post(path, body);
    EXPECT_NE(r.json.AsInt64("errcode", 0), 0) << path << " " << body << " -> " << r.body;
    EXPECT_FALSE(r.json.Exists("data") || r.json.Exists("upcnt")) << path << " " << body << " -> " << r.body;
    EXPECT_EQ(table(), before) << path << " " << body;
  }
  // the same requests read once are served
  EXPECT_EQ(Ids(Post("items/list", R"({"args":{"grp":"1"}})")), "1,4,7,10,13,16,19,22,25");
  EXPECT_EQ(Post("wp/del", R"({"id":1})").json.AsInt64("upcnt", -1), 1);
}

TEST_F(DBApi, StatementsAndControlCommand) {
  Reply e = Post("x/exec", R"({"args":{"note":"it's","id":"6"}})");
  EXPECT_EQ(e.json.AsInt64("upcnt", -1), 1) << e.body;
  EXPECT_EQ(Val("note", 6), "it's");
  EXPECT_NE(e.json.StringByName("tracesql", "").find("'it''s'"), std::string::npos);
  // the failing statement and the server's text go to the log, not into the reply
  Reply bad = Post("x/exec", R"({"__resstep":"bad"})");
  EXPECT_EQ(bad.json.AsInt64("errcode", 0), 504);
  EXPECT_EQ(bad.json.StringByName("msg", ""), "[x]数据库执行失败") << bad.body;
  EXPECT_EQ(bad.body.find("nosuchcol"), std::string::npos) << bad.body;
  // the control command runs "$sql" on the named datasource
  auto doCall = [&](const std::string& q, const std::string& body) {
    return Call("POST", "/plug/" + plug_ + "/do" + q, body);
  };
  EXPECT_EQ(doCall("", "{}").json.AsInt64("errcode", 0), 503);
  EXPECT_EQ(doCall("", R"({"datasource":")" + Datasource() + "\"}").json.StringByName("msg", ""), "nothing to do...");
  Reply c = doCall("?args.note=o'k", R"({"datasource":")" + Datasource() + R"(","exec_resid":"x"})");
  EXPECT_EQ(c.json.AsInt64("upcnt", -1), 1) << c.body;
  EXPECT_EQ(Val("note", 1), "o'k");
  EXPECT_EQ(doCall("", R"({"datasource":"elsewhere","exec_resid":"x"})").json.AsInt64("errcode", 0), 20000);
  // status pages
  Reply links = Call("GET", "/plug/" + plug_ + "/status?type=7");
  for (const char* l : {"status?type=99", "status?type=1", "status?type=2&amp;n=100&amp;searchval="})
    EXPECT_NE(links.body.find(l) == std::string::npos ? links.body.find(ReplaceAll(l, "&amp;", "&")) : 0,
              std::string::npos)
        << links.body;
  EXPECT_NE(Call("GET", "/plug/" + plug_ + "/status?type=99").body.find(prefix_), std::string::npos);
}

TEST_F(DBApi, DatasourcesAndCredentials) {
  // a request may not pick a datasource its plug-in and resource do not name
  Reply other = Post("items/list", R"({"__datasource":"someother"})");
  EXPECT_EQ(other.json.AsInt64("errcode", 0), 20000) << other.body;
  EXPECT_EQ(Post("w/update", R"({"__datasource":"someother","id":1,"name":"zz"})").json.AsInt64("errcode", 0), 20000);
  EXPECT_EQ(Val("name", 1), "n1");
  ASSERT_FALSE(Apply(Item(R"({"allow-datasources":["someother"]})")).err);
  EXPECT_EQ(Post("items/list", R"({"__datasource":"someother"})").json.AsInt64("errcode", 0), 504)
      << "allowed, but not registered";

  // a write from another site's page (an image link, a form) is refused
  for (auto hdr : {std::pair{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}) {
    Reply r = Call("GET", prefix_ + "w/del?data.id=1", "", {{hdr.first, hdr.second}});
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 403);
  }
  EXPECT_EQ(Call("GET", prefix_ + "items/list", "", {{"Sec-Fetch-Site", "cross-site"}}).status, 200) << "reads pass";
  EXPECT_EQ(Rows(), 25);
  // with a control credential, writes and statements need it whatever the method
  plgnet::SetControlCredential(0xdb24, {"tok-h24", "", ""});
  struct Case {
    std::string path;
    bool guarded;
  } cases[] = {{"w/update?data.id=8&data.name=g", true},
               {"w/del?data.id=8", true},
               {"w/add?data.id=50", true},
               {"wt/batchupdate", true},
               {"x/exec?args.note=g&args.id=8", true},
               {"items/list?args.name=n8", false},
               {"items/get?args.name=n8", false}};
  for (const auto& c : cases) {
    Reply r = Call("GET", prefix_ + c.path);
    EXPECT_EQ(r.status, c.guarded ? 401 : 200) << c.path << r.body;
  }
  EXPECT_EQ(Rows(), 25);
  EXPECT_EQ(Val("name", 8), "n8");
  Reply with = Call("GET", prefix_ + "w/update?data.id=8&data.name=g", "", {{"Authorization", "Bearer tok-h24"}});
  EXPECT_EQ(with.json.AsInt64("upcnt", -1), 1) << with.body;
  plgnet::RemoveControlCredential(0xdb24);
  EXPECT_EQ(Val("name", 8), "g");
}

TEST_F(DBApi, RequestsOnNewConnectionsKeepNoMemory) {
  // and through a datasource whose server refuses the connection
  ASSERT_TRUE(prjdb::ConfigDatasourceAll("plgdb_refused", "host=127.0.0.1;port=1;user=x;password=;database=x", "mysql",
                                         "", "", ""));
  const std::string refused = dbtest::UniqueName("dbrefused");
  ASSERT_FALSE(Apply(R"({"id":")" + refused + R"(","type":"db.base","conf":{"api-prefix":"/)" + refused +
                     R"(/","default-datasource":"plgdb_refused","dbres":)" + ReplaceAll(kResources, "TBL", tbl_) + "}}")
                   .err);
  // every request on a connection of its own, so a server thread of its own
  const std::vector<std::pair<std::string, std::string>> close = {{"Connection", "close"}};
  auto round = [&] {
    EXPECT_EQ(Ids(Call("POST", prefix_ + "items/list", R"({"args":{"name":"n4"}})", close)), "4");
    EXPECT_EQ(Call("GET", prefix_ + "items/get?args.name=n5", "", close).json.ValueByPath("data.id").Int(), 5);
    EXPECT_EQ(Call("POST", "/" + refused + "/items/list", "{}", close).json.AsInt64("errcode", 0), 504);
  };
  round();
  const int64_t before = testsupport::ResidentBytes();
  for (int i = 0; i < 10; ++i) round();
  const int64_t grown = testsupport::ResidentBytes() - before;
  EXPECT_LT(grown, (48LL << 20) * testsupport::kMemorySlack) << "30 requests on new connections grew the process by " << grown;
  (void)Apply(R"({"id":")" + refused + R"(","type":"NONE"})");
}

TEST_F(DBApi, OrderingNamesSelectedColumnsOnly) {
  ASSERT_FALSE(Apply(Item(R"({"api-prefix":")" + prefix_ + R"(","default-datasource":")" + Datasource() +
                          R"(","dbres":{"pub":{"$sel":{"sql":"select id, name from )" + tbl_ +
                          R"( where id <= 4","orderby":"id"}},"mk":{"$sel":{"type":2,"sql":"select id from )" + tbl_ +
                          R"( where id <= 4 $CONDI$ $ORDERBY$","orderby":"id"}},"mk1":{"$sel":{"type":1,"sql":"select id from )" +
                          tbl_ + R"( where id <= 4 order by $ORDERBY$","orderby":"id"}}}})"))
                   .err);
  // the hidden column note holds a ranking the list does not show
  for (int id = 1; id <= 4; ++id) Exec("UPDATE " + tbl_ + " SET note = '" + std::to_string(9 - id) + "' WHERE id = " + std::to_string(id));
  struct Case {
    std::string res, orderby, ids;
  } cases[] = {
      // shown columns, by name or place
      {"pub", "name desc", "4,3,2,1"}, {"pub", "NAME DESC, id", "4,3,2,1"}, {"pub", "1 desc", "4,3,2,1"},
      // a hidden column anywhere in the list: the configured ordering
      {"pub", "note", "1,2,3,4"}, {"pub", "id desc, note", "1,2,3,4"}, {"pub", "t.note", "1,2,3,4"},
      {"mk", "id desc", "4,3,2,1"}, {"mk", "note", "1,2,3,4"}, {"mk", "grp desc", "1,2,3,4"},
      // places outside 1..n name no column: the configured ordering, no server error
      {"pub", "2 desc", "4,3,2,1"}, {"pub", "3", "1,2,3,4"}, {"pub", "0", "1,2,3,4"}, {"pub", "99 desc", "1,2,3,4"},
      {"pub", "id desc, 3", "1,2,3,4"}, {"pub", "0000000000000000000001 desc", "1,2,3,4"},
      {"mk", "1 desc", "4,3,2,1"}, {"mk", "2", "1,2,3,4"},
      // the statement writes "order by" before the marker itself
      {"mk1", "id desc", "4,3,2,1"}, {"mk1", "1 desc", "4,3,2,1"}, {"mk1", "note", "1,2,3,4"}, {"mk1", "2", "1,2,3,4"},
  };
  for (const auto& c : cases) {
    Reply r = Post(c.res + "/list", R"({"orderby":")" + c.orderby + R"("})");
    EXPECT_EQ(r.json.AsInt64("code", 9), 0) << c.res << " orderby " << c.orderby << ": " << r.body;
    EXPECT_EQ(Ids(r), c.ids) << c.res << " orderby " << c.orderby << ": " << r.body;
  }
}

// A filter whose value its condition cannot use answers the route's error
// naming the argument, never the rows the missing condition would let by.
TEST_F(DBApi, UnusableFilterValuesFailTheRead) {
  struct Case {
    std::string query;
    const char* arg;  // nullptr: read, with count rows
    int rows;
    const char* body = nullptr;  // posted when set
  } cases[] = {
      {"items/list?args.grp=abc", "grp", 0},
      {"items/list?args.grp=0%20or%20id=3", "grp", 0},
      {"items/list?args.name=n1&args.ids=1);drop", "ids", 0},
      {"items/get?args.grp=x", "grp", 0},
      {"items/list?args.grp=1", nullptr, 9},
      {"items/list?args.ids=3,%205", nullptr, 2},
      {"items/list?args.grp=", nullptr, 25},  // no value: no condition, as before
      // placeholders of the statement itself, with and without markers
      {"marked/list?args.grp=abc", "grp", 0},
      {"marked/get?args.grp=1%20or%201=1", "grp", 0, R"({"orderby":"name"})"},
      {"marked/list?args.grp=1", nullptr, 9, R"({"orderby":"name"})"},
      {"conf0/list?args.id=abc", "id", 0},
      {"conf0/list?args.id=3", nullptr, 1},
      // an unquoted condition of the marked route
      {"condu/list?args.grp=abc", "grp", 0},
      {"condu/list?args.grp=2", nullptr, 8},
  };
  for (const auto& c : cases) {
    Reply r = c.body ? Post(c.query, c.body) : Get(c.query);
    SCOPED_TRACE(c.query + " -> " + r.body);
    ASSERT_EQ(r.status, 200);
    if (!c.arg) {
      EXPECT_EQ(r.json.AsInt64("code", 9), 0);
      EXPECT_EQ(r.json.ValueByName("data").Count(), c.rows);
      continue;
    }
    EXPECT_EQ(r.json.AsInt64("code", 9), -1);
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
    EXPECT_NE(r.json.StringByName("msg", "").find(std::string("[") + c.arg + "]"), std::string::npos);
    EXPECT_FALSE(r.json.Exists("data"));
    // refused before any statement went to the server
    EXPECT_EQ(utils::ToLowerAscii(r.json.StringByName("tracesql", "")).find("select"), std::string::npos);
  }
}

// Every road from a request to a statement, with a value that would leave the
// statement broken (an empty or missing value at an unquoted place, a member
// that names no column): refused with 20000 naming it before the server gets
// any statement but the probes of the table's columns and of the key.
TEST_F(DBApi, EmptyValuesNeverReachTheServer) {
  const std::string ds = Datasource();
  struct Case {
    std::string path;  // under the prefix; "/do" the control command
    std::string body;
    std::string named;  // in the message
  } cases[] = {
      // type 1: the statement's own placeholder, empty and missing
      {"marked/list?args.grp=", "", "[grp]"},
      {"marked/list", "", "[grp]"},
      {"marked/get", R"({"args":{"grp":""}})", "[grp]"},
      // type 2: left as a mark, empty
      {"marked2/list", "", "[grp]"},
      {"marked2/list?args.grp=", "", "[grp]"},
      // type 0 with placeholder definitions: statement and fixed condition
      {"conf0o/list?args.id=", "", "[id]"},
      {"conf0o/list", "", "[id]"},
      {"fixed0/list", "", "[grp]"},
      // statements
      {"x/exec", R"({"args":{"note":"y","id":"1 or 1=1"}})", "[id]"},
      {"x/exec", R"({"args":{"note":"y","id":""}})", "[id]"},
      {"x/exec", R"({"note":"y"})", "[id]"},
      {"/do?args.id=", R"({"datasource":")" + ds + R"(","exec_resid":"xs"})", "[id]"},
      {"/do", R"({"datasource":")" + ds + R"(","exec_resid":"xs","args":{"id":"1 or 1=1"}})", "[id]"},
      // writes whose only values name no column, or with no value at all
      {"wp/update", R"({"data":{"id":3,"nosuchcol":"v"}})", "[nosuchcol]"},
      {"wp/update?data.id=3", "", "请指定更新的数据"},
      {"wp/exupdate", R"({"id":3,"nosuchcol":"v"})", "[nosuchcol]"},
      {"wp/exupdate", R"({"id":70,"nosuchcol":"v"})", "[nosuchcol]"},
      {"wp/add", R"({"nosuchcol":"v"})", "[nosuchcol]"},
      {"wp/batchupdate", R"({"list":[{"id":3,"nosuchcol":"v","__uptype":1}]})", "[nosuchcol]"},
      {"wp/batchupdate", R"({"list":[{"id":71,"nosuchcol":"v","__uptype":2}]})", "[nosuchcol]"},
      {"wp/batchupdate", R"({"list":[{"id":4,"nosuchcol":"v"}]})", "[nosuchcol]"},
      // an action the resource does not have
      {"items/nosuchaction", "", "[/nosuchaction]"},
      {"wp/nosuchaction", R"({"id":3,"name":"z"})", "[/nosuchaction]"},
  };
  for (const auto& c : cases) {
    Reply r = c.path.rfind("/do", 0) == 0 ? Call("POST", "/plug/" + plug_ + c.path, c.body) : Post(c.path, c.body);
    SCOPED_TRACE(c.path + " " + c.body + " -> " + r.body);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json.AsInt64("code", 9), -1);
    EXPECT_EQ(r.json.AsInt64("errcode", 0), 20000);
    EXPECT_NE(r.json.StringByName("msg", "").find(c.named), std::string::npos);
    EXPECT_FALSE(r.json.Exists("data"));
    EXPECT_FALSE(r.json.Exists("upcnt"));
    // the statements the server got: only the column and key probes
    std::string trace = utils::ToLowerAscii(r.json.StringByName("tracesql", ""));
    for (size_t at = 0; at < trace.size();) {
      size_t end = trace.find("\r\n", at);
      if (end == std::string::npos) end = trace.size();
      std::string line = trace.substr(at, end - at);
      EXPECT_TRUE(line.rfind("select * from " + tbl_ + " where 1=0", 0) == 0 ||
                  line.rfind("select 1 as id from " + tbl_ + " where", 0) == 0)
          << line;
      at = end + 2;
    }
  }
  EXPECT_EQ(Rows(), 25);
  EXPECT_EQ(Rows("note <> ''"), 0);
  // the same roads with usable values
  EXPECT_EQ(Ids(Get("marked2/list?args.grp=1")), "1,4,7,10,13,16,19,22,25");
  EXPECT_EQ(Ids(Get("conf0o/list?args.id=5")), "5");
  EXPECT_EQ(Ids(Get("fixed0/list?args.grp=2")), "2,5,8,11,14,17,20,23");
  EXPECT_EQ(Post("wp/update", R"({"data":{"id":3,"name":"w3","nosuchcol":"v"}})").json.AsInt64("upcnt", -1), 1);
  EXPECT_EQ(Val("name", 3), "w3");
  EXPECT_EQ(Call("POST", "/plug/" + plug_ + "/do?args.id=6", R"({"datasource":")" + ds + R"(","exec_resid":"xs"})")
                .json.AsInt64("upcnt", -1),
            1);
  EXPECT_EQ(Rows("note <> ''"), 1);
}

TEST_F(DBApi, WriteQueueSerialisesAndTimesOut) {
  ASSERT_FALSE(Apply(Item(R"({"dbup_task_key":")" + plug_ + R"(-q"})")).err);
  auto slow = [&](const std::string& secs) { return Post("x/exec", R"({"__resstep":"slow","secs":")" + secs + "\"}"); };
  auto t0 = std::chrono::steady_clock::now();
  auto a = std::async(std::launch::async, [&] { return slow("0.6"); });
  auto b = std::async(std::launch::async, [&] { return slow("0.6"); });
  Reply ra = a.get(), rb = b.get();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(ra.json.AsInt64("code", 9), 0) << ra.body;
  EXPECT_EQ(rb.json.AsInt64("code", 9), 0) << rb.body;
  EXPECT_GE(secs, 1.15) << "two queued statements ran one after the other";
  // a write waiting longer than the bound gets 503; it still runs later
  Plug()->QueueWaitTimeout = std::chrono::milliseconds(300);
  // the slow statement holds the queue before the update comes (a fixed pause
  // let a loaded machine post the update first)
  const utils::Any queue(plug_ + "-q");
  const auto lastStart = [&]() -> int64_t {
    auto q = utils::DefaultWorkers().GetChannel(queue);
    return q && q->task_current_work_cnt.load() > 0 ? q->last_exec_start_T.load() : 0;
  };
  auto q0 = utils::DefaultWorkers().GetChannel(queue);
  const int64_t before = q0 ? q0->last_exec_start_T.load() : 0;
  auto late = std::async(std::launch::async, [&] { return slow("1"); });
  ASSERT_TRUE(testpeerWait([&] { return lastStart() != 0 && lastStart() != before; }));
  Reply up = Call("GET", prefix_ + "w/update?data.id=9&data.name=late");
  EXPECT_EQ(up.json.AsInt64("errcode", 0), 503) << up.body;
  EXPECT_NE(up.json.StringByName("msg", "").find("[" + plug_ + "-q]数据库队列操作超时"), std::string::npos);
  EXPECT_EQ(late.get().json.AsInt64("errcode", 0), 503);
  EXPECT_TRUE(testpeerWait([&] { return Val("name", 9) == "late"; }));
}

}  // namespace
}  // namespace plgdbtest
