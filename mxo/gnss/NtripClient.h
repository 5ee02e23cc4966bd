#pragma once
// The reconnecting NTRIP 1.0 client: on every connect it sends its request
// head, judges the caster's first reply (accepted, source table, refused),
// can cut the reply line from the data and hands every further block to its
// owner. Sends to the caster (NMEA) go through the TCP client's queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "mnet/ASyncTcpClient.h"
#include "utils/Bits.h"
#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace gnss {

class NtripClient;
using EventNtripClient = std::function<void(NtripClient&)>;
using EventNtripClientBuffer = std::function<void(NtripClient&, utils::ByteSpan)>;
using EventNtripClientText = std::function<void(NtripClient&, const std::string&)>;

// the agent texts a client draws from when it is given none
const std::vector<std::string>& NtripBuiltInAgents();
std::string RandNtripAgent();

class NtripClient {
 public:
  NtripClient();
  ~NtripClient();
  NtripClient(const NtripClient&) = delete;
  NtripClient& operator=(const NtripClient&) = delete;

  mnet::ASyncTcpClientEx TcpClient;
  // empty: no debug records
  std::string LogTypeStr;
  std::string RemoteAddress;
  std::string MountPoint;
  std::string TraceID;
  std::string User, Pass;

  std::function<void(NtripClient&, const utils::Error&)> OnDailErr;
  EventNtripClientText OnAuthSuccEvent, OnAuthFailEvent, OnSourceTableEvent;

  // user ":" password "@" address; always true
  bool SetConnectString(const std::string& text);
  // whether the authorisation text changed
  bool SetNtripClientUser(const std::string& user, const std::string& pass);
  bool SetRequestMountPoint(const std::string& mp);
  bool SetRemoteAddress(const std::string& addr);
  void SetUserAgent(const std::string& agent);
  // further head lines, each "Name:value\r\n", sent after the agent from the next connect on
  void SetExtraHeadLines(const std::string& lines);
  bool SetTrimNtripShake(bool on);

  void SetOnRecvBuffer(EventNtripClientBuffer cb) { eventRecvBuffer = std::move(cb); }
  void SetOnConnected(EventNtripClient cb) { eventOnConnected = std::move(cb); }
  void SetOnDisconnected(EventNtripClient cb) { eventOnDisconnected = std::move(cb); }

  void Open();
  // waits for the receive task: never call it from the client's own callbacks
  void Close();
  void Reload();
  void RequestDisconnect(const std::string& reason);
  void CheckKickOut(int64_t secs);
  int64_t PostBuffer(utils::Bytes buf);
  // the receive path without a connection: blocks judged as if just read
  // (state as after a connect); for replays and fuzzing
  void InputRecvBuffer(utils::Bytes buf) { onRecvBuffer(std::move(buf)); }
  void ResetReplyState() { state_.store(0); }

  // one request for the table on its own connection, one read of at most 1024 bytes
  std::pair<std::string, utils::Error> GetSourceTable(utils::Duration timeout);

  // "[id]user:***@address/mountpoint"
  std::string String() const;
  // the connection configuration with the password masked
  std::string ConnString() const;
  std::string StatusString() const;
  std::string StepStatus() const;
  int GetState() const { return state_.load(); }
  int64_t GetRecvCnt() const { return recvCnt_.load(); }
  int GetAuthFlag() const { return authflag_.load(); }
  bool IsActive() const { return TcpClient.IsActive(); }
  utils::Time GetConnectedTime() const { return TcpClient.GetConnectedTime(); }
  utils::Time GetStartTime() const { return TcpClient.GetStartTime(); }
  utils::Time GetStopTime() const { return TcpClient.GetStopTime(); }
  std::string GetWorkTimeInfo() const { return TcpClient.GetWorkTimeInfo(); }
  std::string LastDisreason() const { return TcpClient.LastDisMsg(); }
  std::string GetRemoteAddress() const { return TcpClient.GetRemoteAddress(); }
  // the head as sent, its credentials masked
  std::string GetPostHeader() const;
  std::string LastFirstRecv() const;
  utils::Time LastFirstRecvT() const;

 private:
  void onConnected();
  void onDisconnected();
  void onRecvBuffer(utils::Bytes buf);
  std::string HeadLocked(bool withTrace) const;

  mutable std::mutex mu_;
  std::string authstr_;
  std::string userAgent_;
  std::string extraHead_;
  std::string postHeader_;
  std::string lastFirstRecv_;
  utils::Time lastFirstRecvT_;
  std::atomic<int> state_{0};
  std::atomic<int64_t> recvCnt_{0};
  std::atomic<int> authflag_{0};
  std::atomic<bool> trimNtripShake_{false};
  EventNtripClientBuffer eventRecvBuffer;
  EventNtripClient eventOnDisconnected, eventOnConnected;
};

std::unique_ptr<NtripClient> NewNtripClient();

}  // namespace gnss
