#include "mnet/ASyncTcpClient.h"

#include "mnet/Socks5.h"

#include <thread>

#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"

namespace mnet {

using utils::Sprintf;

namespace {
std::pair<TcpConnPtr, Error> Dial(const DialFunc& hook, const std::string& addr, bool fallback,
                                  const std::string& socks5 = std::string()) {
  if (hook) {
    auto r = hook("tcp", addr);
    if (r.first || r.second || !fallback) return r;
  }
  if (!socks5.empty()) return DialSocks5(socks5, addr);
  return DialTcp("tcp", addr);
}

std::atomic<uint32_t> g_closeSN{0};
}  // namespace

// ---- ASyncTcpClient ---------------------------------------------------------

ASyncTcpClient::~ASyncTcpClient() { Stop(); }

void ASyncTcpClient::SetAddress(const std::string& addr) {
  std::lock_guard lk(mu_);
  remoteAddress_ = addr;
}

std::string ASyncTcpClient::GetAddress() const {
  std::lock_guard lk(mu_);
  return remoteAddress_;
}

Error ASyncTcpClient::LastConnectErr() const {
  std::lock_guard lk(mu_);
  return lastConnectErr_;
}

std::string ASyncTcpClient::LastDisMsg() const {
  std::lock_guard lk(mu_);
  return lastDisMsg_;
}

void ASyncTcpClient::SetDisMsg(const std::string& s) {
  std::lock_guard lk(mu_);
  lastDisMsg_ = s;
}

TcpConnPtr ASyncTcpClient::CurConn() const {
  std::lock_guard lk(mu_);
  return conn_;
}

size_t ASyncTcpClient::QueuedCount() const {
  std::lock_guard lk(mu_);
  return sendQueue_ ? sendQueue_->Size() : 0;
}

void ASyncTcpClient::Start() {
  int32_t expect = 0;
  if (!startflag_.compare_exchange_strong(expect, 1)) {
    utils::Log().Warnf("连接已经打开！请勿重复启动");
    return;
  }
  start_t_.store(NowNs());
  isTerminated_.store(false);
  connected_.store(false);
  if (UseQueueSend) {
    std::lock_guard lk(mu_);
    size_t places = size_t(std::max(sendQueueSize, 1024)) + 1;  // room for the wake-up item
    if (!sendQueue_ || sendQueue_->Cap() < places)
      sendQueue_ = std::make_shared<utils::BlockingQueue<std::shared_ptr<Bytes>>>(places);
    while (sendQueue_->TryPop()) {
    }
    closeWg_.Add(1);
    utils::SpawnGuarded([this] { SendLoop(); });
  }
  closeWg_.Add(1);
  utils::SpawnGuarded([this] { RecvLoop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ASyncTcpClient::Stop() {
  isTerminated_.store(true);
  int32_t expect = 1;
  if (!startflag_.compare_exchange_strong(expect, 0)) {
    if (expect == 0) utils::Log().Debugf("[%d]连接尚未开启", object_id);
    return;
  }
  stop_t_.store(NowNs());
  if (UseQueueSend) {
    std::shared_ptr<utils::BlockingQueue<std::shared_ptr<Bytes>>> q;
    {
      std::lock_guard lk(mu_);
      q = sendQueue_;
    }
    if (q) q->TryPush(nullptr);
  }
  SetDisMsg("主动关闭连接");
  utils::Log().Debugf("[%d][%s]主动关闭连接", object_id, GetAddress());
  DisconnectStep();
  wait_.Wake();
  closeWg_.Wait();
}

void ASyncTcpClient::BreakConnect() {
  if (!IsConnected()) return;
  if (auto c = CurConn()) c->Close();
}

void ASyncTcpClient::DisconnectStep() {
  if (auto c = CurConn()) c->Close();
  if (!connected_.load()) return;
  int32_t expect = 0;
  if (!workingflag_.compare_exchange_strong(expect, 1)) return;
  if (connected_.load()) {
    if (OnDisconnected) OnDisconnected(*this);
    connected_.store(false);
    disTime_.store(NowNs());
  }
  workingflag_.store(0);
}

void ASyncTcpClient::RecvLoop() {
  struct Out {
    ASyncTcpClient* c;
    ~Out() {
      utils::Log().Debugf("[%d][%s]循环接收任务工作退出！", c->object_id, c->GetAddress());
      c->closeWg_.Done();
    }
  } out{this};
  auto stop = [this] { return isTerminated_.load(); };
  for (;;) {
    if (!connected_.load()) {
      if (isTerminated_.load()) return;
      int64_t dis = disTime_.load();
      if (dis == 0 || NowNs() - dis >= reconnectInterval.ns) {
        std::string addr;
        {
          std::lock_guard lk(mu_);
          lastConnectErr_ = Error();
          lastDisMsg_.clear();
          addr = remoteAddress_;
        }
        if (!addr.empty() && (!BeforeConnectCb || BeforeConnectCb(*this))) {
          auto [c, e] = Dial(DailCb, addr, false);
          if (!e && !c) e = utils::NewError("dial gave no connection");
          if (!e) {
            {
              std::lock_guard lk(mu_);
              if (isTerminated_.load()) {
                c->Close();
                return;
              }
              conn_ = c;
            }
            // the receive clock restarts before the flag is seen, or a timeout
            // check in between would measure from the last connection's data
            lastRecvTime_.store(NowNs());
            connected_.store(true);
            if (OnConnected) OnConnected(*this);
            continue;
          }
          utils::Log().Debugf(" [%d][%s]连接出现异常：%v", object_id, addr, e);
          {
            std::lock_guard lk(mu_);
            lastConnectErr_ = e;
          }
          if (OnConnectFail) OnConnectFail(*this);
        }
      }
      wait_.Sleep(utils::kSecond, stop);
      continue;
    }
    if (isTerminated_.load()) {
      DisconnectStep();
      return;
    }
    TcpConnPtr c = CurConn();
    Bytes buf(RecvBlockSize ? RecvBlockSize : 1);
    auto [n, e] = c ? c->Read(buf.data(), buf.size()) : std::pair<size_t, Error>{0, utils::NewError(kClosedConnText)};
    if (!e) {
      if (isTerminated_.load()) continue;
      buf.resize(n);
      lastRecvTime_.store(NowNs());
      if (OnRecvBuffer) OnRecvBuffer(*this, std::move(buf));
      continue;
    }
    {
      std::lock_guard lk(mu_);
      if (lastDisMsg_.empty()) lastDisMsg_ = Sprintf(" 接受数据时出现了异常: %s", e.Msg());
    }
    utils::Log().Debugf("[%d][%s]处理接受时出现了异常:%s", object_id, GetAddress(), e.Msg());
    DisconnectStep();
    if (isTerminated_.load()) return;
  }
}

void ASyncTcpClient::SendLoop() {
  struct Out {
    ASyncTcpClient* c;
    ~Out() {
      utils::Log().Debugf("[%d][%s]循环发送任务工作退出！", c->object_id, c->GetAddress());
      c->closeWg_.Done();
    }
  } out{this};
  std::shared_ptr<utils::BlockingQueue<std::shared_ptr<Bytes>>> q;
  {
    std::lock_guard lk(mu_);
    q = sendQueue_;
  }
  auto stop = [this] { return isTerminated_.load(); };
  for (;;) {
    if (!connected_.load()) {
      if (isTerminated_.load()) return;
      wait_.Sleep(utils::kSecond, stop);
      continue;
    }
    auto item = q->PopUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    if (!item) continue;
    if (!*item) return;
    if (auto c = CurConn()) {
      auto [n, e] = c->Write(**item);
      (void)n;
      if (e) {
        utils::Log().Debugf("[%d][%s]处理发送数据时出现了异常:%s", object_id, GetAddress(), e.Msg());
        if (connected_.load()) c->Close();
      }
    }
  }
}

int64_t ASyncTcpClient::PostSendBuffer(Bytes buf) {
  if (!connected_.load()) {
    utils::Log().Debugf("连接(%s)已经断开，不投递到发送队列！", GetAddress());
    return 0;
  }
  if (!UseQueueSend) {
    TcpConnPtr c = CurConn();
    size_t n = 0;
    if (c) {
      auto r = c->Write(buf);
      n = r.first;
      if (r.second) {
        utils::Log().Infof("%s 处理发送数据时出现了异常:%v", c->RemoteAddr(), r.second);
        c->Close();
      }
    }
    sendBytes_.fetch_add(int64_t(n));
    lastSendTime_.store(NowNs());
    return int64_t(n);
  }
  std::shared_ptr<utils::BlockingQueue<std::shared_ptr<Bytes>>> q;
  {
    std::lock_guard lk(mu_);
    q = sendQueue_;
  }
  int64_t len = int64_t(buf.size());
  if (q && q->Size() < size_t(sendQueueSize) && q->TryPush(std::make_shared<Bytes>(std::move(buf)))) return len;
  TcpConnPtr c = CurConn();
  utils::Log().Infof("%s 处理发送数据时出现了异常:发送队列堆积[%d]", c ? c->RemoteAddr() : GetAddress(), sendQueueSize);
  return 0;
}

void ASyncTcpClient::SendBufferDirect(ByteView b) {
  utils::PanicHandlerWithPrint([&] {
    if (!connected_.load()) {
      utils::Log().Warnf("尚未成功建立连接(%s)，数据包丢弃!", GetAddress());
      return;
    }
    TcpConnPtr c = CurConn();
    if (!c) {
      utils::Log().Infof("连接(%s)不存在,或者尚未建立,数据包丢弃!", GetAddress());
      return;
    }
    auto [n, e] = c->Write(b);
    if (e) {
      utils::Log().Infof("%s 处理发送数据时出现了异常:%v", c->RemoteAddr(), e);
      return;
    }
    sendBytes_.fetch_add(int64_t(n));
    lastSendTime_.store(NowNs());
  });
}

bool ASyncTcpClient::CheckSendTimeOut(int64_t secs) const {
  int64_t t = lastSendTime_.load();
  if (!connected_.load() || t == 0) return false;
  return (NowNs() - t) / 1'000'000'000 > secs;
}

bool ASyncTcpClient::CheckRecvTimeOut(int64_t secs) const {
  int64_t t = lastRecvTime_.load();
  if (!connected_.load() || t == 0) return false;
  return (NowNs() - t) / 1'000'000'000 > secs;
}

bool ASyncTcpClient::CheckBreakConnectIfTimeOut(int64_t secs) {
  if (!(CheckSendTimeOut(secs) && CheckRecvTimeOut(secs))) return false;
  BreakConnect();
  return true;
}

bool ASyncTcpClient::CheckBreakConnectIfRecvTimeOut(int64_t secs) {
  if (!CheckRecvTimeOut(secs)) return false;
  BreakConnect();
  return true;
}

// ---- ASyncTcpClientEx -------------------------------------------------------

struct ASyncTcpClientEx::Life {
  std::mutex mu;
  ASyncTcpClientEx* client;
};

ASyncTcpClientEx::ASyncTcpClientEx() : life_(std::make_shared<Life>()) { life_->client = this; }

ASyncTcpClientEx::~ASyncTcpClientEx() {
  Stop();
  std::lock_guard lk(life_->mu);
  life_->client = nullptr;
}

void ASyncTcpClientEx::SetAddress(const std::string& addr) {
  std::lock_guard lk(mu_);
  remoteAddress_ = addr;
}

void ASyncTcpClientEx::SetSocks5Proxy(const std::string& proxyAddr) {
  std::lock_guard lk(mu_);
  socks5Proxy_ = proxyAddr;
}

std::string ASyncTcpClientEx::Socks5Proxy() const {
  std::lock_guard lk(mu_);
  return socks5Proxy_;
}

Error ASyncTcpClientEx::LastConnectErr() const {
  std::lock_guard lk(mu_);
  return lastConnectErr_;
}

std::string ASyncTcpClientEx::LastDisMsg() const {
  std::lock_guard lk(mu_);
  return lastDisMsg_;
}

TcpConnPtr ASyncTcpClientEx::CurConn() const {
  std::lock_guard lk(mu_);
  return conn_;
}

std::string ASyncTcpClientEx::GetRemoteAddress() const {
  std::lock_guard lk(mu_);
  if (Connected() && conn_) return conn_->RemoteAddr();
  return remoteAddress_;
}

void ASyncTcpClientEx::Start() {
  int32_t expect = 0;
  if (!startflag_.compare_exchange_strong(expect, 1)) {
    utils::Log().Warnf("连接已经打开！请勿重复启动");
    return;
  }
  start_t_.store(NowNs());
  isTerminated_.store(false);
  closeWg_.Add(1);
  utils::SpawnGuarded([this] { RecvLoop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ASyncTcpClientEx::Stop() {
  isTerminated_.store(true);
  int32_t expect = 1;
  if (!startflag_.compare_exchange_strong(expect, 0)) return;
  stop_t_.store(NowNs());
  if (utils::DebugMode.load() == 1)
    RequestDisconnect(Sprintf("连接请求关闭, sn:%d", ++g_closeSN));
  else
    RequestDisconnect("连接请求关闭");
  wait_.Wake();
  closeWg_.Wait();
}

void ASyncTcpClientEx::RequestDisconnect(const std::string& reason) {
  TcpConnPtr c;
  {
    std::lock_guard lk(mu_);
    if (!conn_) return;
    int32_t expect = 1;
    if (!connectflag_.compare_exchange_strong(expect, 0)) return;
    lastDisMsg_ = Sprintf("[%s]%s", utils::DateTimeStringForShortShow(Time::Now()), reason);
    c = conn_;
  }
  c->Close();
}

void ASyncTcpClientEx::RecvLoop() {
  struct Out {
    ASyncTcpClientEx* c;
    ~Out() { c->closeWg_.Done(); }
  } out{this};
  auto stop = [this] { return isTerminated_.load(); };
  auto pause = [&] {
    if (RecvInterval.ns > 0) wait_.Sleep(RecvInterval, stop);
  };
  for (;;) {
    TcpConnPtr c = CurConn();
    if (!c && !isTerminated_.load()) {
      int64_t dis = disTime_.load();
      bool attempt = !(dis != 0 && NowNs() - dis < reconnectInterval.ns);
      if (attempt && BeforeConnectCb && !BeforeConnectCb(*this)) attempt = false;
      if (attempt) {
        std::string addr, socks5;
        {
          std::lock_guard lk(mu_);
          addr = remoteAddress_;
          socks5 = socks5Proxy_;
        }
        auto [nc, e] = Dial(DailCb, addr, true, socks5);
        if (!e && !nc) e = utils::NewError("dial gave no connection");
        if (!e) {
          std::lock_guard lk(mu_);
          if (isTerminated_.load()) {
            nc->Close();
          } else {
            conn_ = nc;
            c = nc;
            // the times before the flag: a timeout check that sees the flag
            // must not measure from the connection before
            connectTime_.store(NowNs());
            lastRecvTime_.store(0);
            connectflag_.store(1);
          }
        }
        if (c) {
          if (OnConnected) OnConnected(*this);
        } else if (e) {
          ErrEvent(e, 3);
          {
            std::lock_guard lk(mu_);
            lastConnectErr_ = e;
          }
          if (OnConnectFail) OnConnectFail(*this);
        }
      }
    }
    if (!c) {
      if (isTerminated_.load()) return;
      wait_.Sleep(utils::kSecond, stop);
      continue;
    }
    Bytes buf(RecvBlockSize ? RecvBlockSize : 1);
    auto [n, e] = c->Read(buf.data(), buf.size());
    if (e) {
      ErrEvent(e, 1);
      if (OnDisconnected) OnDisconnected(*this);
      RequestDisconnect(Sprintf("接收数据出现异常:%s", e.Msg()));
      c->Close();
      {
        std::lock_guard lk(mu_);
        if (conn_ == c) conn_.reset();
        connectflag_.store(0);
      }
      disTime_.store(NowNs());
      if (isTerminated_.load()) return;
      wait_.Sleep(utils::kSecond, stop);
      pause();
      continue;
    }
    if (isTerminated_.load()) {
      RequestDisconnect("任务终止,请求断线");
      continue;
    }
    buf.resize(n);
    lastRecvTime_.store(NowNs());
    if (OnRecvBuffer) OnRecvBuffer(*this, std::move(buf));
    pause();
  }
}

void ASyncTcpClientEx::WriteQueued(const Bytes& b) {
  TcpConnPtr c = CurConn();
  if (!IsActive() || !c) {
    ErrEvent(utils::NewError("连接已经被关闭"), 2);
    return;
  }
  closeWg_.Add(1);
  auto [n, e] = c->Write(b);
  if (e) {
    ErrEvent(e, 2);
    RequestDisconnect(e.Msg());
  } else {
    sendBytes_.fetch_add(int64_t(n));
    lastSendTime_.store(NowNs());
  }
  closeWg_.Done();
}

int64_t ASyncTcpClientEx::PostSendBuffer(Bytes buf) {
  if (!IsActive()) {
    utils::Log().Debugf("连接(%s)已经断开，不投递到发送队列！", GetRemoteAddress());
    return 0;
  }
  int64_t len = int64_t(buf.size());
  if (UseQueueSend) {
    auto data = std::make_shared<Bytes>(std::move(buf));
    std::weak_ptr<Life> w = life_;
    Error e = utils::DefaultWorkers().PostTaskFunc(utils::Any(object_id), [w, data] {
      auto life = w.lock();
      if (!life) return;
      std::lock_guard lk(life->mu);
      if (life->client) life->client->WriteQueued(*data);
    });
    if (e) {
      // a refused post would lose the bytes without a word
      ErrEvent(e, 2);
      return 0;
    }
    return len;
  }
  TcpConnPtr c = CurConn();
  if (!c) {
    ErrEvent(utils::NewError("连接已经被关闭"), 2);
    return 0;
  }
  auto [n, e] = c->Write(buf);
  if (e) {
    ErrEvent(e, 2);
    RequestDisconnect(e.Msg());
  }
  sendBytes_.fetch_add(int64_t(n));
  lastSendTime_.store(NowNs());
  return int64_t(n);
}

void ASyncTcpClientEx::SendBufferDirect(ByteView b) {
  utils::PanicHandlerWithPrint([&] {
    TcpConnPtr c = CurConn();
    if (!c) {
      ErrEvent(utils::NewError("连接已经被关闭"), 2);
      return;
    }
    auto [n, e] = c->Write(b);
    if (e) {
      ErrEvent(e, 2);
      return;
    }
    sendBytes_.fetch_add(int64_t(n));
    lastSendTime_.store(NowNs());
  });
}

bool ASyncTcpClientEx::RefTimedOut(int64_t ref, int64_t secs, const Time& now) const {
  if (!Connected()) return false;
  int64_t con = connectTime_.load();
  if (ref == 0 || ref < con) ref = con;
  return (now.UnixNanos() - ref) / 1'000'000'000 > secs;
}

int64_t ASyncTcpClientEx::RecvRef() const {
  int64_t ref = lastRecvTime_.load(), con = connectTime_.load();
  return (ref == 0 || ref < con) ? con : ref;
}

bool ASyncTcpClientEx::CheckSendTimeOutAt(int64_t secs, const Time& now) const {
  return RefTimedOut(lastSendTime_.load(), secs, now);
}

bool ASyncTcpClientEx::CheckRecvTimeOutAt(int64_t secs, const Time& now) const {
  return RefTimedOut(lastRecvTime_.load(), secs, now);
}

std::string ASyncTcpClientEx::CheckRecvTimeOutReasonAt(int64_t secs, const Time& now) const {
  if (!CheckRecvTimeOutAt(secs, now)) return "";
  int64_t ref = RecvRef();
  return Sprintf("超时[%d s](%s)未收到数据", (now.UnixNanos() - ref) / 1'000'000'000,
                 utils::DateTimeStringForShortShow(NsTime(ref)));
}

bool ASyncTcpClientEx::CheckBreakConnectIfTimeOutAt(int64_t secs, const Time& now) {
  if (!(CheckSendTimeOutAt(secs, now) && CheckRecvTimeOutAt(secs, now))) return false;
  RequestDisconnect("超时没有数据请求断线");
  return true;
}

bool ASyncTcpClientEx::CheckBreakConnectIfRecvTimeOutAt(int64_t secs, const Time& now) {
  if (!CheckRecvTimeOutAt(secs, now)) return false;
  RequestDisconnect("接收数据超时...");
  return true;
}

std::string ASyncTcpClientEx::GetWorkTimeInfo() const {
  auto sh = [](int64_t ns) { return utils::DateTimeStringForShortShow(NsTime(ns)); };
  int64_t st = start_t_.load(), sp = stop_t_.load();
  if (IsActive()) {
    if (sp != 0) return Sprintf("->[%s] [%s]->[NOW]", sh(sp), sh(st));
    return Sprintf("[%s]->[NOW]", sh(st));
  }
  if (st != 0) return Sprintf(" %s->[%s]", sh(st), sh(sp));
  return "";
}

}  // namespace mnet
