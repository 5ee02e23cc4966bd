// Raw request bytes through the server's own head reader (the one each
// connection's requests go through), then into the control API's checks as
// the server's header hook runs them. A head the reader takes names one
// valid Host (none only in HTTP/1.0), the authority of an absolute target,
// and has no folded line; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/algorithm/string/predicate.hpp>

#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "whttp/Http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  whttp::Request r;
  if (whttp::ReadRequestHead(bytes, r) != 0) return 0;
  if (r.Hdr.Values("Host").size() > 1) __builtin_trap();
  if (r.Host.empty() && r.Proto != "HTTP/1.0") __builtin_trap();
  if (r.Host.find_first_of(" \t\r\n,@/?#") != std::string::npos) __builtin_trap();
  const size_t sep = r.RequestURI.find("://");
  if (sep != std::string::npos && r.RequestURI.front() != '/') {
    std::string_view authority = std::string_view(r.RequestURI).substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (!boost::iequals(authority, r.Host)) __builtin_trap();
  }
  // no line of the head starts with a space or a tab
  const size_t end = bytes.find("\r\n\r\n");
  const std::string_view head = bytes.substr(0, end);
  if (head.find("\r\n ") != std::string_view::npos || head.find("\r\n\t") != std::string_view::npos) __builtin_trap();

  r.RemoteAddr = "127.0.0.1:40000";
  r.LocalAddr = "127.0.0.1:18080";
  const plgnet::Refusal f = plgnet::CheckControlRequest(r);
  // a read with a body is refused (400) whatever it asks; any other refusal
  // is for a request that changes state
  const bool body = r.ContentLength > 0 || r.Hdr.Has("Transfer-Encoding");
  // a method the server does not know (the names are case-sensitive) is 501,
  // one the route does not take 405
  const bool methodRefused = f.status == 501 || f.status == 405;
  if (f.status != 0 && !(f.status == 400 && body) && !methodRefused && !plgnet::IsStateChangingRequest(r))
    __builtin_trap();
  return 0;
}
