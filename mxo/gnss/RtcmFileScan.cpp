#include "gnss/RtcmFileScan.h"

#include <vector>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmTime.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"

namespace gnss {

namespace {

constexpr int64_t kWeekMs = WEEK_SECS * 1000;

// GPS ms of week of an observation message, or -1 for other messages;
// near: a time of week close to it (legacy GLONASS messages send no day)
int64_t ObsTow(ByteSpan f, uint16_t id, uint32_t near) {
  if (f.size() < 14) return -1;
  const int64_t at = 24 + 24;  // after the message number and station id
  if (id >= 1001 && id <= 1004) return int64_t(utils::GetBitU64(f, at, 30));
  if (id >= 1009 && id <= 1012)
    return GloMsmTowToGps(7, uint32_t(utils::GetBitU64(f, at, 27)), GPS_UTC_SECS, near);
  const uint8_t sys = GetNaviSysByMsmId(id);
  if (sys == SYS_NONE) return -1;
  const uint32_t field = uint32_t(utils::GetBitU64(f, at, 30));
  if (sys == SYS_BDS) return BdsMsmTowToGps(field);
  if (sys == SYS_GLO) return GloMsmTowToGps(uint8_t(field >> 27), field & 0x7FFFFFF, GPS_UTC_SECS);
  return field;
}

// 1013: modified Julian day, UTC seconds of day, leap seconds. A day out of
// recordings or a second past the day is no date.
bool SystemParameters(ByteSpan f, Time& gps, int& leap) {
  if (f.size() < 3 + 9 + 3) return false;
  const int64_t mjd = int64_t(utils::GetBitU64(f, 48, 16));
  const int64_t sod = int64_t(utils::GetBitU64(f, 64, 17));
  const int sent = int(utils::GetBitU64(f, 86, 8));
  if (sod >= 86400) return false;
  const Time utc = Time::Unix((mjd - 40587) * 86400 + sod, 0, utils::Location::UTC());
  // a receiver that does not know them sends 0; more than the century can bring is noise
  leap = sent > 0 && sent < 60 ? sent : GpsUtcSecsAt(utc.Add(utils::kSecond * GPS_UTC_SECS));
  gps = utc.Add(utils::kSecond * leap);
  if (sent == 0 || sent >= 60) leap = -1;
  return RecordingTimeInRange(gps);
}

}  // namespace

RtcmFileScanner::RtcmFileScanner() : framer_(std::make_unique<Rtcm3RawBufDecoder>()) {
  framer_->OutputWarning = false;
  framer_->OnRtcmBuf = [this](ByteSpan f) { frame(f); };
}

RtcmFileScanner::~RtcmFileScanner() = default;

void RtcmFileScanner::frame(ByteSpan f) {
  ++r_.frames;
  if (f.size() < 6) return;
  const auto id = uint16_t(utils::GetBitU64(f, 24, 12));
  (void)GnssSvStreamInfoFromRtcm(r_.info, id, f);
  const uint8_t sys = GetNaviSysByMsmId(id);
  const int kind = id % 10;
  if (sys != SYS_NONE && (kind == 4 || kind == 5 || kind == 7) && f.size() >= 3 + 22) {
    const auto mask = uint32_t(utils::GetBitU64(f, 24 + 137, 32));
    for (int g = 1; g <= 32; ++g)
      if (mask >> (32 - g) & 1u) r_.msmSignals[sys] |= uint32_t(1) << (g - 1);
  }
  if (id == 1013 && r_.paramTime.IsZero()) {
    Time t;
    int leap = -1;
    if (SystemParameters(f, t, leap)) {
      r_.paramTime = t;
      r_.paramLeap = leap;
      r_.paramTow = lastTow_;
      r_.paramSpanMs = r_.spanMs;
    }
    return;
  }
  // a legacy GLONASS message, or an MSM without its day, is placed by the messages before it
  if (lastTow_ < 0 && id >= 1009 && id <= 1012) return;
  if (lastTow_ < 0 && sys == SYS_GLO && f.size() >= 9 && utils::GetBitU64(f, 48, 3) == 7) return;
  const int64_t tow = ObsTow(f, id, uint32_t(lastTow_ < 0 ? 0 : lastTow_));
  if (tow < 0) return;
  ++r_.obsMsgs;
  if (lastTow_ < 0) {
    r_.firstTow = uint32_t(tow);
  } else {
    int64_t d = tow - lastTow_;
    if (d > kWeekMs / 2) d -= kWeekMs;
    else if (d <= -kWeekMs / 2) d += kWeekMs;
    r_.spanMs += d;
  }
  lastTow_ = tow;
}

void RtcmFileScanner::Input(ByteSpan b) {
  if (r_.size == 0 && b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B) r_.gzip = true;
  r_.size += int64_t(b.size());
  framer_->InputBuf(b);
}

RtcmFileScan RtcmFileScanner::Finish() {
  r_.badCrc = framer_->CrcRefused;
  const ByteSpan held = framer_->Pending();
  // a lone preamble at the end of noise is no frame
  if (!held.empty() && held[0] == 0xD3 && (r_.frames > 0 || held.size() >= 3)) {
    r_.cutAt = r_.size - int64_t(held.size());
    r_.cutHeld = held.size();
  }
  return r_;
}

RtcmFileScan ScanRtcmFile(const std::string& path) {
  RtcmFileScanner scan;
  std::vector<uint8_t> buf(1 << 16);
  auto [n, err] = utils::ReadFileBlockBufOffset(
      path, 0,
      [&](std::span<const uint8_t> b) {
        scan.Input(ByteSpan(b.data(), b.size()));
        return true;
      },
      [&] { return std::span<uint8_t>(buf.data(), buf.size()); });
  (void)n;
  RtcmFileScan r = scan.Finish();
  r.err = err;
  return r;
}

std::string ScanWarnings(const RtcmFileScan& s, const std::string& prefix, const std::string& path) {
  std::string out;
  if (s.badCrc > 0)
    out += utils::Sprintf("%swarning: %d frame(s) of \"%s\" refused for a bad CRC\n", prefix, s.badCrc, path);
  if (s.cutAt >= 0)
    out += utils::Sprintf("%swarning: \"%s\" ends inside a frame at byte %d (%d of its bytes present)\n", prefix, path,
                          s.cutAt, int64_t(s.cutHeld));
  return out;
}

std::string ClockDatedNote(const std::string& prefix, const std::string& path) {
  return utils::Sprintf(
      "%sno ephemeris in \"%s\" gives the GPS week: the epochs are dated in the latest week that ends them "
      "before the clock; \"-starttime\" sets them\n",
      prefix, path);
}

Time RtcmFileScan::FirstEpochNear(const Time& t) const { return obsMsgs > 0 ? TOW2Time(t, firstTow) : t; }

Time RtcmFileScan::RefTime(bool* byClock) const {
  // the first epoch, not the ephemeris or the 1013 itself: a message without
  // its day (GLONASS day 7) is placed by the time it is resolved against
  const Time eph = info.EphemerisRefTime();
  if (byClock) *byClock = eph.IsZero() && paramTime.IsZero();
  if (!eph.IsZero()) return TOW2Time(eph, firstTow);
  if (!paramTime.IsZero()) {
    if (paramTow < 0) return TOW2Time(paramTime, firstTow);
    return TOW2Time(paramTime, uint32_t(paramTow)).Add(utils::kMillisecond * -paramSpanMs);
  }
  // the last epoch at the latest time of week not after now, the first one the span before it
  const Time now = GetNowGPST();
  const auto [week, sow] = DecodeGpsTime(now);
  int64_t lastTow = (int64_t(firstTow) + spanMs) % kWeekMs;
  if (lastTow < 0) lastTow += kWeekMs;
  Time last = TOW2TimeEx(week, lastTow);
  if (last.After(now)) last = TOW2TimeEx(week - 1, lastTow);
  return last.Add(utils::kMillisecond * -spanMs);
}

}  // namespace gnss
