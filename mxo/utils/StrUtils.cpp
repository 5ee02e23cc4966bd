#include "utils/StrUtils.h"

#include <re2/re2.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <random>
#include <thread>

#include "utils/DetachedThread.h"
#include "utils/Format.h"

namespace utils {

uint32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  unsigned char c = (unsigned char)s[i];
  len = 1;
  if (c < 0x80) return c;
  int n;
  uint32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; min = 0x10000; }
  else return kRuneError;
  if (i + size_t(n) > s.size()) return kRuneError;
  for (int k = 1; k < n; ++k) {
    unsigned char cc = (unsigned char)s[i + size_t(k)];
    if ((cc & 0xC0) != 0x80) return kRuneError;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kRuneError;
  len = size_t(n);
  return cp;
}

void AppendRune(std::string& s, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kRuneError;
  if (c < 0x80) s += char(c);
  else if (c < 0x800) { s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F)); }
  else if (c < 0x10000) { s += char(0xE0 | (c >> 12)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
  else { s += char(0xF0 | (c >> 18)); s += char(0x80 | ((c >> 12) & 0x3F)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
}

namespace {
template <typename F> void ForRunes(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    uint32_t r = DecodeRune(s, i, len);
    f(r, i, len);
    i += len;
  }
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
const char* kUpperHex = "0123456789ABCDEF";

bool JsonShortEscape(uint32_t r, std::string& out) {
  switch (r) {
    case '\b': out += "\\b"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\f': out += "\\f"; return true;
    case '\r': out += "\\r"; return true;
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    default: return false;
  }
}
}  // namespace

EscapeError::EscapeError(std::string part)
    : ErrorObj("invalid URL escape " + QuoteString(part)), part_(std::move(part)) {}

std::string EscapeSQLStr(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  ForRunes(s, [&](uint32_t r, size_t, size_t) {
    if (r == '\'') out += "''";
    else if (r == '\\') out += "\\\\";
    else AppendRune(out, r);
  });
  return out;
}

std::string EscapeJsonStrSimple(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  ForRunes(s, [&](uint32_t r, size_t, size_t) {
    if (!JsonShortEscape(r, out)) AppendRune(out, r);
  });
  return out;
}

std::string EscapeJsonStr(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  auto u4 = [&](uint32_t v) {
    out += "\\u";
    for (int sh = 12; sh >= 0; sh -= 4) out += kUpperHex[(v >> sh) & 15];
  };
  ForRunes(s, [&](uint32_t r, size_t, size_t) {
    if (JsonShortEscape(r, out)) return;
    if (r < 0x80) out += char(r);
    else if (r <= 0xFFFF) u4(r);
    else {
      uint32_t v = r - 0x10000;
      u4(0xD800 + (v >> 10));
      u4(0xDC00 + (v & 0x3FF));
    }
  });
  return out;
}

namespace {
bool IsReserved(char c) {
  return std::string_view("$&+,/:;=?@").find(c) != std::string_view::npos;
}
bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
bool ShouldEscape(char c, int mode) {
  if (IsUnreserved(c)) return false;
  if (IsReserved(c)) {
    switch (mode) {
      case 1: return c == '?';
      case 2: return c == '@' || c == '/' || c == ':';
      case 3: return true;
      case 4: return false;
      default: return true;
    }
  }
  return true;
}
}  // namespace

std::string EscapeExUrl(std::string_view s, int mode) {
  size_t need = 0;
  bool spaces = false;
  for (char c : s) {
    if (ShouldEscape(c, mode)) {
      if (c == ' ' && mode == 3) spaces = true;
      else ++need;
    }
  }
  if (need == 0 && !spaces) return std::string(s);
  std::string out;
  out.reserve(s.size() + 2 * need);
  for (char c : s) {
    if (c == ' ' && mode == 3) out += '+';
    else if (ShouldEscape(c, mode)) {
      out += '%';
      out += kUpperHex[(unsigned char)c >> 4];
      out += kUpperHex[(unsigned char)c & 15];
    } else out += c;
  }
  return out;
}

std::pair<std::string, Error> UnescapeEx(std::string_view s, int mode) {
  bool any = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      any = true;
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        std::string part(s.substr(i, 3));
        return {std::string(), Error(std::make_shared<EscapeError>(part))};
      }
      i += 2;
    } else if (s[i] == '+' && mode == 3) {
      any = true;
    }
  }
  if (!any) return {std::string(s), Error()};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += char(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && mode == 3) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return {out, Error()};
}

std::string Binary2Hex(std::string_view b) { return BufToHexStr(b, 0, ""); }

std::string BufToHexStr(std::string_view b, int64_t n, std::string_view sep) {
  size_t cnt = (n <= 0 || size_t(n) > b.size()) ? b.size() : size_t(n);
  std::string out;
  out.reserve(cnt * (2 + sep.size()));
  for (size_t i = 0; i < cnt; ++i) {
    out += kUpperHex[(unsigned char)b[i] >> 4];
    out += kUpperHex[(unsigned char)b[i] & 15];
    out.append(sep);
  }
  return out;
}

namespace {
std::string RemoveChars(std::string_view s, std::string_view set) {
  std::string t;
  t.reserve(s.size());
  for (char c : s)
    if (set.find(c) == std::string_view::npos) t += c;
  return t;
}
}  // namespace

Bytes HexStrToBuf(std::string_view s) {
  std::string t = RemoveChars(s, " \t\r\n");
  Bytes out;
  out.reserve(t.size() / 2);
  for (size_t i = 0; i + 1 < t.size(); i += 2) {
    if (!IsHex(t[i]) || !IsHex(t[i + 1])) break;
    out.push_back(uint8_t(HexVal(t[i]) * 16 + HexVal(t[i + 1])));
  }
  return out;
}

int64_t RangeByteFromHexStr(std::string_view s, const std::function<bool(uint8_t)>& cb) {
  std::string t = RemoveChars(s, " \r\n");
  int64_t n = 0;
  for (size_t i = 0; i + 1 < t.size(); i += 2) {
    if (!IsHex(t[i]) || !IsHex(t[i + 1])) break;
    ++n;
    if (!cb(uint8_t(HexVal(t[i]) * 16 + HexVal(t[i + 1])))) break;
  }
  return n;
}

uint8_t HexToInt(std::string_view s) {
  unsigned v = 0;
  for (char ch : s) {
    int c = (unsigned char)ch;
    int d = (c >= '0' && c <= '9') ? c - 48 : (c >= 'a' && c <= 'f') ? c - 87 : c - 55;
    v = (v * 16 + unsigned(d)) & 0xFF;
  }
  return uint8_t(v);
}

int RangeStringSplit(std::string_view s, std::string_view sep, const PieceFn& cb) {
  if (sep.empty()) {
    cb(0, s);
    return 1;
  }
  int n = 0;
  size_t pos = 0;
  for (;;) {
    size_t f = s.find(sep, pos);
    if (f == std::string_view::npos) {
      cb(n, s.substr(pos));
      return n + 1;
    }
    bool go = cb(n, s.substr(pos, f - pos));
    ++n;
    if (!go) return n;
    pos = f + sep.size();
    if (pos >= s.size()) return n;
  }
}

namespace {
int RangeSepImpl(std::string_view s, const PieceFn& cb, uint32_t a, uint32_t b) {
  int n = 0;
  size_t start = 0;
  bool stopped = false;
  ForRunes(s, [&](uint32_t r, size_t i, size_t len) {
    if (stopped) return;
    if (r == a || r == b) {
      bool go = cb(n, s.substr(start, i - start));
      ++n;
      start = i + len;
      if (!go) stopped = true;
    }
  });
  if (stopped) return n;
  if (start < s.size()) {
    cb(n, s.substr(start));
    ++n;
  }
  return n;
}
}  // namespace

int RangeStringSep(std::string_view s, uint32_t sep, const PieceFn& cb) { return RangeSepImpl(s, cb, sep, sep); }
int RangeStringSep2(std::string_view s, const PieceFn& cb, uint32_t sep1, uint32_t sep2) {
  return RangeSepImpl(s, cb, sep1, sep2);
}

bool ContainElement(std::string_view list, std::string_view elem, uint32_t sep) {
  bool found = false;
  RangeStringSep(list, sep, [&](int, std::string_view p) {
    if (p == elem) found = true;
    return !found;
  });
  return found;
}

std::pair<std::string, std::string> Split2Str(std::string_view s, std::string_view sep) {
  if (s.empty()) return {};
  size_t f = sep.empty() ? std::string_view::npos : s.find(sep);
  if (f == std::string_view::npos) return {std::string(s), std::string()};
  return {std::string(s.substr(0, f)), std::string(s.substr(f + sep.size()))};
}

std::pair<std::string, std::string> CutNPrefixFunc(std::string_view s, int n, bool keepStop, const RunePred& pred) {
  int hit = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    uint32_t r = DecodeRune(s, i, len);
    if (pred(r)) {
      if (hit == n) {
        size_t cut = keepStop ? i + len : i;
        if (cut == 0) break;
        return {std::string(s.substr(0, cut)), std::string(s.substr(cut))};
      }
      ++hit;
    }
    i += len;
  }
  return {std::string(), std::string(s)};
}

std::pair<std::string, std::string> CutPrefixFunc(std::string_view s, bool keepStop, const RunePred& pred) {
  return CutNPrefixFunc(s, 0, keepStop, pred);
}

std::pair<std::string, std::string> CutPrefixByRune(std::string_view s, int n, bool keepStop, uint32_t c) {
  return CutNPrefixFunc(s, n, keepStop, [c](uint32_t r) { return r == c; });
}

std::pair<std::string, std::string> SplitNumericAndRemain(std::string_view s) {
  if (s.empty()) return {};
  bool point = false;
  return CutPrefixFunc(s, false, [&point](uint32_t r) {
    if (r >= '0' && r <= '9') return false;
    if (r == '.' && !point) {
      point = true;
      return false;
    }
    return true;
  });
}

std::string GetBetween(std::string_view s, std::string_view start, std::string_view end, int n) {
  int counter = 0;
  for (;;) {
    size_t a = s.find(start);
    if (a == std::string_view::npos) return "";
    std::string_view after = s.substr(a + start.size());
    size_t b = after.find(end);
    if (b == std::string_view::npos) return "";
    if (counter == n) return std::string(after.substr(0, b));
    s = after.substr(b + end.size());
    ++counter;
    if (s.size() <= start.size()) return "";
  }
}

bool ParseInt64(std::string_view s, int64_t& out, int base) {
  if (s.empty()) return false;
  std::string t(s);
  if (t[0] == ' ' || t[0] == '\t' || t[0] == '\n' || t[0] == '\r' || t[0] == '\f' || t[0] == '\v') return false;
  if (base == 16 && t.size() > 1 && (t[1] == 'x' || t[1] == 'X')) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, base);
  if (errno != 0 || end != t.c_str() + t.size() || end == t.c_str()) return false;
  out = v;
  return true;
}

std::string ParseListenAddr(std::string_view addr, std::string& host, uint16_t& port) {
  std::string_view h, p;
  if (!addr.empty() && addr[0] == '[') {
    size_t e = addr.find(']');
    if (e == std::string_view::npos || e + 1 >= addr.size() || addr[e + 1] != ':')
      return "missing port in address (host:port, or :port for every interface)";
    h = addr.substr(1, e - 1);
    p = addr.substr(e + 2);
    if (h.empty()) return "empty address between [ and ]";
  } else {
    size_t c = addr.rfind(':');
    if (c == std::string_view::npos) return "missing port in address (host:port, or :port for every interface)";
    h = addr.substr(0, c);
    p = addr.substr(c + 1);
    if (h.find(':') != std::string_view::npos) return "too many colons in address (an IPv6 address goes in [ ])";
  }
  for (unsigned char c : h) {
    if (c <= 0x20 || c == 0x7f) return "a blank or control character in the host";
    if (c == '[' || c == ']') return "a bracket inside the host";
  }
  if (p.empty()) return "missing port in address";
  bool digits = p.size() <= 5;
  for (char c : p) digits = digits && c >= '0' && c <= '9';
  if (!digits || (p.size() > 1 && p[0] == '0') || std::stoul(std::string(p)) > 65535)
    return "invalid port \"" + std::string(p) + "\" (0 to 65535, decimal digits only)";
  host.assign(h);
  port = uint16_t(std::stoul(std::string(p)));
  return {};
}

bool ParseFloat64(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string t(s);
  unsigned char c0 = (unsigned char)t[0];
  if (std::isspace(c0)) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || end == t.c_str()) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

int64_t StrToNumSuffix(std::string_view s, int64_t base) {
  int64_t mul = 1;
  if (s.size() >= 2) {
    char c = s.back();
    bool unit = true;
    if (c == 'K' || c == 'k') mul = base;
    else if (c == 'M' || c == 'm') mul = base * base;
    else if (c == 'G' || c == 'g') mul = base * base * base;
    else unit = false;
    if (unit) s.remove_suffix(1);
  }
  int64_t v = 0;
  if (!ParseInt64(s, v)) return 0;
  return v * mul;
}

std::string TrimSpaceCRLF(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

int64_t HumanSizeStrToSize(std::string_view s) {
  if (s.empty()) return 0;
  auto [num, rest] = SplitNumericAndRemain(s);
  std::string u = TrimSpaceCRLF(rest);
  for (auto& c : u) c = char(std::toupper((unsigned char)c));
  double mul;
  if (u == "KB" || u == "K") mul = 1024.0;
  else if (u == "MB" || u == "M") mul = 1048576.0;
  else if (u == "GB" || u == "G") mul = 1073741824.0;
  else if (u == "TB" || u == "T") mul = 1099511627776.0;
  else return 0;
  double v = 0;
  if (!ParseFloat64(num, v)) v = 0;
  return int64_t(std::trunc(v * mul));
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  int64_t v;
  if (ParseInt64(s, v)) return v;
  if (s.size() > 1 && s.starts_with("0x") && ParseInt64(s.substr(2), v, 16)) return v;
  return def;
}

Num3 Str2Num3(std::string_view s) {
  std::string t;
  t.reserve(s.size());
  for (char c : s) {
    char d = (c == '\r' || c == '\n' || c == '\t' || c == ',' || c == ';') ? ' ' : c;
    if (d == ' ' && !t.empty() && t.back() == ' ') continue;
    t += d;
  }
  Num3 r;
  std::string_view v = t;
  for (int k = 0; k < 3; ++k) {
    size_t f = k < 2 ? v.find(' ') : std::string_view::npos;
    std::string_view part = v.substr(0, f);
    double d;
    if (ParseFloat64(part, d)) r.v[k] = d;
    if (f == std::string_view::npos) break;
    v = v.substr(f + 1);
  }
  return r;
}

std::pair<Num3, Error> Str2Num3Ex(std::string_view s, std::string_view sep) {
  Num3 r;
  if (sep.empty()) {
    // no caller passes one: the whole text is the first number
    double d;
    if (ParseFloat64(s, d)) return {r = Num3{{d, 0, 0}}, Error()};
    return {r, Errorf("parsing %q: invalid syntax", std::string(s))};
  }
  Error err;
  std::string_view v = s;
  for (int k = 0; k < 3; ++k) {
    size_t f = k < 2 ? v.find(sep) : std::string_view::npos;
    std::string_view part = v.substr(0, f);
    double d = 0;
    if (ParseFloat64(part, d)) {
      r.v[k] = d;
      err = Error();
    } else {
      err = Errorf("parsing %q: invalid syntax", std::string(part));
    }
    if (f == std::string_view::npos) break;
    v = v.substr(f + sep.size());
  }
  return {r, err};
}

namespace {
locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return l;
  }();
  return loc;
}
}  // namespace

std::string ToLowerAscii(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = Utf8Locale();
  ForRunes(s, [&](uint32_t r, size_t, size_t) {
    uint32_t l = r < 0x80 ? uint32_t(std::tolower(int(r))) : loc ? uint32_t(towlower_l(wint_t(r), loc)) : r;
    AppendRune(out, l);
  });
  return out;
}

int CompareIgnoreCase(std::string_view a, std::string_view b) {
  std::string x = ToLowerUnicode(a), y = ToLowerUnicode(b);
  int c = x.compare(y);
  return c == 0 ? 0 : c < 0 ? -1 : 1;
}

int StrIndexIgnoreCase(std::string_view s, const std::vector<std::string>& list) {
  std::string x = ToLowerUnicode(s);
  for (size_t i = 0; i < list.size(); ++i)
    if (ToLowerUnicode(list[i]) == x) return int(i);
  return -1;
}

namespace {
bool IsPrintOrLine(uint32_t r) { return (r >= 0x20 && r <= 0x7E) || r == '\t' || r == '\n' || r == '\r'; }
bool IsChinese(uint32_t r) { return r >= 0x4E00 && r <= 0x9FA5; }
}  // namespace

bool IsPrintStr(std::string_view s) {
  bool ok = true;
  ForRunes(s, [&](uint32_t r, size_t, size_t) { ok = ok && IsPrintOrLine(r); });
  return ok;
}

std::string DelNonChineseChar(std::string_view s) {
  std::string out;
  ForRunes(s, [&](uint32_t r, size_t, size_t) {
    if (IsPrintOrLine(r) || IsChinese(r)) AppendRune(out, r);
  });
  return out;
}

std::string DelNonChineseCharEx(std::string_view s, uint32_t repl) {
  std::string out;
  bool kept = false, inRun = false;
  ForRunes(s, [&](uint32_t r, size_t, size_t) {
    if (IsPrintOrLine(r) || IsChinese(r)) {
      if (inRun) AppendRune(out, repl);
      inRun = false;
      kept = true;
      AppendRune(out, r);
    } else if (kept) {
      inRun = true;
    }
  });
  if (inRun) AppendRune(out, repl);
  return out;
}

namespace {
std::string Padding(size_t missing, std::string_view fill) {
  if (fill.empty()) fill = " ";
  std::string p;
  p.reserve(missing + fill.size());
  while (p.size() < missing) p.append(fill);
  p.resize(missing);
  return p;
}
}  // namespace

std::string AddSuffixForWidth(std::string_view s, int width, std::string_view fill) {
  if (int64_t(s.size()) >= width) return std::string(s);
  return std::string(s) + Padding(size_t(width) - s.size(), fill);
}

std::string AddPrefixForWidth(std::string_view s, int width, std::string_view fill) {
  if (int64_t(s.size()) >= width) return std::string(s);
  return Padding(size_t(width) - s.size(), fill) + std::string(s);
}

namespace {
// a uniform draw in [0, n) from the system's cryptographic source
uint32_t SecureUniform(uint32_t n) {
  const uint32_t limit = UINT32_MAX - UINT32_MAX % n;
  for (;;) {
    uint32_t v;
    ssize_t got = getrandom(&v, sizeof v, 0);
    if (got != ssize_t(sizeof v)) {
      // getrandom blocks until seeded and is not interrupted for 4 bytes;
      // fall back to the random device in the unlikely event it fails
      std::random_device rd;
      v = rd();
    }
    if (v < limit) return v % n;
  }
}

std::string RandFrom(std::string_view alphabet, int n) {
  std::string s;
  if (n <= 0) return s;
  s.reserve(size_t(n));
  for (int i = 0; i < n; ++i) s += alphabet[SecureUniform(uint32_t(alphabet.size()))];
  return s;
}

std::mutex g_randMu;
std::mt19937_64& Prng() {
  static std::mt19937_64 g(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()));
  return g;
}
}  // namespace

std::string RandHexString(int n) { return RandFrom("0123456789ABCDEF", n); }
std::string RandNumStringWithout4(int n) { return RandFrom("012356789", n); }
std::string RandKeyString(int n) { return RandFrom("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", n); }

int64_t RandInt63n(int64_t n) {
  if (n <= 0) return 0;
  std::lock_guard<std::mutex> lk(g_randMu);
  std::uniform_int_distribution<int64_t> d(0, n - 1);
  return d(Prng());
}

std::pair<std::string, Error> ReplaceReg(std::string_view s, std::string_view pattern, std::string_view repl) {
  RE2::Options opt;
  opt.set_log_errors(false);
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), opt);
  if (!re.ok()) return {std::string(), NewError("error parsing regexp: " + re.error())};
  const int ng = re.NumberOfCapturingGroups();
  const auto& named = re.NamedCapturingGroups();
  std::vector<re2::StringPiece> m(size_t(ng) + 1);
  re2::StringPiece text(s.data(), s.size());

  auto expand = [&](std::string& out) {
    for (size_t i = 0; i < repl.size(); ++i) {
      char c = repl[i];
      if (c != '$' || i + 1 >= repl.size()) {
        out += c;
        continue;
      }
      if (repl[i + 1] == '$') {
        out += '$';
        ++i;
        continue;
      }
      std::string name;
      size_t j = i + 1;
      if (repl[j] == '{') {
        size_t e = repl.find('}', j);
        if (e == std::string_view::npos) {
          out += c;
          continue;
        }
        name = std::string(repl.substr(j + 1, e - j - 1));
        j = e + 1;
      } else {
        while (j < repl.size() && (std::isalnum((unsigned char)repl[j]) || repl[j] == '_')) name += repl[j++];
      }
      if (name.empty()) {
        out += c;
        continue;
      }
      int idx = -1;
      bool digits = std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      if (digits) {
        if (name.size() < 4) idx = std::stoi(name);
      } else {
        auto it = named.find(name);
        if (it != named.end()) idx = it->second;
      }
      if (idx >= 0 && idx <= ng && m[size_t(idx)].data()) out.append(m[size_t(idx)].data(), m[size_t(idx)].size());
      i = j - 1;
    }
  };

  std::string out;
  size_t searchPos = 0, lastEnd = 0;
  bool first = true;
  while (searchPos <= s.size()) {
    if (!re.Match(text, searchPos, s.size(), RE2::UNANCHORED, m.data(), ng + 1)) break;
    size_t a0 = size_t(m[0].data() - s.data()), a1 = a0 + m[0].size();
    out.append(s.substr(lastEnd, a0 - lastEnd));
    // no replacement for an empty match right after another match
    if (a1 > lastEnd || a0 == 0 || first) expand(out);
    first = false;
    lastEnd = a1;
    size_t width = 1;
    if (searchPos < s.size()) DecodeRune(s, searchPos, width);
    if (searchPos + width > a1) searchPos += width;
    else if (searchPos + 1 > a1) searchPos++;
    else searchPos = a1;
  }
  if (lastEnd < s.size()) out.append(s.substr(lastEnd));
  return {out, Error()};
}

double Cfmod(double a, double b) {
  double ip;
  double frac = std::modf(a / b, &ip);
  return b * frac;
}

double Round64(double v, int places) {
  double p = std::pow(10.0, places);
  return std::round(v * p) / p;
}

AnyList AppendSliceSorted(AnyList lst, const Any& v, const std::function<bool(const Any&, const Any&)>& cb) {
  size_t lo = 0, hi = lst.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (cb(lst[mid], v)) hi = mid;
    else lo = mid + 1;
  }
  lst.insert(lst.begin() + std::ptrdiff_t(lo), v);
  return lst;
}

bool ExecTimeOut(std::function<void()> fn, Duration timeout) {
  auto pending = std::make_shared<std::atomic<int>>(1);
  utils::StartDetached([fn = std::move(fn), pending] {
    try {
      fn();
    } catch (...) {
      // a failing job counts as finished; the caller only waits for it
    }
    pending->fetch_sub(1);
  });
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (pending->load() <= 0) return true;
    if (std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(timeout.ns)) return false;
  }
}

}  // namespace utils
