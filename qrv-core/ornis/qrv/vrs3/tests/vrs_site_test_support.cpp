#include "vrs_site_test_support.h"

#include <gtest/gtest.h>

#include <mutex>

#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "gis/Geo.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "utils/Format.h"
#include "utils/ObjFactory.h"
#include "whttp/HttpClient.h"
#include "whttp/tests/http_call_support.h"

namespace vrssitetest {

namespace {
std::once_flag gOnce;
std::string gBase;

void EnsureControlApi() {
  std::call_once(gOnce, [] {
    plgnet::RegisterPlgNetPlugins();
    qrvcomm::RegisterQrvVrsSitePlugins();
    std::string err = Apply(std::string(R"({"id":"vrs_ctl","type":"net.http.plgctrl","conf":{"addr":"127.0.0.1:0",)") +
                            R"("auth-token":")" + kToken + R"("}})");
    if (!err.empty()) ADD_FAILURE() << err;
    auto* ctl = plgbase::FindPluginByID("vrs_ctl").Probe<plgnet::NetHttpPlgCtrl>();
    if (!ctl || !testpeer::WaitFor([&] { return !ctl->BoundAddr().empty(); })) {
      ADD_FAILURE() << "control API did not listen";
      return;
    }
    gBase = "http://" + ctl->BoundAddr();
  });
}
}  // namespace

std::string Base() {
  EnsureControlApi();
  return gBase;
}

Reply Get(const std::string& path, bool withToken) {
  std::vector<std::pair<std::string, std::string>> hdrs;
  if (withToken) hdrs.emplace_back("Authorization", std::string("Bearer ") + kToken);
  whttptest::CallReply r = whttptest::CallUrl("GET", Base() + path, "", hdrs);
  Reply out;
  out.status = r.status;
  out.body = std::move(r.body);
  if (r.status < 0) return out;
  auto j = wrapper::NewSVFromBuf(out.body);
  if (j.ok() && j.value) out.json = *j.value;
  return out;
}

utils::Error Recorder::DispatchData(const std::string& topic, const utils::Any&, const utils::Any& data,
                                   const utils::Any&) {
  std::lock_guard lk(mu_);
  if (auto v = plgbase::SVFromAny(data)) got_.emplace_back(topic, v->Clone());
  return utils::Error();
}

std::vector<std::pair<std::string, wrapper::SuperValue>> Recorder::Got() {
  std::lock_guard lk(mu_);
  return got_;
}

std::vector<wrapper::SuperValue> Recorder::Values() {
  std::vector<wrapper::SuperValue> out;
  for (auto& [t, v] : Got()) out.push_back(v);
  return out;
}

std::shared_ptr<Recorder> MakeRecorder(const std::string& id) {
  Base();
  static std::once_flag once;
  std::call_once(once, [] { (void)utils::RegisterCreate("test.recorder", plgbase::CreatePlugin<Recorder>); });
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"test.recorder","conf":{}})"), "");
  const auto found = plgbase::FindPluginByID(id);  // the pointer below lives in it
  const auto* obj = found.ObjPtr();
  return obj ? std::dynamic_pointer_cast<Recorder>(*obj) : nullptr;
}

std::string Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}

std::shared_ptr<qrvcomm::PlgQrvVrsSite> MakeSite(const std::string& id, const std::string& conf) {
  EnsureControlApi();
  std::string err = Apply(R"({"id":")" + id + R"(","type":"qrv.vrs.site.v1","conf":)" + conf + "}");
  if (!err.empty()) {
    ADD_FAILURE() << err;
    return nullptr;
  }
  auto any = plgbase::FindPluginByID(id);
  const auto* obj = any.ObjPtr();
  auto s = obj ? std::dynamic_pointer_cast<qrvcomm::PlgQrvVrsSite>(*obj) : nullptr;
  if (!s) ADD_FAILURE() << "registry " << id << " not made";
  return s;
}

void Release(const std::string& id) { (void)Apply(R"({"id":")" + id + R"(","type":"NONE"})"); }

qrvcomm::Xyz3 Ecef(double lat, double lng, double h) {
  auto p = gis::PosiLatLngH2EcefXyz(lat, lng, h);
  return {p.X, p.Y, p.Z};
}

wrapper::SuperValue Row(const std::string& id, const qrvcomm::Xyz3& p, int qua, const std::string& region,
                        const std::string& ant) {
  auto r = wrapper::NewSVObject();
  r.SetKeyValue("fmountpoint", id);
  r.SetKeyValue("fstate", int64_t(1));
  r.SetKeyValue("fposix", p[0]);
  r.SetKeyValue("fposiy", p[1]);
  r.SetKeyValue("fposiz", p[2]);
  r.SetKeyValue("foffsetcgcs2000", std::string("0.5000 -0.4000 0.3000"));
  r.SetKeyValue("foffsetwgs84", std::string("0.2000 0.2000 -0.2000"));
  r.SetKeyValue("foffsetitrf2008", std::string("0.1000 0.1000 0.1000"));
  r.SetKeyValue("fregion", region);
  r.SetKeyValue("fantnam", ant);
  r.SetKeyValue("frectype", std::string("TRIMBLE ALLOY"));
  r.SetKeyValue("fntripsvrtype", int64_t(0));
  r.SetKeyValue("fconnstring", "ntripclt://site:s3cret@127.0.0.1:2101/" + id);
  r.SetKeyValue("fposiqua", std::to_string(qua));
  return r;
}

wrapper::SuperValue Rows(std::initializer_list<wrapper::SuperValue> rows) {
  auto a = wrapper::NewSVArray();
  for (const auto& r : rows) a.ArrayAppendValue(r);
  return a;
}

}  // namespace vrssitetest
