#include "ornis/gnssv2/Vrs1005Collect.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "MyProj/PrjDBUtils/PrjDBRows.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/NtripClientCltSimple.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "ornis/gnssv2/VrsChecker.h"
#include "ornis/gnssv2/VrsDataPull.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/ObjFactory.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

const char* const kFrameNames[3] = {"cgcs2000", "wgs84", "itrf2008"};
const char* const kConnKeys[3] = {"cgcs2000connstring", "wgs84connstring", "itrf2008connstring"};

std::string Xyz4(double x, double y, double z) { return Sprintf("%.4f %.4f %.4f", x, y, z); }

std::string TrimLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

// every entry of an array or object, in order; member names are not used
template <class F>
void EachEntry(const SuperValue& list, F&& f) {
  if (!list.IsArray() && !list.IsObject()) return;
  for (int64_t i = 0; i < list.Count(); ++i) f(list.ValueByIndex(i));
}

double ReadNumber(const std::string& s) {
  double v = 0;
  return utils::ParseFloat64(utils::TrimSpaceCRLF(s), v) && std::isfinite(v) ? v : 0;
}

}  // namespace

std::string xyz2blhstr(double x, double y, double z) {
  if (x == 0 || y == 0) return {};
  gis::Llh p = gis::EcefXyz2PosiLatLngH(x, y, z);
  return Sprintf("%.9f%s%.9f%s%.3f", p.Lng, " ", p.Lat, " ", p.H);
}

double SnapCellLng(double lng) { return std::trunc(lng / kCellLng) * kCellLng + kCellLng / 2; }
double SnapCellLat(double lat) { return std::trunc(lat / kCellLat) * kCellLat + kCellLat / 2; }

std::string MaskConnPassword(const std::string& connstr) {
  // the credentials end at the last "@" before the first "/", as the parser reads them
  const size_t start = connstr.rfind("ntripclt://", 0) == 0 ? 11 : 0;
  const size_t slash = connstr.find('/', start);
  const std::string first = connstr.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  const size_t at = first.rfind('@');
  if (at == std::string::npos) return connstr;
  const size_t colon = first.find(':');
  if (colon == std::string::npos || colon > at) return connstr;
  return connstr.substr(0, start + colon + 1) + "***" + connstr.substr(start + at);
}

std::string FillNmeaMark(std::string connstr, const std::string& nmea) {
  const std::string s = TrimLineEnd(nmea);
  const std::string mark = kNmeaMark;
  for (size_t i = connstr.find(mark); i != std::string::npos; i = connstr.find(mark, i + s.size()))
    connstr.replace(i, mark.size(), s);
  return connstr;
}

std::string GridGga(double lng, double lat) {
  gis::NMEA n;
  n.ParseText(kGgaTemplate);
  n.SetLat(SnapCellLat(lat));
  n.SetLng(SnapCellLng(lng));
  n.Quality = "4";
  n.DGPSAge = "2";
  return n.Encode();
}

// ---------------------------------------------------------------- item

void Vrs1005CollectItem::Reset() {
  cgcs2000_x = cgcs2000_y = cgcs2000_z = 0;
  itrf2008_x = itrf2008_y = itrf2008_z = 0;
  wgs84_x = wgs84_y = wgs84_z = 0;
}

std::string Vrs1005CollectItem::GetCgcs2000BLH() const {
  std::lock_guard lk(mu);
  return xyz2blhstr(cgcs2000_x, cgcs2000_y, cgcs2000_z);
}

SuperValue Vrs1005CollectItem::Row(const std::string& srctype) const {
  std::lock_guard lk(mu);
  SuperValue r = wrapper::NewSVObject();
  r.SetKeyString("id", id);
  if (!srctype.empty()) r.SetKeyString("srctype", srctype);
  r.SetKeyString("caption", caption);
  r.SetKeyString("uptime", utils::DateTimeString2(uptime));
  r.SetKeyString("cgcs2000_xyz", Xyz4(cgcs2000_x, cgcs2000_y, cgcs2000_z));
  r.SetKeyString("wgs84_xyz", Xyz4(wgs84_x, wgs84_y, wgs84_z));
  r.SetKeyString("itrf2008_xyz", Xyz4(itrf2008_x, itrf2008_y, itrf2008_z));
  r.SetKeyString("cgcs2000_blh", xyz2blhstr(cgcs2000_x, cgcs2000_y, cgcs2000_z));
  r.SetKeyString("wgs84_blh", xyz2blhstr(wgs84_x, wgs84_y, wgs84_z));
  r.SetKeyString("itrf2008_blh", xyz2blhstr(itrf2008_x, itrf2008_y, itrf2008_z));
  r.SetKeyString("cgcs2000_itrf2008",
                 Xyz4(cgcs2000_x - itrf2008_x, cgcs2000_y - itrf2008_y, cgcs2000_z - itrf2008_z));
  r.SetKeyString("wgs84_itrf2008", Xyz4(wgs84_x - itrf2008_x, wgs84_y - itrf2008_y, wgs84_z - itrf2008_z));
  r.SetKeyString("msg", msg);
  return r;
}

// ---------------------------------------------------------------- common

void Vrs1005CollectBase::readCommon(const SuperValue& conf) {
  std::lock_guard lk(mu_);
  agent_ = conf.AsString("ntripuseragent", kVrsDefaultAgent);
  for (int i = 0; i < 3; ++i) conn_[i] = conf.AsString(kConnKeys[i], "");
  SuperValue up = conf.ValueByName("update");
  if (up.HasNode())
    upconf_ = up.Clone();
  else
    upconf_.reset();
}

Vrs1005CollectBase::Accounts Vrs1005CollectBase::accounts() const {
  std::lock_guard lk(mu_);
  Accounts a;
  a.agent = agent_;
  for (int i = 0; i < 3; ++i) a.conn[i] = conn_[i];
  a.update = upconf_;
  return a;
}

void Vrs1005CollectBase::QueueRun() {
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  (void)utils::DefaultWorkers().PostTaskFunc(utils::Any(GetPlugID() + "@vrs1005collect"), [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto* p = static_cast<Vrs1005CollectBase*>(self.get());
    {
      std::lock_guard lk(p->mu_);
      p->workstart_ = Time::Now();
    }
    p->workflag_.store(1);
    p->innerWork();
    {
      std::lock_guard lk(p->mu_);
      p->workend_ = Time::Now();
    }
    p->workflag_.store(0);
    p->runsDone_.fetch_add(1);
  });
}

bool Vrs1005CollectBase::pause(bool endOnRelease) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ItemPause.ns);
  while (std::chrono::steady_clock::now() < until) {
    if (endOnRelease && ReleaseFlag() == 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ReleaseFlag() != 1;
}

prjhttpserv::HttpResult Vrs1005CollectBase::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyValue("workflag", int64_t(workflag_.load()));
      Time ws, we;
      {
        std::lock_guard lk(mu_);
        ws = workstart_;
        we = workend_;
      }
      if (workflag_.load() == 1) {
        v.SetKeyString("workstart",
                       Sprintf("%s(%s)", utils::DateTimeString3(ws), utils::DurationStr(utils::BetweenTime(ws, Time::Now()))));
      } else if (!ws.IsZero()) {
        v.SetKeyString("workinfo", Sprintf("%s->%s(%s)", utils::DateTimeString3(ws), utils::DateTimeString3(we),
                                           utils::DurationStr(utils::BetweenTime(ws, we))));
      }
      statusExtra(v);
      v.SetKeyString("now", utils::DateTimeString2(Time::Now()));
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 98: rec.ResponseSyncListNEx(*msglst_); break;
    case 1: report(rec); break;
    case 2:
      QueueRun();
      rec.ResponseText("OK");
      break;
    default:
      ResponseLinkIndex(rec, {{"status?type=99", "status"},
                              {"status?type=98&n=100&searchval=", "msglist"},
                              {"status?type=1&format=csv&searchval=", "report"},
                              {"status?type=2&searchval=", "refresh"}});
  }
  return {};
}

// ---------------------------------------------------------------- list collector

utils::Error Vrs1005CollectPlg::ReloadConf(SuperValue conf) {
  if (!conf.IsObject()) return {};
  // the file's list replaces the one in use; the inline one only seeds it
  std::string file = conf.AsString("list-file", "");
  std::optional<SuperValue> fromFile;
  if (!file.empty()) {
    auto r = wrapper::NewSVFromFile(file);
    if (!r.ok() || !r.value) {
      LogWarnMessage(Sprintf("解析文件[%s]异常:%s", file, r.err.Msg()));
    } else {
      fromFile = *r.value;
    }
  }
  readCommon(conf);
  SuperValue list;
  {
    std::lock_guard lk(mu_);
    if (fromFile) json_ = *fromFile;
    SuperValue inl = conf.ValueByName("list");
    if (!json_ && inl.HasNode()) json_ = inl.Clone();
    if (json_) list = *json_;
  }
  ReloadList(list);
  QueueRun();
  return {};
}

Vrs1005CollectItemPtr Vrs1005CollectPlg::checkGetItem(const std::string& id) {
  std::lock_guard lk(itemsMu_);
  auto& p = lstItem_[id];
  if (!p) {
    p = std::make_shared<Vrs1005CollectItem>();
    p->id = id;
    p->owner = this;
  }
  return p;
}

void Vrs1005CollectPlg::ReloadList(const SuperValue& list) {
  if ((!list.IsArray() && !list.IsObject()) || list.Count() == 0) return;
  EachEntry(list, [&](const SuperValue& e) {
    auto item = checkGetItem(e.AsString("id", ""));
    std::lock_guard lk(item->mu);
    item->caption = e.AsString("caption", "");
    item->nmea = e.AsString("nmea", "");
    item->Reset();
    item->loadflag = 1;
  });
  std::lock_guard lk(itemsMu_);
  for (auto it = lstItem_.begin(); it != lstItem_.end();) {
    std::lock_guard ik(it->second->mu);
    if (it->second->loadflag == 0) {
      it = lstItem_.erase(it);
      continue;
    }
    it->second->loadflag = 0;
    ++it;
  }
}

Vrs1005CollectItemPtr Vrs1005CollectPlg::Item(const std::string& id) const {
  std::lock_guard lk(itemsMu_);
  auto it = lstItem_.find(id);
  return it == lstItem_.end() ? nullptr : it->second;
}

std::vector<Vrs1005CollectItemPtr> Vrs1005CollectPlg::Items() const {
  std::lock_guard lk(itemsMu_);
  return MapValues(lstItem_);
}

void Vrs1005CollectPlg::innerWork() {
  // a run is not stopped by Close: it finishes its items
  for (const auto& item : Items()) {
    innerDo(item);
    (void)pause(false);
  }
}

void Vrs1005CollectPlg::innerDo(const Vrs1005CollectItemPtr& item) {
  Accounts acc = accounts();
  std::string nmea;
  {
    std::lock_guard lk(item->mu);
    nmea = item->nmea;
  }
  for (int f = 0; f < 3; ++f) {
    if (acc.conn[f].empty()) continue;
    auto r = gnss::NtripCltPull1005(FillNmeaMark(acc.conn[f], nmea), acc.agent, PullTimeout, 2);
    const std::string shown = MaskConnPassword(acc.conn[f]);
    if (r.Err) {
      {
        std::lock_guard lk(item->mu);
        item->msg = Sprintf("[%s]%s拉取数据异常:%s", utils::NowString(), shown, r.Err.Msg());
      }
      LogWarnMessage(Sprintf("%s 拉取数据异常:%s", shown, r.Err.Msg()));
      return;
    }
    std::lock_guard lk(item->mu);
    double* x[3][3] = {{&item->cgcs2000_x, &item->cgcs2000_y, &item->cgcs2000_z},
                       {&item->wgs84_x, &item->wgs84_y, &item->wgs84_z},
                       {&item->itrf2008_x, &item->itrf2008_y, &item->itrf2008_z}};
    *x[f][0] = r.X;
    *x[f][1] = r.Y;
    *x[f][2] = r.Z;
    item->uptime = Time::Now();
  }
  if (acc.update) update2DBItem(item, *acc.update);
}

namespace {
// writes rows through a datasource-bound access object; the hook sees each
// failing statement
utils::Error WriteRows(const SuperValue& upconf, const SuperValue& rows,
                       const std::function<void(const std::string&, const std::string&)>& onFail) {
  dbutils::DBHelper h(upconf.AsString("datasource", ""));
  if (onFail)
    h.OnAfterExecuteSQLFunc = [onFail](const utils::Error& e, const std::string& sql, const utils::AnyList&) {
      if (e) onFail(sql, e.Msg());
    };
  std::string keys = upconf.AsString("keyfields", "");
  for (char& c : keys)
    if (c == ';') c = ',';
  utils::Error err = prjdb::Update2DB(h, rows, upconf.AsString("table", ""), keys);
  h.Close();
  return err;
}
}  // namespace

void Vrs1005CollectPlg::update2DBItem(const Vrs1005CollectItemPtr& item, const SuperValue& upconf) {
  if (auto err = WriteRows(upconf, item->Row(GetPlugID()), nullptr))
    LogWarnMessage(Sprintf("更新到数据库异常:%s", err.Msg()));
}

void Vrs1005CollectPlg::report(prjhttpserv::PlgHttpRec& rec) {
  SuperValue arr = wrapper::NewSVArray();
  for (const auto& item : Items()) arr.ArrayAppendValue(item->Row(""));
  std::string format = rec.QryAsString("format", "");
  if (format == "json")
    prjhttp::ResponseJSON2(rec.RespW, arr);
  else if (format == "csv")
    rec.ResponseText(arr.ArrayAsCsv(","));
  else
    prjhttp::JSON2Table(rec.RespW, GetPlugID(), arr.AsJSONBytesEx(false, false));
}

// ---------------------------------------------------------------- grid collector

utils::Error Vrs1005CollectV1Plg::ReloadConf(SuperValue conf) {
  if (!conf.IsObject()) return {};
  readCommon(conf);
  {
    std::lock_guard lk(mu_);
    corstype_ = conf.AsString("corstype", GetPlugID());
    randflag_ = conf.AsInt64("rand", 0);
    regionstr_ = conf.AsString("region", "");
    startposi_ = conf.AsString("start", "");
    offset_lng_km_ = conf.AsFloat64("offset-lng-km", 5);
    offset_lat_km_ = conf.AsFloat64("offset-lat-km", 5);
  }
  if (workflag_.load() == 0) QueueRun();
  return {};
}

std::string Vrs1005CollectV1Plg::LastSucc() const {
  std::lock_guard lk(mu_);
  return lastsucc_;
}

void Vrs1005CollectV1Plg::statusExtra(SuperValue& v) { v.SetKeyString("last-succ", LastSucc()); }

void Vrs1005CollectV1Plg::report(prjhttpserv::PlgHttpRec&) {}

void Vrs1005CollectV1Plg::innerWork() {
  std::string region, start, corstype;
  int64_t randflag;
  double stepLng, stepLat;
  {
    std::lock_guard lk(mu_);
    region = regionstr_;
    start = startposi_;
    corstype = corstype_;
    randflag = randflag_;
    stepLng = offset_lng_km_ * kCellLng;
    stepLat = offset_lat_km_ * kCellLat;
  }
  if (region.empty()) return;
  const std::string batch = utils::TodayIDString();
  size_t comma = start.find(',');
  double startLng = ReadNumber(start.substr(0, comma));
  double startLat = comma == std::string::npos ? 0 : ReadNumber(start.substr(comma + 1));
  gis::Polygon poly;
  poly.ParseSimpleWKT_XY(region);
  poly.SearchBoundRect();
  workcnt_.store(0);
  Accounts acc = accounts();
  bool live = true;
  auto one = [&](double lng, double lat) {
    const double cl = SnapCellLng(lng), cb = SnapCellLat(lat);
    innerProc(GridGga(lng, lat), cl, cb, acc, batch, corstype);
    live = pause(randflag == 1);
    workcnt_.fetch_add(1);
    return true;  // a grid walk is not stopped by Close
  };
  if (randflag == 1) {
    // no end of its own: it stops once the plug-in is released
    while (live) {
      gis::GisPoint p = poly.Rand();
      one(p.Lng, p.Lat);
    }
    return;
  }
  if (!poly.IsValid()) return;
  poly.Range(startLng, startLat, stepLng, stepLat, [&](double x, double y) { return one(x, y); });
}

void Vrs1005CollectV1Plg::innerProc(const std::string& gga, double lng, double lat, const Accounts& acc,
                                    const std::string& batch, const std::string& corstype) {
  SuperValue rows = wrapper::NewSVArray();
  for (int f = 0; f < 3; ++f) {
    if (acc.conn[f].empty()) continue;
    auto r = gnss::NtripCltPull1005(FillNmeaMark(acc.conn[f], gga), acc.agent, PullTimeout, 2);
    if (r.Err) {
      LogWarnMessage(Sprintf("%s 拉取数据异常:%s, 拉取成功：%d", MaskConnPassword(acc.conn[f]), r.Err.Msg(),
                             succcnt_.load()));
      return;
    }
    succcnt_.fetch_add(1);
    gis::Llh p = gis::EcefXyz2PosiLatLngH(r.X, r.Y, r.Z);
    SuperValue row = wrapper::NewSVObject();
    row.SetKeyString("xyz", Sprintf("%.4f,%.4f,%.4f", r.X, r.Y, r.Z));
    row.SetKeyString("posiid", Sprintf("%.6f,%.6f", lng, lat));
    row.SetKeyString("batchid", batch);
    row.SetKeyString("itrftext", kFrameNames[f]);
    row.SetKeyString("corstype", corstype);
    row.SetKeyValue("staid", int64_t(r.StationId));
    row.SetKeyValue("x", r.X);
    row.SetKeyValue("y", r.Y);
    row.SetKeyValue("z", r.Z);
    row.SetKeyValue("b", std::round(p.Lat * 1e5) / 1e5);
    row.SetKeyValue("l", std::round(p.Lng * 1e5) / 1e5);
    row.SetKeyValue("h", p.H);
    row.SetKeyString("b1", gis::Deg2DDMMSS("S", "N", p.Lat));
    row.SetKeyString("l1", gis::Deg2DDMMSS("W", "E", p.Lng));
    row.SetKeyString("uptime", utils::NowString());
    rows.ArrayAppendValue(row);
  }
  if (rows.Count() == 0 || !acc.update) return;
  auto err = WriteRows(*acc.update, rows, [this](const std::string& sql, const std::string& e) {
    LogWarnMessage(Sprintf("[异常], sql:%s, err:%s", sql, e));
  });
  if (err) {
    LogWarnMessage(Sprintf("更新到数据库异常:%s", err.Msg()));
    return;
  }
  std::lock_guard lk(mu_);
  lastsucc_ = Sprintf("%.6f %.6f", lng, lat);
}

// ---------------------------------------------------------------- types

std::pair<utils::Any, utils::Error> CreateVrs1005CollectPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<Vrs1005CollectPlg>(args);
}

std::pair<utils::Any, utils::Error> CreateVrs1005CollectV1PlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<Vrs1005CollectV1Plg>(args);
}

void RegisterVrsDataTools() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kVrsCheckerType, CreateVrsCheckerPlgFunc);
    (void)utils::RegisterCreate(kVrs1005CollectType, CreateVrs1005CollectPlgFunc);
    (void)utils::RegisterCreate(kVrs1005CollectV1Type, CreateVrs1005CollectV1PlgFunc);
    (void)utils::RegisterCreate(kVrsDataPullType, CreateVrsDataPullPlgFunc);
    return true;
  }();
  (void)once;
}

}  // namespace gnssv2
