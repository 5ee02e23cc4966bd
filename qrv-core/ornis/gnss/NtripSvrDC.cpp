#include "ornis/gnss/NtripSvrDC.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "utils/Format.h"

namespace gnsstools {

DCNtripSvrPojo::~DCNtripSvrPojo() { Release(); }

Error DCNtripSvrPojo::ReloadConf(const SuperValue&) {
  std::lock_guard lk(mu);
  if (!recv_) recv_ = utils::NewMonitorSpeedSizeRec();
  if (!send_) send_ = utils::NewMonitorSpeedSizeRec();
  if (!timer_) {
    timer_ = utils::NewTimer();
    // the speeds of the last 10 s; the timer holds the monitors, not the record
    std::weak_ptr<utils::MonitorSpeedSizeRec> r = recv_, s = send_;
    timer_->OnTimer = [r, s](const Any&) {
      if (auto m = r.lock()) m->Calcu(10);
      if (auto m = s.lock()) m->Calcu(10);
    };
    (void)timer_->ConfigInterval(utils::kSecond * 10, 0);
  }
  return Error();
}

void DCNtripSvrPojo::Release() {
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu);
    t = std::move(timer_);
  }
  if (t) t->Close();
}

SuperValue DCNtripSvrPojo::ToJSON() {
  SuperValue v = wrapper::NewSVObject();
  std::lock_guard lk(mu);
  v.SetKeyValue("id", id);
  v.SetKeyValue("x", x);
  v.SetKeyValue("y", y);
  v.SetKeyValue("z", z);
  v.SetKeyValue("posi_lvl", int64_t(posi_lvl));
  v.SetKeyValue("snr", snr);
  v.SetKeyValue("sky", sky);
  v.SetKeyValue("last_posi_1005_t", last_posi_1005_t.IsZero() ? std::string() : utils::DateTimeString2(last_posi_1005_t));
  v.SetKeyValue("recv", recv_ ? recv_->Info() : std::string());
  v.SetKeyValue("send", send_ ? send_->Info() : std::string());
  return v;
}

NtripSvrDC::~NtripSvrDC() { Clear(); }

DCNtripSvrPojoPtr NtripSvrDC::CheckGetPojo(const std::string& id) {
  DCNtripSvrPojoPtr p;
  {
    std::lock_guard lk(mu_);
    auto& slot = map_[id];
    if (!slot) {
      slot = std::make_shared<DCNtripSvrPojo>();
      slot->id = id;
    }
    p = slot;
  }
  (void)p->ReloadConf();
  return p;
}

DCNtripSvrPojoPtr NtripSvrDC::FindPojo(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

std::vector<DCNtripSvrPojoPtr> NtripSvrDC::List() {
  std::lock_guard lk(mu_);
  std::vector<DCNtripSvrPojoPtr> out;
  for (auto& [k, v] : map_) out.push_back(v);
  return out;
}

void NtripSvrDC::Clear() {
  std::map<std::string, DCNtripSvrPojoPtr> m;
  {
    std::lock_guard lk(mu_);
    m.swap(map_);
  }
  for (auto& [k, v] : m) v->Release();
}

PlgDCNtripSvr::~PlgDCNtripSvr() = default;

Error PlgDCNtripSvr::ReloadConf(SuperValue) { return Error(); }

std::pair<Any, Error> PlgDCNtripSvr::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] { dc_->Clear(); });
}

prjhttpserv::HttpResult PlgDCNtripSvr::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    SuperValue list = wrapper::NewSVArray();
    for (auto& p : dc_->List()) list.ArrayAppendValue(p->ToJSON());
    prjhttp::ResponseJSON2(rec.RespW, list);
  } else if (type == 1) {
    auto p = dc_->FindPojo(rec.QryAsStringEx("id", "", false));
    if (!p) return {SuperValue::None(), 20000, utils::NewError("no such record")};
    prjhttp::ResponseJSON2(rec.RespW, p->ToJSON());
  } else {
    prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "list"}, {"status?type=1&id=", "record"}});
  }
  return {};
}

std::pair<Any, Error> CreatePlgDCNtripSvrFunc(const AnyList& args) { return plgbasev0::CreatePlugin<PlgDCNtripSvr>(args); }

}  // namespace gnsstools
