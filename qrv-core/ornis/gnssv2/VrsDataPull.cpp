#include "ornis/gnssv2/VrsDataPull.h"

#include <algorithm>
#include <cmath>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/NtripClientCltSimple.h"
#include "gnss/NtripProto.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

const char* const kFrames[3] = {"cgcs2000", "wgs84", "itrf2008"};
const char* const kConnKeys[3] = {"cgcs2000connstring", "wgs84connstring", "itrf2008connstring"};
constexpr const char* kPullAgent = "RAZURU";

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
  return s;
}

// the first three numbers of a text split at sep (missing or unreadable = 0)
gis::Xyz Split3(const std::string& text, char sep) {
  gis::Xyz p;
  double* out[3] = {&p.X, &p.Y, &p.Z};
  size_t start = 0;
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    size_t e = text.find(sep, start);
    std::string part = utils::TrimSpaceCRLF(text.substr(start, e == std::string::npos ? std::string::npos : e - start));
    double v = 0;
    if (utils::ParseFloat64(part, v) && std::isfinite(v)) *out[i] = v;
    if (e == std::string::npos) break;
    start = e + 1;
  }
  return p;
}

std::string Right(const std::string& s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }

std::string MountOf(const std::string& connstr) {
  gnss::NtripClientConnectString c;
  gnss::ParseNtripClientConnectString(connstr, c);
  return c.MountPoint;
}

}  // namespace

std::string FileNamePart(const std::string& v) {
  std::string s = v;
  for (char& c : s)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return ReplaceAll(s, "..", "__");
}

// ---------------------------------------------------------------- session

std::vector<std::string> VrsDataPullSession::PlugIds() const {
  return {ntripuser + "-PULL-BASE", ntripuser + "-FILE-BASE", ntripuser + "-PULL-VRS", ntripuser + "-FILE-VRS"};
}

void VrsDataPullSession::Stop() {
  workdna.fetch_add(1);
  terminated.store(1);
  for (const auto& id : PlugIds())
    if (!plgbase::FindPluginByID(id).IsNone()) plgbase::PlgLoadCloseConf(id);
}

// ---------------------------------------------------------------- plug-in

utils::Error VrsDataPullPlg::ReloadConf(SuperValue conf) {
  {
    std::lock_guard lk(mu_);
    savefilefmt_ = conf.AsString("savefilefmt", "");
    if (savefilefmt_.empty()) savefilefmt_ = kVrsDataPullFileFmt;
    for (int i = 0; i < 3; ++i) conn_[i] = conf.AsString(kConnKeys[i], "");
    only1005flag_ = conf.AsInt64("only1005", 0);
    worktime_ = utils::kSecond * (conf.AsInt64("worktime-minutes", 0) * 60);
    if (conf.Exists("skiptime")) {
      std::string st = conf.AsString("skiptime", "");
      if (st != skipTimestr_ || !skipTimeSection_) {
        skipTimestr_ = st;
        skipTimeSection_.emplace();
        skipTimeSection_->Parse(st);
      }
    }
  }
  std::string file = conf.AsString("list-file", "");
  if (!file.empty()) {
    auto r = wrapper::NewSVFromFile(file);
    if (r.ok() && r.value) ReloadList(*r.value);
  }
  SuperValue list = conf.ValueByName("list");
  if (list.HasNode()) ReloadList(list);
  std::string acc = conf.AsString("account", "");
  if (!acc.empty()) ReloadNtripUser(acc);
  return {};
}

VrsDataPullPlg::Conf VrsDataPullPlg::conf() const {
  std::lock_guard lk(mu_);
  Conf c;
  c.fmt = savefilefmt_;
  for (int i = 0; i < 3; ++i) c.conn[i] = conn_[i];
  c.only1005 = only1005flag_;
  c.worktime = worktime_;
  return c;
}

VrsDataPullSitePtr VrsDataPullPlg::checkGetSiteObj(const std::string& id) {
  std::lock_guard lk(mu_);
  auto& p = lstSite_[id];
  if (!p) {
    p = std::make_shared<VrsDataPullSiteObj>();
    p->siteid = id;
    p->owner = this;
  }
  return p;
}

VrsDataPullSessionPtr VrsDataPullPlg::checkGetSession(const std::string& user) {
  std::lock_guard lk(mu_);
  auto& p = lstSession_[user];
  if (!p) {
    p = std::make_shared<VrsDataPullSession>();
    p->ntripuser = user;
    p->owner = this;
  }
  return p;
}

VrsDataPullSitePtr VrsDataPullPlg::Site(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = lstSite_.find(id);
  return it == lstSite_.end() ? nullptr : it->second;
}

VrsDataPullSessionPtr VrsDataPullPlg::Session(const std::string& user) const {
  std::lock_guard lk(mu_);
  auto it = lstSession_.find(user);
  return it == lstSession_.end() ? nullptr : it->second;
}

std::vector<VrsDataPullSitePtr> VrsDataPullPlg::Sites() const {
  std::lock_guard lk(mu_);
  return MapValues(lstSite_);
}

std::vector<VrsDataPullSessionPtr> VrsDataPullPlg::SessionList() const {
  std::lock_guard lk(mu_);
  return MapValues(lstSession_);
}

void VrsDataPullPlg::ReloadList(const SuperValue& list) {
  if (!list.IsArray() && !list.IsObject()) return;
  for (int64_t i = 0; i < list.Count(); ++i) {
    SuperValue e = list.ValueByIndex(i);
    auto site = checkGetSiteObj(e.AsString("id", ""));
    std::lock_guard lk(site->mu);
    site->loadflag = 1;
    site->xyz_cgcs2000 = e.AsString("xyz-cgcs2000", "");
    site->xyz_wgs84 = e.AsString("xyz-wgs84", "");
    site->xyz_itrf2008 = e.AsString("xyz-itrf2008", "");
    site->connstring = e.AsString("connstring", "");
    site->nmeastr = e.AsString("nmea", "");
    gis::Xyz p;
    if (!site->xyz_cgcs2000.empty()) {
      p = Split3(site->xyz_cgcs2000, ' ');
      if (p.X == 0) p = Split3(site->xyz_cgcs2000, ',');
      if (p.X == 0) p = Split3(site->xyz_cgcs2000, '\t');
    }
    if (p.X == 0 && !site->nmeastr.empty()) {
      gis::NMEA n;
      if (n.ParseText(site->nmeastr) == 0) p = n.GetEcefXyz();
    }
    if (p.X != 0) {
      site->x = p.X;
      site->y = p.Y;
      site->z = p.Z;
    }
  }
  std::lock_guard lk(mu_);
  for (auto it = lstSite_.begin(); it != lstSite_.end();) {
    std::lock_guard sk(it->second->mu);
    if (!it->second->loadflag) {
      it = lstSite_.erase(it);
      continue;
    }
    it->second->loadflag = 0;
    ++it;
  }
}

void VrsDataPullPlg::ReloadNtripUser(const std::string& text) {
  for (size_t start = 0; start <= text.size();) {
    size_t e = text.find(';', start);
    const std::string piece = text.substr(start, e == std::string::npos ? std::string::npos : e - start);
    start = e == std::string::npos ? text.size() + 1 : e + 1;
    if (piece.empty()) continue;
    size_t c = piece.find(':');
    auto s = checkGetSession(piece.substr(0, c));
    std::lock_guard lk(s->mu);
    s->ntrippass = c == std::string::npos ? std::string() : piece.substr(c + 1);
    s->loadflag = 1;
  }
  std::vector<VrsDataPullSessionPtr> start, stop;
  {
    std::lock_guard lk(mu_);
    for (auto it = lstSession_.begin(); it != lstSession_.end();) {
      std::lock_guard sk(it->second->mu);
      if (it->second->loadflag) {
        it->second->loadflag = 0;
        start.push_back(it->second);
        ++it;
      } else {
        stop.push_back(it->second);
        it = lstSession_.erase(it);
      }
    }
  }
  for (auto& s : stop) s->Stop();
  for (auto& s : start) checkStart(s);
}

void VrsDataPullPlg::checkStart(const VrsDataPullSessionPtr& s) {
  int32_t zero = 0;
  if (!s->startflag.compare_exchange_strong(zero, 1)) return;
  const int32_t dna = s->workdna.fetch_add(1) + 1;
  s->terminated.store(0);
  plan(s, dna, utils::Duration(0));
}

void VrsDataPullPlg::plan(const VrsDataPullSessionPtr& s, int32_t dna, utils::Duration after) {
  if (s->terminated.load() || s->workdna.load() != dna) return;
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  utils::AfterExecute(utils::Any(GetPlugID() + "@pull@" + s->ntripuser), after, [weak, s, dna] {
    if (auto self = weak.lock()) static_cast<VrsDataPullPlg*>(self.get())->innerWork(s, dna);
  });
}

utils::Duration VrsDataPullPlg::WorkTimeByHour(const Time& now) {
  const auto c = now.Fields();
  if (c.hour >= 9 && c.hour <= 19) return utils::kSecond * (4 * 3600);
  if (c.hour == 20 || c.hour == 21) {
    const int64_t left = (23 - c.hour) * 3600 + (59 - c.minute) * 60 + (59 - c.second);
    return utils::kSecond * left;
  }
  return utils::kSecond * (2 * 3600);
}

VrsDataPullSitePtr VrsDataPullPlg::getSiteObjTask(const VrsDataPullSessionPtr& s) {
  {
    std::lock_guard lk(mu_);
    if (skipTimeSection_ && !skipTimeSection_->IsNowIn().empty()) return nullptr;
  }
  gis::Xyz me;
  {
    std::lock_guard lk(s->mu);
    me = {s->x, s->y, s->z};
  }
  struct Cand {
    int64_t cnt;
    double dis;
    VrsDataPullSitePtr site;
  };
  std::vector<Cand> cands;
  for (const auto& site : Sites()) {
    std::lock_guard lk(site->mu);
    if (site->doneflag) continue;
    cands.push_back({site->fetchcnt, gis::CalcuDisXyz(me, {site->x, site->y, site->z}), site});
  }
  std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
    return a.cnt != b.cnt ? a.cnt < b.cnt : a.dis < b.dis;
  });
  for (const auto& c : cands) {
    int32_t zero = 0;
    if (!c.site->workflag.compare_exchange_strong(zero, 1)) continue;
    bool done;
    {
      std::lock_guard lk(c.site->mu);
      done = c.site->doneflag != 0;
    }
    if (done) {
      c.site->workflag.store(0);
      continue;
    }
    return c.site;
  }
  return nullptr;
}

std::string VrsDataPullPlg::baseName(const std::string& fmt, const std::string& siteid, const std::string& user) const {
  std::string s = ReplaceAll(fmt, "$siteid$", FileNamePart(siteid));
  s = ReplaceAll(s, "$ntripuser$", FileNamePart(user));
  return utils::ParseTimeFmt(s, Time::Now());
}

void VrsDataPullPlg::innerWork(const VrsDataPullSessionPtr& s, int32_t dna) {
  if (s->terminated.load() || s->workdna.load() != dna) return;
  auto site = getSiteObjTask(s);
  if (!site) {
    {
      std::lock_guard lk(s->mu);
      s->lastmsg = Sprintf("[%s]获取下一个任务[%.4f %.4f %.4f]失败", utils::NowString(), s->x, s->y, s->z);
    }
    return plan(s, dna, IdlePause);
  }
  {
    std::scoped_lock lk(s->mu, site->mu);
    s->siteobj = site;
    s->siteid = site->siteid;
    s->x = site->x;
    s->y = site->y;
    s->z = site->z;
    site->starttime = Time::Now();
  }
  const Conf c = conf();
  const std::string desc = ReplaceAll(baseName(c.fmt, site->siteid, s->ntripuser), "$type$", "desc");
  if (utils::FileIsExists(desc)) return finish(s, site, dna);
  if (utils::Error err = exec(s, site, c)) {
    const std::string msg = Sprintf("[%s]%s", utils::NowString(), err.Msg());
    {
      std::scoped_lock lk(s->mu, site->mu);
      ++site->fetchcnt;
      s->lastmsg = msg;
      site->lastmsg = msg;
    }
    site->workflag.store(0);
    for (const auto& id : s->PlugIds())
      if (!plgbase::FindPluginByID(id).IsNone()) plgbase::PlgLoadCloseConf(id);
    return plan(s, dna, RetryPause);
  }
  if (c.only1005 == 1) return plan(s, dna, RetryPause);
  utils::Duration wt = TestWorkTime.ns > 0 ? TestWorkTime : c.worktime.ns > 0 ? c.worktime : WorkTimeByHour(Time::Now());
  {
    std::lock_guard lk(site->mu);
    site->worktime = wt;
  }
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  utils::AfterExecute(utils::Any(GetPlugID() + "@pull@" + s->ntripuser), wt, [weak, s, site, dna] {
    auto self = weak.lock();
    if (self && s->workdna.load() == dna && !s->terminated.load())
      static_cast<VrsDataPullPlg*>(self.get())->finish(s, site, dna);
  });
}

utils::Error VrsDataPullPlg::exec(const VrsDataPullSessionPtr& s, const VrsDataPullSitePtr& site, const Conf& c) {
  std::string gga, xyz[3], siteConn;
  double x, y, z;
  {
    std::lock_guard lk(site->mu);
    gga = site->nmeastr;
    xyz[0] = site->xyz_cgcs2000;
    xyz[1] = site->xyz_wgs84;
    xyz[2] = site->xyz_itrf2008;
    siteConn = site->connstring;
    x = site->x;
    y = site->y;
    z = site->z;
  }
  if (gga.empty()) {
    gis::NMEA n;
    n.ParseText(kGgaTemplate);
    gis::Llh p = gis::EcefXyz2PosiLatLngH(x, y, z);
    n.Quality = "4";
    n.DGPSAge = "2";
    n.SetLat(p.Lat);
    n.SetLng(p.Lng);
    n.Height = Sprintf("%.3f", p.H);
    n.HeightGeoid = "0";
    n.HeightU = "M";
    gga = n.Encode();
  }
  std::string user, pass;
  {
    std::lock_guard lk(s->mu);
    user = s->ntripuser;
    pass = s->ntrippass;
  }
  auto fill = [&](const std::string& cs) {
    return ReplaceAll(ReplaceAll(FillNmeaMark(cs, gga), "$user$", user), "$pass$", pass);
  };
  const std::string base = baseName(c.fmt, site->siteid, user);
  const std::string descFile = ReplaceAll(base, "$type$", "desc");
  const std::string& id = site->siteid;
  std::string text = Sprintf("# GPST %s %s\r\n", id, utils::DateTimeString2(Time::Now().ToUTC()));
  for (int f = 0; f < 3; ++f) {
    if (xyz[f].empty()) continue;
    utils::Num3 n = utils::Str2Num3(xyz[f]);
    text += Right(id, 10) + Right("base", 10) + Right(kFrames[f], 10) + Right("0", 10) +
            Right(Sprintf("%.4f", n.v[0]), 14) + Right(Sprintf("%.4f", n.v[1]), 14) + Right(Sprintf("%.4f", n.v[2]), 14) +
            "\r\n";
  }
  for (int f = 0; f < 3; ++f) {
    if (c.conn[f].empty()) continue;
    auto r = gnss::NtripCltPull1005(fill(c.conn[f]), kPullAgent, PullTimeout, 2);
    if (r.Err) {
      LogWarnMessage(Sprintf("[%s]%s 拉取%s数据异常:%s", id, MaskConnPassword(fill(c.conn[f])), kFrames[f], r.Err.Msg()));
      if (r.Err.Msg().find("Unauthorized") != std::string::npos) s->authfailcnt.fetch_add(1);
      return r.Err;
    }
    text += Right(id, 10) + Right("vrs", 10) + Right(kFrames[f], 10) + Right(std::to_string(r.StationId), 10) +
            Right(Sprintf("%.4f", r.X), 14) + Right(Sprintf("%.4f", r.Y), 14) + Right(Sprintf("%.4f", r.Z), 14) + "\r\n";
  }
  if (auto [n, err] = utils::AppendFileEx(descFile, text, true); err) return err;
  if (c.only1005 == 1) return {};
  auto pair = [&](const std::string& kind, const std::string& connstr) {
    std::string up = kind == "base" ? "BASE" : "VRS";
    SuperValue arr = wrapper::NewSVArray();
    SuperValue clt = wrapper::NewSVObject();
    clt.SetKeyString("id", user + "-PULL-" + up);
    clt.SetKeyString("type", kNtripCltType);
    SuperValue cc = wrapper::NewSVObject();
    cc.SetKeyString("connstring", connstr);
    SuperValue out = wrapper::NewSVObject();
    out.SetKeyString("id", user + "-FILE-" + up);
    out.SetKeyString("topic", user + "-RAW");
    cc.SetKeyValue("output", out);
    clt.SetKeyValue("conf", cc);
    SuperValue file = wrapper::NewSVObject();
    file.SetKeyString("id", user + "-FILE-" + up);
    file.SetKeyString("type", "sys.raw.file");
    SuperValue fc = wrapper::NewSVObject();
    fc.SetKeyString("filename", ReplaceAll(ReplaceAll(base, "$type$", kind), "$mp$", FileNamePart(MountOf(connstr))));
    file.SetKeyValue("conf", fc);
    arr.ArrayAppendValue(clt);
    arr.ArrayAppendValue(file);
    (void)plgbase::ReloadPlugsJSONStr(arr.AsJSONBytesEx(false, false));
  };
  if (!siteConn.empty()) pair("base", siteConn);
  pair("vrs", c.conn[0].empty() ? std::string() : fill(c.conn[0]));
  return {};
}

void VrsDataPullPlg::finish(const VrsDataPullSessionPtr& s, const VrsDataPullSitePtr& site, int32_t dna) {
  {
    std::lock_guard lk(site->mu);
    if (site->lastmsg.empty()) site->lastmsg = Sprintf("[%s]正常完成", utils::NowString());
    ++site->fetchcnt;
    site->doneflag = 1;
  }
  site->workflag.store(0);
  for (const auto& id : s->PlugIds())
    if (!plgbase::FindPluginByID(id).IsNone()) plgbase::PlgLoadCloseConf(id);
  const int64_t fails = s->authfailcnt.load();
  if (fails > 3) {
    std::lock_guard lk(site->mu);
    site->lastmsg = Sprintf("[%s]帐号认证错误次数达到:%d, 停止工作", utils::NowString(), fails);
    return;
  }
  plan(s, dna, RetryPause);
}

prjhttpserv::HttpResult VrsDataPullPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  auto reply = [&](const SuperValue& arr) {
    if (rec.QryAsInt("json", 0) == 1)
      prjhttp::ResponseJSON2(rec.RespW, arr);
    else
      prjhttp::JSON2Table(rec.RespW, GetPlugID(), arr.AsJSONBytesEx(false, false));
  };
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      {
        std::lock_guard lk(mu_);
        v.SetKeyString("skiptime", skipTimeSection_ ? skipTimeSection_->String() : std::string());
        v.SetKeyString("worktime", utils::DurationStr(worktime_));
      }
      v.SetKeyString("now", utils::DateTimeString2(Time::Now()));
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 98: rec.ResponseSyncListNEx(*msglst_); break;
    case 1: {
      const std::string search = rec.QryAsString("searchval", "");
      int64_t done = -1;
      if (std::string d = rec.QryAsString("done", ""); !d.empty() && !utils::ParseInt64(d, done)) done = -1;
      const int64_t n = rec.QryAsInt64("n", 100);
      SuperValue arr = wrapper::NewSVArray();
      int64_t sn = 0;
      for (const auto& site : Sites()) {
        std::lock_guard lk(site->mu);
        if (done != -1 && site->doneflag != done) continue;
        if (!search.empty() && site->siteid.find(search) == std::string::npos) continue;
        SuperValue r = wrapper::NewSVObject();
        r.SetKeyValue("sn", ++sn);
        r.SetKeyString("id", site->siteid);
        r.SetKeyValue("fetchcnt", site->fetchcnt);
        r.SetKeyValue("done", int64_t(site->doneflag));
        r.SetKeyValue("startflag", int64_t(site->workflag.load()));
        r.SetKeyString("starttime", Sprintf("%s(%s)", utils::DateTimeString2(site->starttime), utils::DurationStr(site->worktime)));
        r.SetKeyString("xyz", Sprintf("%.4f %.4f %.4f", site->x, site->y, site->z));
        r.SetKeyString("lastmsg", site->lastmsg);
        arr.ArrayAppendValue(r);
        if (sn > n) break;
      }
      reply(arr);
      break;
    }
    case 2: {
      const std::string search = rec.QryAsString("searchval", "");
      const int64_t n = rec.QryAsInt64("n", 100);
      SuperValue arr = wrapper::NewSVArray();
      int64_t sn = 0;
      for (const auto& s : SessionList()) {
        std::lock_guard lk(s->mu);
        if (!search.empty() && s->ntripuser.find(search) == std::string::npos &&
            s->siteid.find(search) == std::string::npos)
          continue;
        SuperValue r = wrapper::NewSVObject();
        r.SetKeyValue("sn", ++sn);
        r.SetKeyString("id", s->ntripuser);
        r.SetKeyString("siteid", s->siteid);
        r.SetKeyValue("startflag", int64_t(s->startflag.load()));
        r.SetKeyValue("terminated", int64_t(s->terminated.load()));
        r.SetKeyString("lastmsg", s->lastmsg);
        arr.ArrayAppendValue(r);
        if (sn > n) break;
      }
      reply(arr);
      break;
    }
    default:
      ResponseLinkIndex(rec, {{"status?type=99", "status"},
                              {"status?type=98&n=100&searchval=", "msglist"},
                              {"status?type=1&n=2000&done=&searchval=", "sitelst"},
                              {"status?type=2&n=100&searchval=", "sesslst"}});
  }
  return {};
}

std::pair<utils::Any, utils::Error> CreateVrsDataPullPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<VrsDataPullPlg>(args);
}

}  // namespace gnssv2
