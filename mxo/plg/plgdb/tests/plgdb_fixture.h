#pragma once
// One control API for the test program (the router is process-wide) on
// 127.0.0.1 with an ephemeral port, the MariaDB test server as datasource
// "plgdbtest", and real HTTP calls.
#include <string>
#include <utility>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgLoader.h"

namespace plgdbtest {

struct Reply {
  int status = 0;
  std::string body;
  wrapper::SuperValue json = wrapper::SuperValue::None();
};

std::string Base();
Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
           const std::vector<std::pair<std::string, std::string>>& headers = {});
plgbase::ApplyResult Apply(const std::string& json);
// the datasource of the test server, registered once; empty without a server
const std::string& Datasource();
// a statement on the test datasource outside the API
int64_t Count(const std::string& sql);
void Exec(const std::string& sql);
// every occurrence of from replaced
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to);
// a URL query value: letters and digits as they are, every other byte %XX
std::string UrlEscape(const std::string& v);

}  // namespace plgdbtest
