/*
 * Holds one reference site's data: its own position in ITRF2014 and, for each of three further
 * frames, a position and an offset, where the offset is the site's own position minus the frame's.
 * Setting the site position moves the frames by their offsets, setting a frame position recomputes
 * its offset, and setting an offset recomputes the frame position. UnPack feeds an object through
 * these setters, and Pack writes the same keys back. The private fields that can change are
 * guarded by mu_, which is not recursive, so code that holds it must not call a getter that locks.
 */
#include "ornis/qrv/vrs3/QrvVrsSitePojo.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gis/Geo.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Sprintf;
using utils::Time;

namespace {
// Reported as recvdelayms when no receipt time is known. UnPackRecvDelay accepts at most 998999,
// so this value never sets a time.
constexpr int64_t kUnknownDelayMs = 999999;

bool Same(const Xyz3& a, double x, double y, double z) { return a[0] == x && a[1] == y && a[2] == z; }

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// blanks collapsed, ends trimmed, split at blanks
std::vector<std::string> SplitBlanks(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (IsBlank(c)) {
      // A moved-from string has an unspecified value, so cur is cleared before the next word. The
      // empty test makes a run of blanks one separator: "  1  2 " gives "1" and "2".
      if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}
}  // namespace

std::string Xyz3Text(const Xyz3& v, std::string_view sep) {
  std::string s(sep);
  return Sprintf("%.4f", v[0]) + s + Sprintf("%.4f", v[1]) + s + Sprintf("%.4f", v[2]);
}

// Adds up the character codes of the printed point and keeps the remainder by 1024. For lng 1 and
// lat 2 the text "1.000000000,2.000000000" sums to 1099, which gives 75. The order of the
// characters has no effect, so lng 2 and lat 1 give 75 as well: an id does not identify one point.
uint16_t MakeStaId(double lng, double lat) {
  std::string t = Sprintf("%.9f,%.9f", lng, lat);
  uint32_t sum = 0;
  for (unsigned char c : t) sum += c;
  return uint16_t(sum % 1024);
}

std::string VrsPack::String() const {
  // MainSiteDis is in millimetres, so dividing by 1e6 prints kilometres: 12345678 becomes 12.35.
  return Sprintf("%s,%s,%s,%.2f,G:%d,R:%d,E:%d,C3:%d,C2:%d,J:%d", MainSiteID, SiteID_0, SiteID_1,
                 double(MainSiteDis) / 1e6, int(GpsN), int(GloN), int(GalN), int(Bd3N), int(Bd2N), int(QzsN));
}

QrvVrsSitePojo::QrvVrsSitePojo(std::weak_ptr<PlgQrvVrsSite> owner, std::string id)
    : owner_(std::move(owner)), id_(std::move(id)) {}

void QrvVrsSitePojo::info(const std::string& text) const {
  // The owner is held weakly because it holds the records itself; once it is gone the text is
  // dropped.
  if (auto o = owner_.lock()) o->LogInfoMessage(text);
}
void QrvVrsSitePojo::warn(const std::string& text) const {
  if (auto o = owner_.lock()) o->LogWarnMessage(text);
}
void QrvVrsSitePojo::logOnly(const std::string& text) const {
  auto o = owner_.lock();
  utils::Log().InfoTypef(o ? o->GetPlugID() : std::string("qrv.vrs.site"), "%s", text);
}

// Stores the position, its latitude, longitude and height, and the frame positions that depend on
// it in one locked step. The comparison is exact, so the smallest difference in a coordinate
// counts as a change.
bool QrvVrsSitePojo::SetXyz(double x, double y, double z) {
  std::string msg;
  {
    std::lock_guard lk(mu_);
    if (x == x_ && y == y_ && z == z_) return false;
    // An old x of 0 stands for no position yet, so the first position set is not reported as a
    // move.
    if (x_ != 0)
      msg = Sprintf("[%s]基站位置变化[%.4f %.4f %.4f] -> [%.4f %.4f %.4f]", id_, x_, y_, z_, x, y, z);
    x_ = x, y_ = y, z_ = z;
    xyzUptime_ = Time::Now();
    if (x == 0 && y == 0) {
      b_ = l_ = h_ = 0;
    } else {
      auto llh = gis::EcefXyz2PosiLatLngH(x, y, z);
      b_ = llh.Lat, l_ = llh.Lng, h_ = llh.H;
    }
    // A frame with an offset moves along with the site: x 100.5 and offset 0.5 put the frame at
    // 100.0. An x offset of 0 counts as not set, and that frame's position stays as it is.
    for (Frame* f : {&cgcs2000_, &itrf2008_, &wgs84_}) {
      if (f->off[0] != 0) f->pos = {x - f->off[0], y - f->off[1], z - f->off[2]};
    }
  }
  // Logged after mu_ is released, so the owner's code does not run under this record's lock.
  if (!msg.empty()) warn(msg);
  return true;
}

bool QrvVrsSitePojo::SetXyzStr(std::string_view text) {
  auto [n, err] = utils::Str2Num3Ex(text, " ");
  // A text with a zero coordinate is refused, so "0 0 0" cannot clear a position; SetXyz can.
  if (err || n.v[0] == 0 || n.v[1] == 0 || n.v[2] == 0) return false;
  return SetXyz(n.v[0], n.v[1], n.v[2]);
}

bool QrvVrsSitePojo::setFrameXyz(Frame& f, std::string_view name, std::string_view text) {
  auto n = utils::Str2Num3(text);
  if (n.v[0] == 0 || n.v[1] == 0 || n.v[2] == 0) return false;
  std::string msg;
  {
    std::lock_guard lk(mu_);
    if (Same(f.pos, n.v[0], n.v[1], n.v[2])) return false;
    if (f.pos[0] != 0)
      msg = Sprintf("[%s]%s坐标更新[%.4f %.4f %.4f->%.4f %.4f %.4f]", id_, std::string(name), f.pos[0], f.pos[1],
                    f.pos[2], n.v[0], n.v[1], n.v[2]);
    f.pos = {n.v[0], n.v[1], n.v[2]};
    // The offset fits only the site position of this moment, which is why UnPack sets the site
    // position before the frames.
    f.off = {x_ - f.pos[0], y_ - f.pos[1], z_ - f.pos[2]};
  }
  if (!msg.empty()) info(msg);
  return true;
}

bool QrvVrsSitePojo::SetItrf2008Xyz(std::string_view t) { return setFrameXyz(itrf2008_, "itrf2008", t); }
bool QrvVrsSitePojo::SetWgs84Xyz(std::string_view t) { return setFrameXyz(wgs84_, "wgs84", t); }
bool QrvVrsSitePojo::SetCgcs2000Xyz(std::string_view t) { return setFrameXyz(cgcs2000_, "cgcs2000", t); }

bool QrvVrsSitePojo::setFrameOffset(Frame& f, std::string_view name, std::string_view text) {
  auto parts = SplitBlanks(text);
  if (parts.size() != 3) return false;
  double v[3];
  // The text must have exactly three parts, but a part that does not parse counts as 0: "0.1 x
  // 0.2" sets 0.1, 0 and 0.2.
  for (int i = 0; i < 3; ++i)
    if (!utils::ParseFloat64(parts[i], v[i])) v[i] = 0;
  std::string msg;
  {
    std::lock_guard lk(mu_);
    if (Same(f.off, v[0], v[1], v[2])) return false;
    if (f.off[0] != 0)
      msg = Sprintf("[%s]%s偏移变化[%.4f %.4f %.4f->%.4f %.4f %.4f]", id_, std::string(name), f.off[0], f.off[1],
                    f.off[2], v[0], v[1], v[2]);
    f.off = {v[0], v[1], v[2]};
    // The inverse of setFrameXyz: the offset is given and the position follows, so own x 100.5 and
    // offset 0.5 give 100.0.
    f.pos = {x_ - v[0], y_ - v[1], z_ - v[2]};
  }
  if (!msg.empty()) logOnly(msg);
  return true;
}

bool QrvVrsSitePojo::SetOffsetItrf2008(std::string_view t) { return setFrameOffset(itrf2008_, "itrf2008", t); }
bool QrvVrsSitePojo::SetOffsetWgs84(std::string_view t) { return setFrameOffset(wgs84_, "wgs84", t); }
bool QrvVrsSitePojo::SetOffsetCGCS2000(std::string_view t) { return setFrameOffset(cgcs2000_, "cgcs2000", t); }

namespace {
// Comparing and storing under one lock keeps two writers from both reporting the same change. The
// result feeds the change flag in UnPack.
bool Replace(std::mutex& mu, std::string& field, const std::string& s) {
  std::lock_guard lk(mu);
  if (field == s) return false;
  field = s;
  return true;
}
template <class T>
bool ReplaceNum(std::mutex& mu, T& field, T v) {
  std::lock_guard lk(mu);
  if (field == v) return false;
  field = v;
  return true;
}
}  // namespace

bool QrvVrsSitePojo::SetConnString(const std::string& s) { return Replace(mu_, connstring_, s); }
bool QrvVrsSitePojo::SetReceiver(const std::string& s) { return Replace(mu_, receiver_, s); }
bool QrvVrsSitePojo::SetAnttype(const std::string& s) { return Replace(mu_, anttype_, s); }
bool QrvVrsSitePojo::SetRegion(const std::string& s) { return Replace(mu_, region_, s); }
bool QrvVrsSitePojo::SetSitetype(int8_t v) { return ReplaceNum(mu_, sitetype_, v); }
bool QrvVrsSitePojo::SetQua(int8_t v) { return ReplaceNum(mu_, qua_, v); }

// Turns an age into a receipt time, in whole seconds: 2.9 becomes two seconds before now. The
// stored time only moves forward, so an older report has no effect, unless the stored time lies in
// the future; then the new one replaces it.
void QrvVrsSitePojo::SetDelaySecs(double secs) {
  // NaN has to leave first, since clamp would pass it through and converting it to an integer is
  // undefined.
  if (std::isnan(secs)) return;
  // a delay of more than about 30 years counts as that (no time holds more)
  secs = std::clamp(secs, -1e9, 1e9);
  Time now = Time::Now();
  Time t = now.Add(utils::Duration(-int64_t(std::trunc(secs)) * 1000000000LL));
  std::lock_guard lk(mu_);
  if (t.After(last_recv_gnss_t_) || last_recv_gnss_t_.After(now)) last_recv_gnss_t_ = t;
}

void QrvVrsSitePojo::SetLastRecv(const Time& t) {
  std::lock_guard lk(mu_);
  last_recv_gnss_t_ = t;
}

int32_t QrvVrsSitePojo::IncChangeCnt() {
  std::lock_guard lk(mu_);
  return ++changecnt_;
}

// An object without "xyz" changes nothing at all. With it, a missing "anttype", "region",
// "rectype" or "connstring" stores an empty text in its field.
bool QrvVrsSitePojo::UnPack(const wrapper::SuperValue& obj) {
  std::string xyz = obj.StringByName("xyz", "");
  if (xyz.empty()) return false;
  bool changed = false;
  // Each setter has to run, which |= ensures; a chain of || would stop at the first change.
  changed |= SetSitetype(int8_t(obj.AsInt64("sitetype", 0)));
  changed |= SetQua(int8_t(obj.AsInt64("posiqua", 0)));
  changed |= SetAnttype(obj.StringByName("anttype", ""));
  changed |= SetRegion(obj.StringByName("region", ""));
  changed |= SetReceiver(obj.StringByName("rectype", ""));
  changed |= SetConnString(obj.StringByName("connstring", ""));
  // The site position comes before the frames. It shifts them by their old offsets, then the frame
  // texts put them back in place and yield new offsets. In the reverse order the frames would end
  // up shifted away from their texts.
  changed |= SetXyzStr(xyz);
  changed |= SetWgs84Xyz(obj.StringByName("wgs84", ""));
  changed |= SetCgcs2000Xyz(obj.StringByName("cgcs2000", ""));
  changed |= SetItrf2008Xyz(obj.StringByName("itrf2008", ""));
  // The receipt time stays out of changed, so a new delay alone does not raise the change count.
  UnPackRecvDelay(obj);
  if (changed) IncChangeCnt();
  return changed;
}

void QrvVrsSitePojo::UnPackRecvDelay(const wrapper::SuperValue& obj) {
  int64_t ms = obj.AsInt64("recvdelayms", kUnknownDelayMs);
  if (ms > 0 && ms <= 998999) SetDelaySecs(double(ms) / 1000.0);
}

// Null stands for ITRF2014, the frame that the offsets are measured from. The values behind the
// pointer can change, so they are read under mu_.
const QrvVrsSitePojo::Frame* QrvVrsSitePojo::frameOf(int flag) const {
  switch (flag) {
    case kFrameCGCS2000:
      return &cgcs2000_;
    case kFrameWGS84:
      return &wgs84_;
    case kFrameITRF2008:
      return &itrf2008_;
    default:
      return nullptr;  // ITRF2014 and any other value
  }
}

// Goes by way of ITRF2014: adding the source offset reaches it, subtracting the target offset
// leaves it. With source offset 0.5 and target offset 0.25, x 100 becomes 100.5 and then 100.25.
Xyz3 QrvVrsSitePojo::offsetTo(const Frame* dst, int srcFlag, double x, double y, double z) const {
  std::lock_guard lk(mu_);
  if (srcFlag == kFrameUnknown) return {x, y, z};
  const Frame* src = frameOf(srcFlag);
  // Returning here avoids rounding from adding and subtracting the same offset. It also covers
  // ITRF2014 to itself, where both pointers are null.
  if (src == dst) return {x, y, z};
  Xyz3 p{x, y, z};
  for (int i = 0; i < 3; ++i) {
    if (src) p[i] += src->off[i];
    if (dst) p[i] -= dst->off[i];
  }
  return p;
}

Xyz3 QrvVrsSitePojo::OffsetCGCS2000(int s, double x, double y, double z) const { return offsetTo(&cgcs2000_, s, x, y, z); }
Xyz3 QrvVrsSitePojo::OffsetWgs84(int s, double x, double y, double z) const { return offsetTo(&wgs84_, s, x, y, z); }
Xyz3 QrvVrsSitePojo::OffsetItrf2008(int s, double x, double y, double z) const { return offsetTo(&itrf2008_, s, x, y, z); }
Xyz3 QrvVrsSitePojo::OffsetItrf2014(int s, double x, double y, double z) const { return offsetTo(nullptr, s, x, y, z); }

Xyz3 QrvVrsSitePojo::ConvertTo(int dst, int src, double x, double y, double z) const {
  switch (dst) {
    case kFrameITRF2014:
      return OffsetItrf2014(src, x, y, z);
    case kFrameWGS84:
      return OffsetWgs84(src, x, y, z);
    case kFrameITRF2008:
      return OffsetItrf2008(src, x, y, z);
    case kFrameCGCS2000:
      return OffsetCGCS2000(src, x, y, z);
    default:
      return {x, y, z};
  }
}

SiteOffsetFunc OffsetFuncTo(const SitePtr& site, int dst) {
  if (!site) return {};
  switch (dst) {
    case kFrameCGCS2000:
    case kFrameWGS84:
    case kFrameITRF2008:
    case kFrameITRF2014:
      // The function shares ownership of the site and reads the offsets at call time, so later
      // offset changes take effect. The empty function returned in the other cases throws when
      // called, so callers have to test it first.
      return [site, dst](int s, double x, double y, double z) { return site->ConvertTo(dst, s, x, y, z); };
    default:
      return {};
  }
}

// The value is copied out while the lock is held. Each getter locks by itself, so two calls in a
// row are not one snapshot. The extra parentheses around Xyz3{...} below keep its commas from
// splitting the macro argument.
#define LOCKED(expr)          \
  {                           \
    std::lock_guard lk(mu_);  \
    return expr;              \
  }
Xyz3 QrvVrsSitePojo::ITRF2014Xyz() const LOCKED((Xyz3{x_, y_, z_}))
Xyz3 QrvVrsSitePojo::ITRF2008Xyz() const LOCKED(itrf2008_.pos)
Xyz3 QrvVrsSitePojo::WGS84Xyz() const LOCKED(wgs84_.pos)
Xyz3 QrvVrsSitePojo::CGCS2000Xyz() const LOCKED(cgcs2000_.pos)
Xyz3 QrvVrsSitePojo::Itrf2008Offset() const LOCKED(itrf2008_.off)
Xyz3 QrvVrsSitePojo::Wgs84Offset() const LOCKED(wgs84_.off)
Xyz3 QrvVrsSitePojo::Cgcs2000Offset() const LOCKED(cgcs2000_.off)
Xyz3 QrvVrsSitePojo::LBH() const LOCKED((Xyz3{l_, b_, h_}))
std::string QrvVrsSitePojo::GetRegion() const LOCKED(region_)
std::string QrvVrsSitePojo::GetConnString() const LOCKED(connstring_)
std::string QrvVrsSitePojo::GetAnttype() const LOCKED(anttype_)
std::string QrvVrsSitePojo::GetReceiver() const LOCKED(receiver_)
int8_t QrvVrsSitePojo::PosiQua() const LOCKED(qua_)
int8_t QrvVrsSitePojo::Sitetype() const LOCKED(sitetype_)
int32_t QrvVrsSitePojo::ChangeCnt() const LOCKED(changecnt_)
Time QrvVrsSitePojo::LastRecvT() const LOCKED(last_recv_gnss_t_)
Time QrvVrsSitePojo::XyzUptime() const LOCKED(xyzUptime_)
Time QrvVrsSitePojo::UptimePosi() const LOCKED(uptime_posi_)
#undef LOCKED

void QrvVrsSitePojo::SetUptimePosi(const Time& t) {
  std::lock_guard lk(mu_);
  uptime_posi_ = t;
}

std::string QrvVrsSitePojo::ITRF2014XyzText(std::string_view sep) const { return Xyz3Text(ITRF2014Xyz(), sep); }
std::string QrvVrsSitePojo::ITRF2008XyzText(std::string_view sep) const { return Xyz3Text(ITRF2008Xyz(), sep); }
std::string QrvVrsSitePojo::WGS84XyzText(std::string_view sep) const { return Xyz3Text(WGS84Xyz(), sep); }
std::string QrvVrsSitePojo::CGCS2000XyzText(std::string_view sep) const { return Xyz3Text(CGCS2000Xyz(), sep); }
std::string QrvVrsSitePojo::OffsetItrf2008Text() const { return Xyz3Text(Itrf2008Offset()); }
std::string QrvVrsSitePojo::OffsetWgs84Text() const { return Xyz3Text(Wgs84Offset()); }
std::string QrvVrsSitePojo::OffsetCgcs2000Text() const { return Xyz3Text(Cgcs2000Offset()); }

std::string QrvVrsSitePojo::StatusString() const {
  return Sprintf("%s itrf2008:%s, wgs84:%s, cgcs2000:%s", id_, OffsetItrf2008Text(), OffsetWgs84Text(),
                 OffsetCgcs2000Text());
}

// A site that has never received is offline. An age equal to the window still counts as online,
// and so does a receipt time in the future, whose age is negative.
bool QrvVrsSitePojo::CheckOnline(utils::Duration window) const {
  Time t = LastRecvT();
  return !t.IsZero() && Time::Now().Sub(t) <= window;
}

double QrvVrsSitePojo::CalcuDis(double lat, double lng, double) const {
  auto p = LBH();
  // Longitude goes before latitude here, the reverse of this method's own parameters; the height
  // is not used.
  return gis::CalcuDis(p[0], p[1], lng, lat);
}

double QrvVrsSitePojo::CalcuDisByPojo(const QrvVrsSitePojo& o) const {
  auto p = o.LBH();
  return CalcuDis(p[1], p[0], p[2]);
}

bool QrvVrsSitePojo::CompareItrfXyz(const QrvVrsSitePojo& o) const {
  return OffsetCgcs2000Text() == o.OffsetCgcs2000Text() && OffsetItrf2008Text() == o.OffsetItrf2008Text() &&
         OffsetWgs84Text() == o.OffsetWgs84Text() && ITRF2014XyzText(" ") == o.ITRF2014XyzText(" ") &&
         ITRF2008XyzText(" ") == o.ITRF2008XyzText(" ") && WGS84XyzText(" ") == o.WGS84XyzText(" ") &&
         CGCS2000XyzText(" ") == o.CGCS2000XyzText(" ");
}

int64_t QrvVrsSitePojo::recvDelayMs() const {
  Time t = LastRecvT();
  return t.IsZero() ? kUnknownDelayMs : Time::Now().Sub(t).Milliseconds();
}

// Positions leave as text with four decimals, so a record unpacked from this object holds rounded
// coordinates.
void QrvVrsSitePojo::Pack(wrapper::SuperValue& obj, int withDelay) const {
  obj.SetKeyValue("id", id_);
  obj.SetKeyValue("sitetype", int64_t(Sitetype()));
  obj.SetKeyValue("anttype", GetAnttype());
  obj.SetKeyValue("xyz", ITRF2014XyzText(" "));
  obj.SetKeyValue("wgs84", WGS84XyzText(" "));
  obj.SetKeyValue("cgcs2000", CGCS2000XyzText(" "));
  obj.SetKeyValue("itrf2008", ITRF2008XyzText(" "));
  obj.SetKeyValue("connstring", GetConnString());
  obj.SetKeyValue("rectype", GetReceiver());
  obj.SetKeyValue("region", GetRegion());
  obj.SetKeyValue("posiqua", int64_t(PosiQua()));
  if (withDelay == 1) obj.SetKeyValue("recvdelayms", recvDelayMs());
}

void QrvVrsSitePojo::PackRecvDelay(wrapper::SuperValue& obj) const {
  obj.SetKeyValue("id", id_);
  obj.SetKeyValue("recvdelayms", recvDelayMs());
}

// Appends to out, so several sites can share one text such as "A:1.5,B:0.3". Sites with no receipt
// time, or silent for an hour or more, are left out.
void QrvVrsSitePojo::PackRecvDelayEx(std::string& out, char sep) const {
  Time t = LastRecvT();
  if (t.IsZero()) return;
  double age = Time::Now().Sub(t).Seconds();
  if (age >= 3600) return;
  if (!out.empty()) out += sep;
  out += Sprintf("%s:%.1f", id_, age);
}

}  // namespace qrvcomm
