#pragma once
// The core plug-ins: the relay, the announcer, the command plug-in, the topic
// hubs and the application variables.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/Timer.h"

namespace plgcore {

using plgbase::Any;
using plgbase::AnyList;
using plgbase::Error;
using plgbase::SuperValue;
using prjhttpserv::HttpResult;
using prjhttpserv::PlgHttpRec;

inline constexpr const char* kIOChannelType = "core.iochannel";
inline constexpr const char* kNotifyType = "core.notify";
inline constexpr const char* kCmdType = "core.cmd";
inline constexpr const char* kHubType = "core.subscriber";
inline constexpr const char* kSyncHubType = "core.subscriber.sync";
inline constexpr const char* kFileLoggerType = "core.sflogger.filelogger";
inline constexpr const char* kFatalLogType = "core.fatal.log";
inline constexpr const char* kShellRunnerType = "core.shellrunner";
inline constexpr const char* kAppVarsType = "core.app.vars";

// A value a plug-in gives by kind (the announcer asks its monitored plug-in).
class IGetValue {
 public:
  virtual ~IGetValue() = default;
  virtual Any GetValue(int kind, const AnyList& args) = 0;
};

// A bounded message list for status pages.
inline std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> NewMsgList(int32_t max) {
  auto l = std::make_shared<utils::SyncCycleList<std::vector<std::string>>>();
  l->ConfigMaxSize(max);
  return l;
}

// Notification 2: a JSON object configures the plug-in, anything else is
// refused with "非法的JSON配置".
template <class P>
std::pair<Any, Error> NotifyReload(P& plug, const Any& arg) {
  SuperValue conf;
  if (auto e = plgbase::ConfFromNotify(arg, conf)) return {Any(), e};
  return {Any(), plug.ReloadConf(conf)};
}

// Notification 2 reconfigures, 1 closes (and so releases) the plug-in;
// other kinds do nothing.
template <class P>
std::pair<Any, Error> NotifyReloadOrClose(P& plug, int kind, const Any& arg) {
  if (kind == 2) return NotifyReload(plug, arg);
  if (kind == 1) (void)plug.Close();
  return {Any(), Error()};
}

// The plug-in id behind a delivery's sender: the sender itself when it is a
// plug-in, else the owner of the endpoint that sent ("" when unknown).
std::string SenderPlugID(const Any& sender);

class IOChanellPlugin : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;

 private:
  std::mutex mu_;
  std::shared_ptr<plgbase::InnerEx> input_;
  std::shared_ptr<plgbase::InnerOutput> output_;
};

class ProjNotifyPlug : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify,
                       public utils::IOnCreate, public prjhttpserv::IHttpStatus,
                       public prjhttpserv::IHttpStatusChangesState {
 public:
  ProjNotifyPlug();
  ~ProjNotifyPlug() override;
  void OnCreate() override {}
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  HttpResult OnHttpStatus(PlgHttpRec& rec) override;
  bool StatusChangesState(int type) const override { return type == 1; }
  // One announcement round (the timer's work; public for the tests' clock).
  void Tick();
  int64_t NotifyCount() const { return notifycnt_.load(); }
  int ReplyOkFlag() const { return replyOkFlag_.load(); }
  std::string LastReply() const;
  std::string MonitorLastQry() const;

 private:
  bool onReply(const Any& data);
  std::atomic<int64_t> notifycnt_{0};
  std::atomic<int> replyOkFlag_{0};
  mutable std::mutex mu_;
  std::string replyTopic_, notifyTopic_, lastSend_, lastReply_;
  std::string monitorPlgId_;
  int monitorPlgQryType_ = 0;
  std::string monitorPlgLastQry_;
  std::shared_ptr<utils::Timer> timer_;
  std::shared_ptr<plgbase::InnerEx> ex_;
};

class CoreCmdCltPlug : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify,
                       public IGetValue, public prjhttpserv::IHttpStatus {
 public:
  CoreCmdCltPlug();
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  // Handles one message; the sender must be on the allow-list.
  void OnRecv(const std::string& topic, const Any& sender, const Any& data);
  Any GetValue(int kind, const AnyList& args) override;
  HttpResult OnHttpStatus(PlgHttpRec& rec) override;
  int64_t AppliedCount() const { return recvPlgN_.load(); }
  int HistoryCount() const { return recvlst_->Count(); }

 private:
  void apply(const SuperValue& msg);
  std::mutex mu_;
  std::string topic_;
  bool topicSet_ = false;
  std::set<std::string> allowSenders_, allowTypes_;
  bool typesSet_ = false;
  const std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> recvlst_ = NewMsgList(128);
  std::atomic<int64_t> recvPlgN_{0};
  std::shared_ptr<plgbase::InnerEx> ex_;
};

// The topic hubs: the asynchronous one queues each delivery per subscriber
// on the shared executor, the synchronous one delivers on the publisher's thread.
template <bool Async>
class PlgCoreHub : public utils::Object, public wrapper::IReloadConf, public utils::IObjectNotify,
                   public utils::IGetSubscriber, public plgbase::IDispatchData, public plgbase::IPlugin_SetID,
                   public plgbase::IPlugin_GetPlugID, public prjhttpserv::IHttpStatus {
 public:
  void SetPlugID(const std::string& id) override;
  std::string GetPlugID() const override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  std::shared_ptr<utils::SubscribeCenter> GetSubscriber() override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  HttpResult OnHttpStatus(PlgHttpRec& rec) override;
  bool HasText() const override { return true; }
  std::string ToString() const override { return GetPlugID(); }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<utils::SubscribeCenter> ex_;
  std::string plugId_;
  SuperValue conf_ = SuperValue::None();
};
using PlgCoreSubscriber = PlgCoreHub<true>;
using PlgCoreSyncSubscriber = PlgCoreHub<false>;

class PlgAppVars : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify,
                   public prjhttpserv::IHttpStatus {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int code, const Any& arg) override;
  HttpResult OnHttpStatus(PlgHttpRec& rec) override;

 private:
  void removeVars();
  std::mutex mu_;
  const std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_ = NewMsgList(1024);
  std::vector<std::string> lst_;
};

// Registers the core plug-in types once.
void RegisterPlgCorePlugins();

}  // namespace plgcore
