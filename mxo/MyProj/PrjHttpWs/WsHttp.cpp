/*
 * Carries JSON messages labelled with a "__topic" over websockets, for both the client and the
 * server end. The client remembers its topics, subscribes to them again on each connect, adds the
 * topic to what it publishes and hands decoded frames to one hook. The server checks and upgrades
 * a request, then reads frames on the handler's thread until the link ends. Each frame goes by
 * topic through the subscribe center, whose callbacks write it to the subscribed connections; the
 * "/cmd" topic leads back to the service, which changes a connection's subscriptions. Callbacks
 * hold weak pointers, and the mutexes are released before hooks, sends or center calls.
 */
#include "MyProj/PrjHttpWs/WsHttp.h"

#include <algorithm>
#include <cstdio>

#include "MyProj/PrjHttpWs/WsTexts.h"
#include "utils/Bits.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace prjhttpws {

using utils::Any;
using utils::Error;
using utils::NewError;

// Splits at commas, trims each item and drops blank ones: " a, ,b," gives "a" and "b". Order and
// duplicates are kept.
std::vector<std::string> SplitTopics(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The "<=" allows one last pass at the end of the text; that pass sets start to size + 1 and
  // ends the loop. An empty list makes one pass and yields nothing.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    size_t b = item.find_first_not_of(" \t\r\n"), e = item.find_last_not_of(" \t\r\n");
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    start = comma + 1;
  }
  return out;
}

namespace {

std::string Quoted(const std::string& s) { return "\"" + utils::EscapeJsonStrSimple(s) + "\""; }

// {"__topic": topic, "__msg": value} for a value that is not a JSON value
std::string WrapOther(const std::string& topic, const Any& value) {
  SuperValue o;
  o.SetKeyValue("__topic", topic);
  o.SetKeyValue("__msg", value);
  return o.AsJSONBytes(false);
}

// Topic "a" and text "hi" give {"__topic":"a","__msg":"hi"}. Both parts go through Quoted, so a
// quote mark inside them cannot end the string early.
std::string WrapText(const std::string& topic, const std::string& text) {
  return "{\"__topic\":" + Quoted(topic) + ",\"__msg\":" + Quoted(text) + "}";
}

}  // namespace

// JSON travels inside an Any as an SVObject, and JSONFromAny looks for exactly that type. A plain
// string that happens to hold JSON text is therefore treated as text.
Any AnyFromJSON(const SuperValue& v) { return Any(std::make_shared<prjhttp::SVObject>(v)); }

std::optional<SuperValue> JSONFromAny(const Any& v) {
  if (auto* o = v.Probe<prjhttp::SVObject>()) return o->Value;
  return std::nullopt;
}

bool ValidOrigin(const std::string& origin) {
  size_t p = origin.find("://");
  if (p == std::string::npos || p == 0) return false;
  for (size_t i = 0; i < p; ++i) {
    char c = origin[i];
    // The cast is needed because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string host = origin.substr(p + 3);
  if (host.empty() || host[0] == '/' || host[0] == ':') return false;
  // Refuses spaces and control characters. The unsigned cast keeps bytes from 0x80 up from turning
  // negative where char is signed and being refused as well.
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

// ================================================================ client

WsHttpClt::WsHttpClt(const std::string& url, const std::string& origin)
    : ws(std::make_shared<WsClient>()), objectDNA(utils::NewObjectDNA()) {
  ws->ConfigWsReqUrl(url, origin);
}

// Create clients here, since the plain constructor sets no hooks. The hooks hold a weak pointer
// because the client owns ws; a strong one would form a cycle and neither would be freed.
WsHttpCltPtr NewWsHttpClt(const std::string& url, const std::string& origin) {
  auto c = std::make_shared<WsHttpClt>(url, origin);
  std::weak_ptr<WsHttpClt> w = c;
  c->ws->OnConnect = [w](WsClient& cl) {
    if (auto s = w.lock()) s->onWsConnected(cl);
  };
  c->ws->OnRecv = [w](WsClient& cl, int type, const std::string& data) {
    if (auto s = w.lock()) s->onWsRecv(cl, type, data);
  };
  c->ws->OnConnectErr = [w, url](WsClient&, const Error& e) {
    if (auto s = w.lock()) utils::Log().WarnTypef(s->LogTypeStr, msgs::kCltConnectFail, s->objectDNA, url, e.Msg());
  };
  return c;
}

void WsHttpClt::ConfigOnRecvTopic(TopicHook f) {
  std::lock_guard lk(mu_);
  onRecvTopic_ = std::move(f);
}

// Call this before Start, as the receive loop and the send tasks read these pointers without a
// lock.
void WsHttpClt::ConfigMonitor(std::shared_ptr<utils::MonitorSpeedSizeRec> send,
                              std::shared_ptr<utils::MonitorSpeedSizeRec> recv) {
  ws->Monitor_SendSize = std::move(send);
  ws->Monitor_RecvSize = std::move(recv);
}

void WsHttpClt::Start() {
  // Has to come first: ws->Start blocks until Stop, so nothing after it would run while the link
  // is up.
  ws->CheckStartPingTask();
  ws->Start();
}

// For topics "a,b" and flag 1 this gives
// {"__topic":"/cmd","cmd":"subscribe","channels":"a,b","request-attach":1}. With -1 the last field
// is left out, and the server keeps the setting the connection already has.
std::string WsHttpClt::SubscribeCommand(const std::string& topics) const {
  std::string s = "{\"__topic\":\"/cmd\",\"cmd\":\"subscribe\",\"channels\":" + Quoted(topics);
  const int64_t attach = RequestAttachInfoFlag.load();
  if (attach != -1) s += ",\"request-attach\":" + std::to_string(attach);
  return s + "}";
}

Error WsHttpClt::PublishMessage(const std::string& topic, const Any& value) {
  if (auto sv = JSONFromAny(value)) return PublishMessage(topic, *sv);
  if (const auto* text = value.Get<std::string>()) {
    const std::string& t = *text;
    // Text that mentions __topic anywhere is taken as already addressed and goes out unchanged, so
    // the topic argument is not used.
    if (t.find("__topic") != std::string::npos) return ws->SendMsg(kWsText, t);
    if (t.empty()) return {};
    // Splices the topic in without parsing: {"a":1} for topic "t" becomes {"__topic":"t", "a":1}.
    // The size test sends "{}" down the plain text path, since splicing would leave a comma before
    // the closing brace.
    if (t.size() > 3 && t.front() == '{' && t.back() == '}')
      return ws->SendMsg(kWsText, "{\"__topic\":" + Quoted(topic) + ", " + t.substr(1));
    return ws->SendMsg(kWsText, WrapText(topic, t));
  }
  return ws->SendMsg(kWsText, WrapOther(topic, value));
}

// An object is changed in place, so the caller's value keeps the added "__topic". Other JSON
// values, such as a number, are sent under "__msg".
Error WsHttpClt::PublishMessage(const std::string& topic, SuperValue& value) {
  if (!value.IsObject()) return ws->SendMsg(kWsText, WrapOther(topic, value.Variant()));
  value.SetKeyValue("__topic", topic);
  return ws->SendMsg(kWsText, value.AsJSONBytes(false));
}

// Without a link the topics are only remembered, and onWsConnected sends them later. A topic
// already in the set is not sent again. The send result can be dropped because a failed write
// closes the link, and the next connect subscribes the whole set.
Error WsHttpClt::SubScribleTopic(const std::string& topics) {
  for (const auto& t : SplitTopics(topics)) {
    bool added;
    {
      std::lock_guard lk(mu_);
      added = scribleChannelsMap_.insert(t).second;
    }
    if (added && ws->IsConnected()) (void)ws->SendMsg(kWsText, SubscribeCommand(t));
  }
  return {};
}

Error WsHttpClt::UnsubScribleTopic(const std::string& topics) {
  if (ws->IsConnected()) {
    std::string cmd = "{\"__topic\":\"/cmd\",\"cmd\":\"unsubscribe\",\"channels\":" + Quoted(topics) + "}";
    // The command is queued before the set is changed, so a refused send leaves the topics in
    // place and the caller can try again.
    if (Error e = ws->SendMsg(kWsText, cmd)) return e;
  }
  std::lock_guard lk(mu_);
  for (const auto& t : SplitTopics(topics)) scribleChannelsMap_.erase(t);
  return {};
}

// Each name is followed by a comma, as in "a,b,". SplitTopics drops the empty tail, so the result
// can be passed back in.
std::string WsHttpClt::GetSubscribleTopics() const {
  std::lock_guard lk(mu_);
  std::string s;
  for (const auto& t : scribleChannelsMap_) s += t + ",";
  return s;
}

// Runs inside OnConnect, while IsConnected is still false, so it calls SendMsg directly without
// that test. Topics "b" and "a" go out as the single list "a,b", and OnConnectedFunc runs once
// that command has been handed over.
void WsHttpClt::onWsConnected(WsClient& c) {
  std::string list;
  {
    std::lock_guard lk(mu_);  // a std::set walks in ascending order
    for (const auto& t : scribleChannelsMap_) list += (list.empty() ? "" : ",") + t;
  }
  if (!list.empty()) {
    (void)c.SendMsg(kWsText, SubscribeCommand(list));
    utils::Log().InfoTypef(LogTypeStr, msgs::kCltSubscribing, objectDNA, c.RemoteAddr(), list);
  }
  if (OnConnectedFunc) OnConnectedFunc(*this);
}

TopicFrame DecodeTopicFrame(const std::string& data) {
  TopicFrame f;
  auto parsed = wrapper::NewSVFromBuf(data);
  if (!parsed.ok() || !parsed.value->IsObject()) {
    f.text = parsed.ok() ? "not a JSON object" : parsed.err.Msg();
    return f;
  }
  SuperValue msg = *parsed.value;
  f.topic = msg.StringByName("__topic", "");
  if (f.topic.empty()) {
    f.text = msg.StringByName("channels", "");
    // A frame without a topic can still be the server's answer to a command:
    // {"code":0,"channels":"a","n":1} is a reply. A missing code reads as 0, so it is the channels
    // text that decides then.
    f.kind = msg.AsInt64("code", 0) == 0 && !f.text.empty() ? TopicFrame::kReply : TopicFrame::kNoTopic;
    return f;
  }
  f.kind = TopicFrame::kTopic;
  SuperValue m = msg.ValueByName("__msg");
  // {"__topic":"t","__msg":5} yields 5. When "__msg" is absent or null, the rest of the object is
  // the value, so {"__topic":"t","a":1} yields {"a":1}.
  if (m.HasNode() && m.Kind() != wrapper::SVKind::Null) {
    f.value = m.Variant();
    return f;
  }
  msg.RemoveKey("__topic");
  f.value = AnyFromJSON(msg);
  return f;
}

// Works on a copy of the hook, so the hook may itself call ConfigOnRecvTopic or the subscribe
// methods, which lock mu_. It runs on the receive loop, and a slow hook delays the next read.
// Without a hook, replies and bad frames are not logged either.
void WsHttpClt::onWsRecv(WsClient&, int type, const std::string& data) {
  TopicHook hook;
  {
    std::lock_guard lk(mu_);
    hook = onRecvTopic_;
  }
  if (!hook || type != kWsText) return;
  utils::PanicHandler([&] {
    TopicFrame f = DecodeTopicFrame(data);
    switch (f.kind) {
      case TopicFrame::kBad:
        utils::Log().WarnTypef(LogTypeStr, msgs::kCltBadData, utils::BufToHexStr(data, 0, " "), f.text);
        break;
      case TopicFrame::kReply:
        utils::Log().InfoTypef(LogTypeStr, msgs::kCltSubOk, objectDNA, f.text);
        break;
      case TopicFrame::kNoTopic:
        utils::Log().WarnTypef(LogTypeStr, msgs::kCltNoTopic, utils::BufToHexStr(data, 0, " "));
        break;
      case TopicFrame::kTopic:
        hook(*this, f.topic, f.value);
        break;
    }
  });
}

// ================================================================ server connection

WsSvrConn::WsSvrConn(std::shared_ptr<WsHttpService> o, WsLinkPtr conn, const whttp::Request* req)
    : owner(std::move(o)), conn_(std::move(conn)), req_(req) {
  // Reads conn_ rather than the parameter conn, which has already been moved from.
  remoteAddr_ = req && !req->RemoteAddr.empty() ? req->RemoteAddr : (conn_ ? conn_->RemoteAddr() : std::string());
}

// Gives null once onClose has taken conn_. The request belongs to the running HTTP handler, while
// shared pointers can keep this object longer, so req_ must not be handed out after that.
const whttp::Request* WsSvrConn::Request() const {
  std::lock_guard lk(mu_);
  return conn_ ? req_ : nullptr;
}

std::string WsSvrConn::LastWarning() const {
  std::lock_guard lk(mu_);
  return lastWarning_;
}

WsLinkPtr WsSvrConn::link() const {
  std::lock_guard lk(mu_);
  return conn_;
}

std::vector<std::string> WsSvrConn::Channels() const {
  std::lock_guard lk(mu_);
  return {channelMap_.begin(), channelMap_.end()};
}

// Strings and bytes go out unchanged, in a text frame in both cases. A type other than JSON,
// string or bytes is an error and nothing is sent. After onClose, link() is null and the send
// returns kNotConnected.
Error WsSvrConn::SendV(const Any& value) {
  if (auto sv = JSONFromAny(value)) return SendWsMessage(link(), kWsText, sv->AsJSONBytes(false));
  if (const auto* t = value.Get<std::string>()) return SendWsMessage(link(), kWsText, *t);
  if (const auto* b = value.Get<utils::Bytes>())
    return SendWsMessage(link(), kWsText, std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
  return utils::Errorf(msgs::kSvcUnknownSend, value);
}

// A single value is sent by itself; more are read as key and value pairs. {"code", 0, "n", 2}
// becomes {"code":0,"n":2}, and an odd last item is left out.
Error WsSvrConn::SendKVS(const utils::AnyList& kv) {
  if (kv.empty()) return NewError(msgs::kSvcNothingToSend);
  if (kv.size() == 1) return SendV(kv[0]);
  SuperValue o;
  for (size_t i = 0; i + 1 < kv.size(); i += 2) o.SetKeyValue(kv[i].Text(), kv[i + 1]);
  return SendV(AnyFromJSON(o));
}

// Returns how many topics were new: "a,b,a" on a fresh connection gives 2, and the same call again
// gives 0. The connection must be held by a shared_ptr, because it is passed to the center as the
// subscriber, and later unsubscribe calls name it the same way.
int WsSvrConn::SubscribleChannel(const std::string& topics) {
  auto svc = owner.lock();
  if (!svc) return 0;
  int n = 0;
  std::weak_ptr<WsSvrConn> w = weak_from_this();
  for (const auto& t : SplitTopics(topics)) {
    {
      std::lock_guard lk(mu_);
      if (!channelMap_.insert(t).second) continue;
    }
    utils::Log().DebugTypef(svc->LogTypeStr, msgs::kSvcSubscribed, t, remoteAddr_);
    svc->sc_->SubscribeChannel(
        t, Any(shared_from_this()),
        [w](const Any& sender, const std::string&, const Any&, const Any& data, const Any&, bool&) {
          auto c = w.lock();
          return c ? c->onChannelRecv(sender, data) : true;
        });
    ++n;
  }
  return n;
}

// Topics this connection does not hold are skipped and not counted. If the service is already
// gone, the local set is still updated.
int WsSvrConn::UnsubscribleChannel(const std::string& topics) {
  auto svc = owner.lock();
  int n = 0;
  for (const auto& t : SplitTopics(topics)) {
    {
      std::lock_guard lk(mu_);
      if (channelMap_.erase(t) == 0) continue;
    }
    if (svc) {
      utils::Log().DebugTypef(svc->LogTypeStr, msgs::kSvcUnsubscribed, t, remoteAddr_);
      svc->sc_->UnsubscribeChannel(t, Any(shared_from_this()));
    }
    ++n;
  }
  return n;
}

// Called by the center for each message on a subscribed topic. A closed link is no error here: the
// message is dropped and the result is still true. False is returned only for data that is not
// JSON, a string or bytes.
bool WsSvrConn::onChannelRecv(const Any& sender, const Any& data) {
  auto c = link();
  if (!c || c->Closed()) return true;
  std::string frame;
  if (auto sv = JSONFromAny(data)) {
    auto* from = sender.Probe<WsSvrConn>();
    // The sender is a connection only for frames that came from a client. DispatchMessage passes
    // an empty sender, so the service's own messages get no "from-addr".
    if (trans_attach_info.load() && from) {
      SuperValue copy = sv->Clone();  // the value is shared with the other subscribers
      copy.ForceByPath("info").SetKeyValue("from-addr", from->String());
      frame = copy.AsJSONBytes(false);
    } else {
      frame = sv->AsJSONBytes(false);
    }
  } else if (const auto* t = data.Get<std::string>()) {
    frame = *t;
  } else if (const auto* b = data.Get<utils::Bytes>()) {
    frame.assign(reinterpret_cast<const char*>(b->data()), b->size());
  } else {
    std::string line = utils::Sprintf(msgs::kSvcUnknownData, data);
    std::fwrite(line.data(), 1, line.size(), stderr);
    return false;
  }
  auto svc = owner.lock();
  if (Error e = SendWsMessage(c, kWsText, frame)) {
    std::lock_guard lk(mu_);
    lastWarning_ = utils::Sprintf(msgs::kSvcSendErr, utils::NowString(), e.Msg());
    return true;
  }
  if (svc && svc->monitor_SendSize_) svc->monitor_SendSize_->Delta(int64_t(frame.size()));
  return true;
}

// Takes the topics and the link out under the lock and uses them after releasing it. From then on
// link() is null, so late messages from the center are dropped. A second call finds no topics to
// remove and no link to close.
void WsSvrConn::onClose() {
  auto svc = owner.lock();
  std::vector<std::string> topics;
  {
    std::lock_guard lk(mu_);
    topics.assign(channelMap_.begin(), channelMap_.end());
    channelMap_.clear();
  }
  if (svc) {
    for (const auto& t : topics) svc->sc_->UnsubscribeChannel(t, Any(shared_from_this()));
    utils::Log().DebugTypef(svc->LogTypeStr, msgs::kSvcDisconnected, remoteAddr_);
  }
  WsLinkPtr c;
  {
    std::lock_guard lk(mu_);
    c = std::move(conn_);
  }
  if (c) c->Close();
}

// ================================================================ service

WsHttpService::WsHttpService(RegisterFunc reg, UnregisterFunc unreg)
    : handefun_(std::move(reg)), unhandlefun_(std::move(unreg)), sc_(utils::NewSubscribeCenterASync()) {
  sc_->ConfigASyncTaskDefaultMaxQueue(10240);
}

// Client frames with the topic "/cmd" reach onRecvCmd through this subscription. The callback is
// weak because the service owns sc_. The service must live in a shared_ptr, since onHttpHandle
// calls shared_from_this, which throws otherwise.
WsHttpServicePtr NewWsHttpServiceHandleEx(WsHttpService::RegisterFunc reg, WsHttpService::UnregisterFunc unreg) {
  auto s = std::make_shared<WsHttpService>(std::move(reg), std::move(unreg));
  std::weak_ptr<WsHttpService> w = s;
  // the service's own commands run in one queue of their own
  s->sc_->SubscribeChannel("/cmd", Any("wsservice_" + std::to_string(utils::NewObjectDNA())),
                           [w](const Any& sender, const std::string&, const Any&, const Any& data, const Any&, bool&) {
                             auto svc = w.lock();
                             return svc ? svc->onRecvCmd(sender, data) : true;
                           });
  return s;
}

void WsHttpService::ConfigAllowOrigins(std::vector<std::string> origins) {
  std::lock_guard lk(mu_);
  allowOrigins_ = std::move(origins);
}

std::vector<std::string> WsHttpService::AllowOrigins() const {
  std::lock_guard lk(mu_);
  return allowOrigins_;
}

void WsHttpService::ConfigSiteCheck(SiteCheck check) {
  std::lock_guard lk(mu_);
  siteCheck_ = std::move(check);
}

// The first result tells whether the path changed, the second carries a registration error. The
// old path is unregistered before the new one is registered, and an empty path only unregisters.
// The handler answers "not found" once the service is gone.
std::pair<bool, Error> WsHttpService::ConfigServiceUrl(const std::string& path) {
  std::string old;
  {
    std::lock_guard lk(mu_);
    if (path == ws_req_url_) return {false, {}};
    old = ws_req_url_;
    ws_req_url_ = path;
  }
  if (unhandlefun_ && !old.empty()) unhandlefun_(old);
  if (!path.empty() && handefun_) {
    std::weak_ptr<WsHttpService> w = weak_from_this();
    auto h = whttp::MakeHandler([w](whttp::ResponseWriter& rw, whttp::Request& r) {
      if (auto s = w.lock())
        s->onHttpHandle(rw, r);
      else
        whttp::NotFound(rw, r);
    });
    if (Error e = handefun_(path, h)) return {true, e};
  }
  return {true, {}};
}

// Only the path is unregistered; links already open keep running until their own read loop ends.
void WsHttpService::Close() {
  std::string p = ServiceURL();
  if (unhandlefun_ && !p.empty()) unhandlefun_(p);
}

std::string WsHttpService::ServiceURL() const {
  std::lock_guard lk(mu_);
  return ws_req_url_;
}

std::string WsHttpService::ExStatus() const { return sc_->StatusString(); }

void WsHttpService::ConfigMonitor(std::shared_ptr<utils::MonitorSpeedSizeRec> send,
                                  std::shared_ptr<utils::MonitorSpeedSizeRec> recv) {
  monitor_SendSize_ = std::move(send);
  monitor_RecvSize_ = std::move(recv);
}

// Returns either a link or an error. The header checks all come before Hijack, while a refusal can
// still be written as a normal HTTP answer.
std::pair<WsLinkPtr, Error> UpgradeWs(whttp::ResponseWriter& w, whttp::Request& r,
                                      const std::vector<std::string>& allow, const SiteCheck& site,
                                      utils::Duration idle) {
  // one Origin only: a check must not read one page while another sent it
  if (r.Hdr.Values("Origin").size() > 1) {
    whttp::Error(w, msgs::kSvcManyOrigins, 400);
    return {nullptr, NewError(msgs::kSvcManyOrigins)};
  }
  // one key of 16 bytes and version 13 (RFC 6455 4.2.1): of two, the stream
  // would answer one that the sender may not have meant
  const auto keys = r.Hdr.Values("Sec-WebSocket-Key");
  // No key or several keys become an error here, so they share the 400 answer with a key that does
  // not decode to 16 bytes.
  auto [key, keyErr] = keys.size() == 1 ? utils::Base64DecodePadded(keys[0]) : std::pair{utils::Bytes(), NewError("")};
  if (keyErr || key.size() != 16) {
    whttp::Error(w, msgs::kSvcBadKey, 400);
    return {nullptr, NewError(msgs::kSvcBadKey)};
  }
  const auto versions = r.Hdr.Values("Sec-WebSocket-Version");
  if (versions.size() > 1) {
    whttp::Error(w, msgs::kSvcManyVersions, 400);
    return {nullptr, NewError(msgs::kSvcManyVersions)};
  }
  if (versions.empty() || versions[0] != "13") {
    // Tells the caller which version would be accepted along with the 426.
    w.Hdr().Set("Sec-WebSocket-Version", "13");
    whttp::Error(w, msgs::kSvcBadVersion, 426);
    return {nullptr, NewError(msgs::kSvcBadVersion)};
  }
  const std::string origin = r.Hdr.Get("Origin");
  if (!ValidOrigin(origin)) {
    whttp::Error(w, msgs::kSvcNoOrigin, 403);
    return {nullptr, NewError(msgs::kSvcNoOrigin)};
  }
  std::string refused;
  if (!allow.empty()) {
    bool ok = false;
    for (const auto& o : allow) ok = ok || utils::ToLowerAscii(o) == utils::ToLowerAscii(origin);
    if (!ok) refused = utils::Sprintf(msgs::kSvcOriginRefused, origin);
  } else {
    // a page of another site must not talk for the host's own pages
    refused = site ? site(r) : utils::Sprintf(msgs::kSvcOriginRefused, origin);
  }
  if (!refused.empty()) {
    whttp::Error(w, refused, 403);
    return {nullptr, NewError(refused)};
  }
  std::string pending;
  // Fills pending with what was already read beyond the request. It is appended to raw below, so
  // frames sent right after the headers are not lost.
  int fd = w.Hijack(pending);
  // Tested apart from the general failure so that a full server answers 503 with a retry time
  // instead of 500.
  if (fd == whttp::kHijackAtCap) {
    w.Hdr().Set("Retry-After", "10");
    whttp::Error(w, msgs::kSvcAtCap, 503);
    return {nullptr, NewError(msgs::kSvcAtCap)};
  }
  if (fd < 0) {
    whttp::Error(w, msgs::kSvcNoHijack, 500);
    return {nullptr, NewError(msgs::kSvcNoHijack)};
  }
  // the stream answers the upgrade from the request as it came in
  std::string raw = r.Method + " " + r.RequestURI + " " + r.Proto + "\r\n";
  for (const auto& [k, v] : r.Hdr.Fields()) {
    // an Upgrade list may name other protocols with versions ("foo/1, websocket",
    // RFC 9110 7.8), which the stream's own check cannot read: it is given websocket alone
    bool ws = false;
    if (utils::ToLowerAscii(k) == "upgrade")
      utils::RangeStringSep(v, ',', [&](int, std::string_view item) {
        ws = ws || utils::ToLowerAscii(utils::TrimSpaceCRLF(item)) == "websocket";
        return true;
      });
    // "foo/1, websocket" is passed on as "websocket"; an Upgrade value without that item, like any
    // other header, keeps its text.
    raw += k + ": " + (ws ? std::string("websocket") : v) + "\r\n";
  }
  raw += "\r\n" + pending;
  auto accepted = AcceptWs(fd, raw, utils::kSecond * 10);
  if (accepted.first) accepted.first->SetIdleLimit(idle);
  return accepted;
}

// Occupies the calling thread for the life of the connection, which also keeps the request behind
// conn valid. The origin list and site check are copied first, so later changes affect only later
// upgrades.
void WsHttpService::onHttpHandle(whttp::ResponseWriter& w, whttp::Request& r) {
  SiteCheck site;
  std::vector<std::string> allow;
  {
    std::lock_guard lk(mu_);
    site = siteCheck_;
    allow = allowOrigins_;
  }
  auto upgraded = UpgradeWs(w, r, allow, site, utils::Duration(IdleNs.load()));
  if (upgraded.second) {
    utils::Log().DebugTypef(LogTypeStr, msgs::kSvcRecvErr, upgraded.second.Msg());
    return;
  }
  auto link = upgraded.first;  // a plain variable: the lambdas below capture it
  auto self = shared_from_this();
  auto conn = std::make_shared<WsSvrConn>(self, link, &r);
  online_.fetch_add(1);
  utils::PanicHandlerWithDebugString(msgs::kSvcHandleDebug, [&] {
    // A false result skips the read loop but leaves only this lambda, so the cleanup and counters
    // below still run.
    if (OnWsConnected && !OnWsConnected(*this, *conn)) return;
    for (;;) {
      int type = 0;
      std::string data;
      if (Error e = ReceiveMessage(link, type, data)) {
        utils::Log().DebugTypef(LogTypeStr, msgs::kSvcRecvErr, e.Msg());
        break;
      }
      if (monitor_RecvSize_) monitor_RecvSize_->Delta(int64_t(data.size()));
      onRecv(*conn, type, data);
    }
  });
  utils::PanicHandlerWithDebugString(msgs::kSvcHandleDebug, [&] { conn->onClose(); });
  // The local link keeps the object alive after onClose has moved conn_ out, so its closing reason
  // can still be read.
  if (link->ClosedIdle()) closedIdle_.fetch_add(1);
  if (link->ClosedOverBound()) closedOverBound_.fetch_add(1);
  online_.fetch_sub(1);
}

void WsHttpService::onRecv(WsSvrConn& c, int type, const std::string& data) {
  if (type != kWsText) return;
  utils::PanicHandler([&] {
    auto parsed = wrapper::NewSVFromBuf(data);
    if (!parsed.ok() || !parsed.value->IsObject()) {
      // Limits the log line: a frame of 200 bytes is shown as its first 127 and three dots.
      std::string shown = data.size() > 127 ? data.substr(0, 127) + "..." : data;
      std::string why = parsed.ok() ? "not a JSON object" : parsed.err.Msg();
      utils::Log().WarnTypef(LogTypeStr, msgs::kSvcBadData, shown, c.String(), why);
      return;
    }
    SuperValue msg = *parsed.value;
    std::string topic = msg.StringByName("__topic", "");
    if (topic.empty()) topic = "unkown";
    // An echo goes back to its sender alone, before the address is added, and is not passed to the
    // hooks or the center.
    if (topic == "__ECHO") {
      (void)c.SendV(AnyFromJSON(msg));
      return;
    }
    if (TransAttachInfoFlag.load()) msg.ForceByPath("__clients").SetKeyValue("from-addr", c.String());
    // This hook takes over completely, so a message, "/cmd" included, reaches the center only if
    // the hook passes it on. OnTransTopic is milder: it may return a replacement, and dispatch
    // goes ahead either way.
    if (OnTransTopicEx) {
      OnTransTopicEx(*this, c, topic, msg);
      return;
    }
    SuperValue out = msg;
    if (OnTransTopic)
      if (auto v = OnTransTopic(*this, c, topic, msg)) out = *v;
    // The connection travels as the sender, which lets onRecvCmd answer it and lets subscribers be
    // told its address.
    sc_->DispatchData(topic, Any(c.shared_from_this()), AnyFromJSON(out), Any());
  });
}

// Commands other than subscribe and unsubscribe get no answer. Replies carry no "__topic", which
// is how DecodeTopicFrame tells them from messages.
bool WsHttpService::onRecvCmd(const Any& sender, const Any& data) {
  // A "/cmd" message sent through DispatchMessage has no sender, so there is no connection to
  // change or answer.
  if (sender.IsNone()) {
    utils::Log().WarnTypef(LogTypeStr, "%s", msgs::kSvcNoSender);
    return true;
  }
  auto* c = sender.Probe<WsSvrConn>();
  auto cmd = JSONFromAny(data);
  if (!c || !cmd) return true;
  std::string name = cmd->StringByName("cmd", "");
  std::string channels = cmd->StringByName("channels", "");
  if (name == "subscribe") {
    int n = c->SubscribleChannel(channels);
    // Changes only when the field is present: 1 turns the sender addresses on, another number
    // turns them off.
    if (cmd->Exists("request-attach")) c->trans_attach_info.store(cmd->AsInt64("request-attach", 0) == 1);
    (void)c->SendKVS(
        {Any("code"), Any(0), Any("channels"), Any(channels), Any("n"), Any(n), Any("client-addr"), Any(c->String())});
  } else if (name == "unsubscribe") {
    int n = c->UnsubscribleChannel(channels);
    (void)c->SendKVS({Any("code"), Any(0), Any("channels"), Any(channels), Any("n"), Any(n)});
  }
  return true;
}

// Sends from the service itself, with no sender. A string is wrapped even if it holds JSON, so
// {"a":1} passed as text arrives as a string under "__msg".
void WsHttpService::DispatchMessage(const std::string& topic, const Any& value) {
  if (auto sv = JSONFromAny(value)) return DispatchMessage(topic, *sv);
  std::string text;
  if (const auto* t = value.Get<std::string>())
    text = WrapText(topic, *t);
  else
    text = WrapOther(topic, value);
  sc_->DispatchData(topic, Any(), Any(text), Any());
}

void WsHttpService::DispatchMessage(const std::string& topic, SuperValue& value) {
  if (!value.IsObject()) return DispatchMessage(topic, value.Variant());
  value.SetKeyValue("__topic", topic);
  // The object is turned into text once here, and each subscriber's onChannelRecv forwards that
  // text without serialising again. The caller's value keeps the added "__topic".
  sc_->DispatchData(topic, Any(), Any(value.AsJSONBytes(false)), Any());
}

}  // namespace prjhttpws
