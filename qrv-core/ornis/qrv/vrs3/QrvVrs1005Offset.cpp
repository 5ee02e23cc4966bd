#include "ornis/qrv/vrs3/QrvVrs1005Offset.h"

#include <cmath>
#include <vector>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/ObjFactory.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Any;
using utils::Error;
using utils::Sprintf;
using wrapper::SuperValue;

namespace {

constexpr const char* kCollectSql =
    "select id, itrf2014_xyz, itrf2008_xyz,  wgs84_xyz, cgcs2000_xyz from %s where srctype=? and itrf2014_xyz is not "
    "null";

std::vector<std::string_view> SplitAt(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

std::vector<std::string_view> SplitBlanks(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::string_view part : SplitAt(s, ' '))
    if (!part.empty()) out.push_back(part);
  return out;
}

double Number(std::string_view s) {
  double v = 0;
  return utils::ParseFloat64(utils::TrimSpaceCRLF(std::string(s)), v) && std::isfinite(v) ? v : 0;
}

std::string ColumnText(const Any& v) { return v.IsNone() ? std::string() : v.Text(); }

}  // namespace

Xyz3 Vrs1005XyzFromText(std::string_view text) {
  auto parts = SplitAt(text, ',');
  if (parts.size() < 3) parts = SplitBlanks(text);
  if (parts.size() < 3) return {0, 0, 0};
  return {Number(parts[0]), Number(parts[1]), Number(parts[2])};
}

double QrvVrs1005OffsetItem::CalcuDis(double lat, double lng) const { return gis::CalcuDis(l, b, lng, lat); }

Xyz3 QrvVrs1005OffsetItem::OffsetItrf2008() const {
  return {itrf2008_x - itrf2014_x, itrf2008_y - itrf2014_y, itrf2008_z - itrf2014_z};
}

Xyz3 QrvVrs1005OffsetItem::Offset2Itrf2014(int src, double x, double y, double z) const {
  switch (src) {
    case kFrameCGCS2000:
      return {x - (cgcs2000_x - itrf2014_x), y - (cgcs2000_y - itrf2014_y), z - (cgcs2000_z - itrf2014_z)};
    case kFrameWGS84:
      return {x - (wgs84_x - itrf2014_x), y - (wgs84_y - itrf2014_y), z - (wgs84_z - itrf2014_z)};
    case kFrameITRF2008: {
      const Xyz3 o = OffsetItrf2008();
      return {x - o[0], y - o[1], z - o[2]};
    }
    default:
      return {x, y, z};
  }
}

QrvVrs1005OffsetPlg::~QrvVrs1005OffsetPlg() = default;

QrvVrs1005OffsetPlg::Map& QrvVrs1005OffsetPlg::mapOf(const std::string& t) { return t == "hc" ? hc_ : qxwz_; }

const QrvVrs1005OffsetPlg::Map& QrvVrs1005OffsetPlg::mapOf(const std::string& t) const {
  return t == "hc" ? hc_ : qxwz_;
}

int QrvVrs1005OffsetPlg::Count(const std::string& t) const { return mapOf(t).Count(); }

bool QrvVrs1005OffsetPlg::SetTableName(const std::string& name) {
  if (!IsSqlTableName(name)) return false;
  std::lock_guard lk(mu_);
  tablename_ = name;
  return true;
}

Error QrvVrs1005OffsetPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  initOnce();
  applySitePlg(conf);
  Reload();
  // the table is read at configuration only: the item keeps the plug-in on
  // the patrol's list and does no work
  addPatrol(utils::kSecond * 30, nullptr);
  return {};
}

void QrvVrs1005OffsetPlg::Reload() {
  std::lock_guard rl(reloadMu_);
  const std::string sql = Sprintf(kCollectSql, TableName());
  queryPerType(
      sql, {"qxwz", "hc"}, 5, [](const char*, const std::string& err) { utils::Log().Warnf("%s", err); },
      [&](const char* type, const utils::AnyList& vals) {
        // a fresh entry swapped in: readers never see one half-updated
        auto e = std::make_shared<QrvVrs1005OffsetItem>();
        e->id = ColumnText(vals[0]);
        const Xyz3 p14 = Vrs1005XyzFromText(ColumnText(vals[1]));
        const Xyz3 p08 = Vrs1005XyzFromText(ColumnText(vals[2]));
        const Xyz3 w84 = Vrs1005XyzFromText(ColumnText(vals[3]));
        const Xyz3 cgcs = Vrs1005XyzFromText(ColumnText(vals[4]));
        e->itrf2014_x = p14[0], e->itrf2014_y = p14[1], e->itrf2014_z = p14[2];
        e->itrf2008_x = p08[0], e->itrf2008_y = p08[1], e->itrf2008_z = p08[2];
        e->wgs84_x = w84[0], e->wgs84_y = w84[1], e->wgs84_z = w84[2];
        e->cgcs2000_x = cgcs[0], e->cgcs2000_y = cgcs[1], e->cgcs2000_z = cgcs[2];
        const gis::Llh llh = gis::EcefXyz2PosiLatLngH(p14[0], p14[1], p14[2]);
        e->b = llh.Lat, e->l = llh.Lng, e->h = llh.H;
        mapOf(type).Store(e->id, OffsetItemPtr(e));
        return true;
      });
}

OffsetItemPtr QrvVrs1005OffsetPlg::FindNearest(const std::string& t, double lat, double lng) const {
  return FindNearestEntry(mapOf(t), lat, lng);
}

Any QrvVrs1005OffsetPlg::GetOffsetItem(const std::string& srcType, double lat, double lng) {
  return Any(newHandle(lat, lng, FindNearest(srcType, lat, lng)));
}

std::string QrvVrs1005OffsetPlg::GetOffsetItemStatus(const Any& handle) {
  auto* h = handle.Probe<Vrs1005OffsetItemHandle>();
  if (!h) return "nil";
  if (!h->site || !h->entry) return "nil,nil";
  return h->site->GetId() + "," + h->entry->id;
}

std::tuple<bool, double, double, double> QrvVrs1005OffsetPlg::OffsetItrf(const Any& handle, int, double x, double y,
                                                                        double z, uint8_t src, uint8_t dst) {
  const std::tuple<bool, double, double, double> no{false, 0, 0, 0};
  auto* h = handle.Probe<Vrs1005OffsetItemHandle>();
  if (!h || !h->site || !h->entry || !IsTargetFrame(dst)) return no;
  const Xyz3 p = h->entry->Offset2Itrf2014(src, x, y, z);
  const Xyz3 q = h->site->ConvertTo(dst, kFrameITRF2014, p[0], p[1], p[2]);
  return {true, q[0], q[1], q[2]};
}

prjhttpserv::HttpResult QrvVrs1005OffsetPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 1:
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), wrapper::NewSVArray());
      break;
    case 98:
      replyMsgList(rec);
      break;
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyString("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      replyIndex(rec);
  }
  return {};
}

std::pair<Any, Error> CreateQrvVrs1005OffsetPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrs1005OffsetPlg>(args);
}

}  // namespace qrvcomm
