#pragma once
// The RINEX file plug-ins: "gnss.rtcm.rinex.v3.obs.file" frames and decodes
// the RTCM 3 bytes it receives and writes the observations as RINEX 3.04
// files by a time pattern; "gnss.rtcm.rinex.v3.eph.file" writes the
// broadcast ephemerides and ionosphere messages as RINEX 3.03 navigation
// files. An empty block ends the input; release writes everything out.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmFileScan.h"
#include "gnss/RtcmEph.h"
#include "gnss/RtcmMsmHeader.h"
#include "gnss/RtcmTime.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "plugs/gnss-plugs/GnssRinexEph3xWriter.h"
#include "plugs/gnss-plugs/GnssRinexObs3xWriterRt.h"
#include "utils/ObjFactory.h"

namespace gnssplg {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kRinexObsFileType = "gnss.rtcm.rinex.v3.obs.file";
inline constexpr const char* kRinexEphFileType = "gnss.rtcm.rinex.v3.eph.file";

class RinexObsFilePlg : public plgbasev0::ProjBasePlugin,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public plgbase::IDispatchData,
                        public prjhttpserv::IHttpStatus {
 public:
  RinexObsFilePlg();
  ~RinexObsFilePlg() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // frames refused for their CRC, as the batch conversions count them
  int64_t BadFrames() const { return badFrames_.load(); }
  // the bytes held before the stream dates itself go on undated after this
  // much stream time or this many bytes, however slowly they come (a live
  // stream or one given a start time: also after the write interval)
  static constexpr int64_t kDatingSpanMs = gnss::kStreamDatingSpanMs;
  static constexpr size_t kDatingBytes = 16 << 20;
  // held epochs go to the file at least this often: a killed process loses
  // no more than that ("write-interval" sets it)
  static constexpr utils::Duration kDefaultWriteInterval = utils::kSecond * 10;

 private:
  // canWait: the source waits for the writer (a file being read)
  void input(const utils::Bytes& b, bool canWait);
  void finish();
  // the epochs' date: the stream's own (its ephemerides, then its 1013),
  // else the start time, else the clock; the bytes held till then go on
  void date(bool atEnd);
  // the count of the observation messages not written, one line (empty: none)
  std::string notWrittenText() const;
  // the periodic check that writes held epochs when the stream pauses
  void startFlushCheck();
  void stopFlushCheck();

  std::mutex mu_;
  std::shared_ptr<gnssplugs::GnssRinexObs3xWriterRt> w_;
  gnss::Rtcm3RawBufDecoder framer_;
  utils::Time ref_;
  gnss::StreamHeldTime streamTime_;  // the epochs' time, for GLONASS without its day
  utils::Time start_;  // "starttime"
  // reads the stream's own date; until it has one (or gives up) the bytes
  // are held in held_
  std::unique_ptr<gnss::RtcmFileScanner> dater_;
  std::vector<uint8_t> held_;
  std::chrono::steady_clock::time_point heldSince_{};
  utils::Time heldWall_;
  // epochs written before the stream dated itself (by starttime or the clock)
  int64_t undatedEpochs_ = 0;
  utils::Time lastUndated_;
  // the stream's own date, found in the middle of an epoch: it dates the
  // epochs after that one, whose messages all keep the date they began with
  utils::Time pendingRef_;
  // an ephemeris that dates the stream otherwise than its date so far: the
  // epochs after the one under way take its date (said)
  void redateByEphemeris(uint16_t id, gnss::ByteSpan f);
  int64_t redated_ = 0;
  bool holding_ = true;
  std::string datedBy_;  // "stream", "starttime" or "clock" once dated
  std::map<uint16_t, int64_t> notWritten_;
  gnss::MsmLayoutRefusals msmRefused_;
  bool finished_ = false;
  std::atomic<int64_t> badFrames_{0};
  std::string flushKey_;  // the patrol item, empty while none runs
};

class RinexEphFilePlg : public plgbasev0::ProjBasePlugin,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public plgbase::IDispatchData,
                        public prjhttpserv::IHttpStatus {
 public:
  RinexEphFilePlg();
  ~RinexEphFilePlg() override;
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  // writes the latest navigation file's cache out; its name, empty without one
  std::string CheckGetLatestFile();
  gnssplugs::GnssRinexEph3xWriterBase& Writer() { return *w_; }

 private:
  void input(const utils::Bytes& b);
  // writes everything out and lets the files go; the loss said once (mu_ held)
  void closeLocked();

  std::mutex mu_;
  std::shared_ptr<gnssplugs::GnssRinexEph3xWriterRt> w_;
  bool lostSaid_ = false;
  gnss::Rtcm3RawBufDecoder framer_;
  utils::Time lastRtcmT_;
  // lastRtcmT_ follows a start time or an ephemeris' own date, not the clock
  bool dated_ = false;
  // ephemerides before the stream is dated, read when it is (or at the end)
  std::vector<std::vector<uint8_t>> early_;
  static constexpr size_t kEarlyEphs = 256;
  void takeEarly();
  void takeEph(gnss::ByteSpan f, std::unique_ptr<gnss::RtcmEph> eph);
  utils::Time start_;  // "starttime"
  // reads the stream's own date (its ephemerides, then its 1013) until it has one
  std::unique_ptr<gnss::RtcmFileScanner> dater_;
};

std::pair<Any, Error> CreateRinexObsFilePlgFunc(const AnyList& args);
std::pair<Any, Error> CreateRinexEphFilePlgFunc(const AnyList& args);
void RegisterGnssFilePlugins();

}  // namespace gnssplg
