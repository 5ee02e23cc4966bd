#include "ornis/qrv/vrs3/QrvVrs1005Bias.h"

#include <algorithm>
#include <vector>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/qrv/vrs3/VrsHtMap.h"
#include "gis/Geo.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/ObjFactory.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

using utils::Any;
using utils::Error;
using utils::Sprintf;
using wrapper::SuperValue;

namespace {

constexpr const char* kBiasSql =
    "select fid, fbias_x, fbias_y, fbias_z, flng, flat from %s where ftype=? and fitrf='cgcs2000'";

}  // namespace

double QrvVrs1005Biastem::CalcuDis(double lat, double lng) const { return gis::CalcuDis(l, b, lng, lat); }

QrvVrs1005BiasPlg::~QrvVrs1005BiasPlg() = default;

QrvVrs1005BiasPlg::Map* QrvVrs1005BiasPlg::mapOf(const std::string& t) {
  if (t == "hc") return &hc_;
  if (t == "qx" || t == "qxwz") return &qxwz_;
  if (t == "yd") return &yd_;
  return nullptr;
}

const QrvVrs1005BiasPlg::Map* QrvVrs1005BiasPlg::mapOf(const std::string& t) const {
  return const_cast<QrvVrs1005BiasPlg*>(this)->mapOf(t);
}

int QrvVrs1005BiasPlg::Count(const std::string& t) const {
  const Map* m = mapOf(t);
  return m ? m->Count() : 0;
}

Error QrvVrs1005BiasPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  initOnce();
  {
    std::lock_guard lk(mu_);
    tablename_ = conf.AsString("tablename", "vrs_bias");
  }
  Reload();
  applySitePlg(conf);
  addPatrol(utils::kSecond * 3600, [](QrvVrs1005TablePlg& self) { static_cast<QrvVrs1005BiasPlg&>(self).Reload(); });
  return {};
}

void QrvVrs1005BiasPlg::Reload() {
  std::lock_guard rl(reloadMu_);
  const std::string table = TableName();
  // the name goes into the statement text: only a plain identifier may
  if (!IsSqlTableName(table)) {
    LogWarnMessage(Sprintf("表名无效:%s", table));
    return;
  }
  const std::string sql = Sprintf(kBiasSql, table);
  queryPerType(
      sql, {"qxwz", "hc", "yd"}, 6,
      [&](const char*, const std::string& err) { LogWarnMessage(Sprintf("sql:%s, %s", sql, err)); },
      [&](const char* type, const utils::AnyList& vals) {
        auto e = std::make_shared<QrvVrs1005Biastem>();
        e->id = vals[0].Text();
        e->l = HtMapNumber(vals[4].IsNone() ? Any() : Any(vals[4].Text()));
        e->b = HtMapNumber(vals[5].IsNone() ? Any() : Any(vals[5].Text()));
        if (e->b == 0 || e->l == 0) return false;
        e->cgcs2000_x = HtMapNumber(vals[1]);
        e->cgcs2000_y = HtMapNumber(vals[2]);
        e->cgcs2000_z = HtMapNumber(vals[3]);
        // a fresh entry swapped in: readers never see one half-updated
        mapOf(type)->Store(e->id, BiasItemPtr(e));
        return true;
      },
      [&](const char* type, int64_t succ) { LogInfoMessage(Sprintf("[%s]sql:%s, succ:%d", type, sql, succ)); });
}

BiasItemPtr QrvVrs1005BiasPlg::FindNearest(const std::string& t, double lat, double lng) const {
  const Map* m = mapOf(t);
  return m ? FindNearestEntry(*m, lat, lng) : nullptr;
}

Any QrvVrs1005BiasPlg::GetOffsetItem(const std::string& srcType, double lat, double lng) {
  return Any(newHandle(lat, lng, FindNearest(srcType, lat, lng)));
}

std::string QrvVrs1005BiasPlg::GetOffsetItemStatus(const Any& handle) {
  auto* h = handle.Probe<Vrs1005OffsetHandle>();
  if (!h) return "nil";
  std::string site = h->site ? h->site->GetId() : "nil";
  std::string entry = h->entry ? h->entry->id : "nil";
  return site + "," + entry;
}

std::tuple<bool, double, double, double> QrvVrs1005BiasPlg::OffsetItrf(const Any& handle, int action, double x,
                                                                      double y, double z, uint8_t src,
                                                                      uint8_t dst) {
  const std::tuple<bool, double, double, double> no{false, 0, 0, 0};
  auto* h = handle.Probe<Vrs1005OffsetHandle>();
  if (!h || !h->siteSet) return no;
  const auto& e = h->entry;
  if (action == 1) {
    if (dst != 1 || !e) return no;
    if (src != 1) {
      if (!h->site) return no;
      Xyz3 p = h->site->OffsetCGCS2000(src, x, y, z);
      x = p[0], y = p[1], z = p[2];
    }
    return {true, x + e->cgcs2000_x, y + e->cgcs2000_y, z + e->cgcs2000_z};
  }
  if (e) {
    if (src != 1) return no;
    x -= e->cgcs2000_x, y -= e->cgcs2000_y, z -= e->cgcs2000_z;
  }
  if (!IsTargetFrame(dst)) return no;
  if (src == 0 || src == dst) return {true, x, y, z};
  if (!h->site) return no;
  Xyz3 p = h->site->ConvertTo(dst, src, x, y, z);
  return {true, p[0], p[1], p[2]};
}

prjhttpserv::HttpResult QrvVrs1005BiasPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 1:
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), wrapper::NewSVArray());
      break;
    case 2: {
      const std::string posi = rec.URLValue("posi");
      if (posi.empty()) {
        rec.ResponseCodeAndMsg(-1, "posi is empty");
        break;
      }
      const std::string t = rec.URLValue("srctype");
      const Map& m = t == "yd" ? yd_ : t == "hc" ? hc_ : qxwz_;
      double lng = 0, lat = 0;
      auto comma = posi.find(',');
      (void)utils::ParseFloat64(utils::TrimSpaceCRLF(posi.substr(0, comma)), lng);
      if (comma != std::string::npos) (void)utils::ParseFloat64(utils::TrimSpaceCRLF(posi.substr(comma + 1)), lat);
      const int n = rec.QryAsInt("n", 100);
      std::vector<std::pair<double, BiasItemPtr>> all;
      m.Range([&](const std::string&, const BiasItemPtr& e) {
        all.emplace_back(e->CalcuDis(lat, lng), e);
        return true;
      });
      std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      SuperValue arr = wrapper::NewSVArray();
      int64_t sn = 0;
      for (const auto& [d, e] : all) {
        ++sn;
        SuperValue item = arr.AppendObject();
        item.SetKeyInt("sn", sn);
        item.SetKeyString("id", e->id);
        item.SetKeyString("posi", Sprintf("%.4f,%.4f", e->l, e->b));
        item.SetKeyString("dis", Sprintf("%.2f(M)", d));
        if (sn > n) break;
      }
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), arr);
      break;
    }
    case 97:
      Reload();
      rec.ResponseJSONValues("code", 0, "qxwz", qxwz_.Count(), "hc", hc_.Count(), "yd", yd_.Count());
      break;
    case 98:
      replyMsgList(rec);
      break;
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyString("tablename", TableName());
      v.SetKeyInt("yd-bias", yd_.Count());
      v.SetKeyInt("qxwz-bias", qxwz_.Count());
      v.SetKeyInt("hc-bias", hc_.Count());
      v.SetKeyString("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      replyIndex(rec, {{"status?type=97", "reload"}, {"status?type=2&srctype=yd&n=100&posi=", "calcuDis"}});
  }
  return {};
}

std::pair<Any, Error> CreateQrvVrs1005BiasPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrs1005BiasPlg>(args);
}

}  // namespace qrvcomm
