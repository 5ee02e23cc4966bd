#pragma once
// "tcp://host:port[/GGA sentence]": a TCP connection kept open by the
// reconnecting client, with an optional GGA sentence sent every 10 s (fresh
// UTC time and checksum) and a break of a connection idle both ways for
// more than 30 s once the channel has sent.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gis/Nmea.h"
#include "mnet/ASyncTcpClient.h"
#include "plugs/gnssio/Comm.h"

namespace gnssio {

class CommTcpClient : public I_Comm, public std::enable_shared_from_this<CommTcpClient> {
 public:
  CommTcpClient(const std::string& addr, const std::string& sentence);
  ~CommTcpClient() override;

  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;

  std::string GetFromAddr() const { return client.GetAddress(); }
  std::string GetDisInfo() const { return client.LastDisMsg(); }
  int64_t GetSendBytes() const { return client.SendBytes(); }
  bool Connected() const { return client.IsConnected(); }
  bool HasSentence() const { return nmea.has_value(); }

  int TimeOutSec = 30;
  // the pause of the periodic action; shortened by tests
  utils::Duration TickInterval = utils::kSecond * 10;

 private:
  void armTick();
  void tick();

  std::atomic<uint8_t> flag{0};
  mnet::ASyncTcpClient client;
  CommListeners listeners;
  std::mutex nmeaMu_;
  std::optional<gis::NMEA> nmea;
  std::atomic<uint32_t> taskTimer{0};
  uint32_t dna_;
};

// null for a line of 8 characters or fewer or without "tcp://"
std::shared_ptr<CommTcpClient> NewCommTcpClientFromCmd(const std::string& cmd);
std::shared_ptr<CommTcpClient> NewCommTcpClient(const std::string& addr, const std::string& sentence);
std::pair<Any, Error> CreateTcpClientCommFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio
