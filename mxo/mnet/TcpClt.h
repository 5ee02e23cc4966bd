#pragma once
// The simple reconnecting TCP client: one task dials, reads and dials again
// (every second while unconnected); writes go straight to the socket on the
// caller's task.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mnet/NetConn.h"
#include "mnet/NetWait.h"
#include "utils/Monitor.h"
#include "utils/TaskSync.h"

namespace mnet {

class TcpClt {
 public:
  TcpClt() = default;
  // Stops the client first.
  ~TcpClt();
  TcpClt(const TcpClt&) = delete;
  TcpClt& operator=(const TcpClt&) = delete;

  bool SetAddress(const std::string& addr);
  void Start();
  void Stop();
  bool Active() const { return startFlag_.load() == 1; }
  bool Connected() const { return connectedflag_.load() == 1; }
  std::string GetRemoteAddr() const;
  void RequestDisconnect(const std::string& reason);
  // -1 and an error without a socket.
  std::pair<int64_t, Error> Write(ByteView b);
  bool CheckRecvTimeOut(Duration d) const;
  std::string DisReason() const;
  Time ConnectTime() const { return NsTime(connecttime_.load()); }
  Time LastRecvTime() const { return NsTime(lastrecv_t_.load()); }

  std::function<void(TcpClt&, const Error&)> ConnectedFail;
  std::function<void(TcpClt&, Bytes)> AfterRecvBuf;
  std::function<void(TcpClt&)> AfterConnected;
  std::function<void(TcpClt&)> AfterDisconnected;
  std::function<Bytes()> OnMakeRecvBufFunc;
  std::function<bool(TcpClt&)> BeforeConnect;
  std::shared_ptr<utils::MonitorSpeedSizeRec> RecvMonitor, SendMonitor;

 private:
  void Loop();
  bool ConnectStep(const std::string& addr);
  TcpConnPtr CurConn() const;

  std::atomic<int32_t> startFlag_{0};
  std::atomic<bool> terminated_{false};
  std::atomic<int> connectedflag_{0};
  mutable std::mutex mu_;
  TcpConnPtr conn_;
  std::string addr_;
  std::string disReason_;
  utils::WaitGroup closeW_;
  NetWait wait_;
  std::atomic<int64_t> connecttime_{0}, lastrecv_t_{0};
};

}  // namespace mnet
