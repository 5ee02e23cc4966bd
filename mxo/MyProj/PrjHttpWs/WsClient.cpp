/*
 * Keeps one websocket link alive: Start loops on the calling thread, dials through checkConnect,
 * hands messages to OnRecv and dials again after a failure until Stop. A disconnect request from
 * another thread only closes the link; the loop's read then fails, and the loop itself drops conn_
 * and redials. Sends and pings go to the shared workers under one group name, while two timer
 * tasks queue the pings and test for silence. mu_ guards conn_ and the strings, and the hooks are
 * called without it held.
 */
#include "MyProj/PrjHttpWs/WsClient.h"

#include <chrono>
#include <thread>

#include "MyProj/PrjHttpWs/WsTexts.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"

namespace prjhttpws {

using utils::Error;
using utils::NewError;

// ---------------------------------------------------------------- WsConnEx

WsConnEx::WsConnEx(WsLinkPtr c) : conn_(std::move(c)) {
  touch();
  if (conn_) conn_->OnControlFrame = [t = lastRecvNs_] { t->store(utils::Time::Now().UnixNanos()); };
}

void WsConnEx::touch() { lastRecvNs_->store(utils::Time::Now().UnixNanos()); }

WsLinkPtr WsConnEx::Conn() const {
  std::lock_guard lk(mu_);
  return conn_;
}

Error WsConnEx::ReceiveMessage(int& type, std::string& data) {
  auto c = Conn();
  if (!c) return NewError(msgs::kNotConnected);
  Error e = c->Read(type, data);
  if (!e) touch();
  return e;
}

Error WsConnEx::SendWsMessage(int type, std::string_view data) {
  uint32_t expect = 0;
  // A second writer gets the error at once instead of waiting. Reset is created only after the
  // exchange succeeds, so the loser cannot clear the winner's flag.
  if (!sendingflag.compare_exchange_strong(expect, 1)) return NewError(msgs::kReentered);
  struct Reset {
    std::atomic<uint32_t>& f;
    ~Reset() { f.store(0); }
  } reset{sendingflag};
  auto c = Conn();
  if (!c) return NewError(msgs::kNotConnected);
  return c->Write(type, data);
}

bool WsConnEx::CheckTimeOut(utils::Duration d) const {
  // Silence of exactly d does not count as a timeout yet.
  return utils::Time::Now().UnixNanos() - lastRecvNs_->load() > d.ns;
}

void WsConnEx::Close() {
  WsLinkPtr c;
  {
    std::lock_guard lk(mu_);
    c = conn_;
  }
  if (c) c->Close();
}

// ---------------------------------------------------------------- free functions

Error ReceiveMessage(const WsLinkPtr& c, int& type, std::string& data) {
  if (!c) return NewError(msgs::kNotConnected);
  return c->Read(type, data);
}

Error SendWsMessage(const WsLinkPtr& c, int type, std::string_view data) {
  if (!c) return NewError(msgs::kNotConnected);
  return c->Write(type, data);
}

std::string WsOriginFromUrl(const std::string& url) {
  std::string scheme = "http://", rest = url;
  if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else if (url.rfind("wss://", 0) == 0) {
    scheme = "https://";
    rest = url.substr(6);
  }
  return scheme + rest.substr(0, rest.find('/'));
}

// ---------------------------------------------------------------- WsClient

WsClient::WsClient() : objDNA(utils::NewObjectDNA()) {}

std::string WsClient::groupId() const { return "wsclient_" + std::to_string(objDNA); }

bool WsClient::ConfigWsReqUrl(const std::string& url, const std::string& origin) {
  bool changed = false;
  {
    std::lock_guard lk(mu_);
    if (url != ws_req_url_) {
      ws_req_url_ = url;
      changed = true;
    }
    std::string o = origin.empty() ? WsOriginFromUrl(url) : origin;
    if (o != origin_url_) {
      origin_url_ = o;
      changed = true;
    }
  }
  // Must run after the lock is released, because requestDisconnect takes mu_ itself and the mutex
  // is not recursive. A running loop then redials with the new values.
  if (changed) RequestDisconnect(msgs::kParamChanged);
  return changed;
}

std::string WsClient::GetWsReqUrl() const {
  std::lock_guard lk(mu_);
  return ws_req_url_;
}
std::string WsClient::GetOriginUrl() const {
  std::lock_guard lk(mu_);
  return origin_url_;
}
std::string WsClient::RemoteAddr() const {
  std::lock_guard lk(mu_);
  return connected_remote_addr_;
}
std::string WsClient::DisMsg() const {
  std::lock_guard lk(mu_);
  return dismsg_;
}
WsConnExPtr WsClient::Conn() const {
  std::lock_guard lk(mu_);
  return conn_;
}

// Returns true at once while conn_ is set, so the loop dials only after a drop. The dial works on
// copies of the URLs, leaving mu_ free while it blocks.
bool WsClient::checkConnect() {
  if (Conn()) return true;
  std::string url, origin;
  {
    std::lock_guard lk(mu_);
    url = ws_req_url_;
    origin = origin_url_;
  }
  auto fail = [&](const Error& e, const std::string& debugText) {
    {
      std::lock_guard lk(mu_);
      connected_remote_addr_.clear();
    }
    if (OnConnectErr)
      OnConnectErr(*this, e);
    else
      utils::Log().DebugTypef(LogType, "%s", debugText);
    return false;
  };
  if (url.empty()) return fail(NewError(msgs::kNoUrl), msgs::kNoUrl);
  auto [link, err] = DialWs(url, origin, DialTimeout);
  if (err) return fail(err, utils::Sprintf(msgs::kDialErr, url, err.Msg()));
  auto c = std::make_shared<WsConnEx>(link);
  {
    std::lock_guard lk(mu_);
    conn_ = c;
    connected_remote_addr_ = link->RemoteAddr();
  }
  // The hook runs with conn_ set but connected_ still 0: SendMsg already works inside it, while
  // IsConnected still says false.
  if (OnConnect) OnConnect(*this);
  conn_n_.fetch_add(1);
  closeflag.store(0);
  connected_.store(1);
  return true;
}

// Acts only on a link that reached connected_ 1, so OnDis pairs with a completed connect. OnDis
// runs before conn_ is reset and can still read the connection.
void WsClient::onClose() {
  if (!Conn() || connected_.load() == 0) return;
  if (OnDis) OnDis(*this);
  connected_.store(0);
  std::lock_guard lk(mu_);
  conn_.reset();
}

void WsClient::Start() {
  int32_t expect = 0;
  if (!startflag.compare_exchange_strong(expect, 1)) {
    utils::Log().WarnTypef(LogType, msgs::kAlreadyStarted, GetWsReqUrl());
    return;
  }
  // Runs on every way out of Start. startflag is cleared last, so WaitFor reports the end only
  // after OnDis has returned.
  struct Reset {
    WsClient& c;
    ~Reset() {
      c.onClose();
      c.startflag.store(0);
    }
  } reset{*this};
  terminated_.store(0);
  while (terminated_.load() != 1) {
    if (!checkConnect()) {
      std::unique_lock lk(sleepMu_);
      sleepCv_.wait_for(lk, std::chrono::nanoseconds(RetryAfter.ns), [this] { return terminated_.load() == 1; });
      continue;
    }
    if (terminated_.load() == 1) break;  // Stop came while dialling
    auto c = Conn();
    int type = 0;
    std::string data;
    if (Error e = c->ReceiveMessage(type, data)) {
      RequestDisconnect(utils::Sprintf(msgs::kRecvErr, e.Msg()));
      // a connection that ended before it counted as made (closed inside
      // OnConnect) is given up here as well
      if (connected_.load() == 0) {
        std::lock_guard lk(mu_);
        conn_.reset();
      }
      onClose();
      continue;
    }
    if (Monitor_RecvSize) Monitor_RecvSize->Delta(int64_t(data.size()));
    if (OnRecv) OnRecv(*this, type, data);
  }
}

void WsClient::Stop() {
  terminated_.store(1);
  pingktaskflag.store(0);
  {
    // terminated_ is set before this lock is taken, so the loop either sees it in its wait
    // predicate or is already waiting and gets the notify. Without the lock the wake could be lost
    // and a full RetryAfter slept through.
    std::lock_guard lk(sleepMu_);
    sleepCv_.notify_all();
  }
  RequestDisconnect(msgs::kStopService);
}

// Polls every 100 ms, so it may overrun the timeout by about that much. It is also true for a
// client that was never started.
bool WsClient::WaitFor(utils::Duration timeout) {
  auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout.ns);
  for (;;) {
    if (startflag.load() == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void WsClient::RequestDisconnect(const std::string& reason) { requestDisconnect(reason, nullptr); }

void WsClient::requestDisconnect(const std::string& reason, const WsConnEx* only) {
  auto c = Conn();
  if (!c || (only && c.get() != only)) return;
  int32_t expect = 0;
  // The first reason wins: the read error that follows a Stop finds closeflag at 1 and leaves
  // dismsg_ alone. checkConnect clears the flag for the next link.
  if (closeflag.compare_exchange_strong(expect, 1)) {
    std::lock_guard lk(mu_);
    dismsg_ = '[' + utils::NowString() + "]" + reason;
  }
  c->Close();
}

// An empty error means queued, not written; a later write failure reaches OnSendErr and drops the
// link. The client must be owned by a shared_ptr, or the weak pointer is empty and the task skips
// the hooks.
Error WsClient::SendMsg(int type, std::string data) {
  auto c = Conn();
  if (!c) return NewError(msgs::kNotConnectedYet);
  std::weak_ptr<WsClient> wself = weak_from_this();
  Error e = utils::DefaultWorkers().PostTaskFunc(groupId(), [wself, c, type, data = std::move(data)] {
    auto self = wself.lock();
    Error err = c->SendWsMessage(type, data);
    if (!self) return;
    if (err) {
      if (self->OnSendErr) self->OnSendErr(*self, type, data, err);
      // a send queued on a connection that has since been replaced fails on
      // the old one: the new one stays (it was dropped, and the client redialled again)
      self->requestDisconnect(utils::Sprintf(msgs::kSendErr, err.Msg()), c.get());
    }
    if (self->Monitor_SendSize) self->Monitor_SendSize->Delta(int64_t(data.size()));
    if (self->OnSent) self->OnSent(*self, type, data);
  });
  // a refused post would be a write lost while the caller saw success
  if (e) return utils::Errorf(msgs::kPostRefused, e.Msg());
  return {};
}

void WsClient::CheckStartPingTask() {
  int32_t expect = 0;
  if (!pingktaskflag.compare_exchange_strong(expect, 1)) return;
  std::weak_ptr<WsClient> wself = weak_from_this();
  const std::string group = groupId();
  utils::AddTaskFxiedInterval(std::to_string(objDNA) + "_WS_PING", PingInterval, [wself, group] {
    auto self = wself.lock();
    if (!self) return false;
    if (self->connected_.load() == 1 && self->Conn()) {
      (void)utils::DefaultWorkers().PostTaskFunc(group, [wself] {
        // a failed ping is left to the silence test
        if (auto s = wself.lock())
          if (auto c = s->Conn()) (void)c->SendPingMessage();
      });
    }
    return self->pingktaskflag.load() == 1;
  });
  // The test runs one PongTimeout apart, so a drop can come later than the limit. With tests at 30
  // s and 60 s and the last frame at 1 s, the first sees 29 s and passes, the second sees 59 s and
  // disconnects.
  utils::AddTaskFxiedInterval(std::to_string(objDNA) + "_WS_PONG", PongTimeout, [wself] {
    auto self = wself.lock();
    if (!self) return false;
    auto c = self->Conn();
    if (c && self->connected_.load() == 1 && c->CheckTimeOut(self->PongTimeout))
      self->RequestDisconnect(msgs::kPongTimeout);
    return self->pingktaskflag.load() == 1;
  });
}

}  // namespace prjhttpws
