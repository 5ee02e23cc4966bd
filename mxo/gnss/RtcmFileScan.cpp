#include "gnss/RtcmFileScan.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "gnss/Rtcm3Bits.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmMsmHeader.h"
#include "gnss/RtcmTime.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"

namespace gnss {

namespace {

constexpr int64_t kWeekMs = WEEK_SECS * 1000;

// GPS ms of week of an observation message, or -1 for other messages;
// near: a time of week close to it (legacy GLONASS messages send no day);
// leap: GPS-UTC for GLONASS times (the scan cannot know the date yet)
int64_t ObsTow(ByteSpan f, uint16_t id, uint32_t near, int leap = GPS_UTC_SECS) {
  if (f.size() < 14) return -1;
  const int64_t at = 24 + 24;  // after the message number and station id
  if (id >= 1001 && id <= 1004) return int64_t(utils::GetBitU64(f, at, 30));
  if (id >= 1009 && id <= 1012)
    return GloMsmTowToGps(7, uint32_t(utils::GetBitU64(f, at, 27)), leap, near);
  const uint8_t sys = GetNaviSysByMsmId(id);
  if (sys == SYS_NONE) return -1;
  const uint32_t field = uint32_t(utils::GetBitU64(f, at, 30));
  if (sys == SYS_BDS) return BdsMsmTowToGps(field);
  // an MSM without its day (7) is placed by the messages before it, as a legacy one
  if (sys == SYS_GLO) return GloMsmTowToGps(uint8_t(field >> 27), field & 0x7FFFFFF, leap, near);
  return field;
}

// the same near the GPS time near: GLONASS with GPS-UTC of the epoch's own date
int64_t ObsTowNear(ByteSpan f, uint16_t id, const Time& near) {
  const bool legacy = id >= 1009 && id <= 1012;
  const int64_t nearTow = int64_t(std::llround(DecodeGpsTime(near).second * 1000)) % kWeekMs;
  if (f.size() < 14 || (!legacy && GetNaviSysByMsmId(id) != SYS_GLO)) return ObsTow(f, id, uint32_t(nearTow));
  const auto field = legacy ? uint32_t(7) << 27 | uint32_t(utils::GetBitU64(f, 48, 27)) : uint32_t(utils::GetBitU64(f, 48, 30));
  return int64_t(std::llround(DecodeGpsTime(MsmEpochTime(SYS_GLO, field, near)).second * 1000)) % kWeekMs;
}

// the time from the epoch at last to the one at tow (ms of week), across a week's end
int64_t TowStep(int64_t tow, int64_t last) {
  int64_t d = tow - last;
  if (d > kWeekMs / 2) d -= kWeekMs;
  else if (d <= -kWeekMs / 2) d += kWeekMs;
  return d;
}

std::string TowText(int64_t towMs) {
  const int64_t s = (towMs / 1000) % 86400;
  const std::string hms = utils::Sprintf("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  // a part of a second where the place lies inside one
  return towMs % 1000 == 0 ? hms : hms + utils::Sprintf(".%03d", towMs % 1000);
}

constexpr int64_t kMjdUnix = 40587;  // the modified Julian day of 1970-01-01

// What a 1013 tells: modified Julian day, UTC seconds of day, leap seconds.
struct Params {
  int64_t mjd = 0;  // its UTC day
  Time utc, gps;    // its time, in UTC and on the GPS scale
  int said = -1;    // its leap seconds (-1: none, or more than a century brings)
  int table = 0;    // the table's on that date
  bool covered = true;  // the table holds on that date
};

// A 1013; false when it is no date: a second past the day, a day out of
// recordings. The table's leap seconds count on every date it covers.
bool SystemParameters(ByteSpan f, Params& p) {
  if (f.size() < 3 + 9 + 3) return false;
  const int64_t mjd = int64_t(utils::GetBitU64(f, 48, 16));
  const int64_t sod = int64_t(utils::GetBitU64(f, 64, 17));
  const int sent = int(utils::GetBitU64(f, 86, 8));
  if (sod >= 86400) return false;
  p.mjd = mjd;
  p.utc = Time::Unix((mjd - kMjdUnix) * 86400 + sod, 0, utils::Location::UTC());
  // a receiver that does not know them sends 0; more than the century can bring is noise
  p.said = sent > 0 && sent < 60 ? sent : -1;
  p.table = GpsUtcSecsAt(p.utc.Add(utils::kSecond * GPS_UTC_SECS));
  p.covered = LeapTableCovers(p.utc.Add(utils::kSecond * p.table));
  p.gps = p.utc.Add(utils::kSecond * (p.covered || p.said < 0 ? p.table : p.said));
  return RecordingTimeInRange(p.gps);
}

// the modified Julian day of a UTC time
int64_t Mjd(const Time& utc) {
  const int64_t s = utc.UnixSec();
  return (s >= 0 ? s / 86400 : -((-s + 86399) / 86400)) + kMjdUnix;
}

std::string Day(const Time& t) {
  const utils::Civil c = t.ToUTC().Fields();
  return utils::Sprintf("%04d-%02d-%02d", int64_t(c.year), c.month, c.day);
}

}  // namespace

Time SystemParametersDate(ByteSpan f, const Time& clockUtc) {
  Params p;
  if (!SystemParameters(f, p) || p.mjd > Mjd(clockUtc) + 1) return Time();
  return p.gps;
}

RtcmFileScanner::RtcmFileScanner(std::function<Time()> clock)
    : framer_(std::make_unique<Rtcm3RawBufDecoder>()), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return Time::Now().ToUTC(); };
  framer_->OutputWarning = false;
  framer_->OnRtcmBuf = [this](ByteSpan f) { frame(f); };
}

RtcmFileScanner::~RtcmFileScanner() = default;

void RtcmFileScanner::frame(ByteSpan f) {
  ++r_.frames;
  if (f.size() < 6) return;
  const auto id = uint16_t(utils::GetBitU64(f, 24, 12));
  if (GetNaviSysByMsmId(id) != SYS_NONE) {
    if (std::string why = MsmLayoutFault(f); !why.empty()) {
      // refused by every decoder: counted here, where every conversion reads
      if (r_.badMsms++ == 0) {
        r_.badMsmId = id;
        r_.badMsmFrame = r_.frames;
        r_.badMsmAfterTow = lastTow_;
        r_.badMsmWhy = std::move(why);
      }
      return;
    }
  }
  if (IsObservationMsg(id)) ++r_.obsById[id];
  // an ephemeris is dated by the observations it came among: one before
  // the first waits for it
  const bool eph = id == 1019 || id == 1042 || id == 1044 || id == 1045 || id == 1046;
  if (eph && lastTow_ < 0) {
    if (early_.size() < kEarlyEphs) early_.emplace_back(f.begin(), f.end());
  } else {
    (void)GnssSvStreamInfoFromRtcm(r_.info, id, f, lastTow_);
    if (lastTow_ >= 0 && (eph || id == 1020)) ephemerisDate(id, f);
  }
  const uint8_t sys = GetNaviSysByMsmId(id);
  const int kind = id % 10;
  if (sys != SYS_NONE && (kind == 4 || kind == 5 || kind == 7) && f.size() >= 3 + 22) {
    const auto mask = uint32_t(utils::GetBitU64(f, 24 + 137, 32));
    for (int g = 1; g <= 32; ++g)
      if (mask >> (32 - g) & 1u) r_.msmSignals[sys] |= uint32_t(1) << (g - 1);
  }
  if (id == 1013) {
    systemParameters(f);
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
    takeEarly(tow);
  } else {
    r_.spanMs += TowStep(tow, lastTow_);
  }
  // GLONASS times take today's leap seconds, which an old recording's date
  // does not have: each kind (GLONASS, the other systems) goes back only
  // behind its own epochs; the places are counted on the other systems
  // (GLONASS where the recording has no other)
  const size_t cls = sys == SYS_GLO || (id >= 1009 && id <= 1012) ? 1 : 0;
  if (seenKind_[cls] && r_.spanMs < prevSpan_[cls] && r_.spanMs < latestSpan_[cls]) {
    const int64_t from = ((int64_t(r_.firstTow) + latestSpan_[cls]) % kWeekMs + kWeekMs) % kWeekMs;
    if (cls == 0 || !seenKind_[0]) {
      if (r_.timeBacks++ == 0) r_.backFromTow = from, r_.backToTow = tow;
    } else if (r_.gloBacks++ == 0) {
      // counted apart: where the others go back too, theirs is the place
      r_.gloBackFromTow = from, r_.gloBackToTow = tow;
    }
  }
  // a kind again for satellites its epoch had: the time-order pass keeps one
  if (GetNaviSysByMsmId(id) != 0 && f.size() >= 6 + 22) {
    if (r_.spanMs != epochSpan_) epochSats_.clear(), epochSpan_ = r_.spanMs;
    const uint64_t mask = utils::GetBitU64(f, 24 + 73, 64);
    uint64_t& had = epochSats_[id];
    if ((had & mask) != 0 && r_.kindRepeats++ == 0) r_.kindRepeatTow = tow;
    had |= mask;
  }
  // Across the kinds, a step back by a part of a second is no difference of
  // leap seconds: an epoch field off (a GLONASS message a millisecond late
  // among the others of its epoch) is time going back as well
  const int64_t anyBack = seenAny_ ? prevAnySpan_ - r_.spanMs : 0;
  const bool byKind = seenKind_[cls] && r_.spanMs < prevSpan_[cls] && r_.spanMs < latestSpan_[cls];
  if (!byKind && anyBack > 0 && anyBack % 1000 != 0 && r_.timeBacks++ == 0) {
    r_.backFromTow = ((int64_t(r_.firstTow) + prevAnySpan_) % kWeekMs + kWeekMs) % kWeekMs;
    r_.backToTow = tow;
  }
  prevAnySpan_ = r_.spanMs;
  seenAny_ = true;
  latestSpan_[cls] = seenKind_[cls] ? std::max(latestSpan_[cls], r_.spanMs) : r_.spanMs;
  prevSpan_[cls] = r_.spanMs;
  seenKind_[cls] = true;
  lastTow_ = tow;
}

Time EphemerisEpochDate(uint16_t id, ByteSpan f, int64_t towMs) {
  if (towMs < 0) return Time();
  GnssSVStreamInfo one;
  if (!GnssSvStreamInfoFromRtcm(one, id, f, towMs)) return Time();
  const Time t = one.EphemerisRefTime();
  if (t.IsZero() || !one.EphemerisDateWhole() || one.EphemerisDateAcross()) return Time();
  return TOW2Time(t, uint32_t(towMs));
}

void RtcmFileScanner::ephemerisDate(uint16_t id, ByteSpan f) {
  const Time at = EphemerisEpochDate(id, f, lastTow_);
  if (at.IsZero()) return;
  const Time first = at.Add(utils::kMillisecond * -r_.spanMs);
  if (r_.ephFirstEpoch.IsZero()) {
    r_.ephFirstEpoch = first;
    return;
  }
  if (std::abs(utils::SecondSub(first, r_.ephFirstEpoch)) <= 86400) return;
  if (r_.dateSplits++ == 0) {
    r_.splitFirstEpoch = first;
    r_.splitTow = lastTow_;
  }
}

void RtcmFileScanner::systemParameters(ByteSpan f) {
  Params p;
  if (!SystemParameters(f, p)) return;
  // a station's clock set wrong: no recording is dated after tomorrow
  if (p.mjd > Mjd(clock_()) + 1) {
    if (r_.futureParam.IsZero()) r_.futureParam = p.utc;
    return;
  }
  if (p.covered && p.said >= 0 && p.said != p.table && r_.leapSaid < 0) {
    r_.leapSaid = p.said;
    r_.leapTable = p.table;
    r_.leapAt = p.utc;
  }
  if (!r_.paramTime.IsZero()) return;
  r_.paramTime = p.gps;
  r_.paramLeap = p.said;
  r_.paramLeapCounts = !p.covered && p.said >= 0;
  r_.paramTow = lastTow_;
  r_.paramSpanMs = r_.spanMs;
}

void RtcmFileScanner::takeEarly(int64_t towMs) {
  for (const auto& e : early_)
    (void)GnssSvStreamInfoFromRtcm(r_.info, uint16_t(utils::GetBitU64(e, 24, 12)), e, towMs, true);
  early_.clear();
}

void RtcmFileScanner::Input(ByteSpan b) {
  r_.size += int64_t(b.size());
  framer_->InputBuf(b);
}

RtcmFileScan RtcmFileScanner::Finish() {
  // the frames a candidate pending at the end hid come first
  const size_t held = framer_->Finish();
  takeEarly(-1);
  r_.badCrc = framer_->CrcRefused;
  // a lone preamble at the end of noise is no frame
  if (held > 0 && (r_.frames > 0 || held >= 3)) {
    r_.cutAt = r_.size - int64_t(held);
    r_.cutHeld = held;
  }
  return r_;
}

RtcmFileScan ScanRtcmFile(const std::string& path, std::function<Time()> clock) {
  RtcmFileScanner scan(std::move(clock));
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
  if (s.badMsms > 0)
    out += utils::Sprintf(
        "%swarning: %d MSM(s) of \"%s\" left out, their masks more than their message holds: the "
        "first, frame %d (%d %s%s), %s\n",
        prefix, s.badMsms, path, s.badMsmFrame, int(s.badMsmId), ObservationMsgName(s.badMsmId),
        s.badMsmAfterTow < 0 ? std::string(", before the first epoch")
                             : ", after the epoch " + TowText(s.badMsmAfterTow) + " GPS",
        s.badMsmWhy);
  if (s.cutAt >= 0)
    out += utils::Sprintf("%swarning: \"%s\" ends inside a frame at byte %d (%d of its bytes present)\n", prefix, path,
                          s.cutAt, int64_t(s.cutHeld));
  if (!s.futureParam.IsZero())
    out += utils::Sprintf("%swarning: a 1013 of \"%s\" dates it %s, after the clock's next day: not taken as its date\n",
                          prefix, path, Day(s.futureParam));
  if (s.leapSaid >= 0)
    out += utils::Sprintf("%swarning: a 1013 of \"%s\" says GPS-UTC is %d s where the leap-second table has %d s on %s: "
                          "the table's value is taken\n",
                          prefix, path, s.leapSaid, s.leapTable, Day(s.leapAt));
  return out;
}

bool IsObservationMsg(uint16_t id) {
  return (id >= 1001 && id <= 1004) || (id >= 1009 && id <= 1012) ||
         (id >= 1071 && id <= 1137 && id % 10 >= 1 && id % 10 <= 7);
}

std::string ObservationMsgName(uint16_t id) {
  static const char* const kLegacy[] = {"L1", "L1 extended", "L1/L2", "L1/L2 extended"};
  if (id >= 1001 && id <= 1004) return "GPS " + std::string(kLegacy[id - 1001]);
  if (id >= 1009 && id <= 1012) return "GLONASS " + std::string(kLegacy[id - 1009]);
  static const char* const kSystems[] = {"GPS", "GLONASS", "Galileo", "SBAS", "QZSS", "BeiDou", "NavIC"};
  if (!IsObservationMsg(id)) return {};
  return std::string(kSystems[(id - 1071) / 10]) + " MSM" + std::to_string(id % 10);
}

std::string NotWrittenLine(const std::map<uint16_t, int64_t>& byId, const std::function<bool(uint16_t)>& written,
                           const std::string& prefix, const std::string& writes) {
  std::string list;
  for (const auto& [id, n] : byId) {
    if (written(id)) continue;
    list += utils::Sprintf("%s%d (%s): %d", list.empty() ? "" : ", ", int(id), ObservationMsgName(id), n);
  }
  if (list.empty()) return {};
  return utils::Sprintf("%sobservation messages not written (%s): %s\n", prefix, writes, list);
}

std::string ClockDatedNote(const std::string& prefix, const std::string& path) {
  return utils::Sprintf(
      "%sno ephemeris or 1013 in \"%s\" gives the GPS week: the epochs are dated in the latest week that ends them "
      "before the clock (at most %d s after it); \"-starttime\" sets them\n",
      prefix, path, int(kClockLeadMs / 1000));
}

Time RtcmFileScan::FirstEpochNear(const Time& t) const { return obsMsgs > 0 ? TOW2Time(t, firstTow) : t; }

Time RtcmFileScan::OwnFirstEpoch(const Time& near) const {
  bool byClock = false;
  Time t = RefTime(&byClock);
  if (byClock) return Time();
  // only GPS and QZSS weeks leave the cycle open: the start time chooses it
  if (!near.IsZero() && !info.EphemerisDateWhole() && info.GpsWeek != 0 && paramTime.IsZero())
    return NearestGpsWeekCycle(t, near);
  return t;
}

Time RtcmFileScan::DateFirstEpoch(const Time& start, bool* byClock, bool* contradicted) const {
  if (contradicted) *contradicted = false;
  if (start.IsZero()) return RefTime(byClock);
  if (byClock) *byClock = false;
  const Time own = OwnFirstEpoch(start), byStart = FirstEpochNear(start);
  if (own.IsZero() || obsMsgs == 0) return byStart;
  // both keep the first epoch's time of week: they differ by whole weeks
  if (contradicted) *contradicted = std::abs(utils::SecondSub(own, byStart)) > 86400;
  return own;
}

std::string StartContradictedNote(const RtcmFileScan& s, const Time& start, const std::string& prefix,
                                  const std::string& path) {
  const auto text = [](const Time& t) {
    const utils::Civil c = t.ToUTC().Fields();
    return utils::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", int64_t(c.year), c.month, c.day, c.hour, c.minute, c.second);
  };
  return utils::Sprintf("%swarning: -starttime puts the first epoch of \"%s\" at %s GPS, %s at %s GPS: every output "
                        "is dated by the recording\n",
                        prefix, path, text(s.FirstEpochNear(start)),
                        s.info.EphemerisRefTime().IsZero() ? "its 1013" : "its ephemerides", text(s.OwnFirstEpoch(start)));
}

Time RtcmFileScan::RefTime(bool* byClock) const {
  // the first epoch, not the ephemeris or the 1013 itself: a message without
  // its day (GLONASS day 7) is placed by the time it is resolved against
  const Time eph = info.EphemerisRefTime();
  if (byClock) *byClock = eph.IsZero() && paramTime.IsZero();
  // an ephemeris across a week's turn from its epoch is read by its toe's
  // week, which senders do not all mean: a 1013 dates before it
  if (!eph.IsZero() && !(info.EphemerisDateAcross() && !paramTime.IsZero())) return TOW2Time(eph, firstTow);
  if (!paramTime.IsZero()) {
    if (paramTow < 0) return TOW2Time(paramTime, firstTow);
    return TOW2Time(paramTime, uint32_t(paramTow)).Add(utils::kMillisecond * -paramSpanMs);
  }
  // the one rule of every writer: its last epoch not after the clock
  return ClockDatedEpoch(firstTow, spanMs);
}

namespace {

// the frame's multiple-message bit (more messages of its epoch follow), for
// MSMs and the legacy 1001-1004 and 1009-1012
bool MoreOfEpoch(ByteSpan f, uint16_t id) {
  if (id >= 1009 && id <= 1012) return f.size() >= 11 && utils::GetBitU64(f, 24 + 51, 1) != 0;
  return f.size() >= 13 && utils::GetBitU64(f, 24 + 54, 1) != 0;
}

}  // namespace

RtcmTimeOrder::~RtcmTimeOrder() { utils::RemoveTempFile(tmp_); }

utils::Error RtcmTimeOrder::Open(const std::string& path, RtcmFileScan& scan, std::function<Time()> clock) {
  path_ = path;
  // Two recordings of other dates joined in time order of week (no time goes
  // back): the part after the join would be dated by the first's ephemerides
  if (scan.dateSplits > 0 && scan.timeBacks == 0) {
    const auto text = [](const Time& t) {
      const utils::Civil c = t.ToUTC().Fields();
      return utils::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", int64_t(c.year), c.month, c.day, c.hour, c.minute,
                            c.second);
    };
    return utils::NewError(utils::Sprintf(
        "\"%s\" holds recordings of other dates joined: its ephemerides date its first epoch %s GPS, those that come "
        "with the epoch %s GPS time of day put it at %s GPS: convert each recording on its own",
        path, text(scan.ephFirstEpoch), TowText(scan.splitTow), text(scan.splitFirstEpoch)));
  }
  if (scan.timeBacks == 0 && scan.kindRepeats == 0 && scan.gloBacks == 0) return {};
  // every frame once into a file of its own, and where it stands in time
  utils::TempFile frames = utils::CreateTempFile("frames.");
  if (frames.err) return frames.err;
  struct At {
    int64_t key;  // its epoch's ms from the first epoch (before the first: lowest)
    int rank;     // in its epoch: MSMs with more to come, the last MSM, other frames
    int64_t off;
    uint32_t len;
    size_t hash;
    int64_t tow = -1;  // an observation message's GPS ms of week
    bool far = false;  // its epoch lies far from the messages around it
  };
  std::vector<At> index;
  // GLONASS times with the leap seconds of the recording's date (a leap
  // second inside it: of each epoch's own)
  const Time firstEpoch = scan.RefTime();
  const int leap = GpsUtcSecsAt(firstEpoch);
  int64_t off = 0, lastTow = -1, span = 0;
  bool seen = false;
  StreamHeldTime held;
  utils::Error werr;
  Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  framer.OnRtcmBuf = [&](ByteSpan f) {
    if (werr) return;
    const auto id = f.size() >= 6 ? uint16_t(utils::GetBitU64(f, 24, 12)) : uint16_t(0);
    int64_t tow = -1;
    const bool obs = IsObservationMsg(id);
    const bool dayless = (id >= 1009 && id <= 1012) ||
                         (GetNaviSysByMsmId(id) == SYS_GLO && f.size() >= 9 && utils::GetBitU64(f, 48, 3) == 7);
    if (obs && (lastTow >= 0 || !dayless)) {
      if (lastTow < 0) {
        tow = ObsTow(f, id, 0, leap);
      } else {
        // a GLONASS time of day after one far message: near the time of the epochs around it
        const Time latest = firstEpoch.Add(utils::kMillisecond * span);
        const Time near = dayless && id > 1012 ? held.DaylessRef(uint32_t(utils::GetBitU64(f, 48, 30)), latest) : latest;
        tow = ObsTowNear(f, id, near);
        if (!near.Equal(latest)) {
          // from the held time, not from the far message
          const int64_t back = int64_t(std::llround(utils::SecondSub(latest, near) * 1000));
          span += back;
          lastTow = ((lastTow + back) % kWeekMs + kWeekMs) % kWeekMs;
        }
      }
    }
    if (tow >= 0) {
      if (lastTow >= 0) span += TowStep(tow, lastTow);
      lastTow = tow;
      seen = true;
      held.Saw(firstEpoch.Add(utils::kMillisecond * span));
    }
    const int rank = tow < 0 ? 2 : MoreOfEpoch(f, id) ? 0 : 1;
    index.push_back({seen ? span : INT64_MIN, rank, off, uint32_t(f.size()),
                     std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(f.data()), f.size())),
                     tow});
    int64_t written = 0;
    werr = utils::WriteAll(frames.fd, std::string_view(reinterpret_cast<const char*>(f.data()), f.size()), written);
    off += written;
  };
  std::vector<uint8_t> buf(1 << 16);
  auto [n, rerr] = utils::ReadFileBlockBufOffset(
      path, 0,
      [&](std::span<const uint8_t> b) {
        framer.InputBuf(ByteSpan(b.data(), b.size()));
        return !werr;
      },
      [&] { return std::span<uint8_t>(buf.data(), buf.size()); });
  (void)n;
  (void)framer.Finish();
  auto fail = [&](const std::string& why) {
    ::close(frames.fd);
    utils::RemoveTempFile(frames.path);
    return utils::NewError("putting \"" + path + "\" in time order in TMPDIR \"" + utils::TempDir() + "\" failed: " + why);
  };
  if (rerr) return fail(rerr.Msg());
  if (werr) return fail(werr.Msg());
  // An epoch far from both the epochs before and after it, which agree with
  // each other (a time of week hours or days off in one message), is no time
  // of the recording: left out and said, not written hours away from its own
  {
    std::vector<std::pair<size_t, size_t>> runs;  // the observation messages of one epoch, in file order
    for (size_t i = 0; i < index.size(); ++i) {
      if (index[i].tow < 0) continue;
      if (!runs.empty() && index[runs.back().second].key == index[i].key) runs.back().second = i;
      else runs.emplace_back(i, i);
    }
    const auto apart = [&](size_t a, size_t b) {
      return std::abs(index[runs[a].first].key - index[runs[b].first].key) > kFarEpochMs;
    };
    for (size_t r = 1; r + 1 < runs.size(); ++r) {
      if (!apart(r, r - 1) || !apart(r, r + 1) || apart(r - 1, r + 1)) continue;
      for (size_t i = runs[r].first; i <= runs[r].second; ++i) {
        if (index[i].tow < 0) continue;
        index[i].far = true;
        if (farMsgs_++ == 0) farTow_ = index[i].tow, farAmongTow_ = index[runs[r - 1].second].tow;
      }
    }
  }
  std::stable_sort(index.begin(), index.end(),
                   [](const At& a, const At& b) { return a.key != b.key ? a.key < b.key : a.rank < b.rank; });
  utils::TempFile ordered = utils::CreateTempFile("ordered.");
  if (ordered.err) return fail(ordered.err.Msg());
  auto bytes = [&](const At& a) {
    std::string s(a.len, '\0');
    return ::pread(frames.fd, s.data(), a.len, off_t(a.off)) == ssize_t(a.len) ? s : std::string();
  };
  // the frames kept of the epoch now written, by their bytes' hash
  std::unordered_multimap<size_t, std::string> epoch;
  // the satellites of each MSM kind the epoch holds: a recording joined to
  // another over the same time gives one epoch two messages of a kind
  std::unordered_map<uint16_t, uint64_t> sats;
  // the epoch's frames, written at its end with the multiple-message bit on
  // every observation message but its last: one record per epoch time
  std::vector<std::string> kept;
  auto flush = [&] {
    size_t last = kept.size();
    for (size_t k = 0; k < kept.size(); ++k)
      if (IsObservationMsg(uint16_t(
              utils::GetBitU64(ByteSpan(reinterpret_cast<const uint8_t*>(kept[k].data()), kept[k].size()), 24, 12))))
        last = k;
    for (size_t k = 0; k < kept.size() && !werr; ++k) {
      std::string& b = kept[k];
      auto* p = reinterpret_cast<uint8_t*>(b.data());
      const auto id = uint16_t(utils::GetBitU64(ByteSpan(p, b.size()), 24, 12));
      if (IsObservationMsg(id) && b.size() >= 13) {
        const int64_t bit = id >= 1009 && id <= 1012 ? 24 + 51 : 24 + 54;
        const bool more = k < last;
        if (MoreOfEpoch(ByteSpan(p, b.size()), id) != more) {
          p[bit / 8] = uint8_t(more ? p[bit / 8] | (0x80 >> (bit % 8)) : p[bit / 8] & ~(0x80 >> (bit % 8)));
          const uint32_t crc = Crc24q(ByteSpan(p, b.size() - 3));
          p[b.size() - 3] = uint8_t(crc >> 16), p[b.size() - 2] = uint8_t(crc >> 8), p[b.size() - 1] = uint8_t(crc);
        }
      }
      int64_t written = 0;
      werr = utils::WriteAll(ordered.fd, b, written);
    }
    kept.clear();
  };
  int64_t epochKey = INT64_MIN;
  bool first = true;
  for (const At& a : index) {
    if (a.far) continue;
    if (first || a.key != epochKey) {
      flush();
      epoch.clear();
      sats.clear();
    }
    first = false;
    epochKey = a.key;
    std::string b = bytes(a);
    if (b.size() != a.len) werr = utils::NewError("its frames could not be read back");
    if (werr) break;
    bool repeat = false;
    for (auto [it, end] = epoch.equal_range(a.hash); it != end && !repeat; ++it) repeat = it->second == b;
    if (repeat) {
      ++repeats_;
      continue;
    }
    const ByteSpan f(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    const auto id = uint16_t(utils::GetBitU64(f, 24, 12));
    if (a.key != INT64_MIN && GetNaviSysByMsmId(id) != 0 && b.size() >= 6 + 22) {
      const uint64_t mask = utils::GetBitU64(f, 24 + 73, 64);
      uint64_t& had = sats[id];
      if (had & mask) {
        // another message of the kind for satellites the epoch has: left out
        ++collisions_;
        collidedSats_ += std::popcount(mask);
        if (firstCollisionTow_ < 0) firstCollisionTow_ = ObsTow(f, id, 0, leap);
        continue;
      }
      had |= mask;
    }
    kept.push_back(b);
    epoch.emplace(a.hash, std::move(b));
  }
  flush();
  ::close(ordered.fd);
  if (werr) {
    utils::RemoveTempFile(ordered.path);
    return fail(werr.Msg());
  }
  ::close(frames.fd);
  utils::RemoveTempFile(frames.path);
  tmp_ = path_ = ordered.path;
  backs_ = scan.timeBacks;
  fromTow_ = scan.backFromTow;
  toTow_ = scan.backToTow;
  gloBacks_ = scan.gloBacks;
  if (backs_ == 0) fromTow_ = scan.gloBackFromTow, toTow_ = scan.gloBackToTow;
  kindRepeats_ = scan.kindRepeats;
  kindRepeatTow_ = scan.kindRepeatTow;
  // the copy's own dates and records; what was wrong with the recording stays said
  RtcmFileScan again = ScanRtcmFile(path_, std::move(clock));
  // Two recordings of other dates joined: in time order of week the part
  // that came first is dated by the other's ephemerides (STR24 of 2018 put
  // in 2016). Where the recording's first epoch, dated by its own, lies
  // more than a day from where the copy's dates put it, no one date holds.
  int64_t minKey = 0;
  for (const At& a : index)
    if (a.key != INT64_MIN && !a.far) minKey = std::min(minKey, a.key);
  const Time own = scan.OwnFirstEpoch(), copyFirst = again.OwnFirstEpoch();
  if (!own.IsZero() && !copyFirst.IsZero()) {
    const Time placed = copyFirst.Add(utils::kMillisecond * -minKey);
    if (std::abs(utils::SecondSub(own, placed)) > 86400) {
      const auto text = [](const Time& t) {
        const utils::Civil c = t.ToUTC().Fields();
        return utils::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", int64_t(c.year), c.month, c.day, c.hour, c.minute,
                              c.second);
      };
      utils::RemoveTempFile(tmp_);
      tmp_.clear();
      path_ = path;
      return utils::NewError(utils::Sprintf(
          "\"%s\" holds recordings of other dates joined: its epochs go back in time from %s to %s GPS time of day, "
          "its ephemerides date its first epoch %s GPS, those of the epochs earlier in the week put it at %s GPS: "
          "convert each recording on its own",
          path, TowText(scan.backFromTow), TowText(scan.backToTow), text(own), text(placed)));
    }
  }
  again.size = scan.size;
  again.frames = scan.frames;
  again.badCrc = scan.badCrc;
  again.cutAt = scan.cutAt;
  again.cutHeld = scan.cutHeld;
  again.badMsms = scan.badMsms;
  again.badMsmFrame = scan.badMsmFrame;
  again.badMsmAfterTow = scan.badMsmAfterTow;
  again.badMsmId = scan.badMsmId;
  again.badMsmWhy = scan.badMsmWhy;
  again.obsById = scan.obsById;
  again.obsMsgs = scan.obsMsgs;
  again.err = scan.err;
  scan = std::move(again);
  return {};
}

std::string RtcmTimeOrder::Note(const std::string& prefix, const std::string& recording) const {
  if (tmp_.empty()) return {};
  // an epoch given a kind again is no time going back
  const std::string why =
      backs_ > 0
          ? utils::Sprintf("the epochs of \"%s\" go back in time at %d place(s) (the first from %s to %s GPS time)",
                           recording, backs_, TowText(fromTow_), TowText(toTow_))
      : gloBacks_ > 0
          ? utils::Sprintf(
                "the GLONASS epochs of \"%s\" go back in time at %d place(s) (the first from %s to %s GPS time)",
                recording, gloBacks_, TowText(fromTow_), TowText(toTow_))
          : utils::Sprintf(
                "%d message(s) of \"%s\" come again in an epoch that had their kind for their "
                "satellites (the first at %s GPS time)",
                kindRepeats_, recording, TowText(kindRepeatTow_));
  return utils::Sprintf(
      "%swarning: %s: they are converted in time order, one record per epoch, and %d repeated "
      "frame(s) once%s%s\n",
      prefix, why, repeats_,
      collisions_ == 0 ? ""
                       : utils::Sprintf("; %d message(s) of an epoch that had its kind for their "
                                        "satellites (%d satellite(s), the first at %s GPS time) are "
                                        "left out as collisions",
                                        collisions_, collidedSats_, TowText(firstCollisionTow_))
                             .c_str(),
      farMsgs_ == 0 ? ""
                    : utils::Sprintf("; %d message(s) whose epoch time lies more than %d min from the epochs "
                                     "before and after it (the first at %s GPS time, among %s) are left out",
                                     farMsgs_, int(kFarEpochMs / 60000), TowText(farTow_), TowText(farAmongTow_))
                          .c_str());
}

}  // namespace gnss
