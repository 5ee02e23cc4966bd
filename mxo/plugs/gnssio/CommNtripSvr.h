#pragma once
// Upload channels to an NTRIP caster mount point over the reconnecting TCP
// client: "ntripsvr://password@host:port/mountpoint[/recv time-out s]"
// sends an NTRIP 1.0 "SOURCE" head on each connection, "ntrip2svr://
// [user[:pass]@]host:port/mountpoint" an NTRIP 2.0 "POST" head, after which
// every send goes out as one HTTP chunk.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "mnet/ASyncTcpClient.h"
#include "plugs/gnssio/Comm.h"

namespace gnssio {

class CommNtripSvr : public I_Comm, public std::enable_shared_from_this<CommNtripSvr> {
 public:
  CommNtripSvr(const std::string& addr, const std::string& mountpoint, const std::string& pass);
  ~CommNtripSvr() override;

  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;

  void SetRecvTimeOut(int secs);
  void SetOnRecv(EventOnRecv cb) { onRecvEvent = std::move(cb); }
  void SetOnDisEvent(NotifyEvent cb) { onDisEvent = std::move(cb); }
  void SetOnConnectedEvent(NotifyEvent cb) { onConnectedEvent = std::move(cb); }
  // "[id]***:address/mountpoint"
  std::string String() const;
  std::string QryStatus(int kind);
  bool Connected() const { return client.IsConnected(); }
  std::string Head() const;

 private:
  void armCheck();
  void check();
  Any self();

  std::atomic<uint8_t> flag{0};
  mutable std::mutex mu_;
  std::string postHeader;
  mnet::ASyncTcpClient client;
  CommListeners listeners;
  std::string authstr;
  std::string mountpoint;
  std::string firstRecv;
  std::atomic<uint32_t> taskflag{0};
  std::atomic<int> recvTimeOutSec{0};
  std::atomic<int> status_connect_cnt{0};
  std::atomic<int64_t> status_send_size{0};
  EventOnRecv onRecvEvent;
  NotifyEvent onDisEvent, onConnectedEvent;
};

class CommNtripSvrV2 : public I_Comm {
 public:
  CommNtripSvrV2(const std::string& addr, const std::string& mountpoint, const std::string& user,
                 const std::string& pass);
  ~CommNtripSvrV2() override;

  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  // one chunk per call: its size line, the bytes and CR LF in one write;
  // a count of 0 writes nothing (a zero-size chunk would end the upload)
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;
  bool Connected() const { return client.IsConnected(); }
  std::string Head() const;
  // "[id]user:***@address/mountpoint"
  std::string String() const;

 private:
  std::atomic<uint8_t> flag{0};
  mutable std::mutex mu_;
  std::string postHeader;
  mnet::ASyncTcpClient client;
  CommListeners listeners;
  std::string user, pass;
  std::string authstr;
  std::string mountpoint;
};

std::shared_ptr<CommNtripSvr> NewCommNtripSvr(const std::string& addr, const std::string& mountpoint,
                                              const std::string& pass);
std::shared_ptr<CommNtripSvrV2> NewCommNtripSvrV2(const std::string& addr, const std::string& mountpoint,
                                                  const std::string& user, const std::string& pass);
// null for a refused line
std::shared_ptr<CommNtripSvr> NewCommNtripSvrFromCmd(const std::string& cmd);
std::shared_ptr<CommNtripSvrV2> NewCommNtripSvrV2FromCmd(const std::string& cmd);
std::pair<Any, Error> CreateNtripSvrCommFromCmdLineFunc(const AnyList& args);
std::pair<Any, Error> CreateNtrip2SvrCommFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio
