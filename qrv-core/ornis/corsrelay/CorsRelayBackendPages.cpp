// The broker's status page: user and grid session lists for the operators
// and the administration actions (provider switch, reconnect, debug flag,
// grid flags, base position, account reload).
#include <algorithm>
#include <string>
#include <vector>

#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/corsrelay/CorsRelayBackend.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

using utils::Sprintf;
using wrapper::SuperValue;

namespace {

constexpr const char* kFailedStart = "格网启动失败";
constexpr const char* kNotFound = "session not found!";
constexpr const char* kGridNotOnline = "grid session is not online";
constexpr int kNoFlag = 255;  // the "flag" default -1 as an unsigned 8-bit value

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// "flag" of types 3, 5 and 6: an unsigned 8-bit value, 255 when missing
int FlagParam(prjhttpserv::PlgHttpRec& rec) { return static_cast<uint8_t>(rec.QryAsInt("flag", -1)); }

// the forwarded request carries none of the operator's credentials
whttp::Request WithoutOperatorCredentials(const prjhttpserv::PlgHttpRec& rec) {
  whttp::Request fwd = *rec.ReqR;
  for (const char* h : {"Authorization", "Proxy-Authorization", "Cookie", "X-Auth-Token"}) fwd.Hdr.Del(h);
  // the control API has read the body already as a rule
  if (!rec.BodyBuf.empty()) {
    fwd.Body = rec.BodyBuf;
    fwd.bodyStream = nullptr;
  }
  fwd.bodyRead = 0;
  return fwd;
}

}  // namespace

namespace backendpages {

// the session list's rows: filters, then by grid cell id and session key
SuperValue SessionRows(const std::vector<BackendSessionPtr>& sessions, int failure, int online,
                       const std::string& searchval, const utils::Time& now) {
  std::vector<BackendSessionView> views;
  std::vector<BackendSessionPtr> kept;
  for (const auto& s : sessions) {
    BackendSessionView v = s->View();
    if (failure != -1 && Has(v.lastWarn, kFailedStart) != (failure == 1)) continue;
    if (online != -1 && (online == 1 ? (v.onlineflag != 1 && v.subflag != 1) : v.onlineflag != 0)) continue;
    if (!searchval.empty()) {
      bool hit = Has(v.gridid, searchval) || Has(v.sessionid, searchval) || Has(v.userid, searchval);
      if (!hit && v.gridPojo) hit = Has(v.gridPojo->Ntripuser(), searchval) || Has(v.gridPojo->Proxyaddr(), searchval);
      if (!hit) continue;
    }
    views.push_back(std::move(v));
    kept.push_back(s);
  }
  std::vector<size_t> order(views.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (views[a].gridid != views[b].gridid) return views[a].gridid < views[b].gridid;
    return views[a].sessionid < views[b].sessionid;
  });
  SuperValue arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (size_t i : order) {
    const BackendSessionView& v = views[i];
    SuperValue row = arr.AppendObject();
    row.SetKeyValue("sn", sn++);
    row.SetKeyValue("sessionid", Sprintf("[%s]%d->%d", v.sessionid, int(v.selectflag_req), int(v.selectflag)));
    row.SetKeyValue("userid", v.userid);
    row.SetKeyValue("last-t", utils::DateTimeString2(v.lastT));
    std::string connstr;
    if (v.gridPojo)
      connstr = Sprintf("[%s][%s][%s][%s] %s", v.gridid, v.gridPojo->Regionstr(), v.gridPojo->Ntripuser(),
                        v.gridPojo->Proxyaddr(), v.gridPojo->NtripStatus());
    row.SetKeyValue("connstr", connstr);
    row.SetKeyValue("flags", Sprintf("%d,%d,%d,%d", v.onlineflag, v.subflag, v.reqdisflag, v.recvclosecnt));
    const std::string mon = kept[i]->monitor_recv ? kept[i]->monitor_recv->Info() : std::string();
    if (v.sess_recv_size >= 512) {
      const double secs = v.last_recv_t.IsZero() ? 0.0 : utils::SecondSub(v.last_recv_t, now);
      row.SetKeyValue("recv-vrs", Sprintf("%s (%.2fs)", mon, secs));
    } else {
      row.SetKeyValue("recv-vrs",
                      Sprintf("[%s]%s", utils::HumanFilesizeU(uint64_t(std::max<int32_t>(v.sess_recv_size, 0))), mon));
    }
    row.SetKeyValue("warn", v.lastWarn);
  }
  return arr;
}

// the grid list's rows: filter, then by grid cell id and grid session id,
// and the search row at the end
SuperValue GridRows(const std::vector<BackendGridPtr>& grids, const std::string& searchval) {
  struct Item {
    std::string gridid;
    BackendGridPtr g;
  };
  std::vector<Item> kept;
  for (const auto& g : grids) {
    std::string cell = g->Gridid();
    if (!searchval.empty() && !Has(cell, searchval) && !Has(g->Usesessionid(), searchval) && !Has(g->id, searchval) &&
        !Has(g->Ntripuser(), searchval))
      continue;
    kept.push_back({std::move(cell), g});
  }
  std::sort(kept.begin(), kept.end(), [](const Item& a, const Item& b) {
    if (a.gridid != b.gridid) return a.gridid < b.gridid;
    return a.g->id < b.g->id;
  });
  SuperValue arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (const auto& it : kept) {
    SuperValue row = arr.AppendObject();
    row.SetKeyValue("sn", sn++);
    it.g->FillGridRow(row);
  }
  SuperValue last = arr.AppendObject();
  last.SetKeyValue("id", std::string("search"));
  last.SetKeyValue("usesessionid", searchval);
  return arr;
}

}  // namespace backendpages

prjhttpserv::HttpResult CorsRelayBackendPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 1: {
      SuperValue rows = backendpages::SessionRows(Sessions(), rec.QryAsInt("failure", -1), rec.QryAsInt("online", -1),
                                                  rec.QryAsString("searchval", ""), Now());
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), rows);
      break;
    }
    case 2:
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), backendpages::GridRows(Grids(), rec.QryAsString("searchval", "")));
      break;
    case 3: {
      const int flag = FlagParam(rec);
      if (flag == kNoFlag) {
        rec.ResponseJSONValues("code", 0, "flag", -1);
        break;
      }
      auto s = FindSession(rec.QryAsString("sessionid", ""));
      if (!s) {
        rec.ResponseJSONValues("code", 0, "cnt", 0, "flag", flag, "msg", kNotFound);
        break;
      }
      const int old = s->selectflag_req.load();
      (void)PostChangeSelectflag(s->sessionid, static_cast<int8_t>(flag));
      rec.ResponseJSONValues("code", 0, "flag", flag, "msg", Sprintf("session request change selflag (%d->%d)", old, flag));
      break;
    }
    case 4: {
      auto s = FindSession(rec.QryAsString("sessionid", ""));
      if (!s) {
        rec.ResponseJSONValues("code", 0, "cnt", 0, "msg", kNotFound);
        break;
      }
      (void)PostReconnect(s->sessionid);
      rec.ResponseJSONValues("code", 0, "msg", "session request reconnect");
      break;
    }
    case 5: {
      const int flag = FlagParam(rec);
      if (flag == kNoFlag) {
        rec.ResponseJSONValues("code", 0, "debugflag", -1);
        break;
      }
      auto s = FindSession(rec.QryAsString("sessionid", ""));
      if (!s) {
        rec.ResponseJSONValues("code", 0, "cnt", 0, "flag", flag, "msg", kNotFound);
        break;
      }
      const int old = s->debugflag.load();
      s->SetDebugflag(static_cast<int8_t>(flag));
      rec.ResponseJSONValues("code", 0, "debugflag", flag, "msg",
                             Sprintf("session debugfalg request change (%d->%d)", old, flag));
      break;
    }
    case 6: {
      const int flag = FlagParam(rec);
      if (flag == kNoFlag) {
        rec.ResponseJSONValues("code", 0, "flag", -1);
        break;
      }
      std::vector<std::string> keys = PostChangeCellSelectflag(rec.QryAsString("gridid", ""), static_cast<int8_t>(flag));
      if (keys.empty()) {
        rec.ResponseJSONValues("code", 0, "cnt", 0, "flag", flag, "msg", kNotFound);
        break;
      }
      std::string list;
      for (const auto& k : keys) list += (list.empty() ? "" : ",") + k;
      rec.ResponseJSONValues("code", 0, "flag", flag, "msg", "selectflag has changed", "list", list);
      break;
    }
    case 7: {
      SuperValue arr = wrapper::NewSVArray();
      for (const auto& g : Grids()) {
        if (g->onlinecnt.load() <= 0) continue;
        SuperValue row = arr.AppendObject();
        g->FillShortRow(row);
      }
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), arr);
      break;
    }
    case 8: {
      const std::string id = Sprintf("%s-%d", rec.QryAsString("gridid", ""), rec.QryAsInt("selectflag", 0));
      auto g = FindGridSession(id);
      if (!g || !g->Active()) {
        rec.ResponseJSONValues("code", 0, "cnt", 0, "msg", kGridNotOnline);
        break;
      }
      const int alg = rec.QryAsInt("algflag", -1);
      const int off = rec.QryAsInt("offsetflag", -1);
      if (alg != -1) g->SetAlgprocflag(alg);
      if (off != -1) g->SetOffsetflag(static_cast<uint8_t>(off));
      rec.ResponseJSONValues("code", 0, "algflag", g->Algprocflag(), "offsetflag", int(g->Offsetflag()));
      break;
    }
    case 9: {
      const std::string xyz = rec.QryAsString("xyz", "");
      if (xyz.empty()) {
        rec.ResponseJSONValues("code", 0, "cnt", 0, "msg", "input xyz!");
        break;
      }
      auto g = FindGridSession(rec.QryAsString("gridid", ""));
      if (!g || !g->Active()) {
        rec.ResponseJSONValues("code", 0, "cnt", 0, "msg", kGridNotOnline);
        break;
      }
      // a missing or bad number counts 0
      const utils::Num3 p = utils::Str2Num3Ex(xyz, ",").first;
      g->SetBase0(p.v[0], p.v[1], p.v[2]);
      rec.ResponseJSONValues("code", 0, "xyz", Sprintf("%.4f,%.4f,%.4f", p.v[0], p.v[1], p.v[2]));
      break;
    }
    case 10: {
      if (!rec.ReqR || !rec.RespW) break;
      whttp::Request fwd = WithoutOperatorCredentials(rec);
      if (utils::Error e = prjhttpclt::DoHttpForward(AccountReloadUrl(), *rec.RespW, fwd))
        rec.ResponseJSONValues("code", -1, "msg", e.Msg());
      break;
    }
    case 11: {
      auto g = FindGridSession(rec.QryAsString("gridid", ""));
      if (!g) {
        rec.ResponseText("");
        break;
      }
      auto [hex0, hex] = g->LastEpochBufsHex();
      rec.ResponseText(hex0 + "\r\n" + hex);
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(Messages());
      break;
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyValue("offsetplg", OffsetPlgStatus());
      v.SetKeyValue("rtcm-adapter-flag",
                    Sprintf("%d(启用算法时有效, 将VRS数据的频点转换成基站类似的数据)", RtcmAdapterFlag()));
      v.SetKeyValue("accounturl", AccountUrl());
      v.SetKeyValue("account-reload", Sprintf("【%s】", Sprintf("<a href='%s'>重载</a>", AccountReloadUrl())));
      v.SetKeyValue("proxyurl", ProxyUrl());
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=1&searchval=", "sessionlist"},
                                             {"status?type=1&failure=1&searchval=", "sessionlist-fail"},
                                             {"status?type=1&online=1&searchval=", "sessionlist-online"},
                                             {"status?type=2&searchval=", "gridlist"},
                                             {"status?type=7", "gridlist-2"},
                                             {"status?type=3&sessionid=&flag=", "selectflag"},
                                             {"status?type=4&sessionid=", "reconnect"},
                                             {"status?type=5&sessionid=&flag=", "debugflag"},
                                             {"status?type=6&gridid=&flag=", "selectflag-request-change"},
                                             {"status?type=8&gridid=&selectflag=&algflag=&offsetflag=",
                                              "gridstatus-changed"},
                                             {"status?type=9&gridid=&xyz=", "grids-setxyz"},
                                             {"status?type=10", "account-reload"},
                                             {"status?type=11&gridid=", "grid-lastEpochBuf"}});
  }
  return {};
}

}  // namespace qrvcomm
