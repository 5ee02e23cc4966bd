#include "gnss/NtripClient.h"

#include <future>
#include <thread>

#include "gnss/NtripProto.h"
#include "utils/DetachedThread.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnss {

using utils::Sprintf;

namespace {

std::atomic<uint32_t> g_clientId{0};

std::string B64Cred(const std::string& user, const std::string& pass) {
  return utils::Base64Encode(utils::AsBytes(user + ":" + pass));
}

std::string Serial(const char* prefix) { return prefix + utils::RandKeyString(13); }

// Dial bounded by the time-out; a late connection is closed by the dialling task.
std::pair<mnet::TcpConnPtr, utils::Error> DialWithin(const std::string& addr, utils::Duration timeout) {
  struct Shared {
    std::mutex mu;
    bool abandoned = false;
  };
  auto sh = std::make_shared<Shared>();
  auto prom = std::make_shared<std::promise<std::pair<mnet::TcpConnPtr, utils::Error>>>();
  auto fut = prom->get_future();
  utils::StartDetached([sh, prom, addr] {
    auto r = mnet::DialTcp("tcp", addr);
    std::lock_guard lk(sh->mu);
    if (sh->abandoned) {
      if (r.first) r.first->Close();
      return;
    }
    prom->set_value(std::move(r));
  });
  if (fut.wait_for(std::chrono::nanoseconds(timeout.ns)) == std::future_status::ready) return fut.get();
  std::lock_guard lk(sh->mu);
  if (fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return fut.get();
  sh->abandoned = true;
  return {nullptr, utils::Errorf("dial tcp %s: i/o timeout", addr)};
}

}  // namespace

const std::vector<std::string>& NtripBuiltInAgents() {
  // a firmware text (version, build date, model, receiver serial) and a
  // device text (version, build date, device serial) complete the list
  static const std::vector<std::string> agents = {
      "NtripLink/7.3.1.20181130",
      "GnssStreamRadio/1.4.11 115.3346 35.7263",
      "RTKLINE",
      "2.1.3.20201109.RX5A01." + Serial("SG"),
      "3.0.7_20210618_android_gpsdevice_" + Serial("SN"),
  };
  return agents;
}

std::string RandNtripAgent() {
  const auto& a = NtripBuiltInAgents();
  return a[size_t(utils::RandInt63n(int64_t(a.size())))];
}

std::unique_ptr<NtripClient> NewNtripClient() { return std::make_unique<NtripClient>(); }

NtripClient::NtripClient() {
  TcpClient.object_id = ++g_clientId;
  TcpClient.reconnectInterval = utils::kSecond * 5;
  TcpClient.RecvBlockSize = 1024;
  TcpClient.UseQueueSend = true;
  userAgent_ = RandNtripAgent();
  TcpClient.OnConnected = [this](mnet::ASyncTcpClientEx&) { onConnected(); };
  TcpClient.OnDisconnected = [this](mnet::ASyncTcpClientEx&) { onDisconnected(); };
  TcpClient.OnRecvBuffer = [this](mnet::ASyncTcpClientEx&, utils::Bytes b) { onRecvBuffer(std::move(b)); };
  TcpClient.BeforeConnectCb = [](mnet::ASyncTcpClientEx&) { return true; };
  TcpClient.OnErrEvent = [this](mnet::ASyncTcpClientEx&, const utils::Error& e, int kind) {
    if (kind == 3 && OnDailErr) OnDailErr(*this, e);
  };
}

NtripClient::~NtripClient() { TcpClient.Stop(); }

bool NtripClient::SetConnectString(const std::string& text) {
  size_t at = text.rfind('@');
  if (at == std::string::npos) {
    SetNtripClientUser("", "");
    RemoteAddress = text;
    return true;
  }
  std::string cred = text.substr(0, at);
  size_t c = cred.find(':');
  if (c == std::string::npos) SetNtripClientUser(cred, "");
  else SetNtripClientUser(cred.substr(0, c), cred.substr(c + 1));
  RemoteAddress = text.substr(at + 1);
  return true;
}

bool NtripClient::SetNtripClientUser(const std::string& user, const std::string& pass) {
  User = user;
  Pass = pass;
  std::string a = B64Cred(user, pass);
  std::lock_guard lk(mu_);
  bool changed = a != authstr_;
  authstr_ = a;
  return changed;
}

bool NtripClient::SetRequestMountPoint(const std::string& mp) {
  if (mp == MountPoint) return false;
  MountPoint = mp;
  return true;
}

bool NtripClient::SetRemoteAddress(const std::string& addr) {
  if (addr == RemoteAddress) return false;
  RemoteAddress = addr;
  return true;
}

void NtripClient::SetUserAgent(const std::string& agent) {
  std::lock_guard lk(mu_);
  userAgent_ = agent;
}

void NtripClient::SetExtraHeadLines(const std::string& lines) {
  std::lock_guard lk(mu_);
  extraHead_ = lines;
}

bool NtripClient::SetTrimNtripShake(bool on) { return trimNtripShake_.exchange(on) != on; }

std::string NtripClient::HeadLocked(bool withTrace) const {
  std::string h = "GET /" + MountPoint + " HTTP/1.0\r\n";
  h += "User-Agent:NTRIP " + userAgent_ + "\r\n";
  if (withTrace && !TraceID.empty()) h += "TraceID:" + TraceID + "\r\n";
  h += extraHead_;
  if (!authstr_.empty()) h += "Authorization: Basic " + authstr_ + "\r\n";
  h += "\r\n";
  return h;
}

void NtripClient::Reload() {
  {
    std::lock_guard lk(mu_);
    if (!User.empty()) authstr_ = B64Cred(User, Pass);
    postHeader_ = HeadLocked(true);
  }
  TcpClient.SetAddress(RemoteAddress);
}

void NtripClient::Open() {
  Reload();
  TcpClient.Start();
}

void NtripClient::Close() {
  TcpClient.Stop();
  std::lock_guard lk(mu_);
  postHeader_.clear();
}

void NtripClient::RequestDisconnect(const std::string& reason) {
  Reload();
  TcpClient.RequestDisconnect(reason);
}

void NtripClient::CheckKickOut(int64_t secs) {
  std::string r = TcpClient.CheckRecvTimeOutReason(secs);
  if (!r.empty()) TcpClient.RequestDisconnect(r);
}

int64_t NtripClient::PostBuffer(utils::Bytes buf) { return TcpClient.PostSendBuffer(std::move(buf)); }

void NtripClient::onConnected() {
  state_.store(0);
  recvCnt_.store(0);
  authflag_.store(0);
  std::string head;
  {
    std::lock_guard lk(mu_);
    head = postHeader_;
  }
  TcpClient.PostSendBuffer(utils::Bytes(head.begin(), head.end()));
  if (!LogTypeStr.empty())
    utils::Log().DebugTypef(LogTypeStr, "[%s]连接成功.\n%s", String(), MaskNtripHeadAuth(head));
  if (eventOnConnected) eventOnConnected(*this);
}

void NtripClient::onDisconnected() {
  if (!LogTypeStr.empty()) utils::Log().DebugTypef(LogTypeStr, "[%s]连接断开!", String());
  if (eventOnDisconnected) eventOnDisconnected(*this);
}

void NtripClient::onRecvBuffer(utils::Bytes buf) {
  recvCnt_.fetch_add(1);
  if (state_.load() == 1) {
    if (eventRecvBuffer) eventRecvBuffer(*this, buf);
    return;
  }
  std::string text(buf.begin(), buf.end());
  {
    std::lock_guard lk(mu_);
    lastFirstRecv_ = text;
    lastFirstRecvT_ = utils::Time::Now();
  }
  if (!LogTypeStr.empty()) utils::Log().DebugTypef(LogTypeStr, "[From NtripCaster](%s):%s", String(), text);
  state_.store(1);
  bool trim = trimNtripShake_.load();
  if (text.find("ICY 200 OK") != std::string::npos) {
    authflag_.store(1);
    if (OnAuthSuccEvent) OnAuthSuccEvent(*this, text);
    if (!trim) {
      if (eventRecvBuffer) eventRecvBuffer(*this, buf);
      return;
    }
    static constexpr std::string_view kSet = "ICY 200 OK";
    size_t i = 0;
    while (i < buf.size() && kSet.find(char(buf[i])) != std::string_view::npos) ++i;
    while (i < buf.size() && (buf[i] == '\r' || buf[i] == '\n')) ++i;
    if (i < buf.size() && eventRecvBuffer) eventRecvBuffer(*this, utils::ByteSpan(buf.data() + i, buf.size() - i));
    return;
  }
  if (text.find("SOURCETABLE") != std::string::npos) {
    if (OnSourceTableEvent) OnSourceTableEvent(*this, text);
  } else {
    authflag_.store(-1);
    if (OnAuthFailEvent) OnAuthFailEvent(*this, text);
  }
  if (!trim && eventRecvBuffer) eventRecvBuffer(*this, buf);
}

std::pair<std::string, utils::Error> NtripClient::GetSourceTable(utils::Duration timeout) {
  std::string req;
  {
    std::lock_guard lk(mu_);
    req = "GET / HTTP/1.0\r\nUser-Agent:NTRIP " + userAgent_ + "\r\n";
    if (!authstr_.empty()) req += "Authorization: Basic " + authstr_ + "\r\n";
    req += "\r\n";
  }
  mnet::TcpConnPtr conn;
  utils::Error err;
  if (TcpClient.DailCb) std::tie(conn, err) = TcpClient.DailCb("tcp", RemoteAddress);
  if (!conn && !err) std::tie(conn, err) = DialWithin(RemoteAddress, timeout);
  if (err) return {"", err};
  Reload();
  auto [wn, werr] = conn->Write(mnet::AsView(req));
  (void)wn;
  if (werr) {
    conn->Close();
    return {"", werr};
  }
  // the deadline closes the connection, which ends a blocked read
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watch([&] {
    std::unique_lock lk(m);
    if (!cv.wait_for(lk, std::chrono::nanoseconds(timeout.ns), [&] { return done; })) conn->Close();
  });
  std::vector<uint8_t> buf(1024);
  auto [n, rerr] = conn->Read(buf.data(), buf.size());
  {
    std::lock_guard lk(m);
    done = true;
  }
  cv.notify_all();
  watch.join();
  conn->Close();
  return {std::string(reinterpret_cast<const char*>(buf.data()), n), rerr};
}

std::string NtripClient::String() const {
  return Sprintf("[%d]%s:***@%s/%s", TcpClient.GetObjectID(), User, TcpClient.GetRemoteAddress(), MountPoint);
}

std::string NtripClient::ConnString() const { return Sprintf("%s:***@%s/%s", User, RemoteAddress, MountPoint); }

std::string NtripClient::StatusString() const {
  if (!TcpClient.IsActive()) return "stop";
  if (TcpClient.Connected()) return "active" + Sprintf(",connected[%s]", utils::DateTimeString2(GetConnectedTime()));
  return "active" + Sprintf(",%s", TcpClient.LastDisMsg());
}

std::string NtripClient::StepStatus() const {
  if (!TcpClient.IsActive()) return "未连接";
  int64_t n = recvCnt_.load();
  if (n == 0) return "已连接(尚未接收到数据)";
  if (n > 1) return Sprintf("收到数据(%.0f s)", utils::SecondBetween(GetConnectedTime(), utils::Time::Now()));
  return authflag_.load() == 1 ? "认证成功" : "认证未成功";
}

std::string NtripClient::GetPostHeader() const {
  std::lock_guard lk(mu_);
  return MaskNtripHeadAuth(postHeader_);
}

std::string NtripClient::LastFirstRecv() const {
  std::lock_guard lk(mu_);
  return lastFirstRecv_;
}

utils::Time NtripClient::LastFirstRecvT() const {
  std::lock_guard lk(mu_);
  return lastFirstRecvT_;
}

}  // namespace gnss
