#include "CorsRelayBackendGrid.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssRtcmAnalyzer.h"
#include "gnss/GnssStation.h"
#include "gnss/GnssTypes.h"
#include "gnss/MsmConv.h"
#include "gnss/NtripClient.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObsRtcm.h"
#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/Monitor.h"
#include "utils/MultiGroupTask.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

using utils::Sprintf;

namespace {

constexpr const char* kNotStarted = "未启动";
constexpr const char* kUserAgent = "GNSSInternetRadio/1.4.11";
constexpr const char* kGgaTemplate =
    "$GNGGA,010918.00,3025.36715396,N,11427.95302424,E,4,12,0.9,28.743,M,-13.869,M,2.0,0000*71";

// process-wide: every CLOSE carries a new number
std::atomic<int64_t> g_closeSeq{0};

std::string Hex(utils::ByteSpan b) {
  return utils::Binary2Hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

void PutU(utils::Bytes& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// metres to 0.1 mm, cut toward zero; values no int64 holds are pinned to its ends
int64_t TenthMm(double m) {
  if (!std::isfinite(m)) return 0;
  const double v = std::trunc(m * 10000.0);
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

int ToIntOr0(const std::string& s) {
  int64_t v = 0;
  if (!utils::ParseInt64(utils::TrimSpaceCRLF(s), v)) return 0;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return 0;
  return int(v);
}

bool TraceCode(int8_t code) { return code == 1 || code == 11 || code == 21 || code == 31; }

// BDS signal moves of the algorithm input, in order
struct SigMove {
  uint8_t from, to;
};
constexpr SigMove kBdsMoves[] = {{31, 7}, {23, 19}, {30, 7}, {22, 19}};

}  // namespace

const char* BackendItrfName(uint8_t flag) {
  static const char* const kNames[] = {"UNKOWN", "CGCS2000", "WGS84", "ITRF2008", "ITRF2014"};
  return flag < 5 ? kNames[flag] : kNames[0];
}

utils::Bytes BuildAlgFrame(uint32_t algid, uint16_t gpsWeek, const double xyz[3], const double xyz1[3],
                           utils::ByteSpan rtcm) {
  // the length field has 16 bits
  if (rtcm.size() > 0xFFFF - 54) return {};
  utils::Bytes out;
  out.reserve(rtcm.size() + 61);
  out.push_back(0xEA);
  PutU(out, rtcm.size() + 54, 2);
  PutU(out, algid, 4);
  PutU(out, gpsWeek, 2);
  for (int i = 0; i < 3; ++i) PutU(out, uint64_t(TenthMm(xyz[i])), 8);
  for (int i = 0; i < 3; ++i) PutU(out, uint64_t(TenthMm(xyz1[i])), 8);
  out.insert(out.end(), rtcm.begin(), rtcm.end());
  PutU(out, gnss::Crc24q(utils::ByteSpan(out.data(), out.size())) & 0xFFFFFF, 4);
  return out;
}

std::optional<std::pair<uint32_t, utils::ByteSpan>> ParseAlgAnswer(utils::ByteSpan frame) {
  if (frame.size() < 14 || frame[3] != 104) return std::nullopt;
  const uint32_t id = (uint32_t(frame[4]) << 24) | (uint32_t(frame[5]) << 16) | (uint32_t(frame[6]) << 8) | frame[7];
  return std::make_pair(id, frame.subspan(10, frame.size() - 14));
}

// one start: the client and its authorised mark
struct GridRun {
  std::shared_ptr<gnss::NtripClient> clt;
  std::atomic<bool> authorised{false};
  // when the last GGA went out (ns): the periodic check leaves out one that
  // would follow a login's own GGA within moments
  std::atomic<int64_t> lastGgaNs{0};
  gis::NMEA gga;
  uint64_t gen = 0;
  ~GridRun() {
    if (clt) clt->Close();
  }
};

struct BackendProcGridPojo::Impl {
  mutable std::mutex mu;  // the fields below
  int8_t selectflag = 0;
  std::string selectflagallowlist, usesessionid, gridid, regionstr, addr, proxyaddr, ntripuser, ntrippass,
      reqservice, itrf0str, disreason;
  uint8_t itrf0 = 0, itrf1 = 0, itrf_trans_flag = 0;
  double lng = 0, lat = 0, height = 0;
  double baselng = 0, baselat = 0, baseheight = 0;
  double x0 = 0, y0 = 0, z0 = 0, x = 0, y = 0, z = 0, x1 = 0, y1 = 0, z1 = 0;
  std::string lastNmea, lastwarn, rtcm_signal, rtcm_stainfo, rtcm_signal0, rtcm_1005info;
  utils::Bytes lastEpochBuf_0, lastEpochBuf;
  utils::Any offsetItem;
  std::shared_ptr<GridRun> run;

  std::atomic<int> algprocflag{0};
  std::atomic<uint8_t> offsetflag{0};
  std::atomic<int8_t> debugflag{0};
  std::atomic<int32_t> dispcnt{0};
  std::atomic<uint64_t> gen{0};
  std::atomic<bool> monitorsOn{false};
  // monitors were registered once (a start); the 10 s GGA check is registered (the patrol queue is only touched then)
  std::atomic<bool> patrolOn{false};

  std::shared_ptr<utils::MonitorSpeedSizeRec> monVrs = utils::NewMonitorSpeedSizeRec();
  std::shared_ptr<utils::MonitorSpeedSizeRec> monAlgRecv = utils::NewMonitorSpeedSizeRec();
  std::shared_ptr<utils::MonitorSpeedSizeRec> monAlgPush = utils::NewMonitorSpeedSizeRec();

  // the data path: one block at a time
  std::mutex pathMu;
  std::unique_ptr<gnss::GnssRtcmAna> ana;
  std::unique_ptr<gnss::WObsEpochRtcmDecoder> dec;
  gnss::EncodeVars vars;
  utils::Bytes collector, outBuf;

  std::mutex algMu;
  std::unique_ptr<gnss::WObsEpochRtcmDecoder> algEpoch;

  BackendProcGridPojo* self = nullptr;
  std::weak_ptr<BackendGridHost> owner;

  std::shared_ptr<BackendGridHost> Host() const;
  void Info(const std::string& text) const;
  void Warn(const std::string& text) const;
  std::string Addr() const;
  void NewDataPath();
  void Start();
  void SendGga(bool periodic);
  void Publish(const utils::Any& data, const utils::Any& tag);
  void OnBasePosition(const gnss::GnssStation& st, utils::ByteSpan frame);
  void OnMsmFrame(utils::ByteSpan frame);
  void OnEpoch(gnss::GnssWObsEpoch& e);
  void PushAlg(utils::ByteSpan rtcm);
  void DoClose(const std::string& reason);
};

// the caller holds pathMu (or nobody else can reach the path yet)
void BackendProcGridPojo::Impl::NewDataPath() {
  ana = gnss::NewGnssRtcmAna();
  ana->OnRtcmPosi = [this](const gnss::GnssStation& st, utils::ByteSpan frame) { OnBasePosition(st, frame); };
  ana->OnRtcmMsmBuf = [this](utils::ByteSpan frame) { OnMsmFrame(frame); };
  dec = gnss::NewWObsEpochRtcmDecoder();
  dec->OnEpochFunc = [this](gnss::GnssWObsEpoch& e, int) { OnEpoch(e); };
  collector.clear();
  outBuf.clear();
}

namespace {
std::string MonKey(const std::string& id, const char* what) { return "corsrelay.grid." + id + "." + what; }
std::string PatrolKey(const std::string& id) { return "corsrelay.grid.gga." + id; }
std::string TaskGroup(const std::string& id) { return "corsrelay.grid." + id; }
// stopping a client waits for its dial or read: each grid session stops its own
std::string StopGroup(const std::string& id) { return "corsrelay.grid.stop." + id; }
}  // namespace

BackendProcGridPojo::BackendProcGridPojo(std::weak_ptr<BackendGridHost> owner, std::string id_, uint32_t algid_)
    : algid(algid_), id(std::move(id_)), impl_(std::make_unique<Impl>()), owner_(std::move(owner)) {
  impl_->monVrs->Id = id + "-vrs";
  impl_->monAlgRecv->Id = id + "-alg-recv";
  impl_->monAlgPush->Id = id + "-alg-push";
  impl_->vars.BD3_enable = true;
  impl_->vars.CreateTransVars();
  impl_->self = this;
  impl_->owner = owner_;
  impl_->NewDataPath();
}

BackendProcGridPojo::~BackendProcGridPojo() {
  if (impl_->patrolOn.exchange(false)) utils::DefaultPatrolTask().DelTask(utils::Any(PatrolKey(id)));
  if (impl_->monitorsOn.exchange(false)) {
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(MonKey(id, "vrs")));
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(MonKey(id, "alg-recv")));
    utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(MonKey(id, "alg-push")));
  }
  std::shared_ptr<GridRun> run;
  {
    std::lock_guard lk(impl_->mu);
    run = std::move(impl_->run);
  }
  // the last owner may be one of the client's own callbacks, which cannot
  // wait for the client to stop: the stop runs elsewhere
  if (run) {
    auto err = utils::DefaultWorkers().PostTaskFunc(utils::Any(StopGroup(id)), [run]() mutable { run.reset(); });
    if (err) utils::StartDetached([run]() mutable { run.reset(); });
  }
}

std::shared_ptr<BackendGridHost> BackendProcGridPojo::Impl::Host() const { return owner.lock(); }

void BackendProcGridPojo::Impl::Info(const std::string& text) const {
  if (auto h = Host()) h->LogInfoMessage(text);
}
void BackendProcGridPojo::Impl::Warn(const std::string& text) const {
  if (auto h = Host()) h->LogWarnMessage(text);
}

void BackendProcGridPojo::UpdateItrf(const std::string& frameText) {
  std::lock_guard lk(impl_->mu);
  auto& m = *impl_;
  if (frameText == m.itrf0str) return;
  m.itrf0str = frameText;
  m.itrf0 = uint8_t(gnss::ItrfText2Flag(frameText));
  m.x0 = m.y0 = m.z0 = m.x = m.y = m.z = m.x1 = m.y1 = m.z1 = 0;
}

void BackendProcGridPojo::StartFromAccount(const GridStartUser& user, const std::vector<std::string>& fields) {
  auto field = [&fields](size_t n) { return n <= fields.size() ? fields[n - 1] : std::string(); };
  {
    std::lock_guard lk(impl_->mu);
    auto& m = *impl_;
    m.gridid = user.gridid;
    int code = ToIntOr0(field(1));
    m.selectflag = code < -128 || code > 127 ? 0 : int8_t(code);
    m.usesessionid = user.key;
    m.ntripuser = field(2);
    m.ntrippass = field(3);
    m.addr = field(4);
    m.reqservice = field(5);
    m.lng = user.lng;
    m.lat = user.lat;
    m.height = user.height;
    m.regionstr = field(7);
    m.proxyaddr.clear();
  }
  UpdateItrf(field(6));
  impl_->algprocflag.store(ToIntOr0(field(9)));

  if (ToIntOr0(field(8)) == 1) {
    auto h = impl_->Host();
    std::string proxy = h ? h->GetProxyInfo(user.key, user.userid, user.lng, user.lat, Regionstr(), user.debugflag) : "";
    if (proxy.empty()) {
      std::string msg = Sprintf("[%s][%s],grid:%s格网启动失败, 代理获取失败, 响应:%s", utils::NowString(), id,
                                Usesessionid(), proxy);
      {
        std::lock_guard lk(impl_->mu);
        impl_->lastwarn = msg;
      }
      if (user.setLastWarn) user.setLastWarn(msg);
      RequestDis("[PROXY]代理获取失败");
      return;
    }
    std::lock_guard lk(impl_->mu);
    impl_->proxyaddr = proxy;
  }
  if (fields.size() > 9) {
    std::lock_guard lk(impl_->mu);
    impl_->selectflagallowlist = fields[9];
  }
  impl_->Start();
}

void BackendProcGridPojo::Impl::Start() {
  auto& m = *this;
  m.monitorsOn.store(true);
  utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(MonKey(self->id, "vrs")), m.monVrs);
  utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(MonKey(self->id, "alg-recv")), m.monAlgRecv);
  utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(MonKey(self->id, "alg-push")), m.monAlgPush);
  m.offsetflag.store(1);
  auto run = std::make_shared<GridRun>();
  run->gen = m.gen.fetch_add(1) + 1;
  std::string addr, mp, user, pass, proxy;
  int8_t code = 0;
  double lat = 0, lng = 0, height = 0;
  {
    std::lock_guard lk(m.mu);
    const gis::Xyz p = gis::PosiLatLngH2EcefXyz(m.lat, m.lng, m.height);
    m.x1 = p.X;
    m.y1 = p.Y;
    m.z1 = p.Z;
    m.x0 = 0;
    m.x = 0;
    addr = m.addr;
    mp = m.reqservice;
    user = m.ntripuser;
    pass = m.ntrippass;
    proxy = m.proxyaddr;
    code = m.selectflag;
    lat = m.lat;
    lng = m.lng;
    height = m.height;
  }
  {
    // a fresh data path: nothing of an earlier start is carried over
    std::lock_guard lk(m.pathMu);
    m.NewDataPath();
  }

  run->gga.ParseText(kGgaTemplate);
  run->gga.SetLat(lat);
  run->gga.SetLng(lng);
  run->gga.Height = Sprintf("%.3f", height);
  run->gga.HeightGeoid = "0";
  run->gga.HeightU = "M";

  auto c = std::make_shared<gnss::NtripClient>();
  if (TraceCode(code)) c->TraceID = self->id;
  c->SetUserAgent(kUserAgent);
  c->SetRemoteAddress(addr);
  c->SetRequestMountPoint(mp);
  c->SetNtripClientUser(user, pass);
  c->SetTrimNtripShake(true);
  if (!proxy.empty()) c->TcpClient.SetSocks5Proxy(proxy);

  std::weak_ptr<BackendProcGridPojo> weak = self->weak_from_this();
  const uint64_t gen = run->gen;
  GridRun* rp = run.get();
  // each event finds its grid session, and acts only for the start it belongs to
  auto live = [weak, gen](auto&& fn) {
    if (auto p = weak.lock())
      if (p->impl_->gen.load() == gen) fn(*p);
  };
  c->SetOnConnected([live, rp](gnss::NtripClient&) {
    live([rp](BackendProcGridPojo&) { rp->authorised.store(false); });
  });
  c->OnAuthSuccEvent = [live, rp](gnss::NtripClient&, const std::string&) {
    live([rp](BackendProcGridPojo& p) {
      if (p.Debugflag() == 1) p.impl_->Info(Sprintf("[认证成功][%s][%s->%s]", p.id, p.Proxyaddr(), p.impl_->Addr()));
      rp->authorised.store(true);
      p.impl_->SendGga(false);
    });
  };
  c->OnAuthFailEvent = [live](gnss::NtripClient&, const std::string& text) {
    live([&text](BackendProcGridPojo& p) {
      if (p.Debugflag() == 1) p.impl_->Info(Sprintf("[认证失败][%s][%s->%s]:%s", p.id, p.Proxyaddr(), p.impl_->Addr(), text));
      p.RequestDis(Sprintf("[FAIL]认证失败:%s", text));
    });
  };
  c->OnSourceTableEvent = [live](gnss::NtripClient&, const std::string& text) {
    live([&text](BackendProcGridPojo& p) {
      if (p.Debugflag() == 1)
        p.impl_->Info(Sprintf("[认证失败][%s][%s->%s]请求的服务不存在:%s", p.id, p.Proxyaddr(), p.impl_->Addr(), text));
      p.RequestDis(Sprintf("[FAIL]请求的服务不存在:%s", text));
    });
  };
  c->OnDailErr = [live](gnss::NtripClient&, const utils::Error& e) {
    live([&e](BackendProcGridPojo& p) {
      if (p.Debugflag() == 1) p.impl_->Info(Sprintf("[拨号失败][%s][%s->%s]DailErr:%s", p.id, p.Proxyaddr(), p.impl_->Addr(), e.Msg()));
      p.RequestDis(Sprintf("[NETERR]DailErr:%s", e.Msg()));
    });
  };
  c->SetOnDisconnected([live](gnss::NtripClient& clt) {
    live([&clt](BackendProcGridPojo& p) {
      if (p.Debugflag() == 1)
        p.impl_->Info(Sprintf("[连接断开][%s][%s->%s]断线:%s", p.id, p.Proxyaddr(), p.impl_->Addr(), clt.LastDisreason()));
    });
  });
  c->SetOnRecvBuffer([live](gnss::NtripClient&, utils::ByteSpan b) {
    live([b](BackendProcGridPojo& p) { p.InputOutsideBytes(b); });
  });
  run->clt = c;

  std::shared_ptr<GridRun> old;
  {
    std::lock_guard lk(m.mu);
    old = std::move(m.run);
    m.run = run;
  }
  patrolOn.store(true);
  utils::DefaultPatrolTask().AddTask(utils::Any(PatrolKey(self->id)), utils::kSecond * 10,
                                     [weak](const utils::Any&, const utils::AnyList&) {
                                       if (auto p = weak.lock()) p->impl_->SendGga(true);
                                     });
  utils::DefaultPatrolTask().CheckStart();
  c->Open();
  // an earlier start was closed already; its client stops here
  old.reset();
}

std::string BackendProcGridPojo::Impl::Addr() const {
  std::lock_guard lk(mu);
  return addr;
}

void BackendProcGridPojo::Impl::SendGga(bool periodic) {
  std::shared_ptr<GridRun> cur;
  {
    std::lock_guard lk(mu);
    cur = run;
  }
  if (!cur || !cur->authorised.load() || !self->Active()) return;
  std::weak_ptr<BackendProcGridPojo> weak = self->weak_from_this();
  std::weak_ptr<GridRun> wrun = cur;
  utils::DefaultWorkers().PostTaskFunc(utils::Any(TaskGroup(self->id)), [weak, wrun, periodic] {
    auto p = weak.lock();
    auto r = wrun.lock();
    if (!p || !r || !r->authorised.load()) return;
    const int64_t now = utils::Time::Now().UnixNanos();
    if (periodic && now - r->lastGgaNs.load() < (utils::kSecond * 5).ns) return;
    r->lastGgaNs.store(now);
    std::string text;
    {
      std::lock_guard lk(p->impl_->mu);
      r->gga.UpdateUTCTime();
      text = r->gga.Encode() + "\r\n";
      p->impl_->lastNmea = text;
    }
    r->clt->TcpClient.SendBufferDirect(utils::AsBytes(text));
  });
}

void BackendProcGridPojo::InputOutsideBytes(utils::ByteSpan buf) {
  impl_->monVrs->DeltaBuf(buf);
  std::lock_guard lk(impl_->pathMu);
  impl_->ana->InputBuf(buf);
}

void BackendProcGridPojo::Impl::Publish(const utils::Any& data, const utils::Any& tag) {
  if (auto h = Host()) h->PublishGrid(self->id, utils::Any(self->id), data, tag);
}

void BackendProcGridPojo::Impl::OnBasePosition(const gnss::GnssStation& st, utils::ByteSpan frame) {
  auto& m = *this;
  const std::string hex = Hex(frame);
  const double nx = st.Pos[0], ny = st.Pos[1], nz = st.Pos[2];
  bool moved = false;
  double ox = 0, oy = 0, oz = 0, bl = 0, bb = 0;
  int8_t code = 0;
  uint8_t itrf0 = 0;
  std::string gridid;
  {
    std::lock_guard lk(m.mu);
    m.rtcm_1005info = Sprintf("[%s][%.4f %.4f %.4f][%s]", utils::NowString(), nx, ny, nz, hex);
    if (nx != m.x0 || ny != m.y0 || nz != m.z0) {
      moved = true;
      ox = m.x0;
      oy = m.y0;
      oz = m.z0;
      m.x0 = nx;
      m.y0 = ny;
      m.z0 = nz;
      const gis::Llh b = gis::EcefXyz2PosiLatLngH(nx, ny, nz);
      m.baselat = b.Lat;
      m.baselng = b.Lng;
      m.baseheight = b.H;
      bl = b.Lng;
      bb = b.Lat;
      code = m.selectflag;
      itrf0 = m.itrf0;
      gridid = m.gridid;
    }
  }
  if (moved) {
    Warn(Sprintf("[%s][%s]基站位置变化[%.4f %.4f %.4f->%.4f %.4f %.4f]:%s", gridid, self->NtripConnStr(true), ox, oy, oz, nx,
                 ny, nz, hex));
    auto h = Host();
    if (m.offsetflag.load() == 1) {
      utils::Any item = h ? h->GetOffsetItem(code, bb, bl) : utils::Any();
      std::tuple<bool, double, double, double> r{false, 0, 0, 0};
      if (h) r = h->OffsetItrf(item, nx, ny, nz, itrf0, 1);
      std::lock_guard lk(m.mu);
      m.offsetItem = item;
      if (std::get<0>(r)) {
        m.x = std::get<1>(r);
        m.y = std::get<2>(r);
        m.z = std::get<3>(r);
        m.itrf1 = 1;
        m.itrf_trans_flag = 1;
      } else {
        m.x = nx;
        m.y = ny;
        m.z = nz;
        m.itrf1 = itrf0;
        m.itrf_trans_flag = 0;
      }
    } else {
      std::lock_guard lk(m.mu);
      m.x = m.x1 = nx;
      m.y = m.y1 = ny;
      m.z = m.z1 = nz;
      m.itrf1 = itrf0;
      m.itrf_trans_flag = 0;
    }
  }
  if (m.algprocflag.load() != 0) return;
  gnss::GnssStation out = st;
  out.MsgID = 1005;
  out.NaviIndicator = 0x0F;
  {
    std::lock_guard lk(m.mu);
    out.Pos = {m.x, m.y, m.z};
  }
  utils::BytesBuilder b;
  gnss::EncodeRtcm1005_ALL(out, b, 0);
  Publish(utils::Any(b.CloneBuf()), utils::Any(0));
}

void BackendProcGridPojo::Impl::OnMsmFrame(utils::ByteSpan frame) {
  auto& m = *this;
  {
    std::lock_guard lk(m.mu);
    if (m.x == 0) return;
  }
  if (m.algprocflag.load() == 0) {
    Publish(utils::Any(utils::Bytes(frame.begin(), frame.end())), utils::Any(0));
    return;
  }
  auto h = Host();
  if (h && h->RtcmAdapterFlag() == 1) {
    // the data path lock is held: this runs inside the analyser
    m.collector.insert(m.collector.end(), frame.begin(), frame.end());
    m.dec->InputRtcmBuf(frame);
    return;
  }
  PushAlg(frame);
}

void BackendProcGridPojo::Impl::OnEpoch(gnss::GnssWObsEpoch& e) {
  auto& m = *this;
  for (const SigMove& mv : kBdsMoves)
    if (e.SignalExists(gnss::SYS_BDS, mv.from)) e.MoveSig(gnss::SYS_BDS, mv.from, mv.to);
  std::string sig = e.StatSignal();
  {
    std::lock_guard lk(m.mu);
    m.rtcm_signal0 = sig;
  }
  gnss::RtcmRawObsEpoch raw;
  raw.CopyFromWObsEpoch(e, m.vars.TransVars.get());
  raw.TOW = e.TOW;
  auto hook = [&e](gnss::RtcmRawMsm4& msm) { gnss::WObsEpochIndicatorsToMsmHeader(e, msm.Header); };
  gnss::RtcmRawEpochEncodRtcmMsm4(raw, m.vars, hook, [&m](uint16_t, std::vector<uint8_t> f) {
    m.outBuf.insert(m.outBuf.end(), f.begin(), f.end());
  });
  PushAlg(utils::ByteSpan(m.outBuf.data(), m.outBuf.size()));
  m.outBuf.clear();
  {
    std::lock_guard lk(m.mu);
    m.lastEpochBuf_0 = m.collector;
  }
  m.collector.clear();
}

void BackendProcGridPojo::Impl::PushAlg(utils::ByteSpan rtcm) {
  auto& m = *this;
  double xyz[3], xyz1[3];
  {
    std::lock_guard lk(m.mu);
    xyz[0] = m.x;
    xyz[1] = m.y;
    xyz[2] = m.z;
    xyz1[0] = m.x1;
    xyz1[1] = m.y1;
    xyz1[2] = m.z1;
  }
  const int week = gnss::ToGPSTime(utils::Time::Now().Add(utils::kSecond * gnss::GPS_UTC_SECS)).first;
  utils::Bytes frame = BuildAlgFrame(self->algid, uint16_t(week & 0xFFFF), xyz, xyz1, rtcm);
  if (frame.empty()) {
    Warn(Sprintf("[%s]算法数据过长(%d字节), 已丢弃", self->id, int64_t(rtcm.size())));
    return;
  }
  m.monAlgPush->Delta(int64_t(frame.size()));
  if (auto h = Host()) h->PushAlgFrame(frame);
  std::lock_guard lk(m.mu);
  m.lastEpochBuf = std::move(frame);
}

void BackendProcGridPojo::OnRecvAlgBuf(utils::ByteSpan rtcm) {
  auto& m = *impl_;
  m.monAlgRecv->DeltaBuf(rtcm);
  if (m.debugflag.load() != 1) return;
  std::lock_guard lk(m.algMu);
  if (!m.algEpoch) {
    m.algEpoch = gnss::NewWObsEpochRtcmDecoder();
    m.algEpoch->OnEpochFunc = [this](gnss::GnssWObsEpoch& e, int) {
      std::string s = e.StatSignal();
      std::lock_guard lk2(impl_->mu);
      impl_->rtcm_signal = s;
    };
    m.algEpoch->OnRtcmBuf = [this](uint16_t msgId, utils::ByteSpan frame) {
      if (msgId != 1005 && msgId != 1006) return true;
      gnss::GnssStation st;
      if (gnss::DecodeRtcm1005V1(st, frame, 24) < 0) return false;
      auto& mm = *impl_;
      std::lock_guard lk2(mm.mu);
      const gis::Llh a = gis::EcefXyz2PosiLatLngH(mm.x, mm.y, mm.z);
      const gis::Llh b = gis::EcefXyz2PosiLatLngH(st.Pos[0], st.Pos[1], st.Pos[2]);
      mm.rtcm_stainfo = Sprintf("xyz:%.4f,%.4f,%.4f->%.4f,%.4f,%.4f->%.4f,%.4f,%.4f(%.2fM)", mm.x, mm.y, mm.z, mm.x1,
                                mm.y1, mm.z1, st.Pos[0], st.Pos[1], st.Pos[2], gis::CalcuDis(a.Lng, a.Lat, b.Lng, b.Lat));
      return false;
    };
  }
  m.algEpoch->InputBuf(rtcm);
}

void BackendProcGridPojo::RequestDis(const std::string& reason) {
  std::weak_ptr<BackendProcGridPojo> weak = weak_from_this();
  auto task = [weak, reason] {
    if (auto p = weak.lock()) p->impl_->DoClose(reason);
  };
  auto h = impl_->Host();
  if (!h || h->PostCellTask(Gridid(), task)) task();
}

void BackendProcGridPojo::Impl::DoClose(const std::string& reason) {
  int32_t expect = 1;
  if (!self->startflag.compare_exchange_strong(expect, 0)) return;
  auto& m = *this;
  std::shared_ptr<GridRun> run;
  std::string sess, user, proxy;
  {
    std::lock_guard lk(m.mu);
    m.disreason = reason;
    run = m.run;
    sess = m.usesessionid;
    user = m.ntripuser;
    proxy = m.proxyaddr;
  }
  // the current start is over: its late events and GGA sends no longer count
  m.gen.fetch_add(1);
  if (run) {
    run->authorised.store(false);
    std::shared_ptr<gnss::NtripClient> c = run->clt;
    if (c) {
      auto stop = [c] { c->Close(); };
      if (utils::DefaultWorkers().PostTaskFunc(utils::Any(StopGroup(self->id)), stop)) utils::StartDetached(stop);
    }
  }
  const int8_t dbg = m.debugflag.load();
  auto h = Host();
  if (h) {
    h->ReleaseNtripAccount(sess, user, reason, dbg);
    if (!proxy.empty()) h->ReleaseProxy(sess, proxy, reason, dbg);
  }
  const int64_t seq = g_closeSeq.fetch_add(1) + 1;
  int subcnt = 0;
  if (h) {
    subcnt = h->GridSubscriberCount(self->id);
    const int n = h->PublishGrid(self->id, utils::Any(self->id), utils::Any(std::string("CLOSE")), utils::Any(seq));
    if (subcnt > 0 && n == 0 && dbg == 1)
      h->LogInfoMessage(Sprintf("[网格关闭][%s][分发]CLOSE失败:[+%d], subcnt:%d", self->id, seq, subcnt));
  }
  m.dispcnt.fetch_add(subcnt);
  // the push monitor stays registered until the grid session goes
  utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(MonKey(self->id, "vrs")));
  utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(MonKey(self->id, "alg-recv")));
  if (patrolOn.exchange(false)) utils::DefaultPatrolTask().DelTask(utils::Any(PatrolKey(self->id)));
}

std::string BackendProcGridPojo::NtripStatus() const {
  std::lock_guard lk(impl_->mu);
  if (!impl_->run || !impl_->run->clt) return kNotStarted;
  return impl_->run->clt->StepStatus();
}

std::string BackendProcGridPojo::NtripConnStr(bool maskPass) const {
  std::lock_guard lk(impl_->mu);
  if (!impl_->run || !impl_->run->clt) return kNotStarted;
  const auto& c = *impl_->run->clt;
  return Sprintf("%s:%s@%s/%s", c.User, maskPass ? std::string("***") : c.Pass, c.RemoteAddress, c.MountPoint);
}

std::string BackendProcGridPojo::LoginData() const {
  std::lock_guard lk(impl_->mu);
  if (!impl_->run || !impl_->run->clt) return "";
  return impl_->run->clt->GetPostHeader();
}

#define GRID_FIELD(T, Name, member)          \
  T BackendProcGridPojo::Name() const {      \
    std::lock_guard lk(impl_->mu);           \
    return impl_->member;                    \
  }
GRID_FIELD(int8_t, Selectflag, selectflag)
GRID_FIELD(std::string, Gridid, gridid)
GRID_FIELD(std::string, Usesessionid, usesessionid)
GRID_FIELD(std::string, Regionstr, regionstr)
GRID_FIELD(std::string, Ntripuser, ntripuser)
GRID_FIELD(std::string, Proxyaddr, proxyaddr)
GRID_FIELD(std::string, Selectflagallowlist, selectflagallowlist)
GRID_FIELD(uint8_t, Itrf1, itrf1)
#undef GRID_FIELD

int BackendProcGridPojo::Algprocflag() const { return impl_->algprocflag.load(); }
uint8_t BackendProcGridPojo::Offsetflag() const { return impl_->offsetflag.load(); }
int8_t BackendProcGridPojo::Debugflag() const { return impl_->debugflag.load(); }
int32_t BackendProcGridPojo::Dispcnt() const { return impl_->dispcnt.load(); }
int64_t BackendProcGridPojo::VrsRecvSize() const { return impl_->monVrs->CurrSize.load(); }
int64_t BackendProcGridPojo::AlgRecvSize() const { return impl_->monAlgRecv->CurrSize.load(); }

std::pair<std::string, std::string> BackendProcGridPojo::LastEpochBufsHex() const {
  std::lock_guard lk(impl_->mu);
  return {Hex(impl_->lastEpochBuf_0), Hex(impl_->lastEpochBuf)};
}

void BackendProcGridPojo::SetAlgprocflag(int v) { impl_->algprocflag.store(v); }
void BackendProcGridPojo::SetOffsetflag(uint8_t v) { impl_->offsetflag.store(v); }
void BackendProcGridPojo::SetDebugflag(int8_t v) { impl_->debugflag.store(v); }

void BackendProcGridPojo::SetBase0(double x, double y, double z) {
  std::lock_guard lk(impl_->mu);
  impl_->x0 = x;
  impl_->y0 = y;
  impl_->z0 = z;
}

void BackendProcGridPojo::FillGridRow(wrapper::SuperValue& row) const {
  auto h = impl_->Host();
  const int subcnt = h ? h->GridSubscriberCount(id) : 0;
  const std::string step = NtripStatus();
  const std::string conn = NtripConnStr(true);
  const std::string login = LoginData();
  utils::Any item;
  {
    std::lock_guard lk(impl_->mu);
    item = impl_->offsetItem;
  }
  const std::string itemStatus = h ? h->GetOffsetItemStatus(item) : "";
  const int alg = impl_->algprocflag.load();
  std::lock_guard lk(impl_->mu);
  const auto& m = *impl_;
  row.SetKeyValue("id", id);
  row.SetKeyValue("usesessionid", m.usesessionid);
  row.SetKeyValue("connstring", Sprintf("[%s][%s][%s] %s [%s]", m.regionstr, m.ntripuser, m.proxyaddr, step, conn));
  row.SetKeyValue("alg", Sprintf("%d,[%d]", alg, int64_t(algid)));
  row.SetKeyValue("cnt|start|subcnt|dbg",
                  Sprintf("%d,%d,%d,%d", onlinecnt.load(), startflag.load(), subcnt, int(m.debugflag.load())));
  const std::string head = Sprintf("[%d][%d][%s]%s[%.4f %.4f %.4f]->%s[%.4f %.4f %.4f", int(m.offsetflag.load()),
                                   int(m.itrf_trans_flag), itemStatus, BackendItrfName(m.itrf0), m.x0, m.y0, m.z0,
                                   BackendItrfName(m.itrf1), m.x, m.y, m.z);
  if (alg == 1) {
    const double d = gis::CalcuDisXyz(gis::Xyz{m.x, m.y, m.z}, gis::Xyz{m.x1, m.y1, m.z1});
    row.SetKeyValue("offset1005(offsetflag_transflag)",
                    head + Sprintf("->%.4f %.4f %.4f(%.2fM)]", m.x1, m.y1, m.z1, d));
  } else {
    row.SetKeyValue("offset1005", head + "]");
  }
  row.SetKeyValue("vrs", Sprintf("%s\n  %s\n  %s", m.monVrs->Info(), m.monAlgPush->Info(), m.monAlgRecv->Info()));
  row.SetKeyValue("logindata", login);
  row.SetKeyValue("info", Sprintf("%s\n  %s\n  %s\n  %s\n  %s\n %s\n %s", m.lastNmea, m.disreason, m.lastwarn,
                                  m.rtcm_signal0, m.rtcm_signal, m.rtcm_stainfo, m.rtcm_1005info));
}

void BackendProcGridPojo::FillShortRow(wrapper::SuperValue& row) const {
  std::lock_guard lk(impl_->mu);
  const auto& m = *impl_;
  row.SetKeyValue("id", id);
  row.SetKeyValue("gridid", m.gridid);
  row.SetKeyValue("algid", int64_t(algid));
  row.SetKeyValue("algprocflag", int64_t(m.algprocflag.load()));
  row.SetKeyValue("selectflag", int64_t(m.selectflag));
  row.SetKeyValue("selectflagallowlist", m.selectflagallowlist);
  row.SetKeyValue("ntripuser", m.ntripuser);
  row.SetKeyValue("proxyaddr", m.proxyaddr);
  row.SetKeyValue("onlinecnt", int64_t(onlinecnt.load()));
  row.SetKeyValue("region", m.regionstr);
  row.SetKeyValue("vrs-size", m.monVrs->CurrSize.load());
  row.SetKeyValue("alg-size", m.monAlgRecv->CurrSize.load());
}

}  // namespace qrvcomm
