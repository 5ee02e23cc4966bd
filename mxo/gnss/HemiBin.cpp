/*
 * Assembles "$BIN" frames byte by byte and turns bin16 pages into observations. Bytes run through
 * a small state machine that hands complete frames to OnBinPack; the bytes of a refused frame go
 * back through a replay queue, so a frame hidden inside them is still found.
 * HemiBin16Message::Decode takes such a whole frame and keeps its raw words, without looking at
 * the message id. The channel getters unpack those words on demand, so they need a prior Decode
 * and an index of 0..15. The two writers share these getters and differ in signal numbering and
 * target epoch.
 */
#include "gnss/HemiBin.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gnss/GnssTypes.h"
#include "utils/Format.h"

namespace gnss {

namespace {

constexpr char kSync[] = "$BIN";

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (uint16_t(p[1]) << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// Hemisphere system codes 0..4 in the package's codes
constexpr uint8_t kHemiSys[5] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_BDS, SYS_QZS};

// A code past the end of a table gives 0, the same as an entry that has no value.
template <size_t N> uint8_t Row(const uint8_t (&row)[N], uint8_t c) { return c < N ? row[c] : 0; }

// band numbers of GetWaveLength by Hemisphere system code and signal code
uint8_t Band(uint8_t hemiSys, uint8_t c) {
  static constexpr uint8_t gps[] = {1, 2, 2, 5};
  static constexpr uint8_t glo[] = {1, 2};
  static constexpr uint8_t gal[] = {1, 2, 3, 4, 5};
  static constexpr uint8_t bds[] = {1, 2, 3, 4, 5, 6, 7, 8};
  static constexpr uint8_t qzs[] = {1, 0, 2, 5, 1};
  switch (hemiSys) {
    case 0: return Row(gps, c);
    case 1: return Row(glo, c);
    case 2: return Row(gal, c);
    case 3: return Row(bds, c);
    case 4: return Row(qzs, c);
    default: return 0;
  }
}

// the track time in whole milliseconds, without a detour through 0.1 s
// steps in floating point
int64_t LockMs(uint32_t ampTrack) { return ((ampTrack >> 15) & 1u ? 25500 : 0) + int64_t((ampTrack >> 16) & 0xFFu) * 100; }

}  // namespace

uint16_t HemiDataSum(ByteSpan data) {
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  return uint16_t(sum);
}

// ---------------------------------------------------------------- framing

int HemiBinDecoder::step(uint8_t b) {
  if (decodeStep <= 0) {
    cache.clear();
    decodeStep = 1;
  }
  cache.push_back(b);
  const size_t n = cache.size();
  if (n <= 4) {
    if (b == uint8_t(kSync[n - 1])) return 0;
    if (b == '$') {
      // the byte that broke the header may start the next one
      cache.assign(1, b);
      // decodeStep stays 1 here, so in "$B$BIN" the second "$" counts as byte one of a new header.
      return -1;
    }
    decodeStep = -1;
    return -1;
  }
  if (n == 6) {
    msgid = Le16(cache.data() + 4);
    return 0;
  }
  if (n == 8) {
    packl = Le16(cache.data() + 6);
    if (packl > kHemiMaxDataLen) {
      ++BadLenCnt;
      refuse();
      return -2;
    }
    return 0;
  }
  // Before byte 8 packl may still belong to the previous frame; that is harmless, because the sum
  // is at least 12. With 312 data bytes the frame ends at byte 324.
  if (n == size_t(packl) + kHemiFrameOverhead) {
    if (CheckSum) {
      const uint8_t* t = cache.data() + 8 + packl;
      const bool ok = Le16(t) == HemiDataSum(ByteSpan(cache.data() + 8, packl)) && t[2] == '\r' && t[3] == '\n';
      if (!ok) {
        ++BadSumCnt;
        refuse();
        return -2;
      }
    }
    ++FrameCnt;
    // The state is settled before the handler runs, while cache keeps the frame until the next
    // byte. The handler must not feed this decoder, as that would clear the bytes its span points
    // to.
    decodeStep = 0;
    delivered_ = true;
    if (OnBinPack) OnBinPack(msgid, ByteSpan(cache.data(), n));
    return 1;
  }
  return 0;
}

// Drops at least the leading "$" each time, so repeated refusals work on ever fewer bytes and the
// search ends.
void HemiBinDecoder::refuse() {
  // a frame may start inside the refused bytes (a cut frame swallowed it)
  auto from = std::find(cache.begin() + 1, cache.end(), uint8_t('$'));
  // Bytes already replayed must go first, or they would be fed twice. The refused bytes then go in
  // front of the unread ones, which keeps the stream order.
  replay_.erase(replay_.begin(), replay_.begin() + std::ptrdiff_t(replayAt_));
  replayAt_ = 0;
  replay_.insert(replay_.begin(), from, cache.end());
  cache.clear();
  decodeStep = 0;
}

// step may call refuse, which rebuilds replay_ and resets replayAt_, so size and position are read
// afresh for each byte.
void HemiBinDecoder::drain() {
  while (replayAt_ < replay_.size()) step(replay_[replayAt_++]);
  replay_.clear();
  replayAt_ = 0;
}

int HemiBinDecoder::InputByte(uint8_t b) {
  delivered_ = false;
  const int r = step(b);
  if (!replay_.empty()) drain();
  // A frame found during the replay also counts as delivered, even if this byte itself caused a
  // refusal.
  return delivered_ ? 1 : r;
}

void HemiBinDecoder::InputBuf(ByteSpan b) {
  for (uint8_t c : b) (void)InputByte(c);
}

size_t HemiBinDecoder::InputDone() {
  size_t cut = 0;
  int64_t at = FrameCnt;
  while (decodeStep == 1 && !cache.empty()) {
    // the earliest candidate after the last frame is the one cut
    if (cut == 0 || FrameCnt != at) cut = cache.size(), at = FrameCnt;
    // A partial header such as "$B" is not counted as truncated, though its length can still be
    // returned as the cut.
    if (cache.size() >= 4) ++TruncatedCnt;
    refuse();
    drain();
  }
  cache.clear();
  decodeStep = 0;
  // A frame delivered after the last candidate was noted means that candidate enclosed a whole
  // frame, so 0 is returned.
  return FrameCnt == at ? cut : 0;
}

std::string HemiBinDecoder::StatusString() const {
  const size_t show = std::min(cache.size(), size_t(packl) + 22);
  std::string hex;
  hex.reserve(show * 2);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < show; ++i) {
    hex += kHex[cache[i] >> 4];
    hex += kHex[cache[i] & 0x0F];
  }
  return utils::Sprintf("msgid:%d,packl:%d, msgl:%d,decodestep:%d,cache:%d/%d, buf:%s", int(msgid), int(packl),
                        int(packl) + int(kHemiFrameOverhead), int(decodeStep), int64_t(cache.size()),
                        int64_t(cache.capacity()), hex) +
         utils::Sprintf(", frames:%d,badsum:%d,badlen:%d,truncated:%d", FrameCnt, BadSumCnt, BadLenCnt,
                        TruncatedCnt);
}

// ---------------------------------------------------------------- signal tables

uint8_t HemiSigId2GnssSVSigId(uint8_t sys, bool p, uint8_t c) {
  static constexpr uint8_t gps[] = {1, 12, 16, 22};
  static constexpr uint8_t gal[] = {3, 7, 10, 23};
  static constexpr uint8_t bds[] = {1, 7, 4, 30, 10, 13, 0, 17};
  static constexpr uint8_t qzs[] = {1, 0, 14, 22, 3};
  switch (sys) {
    case SYS_GPS:
    case SYS_SBS: return Row(gps, c);
    // GLONASS has no table because the P flag, too, selects the id: code 1 gives 12 with it and 11
    // without.
    case SYS_GLO: return c == 0 ? (p ? 2 : 1) : c == 1 ? (p ? 12 : 11) : 0;
    case SYS_GAL: return Row(gal, c);
    case SYS_BDS: return Row(bds, c);
    case SYS_QZS: return Row(qzs, c);
    default: return 0;
  }
}

uint8_t HemiSigId2WObsSigId(uint8_t sys, bool p, uint8_t c) {
  static constexpr uint8_t gps[] = {2, 10, 15, 23};
  static constexpr uint8_t gal[] = {2, 23, 15, 8};
  static constexpr uint8_t bds[] = {2, 14, 8, 31, 23, 20, 0, 27};
  static constexpr uint8_t qzs[] = {2, 0, 17, 23, 30};
  switch (sys) {
    case SYS_GPS:
    case SYS_SBS: return Row(gps, c);
    case SYS_GLO: return c == 0 ? (p ? 3 : 2) : c == 1 ? (p ? 9 : 8) : 0;
    case SYS_GAL: return Row(gal, c);
    case SYS_BDS: return Row(bds, c);
    case SYS_QZS: return Row(qzs, c);
    default: return 0;
  }
}

// ---------------------------------------------------------------- bin16 page

void HemiObsPacket::Decode(const uint8_t* p) {
  AmpTrack = Le32(p);
  DopPhase = Le32(p + 4);
  RngPhase = Le32(p + 8);
}

utils::Error HemiBin16Message::Decode(ByteSpan f) {
  // 320 is the 8-byte head plus 312 data bytes; the trailer is not needed. A short frame leaves
  // all fields as they were.
  if (f.size() < 320) return utils::Errorf("bin16 page too short: %d bytes, 320 needed", int64_t(f.size()));
  const uint8_t* p = f.data();
  TOW = std::bit_cast<double>(Le64(p + 8));
  Week = Le16(p + 16);
  PageInfo = Le32(p + 20);
  Spare1 = Le32(p + 24);
  Spare2 = Le32(p + 28);
  for (size_t i = 0; i < 16; ++i) {
    Packets[i].Decode(p + 32 + 12 * i);
    SatInfo[i] = Le32(p + 224 + 4 * i);
    ChanStatus[i] = Le16(p + 288 + 2 * i);
  }
  return utils::Error();
}

uint8_t HemiBin16Message::NaviSys(int i) const {
  const uint8_t h = HemiSys(i);
  return h < 5 ? kHemiSys[h] : SYS_NONE;
}

// Raw GPS number 120 becomes SBAS 20, and raw QZSS 193 becomes (193 + 64) % 256 = 1. A QZSS 192
// wraps to 0 and counts as an empty channel.
std::pair<uint8_t, uint16_t> HemiBin16Message::SysSat(int i) const {
  uint8_t sys = NaviSys(i);
  int s = RawSat(i);
  if (sys == SYS_NONE || s == 0) return {0, 0};
  if (s > 100) {
    if (sys == SYS_GPS) {
      sys = SYS_SBS;
      s -= 100;
    } else if (sys == SYS_QZS) {
      s = (s + 64) % 256;
    } else {
      s -= 100;
    }
  }
  if (s == 0) return {0, 0};
  return {sys, uint16_t(s)};
}

uint8_t HemiBin16Message::GetSignalType(int i) const { return Band(HemiSys(i), SigCode(i)); }

double HemiBin16Message::GetPsRng(int i) const {
  // The upper 19 bits count steps of 256 m and the low 16 bits of RngPhase fill in 1/256 m: 80000
  // and 32768 give 20480000 + 128 m.
  return double(SatInfo[size_t(i)] >> 13) * 256.0 + double(Packets[size_t(i)].RngPhase & 0xFFFFu) / 256.0;
}

std::pair<double, utils::Error> HemiBin16Message::GetPhRng(int i) const {
  const HemiObsPacket& k = Packets[size_t(i)];
  double f = double(k.DopPhase >> 25) * 64.0 + double(k.RngPhase >> 16) / 1024.0;
  const double wl = GetWaveLength(NaviSys(i), GetSignalType(i), RawSat(i));
  if (wl == 0) return {0, utils::Errorf("未知的波长[%s][%d]", GetGnssSvPrnCode(NaviSys(i), uint16_t(RawSat(i))), i)};
  // the phase is sent modulo 8192 cycles: take the turn nearest the range
  const double r = GetPsRng(i) / wl;
  // With a range of 100000 cycles and a sent phase of 8000, the floor adds 12 * 8192 = 98304,
  // giving 106304. That is 6304 above the range, so one turn comes off and 98112 remains.
  f += std::floor(r / 8192.0) * 8192.0;
  if (f - r > 4096) {
    f -= 8192;
  } else if (f - r < -4096) {
    f += 8192;
  }
  return {f, utils::Error()};
}

double HemiBin16Message::GetDoppler(int i) const {
  const uint32_t w = Packets[size_t(i)].DopPhase;
  const double mag = double((w >> 1) & 0x7FFFFFu) / 512.0;
  // Sign and magnitude, not two's complement: a set bit 24 means positive. A magnitude field of
  // 512000 gives 1000.
  return (w >> 24) & 1u ? mag : -mag;
}

float HemiBin16Message::GetSNR(int i) const {
  const uint32_t a = Packets[size_t(i)].AmpTrack & 0xFFFu;
  // no amplitude is no reading, not minus infinity
  if (a == 0) return 0;
  const uint8_t c = SigCode(i);
  // SBAS channels also carry system code 0 here, so they follow the GPS rule. An amplitude of 100
  // with factor 102.4 gives about 40.1.
  const double k = HemiSys(i) == 0 && (c == 1 || c == 2) ? 116.4 : 102.4;
  return float(10.0 * std::log10(k * double(a)));
}

double HemiBin16Message::GetTrackTime(int i) const {
  const uint32_t w = Packets[size_t(i)].AmpTrack;
  return ((w >> 15) & 1u ? 25.5 : 0.0) + double((w >> 16) & 0xFFu) * 0.1;
}

uint8_t HemiBin16Message::GetWObsSigID(int i) const {
  return HemiSigId2WObsSigId(SysSat(i).first, PFlag(i), SigCode(i));
}

utils::Error HemiBin16Message::WriteGnssSV(GnssSVEpoch& epoch, const SigMapFunc& sigMap,
                                           const FilterFunc& filter) const {
  for (int i = 0; i < 16; ++i) {
    const auto [sys, sat] = SysSat(i);
    if (sys == SYS_NONE) continue;
    uint8_t sig = sigMap ? sigMap(sys, SigCode(i)) : 0;
    if (sig == 0) sig = HemiSigId2GnssSVSigId(sys, PFlag(i), SigCode(i));
    // Ids index the arrays as sig - 1, so 0 and values above 32 must not pass, including those
    // from sigMap. Skipping before GetPhRng also keeps a channel without an id from ending the
    // page with a wavelength error.
    if (sig == 0 || sig > 32) continue;
    if (filter && !filter(sys, sat, sig)) continue;
    // The phase is worked out before the epoch is asked for a record, so a failing channel writes
    // nothing.
    auto [ph, err] = GetPhRng(i);
    if (err) return err;
    GnssSVObs* o = epoch.CheckGetRawObs(sys, sat);
    if (!o) continue;
    const size_t k = sig - 1u;
    o->PsRngV[k] = GetPsRng(i);
    o->PhRngV[k] = ph;
    o->Doppler[k] = GetDoppler(i);
    o->Cnr[k] = GetSNR(i);
    o->LkT[k] = LockMs(Packets[size_t(i)].AmpTrack);
  }
  return utils::Error();
}

utils::Error HemiBin16Message::WriteWObsEx(GnssWObsEpoch& epoch, const FilterFunc& filter) const {
  for (int i = 0; i < 16; ++i) {
    const auto [sys, sat] = SysSat(i);
    // Satellites above 64 are left out of this model; a raw QZSS number of 120, for example,
    // becomes 184 and is skipped.
    if (sys == SYS_NONE || sat > 64) continue;
    const uint8_t sig = GetWObsSigID(i);
    if (sig == 0 || sig > 32) continue;
    if (filter && !filter(sys, sat, sig)) continue;
    auto [ph, err] = GetPhRng(i);
    if (err) return err;
    GnssWObs* o = epoch.CheckGetRawObs(sys, uint8_t(sat));
    if (!o) continue;
    const size_t k = sig - 1u;
    o->PsRngV[k] = GetPsRng(i);
    o->PhRngV[k] = ph;
    o->Doppler[k] = GetDoppler(i);
    o->Cnr[k] = GetSNR(i);
    o->LkT[k] = LockMs(Packets[size_t(i)].AmpTrack);
  }
  return utils::Error();
}

}  // namespace gnss
