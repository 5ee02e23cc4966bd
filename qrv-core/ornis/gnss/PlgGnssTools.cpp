#include "ornis/gnss/PlgGnssTools.h"

#include <cmath>
#include <optional>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "ornis/gnss/GnssToolsText.h"
#include "utils/Format.h"
#include "utils/TimeUtils.h"

namespace gnsstools {

using prjhttpserv::HttpResult;
using prjhttpserv::PlgHttpRec;
using utils::Any;
using utils::Error;

std::vector<std::string> SplitAtMost(std::string_view text, char sep, size_t n) {
  std::vector<std::string> out;
  while (out.size() + 1 < n) {
    const size_t p = text.find(sep);
    if (p == std::string_view::npos) break;
    out.emplace_back(text.substr(0, p));
    text.remove_prefix(p + 1);
  }
  out.emplace_back(text);
  return out;
}

namespace {

// the index page's samples: one point given both ways
constexpr const char* kSampleBlh = "30.50916667,114.35388889,32.505";
constexpr const char* kSampleXyz = "-2267978.9275,5010446.3349,3219146.6165";
constexpr const char* kSampleGga = "$GNGGA,062510.00,3030.55000000,N,11421.23333333,E,4,30,0.6,32.505,M,0,M,1.0,0000*44";

// A number part: blanks around it are dropped; "" only where empty is allowed
// (the height), anything else that does not read refuses the whole value
// rather than becoming a silent 0.
bool ReadPart(const std::string& part, bool emptyIsZero, double& v) {
  const std::string t = TrimLine(part);
  if (t.empty()) {
    v = 0;
    return emptyIsZero;
  }
  return ReadNumber(t, v);
}

bool LatLngInRange(double lat, double lng) { return std::fabs(lat) <= 90 && std::fabs(lng) <= 180; }

// "x,y,z": exactly three numbers
bool ParseXyz(const std::string& text, gis::Xyz& p) {
  const auto parts = SplitAtMost(text, ',', 3);
  return parts.size() == 3 && ReadPart(parts[0], false, p.X) && ReadPart(parts[1], false, p.Y) &&
         ReadPart(parts[2], false, p.Z);
}

// "lat,lng[,h]"
bool ParseBlh(const std::string& text, gis::Llh& p) {
  const auto parts = SplitAtMost(text, ',', 3);
  if (parts.size() < 2 || !ReadPart(parts[0], false, p.Lat) || !ReadPart(parts[1], false, p.Lng)) return false;
  p.H = 0;
  if (parts.size() == 3 && !ReadPart(parts[2], true, p.H)) return false;
  return LatLngInRange(p.Lat, p.Lng);
}

std::string XyzText(const gis::Xyz& x) { return utils::Sprintf("%.4f %.4f %.4f", x.X, x.Y, x.Z); }

// "val": split at ",", else ";", else at blanks (tabs count as blanks)
std::vector<std::string> SplitVal(const std::string& val) {
  auto parts = SplitAtMost(val, ',', 3);
  if (parts.size() == 1) parts = SplitAtMost(val, ';', 3);
  if (parts.size() == 1) {
    std::string t = TrimLine(val);
    for (char& c : t)
      if (c == '\t') c = ' ';
    parts = SplitAtMost(CollapseBlanks(t), ' ', 3);
  }
  return parts;
}

ToolAnswer Invalid(std::string msg) {
  ToolAnswer a;
  a.invalid = std::move(msg);
  return a;
}

ToolAnswer XyzToBlh(const ToolParam& param) {
  gis::Xyz x;
  if (!ParseXyz(param("xyz", ""), x)) return Invalid(kXyzInvalid);
  const gis::Llh p = gis::EcefXyz2PosiLatLngH(x.X, x.Y, x.Z);
  return {{{"blh", utils::Sprintf("%.9f %.9f %.3f", p.Lat, p.Lng, p.H)}}, ""};
}

ToolAnswer BlhToXyz(const ToolParam& param) {
  gis::Llh p;
  if (!ParseBlh(param("blh", ""), p)) return Invalid(kBlhInvalid);
  return {{{"xyz", XyzText(gis::Pos2Ecef(p.Lat, p.Lng, p.H))}}, ""};
}

ToolAnswer DmsToDeg(const ToolParam& param) {
  const std::string invalid = std::string(kValInvalid) + kValSample;
  const auto parts = SplitVal(param("val", ""));
  gis::Llh p;
  if (parts.size() < 2 || !ReadDmsDegrees(parts[0], p.Lat) || !ReadDmsDegrees(parts[1], p.Lng)) return Invalid(invalid);
  if (parts.size() == 3 && !ReadPart(parts[2], true, p.H)) return Invalid(invalid);
  if (!LatLngInRange(p.Lat, p.Lng)) return Invalid(invalid);
  return {{{"blh", utils::Sprintf("%.9f,%.9f,%.3f", p.Lat, p.Lng, p.H)}, {"xyz", XyzText(gis::Pos2Ecef(p.Lat, p.Lng, p.H))}},
          ""};
}

// "utc" in the host's zone; now when empty. false for a text no layout reads
// (a sentence stamped with now instead would look right and be wrong).
bool ReadUtc(const std::string& text, utils::Time& t) {
  if (text.empty()) {
    t = utils::Time::Now();
    return true;
  }
  const utils::Time a = utils::EmptyTime(), b = utils::UnixEpochTime();
  t = utils::TryStrToTime(text, utils::Location::Local(), a);
  if (!t.Equal(a)) return true;
  t = utils::TryStrToTime(text, utils::Location::Local(), b);
  return !t.Equal(b);
}

// the fix quality is one field of digits: a "," or "*" in it would shift
// every later field of the sentence
bool QualityText(const std::string& q) {
  if (q.empty() || q.size() > 2) return false;
  for (char c : q)
    if (c < '0' || c > '9') return false;
  return true;
}

// a template field that a sentence can carry: printable, and none of the
// characters NMEA 0183 reserves for framing
bool SentenceField(const std::string& f) {
  for (char c : f)
    if (c < 0x20 || c > 0x7e || std::string_view("$*!\\^~").find(c) != std::string_view::npos) return false;
  return true;
}

bool TemplateFields(const gis::NMEA& n) {
  for (const std::string* f : {&n.Type, &n.UTCStr, &n.B, &n.DirB, &n.L, &n.DirL, &n.Quality, &n.NumberOfSVs, &n.HDOP,
                               &n.Height, &n.HeightU, &n.HeightGeoid, &n.HeightGeoidU, &n.DGPSAge, &n.SiteNo})
    if (!SentenceField(*f)) return false;
  return true;
}

ToolAnswer NmeaEncode(const ToolParam& param) {
  gis::Llh p;
  const std::string blh = param("blh", "");
  if (!blh.empty()) {
    if (!ParseBlh(blh, p)) return Invalid(kBlhInvalid);
  } else {
    gis::Xyz x;
    if (!ParseXyz(param("xyz", ""), x)) return Invalid(kXyzInvalid);
    p = gis::EcefXyz2PosiLatLngH(x.X, x.Y, x.Z);
  }
  gis::NMEA n;
  const std::string templ = param("templ", "");
  if (templ.empty()) {
    n.InitNMEA0183();
  } else if (n.ParseText(templ) != 0 || !TemplateFields(n)) {
    return Invalid(kTemplInvalid);
  }
  utils::Time t;
  if (!ReadUtc(param("utc", ""), t)) return Invalid(kUtcInvalid);
  const std::string qua = param("qua", "1");
  if (!QualityText(qua)) return Invalid(kQuaInvalid);
  n.SetLat(p.Lat);
  n.SetLng(p.Lng);
  // a height of 0 keeps the template's altitude fields
  if (p.H != 0) n.SetHeight(p.H);
  n.SetTime(t);
  n.Quality = qua;
  return {{{"data", n.Encode()}}, ""};
}

void IndexPage(PlgHttpRec& rec, const std::string& plugId) {
  // links are relative to the plug-in's path; "/plug/<id>" alone has the id
  // as its last segment, so the links must name it
  const std::string base = rec.PlugPath.empty() ? HtmlEscape(plugId) + "/" : std::string();
  const std::string encode = base + "nmea-encode?";
  const std::string tail = std::string("&utc=&qua=4&templ=") + kSampleGga;
  const std::vector<std::pair<std::string, std::string>> links = {
      {encode + "blh=" + kSampleBlh + tail, "nmea-encode(blh)"},
      {encode + "xyz=" + kSampleXyz + tail, "nmea-encode(xyz)"},
      {base + "xyz2blh?xyz=" + kSampleXyz, "xyz2blh"},
      {base + "blh2xyz?blh=" + kSampleBlh, "blh2xyz"},
      {base + "ddmmss2deg?val", "dd:mm:ss2xyz"},
  };
  std::vector<std::pair<const char*, const char*>> refs;
  for (const auto& [href, label] : links) refs.emplace_back(href.c_str(), label.c_str());
  prjhttp::ResponseLinkIndex(rec.RespW, refs);
}

}  // namespace

bool ReadDmsDegrees(std::string_view text, double& deg) {
  std::string t = TrimLine(text);
  if (t.empty()) return false;
  // south and west: a leading sign, or a hemisphere letter before or after
  bool neg = false;
  int marks = 0;
  auto hemisphere = [&](char c) {
    if (c != 'N' && c != 'E' && c != 'S' && c != 'W') return false;
    neg = c == 'S' || c == 'W';
    ++marks;
    return true;
  };
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    ++marks;
    t.erase(0, 1);
  } else if (hemisphere(t[0])) {
    t.erase(0, 1);
  }
  if (!t.empty() && hemisphere(t.back())) t.pop_back();
  if (marks > 1) return false;
  t = TrimLine(t);
  // "d:m:s" or "d°m′s″"
  std::vector<std::string> fields;
  if (t.find(':') != std::string::npos) {
    fields = SplitAtMost(t, ':', 4);
  } else {
    const std::string_view dSign = "°", mSign = "′", sSign = "″";
    const size_t a = t.find(dSign), b = t.find(mSign), c = t.find(sSign);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos || b < a || c < b ||
        c + sSign.size() != t.size())
      return false;
    fields = {t.substr(0, a), t.substr(a + dSign.size(), b - a - dSign.size()),
              t.substr(b + mSign.size(), c - b - mSign.size())};
  }
  if (fields.size() != 3) return false;
  double v[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    if (!ReadPart(fields[size_t(i)], false, v[i]) || v[i] < 0) return false;
  deg = v[0] + v[1] / 60 + v[2] / 3600;
  if (neg) deg = -deg;
  return std::isfinite(deg);
}

Error PlgGnssTools::ReloadConf(wrapper::SuperValue) { return Error(); }

std::pair<Any, Error> PlgGnssTools::OnObjectNotify(const Any&, int kind, const Any&) {
  // any configuration is accepted: there is nothing to configure
  if (kind == 1) (void)Close();
  return {Any(), Error()};
}

std::optional<ToolAnswer> RunGnssTool(std::string_view plugPath, const ToolParam& param) {
  if (plugPath.find("nmea-encode") != std::string_view::npos) return NmeaEncode(param);
  if (plugPath.find("xyz2blh") != std::string_view::npos) return XyzToBlh(param);
  if (plugPath.find("blh2xyz") != std::string_view::npos) return BlhToXyz(param);
  if (plugPath.find("ddmmss2deg") != std::string_view::npos) return DmsToDeg(param);
  return std::nullopt;
}

HttpResult PlgGnssTools::OnHttpIndex(PlgHttpRec& rec) {
  auto answer = RunGnssTool(rec.PlugPath, [&rec](const char* name, const char* def) {
    return rec.QryAsStringEx(name, def, false);
  });
  if (!answer) {
    IndexPage(rec, GetPlugID());
    return {};
  }
  if (!answer->invalid.empty()) return {wrapper::SuperValue::None(), kBadParamCode, utils::NewError(answer->invalid)};
  for (const auto& [key, text] : answer->values) rec.SetValues(key, text);
  rec.ResponseAsJSON();
  return {};
}

std::pair<Any, Error> CreatePlgGnssToolsFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgGnssTools>(args);
}

}  // namespace gnsstools
