/*
 * Watches the RTCM 3 stream of one station: DispatchData assembles frames, onFrame sorts them, and
 * onEpoch handles finished MSM epochs. SNR text, sky plot and position go into the station record
 * and out as status messages. The position comes from 1005/1006 messages through step1005 or,
 * until one is accepted, from a web service through sppCheck and innerDoSingleSPP; skyCheck needs
 * a position for its own request. Both web requests run in worker tasks that hold the plugin
 * weakly. dmu_ serialises input, mu_ guards settings and times, and the record has its own mutex.
 */
#include <chrono>
#include <cmath>

#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "gnss/GnssStation.h"
#include "gnss/RtcmDispatch.h"
#include "ornis/gnss/GnssToolsText.h"
#include "ornis/gnss/PlgGnssAnalyzers.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/StrUtils.h"

namespace gnsstools {

namespace {
utils::Time now() { return utils::Time::Now(); }
std::string ymdhms(const utils::Time& t) { return utils::DateTimeString2(t); }
// a JSON member as a number: numbers, or texts that read as one
double jsonNumber(const SuperValue& v, const char* key) {
  // A missing or unreadable member gives 0, which innerDoSingleSPP takes as no position.
  if (!v.Exists(key)) return 0;
  double d = 0;
  if (ReadNumber(utils::TrimSpaceCRLF(v.StringByName(key, "")), d)) return d;
  return 0;
}
void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder
  // itself cannot loop forever.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}
// Shared by all analyzers in the process and counted atomically, so two warning files never get
// the same number in one run.
std::atomic<int64_t> gEpochWarnN{0};
}  // namespace

// Builds the frame and epoch assemblers on the first call; a set raw pointer means both exist.
// Later calls return at once and discard the callbacks they were given.
void MakeAssemblers(const std::string& id, std::unique_ptr<gnss::Rtcm3RawBuf>& raw,
                    std::unique_ptr<gnss::RtcmMsmEpochInput>& epochs, gnss::Rtcm3RawBuf::FrameFunc onFrame,
                    std::function<void(std::shared_ptr<gnss::RtcmMsmEpoch>)> onEpoch) {
  if (raw) return;
  raw = std::make_unique<gnss::Rtcm3RawBuf>(true, true);
  raw->Id = id;
  raw->OnRtcmBuf = std::move(onFrame);
  epochs = std::make_unique<gnss::RtcmMsmEpochInput>();
  epochs->OnRtcmMsmEpochEnd = std::move(onEpoch);
}

// Has three outcomes: null when the frame is no MSM, a bare message with *failed set when decoding
// broke off, and a complete one. Only the last has its SNR, time and raw bytes filled in, so
// callers must look at failed before using the message.
std::shared_ptr<gnss::RtcmMsm> DecodeFrameMsm(utils::ByteSpan frame, bool* failed) {
  auto [m, r] = gnss::DecodeRtcmMsm(frame, 24);
  if (failed) *failed = m && r < 0;
  if (!m) return nullptr;
  std::shared_ptr<gnss::RtcmMsm> msm(std::move(m));
  if (r < 0) return msm;
  msm->Proc4SNR([](const std::string&) {});
  msm->MsmTime = msm->Header->DecodeTime(utils::Time());
  // The span does not own its bytes; the copy lets the message outlive the input buffer.
  msm->RawBuf.assign(frame.begin(), frame.end());
  return msm;
}

// orEqual decides the exact limit: with secs = 10, a gap of exactly 10 s passes when it is true
// and fails when it is false.
bool ProjGNSSRTCMAnalyzerPlug::passed(const utils::Time& last, int64_t secs, bool orEqual) {
  const int64_t ns = now().Sub(last).Nanoseconds();
  return orEqual ? ns >= secs * 1000000000LL : ns > secs * 1000000000LL;
}

void ProjGNSSRTCMAnalyzerPlug::warn(const std::string& text) { utils::Log().WarnTypef(PlugId(), "%s", text); }

DCNtripSvrPojoPtr ProjGNSSRTCMAnalyzerPlug::Pojo() {
  // The caller gets a shared pointer of its own, so the record stays alive even if ReloadConf
  // drops dcPojo_ meanwhile.
  std::lock_guard lk(mu_);
  return dcPojo_;
}

// Looks the station record up in the configured data centre. The IDs are copied first so that mu_
// is not held during the calls into the other plugin, and it is taken again only to store the
// result.
bool ProjGNSSRTCMAnalyzerPlug::checkFindNtripSvrPojo() {
  std::string dc, pid;
  {
    std::lock_guard lk(mu_);
    dc = dc_id_;
    pid = dc_pojo_id_;
  }
  if (dc.empty()) return false;
  auto* g = plgbase::FindPluginByID(dc).Probe<IGetNtripDC>();
  if (!g) return false;
  auto center = g->GetNtripDC();
  if (!center) return false;
  auto rec = center->CheckGetPojo(pid);
  std::lock_guard lk(mu_);
  // Stored even when null: a centre that no longer gives the record clears the old one.
  dcPojo_ = rec;
  return rec != nullptr;
}

// Tries one lookup when no record is held, so a data centre that starts later is still found. The
// result can be null.
DCNtripSvrPojoPtr ProjGNSSRTCMAnalyzerPlug::pojoOrLookup() {
  if (auto p = Pojo()) return p;
  (void)checkFindNtripSvrPojo();
  return Pojo();
}

// The record's position comes first if its x is set, then the configured one or what step1005 kept
// for want of a record. The two mutexes are taken one after the other, not nested. An x of 0 means
// no position is known.
gis::Xyz ProjGNSSRTCMAnalyzerPlug::GetDCXyz() {
  if (auto p = Pojo()) {
    std::lock_guard lk(p->mu);
    if (p->x != 0) return {p->x, p->y, p->z};
  }
  std::lock_guard lk(mu_);
  return {dc_x_, dc_y_, dc_z_};
}

std::string ProjGNSSRTCMAnalyzerPlug::ConfWarning() {
  std::lock_guard lk(mu_);
  return confwarning_;
}
std::string ProjGNSSRTCMAnalyzerPlug::LastSppHint() {
  std::lock_guard lk(mu_);
  return lastSppHintInfo_;
}
std::string ProjGNSSRTCMAnalyzerPlug::LastSkyPlotResult() {
  std::lock_guard lk(mu_);
  return lastSkyPlotResult_;
}
std::string ProjGNSSRTCMAnalyzerPlug::LastSkyPlotWarning() {
  std::lock_guard lk(mu_);
  return last_skyplot_warning_;
}

Error ProjGNSSRTCMAnalyzerPlug::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  // each "...-sec" key: present gives at least 10 s, absent leaves it
  auto secs = [&](const char* key, std::atomic<int64_t>& field) {
    if (conf.Exists(key)) field.store(std::max<int64_t>(10, conf.AsInt64(key, 0)));
  };
  bool changed = false;
  {
    std::lock_guard lk(mu_);
    if (conf.Exists("dc")) {
      std::string v = conf.StringByName("dc", "");
      // An ID that is given again unchanged does not count, so reloading the same configuration
      // keeps the record and its data.
      changed |= v != dc_id_;
      dc_id_ = v;
    }
    if (conf.Exists("warningFileDir")) warningFileDir_ = conf.StringByName("warningFileDir", "");
    if (conf.Exists("dc-pid")) {
      std::string v = conf.StringByName("dc-pid", "");
      changed |= v != dc_pojo_id_;
      dc_pojo_id_ = v;
    }
    // Dropped before the lookup, so a failed lookup cannot leave results going to the former
    // station's record.
    if (changed) dcPojo_.reset();
  }
  // The lookup runs outside mu_ because checkFindNtripSvrPojo locks it itself.
  if (changed) {
    if (!checkFindNtripSvrPojo()) {
      std::lock_guard lk(mu_);
      utils::Log().WarnTypef(PlugId(), "[%s][%s]未能获取dcPojo对象", dc_id_, dc_pojo_id_);
    }
  } else {
    std::lock_guard lk(mu_);
    if (!dcPojo_) {
      // a record of its own, in no data centre
      dcPojo_ = std::make_shared<DCNtripSvrPojo>();
      dcPojo_->id = dc_pojo_id_;
      (void)dcPojo_->ReloadConf();
    }
  }
  {
    std::lock_guard lk(mu_);
    if (conf.Exists("dc-xyz")) {
      dc_xyz_raw_ = conf.StringByName("dc-xyz", "");
      if (dc_xyz_raw_.empty()) {
        // Zero is the value the other methods read as no position, so an empty text removes the
        // configured one.
        dc_x_ = dc_y_ = dc_z_ = 0;
      } else {
        XyzText t = ParseXyzText(dc_xyz_raw_);
        dc_x_ = t.x;
        dc_y_ = t.y;
        dc_z_ = t.z;
        // The pieces are listed in the warning so that the status page shows how the text was
        // split.
        if (!t.ok) {
          std::string parts;
          for (const auto& p : t.parts) parts += (parts.empty() ? "" : " ") + p;
          confwarning_ = utils::Sprintf("[%s]xyz数据(%s)解析异常[%s], 用空格分割三个浮点数", utils::NowString(),
                                        dc_xyz_raw_, "[" + parts + "]");
        }
      }
    }
    if (conf.Exists("rtcm-posi")) rtcm_posi_flag_ = int(conf.AsInt64("rtcm-posi", 0));
    secs("rtcm-posi-min-interval-sec", rtcm_posi_interval_);
    if (conf.Exists("spp-url")) spp_url_ = conf.StringByName("spp-url", "");
    if (conf.Exists("snr-type")) snrType_ = int(conf.AsInt64("snr-type", 0));
    secs("spp-min-interval-sec", spp_interval_);
    if (conf.Exists("skyplot-url")) {
      skyplot_url_ = conf.StringByName("skyplot-url", "");
      // The channel name must match the one onEpoch posts to, or the limit would not apply to
      // those requests.
      if (!skyplot_url_.empty()) utils::DefaultWorkers().ConfigChannelMaxWorkNum(Any(std::string("skyplot_req")), 100);
    }
    secs("skyplot-min-interval-sec", skyplot_interval_);
    secs("snr-interval-sec", snrInterval_);
  }
  (void)ReloadStatusOConf(conf, [] {}, nullptr, nullptr);
  // The callback is built on a weak pointer, so the input does not keep a released plugin alive.
  auto cb = plgbasev0::CallbackAny(plgbasev0::DispatchCallback<ProjGNSSRTCMAnalyzerPlug>(weak_from_this()));
  CheckMakeInputExSubId(cb);
  (void)ReloadInputConf(conf, cb);
  return Error();
}

std::pair<Any, Error> ProjGNSSRTCMAnalyzerPlug::OnObjectNotify(const Any&, int kind, const Any& arg) {
  // release sets the flag (ending the status tick) and drops the input
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, nullptr);
}

// Sends a status message with the common keys first and then those added by fill, which may be
// empty. The id is read beforehand, so the record's mutex is free again while the message is
// built; without a record the id is an empty text.
void ProjGNSSRTCMAnalyzerPlug::sendStatus(const std::string& type, const std::function<void(SuperValue&)>& fill) {
  std::string id;
  if (auto p = Pojo()) {
    std::lock_guard lk(p->mu);
    id = p->id;
  }
  const std::string plugid = PlugId();
  SendStatusFunc([&](SuperValue& v) {
    v.SetKeyValue("plugid", plugid);
    v.SetKeyValue("uuid", plgbase::AppUUID());
    v.SetKeyValue("type", type);
    v.SetKeyValue("id", id);
    if (fill) fill(v);
  });
}

Error ProjGNSSRTCMAnalyzerPlug::DispatchData(const std::string&, const Any&, const Any& data, const Any&) {
  const auto* b = data.Get<utils::Bytes>();
  // Data of another type is ignored without an error.
  if (!b) return Error();
  // Covers the making of the assemblers and the feeding, so frames of two deliveries cannot mix in
  // them.
  std::lock_guard dl(dmu_);
  MakeAssemblers(
      PlugId(), rtcmRaw_, epochlst_, [this](utils::ByteSpan f) { onFrame(f, rtcmRaw_->SharedBuf()); },
      [this](std::shared_ptr<gnss::RtcmMsmEpoch> e) { onEpoch(std::move(e)); });
  rtcmRaw_->InputBlockBuf(utils::ByteSpan(b->data(), b->size()));
  return Error();
}

void ProjGNSSRTCMAnalyzerPlug::onFrame(utils::ByteSpan frame, const std::shared_ptr<std::vector<uint8_t>>&) {
  bool failed = false;
  // Only fully decoded messages reach the epoch assembler, which reports a finished epoch to
  // onEpoch.
  if (auto msm = DecodeFrameMsm(frame, &failed); msm && !failed) epochlst_->InputMsm(msm);
  // A frame too short to hold the number gets 0, which matches neither branch below.
  const int id = frame.size() >= 6 ? int(utils::GetBitU64(frame, 24, 12)) : 0;
  if (id >= 1070 && id <= 1229) {
    bool none;
    {
      std::lock_guard lk(mu_);
      // Once step1005 has accepted a station message this time is set, and no further frames go to
      // the SPP service.
      none = last_rtcm_posi_t_.IsZero();
    }
    if (none) sppCheck(frame);
  } else if (id == 1005 || id == 1006) {
    int flag;
    {
      std::lock_guard lk(mu_);
      flag = rtcm_posi_flag_;
    }
    // With flag 1, station messages are always followed; otherwise they count only while no
    // position is known.
    if (flag == 1 || GetDCXyz().X == 0) step1005(frame);
  }
}

void ProjGNSSRTCMAnalyzerPlug::onEpoch(std::shared_ptr<gnss::RtcmMsmEpoch> e) {
  if (!e) return;
  bool sky = false;
  {
    std::lock_guard lk(mu_);
    lastEpochRtcmT_ = e->EpochTime;
    // Test and update happen under one lock, so a slot is used once. The interval runs from the
    // posting, not from the reply, so a slow service does not stretch it.
    if (!skyplot_url_.empty() && passed(last_skyplot_t_, skyplot_interval_.load(), true)) {
      last_skyplot_t_ = now();
      sky = true;
    }
  }
  if (sky) {
    // The queued task holds the plugin weakly and the epoch strongly: if the plugin is gone by
    // then, the task does nothing.
    std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
    (void)utils::DefaultWorkers().PostTaskFunc(Any(std::string("skyplot_req")), [weak, e] {
      if (auto p = std::static_pointer_cast<ProjGNSSRTCMAnalyzerPlug>(weak.lock())) p->skyCheck(e);
    });
  }
  auto rec = pojoOrLookup();
  // Without a record the SNR is neither stored nor sent; the sky plot request above is already
  // posted by then.
  if (!rec) return;
  int type;
  {
    std::lock_guard lk(mu_);
    type = snrType_;
  }
  std::string snr = type == 2 ? e->ToJSONSNRString() : e->ToSimpleSNRString();
  {
    std::lock_guard lk(rec->mu);
    rec->snr = snr;
  }
  bool due = false;
  {
    std::lock_guard lk(mu_);
    // The SNR is stored with each epoch, but sent only when its interval is over.
    if (snrInterval_.load() > 0 && passed(lastSnrT_, snrInterval_.load(), false)) {
      lastSnrT_ = now();
      due = true;
    }
  }
  if (due) sendStatus("snr", [&](SuperValue& v) { v.SetKeyValue("data", snr); });
}

// Takes the station position from a 1005 or 1006 message, at most once per interval. The time is
// set only after a successful decode with a record at hand, so a bad frame does not use up the
// interval.
void ProjGNSSRTCMAnalyzerPlug::step1005(utils::ByteSpan frame) {
  {
    std::lock_guard lk(mu_);
    if (!last_rtcm_posi_t_.IsZero() && !passed(last_rtcm_posi_t_, rtcm_posi_interval_.load(), true)) return;
  }
  gnss::GnssStation st;
  // Bit 36 is where the content starts: 24 bits of frame header plus 12 of message number.
  if (gnss::DecodeRtcm1005(st, frame, 36) < 0) return;
  // The stored values are rounded the same way, so the exact comparison below reacts to a moved
  // position and not to noise in the last digits.
  const double x = utils::Round64(st.Pos[0], 5), y = utils::Round64(st.Pos[1], 5), z = utils::Round64(st.Pos[2], 5);
  auto rec = pojoOrLookup();
  if (!rec) {
    std::lock_guard lk(mu_);
    // With no record, the first position is kept as a fallback for GetDCXyz; a configured one is
    // not overwritten.
    if (dc_x_ == 0) {
      dc_x_ = x;
      dc_y_ = y;
      dc_z_ = z;
    }
    return;
  }
  const gis::Llh llh = gis::EcefXyz2PosiLatLngH(x, y, z);
  {
    std::lock_guard lk(rec->mu);
    if (x != rec->x || y != rec->y || z != rec->z) {
      warn(utils::Sprintf("[%s]坐标改变:xyz(%.6f, %.6f, %.6f) -> (%.6f, %.6f, %.6f, (lng, lat, h: %.5f, %.5f, %.5f))",
                          rec->id, rec->x, rec->y, rec->z, x, y, z, llh.Lng, llh.Lat, llh.H));
      // A change is logged in any case but stored only up to level 1: a record at level 2 keeps
      // its position. Setting level 1 also makes sppCheck stop for this station.
      if (rec->posi_lvl <= 1 && x != 0 && y != 0 && z != 0) {
        rec->posi_lvl = 1;
        rec->x = x;
        rec->y = y;
        rec->z = z;
      }
    }
    // Marks that a station message was received, even if the position did not change.
    rec->last_posi_1005_t = now();
  }
  {
    std::lock_guard lk(mu_);
    last_rtcm_posi_t_ = now();
  }
  sendStatus("posi-1005", [&](SuperValue& v) {
    v.SetKeyValue("x", x);
    v.SetKeyValue("y", y);
    v.SetKeyValue("z", z);
    v.SetKeyValue("lng", llh.Lng);
    v.SetKeyValue("lat", llh.Lat);
    v.SetKeyValue("h", llh.H);
  });
}

// Collects frames for single point positioning while the record has level 0 and no station message
// has set a position. The interval is tested here to spare needless tasks and again in the task,
// which decides.
void ProjGNSSRTCMAnalyzerPlug::sppCheck(utils::ByteSpan frame) {
  DCNtripSvrPojoPtr rec;
  {
    std::lock_guard lk(mu_);
    if (spp_url_.empty() || !dcPojo_) return;
    rec = dcPojo_;
  }
  bool zero;
  {
    std::lock_guard lk(rec->mu);
    if (rec->posi_lvl > 0) return;
    zero = rec->x == 0 || rec->y == 0 || rec->z == 0;
  }
  {
    std::lock_guard lk(mu_);
    cache_made_ = true;
    // With no position at all the test is skipped, so frames are gathered early; the task still
    // keeps the interval.
    if (!zero && !passed(last_spp_t_, spp_interval_.load(), false)) return;
  }
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  // The frame's bytes are copied because the span may be gone when the task runs.
  std::string f(reinterpret_cast<const char*>(frame.data()), frame.size());
  (void)utils::DefaultWorkers().PostTaskFunc(Any(std::static_pointer_cast<utils::Object>(rec)), [weak, rec, f] {
    auto p = std::static_pointer_cast<ProjGNSSRTCMAnalyzerPlug>(weak.lock());
    if (!p) return;
    std::string body;
    {
      std::lock_guard lk(p->mu_);
      p->cache_rtcm_ += f;
      // A request takes two frames: the first only fills the cache, the second goes on with both.
      if (++p->cache_rtcm_n_ < 2) return;
      int lvl;
      {
        // The record's mutex is taken inside mu_. Locking mu_ while holding a record's mutex would
        // reverse this order and could deadlock.
        std::lock_guard rl(rec->mu);
        lvl = rec->posi_lvl;
      }
      if (lvl <= 0 && passed(p->last_spp_t_, p->spp_interval_.load(), false)) {
        // Set before the request, so a failed one also waits for the full interval.
        p->last_spp_t_ = now();
        body = p->cache_rtcm_;
      }
      // Cleared even when no request is due, so the next pair is made of new frames.
      p->cache_rtcm_.clear();
      p->cache_rtcm_n_ = 0;
    }
    // The request runs after mu_ is released; otherwise input and status page would wait for the
    // service.
    if (!body.empty()) p->innerDoSingleSPP(rec, body);
  });
}

// Posts the gathered frames to the SPP service and stores the returned position. The call blocks
// until the reply is in, so it belongs in a worker task.
void ProjGNSSRTCMAnalyzerPlug::innerDoSingleSPP(const DCNtripSvrPojoPtr& rec, const std::string& body) {
  std::string url, pid;
  {
    std::lock_guard lk(mu_);
    url = spp_url_;
    pid = dc_pojo_id_;
    lastSppHintInfo_ = utils::Sprintf("[%s]开始进行SPP, RTCM数据量:%s", ymdhms(now()), utils::HumanFilesizeU(body.size()));
  }
  replaceAll(url, "$mp$", pid);
  replaceAll(url, "$timestamp$", std::to_string(now().UnixSec()));
  const auto t0 = std::chrono::steady_clock::now();
  // the content type as the SPP services expect it
  auto [resp, err] = prjhttpclt::PostRawBuf(url, body, "applicaiton/binary");
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  {
    std::lock_guard lk(mu_);
    lastSppHintInfo_ = utils::Sprintf("[%s]SPP计算完成,耗时:%d(ms), 响应:%s", ymdhms(now()), ms, err ? err.Msg() : resp);
  }
  if (err) return warn(utils::Sprintf("[%s][PostRawBuf]伪距单点定位失败:%s\n%s", pid, url, err.Msg()));
  auto parsed = wrapper::NewSVFromBuf(resp);
  if (!parsed.ok() || !parsed.value || !parsed.value->IsObject())
    return warn(utils::Sprintf("[%s]伪距单点定位失败:%s\n%s", pid, url, resp));
  SuperValue v = *parsed.value;
  // A missing code reads as 0 and is judged by the coordinates alone.
  if (v.AsInt64("code", 0) == -1)
    return warn(utils::Sprintf("[%s]伪距单点定位失败,url:%s, bodyBuf:(%d), err (%d)\n%s", pid, url, int64_t(body.size()),
                               v.AsInt64("errcode", 0), v.StringByName("msg", "")));
  const double x = jsonNumber(v, "x"), y = jsonNumber(v, "y"), z = jsonNumber(v, "z");
  // The product is 0 as soon as one coordinate is missing, unreadable or zero, and the reply then
  // counts as failed.
  if (v.Exists("x") && x * y * z != 0) {
    {
      std::lock_guard lk(rec->mu);
      // posi_lvl is not raised, so a later 1005 message can still replace this position, and SPP
      // is repeated after its interval.
      rec->x = x;
      rec->y = y;
      rec->z = z;
    }
    sendStatus("spp", [&](SuperValue& s) {
      s.SetKeyValue("x", x);
      s.SetKeyValue("y", y);
      s.SetKeyValue("z", z);
    });
    return;
  }
  warn(utils::Sprintf("[%s]伪距单点定位失败,url:%s, respBody:(%s)", pid, url, resp));
}

void ProjGNSSRTCMAnalyzerPlug::skyCheck(const std::shared_ptr<gnss::RtcmMsmEpoch>& e) {
  std::string url, pid, dir;
  {
    std::lock_guard lk(mu_);
    url = skyplot_url_;
    pid = dc_pojo_id_;
    dir = warningFileDir_;
  }
  // The URL may have been emptied between posting and running the task.
  if (url.empty()) return;
  const gis::Xyz p = GetDCXyz();
  if (p.X == 0 || p.Y == 0 || p.Z == 0) return;
  const std::string sats = e->SatIDList();
  replaceAll(url, "$mp$", pid);
  replaceAll(url, "$timestamp$", std::to_string(now().UnixSec()));
  replaceAll(url, "$x$", utils::Sprintf("%.4f", p.X));
  replaceAll(url, "$y$", utils::Sprintf("%.4f", p.Y));
  replaceAll(url, "$z$", utils::Sprintf("%.4f", p.Z));
  replaceAll(url, "$satids$", sats);
  {
    std::lock_guard lk(mu_);
    lastskyplot_url_ = url;
  }
  if (!dir.empty()) {
    int bds = 0;
    // Counts BeiDou satellites, whose IDs start with C at the beginning or after a comma:
    // "C01,G05,C23" gives 2.
    for (size_t i = 0; i < sats.size(); ++i)
      if (sats[i] == 'C' && (i == 0 || sats[i - 1] == ',')) ++bds;
    // With fewer than two, the epoch is saved for inspection. The sky plot is requested all the
    // same.
    if (bds < 2) {
      const int64_t n = gEpochWarnN.fetch_add(1) + 1;
      const std::string file = dir + "/" + utils::DayOfYear(now().ToUTC()) + "/" + PlugId() + "-" + std::to_string(n) + ".epoch";
      Error werr = utils::ForceCreateFilePath(file);
      if (!werr) werr = e->SaveToFile(file);
      std::lock_guard lk(mu_);
      // Both texts carry the whole epoch as hex, so it can be read from the status page even if
      // the file could not be written.
      last_skyplot_warning_ = werr ? utils::Sprintf("[%s]警告历元数据存储异常:%s, 观测值卫星:%s, 历元数据:%s", utils::NowString(),
                                                    werr.Msg(), sats, e->SaveToHexString())
                                   : utils::Sprintf("[%s]观测值北斗卫星[%s]太少:%s", utils::NowString(), sats,
                                                    e->SaveToHexString());
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto [reply, err] = prjhttpclt::GetUrlAsJSON(url);
  if (err) {
    const std::string msg = utils::Sprintf("[%s][GetUrlAsJSON]星空图计算服务调用异常:%s\n%s", pid, url, err.Msg());
    {
      std::lock_guard lk(mu_);
      lastSkyPlotResult_ = msg;
    }
    return warn(msg);
  }
  const std::string text = reply.StringByName("data", "");
  if (auto rec = pojoOrLookup()) {
    std::lock_guard lk(rec->mu);
    // A reply without data stores an empty text and so clears the previous plot.
    rec->sky = text;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  {
    std::lock_guard lk(mu_);
    lastSkyPlotResult_ = utils::Sprintf("[%s]耗时:%.2f(s), 数据:%s", utils::NowString(), secs, text);
  }
  sendStatus("skyplot", [&](SuperValue& v) { v.SetKeyValue("data", text); });
}

prjhttpserv::HttpResult ProjGNSSRTCMAnalyzerPlug::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  const int type = rec.QryAsInt("type", 0);
  if (type == 1) {
    rec.ResponseText("");
    return {};
  }
  if (type != 99) {
    prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"}});
    return {};
  }
  // Both calls lock mu_ themselves, so they must come before the lock below.
  const gis::Xyz cur = GetDCXyz();
  auto pojo = Pojo();
  std::string s;
  std::lock_guard lk(mu_);
  s += utils::Sprintf("last-epoch-t:%s\n", lastEpochRtcmT_.IsZero() ? std::string() : ymdhms(lastEpochRtcmT_));
  s += utils::Sprintf("spp-url:%s\n", spp_url_);
  s += utils::Sprintf("skyplot-url:%s\n", skyplot_url_);
  s += utils::Sprintf("last-skyplot-url:%s\n", lastskyplot_url_);
  if (pojo) {
    // Nested inside mu_, in the same order as in the SPP task.
    std::lock_guard pl(pojo->mu);
    s += utils::Sprintf("pojo:%s\n", pojo->id);
    s += utils::Sprintf("pojo-xyz:%.4f %.4f %.4f\n", pojo->x, pojo->y, pojo->z);
  }
  s += utils::Sprintf("xyz:%.4f %.4f %.4f\n", cur.X, cur.Y, cur.Z);
  s += utils::Sprintf("dc-xyz-raw:%s(%.4f %.4f %.4f)\n", dc_xyz_raw_, dc_x_, dc_y_, dc_z_);
  s += utils::Sprintf("lasy-skypolt-msg:%s\n", lastSkyPlotResult_);
  s += utils::Sprintf("last-skyplot-warning:%s\n", last_skyplot_warning_);
  s += utils::Sprintf("last-spp-info:%s\n", lastSppHintInfo_);
  s += utils::Sprintf("conf-warning:%s\n", confwarning_);
  rec.ResponseText(s);
  return {};
}

std::pair<Any, Error> CreateProjGNSSRTCMAnalyzerPlugFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<ProjGNSSRTCMAnalyzerPlug>(args);
}

}  // namespace gnsstools
