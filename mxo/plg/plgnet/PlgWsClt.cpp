#include "plg/plgnet/PlgWsClt.h"

#include <random>
#include <thread>

#include "MyProj/PrjHttpUtils/TablePages.h"
#include "MyProj/PrjHttpWs/WsTexts.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace plgnet {

using utils::Any;
using utils::Error;
using wrapper::SuperValue;

namespace {
constexpr const char* kCltConnectErr = "[%d]连接服务器(%s)异常:%s";
constexpr const char* kNoClient = "WS连接尚未进行创建";
constexpr const char* kPushErr = "[%s]推送异常:%s";
constexpr const char* kBreakReason = "[%s]HttpDo请求断线!";
constexpr const char* kBreakOk = "请求断线成功!";
constexpr const char* kNoUrl = "缺少url";
constexpr const char* kTestStarted = "测试开始";

std::string TrafficText(const utils::MonitorSpeedSizeRec* m) {
  return m ? m->SpeedSize() + ", " + m->SpeedIO() : std::string();
}

// The value a publication carries: a JSON value of either carrier, or as it is.
Any PublishValue(const Any& v) {
  if (auto sv = plgbase::SVFromAny(v)) return prjhttpws::AnyFromJSON(*sv);
  return v;
}

int RandBelow(int n) {
  thread_local std::mt19937 rng{std::random_device{}()};
  return int(std::uniform_int_distribution<int>(0, 9999)(rng) % n);
}
}  // namespace

// ================================================================ net.wsclt.ex

std::shared_ptr<utils::SubscribeCenter> ProjWsCltExPlug::exchange() {
  std::lock_guard lk(mu_);
  if (!ex_) {
    // made on demand, so that plug-ins may subscribe before the first configuration
    ex_ = utils::NewSubscribeCenterASync();
    std::weak_ptr<ProjWsCltExPlug> w = std::dynamic_pointer_cast<ProjWsCltExPlug>(shared_from_this());
    ex_->OnSubChannel = [w](const std::string& topic, int) {
      auto s = w.lock();
      if (!s || topic == "*" || s->wssubtag.load() != 1) return;
      if (auto c = s->Client()) (void)c->SubScribleTopic(topic);
    };
    ex_->OnUnSubChannel = [w](const std::string& topic, int left) {
      auto s = w.lock();
      if (!s || topic == "*" || left > 0) return;
      if (auto c = s->Client()) (void)c->UnsubScribleTopic(topic);
    };
  }
  return ex_;
}

prjhttpws::WsHttpCltPtr ProjWsCltExPlug::Client() const {
  std::lock_guard lk(mu_);
  return wsclt_;
}

std::string ProjWsCltExPlug::LastWarn() const {
  std::lock_guard lk(mu_);
  return lastWarn_;
}

Error ProjWsCltExPlug::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  conf.CheckExistsIntFunc("request-attach", [&](int64_t v) {
    std::lock_guard lk(mu_);
    request_attach_ = v;
    if (wsclt_) wsclt_->RequestAttachInfoFlag = v;
  });
  conf.CheckExistsIntFunc("wssubtag", [&](int64_t v) { wssubtag.store(v); });
  {
    std::lock_guard lk(mu_);
    if (!monitor_send_) {
      monitor_send_ = utils::NewMonitorSpeedSizeRec();
      monitor_recv_ = utils::NewMonitorSpeedSizeRec();
      monitor_send_->Id = GetPlugID() + "-send";
      monitor_recv_->Id = GetPlugID() + "-recv";
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_send_), monitor_send_);
      utils::DefaultMonitorCenter().AddMonitorRec(Any(monitor_recv_), monitor_recv_);
    }
  }
  conf.CheckExistsStrFunc("url", [&](const std::string& raw) {
    std::string url = plgbase::ReplacePlaceholderForFileName(utils::ReplacePlaceholder(raw, "$$", "$$"));
    prjhttpws::WsHttpCltPtr c = Client();
    if (c) {
      c->ConfigWsReqUrl(url, "");
      return;
    }
    if (url.empty()) return;
    c = prjhttpws::NewWsHttpClt(url, "");
    c->LogTypeStr = GetPlugID();
    std::weak_ptr<ProjWsCltExPlug> w = std::dynamic_pointer_cast<ProjWsCltExPlug>(shared_from_this());
    c->ConfigOnRecvTopic([w](prjhttpws::WsHttpClt& clt, const std::string& topic, const Any& value) {
      if (auto s = w.lock())
        s->exchange()->DispatchData(topic, Any(std::string(clt.GetWsUrl())), value, Any(s->GetPlugID()));
    });
    const uint32_t dna = PlugDNA();
    const std::string id = GetPlugID();
    c->ConfigWsOnConnectErr([dna, id, url](prjhttpws::WsClient&, const Error& e) {
      utils::Log().WarnTypef(id, kCltConnectErr, dna, url, e.Msg());
    });
    c->OnConnectedFunc = [w](prjhttpws::WsHttpClt&) {
      if (auto s = w.lock()) s->conn_n_.fetch_add(1);
    };
    {
      std::lock_guard lk(mu_);
      c->ConfigMonitor(monitor_send_, monitor_recv_);
      c->RequestAttachInfoFlag = request_attach_;
      wsclt_ = c;
    }
    utils::SpawnGuarded([c] { c->Start(); });
  });
  (void)exchange();
  return {};
}

std::pair<Any, Error> ProjWsCltExPlug::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) {
    Release();
    if (auto c = Client()) c->Stop();
  }
  return {Any(), Error()};
}

Error ProjWsCltExPlug::innerSendKVs(const std::string& topic, const utils::AnyList& values) {
  auto c = Client();
  if (!c) return utils::NewError(kNoClient);
  if (values.empty()) return {};
  if (values.size() == 1) return c->PublishMessage(topic, PublishValue(values[0]));
  SuperValue o;
  for (size_t i = 0; i + 1 < values.size(); i += 2) o.SetKeyValue(values[i].Text(), values[i + 1]);
  return c->PublishMessage(topic, o);
}

Error ProjWsCltExPlug::SendKVs(const std::string& topic, const utils::AnyList& values) {
  std::weak_ptr<ProjWsCltExPlug> w = std::dynamic_pointer_cast<ProjWsCltExPlug>(shared_from_this());
  Error e = utils::DefaultWorkers().PostTaskFunc(group(), [w, topic, values] {
    auto s = w.lock();
    if (!s) return;
    if (Error err = s->innerSendKVs(topic, values)) {
      std::lock_guard lk(s->mu_);
      s->lastWarn_ = utils::Sprintf(kPushErr, utils::NowString(), err.Msg());
      s->wsclterrcnt_.fetch_add(1);
    }
  });
  if (e) {
    std::lock_guard lk(mu_);
    lastWarn_ = utils::Sprintf(kPushErr, utils::NowString(), e.Msg());
    wsclterrcnt_.fetch_add(1);
  }
  return {};
}

Error ProjWsCltExPlug::DispatchData(const std::string& topic, const Any&, const Any& data, const Any&) {
  return SendKVs(topic, {data});
}

void ProjWsCltExPlug::SubscribeChannel(const std::string& topic, const Any& subId, utils::SubscribeCallback cb) {
  exchange()->SubscribeChannel(topic, subId, std::move(cb));
}

bool ProjWsCltExPlug::UnsubscribeChannel(const std::string& topic, const Any& subId) {
  return exchange()->UnsubscribeChannel(topic, subId);
}

void ProjWsCltExPlug::BreakConnect() {
  if (auto c = Client()) c->BreakConnect(utils::Sprintf(kBreakReason, utils::NowString()));
}

SuperValue ProjWsCltExPlug::StatusRecord() const {
  SuperValue r;
  prjhttpws::WsHttpCltPtr c;
  std::shared_ptr<utils::SubscribeCenter> ex;
  {
    std::lock_guard lk(mu_);
    c = wsclt_;
    ex = ex_;
    r.SetKeyValue("send-info", TrafficText(monitor_send_.get()));
    r.SetKeyValue("recv-info", TrafficText(monitor_recv_.get()));
    r.SetKeyValue("lastwarn", lastWarn_);
  }
  r.SetKeyValue("conn-n", conn_n_.load());
  r.SetKeyValue("pub-err-n", wsclterrcnt_.load());
  r.SetKeyValue("pub-worker", utils::DefaultWorkers().GroupSimpleStatus(group()));
  r.SetKeyValue("ex", ex ? ex->StatusString() : std::string());
  r.SetKeyValue("ws-host", c ? c->GetWsUrl() + "," + c->GetWsOrgUrl() : std::string());
  r.SetKeyValue("ws-sub-topic", c ? c->GetSubscribleTopics() : std::string());
  r.SetKeyValue("connected", c && c->IsConnected());
  r.SetKeyValue("lastdis", c ? c->LastDisreason() : std::string());
  return r;
}

prjhttpserv::HttpResult ProjWsCltExPlug::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::JSON2TableRec(rec.RespW, "", StatusRecord().AsJSONBytes(false));
  return {};
}

prjhttpserv::HttpResult ProjWsCltExPlug::OnHttpDo(prjhttpserv::PlgHttpRec& rec) {
  if (rec.QryAsInt("action", 0) == 1) {
    BreakConnect();
    SuperValue v;
    v.SetKeyValue("code", int64_t(0));
    v.SetKeyValue("msg", std::string(kBreakOk));
    rec.ResponseJSONValues(v);
  } else {
    prjhttp::JSON2TableRec(rec.RespW, "", R"({"action-1":"请求断线"})");
  }
  return {};
}

// ================================================================ net.wsclt.test

Error ProjWsCltTestPlug::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  std::string url = conf.StringByName("url", "");
  if (!url.empty()) {
    std::lock_guard lk(mu_);
    url_ = url;
  }
  SuperValue d = conf.ValueByName("do");
  if (!d.HasNode()) return {};
  TestArgs a;
  a.url = d.StringByName("url", "");
  a.clientN = d.AsInt64("client-n", 100);
  a.topicN = d.AsInt64("topic-n", 100);
  a.dataN = d.AsInt64("data-n", 1024);
  a.secs = d.AsInt64("secs", 60);
  a.sleepms = d.AsInt64("sleepms", 100);
  return StartTest(a);
}

std::pair<Any, Error> ProjWsCltTestPlug::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) {
    SuperValue conf;
    if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
    return {Any(), ReloadConf(conf)};
  }
  if (code == 1) Release();  // running tests end with their own timers
  return {Any(), Error()};
}

Error ProjWsCltTestPlug::StartTest(TestArgs a) {
  {
    std::lock_guard lk(mu_);
    if (a.url.empty()) a.url = url_;
    if (a.url.empty()) return utils::NewError(kNoUrl);
    test_dura_ = utils::kSecond * a.secs;
  }
  // the limits that keep a publisher working: a topic to pick, no negative size
  a.topicN = std::max<int64_t>(a.topicN, 1);
  a.dataN = std::max<int64_t>(a.dataN, 0);
  a.clientN = std::max<int64_t>(a.clientN, 0);
  auto topics = std::make_shared<std::vector<std::string>>();
  for (int64_t i = 0; i < a.topicN; ++i) topics->push_back(utils::RandHexString(24));
  std::weak_ptr<ProjWsCltTestPlug> w = std::dynamic_pointer_cast<ProjWsCltTestPlug>(shared_from_this());
  for (int64_t i = 0; i < a.clientN; ++i) {
    auto c = prjhttpws::NewWsHttpClt(a.url, "");
    c->LogTypeStr = GetPlugID();
    c->ConfigMonitor(monitor_send_, monitor_recv_);
    start_n.fetch_add(1);
    c->OnConnectedFunc = [w](prjhttpws::WsHttpClt&) {
      if (auto s = w.lock()) s->online_n.fetch_add(1);
    };
    c->ConfigWsOnDis([w](prjhttpws::WsClient&) {
      if (auto s = w.lock()) s->online_n.fetch_sub(1);
    });
    utils::SpawnGuarded([c] { c->Start(); });
    utils::SpawnGuarded([c, topics, a] {
      (void)c->SubScribleTopic((*topics)[size_t(RandBelow(int(topics->size())))]);
      while (!c->GetTerminated()) {
        SuperValue msg;
        msg.SetKeyValue("text", utils::RandKeyString(int(a.dataN)));
        msg.SetKeyValue("t", utils::Time::Now().UnixSec());
        (void)c->PublishMessage((*topics)[size_t(RandBelow(int(topics->size())))], msg);  // fails while not connected
        std::this_thread::sleep_for(std::chrono::milliseconds(a.sleepms));
      }
    });
    utils::AfterExecute(Any("wsclt.test_" + std::to_string(c->objectDNA)), utils::kSecond * a.secs, [w, c] {
      if (auto s = w.lock()) s->stop_n.fetch_add(1);
      c->Stop();
    });
  }
  return {};
}

SuperValue ProjWsCltTestPlug::StatusRecord() const {
  SuperValue r;
  r.SetKeyValue("send-info", TrafficText(monitor_send_.get()));
  r.SetKeyValue("recv-info", TrafficText(monitor_recv_.get()));
  r.SetKeyValue("online-n", int64_t(online_n.load()));
  r.SetKeyValue("start-n", int64_t(start_n.load()));
  r.SetKeyValue("stop-n", int64_t(stop_n.load()));
  std::lock_guard lk(mu_);
  r.SetKeyValue("dura", utils::DurationStr(test_dura_));
  return r;
}

prjhttpserv::HttpResult ProjWsCltTestPlug::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::JSON2TableRec(rec.RespW, "", StatusRecord().AsJSONBytes(false));
  return {};
}

prjhttpserv::HttpResult ProjWsCltTestPlug::OnHttpDo(prjhttpserv::PlgHttpRec& rec) {
  if (rec.QryAsInt("action", 0) != 1) {
    prjhttp::JSON2TableRec(rec.RespW, "", R"({"action-1":"开始测试: url, client-n, topic-n, data-n, secs, sleepms"})");
    return {};
  }
  TestArgs a;
  (void)rec.DecodeRequestBodyAsJSON();
  std::string bodyUrl = rec.Req.HasNode() ? rec.Req.StringByName("url", "") : std::string();
  a.url = !bodyUrl.empty() ? bodyUrl : rec.QryAsString("url", "");
  a.clientN = rec.QryAsInt("client-n", 100);
  a.topicN = rec.QryAsInt("topic-n", 100);
  a.dataN = rec.QryAsInt("data-n", 1024);
  a.secs = rec.QryAsInt64("secs", 60);
  a.sleepms = rec.QryAsInt64("sleepms", 100);
  if (Error e = StartTest(a)) return {SuperValue::None(), 0, e};
  SuperValue v;
  v.SetKeyValue("code", int64_t(0));
  v.SetKeyValue("msg", std::string(kTestStarted));
  v.SetKeyValue("t", utils::NowString());
  rec.ResponseJSONValues(v);
  return {};
}

std::pair<Any, Error> CreateProjWsCltExPlugFunc(const utils::AnyList& args) {
  auto r = plgbase::CreatePlugin<ProjWsCltExPlug>(args);
  return r;
}

std::pair<Any, Error> CreateProjWsCltTestPlugFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<ProjWsCltTestPlug>(args);
}

}  // namespace plgnet
