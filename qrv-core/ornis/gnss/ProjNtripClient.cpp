#include "ornis/gnss/ProjNtripClient.h"

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "gis/Nmea.h"
#include "gnss/NtripProto.h"
#include "utils/Format.h"

namespace gnsstools {

ProjNtripClient::ProjNtripClient() = default;

ProjNtripClient::~ProjNtripClient() { stop(); }

void ProjNtripClient::stop() {
  std::unique_ptr<gnss::NtripClient> c;
  std::shared_ptr<utils::Timer> t;
  {
    std::lock_guard lk(mu_);
    c = std::move(clt_);
    t = std::move(timer_);
  }
  if (t) t->Close();
  if (c) c->Close();
}

Error ProjNtripClient::ReloadConf(SuperValue conf) {
  if (!conf.HasNode()) return Error();
  std::shared_ptr<plgbase::InnerEx> out;
  bool restart = false;
  {
    std::lock_guard lk(mu_);
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    out = outputEx_;
    if (conf.Exists("nmea")) nmea_ = conf.StringByName("nmea", "");
    if (conf.Exists("nmea-interval-secs")) nmeaSecs_ = std::max<int64_t>(1, conf.AsInt64("nmea-interval-secs", 10));
    if (conf.Exists("connstring")) {
      std::string cs = conf.StringByName("connstring", "");
      restart = cs != connstring_ || !clt_;
      connstring_ = cs;
    }
  }
  if (SuperValue v = conf.ValueByName("output"); v.HasNode()) (void)out->ReloadConf(v);
  if (restart) {
    stop();
    std::string cs;
    {
      std::lock_guard lk(mu_);
      cs = connstring_;
    }
    if (cs.empty()) return Error();
    auto c = std::make_unique<gnss::NtripClient>();
    // "user:pass@host:port/mount point"
    const size_t at = cs.rfind('@');
    const size_t slash = cs.find('/', at == std::string::npos ? 0 : at);
    c->SetConnectString(slash == std::string::npos ? cs : cs.substr(0, slash));
    if (slash != std::string::npos) c->SetRequestMountPoint(cs.substr(slash + 1));
    c->SetUserAgent(gnss::RandNtripAgent());
    c->SetTrimNtripShake(true);
    std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<ProjNtripClient>(weak.lock()); };
    c->SetOnConnected([self](gnss::NtripClient&) {
      if (auto p = self()) p->onConnected();
    });
    c->OnAuthSuccEvent = [self](gnss::NtripClient&, const std::string& text) {
      if (auto p = self()) p->onAuth(text);
    };
    c->SetOnRecvBuffer([self](gnss::NtripClient&, utils::ByteSpan b) {
      if (auto p = self()) p->onData(b);
    });
    auto t = utils::NewTimer();
    t->OnTimer = [self](const Any&) {
      if (auto p = self()) p->sendNmea();
    };
    std::lock_guard lk(mu_);
    (void)t->ConfigInterval(utils::kSecond * nmeaSecs_, 0);
    timer_ = t;
    clt_ = std::move(c);
    clt_->Open();
  }
  return Error();
}

void ProjNtripClient::onConnected() {
  connN_.fetch_add(1);
  {
    std::lock_guard lk(mu_);
    firstNmeaT_ = utils::Time();
    firstRecv_.clear();
  }
  sendNmea();
}

void ProjNtripClient::onAuth(const std::string& text) {
  std::lock_guard lk(mu_);
  if (firstRecv_.empty()) firstRecv_ = text;
}

void ProjNtripClient::onData(utils::ByteSpan b) {
  recvBytes_.fetch_add(int64_t(b.size()));
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    out = outputEx_;
  }
  if (out && ReleaseFlag() != 1) out->OutputBufferEx(utils::Bytes(b.begin(), b.end()), Any(), Any());
}

void ProjNtripClient::sendNmea() {
  std::lock_guard lk(mu_);
  if (!clt_ || nmea_.empty() || !clt_->TcpClient.Connected()) return;
  std::string text = utils::TrimSpaceCRLF(nmea_);
  gis::NMEA n;
  if (n.ParseText(text) == 0) {
    // the sentence carries the time it is sent
    n.UpdateUTCTime();
    text = n.Encode();
  }
  text = utils::TrimSpaceCRLF(text);
  (void)clt_->PostBuffer(utils::Bytes(text.begin(), text.end()));
  const std::string crlf = "\r\n";
  (void)clt_->PostBuffer(utils::Bytes(crlf.begin(), crlf.end()));
  lastNmea_ = text;
  if (firstNmeaT_.IsZero()) firstNmeaT_ = utils::Time::Now();
}

Any ProjNtripClient::GetValue(int kind, const AnyList&) {
  std::lock_guard lk(mu_);
  switch (kind) {
    case 0: return Any(lastNmea_);
    case 1: return firstNmeaT_.IsZero() ? Any() : Any(firstNmeaT_);
    case 2: return Any(firstRecv_);
    case 3: return Any(connN_.load());
    default: return Any();
  }
}

std::pair<Any, Error> ProjNtripClient::OnObjectNotify(const Any&, int kind, const Any& arg) {
  return ReloadOrRelease(kind, arg, [this](SuperValue conf) { return ReloadConf(conf); }, [this] {
    stop();
    std::lock_guard lk(mu_);
    if (outputEx_) outputEx_->Release();
  });
}

prjhttpserv::HttpResult ProjNtripClient::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  if (rec.QryAsInt("type", 0) != 99) {
    prjhttp::ResponseLinkIndex(rec.RespW, {{"status?type=99", "status"}});
    return {};
  }
  SuperValue v = wrapper::NewSVObject();
  {
    std::lock_guard lk(mu_);
    v.SetKeyValue("conn", clt_ ? clt_->ConnString() : std::string());
    v.SetKeyValue("connected", int64_t(clt_ && clt_->TcpClient.Connected() ? 1 : 0));
    v.SetKeyValue("conn-n", connN_.load());
    v.SetKeyValue("recv-bytes", recvBytes_.load());
    v.SetKeyValue("first-recv", firstRecv_);
    v.SetKeyValue("last-nmea", lastNmea_);
    v.SetKeyValue("first-nmea-t", firstNmeaT_.IsZero() ? std::string() : utils::DateTimeString2(firstNmeaT_));
  }
  prjhttp::JSON2TableRec(rec.RespW, PlugId(), v.AsJSONBytesEx(false, false));
  return {};
}

std::pair<Any, Error> CreateProjNtripClientFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<ProjNtripClient>(args);
}

}  // namespace gnsstools
