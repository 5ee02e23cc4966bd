#pragma once
// A plain blocking NTRIP 1.0 client over one TCP connection (the owner dials,
// sends the request, judges the first reply and reads the data itself), and
// two probes built on it: a timed stream test with a result code, and a pull
// of the station position messages 1005/1006.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "gnss/GnssSVEpoch.h"
#include "mnet/NetConn.h"
#include "utils/Bits.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace gnss {

inline constexpr const char* kNtripNotConnected = "连接尚未建立!";

class NtripClientCltSimple {
 public:
  NtripClientCltSimple() = default;
  explicit NtripClientCltSimple(std::string addr) : casteraddr(std::move(addr)) {}
  NtripClientCltSimple(const NtripClientCltSimple&) = delete;
  NtripClientCltSimple& operator=(const NtripClientCltSimple&) = delete;

  std::atomic<int32_t> disFlag{0};
  std::string DisReason;
  mnet::TcpConnPtr conn;
  std::string casteraddr;
  std::string FirstRecv;
  // the head as sent; its Authorization value masked (it is shown in logs)
  std::string RequestHead;
  // 0 not judged, 1 accepted, -1 refused; other tasks read it while the owner reads the reply
  std::atomic<int8_t> AuthState{0};
  std::function<void(utils::BytesBuilder& head)> OnBuildRequestHeadFn;

  bool ConfigAddr(const std::string& addr);
  utils::Error Open();
  utils::Error CheckConnect();
  bool Connected() const { return conn && disFlag.load() == 0; }
  utils::Error Close();
  void RequestDis(const std::string& reason);
  utils::Error RequestData(const std::string& user, const std::string& pass, const std::string& mountPoint,
                           const std::string& agent);
  utils::Error ReportNMEA(const std::string& sentence);
  // the bytes behind the reply line, or the refusal
  std::pair<utils::Bytes, utils::Error> ReadFirst();
  // the length of the first data block copied into buf
  std::pair<int, utils::Error> ReadUntilData(utils::MutByteSpan buf);
  std::pair<int, utils::Error> ReadEx(utils::MutByteSpan buf);
  std::pair<int, utils::Error> WriteEx(utils::ByteSpan buf);
  std::pair<int, utils::Error> Read(utils::MutByteSpan buf);
  std::pair<int, utils::Error> Write(utils::ByteSpan buf);

 private:
  std::mutex disMu_;
  mnet::TcpConnPtr Conn() const { return conn; }
};

// result codes of the stream test
inline constexpr int kNtripTestOK = 0, kNtripTestConfig = -1, kNtripTestRunning = 1000, kNtripTestConnect = 1001,
                     kNtripTestAuth = 1002, kNtripTestNoData = 1003, kNtripTestNoPosition = 1005,
                     kNtripTestTooFar = 1006;

using NtripTestEpochFunc = std::function<void(GnssSVEpoch& epoch, int flag)>;
using NtripTestDoneFunc = std::function<void(int64_t bytes, int code, const std::string& msg)>;

// Returns at once; the test runs on its own task and ends in done().
void NtripCltTestOnce(const std::string& connectString, const std::string& agent, utils::Duration duration,
                      NtripTestEpochFunc onEpoch, NtripTestDoneFunc done);

struct NtripPull1005Result {
  uint16_t StationId = 0;
  utils::Error Err;
  double X = 0, Y = 0, Z = 0;
};

// Blocks until `wanted` station messages arrived, the time-out (above 0)
// passed or the stream failed.
NtripPull1005Result NtripCltPull1005(const std::string& connectString, const std::string& agent,
                                     utils::Duration timeout, int wanted);

}  // namespace gnss
