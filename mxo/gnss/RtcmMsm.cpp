/*
 * Turns RTCM MSM4, MSM5, MSM7 and legacy 1004 messages into one common form, then into one
 * observation record per satellite. Decoding fills the header masks, per-satellite arrays and
 * packed cell lists that hold an entry for each set bit of the cell mask, in satellite then signal
 * order. Whatever reads those lists must count set mask bits in the same order. The records in
 * ObsV are built from them once per message, under procLocker, and the SNR statistics read ObsV,
 * so they find nothing before that step. Each decode starts by clearing the previous message and
 * keeps the old records for reuse.
 */
#include "gnss/RtcmMsm.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <span>
#include <stdexcept>

#include "gnss/EpochRinexObs.h"
#include "gnss/GnssLog.h"
#include "gnss/MsmConv.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnss {

namespace {

// Here P2_n is 2 to the power -n.
constexpr double P2_10 = 0.0009765625;
constexpr double P2_24 = 5.960464477539063e-8;
constexpr double P2_29 = 1.862645149230957e-9;
constexpr double P2_31 = 4.656612873077393e-10;
constexpr const char* kCellLine = "CellMask下标[%d]超过64, 卫星数(satN:%d), 信号数(SigN:%d)";

// minimum lock time and resolution in ms of the 7-bit legacy lock indicator
std::pair<int64_t, int64_t> LegacyLockRes(int i) {
  // s and r are in seconds until the return. The pieces meet without a gap: 23 gives 23 s, 24
  // gives 2 * 24 - 24 = 24 s, 47 gives 70 s, 48 gives 72 s and 126 gives 936 s.
  int64_t s, r;
  if (i < 24) s = i, r = 1;
  else if (i < 48) s = 2 * i - 24, r = 2;
  else if (i < 72) s = 4 * i - 120, r = 4;
  else if (i < 96) s = 8 * i - 408, r = 8;
  else if (i < 120) s = 16 * i - 1176, r = 16;
  else if (i < 127) s = 32 * i - 3096, r = 32;
  else return {937000, int64_t(1) << 40};  // open-ended
  return {s * 1000, r * 1000};
}

int64_t LegacyLockMs(int i) { return LegacyLockRes(i).first; }

// Reads past the end give zero, so a list that a failed decode left empty or short reads as no
// value.
template <typename T> T At(std::span<const T> v, size_t i) { return i < v.size() ? v[i] : T(0); }
template <typename T> T At(const std::vector<T>& v, size_t i) { return At(std::span<const T>(v), i); }

}  // namespace

// Clears the last message but keeps what describes the stream, such as Sys, startBitN and
// OnSignal, so an object can decode message after message.
void RtcmMsm::resetValues() {
  uint8_t sys = Sys;
  // only the entries a decode set (or the header counts, for values set
  // from outside) are cleared: a message holds a few of the 64
  const size_t ns = std::min<size_t>(64, std::max<size_t>(setSats_, Header->SatN));
  // Both counts have to be taken before the header is replaced in the next statement, which would
  // lose SatN and CellN.
  const size_t nc = std::min<size_t>(64, std::max<size_t>(setCells_, Header->CellN));
  *Header = RtcmMsmHeader();
  Header->Sys = sys;
  std::fill_n(RoughR.begin(), ns, 0);
  std::fill_n(Ex.begin(), ns, 0);
  std::fill_n(PhaRate.begin(), ns, 0);
  PseRV.clear();
  PhaV.clear();
  PseOk.clear();
  PhaOk.clear();
  std::fill_n(LokT.begin(), nc, 0);
  std::fill_n(LegacyLokT.begin(), nc, 0);
  std::fill_n(Half.begin(), nc, 0);
  Cnr.clear();
  std::fill_n(PhaRR.begin(), nc, 0);
  std::fill_n(PhaRROk.begin(), nc, 0);
  setSats_ = setCells_ = 0;
  // The records move to the spare list, where takeObs finds them with their vectors' capacity
  // intact. Empty slots are skipped, so a spare is never null.
  for (auto& o : ObsV)
    if (o) spareObs_.push_back(std::move(o));
  ObsV.clear();
  DecodeErr = utils::Error();
}

// Returns the object to a state without a system. resetValues runs first because it needs the old
// header counts, and since it puts Sys back into the header, Header->Sys is cleared separately
// afterwards.
void RtcmMsm::Recycle() {
  resetValues();
  Sys = 0;
  Freq = 0;
  MsmTime = Time();
  Header->Sys = 0;
  startBitN = 24;
  MsmType = 0;
  Crc = 0;
  RawBuf.clear();
  OnSignal = nullptr;
}

// A reused record still holds its old columns. The caller must therefore size and write each one,
// as ProcObs does.
std::unique_ptr<Obs> RtcmMsm::takeObs() {
  if (spareObs_.empty()) return std::make_unique<Obs>();
  std::unique_ptr<Obs> o = std::move(spareObs_.back());
  spareObs_.pop_back();
  // ProcObs sets the rest
  o->Lli.clear();
  return o;
}

void RtcmMsm::DecodeHeader(utils::ByteSpan frame) {
  Header->Sys = Sys;
  (void)Header->DecodeEx(frame, startBitN);
}

// inlined into each of the three callers below: with the kind a constant,
// every field width and scale is one
[[gnu::always_inline]] int64_t RtcmMsm::decodeBody(utils::ByteSpan frame, int kind) {
  // Walks the body with one bit position p through all fields: each field is stored for all
  // satellites or cells before the next begins, so the order of the loops is the wire format.
  // Gives the end bit for kind 7, 0 for kinds 4 and 5, and -1 on failure.
  resetValues();
  MsmType = kind;
  auto [p, err] = Header->DecodeEx(frame, startBitN);
  if (err) {
    DecodeErr = err;
    return -1;
  }
  const int satN = Header->SatN, cellN = Header->CellN;
  // Recorded before the body is read, so that a decode failing halfway is still cleared fully by
  // the next resetValues.
  setSats_ = size_t(satN);
  setCells_ = size_t(cellN);
  const bool ext = kind != 4;
  const int prW = kind == 7 ? 20 : 15, phW = kind == 7 ? 24 : 22;
  const int lkW = kind == 7 ? 10 : 4, cnW = kind == 7 ? 10 : 6;
  // A body that lies inside the frame is read from a copy with eight spare
  // bytes, so that no field near the end takes the byte-wise read; one that
  // does not is read from the frame itself and fails where it leaves it.
  utils::PaddedBytes<3 + 1023 + 3> padded;  // the longest frame
  // Both sides are in bits. For kind 7 the loops below take 8 + 4 + 10 + 14 = 36 bits per
  // satellite and 20 + 24 + 10 + 1 + 10 + 15 = 80 per cell, so 10 satellites with 20 cells need
  // 1960 bits.
  if (p + MsmBodyBits(kind, satN, cellN) <= int64_t(frame.size()) * 8) frame = padded.Of(frame);
  try {
    for (int i = 0; i < satN; ++i, p += 8) {
      uint32_t v = uint32_t(utils::GetBitU64(frame, p, 8));
      // 255 marks an invalid range. RoughR then stays 0, which the later steps take as no range.
      if (v != 255) RoughR[size_t(i)] = v * CLIGHT_MS;
    }
    if (ext)
      for (int i = 0; i < satN; ++i, p += 4) Ex[size_t(i)] = uint8_t(utils::GetBitU64(frame, p, 4));
    for (int i = 0; i < satN; ++i, p += 10) {
      uint32_t v = uint32_t(utils::GetBitU64(frame, p, 10));
      // Adds the fraction in 1/1024 ms: 75 whole ms with v = 512 make 75.5 light milliseconds.
      // Without the test an invalid range would become a small nonzero one and pass for real.
      if (RoughR[size_t(i)] != 0) RoughR[size_t(i)] += v * P2_10 * CLIGHT_MS;
    }
    if (ext)
      for (int i = 0; i < satN; ++i, p += 14) {
        int32_t v = utils::GetBitI32(frame, p, 14);
        if (v != -8192) PhaRate[size_t(i)] = v;
      }
    // The lists take their size only here, so a failure in the satellite part leaves them empty.
    // The Ok flags are needed because a fine value of 0 is valid and cannot mark a missing one.
    PseRV.assign(size_t(cellN), 0);
    PhaV.assign(size_t(cellN), 0);
    PseOk.assign(size_t(cellN), 0);
    PhaOk.assign(size_t(cellN), 0);
    Cnr.assign(size_t(cellN), 0);
    // The invalid marks are the most negative values of each width: -2^19 for 20 bits, -2^14 for
    // 15, -2^23 for 24 and -2^21 for 22.
    const int32_t prBad = kind == 7 ? -524288 : -16384, phBad = kind == 7 ? -8388608 : -2097152;
    // Fine values are fractions of a millisecond scaled to metres. A 15-bit range of 1000 is 1000
    // * 2^-24 ms, about 17.87 m.
    const double prScale = (kind == 7 ? P2_29 : P2_24) * CLIGHT_MS;
    const double phScale = (kind == 7 ? P2_31 : P2_29) * CLIGHT_MS;
    for (int j = 0; j < cellN; ++j, p += prW) {
      int32_t v = utils::GetBitI32(frame, p, prW);
      if (v != prBad) PseRV[size_t(j)] = v * prScale, PseOk[size_t(j)] = 1;
    }
    for (int j = 0; j < cellN; ++j, p += phW) {
      int32_t v = utils::GetBitI32(frame, p, phW);
      if (v != phBad) PhaV[size_t(j)] = v * phScale, PhaOk[size_t(j)] = 1;
    }
    // The raw indicator is kept, 10 bits for kind 7 and 4 bits otherwise. LockTimeRes needs
    // MsmType to pick the matching table.
    for (int j = 0; j < cellN; ++j, p += lkW) LokT[size_t(j)] = uint16_t(utils::GetBitU64(frame, p, lkW));
    for (int j = 0; j < cellN; ++j, p += 1) Half[size_t(j)] = uint8_t(utils::GetBitU64(frame, p, 1));
    const double cnScale = kind == 7 ? 0.0625 : 1.0;
    // Kind 7 counts in sixteenths: 720 gives 45.
    for (int j = 0; j < cellN; ++j, p += cnW) Cnr[size_t(j)] = double(utils::GetBitU64(frame, p, cnW)) * cnScale;
    if (ext)
      for (int j = 0; j < cellN; ++j, p += 15) {
        int32_t v = utils::GetBitI32(frame, p, 15);
        if (v != -16384) PhaRR[size_t(j)] = v * 0.0001, PhaRROk[size_t(j)] = 1;
      }
  } catch (const std::out_of_range& e) {
    // Fields read before the exception keep their values, so a caller must go by the -1. For kinds
    // 4 and 5 this path leaves DecodeErr empty.
    utils::Log().Errf("解码rtcm,msm出现了异常:%s", std::string(e.what()));
    if (kind == 7) DecodeErr = utils::Errorf("解码rtcm,msm出现了异常:%v", std::string(e.what()));
    return -1;
  }
  return kind == 7 ? p : 0;
}

int64_t RtcmMsm::DecodeMsm4(utils::ByteSpan frame) { return decodeBody(frame, 4); }
int64_t RtcmMsm::DecodeMsm5(utils::ByteSpan frame) { return decodeBody(frame, 5); }
int64_t RtcmMsm::DecodeMsm7(utils::ByteSpan frame) { return decodeBody(frame, 7); }

// Reads the satellite blocks into a temporary list first, because the signal columns of the cell
// mask are known only once all blocks are seen. Then it writes header, mask and cells as an MSM
// decode would, so that ProcObs needs no separate path.
int64_t RtcmMsm::DecodeRTK1004(utils::ByteSpan frame) {
  resetValues();
  // The counts are not known yet, so the next resetValues is told to clear all 64 entries.
  setSats_ = setCells_ = 64;
  MsmType = 0;
  if (Sys == 0) SetSystem(SYS_GPS);
  RtcmMsmHeader& h = *Header;
  const int64_t s = startBitN;
  // the blocks end with the payload: a whole frame carries its length and CRC
  int64_t endBit = int64_t(frame.size()) * 8;
  // The 10-bit payload length is split over two bytes: 0x01 and 0x0D give 269, so the blocks end
  // at bit (3 + 269) * 8 = 2176.
  if (s == 24 && frame.size() >= 3 && frame[0] == 0xD3)
    endBit = std::min(endBit, int64_t(3 + (((frame[1] & 3) << 8) | frame[2])) * 8);
  struct Blk {
    uint8_t sat;
    uint8_t sig1, sig2;
    double amb, pr1, ph1, pr2, ph2, cnr1, cnr2;
    uint16_t lk1, lk2;
    uint8_t raw1, raw2;
  };
  std::vector<Blk> blks;
  int nsat = 0;
  try {
    if (s + 64 > endBit) throw std::out_of_range("1004 header beyond the frame");
    h.MsgId = uint16_t(utils::GetBitU64(frame, s, 12));
    h.StaId = uint16_t(utils::GetBitU64(frame, s + 12, 12));
    h.TOW = uint32_t(utils::GetBitU64(frame, s + 24, 30));
    h.Sync = uint8_t(utils::GetBitU64(frame, s + 54, 1));
    nsat = int(utils::GetBitU64(frame, s + 55, 5));
    h.Smooth = uint8_t(utils::GetBitU64(frame, s + 60, 1));
    h.SmoothInterval = uint8_t(utils::GetBitU64(frame, s + 61, 3));
    int64_t p = s + 64;
    // Only whole 125-bit blocks are read. When nsat promises more than the payload holds, the
    // satellites that fit are kept.
    for (int k = 0; k < nsat && p + 125 <= endBit; ++k, p += 125) {
      int sat = int(utils::GetBitU64(frame, p, 6));
      int code1 = int(utils::GetBitU64(frame, p + 6, 1));
      uint32_t pr1 = uint32_t(utils::GetBitU64(frame, p + 7, 24));
      int32_t ph1 = utils::GetBitI32(frame, p + 31, 20);
      int lk1 = int(utils::GetBitU64(frame, p + 51, 7));
      int amb = int(utils::GetBitU64(frame, p + 58, 8));
      int cnr1 = int(utils::GetBitU64(frame, p + 66, 8));
      int code2 = int(utils::GetBitU64(frame, p + 74, 2));
      int32_t diff = utils::GetBitI32(frame, p + 76, 14);
      int32_t ph2 = utils::GetBitI32(frame, p + 90, 20);
      int lk2 = int(utils::GetBitU64(frame, p + 110, 7));
      int cnr2 = int(utils::GetBitU64(frame, p + 117, 8));
      if (auto e = CheckSatIdInvalid(sat, SYS_GPS)) {
        LogWarn("GNSS", utils::Sprintf("错误的卫星号, sys:%d, prn:%d", int(SYS_GPS), sat));
        continue;
      }
      Blk b{};
      b.sat = uint8_t(sat);
      b.sig1 = code1 ? 3 : 2;   // 1P or 1C
      b.sig2 = code2 ? 10 : 8;  // 2W or 2C
      b.amb = amb * CLIGHT_MS;
      // an invalid phase field marks the phase only: the code ranges stay
      double base = pr1 * 0.02;
      // The L2 range and both phases are sent as differences from the L1 range. With pr1 = 1000000
      // the base is 20000 m, ph1 = 200 gives 20000.1 m and diff = -50 gives 19999 m. Invalid
      // fields stay 0 and lose their Ok flag below.
      b.pr1 = base;
      if (ph1 != -524288) b.ph1 = base + ph1 * 0.0005;
      if (diff != -8192) b.pr2 = base + diff * 0.02;
      if (ph2 != -524288) b.ph2 = base + ph2 * 0.0005;
      b.cnr1 = cnr1 * 0.25;
      b.cnr2 = cnr2 * 0.25;
      // The indicator passes through milliseconds to the MSM7 scale, which LokT carries. The raw
      // value is kept beside it because LockTimeRes answers from that for this message type.
      b.lk1 = LockTime2IndicatorMsm7(LegacyLockMs(lk1));
      b.lk2 = LockTime2IndicatorMsm7(LegacyLockMs(lk2));
      b.raw1 = uint8_t(lk1);
      b.raw2 = uint8_t(lk2);
      // The first block of a satellite wins. A repeat would put the same satellite into the header
      // twice.
      if (std::none_of(blks.begin(), blks.end(), [&](const Blk& o) { return o.sat == b.sat; })) blks.push_back(b);
    }
  } catch (const std::out_of_range& e) {
    utils::Log().Errf("解码rtcm,msm出现了异常:%s", std::string(e.what()));
    return -1;
  }
  // Satellites go in ascending number, and from here index i means the same satellite in blks,
  // h.Sats and RoughR.
  std::sort(blks.begin(), blks.end(), [](const Blk& a, const Blk& b) { return a.sat < b.sat; });
  uint64_t sigMask = 0;  // bit g for signal g = 1..32: wider than 32 bits
  for (auto& b : blks) sigMask |= (uint64_t(1) << b.sig1) | (uint64_t(1) << b.sig2);
  // Columns come out in ascending signal id: a message with 1C and 2W sets bits 2 and 10 and gives
  // Sigs {2, 10}.
  for (int g = 1; g <= 32; ++g)
    if (sigMask >> g & 1u) h.Sigs[h.SigN++] = uint8_t(g);
  for (auto& b : blks) h.Sats[h.SatN++] = b.sat;
  // With at most four signals (2, 3, 8, 10) this is reached from 17 satellites: 17 * 4 = 68.
  // Refusing here keeps the CellMask, LokT and LegacyLokT writes below within 64.
  if (int(h.SatN) * int(h.SigN) > 64) {
    DecodeErr = utils::Errorf("[%d] number of GNSS Cell Mask(DF396) greater than 64, nsat=%d, nsig=%d", int(h.MsgId),
                              int(h.SatN), int(h.SigN));
    return -1;
  }
  for (size_t i = 0; i < blks.size(); ++i) {
    const Blk& b = blks[i];
    RoughR[i] = b.amb;
    for (int g = 0; g < h.SigN; ++g) {
      bool l1 = h.Sigs[size_t(g)] == b.sig1, l2 = h.Sigs[size_t(g)] == b.sig2;
      if (!l1 && !l2) continue;
      // The mask is indexed by satellite row and signal column, while the values are packed and
      // indexed by h.CellN.
      h.CellMask[i * h.SigN + size_t(g)] = 1;
      PseRV.push_back(l1 ? b.pr1 : b.pr2);
      PhaV.push_back(l1 ? b.ph1 : b.ph2);
      PseOk.push_back(PseRV.back() != 0);
      PhaOk.push_back(PhaV.back() != 0);
      Cnr.push_back(l1 ? b.cnr1 : b.cnr2);
      LokT[h.CellN] = l1 ? b.lk1 : b.lk2;
      LegacyLokT[h.CellN] = l1 ? b.raw1 : b.raw2;
      ++h.CellN;
    }
  }
  return 0;
}

// Builds full ranges, phases in cycles and Doppler from the rough and fine parts, and gives the
// problems met as text. When ObsV is already filled, by this or by Proc4SNR, it does nothing and
// gives an empty string.
std::string RtcmMsm::ProcObs(const GnssSVStreamInfo* channels) {
  std::unique_lock lk(procLocker);
  if (!ObsV.empty()) return {};
  const RtcmMsmHeader& h = *Header;
  const size_t sigN = h.SigN;
  std::string lines;
  // each signal column's wavelength, once per message; GLONASS FDMA bands
  // follow the satellite's channel and are looked up per cell (only the
  // message's columns are set)
  std::array<double, 32> colWl;
  std::array<bool, 32> colFdma;
  for (size_t g = 0; g < sigN; ++g) {
    colFdma[g] = Sys == SYS_GLO && GloSigWaveLen(h.Sigs[g], 0) > 0;
    colWl[g] = colFdma[g] ? 0 : SigWaveLen(Sys, h.Sigs[g], 0);
  }
  // the cell lists as local views: the records' byte stores below could
  // alias the lists' own pointers and sizes, which would be loaded per cell
  const std::span<const double> pse(PseRV), pha(PhaV), cnr(Cnr);
  const std::span<const uint8_t> pseOk(PseOk), phaOk(PhaOk);
  // j is the packed cell index and runs on across satellites. With three signals and cells 0, 2
  // and 5 set, the second satellite's third signal has c = 5 but j = 2.
  size_t j = 0;
  for (int i = 0; i < h.SatN; ++i) {
    ObsV.push_back(takeObs());
    Obs& o = *ObsV.back();
    o.PrnID = h.Sats[size_t(i)];
    o.Prn = GetPrnStrCode(o.PrnID, Sys);
    // every entry is written once below: a recycled list needs no clearing first
    o.PseV.resize(sigN);
    o.PhaV.resize(sigN);
    o.L.resize(sigN);
    o.Doppler.resize(sigN);
    o.Snr.resize(sigN);
    o.LTI.resize(sigN);
    o.HalfC.resize(sigN);
    o.NoChannel = 0;
    for (size_t g = 0; g < sigN; ++g) {
      double ps = 0, pv = 0, l = 0, dop = 0, snr = 0;
      uint16_t lti = 0;
      uint8_t half = 0;
      const size_t c = size_t(i) * sigN + g;
      if (c >= 64) {
        lines += utils::Sprintf(std::string(kCellLine) + "\r\n", int(c), int(h.SatN), int(h.SigN));
      } else if (h.CellMask[c]) {
        double wl = colWl[g];
        int ch = 0;
        bool noChannel = false;
        if (colFdma[g]) {
          // Extended info 0 to 13 means channel -7 to 6, so 9 gives 2. The message type is tested
          // first because MSM4 leaves Ex at 0, which would read as channel -7.
          if ((MsmType == 5 || MsmType == 7) && Ex[size_t(i)] <= 13) {
            ch = int(Ex[size_t(i)]) - 7;
            wl = GloSigWaveLen(h.Sigs[g], ch);
          } else if (channels) {
            wl = channels->GloChannelOf(h.Sats[size_t(i)], ch) ? GloSigWaveLen(h.Sigs[g], ch) : 0;
            // the channel is not known: no phase and no Doppler, the code and strength stay
            noChannel = wl == 0;
          } else {
            wl = SigWaveLen(Sys, h.Sigs[g], h.Sats[size_t(i)]);  // the nominal channel table
          }
        }
        if (noChannel || wl > 0) {
          const double r = RoughR[size_t(i)], ph = At(pha, j);
          if (r != 0 && At(pseOk, j)) ps = r + At(pse, j);
          if (noChannel) {
            // Bit g records that a phase was there but could not be turned into cycles for want of
            // a channel.
            if (r != 0 && At(phaOk, j) && g < 32) o.NoChannel |= uint32_t(1) << g;
          } else {
            // Rough plus fine distance over the wavelength: 19000000 m at 0.19 m is 100000000
            // cycles. Without a rough range the fine part alone means nothing, so l stays 0.
            if (r != 0 && At(phaOk, j)) l = (r + ph) / wl;
            if (j < 64 && (PhaRR[j] != 0 || PhaRROk[j])) dop = (PhaRate[size_t(i)] + PhaRR[j]) / wl;
          }
          pv = ph;
          lti = j < 64 ? LokT[j] : 0;
          half = j < 64 ? Half[j] : 0;
          snr = At(cnr, j);
        } else {
          lines += utils::Sprintf("[%d]%s, sign:%d 对应的 波长为0, 请进行核实, TOW:%d\r\n", int(h.MsgId), o.Prn,
                                  int(h.Sigs[g]), int64_t(h.TOW));
        }
        // Advances for each set cell, even one whose wavelength is unknown. Otherwise all later
        // cells would take their neighbour's values.
        ++j;
      }
      o.PseV[g] = ps;
      o.PhaV[g] = pv;
      o.L[g] = l;
      o.Doppler[g] = dop;
      o.Snr[g] = snr;
      o.LTI[g] = lti;
      o.HalfC[g] = half;
    }
  }
  return lines;
}

// Gives the minimum lock time and its resolution in ms. cell is the packed index, not the position
// in CellMask, and one outside 0 to 63 gives zeros.
std::pair<int64_t, int64_t> RtcmMsm::LockTimeRes(int cell) const {
  if (cell < 0 || cell >= 64) return {0, 0};
  const size_t j = size_t(cell);
  switch (MsmType) {
    case 0: return LegacyLockRes(LegacyLokT[j]);
    case 4:
    case 5: return LockIndicatorTimeRes4(LokT[j]);
    default: return LockIndicatorTimeRes(LokT[j]);
  }
}

// A shorter ProcObs for users of signal strength alone: no ranges, wavelengths or channels. It
// fills ObsV, so a later ProcObs on the same message adds nothing.
void RtcmMsm::Proc4SNR(const std::function<void(const std::string&)>& report) {
  std::unique_lock lk(procLocker);
  if (!ObsV.empty()) {
    if (report) report("ObsV已经存在,请不要重复处理!");
    return;
  }
  const RtcmMsmHeader& h = *Header;
  const size_t sigN = h.SigN;
  for (int i = 0; i < h.SatN; ++i) {
    // A new record, not takeObs: only PrnID and Snr are set here, and a reused one would still
    // show the other columns of an older message.
    auto o = std::make_unique<Obs>();
    o->PrnID = h.Sats[size_t(i)];
    o->Snr.assign(sigN, 0);
    ObsV.push_back(std::move(o));
  }
  size_t j = 0;
  for (int i = 0; i < h.SatN; ++i)
    for (size_t g = 0; g < sigN; ++g) {
      size_t c = size_t(i) * sigN + g;
      if (c >= 64) {
        if (report) report(utils::Sprintf(std::string(kCellLine) + "\r\n", int(c), int(h.SatN), int(h.SigN)));
        continue;
      }
      if (!h.CellMask[c]) continue;
      ObsV[size_t(i)]->Snr[g] = At(Cnr, j);
      ++j;
    }
}

// Offers each signal id to the callback and stores the local back, so an id changed through it
// replaces the message's own. ProcObs looks up wavelengths by these ids, so a replacement counts
// only when made before it.
void RtcmMsm::ProcessSignal() {
  if (!OnSignal) return;
  for (int g = 0; g < Header->SigN; ++g) {
    uint8_t s = Header->Sigs[size_t(g)];
    OnSignal(Sys, s);
    Header->Sigs[size_t(g)] = s;
  }
}

// Gives the fine parts of satellite p as decoded, one entry per signal column, without the rough
// range. Unset cells are 0, and a p out of range gives three empty vectors.
std::tuple<std::vector<double>, std::vector<double>, std::vector<double>> RtcmMsm::GetObsV(int p) const {
  const RtcmMsmHeader& h = *Header;
  if (p < 0 || p >= h.SatN) return {};
  const size_t sigN = h.SigN;
  std::vector<double> pr(sigN, 0), ph(sigN, 0), cn(sigN, 0);
  size_t j = 0;
  // Starts from satellite 0 because the packed position of p's first cell depends on how many
  // cells are set before it.
  for (int i = 0; i <= p; ++i)
    for (size_t g = 0; g < sigN; ++g) {
      size_t c = size_t(i) * sigN + g;
      if (c >= 64) {
        utils::Log().Errf(kCellLine, int(c), int(h.SatN), int(h.SigN));
        continue;
      }
      if (!h.CellMask[c]) continue;
      if (i == p) {
        pr[g] = At(PseRV, j);
        ph[g] = At(PhaV, j);
        cn[g] = At(Cnr, j);
      }
      ++j;
    }
  return {pr, ph, cn};
}

// Keeps the order of sigs and appends the message's ids not yet in it: {2, 10} with a message of
// {2, 8} gives {2, 10, 8}.
std::vector<uint8_t> RtcmMsm::CheckAddSign(const std::vector<uint8_t>& sigs) const {
  std::vector<uint8_t> r = sigs;
  for (int g = 0; g < Header->SigN; ++g) {
    uint8_t s = Header->Sigs[size_t(g)];
    if (std::find(r.begin(), r.end(), s) == r.end()) r.push_back(s);
  }
  return r;
}

// Stops at the first satellite number that does not fit Sys; an empty error means that none was
// found.
utils::Error RtcmMsm::CheckSatIdsInvalid() const {
  for (int i = 0; i < Header->SatN; ++i)
    if (auto e = CheckSatIdInvalid(Header->Sats[size_t(i)], Sys)) return e;
  return {};
}

// Marks a satellite with 1 if one signal reaches the threshold; it is a flag, not a count. Missing
// signals are stored as 0, so a threshold of 0 or less marks satellites without a measured signal
// too.
void RtcmMsm::StatBySNR(std::map<uint8_t, std::map<uint8_t, int>>& stat, double threshold) const {
  auto& m = stat[Sys];
  for (const auto& o : ObsV) {
    if (!o) continue;
    for (double s : o->Snr)
      if (s >= threshold) {
        m[o->PrnID] = 1;
        break;
      }
  }
}

// Keyed by satellite and then signal id, without the system, so messages of different systems need
// separate maps. A later message overwrites the values, also with the 0 of an absent cell.
void RtcmMsm::WriteSNR2Map(std::map<uint8_t, std::map<uint8_t, double>>& snr) const {
  for (size_t i = 0; i < ObsV.size(); ++i) {
    if (!ObsV[i]) continue;
    auto& m = snr[ObsV[i]->PrnID];
    for (size_t g = 0; g < ObsV[i]->Snr.size() && g < Header->SigN; ++g) m[Header->Sigs[g]] = ObsV[i]->Snr[g];
  }
}

}  // namespace gnss
