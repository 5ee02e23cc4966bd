#include "utils/Format.h"

#include <cstdio>
#include <cmath>

namespace utils {
namespace {

struct Spec {
  std::string flags;
  int width = -1;
  int prec = -1;
  bool minus() const { return flags.find('-') != std::string::npos; }
};

void Pad(std::string& out, const std::string& s, const Spec& sp) {
  if (sp.width > 0 && int(s.size()) < sp.width) {
    std::string pad(size_t(sp.width) - s.size(), ' ');
    if (sp.minus()) out += s + pad;
    else out += pad + s;
  } else {
    out += s;
  }
}

std::string CSpec(const Spec& sp, const char* len, char verb) {
  std::string f = "%" + sp.flags;
  if (sp.width >= 0) f += std::to_string(sp.width);
  if (sp.prec >= 0) f += '.' + std::to_string(sp.prec);
  f += len;
  f += verb;
  return f;
}

template <typename T> std::string CFormat(const std::string& f, T v) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, f.c_str(), v);
  if (n < 0) return {};
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string s(size_t(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), f.c_str(), v);
  s.resize(size_t(n));
  return s;
}

void AppendUtf8(std::string& s, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) s += char(c);
  else if (c < 0x800) { s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F)); }
  else if (c < 0x10000) { s += char(0xE0 | (c >> 12)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
  else { s += char(0xF0 | (c >> 18)); s += char(0x80 | ((c >> 12) & 0x3F)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
}

std::string BadVerb(char verb, const Any& a) {
  return std::string("%!") + verb + "(" + KindName(a.kind()) + "=" + a.Text() + ")";
}

std::string Hex(std::string_view s, bool upper, const std::string& flags) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  bool space = flags.find(' ') != std::string::npos;
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (space && i) r += ' ';
    unsigned char c = (unsigned char)s[i];
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

void FormatOne(std::string& out, char verb, const Spec& sp, const Any& a) {
  int64_t iv = 0;
  uint64_t uv = 0;
  const bool isInt = a.AsInt64(iv);
  const bool isUnsigned = a.IsUnsignedInt();
  if (isUnsigned) a.AsUint64(uv);
  switch (verb) {
    case 'v':
      if (a.kind() == Any::kText && sp.flags.find('#') != std::string::npos) return Pad(out, QuoteString(*a.Get<std::string>()), sp);
      if (a.IsFloat() && sp.prec >= 0) {
        double d = a.kind() == Any::kF32 ? double(*a.Get<float>()) : *a.Get<double>();
        return Pad(out, CFormat(CSpec(Spec{"", -1, sp.prec}, "", 'g'), d), sp);
      }
      return Pad(out, a.Text(), sp);
    case 'd': case 'i': case 'u':
      if (isInt) {
        if (isUnsigned) out += CFormat(CSpec(sp, "ll", 'u'), (unsigned long long)uv);
        else out += CFormat(CSpec(sp, "ll", 'd'), (long long)iv);
        return;
      }
      if (a.kind() == Any::kDuration) { out += CFormat(CSpec(sp, "ll", 'd'), (long long)a.Get<Duration>()->ns); return; }
      if (a.kind() == Any::kBool) { out += CFormat(CSpec(sp, "", 'd'), *a.Get<bool>() ? 1 : 0); return; }
      out += BadVerb(verb, a);
      return;
    case 'x': case 'X': case 'o': case 'b':
      if (isInt) {
        uint64_t bits = isUnsigned ? uv : uint64_t(iv);
        if (verb == 'b') {
          std::string s;
          if (!isUnsigned && iv < 0) { s = "-"; bits = uint64_t(0) - uint64_t(iv); }
          std::string d;
          do { d.insert(d.begin(), char('0' + (bits & 1))); bits >>= 1; } while (bits);
          return Pad(out, s + d, sp);
        }
        if (!isUnsigned && iv < 0) {
          out += "-" + CFormat(CSpec(sp, "ll", verb), (unsigned long long)(uint64_t(0) - uint64_t(iv)));
          return;
        }
        out += CFormat(CSpec(sp, "ll", verb), (unsigned long long)bits);
        return;
      }
      if ((verb == 'x' || verb == 'X') && (a.kind() == Any::kText || a.kind() == Any::kBytes))
        return Pad(out, Hex(a.Text(), verb == 'X', sp.flags), sp);
      out += BadVerb(verb, a);
      return;
    case 'c':
      if (isInt) {
        std::string s;
        AppendUtf8(s, uint32_t(isUnsigned ? uv : uint64_t(iv)));
        return Pad(out, s, sp);
      }
      out += BadVerb(verb, a);
      return;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
      double d;
      if (a.kind() == Any::kF32) d = *a.Get<float>();
      else if (a.kind() == Any::kF64) d = *a.Get<double>();
      else if (isInt) d = isUnsigned ? double(uv) : double(iv);
      else { out += BadVerb(verb, a); return; }
      if (std::isnan(d)) return Pad(out, "NaN", sp);
      if (std::isinf(d)) return Pad(out, d > 0 ? "+Inf" : "-Inf", sp);
      out += CFormat(CSpec(sp, "", verb), d);
      return;
    }
    case 's': {
      std::string s = a.Text();
      if (sp.prec >= 0 && size_t(sp.prec) < s.size()) s.resize(size_t(sp.prec));
      return Pad(out, s, sp);
    }
    case 'q':
      if (isInt && !a.IsNone()) {
        std::string s;
        AppendUtf8(s, uint32_t(isUnsigned ? uv : uint64_t(iv)));
        std::string q = QuoteString(s);
        return Pad(out, "'" + q.substr(1, q.size() - 2) + "'", sp);
      }
      return Pad(out, QuoteString(a.Text()), sp);
    case 't':
      if (a.kind() == Any::kBool) return Pad(out, *a.Get<bool>() ? "true" : "false", sp);
      out += BadVerb(verb, a);
      return;
    case 'p': {
      char b[32];
      std::snprintf(b, sizeof b, "%p", (void*)a.Obj());
      return Pad(out, b, sp);
    }
    default:
      out += BadVerb(verb, a);
  }
}

}  // namespace

std::string QuoteString(std::string_view s) {
  std::string r = "\"";
  size_t i = 0;
  auto hex2 = [&](unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", v);
    r += b;
  };
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) {
      switch (c) {
        case '\a': r += "\\a"; break;
        case '\b': r += "\\b"; break;
        case '\f': r += "\\f"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        case '\v': r += "\\v"; break;
        case '\\': r += "\\\\"; break;
        case '"': r += "\\\""; break;
        default:
          if (c < 0x20 || c == 0x7F) hex2(c);
          else r += char(c);
      }
      ++i;
      continue;
    }
    // decode one UTF-8 sequence; a bad byte is shown as \x..
    int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    uint32_t cp = 0;
    bool ok = len > 0 && i + size_t(len) <= s.size();
    if (ok) {
      cp = c & (0xFF >> (len + 1));
      for (int k = 1; k < len; ++k) {
        unsigned char cc = (unsigned char)s[i + size_t(k)];
        if ((cc & 0xC0) != 0x80) { ok = false; break; }
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
        ok = false;
    }
    if (!ok) {
      hex2(c);
      ++i;
      continue;
    }
    if (cp < 0xA0) {
      char b[12];
      std::snprintf(b, sizeof b, "\\u%04x", cp);
      r += b;
    } else {
      r.append(s.substr(i, size_t(len)));
    }
    i += size_t(len);
  }
  return r + "\"";
}

std::string SprintfList(std::string_view fmt, const Any* args, size_t n) {
  std::string out;
  out.reserve(fmt.size() + 16 * n);
  size_t argi = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      size_t e = fmt.find('%', i);
      if (e == std::string_view::npos) e = fmt.size();
      out.append(fmt.substr(i, e - i));
      i = e;
      continue;
    }
    ++i;
    if (i >= fmt.size()) { out += "%!(NOVERB)"; break; }
    Spec sp;
    while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos) sp.flags += fmt[i++];
    auto readNum = [&](int& dst) {
      if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        int64_t v = 0;
        if (argi < n && args[argi].AsInt64(v)) dst = int(v);
        ++argi;
        if (dst < 0 && &dst == &sp.width) { sp.flags += '-'; dst = -dst; }
        return;
      }
      if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        dst = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') dst = dst * 10 + (fmt[i++] - '0');
      }
    };
    readNum(sp.width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      sp.prec = 0;
      readNum(sp.prec);
    }
    // C length modifiers carry no meaning here
    while (i < fmt.size() && std::string_view("hlLjzt").find(fmt[i]) != std::string_view::npos &&
           !(fmt[i] == 't' && (i + 1 >= fmt.size() || std::string_view("diouxX").find(fmt[i + 1]) == std::string_view::npos)))
      ++i;
    if (i >= fmt.size()) { out += "%!(NOVERB)"; break; }
    char verb = fmt[i++];
    if (verb == '%') { out += '%'; continue; }
    if (argi >= n) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    FormatOne(out, verb, sp, args[argi++]);
  }
  if (argi < n) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < n; ++k) {
      if (k > argi) out += ", ";
      out += std::string(KindName(args[k].kind())) + "=" + args[k].Text();
    }
    out += ")";
  }
  return out;
}

}  // namespace utils
