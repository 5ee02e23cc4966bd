#include "mnet/QueueSender.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "utils/Panic.h"

namespace mnet {

namespace {
// Sending never waits on a socket, so a few threads write for many clients;
// on loopback and fast links the kernel's part of each write is most of the
// work, which these threads share out over the cores.
int SenderCount() {
  int n = int(std::thread::hardware_concurrency()) / 2;
  return std::clamp(n, 2, 8);
}
// clients a sender takes at once, and kicks a batch hands over at once: one
// lock for many clients rather than one each
constexpr size_t kTake = 32;
constexpr size_t kHandOver = 256;
}  // namespace

struct QueueSender::Impl : std::enable_shared_from_this<Impl> {
  std::weak_ptr<void> owner;
  std::atomic<int32_t>* running = nullptr;
  const std::atomic<int64_t>* bound = nullptr;
  std::atomic<bool> stopped{false};

  std::mutex mu;
  std::condition_variable cv;
  // clients whose flag is held and who wait for a sender
  std::deque<QueuedClientPtr> ready;
  int idle = 0;
  std::vector<std::thread> threads;

  void StartThreads() {
    std::lock_guard lk(mu);
    if (!threads.empty()) return;
    for (int i = 0, n = SenderCount(); i < n; ++i) threads.emplace_back([self = shared_from_this()] { self->Loop(); });
  }

  void Stop() {
    std::vector<std::thread> ts;
    std::deque<QueuedClientPtr> dropped;
    {
      std::lock_guard lk(mu);
      stopped.store(true);
      ts.swap(threads);
      dropped.swap(ready);
      cv.notify_all();
    }
    for (auto& c : dropped) Release(*c);
    for (auto& t : ts) {
      // a sender may stop its own set (the owner's last reference went there)
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else if (t.joinable())
        t.join();
    }
  }

  bool AtBound(int64_t n) const {
    int64_t max = bound ? bound->load() : 0;
    return max > 0 && n >= max;
  }

  // c's flag is held: c waits for a sender, else false (the flag is the caller's)
  bool Admit(const QueuedClientPtr& c, std::vector<QueuedClientPtr>* batch) {
    if (stopped.load() || !running || AtBound(running->load() + 1)) return false;
    if (batch) {
      batch->push_back(c);
      if (batch->size() >= kHandOver) HandOver(*batch);
      return true;
    }
    std::lock_guard lk(mu);
    if (stopped.load()) return false;
    ready.push_back(c);
    if (idle > 0) cv.notify_one();
    return true;
  }

  void HandOver(std::vector<QueuedClientPtr>& batch) {
    if (batch.empty()) return;
    size_t wake;
    {
      std::lock_guard lk(mu);
      if (stopped.load()) {
        for (auto& c : batch) c->sendingflag.store(0);
        batch.clear();
        return;
      }
      for (auto& c : batch) ready.push_back(std::move(c));
      wake = std::min(size_t(idle), batch.size());
    }
    batch.clear();
    if (wake > 1)
      cv.notify_all();
    else if (wake == 1)
      cv.notify_one();
  }

  void Kick(const QueuedClientPtr& c, std::vector<QueuedClientPtr>* batch) {
    int32_t expect = 0;
    if (!c->sendingflag.compare_exchange_strong(expect, 1)) return;
    if (!Admit(c, batch)) c->sendingflag.store(0);
  }

  void Loop() {
    std::vector<QueuedClientPtr> mine;
    std::vector<utils::MemBlockPtr> written;
    for (;;) {
      {
        std::unique_lock lk(mu);
        ++idle;
        cv.wait(lk, [&] { return stopped.load() || !ready.empty(); });
        --idle;
        if (stopped.load()) return;
        size_t n = std::min(kTake, ready.size());
        for (size_t i = 0; i < n; ++i) {
          mine.push_back(std::move(ready.front()));
          ready.pop_front();
        }
      }
      {
        // the owner stays while its clients are written
        auto keep = owner.lock();
        for (auto& c : mine) Run(c, keep != nullptr, written);
        // the written blocks go back to their pool together
        utils::Release2PoolAll(written);
      }
      mine.clear();
    }
  }

  static void Release(QueuedClient& c) {
    if (c.pending_) {
      utils::Release2Pool(c.pending_);
      c.pending_.reset();
    }
    c.sendingflag.store(0);
  }

  enum class End { Drained, Waiting, Failed };

  void Run(const QueuedClientPtr& c, bool ownerLives, std::vector<utils::MemBlockPtr>& written) {
    if (!ownerLives || stopped.load()) {
      Release(*c);
      return;
    }
    if (AtBound(running->fetch_add(1) + 1)) {
      running->fetch_sub(1);
      // the block under way and its place stay for the next kick
      c->sendingflag.store(0);
      return;
    }
    End end = End::Failed;
    utils::PanicHandler([&] { end = Drain(c, written); });
    running->fetch_sub(1);
    if (end == End::Waiting) return;
    Release(*c);
    // bytes queued while the flag was held would wait for the next arrival
    if (end == End::Drained && c->sendQueue && c->sendQueue->Size() > 0) Kick(c, nullptr);
  }

  End Drain(const QueuedClientPtr& c, std::vector<utils::MemBlockPtr>& written) {
    auto conn = c->SendConn();
    while (conn && c->sendQueue && !stopped.load()) {
      if (!c->pending_) {
        c->pending_ = c->sendQueue->PopMemBlock();
        c->pendingOff_ = 0;
        if (!c->pending_) return End::Drained;
      }
      auto bytes = c->pending_->GetBytes();
      if (c->pendingOff_ < bytes.size()) {
        auto [n, err] = conn->TryWrite(bytes.subspan(c->pendingOff_));
        if (err) {
          // the connection is lost: what it still has queued goes with it
          c->sendQueue->Reset();
          c->OnSendError(err);
          return End::Failed;
        }
        c->pendingOff_ += size_t(n);
        if (c->pendingOff_ < bytes.size()) return WaitRoom(c, conn) ? End::Waiting : End::Failed;
      }
      c->OnBlockWritten(bytes);
      written.push_back(std::move(c->pending_));
      c->pending_.reset();
    }
    return End::Failed;
  }

  bool WaitRoom(const QueuedClientPtr& c, const TcpConnPtr& conn) {
    std::weak_ptr<Impl> w = shared_from_this();
    Error e = conn->WaitWritable([w, c](const Error& we) {
      auto self = w.lock();
      if (!self || we) {
        Release(*c);
        return;
      }
      // refused by the bound: the block and its place stay for the next kick
      if (!self->Admit(c, nullptr)) c->sendingflag.store(0);
    });
    return !e;
  }
};

namespace {
// the batch open on this thread, if any
thread_local QueueSender::Batch* tls_batch = nullptr;
}  // namespace

QueueSender::QueueSender() : impl_(std::make_shared<Impl>()) {}

QueueSender::~QueueSender() { Stop(); }

void QueueSender::Start(std::weak_ptr<void> owner, std::atomic<int32_t>* running,
                        const std::atomic<int64_t>* bound) {
  impl_->owner = std::move(owner);
  impl_->running = running;
  impl_->bound = bound;
  impl_->StartThreads();
}

void QueueSender::Kick(const QueuedClientPtr& c) {
  if (!c) return;
  Batch* b = tls_batch;
  impl_->Kick(c, b && b->impl_ == impl_.get() ? &b->items_ : nullptr);
}

void QueueSender::Stop() { impl_->Stop(); }

QueueSender::Batch::Batch(QueueSender& s) : impl_(s.impl_.get()), keep_(s.impl_), outer_(tls_batch) {
  tls_batch = this;
}

QueueSender::Batch::~Batch() {
  tls_batch = outer_;
  keep_->HandOver(items_);
}

}  // namespace mnet
