/*
 * Answers sky plot requests by passing them over a message exchange and matching the replies by
 * id. requestSkyPlot stores a request in reqlst_, starts its expiry timer and sends the id and
 * position to the request channel. onResp finds the request again by the id in the reply, filters
 * the text and calls the stored function, which wakes the waiting OnHttpDo. Ephemeris data is
 * forwarded to the same exchange by onEph. The plug-in's mu_ guards channel names and the last
 * reply, while each request has its own mutex for its answer fields.
 */
#include <condition_variable>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Geo.h"
#include "ornis/gnss/GnssHttpTools.h"
#include "ornis/gnss/GnssToolsText.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/MultiGroupTask.h"
#include "utils/StrUtils.h"

namespace gnsstools {

namespace {
// month and day in four digits, a blank, hour:minute:second
std::string shortT(const utils::Time& t) {
  // An unset time becomes an empty table cell. As an example, 5 March, 07:08:09 gives "0305
  // 07:08:09".
  if (t.IsZero()) return std::string();
  const utils::Civil c = t.Fields();
  return utils::Sprintf("%02d%02d %02d:%02d:%02d", int64_t(c.month), int64_t(c.day), int64_t(c.hour),
                        int64_t(c.minute), int64_t(c.second));
}
}  // namespace

Error PlgGnssSkyPlotControllerV2::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  // The callbacks below go through this function, so one that fires after the plug-in is gone gets
  // null and does nothing.
  auto self = [weak] { return std::static_pointer_cast<PlgGnssSkyPlotControllerV2>(weak.lock()); };
  std::string oldResp, newResp;
  bool respChanged = false;
  {
    std::lock_guard lk(mu_);
    if (conf.Exists("sky-ex.eph-channel")) ephChannel_ = conf.StringByName("sky-ex.eph-channel", "");
    if (conf.Exists("sky-ex.req-channel")) reqChannel_ = conf.StringByName("sky-ex.req-channel", "");
    if (conf.Exists("sky-ex.resp-channel")) {
      newResp = conf.StringByName("sky-ex.resp-channel", "");
      // Only a real change of name leads to a new subscription; a reload with the same name leaves
      // the present one alone. The old name is kept aside because the unsubscribing happens after
      // mu_ is given up.
      if (newResp != respChannel_) {
        respChanged = true;
        oldResp = respChannel_;
        respChannel_ = newResp;
      }
    }
    if (!inputEph_) {
      inputEph_ = plgbase::NewInnerEx();
      inputEph_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
  }
  // the exchange's id before the channels and once more at the end
  if (conf.Exists("sky-ex.id")) skyex_->ConfigInnerPlugId(conf.StringByName("sky-ex.id", ""));
  // The exchange itself serves as the subscriber's identity. The release step has to build the
  // same identity, or its UnSubscribeEx would not match this subscription.
  const Any subId(std::static_pointer_cast<utils::Object>(skyex_));
  if (respChanged) {
    if (!oldResp.empty()) skyex_->UnSubscribeEx(oldResp, subId);
    if (!newResp.empty()) {
      auto [full, err] = skyex_->SubscribeEx(newResp, subId, [self](const Any&, const std::string&, const Any&,
                                                                    const Any& data, const Any&, bool&) {
        if (auto p = self()) p->onResp(data);
        return true;
      });
      // A failed subscription goes to the warning list and does not stop the rest of the reload.
      if (err) warnlst_->LogMsg("订阅响应通道[%s]失败:%s", newResp, err.Msg());
    }
  }
  if (SuperValue v = conf.ValueByName("input-eph"); v.HasNode()) {
    (void)inputEph_->ReloadConfAndSubscribe(v, [self](const Any& sender, const std::string&, const Any&,
                                                      const Any& data, const Any& tag, bool&) {
      if (auto p = self()) p->onEph(sender, data, tag);
      return true;
    });
  }
  if (conf.Exists("sky-ex.id")) skyex_->ConfigInnerPlugId(conf.StringByName("sky-ex.id", ""));
  return Error();
}

std::pair<Any, Error> PlgGnssSkyPlotControllerV2::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    std::string resp;
    {
      std::lock_guard lk(mu_);
      if (inputEph_) inputEph_->Release();
      // Copied under the lock, so that the calls into the exchange below are made without mu_.
      resp = respChannel_;
    }
    // the exchange outlives this plug-in: its answer subscription goes with it
    if (!resp.empty()) skyex_->UnSubscribeEx(resp, Any(std::static_pointer_cast<utils::Object>(skyex_)));
    skyex_->Release();
  });
}

void PlgGnssSkyPlotControllerV2::onEph(const Any& sender, const Any& data, const Any& tag) {
  // Ephemeris data is posted under the plug-in's id, the same group that requestSkyPlot uses for
  // its requests. The weak pointer turns a task that outlives the plug-in into a no-op.
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  (void)utils::DefaultWorkers().PostTaskFunc(Any(PlugId()), [weak, sender, data, tag] {
    auto p = std::static_pointer_cast<PlgGnssSkyPlotControllerV2>(weak.lock());
    if (!p) return;
    std::string ch;
    {
      std::lock_guard lk(p->mu_);
      // The channel is read when the task runs, not when it is posted, so data still in the queue
      // follows a reload.
      ch = p->ephChannel_;
    }
    (void)p->skyex_->DispatchData(ch, sender, data, tag);
  });
}

void PlgGnssSkyPlotControllerV2::countOut(const std::shared_ptr<SkyPlotRequest>& r) {
  int32_t zero = 0;
  if (!r->removeflag.compare_exchange_strong(zero, 1)) return;
  task_n_.fetch_sub(1);
}

// Registers and sends one request, then returns without waiting. The function fn is called later
// from onResp, possibly more than once if several replies arrive, and not at all if none does.
std::shared_ptr<SkyPlotRequest> PlgGnssSkyPlotControllerV2::requestSkyPlot(double x, double y, double z, bool all,
                                                                          const std::string& satids,
                                                                          std::function<void(const std::string&)> fn) {
  auto r = std::make_shared<SkyPlotRequest>();
  // The id is what ties a reply to its request. It goes out in front of the position and is
  // expected back in front of the sky text.
  r->uuid = utils::RandKeyString(24);
  r->reqt = utils::Time::Now();
  r->x = x;
  r->y = y;
  r->z = z;
  r->all = all;
  r->satids = satids;
  r->respfn = std::move(fn);
  // Stored before anything is sent, so that even an immediate reply finds its request.
  reqlst_.Store(r->uuid, r);
  // Counts open requests. The matching decrement belongs to whoever first moves removeflag from 0
  // to 1, the expiry timer or the first reply, so it happens once per request.
  task_n_.fetch_add(1);
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  utils::AfterExecute(Any(PlugId()), ExpireOpen, [weak, r] {
    auto p = std::static_pointer_cast<PlgGnssSkyPlotControllerV2>(weak.lock());
    if (!p) return;
    int32_t zero = 0;
    // A request that was answered in time is left alone here; onResp has set its own timer to
    // remove it.
    if (!r->removeflag.compare_exchange_strong(zero, 1)) return;
    (void)p->reqlst_.LoadAndDelete(r->uuid);
    p->task_n_.fetch_sub(1);
  });
  // The message is the id, a semicolon and the ECEF position in metres with six decimals, such as
  // "<id>;1.500000,2.000000,3.000000" for 1.5, 2, 3.
  const std::string text = utils::Sprintf("%s;%.6f,%.6f,%.6f", r->uuid, x, y, z);
  Error pe = utils::DefaultWorkers().PostTaskFunc(Any(PlugId()), [weak, text] {
    auto p = std::static_pointer_cast<PlgGnssSkyPlotControllerV2>(weak.lock());
    if (!p) return;
    std::string ch;
    {
      std::lock_guard lk(p->mu_);
      ch = p->reqChannel_;
    }
    Error e = p->skyex_->DispatchData(ch, Any(std::static_pointer_cast<utils::Object>(p)), Any(text), Any());
    // The caller is not told of a failed send. The request stays open until it expires, and
    // OnHttpDo runs into its time-out.
    if (e) p->warnlst_->LogMsg("发送请求(skyex.DispatchData)时出现异常:%s", e.Msg());
  });
  if (pe) warnlst_->LogMsg("发送请求任务出现异常:%s", pe.Msg());
  return r;
}

void PlgGnssSkyPlotControllerV2::onResp(const Any& data) {
  std::string text;
  if (const auto* b = data.Get<utils::Bytes>()) text.assign(b->begin(), b->end());
  else if (const auto* s = data.Get<std::string>()) text = *s;
  else {
    // A reply that is neither bytes nor a string cannot be matched, but it is kept in printable
    // form for the status page.
    std::lock_guard lk(mu_);
    lastResp_ = utils::Sprintf("[%s]:%v", utils::NowString(), data);
    return;
  }
  if (text.empty()) return;
  {
    std::lock_guard lk(mu_);
    lastResp_ = utils::Sprintf("[%s]:%s", utils::NowString(), text);
  }
  // Splits at the first semicolon: "<id>;a;b" gives the id and "a;b", so the sky text may hold
  // semicolons itself. A reply without one is dropped after being recorded above.
  const size_t semi = text.find(';');
  if (semi == std::string::npos) return;
  auto [r, found] = reqlst_.Load(text.substr(0, semi));
  // Replies to unknown ids, or to requests already removed, end here.
  if (!found || !r) return;
  const std::string sky = text.substr(semi + 1);
  std::function<void(const std::string&)> fn;
  std::string processed;
  {
    std::lock_guard lk(r->mu);
    r->resprawtext = sky;
    r->respt = utils::Time::Now();
    ++r->respcnt;
    int32_t zero = 0;
    // True only for the first reply in time. The request then stays in the list for KeepAnswered,
    // so that further replies can still be found and compared. If the expiry timer won the flag,
    // the count is already settled.
    if (r->removeflag.compare_exchange_strong(zero, 1)) {
      task_n_.fetch_sub(1);
      std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
      const std::string id = r->uuid;
      // The timer captures the id alone and looks the request up when it fires.
      utils::AfterExecute(Any(PlugId()), KeepAnswered, [weak, id] {
        if (auto p = std::static_pointer_cast<PlgGnssSkyPlotControllerV2>(weak.lock())) (void)p->reqlst_.LoadAndDelete(id);
      });
    }
    processed = ProcessSkyText(sky, {r->all, r->satids, true});
    const utils::Time now = utils::Time::Now();
    // From the second reply on, the filtered text is compared with the previous one. A difference
    // is logged with both times and both texts, and the newer text replaces the older.
    if (r->respcnt > 1 && processed != r->resp_final_latest)
      warnlst_->LogMsg("[%s]与前一次数据不一致, [%s][%s]\n[%s][%s]", r->uuid, shortT(r->resp_final_latest_t),
                       utils::EscapeJsonStr(r->resp_final_latest), shortT(now), utils::EscapeJsonStr(processed));
    r->resp_final_latest = processed;
    r->resp_final_latest_t = now;
    fn = r->respfn;
  }
  // Called after r->mu is released, because the function takes the waiter's own lock and wakes
  // another thread.
  if (fn) fn(processed);
}

// Turns the asynchronous exchange into a blocking call: it sends the request, then sleeps until
// the reply arrives or WaitResp has passed.
prjhttpserv::HttpResult PlgGnssSkyPlotControllerV2::OnHttpDo(prjhttpserv::PlgHttpRec& rec) {
  const double lng = rec.QryAsFloat64("lng", 0), lat = rec.QryAsFloat64("lat", 0);
  gis::Xyz p = lng != 0 && lat != 0 ? gis::PosiLatLngH2EcefXyz(lat, lng, rec.QryAsFloat64("h", 0))
                                    : gis::Xyz{rec.QryAsFloat64("x", 0), rec.QryAsFloat64("y", 0), rec.QryAsFloat64("z", 0)};
  // Missing parameters read as 0, so a request without a position is refused here. A Z of 0 is
  // accepted.
  if (p.X == 0 || p.Y == 0) return {SuperValue::None(), 20000, utils::NewError("未指定位置")};
  const bool all = rec.QryAsBool("all", false);
  const std::string satids = rec.QryAsStringEx("satids", "", false);
  const std::string resp = rec.QryAsStringEx("resp", "txt", false);
  // Shared between this call and the reply function. It is held by shared_ptr because a reply can
  // come after this call has timed out and returned.
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, answered = false;
    std::string text;
  };
  auto w = std::make_shared<Wait>();
  (void)requestSkyPlot(p.X, p.Y, p.Z, all, satids, [w](const std::string& text) {
    std::lock_guard lk(w->mu);
    if (w->done) return;  // the first answer, or the time-out, wrote already
    w->done = w->answered = true;
    w->text = text;
    w->cv.notify_all();
  });
  std::unique_lock lk(w->mu);
  // The predicate covers a reply that came before the wait began: done is then already true and
  // the wait ends at once. It also filters out spurious wake-ups.
  w->cv.wait_for(lk, std::chrono::nanoseconds(WaitResp.Nanoseconds()), [&] { return w->done; });
  // After a time-out this makes a late reply leave the state untouched. The lock is held until the
  // return, so text cannot change while it is being sent.
  w->done = true;
  if (w->answered) {
    if (resp == "txt") {
      rec.ResponseText(w->text);
      return {};
    }
    SuperValue v = wrapper::NewSVObject();
    v.SetKeyValue("code", int64_t(0));
    v.SetKeyValue("data", w->text);
    return {v, 0, Error()};
  }
  // The time-out is written straight to the response with status 503, as plain text or JSON like
  // the answer itself; the empty result returned afterwards adds no data.
  if (resp == "txt") {
    whttp::Error(*rec.RespW, "wait timeout!", 503);
  } else {
    rec.RespW->Hdr().Set("Content-Type", "application/json");
    rec.RespW->WriteHeader(503);
    rec.RespW->Write(R"({"code":-1,"msg":"wait timeout!!!"})");
  }
  return {};
}

prjhttpserv::HttpResult PlgGnssSkyPlotControllerV2::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  switch (type) {
    case 1: {
      const bool wait = rec.QryAsInt("waitflag", 0) == 1;
      const std::string search = rec.QryAsStringEx("searchval", "", false);
      std::vector<std::shared_ptr<SkyPlotRequest>> all;
      reqlst_.Range([&](const std::string&, const std::shared_ptr<SkyPlotRequest>& r) {
        // Only the pointers are gathered inside Range; the request locks are taken one at a time
        // in the loop below.
        all.push_back(r);
        return true;
      });
      // Oldest first. The request time is set before the request enters the list and is not
      // changed by replies, so it is read here without the lock.
      std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a->reqt.Before(b->reqt); });
      std::string html = "<table border=1><tr><th>uuid</th><th>reqt</th><th>info</th><th>xyz</th><th>consume</th><th>resptext</th></tr>";
      const utils::Time now = utils::Time::Now();
      for (auto& r : all) {
        std::lock_guard lk(r->mu);
        // With waitflag=1 the list shows only requests that have had no reply yet.
        if (wait && r->respcnt > 0) continue;
        const std::string xyz = utils::Sprintf("%.6f %.6f %.4f", r->x, r->y, r->z);
        // The search text may occur anywhere in the info, the id or the printed position; an empty
        // one matches everything.
        if (!search.empty() && r->info.find(search) == std::string::npos && r->uuid.find(search) == std::string::npos &&
            xyz.find(search) == std::string::npos)
          continue;
        // For an answered request this is the time up to its latest reply, otherwise the time
        // waited so far. Asked at 10.000 s and answered at 10.250 s, it shows 250 ms.
        const int64_t ms = (r->respcnt > 0 ? r->respt : now).Sub(r->reqt).Milliseconds();
        html += "<tr><td>" + r->uuid + "</td><td>" + shortT(r->reqt) + "</td><td>" + HtmlEscape(r->info) + "</td><td>" +
                xyz + "</td><td>" + utils::Sprintf("%d(ms)", ms) + "</td><td>" +
                HtmlEscape(utils::Sprintf("[%d][%s]%s", int64_t(r->respcnt), shortT(r->resp_final_latest_t),
                                       r->resp_final_latest)) +
                "</td></tr>";
      }
      html += "</table>";
      prjhttp::ResponseBodyHtml(rec.RespW, html);
      return {};
    }
    case 2: rec.ResponseSyncListNEx(*warnlst_); return {};
    case 3: {
      std::lock_guard lk(mu_);
      rec.ResponseText(lastResp_);
      return {};
    }
    case 99: {
      SuperValue v = wrapper::NewSVObject();
      // Requests still open, which can be fewer than the list shows, since answered ones stay
      // there for a while.
      v.SetKeyValue("task-n", int64_t(task_n_.load()));
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, PlugId(), v.AsJSONBytesEx(false, false));
      return {};
    }
    default:
      prjhttp::ResponseLinkIndex(
          rec.RespW, {{"status?type=99", "status"},
                      {"status?type=1&waitflag=1&searchval=", "list"},
                      {"status?type=2&searchval=&n=100", "warnlst"},
                      {"status?type=3", "lastrespfromalg"},
                      {"do?all=1&lng=114.305&lat=30.593&h=0&satids=C01,G01,G02&resptext=txt", "test"}});
      return {};
  }
}

std::pair<Any, Error> CreatePlgGnssSkyPlotControllerV2Func(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgGnssSkyPlotControllerV2>(args);
}

}  // namespace gnsstools
