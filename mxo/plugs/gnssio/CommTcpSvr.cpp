#include "plugs/gnssio/CommTcpSvr.h"

#include <algorithm>
#include <chrono>

#include "utils/DefaultTimeWheel.h"
#include "utils/DetachedThread.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"

namespace gnssio {

namespace {

std::atomic<uint32_t> g_handle{1};  // the first connection of the process gets 2

int64_t NowNs() { return utils::Time::Now().UnixNanos(); }

// the bytes of one Send, shared by every queue they wait in
struct SharedBytes : utils::Object {
  std::shared_ptr<const utils::Bytes> b;
  int n = 0;
};

bool QueueFlag(const std::string& s) {
  return s == "true" || s == "TRUE" || s == "1" || s == "YES" || s == "yes" || s == "是";
}

}  // namespace

// ---- connection ----

CommTcpSvrClientConnection::CommTcpSvrClientConnection(CommTcpSvr* o, mnet::TcpConnPtr c)
    : handle(++g_handle), conn(std::move(c)), owner(o) {
  remoteAddr = conn->RemoteAddr();
  sendQueue.Id = utils::Sprintf("%s_%d_queue", owner->id, int64_t(handle));
  sendQueue.ConfigMaxQueueSize(1024).ConfigWorkNum(1, 1).ConfigTaskCallBackFunc([this](const AnyList& args) {
    if (args.empty()) return;
    auto* sb = args[0].Probe<SharedBytes>();
    if (sb && sb->b) innerSend(utils::ByteSpan(sb->b->data(), size_t(sb->n)));
  });
  if (owner->MonitorFlag > 0) {
    Send_monitor = utils::NewMonitorSpeedSizeRec();
    Recv_monitor = utils::NewMonitorSpeedSizeRec();
    utils::DefaultMonitorCenter().AddMonitorRec(Any(utils::Sprintf("%s_%d_send", owner->id, int64_t(handle))),
                                                Send_monitor);
    utils::DefaultMonitorCenter().AddMonitorRec(Any(utils::Sprintf("%s_%d_recv", owner->id, int64_t(handle))),
                                                Recv_monitor);
  }
}

CommTcpSvrClientConnection::~CommTcpSvrClientConnection() { sendQueue.Stop(); }

std::string CommTcpSvrClientConnection::GetDisReason() const {
  std::lock_guard lk(textMu_);
  return disReason;
}

std::string CommTcpSvrClientConnection::GetLastWarning() const {
  std::lock_guard lk(textMu_);
  return LastWarning;
}

void CommTcpSvrClientConnection::SetDisReasonIfEmpty(const std::string& r) {
  std::lock_guard lk(textMu_);
  if (disReason.empty()) disReason = r;
}

std::string CommTcpSvrClientConnection::Status() const {
  const int64_t c = connecttime.load(), d = distime.load();
  std::string s;
  if (d == 0) {
    s = utils::Sprintf("状态:在线, 连接时长:%s", utils::DurationStr(utils::Duration(NowNs() - c)));
  } else {
    s = utils::Sprintf("状态:离线(%s), 连接时长:%s", GetDisReason(), utils::DurationStr(utils::Duration(d - c)));
  }
  return s + "," +
         utils::Sprintf("sendbytes:%s, recvbytes:%s", utils::HumanFilesizeU(uint64_t(sendbytes.load())),
                        utils::HumanFilesizeU(uint64_t(recvbytes.load())));
}

utils::Time CommTcpSvrClientConnection::GetLastActivityT() const {
  int64_t t = std::max({connecttime.load(), lastrecvtime.load(), lastsendtime.load()});
  return t == 0 ? utils::Time() : utils::Time::UnixNano(t);
}

void CommTcpSvrClientConnection::checkKickOut(int secs) {
  utils::Time last = GetLastActivityT();
  if (!last.IsZero()) {
    int64_t passed = (NowNs() - last.UnixNanos()) / 1000000000;
    if (passed <= secs) return;
    SetDisReasonIfEmpty(utils::Sprintf("%s 超时%d秒，未进行数据交互,请求断开连接", remoteAddr, passed));
  } else {
    std::string r = utils::Sprintf("%s 未进行任何数据交互,请求断开连接", remoteAddr);
    SetDisReasonIfEmpty(r);
    utils::Log().WarnTypef("BUG", "%s", r);
  }
  RequestDisconnect();
}

void CommTcpSvrClientConnection::Start() {
  if (owner->UseQueueSend) sendQueue.Start();
  auto self = shared_from_this();
  owner->connTasks_.Add(1);
  utils::StartDetached([self] {
    (void)utils::PanicHandler([&] { self->recvLoop(); });
    self->owner->connTasks_.Done();
  });
}

void CommTcpSvrClientConnection::recvLoop() {
  owner->NetInfo.DoConnect();
  for (;;) {
    utils::Bytes buf(owner->BlockRecvSize);
    auto [n, err] = conn->Read(buf.data(), buf.size());
    if (err) {
      SetDisReasonIfEmpty(utils::Sprintf("%s 处理接受请求时出现了异常: %v", remoteAddr, err));
      RequestDisconnect();
      break;
    }
    if (n == 0) continue;
    owner->NetInfo.DoRecvBytes(n);
    if (Recv_monitor) Recv_monitor->Delta(int64_t(n));
    lastrecvtime = NowNs();
    recvbytes += int64_t(n);
    if (owner->OnRecvBufEvent) owner->OnRecvBufEvent(*this, utils::ByteSpan(buf.data(), n));
    owner->listeners.RaiseReceive(*owner, utils::ByteSpan(buf), int(n));
  }
  owner->NetInfo.DoDisconnect();
}

void CommTcpSvrClientConnection::RequestDisconnect() {
  int32_t expect = 0;
  if (!closeFlag.compare_exchange_strong(expect, 1)) return;
  // the request may come from the queue's own worker, and stopping waits for it
  auto self = shared_from_this();
  owner->connTasks_.Add(1);
  utils::StartDetached([self] {
    self->sendQueue.Stop();
    self->owner->connTasks_.Done();
  });
  CommTcpSvr& s = *owner;
  int before = s.onlineCount.load();
  if (s.onlineConnections.RemoveEx(handle)) {
    utils::Log().Debugf("连接(%d:%s)断开, 当前在线:%d", int64_t(handle), remoteAddr, before);
    s.onlineCount.fetch_sub(1);
  } else {
    utils::Log().WarnTypef("BUG", "连接(%d:%s)断开, 当前在线:%d, Onlines不包含Handle", int64_t(handle), remoteAddr,
                           before);
  }
  distime = NowNs();
  if (OnDisEvent) OnDisEvent(*this);
  if (s.OnDisEvent) s.OnDisEvent(*this);
  conn->Close();
  if (Send_monitor) {
    utils::DefaultMonitorCenter().RemoveMonitorRec(Any(utils::Sprintf("%s_%d_recv", s.id, int64_t(handle))));
    utils::DefaultMonitorCenter().RemoveMonitorRec(Any(utils::Sprintf("%s_%d_send", s.id, int64_t(handle))));
  }
}

void CommTcpSvrClientConnection::innerSend(utils::ByteSpan b) {
  if (closeFlag.load() != 0) return;
  auto [n, err] = conn->Write(b);
  if (err) {
    SetDisReasonIfEmpty(utils::Sprintf("%s 处理发送数据时出现了异常:%v", remoteAddr, err));
    RequestDisconnect();
    return;
  }
  lastsendtime = NowNs();
  sendbytes += int64_t(n);
  owner->NetInfo.DoSendBytes(n);
  if (Send_monitor) Send_monitor->Delta(int64_t(n));
}

void CommTcpSvrClientConnection::Send(const std::shared_ptr<const utils::Bytes>& buf, int n) {
  if (!buf) return;
  size_t k = n <= 0 ? buf->size() : std::min(buf->size(), size_t(n));
  if (!owner->UseQueueSend) {
    innerSend(utils::ByteSpan(buf->data(), k));
    return;
  }
  auto sb = std::make_shared<SharedBytes>();
  sb->b = buf;
  sb->n = int(k);
  if (auto e = sendQueue.Push(Any(std::static_pointer_cast<utils::Object>(sb)))) {
    {
      std::lock_guard lk(textMu_);
      LastWarning = utils::Sprintf("[%s]压入队列异常:%s", utils::NowString(), e.Msg());
    }
    utils::Log().Warnf("[%s]入队列出现异常:%s", remoteAddr, e.Msg());
  }
}

std::pair<int, Error> CommTcpSvrClientConnection::DirectlySendBuffer(utils::ByteSpan b) {
  if (closeFlag.load() != 0) return {0, utils::Errorf("连接已经关闭")};
  auto [n, err] = conn->Write(b);
  if (err) {
    SetDisReasonIfEmpty(utils::Sprintf("%s 处理发送数据时出现了异常:%v", remoteAddr, err));
    return {int(n), err};
  }
  lastsendtime = NowNs();
  sendbytes += int64_t(n);
  owner->NetInfo.DoSendBytes(n);
  if (Send_monitor) Send_monitor->Delta(int64_t(n));
  return {int(n), Error()};
}

// ---- server ----

std::shared_ptr<CommTcpSvr> NewCommTcpSvr(const std::string& id, const std::string& addr, int maxCount,
                                          int timeoutSecs) {
  return std::make_shared<CommTcpSvr>(id, addr, maxCount, timeoutSecs);
}

CommTcpSvr::CommTcpSvr(const std::string& i, const std::string& a, int maxc, int timeoutSecs)
    : id(i), objDNA(utils::NewObjectDNA()), addr(a), timeout_sec_kick(timeoutSecs), maxCount(maxc) {
  MonitorSendTaskIO = utils::NewMonitorSpeedNTimeRec();
  MonitorSendTaskSize = utils::NewMonitorSpeedSizeRec();
  utils::DefaultMonitorCenter().AddMonitorRec(Any(utils::Sprintf("%d_task_io", int64_t(objDNA))), MonitorSendTaskIO);
  utils::DefaultMonitorCenter().AddMonitorRec(Any(utils::Sprintf("%d_task_size", int64_t(objDNA))),
                                              MonitorSendTaskSize);
}

CommTcpSvr::~CommTcpSvr() {
  Stop();
  joinTasks();
  // receive tasks and queue stops refer to the server: wait for them all
  connTasks_.Wait();
}

std::vector<TcpSvrConnPtr> CommTcpSvr::snapshot() const {
  std::vector<TcpSvrConnPtr> conns;
  onlineConnections.Range([&](const uint32_t&, const TcpSvrConnPtr& c) {
    conns.push_back(c);
    return true;
  });
  return conns;
}

void CommTcpSvr::joinTasks() {
  if (listenThread_.joinable()) listenThread_.join();
  if (kickThread_.joinable()) kickThread_.join();
}

bool CommTcpSvr::beginStart() {
  std::lock_guard life(lifeMu_);
  int32_t expect = 0;
  if (!startFlag.compare_exchange_strong(expect, 1)) return false;
  joinTasks();
  isTerminated = false;
  if (timeout_sec_kick > 0) kickThread_ = std::thread([this] { CheckKickOut(timeout_sec_kick); });
  return true;
}

void CommTcpSvr::Start() {
  if (!beginStart()) return;
  std::lock_guard life(lifeMu_);
  listenThread_ = std::thread([this] { (void)utils::PanicHandler([this] { listenLoop(); }); });
}

void CommTcpSvr::StartSync() {
  if (beginStart()) listenLoop();
}

void CommTcpSvr::Stop() {
  std::lock_guard life(lifeMu_);
  int32_t expect = 1;
  if (!startFlag.compare_exchange_strong(expect, 0)) return;
  isTerminated = true;
  DisconnectAll();
  std::lock_guard lk(listenMu_);
  if (netListen) {
    netListen->Close();
    netListen.reset();
  }
}

std::string CommTcpSvr::ListenAddr() const {
  std::lock_guard lk(listenMu_);
  return netListen ? netListen->Addr() : std::string();
}

bool CommTcpSvr::Listening() const {
  std::lock_guard lk(listenMu_);
  return bool(netListen);
}

void CommTcpSvr::listenLoop() {
  utils::Log().Infof("%s侦听地址:%s", id, addr);
  auto [l, err] = mnet::ListenTcp("tcp", addr);
  if (err) {
    utils::Log().Errf("%s侦听地址:%s 出现异常:%v", id, addr, err);
    return;
  }
  {
    std::lock_guard lk(listenMu_);
    if (startFlag.load() == 0) {  // stopped while listening began
      l->Close();
      return;
    }
    netListen = l;
  }
  utils::Log().Infof("%s等待连接", id);
  for (;;) {
    auto [c, aerr] = l->Accept();
    if (aerr) {
      if (isTerminated.load()) {
        l->Close();
        return;
      }
      if (l->Closed()) return;
      continue;
    }
    admit();
    if (isTerminated.load()) {
      utils::Log().Infof("%s，即将关闭，不处理新的接入", id);
      c->Close();
      l->Close();
      return;
    }
    auto conn = std::make_shared<CommTcpSvrClientConnection>(this, c);
    conn->connecttime = NowNs();
    auto [prev, loaded] = onlineConnections.LoadOrStore(conn->handle, conn);
    (void)prev;
    if (!loaded) {
      int now = onlineCount.fetch_add(1) + 1;
      utils::Log().Debugf("连接(%d:%s)进入, 当前在线:%d", int64_t(conn->handle), conn->remoteAddr, now);
    } else {
      utils::Log().WarnTypef("BUG", "连接(%d:%s)进入, handle重复!, 当前在线数:%d", int64_t(conn->handle),
                             conn->remoteAddr, onlineCount.load());
    }
    if (OnConnEvent) OnConnEvent(*conn);
    conn->Start();
  }
}

void CommTcpSvr::admit() {
  if (maxCount == 0 || onlineCount.load() < maxCount) return;
  std::vector<TcpSvrConnPtr> conns = snapshot();
  std::sort(conns.begin(), conns.end(),
            [](const TcpSvrConnPtr& a, const TcpSvrConnPtr& b) { return a->connecttime.load() < b->connecttime.load(); });
  int c = int(conns.size());
  for (auto& p : conns) {
    if (c < maxCount) break;
    p->RequestDisconnect();
    --c;
  }
}

int CommTcpSvr::Send(utils::ByteSpan buf, int n) {
  MonitorSendTaskSize->Delta(n == 0 ? int64_t(buf.size()) : int64_t(n));
  // one copy shared by every connection (queues keep it until written)
  auto shared = std::make_shared<const utils::Bytes>(buf.begin(), buf.end());
  bool failed = utils::PanicHandler([&] {
    onlineConnections.Range([&](const uint32_t&, const TcpSvrConnPtr& c) {
      c->Send(shared, n);
      return true;
    });
  });
  if (failed) return 0;
  return onlineCount.load() > 0 ? n : 0;
}

int CommTcpSvr::RangeOnlineList(const std::function<bool(CommTcpSvrClientConnection&)>& fn) const {
  std::vector<TcpSvrConnPtr> conns = snapshot();
  std::sort(conns.begin(), conns.end(), [](const TcpSvrConnPtr& a, const TcpSvrConnPtr& b) { return a->handle < b->handle; });
  int k = 0;
  for (auto& c : conns) {
    if (!fn(*c)) break;
    ++k;
  }
  return k;
}

TcpSvrConnPtr CommTcpSvr::FindConnByHandle(uint32_t h) const {
  auto [c, ok] = onlineConnections.Load(h);
  return ok ? c : nullptr;
}

bool CommTcpSvr::RequestDisByHandle(uint32_t h, const std::string& reason) {
  auto c = FindConnByHandle(h);
  if (!c) return false;
  c->SetDisReasonIfEmpty(reason);
  c->RequestDisconnect();
  return true;
}

void CommTcpSvr::DisconnectAll() {
  std::vector<TcpSvrConnPtr> conns = snapshot();
  for (auto& c : conns) c->RequestDisconnect();
}

void CommTcpSvr::CheckKickOut(int secs) {
  // half the time-out between rounds; a time-out of 1 s pauses 1 s
  const int64_t pauseMs = std::max<int64_t>(1, secs / 2) * 1000;
  while (!isTerminated.load()) {
    for (int64_t t = 0; t < pauseMs && !isTerminated.load(); t += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (isTerminated.load()) break;
    for (auto& c : snapshot()) c->checkKickOut(secs);
  }
}

// ---- command lines ----

namespace {

std::shared_ptr<CommTcpSvr> FromCmd(const std::string& cmd, const std::string& scheme, size_t fields,
                                    bool alwaysQueue) {
  if (cmd.size() <= 8 || cmd.compare(0, scheme.size(), scheme) != 0) return nullptr;
  auto f = SplitFields(cmd.substr(scheme.size()), fields);
  // read as whole numbers: an 8-bit field made a maximum of 200 clients 127
  // and an idle time-out of 300 s 127 s
  int maxc = f.size() > 1 ? ParseIntField(f[1]) : 0;
  int tout = f.size() > 2 ? ParseIntField(f[2]) : 0;
  auto s = NewCommTcpSvr(f[0], f[0], maxc, tout);
  s->UseQueueSend = alwaysQueue || (f.size() > 3 && QueueFlag(f[3]));
  return s;
}

std::pair<Any, Error> Create(const AnyList& args, std::shared_ptr<CommTcpSvr> (*make)(const std::string&)) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  auto s = make(cmd);
  if (!s) return {Any(), utils::Errorf("创建TcpSvr失败: 命令参数(%s)非法", cmd)};
  return {Any(std::static_pointer_cast<utils::Object>(s)), Error()};
}

}  // namespace

std::shared_ptr<CommTcpSvr> NewCommTcpSvrFromCmd(const std::string& cmd) { return FromCmd(cmd, "tcpsvr://", 4, false); }
std::shared_ptr<CommTcpSvr> NewCommASyncTcpSvrFromCmd(const std::string& cmd) {
  return FromCmd(cmd, "tcpsvr2://", 3, true);
}
std::pair<Any, Error> CreateTcpSvrCommFromCmdLineFunc(const AnyList& args) {
  return Create(args, NewCommTcpSvrFromCmd);
}
std::pair<Any, Error> CreateASyncTcpSvrCommFromCmdLineFunc(const AnyList& args) {
  return Create(args, NewCommASyncTcpSvrFromCmd);
}

}  // namespace gnssio
