#include "ornis/qrv/vrs3/QrvVrsSitePlgCtrlPlg.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/GnssTypes.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/PatrolTask.h"

namespace qrvcomm {

using utils::Sprintf;
using wrapper::SuperValue;

namespace {

constexpr int kFrameWgs84 = 2, kFrameItrf2014 = 4;

std::string MaskConnCredentials(const std::string& s) {
  size_t at = s.find('@');
  if (at == std::string::npos) return s;
  size_t scheme = s.find("://");
  size_t start = scheme != std::string::npos && scheme < at ? scheme + 3 : 0;
  return s.substr(0, start) + "****" + s.substr(at);
}

// a plug-in id given as text or as an object with "id"
std::string PlugIdOf(const SuperValue& v) {
  if (v.IsObject()) return v.AsString("id", "");
  return v.HasNode() ? v.String() : std::string();
}

}  // namespace

std::string MaskSiteItemCredentials(const std::string& listJson) {
  auto r = wrapper::NewSVFromBuf(listJson);
  if (!r.ok() || !r.value || !r.value->IsArray()) return listJson.empty() ? listJson : std::string("[]");
  SuperValue arr = *r.value;
  for (int64_t i = 0; i < arr.Count(); ++i) {
    SuperValue item = arr.ValueByIndex(i);
    if (item.Exists("connstring")) item.SetKeyString("connstring", MaskConnCredentials(item.AsString("connstring", "")));
  }
  return arr.AsJSONBytesEx(false, false);
}

QrvVrsSitePlgCtrlPlg::~QrvVrsSitePlgCtrlPlg() = default;

void QrvVrsSitePlgCtrlPlg::LogInfoMessage(const std::string& text) {
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}

void QrvVrsSitePlgCtrlPlg::LogWarnMessage(const std::string& text) {
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

utils::Error QrvVrsSitePlgCtrlPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  {
    std::lock_guard lk(mu_);
    if (!msglst_) {
      msglst_ = utils::NewSyncCycleList<>();
      msglst_->ConfigMaxSize(1024);
    }
    itrfflag_ = uint8_t(gnss::ItrfText2Flag(conf.AsString("itrf", "")));
    if (!sitePlg_) sitePlg_ = plgbase::NewInnerPlug();
    if (!dstPlg_) dstPlg_ = plgbase::NewInnerPlug();
    if (conf.Exists("siteplg")) sitePlg_->ConfigInnerPlugId(PlugIdOf(conf.ValueByName("siteplg")));
    if (conf.Exists("dstplg")) dstPlg_->ConfigInnerPlugId(PlugIdOf(conf.ValueByName("dstplg")));
    maxn_ = conf.AsInt64("max", 0);
    patrolled_ = true;
  }
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  auto post = [weak] {
    if (auto self = weak.lock()) static_cast<QrvVrsSitePlgCtrlPlg*>(self.get())->postReload();
  };
  auto& patrol = utils::DefaultPatrolTask();
  patrol.AddTask(utils::Any(GetPlugID() + "@siteplg.ctrl"), utils::kSecond * 60,
                 [post](const utils::Any&, const utils::AnyList&) { post(); });
  patrol.CheckStart();
  utils::AfterExecute(utils::Any(GetPlugID() + "@siteplg.ctrl.once"), utils::kSecond * 5, post);
  return {};
}

void QrvVrsSitePlgCtrlPlg::postReload() {
  if (IsRelease()) return;
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  (void)utils::DefaultWorkers().PostTaskFunc(utils::Any(GetPlugID() + "@siteplg.ctrl"), [weak] {
    if (auto self = weak.lock()) static_cast<QrvVrsSitePlgCtrlPlg*>(self.get())->innerReload();
  });
}

utils::Error QrvVrsSitePlgCtrlPlg::Close() {
  auto err = plgbase::PlgBase::Close();
  utils::DefaultPatrolTask().DelTask(utils::Any(GetPlugID() + "@siteplg.ctrl"));
  return err;
}

void QrvVrsSitePlgCtrlPlg::innerReload() {
  std::lock_guard rl(reloadMu_);
  if (IsRelease()) return;
  std::shared_ptr<plgbase::InnerPlug> siteRef, dstRef;
  uint8_t itrf;
  int64_t maxn;
  {
    std::lock_guard lk(mu_);
    siteRef = sitePlg_;
    dstRef = dstPlg_;
    itrf = itrfflag_;
    maxn = maxn_;
  }
  if (!siteRef || !dstRef) return;
  utils::Any siteAny = siteRef->CheckGetPlug(), dstAny = dstRef->CheckGetPlug();
  if (siteAny.IsNone() || dstAny.IsNone()) return;
  auto* reg = siteAny.Probe<PlgQrvVrsSite>();
  if (!reg) return;
  SuperValue arr = wrapper::NewSVArray();
  int64_t n = 0;
  reg->RangeSiteList([&](const SitePtr& s) {
    SuperValue item = arr.AppendObject();
    item.SetKeyString("id", s->GetId());
    if (itrf != kFrameWgs84) {
      Xyz3 p = s->ITRF2014Xyz();
      if (itrf != kFrameItrf2014) p = s->ConvertTo(itrf, kFrameItrf2014, p[0], p[1], p[2]);
      item.SetKeyString("xyz", Sprintf("%.4f,%.4f,%.4f", p[0], p[1], p[2]));
    }
    item.SetKeyString("connstring", s->GetConnString());
    item.SetKeyString("topic", s->GetId());
    item.SetKeyInt("posiqua", s->PosiQua());
    ++n;
    return !(maxn > 0 && n >= maxn);
  });
  if (n == 0) return;
  auto* dst = dstAny.Probe<wrapper::IReloadList>();
  if (!dst) return;
  std::string text = arr.AsJSONBytesEx(false, false);
  {
    std::lock_guard lk(mu_);
    if (text == lastconfstring_) return;
    lastconfstring_ = text;
  }
  deliveries_.fetch_add(1);
  LogInfoMessage(Sprintf("站点列表已变化, 下发%d个站点", n));
  dst->ReloadList(arr);
}

std::string QrvVrsSitePlgCtrlPlg::LastConfString() const {
  std::lock_guard lk(mu_);
  return lastconfstring_;
}

prjhttpserv::HttpResult QrvVrsSitePlgCtrlPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyString("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 98:
      if (msglst_) rec.ResponseSyncListNEx(*msglst_);
      break;
    case 2:
      rec.ResponseBuf(MaskSiteItemCredentials(LastConfString()));
      break;
    case 1:
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=2", "lastconf"}});
  }
  return {};
}

std::pair<utils::Any, utils::Error> CreateQrvVrsSitePlgCtrlPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrsSitePlgCtrlPlg>(args);
}

}  // namespace qrvcomm
