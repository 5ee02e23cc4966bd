/*
 * Builds a configuration document for each configured region and sends it to an algorithm plug-in,
 * and takes that plug-in's status records back. ReloadConf sets up regions, subscriptions and the
 * patrol item; the patrol posts DispAll to the worker pool, which runs dispAlgInfo region by
 * region. Status records arrive through onAlgStatusOutput, update the baseline list and may be
 * forwarded. Configuration is serialised by confMu_, while each region and baseline has its own
 * mutex shared by passes, callbacks and pages. ReloadConf must run once before there is a message
 * list or a patrol item.
 */
#include "ornis/qrv/vrs3/QrvVrsAlgApiPlg.h"

#include <exception>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "ornis/qrv/vrs3/QrvVrsBaseline.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {
constexpr int32_t kMsgMax = 1024;
constexpr const char* kRtcmExPrefix = "REDIS@RTCMEX=";
constexpr const char* kNoStations = "[%s]该区域缺少符合条件的基站数据";
constexpr const char* kNoBaselines = "[%s]缺少组网基线";

std::string RefId(const SuperValue& v) { return v.IsObject() ? v.StringByName("id", "") : v.String(); }

std::string Text(const Time& t) { return utils::DateTimeString2(t); }

std::string ReplaceEvery(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the pattern
  // cannot cause an endless loop. The pattern must not be empty.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// the document as shown on pages and in the log: section texts masked
std::string ShownText(const SuperValue& doc) {
  // Masking works on a clone, because the caller's document holds the real commands.
  SuperValue shown = doc.Clone();
  for (const char* sec : {"obs_entry", "cors", "atom", "vrs"}) {
    SuperValue s = shown.ValueByName(sec);
    if (!s.IsObject()) continue;
    // The masked texts are gathered first and written after Range has ended, so the object is not
    // modified while it is being walked.
    std::vector<std::pair<std::string, std::string>> texts;
    s.Range([&](const std::string& k, const SuperValue& v) {
      if (v.IsString()) texts.emplace_back(k, MaskChannelCommand(v.String()));
      return true;
    });
    for (auto& [k, v] : texts) s.SetKeyValue(k, v);
  }
  return shown.AsJSONBytesEx(false, false);
}

// a status record's bytes as JSON; none when they are not
SuperValue RecordFrom(const Any& data) {
  // A value that already is a SuperValue is handed back without a clone, so a caller that wants to
  // write to it must clone it first.
  if (auto sv = plgbase::SVFromAny(data)) return *sv;
  std::string text;
  if (const auto* s = data.Get<std::string>())
    text = *s;
  else if (const auto* b = data.Get<utils::Bytes>())
    text.assign(b->begin(), b->end());
  else
    return SuperValue::None();
  auto parsed = wrapper::NewSVFromBuf(text);
  return parsed.ok() && parsed.value ? *parsed.value : SuperValue::None();
}
}  // namespace

std::string MaskChannelCommand(const std::string& cmd) { return MaskSiteConnString(cmd); }

QrvVrsAlgApiPlg::QrvVrsAlgApiPlg()
    : offlineNs_((utils::kMinute * kDefaultSiteOfflineMinutes).Nanoseconds()),
      passIntervalNs_((utils::kSecond * 10).Nanoseconds()) {}

QrvVrsAlgApiPlg::~QrvVrsAlgApiPlg() {
  // Covers destruction without a preceding Close; an empty key means no patrol item was ever
  // registered.
  if (!patrolKey_.empty()) utils::DefaultPatrolTask().DelTask(Any(patrolKey_));
}

std::pair<utils::Any, utils::Error> CreateQrvVrsAlgApiPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrsAlgApiPlg>(args);
}

Time QrvVrsAlgApiPlg::now() const {
  std::lock_guard lk(clockMu_);
  // The clock runs while clockMu_ is held, so a function given to SetClock must not call back into
  // SetClock or a method that reads the time, or it would deadlock.
  return clock_ ? clock_() : Time::Now();
}

std::string QrvVrsAlgApiPlg::stamp() const { return Text(now()); }

void QrvVrsAlgApiPlg::SetClock(Clock c) {
  std::lock_guard lk(clockMu_);
  clock_ = std::move(c);
}

void QrvVrsAlgApiPlg::LogInfoMessage(const std::string& text) {
  // The list is created by the first ReloadConf; messages before that are dropped.
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}

void QrvVrsAlgApiPlg::LogWarnMessage(const std::string& text) {
  if (msglst_) prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

// ---------------------------------------------------------------- configuration

utils::Error QrvVrsAlgApiPlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard cl(confMu_);
  // A released plug-in ignores new configuration, otherwise it would register its patrol item and
  // subscriptions again.
  if (ReleaseFlag() != 0) return {};
  Any self(std::static_pointer_cast<utils::Object>(shared_from_this()));
  // One-time setup sits here and not in the constructor because shared_from_this works only once a
  // shared_ptr owns the object.
  if (!configured_) {
    configured_ = true;
    innerHttp_.ownerPlug = std::static_pointer_cast<utils::Object>(shared_from_this());
    msglst_ = utils::NewSyncCycleList<>();
    msglst_->ConfigMaxSize(kMsgMax);
    sitePlg_->ConfigOwnerPlug(self);
    algEx_->ConfigOwnerPlug(self);
    outputBaselineEx_->ConfigOwnerPlug(self);
  }
  (void)innerHttp_.ReloadConf(conf);
  if (auto v = conf.ValueByName("siteplg"); v.HasNode()) {
    const std::string id = RefId(v);
    // An empty id is ignored, so the registry chosen earlier stays in use.
    if (!id.empty()) sitePlg_->ConfigInnerPlugId(id);
  }
  if (conf.Exists("siteoffline-minutes")) {
    int64_t m = conf.AsInt64("siteoffline-minutes", kDefaultSiteOfflineMinutes);
    // Zero and negative values fall back to the default of 20 minutes; a value of 5 is stored as
    // 300 seconds in nanoseconds.
    if (m <= 0) m = kDefaultSiteOfflineMinutes;
    offlineNs_.store((utils::kMinute * m).Nanoseconds());
  }
  if (auto v = conf.ValueByName("alg-ex"); v.HasNode()) (void)algEx_->ReloadConf(v);
  if (auto v = conf.ValueByName("output-baseline"); v.HasNode()) (void)outputBaselineEx_->ReloadConf(v);
  // Without a "service" array the regions stay as they are, whereas an empty array removes them
  // all.
  if (auto v = conf.ValueByName("service"); v.IsArray()) applyServiceList(v);
  // also items whose target was missing before, or whose exchange changed
  for (auto& item : servicelst_.List()) subscribeStatus(item);
  registerPatrol();
  return {};
}

void QrvVrsAlgApiPlg::registerPatrol() {
  // Callers hold confMu_. The key is made once, so later calls and the removal in Close and the
  // destructor name the same patrol item.
  if (patrolKey_.empty()) patrolKey_ = Sprintf("qrv.vrs.alg.api.%d", int64_t(CheckDNA()));
  std::weak_ptr<QrvVrsAlgApiPlg> weak = std::static_pointer_cast<QrvVrsAlgApiPlg>(shared_from_this());
  const std::string group = patrolKey_;
  utils::DefaultPatrolTask().CheckStart();
  utils::DefaultPatrolTask().AddTask(Any(patrolKey_), PassInterval(), [weak, group](const Any&, const utils::AnyList&) {
    // one pass at a time per plug-in, off the patrol thread
    (void)utils::DefaultWorkers().PostTaskFunc(Any(group), [weak] {
      if (auto s = weak.lock()) s->DispAll();
    });
  });
}

void QrvVrsAlgApiPlg::SetPassInterval(utils::Duration d) {
  passIntervalNs_.store(d.Nanoseconds());
  std::lock_guard cl(confMu_);
  // Before the first configuration the value is just stored, and ReloadConf picks it up when it
  // registers the item.
  if (configured_ && ReleaseFlag() == 0) registerPatrol();
}

void QrvVrsAlgApiPlg::applyServiceList(const SuperValue& list) {
  std::weak_ptr<QrvVrsAlgApiPlg> weak = std::static_pointer_cast<QrvVrsAlgApiPlg>(shared_from_this());
  // Mark and sweep: each listed region gets loadflag 1 here, and the second loop clears the flag
  // and removes the regions that did not have it. Returning true keeps Range going past a bad
  // entry.
  list.Range([&](const std::string&, const SuperValue& e) {
    if (!e.IsObject()) return true;
    const std::string id = e.StringByName("id", "");
    if (id.empty()) {
      LogWarnMessage(Sprintf("[%s]区域配置缺少id,已忽略", GetPlugID()));
      return true;
    }
    // A known id keeps its item, so the change counter, last document and subscription survive a
    // reload. If an id is listed twice, the later entry overwrites the settings of the earlier
    // one.
    ServicePtr item = servicelst_.LoadOrStoreFunc(id, [&] {
      auto n = std::make_shared<VrsServiceItem>(id);
      n->owner = weak;
      n->algStatusEx->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
      return n;
    });
    applyItem(*item, e);
    // Locked only after applyItem has returned, since that method takes the same non-recursive
    // mutex.
    std::lock_guard lk(item->mu);
    item->loadflag = 1;
    return true;
  });
  for (auto& item : servicelst_.List()) {
    bool loaded;
    {
      std::lock_guard lk(item->mu);
      loaded = item->loadflag == 1;
      item->loadflag = 0;
    }
    if (!loaded) {
      dropItem(*item);
      servicelst_.Remove(item->id);
    }
  }
}

void QrvVrsAlgApiPlg::applyItem(VrsServiceItem& item, const SuperValue& conf) {
  auto vars = [](const std::string& s) { return utils::ReplacePlaceholder(s, "$$", "$$"); };
  const std::string region = vars(conf.StringByName("region", ""));
  auto text = [&](const char* key) {
    // "[region]" is filled in first and placeholders are expanded afterwards, on the combined
    // text. With region "east", "cmd-[region]" becomes "cmd-east".
    return vars(ReplaceEvery(conf.StringByName(key, ""), "[region]", region));
  };
  std::lock_guard lk(item.mu);
  item.region = region;
  // Configured in kilometres and kept in metres: the default 140 becomes 140000.
  item.line_max_dis = conf.AsFloat64("line-max-dis", kDefaultLineMaxDisKm) * 1000;
  item.alg_cmd_channel = text("alg-cmd-channel");
  item.i_obscmd = text("i_obscmd");
  item.i_ephcmd = text("i_ephcmd");
  item.i_vrscmd = text("i_vrscmd");
  item.o_vrscmd = text("o_vrscmd");
  item.o_debugcmd = text("o_debugcmd");
  item.c_mindist = text("c_mindist");
  item.atmcmd = text("atmcmd");
  item.smoothflag = int8_t(conf.AsInt64("smoothflag", 0));
  item.alg_recv_status_channel = text("alg-status-recv-channel");
}

void QrvVrsAlgApiPlg::subscribeStatus(const ServicePtr& item) {
  plgbase::InnerEx& ex = *item->algStatusEx;
  const std::string target = algEx_->GetInnerPlugId();
  std::string channel, old;
  {
    std::lock_guard lk(item->mu);
    channel = item->alg_recv_status_channel;
    old = item->subscribed_;
  }
  const Any subId(std::static_pointer_cast<utils::Object>(item->algStatusEx));
  // The subscription belongs to the plug-in algEx_ points at, so a change of that target forces a
  // new one even when the channel is the same.
  const bool retarget = target != ex.GetInnerPlugId();
  if (!old.empty() && (retarget || old != channel)) {
    // Must come before SetInnerPlugId, while ex still points at the plug-in holding the old
    // subscription.
    ex.UnSubscribeEx(old, subId);
    old.clear();
  }
  if (retarget) ex.SetInnerPlugId(target);
  // Either no channel is configured or the present subscription still fits, so only the
  // bookkeeping is updated.
  if (channel.empty() || !old.empty()) {
    std::lock_guard lk(item->mu);
    item->subscribed_ = old;
    return;
  }
  // The callback is held through the item's own exchange, so it captures weak pointers; strong
  // ones could keep item and plug-in alive through each other. A record arriving after either is
  // gone is ignored.
  std::weak_ptr<VrsServiceItem> wi = item;
  std::weak_ptr<QrvVrsAlgApiPlg> wp = std::static_pointer_cast<QrvVrsAlgApiPlg>(shared_from_this());
  auto [full, err] = ex.SubscribeEx(channel, subId,
                                    [wi, wp](const Any&, const std::string&, const Any&, const Any& data, const Any&,
                                             bool&) {
                                      auto i = wi.lock();
                                      auto p = wp.lock();
                                      if (i && p) p->onAlgStatusOutput(*i, data);
                                      return true;
                                    });
  // a target that does not exist yet is subscribed by a later configuration
  if (err) LogWarnMessage(Sprintf("[%s]订阅状态通道[%s]失败:%s", item->id, channel, err.Msg()));
  std::lock_guard lk(item->mu);
  // An empty value after a failure is what makes the next call try again.
  item->subscribed_ = err ? std::string() : full;
}

void QrvVrsAlgApiPlg::dropItem(VrsServiceItem& item) {
  std::string old;
  {
    // The topic is taken and cleared under the lock but unsubscribed after it, because the status
    // callback locks the same mutex. A second call finds the topic empty and skips the
    // unsubscribe.
    std::lock_guard lk(item.mu);
    old = item.subscribed_;
    item.subscribed_.clear();
  }
  if (!old.empty()) item.algStatusEx->UnSubscribeEx(old, Any(std::static_pointer_cast<utils::Object>(item.algStatusEx)));
  item.algStatusEx->Release();
  item.algStatusEx->Reset();
}

std::pair<utils::Any, utils::Error> QrvVrsAlgApiPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

utils::Error QrvVrsAlgApiPlg::Close() {
  if (ReleaseFlag() != 0) return {};
  (void)PlgBase::Close();
  {
    // Waits for a ReloadConf or SetPassInterval in progress, both of which register the patrol
    // item under this mutex.
    std::lock_guard cl(confMu_);
    if (!patrolKey_.empty()) utils::DefaultPatrolTask().DelTask(Any(patrolKey_));
  }
  for (auto& item : servicelst_.List()) dropItem(*item);
  algEx_->Release();
  outputBaselineEx_->Release();
  sitePlg_->Release();
  innerHttp_.Release();
  return {};
}

ServicePtr QrvVrsAlgApiPlg::FindService(const std::string& id) const { return servicelst_.Get(id, nullptr); }

BaseLinePtr QrvVrsAlgApiPlg::FindBaseline(const std::string& key) const { return baselinelst_.Get(key, nullptr); }

// ---------------------------------------------------------------- passes

std::string QrvVrsAlgApiPlg::GetIgnoreBaselines() {
  auto [found, v] = utils::InvokeFactoryVarFunc(Any(std::string(kBaselinesIgnoreVar)), Any(), {});
  // With no such variable the ignore list is empty.
  return found ? v.Text() : std::string();
}

bool QrvVrsAlgApiPlg::FillBaseline(VrsServiceItem& item, SuperValue& doc, const std::string& region) {
  Any target = sitePlg_->CheckGetPlug();
  const auto* obj = target.ObjPtr();
  auto site = obj ? std::dynamic_pointer_cast<PlgQrvVrsSite>(*obj) : nullptr;
  if (!site) return false;
  // The arrays are put into the document first and then fetched back, so that what is appended
  // through these handles ends up in the document. They are therefore present even when the method
  // returns false later.
  doc.SetKeyValue("stalist", wrapper::NewSVArray());
  doc.SetKeyValue("baselines", wrapper::NewSVArray());
  SuperValue stalist = doc.ValueByName("stalist"), baselines = doc.ValueByName("baselines");
  site->GetStationList4Vrs(region, stalist, SiteOfflineTimeout());
  if (stalist.Count() < 2) return false;
  double maxDis;
  {
    std::lock_guard lk(item.mu);
    maxDis = item.line_max_dis;
  }
  auto pairs = wrapper::NewSVArray();
  MakeStationLine(stalist, pairs);
  const std::string ignore = GetIgnoreBaselines();
  pairs.Range([&](const std::string&, const SuperValue& v) {
    // The same ordered text is used for the ignore test, the distance and the document; "A-B" is
    // split into "A" and "B" at the dash.
    const std::string pair = OrderedPair(v.String());
    if (BaselineIgnored(ignore, pair)) return true;
    const size_t dash = pair.find('-');
    const double d = site->CalcuSiteDis(pair.substr(0, dash), pair.substr(dash + 1));
    if (BaselineInReach(d, maxDis)) baselines.ArrayAppendValue(pair);
    return true;
  });
  // True even if no baseline was left, so the caller has to check for that case and can give it a
  // warning of its own.
  return true;
}

void QrvVrsAlgApiPlg::DispAll() {
  if (ReleaseFlag() != 0) return;
  for (auto& item : servicelst_.List()) dispAlgInfo(*item);
  // Counts passes that went through the region list; a call on a released plug-in is not counted.
  passes_.fetch_add(1);
}

void QrvVrsAlgApiPlg::dispAlgInfo(VrsServiceItem& item) {
  auto setWarn = [&](const std::string& w) {
    std::lock_guard lk(item.mu);
    item.warn = w;
  };
  // An exception ends up in this region's warning together with the stack text, so DispAll still
  // goes on to the remaining regions.
  try {
    // Copying under one lock gives the document a consistent set of settings, and a reload in the
    // middle shows up in the next pass. The distance limit is not copied, as FillBaseline reads it
    // itself.
    VrsServiceItem c("");  // the item's settings for this pass
    {
      std::lock_guard lk(item.mu);
      c.region = item.region;
      c.i_ephcmd = item.i_ephcmd;
      c.i_obscmd = item.i_obscmd;
      c.atmcmd = item.atmcmd;
      c.o_debugcmd = item.o_debugcmd;
      c.i_vrscmd = item.i_vrscmd;
      c.o_vrscmd = item.o_vrscmd;
      c.c_mindist = item.c_mindist;
      c.smoothflag = item.smoothflag;
      c.alg_cmd_channel = item.alg_cmd_channel;
    }
    SuperValue doc = wrapper::NewSVObject();
    if (!FillBaseline(item, doc, c.region) || doc.ValueByName("stalist").Count() < 2)
      return setWarn(Sprintf(kNoStations, stamp()));
    if (doc.ValueByName("baselines").Count() == 0) return setWarn(Sprintf(kNoBaselines, stamp()));
    auto debug = [&](SuperValue& s) {
      if (!c.o_debugcmd.empty()) s.SetKeyValue("o_debugcmd", c.o_debugcmd);
    };
    const bool smooth = c.smoothflag == 1;
    if (smooth) {
      SuperValue s = doc.ForceByName("obs_entry");
      s.SetKeyValue("i_ephcmd", c.i_ephcmd);
      s.SetKeyValue("i_obscmd", c.i_obscmd);
      // The output name drops the prefix while the "vrs" section reads the same stream with it.
      // From "REDIS@RTCMEX=obs1" this gives "obs1_smooth" here and "REDIS@RTCMEX=obs1_smooth" as
      // input there.
      std::string o = c.i_obscmd + "_smooth";
      if (o.rfind(kRtcmExPrefix, 0) == 0) o.erase(0, std::string(kRtcmExPrefix).size());
      s.SetKeyValue("o_obscmd", o);
      debug(s);
    }
    {
      SuperValue s = doc.ForceByName("cors");
      s.SetKeyValue("i_ephcmd", c.i_ephcmd);
      // This section reads the unsmoothed observations even when smoothing is on.
      s.SetKeyValue("i_obscmd", c.i_obscmd);
      s.SetKeyValue("o_atmcmd", c.atmcmd);
      debug(s);
    }
    {
      SuperValue s = doc.ForceByName("atom");
      s.SetKeyValue("i_ephcmd", c.i_ephcmd);
      s.SetKeyValue("i_atmcmd", c.atmcmd);
      // The atmosphere channel links three sections: "cors" writes "atm1", "atom" reads it and
      // writes "atm1_o", and "vrs" reads "atm1_o". Changing the suffix in one place would break
      // the chain.
      s.SetKeyValue("o_atmcmd", c.atmcmd + "_o");
      debug(s);
    }
    {
      SuperValue s = doc.ForceByName("vrs");
      s.SetKeyValue("i_ephcmd", c.i_ephcmd);
      s.SetKeyValue("i_obscmd", smooth ? c.i_obscmd + "_smooth" : c.i_obscmd);
      s.SetKeyValue("i_atmcmd", c.atmcmd + "_o");
      s.SetKeyValue("i_vrscmd", c.i_vrscmd);
      s.SetKeyValue("o_vrscmd", c.o_vrscmd);
      s.SetKeyValue("c_mindist", c.c_mindist);
      debug(s);
    }
    // The comparison text is unmasked, so a changed password counts as a change although the shown
    // text may look the same.
    const std::string text = doc.AsJSONBytesEx(false, false);
    // Sent on each pass that gets this far, changed or not; the comparison below only decides
    // about the counter, the kept texts and the log line.
    if (!c.alg_cmd_channel.empty() && !algEx_->IsReleased()) algEx_->SendJSON(c.alg_cmd_channel, doc);
    bool changed;
    {
      std::lock_guard lk(item.mu);
      changed = text != item.last_disp_info;
      if (changed) {
        // Takes clockMu_ while item.mu is held, so a clock function must not lock a region.
        item.lastchangedt = now();
        item.changcnt++;
        item.last_disp_info = text;
        item.last_disp_shown = ShownText(doc);
      }
    }
    if (changed) {
      std::string shown;
      {
        std::lock_guard lk(item.mu);
        shown = item.last_disp_shown;
      }
      LogInfoMessage(Sprintf("[%s]播发更新,%s, %s", item.id, MaskChannelCommand(c.alg_cmd_channel), shown));
    }
  } catch (...) {
    setWarn(Sprintf("[%s]%v\r\n%s", stamp(), utils::FailureText(std::current_exception()), utils::StackText()));
  }
}

void QrvVrsAlgApiPlg::onAlgStatusOutput(VrsServiceItem& item, const Any& data) {
  SuperValue rec = RecordFrom(data);
  // Both station names are needed as strings to form the key; other records are only counted, and
  // page 99 shows the count.
  if (!rec.IsObject() || !rec.ValueByName("base").IsString() || !rec.ValueByName("rove").IsString()) {
    statusIgnored_.fetch_add(1);
    return;
  }
  std::string region;
  {
    std::lock_guard lk(item.mu);
    region = item.region;
  }
  const std::string base = rec.StringByName("base", ""), rove = rec.StringByName("rove", "");
  const std::string key = Sprintf("%s-%s-%s", base, rove, region);
  // The entry is created before the type is checked, so a baseline is listed as soon as a valid
  // record names it, even if no "atom" record has come yet. With base "A", rove "B" and region
  // "east" the key is "A-B-east".
  BaseLinePtr bl = baselinelst_.LoadOrStoreFunc(key, [&] {
    auto n = std::make_shared<QrvVrsBaseLineItem>();
    n->id = key;
    n->base = base;
    n->rove = rove;
    return n;
  });
  if (rec.StringByName("type", "") != "atom") return;
  // the sender's value is not ours to change
  rec = rec.Clone();
  rec.SetKeyValue("region", region);
  {
    std::lock_guard lk(bl->mu);
    // The time is read as UTC, and the previous value is passed as the fallback for text that does
    // not parse.
    bl->atom_t = utils::TryStrToTime(rec.StringByName("time_c", ""), utils::Location::UTC(), bl->atom_t);
    bl->lastrecv_atom_t = now();
    bl->last_atom_data = rec;
  }
  if (outputBaselineEx_->IsReleased()) return;
  // A second clone, because rec is now stored in the baseline and the template must not alter that
  // copy.
  SuperValue out = rec.Clone();
  outputBaselineEx_->FillTempl(out);
  outputBaselineEx_->SendJSON("", out);
}

// ---------------------------------------------------------------- pages

prjhttpserv::HttpResult QrvVrsAlgApiPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  // A missing or unknown type falls through to the link index.
  switch (rec.QryAsInt("type", 0)) {
    case 1:
      statusBaselines(rec);
      break;
    case 2:
      statusAlgInfo(rec);
      break;
    case 3:
      statusRegionConf(rec);
      break;
    case 4: {
      const int64_t secs = rec.QryAsInt64("secs", -1);
      // Without a positive "secs" the page only reports the current timeout. A value set here
      // lasts until a configuration with "siteoffline-minutes" replaces it.
      if (secs > 0) offlineNs_.store((utils::kSecond * secs).Nanoseconds());
      rec.ResponseJSONValues("val", utils::DurationStr(SiteOfflineTimeout()));
      break;
    }
    case 98:
      if (msglst_) rec.ResponseSyncListNEx(*msglst_);
      break;
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("vars-baselines-ignore", GetIgnoreBaselines());
      v.SetKeyValue("site-offline-timeout", utils::DurationStr(SiteOfflineTimeout()));
      v.SetKeyValue("status-ignored", statusIgnored_.load());
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"},
                                             {"status?type=98&n=100&searchval=", "msglist"},
                                             {"status?type=1&n=100&searchval=", "baselinelst-recv"},
                                             {"status?type=2&id=", "alginfo"},
                                             {"status?type=3&id=", "regionconf"},
                                             {"status?type=4&secs=", "set-offline-timeout"}});
  }
  return {};
}

void QrvVrsAlgApiPlg::statusBaselines(prjhttpserv::PlgHttpRec& rec) {
  const std::string search = rec.QryAsString("searchval", "");
  const int64_t n = rec.QryAsInt64("n", 100);
  auto list = baselinelst_.ListSorted([](const BaseLinePtr& a, const BaseLinePtr& b) { return a->id < b->id; });
  auto arr = wrapper::NewSVArray();
  int64_t sn = 0;
  for (auto& b : list) {
    // The id is set when the entry is created and not changed later, so it is read without the
    // lock that the times need.
    if (!search.empty() && b->id.find(search) == std::string::npos) continue;
    auto o = arr.AppendObject();
    o.SetKeyValue("sn", ++sn);
    o.SetKeyValue("id", b->id);
    {
      std::lock_guard lk(b->mu);
      o.SetKeyValue("atom-t", Text(b->atom_t));
      o.SetKeyValue("uptime", Text(b->lastrecv_atom_t));
    }
    // The number counts matches, not list positions: with n=2 and three matching baselines the
    // reply ends after the second.
    if (sn >= n) break;
  }
  prjhttp::ReplyJsonOrTable(rec, "baselinelst", arr);
}

void QrvVrsAlgApiPlg::statusAlgInfo(prjhttpserv::PlgHttpRec& rec) {
  const std::string id = rec.QryAsString("id", "");
  if (id.empty()) return rec.ResponseText("id is tempty");
  auto item = FindService(id);
  if (!item) return rec.ResponseText(Sprintf("%s is not found!", id));
  std::string shown;
  {
    std::lock_guard lk(item->mu);
    // Shows the masked document kept by the last pass that found a change; nothing is built for
    // the request.
    shown = item->last_disp_shown;
  }
  if (shown.empty()) return rec.ResponseText(Sprintf("%s disp is empty!", id));
  prjhttp::ResponseAsJSONBuf(rec.RespW, shown);
}

void QrvVrsAlgApiPlg::statusRegionConf(prjhttpserv::PlgHttpRec& rec) {
  auto v = wrapper::NewSVObject();
  // An unknown or missing id is not an error here: the reply then holds just "now".
  if (auto item = FindService(rec.QryAsString("id", ""))) {
    std::lock_guard lk(item->mu);
    v.SetKeyValue("region", item->region);
    // Turned back from metres, so 140000 is shown as "140(KM)".
    v.SetKeyValue("line-max-dis", Sprintf("%.0f(KM)", item->line_max_dis / 1000));
    v.SetKeyValue("changcnt", int64_t(item->changcnt));
    v.SetKeyValue("lastchangedt", Text(item->lastchangedt));
    v.SetKeyValue("warn", item->warn);
    v.SetKeyValue("alg-cmd-channel", MaskChannelCommand(item->alg_cmd_channel));
    v.SetKeyValue("alg-status-channel", MaskChannelCommand(item->alg_recv_status_channel));
  }
  v.SetKeyValue("now", utils::NowString());
  prjhttp::ReplyRecordJsonOrTable(rec, GetPlugID(), v);
}

}  // namespace qrvcomm
