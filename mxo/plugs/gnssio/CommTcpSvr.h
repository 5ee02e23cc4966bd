#pragma once
// "tcpsvr://addr[/max[/idle secs[/queue flag]]]" and "tcpsvr2://addr[/max[/idle
// secs]]": a TCP listener whose clients' bytes reach the listeners as data of
// the server itself and to whose clients every Send goes, written directly or
// through one queue per connection; a connection limit pushes out the oldest
// clients, an idle time-out disconnects silent ones.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mnet/MNetInfo.h"
#include "mnet/NetConn.h"
#include "plugs/gnssio/Comm.h"
#include "utils/Monitor.h"
#include "utils/SyncMap.h"
#include "utils/TaskPool.h"
#include "utils/TaskSync.h"

namespace gnssio {

class CommTcpSvr;

class CommTcpSvrClientConnection : public utils::Object,
                                   public std::enable_shared_from_this<CommTcpSvrClientConnection> {
 public:
  CommTcpSvrClientConnection(CommTcpSvr* owner, mnet::TcpConnPtr conn);
  ~CommTcpSvrClientConnection() override;

  void Start();
  uint32_t GetHandle() const { return handle; }
  std::string GetRemoteAddr() const { return conn->RemoteAddr(); }
  std::string GetDisReason() const;
  std::string GetLastWarning() const;
  std::string Status() const;
  // the latest of connect, last receipt and last write; zero when none
  utils::Time GetLastActivityT() const;
  void checkKickOut(int secs);
  void RequestDisconnect();
  void SetDisReasonIfEmpty(const std::string& r);
  // n of 0 or below means the whole buffer; queued or written at once
  void Send(const std::shared_ptr<const utils::Bytes>& buf, int n);
  std::pair<int, Error> DirectlySendBuffer(utils::ByteSpan b);
  bool Closed() const { return closeFlag.load() != 0; }
  int64_t RecvBytes() const { return recvbytes.load(); }
  int64_t SendBytes() const { return sendbytes.load(); }
  utils::Time ConnectTime() const { return utils::Time::UnixNano(connecttime.load()); }

  Any TagPtr;
  std::function<void(CommTcpSvrClientConnection&)> OnDisEvent;

 private:
  friend class CommTcpSvr;
  void recvLoop();
  void innerSend(utils::ByteSpan b);

  uint32_t handle;
  mnet::TcpConnPtr conn;
  CommTcpSvr* owner;
  utils::QueueTask sendQueue;
  std::string remoteAddr;
  std::atomic<int32_t> closeFlag{0};
  std::atomic<int64_t> recvbytes{0}, sendbytes{0};
  std::atomic<int64_t> connecttime{0}, distime{0}, lastsendtime{0}, lastrecvtime{0};  // Unix ns, 0 unset
  std::shared_ptr<utils::MonitorSpeedSizeRec> Send_monitor, Recv_monitor;
  mutable std::mutex textMu_;
  std::string LastWarning;
  std::string disReason;
};
using TcpSvrConnPtr = std::shared_ptr<CommTcpSvrClientConnection>;

class CommTcpSvr : public I_Comm, public std::enable_shared_from_this<CommTcpSvr> {
 public:
  CommTcpSvr(const std::string& id, const std::string& addr, int maxCount, int timeoutSecs);
  ~CommTcpSvr() override;

  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  // n (the count given) when a client remains after the sends, else 0
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void StartSync();
  void Stop() override;

  int RangeOnlineList(const std::function<bool(CommTcpSvrClientConnection&)>& fn) const;
  TcpSvrConnPtr FindConnByHandle(uint32_t h) const;
  bool RequestDisByHandle(uint32_t h, const std::string& reason);
  void DisconnectAll();
  void CheckKickOut(int secs);

  int OnlineCount() const { return onlineCount.load(); }
  // the listening address once listening (the port chosen for ":0")
  std::string ListenAddr() const;
  bool Listening() const;

  std::string id;
  uint32_t objDNA;
  mnet::MNetInfo NetInfo;
  std::shared_ptr<utils::MonitorSpeedNTimeRec> MonitorSendTaskIO;
  std::shared_ptr<utils::MonitorSpeedSizeRec> MonitorSendTaskSize;
  uint8_t flag = 0;
  std::string addr;
  uint16_t BlockRecvSize = 1024;
  int timeout_sec_kick = 0;
  int32_t maxCount = 0;
  int MonitorFlag = 0;
  bool UseQueueSend = false;
  std::function<void(CommTcpSvrClientConnection&, utils::ByteSpan)> OnRecvBufEvent;
  std::function<void(CommTcpSvrClientConnection&)> OnDisEvent;
  std::function<void(CommTcpSvrClientConnection&)> OnConnEvent;

 private:
  friend class CommTcpSvrClientConnection;
  void listenLoop();
  void admit();
  void joinTasks();
  bool beginStart();
  std::vector<TcpSvrConnPtr> snapshot() const;

  mutable std::mutex listenMu_;
  mnet::TcpListenerPtr netListen;
  std::atomic<bool> isTerminated{true};
  std::atomic<int32_t> startFlag{0};
  CommListeners listeners;
  utils::GSyncMapGroup<uint32_t, TcpSvrConnPtr> onlineConnections;
  std::atomic<int32_t> onlineCount{0};
  std::mutex lifeMu_;
  std::thread listenThread_, kickThread_;
  utils::WaitGroup connTasks_;  // receive tasks and queue stops still running
};

std::shared_ptr<CommTcpSvr> NewCommTcpSvr(const std::string& id, const std::string& addr, int maxCount,
                                          int timeoutSecs);
// null for a line of 8 characters or fewer or without the scheme
std::shared_ptr<CommTcpSvr> NewCommTcpSvrFromCmd(const std::string& cmd);
std::shared_ptr<CommTcpSvr> NewCommASyncTcpSvrFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateTcpSvrCommFromCmdLineFunc(const AnyList& args);
std::pair<Any, Error> CreateASyncTcpSvrCommFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio
