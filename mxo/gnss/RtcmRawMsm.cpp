/*
 * Packs and unpacks the bodies of MSM4, MSM5 and MSM7 frames and moves their values to and from
 * per-satellite observation records. On the way in, DecodeMsm fills the header and raw arrays, and
 * WriteToObs spreads them over the records. On the way out, CopyFromObsWhole builds the header
 * masks and fills the arrays, and EncodeMsm writes the frame; MSM5 goes the inward way only. kind_
 * selects field widths and units throughout. Cell arrays are dense: index c counts the cells
 * present, by satellite and then by signal, so arrays and masks must agree.
 */
#include "gnss/RtcmRawMsm.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "gnss/Rtcm3Bits.h"
#include "utils/Format.h"

namespace gnss {

std::unique_ptr<RtcmRawMsm4> NewRtcmRawMsm4() { return std::make_unique<RtcmRawMsm4>(); }
std::unique_ptr<RtcmRawMsm5> NewRtcmRawMsm5() { return std::make_unique<RtcmRawMsm5>(); }
std::unique_ptr<RtcmRawMsm7> NewRtcmRawMsm7() { return std::make_unique<RtcmRawMsm7>(); }

namespace {
constexpr double C_MS = CLIGHT_MS;

// body bytes of a frame: as long as its length field says, never into the CRC
utils::ByteSpan BodyOf(utils::ByteSpan frame) {
  // The frame must have at least its 3 head bytes, or the subtraction below would wrap; both
  // callers test that first. The mask keeps the 10 length bits and drops the 6 bits above them.
  size_t L = ((size_t(frame[1]) << 8) | frame[2]) & 0x3FF;
  return frame.subspan(3, std::min(L, frame.size() - 3));
}

// fields of at most 32 bits inside a body already checked to hold them
struct FieldReader {
  utils::ByteSpan b;
  // Loads 8 bytes as one big-endian number, shifts out the bits before the field, then those after
  // it. For pos 13 and n 10 it loads from byte 1, shifts left by 5 and right by 54. n must be at
  // least 1, since a shift by 64 is undefined. Near the end of b, where 8 bytes are not left, the
  // bitwise reader takes over.
  uint64_t U(int64_t pos, int n) const {
    const size_t at = size_t(pos >> 3);
    if (at + 8 > b.size()) return GetBitU64(b, pos, n);
    uint64_t w;
    std::memcpy(&w, b.data() + at, 8);
    return (__builtin_bswap64(w) << (pos & 7)) >> (64 - n);
  }
  // Extends the sign by taking off 2^n when the top bit is set: 15 bits of ones are 32767 - 32768
  // = -1.
  int32_t I(int64_t pos, int n) const {
    const uint64_t v = U(pos, n);
    return int32_t(v >> (n - 1) & 1 ? int64_t(v) - (int64_t(1) << n) : int64_t(v));
  }
};
}  // namespace


// Fills the header alone; the satellite and cell arrays keep their former content.
utils::Error RtcmRawMsmBase::DecodeHeader(utils::ByteSpan frame) {
  if (frame.size() < 3) return utils::NewError("BUF小于169 bits");
  return Header.Decode(BodyOf(frame)).second;
}

// Fields lie in blocks, one field for all satellites or all cells and then the next, so the loops
// below must keep their order. On an error the arrays hold what was read up to the missing field.
utils::Error RtcmRawMsmBase::DecodeMsm(utils::ByteSpan frame) {
  if (frame.size() < 3) return utils::NewError("BUF小于169 bits");
  utils::ByteSpan b = BodyOf(frame);
  auto [h, err] = Header.Decode(b);
  if (err) return err;
  int ns = Header.SatN, nc = Header.CellN;
  // MSM5 and MSM7 carry the extended satellite info and the phase range rates; MSM4 has neither.
  const bool full = kind_ != 4;
  // MSM5 shares the narrow cell widths of MSM4, so the test is for 7 and not for full.
  int psw = kind_ == 7 ? 20 : 15, phw = kind_ == 7 ? 24 : 22, lkw = kind_ == 7 ? 10 : 4, cnw = kind_ == 7 ? 10 : 6;
  const int64_t need = h + MsmBodyBits(kind_, ns, nc);
  // a body that holds every field is read without a check per field, from a
  // copy with eight spare bytes so that the fields near its end are single
  // loads too; a shorter one fails at its first missing field below
  const bool fits = need <= int64_t(b.size()) * 8;
  // Has to live as long as r, which reads from this copy when the body fits.
  utils::PaddedBytes<1023> padded;  // a body is at most 1023 bytes
  const FieldReader r{fits ? padded.Of(b) : b};
  auto u = [&](int64_t pos, int n) { return fits ? r.U(pos, n) : GetBitU64(b, pos, n); };
  auto i32 = [&](int64_t pos, int n) { return fits ? r.I(pos, n) : GetBitI32(b, pos, n); };
  try {
    int64_t p = h;
    for (int i = 0; i < ns; ++i) RoughRng1[size_t(i)] = uint8_t(u(p, 8)), p += 8;
    if (full)
      for (int i = 0; i < ns; ++i) ExInfo[size_t(i)] = uint8_t(u(p, 4)), p += 4;
    for (int i = 0; i < ns; ++i) RoughRng2[size_t(i)] = uint16_t(u(p, 10)), p += 10;
    if (full)
      for (int i = 0; i < ns; ++i) RoughPhRR[size_t(i)] = int16_t(i32(p, 14)), p += 14;
    for (int c = 0; c < nc; ++c) PsRng[size_t(c)] = i32(p, psw), p += psw;
    for (int c = 0; c < nc; ++c) PhRng[size_t(c)] = i32(p, phw), p += phw;
    for (int c = 0; c < nc; ++c) LkT[size_t(c)] = uint16_t(u(p, lkw)), p += lkw;
    for (int c = 0; c < nc; ++c) HalfAmb[size_t(c)] = uint8_t(u(p, 1)), p += 1;
    for (int c = 0; c < nc; ++c) CNR[size_t(c)] = uint16_t(u(p, cnw)), p += cnw;
    if (full)
      for (int c = 0; c < nc; ++c) PhaRR[size_t(c)] = int16_t(i32(p, 15)), p += 15;
  } catch (const std::out_of_range& e) {
    if (kind_ == 5) return utils::Errorf("解码MSM5数据出现异常:%s", std::string(e.what()));
    return utils::Errorf("[%d] MSM body shorter than its masks announce: %s", int(Header.MsgID), std::string(e.what()));
  }
  return {};
}

// Writes the frame at byte a of bb, growing it as needed and cutting off what lies behind the
// frame. The first value returned is the number of body bits used, without head, padding and CRC.
std::pair<int, utils::Error> RtcmRawMsmBase::EncodeMsm(utils::BytesBuilder& bb, int64_t a) {
  if (kind_ == 5) return {0, utils::NewError("MSM5 is decoded only")};
  int cells = int(Header.SatN) * int(Header.SigN);
  // both kinds: a 64-bit cell mask holds no more
  if (cells > 64)
    return {0, utils::Errorf("[%d] number of GNSS Cell Mask(DF396) greater than 64, nsat=%d, nsig=%d", int(Header.MsgID),
                             int(Header.SatN), int(Header.SigN))};
  if (bb.Len() < a + 3) {
    uint8_t z[3] = {};
    bb.Write(z, size_t(a + 3 - bb.Len()));
  }
  int h = Header.Encode(bb, a + 3);
  int ns = Header.SatN, nc = Header.CellN;
  // With h = 173, 2 satellites and 3 MSM4 cells this is 173 + 36 + 144 = 353 bits: L is 45 and the
  // frame 51 bytes, with 3 for the head and 3 for the CRC.
  int bits = kind_ == 4 ? h + ns * 18 + nc * 48 : h + ns * 36 + nc * 80;
  int L = (bits + 7) / 8;
  if (bb.Len() < a + L + 6) {
    std::vector<uint8_t> z(size_t(a + L + 6 - bb.Len()), 0);
    bb.Write(z.data(), z.size());
  }
  // Taken after the last growth of bb, because growing may move its bytes.
  uint8_t* base = bb.Data();
  base[a] = 0xD3;
  base[a + 1] = 0;
  base[a + 2] = 0;
  MutByteSpan body(base + a + 3, size_t(L) + 3);
  // the pad bits after the fields stay zero even over reused bytes
  for (int64_t q = bits; q < int64_t(L) * 8; ++q) SetBitU64(body, q, 1, 0);
  int64_t p = h;
  for (int i = 0; i < ns; ++i) SetBitU64(body, p, 8, RoughRng1[size_t(i)]), p += 8;
  if (kind_ == 7)
    for (int i = 0; i < ns; ++i) SetBitU64(body, p, 4, ExInfo[size_t(i)]), p += 4;
  for (int i = 0; i < ns; ++i) SetBitU64(body, p, 10, RoughRng2[size_t(i)]), p += 10;
  if (kind_ == 7)
    for (int i = 0; i < ns; ++i) SetBitI64(body, p, 14, RoughPhRR[size_t(i)]), p += 14;
  int psw = kind_ == 7 ? 20 : 15, phw = kind_ == 7 ? 24 : 22, lkw = kind_ == 7 ? 10 : 4, cnw = kind_ == 7 ? 10 : 6;
  for (int c = 0; c < nc; ++c) SetBitI64(body, p, psw, PsRng[size_t(c)]), p += psw;
  for (int c = 0; c < nc; ++c) SetBitI64(body, p, phw, PhRng[size_t(c)]), p += phw;
  for (int c = 0; c < nc; ++c) SetBitU64(body, p, lkw, LkT[size_t(c)]), p += lkw;
  for (int c = 0; c < nc; ++c) SetBitU64(body, p, 1, HalfAmb[size_t(c)]), p += 1;
  for (int c = 0; c < nc; ++c) SetBitU64(body, p, cnw, CNR[size_t(c)]), p += cnw;
  if (kind_ == 7)
    for (int c = 0; c < nc; ++c) SetBitI64(body, p, 15, PhaRR[size_t(c)]), p += 15;
  // The length goes in before the CRC is computed, as the CRC covers head and body.
  base[a + 1] = uint8_t((L >> 8) & 0x03);
  base[a + 2] = uint8_t(L & 0xFF);
  uint32_t crc = Crc24q(utils::ByteSpan(base + a, size_t(L) + 3));
  base[a + L + 3] = uint8_t(crc >> 16);
  base[a + L + 4] = uint8_t(crc >> 8);
  base[a + L + 5] = uint8_t(crc);
  if (bb.Len() > a + L + 6) bb.Delete2End(a + L + 6);
  return {bits, {}};
}


// Splits the range into whole milliseconds of light travel and 1024ths. A range of 70.5 ms gives n
// = 72192, stored as 70 and 512.
void RtcmRawMsmBase::SetRoughR(int i, double m) {
  int64_t n = int64_t(std::floor(m / C_MS * 1024 + 0.5));
  RoughRng1[size_t(i)] = uint8_t((n >> 10) & 0xFF);
  RoughRng2[size_t(i)] = uint16_t(n & 0x3FF);
}

// The invalid code reads as 0 m, so a caller cannot tell it from a true zero.
double RtcmRawMsmBase::GetPsRngV(int c) const {
  int32_t v = PsRng[size_t(c)];
  return v == PsInvalid() ? 0 : v * PsUnit();
}

double RtcmRawMsmBase::GetPhRngV(int c) const {
  int32_t v = PhRng[size_t(c)];
  return v == PhInvalid() ? 0 : v * PhUnit();
}


void RtcmRawMsmBase::SetPsRngV(int c, double m) {
  if (m == 0) {
    PsRng[size_t(c)] = 0;
    return;
  }
  // Half the span of the signed field: 2^19 for 20 bits, 2^14 for 15 bits.
  int64_t lim = kind_ == 7 ? 524288 : 16384;
  // Written as a negation so that NaN also ends up invalid. The bound is slightly above the
  // field's reach of 2^-10 ms, about 292.77 m; lim makes the exact cut.
  if (!(std::fabs(m) < 293)) {
    PsRng[size_t(c)] = PsInvalid();
    return;
  }
  int64_t v = kind_ == 7 ? PsRng1To0_DF405(m).first : int64_t(std::llround(m / MSM_P2_24_M));
  PsRng[size_t(c)] = (v < -lim || v >= lim) ? PsInvalid() : int32_t(v);
}

void RtcmRawMsmBase::SetPhRngV(int c, double m) {
  if (m == 0) {
    PhRng[size_t(c)] = 0;
    return;
  }
  // The same form as for the pseudorange, catching NaN too; 2^-8 ms of light travel is about
  // 1171.06 m.
  if (!(std::fabs(m) < 1171)) {
    PhRng[size_t(c)] = PhInvalid();
    return;
  }
  PhRng[size_t(c)] = kind_ == 7 ? PhRng1To0_DF406(m).first : PhRng1To0_DF401(m).first;
}

void RtcmRawMsmBase::RangeObs(const std::function<void(const RtcmRawSatSigObs&)>& cb) const {
  EachCell([&](const RtcmRawSatSigObs& o) { cb(o); });
}

// The first pass goes over the cells, the second over the satellite mask. Values already in the
// records are overwritten.
void RtcmRawMsmBase::WriteToObs(RtcmRawMsmObs& obs) const {
  int lastSat = -1;
  RtcmRawObsSat* rec = nullptr;
  RangeObs([&](const RtcmRawSatSigObs& o) {
    // Relies on the cells of one satellite coming one after another; the record is looked up once
    // per satellite.
    if (o.SatId != lastSat) {
      lastSat = o.SatId;
      rec = obs.CheckGetSatObs(o.SatId);
      rec->Satid = o.SatId;
      rec->RoughRR = o.RoughRR;
      // MSM5 is stored as type 4: its lock indicator goes through the MSM4 conversion and its
      // rates are not copied.
      rec->MsmType = kind_ == 7 ? 7 : 4;
      if (kind_ == 7) rec->RoughPRR = o.RoughPRR;
    }
    // Signal numbers start at 1, the record's arrays at 0.
    size_t i = size_t(o.SigId - 1);
    rec->PsRngV[i] = o.PsRng0;
    rec->PhRngV[i] = o.PhRng0;
    rec->LkTV[i] = o.LktV;
    rec->LkTMs[i] = kind_ == 7 ? LockIndicator2MsMsm7(o.LktV) : LockIndicator2MsMsm4(o.LktV);
    rec->HalfAmb[i] = o.HalfAmb;
    rec->Cnr[i] = o.Cnr;
    if (kind_ == 7) rec->PhaRR[i] = int16_t(o.PhaRR);
  });
  // satellites without cells still get their record and rough range
  int si = 0;
  // si counts the mask bits that are set and so is the satellite's index in the raw arrays, while
  // s is its number.
  for (int s = 1; s <= 64 && si < Header.SatN; ++s) {
    if (!RtcmRawMsmHeader::SatBit(Header.SatMask, s)) continue;
    RtcmRawObsSat* r = obs.CheckGetSatObs(uint8_t(s));
    r->Satid = uint8_t(s);
    r->RoughRR = GetRoughR(si);
    if (kind_ == 7) r->RoughPRR = RoughPhRR[size_t(si)];
    ++si;
  }
}

// Needs the header masks in place. A first pass compares the records with the cell mask and can
// refuse before any array is touched; the second pass fills the arrays.
bool RtcmRawMsmBase::CopyFromObs(const RtcmRawMsmObs& obs) {
  if (kind_ == 5) return false;
  int ns = Header.SatN, ng = Header.SigN;
  // beyond 64 cells, or a value outside the cell mask: nothing is written
  if (ns * ng > 64) return false;
  int N = ns * ng, k = 0, need = 0;
  for (int s = 1; s <= 64; ++s) {
    if (!RtcmRawMsmHeader::SatBit(Header.SatMask, s)) continue;
    const RtcmRawObsSat* r = obs.GetSatObs(uint8_t(s));
    for (int g = 1; g <= 32; ++g) {
      if (!RtcmRawMsmHeader::SigBit(Header.SignalMask, g)) continue;
      // The first cell sits in the highest of the N bits: for N = 6 it is bit 5. k advances for
      // every pair in the masks, also where there is no record, or later bits would be matched to
      // the wrong pair.
      bool bit = (Header.CellMask >> (N - 1 - k)) & 1;
      ++k;
      if (r && r->IsValid(g - 1)) {
        if (!bit) return false;
        ++need;
      }
    }
  }
  if (need > 64) return false;
  int i = 0, j = 0;
  for (int s = 1; s <= 64; ++s) {
    if (!RtcmRawMsmHeader::SatBit(Header.SatMask, s)) continue;
    const RtcmRawObsSat* r = obs.GetSatObs(uint8_t(s));
    // A satellite in the mask without a record keeps its index, so those after it stay aligned
    // with the mask.
    if (!r) {
      ++i;
      continue;
    }
    SetRoughR(i, r->RoughRR);
    if (kind_ == 7) RoughPhRR[size_t(i)] = r->RoughPRR;
    for (int g = 1; g <= 32; ++g) {
      if (!RtcmRawMsmHeader::SigBit(Header.SignalMask, g) || !r->IsValid(g - 1)) continue;
      size_t q = size_t(g - 1);
      SetPsRngV(j, r->PsRngV[q]);
      SetPhRngV(j, r->PhRngV[q]);
      HalfAmb[size_t(j)] = r->HalfAmb[q];
      if (kind_ == 7) {
        LkT[size_t(j)] = r->LockIndicatorFor(g - 1, 7);
        // MSM7 holds the signal strength in 16ths, so 45.25 becomes 724. The MSM4 branch keeps
        // whole units, cutting 45.9 to 45 and anything negative to 0.
        CNR[size_t(j)] = uint16_t(std::lround(double(r->Cnr[q]) * 16));
        PhaRR[size_t(j)] = r->PhaRR[q];
      } else {
        LkT[size_t(j)] = r->LockIndicatorFor(g - 1, 4);
        CNR[size_t(j)] = uint16_t(r->Cnr[q] > 0 ? int(r->Cnr[q]) : 0);
      }
      ++j;
    }
    ++i;
  }
  // A cell bit set without a valid value leaves j below CellN and gives false here, when the
  // arrays have already been written.
  return j == Header.CellN && i == Header.SatN;
}

// Has to come before MakeMsmHeaderStep1, which lays out the cell mask by the satellite and signal
// masks set here.
void RtcmRawMsmBase::MakeMsmHeaderStep0(const RtcmRawMsmObs& obs) {
  std::vector<uint8_t> sats = obs.ExtractSats();
  Header.SetSats(sats);
  Header.SetSigMask(obs.ExtractSignMask());
}

void RtcmRawMsmBase::MakeMsmHeaderStep1(const RtcmRawMsmObs& obs) {
  auto [n, mask] = obs.ExtractCellMask(Header.SatMask, Header.SignalMask);
  (void)n;
  Header.SetCellMask(mask);
}

bool RtcmRawMsmBase::CopyFromObsWhole(const RtcmRawMsmObs& obs, bool epochEnd) {
  obs.Header.WriteInfo2MsmHeader(Header);
  // Set after the copy of the info, so that the copy cannot override the caller's flag.
  Header.EpochEndFlag = epochEnd;
  MakeMsmHeader(obs);
  return CopyFromObs(obs);
}

// Lists the cells in their dense order, in metres; an invalid one shows as 0.0000.
std::string RtcmRawMsmBase::PsRngText(std::string_view sep) const {
  std::string s;
  for (int c = 0; c < Header.CellN && c < 64; ++c) {
    if (c) s += sep;
    s += utils::Sprintf("%.4f", GetPsRngV(c));
  }
  return s;
}

std::string RtcmRawMsmBase::PhRngText(std::string_view sep) const {
  std::string s;
  for (int c = 0; c < Header.CellN && c < 64; ++c) {
    if (c) s += sep;
    s += utils::Sprintf("%.4f", GetPhRngV(c));
  }
  return s;
}

}  // namespace gnss
