#include "gnss/RinexObsHeader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gnss {

namespace {

constexpr std::string_view kTypesLabel = " SYS / # / OBS TYPES";

// codes are the text after the type letter, one per list entry
std::string innerPrintSignHeader(const std::vector<std::string>& codes, uint8_t sys) {
  if (codes.empty()) return {};
  const size_t n = codes.size() * 4;
  std::string out(SysLetter(sys));
  out += "   ";
  if (n < 10) out += ' ';
  out += std::to_string(n);
  out += ' ';
  size_t lineStart = 0, k = 0;
  for (const auto& code : codes)
    for (char t : {'C', 'L', 'D', 'S'}) {
      out += t;
      out += code;
      out += ' ';
      if (++k % 13 == 0) {
        out += kTypesLabel;
        out += '\n';
        lineStart = out.size();
        if (k < n) out += "       ";
      }
    }
  if (k % 13 != 0) {
    if (out.size() - lineStart < 59) out.append(59 - (out.size() - lineStart), ' ');
    out += kTypesLabel;
    out += '\n';
  }
  return out;
}

std::string MsmCodeText(uint8_t sys, uint8_t sig) {
  if (sig > 32) return "ER";
  uint8_t table = sys == SYS_SBS ? SYS_GPS : sys;
  if (table != SYS_GPS && table != SYS_BDS && table != SYS_GAL && table != SYS_GLO && table != SYS_QZS) return "NNN";
  std::string_view c = GetSignalCode(table, sig);
  return c.empty() ? std::to_string(sig) : std::string(c);
}

std::string codeForEx(uint8_t sys, uint8_t sig) {
  switch (sys) {
    case SYS_GPS:
    case SYS_BDS:
    case SYS_GAL:
    case SYS_GLO:
    case SYS_QZS:
    case SYS_SBS: return std::string(GetSignalCode(sys, sig));
    default: return "NN";
  }
}

}  // namespace

std::string PrintRinexFV(int decimals, int width, double v) {
  if (v == 0) return std::string(size_t(std::max(width, 0)), ' ');
  char b[64];
  int n = std::snprintf(b, sizeof b, "%.*f", decimals, v);
  std::string s = n >= int(sizeof b) ? std::to_string(v) : std::string(b, size_t(n));
  if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), ' ');
  return s;
}

char* PutRinexObsField(char* p, double v, char lli, char ssi) {
  p = v == 0 ? static_cast<char*>(std::memset(p, ' ', 14)) + 14 : PutRinexF14_3(p, v);
  *p++ = lli;
  *p++ = ssi;
  return p;
}

std::string RinexObsField(double v, char lli, char ssi) {
  char b[40];
  return std::string(b, size_t(PutRinexObsField(b, v, lli, ssi) - b));
}

namespace {

// digits two at a time
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// values no observation takes (2^53 and above, infinities, NaN)
char* PutF14_3Printf(char* p, double v) {
  char b[400];
  int n = std::snprintf(b, sizeof b, "%14.3f", v);
  if (n < 0 || n > 32) n = 14, std::memset(b, '*', 14);  // Fortran's overflow mark
  std::memcpy(p, b, size_t(n));
  return p + n;
}

// the digits of a (at least one) ending just before d; their first place
[[gnu::always_inline]] inline char* PutIntLeft(char* d, uint32_t a) {
  while (a >= 100) {
    d -= 2;
    std::memcpy(d, kPairs + 2 * (a % 100), 2);
    a /= 100;
  }
  if (a >= 10) {
    d -= 2;
    std::memcpy(d, kPairs + 2 * a, 2);
  } else {
    *--d = char('0' + a);
  }
  return d;
}

// a.fr (fr: thousandths) ending just before e; its first place
[[gnu::always_inline]] inline char* PutFixed3Left(char* e, uint64_t a, unsigned fr) {
  char* d = e - 4;
  d[0] = '.';
  d[1] = char('0' + fr / 100);
  std::memcpy(d + 2, kPairs + 2 * (fr % 100), 2);
  // 64-bit divisions only while the integer part needs them
  while (a > 0xFFFFFFFFu) {
    d -= 2;
    std::memcpy(d, kPairs + 2 * (a % 100), 2);
    a /= 100;
  }
  return PutIntLeft(d, uint32_t(a));
}

}  // namespace

char* PutRinexF14_3(char* p, double v) {
  // A double is m / 2^s exactly: its integer part is m >> s, and its
  // thousandths, (m mod 2^s) * 1000 / 2^s, are rounded in integers, half to
  // even on an exact tie as printf does, without a branch on the tie.
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool neg = bits >> 63;  // -0.0004 prints as "-0.000", like printf
  const int biased = int(bits >> 52 & 0x7FF);
  uint64_t a = 0;   // integer part of |v|
  unsigned fr = 0;  // its thousandths; subnormals and |v| < 2^-11 round to 0
  if (biased != 0) {
    const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52;
    const int s = 1075 - biased;
    if (s < 0) return PutF14_3Printf(p, v);
    if (s == 0) {
      a = m;
    } else if (s < 64) {
      const uint64_t low = (uint64_t(1) << s) - 1;
      a = m >> s;
      const uint64_t f = (m & low) * 1000;  // below 2^63
      fr = unsigned(f >> s);
      fr += unsigned((f & low) + (fr & 1) > uint64_t(1) << (s - 1));
      if (fr == 1000) fr = 0, ++a;
    }
  }
  // every observation fits the 14 characters (below 10^9, or 10^10 without
  // a sign): its digits go right to left straight into the blanked field
  if (a < (neg ? 1000000000u : 10000000000u)) {
    std::memset(p, ' ', 14);
    char* d = PutFixed3Left(p + 14, a, fr);
    if (neg) d[-1] = '-';
    return p + 14;
  }
  // wider ones over a place of their own
  char b[32];
  char* const e = b + sizeof b;
  char* d = PutFixed3Left(e, a, fr);
  if (neg) *--d = '-';
  const size_t n = size_t(e - d);
  std::memcpy(p, d, n);
  return p + n;
}

std::string FPrintRinexStrV(std::string_view s, int width) {
  std::string r(s);
  if (int(r.size()) < width) r.insert(0, size_t(width) - r.size(), ' ');
  return r;
}

RinexHeader::RinexHeader() {
  for (auto* l : {&CHeader, &GHeader, &GloHeader, &EHeader, &JHeader}) l->reserve(32);
}

std::vector<uint8_t>* RinexHeader::list(uint8_t sys) {
  switch (sys) {
    case SYS_BDS: return &CHeader;
    case SYS_GPS: return &GHeader;
    case SYS_GAL: return &EHeader;
    case SYS_GLO: return &GloHeader;
    case SYS_QZS: return &JHeader;
    default: return nullptr;
  }
}

const std::vector<uint8_t>* RinexHeader::List(uint8_t sys) const { return const_cast<RinexHeader*>(this)->list(sys); }

bool RinexHeader::CheckAddSign(uint8_t sys, uint8_t sig) {
  auto* l = list(sys);
  if (!l || std::find(l->begin(), l->end(), sig) != l->end()) return false;
  l->push_back(sig);
  return true;
}

bool RinexHeader::CheckAddMsmHeader(const RtcmMsmHeader& h) {
  bool added = false;
  for (int g = 0; g < h.SigN && g < 32; ++g) added |= CheckAddSign(h.Sys, h.Sigs[size_t(g)]);
  return added;
}

void RinexHeader::SortSign(uint8_t sys) {
  if (sys == SYS_QZS) return;
  if (auto* l = list(sys)) std::sort(l->begin(), l->end());
}

std::string RinexHeader::PrintSignHeader() const {
  std::string out;
  for (uint8_t sys : {SYS_BDS, SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS}) {
    std::vector<std::string> codes;
    for (uint8_t sig : *List(sys)) codes.push_back(MsmCodeText(sys, sig));
    out += innerPrintSignHeader(codes, sys);
  }
  return out;
}

std::vector<std::string>* RinexHeaderEx::list(uint8_t sys) {
  switch (sys) {
    case SYS_BDS: return &CHeader;
    case SYS_GPS: return &GHeader;
    case SYS_GAL: return &EHeader;
    case SYS_GLO: return &GloHeader;
    case SYS_QZS: return &JHeader;
    case SYS_W: return &WlnavHeader;
    default: return nullptr;
  }
}

bool RinexHeaderEx::CheckAddSign(uint8_t sys, std::string_view code) {
  auto* l = list(sys);
  if (!l || std::find(l->begin(), l->end(), code) != l->end()) return false;
  l->emplace_back(code);
  return true;
}

bool RinexHeaderEx::CheckAddMsmHeader(const RtcmMsmHeader& h) {
  bool added = false;
  for (int g = 0; g < h.SigN && g < 32; ++g) added |= CheckAddSign(h.Sys, codeForEx(h.Sys, h.Sigs[size_t(g)]));
  return added;
}

void RinexHeaderEx::SortSign(uint8_t sys) {
  if (auto* l = list(sys)) std::sort(l->begin(), l->end());
}

std::string RinexHeaderEx::PrintSignHeader() const {
  std::string out;
  for (uint8_t sys : {SYS_BDS, SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_W}) {
    std::vector<std::string> codes = *const_cast<RinexHeaderEx*>(this)->list(sys);
    // an entry without a code keeps its three-character type columns
    for (auto& c : codes)
      if (c.empty()) c = "  ";
    out += innerPrintSignHeader(codes, sys);
  }
  return out;
}

}  // namespace gnss
