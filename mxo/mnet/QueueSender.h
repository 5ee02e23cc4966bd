#pragma once
// Sending many clients' queues (pooled memory blocks) on a few threads of
// its own that never wait on a socket: a client is written as soon as its
// bytes are queued; one whose socket is full waits for room on the event
// loop, holding its flag and its place in the stream, and goes on from
// there. So a client that stops reading costs nothing but its queue (whose
// limit drops it), and the others are not held up by it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mnet/NetConn.h"
#include "utils/MemBlock.h"

namespace mnet {

// A client as the sending tasks see it: its queue and the flag of the one
// task that may write it at a time. Its socket must be on the event loop
// (TcpConn::AttachLoop), and nothing else writes it while bytes are queued.
class QueuedClient {
 public:
  virtual ~QueuedClient() = default;
  std::atomic<int32_t> sendingflag{0};
  std::unique_ptr<utils::MemBlockSyncList> sendQueue;

  // the socket the queue goes to (none once it is gone)
  virtual TcpConnPtr SendConn() const = 0;
  // a write failed: the owner drops the connection
  virtual void OnSendError(const Error& e) = 0;
  // a block has been written whole (on a sending task)
  virtual void OnBlockWritten(std::span<const uint8_t> b) = 0;

 private:
  friend class QueueSender;
  // the block under way when the socket was full; only the flag's holder uses it
  utils::MemBlockPtr pending_;
  size_t pendingOff_ = 0;
};
using QueuedClientPtr = std::shared_ptr<QueuedClient>;

class QueueSender {
  struct Impl;

 public:
  QueueSender();
  ~QueueSender();
  QueueSender(const QueueSender&) = delete;
  QueueSender& operator=(const QueueSender&) = delete;

  // owner is kept alive while a task runs; running counts the tasks at work
  // and bound limits them (a bound of N lets N - 1 work at once; 0 or less:
  // no bound). Before the first Kick.
  void Start(std::weak_ptr<void> owner, std::atomic<int32_t>* running, const std::atomic<int64_t>* bound);
  // a sending task for c unless one holds it already; a task refused by the
  // bound leaves c to the owner's next kick. A failed write drops what c
  // still has queued and tells c.
  void Kick(const QueuedClientPtr& c);
  // nothing more is written: waiting clients are dropped, the ones being
  // written end between blocks
  void Stop();

  // While one lives, the kicks of its thread are handed to the senders
  // together (every few hundred and at its end): one fan-out of bytes to
  // many clients then costs the senders' lock a few times, not once a client.
  class Batch {
   public:
    explicit Batch(QueueSender& s);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    friend class QueueSender;
    Impl* impl_;
    std::shared_ptr<Impl> keep_;
    Batch* outer_;
    std::vector<QueuedClientPtr> items_;
  };

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace mnet
