/*
 * Shares grid requests to VRS algorithm members among all users standing at the same position.
 * User texts go through PostInReq onto a queue, and processInReq binds each user record to a
 * position session, which picks a member and sends it a request. Replies enter at onRecvAlgRaw,
 * are joined into frames, matched to the session by their VRS id and dispatched to every bound
 * user. Sessions sit in two maps, by position text and by VRS id, both under mapMu_. Take mapMu_
 * before a session's or user's own lock, never after it.
 */
#include "ornis/qrv/vrs3/PlgQrvVrsAlgEx.h"

#include <algorithm>
#include <future>
#include <iterator>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

// Least time between two requests for one position, however many users share it.
constexpr utils::Duration kRequestGap = utils::kSecond * 10;
// Used twice: a longer gap between replies is traced, and a position counts as online while its
// last reply is younger than this.
constexpr utils::Duration kReplyGapTrace = utils::kSecond * 2;
constexpr utils::Duration kSweepEvery = utils::kSecond * 60;
constexpr size_t kSessionPageMax = 800;

// a VrsPack handed to the listeners of a position during one call
class VrsPackRef : public utils::Object {
 public:
  // Holds a reference, not a copy. The pack is a local of onAlgFrame, so a listener must finish
  // with it before the dispatch returns.
  explicit VrsPackRef(const VrsPack& p) : pack(p) {}
  const VrsPack& pack;
};

// "id" of an object reference, or the reference itself as text
std::string RefId(const SuperValue& v) { return v.IsObject() ? v.StringByName("id", "") : v.String(); }

// A zero time, meaning the event never happened, counts as old. With a span of 60 s, an age of
// exactly 60 s is not yet old.
bool Older(const Time& t, const Time& now, utils::Duration span) { return t.IsZero() || now.Sub(t) > span; }

}  // namespace

// The key is the position text and also names the dispatcher; vrsId is the number that the
// algorithm's replies carry.
PlgQrvVrsAlgExSession::PlgQrvVrsAlgExSession(std::weak_ptr<PlgQrvVrsAlgEx> o, std::string key, uint32_t vrsId,
                                             double lng_, double lat_, double h_)
    : owner(std::move(o)),
      requestId(std::move(key)),
      requestVrsID(vrsId),
      lng(lng_),
      lat(lat_),
      h(h_),
      disp(utils::NewDispatch(Any(requestId))),
      exPlg(plgbase::NewInnerPlug()) {}

std::string QrvVrsAlgExInReqSession::ReplyChannel() const {
  // processInReq rewrites the channel with each text of the user, so a reply reads it under the
  // lock.
  std::lock_guard lk(mu);
  return dispChannelid;
}

PlgQrvVrsAlgEx::PlgQrvVrsAlgEx() : trace_o_(plgbase::NewInnerEx()), warnlst_(utils::NewSyncCycleList<>()) {
  warnlst_->ConfigMaxSize(1024);
}

PlgQrvVrsAlgEx::~PlgQrvVrsAlgEx() {
  if (syncTask_) syncTask_->Stop();
}

std::pair<utils::Any, utils::Error> CreatePlgQrvVrsAlgExFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgQrvVrsAlgEx>(args);
}

// All gaps and ages in this class are measured with this clock, so SetClock moves them together.
Time PlgQrvVrsAlgEx::now() const { return clock_.Now(); }

void PlgQrvVrsAlgEx::SetClock(Clock c) { clock_.Set(std::move(c)); }

void PlgQrvVrsAlgEx::LogWarnMessage(const std::string& text) { utils::Log().WarnTypef(GetPlugID(), "%s", text); }

utils::SubscribeCallback PlgQrvVrsAlgEx::weakCallback(bool (PlgQrvVrsAlgEx::*fn)(const Any&, const std::string&,
                                                                                 const Any&, const Any&, const Any&,
                                                                                 bool&)) {
  // The callback is kept by the subscribed plug-in; a weak pointer there avoids keeping this
  // exchange alive, and calls after its end return false.
  std::weak_ptr<PlgQrvVrsAlgEx> weak = std::static_pointer_cast<PlgQrvVrsAlgEx>(shared_from_this());
  return [weak, fn](const Any& sender, const std::string& topic, const Any& subId, const Any& data, const Any& tag,
                    bool& stop) {
    auto self = weak.lock();
    return self ? ((*self).*fn)(sender, topic, subId, data, tag, stop) : false;
  };
}

// ---- configuration ----

utils::Error PlgQrvVrsAlgEx::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard cl(confMu_);
  const std::string id = GetPlugID();
  // These parts are made on the first configuration only. Later reloads must keep the same
  // objects, since queued tasks, subscriptions and sessions refer to them.
  if (!configured_) {
    configured_ = true;
    syncTask_ = utils::NewChanTask(kAlgExQueueCap);
    trace_o_->ConfigOwnerPlug(Any(shared_from_this()));
    monitor_err_->Id = id + "_err";
    monitor_push_err_->Id = id + "_push_err";
    monitor_recv_->Id = id + "_recv";
    for (auto& m : {monitor_err_, monitor_push_err_, monitor_recv_})
      utils::DefaultMonitorCenter().AddMonitorRec(Any(m->Id), m);
    vrs_algex_ = plgbase::NewInnerPlug2(Any(shared_from_this()));
    vrs_cmdex_ = plgbase::NewInnerPlug2(Any(shared_from_this()));
    vrs_dataex_ = plgbase::NewInnerPlug2(Any(shared_from_this()));
  }
  // 1 is the reply layout felmar writes; 0 keeps the older one selectable
  alg_pack_ver_.store(uint8_t(conf.AsInt64("alg-pack-ver", 1) == 1 ? 1 : 0));
  // Without the key the current idle time stays in force, unlike the pack version above, which
  // returns to its default.
  if (conf.Exists("session-idle-secs")) idleSecs_.store(conf.AsInt64("session-idle-secs", kAlgExDefaultIdleSecs));
  if (conf.Exists("trace-o")) (void)trace_o_->ReloadConf(conf.ValueByName("trace-o"));

  SuperValue alg = conf.ValueByName("vrsalg-ex");
  if (alg.HasNode()) {
    const std::string algId = RefId(alg);
    if (!algId.empty()) vrs_algex_->ConfigInnerPlugId(algId);
  }
  {
    // Channel names are copied or changed under chMu_ only, and calls into other plug-ins are made
    // after it is released.
    std::lock_guard lk(chMu_);
    if (alg.IsObject()) {
      alg.CheckExistsStrFunc("cmd-channel", [&](const std::string& s) { vrs_alg_cmd_channelid_ = s; });
      alg.CheckExistsStrFunc("data-channel", [&](const std::string& s) { vrs_alg_data_channel_ = s; });
    }
  }

  SuperValue cmd = conf.ValueByName("vrsgw-cmd-ex");
  std::string oldCh, newCh;
  bool chChanged = false;
  {
    std::lock_guard lk(chMu_);
    oldCh = newCh = vrs_cmdex_channelid_;
    if (cmd.IsObject() && cmd.Exists("channel")) {
      std::string c = cmd.StringByName("channel", "");
      if (c != oldCh) {
        chChanged = true;
        newCh = vrs_cmdex_channelid_ = c;
      }
    }
  }
  // The order matters when channel and target change together: the old channel is left while the
  // old target is still set, and the new one is joined only after the new target is in place.
  if (chChanged && !oldCh.empty()) vrs_cmdex_->UnSubscribeEx(oldCh, Any(vrs_cmdex_));
  if (cmd.HasNode()) {
    const std::string cmdId = RefId(cmd);
    if (!cmdId.empty()) vrs_cmdex_->ConfigInnerPlugId(cmdId);
  }
  if (chChanged && !newCh.empty()) {
    auto [full, err] = vrs_cmdex_->SubscribeEx(newCh, Any(vrs_cmdex_), weakCallback(&PlgQrvVrsAlgEx::OnInReqCmdRecv));
    if (err) LogWarnMessage(Sprintf("[%s]订阅请求通道[%s]失败:%s", id, newCh, err.Msg()));
  }

  SuperValue data = conf.ValueByName("vrsgw-data-ex");
  if (data.IsObject()) {
    std::lock_guard lk(chMu_);
    data.CheckExistsStrFunc("channel-prefix", [&](const std::string& s) { vrs_dataex_channelprefix_ = s; });
  }
  if (data.HasNode()) {
    const std::string dataId = RefId(data);
    // An empty reference leaves the present target alone.
    if (!dataId.empty()) vrs_dataex_->ConfigInnerPlugId(dataId);
  }
  return {};
}

std::pair<utils::Any, utils::Error> PlgQrvVrsAlgEx::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

utils::Error PlgQrvVrsAlgEx::Close() {
  Release();
  std::shared_ptr<utils::ChanTask> task;
  std::string ch;
  {
    // Handles and names are copied out here and used after the locks are gone. confMu_ comes
    // before chMu_, as in ReloadConf.
    std::lock_guard cl(confMu_);
    if (configured_) {
      for (auto& m : {monitor_err_, monitor_push_err_, monitor_recv_})
        utils::DefaultMonitorCenter().RemoveMonitorRec(Any(m->Id));
    }
    task = syncTask_;
    std::lock_guard lk(chMu_);
    ch = vrs_cmdex_channelid_;
  }
  if (vrs_cmdex_ && !ch.empty()) vrs_cmdex_->UnSubscribeEx(ch, Any(vrs_cmdex_));
  // the data-channel subscriptions name their member as the id: left in
  // place, the member's target would hold the member in a cycle for ever
  std::unordered_map<Any, std::string> subs;
  std::string dataCh;
  {
    std::lock_guard lk(mapMu_);
    // Swapping empties the map in one step, so the unsubscribing below runs without mapMu_.
    subs.swap(algExSubList_);
  }
  {
    std::lock_guard lk(chMu_);
    dataCh = vrs_alg_data_channel_;
  }
  for (const auto& entry : subs) (void)utils::TryUnSubscribe(entry.first, dataCh, entry.first);
  trace_o_->UnSubscribePre();
  trace_o_->Release();
  trace_o_->Reset();
  if (task) task->Stop();
  return PlgBase::Close();
}

// ---- in-requests ----

bool PlgQrvVrsAlgEx::OnInReqCmdRecv(const Any&, const std::string& topic, const Any&, const Any& data, const Any&,
                                    bool&) {
  std::string text = InReqText(data);
  if (!text.empty()) (void)PostInReq(topic, text);
  return true;
}

// Returns false when the exchange is not configured yet or already released; true means only that
// the text was queued, not that it was valid. The area selection uses the false to report a
// missing plug-in.
bool PlgQrvVrsAlgEx::PostInReq(const std::string& topic, const std::string& text) {
  std::shared_ptr<utils::ChanTask> task;
  {
    std::lock_guard cl(confMu_);
    task = syncTask_;
  }
  if (!task || IsRelease()) return false;
  // A queued task does not keep the exchange alive; if it is gone when the task's turn comes, the
  // text is dropped.
  std::weak_ptr<PlgQrvVrsAlgEx> weak = std::static_pointer_cast<PlgQrvVrsAlgEx>(shared_from_this());
  task->PushTask(
      [weak](const utils::AnyList& a) {
        if (auto self = weak.lock()) self->processInReq(a[0].Text(), a[1].Text());
      },
      topic, text);
  return true;
}

// Queues a marker behind the work already pushed and waits until it runs. The promise is shared
// with the task, so the marker may still run after a timeout has returned false here.
bool PlgQrvVrsAlgEx::WaitTasks(utils::Duration timeout) {
  std::shared_ptr<utils::ChanTask> task;
  {
    std::lock_guard cl(confMu_);
    task = syncTask_;
  }
  if (!task) return true;
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  task->PushTask([done](const utils::AnyList&) { done->set_value(); });
  return fut.wait_for(std::chrono::nanoseconds(timeout.Nanoseconds())) == std::future_status::ready;
}

// Runs as a queue task. lastSweepT_ is used without a lock, so two calls must not overlap and
// other code should go through PostInReq.
void PlgQrvVrsAlgEx::processInReq(const std::string& topic, const std::string& text) {
  if (IsRelease()) return;
  const Time t = now();
  // The sweep is driven by incoming texts, before they are parsed, so even a malformed one can
  // start it. Without any traffic nothing is swept.
  if (lastSweepT_.IsZero() || t.Sub(lastSweepT_) >= kSweepEvery) {
    lastSweepT_ = t;
    (void)DropIdleSessions();
  }
  AlgInReq req;
  switch (ParseAlgInReq(text, req)) {
    case InReqParse::Malformed:
      LogWarnMessage(Sprintf("[%s]Vrsgw请求数据[%s]格式非法", topic, text));
      return;
    case InReqParse::InvalidFlag:
      return;
    case InReqParse::Ok:
      break;
  }

  std::shared_ptr<QrvVrsAlgExInReqSession> u;
  {
    std::lock_guard lk(mapMu_);
    auto it = lstInReq_.find(req.requestId);
    if (it != lstInReq_.end()) {
      u = it->second;
    } else if (req.flag != 0) {
      // a close of an unknown request needs no record
      u = std::make_shared<QrvVrsAlgExInReqSession>(req.requestId);
      lstInReq_.emplace(req.requestId, u);
    }
  }
  if (!u) return;

  if (req.flag == 0) {
    // The user record itself stays in lstInReq_ and is dropped later by DropIdleSessions, now that
    // it is no longer bound.
    unbind(u);
    return;
  }

  std::string prefix;
  {
    std::lock_guard lk(chMu_);
    prefix = vrs_dataex_channelprefix_;
  }
  std::shared_ptr<PlgQrvVrsAlgExSession> s;
  {
    std::lock_guard lk(u->mu);
    u->lastRequestRaw = text;
    u->lastRequestT = t;
    // With the prefix "vrs/" and the suffix "u7" replies go to "vrs/u7"; without a suffix the
    // prefix alone is the channel. It is renewed with each text, so a user can change channel
    // without a new binding.
    u->dispChannelid = req.hasSuffix ? prefix + req.suffix : prefix;
    s = u->algRequest;
  }
  // Only an unbound user is attached to a position. While bound, a different position in a later
  // text is not used; the user has to close first.
  if (!s) {
    // The record is kept, so the channel and time are known when a text with a position follows.
    if (!req.hasPosi) return;
    s = checkGetSession(req.posi.lat, req.posi.lng, req.posi.h);
    {
      std::lock_guard lk(u->mu);
      u->lng = req.posi.lng;
      u->lat = req.posi.lat;
      u->h = req.posi.h;
      u->algRequest = s;
    }
    std::weak_ptr<PlgQrvVrsAlgEx> weak = std::static_pointer_cast<PlgQrvVrsAlgEx>(shared_from_this());
    // The user record holds the session, the session its dispatcher, and the dispatcher this
    // listener. A strong pointer to the user would close that ring and none of them would ever be
    // freed.
    std::weak_ptr<QrvVrsAlgExInReqSession> wu = u;
    s->disp->AddListener(Any(u->requestId), [weak, wu](const Any&, const utils::AnyList& args) {
      auto self = weak.lock();
      auto user = wu.lock();
      auto* ref = args.empty() ? nullptr : args[0].Probe<VrsPackRef>();
      if (self && user && ref) self->sendUserReply(user, ref->pack, args.size() > 1 ? args[1].Text() : "");
    });
    // Counts bound users; each increment is matched by the one decrement in unbind.
    s->online.fetch_add(1);
  }
  // Reached for users already bound too, so their repeated texts are what keeps requests for the
  // position going.
  checkRequestData(s);
}

void PlgQrvVrsAlgEx::unbind(const std::shared_ptr<QrvVrsAlgExInReqSession>& u) {
  std::shared_ptr<PlgQrvVrsAlgExSession> s;
  {
    // Taking the pointer out under the lock makes a second close find null and return, so one user
    // is not counted off twice.
    std::lock_guard lk(u->mu);
    s = std::move(u->algRequest);
    u->algRequest.reset();
  }
  if (!s) return;
  s->disp->RemoveListener(Any(u->requestId));
  // fetch_sub returns the value before the change: from 2 to 1 the member is kept, from 1 to 0 it
  // is released.
  if (s->online.fetch_sub(1) - 1 <= 0) {
    s->online.store(0);
    checkReleaseAlgChannel(s);
  }
}

// Latitude comes first here, while the session constructor takes longitude first. The session
// enters both maps under one lock, so a reply can find it by VRS id as soon as a request can be
// sent.
std::shared_ptr<PlgQrvVrsAlgExSession> PlgQrvVrsAlgEx::checkGetSession(double lat, double lng, double h) {
  const std::string key = AlgPositionKey(lat, lng, h);
  std::lock_guard lk(mapMu_);
  auto it = requestIdMap_.find(key);
  if (it != requestIdMap_.end()) return it->second;
  auto s = std::make_shared<PlgQrvVrsAlgExSession>(std::static_pointer_cast<PlgQrvVrsAlgEx>(shared_from_this()), key,
                                                   utils::NewObjectDNA(), lng, lat, h);
  s->exPlg->ConfigOwnerPlug(Any(shared_from_this()));
  requestIdMap_.emplace(key, s);
  requestVrsIdMap_[s->requestVrsID] = s;
  return s;
}

void PlgQrvVrsAlgEx::checkRequestData(const std::shared_ptr<PlgQrvVrsAlgExSession>& s) {
  int32_t expect = 0;
  // subtag is 1 while a member is held for this position. The exchange from 0 to 1 lets one caller
  // do the picking, and later calls go straight on to the time check.
  if (s->subtag.compare_exchange_strong(expect, 1)) {
    Any member = vrs_algex_->PickOne({Any(s->requestId)});
    if (member.IsNone()) {
      // Put back to 0 so that the next user text tries to pick a member again.
      s->subtag.store(0);
      LogWarnMessage(Sprintf("[%s]无法选取可用的VRS算法数据通道", s->requestId));
      return;
    }
    s->exPlg->ConfigInnerPlug(member);
    std::string dataCh;
    {
      std::lock_guard lk(chMu_);
      dataCh = vrs_alg_data_channel_;
    }
    bool subscribed = false;
    {
      // One data subscription per member is enough for all positions it serves, because each reply
      // names its position by VRS id.
      std::lock_guard lk(mapMu_);
      auto it = algExSubList_.find(member);
      subscribed = it != algExSubList_.end() && !it->second.empty();
    }
    if (!subscribed) {
      auto [text, err] = s->exPlg->SubscribeEx(dataCh, member, weakCallback(&PlgQrvVrsAlgEx::onRecvAlgRaw));
      // Only a successful subscription is noted, so the next position that picks this member tries
      // again.
      if (!err && !text.empty()) {
        std::lock_guard lk(mapMu_);
        algExSubList_[member] = text;
      }
    }
  }
  const Time t = now();
  {
    std::lock_guard lk(s->mu);
    // Texts arriving at 0 s, 4 s and 11 s lead to requests at 0 s and 11 s; the one at 4 s is
    // within the 10 s gap.
    if (!s->lastRequestT.IsZero() && t.Sub(s->lastRequestT) < kRequestGap) return;
  }
  requestVrs(s);
}

void PlgQrvVrsAlgEx::requestVrs(const std::shared_ptr<PlgQrvVrsAlgExSession>& s) {
  const Time t = now();
  const std::string text = MakeGridRequestText(s->requestVrsID, t, s->lng, s->lat, s->h);
  utils::Bytes frame = MakeAPack(text);
  std::string cmdCh;
  {
    std::lock_guard lk(chMu_);
    cmdCh = vrs_alg_cmd_channelid_;
  }
  {
    std::lock_guard lk(s->mu);
    s->lastRequestRaw = Sprintf("[%s]%s", utils::DateTimeString2(t), text);
    // The time is set before sending, so a failed request also waits out the gap before it is
    // repeated.
    s->lastRequestT = t;
  }
  utils::Error err = s->exPlg->DispatchData(cmdCh, Any(s), Any(std::move(frame)), Any());
  if (err) {
    std::string w = Sprintf("[%s][%v]发送请求数据异常:%s", utils::DateTimeString2(t), s->exPlg->GetPlg(), err.Msg());
    {
      std::lock_guard lk(s->mu);
      s->lastRequestWarn = w;
    }
    LogWarnMessage(w);
  }
}

void PlgQrvVrsAlgEx::checkReleaseAlgChannel(const std::shared_ptr<PlgQrvVrsAlgExSession>& s) {
  int32_t expect = 1;
  // Goes from 1 to 0 once, so a member is given back a single time and not at all if none was
  // picked. The request id passed is the one PickOne was given.
  if (s->subtag.compare_exchange_strong(expect, 0))
    (void)vrs_algex_->ReleaseOne(s->exPlg->GetPlg(), {Any(s->requestId)});
}

// Returns the number of positions dropped; user records are not counted. An idle time of 0 or less
// turns the sweep off.
int PlgQrvVrsAlgEx::DropIdleSessions() {
  const int64_t secs = idleSecs_.load();
  if (secs <= 0) return 0;
  const utils::Duration idle = utils::kSecond * secs;
  const Time t = now();
  int dropped = 0;
  std::lock_guard lk(mapMu_);
  for (auto it = lstInReq_.begin(); it != lstInReq_.end();) {
    const auto u = it->second;  // keeps the record (and its lock) alive past the erase
    bool drop;
    {
      std::lock_guard ul(u->mu);
      // A bound user is kept however old its last text is; only a close makes the record eligible.
      drop = !u->algRequest && Older(u->lastRequestT, t, idle);
    }
    it = drop ? lstInReq_.erase(it) : std::next(it);
  }
  for (auto it = requestIdMap_.begin(); it != requestIdMap_.end();) {
    const auto s = it->second;
    bool idleNow = s->online.load() <= 0 && s->disp->Count() == 0;
    if (idleNow) {
      std::lock_guard sl(s->mu);
      // Both directions must have been quiet. With an idle time of 600 s, a last request 700 s ago
      // and a last reply 300 s ago keep the position; a reply 650 s ago lets it go.
      idleNow = Older(s->lastRequestT, t, idle) && Older(s->last_recv_vrs, t, idle);
    }
    if (!idleNow) {
      ++it;
      continue;
    }
    // Both maps must lose the session together. A reply that still arrives for it then finds no
    // session and is answered with a close.
    requestVrsIdMap_.erase(s->requestVrsID);
    it = requestIdMap_.erase(it);
    ++dropped;
  }
  return dropped;
}

// ---- replies ----

bool PlgQrvVrsAlgEx::onRecvAlgRaw(const Any& sender, const std::string& topic, const Any& subId, const Any& data,
                                  const Any&, bool&) {
  const auto* buf = data.Get<utils::Bytes>();
  if (!buf) return true;
  monitor_recv_->Delta(int64_t(buf->size()));
  std::vector<utils::Bytes> frames;
  {
    std::lock_guard lk(joinMu_);
    auto& bySender = joiners_[topic];
    // A frame may be spread over several messages, so leftover bytes are kept per topic and
    // sender; mixing two senders would break the frames of both.
    AlgPackJoiner& j = bySender[sender];
    const int64_t dropped = j.Dropped();
    frames = j.Take(std::span<const uint8_t>(buf->data(), buf->size()));
    // Dropped is a running total, so only the growth is reported: 40 before and 52 after adds 12.
    if (j.Dropped() > dropped) monitor_err_->Delta(j.Dropped() - dropped);
    // A joiner lives on only while it holds part of a frame. This erase destroys j, so it must not
    // be used below.
    if (!j.Pending()) bySender.erase(sender);
    if (bySender.empty()) joiners_.erase(topic);
  }
  // Frames are handled after joinMu_ is released, because the listeners call into other plug-ins.
  for (const utils::Bytes& f : frames) onAlgFrame(f, topic, subId);
  return true;
}

void PlgQrvVrsAlgEx::onAlgFrame(const utils::Bytes& frame, const std::string& topic, const Any& subId) {
  const utils::Bytes* buf = &frame;
  auto pack = UnPackAlgBuf(alg_pack_ver_.load(), utils::ByteSpan(buf->data(), buf->size()));
  if (!pack) {
    // The whole frame length is counted as an error when it cannot be unpacked.
    monitor_err_->Delta(int64_t(buf->size()));
    return;
  }
  auto s = FindVrsId(pack->RequestVrsID);
  if (!s) {
    sendCloseFor(pack->RequestVrsID, topic, subId);
    return;
  }
  replyTiming(*s, *pack);
  auto ref = std::make_shared<VrsPackRef>(*pack);
  // The topic travels as the second argument, where each user's listener reads it for the reply
  // packet.
  s->disp->DoDispatch(Any(s), {Any(std::static_pointer_cast<utils::Object>(ref)), Any(topic)});
}

void PlgQrvVrsAlgEx::replyTiming(PlgQrvVrsAlgExSession& s, const VrsPack& pack) {
  s.monitor_recv->Delta(int64_t(pack.RtcmBuf.size()));
  const Time t = now();
  Time last;
  {
    std::lock_guard lk(s.mu);
    last = s.last_recv_vrs;
    s.last_recv_vrs = t;
  }
  // The first reply has nothing to be measured against, so it only sets the time.
  if (last.IsZero()) return;
  const utils::Duration gap = t.Sub(last);
  // With the last reply at 10.0 s, one at 12.0 s is not traced, since the gap must exceed 2 s; one
  // at 12.5 s is, with a delay of 2.5.
  if (gap <= kReplyGapTrace || trace_o_->IsReleased()) return;
  const int64_t unix = t.UnixSec();
  trace_o_->SendTaskTopic([&](SuperValue& v) {
    v.SetKeyValue("id", s.requestId);
    v.SetKeyValue("delaysecs", gap.Seconds());
    v.SetKeyValue("t", unix);
  });
}

// Each user gets a packet of its own, built with its request id and sent to its latest channel.
// The result is ignored, so a failed delivery to one user does not affect the others.
void PlgQrvVrsAlgEx::sendUserReply(const std::shared_ptr<QrvVrsAlgExInReqSession>& u, const VrsPack& pack,
                                   const std::string& topic) {
  utils::Bytes packet = MakeUserReplyPacket(u->requestId, pack, topic);
  (void)vrs_dataex_->DispatchData(u->ReplyChannel(), Any(u), Any(std::move(packet)), Any());
}

void PlgQrvVrsAlgEx::sendCloseFor(uint32_t id, const std::string& topic, const Any& member) {
  utils::Bytes frame = MakeAPack(MakeGridCloseText(id, now()));
  // The member is the subscription id of the reply, because checkRequestData subscribed with the
  // member as id; the close therefore goes to the one that sent data for the unknown number.
  utils::Error err = plgbase::TryDispatchData(member, topic, Any(shared_from_this()), Any(std::move(frame)), Any());
  if (err) LogWarnMessage(Sprintf("投递退出消息失败:%s", err.Msg()));
}

// ---- queries and pages ----

std::shared_ptr<PlgQrvVrsAlgExSession> PlgQrvVrsAlgEx::FindPosition(const std::string& key) const {
  std::lock_guard lk(mapMu_);
  auto it = requestIdMap_.find(key);
  return it == requestIdMap_.end() ? nullptr : it->second;
}

std::shared_ptr<PlgQrvVrsAlgExSession> PlgQrvVrsAlgEx::FindVrsId(uint32_t id) const {
  std::lock_guard lk(mapMu_);
  auto it = requestVrsIdMap_.find(id);
  return it == requestVrsIdMap_.end() ? nullptr : it->second;
}

std::shared_ptr<QrvVrsAlgExInReqSession> PlgQrvVrsAlgEx::FindUserRequest(const std::string& id) const {
  std::lock_guard lk(mapMu_);
  auto it = lstInReq_.find(id);
  return it == lstInReq_.end() ? nullptr : it->second;
}

size_t PlgQrvVrsAlgEx::PositionCount() const {
  std::lock_guard lk(mapMu_);
  return requestIdMap_.size();
}

size_t PlgQrvVrsAlgEx::UserRequestCount() const {
  std::lock_guard lk(mapMu_);
  return lstInReq_.size();
}

int PlgQrvVrsAlgEx::OnlineSessionCount() const {
  const Time t = now();
  // Pointers are copied first so that mapMu_ is not held while each session is locked in turn.
  std::vector<std::shared_ptr<PlgQrvVrsAlgExSession>> all;
  {
    std::lock_guard lk(mapMu_);
    for (auto& [k, s] : requestIdMap_) all.push_back(s);
  }
  int n = 0;
  for (auto& s : all) {
    std::lock_guard lk(s->mu);
    // Online here means a reply less than 2 s ago, whatever the number of bound users.
    if (!s->last_recv_vrs.IsZero() && t.Sub(s->last_recv_vrs) < kReplyGapTrace) ++n;
  }
  return n;
}

std::string PlgQrvVrsAlgEx::StatusString() const {
  return Sprintf("recv %s\n onlinesession:%d\n ", monitor_recv_->Info(), int64_t(OnlineSessionCount()));
}

prjhttpserv::HttpResult PlgQrvVrsAlgEx::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("alg-cnt", int64_t(PositionCount()));
      v.SetKeyValue("trace-o", trace_o_->StatusString());
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, kQrvVrsAlgExType, v.AsJSONBytesEx(false, false));
      break;
    }
    case 3:
      statusSessions(rec);
      break;
    case 5:
      rec.ResponseSyncListNEx(*warnlst_);
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {
                                                {"status?type=99", "status"},
                                                {"status?type=3&delaysecs=0&online=0&searchval=", "algsession-list"},
                                            });
  }
  return {};
}

void PlgQrvVrsAlgEx::statusSessions(prjhttpserv::PlgHttpRec& rec) {
  const int online = rec.QryAsInt("online", 0);
  double delaysecs = 0;
  (void)utils::ParseFloat64(rec.QryAsString("delaysecs", "0"), delaysecs);
  const std::string search = rec.QryAsString("searchval", "");
  const Time t = now();
  std::vector<std::shared_ptr<PlgQrvVrsAlgExSession>> all;
  {
    std::lock_guard lk(mapMu_);
    for (auto& [k, s] : requestIdMap_) all.push_back(s);  // ordered by position text
  }
  auto rows = wrapper::NewSVArray();
  size_t n = 0;
  for (auto& s : all) {
    if (n >= kSessionPageMax) break;
    std::string raw;
    Time lastReq, lastRecv;
    {
      std::lock_guard lk(s->mu);
      raw = s->lastRequestRaw;
      lastReq = s->lastRequestT;
      lastRecv = s->last_recv_vrs;
    }
    // This filter goes by a request within the last 60 s, not by the user count shown in the
    // "online" column.
    if (online > 0 && Older(lastReq, t, utils::kSecond * 60)) continue;
    const double delay = lastRecv.IsZero() ? -1.0 : t.Sub(lastRecv).Seconds();
    // With delaysecs at 5, a delay of 3 is left out and one of 8 is listed. A position that never
    // got a reply shows -1.00 and passes the filter.
    if (delaysecs > 0 && !(lastRecv.IsZero() || delay > delaysecs)) continue;
    // Searches the text of the last request sent, so a position that has sent none is not found.
    if (!search.empty() && raw.find(search) == std::string::npos) continue;
    auto r = rows.AppendObject();
    // Numbered after the filters, so the sequence has no holes and the page limit counts listed
    // rows only.
    r.SetKeyValue("sn", int64_t(++n));
    r.SetKeyValue("requestid", s->requestId);
    r.SetKeyValue("last-algrequest", raw);
    r.SetKeyValue("online", std::to_string(s->online.load()));
    r.SetKeyValue("delay-secs", Sprintf("%.2f", delay));
    r.SetKeyValue("exPlg", s->exPlg->StatusString());
  }
  prjhttp::JSON2Table(rec.RespW, "algsession-list", rows.AsJSONBytesEx(false, false));
}

}  // namespace qrvcomm
