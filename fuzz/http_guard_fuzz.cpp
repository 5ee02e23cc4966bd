// A request head (request line, then "Name: value" lines) into the control
// API's checks: Origin and Host parsing, the credential and the body type.
// They must decide without crashing, and a request that changes nothing is
// never refused but for a read that carries a body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "whttp/Http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  whttp::Request r;
  size_t eol = text.find('\n');
  std::string_view line = text.substr(0, eol);
  size_t sp = line.find(' ');
  r.Method = std::string(line.substr(0, sp));
  std::string target = sp == std::string_view::npos ? std::string("/") : std::string(line.substr(sp + 1));
  if (!whttp::ParseRequestTarget(target, r.URL)) return 0;
  while (eol != std::string_view::npos) {
    text = text.substr(eol + 1);
    eol = text.find('\n');
    std::string_view h = text.substr(0, eol);
    if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
    size_t c = h.find(':');
    if (c == std::string_view::npos) continue;
    std::string_view v = h.substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    r.Hdr.Add(h.substr(0, c), v);
  }
  r.Host = r.Hdr.Get("Host");
  r.LocalAddr = "127.0.0.1:18080";
  int64_t n = 0;
  if (r.Hdr.Has("Content-Length") && !r.Hdr.Get("Content-Length").empty() &&
      r.Hdr.Get("Content-Length").find_first_not_of("0123456789") == std::string::npos &&
      r.Hdr.Get("Content-Length").size() < 18)
    n = std::stoll(r.Hdr.Get("Content-Length"));
  r.ContentLength = n;
  plgnet::Refusal f = plgnet::CheckControlRequest(r);
  // a read with a body is refused (400) whatever it asks; any other refusal
  // is for a request that changes state
  const bool body = r.ContentLength > 0 || r.Hdr.Has("Transfer-Encoding");
  const bool readWithBody = f.status == 400 && body;
  // a method the server does not know (the names are case-sensitive) is 501,
  // one the route does not take 405, whatever it asks
  const bool methodRefused = f.status == 501 || f.status == 405;
  if (f.status != 0 && !readWithBody && !methodRefused && !plgnet::IsStateChangingRequest(r)) __builtin_trap();
  (void)plgnet::OriginAllowed(r.Hdr.Get("Origin"), r.Host);
  (void)plgnet::HostAllowed(r);
  (void)plgnet::IsLoopbackHostPort(r.Host);
  return 0;
}
