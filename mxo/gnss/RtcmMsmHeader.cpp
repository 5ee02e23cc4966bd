/*
 * Converts an MSM header between its bits and its fields, dates it, and judges whether a frame can
 * hold the data its masks announce. DecodeEx and Encode share one layout counted from their start
 * bit: 169 fixed bits, then one cell bit per satellite and signal pair. Sys must be set before
 * either runs, because it selects the form of the 30-bit epoch field. DecodeTime turns the decoded
 * epoch field into a full time. MsmLayoutFault works on the frame alone, without a decoded header,
 * and MsmLayoutRefusals keeps a tally of what it finds.
 */
#include "gnss/RtcmMsmHeader.h"

#include <bit>
#include <cmath>
#include <stdexcept>

#include "gnss/GnssLog.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"

namespace gnss {

namespace {
// Milliseconds in a week, 7 x 86400 x 1000; Encode adds it where taking off the BDS shift would go
// below zero.
constexpr uint32_t kWeekMs = 604800000;
constexpr uint32_t kBdsShiftMs = 14000;
}  // namespace

// The masks become lists of one-based numbers in ascending order, the cell bits one byte per
// satellite and signal pair. The position returned counts from the start of buf, so it includes
// start.
std::pair<int64_t, utils::Error> RtcmMsmHeader::DecodeEx(utils::ByteSpan buf, int64_t start) {
  // The reset clears the lists and counts that the mask loops append to. It would also wipe Sys,
  // which the epoch field below depends on.
  uint8_t sys = Sys;
  *this = RtcmMsmHeader();
  Sys = sys;
  try {
    int64_t p = start;
    MsgId = uint16_t(utils::GetBitU64(buf, p, 12));
    StaId = uint16_t(utils::GetBitU64(buf, p + 12, 12));
    if (Sys == SYS_BDS) {
      TOW = BdsMsmTowToGps(uint32_t(utils::GetBitU64(buf, p + 24, 30)));
    } else if (Sys == SYS_GLO) {
      // Day and time of day take the same 30 bits as TOW (3 + 27), so the fields from bit 54 on
      // have one position for all systems.
      DOW = uint8_t(utils::GetBitU64(buf, p + 24, 3));
      TOD = int64_t(utils::GetBitU64(buf, p + 27, 27));
    } else {
      TOW = uint32_t(utils::GetBitU64(buf, p + 24, 30));
    }
    Sync = uint8_t(utils::GetBitU64(buf, p + 54, 1));
    IODS = uint8_t(utils::GetBitU64(buf, p + 55, 3));
    TimeS = uint8_t(utils::GetBitU64(buf, p + 58, 7));
    ClkStr = uint8_t(utils::GetBitU64(buf, p + 65, 2));
    ClkExt = uint8_t(utils::GetBitU64(buf, p + 67, 2));
    Smooth = uint8_t(utils::GetBitU64(buf, p + 69, 1));
    SmoothInterval = uint8_t(utils::GetBitU64(buf, p + 70, 3));
    uint64_t satMask = utils::GetBitU64(buf, p + 73, 64);
    uint32_t sigMask = uint32_t(utils::GetBitU64(buf, p + 137, 32));
    // the masks' set bits, first bit first
    for (uint64_t m = satMask; m != 0; m &= ~(uint64_t(1) << 63 >> std::countl_zero(m)))
      Sats[SatN++] = uint8_t(std::countl_zero(m) + 1);
    // Example: 0x40000000 has one leading zero, so it gives signal 2; clearing that bit ends the
    // loop.
    for (uint32_t m = sigMask; m != 0; m &= ~(uint32_t(1) << 31 >> std::countl_zero(m)))
      Sigs[SigN++] = uint8_t(std::countl_zero(m) + 1);
    int cells = int(SatN) * int(SigN);
    // CellMask has 64 places and is filled from one 64-bit word, so a larger product has to stop
    // before the cells are read.
    if (cells > 64)
      return {-1, utils::Errorf("[%d] number of GNSS Cell Mask(DF396) greater than 64, nsat=%d, nsig=%d", int(MsgId),
                                int(SatN), int(SigN))};
    p += 169;
    if (cells > 0 && p + cells <= int64_t(buf.size()) * 8) {
      // the whole cell mask in one read
      const uint64_t m = utils::GetBitU64(buf, p, cells);
      // The first cell is the highest bit read: with 2 satellites and 3 signals cells is 6, and c
      // = 0 takes bit 5.
      for (int c = 0; c < cells; ++c) CellMask[size_t(c)] = uint8_t(m >> (cells - 1 - c) & 1u);
      CellN = uint8_t(std::popcount(m));
    } else {
      // one that runs past the end fails at its first missing bit
      for (int c = 0; c < cells; ++c) {
        CellMask[size_t(c)] = uint8_t(utils::GetBitU64(buf, p + c, 1));
        CellN += CellMask[size_t(c)];
      }
    }
    return {p + cells, {}};
  } catch (const std::out_of_range& e) {
    // A cell mask that breaks off must not leave a partial count behind; the fields and lists read
    // before the break stay set.
    CellN = 0;
    CellMask.fill(0);
    return {-1, utils::Errorf("[%d] MSM header cut short: %s", int(MsgId), e.what())};
  }
}

int64_t RtcmMsmHeader::Decode(utils::ByteSpan buf) {
  auto [end, err] = DecodeEx(buf, 0);
  if (err) {
    LogWarn("rtcm", utils::Sprintf("err:%s", err.Msg()));
    return -1;
  }
  return end;
}

int64_t RtcmMsmHeader::Encode(utils::MutByteSpan buf, int64_t start) const {
  int cells = int(SatN) * int(SigN);
  if (cells > 64) return -1;
  try {
    int64_t b = start;
    utils::SetBitU64(buf, b, 12, MsgId);
    utils::SetBitU64(buf, b + 12, 12, StaId);
    // The inverse of the shift made on decoding. A TOW of 5000 ms goes out as 5000 + 604800000 -
    // 14000 = 604791000.
    if (Sys == SYS_BDS) {
      // a time before 14 s of the GPS week lies at the end of the previous BDS week
      uint32_t t = TOW >= kBdsShiftMs ? TOW - kBdsShiftMs : TOW + kWeekMs - kBdsShiftMs;
      utils::SetBitU64(buf, b + 24, 30, t);
    } else if (Sys == SYS_GLO) {
      utils::SetBitU64(buf, b + 24, 3, DOW & 7u);
      utils::SetBitU64(buf, b + 27, 27, uint64_t(TOD) & ((1u << 27) - 1));
    } else {
      utils::SetBitU64(buf, b + 24, 30, TOW & ((1u << 30) - 1));
    }
    utils::SetBitU64(buf, b + 54, 1, Sync & 1u);
    utils::SetBitU64(buf, b + 55, 3, IODS & 7u);
    utils::SetBitU64(buf, b + 58, 7, TimeS & 0x7Fu);
    utils::SetBitU64(buf, b + 65, 2, ClkStr & 3u);
    utils::SetBitU64(buf, b + 67, 2, ClkExt & 3u);
    utils::SetBitU64(buf, b + 69, 1, Smooth & 1u);
    utils::SetBitU64(buf, b + 70, 3, SmoothInterval & 7u);
    // The mask loops write ones and no zeros, which is why the buffer must come zeroed. They run
    // over the whole arrays; unused places hold 0 by default and fail the range test.
    for (uint8_t s : Sats)
      if (s >= 1 && s <= 64) utils::SetBitU64(buf, b + 73 + s - 1, 1, 1);
    for (uint8_t g : Sigs)
      if (g >= 1 && g <= 32) utils::SetBitU64(buf, b + 137 + g - 1, 1, 1);
    // Cells go out in list order while the masks go out by number, so Sats and Sigs must ascend
    // for a cell to keep its satellite and signal.
    for (int c = 0; c < cells; ++c) utils::SetBitU64(buf, b + 169 + c, 1, CellMask[size_t(c)] ? 1 : 0);
    return b + 169 + cells;
  } catch (const std::out_of_range&) {
    return -1;
  }
}

Time RtcmMsmHeader::DecodeTime(const Time& ref0, int leapSecs) const {
  Time ref = ref0.IsZero() ? GetNowGPST() : ref0;
  // Puts the two GLONASS parts back into the 30-bit field as sent, day in the top 3 bits.
  const uint32_t field = Sys == SYS_GLO ? uint32_t(DOW & 7u) << 27 | (uint32_t(TOD) & 0x7FFFFFF) : TOW;
  // BDS is passed as GPS because DecodeEx has already moved its TOW to the GPS scale.
  const Time t = MsmEpochTime(Sys == SYS_BDS ? SYS_GPS : Sys, field, ref, leapSecs);
  // no reference: the clock's rule for a stream that does not date itself
  return ref0.IsZero() ? ClockDatedEpoch(uint32_t(std::llround(DecodeGpsTime(t).second * 1000)), 0, ref) : t;
}

// Rebuilds the 32-bit mask from the list, signal 1 in bit 31 and signal 32 in bit 0.
uint32_t RtcmMsmHeader::ExtractSignMask() const {
  uint32_t m = 0;
  for (int i = 0; i < SigN && i < 32; ++i)
    if (Sigs[size_t(i)] >= 1 && Sigs[size_t(i)] <= 32) m |= 1u << (32 - Sigs[size_t(i)]);
  return m;
}

std::string RtcmMsmHeader::String() const {
  std::string signs;
  uint32_t mask = ExtractSignMask();
  for (int g = 1; g <= 32; ++g) {
    if (!(mask >> (32 - g) & 1u)) continue;
    if (!signs.empty()) signs += ' ';
    signs += utils::Sprintf("%s(%02d)", std::string(GetSignalCode(Sys, uint8_t(g))), g);
  }
  std::string s;
  s += utils::Sprintf("msgid:%d, satid:%d, sys:%s\r\n", int(MsgId), int(StaId), std::string(SysName(Sys)));
  s += utils::Sprintf("tow:%d, dow:%d, tod:%d\r\n", int64_t(TOW), int(DOW), TOD);
  s += utils::Sprintf("Sync:%d, IODS:%d, TimeS:%d, ClkStr:%d, ClkEx:%d\r\n", int(Sync), int(IODS), int(TimeS),
                      int(ClkStr), int(ClkExt));
  s += utils::Sprintf("Smooth:%d, SmoothInterval:%d, satN:%d, SigN:%d, CellN %d, signs:%s\r\n", int(Smooth),
                      int(SmoothInterval), int(SatN), int(SigN), int(CellN), signs);
  return s;
}

std::string MsmLayoutFault(utils::ByteSpan f) {
  if (f.size() < 6) return "a frame too short for a message";
  const auto id = uint16_t(utils::GetBitU64(f, 24, 12));
  const int kind = id % 10;
  if (id < 1071 || id > 1137 || kind < 1 || kind > 7) return {};
  // satellite and cell data sizes by kind (bits)
  static constexpr int kSatBits[8] = {0, 10, 10, 10, 18, 36, 18, 36};
  // The sizes are the sums of the field widths: an MSM7 cell has 20 + 24 + 10 + 1 + 10 + 15 = 80
  // bits, an MSM4 cell 15 + 22 + 4 + 1 + 6 = 48.
  static constexpr int kCellBits[8] = {0, 15, 27, 42, 48, 63, 65, 80};
  const int64_t len = int64_t(utils::GetBitU64(f, 14, 10));
  if (len * 8 < 169) return utils::Sprintf("%d bytes, short of the header's 22", len);
  const int sats = std::popcount(utils::GetBitU64(f, 24 + 73, 64));
  const int sigs = std::popcount(uint32_t(utils::GetBitU64(f, 24 + 137, 32)));
  if (sats * sigs > 64)
    return utils::Sprintf("%d satellites x %d signals: %d cells, more than the 64 a message has", sats, sigs,
                          sats * sigs);
  if (len * 8 < 169 + sats * sigs) return utils::Sprintf("%d bytes, short of its cell mask", len);
  int cells = 0;
  for (int k = 0; k < sats * sigs; ++k) cells += int(utils::GetBitU64(f, 24 + 169 + k, 1));
  // Example: MSM4 with 2 satellites, 2 signals and 3 cells needs 169 + 4 + 36 + 144 = 353 bits, so
  // 45 bytes.
  const int64_t need = 169 + sats * sigs + int64_t(sats) * kSatBits[kind] + int64_t(cells) * kCellBits[kind];
  if (len * 8 < need)
    return utils::Sprintf("%d cells of %d satellites announced in %d bytes, %d needed", cells, sats, len,
                          (need + 7) / 8);
  return {};
}

bool MsmLayoutRefusals::Take(utils::ByteSpan f) {
  // MsmLayoutFault passes every message but an MSM
  if (f.size() < 6) return false;
  std::string why = MsmLayoutFault(f);
  if (why.empty()) return false;
  // Later refusals raise the count but leave the first id and reason as they are.
  if (n++ == 0) {
    firstId = uint16_t(utils::GetBitU64(f, 24, 12));
    firstWhy = std::move(why);
  }
  return true;
}

std::string MsmLayoutRefusals::Text() const {
  if (n == 0) return {};
  return utils::Sprintf("%lld MSM(s) left out, their masks more than their message holds: the first %d, %s",
                        static_cast<long long>(n), int(firstId), firstWhy);
}

}  // namespace gnss
