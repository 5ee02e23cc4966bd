/*
 * Both watchers feed incoming bytes to an Rtcm3RawBuf, which hands frames to OnFrame and errors to
 * the error callback. OnFrame reads the message number and picks a branch: station position, 1033
 * or MSM, where RawObsOf builds the record. GnssRtcmAnalyzer turns each branch into text and sends
 * it through Print, sharing tow_ between messages. GnssRtcmAna writes no text; it decodes only
 * what a callback is set for and passes the record on.
 */
#include "gnss/GnssRtcmAnalyzer.h"

#include <cmath>

#include "gis/Geo.h"
#include "gnss/RtcmEpochEncoder.h"
#include "gnss/RtcmTime.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnss {

namespace {

constexpr double kRad2Deg = 180.0 / 3.14159265358979323846;

// The last digit of an MSM number is its type: 1074 and 1077 pass either way, 1075 only when with5
// is set.
bool IsMsm457(int m, bool with5) {
  int kind = m % 10;
  return GetNaviSysByMsmId(m) != 0 && (kind == 4 || kind == 7 || (with5 && kind == 5));
}

// decodes an MSM frame into a new raw record; null when the decoder refused it
std::shared_ptr<RtcmRawMsmObs> RawObsOf(int m, utils::ByteSpan frame, RtcmRawMsmBase** kept,
                                        std::unique_ptr<RtcmRawMsmBase>& msm, utils::Error& err) {
  msm = NewRawMsmFor(m);
  // err is left as it was here, so null without an error means that no decoder exists for this
  // number.
  if (!msm) return nullptr;
  err = msm->DecodeMsm(frame);
  if (err) return nullptr;
  auto obs = std::make_shared<RtcmRawMsmObs>();
  obs->Header.CopyInfoFrom(msm->Header);
  msm->WriteToObs(*obs);
  // A borrowed pointer: it is valid only as long as the msm held by the caller.
  if (kept) *kept = msm.get();
  return obs;
}

}  // namespace

std::unique_ptr<RtcmRawMsmBase> NewRawMsmFor(int m) {
  if (GetNaviSysByMsmId(m) == 0) return nullptr;
  switch (m % 10) {
    case 4: return NewRtcmRawMsm4();
    case 5: return NewRtcmRawMsm5();
    case 7: return NewRtcmRawMsm7();
    default: return nullptr;
  }
}

GnssRtcmAnalyzer::GnssRtcmAnalyzer(const std::string& id) : Id(id), buf_(true, true) {
  buf_.Id = id;
  // The callbacks capture this, so the object must stay at its address; that is why copying has to
  // remain deleted.
  buf_.OnRtcmBuf = [this](utils::ByteSpan f) { OnFrame(f); };
  buf_.OnErr = [this](int code, const utils::Error& e) { return OnErr(code, e); };
}

void GnssRtcmAnalyzer::InputBuf(utils::ByteSpan bytes) { buf_.InputBlockBuf(bytes); }

void GnssRtcmAnalyzer::Reset() { buf_.Reset(); }

Time GnssRtcmAnalyzer::Ref() const { return StartT.IsZero() ? Time::Now() : StartT; }

void GnssRtcmAnalyzer::Print(uint16_t m, int kind, const std::string& text) {
  // A callback that returns false keeps the text out of the log; with no callback all text is
  // logged.
  if (OnPrint && !OnPrint(m, tow_, kind, text)) return;
  utils::Log().InfoTypef(Id, "%s", text);
}

bool GnssRtcmAnalyzer::OnErr(int, const utils::Error& err) {
  ++crcErrs_;
  std::string text = utils::Sprintf("[%d]RTCM ERR:%s", int(buf_.GetMsgID()), err.Msg());
  if (OnRtcmErr) OnRtcmErr(text);
  else utils::Log().ErrTypef(Id, "%s", text);
  return true;
}

void GnssRtcmAnalyzer::OnFrame(utils::ByteSpan frame) {
  ++frames_;
  // The 24 bits skipped are preamble, reserved bits and length. A payload whose hex starts with
  // 435 gives message 1077.
  const uint16_t m = uint16_t(GetBitU64(frame, 24, 12));
  const std::string raw = utils::Sprintf("[%s]raw:%s", Id, HexUpper(frame, ""));
  if (m == 1005 || m == 1006) {
    GnssStation st;
    (void)DecodeRtcm1005V1(st, frame, 24);
    gis::Llh p = gis::Ecef2Pos(st.Pos[0], st.Pos[1], st.Pos[2]);
    Print(m, kSummary,
          utils::Sprintf("[%s]msgid:%d, t:%s, itrf:%d, vrs-satid:%d, NaviIndicatorText:%s, x, y, z:%.6f, %.6f, %.6f, "
                         "lng:%.6f, lat:%.6f, height:%.6f",
                         Id, int(m), utils::DateTimeString2(TOW2Time(Ref(), tow_)), st.Itrf, int(st.StationId),
                         st.NaviIndicatorText(), st.Pos[0], st.Pos[1], st.Pos[2], p.Lng * kRad2Deg, p.Lat * kRad2Deg,
                         p.H));
    Print(m, kRaw, raw);
    return;
  }
  if (m == 1033) {
    Gnss1033Rec rec;
    (void)DecodeRtcm1033(rec, frame, 24);
    Print(m, kSummary,
          utils::Sprintf("[%s]msgid:%d, t:%s, %s", Id, int(m), utils::DateTimeString2(TOW2Time(Ref(), tow_)),
                         rec.String()));
    Print(m, kRaw, raw);
    return;
  }
  if (!IsMsm457(m, true)) {
    // Bit 78 is the MSM multiple-message flag: 24 bits of frame header, then 12 for the number, 12
    // for the station and 30 for the epoch time. A 9-byte frame has only 72 bits, so 0 is printed
    // instead of reading past its end.
    Print(m, kUnsupported,
          utils::Sprintf("[%s]不支持的msmtype:%d, sync:%d, raw:%s", Id, int(m),
                         frame.size() * 8 > 78 ? int(GetBitU64(frame, 78, 1)) : 0, HexUpper(frame, "")));
    return;
  }
  std::unique_ptr<RtcmRawMsmBase> msm;
  RtcmRawMsmBase* dec = nullptr;
  utils::Error err;
  auto obs = RawObsOf(m, frame, &dec, msm, err);
  if (!obs) {
    // the time and the last record stay those of the last frame that decoded
    ++decodeErrs_;
    Print(m, kDetails, utils::Sprintf("[%s]msgid:%d, MSM decode error:%s, raw:%s", Id, int(m), err.Msg(),
                                      HexUpper(frame, "")));
    return;
  }
  LatestMsm = obs;
  // Station and 1033 texts carry no time of their own and are dated with this value, which is 0
  // until a first MSM decodes.
  tow_ = obs->Header.TOW;
  Time t = TOW2Time(Ref(), obs->Header.TOW);
  LatestMsmT = t;
  double d = std::fabs(t.Sub(Time::Now()).Seconds());
  const int id = obs->Header.MsgID;
  // With StartT set, the stream may be far from the host clock on purpose, so this warning applies
  // only without it, from 240 seconds in either direction.
  if (StartT.IsZero() && d > 240 && DelayCheckFlag == 1)
    Print(m, kDetails,
          utils::Sprintf("解码异常[时间异常]时间相差%.2f秒, msgid:%d, buf:%s", d, id, HexUpper(frame, " ")));
  if (DelayCheckFlag == 1)
    Print(m, kSummary, utils::Sprintf("[%s]msgid:%d, t:%s, between:%.2f", Id, id, utils::DateTimeString2(t), d));
  else
    Print(m, kSummary, utils::Sprintf("[%s]msgid:%d, t:%s", Id, id, utils::DateTimeString2(t)));
  Print(m, kDetails, utils::Sprintf("[%s]%s", Id, obs->Header.Details()));
  // dec points into msm, which therefore has to live to the end of this call. The message number
  // supplies the system when the header has 0.
  Print(m, kDetails,
        utils::Sprintf("[%s]sig: %s, mask:%X, satmask:%X\r\n", Id,
                       PrintRtcmInfoFromMask(dec->Header.NaviSys ? dec->Header.NaviSys : GetNaviSysByMsmId(m),
                                             dec->Header.SignalMask),
                       dec->Header.SignalMask, dec->Header.SatMask));
  Print(m, kRaw, raw);
  Print(m, kDetails, utils::Sprintf("[%s]details:\n%s", Id, obs->PrintWithRaw()));
}

GnssRtcmAna::GnssRtcmAna() : buf_(true, true) {
  buf_.OnRtcmBuf = [this](utils::ByteSpan f) { OnFrame(f); };
  buf_.OnErr = [this](int code, const utils::Error& e) { return OnRtcmErr ? OnRtcmErr(code, e) : true; };
}

void GnssRtcmAna::InputBuf(utils::ByteSpan bytes) { buf_.InputBlockBuf(bytes); }

void GnssRtcmAna::OnFrame(utils::ByteSpan frame) {
  const int m = int(GetBitU64(frame, 24, 12));
  // a cut station frame would hand on a record of zeros: it is counted instead
  auto station = [&](auto rec, const auto& cb, auto decode) {
    // Without a callback the frame is neither decoded nor counted as an error.
    if (!cb) return;
    if (decode(rec, frame, 24) < 0) {
      ++decodeErrs_;
      return;
    }
    cb(rec, frame);
  };
  if (m == 1005 || m == 1006) return station(GnssStation{}, OnRtcmPosi, DecodeRtcm1005V1);
  if (m == 1033) return station(Gnss1033Rec{}, OnRtcm1033, DecodeRtcm1033);
  // MSM5 ends here, so OnRtcmMsmBuf does not get it either.
  if (!IsMsm457(m, false)) return;
  if (OnRtcmMsm) {
    std::unique_ptr<RtcmRawMsmBase> msm;
    utils::Error err;
    auto obs = RawObsOf(m, frame, nullptr, msm, err);
    if (obs) {
      // Set before the call, so the callback already finds this record in LatestMsm.
      LatestMsm = obs;
      OnRtcmMsm(obs, frame);
    } else {
      ++decodeErrs_;
    }
  }
  // Runs after the decoded record is delivered, and also for a frame that failed to decode or was
  // not decoded because OnRtcmMsm is unset.
  if (OnRtcmMsmBuf) OnRtcmMsmBuf(frame);
}

std::unique_ptr<GnssRtcmAnalyzer> NewGnssRtcmAnalyzer(const std::string& id) {
  return std::make_unique<GnssRtcmAnalyzer>(id);
}

std::unique_ptr<GnssRtcmAna> NewGnssRtcmAna() { return std::make_unique<GnssRtcmAna>(); }

}  // namespace gnss
