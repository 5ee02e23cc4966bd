/*
 * Assembles framed packets from a byte stream and decodes joined record bytes into satellite
 * signals. Each byte goes through step, which gathers a candidate in cache and hands a whole one
 * to OnPackage. A refused candidate goes through refuseSearch into replay_, and InputByte drains
 * that before it returns, so stream order is kept. After the last byte the caller runs InputDone
 * to settle a candidate still pending. DecodeBuf is separate: it takes record data without packet
 * framing and keeps reference pseudoranges in RefPsr, to which the difference measurements are
 * added.
 */
#include "gnss/trimble/TrimbleRT27.h"

#include <algorithm>
#include <cmath>

#include "gnss/GnssTypes.h"

namespace trimble {

using namespace gnss;

namespace {

// big-endian reads that give 0 past the end, so a short record never reads
// beyond its bytes
struct Reader {
  utils::ByteSpan b;
  bool Has(size_t o, size_t n) const { return o + n <= b.size(); }
  uint64_t U(size_t o, size_t n) const {
    if (!Has(o, n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | b[o + i];
    return v;
  }
  int64_t S(size_t o, size_t n) const {
    uint64_t v = U(o, n);
    // Sign extension for widths below 8 bytes: the 3 bytes FF FF FE have bit 23 set, so bits 24 to
    // 63 are filled and the result is -2. Width 8 is left out because a shift by 64 is undefined.
    if (n > 0 && n < 8 && (v >> (8 * n - 1) & 1u)) v |= ~uint64_t(0) << (8 * n);
    return int64_t(v);
  }
};

}  // namespace

int TrimbleDecoder::step(uint8_t b) {
  // Both 0 (delivered) and -1 (refused) start a new candidate. The old bytes stay in cache until
  // then, so GetBody and CHECKSUM_ret still work right after a delivery.
  if (decodeStep < 1) {
    cache.clear();
    decodeStep = 1;
  }
  cache.push_back(b);
  const size_t n = cache.size();
  // a packet may start inside the bytes of a refused one
  auto refuse = [&] { return refuseSearch(); };
  if (decodeStep == 1) {
    if (n == 1 && b != 0x02) return refuse();
    if (n == 3) {
      if (b != 0x57) return refuse();
      PackageType = b;
    }
    if (n == 4) {
      bodyl = b;
      // the end would come no later than the record header: nothing to wait for
      if (bodyl < 3) return refuse();
      decodeStep = 2;
    }
    return 0;
  }
  if (decodeStep == 2) {
    if (n == 8) {
      RecordType = cache[4];
      // Low half is the page count, high half the page number: 0x12 is page 1 of 2.
      PageTotal = cache[5] & 0x0F;
      PageCurrent = cache[5] >> 4;
      // A first page opens a record and sets the reply number that its later pages must repeat.
      if (PageCurrent == 1) {
        ReplyNumber = cache[6];
        recordBroken = false;
      } else if (cache[6] != ReplyNumber) {
        return refuse();
      }
      RecordInterpretationFlags = cache[7];
      decodeStep = 3;
    }
    return 0;
  }
  // bodyl counts from the record type up to the byte before the checksum. Four bytes precede it
  // and two follow: 6 data bytes give bodyl 10 and a packet of 16.
  if (n == size_t(bodyl) + 6) {
    // The sum is looked at only when the end byte is right, so a wrong length or false start does
    // not count as a checksum error.
    const bool badSum = b == 0x03 && !CHECKSUM_Over();
    if (b != 0x03 || badSum) {
      ChecksumErrors += badSum;
      // the record lost a page: its later pages would join into garbage
      recordBroken = PageCurrent != PageTotal;
      return refuse();
    }
    if (recordBroken && PageCurrent != 1) {
      // a whole packet, left out: its bytes are no other packet's
      ++BrokenRecordPages;
      recordBroken = PageCurrent != PageTotal;
      decodeStep = -1;
      return -1;
    }
    // The callback runs while cache and the page fields still describe this packet.
    if (OnPackage) OnPackage(PackageType, utils::ByteSpan(cache));
    decodeStep = 0;
    return 1;
  }
  return 0;
}

int TrimbleDecoder::refuseSearch() {
  // The search skips the first byte, so each refusal shortens the data by at least one byte and
  // the replay loops must end. For 02 02 00 the third byte is refused, 02 00 is replayed, and the
  // next input byte continues that candidate.
  auto from = std::find(cache.begin() + 1, cache.end(), uint8_t(0x02));
  // Bytes already replayed go first; the candidate's remainder is then put ahead of the unread
  // ones, which came later in the stream.
  replay_.erase(replay_.begin(), replay_.begin() + std::ptrdiff_t(replayAt_));
  replayAt_ = 0;
  replay_.insert(replay_.begin(), from, cache.end());
  decodeStep = -1;
  return -1;
}

int TrimbleDecoder::InputByte(uint8_t b) {
  // One input byte can complete several packets through the replay. The result is 1 if at least
  // one was delivered, so only OnPackage sees them all.
  int r = step(b);
  while (replayAt_ < replay_.size()) {
    if (step(replay_[replayAt_++]) == 1) r = 1;
  }
  replay_.clear();
  replayAt_ = 0;
  return r;
}

void TrimbleDecoder::InputBuf(utils::ByteSpan b) {
  for (uint8_t c : b) (void)InputByte(c);
}

void TrimbleDecoder::InputDone() {
  // Each pass gives up the pending candidate and replays the rest, which may leave a shorter one
  // pending, hence the loop.
  while (decodeStep >= 1 && !cache.empty()) {
    refuseSearch();
    while (replayAt_ < replay_.size()) (void)step(replay_[replayAt_++]);
    replay_.clear();
    replayAt_ = 0;
  }
  cache.clear();
  decodeStep = 0;
}

utils::ByteSpan TrimbleDecoder::GetBody() const {
  if (cache.size() <= 8) return {};
  // The data ends where the checksum starts, at bodyl + 4: with bodyl 10 the body is bytes 8 to
  // 13.
  size_t end = std::min(cache.size(), size_t(bodyl) + 4);
  if (end <= 8) return utils::ByteSpan(cache).subspan(8);  // a page without record data
  return utils::ByteSpan(cache).subspan(8, end - 8);
}

std::pair<uint8_t, uint8_t> TrimbleDecoder::CHECKSUM_ret() const {
  if (cache.size() < 3) return {0, 0};
  unsigned sum = 0;
  // The sum leaves out the first byte and the last two, which are the stored checksum and the end
  // byte.
  for (size_t i = 1; i + 2 < cache.size(); ++i) sum += cache[i];
  return {uint8_t(sum & 0xFF), cache[cache.size() - 2]};
}

bool TrimbleDecoder::CHECKSUM_Over() const {
  auto [a, b] = CHECKSUM_ret();
  return cache.size() >= 3 && a == b;
}

// A bad week, a cut record and an unknown block length all end with the same empty error as
// success; signals already passed to cb stand.
utils::Error TrimbleRT27::DecodeBuf(utils::ByteSpan rec, const SignalCallback& cb) {
  Reader r{rec};
  const uint64_t week = r.U(1, 2);
  if (week < 1024 || week > 10240) return utils::Error();
  ClkOffset = double(r.S(7, 3)) / 524288.0 / 1000.0;
  const int nsat = int(r.U(10, 1));
  const uint8_t eflags = uint8_t(r.U(11, 1));
  // Optional header fields move the start: flags 0x12 add 3 and 1, so p is 16.
  size_t p = 12 + ((eflags & 0x02) ? 3 : 0) + ((eflags & 0x10) ? 1 : 0);
  if (eflags & 0x20) {
    int nblk = int((r.U(p + 1, 1) >> 4) & 7);
    p += 2;
    for (int k = 0; k < nblk && r.Has(p, 1); ++k) {
      // The header byte holds length and type: 0x42 is a 4-byte value of type 2, and p moves on by
      // 5. A type that is absent keeps its earlier offset.
      uint8_t h = uint8_t(r.U(p, 1));
      size_t len = (h >> 4) & 7;
      int type = h & 7;
      double v = double(r.S(p + 1, len)) / 268435456.0 / 1000.0;
      if (type == 2) ClkOffsetType2 = ClkOffset + v;
      else if (type == 5) ClkOffsetType5 = ClkOffset + v;
      p += 1 + len;
    }
  }
  // Slots follow the order within the record, not the satellite number: the third Galileo
  // satellite gets 3 * 140 + 2 = 422. The 140 limit on the loop below keeps this within RefPsr.
  int order[4] = {0, 0, 0, 0};  // GPS, GLONASS, BDS, Galileo: satellites so far
  WObsSignal sig;
  for (int i = 1; i <= nsat && i <= 140; ++i) {
    sig.SatId = 0;
    sig.SigId = 0;
    sig.SigCode.clear();
    sig.PsV = sig.PhV = sig.Doppler = 0;
    sig.Cnr = 0;
    sig.LLI = 0;
    if (!r.Has(p, 8)) return utils::Error();
    const size_t b = size_t(r.U(p, 1));
    if (b != 8 && b != 12 && b != 28) return utils::Error();
    const int satNo = int(r.U(p + 1, 1));
    const int sysRaw = int(r.U(p + 2, 1) & 0x1F);
    const int nmeas = int(r.U(p + 4, 1));
    const uint8_t sflags = uint8_t(r.U(p + 7, 1));
    size_t opt = 8 + ((sflags & 0x80) ? 1 : ((sflags & 0x40) ? 4 : 0));
    // Measurements start after the longer of the stated block length and the optional fields:
    // length 8 with flag 0x40 gives p + 12.
    size_t q = p + std::max(b, opt);
    p += b;
    uint8_t sys = 0;
    int slotBase = -1, kind = -1;
    if (sysRaw == 0) sys = SYS_GPS, kind = 0;
    else if (sysRaw == 2) sys = SYS_GLO, kind = 1;
    else if (sysRaw == 7 || sysRaw == 10) sys = SYS_BDS, kind = 2;
    else if (sysRaw == 3) sys = SYS_GAL, kind = 3;
    if (kind >= 0) slotBase = kind * kSlotsPerSystem + order[kind]++;
    for (int m = 0; m < nmeas; ++m) {
      if (!r.Has(q, 1)) return utils::Error();
      const size_t t = size_t(r.U(q, 1));
      // The length counts its own byte. A zero is taken as 1, so q still moves forward.
      const size_t end = q + std::max<size_t>(t, 1);
      size_t f = q + 1;
      auto room = [&](size_t n) { return f + n <= end; };
      int s = 0, trk = 0;
      double snr = 0, full = 0, diff = 0, phase = 0, dop = 0;
      bool overflow = false;
      if (room(1)) s = int(r.U(f, 1)), f += 1;
      if (room(1)) trk = int(r.U(f, 1)), f += 1;
      if (room(2)) snr = double(r.S(f, 2)), f += 2;
      // Types 0 and 6 carry a full range in 4 bytes; the others carry a signed 2-byte difference
      // to the reference.
      const bool fullPsr = s == 0 || s == 6;
      if (fullPsr) {
        if (room(4)) full = double(r.U(f, 4)) / 128.0, f += 4;
      } else if (room(2)) {
        diff = double(r.S(f, 2)) / 256.0, f += 2;
      }
      if (room(6)) phase = double(r.S(f, 6)) / 32768.0, f += 6;
      if (room(1)) f += 1;
      uint8_t fl1 = 0, fl2 = 0;
      if (room(1)) fl1 = uint8_t(r.U(f, 1)), f += 1;
      if ((fl1 & 0x80) && room(1)) {
        fl2 = uint8_t(r.U(f, 1)), f += 1;
        overflow = fl2 & 0x02;
        if ((fl2 & 0x80) && room(1)) f += 1;
      }
      if ((fl1 & 0x04) && room(3)) dop = double(r.S(f, 3)) / 64.0, f += 3;
      // q moves before the skips below, so an unused measurement cannot shift the next one.
      q = end;
      if (kind < 0) continue;
      // A satellite's reference must come before its differences, since they are added to whatever
      // the slot holds at that moment.
      double& ref = RefPsr[size_t(slotBase)];
      uint8_t id = 0;
      double psr = sig.PsV;  // BDS type 6 off tracking 26 keeps the previous value
      switch (sys) {
        case SYS_GPS:
          if (s == 0) {
            id = 2, psr = full;
            if (trk == 0) ref = full;
          } else if (s == 1) {
            id = trk == 2 ? 10 : trk == 5 ? 17 : 8, psr = ref + diff;
          } else if (s == 2) {
            id = 22, psr = ref + diff;
          }
          break;
        case SYS_GLO:
          if (s == 0 && trk == 0) id = 2, psr = full, ref = full;
          else if (s == 0 && nmeas == 2) id = 9, psr = ref;
          else if (s == 1) id = 9, psr = ref + diff;
          break;
        case SYS_GAL:
          if (s == 0) id = 5, psr = full, ref = full;
          else if (s == 2) id = 24, psr = ref + diff;
          else if (s == 3) id = 16, psr = ref + diff;
          else if (s == 4) id = 20, psr = ref + diff;
          else if (s == 5) id = 5, psr = ref + diff;
          break;
        case SYS_BDS:
          if (s == 0) id = 31, psr = ref;
          else if (s == 3) id = 14, psr = ref + diff;
          else if (s == 6) {
            id = 2;
            if (trk == 26) {
              psr = full + (overflow ? 33554431.0 : 0.0);
              ref = psr;
            }
          } else if (s == 7) {
            id = 8, psr = ref + diff;
          }
          break;
      }
      if (id == 0) continue;
      sig.NaviSys = sys;
      sig.SatId = uint8_t(satNo);
      sig.SigId = id;
      sig.PsV = psr;
      sig.Cnr = float(std::trunc(snr / 10.0));
      sig.PhV = -phase;
      // Raw systems 7 and 10 both become SYS_BDS, so the half cycle has to test sysRaw.
      if (sys == SYS_BDS && s == 6 && sysRaw == 7 && satNo <= 5) sig.PhV += 0.5;
      sig.Doppler = dop;
      sig.LkT = 0;
      sig.LLI = 0;
      // sig is reused for the next measurement, so the callback must copy what it keeps. Returning
      // false ends the whole record.
      if (cb && !cb(i, sig, utils::Error())) return utils::Error();
    }
    // The next satellite block begins after the last measurement of this one.
    p = std::max(p, q);
  }
  return utils::Error();
}

}  // namespace trimble
