#pragma once
// Decoded RTCM 3 MSMs into RINEX 3.04 observation files, one file per
// period (the epochs whose times fill the pattern to one name). The signal
// types of the first 30 s are gathered before anything is written; each
// period goes to a temporary file beside the final one, and the final file
// (header with first and last observation times, then the body) is made when
// the period ends. RtcmBuf2ObsFile converts a buffer of frames, without a
// temporary file.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gnss/EpochRinexObs.h"
#include "plugs/gnss-plugs/RinexObs3xWriterBase.h"

namespace gnssplugs {

class GnssRinexObs3xWriter : public gnssRinexObs3xWriterBase {
 public:
  static constexpr int64_t kSignGatherSecs = 30;

  GnssRinexObs3xWriter();
  ~GnssRinexObs3xWriter() override;

  std::string Id;
  std::string MountPoint;
  bool useTempFile = true;
  bool SignIsOK = false;
  bool AutowireSign = false;
  uint8_t FilterSys = 0;
  int64_t FixInterval = 0;  // seconds

  void OnRecvGnssDataRec(const utils::Any& sender, const gnss::GnssRtcmData& item);
  void CheckPostCache();
  // the signals of a message join the types (at the end of their lists)
  void SeedSignals(const gnss::RtcmMsmHeader& h);
  // ends the input: the held messages, the last epoch and the current file,
  // then waits for every completion
  void Stop();

  const gnss::RinexHeader& Types() const { return rinexHeader; }
  std::string CurTmpFileName() const { return curTmpFileName; }
  size_t HeldMessages() const { return obsCache.size(); }
  // completions done, and those that failed (logged)
  int CompletedFiles() const { return completed_.load(); }
  int FailedCompletions() const { return failedCompletions_.load(); }

 private:
  void processObsMsm(const std::shared_ptr<gnss::RtcmMsm>& m);
  void writePreRinexObsEpoch();
  void checkFileStart();
  void checkFileEnd();
  void complete(const std::string& finalName, const Time& first, const Time& last, const gnss::RinexHeader& types,
                const std::string& tmp);
  void waitCompletions();

  int bodyCnt = 0;
  // the epoch of currTime is in obsList (rolled over when another time comes)
  bool held_ = false;
  // the file and place of the record of currTime's epoch, once written
  std::string lastRecFile_;
  std::uintmax_t lastRecAt_ = 0;
  std::string curTmpFileName;
  std::string lastFileName;
  gnss::RinexHeader rinexHeader;
  Time signstartT, startTime, currTime, lastTmpEpochT;
  gnss::EpochRinexObs obsList;
  std::vector<std::shared_ptr<gnss::RtcmMsm>> obsCache;
  std::string group_;
  std::mutex closeMu_;
  std::condition_variable closeCv_;
  int closeW_ = 0;
  std::atomic<int> completed_{0}, failedCompletions_{0};
};

std::shared_ptr<GnssRinexObs3xWriter> NewGnssRinexObs3xWriter();

// the RTCM 3 frames of bytes as one observation file (its name may hold time
// fields); the time of the first MSM, zero when there was none
std::pair<Time, utils::Error> RtcmBuf2ObsFile(utils::ByteSpan bytes, const std::string& fileName, const Time& ref);

}  // namespace gnssplugs
