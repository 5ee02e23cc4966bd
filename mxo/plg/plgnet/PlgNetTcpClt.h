#pragma once
// "net.tcpclt.raw": one reconnecting TCP connection passing raw bytes both
// ways: what the server sends goes to the output endpoint (no sender), byte
// lists delivered to the plug-in are written to the socket, on the caller's
// task or queued in the plug-in's own executor group ("send-queue" 1). An
// optional text goes out 1 s after every connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "mnet/TcpClt.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Monitor.h"

namespace plgnet {

inline constexpr const char* kTcpCltRawType = "net.tcpclt.raw";

class PlgNetTcpClt : public plgbase::PlgBase,
                     public wrapper::IReloadConf,
                     public utils::IObjectNotify,
                     public plgbase::ISendKVs,
                     public plgbase::IDispatchData,
                     public prjhttpserv::IHttpStatus {
 public:
  ~PlgNetTcpClt() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind, const utils::Any& arg) override;
  utils::Error SendKVs(const std::string& topic, const utils::AnyList& values) override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  bool OnInputSubscribeCallback(const utils::Any& sender, const std::string& topic, const utils::Any& subId,
                                const utils::Any& data, bool& stop, const utils::Any& tag);
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  utils::Error Close() override;

  bool Connected() const;
  int64_t ConnectCount() const { return conn_n_.load(); }
  std::string LastDis() const;
  std::string RemoteAddr() const;
  // The pause before the after-connect text; tests shorten it.
  utils::Duration AfterConnectDelay = utils::kSecond;

 private:
  void onRecv(utils::Bytes b);
  void onConnected();
  utils::Error send(const utils::Bytes& b);
  utils::Error write(const utils::Bytes& b);
  std::shared_ptr<mnet::TcpClt> client() const;

  std::atomic<int8_t> send_queue_{0};
  std::atomic<int8_t> debugmode_{0};
  std::atomic<int> releaseflag_{0};
  std::atomic<int64_t> conn_n_{0};
  std::atomic<int64_t> failed_{0};  // attempts failed since the last connection (a spell)
  mutable std::mutex mu_;
  std::string last_dis_;
  std::string afterconnected_sendstr_;
  std::shared_ptr<mnet::TcpClt> tcpclt_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_, monitor_send_;
};

std::pair<utils::Any, utils::Error> CreatePlgNetTcpCltFunc(const utils::AnyList& args);

}  // namespace plgnet
