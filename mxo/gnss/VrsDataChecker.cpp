/*
 * Watches one RTCM base station stream and reports station changes, repeated or missing epochs,
 * late data, absent systems or signals and values frozen between epochs. Bytes enter through
 * InputRtcmBuf, whose decoder calls onFrame for frames and onEpoch for epochs; both update the
 * same station id, counters and last-seen state. Findings go out through output as they occur,
 * while TidyAbnormal and the getters read the stored state on request.
 */
#include "gnss/VrsDataChecker.h"

#include <cmath>
#include <cstdio>

#include "gis/Geo.h"
#include "utils/Format.h"
#include "utils/Logger.h"

namespace gnss {

namespace {

double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// GPS-scale times as date and time to the second
std::string TimeText(const Time& t) {
  utils::Civil c = t.ToUTC().Fields();
  char b[40];
  std::snprintf(b, sizeof b, "%04lld-%02d-%02d %02d:%02d:%02d", (long long)c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return b;
}

// with up to three decimals of the second
std::string TimeTextMs(const Time& t) {
  std::string s = TimeText(t);
  int ms = int(t.ToUTC().Fields().nsec / 1000000);
  // A whole second returns here, so the zero stripping below stops at a nonzero digit: 250 ms
  // gives ".250", then ".25".
  if (ms == 0) return s;
  char b[8];
  std::snprintf(b, sizeof b, ".%03d", ms);
  std::string f = b;
  while (f.back() == '0') f.pop_back();
  return s + f;
}

}  // namespace

void VrsDataChecker::output(const std::string& fmt, const std::vector<utils::Any>& args) {
  // A handler replaces the log entirely and gets the format and arguments still separate.
  if (OnOutputMsg) {
    OnOutputMsg(fmt, args);
    return;
  }
  utils::Log().Warnf("%s", utils::SprintfList(fmt, args.data(), args.size()));
}

void VrsDataChecker::InputRtcmBuf(utils::ByteSpan b) {
  // The decoder is built on the first input, so OnSingalConvertFromRtcm has to be set before that.
  // The callbacks capture this: the checker must stay at its address while the decoder lives.
  if (!epochDe) {
    epochDe = NewGnssSVEpochRtcmDecoder();
    epochDe->OnSignConvert = OnSingalConvertFromRtcm;
    epochDe->OnEpochFunc = [this](GnssSVEpoch& e, int) { onEpoch(e); };
    epochDe->OnRtcmCrcFail = [this](ByteSpan, const utils::Error&) { output("[%s]基站数据CRC异常", {Id}); };
    epochDe->OnRtcmBuf = [this](uint16_t id, ByteSpan f) { return onFrame(id, f); };
  }
  epochDe->InputBuf(b);
}

void VrsDataChecker::setPresence(const GnssSVEpoch& e) {
  // Cleared for each epoch, so a system that drops out is noticed at once instead of being
  // remembered from earlier epochs.
  bd3_flag = glo_flag = gal_flag = gps_flag = bd2_flag = qzs_flag = b2a_flag = b1c_flag = 0;
  e.StatSignalEx([&](uint8_t sys, const std::string&, const std::string&, uint8_t sig, int kind) {
    if (sys == SYS_BDS) {
      if (kind == 2) bd2_flag = 1;
      if (kind == 3) {
        bd3_flag = 1;
        if (sig == 10 || sig == 11) b2a_flag = 1;
        if (sig == 29 || sig == 30) b1c_flag = 1;
      }
    } else if (sys == SYS_GLO) {
      glo_flag = 1;
    } else if (sys == SYS_GAL) {
      gal_flag = 1;
    } else if (sys == SYS_GPS) {
      gps_flag = 1;
    } else if (sys == SYS_QZS) {
      qzs_flag = 1;
    }
  });
}

// Appends comma-terminated findings to out and returns how many. It reads the flags left by
// setPresence, which must run first.
int VrsDataChecker::anomalyCheck(std::string& out) const {
  int n = 0;
  auto add = [&](const std::string& s) {
    out += s;
    ++n;
  };
  if (GpstDelaySecs.load() != 0 && !lastEpochT.IsZero()) {
    double d = RTKGPSDelaySecs(lastEpochT);
    if (d > 3) add(utils::Sprintf("数据延迟%.0fs,", d));
  }
  if (Bd3_check == 1) {
    // With all three checks on, an epoch without BD3 adds three findings, because b1c_flag and
    // b2a_flag are set only from BD3 signals.
    if (!bd3_flag) add("缺少没有BD3卫星,");
    if (B1c_check == 1 && !b1c_flag) add("缺少B1C频点,");
    if (B2a_check == 1 && !b2a_flag) add("缺少B2a频点,");
  }
  if (Gal_check == 1 && !gal_flag) add("缺少Gal卫星,");
  if (Glo_check == 1 && !glo_flag) add("缺少Glo卫星,");
  if (Qzs_check == 1 && !qzs_flag) add("缺少QZS卫星,");
  // BD2 and GPS have no switch: lacking either is always a finding.
  if (!bd2_flag) add("缺少BDS卫星,");
  if (!gps_flag) add("缺少GPS卫星,");
  return n;
}

void VrsDataChecker::onEpoch(GnssSVEpoch& e) {
  auto copy = e.Clone();
  bool abnormal = false;
  // 0 means no station is known yet. Storing the new id below makes one change count once, whether
  // an epoch or a station message shows it first.
  if (stationID != 0 && stationID != e.StaID) {
    output("[%s]基站ID变化[%d->%d]", {Id, int(stationID), int(e.StaID)});
    ++sta1005ChangCnt;
  }
  stationID = e.StaID;
  rtcmInfo = utils::Sprintf("%s,%s", e.StatSatNum(), e.StatSignal());
  setPresence(e);
  Time t;
  // With StartGpsTime set, it dates the first epoch only; later ones are dated from their
  // predecessor, so the dates advance with the stream.
  if (!StartGpsTime.IsZero()) t = e.GetGpsTime(lastEpochT.IsZero() ? StartGpsTime : lastEpochT);
  else t = e.GetGpsTime(Time());
  if (GpstDelaySecs.load() != 0) {
    double d = RTKGPSDelaySecs(t);
    if (d > 5) output("[%s][%s]数据延迟:%.2f(s)", {Id, TimeText(t), d});
  }
  if (lastEpoch) {
    // The stream is expected at exactly 1 Hz. After 10:00:00, 10:00:01 passes, while 10:00:02,
    // 10:00:00.5 or a step backwards is reported as a gap.
    if (t.Equal(lastEpochT)) {
      output("[%s]历元重复%s[%d]", {Id, TimeText(t), int64_t(e.TOW)});
      abnormal = true;
    } else if (!t.Equal(lastEpochT.Add(utils::kSecond))) {
      output("[%s]缺失历元,上一个历元:%s[%s][%d], 当前历元：%s[%d]",
             {Id, TimeText(lastEpoch->GetGpsTime(Time())), TimeTextMs(lastEpochT), int64_t(lastEpochTOW),
              TimeText(t), int64_t(e.TOW)});
      abnormal = true;
    }
  }
  std::string anomalies;
  if (anomalyCheck(anomalies) > 0) {
    output("[%s]异常, 当前历元：%s[%d], :%s", {Id, TimeText(t), int64_t(e.TOW), anomalies});
    abnormal = true;
  }
  if (lastEpoch) {
    e.CompareFunc(*lastEpoch, [&](GnssSVObs* a, GnssSVObs* b, GnssSVSignal* s, GnssSVSignal* os) {
      if (!a || !b || !s || !os) return true;
      const std::string code = GnssSvSigId2Code(a->NaviSys, s->SigId);
      // only values that are there: 0 is no value, and two of those are not frozen
      if (s->PsV != 0 && s->PsV == os->PsV) {
        // Equality is exact, and phase is tested only when the pseudorange has moved, so a signal
        // gives at most one message per epoch.
        output("[%s]观测值与前一个历元伪距相同[%s]%s %s:%.4f", {Id, a->GetPrnCode(), TimeText(t), code, s->PsV});
        abnormal = true;
      } else if (s->PhV != 0 && s->PhV == os->PhV) {
        output("[%s]观测值与前一个历元相位相同[%s]%s %s:%.4f", {Id, a->GetPrnCode(), TimeText(t), code, s->PhV});
        abnormal = true;
      }
      return true;
    });
  }
  // Counts epochs, not findings. A station id change alone does not make an epoch abnormal;
  // sta1005ChangCnt records it.
  if (abnormal) ++epochAbnormalCnt;
  // Runs before the epoch is stored: from inside the callback, lastEpoch is still the previous
  // one, and null on the first epoch.
  if (OnAfterCheckEpoch) OnAfterCheckEpoch(abnormal ? 1 : 0);
  lastEpoch = std::move(copy);
  lastEpochT = t;
  lastEpochTOW = e.TOW;
}

bool VrsDataChecker::onFrame(uint16_t msgId, utils::ByteSpan frame) {
  if (msgId != 1005 && msgId != 1006) return true;
  GnssStation st;
  // Bit 24 is where the message body starts, after the 3-byte RTCM 3 frame header.
  if (DecodeRtcm1005V1(st, frame, 24) < 0) return true;
  if (stationID != 0 && stationID != st.StationId) {
    output("[%s]基站ID变化[%d->%d]", {Id, int(stationID), int(st.StationId)});
    ++sta1005ChangCnt;
  }
  stationID = st.StationId;
  // The first station message has nothing to compare with and is only stored. One that changes
  // both id and position adds two to the counter.
  if (sta1005 && (sta1005->Pos[0] != st.Pos[0] || sta1005->Pos[1] != st.Pos[1] || sta1005->Pos[2] != st.Pos[2])) {
    output("[%s]基站坐标变化[%.4f %.4f %.4f->%.4f %.4f %.4f]",
           {Id, sta1005->Pos[0], sta1005->Pos[1], sta1005->Pos[2], st.Pos[0], st.Pos[1], st.Pos[2]});
    ++sta1005ChangCnt;
  }
  sta1005 = st;
  if (RoverB != 0) {
    // Needs sta1005 as just stored. The distance is renewed with each decoded station message, but
    // the warning repeats at most every 10 s: after one at 12:00:00, a message at 12:00:05 is
    // silent.
    dis = BaseSiteDis(RoverB, RoverL);
    Time now = NowFunc ? NowFunc() : Time::Now();
    if (dis > 5000 && (disLastWarnT.IsZero() || now.Sub(disLastWarnT) >= utils::kSecond * 10)) {
      output("[%s]距离基站太远(%.2f)M", {Id, dis});
      disLastWarnT = now;
    }
  }
  return true;
}

// Writes one CRLF-terminated line even when nothing is wrong; the return value, the number of
// findings, tells the two apart.
int VrsDataChecker::TidyAbnormal(utils::BytesBuilder& out) {
  std::string s = utils::Sprintf("%s:", Id);
  int n = 0;
  if (lastEpoch) {
    n += anomalyCheck(s);
    // The comma operator keeps the increment under the if, so text and count stay in step.
    if (epochAbnormalCnt > 0) s += utils::Sprintf("历元异常次数:%d,", epochAbnormalCnt), ++n;
    if (sta1005ChangCnt > 0) s += utils::Sprintf("基站信息变化次数:%d,", sta1005ChangCnt), ++n;
  } else {
    s += "缺少观测数据,";
    ++n;
  }
  if (dis > 5000) s += utils::Sprintf("距离虚拟基站过远:%.0f(M),", dis), ++n;
  s += "\r\n";
  (void)out.WriteString(s);
  return n;
}

std::string VrsDataChecker::AbnormalStatus() {
  utils::BytesBuilder b;
  // The count decides, since the buffer holds the id and line end even without findings.
  if (TidyAbnormal(b) == 0) return {};
  return std::string(reinterpret_cast<const char*>(b.Bytes().data()), b.Bytes().size());
}

double VrsDataChecker::RtcmDelaySecs() const {
  if (!lastEpoch) return -1;
  return Round2(RTKGPSDelaySecs(lastEpoch->GetGpsTime(Time())));
}

std::tuple<double, double, double> VrsDataChecker::BaseSiteBlh() const {
  if (!sta1005) return {0, 0, 0};
  gis::Llh l = gis::EcefXyz2PosiLatLngH(sta1005->Pos[0], sta1005->Pos[1], sta1005->Pos[2]);
  return {l.Lat, l.Lng, l.H};
}

std::string VrsDataChecker::BaseSiteXyz() const {
  if (!sta1005) return {};
  return utils::Sprintf("%.4f %.4f %.4f", sta1005->Pos[0], sta1005->Pos[1], sta1005->Pos[2]);
}

double VrsDataChecker::BaseSiteDis(double lat, double lng) const {
  // -1 means unknown and stays below the 5000 m warning limit.
  if (lat == 0 || lng == 0 || !sta1005) return -1;
  auto [b, l, h] = BaseSiteBlh();
  (void)h;
  // CalcuDis takes longitude before latitude, the reverse of this method's own parameters.
  return Round2(gis::CalcuDis(l, b, lng, lat));
}

}  // namespace gnss
