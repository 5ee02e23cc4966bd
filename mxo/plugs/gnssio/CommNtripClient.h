#pragma once
// "ntripclt://[user[:pass]@]host:port/mountpoint[/NMEA[/conf]]": an NTRIP
// 1.0 client that hands the caster's blocks to its listeners and sends a GGA
// sentence every 10 s once the caster has replied, optionally jittered or
// moving along a path, and only within configured working windows.
// "ntripcltex://" is the same channel with the caster's reply line cut off.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/NtripClient.h"
#include "plugs/gnssio/Comm.h"
#include "utils/Sections.h"
#include "utils/TimeUtils.h"

namespace gnssio {

class CommNtripClient : public I_Comm, public std::enable_shared_from_this<CommNtripClient> {
 public:
  CommNtripClient();
  ~CommNtripClient() override;

  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;

  bool SetConnectString(const std::string& text);
  bool SetNMEA(const std::string& text);
  void SetConfig(const std::string& text);
  bool SetUserAgent(const std::string& agent);
  bool SetHost(const std::string& addr);
  bool SetMountPoint(const std::string& mp);
  bool SetTrimNtripShake(int v);
  // user ":" password
  bool SetNtripClientUser(const std::string& text);

  bool CheckCanConnect();
  bool CheckOnlineOfflineInterval();

  std::string GetFromAddr() const { return client.TcpClient.GetRemoteAddress(); }
  std::string GetDisInfo() const { return client.LastDisreason(); }
  int64_t GetSendBytes() const { return client.TcpClient.SendBytes(); }
  // "[id]user:***@address/mountpoint"
  std::string String() const { return client.String(); }
  bool Connected() const { return client.TcpClient.Connected(); }
  // the sentence as last sent (or as it would be sent now)
  std::string CurrentNMEA();
  gnss::NtripClient& Client() { return client; }

  // the clock of the working-time tests and the periodic action; tests inject one
  std::function<utils::Time()> Clock = [] { return utils::Time::Now(); };
  // pause before the first periodic action and between the following ones
  utils::Duration FirstTick = utils::kSecond * 5;
  utils::Duration TickInterval = utils::kSecond * 10;
  int RecvTimeOutSec = 30;

  // the window after the random shift, as offsets from local midnight
  utils::Duration ConfigStart() const { return config_start; }
  utils::Duration ConfigEnd() const { return config_end; }
  int64_t ConfigOfflineM() const { return config_offline_m; }
  bool HasPath() const { return config_gen != nullptr; }
  uint64_t PathTotalSec() const { return config_gen ? config_gen->MaxT() : 0; }

 private:
  void armTick(utils::Duration d);
  void doIntervalAction();
  void checkSend();
  void shiftWindow();
  void readPath(const std::string& path, double speed);
  void installConnectCheck();
  void applyHeight(gis::NMEA& n);

  std::atomic<uint8_t> flag{0};
  gnss::NtripClient client;
  CommListeners listeners;
  std::mutex mu_;
  std::optional<gis::NMEA> nmea;
  std::atomic<uint32_t> taskTimer{0};
  double config_rand_m = 0;
  double config_lng_0 = 0, config_lat_0 = 0, config_height_0 = 0;
  utils::Time config_change_T;
  double config_change_wait = 0;
  utils::Duration config_start, config_end;
  int64_t config_rand_sec = 0;
  std::atomic<int64_t> config_online_m{0}, config_offline_m{0};
  std::unique_ptr<utils::MultiTimeSection> config_timesection;
  std::unique_ptr<gis::GenPoint> config_gen;
  std::atomic<bool> checkInstalled_{false};
};

std::shared_ptr<CommNtripClient> NewCommNtripClient_0();
// null for a line without the prefix or with fewer than two fields
std::shared_ptr<CommNtripClient> NewCommNtripTcpClientFromCmd(const std::string& cmd);
std::pair<Any, Error> NewCommNtripCltExFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateNtripCltCommFromCmdLineFunc(const AnyList& args);

// the built-in GGA template of a longitude and latitude pair
std::string NtripGGATemplate();

}  // namespace gnssio
