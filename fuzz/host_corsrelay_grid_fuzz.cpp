// The outside stream and the algorithm answers of a grid session: never a
// crash or hang; an accepted answer's RTCM part is exactly what lies between
// its head and the last four bytes, and an algorithm frame built around any
// bytes is 61 bytes longer with their count + 54 in its length field.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ornis/corsrelay/CorsRelayBackendGrid.h"

namespace {

class FuzzHost : public qrvcomm::BackendGridHost {
 public:
  int adapter = 0;
  std::string HostId() const override { return "fuzz"; }
  int PublishGrid(const std::string&, const utils::Any&, const utils::Any&, const utils::Any&) override { return 1; }
  int GridSubscriberCount(const std::string&) const override { return 1; }
  utils::Any GetOffsetItem(int8_t, double, double) override { return utils::Any(1); }
  std::string GetOffsetItemStatus(const utils::Any&) override { return "ok"; }
  std::tuple<bool, double, double, double> OffsetItrf(const utils::Any&, double x, double y, double z, uint8_t,
                                                      uint8_t) override {
    return {true, x + 0.5, y - 0.5, z + 0.25};
  }
  std::string GetProxyInfo(const std::string&, const std::string&, double, double, const std::string&,
                           int8_t) override {
    return "";
  }
  void ReleaseNtripAccount(const std::string&, const std::string&, const std::string&, int8_t) override {}
  void ReleaseProxy(const std::string&, const std::string&, const std::string&, int8_t) override {}
  void PushAlgFrame(const utils::Bytes& frame) override {
    if (frame.size() < 61 || frame[0] != 0xEA) __builtin_trap();
  }
  int RtcmAdapterFlag() const override { return adapter; }
  utils::Error PostCellTask(const std::string&, std::function<void()> fn) override {
    fn();
    return utils::Error();
  }
  void LogDebugMessage(const std::string&) override {}
  void LogInfoMessage(const std::string&) override {}
  void LogWarnMessage(const std::string&) override {}
};

}  // namespace

// byte 0: the grid's switches (bit 0 algorithm, bit 1 adapter, bit 2 offset off,
// bit 3 debug decoding); the rest is the stream
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::span<const uint8_t> buf(data + 1, size - 1);

  if (auto a = qrvcomm::ParseAlgAnswer(buf)) {
    if (a->second.size() + 14 != buf.size() || a->second.data() != buf.data() + 10) __builtin_trap();
  }
  const double xyz[3] = {-2267749.3301, 5009154.5553, 3221290.6702}, xyz1[3] = {1, -1, 0};
  auto frame = qrvcomm::BuildAlgFrame(9, 2300, xyz, xyz1, buf);
  if (frame.size() != buf.size() + 61 || ((size_t(frame[1]) << 8) | frame[2]) != buf.size() + 54) __builtin_trap();

  auto host = std::make_shared<FuzzHost>();
  host->adapter = (flags & 2) ? 1 : 0;
  auto grid = std::make_shared<qrvcomm::BackendProcGridPojo>(host, "fuzz-2", 9);
  grid->SetAlgprocflag(flags & 1);
  grid->SetOffsetflag((flags & 4) ? 0 : 1);
  grid->SetDebugflag((flags & 8) ? 1 : 0);
  grid->InputOutsideBytes(buf);
  grid->OnRecvAlgBuf(buf);
  wrapper::SuperValue row;
  grid->FillGridRow(row);
  (void)grid->LastEpochBufsHex();
  return 0;
}
