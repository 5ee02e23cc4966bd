#pragma once
// "com://device:baud": reads a serial port and hands every block to the
// listeners; keeps reopening a port that cannot be opened and reopens one
// that has been silent for more than 20 s.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "plugs/gnssio/Comm.h"
#include "plugs/gnssio/SerialPort.h"
#include "utils/TimeUtils.h"

namespace gnssio {

class CommSerial : public I_Comm, public std::enable_shared_from_this<CommSerial> {
 public:
  ~CommSerial() override;
  std::string id;
  std::string devid;
  int baudrate = 115200;

  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  int Send(utils::ByteSpan buf, int n) override;
  void Start() override;
  void Stop() override;

  int64_t RecvCount() const { return rcvcnt.load(); }
  bool IsOpen() const { return bool(port()); }

  // silence limit and pauses, shortened by tests
  int SilenceSecs = 20;
  int RetryPauseMs = 2000;
  int ReadTimeoutMs = 3000;

 private:
  friend std::shared_ptr<CommSerial> NewCommSerialFromCmd(const std::string& cmd);
  void recvLoop(uint64_t gen);
  void armCheck(uint64_t gen);
  void silenceCheck(uint64_t gen);
  std::shared_ptr<SerialPort> port() const;
  void closePort(bool logTimeout);

  mutable std::mutex portMu_;
  std::shared_ptr<SerialPort> devHandle;
  std::atomic<int64_t> lastrecv{0};  // Unix seconds
  std::atomic<int64_t> rcvcnt{0};
  std::shared_mutex lock;
  std::atomic<uint32_t> checkTimer{0};
  std::atomic<bool> isTerminated{true};
  std::atomic<uint64_t> gen_{0};
  std::thread recvThread_;
  std::mutex lifeMu_;
  CommListeners listeners;
};

// null when the line does not begin with "com://"
std::shared_ptr<CommSerial> NewCommSerialFromCmd(const std::string& cmd);
std::pair<Any, Error> CreateSerialCommFromCmdLineFunc(const AnyList& args);

}  // namespace gnssio
