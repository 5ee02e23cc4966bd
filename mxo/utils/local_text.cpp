#include "utils/local_text.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace utils::local {

namespace {
std::string LocalFmt(const char* fmt) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}
}  // namespace

std::string NowText() { return LocalFmt("%Y-%m-%d %H:%M:%S"); }
std::string TodayYmd() { return LocalFmt("%Y%m%d"); }

std::string HexWithSep(std::span<const uint8_t> b, std::string_view sep) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  out.reserve(b.size() * (2 + sep.size()));
  for (uint8_t c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
    out.append(sep);
  }
  return out;
}

int64_t ToInt64Def(std::string_view s, int64_t def) {
  if (s.empty()) return def;
  bool neg = false;
  std::string_view r = s;
  if (r[0] == '-' || r[0] == '+') {
    neg = r[0] == '-';
    r.remove_prefix(1);
  }
  int base = 10;
  if (r.size() > 2 && r[0] == '0' && (r[1] == 'x' || r[1] == 'X')) {
    base = 16;
    r.remove_prefix(2);
  }
  if (r.empty()) return def;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(r.data(), r.data() + r.size(), v, base);
  if (ec != std::errc() || p != r.data() + r.size()) return def;
  if (neg) {
    if (v > uint64_t(INT64_MAX) + 1) return def;
    return int64_t(0 - v);
  }
  if (v > uint64_t(INT64_MAX)) return def;
  return int64_t(v);
}

bool ParseInt32Strict(std::string_view s, int32_t& out) {
  if (s.empty()) return false;
  std::string_view r = s;
  bool neg = false;
  if (r[0] == '+' || r[0] == '-') {
    neg = r[0] == '-';
    r.remove_prefix(1);
  }
  if (r.empty()) return false;
  for (char c : r)
    if (c < '0' || c > '9') return false;
  int64_t v = 0;
  for (char c : r) {
    v = v * 10 + (c - '0');
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  out = int32_t(v);
  return true;
}

std::string_view Trim(std::string_view s, std::string_view chars) {
  size_t a = s.find_first_not_of(chars);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(chars);
  return s.substr(a, b - a + 1);
}

std::string ToLowerAscii(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return o;
}

}  // namespace utils::local
