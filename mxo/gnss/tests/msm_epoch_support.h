#pragma once
// Small MSM4 frames of any system for the epoch, text and analyser tests,
// written field by field (msm_frame_support.h), and their decoded records.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmMsm.h"
#include "msm_frame_support.h"
#include "utils/Logger.h"

namespace gnsstest {

struct Msm4Spec {
  int msgId = 1074;
  uint32_t epoch = 345600000;  // the 30-bit epoch field
  int sync = 0;
  std::vector<int> sats{1, 5};
  std::vector<int> sigs{2, 16};
  std::vector<int> cells;  // empty: every cell present
  double cnr0 = 40;        // CNR of cell k is cnr0 + k
  int lock = 9, half = 0;
};

// whole ms 70 + i, modulo 100 + i, fine pseudorange 1000 * (k + 1), fine
// phase 100000 * (k + 1) for satellite i and cell k
inline std::vector<uint8_t> Msm4Frame(const Msm4Spec& s) {
  MsmFields f;
  f.kind = 4;
  f.msgId = s.msgId;
  f.sta = 77;
  f.epoch = s.epoch;
  f.sync = s.sync;
  f.sats = s.sats;
  f.sigs = s.sigs;
  f.cells = s.cells.empty() ? std::vector<int>(s.sats.size() * s.sigs.size(), 1) : s.cells;
  for (size_t i = 0; i < s.sats.size(); ++i) f.roughMs.push_back(70 + int64_t(i)), f.roughMod.push_back(100 + int64_t(i));
  int k = 0;
  for (int c : f.cells)
    if (c) {
      f.pr.push_back(1000 * (k + 1));
      f.ph.push_back(100000 * (k + 1));
      f.lock.push_back(s.lock);
      f.half.push_back(s.half);
      f.cnr.push_back(int64_t(s.cnr0) + k);
      ++k;
    }
  return MsmFrame(f);
}

// one MSM7 cell of GPS satellite `sat` with its rough rate (m/s), fine rate
// (0.0001 m/s) and CNR field (0.0625 dB-Hz)
struct Msm7Cell {
  int sat = 8;
  int64_t rate = 0, rr = 0, cnr = 640;
  int64_t pr = 100, ph = 200, lock = 500, half = 0, ex = 0;
  uint32_t epoch = 345600000;
};
inline MsmFields Msm7Fields(const Msm7Cell& c) {
  MsmFields f;
  f.kind = 7;
  f.msgId = 1077;
  f.epoch = c.epoch;
  f.sats = {c.sat};
  f.sigs = {2};
  f.cells = {1};
  f.roughMs = {72};
  f.exInfo = {c.ex};
  f.roughMod = {10};
  f.rate = {c.rate};
  f.pr = {c.pr};
  f.ph = {c.ph};
  f.lock = {c.lock};
  f.half = {c.half};
  f.cnr = {c.cnr};
  f.rr = {c.rr};
  return f;
}

// the process log while a test runs: type, level and text of each record
class CaptureLogger : public utils::ILogger {
 public:
  struct Line {
    std::string type;
    utils::LogLevel lv;
    std::string text;
  };
  void Close() override {}
  void LogMsgAt(const std::string& type, utils::LogLevel lv, const utils::SourceLoc*, std::string_view format,
                const utils::AnyList& values, Call, const utils::Bytes*) override {
    std::lock_guard lk(mu_);
    lines_.push_back({type, lv, utils::BuildLogMessage(format, values)});
  }
  std::vector<Line> Take() {
    std::lock_guard lk(mu_);
    return std::move(lines_);
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

struct LogScope {
  std::shared_ptr<CaptureLogger> log = std::make_shared<CaptureLogger>();
  std::shared_ptr<utils::ILogger> old = utils::LogPtr();
  LogScope() { utils::SetLog(log); }
  ~LogScope() { utils::SetLog(old); }
};

// the frame decoded as the receivers of the library do, with its time and frame
inline std::shared_ptr<gnss::RtcmMsm> DecodedMsm(const std::vector<uint8_t>& frame, const gnss::Time& ref) {
  auto [m, r] = gnss::DecodeRtcmMsm(frame, 24);
  if (!m || r < 0) return nullptr;
  std::shared_ptr<gnss::RtcmMsm> p(std::move(m));
  p->MsmTime = p->Header->DecodeTime(ref);
  p->RawBuf = frame;
  p->ProcObs();
  return p;
}

}  // namespace gnsstest
