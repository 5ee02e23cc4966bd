#pragma once
// "net.tcpsvr": a TCP listening address joined to the plug-in world. Every
// block a client sends goes to the output endpoint with its connection as
// sender; every byte list delivered to the plug-in goes to all clients
// through their send queues, so a slow client never blocks the caller (the
// server drops a client whose queue overflows).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "mnet/TcpServer.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"

namespace plgnet {

inline constexpr const char* kTcpSvrType = "net.tcpsvr";

class PlgNetTCPSvr : public plgbase::PlgBase,
                     public wrapper::IReloadConf,
                     public utils::IObjectNotify,
                     public plgbase::IDispatchData,
                     public prjhttpserv::IHttpStatus,
                     public prjhttpserv::IHttpStatusChangesState,
                     public plgbase::IListenAddr {
 public:
  ~PlgNetTCPSvr() override;
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind, const utils::Any& arg) override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  bool OnInputSubscribeCallback(const utils::Any& sender, const std::string& topic, const utils::Any& subId,
                                const utils::Any& data, bool& stop, const utils::Any& tag);
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // type 97 switches the receive record
  bool StatusChangesState(int type) const override { return type == 97; }
  utils::Error Close() override;

  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);

  // The bound address ("127.0.0.1:43210"); empty while not listening.
  std::string ListenAddr() const override;
  uint32_t Online() const;
  int64_t InputSize() const { return recv_size_.load(); }
  int MonitorRecvFlag() const { return monitor_recv_flag_.load(); }
  std::shared_ptr<mnet::TcpServer> Server() const;

 private:
  void onRecv(const mnet::TcpSvrConnPtr& c, utils::Bytes b);
  void send2All(const utils::Any& data);
  void pushMsg(const std::string& text);

  std::atomic<int64_t> recv_size_{0};
  std::atomic<int> monitor_recv_flag_{0};
  mutable std::mutex mu_;
  std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  std::shared_ptr<mnet::TcpServer> tcpsvr_;
};

std::pair<utils::Any, utils::Error> CreatePlgNetTCPSvrFunc(const utils::AnyList& args);

}  // namespace plgnet
