#pragma once
// "corsrelay.test.api": a fixed-answer account service for trial runs of the
// CORS broker. Every request on "/api/account/get" gets one configured
// account line back, so a broker pointed at it always gets the same outside
// account (its release and report requests get the same line and are ignored).
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgBase.h"

namespace qrvcomm {

inline constexpr const char* kCorsRelayTestApiType = "corsrelay.test.api";
inline constexpr const char* kCorsRelayTestApiPath = "/api/account/get";
// the setting that holds the account line
inline constexpr const char* kCorsRelayTestApiAccountKey = "account";
// the line without configuration: the account-line form with no credential
// of its own (user name and password come only from the setting)
inline constexpr const char* kCorsRelayTestApiDefaultLine =
    "1;;;caster.example.com:8001;RTCM33GRCEJpro;itrf2008;湖北;0;1";

class CorsRelayTestApi : public plgbase::PlgBase, public wrapper::IReloadConf, public prjhttpserv::IHttpStatus {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  std::string AccountLine() const;

  // shared with the handler on the router, which outlives the plug-in
  struct Line {
    mutable std::mutex mu;
    std::string text = kCorsRelayTestApiDefaultLine;
  };

 private:
  std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

std::pair<utils::Any, utils::Error> CreateCorsRelayTestApiFunc(const utils::AnyList& args);

}  // namespace qrvcomm
