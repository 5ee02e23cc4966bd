/*
 * Keeps one height per position in memory, backed by a database table and served through HTTP
 * actions. ReloadConf sets up the actions, loads the table with ReloadFromDB and starts a 30 s
 * patrol that posts Update2DB to the workers. A "loadorstore" call splits its id into longitude
 * and latitude, and the text from HtKey finds or creates the record that answers it. The upflag of
 * a record tells Update2DB whether its height came from a caller (1) or from the table (0). mu_
 * covers only the settings and pointers; each record has its own lock.
 */
#include "ornis/qrv/vrs3/HtWebServ.h"

#include <chrono>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "db-utils/DBRegistry.h"
#include "ornis/qrv/vrs3/VrsHtMap.h"
#include "ornis/qrv/vrs3/QrvVrs1005Bias.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

using utils::Any;
using utils::Error;
using utils::Sprintf;
using wrapper::SuperValue;

namespace {

}  // namespace

// Two positions that agree to six decimals share one record: 121.4737012 and 121.4737014 both give
// "121.473701" as the longitude part. Every lookup, insert and removal in lstHt_ must build its
// key here, or the same position would be held twice.
std::string HtKey(double lng, double lat) { return Sprintf("%.6f,%.6f", lng, lat); }

// Both outputs are set even when the text is empty. "121.5, 31.25,7" gives 121.5 and 31.25, since
// blanks are trimmed and the part after the second comma is ignored; "121.5" alone gives 121.5 and
// 0.
void SplitHtId(const std::string& id, double& lng, double& lat) {
  lng = lat = 0;
  auto c1 = id.find(',');
  if (!utils::ParseFloat64(utils::TrimSpaceCRLF(id.substr(0, c1)), lng)) lng = 0;
  if (c1 == std::string::npos) return;
  auto rest = id.substr(c1 + 1);
  if (!utils::ParseFloat64(utils::TrimSpaceCRLF(rest.substr(0, rest.find(','))), lat)) lat = 0;
}

// A held height of 0 means that none is known yet, so only then are the new values taken and
// marked for writing. Test and store happen under one lock, so of two callers filing at once the
// second gets the height of the first.
double HtRec::FileIfEmpty(double lng, double lat, double val) {
  std::lock_guard lk(mu_);
  if (val_ == 0) {
    lng_ = lng, lat_ = lat, val_ = val;
    upflag_ = 1;
  }
  return val_;
}

HtWebServPlg::~HtWebServPlg() = default;

// Until the first ReloadConf has created msglst_ the text is dropped.
void HtWebServPlg::LogInfoMessage(const std::string& text) {
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}

void HtWebServPlg::LogWarnMessage(const std::string& text) {
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

// Returns a copy so that callers run their database work without holding mu_. The mutex is not
// recursive, so this must not be called from a block that already holds it.
std::string HtWebServPlg::tableName() const {
  std::lock_guard lk(mu_);
  return tablename_;
}

std::string HtWebServPlg::datasource() const {
  std::lock_guard lk(mu_);
  return datasource_;
}

// The flag and height count only when the record is created here; a record already present is
// returned unchanged. That is why LoadOrStore still calls FileIfEmpty on the result.
HtRecPtr HtWebServPlg::checkGetHtRec(uint8_t flag, double lng, double lat, double val) {
  const std::string k = HtKey(lng, lat);
  return lstHt_.LoadOrStoreFunc(k, [&] { return std::make_shared<HtRec>(k, lng, lat, val, flag); });
}

// A height of 0 is a pure lookup and creates no record. With nothing held, filing 12.5 returns
// 12.5; filing 13 afterwards still returns 12.5, and so does a lookup with 0.
double HtWebServPlg::LoadOrStore(double lng, double lat, double val) {
  if (val == 0) {
    auto [r, ok] = lstHt_.Load(HtKey(lng, lat));
    return ok && r ? r->Get().val : 0;
  }
  return checkGetHtRec(1, lng, lat, val)->FileIfEmpty(lng, lat, val);
}

Error HtWebServPlg::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return {};
  // The HTTP actions and the patrol task hold only this weak pointer, so they do not keep the
  // plug-in alive; each call locks it and does nothing once the plug-in is gone.
  std::weak_ptr<plgbase::PlgBase> weak = weak_from_this();
  {
    // The block ends before ReloadFromDB and GetPlugID are used further down, because ReloadFromDB
    // takes mu_ again through tableName and datasource.
    std::lock_guard lk(mu_);
    if (!innerHttp_) {
      innerHttp_ = std::make_unique<prjhttpserv::InnerHttp>();
      innerHttp_->ownerPlug = std::static_pointer_cast<utils::Object>(shared_from_this());
    }
    if (!msglst_) {
      msglst_ = utils::NewSyncCycleList<>();
      msglst_->ConfigMaxSize(1024);
    }
    datasource_ = conf.AsString("datasource", "");
    tablename_ = conf.AsString("tablename", "vrs_height");
  }
  (void)innerHttp_->ReloadConf(conf);
  auto self = [weak]() { return std::static_pointer_cast<HtWebServPlg>(weak.lock()); };
  Error err = innerHttp_->CheckRegisterJSONApi("loadorstore", [self](prjhttp::HttpRec& rec) {
    // every route writes the table: the control API's credential and site checks
    if (plgnet::RefuseStateChange(rec)) return;
    auto s = self();
    if (!s) return;
    double lng = 0, lat = 0;
    SplitHtId(rec.QryAsString("id", ""), lng, lat);
    // A request without "val" reads as 0 and therefore only asks for the height.
    rec.ResponseJSONValues("val", s->LoadOrStore(lng, lat, rec.QryAsFloat64("val", 0)));
  });
  // Registration stops at the first failure, which is logged below; loading the table and starting
  // the patrol go on regardless.
  if (!err)
    err = innerHttp_->CheckRegisterJSONApi("remove", [self](prjhttp::HttpRec& rec) {
      if (plgnet::RefuseStateChange(rec)) return;
      auto s = self();
      if (!s) return;
      double lng = 0, lat = 0;
      SplitHtId(rec.QryAsString("id", ""), lng, lat);
      if (Error e = s->RemoveHtRec(lng, lat))
        rec.ResponseCodeAndMsg(-1, e.Msg());
      else
        rec.ResponseJSONValues("code", 0);
    });
  if (!err)
    err = innerHttp_->CheckRegisterJSONApi("resetall", [self](prjhttp::HttpRec& rec) {
      if (plgnet::RefuseStateChange(rec)) return;
      auto s = self();
      if (!s) return;
      // The map has to be emptied before the reload: checkGetHtRec keeps a record it finds, so
      // table heights would otherwise not replace those in memory.
      s->lstHt_.Clear();
      (void)s->ReloadFromDB();
      rec.ResponseJSONValues("code", 0, "cnt", int64_t(s->Count()));
    });
  if (err) LogWarnMessage(Sprintf("注册接口失败:%s", err.Msg()));
  (void)ReloadFromDB();
  const std::string id = GetPlugID();
  auto& patrol = utils::DefaultPatrolTask();
  // The patrol callback only posts the write pass, so the database work runs on a worker and not
  // in the patrol's own turn.
  patrol.AddTask(Any(id), utils::kSecond * 30, [weak, id](const Any&, const utils::AnyList&) {
    (void)utils::DefaultWorkers().PostTaskFunc(Any(id), [weak] {
      if (auto s = weak.lock()) (void)static_cast<HtWebServPlg*>(s.get())->Update2DB();
    });
  });
  patrol.CheckStart();
  return {};
}

Error HtWebServPlg::Close() {
  {
    std::lock_guard lk(mu_);
    if (innerHttp_) innerHttp_->Release();
  }
  auto err = plgbase::PlgBase::Close();
  // The key must be the one ReloadConf gave to AddTask, the plug-in id.
  utils::DefaultPatrolTask().DelTask(Any(GetPlugID()));
  return err;
}

int64_t HtWebServPlg::ReloadFromDB() {
  const std::string table = tableName();
  // A table name cannot be bound as a "?" parameter and is joined into the SQL text, so every
  // method that builds SQL checks it first.
  if (!IsSqlTableName(table)) {
    LogWarnMessage(Sprintf("表名无效:%s", table));
    return 0;
  }
  utils::Log().InfoTypef(GetPlugID(), "%s", "开始加载高程数据");
  auto t0 = std::chrono::steady_clock::now();
  dbutils::DBHelper h(datasource());
  int64_t n = 0;
  // Reads pages of 1000 until one yields no usable row. With 2500 rows the offsets 0, 1000, 2000
  // and 3000 are queried, and the last, empty page ends the loop with n at 2500. A failed query
  // ends it too and keeps what was loaded.
  for (int64_t off = 0;; off += 1000) {
    auto [rows, err] = h.Query("select flng, flat, fheight from " + table + " limit ?, 1000", {Any(off)});
    if (err || !rows) break;
    int64_t page = 0;
    while (rows->Next()) {
      utils::AnyList v;
      if (rows->Scan(v) || v.size() < 3) continue;
      ++page;
      const double lng = HtMapNumber(v[0]), lat = HtMapNumber(v[1]), ht = HtMapNumber(v[2]);
      // Created with flag 0, so a row that came from the table is not sent back to it by
      // Update2DB.
      checkGetHtRec(0, lng, lat, ht)->ClearMark();
    }
    rows->Close();
    n += page;
    if (page == 0) break;
  }
  h.Close();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  LogInfoMessage(Sprintf("开始加载高程数据:%d, 耗时:%d(ms)", n, int64_t(ms)));
  return n;
}

// Writes the marked records in one transaction: the first error stops the walk and rolls back
// everything written in this pass. Returns true as well when nothing was marked.
bool HtWebServPlg::Update2DB() {
  std::lock_guard ul(updateMu_);
  const std::string table = tableName();
  if (!IsSqlTableName(table)) return false;
  dbutils::DBHelper h(datasource());
  std::string errs;
  bool inTrans = false, failed = false;
  lstHt_.Range([&](const std::string&, const HtRecPtr& r) {
    auto f = r->Get();
    if (f.upflag != 1) return true;
    // The transaction is opened at the first marked record, so a pass without any starts none.
    if (!inTrans) {
      if (Error e = h.BeginTrans()) {
        errs += Sprintf("sql:%s, err:%s\r\n", "begin", e.Msg());
        failed = true;
        return false;
      }
      inTrans = true;
    }
    const utils::AnyList key{Any(f.lng), Any(f.lat)};
    // Looking first and then choosing update or insert means the table needs no unique key on the
    // position.
    auto [exists, e1] = h.Exists("select 1 from " + table + " where flng=? and flat=?", key);
    std::string sql;
    Error e;
    if (e1) {
      sql = "select 1 from " + table + " where flng=? and flat=?";
      e = e1;
    } else if (exists) {
      sql = "update " + table + " set fheight=? where flng=? and flat=?";
      e = h.Execute(sql, {Any(f.val), Any(f.lng), Any(f.lat)}).second;
    } else {
      sql = "insert into " + table + " (flng, flat, fheight) values (?, ?, ?)";
      e = h.Execute(sql, {Any(f.lng), Any(f.lat), Any(f.val)}).second;
    }
    if (e) {
      errs += Sprintf("sql:%s, err:%s\r\n", sql, e.Msg());
      failed = true;
      return false;
    }
    return true;
  });
  if (inTrans) {
    if (failed)
      (void)h.Rollback();
    else if (Error e = h.Commit()) {
      errs += Sprintf("sql:%s, err:%s\r\n", "commit", e.Msg());
      failed = true;
    }
  }
  h.Close();
  if (failed) LogWarnMessage(errs);
  return !failed;
}

Error HtWebServPlg::RemoveHtRec(double lng, double lat) {
  const std::string table = tableName();
  if (!IsSqlTableName(table)) return utils::NewError(Sprintf("表名无效:%s", table));
  dbutils::DBHelper h(datasource());
  auto [res, err] = h.Execute("delete from " + table + " where flng=? and flat=?",
                              {Any(std::stod(Sprintf("%.6f", lng))), Any(std::stod(Sprintf("%.6f", lat)))});
  h.Close();
  if (err) return err;
  // The record leaves memory only after the delete succeeded, so a failed delete still answers
  // with the known height.
  lstHt_.Remove(HtKey(lng, lat));
  return {};
}

prjhttpserv::HttpResult HtWebServPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      v.SetKeyString("now", utils::NowString());
      std::string prefix;
      {
        std::lock_guard lk(mu_);
        if (innerHttp_) prefix = innerHttp_->GetApiPrefix();
      }
      v.SetKeyString("api-prefix", prefix);
      v.SetKeyInt("cnt", Count());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 98:
      if (msglst_) rec.ResponseSyncListNEx(*msglst_);
      break;
    case 97: {
      // The shared pointer keeps the trace list alive while the response is written after mu_ is
      // released.
      std::shared_ptr<utils::SyncCycleList<std::vector<std::string>>> l;
      {
        std::lock_guard lk(mu_);
        if (innerHttp_) l = innerHttp_->Tracelst();
      }
      if (l) rec.ResponseSyncListNEx(*l);
      break;
    }
    case 1: {
      const std::string search = rec.URLValue("searchval");
      SuperValue arr = wrapper::NewSVArray();
      lstHt_.Range([&](const std::string& k, const HtRecPtr& r) {
        // Matches any part of the "lng,lat" key, so "31.2" finds it in either coordinate; an empty
        // search lists all records.
        if (!search.empty() && k.find(search) == std::string::npos) return true;
        auto f = r->Get();
        SuperValue item = arr.AppendObject();
        item.SetKeyString("id", k);
        item.SetKeyDouble("lng", f.lng);
        item.SetKeyDouble("lat", f.lat);
        item.SetKeyDouble("val", f.val);
        item.SetKeyInt("upflag", f.upflag);
        return true;
      });
      prjhttp::ReplyJsonOrTable(rec, GetPlugID(), arr);
      break;
    }
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=97&n=100&searchval=", "tracelst"}});
  }
  return {};
}

std::pair<Any, Error> CreateHtWebServPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<HtWebServPlg>(args);
}

}  // namespace qrvcomm
