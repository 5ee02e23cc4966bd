#include "gnss/EpochRinexObs.h"

#include <cstdint>

#include "gnss/GnssLog.h"
#include "gnss/GnssSVRinex.h"
#include "utils/Format.h"

namespace gnss {

namespace {
constexpr int64_t kLockOffsets[20] = {64,      256,      768,      2048,      5120,      12288,    28672,
                                      65536,   147456,   327680,   720896,    1572864,   3407872,  7340032,
                                      15728640, 33554432, 71303168, 150994944, 318767104, 671088640};
constexpr uint8_t kMaxSlot = 30;
}  // namespace

std::pair<int64_t, int64_t> LockIndicatorTimeRes(uint16_t i) {
  if (i < 64) return {i, 1};
  if (i <= 703) {
    int k = (i - 64) / 32 + 1;
    int64_t r = int64_t(1) << k;
    return {r * i - kLockOffsets[k - 1], r};
  }
  if (i == 704) return {67108864, int64_t(1) << 40};  // open-ended, as the 4-bit top step
  return {0, 0};
}

std::pair<int64_t, int64_t> LockIndicatorTimeRes4(uint16_t i) {
  if (i == 0) return {0, 32};
  if (i < 15) return {int64_t(1) << (i + 4), int64_t(1) << (i + 4)};
  return {524288, int64_t(1) << 40};  // open-ended: larger than any gap
}

utils::Error EpochRinexObs::AddMsm(const RtcmMsm& msm) {
  const RtcmMsmHeader& h = *msm.Header;
  TOW = h.TOW;
  std::string problems;
  for (int i = 0; i < h.SatN; ++i) {
    std::string prn = GetPrnStrCode(h.Sats[size_t(i)], msm.Sys);
    auto& rec = ObsMap[prn];
    if (!rec) {
      rec = std::make_unique<RinexObs>();
      rec->Prn = prn;
      rec->Sys = msm.Sys;
    }
    if (size_t(i) >= msm.ObsV.size() || !msm.ObsV[size_t(i)])
      return utils::Errorf("prn:%s, sys:%d obs[%d] is nil!\r\n", prn, int(msm.Sys), i);
    const Obs& o = *msm.ObsV[size_t(i)];
    auto at = [](const auto& v, size_t j) { return j < v.size() ? v[j] : 0; };
    for (size_t j = 0; j < h.SigN; ++j) {
      uint8_t s = h.Sigs[j];
      if (s > kMaxSlot) {
        // no slot for this signal: skip it and keep the other signals and satellites
        problems += utils::Sprintf("prn:%s, sys:%d sign:%d is invalid! ", prn, int(msm.Sys), int(s));
        continue;
      }
      if (o.Snr.size() < j + 1)
        return utils::Errorf("%sprn:%s, sys:%d sign:%d MSM SNR[%d] is invalid! ", problems, prn, int(msm.Sys), int(s),
                             int(j));
      rec->Snr[s] = o.Snr[j];
      rec->L[s] = at(o.L, j);
      rec->LokT[s] = at(o.LTI, j);
      rec->LokType[s] = uint8_t(msm.MsmType);
      rec->HalfC[s] = at(o.HalfC, j);
      rec->PseV[s] = at(o.PseV, j);
      rec->Dop[s] = at(o.Doppler, j);
    }
  }
  return problems.empty() ? utils::Error() : utils::NewError(problems);
}

int EpochRinexObs::lossOfLock(const std::string& prn, const RinexObs& cur, size_t a) const {
  auto it = PreMap.find(prn);
  if (it == PreMap.end() || !it->second) return 0;
  // 4-bit indicators read on the extended scale would flag a slip at every
  // epoch of a steady lock, so each is read on the scale it was sent in
  auto timeRes = [a](const RinexObs& r) {
    bool short4 = r.LokType[a] == 4 || r.LokType[a] == 5;
    return short4 ? LockIndicatorTimeRes4(r.LokT[a]) : LockIndicatorTimeRes(r.LokT[a]);
  };
  auto [t0, r0] = timeRes(*it->second);
  auto [t1, r1] = timeRes(cur);
  constexpr int64_t kWeekMs = WEEK_SECS * 1000;
  int64_t dt = int64_t(TOW) - int64_t(PreTOW);
  if (dt < -kWeekMs / 2) dt += kWeekMs;  // across the end of a week
  const bool slip = RinexLockLost(t0, r0, t1, r1, dt, false);
  return (slip ? 1 : 0) | (cur.HalfC[a] == 1 ? 2 : 0);
}

int EpochRinexObs::WriteRinex3String(const RinexHeader& header, utils::BytesBuilder& out) const {
  int lines = 0;
  for (const auto& [prn, rec] : ObsMap) {  // std::map: ascending byte order
    const std::vector<uint8_t>* list = nullptr;
    switch (prn.empty() ? '\0' : prn[0]) {
      case 'C': list = &header.CHeader; break;
      case 'G': list = &header.GHeader; break;
      case 'R': list = &header.GloHeader; break;
      case 'E': list = &header.EHeader; break;
      case 'J': list = &header.JHeader; break;
      default: break;
    }
    if (!list) {
      LogWarn("", utils::Sprintf("未知的卫星%s", prn));
      continue;
    }
    // a system without types in the header has no place in the file
    if (list->empty()) continue;
    std::string line = prn;
    for (uint8_t a : *list) {
      if (a > kMaxSlot) {
        // the record has no slot for such a signal: its four fields stay blank
        line.append(64, ' ');
        continue;
      }
      line += RinexObsField(rec->PseV[a]);
      line += RinexObsField(rec->L[a], rec->L[a] != 0 ? char('0' + lossOfLock(prn, *rec, a)) : ' ');
      // Doppler with the RINEX sign: positive for an approaching satellite
      line += RinexObsField(rec->Dop[a] == 0 ? 0.0 : -rec->Dop[a]);
      line += RinexObsField(rec->Snr[a]);
    }
    // RINEX lines carry no trailing blanks
    line.erase(line.find_last_not_of(' ') + 1);
    line += '\n';
    out.AppendStr(line);
    ++lines;
  }
  return lines;
}

std::pair<int, std::string> EpochRinexObs::ToRinex3String(const RinexHeader& header) const {
  utils::BytesBuilder b;
  int n = WriteRinex3String(header, b);
  return {n, b.String()};
}

void EpochRinexObs::Save2Pre() {
  PreMap = std::move(ObsMap);
  ObsMap.clear();
  PreTOW = TOW;
}

}  // namespace gnss
