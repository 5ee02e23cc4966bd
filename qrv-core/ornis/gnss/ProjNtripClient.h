#pragma once
// "ntrip.clt": an NTRIP 1.0 client that logs in to one mount point, sends
// its NMEA position on every connection and every "nmea-interval-secs",
// and hands the bytes it receives to its output plug-in. Its GetValue tells
// the analysers about the current connection.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/NtripClient.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/ObjFactory.h"
#include "utils/Timer.h"

namespace gnsstools {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kNtripCltType = "ntrip.clt";

class ProjNtripClient : public plgbasev0::ProjBasePlugin,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public plgcore::IGetValue,
                        public prjhttpserv::IHttpStatus {
 public:
  ProjNtripClient();
  ~ProjNtripClient() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  // 0 the last NMEA sentence sent (text), 1 the time of the first NMEA
  // sentence on this connection, 2 the first text received on this
  // connection, 3 the connection count; other kinds nothing
  Any GetValue(int kind, const AnyList& args) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

 private:
  void onConnected();
  void onAuth(const std::string& text);
  void onData(utils::ByteSpan b);
  void sendNmea();
  void stop();

  std::mutex mu_;
  std::unique_ptr<gnss::NtripClient> clt_;
  std::shared_ptr<utils::Timer> timer_;
  std::shared_ptr<plgbase::InnerEx> outputEx_;
  std::string connstring_, nmea_;
  int64_t nmeaSecs_ = 10;
  std::string lastNmea_, firstRecv_;
  utils::Time firstNmeaT_;
  std::atomic<int64_t> connN_{0}, recvBytes_{0};
};

std::pair<Any, Error> CreateProjNtripClientFunc(const AnyList& args);

}  // namespace gnsstools
