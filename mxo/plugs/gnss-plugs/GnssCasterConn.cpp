#include <cstdio>
#include <deque>

#include "mnet/WorkerPool.h"
#include "plugs/gnss-plugs/GnssCaster.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace gnssplugs {

using utils::Sprintf;

namespace {
constexpr const char* kConnGone = "连接已经断线!";
constexpr size_t kHeadReadSize = 64;
constexpr size_t kDefaultReadSize = 1024;
constexpr size_t kTaskQueueMax = 1024;

std::atomic<uint32_t> g_handle{1};

std::string Hex(std::string_view s) { return utils::BufToHexStr(s, 0, ""); }
}  // namespace

// The task queue of queue type 1: items are written in order, one at a time,
// by a drain on the caster's sending threads that runs only while items wait.
class GnssCasterConn::SendTaskQueue {
 public:
  struct Item {
    Bytes b;
    PostCb cb;
  };
  // the push error, or none
  static Error Push(const std::shared_ptr<SendTaskQueue>& self, Item it, const std::shared_ptr<GnssCasterConn>& c,
                    const std::shared_ptr<GnssCaster>& caster) {
    return self->PushItem(self, std::move(it), c, caster);
  }
  void Stop() {
    std::deque<Item> dropped;
    std::lock_guard lk(mu_);
    stopped_ = true;
    dropped.swap(q_);
  }

 private:
  Error PushItem(const std::shared_ptr<SendTaskQueue>& self, Item it, const std::shared_ptr<GnssCasterConn>& c,
                 const std::shared_ptr<GnssCaster>& caster) {
    std::lock_guard lk(mu_);
    if (stopped_) return utils::NewError("任务已经请求停止！");
    if (q_.size() >= kTaskQueueMax) return utils::Errorf("队列超过堆积数量[%d]！", int64_t(kTaskQueueMax));
    q_.push_back(std::move(it));
    if (!running_) {
      std::weak_ptr<GnssCaster> weak = caster;
      running_ = caster->pool_->Post([self, weak, c] { self->Drain(weak, c); });
    }
    return Error();
  }

  void Drain(const std::weak_ptr<GnssCaster>& weak, const std::shared_ptr<GnssCasterConn>& c) {
    auto caster = weak.lock();
    for (;;) {
      Item it;
      {
        std::lock_guard lk(mu_);
        if (stopped_ || q_.empty() || !caster) {
          running_ = false;
          return;
        }
        it = std::move(q_.front());
        q_.pop_front();
      }
      utils::Time begun = utils::Time::Now();
      auto [n, err] = c->DirectlySendBuffer(it.b);
      if (it.cb) it.cb(n, begun, err);
    }
  }

  std::mutex mu_;
  std::deque<Item> q_;
  bool running_ = false, stopped_ = false;
};

GnssCasterConn::GnssCasterConn(mnet::TcpConnPtr conn, const std::shared_ptr<GnssCaster>& caster)
    : caster_(caster),
      handle_(g_handle.fetch_add(1) + 1),
      sessionid_(Sprintf("%d_%s", handle_, utils::RandKeyString(12))),
      conn_(std::move(conn)),
      sendQueue_(utils::NewMemBlockSyncListEx(caster->memPool_, caster->max_sending_size_.load())) {}

GnssCasterConn::~GnssCasterConn() = default;

// ---- reading task -----------------------------------------------------------

void GnssCasterConn::SetState(const char* what) {
  std::string s = Sprintf("[%s][Gid:%d]%s", utils::NowString(), gid_, what);
  std::lock_guard lk(mu_);
  state_string_ = std::move(s);
}

std::string GnssCasterConn::MaskedRead(const uint8_t* p, size_t n) const {
  // the read is the tail of what was seen before the head was recognised, so
  // a credential split over two reads is still found from its line's start
  if (!headSeen_.empty() && headSeen_.size() >= n)
    return gnss::MaskNtripCredentials(headSeen_).substr(headSeen_.size() - n);
  return gnss::MaskNtripCredentials(std::string_view(reinterpret_cast<const char*>(p), n));
}

namespace {
// the reading steps of every caster's connections; they may block in a
// processor, so the set grows when they do (kept for the process's life:
// a connection's last step may come after its caster went)
mnet::WorkerPool& ReadWorkers() {
  static auto* pool = new mnet::WorkerPool(2, 1024, 50'000'000);
  return *pool;
}
}  // namespace

void GnssCasterConn::StartReading() {
  reqDisFlag_.store(0);
  int64_t now = mnet::NowNs();
  lastsendtime_.store(now);
  lastrecvtime_.store(now);
  connecttime_.store(now);
  gid_ = utils::CurrentThreadId();
  {
    std::lock_guard lk(mu_);
    fromAddr_ = conn_->RemoteAddr();
  }
  if (Error e = conn_->AttachLoop()) {
    RequestDisconnect(Sprintf("处理(%s)接收数据请求时出现了异常:%v ", FromAddr(), e));
    EndReading();
    return;
  }
  ArmRead();
}

void GnssCasterConn::ArmRead() {
  // what the connection does until its next bytes come
  SetState("this.conn.Read(buffer)");
  auto self = shared_from_this();
  auto step = [self] {
    if (!ReadWorkers().Post([self] { self->ReadStep(); })) self->ReadStep();
  };
  // no wait: the socket is closed or failed, which the step reads as the end
  if (conn_->WaitReadable([step](const Error&) { step(); })) step();
}

void GnssCasterConn::ReadStep() {
  bool more = false;
  gid_ = utils::CurrentThreadId();
  if (utils::PanicHandler([&] { more = ReadAvailable(); })) {
    RequestDisconnect("处理接收数据时出现了未预料的异常");
    more = false;
  }
  if (more)
    ArmRead();
  else
    EndReading();
}

void GnssCasterConn::EndReading() {
  closeFlag_.store(1);
  auto caster = caster_.lock();
  DoClose(caster.get());
  if (caster) caster->RemoveOnline(shared_from_this());
}

bool GnssCasterConn::ReadAvailable() {
  auto self = shared_from_this();
  // a few reads at most, so that one busy peer does not keep a worker
  for (int k = 0; k < 8; ++k) {
    Bytes buf;
    {
      // the caster is held only while a read is handled, never while waiting for one
      auto caster = caster_.lock();
      if (!caster) {
        RequestDisconnect(kConnGone);
        return false;
      }
      auto proc = caster->Processor();
      uint8_t t = type_.load();
      if (!proc || t == 0) buf.resize(kHeadReadSize);
      else if (t == 2) buf = proc->MakeNtripCltRecvBuff();
      else buf = proc->MakeNtripSvrRecvBuff();
      if (buf.empty()) buf.resize(kDefaultReadSize);
    }
    SetState("this.conn.Read(buffer)");
    auto [n, err] = conn_->TryRead(buf.data(), buf.size());
    if (err) {
      RequestDisconnect(Sprintf("处理(%s)接收数据请求时出现了异常:%v ", FromAddr(), err));
      return false;
    }
    // nothing more for now: wait for it
    if (n == 0) return true;
    auto caster = caster_.lock();
    if (!caster) {
      RequestDisconnect(kConnGone);
      return false;
    }
    uint8_t t = type_.load();
    if (t == 0) headSeen_.append(reinterpret_cast<const char*>(buf.data()), n);
    if (caster->DebugMode.load() == 1) {
      std::string masked = MaskedRead(buf.data(), n);
      utils::Log().Debugf("[%s]recv:%s, hex:%s", FromAddr(), masked, Hex(masked));
    }
    lastrecvtime_.store(mnet::NowNs());
    recvbytes_.fetch_add(int64_t(n));
    if (caster->NetInfo.Enabled()) caster->NetInfo.DoRecvBytes(n);
    auto proc = caster->Processor();
    if (t == 2) {
      SetState("OnNtripCltData");
      int r = -1;
      if (caster->OnNtripCltData) r = caster->OnNtripCltData(self, buf, int(n), RecvBytes(), SendBytes());
      else if (proc) r = proc->OnNtripCltData(self, buf, int(n), RecvBytes(), SendBytes());
      if (r == -1) {
        RequestDisconnect("[数据异常-断线]:处理接收NtripClient NMEA数据非法" + Hex(MaskedRead(buf.data(), n)));
        return false;
      }
    } else if (t == 1) {
      SetState("OnNtripSvrData");
      if (caster->OnNtripSvrData) caster->OnNtripSvrData(self, buf, int(n));
      else if (proc) proc->OnNtripSvrData(self, buf, int(n));
    } else {
      SetState("FirstDecode");
      if (!FirstDecode(*caster, proc, buf, n)) return false;
    }
    if (n < buf.size()) return true;
  }
  return true;
}

bool GnssCasterConn::FirstDecode(GnssCaster& caster, const std::shared_ptr<IGnssCasterProcessor>& proc, Bytes& buf,
                                 size_t n) {
  auto self = shared_from_this();
  auto& rp = requestParser_;
  for (size_t i = 0; i < n; ++i) {
    int r = rp.InputBuffer(buf[i]);
    if (r == 1) {
      if (rp.DecodeHeader() == 0) {
        RequestDisconnect("[数据异常-断线](解码数据头未知):" + Hex(MaskedRead(buf.data(), n)));
        return false;
      }
      {
        std::lock_guard lk(mu_);
        mountPoint_ = rp.MountPoint;
        authStr_ = rp.AuthStr;
        auto ua = rp.Headers.find("user-agent");
        userAgent_ = ua == rp.Headers.end() ? std::string() : ua->second;
        headText_ = gnss::MaskNtripCredentials(rp.ToString());
      }
      type_.store(rp.Type);
      if (rp.Type == 1) {
        SetState("First-OnNtripSvrShake");
        int res = -1;
        if (caster.OnNtripSvrShake) res = caster.OnNtripSvrShake(self, rp);
        else if (proc) res = proc->OnNtripSvrShake(self, rp);
        if (res == -1) {
          RequestDisconnect("[验证失败](NtripSvr):" + MaskedRead(buf.data(), n));
        } else {
          shakeflag_.store(1);
          caster.NtripSvrOnlineCnt.fetch_add(1);
          // an upload that did not wait for the reply: its first bytes are data
          if (i + 1 < n) {
            Bytes rest(buf.begin() + long(i + 1), buf.begin() + long(n));
            SetState("OnNtripSvrData");
            if (caster.OnNtripSvrData) caster.OnNtripSvrData(self, rest, int(rest.size()));
            else if (proc) proc->OnNtripSvrData(self, rest, int(rest.size()));
          }
          break;
        }
      } else {
        SetState("First-OnNtripCltShake");
        int res = -1;
        if (caster.OnNtripCltShake) res = caster.OnNtripCltShake(self, rp);
        else if (proc) res = proc->OnNtripCltShake(self, rp);
        if (res == -1) {
          RequestDisconnect("[验证失败](NtripClt):" + Hex(MaskedRead(buf.data(), n)));
        } else {
          shakeflag_.store(1);
          caster.NtripCltOnlineCnt.fetch_add(1);
        }
      }
    } else if (r == 2) {
      int start = rp.nmea_start_position, end = rp.position;
      Bytes sentence(rp.buffer.begin() + start, rp.buffer.begin() + end);
      SetState("First-OnNtripCltData");
      int res = -1, len = int(sentence.size());
      if (caster.OnNtripCltData) res = caster.OnNtripCltData(self, sentence, len, RecvBytes(), SendBytes());
      else if (proc) res = proc->OnNtripCltData(self, sentence, len, RecvBytes(), SendBytes());
      if (res == -1)
        RequestDisconnect("[数据异常-断线]:处理接收NtripClient NMEA数据非法" + Hex(MaskedRead(buf.data(), n)));
    } else if (r == -1) {
      RequestDisconnect("解码异常:" + Hex(MaskedRead(buf.data(), n)));
      return false;
    }
  }
  {
    std::lock_guard lk(mu_);
    if (type_.load() != 0) headText_ = gnss::MaskNtripCredentials(rp.ToString());
  }
  if (type_.load() != 0) headSeen_.clear();
  return true;
}

void GnssCasterConn::DoClose(GnssCaster* caster) {
  disconnecttime_.store(mnet::NowNs());
  auto self = shared_from_this();
  if (caster) {
    if (caster->OnNtripConnDisconnected) caster->OnNtripConnDisconnected(self);
    else if (auto proc = caster->Processor()) proc->OnNtripConnDisconnected(self);
  }
  if (shakeflag_.exchange(0) == 1 && caster) {
    if (type_.load() == 2) caster->NtripCltOnlineCnt.fetch_sub(1);
    else caster->NtripSvrOnlineCnt.fetch_sub(1);
  }
  std::shared_ptr<SendTaskQueue> q;
  {
    std::lock_guard lk(mu_);
    q = std::move(sendTask_);
  }
  if (q) {
    // queued bytes not yet written are dropped
    q->Stop();
    sendTaskStartFlag_.store(0);
  }
  // the blocks nobody will send go back to the pool
  sendQueue_->Reset();
}

// ---- sending ----------------------------------------------------------------

void GnssCasterConn::RequestDisconnect(const std::string& reason) {
  int32_t expect = 0;
  if (reqDisFlag_.compare_exchange_strong(expect, 1)) {
    std::lock_guard lk(mu_);
    disInfo_ = reason;
  }
  conn_->Close();
}

std::pair<size_t, Error> GnssCasterConn::DirectlySendBuffer(mnet::ByteView b) {
  auto caster = caster_.lock();
  if (!caster) return {0, utils::NewError(kConnGone)};
  int64_t t0 = mnet::NowNs();
  auto [n, err] = conn_->Write(b);
  if (err) {
    caster->Monitor_SendFail->Delta(int64_t(b.size()));
    RequestDisconnect(Sprintf("发送数据异常:%s", err.Msg()));
    return {n, err};
  }
  int64_t t1 = mnet::NowNs();
  lastsendconsume_.store(t1 - t0);
  lastsendtime_.store(t1);
  sendbytes_.fetch_add(int64_t(n));
  if (caster->NetInfo.Enabled()) caster->NetInfo.DoSendBytes(n);
  return {n, Error()};
}

std::pair<size_t, Error> GnssCasterConn::SendBuffer(mnet::ByteView b) {
  auto caster = caster_.lock();
  if (!caster) return {0, utils::NewError(kConnGone)};
  switch (caster->SendQueueType.load()) {
    case 1: {
      // a dropped post is reported, not counted as sent
      if (Error e = PostItem(caster, b, nullptr)) return {0, e};
      return {b.size(), Error()};
    }
    case 2: {
      auto [n, err] = sendQueue_->Write(b);
      if (err) {
        RequestDisconnect(Sprintf("发送数据异常:%s", err.Msg()));
        return {0, err};
      }
      // written as soon as it is queued, not at the next pass
      caster->KickSending(shared_from_this());
      return {size_t(n), Error()};
    }
    default:
      return DirectlySendBuffer(b);
  }
}

bool GnssCasterConn::PostSendBufferCb(mnet::ByteView b, PostCb cb) {
  auto caster = caster_.lock();
  if (!caster) {
    if (cb) cb(0, utils::Time::Now(), utils::NewError("连接已经断线"));
    return false;
  }
  // a refused push is told to the callback at once
  Error err = PostItem(caster, b, cb);
  if (err && cb) cb(0, utils::Time::Now(), err);
  return !err;
}

Error GnssCasterConn::PostItem(const std::shared_ptr<GnssCaster>& caster, mnet::ByteView b, PostCb cb) {
  std::shared_ptr<SendTaskQueue> q;
  {
    // made under the lock, so that two first posts both find the queue
    std::lock_guard lk(mu_);
    if (!sendTask_ && closeFlag_.load() == 0) {
      sendTask_ = std::make_shared<SendTaskQueue>();
      sendTaskStartFlag_.store(1);
    }
    q = sendTask_;
  }
  if (!q) return utils::NewError(kConnGone);
  return SendTaskQueue::Push(q, SendTaskQueue::Item{Bytes(b.begin(), b.end()), std::move(cb)},
                             shared_from_this(), caster);
}

bool GnssCasterConn::PostSendBuffer2(mnet::ByteView b, PostCb2 cb) {
  if (!cb) return PostSendBufferCb(b, nullptr);
  return PostSendBufferCb(b, [cb](size_t n, utils::Time, const Error& e) { cb(n, e); });
}

void GnssCasterConn::SendingOnce(GnssCaster* caster) {
  while (!caster->Terminated() && sendQueue_->Size() > 0) {
    utils::MemBlockPtr blk = sendQueue_->PopMemBlock();
    if (!blk || closeFlag_.load() == 1) break;
    auto [n, err] = DirectlySendBuffer(blk->GetBytes());
    utils::Release2Pool(blk);
    if (err) break;
    caster->Monitor_Sending->Delta(int64_t(n));
  }
}

// ---- state and status -------------------------------------------------------

std::string GnssCasterConn::FromAddr() const {
  std::lock_guard lk(mu_);
  return fromAddr_;
}

std::string GnssCasterConn::GetMountPoint() const {
  std::lock_guard lk(mu_);
  return mountPoint_;
}

std::string GnssCasterConn::GetRequestHeaderText() const {
  std::lock_guard lk(mu_);
  return headText_;
}

std::string GnssCasterConn::GetUserAgent() const {
  std::string v;
  {
    std::lock_guard lk(mu_);
    v = userAgent_;
  }
  if (v.size() >= 5 && v.compare(0, 5, "NTRIP") == 0) v.erase(0, 5);
  return utils::TrimSpaceCRLF(v);
}

void GnssCasterConn::DecodeUser() const {
  if (userDecoded_ || !user_.empty()) return;
  userDecoded_ = true;
  gnss::NtripRequest r(0);
  r.AuthStr = authStr_;
  auto [u, p, err] = r.DecodeNtripClientAuthInfo();
  (void)err;
  user_ = u;
  pass_ = p;
}

std::string GnssCasterConn::GetNtripUser() const {
  std::lock_guard lk(mu_);
  if (user_.empty() && !authStr_.empty()) DecodeUser();
  return user_;
}

std::string GnssCasterConn::GetDisInfo() const {
  std::lock_guard lk(mu_);
  return disInfo_;
}

void GnssCasterConn::SetDisInfo(const std::string& s) {
  std::lock_guard lk(mu_);
  disInfo_ = s;
}

std::string GnssCasterConn::StateString() const {
  std::lock_guard lk(mu_);
  return state_string_;
}

utils::Any GnssCasterConn::GetTagPtr() const {
  std::lock_guard lk(mu_);
  return tagPtr_;
}

void GnssCasterConn::SetTagPtr(utils::Any v) {
  std::lock_guard lk(mu_);
  tagPtr_ = std::move(v);
}

utils::Duration GnssCasterConn::GetSendDelay() const { return utils::Time::Now().Sub(GetLastSentT()); }

double GnssCasterConn::GetSendDelaySecs() const {
  if (lastsendtime_.load() == 0) return 999;
  return GetSendDelay().Seconds();
}

int64_t GnssCasterConn::GetConnectSecs() const {
  utils::Time c = GetConnectTime();
  if (c.IsZero()) return 0;
  utils::Time d = GetDisconnectTime();
  return utils::SecondOf(c, d.IsZero() ? utils::Time::Now() : d);
}

bool GnssCasterConn::CheckRecvTimeOut(utils::Duration d) const {
  return mnet::NowNs() - lastrecvtime_.load() > d.ns;
}

bool GnssCasterConn::CheckSendTimeOut(utils::Duration d) const {
  return mnet::NowNs() - lastsendtime_.load() > d.ns;
}

std::string GnssCasterConn::GetSessionInfo() const {
  double online = double(mnet::NowNs() - connecttime_.load()) / 1e9;
  return Sprintf("online:%.2f(s), recv:%d b, send:%d b", online, RecvBytes(), SendBytes());
}

std::string GnssCasterConn::String() const {
  if (GetType() == 2)
    return Sprintf("GNSSCASTER-NTRIPCLT-%s-%s-%s-%s", sessionid_, GetMountPoint(), GetNtripUser(), FromAddr());
  return Sprintf("GNSSCASTER-NTRIPSVR-%s-%s-%s", sessionid_, GetMountPoint(), FromAddr());
}

std::string GnssCasterConn::StatusString() const {
  switch (GetType()) {
    case 2:
      return Sprintf("[NTRIPCLT][%s](%s), [%s]请求数据源:%s, 接收流量:%d b, 发送流量:%d b, statestr:%s", sessionid_,
                     FromAddr(), GetNtripUser(), GetMountPoint(), RecvBytes(), SendBytes(), StateString());
    case 1:
      return Sprintf("[NTRIPSERV][%s](%s),数据源:%s, 接收流量:%d b, 发送流量:%d b, statestr:%s", sessionid_,
                     FromAddr(), GetMountPoint(), RecvBytes(), SendBytes(), StateString());
    default:
      return Sprintf("[UNKOWN][%s](%s),接收流量:%d b, 发送流量:%d b, statestr:%s", sessionid_, FromAddr(),
                     RecvBytes(), SendBytes(), StateString());
  }
}

}  // namespace gnssplugs
