#pragma once
// The reconnecting websocket client: a receive loop on the task that starts
// it, writes queued on the shared executor one at a time per client, a ping
// every 20 s and a link dropped after 30 s of silence. WsConnEx wraps one
// open connection with a guard against concurrent writes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpWs/WsLink.h"
#include "utils/Error.h"
#include "utils/Monitor.h"
#include "utils/TimeUtils.h"

namespace prjhttpws {

class WsConnEx {
 public:
  explicit WsConnEx(WsLinkPtr c);

  std::atomic<uint32_t> sendingflag{0};

  utils::Error ReceiveMessage(int& type, std::string& data);
  // "发送失败,多线程重入!" while another write on this connection runs
  utils::Error SendWsMessage(int type, std::string_view data);
  utils::Error SendPingMessage() { return SendWsMessage(kWsPing, {}); }
  bool CheckTimeOut(utils::Duration d) const;
  void Close();
  WsLinkPtr Conn() const;
  utils::Time LastRecvT() const { return utils::Time::UnixNano(lastRecvNs_->load()); }

 private:
  void touch();
  mutable std::mutex mu_;
  WsLinkPtr conn_;
  // shared with the link's control-frame hook, which may outlive this wrapper
  std::shared_ptr<std::atomic<int64_t>> lastRecvNs_ = std::make_shared<std::atomic<int64_t>>(0);
};
using WsConnExPtr = std::shared_ptr<WsConnEx>;

// On a bare connection: the next data message; one frame, no write guard.
utils::Error ReceiveMessage(const WsLinkPtr& c, int& type, std::string& data);
utils::Error SendWsMessage(const WsLinkPtr& c, int type, std::string_view data);

// The origin of a URL when none is given: "http://" or "https://" and the
// text after the scheme up to its first "/".
std::string WsOriginFromUrl(const std::string& url);

class WsClient : public std::enable_shared_from_this<WsClient> {
 public:
  WsClient();

  std::atomic<int32_t> startflag{0}, pingktaskflag{0}, closeflag{0};
  const uint64_t objDNA;
  std::string LogType;

  std::shared_ptr<utils::MonitorSpeedSizeRec> Monitor_SendSize, Monitor_RecvSize;
  std::function<void(WsClient&, int, const std::string&)> OnSent;
  std::function<void(WsClient&, int, const std::string&, const utils::Error&)> OnSendErr;
  std::function<void(WsClient&, int, const std::string&)> OnRecv;
  std::function<void(WsClient&)> OnDis;
  std::function<void(WsClient&)> OnConnect;
  std::function<void(WsClient&, const utils::Error&)> OnConnectErr;

  // Keep-alive timing; the defaults are the protocol's, tests shorten them.
  utils::Duration PingInterval = utils::kSecond * 20;
  utils::Duration PongTimeout = utils::kSecond * 30;
  utils::Duration RetryAfter = utils::kSecond * 10;
  utils::Duration DialTimeout = utils::kSecond * 10;

  bool ConfigWsReqUrl(const std::string& url, const std::string& origin);
  std::string GetWsReqUrl() const;
  std::string GetOriginUrl() const;
  std::string RemoteAddr() const;
  bool IsConnected() const { return connected_.load() == 1; }
  bool Terminated() const { return terminated_.load() == 1; }
  int64_t ConnN() const { return conn_n_.load(); }
  std::string DisMsg() const;

  // The connect and receive loop, on the calling task, until Stop.
  void Start();
  void Stop();
  bool WaitFor(utils::Duration timeout);
  void RequestDisconnect(const std::string& reason);
  // Queues one message; an error without a connection, or when the
  // executor refuses the write.
  utils::Error SendMsg(int type, std::string data);
  void CheckStartPingTask();
  WsConnExPtr Conn() const;

 private:
  bool checkConnect();
  void onClose();
  // as RequestDisconnect, but when only is given, only while it is the connection
  void requestDisconnect(const std::string& reason, const WsConnEx* only);
  std::string groupId() const;

  mutable std::mutex mu_;
  std::string ws_req_url_, origin_url_, connected_remote_addr_, dismsg_;
  WsConnExPtr conn_;
  std::atomic<int32_t> connected_{0}, terminated_{0};
  std::atomic<int64_t> conn_n_{0};
  std::mutex sleepMu_;
  std::condition_variable sleepCv_;
};
using WsClientPtr = std::shared_ptr<WsClient>;

}  // namespace prjhttpws
