#include "mnet/TcpServer.h"

#include <algorithm>
#include <thread>

#include "utils/DefaultTimeWheel.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"

namespace mnet {

using utils::Sprintf;

namespace {
constexpr int64_t kDrainCapNs = 200'000'000;
// the server whose receive loop runs on this thread
thread_local const TcpServer* tls_recvServer = nullptr;
}

// ---- connection -------------------------------------------------------------

TcpServerClientConnection::TcpServerClientConnection(TcpConnPtr conn, const std::shared_ptr<TcpServer>& owner)
    : SendMonitor(utils::NewMonitorSpeedSizeRec()),
      RecvMonitor(utils::NewMonitorSpeedSizeRec()),
      handle_(utils::NewObjectDNA()),
      conn_(std::move(conn)),
      owner_(owner),
      ownerId_(owner->id_),
      sendQueue_(utils::NewMemBlockSyncListEx(owner->memPool_, TcpServer::kQueueHardLimit)),
      remoteAddr_(conn_->RemoteAddr()) {
  if (owner->MonitorFlag > 0) {
    monitored_ = true;
    utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(Sprintf("%s_%d_recv", ownerId_, handle_)), RecvMonitor);
    utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(Sprintf("%s_%d_send", ownerId_, handle_)), SendMonitor);
  }
}

TcpServerClientConnection::~TcpServerClientConnection() = default;

bool TcpServerClientConnection::MarkClosed(const std::string& reason) {
  int32_t expect = 0;
  if (!closeFlag_.compare_exchange_strong(expect, 1)) return false;
  std::lock_guard lk(mu_);
  disReason_ = reason;
  return true;
}

void TcpServerClientConnection::RequestDisconnect(const std::string& reason) {
  MarkClosed(reason);
  conn_->Close();
}

std::string TcpServerClientConnection::GetDisReason() const {
  std::lock_guard lk(mu_);
  return disReason_;
}

utils::Any TcpServerClientConnection::GetTag() const {
  std::lock_guard lk(mu_);
  return tag_;
}

void TcpServerClientConnection::SetTag(utils::Any v) {
  std::lock_guard lk(mu_);
  tag_ = std::move(v);
}

void TcpServerClientConnection::SetLastWarning(std::string w) {
  std::lock_guard lk(mu_);
  lastWarning_ = std::move(w);
}

std::string TcpServerClientConnection::GetLastWarning() const {
  std::lock_guard lk(mu_);
  return lastWarning_;
}

Time TcpServerClientConnection::GetLastActivityT() const {
  int64_t c = connecttime_.load(), r = lastrecvtime_.load(), s = lastsendtime_.load();
  if (c == 0 && r == 0) return NsTime(s);
  return NsTime(std::max({c, r, s}));
}

Duration TcpServerClientConnection::GetTimeOut() const {
  return utils::Time::Now().Sub(GetLastActivityT());
}

std::string TcpServerClientConnection::Status() const {
  std::string s;
  int64_t dis = distime_.load();
  if (dis != 0)
    s = Sprintf("状态:离线(%s), 连接时长:%s", GetDisReason(), utils::DurationStr(Duration(dis - connecttime_.load())));
  else
    s = Sprintf("状态:在线, 连接时长:%s", utils::DurationStr(utils::Time::Now().Sub(GetConnectedTime())));
  s += ",";
  s += Sprintf("sendbytes:%s, recvbytes:%s", utils::HumanFilesizeU(uint64_t(SendMonitor->CurrSize.load())),
               utils::HumanFilesizeU(uint64_t(RecvMonitor->CurrSize.load())));
  return s;
}

Error TcpServerClientConnection::Send(ByteView b) {
  auto srv = owner_.lock();
  if (srv && srv->UseQueueSend) return PostSendBuffer(b);
  return DirectlySendBuffer(b).second;
}

std::pair<size_t, Error> TcpServerClientConnection::DirectlySendBuffer(ByteView b) {
  if (closeFlag_.load() == 1) return {0, utils::NewError("连接已经关闭")};
  auto srv = owner_.lock();
  if (srv) srv->sendCnt0_.fetch_add(1);
  auto [n, e] = conn_->Write(b);
  if (e) {
    MarkClosed(Sprintf("[%s]处理发送数据时出现了异常:%v", remoteAddr_, e));
    conn_->Close();
  } else {
    SendMonitor->Delta(int64_t(n));
    lastsendtime_.store(NowNs());
  }
  if (srv) srv->sendCnt1_.fetch_add(1);
  return {n, e};
}

Error TcpServerClientConnection::CheckNotDraining(size_t adding) {
  auto srv = owner_.lock();
  const int64_t limit = srv ? srv->max_sending_size_ : 102400;
  if (sendQueue_->Size() + int64_t(adding) <= limit) return Error();
  const int64_t now = NowNs();
  int64_t since = overLimitSince_.load();
  if (since == 0) {
    overLimitSince_.compare_exchange_strong(since, now);
    return Error();
  }
  const Duration span = srv ? srv->QueueFullSpan : utils::kSecond * 5;
  if (now - since <= span.Nanoseconds()) return Error();
  return utils::NewError(Sprintf("发送队列超过%d字节已有%s, 对方没有接收, 写入失败!", limit,
                                 utils::DurationStr(Duration(now - since))));
}

Error TcpServerClientConnection::PostSendBuffer(ByteView b) {
  Error e = CheckNotDraining(b.size());
  if (!e) e = sendQueue_->Write(b).second;
  if (e) {
    MarkClosed(Sprintf("[%s]投递发送异常:%s", utils::NowString(), e.Msg()));
    conn_->Close();
    return e;
  }
  return Error();
}

bool TcpServerClientConnection::DrainQueue() {
  if (closeFlag_.load() == 1) return false;
  int32_t expect = 0;
  if (!sendingflag_.compare_exchange_strong(expect, 1)) return false;
  if (sendQueue_->Size() == 0) {
    sendingflag_.store(0);
    return false;
  }
  int64_t start = NowNs();
  while (sendQueue_->Size() > 0) {
    utils::MemBlockPtr blk = sendQueue_->PopMemBlock();
    if (!blk) break;
    auto [n, e] = conn_->Write(blk->GetBytes());
    utils::Release2Pool(blk);
    if (e) {
      MarkClosed(Sprintf("[%s]发送数据异常:%s", utils::NowString(), e.Msg()));
      conn_->Close();
      break;
    }
    SendMonitor->Delta(int64_t(n));
    int64_t now = NowNs();
    lastsendtime_.store(now);
    if (now - start > kDrainCapNs) break;
  }
  auto srv = owner_.lock();
  if (sendQueue_->Size() <= (srv ? srv->max_sending_size_ : 102400)) overLimitSince_.store(0);
  sendingflag_.store(0);
  return true;
}

void TcpServerClientConnection::Start() {
  auto self = shared_from_this();
  auto srv = owner_.lock();
  if (!srv) {
    conn_->Close();
    return;
  }
  auto loop = [&] {
    for (;;) {
      Bytes buf(srv->BlockRecvSize ? srv->BlockRecvSize : 1024);
      auto [n, e] = conn_->Read(buf.data(), buf.size());
      if (e) {
        MarkClosed(Sprintf("%s 处理接受请求时出现了异常: %v", remoteAddr_, e));
        conn_->Close();
        return;
      }
      buf.resize(n);
      if (srv->MonitorFlag > 0) RecvMonitor->Delta(int64_t(n));
      lastrecvtime_.store(NowNs());
      if (srv->OnRecvBufEvent) srv->OnRecvBufEvent(self, std::move(buf));
    }
  };
  utils::detail::GuardRun("TcpServerClientConnection", [&] {
    try {
      loop();
    } catch (...) {
      MarkClosed("处理接收数据时出现了未预料的异常");
      conn_->Close();
      Closing();
      throw;
    }
    Closing();
  });
}

void TcpServerClientConnection::Closing() {
  auto self = shared_from_this();
  auto srv = owner_.lock();
  if (srv) srv->RemoveOnline(self);
  distime_.store(NowNs());
  if (OnDisEvent) utils::detail::GuardRun("TcpServerClientConnection.OnDisEvent", [&] { OnDisEvent(self); });
  if (srv && srv->OnDisEvent) utils::detail::GuardRun("TcpServer.OnDisEvent", [&] { srv->OnDisEvent(self); });
  if (monitored_) {
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(Sprintf("%s_%d_recv", ownerId_, handle_)));
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(Sprintf("%s_%d_send", ownerId_, handle_)));
  }
  SetTag(utils::Any());
  sendQueue_->Reset();
}

// ---- server -----------------------------------------------------------------

TcpServer::TcpServer(std::string id) : id_(std::move(id)), dna_(utils::NewObjectDNA()) {
  memPool_ = utils::NewMemBlockPool(block_size_);
  sendingWorkers_.ConfigMax(500);
  sendingWorkers_.ConfigMin(10);
  sendingWorkers_.OnWork = [this] { return SendingPass(); };
}

TcpServer::~TcpServer() { sendingWorkers_.Close(); }

std::shared_ptr<TcpServer> NewTcpServerEx(const std::string& id) { return std::make_shared<TcpServer>(id); }

TcpSvrConnPtr NewCommTcpSvrClientConnection(TcpConnPtr conn, const std::shared_ptr<TcpServer>& owner) {
  return std::make_shared<TcpServerClientConnection>(std::move(conn), owner);
}

std::string TcpServer::GetAddr() const {
  std::lock_guard lk(mu_);
  return addr_;
}

std::string TcpServer::ListenAddr() const {
  std::lock_guard lk(mu_);
  return netListen_ ? netListen_->Addr() : std::string();
}

std::string TcpServer::ListenState() const {
  std::lock_guard lk(mu_);
  if (netListen_) return netListen_->Addr();
  return listenErr_.empty() ? std::string() : "not listening: " + listenErr_;
}

bool TcpServer::SetAddress(const std::string& addr) {
  {
    std::lock_guard lk(mu_);
    if (addr == addr_) return false;
    addr_ = addr;
  }
  if (GetActive()) {
    Stop();
    Start();
  }
  return true;
}

bool TcpServer::SetMaxOnline(uint32_t n) {
  if (n == 0) n = kDefaultMaxOnline;
  if (maxOnline_.load() == n) return false;
  maxOnline_.store(n);
  std::lock_guard lk(mu_);
  if (share_) share_->SetCap(n);
  return true;
}

uint32_t TcpServer::OnlineCap() const {
  std::lock_guard lk(mu_);
  return share_ ? uint32_t(share_->Cap()) : maxOnline_.load();
}

bool TcpServer::ConfigKickTimeOut(int64_t secs) {
  if (timeout_sec_kick_.load() == secs) return false;
  timeout_sec_kick_.store(secs);
  if (secs > 0 && checkTimeoutIntervalNs_.load() == 0) {
    checkTimeoutIntervalNs_.store((utils::kSecond * (secs / 2)).ns);
    if (GetActive()) {
      checkTimeoutIntervalDNA_.fetch_add(1);
      StartKickTask(false);
    }
  }
  return true;
}

bool TcpServer::ConfigCheckTimeoutInterval(int64_t secs) {
  if (Duration(checkTimeoutIntervalNs_.load()).WholeSeconds() == secs) return false;
  checkTimeoutIntervalDNA_.fetch_add(1);
  checkTimeoutIntervalNs_.store((utils::kSecond * secs).ns);
  if (GetActive()) StartKickTask(false);
  return true;
}

void TcpServer::StartKickTask(bool own) {
  Duration iv(checkTimeoutIntervalNs_.load());
  if (iv < utils::kSecond) return;
  int64_t dna = checkTimeoutIntervalDNA_.load();
  checkTimeoutTaskCnt_.fetch_add(1);
  std::weak_ptr<TcpServer> w = weak_from_this();
  auto add = [w, dna, iv, id = Sprintf("tcpsvr_%d", dna_)] {
    utils::AddTaskFxiedInterval(utils::Any(id), iv, [w, dna] {
      auto s = w.lock();
      return s && s->KickPass(dna);
    });
  };
  if (own) utils::SpawnGuarded(add);
  else add();
}

bool TcpServer::KickPass(int64_t dna) {
  if (dna != checkTimeoutIntervalDNA_.load()) {
    checkTimeoutTaskCnt_.fetch_sub(1);
    return false;
  }
  int64_t limit = timeout_sec_kick_.load();
  if (limit <= 0) return true;
  onlineConnections_.Range([&](const uint32_t&, const TcpSvrConnPtr& c) {
    int64_t secs = c->GetTimeOut().WholeSeconds();
    if (secs > limit) c->RequestDisconnect(Sprintf("%s 超时%d秒，未进行数据交互,请求断开连接", c->remoteAddr_, secs));
    return true;
  });
  return true;
}

void TcpServer::BeginStart(bool ownKickTask) {
  sendingWorkers_.CheckStart();
  isTerminated_.store(false);
  if (timeout_sec_kick_.load() > 0) StartKickTask(ownKickTask);
  closeW_.Add(1);
}

void TcpServer::Start() {
  int32_t expect = 0;
  if (!startFlag_.compare_exchange_strong(expect, 1)) return;
  BeginStart(false);
  auto self = shared_from_this();
  utils::SpawnGuarded([self] { self->AcceptLoop(); });
}

void TcpServer::StartSync() {
  int32_t expect = 0;
  if (!startFlag_.compare_exchange_strong(expect, 1)) return;
  BeginStart(true);
  AcceptLoop();
}

void TcpServer::AcceptLoop() {
  struct Done {
    utils::WaitGroup& w;
    ~Done() { w.Done(); }
  } done{closeW_};
  auto terminated = [this] { return Terminated(); };
  while (!Terminated()) {
    std::string addr = GetAddr();
    auto [l, e] = ListenTcp("tcp", addr);
    if (e) {
      {
        std::lock_guard lk(mu_);
        listenErr_ = e.Msg();
      }
      if (OnListenFail) OnListenFail(*this, e, RetryWait);
      else if (OnErr) OnErr(*this, e);
      else utils::Log().InfoTypef(LogTypeStr, "%s侦听地址:%s, 异常:%s", id_, addr, e.Msg());
      // a failed listen is tried again, as every network part of the system does
      wait_.Sleep(RetryWait, terminated);
      continue;
    }
    utils::Log().InfoTypef(LogTypeStr, "[%s]启动成功, 侦听地址:%s", id_, addr);
    {
      std::lock_guard lk(mu_);
      if (Terminated()) {
        l->Close();
        return;
      }
      netListen_ = l;
      listenErr_.clear();
      share_ = std::make_unique<utils::FdShare>("net.tcpsvr " + id_ + " " + addr, maxOnline_.load(), 1);
    }
    auto self = shared_from_this();
    for (;;) {
      auto [c, ae] = l->Accept();
      if (ae) {
        if (Terminated()) break;
        if (OnErr) OnErr(*this, ae);
        wait_.Sleep(RetryWait, terminated);
        if (Terminated()) break;
        continue;
      }
      CheckOnlineLimit();
      if (Terminated()) {
        c->Close();
        break;
      }
      auto conn = NewCommTcpSvrClientConnection(c, self);
      conn->connecttime_.store(NowNs());
      AddOnline(conn);
      {
        std::lock_guard lk(loopsMu_);
        ++recvLoops_;
      }
      utils::SpawnGuarded([conn, self] {
        struct Out {
          TcpServer& s;
          ~Out() {
            tls_recvServer = nullptr;
            std::lock_guard lk(s.loopsMu_);
            --s.recvLoops_;
            s.loopsCv_.notify_all();
          }
        } out{*self};
        tls_recvServer = self.get();
        conn->Start();
      });
    }
    l->Close();
    std::lock_guard lk(mu_);
    if (netListen_ == l) {
      netListen_.reset();
      share_.reset();
    }
    return;
  }
}

void TcpServer::CheckOnlineLimit() {
  const uint32_t max = OnlineCap();
  if (max == 0 || onlineCount_.load() < max) return;
  auto list = onlineConnections_.ListSorted(
      [](const TcpSvrConnPtr& a, const TcpSvrConnPtr& b) { return a->connecttime_.load() < b->connecttime_.load(); });
  // those already closing are on their way out: the oldest open ones make room
  size_t cnt = 0;
  for (auto& c : list) cnt += !c->Closed();
  for (auto& c : list) {
    if (cnt < max) break;
    if (c->Closed()) continue;
    c->RequestDisconnect("新的连接进入, 请求断开先接入的连接");
    --cnt;
  }
}

void TcpServer::AddOnline(const TcpSvrConnPtr& c) {
  auto [v, loaded] = onlineConnections_.LoadOrStore(c->handle_, c);
  (void)v;
  if (loaded)
    utils::Log().WarnTypef(LogTypeStr, "连接(%d:%s)进入, handle重复!, 当前在线数:%d", c->handle_, c->remoteAddr_,
                           onlineCount_.load());
  else
    onlineCount_.fetch_add(1);
  if (OnConnEvent) OnConnEvent(c);
}

void TcpServer::RemoveOnline(const TcpSvrConnPtr& c) {
  auto [v, had] = onlineConnections_.RemoveAndGet(c->handle_);
  if (had && v == c) {
    onlineCount_.fetch_sub(1);
  } else {
    if (had) onlineConnections_.Store(c->handle_, v);  // another connection's entry stays
    utils::Log().WarnTypef(LogTypeStr, "连接(%d:%s)断开, 当前在线:%d, Onlines不包含Handle", c->handle_,
                           c->remoteAddr_, onlineCount_.load());
  }
}

void TcpServer::Stop() {
  int32_t expect = 1;
  if (!startFlag_.compare_exchange_strong(expect, 0)) return;
  checkTimeoutIntervalDNA_.fetch_add(1);
  checkTimeoutTaskCnt_.fetch_sub(1);
  TcpListenerPtr l;
  {
    std::lock_guard lk(mu_);
    isTerminated_.store(true);
    l = netListen_;
  }
  if (l) l->Close();
  DisconnectAll();
  wait_.Wake();
  closeW_.Wait();
  // the sockets are closed, so the loops end at once; a hook that stops the
  // server does not wait for its own loop
  int own = tls_recvServer == this ? 1 : 0;
  std::unique_lock lk(loopsMu_);
  loopsCv_.wait(lk, [&] { return recvLoops_ <= own; });
}

std::string TcpServer::GetSendStatus() const {
  int32_t begun = sendCnt0_.load(), finished = sendCnt1_.load();
  return Sprintf("%d/%d r:%d", finished, begun, begun - finished);
}

TcpSvrConnPtr TcpServer::FindConnByHandle(uint32_t handle) const {
  auto [c, ok] = onlineConnections_.Load(handle);
  return ok ? c : nullptr;
}

bool TcpServer::RequestDisByHandle(uint32_t handle, const std::string& reason) {
  auto c = FindConnByHandle(handle);
  if (!c) return false;
  c->RequestDisconnect(reason);
  return true;
}

int TcpServer::RangeOnlineList(const std::function<bool(const TcpSvrConnPtr&)>& cb) const {
  auto list = onlineConnections_.ListSorted(
      [](const TcpSvrConnPtr& a, const TcpSvrConnPtr& b) { return a->handle_ < b->handle_; });
  int n = 0;
  for (auto& c : list) {
    if (!cb(c)) break;
    ++n;
  }
  return n;
}

void TcpServer::DisconnectAll() {
  onlineConnections_.Range([](const uint32_t&, const TcpSvrConnPtr& c) {
    c->RequestDisconnect("主动请求断线(DisconnectAll)");
    return true;
  });
}

int TcpServer::Send2All(ByteView b) {
  int failed = 0;
  utils::PanicHandler([&] {
    onlineConnections_.Range([&](const uint32_t&, const TcpSvrConnPtr& c) {
      if (c->Send(b)) ++failed;
      return true;
    });
  });
  return failed;
}

bool TcpServer::SendingPass() {
  bool did = false;
  onlineConnections_.Range([&](const uint32_t&, const TcpSvrConnPtr& c) {
    if (c->DrainQueue()) did = true;
    return true;
  });
  return did;
}

}  // namespace mnet
