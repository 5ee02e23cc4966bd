#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FactoryVars.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnssv2 {

using utils::Sprintf;

PlgNetTcpClt::PlgNetTcpClt() {
  tcp_.RecvBlockSize = 1024;
  tcp_.UseQueueSend = false;
  tcp_.reconnectInterval = utils::kSecond;
  tcp_.OnRecvBuffer = [this](mnet::ASyncTcpClientEx&, utils::Bytes b) {
    if (releaseflag.load()) return;
    monitor_recv_->Delta(int64_t(b.size()));
    auto out = OutputEx();
    if (out && !out->IsReleased()) out->OutputBufferEx(b, utils::Any(), utils::Any());
  };
  tcp_.OnDisconnected = [this](mnet::ASyncTcpClientEx& c) {
    std::lock_guard lk(mu_);
    last_dis_ = Sprintf("[%s]%s", utils::NowString(), c.LastDisMsg());
  };
  tcp_.OnConnected = [this](mnet::ASyncTcpClientEx&) { conn_n.fetch_add(1); };
}

PlgNetTcpClt::~PlgNetTcpClt() { tcp_.Stop(); }

std::pair<utils::Any, utils::Error> CreateTcpClientPlugFunc(const utils::AnyList& args) {
  return plgbase::CreatePlugin<PlgNetTcpClt>(args);
}

utils::Error PlgNetTcpClt::ReloadConf(wrapper::SuperValue conf) {
  if (releaseflag.load()) return utils::NewError("插件已经被释放!");
  std::weak_ptr<PlgNetTcpClt> weak = std::static_pointer_cast<PlgNetTcpClt>(shared_from_this());
  bool first;
  {
    std::lock_guard lk(mu_);
    first = !configured_;
    configured_ = true;
    if (first) monName_ = Sprintf("plugin_%d_recv", int64_t(CheckDNA()));
  }
  if (first) utils::DefaultMonitorCenter().AddMonitorRec(utils::Any(monName_), monitor_recv_);

  bool changed = false;
  std::string addr = conf.StringByName("remoteaddr", "");
  if (!addr.empty()) {
    addr = utils::ReplacePlaceholder(addr, "$$", "$$");
    if (addr != tcp_.GetRemoteAddress()) {
      tcp_.SetAddress(addr);
      changed = true;
    }
  }
  if (std::string n = conf.StringByName("nmea", ""); !n.empty()) {
    {
      std::lock_guard lk(mu_);
      nmea_ = n;
    }
    int32_t expect = 0;
    if (nmea_task_flag.compare_exchange_strong(expect, 1)) {
      nmeaTimer_ = utils::DefaultTimeWheel().AddTaskFixedInterval(
          utils::Any(GetPlugID() + "_nmea_task"), NmeaInterval, [weak] {
            auto self = weak.lock();
            if (!self || self->releaseflag.load()) return false;
            self->nmeaTask();
            return true;
          });
      if (nmeaTimer_ == 0) utils::Log().WarnTypef(GetPlugID(), "[%s]NMEA定时任务添加失败", GetPlugID());
    }
  }
  if (changed) {
    if (tcp_.IsActive())
      tcp_.RequestDisconnect("配置改变");
    else
      tcp_.Start();
  }
  (void)ReloadOutputConf(conf.ValueByName("output"));
  utils::SubscribeCallback cb = [weak](const utils::Any&, const std::string&, const utils::Any&, const utils::Any& data,
                                       const utils::Any&, bool&) {
    auto self = weak.lock();
    if (!self) return true;
    if (const auto* b = data.Get<utils::Bytes>()) (void)self->tcp_.PostSendBuffer(*b);
    return true;
  };
  (void)ReloadInputConf(conf.ValueByName("input"), std::move(cb));
  return utils::Error();  // an unchanged address is no failure
}

std::string PlgNetTcpClt::NmeaToSend() {
  std::string text;
  {
    std::lock_guard lk(mu_);
    text = nmea_;
  }
  if (text.empty()) return text;
  gis::NMEA n;
  if (n.ParseText(text) != 0) return text;  // not a sentence: sent as it is
  n.UpdateUTCTime();
  return n.Encode() + "\r\n";
}

void PlgNetTcpClt::nmeaTask() {
  if (!tcp_.IsActive() || !tcp_.Connected()) return;
  std::string s = NmeaToSend();
  if (!s.empty()) (void)tcp_.PostSendBuffer(utils::Bytes(s.begin(), s.end()));
}

utils::Error PlgNetTcpClt::Close() {
  if (releaseflag.exchange(1) == 1) return utils::Error();
  (void)plgbase::PlgBase::Close();
  if (auto out = OutputEx()) out->Release();
  if (auto in = InputEx()) {
    in->UnSubscribePre();
    in->Release();
  }
  if (!monName_.empty()) utils::DefaultMonitorCenter().RemoveMonitorRec(utils::Any(monName_));
  if (nmeaTimer_) utils::DefaultTimeWheel().RemoveByHandle(nmeaTimer_);
  tcp_.Stop();
  return utils::Error();
}

std::pair<utils::Any, utils::Error> PlgNetTcpClt::OnObjectNotify(const utils::Any&, int kind, const utils::Any& arg) {
  return NotifyCloseOrReload(*this, kind, arg);
}

prjhttpserv::HttpResult PlgNetTcpClt::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  auto v = wrapper::NewSVObject();
  v.SetKeyValue("plugid", GetPlugID());
  v.SetKeyValue("uuid", plgbase::ReplacePlaceholder("$appuuid$"));
  v.SetKeyValue("remote-addr", tcp_.GetRemoteAddress());
  v.SetKeyValue("recv-monitor", monitor_recv_->Info());
  v.SetKeyValue("conn-n", conn_n.load());
  {
    std::lock_guard lk(mu_);
    v.SetKeyValue("lastdis", last_dis_);
  }
  prjhttp::JSON2TableRec(rec.RespW, GetPlugID(), v.AsJSONBytesEx(false, false));
  return {};
}

}  // namespace gnssv2
