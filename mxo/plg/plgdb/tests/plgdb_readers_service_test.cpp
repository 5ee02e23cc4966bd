// The reader plug-ins, the resource file with its download and reload, the
// prefix change and the release, over real HTTP on 127.0.0.1 against the
// MariaDB test server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "MyProj/PrjHttpServ/DBRes.h"
#include "db-utils/tests/db_service_support.h"
#include "httpserv/HttpServeMux.h"
#include "plg/plgdb/PlgDBBase.h"
#include "plg/plgdb/PlgDbReader.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plgdb_fixture.h"
#include "remove_tree.h"

namespace plgdbtest {
namespace {

namespace fs = std::filesystem;

// JSON replies compare as values (the server escapes non-ASCII text)
std::string norm(const std::string& body) {
  // Parsing and writing again puts both sides of a comparison into one form. A body that is no
  // JSON object, such as the raw reply "x y", comes back unchanged and is compared byte by byte.
  auto j = wrapper::NewSVFromBuf(body);
  return j.ok() && j.value && j.value->IsObject() ? j.value->AsJSONBytes(false) : body;
}

// Gives each test its own table and releases the plug-ins it made. Tests add plug-ins through
// Make, which records the id; the fixed prefixes /rd1/ to /rd6/ are not shared between tests, as
// the server is common to the whole program.
class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Datasource().empty()) {
      auto a = testsupport::MysqlAddress();
      REQUIRE_SERVICE(a, "MariaDB test server");
    }
    tbl_ = dbtest::UniqueName("h24rd");
    Exec("CREATE TABLE " + tbl_ + " (k VARCHAR(32), t VARCHAR(32), v VARCHAR(64))");
    // The last key is q\' in the table: four backslashes here are two in the statement and one in
    // the column, and the doubled quote is one. The row with the empty key is there for the
    // variable lists, which leave it out.
    Exec("INSERT INTO " + tbl_ +
         " VALUES ('a','x','x y'),('','x','q'),('b','x','z'),('c','y','it''s'),('q\\\\''','x','bs')");
  }
  void TearDown() override {
    // Plug-ins go before the table their statements read. A test may already have released its id;
    // the second NONE is sent anyway and its result ignored.
    for (const auto& id : plugs_) Apply(R"({"id":")" + id + R"(","type":"NONE"})");
    if (!tbl_.empty()) Exec("DROP TABLE IF EXISTS " + tbl_);
  }
  std::string Make(const std::string& type, const std::string& conf) {
    std::string id = dbtest::UniqueName("rd");
    // Recorded before Apply, so that TearDown also releases an id whose configuration reported an
    // error.
    plugs_.push_back(id);
    auto r = Apply(R"({"id":")" + id + R"(","type":")" + type + R"(","conf":)" + conf + "}");
    EXPECT_FALSE(r.err) << r.err.Msg();
    return id;
  }
  std::string tbl_;
  std::vector<std::string> plugs_;
};

TEST_F(Readers, ValueReaderCache) {
  std::string id = Make("db.reader", R"({"datasource":")" + Datasource() + R"(","api-prefix":"/rd1/",)" +
                                         R"("cache-expire-secs":"60","sql":"select v from )" + tbl_ +
                                         R"( where k = '$id$' and t = '$type$'"})");
  // The order of the cases matters: the first one fills the entry for a, and the second gets "x y"
  // from it although no row has k = 'a' and t = 'y'. Run the other way round, the empty result
  // would be met first.
  struct Case {
    std::string query;
    std::string body;
  } cases[] = {
      {"id=a&type=x", R"({"code":0,"val":"x y"})"},
      {"id=a&type=y", R"({"code":0,"val":"x y"})"},  // one entry per id: the cached value
      {"id=a&type=x&rawflag=1", "x y"},
      {"id=c&type=y", R"({"code":0,"val":"it's"})"},
      {"id=zz&type=x", R"({"code":0,"val":""})"},
      {"id=zz&type=x&rawflag=1", ""},
      {"id=q%5C%27&type=x", R"({"code":0,"val":"bs"})"},  // quote and backslash reach the statement doubled
      {"id=x%27%20OR%20%271%27%3D%271&type=x", R"({"code":0,"val":""})"},
      {"type=x", R"({"code":-1,"errcode":20000,"msg":"请指定id"})"},
      {"type=x&rawflag=1", "err:请指定id"},
  };
  for (const auto& c : cases) {
    Reply r = Call("GET", "/rd1/get?" + c.query);
    EXPECT_EQ(norm(r.body), norm(c.body)) << c.query;
  }
  // a fresh cache entry is not read again
  Exec("UPDATE " + tbl_ + " SET v = 'changed' WHERE k = 'a'");
  // The table now holds 'changed', so the old value can only come from the entry, which lives for
  // 60 seconds.
  EXPECT_EQ(Call("GET", "/rd1/get?id=a&type=x").body, R"({"code":0,"val":"x y"})");
  auto* rd = plgbase::FindPluginByID(id).Probe<plgdb::PlgDbReader>();
  ASSERT_NE(rd, nullptr);
  // The cases after this id either lack an id or, like the repeated a, are answered from the
  // cache, so its statement is still the last one sent. Each quote of the value appears doubled,
  // which keeps the whole value inside the literal.
  EXPECT_NE(rd->LastQuery().find("k = 'x'' OR ''1''=''1'"), std::string::npos) << rd->LastQuery();
  // expiry 0: every request reads
  auto re =
      Apply(R"({"id":")" + id + R"(","type":"db.reader","conf":{"datasource":")" + Datasource() +
            R"(","api-prefix":"/rd1/","cache-expire-secs":0,"sql":"select v from )" + tbl_ + R"( where k = '$id$'"}})");
  ASSERT_FALSE(re.err) << re.err.Msg();
  // The entry for a was filled less than 60 seconds ago under the former configuration; with
  // expiry 0 it must no longer be used, and the updated row shows.
  EXPECT_EQ(Call("GET", "/rd1/get?id=a").body, R"({"code":0,"val":"changed"})");
  // status page and release: the path is gone
  EXPECT_NE(Call("GET", "/plug/" + id + "/status?type=99&json=1").body.find("\"cache-expire\""), std::string::npos);
  Apply(R"({"id":")" + id + R"(","type":"NONE"})");
  EXPECT_EQ(Call("GET", "/rd1/get?id=a").status, 404);
}

TEST_F(Readers, FailedReadIsAnErrorUntilItReads) {
  Make("db.reader", R"({"datasource":")" + Datasource() + R"(","api-prefix":"/rd2/","cache-expire-secs":60,)" +
                        R"("sql":"select nosuchcol from )" + tbl_ + R"( where k = '$id$'"})");
  // The column does not exist yet, so the statement itself fails. That is answered with errcode
  // 504, unlike a key without a row, which gives code 0 and an empty val.
  EXPECT_EQ(norm(Call("GET", "/rd2/get?id=a").body), norm(R"({"code":-1,"errcode":504,"msg":"[a]数据库查询失败"})"));
  Exec("ALTER TABLE " + tbl_ + " ADD nosuchcol VARCHAR(8) DEFAULT 'late'");
  // The new column's default also fills the existing rows, so the same request now finds 'late'.
  // Had the failure been cached, the 60 second expiry would still hide it.
  EXPECT_EQ(Call("GET", "/rd2/get?id=a").body, R"({"code":0,"val":"late"})") << "the failure was not kept";
}

// A request value at an unquoted place of the statement takes numbers only:
// any other value, the empty one and a missing one are answered 20000 naming
// it, and the statement is not sent.
TEST_F(Readers, UnquotedPlacesTakeNumbersOnly) {
  // Both kinds of place occur in one statement: $id$ stands inside quotes and takes text, $type$
  // follows limit without quotes. Expiry 0 makes each request go through the check instead of a
  // cached value.
  std::string one = Make("db.reader", R"({"datasource":")" + Datasource() + R"(","api-prefix":"/rd5/",)" +
                                          R"("cache-expire-secs":0,"sql":"select v from )" + tbl_ +
                                          R"( where k = '$id$' limit $type$"})");
  Make("db.varlst.reader", R"({"datasource":")" + Datasource() + R"(","api-prefix":"/rd6/","sql":"select k, v from )" +
                               tbl_ + R"( where t = 'x' order by k limit $type$"})");
  const std::string refused = R"({"code":-1,"errcode":20000,"msg":"参数[type]的值不能用于查询条件"})";
  struct Case {
    std::string query, body;
  } cases[] = {
      {"/rd5/get?id=a&type=1", R"({"code":0,"val":"x y"})"},
      {"/rd5/get?id=a&type=", refused},
      {"/rd5/get?id=a", refused},
      {"/rd5/get?id=a&type=1%20union%20select%201", refused},
      {"/rd5/get?id=a&rawflag=1", "err:参数[type]的值不能用于查询条件"},
      {"/rd6/get?type=2&rawflag=1", "a:x y"},
      {"/rd6/get?type=a&rawflag=1", "err:参数[type]的值不能用于查询条件"},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(Call("GET", c.query).body), norm(c.body)) << c.query;
  auto* rd = plgbase::FindPluginByID(one).Probe<plgdb::PlgDbReader>();
  ASSERT_NE(rd, nullptr);
  // Only the first case passes the check on this reader, so its "limit 1" must still be the last
  // statement after the refused ones.
  EXPECT_NE(rd->LastQuery().find("limit 1"), std::string::npos) << "the refused reads sent nothing: " << rd->LastQuery();
}

TEST_F(Readers, VariableLists) {
  Make("db.varlst.reader", R"({"datasource":")" + Datasource() + R"(","api-prefix":"/rd3/","sql":"select k, v from )" +
                               tbl_ + R"( where t = '$type$' order by k"})");
  // encode=2 writes values URL-encoded ("x y" becomes x+y) and encode=1 in base64 without padding
  // ("bs" becomes YnM); encode=3 leaves them as they are. Keys are not encoded in any case. An
  // empty kvsep falls back to the colon, and in "kvsep==" the second sign is the separator.
  struct Case {
    std::string query, body;
  } cases[] = {
      {"type=x&rawflag=1&encode=2", "a:x+y\nb:z\nq\\':bs"},
      {"type=x&rawflag=1&encode=1&kvsep=", "a:eCB5\nb:eg\nq\\':YnM"},
      {"type=y&rawflag=1&kvsep==", "c=it's"},
      {"type=y&rawflag=1&encode=3", "c:it's"},
      {"type=y", R"({"code":0,"val":"c:it's"})"},
      {"type=none&rawflag=1", ""},
      {"rawflag=1", "err:请指定type"},
      {"", R"({"code":-1,"errcode":20000,"msg":"请指定type"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(Call("GET", "/rd3/get?" + c.query).body), norm(c.body)) << c.query;
}

TEST_F(Readers, DatasourcePlugin) {
  // An entry with an empty connection string and one without an id must not make the configuration
  // fail; Make checks that no error comes back.
  Make("db.datasource", R"({"datasource":[{"id":"h24ds2","connstring":""},{"connstring":"x"}]})");
  auto a = testsupport::MysqlAddress();
  ASSERT_TRUE(a);
  // Here datasource is an object with named entries instead of an array, and it gives the same id
  // a working connection. The reader below can answer only if this form is taken as well.
  Make("db.datasource",
       R"({"datasource":{"one":{"id":"h24ds2","connstring":")" + dbtest::ConnString(*a, a->database) + R"("}}})");
  Make("db.reader", R"({"datasource":"h24ds2","api-prefix":"/rd4/","cache-expire-secs":0,"sql":"select v from )" +
                        tbl_ + R"( where k = '$id$'"})");
  EXPECT_EQ(Call("GET", "/rd4/get?id=b").body, R"({"code":0,"val":"z"})");
}

// The resource file: loaded at configuration, else downloaded 1 s later from
// db-res-url (here a route of this process's own server); the reload route
// downloads at once.
TEST_F(Readers, ResourceFileDownloadAndReload) {
  std::string dir = (fs::temp_directory_path() / dbtest::UniqueName("h24res")).string();
  fs::create_directories(dir);
  std::string file = dir + "/res.json";
  std::string stubPath = "/" + dbtest::UniqueName("stub") + "/res.json";
  // Atomic because the stub handler reads it on a server thread while the test changes it.
  std::atomic<int> status{200};
  std::string body =
      R"({"list":[{"id":"r1","conf":{"$sel":{"sql":"select k from )" + tbl_ + R"( where t = 'y'"}}},{"conf":{}}]})";
  // The stub is registered in the default handler map, which the control API's server also serves,
  // so Base() plus the stub path reaches it over HTTP.
  auto mux = httpserv::DefaultHttpHandleMap();
  ASSERT_TRUE(mux);
  // The handler holds references to status and body, which are locals of this test, so the route
  // has to be removed before the test returns.
  mux->RegisterHandleFunc(stubPath, [&](whttp::ResponseWriter& w, whttp::Request&) {
    w.WriteHeader(status.load());
    w.Write(status.load() == 200 ? body : std::string("oops"));
  });
  std::string prefix = "/" + dbtest::UniqueName("resapi") + "/";
  std::string id =
      Make("db.base", R"({"api-prefix":")" + prefix + R"(","default-datasource":")" + Datasource() +
                          R"(","db-res-file":")" + file + R"(","db-res-url":")" + Base() + stubPath + R"("})");
  // The file does not exist at configuration and the download comes a second later, so r1 is still
  // unknown and is refused with 20000.
  EXPECT_EQ(Call("GET", prefix + "r1/list").json.AsInt64("errcode", 0), 20000) << "no file yet";
  ASSERT_TRUE(testpeer::WaitFor([&] { return Call("GET", prefix + "r1/list").json.AsInt64("code", 9) == 0; },
                                std::chrono::seconds(10)));
  // The resource selects t = 'y', which only the row with key c has.
  EXPECT_EQ(Call("GET", prefix + "r1/list").json.ValueByPath("data").ValueByIndex(0).StringByName("k", ""), "c");
  // a 404 leaves the file, a 500 writes the error page
  status = 404;
  Reply r404 = Call("GET", prefix + "sys/res/reload");
  EXPECT_EQ(r404.json.AsInt64("code", 0), -1);
  EXPECT_NE(r404.json.StringByName("msg", "").find("404"), std::string::npos) << r404.body;
  std::ifstream f1(file);
  // The file still names r1: the 404 was reported to the caller without touching what was stored
  // before.
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(f1), {}).find("r1"), std::string::npos);
  status = 500;
  EXPECT_EQ(Call("GET", prefix + "sys/res/reload").json.AsInt64("code", 0), -1);
  std::ifstream f2(file);
  // Unlike the 404, the 500 reply replaces the file with its body, though the reload reports -1.
  // The file is opened anew, since the first stream has already been read to its end.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f2), {}), "oops");
  status = 200;
  // n counts the resources taken: the list has two entries, but the second has no id, so the
  // result is 1. This also puts a usable file back after "oops".
  EXPECT_EQ(Call("GET", prefix + "sys/res/reload").body, R"({"code":0,"n":1})");
  // the reload replaces the SQL of the API: with a control credential it needs it
  plgnet::SetControlCredential(0xdb25, {"tok-reload", "", ""});
  EXPECT_EQ(Call("GET", prefix + "sys/res/reload").status, 401);
  EXPECT_EQ(Call("GET", prefix + "sys/res/reload", "", {{"X-Auth-Token", "tok-reload"}}).body, R"({"code":0,"n":1})");
  // Removed under the same number it was set with; left in place, the reloads below would be
  // answered 401 before reaching what they test.
  plgnet::RemoveControlCredential(0xdb25);
  // a plain-http URL that is not this host is refused: it would hand the API its SQL
  ASSERT_FALSE(
      Apply(R"({"id":")" + id + R"(","type":"db.base","conf":{"db-res-url":"http://192.0.2.1/res.json"}})").err);
  // The last Apply named only db-res-url, yet the route still answers under the old prefix: keys
  // absent from a new configuration keep their values.
  Reply refused = Call("GET", prefix + "sys/res/reload");
  EXPECT_NE(refused.json.StringByName("msg", "").find("refused"), std::string::npos) << refused.body;

  // a prefix change moves both routes; the release removes routes and resources
  std::string prefix2 = "/" + dbtest::UniqueName("resapi2") + "/";
  ASSERT_FALSE(Apply(R"({"id":")" + id + R"(","type":"db.base","conf":{"api-prefix":")" + prefix2 + "\"}}").err);
  EXPECT_EQ(Call("GET", prefix + "r1/list").status, 404);
  // The resources survive both the refused reload and the move, so r1 answers under the new prefix
  // without another download.
  EXPECT_EQ(Call("GET", prefix2 + "r1/list").json.AsInt64("code", 9), 0);
  EXPECT_TRUE(prjhttpserv::GetDBRes("r1").HasNode());
  Apply(R"({"id":")" + id + R"(","type":"NONE"})");
  EXPECT_EQ(Call("GET", prefix2 + "r1/list").status, 404);
  EXPECT_EQ(Call("GET", prefix2 + "sys/res/reload").status, 404);
  // GetDBRes looks r1 up by its id alone, without a prefix, so a release that removed just the
  // routes would leave it behind.
  EXPECT_FALSE(prjhttpserv::GetDBRes("r1").HasNode());
  mux->UnRegisterHandleFunc(stubPath);
  testsupport::RemoveTree(dir);
}

TEST_F(Readers, ConfigurationKeys) {
  std::string id = Make("db.base", R"({"default-datasource":"a","default-datasourceid":"b",)"
                                   R"("http-allow-cross-access":"是","dbblock-max":0,"trace-debug":1,)"
                                   R"("api-prefix":"/h24cfg/","dbres":{"t1":{"$sel":{"sql":"select 1 as one"}}}})");
  auto* p = plgbase::FindPluginByID(id).Probe<plgdb::PlgDBBase>();
  ASSERT_NE(p, nullptr);
  // With both keys given, default-datasourceid wins over default-datasource.
  EXPECT_EQ(p->DefaultDatasource(), "b");
  EXPECT_TRUE(p->settings()->allow_cross);
  EXPECT_GE(dbutils::GetDBBlockCounter()->Max(), 1) << "a counter without slots is refused";
  ASSERT_FALSE(Apply(R"({"id":")" + id + R"(","type":"db.base","conf":{"http-allow-cross-access":"y"}})").err);
  // "是" switches the flag on, while "y" does not count as yes and switches it off again. The
  // pointer p is used across these reloads, so the test relies on a reload keeping the same
  // plug-in object; settings() is fetched anew each time.
  EXPECT_FALSE(p->settings()->allow_cross);
  // every request of the trace adds one masked entry to the warning list
  ASSERT_FALSE(
      Apply(R"({"id":")" + id + R"(","type":"db.base","conf":{"default-datasource":")" + Datasource() + "\"}}").err);
  // Counted after the last Apply, so that only the entry of the one request below is measured.
  // Tracing is still on from trace-debug in the first configuration.
  int before = p->Warnlst->Count();
  Reply r = Call("GET", "/h24cfg/t1/list", "", {{"Authorization", "Bearer secret-h24"}});
  EXPECT_EQ(r.json.ValueByPath("data").ValueByIndex(0).AsInt64("one", 0), 1) << r.body;
  EXPECT_EQ(p->Warnlst->Count(), before + 1);
  std::string last = p->Warnlst->PeekFirst().second.empty() ? "" : "";
  // The range starts at the newest entry, and returning false stops it there, so last holds the
  // text of the request just made.
  p->Warnlst->RangeDesc([&](const std::vector<std::string>& e) {
    last = e.empty() ? "" : e[0];
    return false;
  });
  EXPECT_NE(last.find("请求参数"), std::string::npos);
  // The entry must show the request's parameters but not the value sent in the Authorization
  // header.
  EXPECT_EQ(last.find("secret-h24"), std::string::npos) << last;
}

}  // namespace
}  // namespace plgdbtest
