// SOCKS5 CONNECT replies: never a crash; an accepted reply's size follows its
// address type and lies between 7 and 262 bytes. Any text as a target either
// gives a request of the right shape or an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mnet/Socks5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [n, err] = mnet::Socks5ReplySize(mnet::ByteView(data, size));
  if (err && n != 0) __builtin_trap();
  if (!err && size >= 5 && (n < 7 || n > 262)) __builtin_trap();
  if (!err && size < 5 && n != 0) __builtin_trap();

  auto [req, rerr] = mnet::Socks5ConnectRequest(std::string(reinterpret_cast<const char*>(data), size));
  if (!rerr) {
    if (req.size() < 7 || req[0] != 0x05 || req[1] != 0x01 || req[2] != 0x00) __builtin_trap();
    const size_t want = req[3] == 0x01 ? 10 : req[3] == 0x04 ? 22 : req[3] == 0x03 ? 7 + size_t(req[4]) : 0;
    if (req.size() != want) __builtin_trap();
  }
  return 0;
}
