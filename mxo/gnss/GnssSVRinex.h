#pragma once
// Per-satellite epochs to RINEX 3.04 mixed observation text. The header
// lists every system's observation types and the station's records before
// the first epoch line, so the first epochs are cached while their signal
// codes and the stream's station messages are collected; the text goes to
// the owner's callback, which also asks for the header.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/RinexObsHeader.h"

namespace gnss {

// The pieces both observation writers share, so that their files agree.
// The whole header: code lists, station records from the stream (may be
// null), MARKER NAME when the stream names no station, TIME OF FIRST OBS
// unless zero.
// gloSlots: the GLONASS slots to list (else every channel the stream told),
// gloLines: the lines the slot record takes (RinexGloSlotRecords)
std::string RinexObsHeaderText(const RinexHeaderEx* codes, const GnssSVStreamInfo* stream, const std::string& marker,
                               const Time& firstObs, const std::vector<std::pair<int, int>>* gloSlots = nullptr,
                               int gloLines = 0, int typeLines = 0);
// header lines the writers keep for the GLONASS slot record, so that slots
// told after the header is written find room: every slot fits
inline constexpr int kRinexGloSlotLines = 4;
// (slot, channel) of every GLONASS channel the stream told, by slot
std::vector<std::pair<int, int>> RinexGloSlots(const GnssSVStreamInfo& s);
// the "GLONASS SLOT / FRQ #" record of (slot, channel) pairs, filled up with
// comment lines to the given number of lines, so that a writer can put the
// record of more slots in its place later
std::string RinexGloSlotRecords(const std::vector<std::pair<int, int>>& slots, int lines);
// where the slot record begins in a header text; npos when it has none
size_t RinexGloSlotOffset(const std::string& header);
// where the first record of a label begins in a header text; npos when it has none
size_t RinexRecordOffset(const std::string& header, std::string_view label);
// header lines the writers of a stream keep for the "SYS / # / OBS TYPES" and
// "SYS / PHASE SHIFT" records, so that signals and systems first seen after
// the header is written find room: a type joins the end of its system's list,
// where the lines already written, which end before it, stay right
inline constexpr int kRinexTypeLines = 24;
// the type records (as the type lists print them) and a phase shift record
// per system, filled up with comment lines to the given number of lines (0:
// as many as they need); empty when they need more
std::string RinexTypeRecords(const std::string& typeLines, const std::vector<uint8_t>& systems, int lines);
// where the type records begin in a header text; npos when it has none
inline size_t RinexTypeRecordOffset(const std::string& header) {
  return RinexRecordOffset(header, "SYS / # / OBS TYPES");
}

// Every record of a RINEX 3.04 mixed observation header, from the values a
// writer has; the one formatter of all observation writers.
struct RinexObsHeaderValues {
  std::string Program = "V52.RINEX.Ver 1.02", RunBy = "V52.RINEX";
  utils::Time Created;  // zero: now; printed in UTC
  bool CreatedAsIs = false;  // print Created even when zero (00010101 000000)
  std::string MarkerName, Observer, Agency;
  std::string ReceiverNo, ReceiverType, ReceiverVer, AntNumber, AntType;
  double X = 0, Y = 0, Z = 0, DeltaH = 0, DeltaE = 0, DeltaN = 0;
  std::string ObsTypeLines;         // the "SYS / # / OBS TYPES" records
  std::vector<uint8_t> TypeSystems;  // systems that have types, in header order
  Time FirstObs, LastObs;            // zero: no record
  const GnssSVStreamInfo* Stream = nullptr;  // GLONASS channels and biases
  // the GLONASS slots to list instead of every channel of Stream, and the
  // lines their record takes (0: as many as it needs)
  const std::vector<std::pair<int, int>>* GloSlots = nullptr;
  int GloSlotLines = 0;
  // the lines the type and phase shift records take together (0: as many as
  // they need; RinexTypeRecords)
  int TypeLines = 0;
};
std::string RinexObsHeaderText(const RinexObsHeaderValues& v);
// whether the epochs of GnssSVEpochRtcmDecoder written by these writers
// carry the cells of an observation message; what they write, for a summary
bool SvRinexWritesObsMsg(uint16_t id);
inline constexpr const char* kSvRinexObsWrites = "RINEX 3 takes C G R E J from MSM4 and MSM7";
// MARKER NAME: the station id of 1005/1006, else of 1033/1008/1007, else
// fallback (a file's base name), else the id even when it is 0
std::string RinexMarkerName(const GnssSVStreamInfo& s, const std::string& fallback);
// the "ANT # / TYPE" form of an antenna descriptor that ANTEX look-ups
// expect: the antenna in 16 columns, its radome code in the 4 after them; a
// descriptor that does not split so is kept as sent
std::string RinexAntennaType(std::string_view descriptor);
// the station values of a stream's records (marker: when the stream names no station)
RinexObsHeaderValues RinexObsHeaderValuesOf(const GnssSVStreamInfo& s, const std::string& marker);
// a RINEX 2.11 observation header; typeLines are its "# / TYPES OF OBSERV" records
std::string RinexObs2HeaderText(const RinexObsHeaderValues& v, const std::string& typeLines);
// the satellite code of a line
char* PutRinexSatCode(char* p, uint8_t sys, int sat);
// one observation code's C, L (with its loss-of-lock digit), D and S fields;
// 0 gives blanks. lastField moves past the last non-blank column.
char* PutRinexObsGroup(char* p, char*& lastField, double ps, double ph, int lli, double dop, double cnr);
// the epoch line ("> yyyy mm dd hh mm ss.sssssss  0 nn\n") into out (64 bytes); its length
// (zero2: the count with at least two digits, "  0 05", as the RTCM file writers print it)
size_t PutRinexEpochLine(char* out, const Time& t, size_t nsat, bool zero2 = false);
// whether the lock was lost between two epochs dt ms apart: t0 and t1 are the
// lock times (the indicators' lower ends) and r0, r1 their resolutions; a kept
// lock has grown by dt, so it is lost when even the upper end of the lock now
// lies below t0 + dt. plain: lock times in ms from elsewhere, lost when the
// time fell or is shorter than the gap.
inline bool RinexLockLost(int64_t t0, int64_t r0, int64_t t1, int64_t r1, int64_t dt, bool plain) {
  // a plain lock time: it fell, or it is shorter than the gap
  if (plain) return t1 < t0 || (t1 != t0 && t1 < dt);
  (void)r0;
  return t1 + r1 <= t0 + dt;
}

// The loss of lock of every (system, satellite, signal) of a writer, followed
// through every epoch it is given, also those its output interval leaves out:
// a loss between two written epochs goes to the signal's next written phase.
// The first phase of a signal has nothing before it to lose lock against.
class RinexLockTrack {
 public:
  // a phase of the cell at tms (GPS ms) with its lock time and resolution;
  // true when the written phase (written) carries a loss of lock
  bool Step(uint8_t sys, int sat, int sig, int64_t tms, int64_t lock, int64_t res, bool plain, bool written) {
    Lock* row = Row(sys, sat);
    return row && sig >= 1 && sig <= int(kSigs) && StepAt(row[sig - 1], tms, lock, res, plain, written);
  }

  // one cell's lock as last seen (the earlier resolution enters no test)
  struct Lock {
    int64_t t = 0, lk = 0;
    bool seen = false, pending = false;
  };
  static constexpr int kSats = 64, kSigs = 32;
  // the locks of a satellite's signals 1 to kSigs, for a writer that steps
  // through all of them; nullptr for a system or satellite out of range
  Lock* Row(uint8_t sys, int sat) {
    if (sys < 1 || sys > 7 || sat < 1 || sat > kSats) return nullptr;
    if (locks_.empty()) locks_.resize(size_t(7 * kSats * kSigs));
    return &locks_[(size_t(sys - 1) * kSats + size_t(sat - 1)) * kSigs];
  }
  // Step on a lock of a row
  static bool StepAt(Lock& l, int64_t tms, int64_t lock, int64_t res, bool plain, bool written) {
    const bool lost = l.pending || (l.seen && RinexLockLost(l.lk, 0, lock, res, tms - l.t, plain));
    l.t = tms;
    l.lk = lock;
    l.seen = true;
    l.pending = lost && !written;
    return lost && written;
  }

 private:
  std::vector<Lock> locks_;
};

// "GLONASS phases left out ...: R13 128, R19 190" from phases by slot; empty
// for none. A phase in cycles needs the satellite's frequency channel, which a
// stream tells by its 1020 or MSM5/MSM7 and may tell long after the
// satellite's first epochs.
std::string GloNoChannelText(const std::map<int, int64_t>& bySlot);
// a writer's status "left-out": its cells without room in the types, then its
// GLONASS phases without a channel
inline std::string LeftOutLine(std::string cells, const std::string& phases) {
  if (!phases.empty()) cells += (cells.empty() ? "" : "; ") + phases;
  return cells;
}

class GnssSVRinex {
 public:
  // 0 or below: nothing seen; 1: collecting codes and caching; 2: header fixed
  int8_t decodestate = 0;
  Time StartTime_OBS;        // zero: no "TIME OF FIRST OBS" line
  int64_t FixInterval = 0;   // seconds; above 0 keeps whole multiples only
  int HeadCacheNum = 0;
  std::function<void(GnssSVEpoch& epoch, const std::string& text)> RinexOutputFn;
  std::function<void(RinexHeaderEx& header)> OnInitialFunc;
  // reference time to place an epoch whose week is unknown
  std::function<Time(GnssSVEpoch& epoch)> OnGetTimeFunc;
  // MARKER NAME when the stream names no station (e.g. the source file's name)
  std::string MarkerName;
  // epochs that carry stream info are held, beyond HeadCacheNum, until the
  // station records are known or the cache spans this many seconds
  int64_t HeadHoldSecs = 60;
  // header lines kept for the type records (RinexTypeRecords): signals and
  // systems first seen after the header is written join the end of their
  // lists, the records given to OnTypesGrow to write in their place in the
  // file; when it cannot (false), or no lines were kept (0), their cells
  // are left out and counted
  int TypeLines = 0;
  std::function<bool(const std::string& typeRecords)> OnTypesGrow;
  // the station records of the whole recording, read before it (a batch
  // conversion): the headers take them (TakeStationRecords) wherever the
  // stream sends them, also after the first epochs or at its end
  std::shared_ptr<const GnssSVStreamInfo> StationRecords;

  void InputEpoch(GnssSVEpoch& epoch);
  // an epoch of the time of the last one given, joined to it (join(last, e))
  // while that waits in the cache for the header; false when it went on
  bool JoinCached(GnssSVEpoch& e, const std::function<void(GnssSVEpoch&, GnssSVEpoch&)>& join);
  void ProcessCache();
  std::string GetRinexHeader() const;
  Time GetNow(GnssSVEpoch& epoch) const;
  const RinexHeaderEx* Header() const { return rinexHeader_.get(); }
  size_t CacheSize() const { return cache_ ? cache_->size() : 0; }
  // epochs written (an epoch without satellites is not)
  int64_t EpochsWritten() const { return written_; }
  // the GLONASS slots whose channel the stream told, the set as a mask (it
  // grows as more are told, for satellites that rise later), and their header
  // record in the lines GetRinexHeader kept for it
  std::vector<std::pair<int, int>> GloSlots() const;
  uint64_t GloSlotMask() const;
  // (empty when they would need more lines than were kept)
  std::string GloSlotRecords() const;
  // the cells left out because their signal found no room in the types, by
  // system and signal, one line (empty: none)
  std::string UnlistedText() const;
  // the GLONASS phases left out because the stream had not yet told their
  // satellite's frequency channel, by satellite, one line (empty: none)
  std::string NoChannelText() const { return GloNoChannelText(noChannel_); }

 private:
  // one header column: the model's signal id and its carrier wavelength
  // (0: GLONASS FDMA, taken per satellite from its channel)
  struct Column {
    uint8_t sig = 0;
    double wl = 0;  // 0: a GLONASS band whose wavelength follows the channel
    uint8_t rtcmSig = 0;
    std::array<double, 15> byChannel{};  // channels -7 to 7 of such a band
  };
  bool Passes(const GnssSVEpoch& e) const;
  Time EpochTime(GnssSVEpoch& e) const;
  // follows the locks of an epoch; a written one takes its loss-of-lock
  // indicators: into its LLI when the writer owns it, else (keep) into lost_
  void TrackLocks(GnssSVEpoch& e, bool written, bool keep);
  void Collect(const GnssSVEpoch& e);
  // the stream info of an epoch becomes the writer's, with StationRecords
  void NoteStream(const std::shared_ptr<const GnssSVStreamInfo>& s);
  // the signals of an epoch after the header that its types lack join them, or are counted
  void Learn(const GnssSVEpoch& e);
  bool HeaderReady(const GnssSVEpoch& last) const;
  // tracked: the indicators are in lost_, not in the epoch
  void WriteEpoch(GnssSVEpoch& e, bool tracked);
  void WriteCache();
  void UpdateColumns();
  char* WriteSatellite(char* p, const GnssSVEpoch& e, const GnssSVObs& o, const uint32_t* lost);

  std::unique_ptr<RinexHeaderEx> rinexHeader_;
  std::unique_ptr<std::vector<std::unique_ptr<GnssSVEpoch>>> cache_;
  std::shared_ptr<const GnssSVStreamInfo> stream_;  // the latest seen (with StationRecords)
  std::shared_ptr<const GnssSVStreamInfo> told_;    // the latest an epoch brought
  uint64_t gloSeen_ = 0;                            // GLONASS slots 1..64 observed
  std::array<std::vector<Column>, 8> cols_;
  RinexLockTrack locks_;
  // the lost locks of the epoch being written, per satellite a bit per
  // signal; lostAt_: where each system's satellites begin
  std::vector<uint32_t> lost_;
  std::array<size_t, 8> lostAt_{};
  int64_t written_ = 0;
  std::vector<char> buf_;  // the satellite lines of one epoch, reused
  std::string text_;
  std::map<std::pair<uint8_t, std::string>, int64_t> unlisted_;  // (system, code) -> cells
  std::map<int, int64_t> noChannel_;                               // GLONASS slot -> phases
  // per system the signal ids listed in the types or without a code, for
  // the types' size listedCodes_
  std::array<uint32_t, 8> listed_{};
  size_t listedCodes_ = size_t(-1);
};

}  // namespace gnss
