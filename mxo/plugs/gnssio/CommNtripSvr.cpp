#include "plugs/gnssio/CommNtripSvr.h"

#include "utils/DefaultTimeWheel.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnssio {

namespace {

void SetupClient(mnet::ASyncTcpClient& c, const std::string& addr) {
  c.object_id = utils::NewObjectDNA();
  c.SetAddress(addr);
  c.reconnectInterval = utils::kSecond * 5;
  c.RecvBlockSize = 1024;
  c.UseQueueSend = false;
}

int WriteNow(mnet::ASyncTcpClient& c, const uint8_t* p, size_t n) {
  if (n == 0 || !c.IsConnected()) return 0;
  return int(c.PostSendBuffer(utils::Bytes(p, p + n)));
}

}  // namespace

// ---- NTRIP 1.0 ----------------------------------------------------------------

std::shared_ptr<CommNtripSvr> NewCommNtripSvr(const std::string& addr, const std::string& mountpoint,
                                              const std::string& pass) {
  return std::make_shared<CommNtripSvr>(addr, mountpoint, pass);
}

std::shared_ptr<CommNtripSvr> NewCommNtripSvrFromCmd(const std::string& cmd) {
  static const std::string kScheme = "ntripsvr://";
  if (cmd.compare(0, kScheme.size(), kScheme) != 0) return nullptr;
  std::string rest = cmd.substr(kScheme.size());
  size_t at = rest.find('@');
  if (at == std::string::npos) return nullptr;
  auto f = SplitFields(rest.substr(at + 1), 3);
  if (f.size() < 2) return nullptr;
  auto c = NewCommNtripSvr(f[0], f[1], rest.substr(0, at));
  if (f.size() > 2) c->SetRecvTimeOut(ParseIntField(f[2]));
  return c;
}

std::pair<Any, Error> CreateNtripSvrCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  auto c = NewCommNtripSvrFromCmd(cmd);
  if (!c) return {Any(), utils::Errorf("非法的命令行参数(%s)", MaskNtripCmdLine(cmd))};
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

Any CommNtripSvr::self() {
  // null while the channel is being destroyed (its stop raises the disconnect)
  auto p = weak_from_this().lock();
  return p ? Any(std::static_pointer_cast<utils::Object>(p)) : Any();
}

CommNtripSvr::CommNtripSvr(const std::string& addr, const std::string& mp, const std::string& pass)
    : authstr(pass), mountpoint(mp) {
  SetupClient(client, addr);
  client.OnConnected = [this](mnet::ASyncTcpClient& c) {
    std::string head;
    {
      std::lock_guard lk(mu_);
      firstRecv.clear();
      head = postHeader;
    }
    (void)c.PostSendBuffer(utils::Bytes(head.begin(), head.end()));
    if (onConnectedEvent) onConnectedEvent(self());
    status_connect_cnt.fetch_add(1);
    listeners.RaiseConnect(*this);
  };
  client.OnDisconnected = [this](mnet::ASyncTcpClient&) {
    if (onDisEvent) onDisEvent(self());
    listeners.RaiseDisconnect(*this);
  };
  client.OnRecvBuffer = [this](mnet::ASyncTcpClient&, utils::Bytes b) {
    if (onRecvEvent) onRecvEvent(self(), b);
    bool first = false;
    {
      std::lock_guard lk(mu_);
      if (firstRecv.empty()) {
        firstRecv.assign(b.begin(), b.end());
        first = true;
      }
    }
    if (first) utils::Log().Debugf("[NTRIPSVR]%s, %s", String(), std::string(b.begin(), b.end()));
    // the caster's keep-alive is not data
    if (b.size() == 4 && std::string(b.begin(), b.end()) == "PING") return;
    listeners.RaiseReceive(*this, utils::ByteSpan(b), int(b.size()));
  };
}

CommNtripSvr::~CommNtripSvr() {
  flag = 0;
  recvTimeOutSec = 0;
  client.Stop();
}

std::string CommNtripSvr::Head() const {
  std::lock_guard lk(mu_);
  return postHeader;
}

void CommNtripSvr::Start() {
  {
    std::lock_guard lk(mu_);
    postHeader = "SOURCE " + authstr + " /" + mountpoint + "\r\nUser-Agent:NTRIP Lodestreamer/1.0.1\r\n\r\n";
  }
  client.Start();
  flag = 1;
  armCheck();
}

void CommNtripSvr::Stop() {
  client.Stop();
  flag = 0;
}

int CommNtripSvr::Send(utils::ByteSpan buf, int n) {
  size_t k = n < 0 ? 0 : std::min(buf.size(), size_t(n));
  status_send_size.fetch_add(int64_t(k));
  std::lock_guard lk(mu_);
  return WriteNow(client, buf.data(), k);
}

void CommNtripSvr::SetRecvTimeOut(int secs) {
  recvTimeOutSec = secs;
  armCheck();
}

void CommNtripSvr::armCheck() {
  if (recvTimeOutSec.load() <= 0) return;
  uint32_t expect = 0;
  if (!taskflag.compare_exchange_strong(expect, 1)) return;
  check();
}

void CommNtripSvr::check() {
  std::weak_ptr<CommNtripSvr> w = weak_from_this();
  (void)utils::DefaultTimeWheel().AddTaskNextTime(
      Any("ntrip-svr-check"),
      [w] {
        auto self = w.lock();
        if (!self) return;
        int secs = self->recvTimeOutSec.load();
        if (secs > 0 && self->client.IsConnected() && self->client.CheckBreakConnectIfRecvTimeOut(secs))
          utils::Log().Infof("[%s]超时无数据返回断开连接", self->String());
        self->check();
      },
      utils::Time::Now().Add(utils::kSecond));
}

std::string CommNtripSvr::String() const {
  return utils::Sprintf("[%d]***:%s/%s", int64_t(client.GetObjectID()), client.GetAddress(), mountpoint);
}

std::string CommNtripSvr::QryStatus(int kind) {
  switch (kind) {
    case -1:
      status_connect_cnt = 0;
      status_send_size = 0;
      return "";
    case 0: {
      std::lock_guard lk(mu_);
      return utils::Sprintf("conn num:%d, send size:%s, first:%s", status_connect_cnt.load(),
                            utils::HumanFilesizeU(uint64_t(status_send_size.load())), firstRecv);
    }
    case 10: {
      std::lock_guard lk(mu_);
      return firstRecv;
    }
    default:
      return "";
  }
}

// ---- NTRIP 2.0 ----------------------------------------------------------------

std::shared_ptr<CommNtripSvrV2> NewCommNtripSvrV2(const std::string& addr, const std::string& mountpoint,
                                                  const std::string& user, const std::string& pass) {
  return std::make_shared<CommNtripSvrV2>(addr, mountpoint, user, pass);
}

std::shared_ptr<CommNtripSvrV2> NewCommNtripSvrV2FromCmd(const std::string& cmd) {
  static const std::string kScheme = "ntrip2svr://";
  if (cmd.compare(0, kScheme.size(), kScheme) != 0) return nullptr;
  std::string rest = cmd.substr(kScheme.size());
  std::string user, pass;
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string cred = rest.substr(0, at);
    size_t c = cred.find(':');
    user = c == std::string::npos ? cred : cred.substr(0, c);
    pass = c == std::string::npos ? std::string() : cred.substr(c + 1);
    rest = rest.substr(at + 1);
  }
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return nullptr;
  return NewCommNtripSvrV2(rest.substr(0, slash), rest.substr(slash + 1), user, pass);
}

std::pair<Any, Error> CreateNtrip2SvrCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  auto c = NewCommNtripSvrV2FromCmd(cmd);
  if (!c) return {Any(), utils::Errorf("非法的命令行参数(%s)", MaskNtripCmdLine(cmd))};
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

CommNtripSvrV2::CommNtripSvrV2(const std::string& addr, const std::string& mp, const std::string& u,
                               const std::string& p)
    : user(u), pass(p), mountpoint(mp) {
  authstr = utils::Base64Encode(utils::AsBytes(user + ":" + pass));
  SetupClient(client, addr);
  client.OnConnected = [this](mnet::ASyncTcpClient& c) {
    std::string head = Head();
    (void)c.PostSendBuffer(utils::Bytes(head.begin(), head.end()));
    listeners.RaiseConnect(*this);
  };
  client.OnDisconnected = [this](mnet::ASyncTcpClient&) { listeners.RaiseDisconnect(*this); };
  client.OnRecvBuffer = [this](mnet::ASyncTcpClient&, utils::Bytes b) {
    listeners.RaiseReceive(*this, utils::ByteSpan(b), int(b.size()));
  };
}

CommNtripSvrV2::~CommNtripSvrV2() { client.Stop(); }

std::string CommNtripSvrV2::Head() const {
  std::lock_guard lk(mu_);
  return postHeader;
}

std::string CommNtripSvrV2::String() const {
  return utils::Sprintf("[%d]%s:***@%s/%s", int64_t(client.GetObjectID()), user, client.GetAddress(), mountpoint);
}

void CommNtripSvrV2::Start() {
  {
    std::lock_guard lk(mu_);
    postHeader = "POST /" + mountpoint + " HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nAuthorization: Basic " + authstr +
                 "\r\nUser-Agent: NTRIP Lodestreamer/2.0\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  }
  client.Start();
  flag = 1;
}

void CommNtripSvrV2::Stop() {
  client.Stop();
  flag = 0;
}

int CommNtripSvrV2::Send(utils::ByteSpan buf, int n) {
  size_t k = n < 0 ? 0 : std::min(buf.size(), size_t(n));
  if (k == 0) return 0;
  std::string size = utils::Sprintf("%X\r\n", int64_t(k));
  utils::Bytes chunk(size.begin(), size.end());
  chunk.insert(chunk.end(), buf.begin(), buf.begin() + std::ptrdiff_t(k));
  chunk.push_back('\r');
  chunk.push_back('\n');
  std::lock_guard lk(mu_);
  int w = WriteNow(client, chunk.data(), chunk.size());
  // the caller counts its own bytes, not the framing
  return w == int(chunk.size()) ? int(k) : 0;
}

}  // namespace gnssio
