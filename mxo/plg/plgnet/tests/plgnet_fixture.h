#pragma once
// One control API for the whole test program (the router is process-wide),
// listening on 127.0.0.1 with an ephemeral port, and small plug-in types
// that record how they were reached.
#include <atomic>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgLoader.h"
#include "whttp/HttpClient.h"

namespace plgnettest {

struct Reply {
  int status = 0;
  std::string body;
  whttp::Header hdr;
};

// The control API's base URL ("http://127.0.0.1:port").
std::string Base();
Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
           const std::vector<std::pair<std::string, std::string>>& headers = {});
// Applies items as the HTTP API would, but directly.
plgbase::ApplyResult Apply(const std::string& json);

// What the recording plug-in saw last.
struct Seen {
  std::string handler, plugPath, uriAction;
};
Seen LastSeen();
extern std::atomic<int> gCountingConfs;

}  // namespace plgnettest
