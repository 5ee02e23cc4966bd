/*
 * Keeps one shared VRS request session per position and app id, and feeds the RTCM replies to that
 * session's listeners. A session posts its request text through the plug-in to the exchange;
 * replies come back on the subscribed topic to OnRecvPacket, which finds the session by request id
 * and queues the body on its worker. There the session decodes stations and epochs and dispatches
 * them. ReloadConf must have run before replies can arrive, since it subscribes the topic and
 * creates the workers. A periodic sweep closes idle sessions.
 */
#include "ornis/qrv/vrs3/QrvVrsDataRequest.h"

#include <algorithm>
#include <exception>
#include <future>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/ListPages.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/GnssTypes.h"
#include "gnss/WObs.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/qrv/vrs3/QrvVrsSessionMap.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace qrvcomm {

using utils::Any;
using utils::Sprintf;
using utils::Time;
using wrapper::SuperValue;

namespace {

constexpr utils::Duration kSweepEvery = utils::kSecond * 30;

// The high half of each byte comes first, so 0xDA is written as "DA".
std::string HexText(const utils::Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

}  // namespace

// Builds a decoder that reports through the two callbacks. Frames 1005 and 1006 are additionally
// decoded as station records, and one that fails to decode is passed over without a report. The
// frame hook returns true in each case, and output messages are discarded by the empty function.
std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> NewVrsFeedDecoder(
    std::function<void(const gnss::GnssStation&)> onStation, std::function<void(gnss::GnssSVEpoch&)> onEpoch) {
  auto d = gnss::NewGnssSVEpochRtcmDecoder();
  d->OnSignConvert = gnss::OnSingalConvertFromRtcm;
  d->OnRtcmBuf = [onStation](uint16_t id, utils::ByteSpan frame) {
    if (id != 1005 && id != 1006) return true;
    gnss::GnssStation st;
    if (gnss::DecodeRtcm1005V1(st, frame, 24) >= 0) onStation(st);
    return true;
  };
  d->OnEpochFunc = [onEpoch](gnss::GnssSVEpoch& e, int) { onEpoch(e); };
  d->OutputMessageFunc = [](const std::string&, const std::vector<Any>&) {};
  return d;
}

// The value is built from the caller's pointer, so the record has to stay alive while the value is
// being dispatched.
Any VrsFeedStationValue(const gnss::GnssStation* st) {
  return Any(std::static_pointer_cast<utils::Object>(std::make_shared<GnssStationRef>(st)));
}

Any VrsFeedEpochValue(gnss::GnssSVEpoch* e) {
  return Any(std::static_pointer_cast<utils::Object>(std::make_shared<gnssv2::SvEpochData>(e)));
}

// Positions that print alike share a key, so differences below the ninth decimal of a degree or
// the third of the height do not open a second session. The key doubles as the request id sent to
// the exchange.
std::string VrsDataRequestKey(double lat, double lng, double h, const std::string& appId) {
  return Sprintf("%.9f,%.9f,%.3f-%s", lat, lng, h, appId);
}

// ---- session ----

QrvVrsDataRequestSession::QrvVrsDataRequestSession(std::weak_ptr<QrvVrsDataRequestPlg> owner, int32_t sn,
                                                   std::string key, double lat, double lng, double height)
    : tasksn(sn),
      requestId(std::move(key)),
      b(lat),
      l(lng),
      h(height),
      owner_(std::move(owner)),
      disp_(utils::NewDispatch(Any(requestId))) {}

// The time comes from the plug-in's own clock when it still exists, because the idle sweep
// compares against that same clock. It is read before mu_ is taken, which keeps the lock short.
void QrvVrsDataRequestSession::touch() {
  auto o = owner_.lock();
  const Time t = o ? o->Now() : Time::Now();
  std::lock_guard lk(mu_);
  lastUseT_ = t;
}

void QrvVrsDataRequestSession::PostRequest() {
  auto o = owner_.lock();
  if (!o) return;
  touch();
  // The id starts with latitude but the position field starts with longitude. For latitude 39.9,
  // longitude 116.4, height 50 and app id x the text is
  // "39.900000000,116.400000000,50.000-x;1;116.400000000,39.900000000,50.000;vrs-data-x", the four
  // fields that ParseAlgInReq splits at the semicolons.
  const std::string text = Sprintf("%s;1;%s;%s", requestId, Sprintf("%.9f,%.9f,%.3f", l, b, h), o->RecvTopic());
  o->postInReq(text, Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
}

void QrvVrsDataRequestSession::AddListener(const Any& id, utils::Listener_CallBack cb) {
  disp_->AddListener(id, std::move(cb));
  touch();
}

bool QrvVrsDataRequestSession::RemoveListener(const Any& id) {
  // touched first, so that a sweep never sees no listener with an old use
  touch();
  return disp_->RemoveListener(id);
}

double QrvVrsDataRequestSession::RtcmDelaySecs() const {
  std::lock_guard lk(mu_);
  return VrsDelaySecs(lastRtcmT_);
}

// Each getter takes mu_ for itself, so the values of one row may come from slightly different
// moments.
void QrvVrsDataRequestSession::FillJsonStatus(SuperValue& v) const {
  v.SetKeyValue("id", requestId);
  v.SetKeyValue("rtcm-info", NaviInfo());
  v.SetKeyValue("rtcm-delay-secs", Sprintf("%.2f", RtcmDelaySecs()));
  v.SetKeyValue("alginfo", LastAlgInfo());
  v.SetKeyValue("disp-cnt", int64_t(ListenerCount()));
}

std::string QrvVrsDataRequestSession::NaviInfo() const {
  std::lock_guard lk(mu_);
  return naviInfo_;
}
std::string QrvVrsDataRequestSession::LastAlgInfo() const {
  std::lock_guard lk(mu_);
  return lastAlgInfo_;
}
std::string QrvVrsDataRequestSession::RecvChannel() const {
  std::lock_guard lk(mu_);
  return recvchannel_;
}
gnss::GnssStation QrvVrsDataRequestSession::Station() const {
  std::lock_guard lk(mu_);
  return sta1005_;
}
utils::Time QrvVrsDataRequestSession::LastUseT() const {
  std::lock_guard lk(mu_);
  return lastUseT_;
}
size_t QrvVrsDataRequestSession::CacheSize() const {
  std::lock_guard lk(mu_);
  return cacheSize_;
}

void QrvVrsDataRequestSession::call(const Any& value) {
  disp_->DoDispatch(Any(std::static_pointer_cast<utils::Object>(shared_from_this())), {value});
}

void QrvVrsDataRequestSession::onRecvVrsData(const utils::Bytes& body, const std::string& alg,
                                             const std::string& channel) {
  // workMu_ covers the decoder and cacheBuf_ for the whole call, while mu_ is taken briefly for
  // the fields the getters read. The work lock matters when the worker count changes: the old
  // worker may still be busy with this session while a new one starts on its next body.
  std::lock_guard work(workMu_);
  {
    std::lock_guard lk(mu_);
    // Stored before decoding, since onEpoch attaches these two texts to the epochs that come out
    // of this body.
    lastAlgInfo_ = alg;
    recvchannel_ = channel;
  }
  if (!epochDe_)
    epochDe_ = NewVrsFeedDecoder([this](const gnss::GnssStation& st) { onStation(st); },
                                 [this](gnss::GnssSVEpoch& e) { onEpoch(e); });
  // The cache serves the error log alone; the decoder is fed from body, so clearing it loses no
  // data for decoding. The test comes before the append, so the size can pass the limit by up to
  // one body.
  if (cacheBuf_.size() > kDataRequestCacheMax) cacheBuf_.clear();
  cacheBuf_.insert(cacheBuf_.end(), body.begin(), body.end());
  {
    std::lock_guard lk(mu_);
    cacheSize_ = cacheBuf_.size();
  }
  epochDe_->InputBuf(utils::ByteSpan(body.data(), body.size()));
}

void QrvVrsDataRequestSession::onStation(const gnss::GnssStation& st) {
  {
    std::lock_guard lk(mu_);
    sta1005_ = st;
  }
  // listeners copy what they keep; the record handed out is the call's own
  try {
    // mu_ is already released here, so a listener may call the session's getters. An exception
    // thrown by a listener ends in the log with the cached bytes and does not reach the decoder.
    call(VrsFeedStationValue(&st));
  } catch (const std::exception& e) {
    if (auto o = owner_.lock())
      o->Messages().LogMsg(Sprintf("[%s]err:%s, cache:%s", requestId, e.what(), HexText(cacheBuf_)));
  }
}

void QrvVrsDataRequestSession::onEpoch(gnss::GnssSVEpoch& e) {
  auto o = owner_.lock();
  try {
    const Time t = e.GetGpsTime(Time());
    std::string alg, ch;
    {
      std::lock_guard lk(mu_);
      lastRtcmT_ = t;
      naviInfo_ = e.StatSatNum();
      alg = lastAlgInfo_;
      ch = recvchannel_;
    }
    // Listeners find the engine summary first and the receive channel second in the tag. Both are
    // copies made under the lock, so the dispatch runs without it.
    e.Tag = Any(utils::AnyList{Any(alg), Any(ch)});
    call(VrsFeedEpochValue(&e));
  } catch (const std::exception& ex) {
    if (o) o->Messages().LogMsg(Sprintf("[%s]err:%s, cache:%s", requestId, ex.what(), HexText(cacheBuf_)));
  }
  // This also runs after an exception, so the next error log starts with bytes that came after
  // this epoch.
  cacheBuf_.clear();
  std::lock_guard lk(mu_);
  cacheSize_ = 0;
}

// ---- plug-in ----

QrvVrsDataRequestPlg::QrvVrsDataRequestPlg() : msglst_(utils::NewSyncCycleList<>()) { msglst_->ConfigMaxSize(1024); }

QrvVrsDataRequestPlg::~QrvVrsDataRequestPlg() {
  std::vector<std::shared_ptr<utils::ChanTask>> old;
  {
    std::lock_guard lk(taskMu_);
    old.swap(syncTasklst_);
  }
  // a stop waits for the running item, which may ask for its worker
  for (auto& t : old) t->Stop();
}

std::pair<Any, utils::Error> CreateQrvVrsDataRequestPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<QrvVrsDataRequestPlg>(args);
}

void QrvVrsDataRequestPlg::LogInfoMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), false, text);
}
void QrvVrsDataRequestPlg::LogWarnMessage(const std::string& text) {
  prjhttp::LogToListAndProcess(*msglst_, GetPlugID(), true, text);
}

std::string QrvVrsDataRequestPlg::RequestAppId() const {
  std::lock_guard lk(stMu_);
  return requestAppID_;
}
std::string QrvVrsDataRequestPlg::RecvTopic() const {
  std::lock_guard lk(stMu_);
  return vrsRecvTopic_;
}
std::string QrvVrsDataRequestPlg::LastDeWarn() const {
  std::lock_guard lk(stMu_);
  return lastDeWarn_;
}

// Calls are serialised by confMu_, and an empty conf changes nothing. The order matters: the app
// id gives the topic, the exchange settings give its prefix, and the subscription needs both.
utils::Error QrvVrsDataRequestPlg::ReloadConf(SuperValue conf) {
  if (!conf) return {};
  std::lock_guard cl(confMu_);
  std::weak_ptr<QrvVrsDataRequestPlg> weak = std::static_pointer_cast<QrvVrsDataRequestPlg>(shared_from_this());
  // One-time setup sits here because shared_from_this works only once a shared_ptr owns the
  // object, which is not yet so in the constructor. The sweep holds a weak pointer, so it does not
  // keep the plug-in alive.
  if (!configured_) {
    configured_ = true;
    vrsEx_->ConfigOwnerPlug(Any(shared_from_this()));
    patrolKey_ = Sprintf("qrv.vrs.data.request.%d", int64_t(CheckDNA()));
    StartIdleSweep(patrolKey_, GetPlugID() + "-idle", kSweepEvery, [weak] {
      if (auto s = weak.lock()) (void)s->DropIdleSessions();
    });
  }

  // the id ends up inside ";"-separated request texts and packet header lines
  const std::string app = conf.StringByName("requestappid", "");
  // A refused id returns before any setting of this conf is applied, so the former id, topic and
  // workers stay in use.
  if (app.find_first_of(";\r\n") != std::string::npos) {
    const std::string w = Sprintf("requestappid[%s]不能包含分号或换行", app);
    LogWarnMessage(w);
    return utils::NewError(w);
  }
  std::string topic;
  {
    std::lock_guard lk(stMu_);
    requestAppID_ = app;
    vrsRecvTopic_ = "vrs-data-" + app;
    topic = vrsRecvTopic_;
  }
  // Has to come before the full topic name is built, as it may change the prefix. Settings that
  // are absent from the conf keep their present value.
  if (conf.Exists("vrs-ex")) (void)vrsEx_->ReloadConf(conf.ValueByName("vrs-ex"));
  if (conf.Exists("session-idle-secs")) idleSecs_.store(conf.AsInt64("session-idle-secs", kDataRequestDefaultIdleSecs));

  const std::string full = vrsEx_->TopicPrefix() + topic;
  if (full != subscribedTopic_) {
    const Any subId(vrsEx_);
    if (!subscribedTopic_.empty()) vrsEx_->UnSubscribeEx(subscribedTopic_, subId);
    // Left empty if the new subscription fails, so the next reload sees a difference and tries
    // again even with the same conf.
    subscribedTopic_.clear();
    auto [made, err] = vrsEx_->SubscribeEx(
        topic, subId,
        [weak](const Any& sender, const std::string& t, const Any& id, const Any& data, const Any& tag, bool& stop) {
          auto self = weak.lock();
          return self ? self->OnRecvPacket(sender, t, id, data, tag, stop) : false;
        });
    if (err)
      LogWarnMessage(Sprintf("订阅[%s]失败:%s", full, err.Msg()));
    else
      subscribedTopic_ = made;
  }

  // without a worker no reply could ever be handled: at least one
  const int n = std::max<int>(1, int(conf.AsInt("task-n", 0)));
  // With an unchanged count the workers and the items queued on them are left alone.
  if (n != taskn_.load()) {
    std::vector<std::shared_ptr<utils::ChanTask>> old;
    {
      std::lock_guard lk(taskMu_);
      old.swap(syncTasklst_);
      for (int i = 0; i < n; ++i) syncTasklst_.push_back(utils::NewChanTask(kDataRequestQueueCap));
      taskn_.store(n);
    }
    // outside the lock: a stop waits for the running item
    for (auto& t : old) t->Stop();
    // The cached worker of each session has been stopped by now. Dropping it lets workerFor pick
    // one from the new list, spread by the new count.
    reqlst_.Range([](const std::string&, const VrsDataRequestSessionPtr& s) {
      std::lock_guard lk(s->mu_);
      s->task_.reset();
      return true;
    });
  }
  return {};
}

std::pair<Any, utils::Error> QrvVrsDataRequestPlg::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return plgcore::NotifyReloadOrClose(*this, kind, arg);
}

utils::Error QrvVrsDataRequestPlg::Close() {
  // A repeated close returns here, so the unsubscribe and the base class close are not run again.
  if (ReleaseFlag() != 0) return {};
  {
    std::lock_guard cl(confMu_);
    if (!subscribedTopic_.empty()) vrsEx_->UnSubscribeEx(subscribedTopic_, Any(vrsEx_));
    subscribedTopic_.clear();
    if (!patrolKey_.empty()) utils::DefaultPatrolTask().DelTask(Any(patrolKey_));
  }
  return PlgBase::Close();
}

// The session is created on the first request for a key and shared afterwards. A changed app id
// changes the key, so the same position then gets a new session beside the old one. The final
// touch also restarts the idle time of a session that was found.
VrsDataRequestSessionPtr QrvVrsDataRequestPlg::CheckGetSession(double lat, double lng, double h) {
  const std::string key = VrsDataRequestKey(lat, lng, h, RequestAppId());
  std::weak_ptr<QrvVrsDataRequestPlg> weak = std::static_pointer_cast<QrvVrsDataRequestPlg>(shared_from_this());
  auto s = reqlst_.LoadOrStoreFunc(key, [&] {
    return std::make_shared<QrvVrsDataRequestSession>(weak, tasksn_.fetch_add(1) + 1, key, lat, lng, h);
  });
  s->touch();
  return s;
}

VrsDataRequestSessionPtr QrvVrsDataRequestPlg::FindSession(const std::string& key) const {
  return reqlst_.Get(key, nullptr);
}

void QrvVrsDataRequestPlg::postInReq(const std::string& text, const Any& sender) {
  if (IsRelease()) return;
  Any target = vrsEx_->CheckGetPlug();
  if (target.IsNone()) return;  // no exchange yet: the next GGA tries again
  // exactly the configured topic: the prefix belongs to the reply side
  (void)plgbase::TryDispatchData(target, vrsEx_->TaskTopic(), sender, Any(text), Any());
}

// A session keeps its worker, so its bodies queue up on one worker instead of being spread over
// several. The first choice goes by serial number: number 7 with 3 workers gets index 1. The
// unsigned cast keeps the index in range should the number turn negative. Locks are taken as
// s.mu_, then taskMu_; code that needs both must keep that order. The result is null when there
// are no workers, as after destruction has begun.
std::shared_ptr<utils::ChanTask> QrvVrsDataRequestPlg::workerFor(QrvVrsDataRequestSession& s) {
  std::lock_guard sl(s.mu_);
  if (s.task_ && !s.task_->Terminated()) return s.task_;
  std::lock_guard lk(taskMu_);
  if (syncTasklst_.empty()) return nullptr;
  s.task_ = syncTasklst_[size_t(uint32_t(s.tasksn) % syncTasklst_.size())];
  return s.task_;
}

// Runs on the sender's side and leaves RTCM decoding to the worker. Data that is not bytes, does
// not unpack, has no request id or belongs to no known session is dropped, and the answer is still
// true, so such a packet does not look like a failed delivery.
bool QrvVrsDataRequestPlg::OnRecvPacket(const Any&, const std::string&, const Any&, const Any& data, const Any&,
                                        bool&) {
  const auto* buf = data.Get<utils::Bytes>();
  if (!buf || IsRelease()) return true;
  std::string requestid, alg, channel;
  auto body = std::make_shared<utils::Bytes>();
  {
    // One unpacker is shared by all incoming packets, so it is reset and read under packMu_. The
    // heads and the body are copied out before the lock is released, as the next packet overwrites
    // them.
    std::lock_guard lk(packMu_);
    if (!packDe_) packDe_ = utils::NewDataPacakageDecode();
    packDe_->ResetBuf();
    if (utils::Error err = packDe_->DecodeFromBuf(std::span<const uint8_t>(buf->data(), buf->size()))) {
      std::lock_guard sl(stMu_);
      lastDeWarn_ = Sprintf("[%s]解码异常:%s", utils::NowString(), err.Msg());
      return true;
    }
    requestid = packDe_->GetHead("requestid", "");
    alg = packDe_->GetHead("alg", "");
    channel = packDe_->GetHead("recvchannel", "");
    *body = packDe_->GetBodyBufCopy();
  }
  if (requestid.empty()) return true;
  auto s = FindSession(requestid);
  if (!s) return true;
  auto task = workerFor(*s);
  if (!task) return true;
  // The queued item holds the session weakly, so a session dropped in the meantime is not kept
  // alive by its backlog and the body is skipped.
  std::weak_ptr<QrvVrsDataRequestSession> ws = s;
  task->PushTask([ws, body, alg, channel](const utils::AnyList&) {
    if (auto sp = ws.lock()) sp->onRecvVrsData(*body, alg, channel);
  });
  return true;
}

int QrvVrsDataRequestPlg::DropIdleSessions() {
  return DropIdleFromMap<VrsDataRequestSessionPtr>(reqlst_, idleSecs_.load(), Now(), [this](const auto& s) {
    // the exchange unbinds the user request and frees its member
    postInReq(s->requestId + ";0", Any(std::static_pointer_cast<utils::Object>(s)));
    LogInfoMessage(Sprintf("[%s]空闲超时, 关闭请求", s->requestId));
  });
}

// Puts a marker on each worker and waits until the markers have run. The list is copied first, so
// taskMu_ is not held while waiting and running items can still ask for their worker.
bool QrvVrsDataRequestPlg::WaitWorkers(utils::Duration timeout) {
  std::vector<std::shared_ptr<utils::ChanTask>> tasks;
  {
    std::lock_guard lk(taskMu_);
    tasks = syncTasklst_;
  }
  std::vector<std::future<void>> futs;
  for (auto& t : tasks) {
    // Shared ownership keeps the promise valid for a marker that runs after this function has
    // timed out and returned.
    auto done = std::make_shared<std::promise<void>>();
    futs.push_back(done->get_future());
    t->PushTask([done](const utils::AnyList&) { done->set_value(); });
  }
  // One deadline serves all workers: with a timeout of 5 s and 4 workers the whole wait is bounded
  // by 5 s, not 20.
  const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout.Nanoseconds());
  for (auto& f : futs)
    if (f.wait_until(until) != std::future_status::ready) return false;
  return true;
}

// ---- pages ----

prjhttpserv::HttpResult QrvVrsDataRequestPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  // A missing type reads as 0 and so leads to the link index, as does an unknown one.
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      v.SetKeyValue("appid", RequestAppId());
      v.SetKeyValue("reqlstcnt", int64_t(SessionCount()));
      v.SetKeyValue("GnssWObs_create_cnt", int64_t(gnss::GnssWObsCreateCnt.load()));
      v.SetKeyValue("GnssWObsEpoch_create_cnt", int64_t(gnss::GnssWObsEpochCreateCnt.load()));
      v.SetKeyValue("WObsEpochRtcmDecoder_create_cnt", int64_t(gnss::WObsEpochRtcmDecoderCreateCnt.load()));
      v.SetKeyValue("decode-warn", LastDeWarn());
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, kQrvVrsDataRequestType, v.AsJSONBytesEx(false, false));
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1:
      ReplySessionList(rec, reqlst_, -1);
      break;
    default:
      prjhttp::ResponseLinkIndex(rec.RespW, {
                                                {"status?type=99", "status"},
                                                {"status?type=98&n=100&searchval=", "msglist"},
                                                {"status?type=1&searchval=", "request-lst"},
                                            });
  }
  return {};
}

}  // namespace qrvcomm
