#include "plg/plgcore/PlgCore.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCoreTexts.h"
#include "plg/plgnet/PlgHttpClt.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/JSONBuilder.h"
#include "utils/Logger.h"
#include "utils/Monitor.h"
#include "utils/ObjFactory.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace plgcore {

namespace {

std::string replaceAppUUID(const std::string& s) { return plgbase::ReplacePlaceholder(s); }

std::string links(std::initializer_list<std::pair<const char*, const char*>> l) {
  std::string out;
  for (const auto& [href, title] : l) out += utils::Sprintf(msgs::kLink, href, title);
  return out;
}

void tableRec(PlgHttpRec& rec, const SuperValue& o) { prjhttp::JSON2TableRec(rec.RespW, "", o.AsJSONBytesEx(false, false)); }

template <class P>
std::shared_ptr<P> selfOf(P* p) {
  return std::dynamic_pointer_cast<P>(p->shared_from_this());
}

}  // namespace

std::string SenderPlugID(const Any& sender) {
  if (auto* g = sender.Probe<plgbase::IPlugin_GetPlugID>()) return g->GetPlugID();
  if (auto* ex = sender.Probe<plgbase::InnerEx>()) return SenderPlugID(ex->OwnerPlug());
  return std::string();
}

// ------------------------------------------------------------------ relay

Error IOChanellPlugin::ReloadConf(SuperValue conf) {
  std::shared_ptr<plgbase::InnerEx> in;
  std::shared_ptr<plgbase::InnerOutput> out;
  {
    std::lock_guard lk(mu_);
    if (!output_) {
      output_ = plgbase::NewInnerOutput();
      output_->ConfigOwnerPlug(Any(shared_from_this()));
    }
    if (!input_) {
      input_ = plgbase::NewInnerEx();
      input_->ConfigOwnerPlug(Any(shared_from_this()));
    }
    in = input_;
    out = output_;
  }
  (void)out->ReloadConf(conf.ValueByName("output"));
  (void)in->ReloadConf(conf.ValueByName("input"));
  const std::string topic = conf.StringByPath("input.topic", "");
  if (!topic.empty()) {
    std::weak_ptr<plgbase::InnerOutput> wo = out;
    (void)in->Subscribe(topic, [wo](const Any& sender, const std::string& t, const Any&, const Any& data, const Any& tag,
                                    bool&) {
      if (auto o = wo.lock()) {
        const std::string ot = o->OutputTopic();
        o->OutputData(ot.empty() ? t : ot, data, sender, tag);
      }
      return true;
    });
  }
  return Error();
}

std::pair<Any, Error> IOChanellPlugin::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return NotifyReload(*this, arg);
  if (code == 1) {
    std::shared_ptr<plgbase::InnerEx> in;
    {
      std::lock_guard lk(mu_);
      in = input_;
    }
    if (in) {
      in->UnSubscribePre();
      in->Release();
      in->SetPlug(Any());
    }
    Release();
  }
  return {Any(), Error()};
}

// ------------------------------------------------------------------ announcer

ProjNotifyPlug::ProjNotifyPlug() : ex_(plgbase::NewInnerEx()) {}

ProjNotifyPlug::~ProjNotifyPlug() {
  if (timer_) timer_->Close();
}

Error ProjNotifyPlug::ReloadConf(SuperValue conf) {
  ex_->ConfigOwnerPlug(Any(shared_from_this()));
  bool changed = false;
  const std::string oldTarget = ex_->GetInnerPlugId();
  if (conf.Exists("input")) {
    (void)ex_->ReloadConf(conf.ValueByName("input"));
    if (ex_->ConfIsChanged() || ex_->GetInnerPlugId() != oldTarget) changed = true;
  }
  std::weak_ptr<ProjNotifyPlug> wp = selfOf(this);
  std::string renewReply;
  bool exChanged = ex_->GetInnerPlugId() != oldTarget;
  {
    std::lock_guard lk(mu_);
    if (!timer_) {
      timer_ = std::make_shared<utils::Timer>();
      timer_->SkipFirstTime = true;
      timer_->OnTimer = [wp](const Any&) {
        if (auto p = wp.lock()) p->Tick();
      };
      timer_->ConfigInterval(utils::kSecond * 30, 0);
    }
    if (conf.Exists("monitor-plg")) {
      std::string v = conf.StringByName("monitor-plg", "");
      if (v != monitorPlgId_) monitorPlgId_ = v, changed = true;
    }
    if (conf.Exists("monitor-plg-qrytype")) {
      int v = static_cast<int>(conf.AsInt64("monitor-plg-qrytype", 0));
      if (v != monitorPlgQryType_) monitorPlgQryType_ = v, changed = true;
    }
    if (conf.Exists("reply")) {
      std::string v = conf.StringByName("reply", "");
      if (v != replyTopic_) {
        replyTopic_ = v;
        renewReply = v;
        exChanged = true;
        changed = true;
      }
    }
    // a new exchange drops the reply subscription: subscribe there again
    if (exChanged && renewReply.empty()) renewReply = replyTopic_;
    if (conf.Exists("topic")) {
      std::string v = conf.StringByName("topic", "");
      if (v != notifyTopic_) notifyTopic_ = v, changed = true;
    }
  }
  if (exChanged && !renewReply.empty()) {
    ex_->UnSubscribePre();
    (void)ex_->Subscribe(replaceAppUUID(renewReply),
                         [wp](const Any&, const std::string&, const Any&, const Any& data, const Any&, bool&) {
                           if (auto p = wp.lock()) return p->onReply(data);
                           return true;
                         });
  }
  if (changed) {
    utils::Log().DebugTypef(GetPlugID(), msgs::kNotifyChanged);
    replyOkFlag_.store(0);
  }
  return Error();
}

bool ProjNotifyPlug::onReply(const Any& data) {
  auto sv = plgbase::SVFromAny(data);
  if (!sv || !sv->IsObject()) return true;
  const std::string text = sv->AsJSONBytesEx(false, false);
  {
    std::lock_guard lk(mu_);
    lastReply_ = utils::Sprintf("[%s]%s", utils::NowString(), text);
  }
  if (sv->AsInt64("dna", -1) == static_cast<int64_t>(PlugDNA())) {
    replyOkFlag_.store(1);
    utils::Log().InfoTypef(GetPlugID(), msgs::kNotifyReplyOk, text);
  }
  return true;
}

void ProjNotifyPlug::Tick() {
  std::string monId, topic;
  int qry = 0;
  {
    std::lock_guard lk(mu_);
    monId = monitorPlgId_;
    qry = monitorPlgQryType_;
    topic = notifyTopic_;
  }
  if (!monId.empty()) {
    Any mon = plgbase::FindPluginByID(monId);
    if (auto* g = mon.Probe<IGetValue>()) {
      Any v = g->GetValue(qry, {});
      if (utils::GetBoolValue(v, false)) replyOkFlag_.store(1);
      std::lock_guard lk(mu_);
      monitorPlgLastQry_ = utils::Sprintf("[%s]%v", utils::NowString(), v);
    }
  }
  topic = replaceAppUUID(topic);
  if (topic.empty() || replyOkFlag_.load() != 0) return;
  ex_->SendTopic(topic, [this](SuperValue& v) {
    v.SetKeyValue("plugid", GetPlugID());
    v.SetKeyValue("dna", static_cast<int64_t>(PlugDNA()));
    v.SetKeyValue("cnt", notifycnt_.fetch_add(1) + 1);
    v.SetKeyValue("uuid", plgbase::AppUUID());
    std::lock_guard lk(mu_);
    lastSend_ = utils::Sprintf("[%s]%s", utils::NowString(), v.AsJSONBytesEx(false, false));
  });
}

std::string ProjNotifyPlug::LastReply() const {
  std::lock_guard lk(mu_);
  return lastReply_;
}

std::string ProjNotifyPlug::MonitorLastQry() const {
  std::lock_guard lk(mu_);
  return monitorPlgLastQry_;
}

std::pair<Any, Error> ProjNotifyPlug::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return NotifyReload(*this, arg);
  if (code == 1) {
    Release();
    ex_->UnSubscribePre();
    ex_->Release();
    ex_->SetPlug(Any());
    std::shared_ptr<utils::Timer> t;
    {
      std::lock_guard lk(mu_);
      t = timer_;
    }
    if (t) t->Close();
  }
  return {Any(), Error()};
}

HttpResult ProjNotifyPlug::OnHttpStatus(PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    SuperValue o = wrapper::NewSVObject();
    o.SetKeyValue("ex", ex_->StatusString());
    o.SetKeyValue("plugDNA", static_cast<int64_t>(PlugDNA()));
    o.SetKeyValue("replyOkFlag", replyOkFlag_.load());
    std::lock_guard lk(mu_);
    o.SetKeyValue("notifyTopic", notifyTopic_);
    o.SetKeyValue("notify-n", notifycnt_.load());
    o.SetKeyValue("lastSend", lastSend_);
    o.SetKeyValue("lastReply", lastReply_);
    o.SetKeyValue("monitor-plg",
                  utils::Sprintf("id:%s, type:%d, last:%s", monitorPlgId_, monitorPlgQryType_, monitorPlgLastQry_));
    o.SetKeyValue("now", utils::NowString());
    tableRec(rec, o);
  } else if (type == 1) {
    replyOkFlag_.store(0);
    rec.ResponseJSONValues("code", 0, "replyflag", 0);
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW, links({{"status?type=99", "status"}, {"status?type=1", "reset2notify"}}));
  }
  return {};
}

// ------------------------------------------------------------------ command plug-in

CoreCmdCltPlug::CoreCmdCltPlug() : ex_(plgbase::NewInnerEx()) {}

Error CoreCmdCltPlug::ReloadConf(SuperValue conf) {
  ex_->ConfigOwnerPlug(Any(shared_from_this()));
  std::string subscribeTo;
  {
    std::lock_guard lk(mu_);
    if (conf.Exists("allow-senders")) allowSenders_ = plgnet::NameSetFromSV(conf.ValueByName("allow-senders"));
    if (conf.Exists("allow-types")) {
      allowTypes_ = plgnet::NameSetFromSV(conf.ValueByName("allow-types"));
      typesSet_ = !allowTypes_.empty();
    }
  }
  (void)ex_->ReloadConf(conf.ValueByName("input"));
  if (conf.Exists("topic")) {
    std::string t = conf.StringByName("topic", "");
    std::lock_guard lk(mu_);
    if (!topicSet_ || t != topic_) {
      topic_ = t;
      topicSet_ = true;
      subscribeTo = replaceAppUUID(t);
    }
  }
  if (!subscribeTo.empty()) {
    std::weak_ptr<CoreCmdCltPlug> wp = selfOf(this);
    (void)ex_->Subscribe(subscribeTo, [wp](const Any& sender, const std::string& topic, const Any&, const Any& data,
                                           const Any&, bool&) {
      if (auto p = wp.lock()) p->OnRecv(topic, sender, data);
      return true;
    });
  }
  return Error();
}

void CoreCmdCltPlug::OnRecv(const std::string&, const Any& sender, const Any& data) {
  const std::string id = GetPlugID();
  SuperValue msg = SuperValue::None();
  std::string text;
  if (auto sv = plgbase::SVFromAny(data); sv && (sv->IsObject() || sv->IsArray())) {
    msg = *sv;
    text = msg.AsJSONBytesEx(false, false);
  } else if (data.IsText()) {
    text = *data.Get<std::string>();
  } else if (auto* b = data.Get<utils::Bytes>()) {
    text.assign(b->begin(), b->end());
  } else {
    utils::Log().WarnTypef(id, msgs::kBadCmdData);
    return;
  }
  recvlst_->Push({utils::Sprintf(msgs::kRecvConf, utils::NowString(), text)});
  // items change the whole process: only senders named in the configuration may send them
  const std::string from = SenderPlugID(sender);
  {
    std::lock_guard lk(mu_);
    if (from.empty() || !allowSenders_.count(from)) {
      utils::Log().WarnTypef(id, msgs::kCmdSenderRefused, from);
      return;
    }
  }
  if (!msg.HasNode()) {
    auto parsed = wrapper::NewSVFromBuf(text);
    if (!parsed.ok() || !parsed.value || !(parsed.value->IsObject() || parsed.value->IsArray())) {
      utils::Log().WarnTypef(id, msgs::kBadCmdJSON);
      return;
    }
    msg = *parsed.value;
  }
  apply(msg);
}

void CoreCmdCltPlug::apply(const SuperValue& msg) {
  const std::string id = GetPlugID();
  const std::string respTopic = msg.IsObject() ? msg.StringByName("resp-topic", "") : std::string();
  SuperValue list = msg.IsObject() ? msg.ValueByName("list") : msg;
  if (!list.HasNode()) {
    list = msg.Clone();
    list.RemoveKey("resp-topic");
  }
  std::set<std::string> types;
  bool typesSet;
  {
    std::lock_guard lk(mu_);
    types = allowTypes_;
    typesSet = typesSet_;
  }
  list.Range([&](const std::string&, const SuperValue& item) {
    plgbase::ApplyResult res;
    if (std::string refused = typesSet ? plgnet::CheckItemTypeAllowed(item, types) : ""; !refused.empty()) {
      res.code = plgbase::kCodeRefused;
      res.err = utils::NewError(refused);
    } else {
      res = plgbase::PlgCheckReloadFromJSON(item);
    }
    if (res.err) {
      if (respTopic.empty()) {
        utils::Log().WarnTypef(id, msgs::kCmdErr, res.err.Msg());
      } else {
        ex_->SendTopic(respTopic, [&](SuperValue& v) {
          v.SetKeyValue("errcode", res.code);
          v.SetKeyValue("msg", res.err.Msg());
        });
      }
    } else {
      recvPlgN_.fetch_add(1);
      utils::Log().DebugTypef(id, msgs::kCmdApplied, item.StringByName("id", ""), plgbase::PlgItemText(item));
    }
    return true;
  });
}

Any CoreCmdCltPlug::GetValue(int kind, const AnyList&) {
  if (kind == 1) return Any(recvPlgN_.load() > 0);
  return Any();
}

std::pair<Any, Error> CoreCmdCltPlug::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return NotifyReload(*this, arg);
  if (code == 1) {
    ex_->UnSubscribePre();
    ex_->Release();
    ex_->SetPlug(Any());
    Release();
  }
  return {Any(), Error()};
}

HttpResult CoreCmdCltPlug::OnHttpStatus(PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    rec.ResponseText("");
  } else if (type == 1) {
    rec.WriteText(utils::NowString() + "\n");
    prjhttp::ResponseCycleList(rec.RespW, *recvlst_, rec.QryAsStringEx("searchval", "", false), rec.QryAsInt("n", 0));
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW, utils::Sprintf(msgs::kNowDiv, utils::NowString()) +
                                             links({{"status?type=99", "status"}, {"status?type=1&searchval=", "history"}}));
  }
  return {};
}

// ------------------------------------------------------------------ hubs

template <bool Async>
void PlgCoreHub<Async>::SetPlugID(const std::string& id) {
  std::lock_guard lk(mu_);
  plugId_ = id;
}

template <bool Async>
std::string PlgCoreHub<Async>::GetPlugID() const {
  std::lock_guard lk(mu_);
  return plugId_;
}

template <bool Async>
Error PlgCoreHub<Async>::ReloadConf(SuperValue conf) {
  std::lock_guard lk(mu_);
  bool first = false;
  if (!ex_) {
    ex_ = Async ? utils::NewSubscribeCenterASync() : utils::NewSubscribeCenter();
    ex_->Id = plugId_;
    if (Async) {
      ex_->ConfigASyncTaskDefaultMaxQueue(8192);
    } else {
      utils::DefaultMonitorCenter().AddMonitorRec(Any(ex_->Monitor_Exec), ex_->Monitor_Exec);
      utils::DefaultMonitorCenter().AddMonitorRec(Any(ex_->Monitor_Push), ex_->Monitor_Push);
    }
  }
  if (!conf.HasNode()) return Error();
  if (!conf_.HasNode()) {
    conf_ = conf;
    first = true;
  }
  if constexpr (Async) {
    if (first) {
      utils::DefaultMonitorCenter().AddMonitorRec(Any(ex_->Monitor_Exec), ex_->Monitor_Exec);
      utils::DefaultMonitorCenter().AddMonitorRec(Any(ex_->Monitor_Push), ex_->Monitor_Push);
    }
    if (int64_t n = conf.AsInt64("channel-queue-size", 0); n > 0) ex_->ConfigASyncTaskDefaultMaxQueue(static_cast<int>(n));
  } else {
    ex_->AllTopicDispFlag.store(static_cast<uint8_t>(conf.AsInt64("alltopic-disp", 0)));
  }
  return Error();
}

template <bool Async>
std::pair<Any, Error> PlgCoreHub<Async>::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return NotifyReload(*this, arg);
  // the asynchronous hub too gives its monitors back: nothing else reads them once it is gone
  if (code == 1) {
    std::lock_guard lk(mu_);
    if (ex_) {
      utils::DefaultMonitorCenter().RemoveMonitorRec(Any(ex_->Monitor_Exec));
      utils::DefaultMonitorCenter().RemoveMonitorRec(Any(ex_->Monitor_Push));
    }
  }
  return {Any(), Error()};
}

template <bool Async>
std::shared_ptr<utils::SubscribeCenter> PlgCoreHub<Async>::GetSubscriber() {
  std::lock_guard lk(mu_);
  return ex_;
}

template <bool Async>
Error PlgCoreHub<Async>::DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) {
  if (auto c = GetSubscriber()) (void)c->DispatchData(topic, sender, data, tag);
  return Error();
}

template <bool Async>
HttpResult PlgCoreHub<Async>::OnHttpStatus(PlgHttpRec& rec) {
  auto c = GetSubscriber();
  const int type = rec.QryAsInt("type", 0);
  if (type == 1) {
    const std::string id = rec.QryAsStringEx("id", "", false);
    rec.ResponseText(utils::Sprintf("%s status\r\n%s", id, c ? c->ChannelStatusString(id) : std::string()));
  } else if (type == 3) {
    rec.ResponseText(c ? c->StatusString() : std::string());
  } else if (type == 4) {
    rec.ResponseText(c ? c->ChannelDetails(20) : std::string());
  } else if (type == 99) {
    SuperValue o = wrapper::NewSVObject();
    o.SetKeyValue("plugid", GetPlugID());
    o.SetKeyValue("uuid", plgbase::AppUUID());
    if constexpr (!Async) o.SetKeyValue("alltopic-disp", c ? static_cast<int>(c->AllTopicDispFlag.load()) : 0);
    o.SetKeyValue("channel", c ? c->ChannelCount() : 0);
    if constexpr (Async) {
      int32_t q = 0;
      if (c) {
        auto t = c->InnerTask();
        q = t ? t->MaxQueue() : 0;
      }
      o.SetKeyValue("maxqueue-size", q);
    }
    auto mon = [](const std::shared_ptr<utils::MonitorSpeedNTimeRec>& m) {
      return utils::Sprintf("%d(s) %d", m->LastSpeed.load(), m->CurrN.load());
    };
    o.SetKeyValue("push", c ? mon(c->Monitor_Push) : std::string("0(s) 0"));
    o.SetKeyValue("pop", c ? mon(c->Monitor_Exec) : std::string("0(s) 0"));
    if constexpr (!Async) {
      o.SetKeyValue("desc", msgs::kSyncHubDesc);
      o.SetKeyValue("now", utils::NowString());
    }
    tableRec(rec, o);
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW, links({{"status?type=99", "status"},
                                                {"status?type=3", "ex-task-status"},
                                                {"status?type=4", "ex-channel-details"},
                                                {"status?type=1&id=xxx", "ex-channel-status"}}));
  }
  return {};
}

template class PlgCoreHub<true>;
template class PlgCoreHub<false>;

// ------------------------------------------------------------------ application variables

void PlgAppVars::removeVars() {
  std::vector<std::string> names;
  {
    std::lock_guard lk(mu_);
    names.swap(lst_);
  }
  for (const auto& n : names) (void)utils::FactoryVars().LoadAndDelete(Any(n));
}

Error PlgAppVars::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  removeVars();
  SuperValue vars = conf.ValueByName("vars");
  if (vars.IsObject()) {
    vars.Range([&](const std::string& name, const SuperValue& v) {
      std::string text = v.IsString() ? v.String() : v.AsJSONBytesEx(false, false);
      utils::FactoryVars().Store(Any(name), Any(text));
      std::lock_guard lk(mu_);
      lst_.push_back(name);
      return true;
    });
  }
  return Error();
}

std::pair<Any, Error> PlgAppVars::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return NotifyReload(*this, arg);
  if (code == 1) {
    Release();
    removeVars();
  }
  return {Any(), Error()};
}

HttpResult PlgAppVars::OnHttpStatus(PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 99) {
    SuperValue o = wrapper::NewSVObject();
    o.SetKeyValue("now", utils::NowString());
    tableRec(rec, o);
  } else if (type == 1) {
    rec.ResponseSyncListNEx(*msglst_);
  } else {
    prjhttp::ResponseBodyHtml(rec.RespW, links({{"status?type=99", "status"}, {"status?type=1&searchval=", "msg-list"}}));
  }
  return {};
}

}  // namespace plgcore
