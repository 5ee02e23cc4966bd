#pragma once
// Reconnecting TCP clients with a receive task of their own: after a lost
// connection the next dial waits the reconnect interval, failed dials are
// repeated every second. ASyncTcpClient may queue writes for a send task;
// ASyncTcpClientEx queues them on the shared executor and reports every
// failure through one hook with a kind (1 receive, 2 send, 3 connect).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mnet/NetConn.h"
#include "mnet/NetWait.h"
#include "utils/TaskSync.h"

namespace mnet {

using DialFunc = std::function<std::pair<TcpConnPtr, Error>(const std::string& network, const std::string& addr)>;

class ASyncTcpClient {
 public:
  ASyncTcpClient() = default;
  ~ASyncTcpClient();
  ASyncTcpClient(const ASyncTcpClient&) = delete;
  ASyncTcpClient& operator=(const ASyncTcpClient&) = delete;

  void SetAddress(const std::string& addr);
  std::string GetAddress() const;
  void Start();
  void Stop();
  bool IsActive() const { return startflag_.load() == 1; }
  bool IsConnected() const { return connected_.load(); }
  uint32_t GetObjectID() const { return object_id; }
  int64_t SendBytes() const { return sendBytes_.load(); }
  void BreakConnect();
  // The buffer itself is queued (queued sending); the accepted count comes back.
  int64_t PostSendBuffer(Bytes buf);
  void SendBufferDirect(ByteView b);
  bool CheckSendTimeOut(int64_t secs) const;
  bool CheckRecvTimeOut(int64_t secs) const;
  bool CheckBreakConnectIfTimeOut(int64_t secs);
  bool CheckBreakConnectIfRecvTimeOut(int64_t secs);
  Error LastConnectErr() const;
  std::string LastDisMsg() const;
  Time DisTime() const { return NsTime(disTime_.load()); }
  Time LastRecvTime() const { return NsTime(lastRecvTime_.load()); }
  Time StartTime() const { return NsTime(start_t_.load()); }
  Time StopTime() const { return NsTime(stop_t_.load()); }
  size_t QueuedCount() const;

  // set by the creator
  uint32_t object_id = 0;
  uint16_t RecvBlockSize = 1024;
  int sendQueueSize = 1024;
  bool UseQueueSend = false;
  Duration reconnectInterval = utils::kSecond * 5;

  std::function<void(ASyncTcpClient&)> OnConnected, OnDisconnected, OnConnectFail;
  std::function<void(ASyncTcpClient&, Bytes)> OnRecvBuffer;
  std::function<bool(ASyncTcpClient&)> BeforeConnectCb;
  DialFunc DailCb;

 private:
  void RecvLoop();
  void SendLoop();
  void DisconnectStep();
  TcpConnPtr CurConn() const;
  void SetDisMsg(const std::string& s);

  std::atomic<int64_t> sendBytes_{0};
  std::atomic<int32_t> startflag_{0}, workingflag_{0};
  std::atomic<int64_t> start_t_{0}, stop_t_{0}, lastSendTime_{0}, disTime_{0}, lastRecvTime_{0};
  std::atomic<bool> isTerminated_{false}, connected_{false};
  mutable std::mutex mu_;
  TcpConnPtr conn_;
  std::string remoteAddress_;
  Error lastConnectErr_;
  std::string lastDisMsg_;
  std::shared_ptr<utils::BlockingQueue<std::shared_ptr<Bytes>>> sendQueue_;
  utils::WaitGroup closeWg_;
  NetWait wait_;
};

class ASyncTcpClientEx {
 public:
  ASyncTcpClientEx();
  ~ASyncTcpClientEx();
  ASyncTcpClientEx(const ASyncTcpClientEx&) = delete;
  ASyncTcpClientEx& operator=(const ASyncTcpClientEx&) = delete;

  void SetAddress(const std::string& addr);
  // "host:port" of a SOCKS5 proxy (no authentication) every later dial goes
  // through; empty dials directly. A DailCb hook still comes first.
  void SetSocks5Proxy(const std::string& proxyAddr);
  std::string Socks5Proxy() const;
  void Start();
  void Stop();
  void RequestDisconnect(const std::string& reason);
  bool Connected() const { return connectflag_.load() == 1; }
  bool IsActive() const { return startflag_.load() == 1; }
  uint32_t GetObjectID() const { return object_id; }
  int64_t SendBytes() const { return sendBytes_.load(); }
  Time GetConnectedTime() const { return NsTime(connectTime_.load()); }
  Time GetStartTime() const { return NsTime(start_t_.load()); }
  Time GetStopTime() const { return NsTime(stop_t_.load()); }
  std::string GetRemoteAddress() const;
  std::string GetWorkTimeInfo() const;
  // Queued sending: the buffer itself waits on the shared executor.
  int64_t PostSendBuffer(Bytes buf);
  void SendBufferDirect(ByteView b);
  bool CheckSendTimeOut(int64_t secs) const { return CheckSendTimeOutAt(secs, Time::Now()); }
  bool CheckRecvTimeOut(int64_t secs) const { return CheckRecvTimeOutAt(secs, Time::Now()); }
  std::string CheckRecvTimeOutReason(int64_t secs) const { return CheckRecvTimeOutReasonAt(secs, Time::Now()); }
  bool CheckBreakConnectIfTimeOut(int64_t secs) { return CheckBreakConnectIfTimeOutAt(secs, Time::Now()); }
  bool CheckBreakConnectIfRecvTimeOut(int64_t secs) { return CheckBreakConnectIfRecvTimeOutAt(secs, Time::Now()); }
  // The same checks as seen at a given time.
  bool CheckSendTimeOutAt(int64_t secs, const Time& now) const;
  bool CheckRecvTimeOutAt(int64_t secs, const Time& now) const;
  std::string CheckRecvTimeOutReasonAt(int64_t secs, const Time& now) const;
  bool CheckBreakConnectIfTimeOutAt(int64_t secs, const Time& now);
  bool CheckBreakConnectIfRecvTimeOutAt(int64_t secs, const Time& now);
  Error LastConnectErr() const;
  std::string LastDisMsg() const;
  Time DisTime() const { return NsTime(disTime_.load()); }
  Time LastRecvTime() const { return NsTime(lastRecvTime_.load()); }

  uint32_t object_id = 0;
  uint16_t RecvBlockSize = 1024;
  bool UseQueueSend = false;
  Duration RecvInterval;
  Duration reconnectInterval = utils::kSecond * 5;

  std::function<void(ASyncTcpClientEx&)> OnConnected, OnDisconnected, OnConnectFail;
  std::function<void(ASyncTcpClientEx&, Bytes)> OnRecvBuffer;
  std::function<void(ASyncTcpClientEx&, const Error&, int kind)> OnErrEvent;
  std::function<bool(ASyncTcpClientEx&)> BeforeConnectCb;
  DialFunc DailCb;

 private:
  struct Life;
  void RecvLoop();
  TcpConnPtr CurConn() const;
  void WriteQueued(const Bytes& b);
  void ErrEvent(const Error& e, int kind) {
    if (OnErrEvent) OnErrEvent(*this, e, kind);
  }
  bool RefTimedOut(int64_t ref, int64_t secs, const Time& now) const;
  int64_t RecvRef() const;

  std::atomic<int64_t> sendBytes_{0};
  std::atomic<int32_t> connectflag_{0}, startflag_{0};
  std::atomic<int64_t> start_t_{0}, stop_t_{0}, lastSendTime_{0}, connectTime_{0}, disTime_{0}, lastRecvTime_{0};
  std::atomic<bool> isTerminated_{false};
  mutable std::mutex mu_;
  TcpConnPtr conn_;
  std::string remoteAddress_;
  std::string socks5Proxy_;
  Error lastConnectErr_;
  std::string lastDisMsg_;
  utils::WaitGroup closeWg_;
  NetWait wait_;
  // queued writes may run after the client is gone; they find it through this
  std::shared_ptr<Life> life_;
};

}  // namespace mnet
