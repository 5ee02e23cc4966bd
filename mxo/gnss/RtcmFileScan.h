#pragma once
// One pass over a recorded RTCM 3 file before it is converted: what the
// whole recording says about itself (station records, GLONASS channels,
// ephemeris weeks), where its observation epochs begin and end, and what is
// wrong with it (frames refused for their CRC, a last frame cut short). The
// converters take the date, the channels and the header records from it, so
// that nothing depends on which message happened to come first.
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gnss/GnssSVStreamInfo.h"
#include "utils/Error.h"

namespace gnss {

class Rtcm3RawBufDecoder;

struct RtcmFileScan {
  int64_t size = 0;
  int64_t frames = 0;
  int64_t badCrc = 0;   // candidate frames refused for their CRC
  int64_t obsMsgs = 0;  // MSM and legacy observation messages
  // every observation message (IsObservationMsg) by message number
  std::map<uint16_t, int64_t> obsById;
  // MSMs whose masks their message cannot hold (MsmLayoutFault), which
  // every decoder refuses: how many, and the first's number, frame (from 1),
  // GPS ms of week of the epoch before it (-1: none) and why
  int64_t badMsms = 0, badMsmFrame = 0, badMsmAfterTow = -1;
  uint16_t badMsmId = 0;
  std::string badMsmWhy;
  int64_t cutAt = -1;   // start of a frame the file ends inside
  size_t cutHeld = 0;   // bytes of it present
  GnssSVStreamInfo info;
  // GPS ms of week of the first observation message and the time from it
  // to the last one (followed across week ends)
  uint32_t firstTow = 0;
  int64_t spanMs = 0;
  // the places where the epochs go back in time (two recordings joined in
  // the wrong order, one recorded twice, a receiver reset), and the first:
  // the GPS ms of week of the latest epoch before it and of the epoch after
  int64_t timeBacks = 0;
  int64_t backFromTow = -1, backToTow = -1;
  // MSMs of a kind their epoch had for their satellites, where the time did
  // not go back (a recording joined to one that starts at its last epoch, a
  // frame given twice), and the GPS ms of week of the first
  int64_t kindRepeats = 0, kindRepeatTow = -1;
  // the places where GLONASS alone goes back behind its own epochs (a
  // frame moved later) while the other systems do not, and the first
  int64_t gloBacks = 0, gloBackFromTow = -1, gloBackToTow = -1;
  // the signal ids (bit id - 1) of the MSM4, MSM5 and MSM7 messages, by system
  std::array<uint32_t, 8> msmSignals{};
  // the first valid 1013 (system parameters): its UTC time on the GPS scale
  // (with the table's leap seconds where the table holds), its leap seconds
  // (-1: none), whether they count (its date lies after the table's end),
  // and the observation time of week and span from the first epoch when it
  // came (-1: before any observation)
  Time paramTime;
  int paramLeap = -1;
  bool paramLeapCounts = false;
  int64_t paramTow = -1, paramSpanMs = 0;
  // the first 1013 whose leap seconds the table does not have for its date
  // (-1: none): its value, the table's, its UTC time
  int leapSaid = -1, leapTable = 0;
  Time leapAt;
  // the UTC time of the first 1013 dated after the clock's next day, which dates nothing
  Time futureParam;
  // Ephemerides that date the recording otherwise than its first one (each
  // dates the week that puts the epoch it came among within half a week of
  // its toe; only those whose date is whole and not across a week's turn):
  // how many, the first epoch as the first dates it, as the first that
  // disagrees dates it, and the GPS ms of week of the epoch that one came among
  int64_t dateSplits = 0;
  Time ephFirstEpoch, splitFirstEpoch;
  int64_t splitTow = -1;
  utils::Error err;

  // The GPS time of the first epoch: the week of the stream's first
  // ephemeris, else the day of its first 1013, else the clock (byClock then
  // true): the latest date whose last epoch is not after now.
  Time RefTime(bool* byClock = nullptr) const;
  // the first epoch in the week nearest t (a start time the user gave)
  Time FirstEpochNear(const Time& t) const;
  // The first epoch as the recording's own ephemerides or 1013 date it (a
  // 10-bit GPS week in the cycle nearest near, when given); zero when they
  // do not. A start time whose week this contradicts dates nothing.
  Time OwnFirstEpoch(const Time& near = Time()) const;
  // the date that the conversions of the recording take for its first
  // epoch: its own, else the start time's week (start given), else the
  // clock's (byClock then true); contradicted: a start whose week it is not
  Time DateFirstEpoch(const Time& start, bool* byClock, bool* contradicted) const;
  // the leap seconds of GLONASS epochs: the 1013's after the table's end,
  // else -1 (the table's of the date)
  int GloLeapSecs() const { return paramLeapCounts ? paramLeap : -1; }
};

// The GPS time of a 1013 (its UTC time with the table's leap seconds where
// the table holds, else its own); zero when it is no date or lies after the
// next day of clockUtc, which no recording reaches.
Time SystemParametersDate(utils::ByteSpan frame, const Time& clockUtc);

// The epoch at towMs (GPS ms of week) as one ephemeris frame of message id
// dates it: the week that puts it within half a week of the toe. Zero when
// the frame gives no whole date (a 10-bit GPS week, whose cycle is open, or
// a toe across a week's turn from the epoch, which senders read either way).
Time EphemerisEpochDate(uint16_t id, utils::ByteSpan frame, int64_t towMs);

// the observation messages: legacy GPS 1001-1004 and GLONASS 1009-1012, and
// MSM1-7 of GPS, GLONASS, Galileo, SBAS, QZSS, BeiDou and NavIC
bool IsObservationMsg(uint16_t id);
// "NavIC MSM7", "GLONASS L1/L2 (1012)"... for a conversion's summary
std::string ObservationMsgName(uint16_t id);
// The summary line of the observation messages of byId that a conversion
// does not write (written tells those it does), by message number, after
// prefix and with what the conversion writes; empty when it writes them all.
std::string NotWrittenLine(const std::map<uint16_t, int64_t>& byId, const std::function<bool(uint16_t)>& written,
                           const std::string& prefix, const std::string& writes);

// clock: the UTC time now (unset: the system clock)
RtcmFileScan ScanRtcmFile(const std::string& path, std::function<Time()> clock = {});

// what a converter tells its user of the recording at path: frames refused,
// MSMs whose masks cannot be, a last frame cut short, a 1013 that dates nothing or whose leap seconds
// the table does not have (one line each, after prefix, such as "gnsvert: ")
std::string ScanWarnings(const RtcmFileScan& s, const std::string& prefix, const std::string& path);
// the line for a recording dated by the clock
std::string ClockDatedNote(const std::string& prefix, const std::string& path);
// the line for a start time whose week the recording's own dates contradict
std::string StartContradictedNote(const RtcmFileScan& s, const Time& start, const std::string& prefix,
                                  const std::string& path);

// A recording read in time order. When its scan found epochs going back in
// time, Open writes a copy of it into a temporary file (removed with the
// object) with its frames in the order of their epochs (the other frames
// with the epoch they followed), each frame that repeats one of its epoch
// once, and scans the copy into scan (keeping what the first scan found
// wrong with the recording); Path then names the copy. Otherwise Path is
// the recording itself.
class RtcmTimeOrder {
 public:
  RtcmTimeOrder() = default;
  RtcmTimeOrder(const RtcmTimeOrder&) = delete;
  RtcmTimeOrder& operator=(const RtcmTimeOrder&) = delete;
  ~RtcmTimeOrder();
  utils::Error Open(const std::string& path, RtcmFileScan& scan, std::function<Time()> clock = {});
  const std::string& Path() const { return path_; }
  bool Reordered() const { return !tmp_.empty(); }
  // frames left out as repeats of a frame of their epoch
  int64_t Repeats() const { return repeats_; }
  // MSMs left out because their epoch had a message of their kind for
  // their satellites (a recording joined to another over the same time)
  int64_t Collisions() const { return collisions_; }
  // what the user is told of a reordered recording (after prefix), else empty
  std::string Note(const std::string& prefix, const std::string& recording) const;

 private:
  std::string path_, tmp_;
  int64_t repeats_ = 0, backs_ = 0, fromTow_ = -1, toTow_ = -1, kindRepeats_ = 0, kindRepeatTow_ = -1, gloBacks_ = 0;
  int64_t collisions_ = 0, collidedSats_ = 0, firstCollisionTow_ = -1;
  int64_t farMsgs_ = 0, farTow_ = -1, farAmongTow_ = -1;
};

// the same over bytes given in pieces
class RtcmFileScanner {
 public:
  explicit RtcmFileScanner(std::function<Time()> clock = {});
  ~RtcmFileScanner();
  void Input(utils::ByteSpan bytes);
  // what the bytes so far tell (ephemerides before the first epoch not yet read)
  const RtcmFileScan& Current() const { return r_; }
  RtcmFileScan Finish();

 private:
  void frame(utils::ByteSpan f);
  void systemParameters(utils::ByteSpan f);
  // notes where an ephemeris dates the recording otherwise than the first
  void ephemerisDate(uint16_t id, utils::ByteSpan f);
  void takeEarly(int64_t towMs);
  static constexpr size_t kEarlyEphs = 256;
  std::unique_ptr<Rtcm3RawBufDecoder> framer_;
  RtcmFileScan r_;
  int64_t lastTow_ = -1;
  // the latest epoch so far from the first, of the other systems and of GLONASS
  std::array<int64_t, 2> latestSpan_{}, prevSpan_{};
  std::array<bool, 2> seenKind_{};
  // the last observation message's, of either kind
  int64_t prevAnySpan_ = 0;
  bool seenAny_ = false;
  // the satellites of each MSM kind of the epoch at epochSpan_
  int64_t epochSpan_ = INT64_MIN;
  std::unordered_map<uint16_t, uint64_t> epochSats_;
  std::vector<std::vector<uint8_t>> early_;  // ephemerides before the first observation
  std::function<Time()> clock_;
};

}  // namespace gnss
