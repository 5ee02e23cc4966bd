#include "ornis/qrv/vrs3/QrvDeviceWebserv.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plugs/gnss-plugs/VrsCasterMp.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Sprintf;

namespace {
constexpr int32_t kMsgMax = 1024;
constexpr size_t kGelocFields = 17;

std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t c = s.find(',', from);
    out.push_back(s.substr(from, c == std::string::npos ? std::string::npos : c - from));
    if (c == std::string::npos) return out;
    from = c + 1;
  }
}
}  // namespace

QrvDeviceWebserv::QrvDeviceWebserv() { msglst_->ConfigMaxSize(kMsgMax); }

QrvDeviceWebserv::~QrvDeviceWebserv() { (void)Close(); }

std::pair<utils::Any, utils::Error> CreateQrvDeviceWebservFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvDeviceWebserv>(args);
}

void QrvDeviceWebserv::LogInfoMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text); }

std::string QrvDeviceWebserv::GelocLastData() const {
  std::lock_guard lk(mu_);
  return gelocLastData_;
}

utils::Error QrvDeviceWebserv::ReloadConf(wrapper::SuperValue conf) {
  std::lock_guard cl(confMu_);
  if (ReleaseFlag() != 0) return utils::Error();
  std::weak_ptr<QrvDeviceWebserv> weak = std::static_pointer_cast<QrvDeviceWebserv>(shared_from_this());
  if (!innerHttp_) {
    innerHttp_ = std::make_unique<prjhttpserv::InnerHttp>();
    innerHttp_->ownerPlug = std::static_pointer_cast<utils::Object>(shared_from_this());
    utils::Any self(std::static_pointer_cast<utils::Object>(shared_from_this()));
    gelocInput_->ConfigOwnerPlug(self);
    output_->ConfigOwnerPlug(self);
  }
  (void)innerHttp_->ReloadConf(conf);
  auto h = whttp::MakeHandler([weak](whttp::ResponseWriter& w, whttp::Request& r) {
    if (auto s = weak.lock())
      s->onUpload(w, r);
    else
      whttp::NotFound(w, r);
  });
  // the path is fixed: "api-prefix" does not move it
  if (utils::Error e = innerHttp_->CheckRegisterApi("upload", kDeviceUploadPath, h)) return e;
  if (auto v = conf.ValueByName("geloc-input"); v.HasNode())
    (void)gelocInput_->ReloadConfAndSubscribe(
        v, [weak](const utils::Any&, const std::string&, const utils::Any&, const utils::Any& data, const utils::Any&,
                  bool&) {
          if (auto s = weak.lock()) s->OnGelocData(data);
          return true;
        });
  if (auto v = conf.ValueByName("output"); v.HasNode()) (void)output_->ReloadConf(v);
  return utils::Error();
}

utils::Error QrvDeviceWebserv::Close() {
  if (ReleaseFlag() != 0) return utils::Error();
  if (innerHttp_) innerHttp_->Release();
  (void)plgbase::PlgBase::Close();
  output_->Release();
  gelocInput_->Release();
  return utils::Error();
}

void QrvDeviceWebserv::onUpload(whttp::ResponseWriter& w, whttp::Request& r) {
  prjhttp::HttpRec rec(&w, &r);
  rec.Initial();
  if (innerHttp_) innerHttp_->CheckInitial(rec);
  int64_t now = utils::Time::Now().UnixSec();
  std::string body = r.Body;
  if (!output_->IsReleased() && ReleaseFlag() == 0)
    output_->SendTaskTopic([&](wrapper::SuperValue& o) {
      o.SetKeyValue("datatype", std::string(kDeviceUploadPath));
      o.SetKeyValue("data", body);
      o.SetKeyValue("t", now);
    });
  rec.ResponseText("succ");
}

void QrvDeviceWebserv::OnGelocData(const utils::Any& data) {
  if (const auto* b = data.Get<utils::Bytes>()) return OnGelocText(std::string(b->begin(), b->end()));
  LogInfoMessage(Sprintf("非法的geloc数据:%s", data.Text()));
}

void QrvDeviceWebserv::OnGelocText(const std::string& text) {
  {
    std::lock_guard lk(mu_);
    gelocLastData_ = utils::TrimSpaceCRLF(text);
  }
  auto f = SplitCommas(text);
  if (f.size() < kGelocFields || f[0] != "@GELOC") return;
  if (output_->IsReleased() || ReleaseFlag() != 0) return;
  int64_t now = utils::Time::Now().UnixSec();
  output_->SendTaskTopic([&](wrapper::SuperValue& o) {
    o.SetKeyValue("datatype", std::string("geloc"));
    o.SetKeyValue("t", now);
    o.SetKeyValue("t0", gnssplugs::ReplaceEvery(f[1], "T", " "));
    o.SetKeyValue("lat", f[2]);
    o.SetKeyValue("lng", f[3]);
    o.SetKeyValue("height", f[4]);
    o.SetKeyValue("id", f[16]);
    o.SetKeyValue("data", text);
  });
}

prjhttpserv::HttpResult QrvDeviceWebserv::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("now", utils::NowString());
      v.SetKeyValue("trace-debug", int64_t(innerHttp_ ? innerHttp_->TraceFlag() : 0));
      v.SetKeyValue("geloc-input", gelocInput_->StatusString());
      v.SetKeyValue("geloc-lastdata", GelocLastData());
      prjhttp::ReplyRecordJsonOrTable(rec, GetPlugID(), v);
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 97:
      if (auto l = innerHttp_ ? innerHttp_->Tracelst() : nullptr)
        rec.ResponseSyncListNEx(*l);
      else
        rec.ResponseText("");
      break;
    case 1:
      if (rec.QryAsInt("json", 0) == 1)
        prjhttp::ResponseAsJSONBuf(rec.RespW, "[]");
      else
        prjhttp::JSON2Table(rec.RespW, GetPlugID(), "[]");
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=97&n=100&searchval=", "tracelst"}});
  }
  return {};
}

}  // namespace qrvcomm
