#pragma once
// "plg.nmea.analyzer": watches a byte stream of NMEA sentences (such as the
// positions a user's receiver sends to a caster), keeps the last valid one
// for its status page and sends the position of every well-formed sentence
// on as earth-centred and geographic coordinates.
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gis/Nmea.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/ObjFactory.h"

namespace gnsstools {

inline constexpr const char* kNmeaAnalyzerType = "plg.nmea.analyzer";

class PlgNmeaAnalyzer : public plgbasev0::ProjBasePlugin,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public plgbase::IDispatchData,
                        public prjhttpserv::IHttpStatus {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind, const utils::Any& arg) override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

 private:
  void onNmea(const gis::NmeaDecoder& d);

  std::mutex mu_;   // the texts and the output endpoint
  std::mutex dmu_;  // one delivery at a time through the assembler
  std::string lastNmea_, lastNmea_Output_;
  std::shared_ptr<plgbase::InnerEx> outputEx_;
  std::unique_ptr<gis::NmeaDecoder> nmeaDe_;
};

std::pair<utils::Any, utils::Error> CreatePlgNmeaAnalyzerFunc(const utils::AnyList& args);

}  // namespace gnsstools
