#pragma once
// What the two 1005 position correctors ("qrv.vrs.1005.bias" and
// "qrv.vrs.1005.offset") share: the offset handle, the nearest-entry search,
// the site registry reference, the message list, the patrol item and the
// status index.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/wrapper/SuperValue.h"
#include "ornis/qrv/vrs3/QrvVrsSitePojo.h"
#include "plg/plgbase/InnerPlug.h"
#include "plg/plgbase/PlgBase.h"
#include "plugs/gnss-plugs/Vrs1005Offset.h"
#include "utils/Queues.h"
#include "utils/SyncMap.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

// letters, digits, "_" and "$", optionally one "schema." in front
bool IsSqlTableName(const std::string& s);

// the two slots of an offset handle: the nearest site (unset when no site
// registry answers; set and empty when it finds none) and the nearest entry
template <class Entry>
class Vrs1005Handle : public utils::Object {
 public:
  bool siteSet = false;
  SitePtr site;
  std::shared_ptr<const Entry> entry;
};

// The first entry met, replaced only by a strictly nearer one (equal
// distances keep the earlier); no distance limit; none for an empty map.
template <class Entry>
std::shared_ptr<const Entry> FindNearestEntry(const utils::GSyncMapGroup<std::string, std::shared_ptr<const Entry>>& m,
                                              double lat, double lng) {
  std::shared_ptr<const Entry> best;
  double bestDis = 0;
  m.Range([&](const std::string&, const std::shared_ptr<const Entry>& e) {
    const double d = e->CalcuDis(lat, lng);
    if (!best || d < bestDis) {
      best = e;
      bestDis = d;
    }
    return true;
  });
  return best;
}

// the frames a point can be converted to: CGCS2000, WGS84, ITRF2008, ITRF2014
inline bool IsTargetFrame(int flag) { return flag >= kFrameCGCS2000 && flag <= kFrameITRF2014; }

class QrvVrs1005TablePlg : public plgbase::PlgBase,
                           public gnssplugs::Vrs1005OffsetIntf,
                           public wrapper::IReloadConf,
                           public prjhttpserv::IHttpStatus {
 public:
  utils::Error Close() override;
  void LogInfoMessage(const std::string& text);
  void LogWarnMessage(const std::string& text);
  std::string TableName() const;

 protected:
  explicit QrvVrs1005TablePlg(std::string table) : tablename_(std::move(table)) {}
  // the message list and the site reference, made on first use
  void initOnce();
  // "sitePlg", a plug-in id as a text or as an object with "id"
  void applySitePlg(const wrapper::SuperValue& conf);
  // slot 0 of a handle: false when no site registry answers "sitePlg"
  bool findSite(double lat, double lng, SitePtr& site) const;
  template <class Entry>
  std::shared_ptr<Vrs1005Handle<Entry>> newHandle(double lat, double lng, std::shared_ptr<const Entry> entry) const {
    auto h = std::make_shared<Vrs1005Handle<Entry>>();
    h->siteSet = findSite(lat, lng, h->site);
    h->entry = std::move(entry);
    return h;
  }
  // the patrol item keyed by the plug-in; work (when given) is posted to the
  // worker pool in the plug-in's own group, so it never overlaps itself
  void addPatrol(utils::Duration every, std::function<void(QrvVrs1005TablePlg&)> work);
  // Runs sql (the source type bound as its one parameter) once per type on
  // the datasource "main". A failed query goes to onError and leaves that
  // type alone; rows that do not scan or hold fewer than minCols values are
  // skipped; onRow answers whether it took the row, done gets their count.
  void queryPerType(const std::string& sql, std::initializer_list<const char*> types, size_t minCols,
                    const std::function<void(const char* type, const std::string& err)>& onError,
                    const std::function<bool(const char* type, const utils::AnyList& row)>& onRow,
                    const std::function<void(const char* type, int64_t taken)>& done = nullptr);
  // type 98
  void replyMsgList(prjhttpserv::PlgHttpRec& rec);
  // the index page: "status" and "msglist", then the extra links
  static void replyIndex(prjhttpserv::PlgHttpRec& rec,
                         const std::vector<std::pair<const char*, const char*>>& extra = {});

  mutable std::mutex mu_;
  std::string tablename_;  // under mu_

 private:
  std::shared_ptr<plgbase::InnerPlug> vrsSitePlg_;
  std::unique_ptr<utils::SyncCycleList<>> msglst_;
};

}  // namespace qrvcomm
