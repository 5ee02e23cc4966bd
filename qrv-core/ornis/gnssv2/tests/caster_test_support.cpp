#include "caster_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/sys/SysPlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "utils/Bits.h"
#include "utils/StrUtils.h"
#include "whttp/HttpClient.h"
#include "whttp/tests/http_call_support.h"

namespace castertest {

namespace {
std::once_flag gOnce;
std::mutex gMu;
std::string gBase;
}  // namespace

std::string Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}

bool Listed(const gnssv2::MsgList& l, const std::string& part) { return CountListed(l, part) > 0; }

int CountListed(const gnssv2::MsgList& l, const std::string& part) {
  int n = 0;
  l.Range([&](const std::vector<std::string>& e) {
    if (!e.empty() && e[0].find(part) != std::string::npos) ++n;
    return true;
  });
  return n;
}

wrapper::SuperValue JsonOf(const Reply& r) {
  auto v = wrapper::NewSVFromBuf(r.body);
  EXPECT_TRUE(v.ok()) << r.body;
  return v.ok() ? *v.value : wrapper::SuperValue::None();
}

// Made again when an earlier test of the program has released it, so that
// every test finds one, whatever ran before it.
void EnsureControlApi() {
  std::call_once(gOnce, [] {
    plgnet::RegisterPlgNetPlugins();
    gnssv2::RegisterSvPipePlugins();
    sys::RegisterSysPlugins();
  });
  std::lock_guard lk(gMu);
  auto* ctl = plgbase::FindPluginByID("caster_ctl").Probe<plgnet::NetHttpPlgCtrl>();
  if (ctl && !gBase.empty() && gBase == "http://" + ctl->BoundAddr()) return;
  gBase.clear();
  std::string err =
      Apply(std::string(R"({"id":"caster_ctl","type":"net.http.plgctrl","conf":{"addr":"127.0.0.1:0",)") +
            R"("auth-token":")" + kToken + R"("}})");
  if (!err.empty()) ADD_FAILURE() << err;
  ctl = plgbase::FindPluginByID("caster_ctl").Probe<plgnet::NetHttpPlgCtrl>();
  if (!ctl || !WaitFor([&] { return !ctl->BoundAddr().empty(); })) {
    ADD_FAILURE() << "control API did not listen";
    return;
  }
  gBase = "http://" + ctl->BoundAddr();
}

Reply Get(const std::string& path, bool withToken) { return Call("GET", path, "", withToken); }

Reply Call(const std::string& method, const std::string& path, const std::string& body, bool withToken) {
  EnsureControlApi();
  std::vector<std::pair<std::string, std::string>> hdrs;
  if (withToken) hdrs.emplace_back("Authorization", std::string("Bearer ") + kToken);
  std::string base;
  {
    std::lock_guard lk(gMu);
    base = gBase;
  }
  whttptest::CallReply r = whttptest::CallUrl(method, base + path, body, hdrs);
  Reply out;
  out.status = r.status;
  out.body = std::move(r.body);
  if (r.status >= 0) out.contentType = r.hdr.Get("Content-Type");
  return out;
}

std::shared_ptr<gnssv2::PlgGnssCaster> MakeCaster(const std::string& id, const std::string& extraConf) {
  EnsureControlApi();
  std::string conf = R"({"addr":"127.0.0.1:0")" + (extraConf.empty() ? "" : "," + extraConf) + "}";
  std::string err = Apply(R"({"id":")" + id + R"(","type":"gnss.caster","conf":)" + conf + "}");
  if (!err.empty()) {
    ADD_FAILURE() << err;
    return nullptr;
  }
  auto any = plgbase::FindPluginByID(id);
  const auto* obj = any.ObjPtr();
  auto c = obj ? std::dynamic_pointer_cast<gnssv2::PlgGnssCaster>(*obj) : nullptr;
  if (!c || !WaitFor([&] { return !c->ListenAddr().empty(); })) {
    ADD_FAILURE() << "caster " << id << " did not listen";
    return nullptr;
  }
  return c;
}

HeadReply SplitReply(const std::string& got) {
  HeadReply r;
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) {
    r.head = got;
    return r;
  }
  r.headEnded = true;
  r.head = got.substr(0, end + 4);
  r.body = got.substr(end + 4);
  for (size_t pos = 0; pos < r.head.size();) {
    size_t nl = r.head.find("\r\n", pos);
    std::string line = r.head.substr(pos, nl - pos);
    if (utils::ToLowerAscii(line).rfind("content-length:", 0) == 0) r.contentLength = std::stoll(line.substr(15));
    pos = nl + 2;
  }
  return r;
}

void Release(const std::string& id) { (void)Apply(R"({"id":")" + id + R"(","type":"NONE"})"); }

const std::string& SampleRtcm() {
  static const std::string bytes = [] {
    std::ifstream f(std::string(TEST_SOURCE_DIR) + "/../../../samples/rtcm/sample.rtcm3", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  return bytes;
}

std::unique_ptr<Peer> Upload(const std::string& addr, const std::string& pass, const std::string& mp, size_t replyLen) {
  auto p = std::make_unique<Peer>(addr);
  p->Send("SOURCE " + (pass.empty() ? "" : pass + " ") + "/" + mp + "\r\nSource-Agent: NTRIP test-station/1.0\r\n\r\n");
  p->WaitGot(replyLen);
  return p;
}

std::unique_ptr<Peer> Client(const std::string& addr, const std::string& mp, const std::string& user,
                             const std::string& pass, size_t replyLen) {
  auto p = std::make_unique<Peer>(addr);
  std::string head = "GET /" + mp + " HTTP/1.0\r\nUser-Agent: NTRIP test-rover/1.0\r\n";
  if (!user.empty()) head += "Authorization: Basic " + utils::Base64Encode(utils::AsBytes(user + ":" + pass)) + "\r\n";
  p->Send(head + "\r\n");
  p->WaitGot(replyLen);
  return p;
}

}  // namespace castertest
