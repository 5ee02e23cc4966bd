#include <algorithm>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gnss/NtripClient.h"
#include "gnss/NtripProto.h"
#include "gnss/RtcmTime.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/FactoryVars.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/PatrolTask.h"
#include "utils/StrUtils.h"

namespace gnssv2 {

using utils::Sprintf;
using utils::Time;

namespace {

int64_t NowNs() { return Time::Now().UnixNanos(); }
double SecsSinceNs(int64_t ns) { return double(NowNs() - ns) / 1e9; }
std::string Stamp(const std::string& text) { return '[' + utils::NowString() + "]" + text; }

double FloatOr0(const std::string& s) {
  double v = 0;
  return utils::ParseFloat64(s, v) ? v : 0;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) s.replace(i, from.size(), to);
  return s;
}

std::string Base64Cred(const std::string& user, const std::string& pass) {
  return utils::Base64Encode(utils::AsBytes(user + ":" + pass));
}

}  // namespace

bool AcceptIcy(const std::string& read, FirstReply& r) {
  static const std::string kIcy = "ICY 200 OK";
  if (read.find(kIcy) == std::string::npos) return false;
  size_t i = read.compare(0, kIcy.size(), kIcy) == 0 ? kIcy.size() : 0;
  size_t start = i;
  while (read.compare(i, 2, "\r\n") == 0) i += 2;
  r.text = kIcy + read.substr(start, i - start);
  r.data = read.substr(i);
  return true;
}

void ReleaseInputEx(std::mutex& m, const std::shared_ptr<plgbase::InnerEx>& ex) {
  std::shared_ptr<plgbase::InnerEx> in;
  {
    std::lock_guard lk(m);
    in = ex;
  }
  if (!in) return;
  in->UnSubscribePre();
  in->Release();
}

void ResponseLinkIndex(prjhttpserv::PlgHttpRec& rec, std::initializer_list<std::pair<const char*, const char*>> links) {
  std::string html;
  for (const auto& [href, label] : links) html += Sprintf("<div><a href=\"%s\">%s</a></div>\n", href, label);
  prjhttp::ResponseBodyHtml(rec.RespW, html);
}

FirstReply JudgeCltFirstReply(const std::string& read) {
  FirstReply r;
  if (AcceptIcy(read, r)) return r;
  if (read.find("SOURCETABLE 200 OK") != std::string::npos) {
    r.state = 255;
    r.err = "源节点不存在";
    r.text = read;
    return r;
  }
  if (read.find("401 Unauthorized") != std::string::npos) {
    r.state = 255;
    r.err = read;
    r.text = read;
    return r;
  }
  r.data = read;  // a caster that answers with data straight away
  return r;
}

GnssNtripCltPlg::GnssNtripCltPlg() {
  msglst_->ConfigMaxSize(1024);
  tcp_.RecvBlockSize = 1024;
  tcp_.UseQueueSend = false;
  tcp_.reconnectInterval = utils::kSecond;
  tcp_.OnConnected = [this](mnet::ASyncTcpClientEx&) { onConnected(); };
  tcp_.OnRecvBuffer = [this](mnet::ASyncTcpClientEx&, utils::Bytes b) { onRecv(std::move(b)); };
  tcp_.OnDisconnected = [this](mnet::ASyncTcpClientEx& c) {
    std::lock_guard lk(mu_);
    disReason_ = c.LastDisMsg();
  };
  tcp_.OnErrEvent = [this](mnet::ASyncTcpClientEx&, const utils::Error& e, int kind) {
    if (kind != 3) return;
    std::lock_guard lk(mu_);
    connectMsg_ = Sprintf("[%s]与服务器建立连接异常:%s", utils::NowString(), e.Msg());
  };
}

GnssNtripCltPlg::~GnssNtripCltPlg() { tcp_.Stop(); }

std::pair<utils::Any, utils::Error> CreateGnssNtripCltPlgFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<GnssNtripCltPlg>(args);
}

void GnssNtripCltPlg::LogInfoMessage(const std::string& text) {
  msglst_->LogMsg(text);
  utils::Log().InfoTypef(GetPlugID(), "%s", text);
}

void GnssNtripCltPlg::LogWarnMessage(const std::string& text) {
  msglst_->LogMsg(text);
  utils::Log().WarnTypef(GetPlugID(), "%s", text);
}

bool GnssNtripCltPlg::ConfigNmeaText(const std::string& text) {
  std::lock_guard lk(mu_);
  if (text == nmeaText_) return false;
  nmeaText_ = text;
  nmeaPs_.reset();
  if (!text.empty()) {
    gis::NMEA n;
    if (n.ParseText(text) == 0) nmeaPs_ = n;
  }
  return true;
}

bool GnssNtripCltPlg::setTrimmed(std::string& field, const std::string& text) {
  std::string v = utils::TrimSpaceCRLF(text);
  std::lock_guard lk(mu_);
  if (v == field) return false;
  field = v;
  return true;
}

bool GnssNtripCltPlg::ConfigRemoteAddr(const std::string& text) { return setTrimmed(remoteAddr_, text); }

bool GnssNtripCltPlg::ConfigUser(const std::string& user, const std::string& pass) {
  std::string u = utils::TrimSpaceCRLF(user), p = utils::TrimSpaceCRLF(pass);
  std::lock_guard lk(mu_);
  if (u == user_ && p == pass_) return false;
  user_ = u;
  pass_ = p;
  return true;
}

bool GnssNtripCltPlg::ConfigReqService(const std::string& text) { return setTrimmed(reqService_, text); }

void GnssNtripCltPlg::GetLastRequestBLH(double& b, double& l, double& h) const {
  std::lock_guard lk(mu_);
  b = requestB_;
  l = requestL_;
  h = requestH_;
}

void GnssNtripCltPlg::RequestDis(const std::string& reason) { tcp_.RequestDisconnect(reason); }

utils::Error GnssNtripCltPlg::ReloadConf(wrapper::SuperValue conf) {
  if (!conf.HasNode()) return utils::Error();
  if (closed_.load()) return utils::NewError("插件已经被释放!");
  std::weak_ptr<GnssNtripCltPlg> weak = std::static_pointer_cast<GnssNtripCltPlg>(shared_from_this());
  bool first;
  {
    std::lock_guard lk(mu_);
    first = !configured_;
    configured_ = true;
    if (first) {
      nmeaInputEx_ = plgbase::NewInnerEx();
      nmeaInputEx_->ConfigOwnerPlug(utils::Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
      monName_ = Sprintf("plugin_%d_recv", int64_t(CheckDNA()));
      patrolKey_ = Sprintf("gnss.ntripclt.%d", int64_t(CheckDNA()));
    }
  }
  if (first) utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(monName_), monitor_recv_);

  if (conf.Exists("filterfirstrecvflag")) filterFirst_.store(int(conf.AsInt64("filterfirstrecvflag", 0)));
  (void)ReloadOutputConf(conf.ValueByName("output"));
  checkRecvTimeOutNs_.store(conf.AsInt64("recvtimeout-secs", 10) * 1000000000LL);
  vrsAnaFlag_.store(int(conf.AsInt64("vrs-analyze-flag", 0)));
  printDetail_.store(int(conf.AsInt64("vrs-analyze-print-detail", 0)));

  bool changed = false;
  std::string cs = conf.StringByName("connstring", "");
  if (!cs.empty()) {
    cs = utils::ReplacePlaceholder(plgbase::ReplacePlaceholderForFileName(cs), "$$", "$$");
    gnss::NtripClientConnectString p;
    gnss::ParseNtripClientConnectString(cs, p);
    changed |= ConfigNmeaText(p.NMEA);
    changed |= ConfigRemoteAddr(p.Addr);
    changed |= ConfigUser(p.User, p.Pass);
    changed |= ConfigReqService(p.MountPoint);
  }
  if (std::string v = conf.StringByName("remoteaddr", ""); !v.empty()) changed |= ConfigRemoteAddr(v);
  if (std::string v = conf.StringByName("mountpoint", ""); !v.empty()) changed |= ConfigReqService(v);
  if (std::string v = conf.StringByName("user", ""); !v.empty())
    changed |= ConfigUser(v, conf.StringByName("pass", ""));
  if (std::string v = conf.StringByName("useragent", ""); !v.empty()) {
    std::lock_guard lk(mu_);
    if (v != userAgent_) changed = true;
    userAgent_ = v;
  }
  if (conf.Exists("nmea-input.savefile")) {
    std::lock_guard lk(mu_);
    saveFile_ = plgbase::ReplacePlaceholder(utils::ReplacePlaceholder(conf.StringByName("nmea-input.savefile", ""), "$$", "$$"));
    saveParsed_ = false;
  }
  std::string addr;
  {
    std::lock_guard lk(mu_);
    addr = remoteAddr_;
  }
  tcp_.SetAddress(addr);
  if (first) {
    tcp_.Start();
  } else if (changed) {
    RequestDis("配置改变");
  }

  utils::SubscribeCallback cb = [weak](const utils::Any&, const std::string&, const utils::Any&, const utils::Any& data,
                                       const utils::Any&, bool&) {
    if (auto self = weak.lock()) self->onNmeaInput(data);
    return true;
  };
  (void)nmeaInputEx_->ReloadConfAndSubscribe(conf.ValueByName("nmea-input"), std::move(cb));

  AddPatrol(patrolKey_, PatrolInterval, weak);
  return utils::Error();
}

utils::Error GnssNtripCltPlg::Close() {
  if (closed_.exchange(1) == 1) return utils::Error();
  (void)plgbase::PlgBase::Close();
  if (auto out = OutputEx()) out->Release();
  if (!patrolKey_.empty()) utils::DefaultPatrolTask().DelTask(utils::Any(patrolKey_));
  if (!monName_.empty()) utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(monName_));
  RequestDis("插件关闭");
  tcp_.Stop();
  ReleaseInputEx(mu_, nmeaInputEx_);
  return utils::Error();
}

std::pair<utils::Any, utils::Error> GnssNtripCltPlg::OnObjectNotify(const utils::Any&, int kind, const utils::Any& arg) {
  return NotifyCloseOrReload(*this, kind, arg);
}

void GnssNtripCltPlg::onConnected() {
  authState_.store(0);
  connN_.fetch_add(1);
  connectNs_.store(NowNs());
  std::string head;
  {
    std::lock_guard lk(mu_);
    if (userAgent_.empty()) userAgent_ = gnss::RandNtripAgent();
    head = "GET /" + reqService_ + " HTTP/1.0\r\n";
    head += "User-Agent:NTRIP " + userAgent_ + "\r\n";
    if (!user_.empty()) head += "Authorization: Basic " + Base64Cred(user_, pass_) + "\r\n";
    head += "\r\n";
    head_ = head;
  }
  if (tcp_.PostSendBuffer(utils::Bytes(head.begin(), head.end())) < int64_t(head.size()))
    tcp_.RequestDisconnect("发送Ntrip请求头异常:写入不完整");
}

void GnssNtripCltPlg::onRecv(utils::Bytes b) {
  if (closed_.load()) return;
  if (authState_.load() != 0) {
    onRecvData(b.data(), b.size());
    return;
  }
  FirstReply r = JudgeCltFirstReply(std::string(b.begin(), b.end()));
  if (r.state != 1) {
    authState_.store(255);
    {
      std::lock_guard lk(mu_);
      firstRecv_ = Stamp(r.text);
    }
    LogWarnMessage(Sprintf("[%s]读取认证数据异常:%s", GetPlugID(), r.err));
    tcp_.RequestDisconnect("读取认证数据异常:" + r.err);
    return;
  }
  authState_.store(1);
  if (!r.text.empty()) {
    std::lock_guard lk(mu_);
    firstRecv_ = Stamp(r.text);
  }
  if (filterFirst_.load() == 0 && !r.data.empty())
    onRecvData(reinterpret_cast<const uint8_t*>(r.data.data()), r.data.size());
  else
    lastRecvNs_.store(NowNs());
  checkSendNmea();
}

void GnssNtripCltPlg::onRecvData(const uint8_t* p, size_t n) {
  if (closed_.load()) return;
  int64_t last = lastRecvNs_.load();
  if (last != 0 && SecsSinceNs(last) >= 3) LogInfoMessage(Sprintf("[%s]数据延迟:%.1f(s)", GetPlugID(), SecsSinceNs(last)));
  lastRecvNs_.store(NowNs());
  if (n == 0) return;
  if (auto out = OutputEx()) out->OutputBufferEx(utils::Bytes(p, p + n), utils::Any(), utils::Any());
  monitor_recv_->Delta(int64_t(n));
  if (vrsAnaFlag_.load() == 1) analyse(p, n);
}

void GnssNtripCltPlg::analyse(const uint8_t* p, size_t n) {
  std::lock_guard lk(anaMu_);
  if (!ana_) {
    ana_ = std::make_unique<gnss::GnssRtcmAnalyzer>(GetPlugID());
    ana_->OnRtcmErr = [this](const std::string& err) { LogWarnMessage(err); };
    ana_->OnPrint = [this](uint16_t id, uint32_t tow, int kind, const std::string& text) {
      return onAnaPrint(id, tow, kind, text);
    };
  }
  ana_->InputBuf(utils::ByteSpan(p, n));
}

// runs under anaMu_; the analyser itself never writes to the log
bool GnssNtripCltPlg::onAnaPrint(uint16_t msgId, uint32_t towMs, int kind, const std::string& text) {
  if (kind == gnss::GnssRtcmAnalyzer::kRaw && msgId >= 1070 && msgId <= 1229) {
    Time t = gnss::TOW2Time(Time::Now().ToUTC(), towMs);
    if (!last_rtcm_t_.IsZero() && t.Sub(last_rtcm_t_).Seconds() > 1)
      LogInfoMessage(Sprintf("[%s]历元丢失个数:%.0f, 当前历元：%s, 最后收到历元:%s", GetPlugID(),
                             t.Sub(last_rtcm_t_).Seconds(), utils::DateTimeString2(t),
                             utils::DateTimeString2(last_rtcm_t_)));
    last_rtcm_t_ = t;
  }
  if (printDetail_.load() == 1) LogInfoMessage(text);
  if (kind == gnss::GnssRtcmAnalyzer::kSummary && (msgId == 1005 || msgId == 1006)) vrs_ana_1005_ = Stamp(text);
  return false;
}

void GnssNtripCltPlg::patrol() {
  if (closed_.load()) return;
  int state = authState_.load();
  if (tcp_.Connected() && state == 0 && connectNs_.load() != 0 && SecsSinceNs(connectNs_.load()) > AuthLimit.Seconds()) {
    tcp_.RequestDisconnect("超时未收到认证数据");
    return;
  }
  int64_t last = lastRecvNs_.load();
  if (checkRecvTimeOutNs_.load() > 0 && state == 1 && last != 0 && SecsSinceNs(last) >= SilenceLimit.Seconds()) {
    tcp_.RequestDisconnect("超时未收到数据");
    return;
  }
  checkSendNmea();
}

void GnssNtripCltPlg::checkSendNmea() {
  if (!tcp_.Connected()) return;
  std::string line;
  gis::NMEA sent;
  {
    std::lock_guard lk(mu_);
    if (nmeaPs_) {
      nmeaPs_->UpdateUTCTime();
      line = nmeaPs_->Encode();
      sent = *nmeaPs_;
      lastSendNmea_ = Stamp(line);
    } else if (!lastInputGGA_.empty()) {
      if (sent.ParseText(lastInputGGA_) != 0 || !sent.IsOK) return;
      line = sent.Encode();
      lastSendNmea_ = Stamp(line + "\r\n");
    } else {
      return;
    }
    requestB_ = sent.GetLat();
    requestL_ = sent.GetLng();
    requestH_ = FloatOr0(sent.Height) + FloatOr0(sent.HeightGeoid);
  }
  line += "\r\n";
  if (tcp_.PostSendBuffer(utils::Bytes(line.begin(), line.end())) < int64_t(line.size()))
    tcp_.RequestDisconnect("发送NMEA数据时出现异常:写入不完整");
}

void GnssNtripCltPlg::onNmeaInput(const utils::Any& data) {
  if (closed_.load()) return;
  const auto* b = data.Get<utils::Bytes>();
  if (!b) return;
  std::vector<std::string> done;
  {
    std::lock_guard lk(mu_);
    if (!nmeaDec_) {
      nmeaDec_ = std::make_unique<gis::NmeaDecoder>();
    }
    nmeaDec_->OnNmea = [&done](gis::NmeaDecoder& d, const std::string& s) {
      if (d.CheckValid() || d.CheckValid2()) done.push_back(s);
    };
    (void)nmeaDec_->InputBuf(utils::ByteSpan(*b));
  }
  for (const auto& s : done) onSentence(s);
}

void GnssNtripCltPlg::onSentence(const std::string& raw) {
  std::string s = utils::TrimSpaceCRLF(raw);
  if (s.find("$GP") == std::string::npos && s.find("$GN") == std::string::npos &&
      s.find("$command") == std::string::npos)
    return;
  std::string file, line;
  {
    std::lock_guard lk(mu_);
    lastInputNmeaText_ = s;
    if (s.find("GGA") != std::string::npos) lastInputGGA_ = s;
    if (saveFile_.empty()) return;
    if (!saveParsed_) {
      std::string port;
      if (std::count(remoteAddr_.begin(), remoteAddr_.end(), ':') == 1) port = remoteAddr_.substr(remoteAddr_.find(':') + 1);
      std::string p = Replace(saveFile_, "#cors_user#", user_);
      p = Replace(p, "#cors_port#", port);
      saveFileParsed_ = Replace(p, "#cors_mp#", reqService_);
      saveParsed_ = true;
    }
    gis::NMEA n;
    (void)n.ParseText(s);
    auto [at, terr] = n.GetTime();
    if (!terr) saveLastFile_ = utils::ParseTimeFmt(saveFileParsed_, at.ToUTC());
    file = saveLastFile_;
    line = s + "\r\n";
  }
  if (file.empty()) return;
  auto [n, err] = utils::AppendFileEx(file, line, true);
  (void)n;
  if (err) msglst_->LogMsg(Sprintf("NMEA写入文件(%s)异常:%s", file, err.Msg()));
}

std::string GnssNtripCltPlg::RequestHeadMasked() const {
  std::lock_guard lk(mu_);
  return gnss::MaskNtripHeadAuth(head_);
}
std::string GnssNtripCltPlg::FirstRecv() const { return CopyLocked(mu_, firstRecv_); }
std::string GnssNtripCltPlg::LastDisReason() const { return CopyLocked(mu_, disReason_); }
std::string GnssNtripCltPlg::LastSendNmea() const { return CopyLocked(mu_, lastSendNmea_); }
std::string GnssNtripCltPlg::UserAgent() const { return CopyLocked(mu_, userAgent_); }

prjhttpserv::HttpResult GnssNtripCltPlg::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  switch (rec.QryAsInt("type", 0)) {
    case 99: {
      auto v = wrapper::NewSVObject();
      std::lock_guard lk(mu_);
      v.SetKeyValue("startflag", int64_t(tcp_.IsActive() ? 1 : 0));
      v.SetKeyValue("filterFirstRecvFlag", int64_t(filterFirst_.load()));
      v.SetKeyValue("check-recvtimeout", utils::DurationStr(utils::Duration(checkRecvTimeOutNs_.load())));
      int64_t cn = connectNs_.load();
      v.SetKeyValue("connect-time", !tcp_.Connected() || cn == 0
                                        ? std::string("未建立连接")
                                        : Sprintf("%s(%s)", utils::DateTimeString2(Time::UnixNano(cn)),
                                                  utils::DurationStr(utils::Duration(NowNs() - cn))));
      v.SetKeyValue("connect-msg", connectMsg_);
      v.SetKeyValue("connstring", Sprintf("%s:*@%s/%s/%s", user_, remoteAddr_, reqService_, lastSendNmea_));
      v.SetKeyValue("monitor-recv", monitor_recv_->Info());
      v.SetKeyValue("first-recv", firstRecv_);
      v.SetKeyValue("useragent", userAgent_);
      v.SetKeyValue("last-send-nmea", lastSendNmea_);
      v.SetKeyValue("last-input-nmea-text", lastInputNmeaText_);
      v.SetKeyValue("last-input-nmea-gga", lastInputGGA_);
      v.SetKeyValue("last-save-nmea-file", saveLastFile_);
      v.SetKeyValue("last-dis-reason", disReason_);
      {
        std::lock_guard al(anaMu_);
        if (vrsAnaFlag_.load() == 1)
          v.SetKeyValue("last-rtcm-t", last_rtcm_t_.IsZero() ? std::string() : utils::DateTimeString2(last_rtcm_t_));
        v.SetKeyValue("vrs-ana", Sprintf("[flag:%d, print:%d]%s", int64_t(vrsAnaFlag_.load()),
                                         int64_t(printDetail_.load()), vrs_ana_1005_));
      }
      auto out = OutputEx();
      v.SetKeyValue("output", out ? out->StatusString() : std::string());
      v.SetKeyValue("now", utils::NowString());
      prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
      break;
    }
    case 98:
      rec.ResponseSyncListNEx(*msglst_);
      break;
    case 1:
      prjhttp::ResponseBodyHtml(rec.RespW, RequestHeadMasked());
      break;
    case 2: {
      vrsAnaFlag_.store(int(rec.QryAsInt("flag", 0)));
      printDetail_.store(int(rec.QryAsInt("print", 0)));
      prjhttp::ResponseAsJSONBuf(rec.RespW, Sprintf(R"({"flag":%d,"print-detail":%d})", int64_t(vrsAnaFlag_.load()),
                                                   int64_t(printDetail_.load())));
      break;
    }
    default:
      ResponseLinkIndex(rec, {{"status?type=99", "status"},
                              {"status?type=98&n=100&configmax=&searchval=", "msglist"},
                              {"status?type=1", "reqhead"},
                              {"status?type=2&flag=1&print=1", "vrs-ana-flag"}});
  }
  return {};
}

}  // namespace gnssv2
