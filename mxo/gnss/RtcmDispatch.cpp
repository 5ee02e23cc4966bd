/*
 * Turns the RTCM message at bit p of a frame into a record, picking the decoder by the 12-bit
 * message number found there. One entry point covers ionosphere and station messages, one
 * ephemerides, and two observations, of which the pooled one reuses its objects. Each runs inside
 * a guard, so a bit reader that throws on a short frame ends in a null result. Where a position is
 * returned too, null with p means a number not handled here, and null with 0 a guarded failure.
 */
#include "gnss/RtcmDispatch.h"

#include <cmath>

#include "utils/Panic.h"

namespace gnss {

namespace {

double Sx(utils::ByteSpan b, int64_t p, int n, double scale) { return double(GetBitI64(b, p, n)) * scale; }
double Ux(utils::ByteSpan b, int64_t p, int n, double scale) { return double(GetBitU64(b, p, n)) * scale; }

// messages 31 and 33 share the Klobuchar layout
template <class R> void Klobuchar(utils::ByteSpan b, int64_t p, R& a0, R& a1, R& a2, R& a3, R& b0, R& b1, R& b2,
                                  R& b3) {
  // Eight signed 8-bit fields lie back to back, 64 bits in all. The scales are exact powers of
  // two: a raw 3 in the fifth field gives 3 * 2048 = 6144.
  a0 = Sx(b, p, 8, std::ldexp(1.0, -30));
  a1 = Sx(b, p + 8, 8, std::ldexp(1.0, -27));
  a2 = Sx(b, p + 16, 8, std::ldexp(1.0, -24));
  a3 = Sx(b, p + 24, 8, std::ldexp(1.0, -24));
  b0 = Sx(b, p + 32, 8, std::ldexp(1.0, 11));
  b1 = Sx(b, p + 40, 8, std::ldexp(1.0, 14));
  b2 = Sx(b, p + 48, 8, std::ldexp(1.0, 16));
  b3 = Sx(b, p + 56, 8, std::ldexp(1.0, 16));
}

std::span<const uint8_t> Span(utils::ByteSpan b) { return {b.data(), b.size()}; }

}  // namespace

int64_t DecodeRtcm31(Gnss31Bds& r, utils::ByteSpan b, int64_t p) {
  Klobuchar(b, p, r.BDS_Alpha0, r.BDS_Alpha1, r.BDS_Alpha2, r.BDS_Alpha3, r.BDS_Beta0, r.BDS_Beta1, r.BDS_Beta2,
            r.BDS_Beta3);
  // 64 bits are read but 68 passed over; with the 12-bit number before p that makes 80 bits, ten
  // whole bytes.
  return p + 68;
}

int64_t DecodeIgmas33(IgmasIonos& r, utils::ByteSpan b, int64_t p) {
  r.MsgId = 33;
  Klobuchar(b, p, r.Alpha0, r.Alpha1, r.Alpha2, r.Alpha3, r.Beta0, r.Beta1, r.Beta2, r.Beta3);
  return p + 68;
}

int64_t DecodeRtcm32(Gnss32Bds& r, utils::ByteSpan b, int64_t p) {
  // Signed and unsigned fields are mixed, so the reader matters as much as the width. The fifth is
  // stored unsigned and negated by its scale: raw 8 gives -1.0.
  r.BDS_Alpha1 = Ux(b, p, 10, 0.125);
  r.BDS_Alpha2 = Sx(b, p + 10, 8, 0.125);
  r.BDS_Alpha3 = Ux(b, p + 18, 8, 0.125);
  r.BDS_Alpha4 = Ux(b, p + 26, 8, 0.125);
  r.BDS_Alpha5 = Ux(b, p + 34, 8, -0.125);
  r.BDS_Alpha6 = Sx(b, p + 42, 8, 0.125);
  r.BDS_Alpha7 = Sx(b, p + 50, 8, 0.125);
  r.BDS_Alpha8 = Sx(b, p + 58, 8, 0.125);
  r.BDS_Alpha9 = Sx(b, p + 66, 8, 0.125);
  return p + 76;
}

int64_t DecodeIgmas34(IgmasGalileoIonos& r, utils::ByteSpan b, int64_t p) {
  r.MsgId = 34;
  // Unsigned, in steps of a quarter: raw 400 gives 100.0.
  r.Ai0 = Ux(b, p, 11, 0.25);
  r.Ai1 = Sx(b, p + 11, 11, std::ldexp(1.0, -8));
  r.Ai2 = Sx(b, p + 22, 14, std::ldexp(1.0, -15));
  r.SF1 = Ux(b, p + 36, 1, 1);
  r.SF2 = Ux(b, p + 37, 1, 1);
  r.SF3 = Ux(b, p + 38, 1, 1);
  r.SF4 = Ux(b, p + 39, 1, 1);
  r.SF5 = Ux(b, p + 40, 1, 1);
  return p + 44;
}

std::unique_ptr<GnssRtcmData> DecodeRtcmPack(utils::ByteSpan frame, int64_t p) {
  std::unique_ptr<GnssRtcmData> out;
  bool failed = utils::PanicHandlerWithDebugBuf("DecodeRtcmPack", Span(frame), [&] {
    int id = int(GetBitU64(frame, p, 12));
    auto d = std::make_unique<GnssRtcmData>();
    d->MsgId = id;
    // bits counts up to the last field read, not the padded length the decoder returns. For
    // message 34 at p = 24 the check needs 24 + 12 + 41 = 77 bits, so ten bytes. RawBuf is a copy,
    // so the record does not depend on the frame's storage.
    auto ionos = [&](auto rec, uint8_t sys, auto decode, int bits) {
      // a short frame gives nothing, as the guard would, without a dump file
      // per frame from the stream
      if (p + 12 + bits > int64_t(frame.size()) * 8) return false;
      d->TypeId = 3;
      d->Sys = sys;
      d->RawBuf.assign(frame.begin(), frame.end());
      decode(*rec, frame, p + 12);
      d->Data = rec;
      return true;
    };
    switch (id) {
      case 31:
        if (!ionos(std::make_shared<Gnss31Bds>(), SYS_BDS, DecodeRtcm31, 64)) return;
        break;
      case 32:
        if (!ionos(std::make_shared<Gnss32Bds>(), SYS_BDS, DecodeRtcm32, 74)) return;
        break;
      case 33:
        if (!ionos(std::make_shared<IgmasIonos>(), SYS_GPS, DecodeIgmas33, 64)) return;
        break;
      case 34:
        if (!ionos(std::make_shared<IgmasGalileoIonos>(), SYS_GAL, DecodeIgmas34, 41)) return;
        break;
      case 1005:
      case 1006: {
        auto st = std::make_shared<GnssStation>();
        st->MsgID = uint16_t(id);
        d->TypeId = 5;
        (void)DecodeRtcm1005(*st, frame, p + 12);
        d->Data = st;
        break;
      }
      case 1033: {
        // Unlike the station decoder above, this one is given p itself, where the message number
        // starts.
        auto rec = std::make_shared<Gnss1033Rec>();
        d->TypeId = 9;
        (void)DecodeRtcm1033(*rec, frame, p);
        d->Data = rec;
        break;
      }
      default: return;
    }
    // Set last, so an early return or an exception leaves the result null, never half filled.
    out = std::move(d);
  });
  if (failed) return nullptr;
  return out;
}

std::pair<std::unique_ptr<RtcmEph>, int64_t> DecodeRtcmEph(utils::ByteSpan frame, int64_t p) {
  std::pair<std::unique_ptr<RtcmEph>, int64_t> res{nullptr, p};
  bool failed = utils::PanicHandlerWithDebugBuf("DecodeRtcmEph", Span(frame), [&] {
    int id = int(GetBitU64(frame, p, 12));
    auto e = std::make_unique<RtcmEph>();
    e->startBitN = p;
    int r;
    switch (id) {
      case 28: e->Sys = SYS_BDS, r = e->Decode28(frame); break;
      case 29: {
        e->Sys = SYS_BDS;
        // the payload length tells the two layouts apart
        size_t len = frame.size() >= 3 ? size_t(((frame[1] & 3) << 8) | frame[2]) : 0;
        // The 10-bit length comes from the frame's second and third bytes, whatever p is, so the
        // frame must begin at its preamble. Bytes 00 53 (hex) give 83 and the old layout.
        r = len == 83 ? e->Decode29Old(frame) : e->Decode29(frame);
        break;
      }
      case 30: e->Sys = SYS_BDS, r = e->Decode30(frame); break;
      case 1019: e->Sys = SYS_GPS, r = e->Decode1019(frame); break;
      case 1020: e->Sys = SYS_GLO, r = e->Decode1020(frame); break;
      case 1042: e->Sys = SYS_BDS, e->MsgId = 1042, r = e->Decode1042(frame); break;
      case 1044: e->Sys = SYS_QZS, r = e->DecodeQZSS1044(frame); break;
      case 1045:
      case 1046: e->Sys = SYS_GAL, r = e->DecodeGAL1045_1046(frame); break;
      default: return;
    }
    // A decoder's -1 still hands the object over, with position -1; callers must check both.
    int64_t pos = r == -1 ? -1 : e->startBitN;
    res = {std::move(e), pos};
  });
  if (failed) return {nullptr, 0};
  return res;
}

namespace {

// the kind of an observation message (0: 1004), -1 for other numbers
int MsmKind(utils::ByteSpan frame, int64_t p, uint8_t& sys) {
  int id = int(GetBitU64(frame, p, 12));
  sys = id == 1004 ? SYS_GPS : GetNaviSysByMsmId(id);
  // The last digit is the kind: 1077 gives 7, while 1076 gives 6 and is turned down below.
  int kind = id == 1004 ? 0 : (sys != 0 ? id % 10 : -1);
  return kind == 0 || kind == 4 || kind == 5 || kind == 7 ? kind : -1;
}

// System and start bit go in first, as the decoders receive only the frame. kind must have passed
// MsmKind, since any other value falls through to DecodeMsm7.
int64_t DecodeMsmInto(RtcmMsm& m, utils::ByteSpan frame, int64_t p, uint8_t sys, int kind) {
  m.SetSystem(sys);
  m.SetDecodeStartBitN(p);
  m.MsmType = kind;
  return kind == 0 ? m.DecodeRTK1004(frame)
         : kind == 4 ? m.DecodeMsm4(frame)
         : kind == 5 ? m.DecodeMsm5(frame)
                     : m.DecodeMsm7(frame);
}

}  // namespace

std::pair<std::unique_ptr<RtcmMsm>, int64_t> DecodeRtcmMsm(utils::ByteSpan frame, int64_t p) {
  std::pair<std::unique_ptr<RtcmMsm>, int64_t> res{nullptr, p};
  bool failed = utils::PanicHandlerWithDebugBuf("DecodeRtcmMsm", Span(frame), [&] {
    uint8_t sys = 0;
    const int kind = MsmKind(frame, p, sys);
    if (kind < 0) return;
    auto m = std::make_unique<RtcmMsm>();
    const int64_t r = DecodeMsmInto(*m, frame, p, sys, kind);
    res = {std::move(m), r};
  });
  if (failed) return {nullptr, 0};
  return res;
}

std::pair<std::shared_ptr<RtcmMsm>, int64_t> RtcmMsmPool::Decode(utils::ByteSpan frame, int64_t p) {
  std::pair<std::shared_ptr<RtcmMsm>, int64_t> res{nullptr, p};
  bool failed = utils::PanicHandlerWithDebugBuf("DecodeRtcmMsm", Span(frame), [&] {
    uint8_t sys = 0;
    const int kind = MsmKind(frame, p, sys);
    if (kind < 0) return;
    std::unique_ptr<RtcmMsm> m;
    {
      // The lock covers just the list; Recycle and the decoding run outside it, so threads can
      // decode at the same time.
      std::lock_guard lk(mu_);
      auto& list = free_[sys < free_.size() ? sys : 0];
      if (!list.empty()) {
        m = std::move(list.back());
        list.pop_back();
        --kept_;
      }
    }
    if (m) m->Recycle();
    else m = std::make_unique<RtcmMsm>();
    const int64_t r = DecodeMsmInto(*m, frame, p, sys, kind);
    // The deleter holds the pool, which thus outlives every message it lent. This requires the
    // pool itself to be owned by a shared_ptr. If decoding throws before this point, the object is
    // destroyed rather than returned.
    auto self = shared_from_this();
    res = {std::shared_ptr<RtcmMsm>(m.release(), [self](RtcmMsm* x) { self->give(x); }), r};
  });
  if (failed) return {nullptr, 0};
  return res;
}

void RtcmMsmPool::give(RtcmMsm* m) {
  // Owned before the lock is taken, so with the pool full the early return releases the lock first
  // and then deletes the object.
  std::unique_ptr<RtcmMsm> own(m);
  // as many as a writer holds at its fullest are kept, no more; by system,
  // so that a message finds the lists and records of one like it
  constexpr size_t kKept = 4096;
  std::lock_guard lk(mu_);
  if (kept_ >= kKept) return;
  // m stays valid after the move, as the list now owns the same object. kept_ counts all lists
  // together, so the limit is shared between systems.
  free_[m->Sys < free_.size() ? m->Sys : 0].push_back(std::move(own));
  ++kept_;
}

}  // namespace gnss
