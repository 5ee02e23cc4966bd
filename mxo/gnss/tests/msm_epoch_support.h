#pragma once
// Small MSM4 frames of any system for the epoch, text and analyser tests,
// written field by field (msm_frame_support.h), and their decoded records.
#include <memory>
#include <vector>

#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmMsm.h"
#include "msm_frame_support.h"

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
