/*
 * Accepts NTRIP connections, keeps them in an online list, drops the idle ones and, for queue type
 * 2, sends their queued bytes. Open runs the accept loop on the caller's thread until Close and
 * starts a kick-out thread. With type 2 a further thread visits the online list and hands
 * connections with queued data to the worker pool, while KickSending does so for one connection
 * without waiting for that visit. A connection's sendingflag_ allows it one task at a time, and
 * sendingWorker_n counts tasks against SendingWorker_WorkMax. isTerminated_ stops the listening,
 * destroying_ the threads.
 */
#include "plugs/gnss-plugs/GnssCaster.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <vector>

#include "mnet/WorkerPool.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"

namespace gnssplugs {

using utils::Sprintf;

namespace {
constexpr int64_t kBlockQueueLimit = 102400;
// Used for both memPool_ and block_size_, which therefore agree.
constexpr uint16_t kBlockSize = 1024;
// Both the pause between two passes and the longest single wait for a free sending slot.
constexpr utils::Duration kSendingPassPause = utils::kMillisecond * 100;
// a failed accept (descriptors used up, say) is not retried in a tight loop
constexpr utils::Duration kAcceptRetryPause = utils::kMillisecond * 100;
}  // namespace

template <class... A>
void GnssCaster::LogInfo(utils::LogFmt fmt, const A&... a) const {
  if (LogTypeStr.empty()) utils::Log().Infof(fmt, a...);
  else utils::Log().InfoTypef(LogTypeStr, fmt, a...);
}

GnssCaster::GnssCaster(const std::shared_ptr<IGnssCasterProcessor>& processor)
    : Monitor_Sending(utils::NewMonitorSpeedSizeRec()),
      Monitor_SendFail(utils::NewMonitorSpeedSizeRec()),
      processor_(processor),
      // blocks are pooled from the start so that a queue never lacks a pool
      memPool_(utils::NewMemBlockPool(kBlockSize)),
      pool_(std::make_unique<mnet::WorkerPool>(4, 512)) {}

// Open calls shared_from_this and PostSending weak_from_this, so a caster has to be owned by a
// shared_ptr.
std::shared_ptr<GnssCaster> NewGnssCaster(const std::shared_ptr<IGnssCasterProcessor>& processor) {
  return std::make_shared<GnssCaster>(processor);
}

GnssCaster::~GnssCaster() {
  // The flags are set before the wake-ups, so a woken thread sees them and leaves; only then can
  // the joins return. The threads use a raw this and must end before the members do.
  destroying_.store(true);
  isTerminated_.store(1);
  wait_.Wake();
  {
    std::lock_guard lk(slotMu_);
    slotCv_.notify_all();
  }
  pool_->Stop();
  {
    std::lock_guard lk(threadsMu_);
    if (kickThread_.joinable()) kickThread_.join();
    if (sendPassThread_.joinable()) sendPassThread_.join();
  }
  mnet::TcpListenerPtr l;
  {
    std::lock_guard lk(mu_);
    l = listener_;
  }
  if (l) l->Close();
  onlinelist_.Range([](const uint32_t&, const GnssCasterConnPtr& c) {
    c->RequestDisconnect("CASTER已释放");
    return true;
  });
}

// True only on a change. A running listener keeps its address; the new one is read by the next
// Open.
bool GnssCaster::SetAddress(const std::string& addr) {
  std::lock_guard lk(mu_);
  if (addr == addr_) return false;
  addr_ = addr;
  return true;
}

bool GnssCaster::SetID(const std::string& id) {
  std::lock_guard lk(mu_);
  if (id == id_) return false;
  id_ = id;
  return true;
}

std::string GnssCaster::GetID() const {
  std::lock_guard lk(mu_);
  return id_;
}

std::string GnssCaster::GetAddress() const {
  std::lock_guard lk(mu_);
  return addr_;
}

// The address really listened on, empty before Open and after Close, unlike the configured one
// from GetAddress.
std::string GnssCaster::ListenAddr() const {
  std::lock_guard lk(mu_);
  return listener_ && !listener_->Closed() ? listener_->Addr() : std::string();
}

void GnssCaster::Open() {
  auto self = shared_from_this();
  isTerminated_.store(0);
  std::string addr = GetAddress(), id = GetID();
  auto listened = mnet::ListenTcp("tcp4", addr);
  if (listened.second) {
    if (OnErr) OnErr(*this, listened.second);
    return;
  }
  mnet::TcpListenerPtr l = listened.first;
  if (SendQueueType.load() == 2) {
    // set before the listener is shown, so that every connection gets them
    max_sending_size_.store(kBlockQueueLimit);
    block_size_.store(kBlockSize);
  }
  {
    std::lock_guard lk(mu_);
    listener_ = l;
  }
  // Covers each way out of Open. listener_ is cleared only if it is still this call's own, so a
  // newer Open keeps its listener.
  struct CloseOnReturn {
    GnssCaster& c;
    mnet::TcpListenerPtr l;
    ~CloseOnReturn() {
      l->Close();
      std::lock_guard lk(c.mu_);
      if (c.listener_ == l) c.listener_.reset();
    }
  } closer{*this, l};
  if (Terminated()) return;  // closed while the listen was being set up

  {
    // one kick-out task per caster: a newer Open retires the older task
    std::lock_guard lk(threadsMu_);
    // With task 1 running, a new Open makes the generation 2, and task 1 sees 2 != 1. The count
    // must rise before the wake-up and the wake-up come before the join, or the join could last a
    // whole check interval.
    uint64_t gen = kickGen_.fetch_add(1) + 1;
    wait_.Wake();
    if (kickThread_.joinable()) kickThread_.join();
    kickThread_ = std::thread([this, gen] { utils::PanicHandler([&] { CheckKickOut(gen); }); });
  }
  LogInfo("CASTER(%s)侦听(%s)成功,等待建立连接", id, addr);

  if (SendQueueType.load() == 2) {
    int32_t expect = 0;
    // The loop outlives Close, so a reopened caster usually finds the flag at 1 and keeps its
    // thread. The flag returns to 0 when the loop ends by a panic; that thread is still joinable
    // and has to be joined before the assignment.
    if (sendingFlag.compare_exchange_strong(expect, 1)) {
      std::lock_guard lk(threadsMu_);
      if (sendPassThread_.joinable()) sendPassThread_.join();
      sendPassThread_ = std::thread([this] {
        if (utils::PanicHandler([this] { SendingPassLoop(); })) sendingFlag.store(0);
      });
    }
  }

  utils::PanicHandler([&] {
    while (!Terminated()) {
      auto [c, ae] = l->Accept();
      if (ae) {
        if (Terminated()) break;
        wait_.Sleep(kAcceptRetryPause, [this] { return Terminated(); });
        continue;
      }
      c->SetKeepAlive(false);
      if (auto proc = Processor()) {
        // Any answer but 1 refuses the connection before it reaches the online list. Without a
        // processor, all are taken.
        if (proc->OnNtripConnAccept(c) != 1) {
          c->Close();
          continue;
        }
      }
      auto conn = std::make_shared<GnssCasterConn>(c, self);
      conn->connecttime_.store(mnet::NowNs());
      // Listed before reading starts, so a RemoveOnline that follows from reading finds the entry;
      // the other way round a dead entry could stay behind.
      AddOnline(conn);
      conn->StartReading();
    }
  });
}

void GnssCaster::Close() {
  mnet::TcpListenerPtr l;
  {
    std::lock_guard lk(mu_);
    // Flag and listener_ are handled under the lock with which Open stores the listener: either it
    // is seen here and closed, or Open's check after storing sees the flag.
    isTerminated_.store(1);
    l = listener_;
  }
  wait_.Wake();
  if (l) {
    // Connections already online stay; RequestDisconnectAll is there for them.
    l->Close();
    LogInfo("CASTER(%s)侦听(%s)关闭", GetID(), GetAddress());
  }
}

void GnssCaster::AddOnline(const GnssCasterConnPtr& c) {
  auto [old, had] = onlinelist_.Load(c->handle_);
  (void)old;
  onlinelist_.Store(c->handle_, c);
  // A repeated handle replaces the entry without counting a second connect, which keeps connects
  // and disconnects in step.
  if (had) {
    utils::Log().WarnTypef(LogTypeStr, "[BUG]handle重入?");
    return;
  }
  if (NetInfo.Enabled()) NetInfo.DoConnect();
}

void GnssCaster::RemoveOnline(const GnssCasterConnPtr& c) {
  // Only the call that really takes the entry out counts the disconnect, so repeating it does no
  // harm to the figures.
  auto [v, had] = onlinelist_.RemoveAndGet(c->handle_);
  (void)v;
  if (had && NetInfo.Enabled()) NetInfo.DoDisconnect();
}

void GnssCaster::RangeOnlineList(const std::function<bool(const GnssCasterConnPtr&)>& fn) const {
  onlinelist_.Range([&](const uint32_t&, const GnssCasterConnPtr& c) { return fn(c); });
}

void GnssCaster::RangeOnlineListSort(
    const std::function<bool(const GnssCasterConnPtr&, const GnssCasterConnPtr&)>& less,
    const std::function<bool(const GnssCasterConnPtr&)>& fn) const {
  for (auto& c : onlinelist_.ListSorted(less))
    if (!fn(c)) break;
}

GnssCasterConnPtr GnssCaster::FindCasterConn(uint32_t handle) const {
  auto [c, ok] = onlinelist_.Load(handle);
  return ok ? c : nullptr;
}

void GnssCaster::RequestDisconnectAll(const std::string& reason) {
  RangeOnlineList([&](const GnssCasterConnPtr& c) {
    c->RequestDisconnect(reason);
    return true;
  });
}

std::string GnssCaster::QueueTypeStatus() const {
  int t = SendQueueType.load();
  if (t != 2) return "";
  return Sprintf("[%d]worker:%d/%d, %s", t, sendingWorker_n.load(), SendingWorker_WorkMax.load(),
                 Monitor_Sending->Info());
}

// ---- kick-out ---------------------------------------------------------------

void GnssCaster::CheckKickOut(uint64_t gen) {
  auto retired = [&] { return destroying_.load() || kickGen_.load() != gen; };
  while (!Terminated() && !retired()) {
    wait_.Sleep(KickCheckInterval, retired);
    if (Terminated() || retired()) return;
    KickPass();
  }
}

void GnssCaster::KickPass() {
  const int64_t limit = KickIdleSecs;
  const int64_t now = mnet::NowNs();
  // Whole seconds, rounded down: with a limit of 60, 60.9 seconds give 60 and stay, 61 are over. A
  // time stamped after now gives zero or less.
  auto secsSince = [now](int64_t t) { return (now - t) / 1'000'000'000; };
  RangeOnlineList([&](const GnssCasterConnPtr& c) {
    // When set, this callback replaces all the rules below.
    if (OnCheckConnTimeOutFunc) {
      if (OnCheckConnTimeOutFunc(c)) c->RequestDisconnect(Sprintf("[超时]请求离线, %s", c->StatusString()));
      return true;
    }
    int64_t recvSecs = secsSince(c->lastrecvtime_.load()), sendSecs = secsSince(c->lastsendtime_.load());
    // Type 1 is judged by what it sends us, type 2 by what we send it. With a limit of 60, a type
    // 2 connection last sent to 5 seconds ago but silent for 300 stays, unless its
    // CheckRecvTimeOutFlag is 1.
    switch (c->GetType()) {
      case 1:
        if (recvSecs > limit)
          c->RequestDisconnect(Sprintf("[Caster.NTRIPSVR](%s)未接收数据时间,超时:%d秒,请求断开, statestr:%s",
                                       c->FromAddr(), recvSecs, c->StateString()));
        break;
      case 2:
        if (sendSecs > limit)
          c->RequestDisconnect(Sprintf(
              "[Caster.NTRIPCLT][%s](%s)超时(%d秒)未发送请求断开, 接收流量:%d b, 发送流量:%d b, statestr:%s",
              c->SessionId(), c->FromAddr(), sendSecs, c->RecvBytes(), c->SendBytes(), c->StateString()));
        else if (c->CheckRecvTimeOutFlag.load() == 1 && recvSecs > limit)
          c->RequestDisconnect(Sprintf(
              "[Caster.NTRIPCLT][%s](%s)超时(%d秒)未接收数据，请求断开, 接收流量:%d b, 发送流量:%d b, statestr:%s",
              c->SessionId(), c->FromAddr(), recvSecs, c->RecvBytes(), c->SendBytes(), c->StateString()));
        break;
      default:
        if (recvSecs > limit)
          c->RequestDisconnect(Sprintf("[Caster.UNKOWN](%s)未接收数据时间,超时:%d秒,请求断开, statestr:%s",
                                       c->FromAddr(), recvSecs, c->StateString()));
    }
    return true;
  });
}

// ---- sending pass (queue type 2) --------------------------------------------

void GnssCaster::SendingPassLoop() {
  // Only destruction ends the loop; while the caster is closed it idles, ready for the next Open.
  while (!destroying_.load()) {
    if (!Terminated()) SendingPass();
    wait_.Sleep(kSendingPassPause, [this] { return destroying_.load(); });
  }
}

void GnssCaster::SendingPass() {
  RangeOnlineList([&](const GnssCasterConnPtr& c) {
    if (Terminated()) return false;
    // a connection with nothing queued needs no task
    if (c->closeFlag_.load() == 1 || c->sendingflag_.load() == 1 || c->sendQueue_->Size() == 0) return true;
    int32_t expect = 0;
    // KickSending may have claimed the connection since the check above; the exchange lets one of
    // them win.
    if (!c->sendingflag_.compare_exchange_strong(expect, 1)) return true;
    int64_t max = SendingWorker_WorkMax.load();
    // A limit of N lets N tasks send at once. At the limit the pass waits for
    // a task to end rather than skipping, so that the connections visited
    // late are not starved; a pass that still finds no room gives up.
    for (;;) {
      int32_t n = sendingWorker_n.load();
      if (max <= 0 || n < max) {
        // counted only when there is room, so the count never passes the limit
        if (sendingWorker_n.compare_exchange_weak(n, n + 1)) break;
        continue;
      }
      std::unique_lock lk(slotMu_);
      // After a wake-up the loop reads the count again, because KickSending may have taken the
      // freed slot first.
      bool room = slotCv_.wait_for(lk, std::chrono::nanoseconds(kSendingPassPause.ns), [&] {
        return sendingWorker_n.load() < max || Terminated() || destroying_.load();
      });
      if (!room || Terminated() || destroying_.load()) {
        // The claim has to be given back, or no later pass would send for this connection.
        c->sendingflag_.store(0);
        return false;
      }
    }
    PostSending(c);
    return true;
  });
}

// Like the pass for a single connection, but it never waits.
void GnssCaster::KickSending(const GnssCasterConnPtr& c) {
  if (Terminated() || c->closeFlag_.load() == 1) return;
  int32_t expect = 0;
  if (!c->sendingflag_.compare_exchange_strong(expect, 1)) return;
  int64_t max = SendingWorker_WorkMax.load();
  int32_t n = sendingWorker_n.load();
  for (;;) {
    // at the limit the pass, which waits for room, takes the connection
    if (max > 0 && n >= max) {
      c->sendingflag_.store(0);
      return;
    }
    // A failed exchange loads the current count into n, so the limit is tested again with a fresh
    // value.
    if (sendingWorker_n.compare_exchange_weak(n, n + 1)) break;
  }
  PostSending(c);
}

void GnssCaster::PostSending(const GnssCasterConnPtr& c) {
  // The caller has claimed the connection and one slot; the task returns both. The weak pointer
  // keeps a waiting task from holding the caster alive.
  std::weak_ptr<GnssCaster> weak = weak_from_this();
  bool posted = pool_->Post([weak, c] {
    auto caster = weak.lock();
    if (caster) {
      c->SendingOnce(caster.get());
      // The slot is freed before the kick below: with a limit of 1 the kick would otherwise find 1
      // of 1 in use and give up. The flag is cleared first for the same reason.
      caster->SendingTaskDone();
    }
    c->sendingflag_.store(0);
    // bytes queued after the task's last look would wait for the next pass
    if (caster && c->sendQueue_->Size() > 0) caster->KickSending(c);
  });
  if (!posted) {
    // No task will run, so the slot and the claim are returned here.
    SendingTaskDone();
    c->sendingflag_.store(0);
  }
}

void GnssCaster::SendingTaskDone() {
  sendingWorker_n.fetch_sub(1);
  // Taking the lock after lowering the count keeps the notice from falling between the waiter's
  // check and its sleep.
  std::lock_guard lk(slotMu_);
  slotCv_.notify_one();
}

}  // namespace gnssplugs
