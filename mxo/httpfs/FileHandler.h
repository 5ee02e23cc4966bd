#pragma once
// Static files of a folder tree over HTTP: content types, conditional
// requests (RFC 7232), byte ranges (RFC 7233) and folder listings as an HTML
// page or a JSON array.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/Error.h"
#include "whttp/Http.h"

namespace httpfs {

struct HttpRange {
  int64_t start = 0;
  int64_t length = 0;
};

// Parses a "Range" value against the size. Errors: "invalid range" and
// "invalid range: failed to overlap".
std::pair<std::vector<HttpRange>, utils::Error> ParseRange(const std::string& s, int64_t size);

// "%.2f TB " ... "%.2f KB " by strict comparisons, else "%d B".
std::string HumanFilesize(int64_t n);

// A file route serves reads (GET, HEAD): a preflight (OPTIONS) gets 204,
// another method 405, each with "Allow: GET, HEAD, OPTIONS"; false for those.
bool AcceptReadMethod(whttp::ResponseWriter& w, const whttp::Request& r);

class FileHandler {
 public:
  int listtype = 0;         // 0 HTML listing, anything else JSON
  bool ListFiles = true;    // false: a folder without index.html is refused
  // names never leave it (RootDir); "", "/" and /proc are refused with 403
  std::optional<std::string> Root;
  std::function<bool(whttp::ResponseWriter&, whttp::Request&)> OnAcceptRequest;

  void ServeHTTP(whttp::ResponseWriter& w, whttp::Request& r) const;

 private:
  void serveFile(whttp::ResponseWriter& w, whttp::Request& r, const std::string& name, bool redirect) const;
};

}  // namespace httpfs
