// Bytes as a listen address: the one reading every listener uses either
// refuses them with a reason or gives a host and a port that, written back,
// read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/StrUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string host;
  uint16_t port = 0;
  const std::string bad = utils::ParseListenAddr(text, host, port);
  if (!bad.empty()) return 0;
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f) std::abort();
  const std::string again = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string host2;
  uint16_t port2 = 1;
  if (!utils::ParseListenAddr(again, host2, port2).empty() || host2 != host || port2 != port) std::abort();
  return 0;
}
