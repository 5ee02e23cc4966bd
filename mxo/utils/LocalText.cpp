/*
 * Provides the local date, a strict 32-bit integer parser and two text helpers, none of which
 * keeps state between calls.
 */
#include "utils/LocalText.h"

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

std::string TodayYmd() { return LocalFmt("%Y%m%d"); }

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
    // Stopping here keeps v from overflowing on long digit runs. The limit is one above INT32_MAX
    // because the sign is applied later: 2147483648 must survive for "-2147483648", and the range
    // check below rejects it without the minus.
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
  // The result points into the caller's text and must not outlive it.
  return s.substr(a, b - a + 1);
}

std::string ToLowerAscii(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return o;
}

}  // namespace utils::local
