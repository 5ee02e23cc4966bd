#pragma once
// "gnss.tools": small coordinate and NMEA tools for operators on the control
// API. The path after the plug-in id picks the tool: "nmea-encode",
// "xyz2blh", "blh2xyz", "ddmmss2deg", else an index of sample requests.
// No configuration and no state.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/ObjFactory.h"

namespace gnsstools {

inline constexpr const char* kGnssToolsType = "gnss.tools";

// errcode of a missing or invalid request parameter
inline constexpr int kBadParamCode = 20000;
inline constexpr const char* kXyzInvalid = "xyz is invalid!";
inline constexpr const char* kBlhInvalid = "blh is invalid!";
inline constexpr const char* kValInvalid = "val is invalid, sample:val=";
inline constexpr const char* kValSample = "30:30:36.5,114:21:12.25,32.505";
inline constexpr const char* kTemplInvalid = "templ is invalid!";
inline constexpr const char* kUtcInvalid = "utc is invalid!";
inline constexpr const char* kQuaInvalid = "qua is invalid!";

// text split at sep into at most n parts, the last holding the rest
std::vector<std::string> SplitAtMost(std::string_view text, char sep, size_t n);

// A degrees text of the tools: "d:m:s" (a leading "-" for south or west) or
// d°m′s″ followed by N, E, S or W. False when it is neither.
bool ReadDmsDegrees(std::string_view text, double& deg);

// What one tool answers: its reply keys and texts, or the message of an
// invalid parameter.
struct ToolAnswer {
  std::vector<std::pair<std::string, std::string>> values;
  std::string invalid;
};
// a request parameter by name, else the default
using ToolParam = std::function<std::string(const char* name, const char* def)>;
// The tool the plug-in path names ("nmea-encode" first); none for the index.
std::optional<ToolAnswer> RunGnssTool(std::string_view plugPath, const ToolParam& param);

class PlgGnssTools : public plgbase::PlgBase,
                     public wrapper::IReloadConf,
                     public utils::IObjectNotify,
                     public prjhttpserv::IHttpIndex {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind, const utils::Any& arg) override;
  prjhttpserv::HttpResult OnHttpIndex(prjhttpserv::PlgHttpRec& rec) override;
};

std::pair<utils::Any, utils::Error> CreatePlgGnssToolsFunc(const utils::AnyList& args);

}  // namespace gnsstools
