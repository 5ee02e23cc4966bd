#pragma once
// "gnss.nmea.pickup": picks the valid GPS and multi-system NMEA sentences out
// of another plug-in's byte stream, hands each to its output (raw, or inside
// a JSON report made from the output's template) and, with a save pattern,
// appends each to the file named by the sentence's time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gis/Nmea.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Monitor.h"
#include "utils/Queues.h"

namespace gnssv2 {

inline constexpr const char* kNmeaPickupType = "gnss.nmea.pickup";

class GnssNmeaPickupPlg : public plgbase::PlgBase,
                          public wrapper::IReloadConf,
                          public utils::IObjectNotify,
                          public prjhttpserv::IHttpStatus {
 public:
  GnssNmeaPickupPlg();
  ~GnssNmeaPickupPlg() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // the receive callback of the "input" subscription
  bool OnRecv(const utils::Any& data);

  std::string LastNmea() const;
  std::string LastGGA() const;
  std::string LastSaveFile() const;

 private:
  void onSentence(const std::string& text, bool valid);

  mutable std::mutex mu_;
  bool configured_ = false;
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  uint8_t outputasjson_ = 0;
  std::string nmea_save_file_, nmea_save_last_file_;
  std::unique_ptr<gis::NmeaDecoder> nmea_ex_decoder_;
  std::string lastInputNmeaText_, lastInputGGA_, lastSendNmea_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_;
};

std::pair<utils::Any, utils::Error> CreateGnssNmeaPickupPlgFunc(const utils::AnyList& args);

}  // namespace gnssv2
