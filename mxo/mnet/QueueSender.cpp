#include "mnet/QueueSender.h"

#include "mnet/WorkerPool.h"
#include "utils/Panic.h"

namespace mnet {

namespace {
// Sending tasks never wait on a socket, so a few threads write for many
// clients; the set only grows when a task is held by something else.
constexpr int kMinSenders = 4;
constexpr int kMaxSenders = 64;
}  // namespace

struct QueueSender::Impl : std::enable_shared_from_this<Impl> {
  WorkerPool pool{kMinSenders, kMaxSenders};
  std::weak_ptr<void> owner;
  std::atomic<int32_t>* running = nullptr;
  const std::atomic<int64_t>* bound = nullptr;
  std::atomic<bool> stopped{false};

  // c's flag is held: a task for it, else false (the flag is the caller's).
  // Only tasks at work count as running: one waiting in the pool's queue
  // holds nothing, so a burst of kicks is never cut at the bound.
  bool Begin(const QueuedClientPtr& c) {
    auto keep = owner.lock();
    if (!keep || stopped.load() || !running) return false;
    if (AtBound(running->load() + 1)) return false;
    return pool.Post([self = shared_from_this(), c] { self->Run(c); });
  }

  bool AtBound(int64_t n) const {
    int64_t max = bound ? bound->load() : 0;
    return max > 0 && n >= max;
  }

  void Kick(const QueuedClientPtr& c) {
    int32_t expect = 0;
    if (!c->sendingflag.compare_exchange_strong(expect, 1)) return;
    if (!Begin(c)) c->sendingflag.store(0);
  }

  static void Release(QueuedClient& c) {
    if (c.pending_) {
      utils::Release2Pool(c.pending_);
      c.pending_.reset();
    }
    c.sendingflag.store(0);
  }

  enum class End { Drained, Waiting, Failed };

  void Run(const QueuedClientPtr& c) {
    auto keep = owner.lock();
    if (!keep || stopped.load()) {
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
    utils::PanicHandler([&] { end = Drain(c); });
    running->fetch_sub(1);
    if (end == End::Waiting) return;
    Release(*c);
    // bytes queued while the flag was held would wait for the next arrival
    if (end == End::Drained && !stopped.load() && c->sendQueue && c->sendQueue->Size() > 0) Kick(c);
  }

  End Drain(const QueuedClientPtr& c) {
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
      utils::Release2Pool(c->pending_);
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
      if (!self->Begin(c)) c->sendingflag.store(0);
    });
    return !e;
  }
};

QueueSender::QueueSender() : impl_(std::make_shared<Impl>()) {}

QueueSender::~QueueSender() { Stop(); }

void QueueSender::Start(std::weak_ptr<void> owner, std::atomic<int32_t>* running,
                         const std::atomic<int64_t>* bound) {
  impl_->owner = std::move(owner);
  impl_->running = running;
  impl_->bound = bound;
}

void QueueSender::Kick(const QueuedClientPtr& c) {
  if (c) impl_->Kick(c);
}

void QueueSender::Stop() {
  impl_->stopped.store(true);
  impl_->pool.Stop();
}

}  // namespace mnet
