#pragma once
// Raw TCP server: a table of online connections keyed by handle, a reading
// task per connection, direct or queued sending (queues drained by a small
// set of sending workers), idle kick and an online limit that disconnects
// the oldest connections. It knows no protocol. The limit is a share of the
// process's descriptors (utils::FdShare): under a low limit it is cut to its
// part, so that clients that never send (readers) cannot take the
// descriptors of the other listeners.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mnet/NetConn.h"
#include "mnet/NetWait.h"
#include "utils/FdBudget.h"
#include "utils/MemBlock.h"
#include "utils/Monitor.h"
#include "utils/SyncMap.h"
#include "utils/TaskSync.h"
#include "utils/Workers.h"

namespace mnet {

class TcpServer;
class TcpServerClientConnection;
using TcpSvrConnPtr = std::shared_ptr<TcpServerClientConnection>;

class TcpServerClientConnection : public utils::Object, public std::enable_shared_from_this<TcpServerClientConnection> {
 public:
  TcpServerClientConnection(TcpConnPtr conn, const std::shared_ptr<TcpServer>& owner);
  ~TcpServerClientConnection() override;

  // The receive loop, on the calling task.
  void Start();
  Error Send(ByteView b);
  std::pair<size_t, Error> DirectlySendBuffer(ByteView b);
  Error PostSendBuffer(ByteView b);
  void RequestDisconnect(const std::string& reason);

  uint32_t GetHandle() const { return handle_; }
  const std::string& GetRemoteAddr() const { return remoteAddr_; }
  Time GetConnectedTime() const { return NsTime(connecttime_.load()); }
  Time GetDisTime() const { return NsTime(distime_.load()); }
  Time GetLastSendTime() const { return NsTime(lastsendtime_.load()); }
  Time GetLastRecvTime() const { return NsTime(lastrecvtime_.load()); }
  std::string GetDisReason() const;
  Time GetLastActivityT() const;
  Duration GetTimeOut() const;
  std::string Status() const;
  bool Closed() const { return closeFlag_.load() == 1; }
  const TcpConnPtr& Conn() const { return conn_; }
  int64_t QueuedBytes() const { return sendQueue_->Size(); }

  utils::Any GetTag() const;
  void SetTag(utils::Any v);
  void SetLastWarning(std::string w);
  std::string GetLastWarning() const;

  std::shared_ptr<utils::MonitorSpeedSizeRec> SendMonitor, RecvMonitor;
  // Called before the server's hook; set it before the connection can end
  // (in the server's OnConnEvent).
  std::function<void(const TcpSvrConnPtr&)> OnDisEvent;

 private:
  friend class TcpServer;
  // The first caller wins and records the reason.
  bool MarkClosed(const std::string& reason);
  // Refuses a write to a queue that has stayed over the server's limit for
  // longer than its QueueFullSpan: the peer does not drain.
  Error CheckNotDraining(size_t adding);
  // One drain by a sending worker; true when the queue held bytes.
  bool DrainQueue();
  void Closing();

  uint32_t handle_;
  std::atomic<int32_t> sendingflag_{0};
  TcpConnPtr conn_;
  std::weak_ptr<TcpServer> owner_;
  std::string ownerId_;
  std::unique_ptr<utils::MemBlockSyncList> sendQueue_;
  std::string remoteAddr_;
  std::atomic<int32_t> closeFlag_{0};
  std::atomic<int64_t> connecttime_{0}, distime_{0}, lastsendtime_{0}, lastrecvtime_{0};
  std::atomic<int64_t> overLimitSince_{0};  // when the queue went over the limit; 0 while under
  mutable std::mutex mu_;
  utils::Any tag_;
  std::string lastWarning_;
  std::string disReason_;
  bool monitored_ = false;
};

inline constexpr uint32_t kDefaultMaxOnline = 1000;

class TcpServer : public std::enable_shared_from_this<TcpServer> {
 public:
  explicit TcpServer(std::string id);
  // Stops the sending workers; Stop the server before letting it go.
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  bool SetAddress(const std::string& addr);
  // 0: kDefaultMaxOnline (every listener has a cap)
  bool SetMaxOnline(uint32_t n);
  bool ConfigKickTimeOut(int64_t secs);
  bool ConfigCheckTimeoutInterval(int64_t secs);
  void Start();
  void StartSync();
  void Stop();

  bool GetActive() const { return startFlag_.load() == 1; }
  uint32_t GetOnlineCnt() const { return onlineCount_.load(); }
  uint32_t GetMaxOnline() const { return maxOnline_.load(); }
  // the limit in force: GetMaxOnline, or its part of the descriptors
  uint32_t OnlineCap() const;
  std::string GetAddr() const;
  const std::string& GetId() const { return id_; }
  uint32_t GetDNA() const { return dna_; }
  std::string GetSendStatus() const;
  // Local address of the open socket; empty when not listening.
  std::string ListenAddr() const;
  // For status pages: the address listened on, "not listening: <reason>"
  // after a failed listen, empty before the first try.
  std::string ListenState() const;
  Duration CheckTimeoutInterval() const { return Duration(checkTimeoutIntervalNs_.load()); }
  int64_t KickTimeOut() const { return timeout_sec_kick_.load(); }

  TcpSvrConnPtr FindConnByHandle(uint32_t handle) const;
  bool RequestDisByHandle(uint32_t handle, const std::string& reason);
  int RangeOnlineList(const std::function<bool(const TcpSvrConnPtr&)>& cb) const;
  void DisconnectAll();
  int Send2All(ByteView b);

  std::string LogTypeStr;
  uint16_t BlockRecvSize = 1024;
  std::atomic<int> MonitorFlag{0};  // switched at run time by status pages
  bool UseQueueSend = false;
  // A queued connection is dropped when its queue stays over the limit
  // (102400 bytes) for longer than this: it does not drain. A burst that
  // fills the queue and drains in time is kept; the queue then holds at most
  // kQueueHardLimit.
  Duration QueueFullSpan = utils::kSecond * 5;
  static constexpr int64_t kQueueHardLimit = 10485760;
  // Pause before a failed listen or accept is tried again.
  Duration RetryWait = utils::kSecond * 10;

  std::function<void(const TcpSvrConnPtr&, Bytes)> OnRecvBufEvent;
  std::function<void(const TcpSvrConnPtr&)> OnDisEvent;
  std::function<void(const TcpSvrConnPtr&)> OnConnEvent;
  std::function<void(TcpServer&, const Error&)> OnErr;
  // each listen that failed (instead of OnErr), with the pause until the next try
  std::function<void(TcpServer&, const Error&, Duration retry)> OnListenFail;

 private:
  friend class TcpServerClientConnection;
  void BeginStart(bool syncKick);
  void AcceptLoop();
  void CheckOnlineLimit();
  void AddOnline(const TcpSvrConnPtr& c);
  void RemoveOnline(const TcpSvrConnPtr& c);
  bool SendingPass();
  void StartKickTask(bool own);
  bool KickPass(int64_t dna);
  bool Terminated() const { return isTerminated_.load(); }

  std::atomic<int32_t> sendCnt0_{0}, sendCnt1_{0};
  std::string id_;
  uint32_t dna_;
  mutable std::mutex mu_;
  std::string addr_;
  TcpListenerPtr netListen_;
  std::string listenErr_;
  utils::WaitGroup closeW_;
  NetWait wait_;
  uint16_t block_size_ = 1024;
  int64_t max_sending_size_ = 102400;
  std::shared_ptr<utils::MemBlockPool> memPool_;
  std::atomic<bool> isTerminated_{false};
  std::atomic<int32_t> startFlag_{0};
  std::atomic<int64_t> timeout_sec_kick_{0};
  std::atomic<int32_t> checkTimeoutTaskCnt_{0};
  std::atomic<int64_t> checkTimeoutIntervalDNA_{0};
  std::atomic<int64_t> checkTimeoutIntervalNs_{0};
  std::atomic<uint32_t> maxOnline_{kDefaultMaxOnline};
  // while listening (under mu_)
  std::unique_ptr<utils::FdShare> share_;
  utils::GSyncMapGroup<uint32_t, TcpSvrConnPtr> onlineConnections_;
  std::atomic<uint32_t> onlineCount_{0};
  // receive loops still running; Stop waits for them, so that no hook of
  // the owner runs after Stop has returned
  std::mutex loopsMu_;
  std::condition_variable loopsCv_;
  int recvLoops_ = 0;
  // last member: its threads use the members above until they end
  utils::Workers sendingWorkers_;
};

std::shared_ptr<TcpServer> NewTcpServerEx(const std::string& id);
// A connection of the server over an accepted socket (not yet in its table).
TcpSvrConnPtr NewCommTcpSvrClientConnection(TcpConnPtr conn, const std::shared_ptr<TcpServer>& owner);

}  // namespace mnet
