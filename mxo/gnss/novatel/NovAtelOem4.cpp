/*
 * Assembles OEM4 messages from a byte stream and decodes the two range logs into signals. Each
 * byte goes through step, which collects a candidate in cache; refuse puts the bytes of a failed
 * candidate into replay_, and InputByte runs them through step again. The range decoders are
 * separate from the assembler: the owner passes them the week, time and body, and DecodeAll splits
 * the body into records for DecodeObs. Lock history lives in the caller's GnssWObsTransVarCollect,
 * so records of one signal must arrive in time order for LLI to mean anything.
 */
#include "gnss/novatel/NovAtelOem4.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gnss/GnssTypes.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"

namespace novatel {

using namespace gnss;

namespace {

constexpr uint8_t kSync[3] = {0xAA, 0x44, 0x12};
constexpr size_t kHeadLen = 28;

// These readers do not test the length; the caller must know that the offset plus the width fits.
uint16_t U16(utils::ByteSpan b, size_t o) { return uint16_t(b[o] | (b[o + 1] << 8)); }
uint32_t U32(utils::ByteSpan b, size_t o) {
  return uint32_t(b[o]) | (uint32_t(b[o + 1]) << 8) | (uint32_t(b[o + 2]) << 16) | (uint32_t(b[o + 3]) << 24);
}
double F64(utils::ByteSpan b, size_t o) {
  double v;
  // Copied with memcpy because offsets such as 4 are not aligned for a double.
  std::memcpy(&v, b.data() + o, 8);
  return v;
}
float F32(utils::ByteSpan b, size_t o) {
  float v;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}
// little-endian bit field from bit 0 of byte 0
uint64_t LeBits(utils::ByteSpan b, int pos, int n) {
  // Bit i of the result is bit q & 7 of byte q >> 3: a field at pos 60 begins with bit 4 of byte
  // 7.
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    int q = pos + i;
    v |= uint64_t((b[size_t(q >> 3)] >> (q & 7)) & 1u) << i;
  }
  return v;
}

// tracking-status system code to the package's system code
uint8_t StatusSys(uint32_t status) {
  static constexpr uint8_t kMap[8] = {SYS_GPS, SYS_GLO, SYS_SBS, SYS_GAL, SYS_BDS, SYS_QZS, SYS_NONE, SYS_W};
  return kMap[(status >> 16) & 7u];
}

// the loss-of-lock step shared by both messages
void LossOfLock(uint16_t week, uint32_t towMs, uint32_t status, GnssWObsTransVarCollect* vars, WObsSignal& sig,
                bool saturated) {
  // Without a history, or with ids outside its ranges, LLI stays as the caller left it.
  if (!vars || sig.SatId > 64 || sig.NaviSys == 0 || sig.NaviSys > 7 || sig.SigId == 0 || sig.SigId > 32) return;
  GnssWObsTransVar* v = vars->GetVar(sig.NaviSys, sig.SatId, sig.SigId);
  if (!v) return;
  uint8_t half = uint8_t((status >> 28) & 1u);
  // Tow 0 stands for no earlier record, so there is no lock time to compare with yet.
  if (v->Tow != 0) {
    int64_t elapsed = int64_t(towMs) - int64_t(v->Tow);
    if (towMs < v->Tow) elapsed += 604800000;
    // Lock counts as lost when the lock time fell 50 ms or more behind the clock. Over 1000 ms,
    // growth from 5000 to 6000 gives 1000 >= 1050, no loss; growth to 5500 gives 1000 >= 550, a
    // loss.
    sig.LLI = elapsed >= sig.LkT - v->LockT + 50 ? 1 : 0;
    // A lock time at its field's limit cannot grow, so the test above would report a loss at each
    // later epoch.
    if (saturated) sig.LLI = 0;
  }
  // Comes after the saturation step, so a changed half-cycle bit is reported even then.
  if (half != v->Half) sig.LLI |= 1;
  v->Half = half;
  v->LockT = sig.LkT;
  v->Tow = towMs;
  v->Week = week;
}

// DecodeAll reuses one signal; without this, a record that fails early would show the callback the
// ranges of the record before it.
void ClearSignal(WObsSignal& s) {
  s.SatId = 0;
  s.SigId = 0;
  s.SigCode.clear();
  s.PsV = s.PhV = s.Doppler = 0;
  s.Cnr = 0;
  s.LLI = 0;
}

template <class Dec>
utils::Error DecodeAll(Dec& d, uint16_t week, uint32_t towMs, utils::ByteSpan body, GnssWObsTransVarCollect* vars,
                       const ObsCallback& cb, size_t recLen, const char* lenErr) {
  d.Nobs = body.size() >= 4 ? U32(body, 0) : 0;
  // The product is taken in 64 bits, so a huge count cannot wrap and pass. Two 44-byte records
  // need 92 bytes, so a body of 80 fails; extra bytes at the end are accepted.
  if (body.size() < 4 || uint64_t(body.size()) < 4 + uint64_t(d.Nobs) * recLen)
    return utils::Errorf(lenErr, int64_t(body.size()), int64_t(d.Nobs));
  WObsSignal sig;
  for (uint32_t i = 1; i <= d.Nobs; ++i) {
    ClearSignal(sig);
    utils::Error e = d.DecodeObs(week, towMs, body.subspan(4 + size_t(i - 1) * recLen, recLen), vars, sig);
    // A record's error goes to the callback only and does not stop the loop; a false from the
    // callback does, and the result is still success.
    if (cb && !cb(i, sig, e)) break;
  }
  return utils::Error();
}

}  // namespace

uint32_t Oem4Crc32(utils::ByteSpan b) {
  uint32_t crc = 0;
  for (uint8_t c : b) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// decodeStep is 1 while the header is collected, 2 for body and CRC, and 0 or below when the next
// byte starts afresh. The cache is cleared only at that next byte, so a finished message can still
// be read after the call.
int NovAtelOem4Decoder::step(uint8_t b) {
  if (decodeStep <= 0) {
    cache.clear();
    decodeStep = 1;
  }
  cache.push_back(b);
  const size_t n = cache.size();
  if (decodeStep == 1) {
    if (n <= 3 && b != kSync[n - 1]) return refuse();
    // Bytes 8 and 9 hold the body length. Refusing above 10240 keeps a false sync from swallowing
    // up to 65535 bytes.
    if (n == 10) {
      bodyl = U16(cache, 8);
      if (bodyl > 10240) return refuse();
    }
    if (n == kHeadLen) {
      msgid = U16(cache, 4);
      decodeStep = 2;
    }
    return 0;
  }
  // The total is header, body and a 4-byte CRC: a 48-byte body completes at 80 bytes.
  if (n == size_t(bodyl) + kHeadLen + 4) {
    // handed over whatever its CRC (the owner checks and counts it); a
    // mismatch means it was no message, and its bytes are searched again
    const bool good = CheckCrc();
    if (OnPackage) OnPackage(msgid, utils::ByteSpan(cache));
    decodeStep = 0;
    if (!good) refuse();
    return 1;
  }
  return 0;
}

// The search starts at the second byte, so each refusal drops at least one and the retries come to
// an end. For AA AA 44 12 the second AA breaks the sync, is replayed and opens the real message.
int NovAtelOem4Decoder::refuse() {
  // a message may start inside the refused bytes
  auto from = std::find(cache.begin() + 1, cache.end(), kSync[0]);
  // Bytes already replayed go first, then the refused ones are put ahead of the unread rest, which
  // keeps stream order.
  replay_.erase(replay_.begin(), replay_.begin() + std::ptrdiff_t(replayAt_));
  replayAt_ = 0;
  replay_.insert(replay_.begin(), from, cache.end());
  decodeStep = -1;
  return -1;
}

int NovAtelOem4Decoder::InputByte(uint8_t b) {
  int r = step(b);
  // step can refill replay_ and reset replayAt_ through refuse, so both are read anew each round.
  // One input byte can thus deliver several messages.
  while (replayAt_ < replay_.size()) {
    const int k = step(replay_[replayAt_++]);
    if (k == 1) r = 1;
  }
  replay_.clear();
  replayAt_ = 0;
  return r;
}

void NovAtelOem4Decoder::InputBuf(utils::ByteSpan b) {
  for (uint8_t c : b) (void)InputByte(c);
}

void NovAtelOem4Decoder::InputDone() {
  // Each round gives up the pending candidate and searches its remaining bytes, which may leave
  // another, shorter one pending.
  while (decodeStep >= 1 && !cache.empty()) {
    refuse();
    while (replayAt_ < replay_.size()) (void)step(replay_[replayAt_++]);
    replay_.clear();
    replayAt_ = 0;
  }
  cache.clear();
  decodeStep = 0;
}

std::pair<uint32_t, uint32_t> NovAtelOem4Decoder::CRC() const {
  if (cache.size() < 4) return {0, 0};
  utils::ByteSpan all(cache);
  return {Oem4Crc32(all.first(all.size() - 4)), U32(all, all.size() - 4)};
}

bool NovAtelOem4Decoder::CheckCrc() const {
  if (cache.size() < 4) return false;
  auto [a, b] = CRC();
  return a == b;
}

// step does not call this: the owner must, while the message is in cache, before using GetWeek,
// GetTow or GetGPSTime. Under 20 bytes the old values stay.
void NovAtelOem4Decoder::DecodeHead() {
  if (cache.size() < 20) return;
  week = U16(cache, 14);
  tow = U32(cache, 16);
}

utils::Time NovAtelOem4Decoder::GetGPSTime() const { return TOW2TimeEx(week, tow); }

utils::ByteSpan NovAtelOem4Decoder::BodyBuf() const {
  if (cache.size() <= kHeadLen) return {};
  utils::ByteSpan rest = utils::ByteSpan(cache).subspan(kHeadLen);
  if (bodyl == 0) return rest;
  return rest.first(std::min(rest.size(), size_t(bodyl)));
}

// Both decoders use this table. Different types may share an id, as GPS 2 and 14 both give 23, and
// a 0 becomes an error in DecodeObs.
uint8_t RangecmpToWObsSignID(uint8_t sys, uint32_t t) {
  switch (sys) {
    case SYS_GPS:
      switch (t) {
        case 0: return 2;
        case 2: return 23;
        case 3: return 31;
        case 5: return 9;
        case 9: return 10;
        case 14: return 23;
        case 17: return 15;
      }
      return 0;
    case SYS_GLO:
      switch (t) {
        case 0: return 2;
        case 1: return 8;
        case 5: return 9;
      }
      return 0;
    case SYS_SBS: return t == 0 ? 9 : 0;
    case SYS_GAL:
      switch (t) {
        case 2: return 2;
        case 12: return 23;
        case 17: return 15;
      }
      return 0;
    case SYS_BDS:
      switch (t) {
        case 0: return 2;
        case 2: return 8;
        case 8: return 30;
        case 12: return 23;
        case 17: return 14;
        case 21: return 8;
      }
      return 0;
    default: return 0;
  }
}

utils::Error NovAtelRangeB::DecodeBuf(uint16_t week, uint32_t towMs, utils::ByteSpan body,
                                      GnssWObsTransVarCollect* vars, const ObsCallback& cb) {
  return DecodeAll(*this, week, towMs, body, vars, cb, 44, "oem4 rangeB length error: len=%d nobs=%d");
}

utils::Error NovAtelRangeB::DecodeObs(uint16_t week, uint32_t towMs, utils::ByteSpan r, GnssWObsTransVarCollect* vars,
                                      WObsSignal& sig) {
  const uint32_t status = U32(r, 40);
  sig.NaviSys = StatusSys(status);
  int sat = U16(r, 0);
  // GLONASS 38 becomes 1, and 37 becomes 0, which is refused below; the upper bound keeps the cast
  // to uint8_t from wrapping.
  if (sig.NaviSys == SYS_GLO) sat -= 37;
  else if (sig.NaviSys == SYS_QZS) sat -= 192;
  if (sat <= 0 || sat >= 256) return utils::Errorf("错误的卫星号[%d]", sat);
  sig.SatId = uint8_t(sat);
  const uint32_t type = (status >> 21) & 0x1Fu;
  sig.SigId = RangecmpToWObsSignID(sig.NaviSys, type);
  if (sig.SigId == 0) return utils::Errorf("错误的信号类型:%d:%d", int(sig.NaviSys), int64_t(type));
  sig.PsV = F64(r, 4);
  // The sign is turned so that phase grows with the pseudorange: -1.2e8 is stored as 1.2e8.
  sig.PhV = -F64(r, 16);
  sig.Doppler = F32(r, 28);
  sig.Cnr = F32(r, 32);
  float lock = F32(r, 36);
  // a lock time out of any range (a damaged record) reads as none
  const double lockMs = double(lock) * 1000;
  // NaN fails both comparisons and gives 0 too; casting a double outside int64_t would be
  // undefined.
  sig.LkT = (lockMs >= 0 && lockMs < 9.0e15) ? int64_t(lockMs) : 0;
  if (!(status & (1u << 10))) sig.PhV = sig.Doppler = 0;
  if (!(status & (1u << 12))) sig.PsV = 0;
  LossOfLock(week, towMs, status, vars, sig, false);
  return utils::Error();
}

utils::Error NovAtelRangeCmp::DecodeBuf(uint16_t week, uint32_t towMs, utils::ByteSpan body,
                                        GnssWObsTransVarCollect* vars, const ObsCallback& cb) {
  return DecodeAll(*this, week, towMs, body, vars, cb, 24, "oem4 rangecmpb length error: len=%d nobs=%d");
}

utils::Error NovAtelRangeCmp::DecodeObs(uint16_t week, uint32_t towMs, utils::ByteSpan r,
                                        GnssWObsTransVarCollect* vars, WObsSignal& sig) {
  const uint32_t status = uint32_t(LeBits(r, 0, 32));
  sig.NaviSys = StatusSys(status);
  int sat = int(LeBits(r, 136, 8));
  // The offset is removed modulo 256, so BDS 141 becomes 1, while 10 would become 126, a number
  // LossOfLock ignores.
  if (sig.NaviSys == SYS_GLO) sat = (sat - 37 + 256) % 256;
  else if (sig.NaviSys == SYS_BDS) sat = (sat - 140 + 256) % 256;
  else if (sig.NaviSys == SYS_SBS) sat = (sat - 119 + 256) % 256;
  if (sat == 0) return utils::Errorf("错误的卫星号[%d]", sat);
  sig.SatId = uint8_t(sat);
  const uint32_t type = (status >> 21) & 0x1Fu;
  sig.SigId = RangecmpToWObsSignID(sig.NaviSys, type);
  if (sig.SigId == 0) return utils::Errorf("错误的频点[%s][%d]", std::string(SysLetter(sig.NaviSys)), int64_t(type));
  int64_t dop = int64_t(LeBits(r, 32, 28));
  // Extends the sign of the 28-bit field: -1234.5 Hz is sent as 268119424, and subtracting 2^28
  // gives -316032, which is -1234.5 * 256.
  if (dop & (int64_t(1) << 27)) dop -= int64_t(1) << 28;
  sig.Doppler = double(dop) / 256.0;
  sig.PsV = double(LeBits(r, 60, 36)) / 128.0;
  const double wl = GetWaveLength(sig.NaviSys, WObsSigId2SigType(sig.NaviSys, sig.SigId), sig.SatId);
  // A signal without a wavelength stops here, before the division below.
  if (wl == 0) return utils::Errorf("波长计算错误[%s][%d]", sig.GetPrnCode(), int64_t(type));
  // the ADR field wraps every 2^23 cycles: unwrap it near the pseudorange
  const double adr = double(LeBits(r, 96, 32)) / 256.0;
  // With 111000000 cycles of pseudorange and an adr of 6440500, q is just under 14, rolls is 14
  // and the phase 111000012. A negative field read as unsigned is 2^24 too large, exactly two
  // rolls, which the rounding takes up.
  const double q = (sig.PsV / wl + adr) / 8388608.0;
  const double rolls = q > 0 ? std::floor(q + 0.5) : std::floor(q - 0.5);
  sig.PhV = rolls * 8388608.0 - adr;
  sig.LkT = int64_t(double(LeBits(r, 144, 21)) / 32.0 * 1000.0);
  sig.Cnr = float(LeBits(r, 165, 5) + 20);
  if (!(status & (1u << 10))) sig.PhV = sig.Doppler = 0;
  // Cleared only now, because the unwrapping above needs the pseudorange.
  if (!(status & (1u << 12))) sig.PsV = 0;
  // Only the full 21-bit field passes this limit: 2097151 / 32 s gives 65535968 ms, and one step
  // less gives 65535937.
  LossOfLock(week, towMs, status, vars, sig, sig.LkT > 65535967);
  return utils::Error();
}

}  // namespace novatel
