#include "plugs/gnssio/CommTcpClient.h"

#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnssio {

std::shared_ptr<CommTcpClient> NewCommTcpClient(const std::string& addr, const std::string& sentence) {
  return std::make_shared<CommTcpClient>(addr, sentence);
}

std::shared_ptr<CommTcpClient> NewCommTcpClientFromCmd(const std::string& cmd) {
  static const std::string kScheme = "tcp://";
  if (cmd.size() <= 8 || cmd.compare(0, kScheme.size(), kScheme) != 0) return nullptr;
  auto f = SplitFields(cmd.substr(kScheme.size()), 2);
  return NewCommTcpClient(f[0], f.size() > 1 ? f[1] : std::string());
}

std::pair<Any, Error> CreateTcpClientCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args, "创建TcpClient失败: 命令参数为空");
  if (err) return {Any(), err};
  auto c = NewCommTcpClientFromCmd(cmd);
  if (!c) return {Any(), utils::Errorf("创建TcpClient失败: 命令参数(%s)非法", cmd)};
  return {Any(std::static_pointer_cast<utils::Object>(c)), Error()};
}

CommTcpClient::CommTcpClient(const std::string& addr, const std::string& sentence) : dna_(utils::NewObjectDNA()) {
  client.SetAddress(addr);
  client.reconnectInterval = utils::kSecond * 5;
  client.RecvBlockSize = 1024;
  client.UseQueueSend = false;
  client.object_id = dna_;
  client.OnConnected = [this](mnet::ASyncTcpClient&) { listeners.RaiseConnect(*this); };
  client.OnDisconnected = [this](mnet::ASyncTcpClient&) { listeners.RaiseDisconnect(*this); };
  client.OnRecvBuffer = [this](mnet::ASyncTcpClient&, utils::Bytes b) {
    listeners.RaiseReceive(*this, utils::ByteSpan(b), int(b.size()));
  };
  if (!sentence.empty()) {
    gis::NMEA n;
    (void)n.ParseText(sentence);  // sent re-encoded even when it does not parse
    nmea = n;
  }
}

CommTcpClient::~CommTcpClient() { Stop(); }

void CommTcpClient::Start() {
  client.Start();
  flag = 1;
  armTick();
}

void CommTcpClient::Stop() {
  flag = 0;
  client.Stop();
  if (uint32_t h = taskTimer.exchange(0)) utils::DefaultTimeWheel().RemoveByHandle(h);
}

int CommTcpClient::Send(utils::ByteSpan buf, int n) {
  size_t k = n <= 0 ? buf.size() : std::min(buf.size(), size_t(n));
  if (k == 0) return 0;
  return int(client.PostSendBuffer(utils::Bytes(buf.begin(), buf.begin() + std::ptrdiff_t(k))));
}

void CommTcpClient::armTick() {
  std::weak_ptr<CommTcpClient> w = weak_from_this();
  uint32_t h = utils::DefaultTimeWheel().AddTaskNextTime(
      utils::Any(utils::Sprintf("tcpclt_%d", int64_t(dna_))),
      [w] {
        if (auto self = w.lock()) self->tick();
      },
      utils::Time::Now().Add(TickInterval));
  taskTimer = h;
}

void CommTcpClient::tick() {
  if (flag.load() == 0) return;
  if (TimeOutSec > 0 && client.CheckBreakConnectIfTimeOut(TimeOutSec))
    utils::Log().Infof("[%s]超时无数据交互断开连接", client.GetAddress());
  if (flag.load() == 1 && client.IsConnected()) {
    std::string line;
    {
      std::lock_guard lk(nmeaMu_);
      if (nmea) {
        nmea->UpdateUTCTime();
        line = nmea->Encode() + "\r\n";
      }
    }
    if (!line.empty()) (void)client.PostSendBuffer(utils::Bytes(line.begin(), line.end()));
  }
  if (flag.load() == 1) armTick();
}

}  // namespace gnssio
