#pragma once
// What the VRS feeders' session maps share: the periodic sweep of idle
// sessions, the sweep itself and the sorted session page. A session offers
// requestId, ListenerCount(), LastUseT() and FillJsonStatus(value).
#include <algorithm>
#include <chrono>
#include <future>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "gnss/GnssTypes.h"
#include "utils/Any.h"
#include "utils/MultiGroupTask.h"
#include "utils/PatrolTask.h"
#include "utils/SyncMap.h"

namespace qrvcomm {

// the wall clock unless a test sets another
class SettableClock {
 public:
  using Fn = std::function<utils::Time()>;
  void Set(Fn f) {
    std::lock_guard lk(mu_);
    fn_ = std::move(f);
  }
  utils::Time Now() const {
    std::lock_guard lk(mu_);
    return fn_ ? fn_() : utils::Time::Now();
  }

 private:
  mutable std::mutex mu_;
  Fn fn_;
};

// every interval, off the patrol thread and never overlapping itself (one group)
inline void StartIdleSweep(const std::string& patrolKey, const std::string& group, utils::Duration every,
                           std::function<void()> sweep) {
  utils::DefaultPatrolTask().CheckStart();
  utils::DefaultPatrolTask().AddTask(utils::Any(patrolKey), every,
                                     [group, sweep](const utils::Any&, const utils::AnyList&) {
                                       (void)utils::DefaultWorkers().PostTaskFunc(utils::Any(group), sweep);
                                     });
}

// Posts fn on the default executor in the group of one session of a plug-in
// ("plug-in id/session key"): one session's tasks run one at a time and in
// posting order, different sessions in parallel.
template <class S>
utils::Error PostSessionTask(const std::string& plugId, const std::string& key, std::weak_ptr<S> weak,
                             std::function<void(S&)> fn) {
  return utils::DefaultWorkers().PostTaskFunc(utils::Any(plugId + "/" + key), [weak, fn = std::move(fn)] {
    if (auto s = weak.lock()) fn(*s);
  });
}

// true once a marker handed to post has run within the time-out
inline bool WaitPosted(const std::function<void(std::function<void()>)>& post, utils::Duration timeout) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  post([done] { done->set_value(); });
  return fut.wait_for(std::chrono::nanoseconds(timeout.Nanoseconds())) == std::future_status::ready;
}

// seconds from a GPS time to GPS time now; 99 before the first (zero)
inline double VrsDelaySecs(const utils::Time& gpsT) { return gpsT.IsZero() ? 99.0 : gnss::RTKGPSDelaySecs(gpsT); }

// the index of a session source's pages: its status, messages and sessions
inline void ReplySessionIndex(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::ResponseLinkIndex(rec.RespW, {
                                            {"status?type=99", "status"},
                                            {"status?type=98&n=100&searchval=", "msglist"},
                                            {"status?type=1&n=100&searchval=", "request-lst"},
                                        });
}

// removes the sessions without listeners unused for longer than idle
// (idleSecs 0 or less: none) and not busy (asked on the map's own entry);
// each one removed goes to gone
template <class P>
int DropIdleFromMap(utils::GSyncMapGroup<std::string, P>& map, int64_t idleSecs, const utils::Time& now,
                    const std::function<void(const P&)>& gone,
                    const std::function<bool(const P&)>& busy = nullptr) {
  if (idleSecs <= 0) return 0;
  const utils::Duration idle = utils::kSecond * idleSecs;
  std::vector<P> old;
  map.Range([&](const std::string&, const P& s) {
    const utils::Time t = s->LastUseT();
    if (s->ListenerCount() == 0 && !t.IsZero() && now.Sub(t) > idle && !(busy && busy(s))) old.push_back(s);
    return true;
  });
  int n = 0;
  for (auto& s : old) {
    // a listener may have come meanwhile
    if (s->ListenerCount() > 0 || !map.RemoveEx(s->requestId)) continue;
    ++n;
    if (gone) gone(s);
  }
  return n;
}

// "type=1": the sessions whose key holds "searchval", sorted by key, each
// "sn" then its status; stops once more than max are written (max < 0: all)
template <class P>
void ReplySessionList(prjhttpserv::PlgHttpRec& rec, const utils::GSyncMapGroup<std::string, P>& map, int64_t max) {
  const std::string search = rec.QryAsString("searchval", "");
  std::vector<P> all;
  map.Range([&](const std::string& k, const P& s) {
    if (search.empty() || k.find(search) != std::string::npos) all.push_back(s);
    return true;
  });
  std::sort(all.begin(), all.end(), [](const P& a, const P& b) { return a->requestId < b->requestId; });
  auto rows = wrapper::NewSVArray();
  int64_t sn = 0;
  for (auto& s : all) {
    if (max >= 0 && sn > max) break;
    auto r = rows.AppendObject();
    r.SetKeyValue("sn", ++sn);
    s->FillJsonStatus(r);
  }
  prjhttp::ReplyJsonOrTable(rec, "request-lst", rows);
}

}  // namespace qrvcomm
