// multipart/form-data bodies from outside: read whole and read in pieces of
// a size taken from the first byte, with and without a small memory bound.
// Every body is read or refused; the piecewise reads find what the whole
// read finds, and a file kept in a temporary file reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "plg/plgnet/Multipart.h"

namespace {

constexpr const char* kType = "multipart/form-data; boundary=XyZ";

std::string contentOf(const plgnet::FormFile& f) {
  std::string out;
  if (f.ReadTo([&](std::string_view d) {
        out.append(d);
        return true;
      }))
    __builtin_trap();
  if (static_cast<int64_t>(out.size()) != f.size) __builtin_trap();
  return out;
}

bool same(const plgnet::MultipartForm& a, const plgnet::MultipartForm& b) {
  if (a.values != b.values || a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    const auto &x = a.files[i], &y = b.files[i];
    if (x.field != y.field || x.filename != y.filename || x.contentType != y.contentType) return false;
    if (contentOf(x) != contentOf(y)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 17;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  plgnet::MultipartForm whole;
  const utils::Error we = plgnet::ParseMultipartForm(kType, body, whole);

  size_t pos = 0;
  plgnet::BodyReader pieces = [&](char* p, size_t n) -> std::pair<size_t, utils::Error> {
    const size_t k = std::min({n, piece, body.size() - pos});
    std::memcpy(p, body.data() + pos, k);
    pos += k;
    return {k, utils::Error()};
  };
  plgnet::MultipartForm streamed;
  const utils::Error se = plgnet::ReadMultipartForm(kType, pieces, INT64_MAX, "", streamed);
  if (static_cast<bool>(we) != static_cast<bool>(se)) __builtin_trap();
  if (!we && !same(whole, streamed)) __builtin_trap();

  // a bound of 64 bytes: files go to temporary files, large values fail the form
  pos = 0;
  plgnet::MultipartForm bounded;
  const utils::Error be = plgnet::ReadMultipartForm(kType, pieces, 64, "", bounded);
  if (!be && (we || !same(whole, bounded))) __builtin_trap();
  if (be && !we && be.Msg() != "multipart: message too large") __builtin_trap();
  return 0;
}
