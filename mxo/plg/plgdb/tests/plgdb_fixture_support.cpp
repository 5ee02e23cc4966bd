/*
 * Starts one plug-in host for the whole test program and gives the tests their HTTP and SQL
 * helpers. A global environment registers the plug-ins, opens the control API, and stores its base
 * URL and, when a database address is found, the datasource name in two file-level strings. Call
 * puts the first before each path, while Count and Exec connect through the second, so these
 * helpers need the environment's SetUp to have run.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "MyProj/PrjDBUtils/DAOHelper.h"
#include "MyProj/PrjDBUtils/PrjDBConf.h"
#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "db-utils/tests/db_service_support.h"
#include "plg/plgdb/PlgDbReader.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "plgdb_fixture.h"
#include "whttp/tests/http_call_support.h"
#include "whttp/HttpClient.h"

namespace plgdbtest {
namespace {

std::string gBase;
std::string gDs;

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    plgnet::RegisterPlgNetPlugins();
    plgdb::RegisterPlgDBPlugins();
    auto r = Apply(R"({"id":"dbctl","type":"net.http.plgctrl","conf":{"addr":"127.0.0.1:0"}})");
    ASSERT_FALSE(r.err) << r.err.Msg();
    auto* ctl = plgbase::FindPluginByID("dbctl").Probe<plgnet::NetHttpPlgCtrl>();
    ASSERT_NE(ctl, nullptr);
    // Port 0 lets the system choose, so the base URL can be built only once the listener reports
    // its address.
    ASSERT_TRUE(testpeer::WaitFor([&] { return !ctl->BoundAddr().empty(); }));
    gBase = "http://" + ctl->BoundAddr();
    if (auto a = testsupport::MysqlAddress()) {
      gDs = "plgdbtest";
      prjdb::ConfigDatasourceAll(gDs, dbtest::ConnString(*a, a->database), "mysql", "", "", "");
    }
  }
  void TearDown() override { plgbase::DeferPlugs(); }
};

// GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace

std::string Base() { return gBase; }
const std::string& Datasource() { return gDs; }

Reply Call(const std::string& method, const std::string& path, const std::string& body,
           const std::vector<std::pair<std::string, std::string>>& headers) {
  whttptest::CallReply r = whttptest::CallUrl(method, gBase + path, body, headers);
  Reply out;
  out.status = r.status;
  out.body = std::move(r.body);
  if (r.status < 0) return out;
  auto j = wrapper::NewSVFromBuf(out.body);
  if (j.ok() && j.value) out.json = *j.value;
  return out;
}

plgbase::ApplyResult Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return {utils::Any(), 400, v.err};
  return plgbase::ReloadPlgFromJSON(*v.value);
}

int64_t Count(const std::string& sql) {
  auto d = prjdb::NewDAOHelper(gDs);
  auto [n, err] = d->GetFirstValAsInt64(sql, -1);
  d->Close();
  // -2 marks a failed statement, apart from the -1 handed in as default.
  return err ? -2 : n;
}

void Exec(const std::string& sql) {
  auto d = prjdb::NewDAOHelper(gDs);
  auto [n, s, err] = d->ExecSQL(sql);
  EXPECT_FALSE(err) << sql << ": " << err.Msg();
  d->Close();
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so replacing a with aa ends.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

std::string UrlEscape(const std::string& v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes from 0x80 up non-negative for isalnum and the shift: 0xC3 gives %C3.
  for (unsigned char c : v) {
    if (std::isalnum(c))
      out += char(c);
    else
      out += std::string("%") + hex[c >> 4] + hex[c & 15];
  }
  return out;
}

}  // namespace plgdbtest
