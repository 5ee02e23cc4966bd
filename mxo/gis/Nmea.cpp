#include "gis/Nmea.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace gis {

namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// the checksum text read digit by digit, modulo 256
int CheckText(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 16 + HexVal(c);
  return v & 0xFF;
}

double Num(std::string_view s) {
  double v = 0;
  if (!utils::ParseFloat64(utils::TrimSpaceCRLF(s), v)) return 0;
  return v;
}

double DDMM2Deg(const std::string& field, const std::string& dir, char neg) {
  double raw = 0;
  if (field.empty() || !utils::ParseFloat64(field, raw)) return 0;
  double v = raw / 100;
  double d = std::trunc(v);
  double deg = d + (v - d) * 10 / 6;
  if (dir.size() == 1 && (dir[0] == neg || dir[0] == neg + ('a' - 'A'))) deg = -deg;
  return utils::Round64(deg, 9);
}

bool Allowed(uint8_t b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '$': case ',': case '.': case '-': case '+': case '*': case '\\': case '/': case '#': case ':':
      return true;
    default:
      return false;
  }
}

// every piece, the empty ones at the end included
std::vector<std::string> SplitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t f = s.find(sep, pos);
    if (f == s.npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, f - pos));
    pos = f + 1;
  }
}

constexpr double kDegPerKmLat = 0.009009009009009;
constexpr double kDegPerKmLng = 0.0103728517984788;

int64_t RandSteps(double rangeM) {
  int64_t n = int64_t(rangeM * 10000);
  if (n < 1) return 0;
  return utils::RandInt63n(n);
}

}  // namespace

uint8_t CRC(utils::ByteSpan b) {
  uint8_t c = 0;
  for (uint8_t x : b) c ^= x;
  return c;
}

bool CheckIsNmea(utils::ByteSpan b) {
  std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  return s.find("$GP") != s.npos || s.find("$GN") != s.npos || s.find("$command") != s.npos;
}

std::string Deg2DDMM(double deg) {
  // no degrees text for what no angle is (and no integer could hold)
  if (!(std::fabs(deg) < 1000)) return "";
  double d = std::trunc(deg);
  double m = (deg - d) * 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, m < 10 ? "%.2d0%.8f" : "%.2d%.8f", int(d), m);
  return buf;
}

std::string Deg2DDMMSS(std::string_view negSuffix, std::string_view posSuffix, double deg) {
  double a = std::fabs(deg);
  int d = int(std::trunc(a));
  double mins = (a - d) * 60;
  int m = int(std::trunc(mins));
  char sec[64];
  std::snprintf(sec, sizeof sec, "%.5f", (mins - m) * 60);
  std::string s = sec;
  if (s.size() <= 7) s = "0" + s;
  char buf[128];
  std::string suf(deg < 0 ? negSuffix : posSuffix);
  std::snprintf(buf, sizeof buf, "%.3d°%.2d′%s″%s", d, m, s.c_str(), suf.c_str());
  return buf;
}

double DDMMSS2Deg(std::string_view text) {
  if (text.find(':') != text.npos) {
    std::vector<std::string> parts = SplitAll(text, ':');
    // a text of fewer than three parts has no reading
    if (parts.size() < 3) return 0;
    return Num(parts[0]) + Num(parts[1]) / 60 + Num(parts[2]) / 3600;
  }
  if (text.find('N') == text.npos && text.find('E') == text.npos) return 0;
  size_t a = text.find("°"), b = text.find("′"), c = text.find("″");
  if (a == text.npos || b == text.npos || c == text.npos || b < a || c < b) return 0;
  double d = Num(text.substr(0, a));
  double m = Num(text.substr(a + std::string_view("°").size(), b - a - std::string_view("°").size()));
  double s = Num(text.substr(b + std::string_view("′").size(), c - b - std::string_view("′").size()));
  return d + m / 60 + s / 3600;
}

// ---- NMEA -------------------------------------------------------------------

int NMEA::ParseText(std::string_view text) {
  IsOK = false;
  std::string s = utils::TrimSpaceCRLF(text);
  if (s.size() < 6 || s[0] != '$' || s[s.size() - 3] != '*') return -1;
  NMEAStr = s;
  CRCCode = s.substr(s.size() - 2);
  std::string body = s.substr(1, s.size() - 4);
  std::vector<std::string> f = SplitAll(body, ',');
  if (f.size() < 15) return -1;
  std::string* dst[15] = {&Type,   &UTCStr,  &B,           &DirB,         &L,       &DirL,  &Quality, &NumberOfSVs,
                          &HDOP,   &Height,  &HeightU,     &HeightGeoid,  &HeightGeoidU, &DGPSAge, &SiteNo};
  for (int i = 0; i < 15; ++i) *dst[i] = f[size_t(i)];
  IsOK = CRCCode.size() == 2 && CRC(utils::AsBytes(body)) == CheckText(CRCCode);
  CheckLngLatDDMM();
  return 0;
}

void NMEA::CheckLngLatDDMM() {
  if (L.empty()) return;
  size_t dot = L.find('.');
  int i = dot == L.npos ? -1 : int(dot);
  if (i >= 5) return;
  size_t want = L.size() - size_t(i) + 5;
  while (L.size() < want) L.insert(L.begin(), '0');
}

std::string NMEA::Encode() {
  CheckLngLatDDMM();
  const std::string* src[15] = {&Type,  &UTCStr, &B,       &DirB,        &L,            &DirL,    &Quality, &NumberOfSVs,
                                &HDOP,  &Height, &HeightU, &HeightGeoid, &HeightGeoidU, &DGPSAge, &SiteNo};
  std::string body;
  for (int i = 0; i < 15; ++i) {
    if (i) body += ',';
    body += *src[i];
  }
  char cs[4];
  std::snprintf(cs, sizeof cs, "%02X", unsigned(CRC(utils::AsBytes(body))));
  return "$" + body + "*" + cs;
}

utils::Bytes NMEA::EncodeBuf() {
  std::string s = Encode() + "\r\n";
  return utils::Bytes(s.begin(), s.end());
}

void NMEA::InitNMEA0183() {
  ParseText("$GNGGA,010918.00,3025.36715396,N,11427.95302424,E,2,12,0.9,28.743,M,-13.869,M,1.0,0129*71");
}

NMEA NMEA::Clone() {
  NMEA n;
  n.ParseText(Encode());
  return n;
}

double NMEA::GetLat() const { return DDMM2Deg(B, DirB, 'S'); }
double NMEA::GetLng() const { return DDMM2Deg(L, DirL, 'W'); }
double NMEA::GetHeight() const { return Num(Height) + Num(HeightGeoid); }
Xyz NMEA::GetPosi() const { return Xyz{GetLng(), GetLat(), GetHeight()}; }
Llh NMEA::GetPosiBLH() const { return Llh{GetLat(), GetLng(), GetHeight()}; }
Xyz NMEA::GetEcefXyz() const { return Pos2Ecef(GetLat(), GetLng(), GetHeight()); }

void NMEA::SetLat(double deg) {
  DirB = deg < 0 ? 'S' : 'N';
  B = Deg2DDMM(std::fabs(deg));
}

void NMEA::SetLng(double deg) {
  DirL = deg < 0 ? 'W' : 'E';
  L = Deg2DDMM(std::fabs(deg));
}

void NMEA::SetHeight(double m) {
  Height = utils::Sprintf("%.3f", m);
  HeightGeoid = '0';
  HeightU = 'M';
}

void NMEA::OffsetLat(double m) { SetLat(GetLat() + m / 1000 * kDegPerKmLat); }
void NMEA::OffsetLng(double m) { SetLng(GetLng() + m / 1000 * kDegPerKmLng); }

void NMEA::OffsetLatRand(double rangeM) {
  int64_t k = RandSteps(rangeM);
  if (k > 0) OffsetLat(double(k) / 10000);
}

void NMEA::OffsetLngRand(double rangeM) {
  int64_t k = RandSteps(rangeM);
  if (k > 0) OffsetLng(double(k) / 10000);
}

void NMEA::OffsetHeightRand(double rangeM) {
  if (int64_t(rangeM * 10000) < 1) return;
  SetHeight(GetHeight() + double(RandSteps(rangeM)) / 10000);
}

void NMEA::SetTime(const utils::Time& t) {
  utils::Civil c = t.ToUTC().Fields();
  UTCStr = utils::Sprintf("%02d%02d%02d", c.hour, c.minute, c.second);
}

std::pair<utils::Time, utils::Error> NMEA::GetTime() const { return GetTime(utils::Time::Now()); }

std::pair<utils::Time, utils::Error> NMEA::GetTime(const utils::Time& ref) const {
  const std::string& s = UTCStr;
  auto bad = [&] {
    return std::make_pair(utils::Time(), utils::Errorf("parsing time \"%s\": not a time of day hhmmss[.fff]", s));
  };
  if (s.size() < 6) return bad();
  int v[3];
  for (int i = 0; i < 3; ++i) {
    char a = s[size_t(2 * i)], b = s[size_t(2 * i + 1)];
    if (a < '0' || a > '9' || b < '0' || b > '9') return bad();
    v[i] = (a - '0') * 10 + (b - '0');
  }
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return bad();
  int64_t ns = 0;
  if (s.size() > 6) {
    if (s[6] != '.' || s.size() == 7) return bad();
    int64_t scale = 100000000;
    for (size_t i = 7; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return bad();
      if (scale > 0) {
        ns += int64_t(s[i] - '0') * scale;
        scale /= 10;
      }
    }
  }
  utils::Civil today = ref.ToUTC().Fields();
  utils::Time t =
      utils::Time::FromCivil(today.year, today.month, today.day, v[0], v[1], v[2], int32_t(ns), utils::Location::UTC());
  const int64_t ahead = t.UnixSec() - ref.UnixSec();
  if (ahead > 43200) t = t.Add(utils::kHour * -24);
  else if (ahead < -43200) t = t.Add(utils::kHour * 24);
  return {t, utils::Error()};
}

// ---- NmeaDecoder ------------------------------------------------------------

void NmeaDecoder::Reset() {
  cache.Cleanup();
  decodeState = 1;
  starIdx = 0;
}

int NmeaDecoder::InputByte(uint8_t b) {
  if (decodeState == 0 || decodeState == -1) Reset();
  cache.WriteByte(b);
  int64_t n = cache.Len();
  if (n == 1) {
    if (b != '$') decodeState = -1;
    return 0;
  }
  if (n <= 8) {
    if (b == '$') {
      cache.Cleanup();
      cache.WriteByte('$');
    } else if (!Allowed(b)) {
      decodeState = -1;
    }
    return 0;
  }
  if (!Allowed(b)) {
    decodeState = -1;
    return 0;
  }
  if (starIdx > 0) {
    if (n == int64_t(starIdx) + 3) {
      if (cache.Len() >= 2 && cache.Byte(0) == '$' && cache.Byte(1) == '$' && !CheckValid()) Repair();
      decodeState = 0;
      LastNmeaText = cache.String();
      if (OnNmea) OnNmea(*this, LastNmeaText);
      return 1;
    }
    return 0;
  }
  if (n > 128) {
    decodeState = -1;
    return -1;
  }
  if (b == '*') starIdx = int(n - 1);
  return 0;
}

int NmeaDecoder::InputBuf(utils::ByteSpan buf) {
  int cnt = 0;
  for (uint8_t b : buf)
    if (InputByte(b) == 1) ++cnt;
  return cnt;
}

bool NmeaDecoder::CheckIsGGA() const { return cache.View().find("GGA") != std::string_view::npos; }

bool NmeaDecoder::CheckValid() const {
  auto v = cache.View();
  if (v.size() < 4 || v[0] != '$') return false;
  return CRC(utils::AsBytes(v.substr(1, v.size() - 4))) == CheckText(v.substr(v.size() - 2));
}

bool NmeaDecoder::CheckValid2() const {
  auto v = cache.View();
  if (v.size() < 4 || v[0] != '$') return false;
  return CRC(utils::AsBytes(v.substr(0, v.size() - 3))) == CheckText(v.substr(v.size() - 2));
}

void NmeaDecoder::Repair() {
  while (cache.Len() >= 2 && cache.Byte(0) == '$' && cache.Byte(1) == '$') cache.Delete(0, 1);
}

}  // namespace gis
