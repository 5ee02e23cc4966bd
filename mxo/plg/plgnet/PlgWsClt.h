#pragma once
// The websocket client plug-ins: "net.wsclt.ex" makes a remote topic
// exchange look like a local plug-in (local subscriptions announced to the
// service, its deliveries handed to them); "net.wsclt.test" is a load
// generator of many publishing clients.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/PrjHttpWs/WsHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Monitor.h"
#include "utils/ObjFactory.h"
#include "utils/SubscribeCenter.h"

namespace plgnet {

inline constexpr const char* kWsCltExType = "net.wsclt.ex";
inline constexpr const char* kWsCltTestType = "net.wsclt.test";

class ProjWsCltExPlug : public plgbase::PlgBase,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public prjhttpserv::IHttpStatus,
                        public prjhttpserv::IHttpDo,
                        public plgbase::ISendKVs,
                        public plgbase::IDispatchData,
                        public utils::ISubscribe,
                        public utils::IUnSubscribe {
 public:
  std::atomic<int64_t> wssubtag{1};

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int code,
                                                     const utils::Any& arg) override;
  // queued in the plug-in's own group; failures land in LastWarn and PubErrN
  utils::Error SendKVs(const std::string& topic, const utils::AnyList& values) override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  void SubscribeChannel(const std::string& topic, const utils::Any& subId, utils::SubscribeCallback cb) override;
  bool UnsubscribeChannel(const std::string& topic, const utils::Any& subId) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override;

  utils::Error innerSendKVs(const std::string& topic, const utils::AnyList& values);
  void BreakConnect();
  prjhttpws::WsHttpCltPtr Client() const;
  int64_t ConnN() const { return conn_n_.load(); }
  int64_t PubErrN() const { return wsclterrcnt_.load(); }
  std::string LastWarn() const;
  wrapper::SuperValue StatusRecord() const;

 private:
  std::shared_ptr<utils::SubscribeCenter> exchange();
  std::string group() const { return "wsclt.ex_" + std::to_string(PlugDNA()); }

  mutable std::mutex mu_;
  std::shared_ptr<utils::SubscribeCenter> ex_;
  prjhttpws::WsHttpCltPtr wsclt_;
  int64_t request_attach_ = 0;
  std::atomic<int64_t> conn_n_{0}, wsclterrcnt_{0};
  std::string lastWarn_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_send_, monitor_recv_;
};

class ProjWsCltTestPlug : public plgbase::PlgBase,
                          public wrapper::IReloadConf,
                          public utils::IObjectNotify,
                          public prjhttpserv::IHttpStatus,
                          public prjhttpserv::IHttpDo {
 public:
  struct TestArgs {
    std::string url;
    int64_t clientN = 100, topicN = 100, dataN = 1024, secs = 60, sleepms = 100;
  };

  std::atomic<int32_t> online_n{0}, start_n{0}, stop_n{0};

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int code,
                                                     const utils::Any& arg) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  prjhttpserv::HttpResult OnHttpDo(prjhttpserv::PlgHttpRec& rec) override;

  // "缺少url" without a URL here or configured
  utils::Error StartTest(TestArgs a);
  wrapper::SuperValue StatusRecord() const;

 private:
  mutable std::mutex mu_;
  std::string url_;
  utils::Duration test_dura_;
  const std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_send_ = utils::NewMonitorSpeedSizeRec(),
                                                    monitor_recv_ = utils::NewMonitorSpeedSizeRec();
};

std::pair<utils::Any, utils::Error> CreateProjWsCltExPlugFunc(const utils::AnyList& args);
std::pair<utils::Any, utils::Error> CreateProjWsCltTestPlugFunc(const utils::AnyList& args);

}  // namespace plgnet
