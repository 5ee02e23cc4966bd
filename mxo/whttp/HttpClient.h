#pragma once
// Outgoing HTTP on libcurl. Two client configurations serve the process: the
// shared client opens a connection of its own for every call; the default
// client keeps idle connections for reuse. Both verify TLS certificates
// against the system's trusted roots, host name included.
#include <string>
#include <utility>

#include "utils/Error.h"
#include "whttp/Http.h"

namespace whttp {

enum class ClientKind { Shared, Default };

struct ClientRequest {
  std::string Method = "GET";
  std::string Url;
  Header Hdr;
  std::string Body;
};

struct ClientReply {
  int Status = 0;
  std::string StatusText;  // "404 Not Found": the status line after the version
  Header Hdr;
  std::string Body;
  std::string EffectiveUrl;  // the URL of the last request after redirects
};

// One call; a transport failure (connect, TLS, time-out, bad URL) is the error.
// Only http and https are spoken, also on redirects.
utils::Error ClientDo(ClientKind kind, const ClientRequest& req, ClientReply& out);

// GET; the whole body whatever the status.
std::pair<std::string, utils::Error> HttpGet(const std::string& url);
// POST of the text with that content type; the whole body whatever the status.
std::pair<std::string, utils::Error> DefaultHttpPostString(const std::string& url, const std::string& contentType,
                                                           const std::string& body);

// Trusted roots in place of the system's (a CA file); empty restores them.
void SetClientCAFile(const std::string& path);

}  // namespace whttp
