#include "ornis/qrv/vrs3/QrvVrsNtripCltEvtPlg.h"

#include "ornis/qrv/vrs3/QrvVrsNtripCltTrace.h"

#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Sprintf;

namespace {
constexpr int32_t kMsgMax = 1024;
}  // namespace

wrapper::SuperValue MaskedEventCopy(const wrapper::SuperValue& ev) {
  wrapper::SuperValue out = ev.Clone();
  if (out.Exists("pass")) out.SetKeyValue("pass", std::string("****"));
  if (out.Exists("logindata")) out.SetKeyValue("logindata", MaskAuthorizationValues(out.StringByName("logindata", "")));
  return out;
}

QrvVrsNtripCltEvtPlg::QrvVrsNtripCltEvtPlg() { msglst_->ConfigMaxSize(kMsgMax); }

QrvVrsNtripCltEvtPlg::~QrvVrsNtripCltEvtPlg() { (void)Close(); }

std::pair<utils::Any, utils::Error> CreateQrvVrsNtripCltEvtPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrsNtripCltEvtPlg>(args);
}

void QrvVrsNtripCltEvtPlg::LogInfoMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text); }

void QrvVrsNtripCltEvtPlg::LogWarnMessage(const std::string& text) { prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text); }

std::pair<std::string, std::string> QrvVrsNtripCltEvtPlg::urls() const {
  std::lock_guard lk(urlMu_);
  return {auth_url_, auth_data_url_};
}

utils::Error QrvVrsNtripCltEvtPlg::ReloadConf(wrapper::SuperValue conf) {
  std::lock_guard cl(confMu_);
  if (ReleaseFlag() != 0) return utils::Error();
  if (!configured_) {
    configured_ = true;
    trace_o_->ConfigOwnerPlug(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    task_ = std::make_unique<utils::MultiGroupTask>();
    task_->Id = GetPlugID();
    task_->ConfigChannelMaxQueueSize(4096)
        .ConfigFreeChannelTimeout(120)
        .ConfigWorkType(2)
        .ConfigMinWork(2)
        .ConfigMaxWork(24);
    task_->Start();
  }
  std::string a = conf.StringByName("auth-url", ""), d = conf.StringByName("auth-data-url", "");
  {
    std::lock_guard lk(urlMu_);
    auth_url_ = a;
    auth_data_url_ = d;
  }
  if (auto t = conf.ValueByName("trace-o"); t.HasNode()) (void)trace_o_->ReloadConf(t);
  int open = a.empty() ? 1 : 0;
  if (open != openWarned_) {
    openWarned_ = open;
    if (open) LogWarnMessage(Sprintf("[%s]未设置认证地址(auth-url), 任何用户都可以接入", GetPlugID()));
  }
  return utils::Error();
}

utils::Error QrvVrsNtripCltEvtPlg::Close() {
  if (ReleaseFlag() != 0) return utils::Error();
  (void)plgbase::PlgBase::Close();
  trace_o_->Release();
  if (task_) task_->Stop();
  return utils::Error();
}

void QrvVrsNtripCltEvtPlg::innerDispTraceJson(const wrapper::SuperValue& ev) {
  if (trace_o_->IsReleased() || trace_o_->CheckGetPlug().IsNone()) return;
  wrapper::SuperValue masked = MaskedEventCopy(ev);
  trace_o_->SendTaskTopic([&](wrapper::SuperValue& v) { v.CopyFrom(masked); });
}

void QrvVrsNtripCltEvtPlg::NtripCltAccept(wrapper::SuperValue ev, gnssplugs::VrsEventDone done) {
  std::string sid = ev.StringByName("sessionid", "");
  innerDispTraceJson(ev);
  std::string url = urls().first;
  if (url.empty() || !task_) {
    done(utils::Error());
    return;
  }
  std::string body = ev.AsJSONBytesEx(false, false);
  auto err = task_->PostTaskFunc(utils::Any(sid), [ev, done, url, body]() mutable {
    auto [reply, perr] = prjhttpclt::PostJsonEx(url, body);
    if (perr) return done(perr);
    wrapper::SuperValue resp = ev.ForceByName("resp");
    resp.CopyFrom(reply);
    int64_t code = reply.Exists("code") ? prjhttpclt::ReplyCode(reply) : -1;
    if (code != 0) return done(utils::NewError(Sprintf("认证失败:%s", reply.StringByName("msg", ""))));
    done(utils::Error());
  });
  // a task that cannot wait its turn refuses the user rather than leaving it hanging
  if (err) done(utils::NewError(Sprintf("认证请求排队失败:%s", err.Msg())));
}

void QrvVrsNtripCltEvtPlg::NtripCltData(wrapper::SuperValue ev, gnssplugs::VrsEventDone done) {
  std::string sid = ev.StringByName("sessionid", "");
  innerDispTraceJson(ev);
  std::string url = urls().second;
  if (url.empty() || !task_) {
    done(utils::Error());
    return;
  }
  std::string body = ev.AsJSONBytesEx(false, false);
  std::weak_ptr<QrvVrsNtripCltEvtPlg> weak = std::static_pointer_cast<QrvVrsNtripCltEvtPlg>(shared_from_this());
  auto err = task_->PostTaskFunc(utils::Any(sid), [weak, done, url, body, ev] {
    auto [reply, perr] = prjhttpclt::PostJsonEx(url, body);
    if (perr) {
      // the log shows the event without its password
      if (auto self = weak.lock())
        self->LogWarnMessage(Sprintf("调用认证服务异常:%s, url:%s, data:%s", perr.Msg(), url,
                                     MaskedEventCopy(ev).AsJSONBytesEx(false, false)));
      return done(utils::Error());
    }
    if (reply.AsInt64("errcode", 0) == 102)
      return done(utils::NewError(Sprintf("认证服务通知断线:%s", reply.StringByName("msg", ""))));
    done(utils::Error());
  });
  if (err) {
    LogWarnMessage(Sprintf("[%s]数据事件排队失败:%s", sid, err.Msg()));
    done(utils::Error());
  }
}

void QrvVrsNtripCltEvtPlg::NtripCltDis(wrapper::SuperValue ev) {
  std::string sid = ev.StringByName("sessionid", "");
  innerDispTraceJson(ev);
  std::string url = urls().second;
  if (url.empty() || !task_) return;
  wrapper::SuperValue copy = ev.Clone();
  copy.SetKeyValue("action", int64_t(1));
  copy.SetKeyValue("state", int64_t(1));
  std::string body = copy.AsJSONBytesEx(false, false);
  std::weak_ptr<QrvVrsNtripCltEvtPlg> weak = std::static_pointer_cast<QrvVrsNtripCltEvtPlg>(shared_from_this());
  auto err = task_->PostTaskFunc(utils::Any(sid), [weak, url, body] {
    auto [reply, perr] = prjhttpclt::PostJsonEx2(url, body);
    (void)reply;
    if (perr)
      if (auto self = weak.lock()) self->LogWarnMessage(Sprintf("推送断线信息到[%s]出现异常:%s", url, perr.Msg()));
  });
  if (err) LogWarnMessage(Sprintf("推送断线信息到[%s]出现异常:%s", url, err.Msg()));
}

prjhttpserv::HttpResult QrvVrsNtripCltEvtPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("now", utils::NowString());
      v.SetKeyValue("task-status", task_ ? task_->StatusSimpleString() : std::string());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1:
      rec.ResponseText("");
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"}, {"status?type=98&n=100&searchval=", "msglist"}});
  }
  return {};
}

}  // namespace qrvcomm
