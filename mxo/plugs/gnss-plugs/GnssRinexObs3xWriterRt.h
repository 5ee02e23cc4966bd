#pragma once
// Decoded RTCM 3 MSMs, one item at a time, into RINEX 3.04 observation files
// as they stream in: epochs are assembled, gathered per output file (the
// pattern filled with the epoch time) in records of up to cacheEpochNum
// epochs, and full records are written by a background pass on the shared
// grouped executor, one pass at a time per writer.
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/EpochJoin.h"
#include "gnss/GnssSVRinex.h"
#include "gnss/RinexEpochOrder.h"
#include "gnss/RtcmMsmEpoch.h"
#include "plugs/gnss-plugs/RinexObs3xWriterBase.h"
#include "utils/Any.h"

namespace gnssplugs {

struct gnssRinexObs3xWriterEpochCacheRec {
  std::string ObsFileName;
  // the file of the name it goes to: a new one after each place where the
  // stream's time went back (gnss::RinexEpochOrder)
  int Gen = 0;
  Time BeginObsTime;
  std::mutex mu;
  std::deque<gnss::RtcmMsmEpochInput::EpochPtr> epochList;
  // passes on the caller's thread, once the file's types are fixed: the
  // epochs' lines as they came, in place of their messages (which go back
  // to their pool while still in the cache)
  const gnss::RinexHeader* types = nullptr;
  std::string text;
  size_t textEpochs = 0;
  std::vector<size_t> textEnds;  // where each epoch's lines end in text
  size_t Size() {
    std::lock_guard lk(mu);
    return epochList.size() + textEpochs;
  }
};
using EpochCacheRecPtr = std::shared_ptr<gnssRinexObs3xWriterEpochCacheRec>;

class GnssRinexObs3xWriterRt : public gnssRinexObs3xWriterBase {
 public:
  static constexpr size_t kMaxWaitingRecs = 5;

  GnssRinexObs3xWriterRt();
  ~GnssRinexObs3xWriterRt() override;

  std::string Id;
  std::string MountPoint;
  utils::Duration WriteInterval{0};
  int64_t FixInterval = 0;  // seconds
  std::function<std::string()> DebuginfoFunc;
  // write passes run on the caller's thread instead of the shared executor
  // (batch conversions, which have nothing else to do meanwhile)
  bool SyncWrite = false;
  // when the owner began to hold back the input it has handed on since
  // (zero: it held none): the first write is due WriteInterval after it
  Time HeldSince;
  // "PGM / RUN BY / DATE" dated when the header is written (as RINEX asks),
  // not by the first epoch
  bool CreatedAtWriting = true;
  // header lines kept for the GLONASS slot record, which is rewritten in
  // place as the stream tells more channels (0: only the slots told by the
  // time the header is written, for a writer seeded with the whole stream)
  int GloSlotLines = gnss::kRinexGloSlotLines;
  // signals every file's header lists besides those of its first epochs (a
  // batch tool knows them all before it writes)
  std::unique_ptr<gnss::RinexHeader> SeedTypes;
  // A write that fails keeps the whole epoch records that reached the file
  // and ends the writing (a batch run stops at its first failed write);
  // else the block comes out again and a later pass writes it whole (a
  // live stream's disk that fills and frees again).
  bool KeepWholeEpochs = false;
  // the pause of Stop before it waits for the write passes
  utils::Duration StopPause = utils::kMillisecond * 100;
  // header lines kept for the type records, so that signals and systems the
  // stream first shows after a file's header is written join its lists (0:
  // none, for a writer seeded with the whole stream's signals)
  int TypeLines = gnss::kRinexTypeLines;
  // the input can wait (a file being read): a record that finds
  // kMaxWaitingRecs waiting is written on the caller's thread (or waits for
  // the pass writing) instead of pushing out the oldest; a live stream
  // cannot wait, and a file that takes nothing does not make it
  std::atomic<bool> InputCanWait{false};

  // the plug-in subscription entry: no data ends the input; false when
  // refused as a re-entry
  bool OnRecvGnssRecCallBack(const utils::Any& sender, const std::string& topic, const utils::Any& subId,
                             const utils::Any& data, const utils::Any& tag, bool& stop);
  void OnRecvGnssDataRec(const utils::Any& sender, const gnss::GnssRtcmData& item);
  void NotifyDone();
  // Hands the record being filled to a write pass once WriteInterval has
  // passed since the last pass began, unless a record still waits (then the
  // record grows instead: more small ones would push out unwritten data).
  // The owner calls it between deliveries, also while none come.
  void FlushIfDue();
  // ends the input, waits for the write passes and closes the files
  void Stop();
  void ConfigCacheEpochNum(int n) { cacheEpochNum = n > 0 ? n : 1; }
  double WriteDelaySecs() const;
  std::string GetStatusString() const;
  Time GetFirstRecvRtcmT() const { return firstRecvRtcmT; }
  int GetRecvEpochNum() const { return recv_epoch_n.load(); }
  // records lost because more than kMaxWaitingRecs waited
  int GetDroppedRecNum() const { return dropped_rec_n.load(); }
  // epochs whose records are in the files (a failed write takes its block back out)
  int64_t EpochsInFiles() const { return epochs_in_files_.load(); }
  // epochs lost: in records pushed out of a full queue, left unwritten at
  // Stop, and for files another output of the run holds
  int64_t GetLostEpochNum() const;
  // one line of the epochs lost, by file, and the last failed write (empty: none lost)
  std::string LostText() const;
  // one line of the cells left out because their signal found no room in
  // their file's types, by system and signal (empty: none)
  std::string UnlistedText() const;
  // one line of the GLONASS phases left out because the stream had not yet
  // told their satellite's frequency channel, by satellite (empty: none)
  std::string NoChannelText() const;
  // places where the stream's time went back (each starting a new file) and
  // the repeated epochs left out
  int64_t TimeBacks() const { return order_.Jumps(); }
  int64_t RepeatedEpochs() const { return order_.Repeats(); }
  // one line of both, the repeats by file (empty: none)
  std::string OrderText() const {
    std::string line = order_.Text();
    if (const int64_t n = collidedSats_.load(); n > 0)
      line += (line.empty() ? "" : "; ") + std::to_string(n) +
              " satellite(s) left out of epochs that had them already from another message of the kind";
    return line;
  }
  void Reset() {}

 private:
  void checkInputEpoch(gnss::RtcmMsmEpochInput::EpochPtr e);
  // e, of the time of the last epoch taken, joins it while that waits in the
  // record being filled; false when it went on
  bool joinLast(gnss::RtcmMsmEpoch& e);
  // follows the locks of every message, also of those off the output
  // interval; a written one takes its loss-of-lock indicators
  void trackLocks(gnss::RtcmMsm& m, bool written);
  void handOver();
  // a reader that can wait writes the waiting records (or waits for the pass
  // that does) until they are no more than kMaxWaitingRecs, or a write fails
  void waitForRoom();
  // pushes the oldest records out while more than kMaxWaitingRecs wait, counted
  void dropOverflow();
  // a failed pass: its file and reason in the log, once, and in the warning (warn)
  void passFailed(bool warn);
  // the signals of rec's epochs that w's types lack join them (their records
  // written again in their place); those that find no room are counted
  void learnTypes(gnssRinexObs3xWriterIOWriter& w, const gnssRinexObs3xWriterEpochCacheRec& rec);
  void countUnlisted(const gnss::RtcmMsmEpoch& e, const gnss::RinexHeader& types);
  void countNoChannel(const gnss::RtcmMsmEpoch& e, const gnss::RinexHeader& types);
  void requestPass();
  void writeCache2File();
  bool tryWriteBlock(gnssRinexObs3xWriterIOWriter& w, gnssRinexObs3xWriterEpochCacheRec& rec);
  // an epoch's record line and observation lines appended to text
  void appendEpoch(const gnss::RtcmMsmEpoch& e, const gnss::RinexHeader& types, const gnss::GnssSVStreamInfo* info,
                   std::string& text);
  std::unique_ptr<gnss::RinexHeader> buildTypes(const std::string& name);
  void waitPasses();

  std::atomic<int32_t> __writing_flag{0};
  std::atomic<int32_t> recv_epoch_n{0};
  std::atomic<int32_t> dropped_rec_n{0};
  std::atomic<int64_t> epochs_in_files_{0};
  std::unique_ptr<gnss::RtcmMsmEpochInput> msmInput;
  // the last epoch that ended, until one of another time comes, once the
  // stream's bit was seen to end an epoch before all its messages came
  gnss::EpochJoin<gnss::RtcmMsmEpochInput::EpochPtr> join_;
  bool bitEndsEarly_ = false;
  std::atomic<int64_t> collidedSats_{0};
  int64_t lastEndNs_ = INT64_MIN;  // the time of the epoch that ended last
  gnss::RinexLockTrack locks_;
  EpochCacheRecPtr curEpochCacheRec;
  mutable std::mutex listMu_;
  bool listMade_ = false;
  std::deque<EpochCacheRecPtr> cacheEpochReclst;
  int cacheEpochNum = 300;
  Time firstRecvRtcmT;
  std::atomic<int64_t> lastWriteCacheNs_{0};
  std::atomic<int64_t> passStartNs_{0};
  // passes posted and not yet ended
  std::mutex closeMu_;
  std::condition_variable closeCv_;
  int closeW_ = 0;
  std::atomic<uint64_t> lastgid{0};
  std::atomic<int32_t> checkworkingflag{0};
  std::string lastdebuginfo;
  std::string group_;
  std::string block_;      // a pass's text, reused
  std::vector<int64_t> blockEnds_;  // where each epoch record of a pass ends in the file
  std::atomic<bool> cut_{false};    // KeepWholeEpochs after a failed write
  std::string spareText_;  // a written record's text, for the next record
  EpochCacheRecPtr writing_;  // the record a pass writes (listMu_)
  // epochs lost by file (listMu_): pushed out, and left at Stop
  std::map<std::string, int64_t> lostByFile_;
  int64_t droppedEpochs_ = 0, leftAtStop_ = 0, refusedEpochs_ = 0;
  gnss::RinexEpochOrder order_;  // the input's thread takes epochs, the status page reads
  bool stopped_ = false;
  std::atomic<bool> failLogged_{false};
  mutable std::mutex unlistedMu_;
  std::map<std::pair<uint8_t, uint8_t>, int64_t> unlisted_;  // (system, signal) -> cells
  std::map<int, int64_t> noChannel_;                         // GLONASS slot -> phases
};

std::shared_ptr<GnssRinexObs3xWriterRt> NewGnssRinexObs3xWriterRt();

}  // namespace gnssplugs
