#include "ornis/gnss/GnssToolsText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace gnsstools {

namespace {
bool isTrim(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// the lines of a text split at "\n"
template <class F> void eachLine(std::string_view text, F f) {
  size_t p = 0;
  while (p <= text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string_view::npos) e = text.size();
    f(text.substr(p, e - p));
    if (e == text.size()) break;
    p = e + 1;
  }
}
}  // namespace

std::string CollapseBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

std::string TrimLine(std::string_view line) {
  size_t b = 0, e = line.size();
  while (b < e && isTrim(line[b])) ++b;
  while (e > b && isTrim(line[e - 1])) --e;
  return std::string(line.substr(b, e - b));
}

std::vector<std::string> LineFields(std::string_view line) {
  std::vector<std::string> out;
  const std::string t = CollapseBlanks(TrimLine(line));
  size_t p = 0;
  while (p < t.size()) {
    size_t e = t.find(' ', p);
    if (e == std::string::npos) e = t.size();
    if (e > p) out.push_back(t.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

bool ReadNumber(std::string_view text, double& v) {
  if (text.empty() || text.size() > 64) return false;
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(d)) return false;
  v = d;
  return true;
}

std::string ProcessSkyText(std::string_view text, const SkyFilter& f) {
  const std::string collapsed = CollapseBlanks(text);
  if (!f.all && f.satids.empty()) return collapsed;
  std::string out;
  eachLine(collapsed, [&](std::string_view raw) {
    const std::string line = TrimLine(raw);
    const std::vector<std::string> fields = LineFields(line);
    if (fields.size() < 2) return;
    const bool observed = f.satids.find(fields[0]) != std::string::npos;
    if (f.all) {
      if (f.dropNegative) {
        double v = 0;
        if (!ReadNumber(fields[1], v)) v = 0;
        if (v < 0) return;
      }
      out += line;
      out += observed ? " 1\n" : " 0\n";
    } else if (observed) {
      out += line;
      out += '\n';
    }
  });
  return out;
}

int CountMarkedBds(std::string_view processed) {
  int n = 0;
  eachLine(processed, [&](std::string_view line) {
    if (line.size() >= 3 && line[0] == 'C' && line.substr(line.size() - 2) == " 1") ++n;
  });
  return n;
}

bool ParseSppResult(std::string_view text, std::array<std::string, 3>& xyz) {
  bool found = false, ok = false;
  eachLine(text, [&](std::string_view raw) {
    if (found) return;
    const std::vector<std::string> fields = LineFields(raw);
    if (fields.empty()) return;
    double v = 0;
    if (!ReadNumber(fields[0], v) || v == 0) return;
    found = true;
    if (fields.size() < 3) return;
    for (int i = 0; i < 3; ++i) xyz[i] = fields[i];
    ok = true;
  });
  return ok;
}

XyzText ParseXyzText(std::string_view text) {
  XyzText r;
  size_t p = 0;
  while (p <= text.size() && r.parts.size() < 3) {
    size_t e = text.find(' ', p);
    // the third part keeps what follows it
    if (e == std::string_view::npos || r.parts.size() == 2) e = text.size();
    r.parts.emplace_back(text.substr(p, e - p));
    if (e == text.size()) break;
    p = e + 1;
  }
  if (r.parts.size() == 3) {
    double* v[3] = {&r.x, &r.y, &r.z};
    for (int i = 0; i < 3; ++i)
      if (!ReadNumber(r.parts[i], *v[i])) *v[i] = 0;
  }
  r.ok = r.parts.size() == 3 && r.x != 0;
  return r;
}

bool SafeNameText(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (unsigned char c : text)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string HtmlEscape(std::string_view text) {
  std::string o;
  for (char c : text) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else o += c;
  }
  return o;
}

std::string ShownText(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 64)) out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
  return out;
}

}  // namespace gnsstools
