#pragma once
// The serial-port facility the serial channel needs: open a device at a
// standard baud rate in raw 8N1 mode without flow control, reads that return
// what has arrived or nothing after a time-out, writes, close. Close may come
// from another thread than a blocked read; the read then fails.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "utils/Error.h"

namespace gnssio {

class SerialPort {
 public:
  ~SerialPort();
  // fails for a missing device, no permission or a non-standard rate
  static std::pair<std::shared_ptr<SerialPort>, utils::Error> Open(const std::string& dev, int baud,
                                                                   int readTimeoutMs);
  // bytes read (0 after the time-out), or an error
  std::pair<int, utils::Error> Read(uint8_t* buf, int n);
  std::pair<int, utils::Error> Write(const uint8_t* buf, int n);
  utils::Error Close();

 private:
  SerialPort() = default;
  std::mutex mu_;
  int fd_ = -1;
  int wakeRd_ = -1, wakeWr_ = -1;  // wakes a blocked read at close
  int timeoutMs_ = 3000;
  std::atomic<bool> closed_{false};
};

}  // namespace gnssio
