#include "plugs/gnssio/CommNtripClient.h"

#include <cmath>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/DefaultTimeWheel.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"
#include "whttp/HttpClient.h"

namespace gnssio {

namespace {

constexpr double kKmLat = 0.009009009009009;
constexpr double kKmLng = 0.0103728517984788;

int64_t R(int64_t k) { return utils::RandInt63n(k); }

double ReadDouble(const std::string& s) {
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() ? 0 : v;
}

std::string ClockText(utils::Duration d) {
  int64_t s = d.ns / 1000000000LL;
  return utils::Sprintf("%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
}

}  // namespace

std::string NtripGGATemplate() {
  return "$GNGGA,000000.00,3030.00000000,N,11430.00000000,E,2,12,0.9,28.743,M,-13.869,M,85.0,0129*00";
}

std::shared_ptr<CommNtripClient> NewCommNtripClient_0() { return std::make_shared<CommNtripClient>(); }

namespace {
std::shared_ptr<CommNtripClient> FromFields(const std::vector<std::string>& f) {
  auto c = NewCommNtripClient_0();
  c->SetConnectString(f[0]);
  c->SetNMEA(f.size() > 2 ? f[2] : std::string());
  if (f.size() > 3) {
    auto [conf, err] = utils::UnescapeEx(f[3], 3);
    c->SetConfig(err ? std::string() : conf);
  }
  c->SetMountPoint(f[1]);
  return c;
}
}  // namespace

std::shared_ptr<CommNtripClient> NewCommNtripTcpClientFromCmd(const std::string& cmd) {
  static const std::string kScheme = "ntripclt://";
  if (cmd.compare(0, kScheme.size(), kScheme) != 0) return nullptr;
  auto f = SplitFields(cmd.substr(kScheme.size()), 4);
  if (f.size() < 2) return nullptr;
  return FromFields(f);
}

std::pair<Any, Error> NewCommNtripCltExFromCmd(const std::string& cmd) {
  static const std::string kScheme = "ntripcltex://";
  if (cmd.compare(0, kScheme.size(), kScheme) != 0) return {Any(), Error()};
  auto f = SplitFields(cmd.substr(kScheme.size()), 4);
  // the connect string holds the password: only its masked form goes into the error
  if (f.size() < 2) return {Any(), utils::Errorf("非法的命令行参数(%s)", MaskNtripCmdLine(cmd))};
  auto c = FromFields(f);
  c->SetTrimNtripShake(1);
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

std::pair<Any, Error> CreateNtripCltCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  auto c = NewCommNtripTcpClientFromCmd(cmd);
  if (!c) return {Any(), utils::Errorf("非法的命令行参数(%s)", MaskNtripCmdLine(cmd))};
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

CommNtripClient::CommNtripClient() {
  client.SetOnRecvBuffer([this](gnss::NtripClient&, utils::ByteSpan b) {
    utils::Bytes copy(b.begin(), b.end());
    listeners.RaiseReceive(*this, utils::ByteSpan(copy), int(copy.size()));
  });
  client.SetOnConnected([this](gnss::NtripClient&) { listeners.RaiseConnect(*this); });
  client.SetOnDisconnected([this](gnss::NtripClient&) {
    utils::Log().Infof("[%s]断开连接:%s", client.String(), client.LastDisreason());
    listeners.RaiseDisconnect(*this);
  });
}

CommNtripClient::~CommNtripClient() { Stop(); }

bool CommNtripClient::SetConnectString(const std::string& text) {
  if (flag.load() == 1) return false;
  return client.SetConnectString(text);
}

bool CommNtripClient::SetNtripClientUser(const std::string& text) {
  if (flag.load() == 1) return false;
  size_t c = text.find(':');
  if (c == std::string::npos) return client.SetNtripClientUser(text, "");
  return client.SetNtripClientUser(text.substr(0, c), text.substr(c + 1));
}

bool CommNtripClient::SetMountPoint(const std::string& mp) {
  if (flag.load() == 1) return false;
  return client.SetRequestMountPoint(mp);
}

bool CommNtripClient::SetUserAgent(const std::string& agent) {
  if (flag.load() == 1) return false;
  client.SetUserAgent(agent);
  return true;
}

bool CommNtripClient::SetHost(const std::string& addr) { return client.SetRemoteAddress(addr); }

bool CommNtripClient::SetTrimNtripShake(int v) { return client.SetTrimNtripShake(v == 1); }

bool CommNtripClient::SetNMEA(const std::string& text) {
  if (flag.load() == 1) return false;
  std::lock_guard lk(mu_);
  if (text.empty()) {
    nmea.reset();
    return true;
  }
  gis::NMEA n;
  size_t comma = text.find(',');
  if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) {
    const double lng = ReadDouble(text.substr(0, comma)), lat = ReadDouble(text.substr(comma + 1));
    // no sentence for a position off the globe (it would be sent as a wrong one)
    if (!(std::fabs(lng) <= 180) || !(std::fabs(lat) <= 90)) {
      utils::Log().Warnf("[%s]经纬度无效:%s", client.String(), text);
      return false;
    }
    (void)n.ParseText(NtripGGATemplate());
    n.SetLng(lng);
    n.SetLat(lat);
    n.UpdateUTCTime();
    utils::Log().Infof("[%s]经纬度转换GGA:%s", client.String(), n.Encode());
  } else {
    (void)n.ParseText(text);  // sent re-encoded even when it does not parse
  }
  config_lng_0 = n.GetLng();
  config_lat_0 = n.GetLat();
  config_height_0 = ReadDouble(n.Height);
  nmea = n;
  return true;
}

std::string CommNtripClient::CurrentNMEA() {
  std::lock_guard lk(mu_);
  return nmea ? nmea->Encode() : std::string();
}

void CommNtripClient::SetConfig(const std::string& text) {
  if (text.size() < 2) return;
  wrapper::SVNodePtr node;
  std::string perr = wrapper::SVParseJson(text, node);
  if (!perr.empty() || !node) {
    utils::Log().Warnf("配置是非法的JSON:%s", perr);
    return;
  }
  wrapper::SuperValue conf(node);
  std::string agent = conf.AsString("useragent", "");
  if (!agent.empty() && flag.load() == 0) client.SetUserAgent(agent);
  std::unique_lock lk(mu_);
  config_rand_m = conf.AsFloat64("rand", 0);
  config_rand_sec = config_rand_m > 0 ? conf.AsInt64("rand-sec", 600) : 0;
  config_start = utils::ParseDuration(conf.AsString("start", ""));
  config_end = utils::ParseDuration(conf.AsString("end", ""));
  config_timesection.reset();
  config_online_m = conf.AsInt64("online-m", 0);
  config_offline_m = conf.AsInt64("offline-m", 0);
  utils::Log().Infof("[%s]:online-m:%d, offline-m:%d", client.String(), config_online_m.load(), config_offline_m.load());
  if (config_start.ns > 0) {
    shiftWindow();
    lk.unlock();
    installConnectCheck();
    lk.lock();
  } else {
    std::string ts = conf.AsString("timesection", "");
    if (ts.empty()) ts = conf.AsString("timesections", "");
    if (!ts.empty()) {
      auto sec = utils::NewMultiTimeSection(ts);
      if (config_rand_sec > 0) {
        sec->AddRandSecForStart(config_rand_sec);
        sec->AddRandSecForEnd(config_rand_sec);
      }
      utils::Log().Infof("[now:%v]设定多工作时间段:%s", ClockText(utils::TimeInLocalToday(Clock())), sec->String());
      config_timesection = std::move(sec);
      lk.unlock();
      installConnectCheck();
      lk.lock();
    }
  }
  readPath(conf.AsString("gen-path", ""), conf.AsFloat64("gen-speed", 100));
}

void CommNtripClient::shiftWindow() {
  if (config_rand_sec > 0) {
    config_start = config_start + utils::kSecond * R(config_rand_sec);
    config_end = config_end + utils::kSecond * R(config_rand_sec);
  }
  utils::Log().Infof("[%s]工作时间: %s-%s", client.String(), ClockText(config_start), ClockText(config_end));
}

void CommNtripClient::installConnectCheck() {
  if (checkInstalled_.exchange(true)) return;
  client.TcpClient.BeforeConnectCb = [this](mnet::ASyncTcpClientEx&) {
    if (!CheckCanConnect()) return false;
    utils::Log().Debugf("[%s]工作时段, 允许连接!", client.String());
    return true;
  };
}

void CommNtripClient::readPath(const std::string& path, double speed) {
  config_gen.reset();
  if (path.empty()) return;
  std::string text;
  if (utils::FileIsExists(path)) {
    auto [t, err] = utils::ReadFile(path);
    if (err) {
      utils::Log().Warnf("gen-path文件(%s)读取异常: %s", path, err.Msg());
      return;
    }
    text = t;
  } else if (path.compare(0, 4, "http") == 0) {
    auto [t, err] = whttp::HttpGet(path);
    if (err) {
      utils::Log().Warnf("gen-path Http读取(%s)读取异常:%s", path, err.Msg());
      return;
    }
    text = t;
  } else {
    text = path;
  }
  if (text.empty()) {
    utils::Log().Warnf("gen-path 未知的路径:%s, 读取失败", path);
    return;
  }
  auto g = std::make_unique<gis::GenPoint>();
  // a speed of 0 or below would give no usable times: the default speed then
  if (speed <= 0) speed = 100;
  g->onCalcuTEvent = [speed](double x1, double y1, double x2, double y2) {
    return uint64_t(gis::CalcuDis(x1, y1, x2, y2) / speed * 60);
  };
  if (g->AddFxiedPointFromParseText(text) < 1) {
    utils::Log().Warnf("gen-path 未知的路径:%s, 解析路径失败, 无法解析点", path);
    return;
  }
  utils::Log().Infof("gen-path 路径解析成功, 全程需要:%s", utils::DurationStr(utils::kSecond * int64_t(g->MaxT())));
  config_gen = std::move(g);
}

bool CommNtripClient::CheckOnlineOfflineInterval() {
  int64_t on = config_online_m.load();
  if (on <= 0) return true;
  int64_t off = config_offline_m.load();
  if (off <= 0) {
    off = 60 - on;
    config_offline_m = off;
  }
  int64_t c = on + off;
  if (c <= 0) return true;
  int64_t minutes = Clock().UnixSec() / 60;
  int64_t m = minutes % c;
  if (m < 0) m += c;
  return m < on;
}

bool CommNtripClient::CheckCanConnect() {
  utils::Time now = Clock();
  utils::Duration tod = utils::TimeInLocalToday(now);
  {
    std::lock_guard lk(mu_);
    if (config_timesection && config_timesection->Count() > 0) {
      // the windows are matched in hours and minutes
      utils::Duration hm = utils::kMinute * (tod.ns / utils::kMinute.ns);
      if (config_timesection->IsIn(hm).empty()) return false;
    } else if (config_start.ns != 0 && config_end.ns != 0) {
      bool in = config_start < config_end ? (tod > config_start && tod < config_end)
                                          // a window across midnight: from its start to midnight and on to its end
                                          : (tod > config_start || tod < config_end);
      if (!in) return false;
    }
  }
  return CheckOnlineOfflineInterval();
}

void CommNtripClient::Start() {
  if (flag.exchange(1) == 1) return;
  client.Open();
  armTick(FirstTick);
}

void CommNtripClient::Stop() {
  if (flag.exchange(0) == 0) return;
  if (uint32_t h = taskTimer.exchange(0)) utils::DefaultTimeWheel().RemoveByHandle(h);
  client.Close();
}

int CommNtripClient::Send(utils::ByteSpan buf, int n) {
  if (n < 0) n = 0;
  size_t k = std::min(buf.size(), size_t(n));
  if (client.TcpClient.IsActive()) (void)client.PostBuffer(utils::Bytes(buf.begin(), buf.begin() + std::ptrdiff_t(k)));
  return int(k);
}

void CommNtripClient::armTick(utils::Duration d) {
  std::weak_ptr<CommNtripClient> w = weak_from_this();
  uint32_t h = utils::DefaultTimeWheel().AddTaskNextTime(
      Any(utils::Sprintf("ntripclt_%d", int64_t(client.TcpClient.GetObjectID()))),
      [w] {
        if (auto self = w.lock()) self->doIntervalAction();
      },
      utils::Time::Now().Add(d));
  taskTimer = h;
}

void CommNtripClient::doIntervalAction() {
  if (flag.load() == 0) return;
  if (CheckCanConnect()) {
    if (client.TcpClient.Connected() && client.TcpClient.CheckRecvTimeOut(RecvTimeOutSec)) {
      utils::Log().Infof("[%s]超时无数据返回断开连接", client.String());
      client.TcpClient.RequestDisconnect("接收数据超时...");
    } else {
      checkSend();
    }
  } else if (client.TcpClient.Connected()) {
    utils::Log().Infof("[%s]断开连接, 超出工作时段!", client.String());
    client.TcpClient.RequestDisconnect("断开连接, 超出工作时段!");
  }
  if (flag.load() == 1) armTick(TickInterval);
}

void CommNtripClient::applyHeight(gis::NMEA& n) {
  if (config_height_0 == 0) return;
  n.Height = utils::Sprintf("%.3f", config_height_0 + double(R(100)) * 0.05 / 100);
  n.HeightGeoid = "0.00";
}

void CommNtripClient::checkSend() {
  if (flag.load() == 0 || client.GetState() != 1 || !client.TcpClient.Connected()) return;
  std::string line;
  {
    std::lock_guard lk(mu_);
    if (!nmea) return;
    gis::NMEA& n = *nmea;
    bool changed = false;
    auto jitterFields = [&] {
      n.DGPSAge = utils::Sprintf("%d", R(2) + 1);
      n.HDOP = utils::Sprintf("%.1f", 0.9 + double(R(100)) * 0.5 / 100);
    };
    if (config_gen) {
      double x = 0, y = 0;
      if (config_gen->GenPointNowUnixSec(x, y)) {
        if (config_rand_m > 0) {
          n.SetLat(y + double(R(100)) * config_rand_m / 100 / 1000 * kKmLat);
          n.SetLng(x + double(R(100)) * 0.5 / 100 / 1000 * kKmLng);
          jitterFields();
        } else {
          // without jitter the path still moves the sentence
          n.SetLat(y);
          n.SetLng(x);
        }
        applyHeight(n);
        changed = true;
      }
    } else if (config_rand_m > 0) {
      utils::Time now = utils::Time::Now();
      bool renew = config_change_T.IsZero() || utils::SecondSub(now, config_change_T) > 60.0 * double(R(100)) / 100;
      if (renew) {
        n.SetLat(config_lat_0 + double(R(100)) * config_rand_m / 100 / 1000 * kKmLat);
        n.SetLng(config_lng_0 + double(R(100)) * 2 / 100 / 1000 * kKmLng);
        jitterFields();
        applyHeight(n);
        config_change_T = now;
        changed = true;
      }
    }
    n.UpdateUTCTime();
    line = n.Encode();
    if (changed)
      utils::Log().Debugf("[%s]改变NMEA:%.6f %.6f, %s M, NMEA:%s", client.String(), n.GetLng(), n.GetLat(), n.Height,
                          line);
    line += "\r\n";
  }
  (void)client.PostBuffer(utils::Bytes(line.begin(), line.end()));
}

}  // namespace gnssio
