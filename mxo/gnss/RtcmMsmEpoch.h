#pragma once
// The decoded MSMs of one observation epoch (one message per system, the last
// with its multiple message bit clear), the input that gathers them, the
// small byte record that stores an epoch's frames, and the epoch texts
// (RINEX 3 observation lines, ASCII dump, signal-strength listings).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gnss/GnssTypes.h"
#include "gnss/RinexObsHeader.h"
#include "gnss/RtcmMsm.h"
#include "utils/Bits.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"

namespace gnss {

// a reader over bytes in memory for LoadFromBytes; "EOF" at the end
class MemByteReader {
 public:
  explicit MemByteReader(utils::ByteSpan b) : b_(b) {}
  std::pair<int64_t, utils::Error> Read(uint8_t* p, size_t n);
  size_t Remaining() const { return b_.size() - pos_; }

 private:
  utils::ByteSpan b_;
  size_t pos_ = 0;
};

// the zero time, or a time between the GPS origin and the year 2200: what
// else a record claims is damage
bool SaneRecordTime(int64_t unixSecs);

// the RINEX loss-of-lock indicator of the phase of signal position g: bit 0
// for a restarted lock time, bit 1 for an unresolved half cycle; blank when none
char RinexLliOf(const Obs& o, int g);
class RinexLockTrack;
// the loss-of-lock indicators of a message whose observations are computed:
// every message goes through, written says whether this one is written
void TrackMsmLocks(RinexLockTrack& locks, RtcmMsm& m, bool written);
// computes a message's observations unless they were (ProcObs)
void EnsureObs(RtcmMsm& m, const GnssSVStreamInfo* channels = nullptr);

class RtcmMsmEpoch {
 public:
  using MsmPtr = std::shared_ptr<RtcmMsm>;
  // a record has one count byte: the frames beyond it are left out
  static constexpr int kMaxSavedFrames = 255;

  uint32_t TOW = 0;  // of the first message added; 0 when it is GLONASS
  std::map<uint8_t, std::vector<MsmPtr>> lstMap;
  Time EpochTime;
  int n = 0;

  MsmPtr AddObs(MsmPtr m);
  int Count() const { return n; }
  // BDS, GPS, Galileo, GLONASS, QZSS, each in arrival order; SBAS is held
  // but not visited
  int Foreach(const std::function<void(uint8_t sys, RtcmMsm& m)>& visitor) const;
  std::string SatIDList() const;

  void Save2Bytes(utils::BytesBuilder& w) const;
  utils::Error SaveToFile(const std::string& path) const;
  std::string SaveToHexString() const;
  // fills an empty epoch from a record; frames that are not whole, intact
  // MSM frames are skipped and counted in *skipped
  template <typename S> utils::Error LoadFromBytes(S& reader, int* skipped = nullptr);
  utils::Error LoadFromBuf(utils::ByteSpan b, int* skipped = nullptr) {
    MemByteReader r(b);
    return LoadFromBytes(r, skipped);
  }

  // RINEX 3 observation lines (BDS, GPS, Galileo, GLONASS, QZSS) for the type
  // lists of the header: per listed signal C, L, D, S; gives the line count
  // (channels: the GLONASS channels for messages whose observations were not
  // computed yet, ProcObs)
  int WriteRinex3String(const RinexHeader& header, utils::BytesBuilder& w,
                        const GnssSVStreamInfo* channels = nullptr) const;
  // the same lines appended to a text
  int WriteRinex3String(const RinexHeader& header, std::string& w, const GnssSVStreamInfo* channels = nullptr) const;
  std::pair<int, std::string> ToRinex3String(const RinexHeader& header) const;
  std::string ToBNCString(const std::string& station) const;
  std::string String() const;
  std::string ToSNRString() const;
  std::string ToSimpleSNRString() const;
  std::string ToJSONSNRString() const;
  int StatSNRNum(double threshold) const;
  std::string ToStatSNRString(double threshold) const;
  std::string SatNumString() const;

 private:
  bool AddFrame(utils::ByteSpan frame);
  template <class Out> int writeRinex3(const RinexHeader& header, Out& w, const GnssSVStreamInfo* channels) const;
  std::string BandLines(std::initializer_list<uint8_t> systems) const;
  // the systems given that hold messages, with their messages
  void EachSystem(std::initializer_list<uint8_t> systems,
                  const std::function<void(uint8_t, const std::vector<MsmPtr>&)>& f) const;
  // the messages of the systems in the order given
  void Visit(std::initializer_list<uint8_t> systems, const std::function<void(uint8_t, RtcmMsm&)>& f) const;
};

class RtcmMsmEpochInput {
 public:
  using EpochPtr = std::shared_ptr<RtcmMsmEpoch>;
  EpochPtr curr;
  // the finished epoch passes to the callback's side
  std::function<void(EpochPtr)> OnRtcmMsmEpochEnd;

  // true when this message closed its epoch through its multiple message bit
  bool InputMsm(RtcmMsmEpoch::MsmPtr m, const std::function<bool()>& filter = {});
  void Close();

 private:
  void EndEpoch();
};

template <typename S> utils::Error RtcmMsmEpoch::LoadFromBytes(S& reader, int* skipped) {
  uint8_t t[8];
  if (auto e = utils::ReadFullBuf(reader, utils::MutByteSpan(t, 8))) return e;
  int64_t secs = utils::Int64_FromBEBytes(utils::ByteSpan(t, 8));
  if (!SaneRecordTime(secs)) return utils::Errorf("epoch record time %d s out of range", secs);
  EpochTime = secs == Time::kZeroUnix ? Time() : Time::Unix(secs);
  uint8_t cnt = 0;
  if (auto e = utils::ReadFullBuf(reader, utils::MutByteSpan(&cnt, 1))) return e;
  std::vector<uint8_t> frame;
  for (int i = 0; i < cnt; ++i) {
    auto [len, e] = utils::ReadUInt16BE(reader);
    if (e) return e;
    frame.assign(len, 0);
    if (auto e2 = utils::ReadFullBuf(reader, utils::MutByteSpan(frame))) return e2;
    if (!AddFrame(frame) && skipped) ++*skipped;
  }
  return {};
}

}  // namespace gnss
