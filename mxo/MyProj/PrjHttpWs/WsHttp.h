#pragma once
// The websocket topic protocol: JSON text messages carrying "__topic".
// WsHttpService relays what one connection publishes to every connection
// that subscribed the topic (commands "subscribe"/"unsubscribe" on "/cmd",
// "__ECHO" back to the sender only); WsHttpClt is the client side that keeps
// its topic set across reconnects.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpWs/WsClient.h"
#include "MyProj/wrapper/SuperValue.h"
#include "utils/Any.h"
#include "utils/SubscribeCenter.h"
#include "whttp/Http.h"

namespace prjhttpws {

using wrapper::SuperValue;

// A JSON value as a value of any type (what the service relays).
utils::Any AnyFromJSON(const SuperValue& v);
std::optional<SuperValue> JSONFromAny(const utils::Any& v);

// ---------------------------------------------------------------- client

// What one text frame is to a topic client.
struct TopicFrame {
  enum Kind { kBad, kReply, kNoTopic, kTopic } kind = kBad;
  std::string topic;
  utils::Any value;  // kTopic: the "__msg" value, else the object without "__topic"
  std::string text;  // kBad: why it is no JSON object; kReply: its channels
};
TopicFrame DecodeTopicFrame(const std::string& data);

class WsHttpClt;
using WsHttpCltPtr = std::shared_ptr<WsHttpClt>;
WsHttpCltPtr NewWsHttpClt(const std::string& url, const std::string& origin);

class WsHttpClt : public std::enable_shared_from_this<WsHttpClt> {
 public:
  using TopicHook = std::function<void(WsHttpClt&, const std::string& topic, const utils::Any& value)>;

  WsHttpClt(const std::string& url, const std::string& origin);

  const WsClientPtr ws;
  const uint64_t objectDNA;
  std::atomic<int64_t> RequestAttachInfoFlag{0};  // -1 leaves "request-attach" out
  std::string LogTypeStr;
  std::function<void(WsHttpClt&)> OnConnectedFunc;

  std::string GetWsUrl() const { return ws->GetWsReqUrl(); }
  std::string GetWsOrgUrl() const { return ws->GetOriginUrl(); }
  bool ConfigWsReqUrl(const std::string& url, const std::string& origin) { return ws->ConfigWsReqUrl(url, origin); }
  void ConfigWsOnConnectErr(std::function<void(WsClient&, const utils::Error&)> f) { ws->OnConnectErr = std::move(f); }
  void ConfigWsOnDis(std::function<void(WsClient&)> f) { ws->OnDis = std::move(f); }
  void ConfigOnRecvTopic(TopicHook f);
  void ConfigMonitor(std::shared_ptr<utils::MonitorSpeedSizeRec> send,
                     std::shared_ptr<utils::MonitorSpeedSizeRec> recv);

  bool IsConnected() const { return ws->IsConnected(); }
  bool GetTerminated() const { return ws->Terminated(); }
  std::string LastDisreason() const { return ws->DisMsg(); }
  int64_t GetConnNum() const { return ws->ConnN(); }
  void BreakConnect(const std::string& reason) { ws->RequestDisconnect(reason); }

  // The loop on the calling task (the keep-alive tasks started first).
  void Start();
  void Stop() { ws->Stop(); }
  bool WaitFor() { return ws->WaitFor(utils::kSecond * 10); }

  // One text frame: a text is wrapped (or sent as it is when it names a
  // topic already), a JSON value gets "__topic" (the caller sees it).
  utils::Error PublishMessage(const std::string& topic, const utils::Any& value);
  utils::Error PublishMessage(const std::string& topic, SuperValue& value);
  utils::Error PublishText(const std::string& topic, const std::string& text) {
    return PublishMessage(topic, utils::Any(text));
  }
  utils::Error SubScribleTopic(const std::string& topics);
  utils::Error UnsubScribleTopic(const std::string& topics);
  // every topic followed by ","
  std::string GetSubscribleTopics() const;

  // The subscribe command for a topic list.
  std::string SubscribeCommand(const std::string& topics) const;

 private:
  friend WsHttpCltPtr NewWsHttpClt(const std::string& url, const std::string& origin);
  void onWsConnected(WsClient& c);
  void onWsRecv(WsClient& c, int type, const std::string& data);

  mutable std::mutex mu_;
  std::set<std::string> scribleChannelsMap_;
  TopicHook onRecvTopic_;
};

// ---------------------------------------------------------------- service

class WsHttpService;

// Whether a handshake comes from a page of the service's own site: the text
// of the refusal, empty when it does.
using SiteCheck = std::function<std::string(const whttp::Request&)>;

class WsSvrConn : public utils::Object, public std::enable_shared_from_this<WsSvrConn> {
 public:
  WsSvrConn(std::shared_ptr<WsHttpService> owner, WsLinkPtr conn, const whttp::Request* req);

  const std::weak_ptr<WsHttpService> owner;
  std::atomic<bool> trans_attach_info{false};

  std::string String() const { return remoteAddr_; }
  bool HasText() const override { return true; }
  std::string ToString() const override { return remoteAddr_; }
  const whttp::Request* Request() const;
  std::string LastWarning() const;

  utils::Error SendV(const utils::Any& value);
  utils::Error SendKVS(const utils::AnyList& kv);
  int SubscribleChannel(const std::string& topics);
  int UnsubscribleChannel(const std::string& topics);
  std::vector<std::string> Channels() const;

 private:
  friend class WsHttpService;
  bool onChannelRecv(const utils::Any& sender, const utils::Any& data);
  void onClose();
  WsLinkPtr link() const;

  mutable std::mutex mu_;
  WsLinkPtr conn_;
  const whttp::Request* req_;
  std::string remoteAddr_;
  std::string lastWarning_;
  std::set<std::string> channelMap_;
};
using WsSvrConnPtr = std::shared_ptr<WsSvrConn>;

class WsHttpService;
using WsHttpServicePtr = std::shared_ptr<WsHttpService>;

class WsHttpService : public utils::Object, public std::enable_shared_from_this<WsHttpService> {
 public:
  using RegisterFunc = std::function<utils::Error(const std::string& path, whttp::HandlerPtr h)>;
  using UnregisterFunc = std::function<void(const std::string& path)>;

  WsHttpService(RegisterFunc reg, UnregisterFunc unreg);

  std::string LogTypeStr;
  std::atomic<bool> TransAttachInfoFlag{false};
  // an upgraded connection silent this long is closed (WsLink::SetIdleLimit); 0: never
  std::atomic<int64_t> IdleNs{kWsIdleTimeout.ns};
  std::function<bool(WsHttpService&, WsSvrConn&)> OnWsConnected;
  std::function<std::optional<SuperValue>(WsHttpService&, WsSvrConn&, const std::string&, SuperValue&)> OnTransTopic;
  std::function<void(WsHttpService&, WsSvrConn&, const std::string&, SuperValue&)> OnTransTopicEx;

  // Handshakes must carry an Origin; with an allow-list only those origins
  // (compared without regard to case) are let in, without one those the
  // site check admits (see UpgradeWs).
  void ConfigAllowOrigins(std::vector<std::string> origins);
  std::vector<std::string> AllowOrigins() const;
  void ConfigSiteCheck(SiteCheck check);

  // The path the handler serves at; an error of the register function.
  std::pair<bool, utils::Error> ConfigServiceUrl(const std::string& path);
  void Close();
  void DispatchMessage(const std::string& topic, const utils::Any& value);
  void DispatchMessage(const std::string& topic, SuperValue& value);
  int32_t Online() const { return online_.load(); }
  // connections closed for their silence since the start
  int64_t ClosedIdle() const { return closedIdle_.load(); }
  // connections closed for a message not yet whole beyond the bound (kWsHeldTotal)
  int64_t ClosedOverBound() const { return closedOverBound_.load(); }
  std::string ServiceURL() const;
  std::string ExStatus() const;
  void ConfigMonitor(std::shared_ptr<utils::MonitorSpeedSizeRec> send,
                     std::shared_ptr<utils::MonitorSpeedSizeRec> recv);
  const std::shared_ptr<utils::SubscribeCenter>& Centre() const { return sc_; }

  // The websocket handler (what ConfigServiceUrl registers).
  void onHttpHandle(whttp::ResponseWriter& w, whttp::Request& r);

 private:
  friend class WsSvrConn;
  friend WsHttpServicePtr NewWsHttpServiceHandleEx(RegisterFunc reg, UnregisterFunc unreg);
  void onRecv(WsSvrConn& c, int type, const std::string& data);
  bool onRecvCmd(const utils::Any& sender, const utils::Any& data);

  RegisterFunc handefun_;
  UnregisterFunc unhandlefun_;
  std::shared_ptr<utils::SubscribeCenter> sc_;
  std::atomic<int32_t> online_{0};
  std::atomic<int64_t> closedIdle_{0}, closedOverBound_{0};
  mutable std::mutex mu_;
  std::string ws_req_url_;
  std::vector<std::string> allowOrigins_;
  SiteCheck siteCheck_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_SendSize_, monitor_RecvSize_;
};

WsHttpServicePtr NewWsHttpServiceHandleEx(WsHttpService::RegisterFunc reg, WsHttpService::UnregisterFunc unreg);

// An Origin header a handshake may carry: "null" is refused, otherwise a
// scheme, "://" and a host.
bool ValidOrigin(const std::string& origin);

// The upgrade of one request: the Origin must be valid and in `allow` when
// that is not empty (compared without regard to case), else admitted by
// `site` (none admits no origin); then the connection is taken over and the
// handshake answered. A refusal is answered here (403, or 500 when the
// connection cannot be taken over). The link closes a peer silent for
// `idle` (WsLink::SetIdleLimit).
std::pair<WsLinkPtr, utils::Error> UpgradeWs(whttp::ResponseWriter& w, whttp::Request& r,
                                             const std::vector<std::string>& allow, const SiteCheck& site,
                                             utils::Duration idle = kWsIdleTimeout);

// Items of a "," list, blanks, tabs, CR and LF around each removed, empty
// ones skipped.
std::vector<std::string> SplitTopics(const std::string& list);

}  // namespace prjhttpws
