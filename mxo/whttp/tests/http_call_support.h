// One blocking HTTP call for tests of servers on 127.0.0.1: status -1 and
// the error text as body when the call itself fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "whttp/HttpClient.h"

namespace whttptest {

struct CallReply {
  int status = -1;
  std::string body;
  whttp::Header hdr;
};

inline CallReply CallUrl(const std::string& method, const std::string& url, const std::string& body = "",
                         const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  whttp::ClientRequest rq;
  rq.Method = method;
  rq.Url = url;
  rq.Body = body;
  if (!body.empty()) rq.Hdr.Set("Content-Type", "application/json");
  for (const auto& h : headers) rq.Hdr.Set(h.first, h.second);
  whttp::ClientReply rp;
  CallReply out;
  if (auto e = whttp::ClientDo(whttp::ClientKind::Shared, rq, rp)) {
    out.body = e.Msg();
    return out;
  }
  out.status = rp.Status;
  out.body = rp.Body;
  out.hdr = rp.Hdr;
  return out;
}

}  // namespace whttptest
