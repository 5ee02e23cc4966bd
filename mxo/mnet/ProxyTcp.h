#pragma once
// TCP relay: listens on a frontend address and, for every accepted
// connection, dials the backend and copies bytes both ways until either side
// fails. Hooks see the bytes each way and may rewrite those going to the
// frontend. The copy loops are usable on their own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mnet/NetConn.h"
#include "mnet/NetWait.h"
#include "utils/SyncMap.h"
#include "utils/TaskSync.h"

namespace mnet {

class ProxyTcpRec : public utils::Object {
 public:
  void RequestDisconnect(const std::string& reason);
  std::string GetFrontendInfo() const;
  std::string GetBackendInfo() const;
  int64_t GetFrontendSendSize() const { return frontend_sendsize.load(); }
  std::string GetDisReason() const;
  utils::Any GetTag() const;
  void SetTag(utils::Any v);

  // bytes read from the backend for the frontend (before any rewrite)
  std::atomic<int64_t> frontend_sendsize{0};
  // bytes read from the frontend for the backend
  std::atomic<int64_t> backend_recvsize{0};
  Time StartT;
  std::string FrontendAddr, BackendAddr;
  TcpConnPtr Frontend_conn, Backend_conn;
  std::string sessionid;

 private:
  std::atomic<int32_t> disFlag_{0};
  mutable std::mutex mu_;
  std::string disReason_;
  utils::Any tag_;
};
using ProxySessionPtr = std::shared_ptr<ProxyTcpRec>;

// kind 0: read failure (also a missing source), 1: write failure
using CopyErrHook = std::function<void(const Error&, int kind)>;

void DoIoCopy(const TcpConnPtr& dst, const TcpConnPtr& src, std::atomic<int64_t>* counter, const CopyErrHook& onErr,
              const std::function<void()>& onDone, const std::function<Bytes()>& makeBuf,
              const std::function<void(const Bytes&)>& onData);
// Counts into the session's frontend_sendsize; an empty rewrite writes nothing.
void DoIoCopyEx(const TcpConnPtr& dst, const TcpConnPtr& src, ProxyTcpRec* session, const CopyErrHook& onErr,
                const std::function<void()>& onDone, const std::function<Bytes()>& makeBuf,
                const std::function<void(const Bytes&)>& onData, const std::function<Bytes(Bytes)>& rewrite);

// Keep-alive of a TCP connection; any other value: "unsupport conn".
Error SetKeepAlive(const utils::Any& conn, bool on);

class ProxyTcp {
 public:
  ProxyTcp() = default;
  // Closes the proxy and ends its sessions.
  ~ProxyTcp();
  ProxyTcp(const ProxyTcp&) = delete;
  ProxyTcp& operator=(const ProxyTcp&) = delete;

  bool SetFrontendAddr(const std::string& addr);
  bool SetBackendAddr(const std::string& addr);
  std::string GetFrontendAddr() const;
  std::string GetBackendAddr() const;
  bool GetActive() const { return !terminated_.load(); }
  // The accept loop; returns once the proxy is closed.
  void Open();
  void Close();
  void BreakConnect();
  TcpListenerPtr CheckFrontend();
  void DoProxyConnect(const TcpConnPtr& front, const std::string& backendAddr,
                      const std::function<void(const TcpConnPtr&, const TcpConnPtr&, const Error&)>& cb);
  void OnProxyConnCb(const TcpConnPtr& front, const TcpConnPtr& back, const Error& err);
  // Local address of the open frontend socket.
  std::string ListenAddr() const;

  std::atomic<int32_t> OnlineCnt{0};
  utils::GSyncMapGroup<std::string, ProxySessionPtr> Sessions;
  // Pause before a failed frontend listen is tried again.
  Duration RetryWait = utils::kSecond * 10;

  std::function<void(const Error&)> OnErrFunc;
  std::function<void()> OnListenSucc;
  // Non-zero: the hook took the connection over.
  std::function<int(const TcpConnPtr&)> OnHandleFrontendConnFunc;
  std::function<void(ProxyTcpRec&, const Bytes&)> OnFrontendRecv;
  std::function<void(ProxyTcpRec&, const Bytes&)> OnBackendRecv;
  std::function<Bytes(ProxyTcpRec&, Bytes)> OnBackendRecvBufConvert;
  std::function<void(ProxyTcpRec&)> OnDisconnected;

 private:
  void Err(const Error& e) {
    if (OnErrFunc) OnErrFunc(e);
  }

  std::atomic<bool> terminated_{true};
  mutable std::mutex mu_;
  TcpListenerPtr frontend_;
  std::string frontend_addr_, backend_addr_;
  utils::WaitGroup closeW_;
  std::atomic<int> tasks_{0};
  NetWait wait_;
};

}  // namespace mnet
