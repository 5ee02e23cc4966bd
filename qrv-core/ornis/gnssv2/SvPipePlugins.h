#pragma once
// The conversion pipeline's plug-ins: "gnss.sv.rtcm.dec" turns RTCM 3 byte
// blocks into observation epochs, "gnss.sv.2rinex" writes those epochs as
// RINEX 3.04 observation files named by a time pattern.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/EphemerisWeekWait.h"
#include "gnss/EpochJoin.h"
#include "gnss/GnssSVEpoch.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssSVRinex.h"
#include "gnss/RinexEpochOrder.h"
#include "gnss/RtcmMsmHeader.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/FileUtils.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"

namespace gnssv2 {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kSvRtcmDecType = "gnss.sv.rtcm.dec";
inline constexpr const char* kSv2RinexType = "gnss.sv.2rinex";
inline constexpr int kRinexHeadCacheNum = 60;
inline constexpr size_t kRinexFileCache = size_t(1) << 20;

// An epoch passed between plug-ins. Without a copy it points at the
// decoder's own epoch, valid only during the delivery.
class SvEpochData : public utils::Object {
 public:
  explicit SvEpochData(gnss::GnssSVEpoch* e) : epoch(e) {}
  explicit SvEpochData(std::unique_ptr<gnss::GnssSVEpoch> e) : epoch(e.get()), owned(std::move(e)) {}
  gnss::GnssSVEpoch* epoch;
  std::unique_ptr<gnss::GnssSVEpoch> owned;
};

class GnssSvRtcmDecPlg : public plgbasev0::ProjBasePlugin,
                         public wrapper::IReloadConf,
                         public utils::IObjectNotify,
                         public plgbase::IDispatchData,
                         public prjhttpserv::IHttpStatus {
 public:
  GnssSvRtcmDecPlg();
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  // An empty block ends the input: the epoch still open is passed on.
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;

  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  int64_t EpochCount() const { return epochs_.load(); }
  // epochs dated by the host clock for want of a start time or an ephemeris
  int64_t ClockDatedEpochs() const { return clockDated_.load(); }
  utils::SyncCycleList<>& Messages() { return *msglst_; }

 private:
  using EpochPtr = std::unique_ptr<gnss::GnssSVEpoch>;
  void convert(const utils::Bytes& b);
  std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> newDecoder();
  // the held bytes decoded again by the stream's date when their GLONASS
  // epochs took other leap seconds (mu_ is held)
  void redecodeHeld();
  void onEpoch();
  std::function<void(EpochPtr&, utils::Time&)> dateFn();
  std::function<void(EpochPtr&&)> readyFn();
  void handOff(const std::shared_ptr<plgbase::InnerEx>& out, std::vector<EpochPtr>& ready);
  SuperValue statusJSON();
  // the count of the observation messages not written, one line (empty: none); mu_ is held
  std::string notWrittenText() const;

  // one block at a time; never held while the output runs (blocks come in
  // order from one task, so their hand-offs do too)
  std::mutex mu_;
  std::unique_ptr<gnss::GnssSVEpochRtcmDecoder> dec_;
  std::shared_ptr<plgbase::InnerEx> outputEx_;
  std::atomic<int> sync_{0};
  std::atomic<int> copy_{0};
  bool epochByTime_ = false;  // "epochbytime": a recording read whole (mu_)
  // the configured start, or the stream's first ephemeris, dates the epochs
  // as the observation file plug-in: 5 minutes of the stream, or 6000 epochs (20 Hz)
  gnss::EphemerisWeekWait<EpochPtr> wait_{gnss::kStreamDatingSpanMs, 6000};
  bool warned_ = false;
  bool warnedStart_ = false;
  bool warnedLate_ = false;
  std::vector<uint8_t> held_;  // the bytes since the start while the epochs wait for a date
  bool heldGlo_ = false;       // the epochs waiting hold GLONASS
  bool replaying_ = false;     // the held bytes are decoded again
  utils::Time lastRtcmT_;
  std::vector<EpochPtr> ready_;  // dated epochs of this block, handed off after it
  std::vector<EpochPtr> spare_;  // handed-off epochs, refilled by the decoder
  std::atomic<int64_t> epochs_{0};
  int64_t countedTow_ = -1;  // the time of the epoch counted last (mu_)
  std::atomic<int64_t> clockDated_{0};
  // places where a later ephemeris dated the stream otherwise (redateByEphemeris)
  std::atomic<int64_t> redated_{0};
  void redateByEphemeris(uint16_t id, gnss::ByteSpan f);
  std::atomic<int64_t> check_delay_ns_{0};
  std::chrono::steady_clock::time_point last_input_t_{};
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
  std::map<uint16_t, int64_t> notWritten_;
  // counted once: not again when the held bytes are decoded again
  gnss::MsmLayoutRefusals msmRefused_;
};

class GnssSv2RinexPlg : public plgbasev0::ProjBasePlugin,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public plgbase::IDispatchData,
                        public prjhttpserv::IHttpStatus {
 public:
  GnssSv2RinexPlg();
  ~GnssSv2RinexPlg() override;
  Error ReloadConf(SuperValue conf) override;
  // Release writes the epochs still held for the header and closes the file.
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  void InputData(const Any& data);
  void Finish();
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  utils::SyncCycleList<>& Messages() { return *msglst_; }

  // writes that could not reach their file
  int64_t WriteErrors() const { return writeErr_.load(); }
  // the first that failed: the file (or folder) and the reason, one line
  std::string FirstWriteError();
  // epochs written into files
  int64_t EpochsWritten();
  // epochs that did not reach their files: cut back out after a failed
  // write, or whose file could not be opened; one line of them by file and
  // the last failure (empty: none)
  int64_t LostEpochs();
  std::string LostText();
  // places where the stream's time went back, each starting a new file, and
  // the repeated epochs left out; one line of both (empty: none)
  int64_t TimeBacks() const { return order_.Jumps(); }
  int64_t RepeatedEpochs() const { return order_.Repeats(); }
  std::string OrderText() const { return order_.Text(); }
  // epochs whose whole records are in the files: a failed write is cut back
  // to the last whole record
  int64_t EpochsInFiles();
  // the cells left out for want of room in a file's types (GnssSVRinex), one line
  std::string UnlistedText();
  // the GLONASS phases left out for want of their satellite's channel, one line
  std::string NoChannelText();
  // the files this run made: their names, and the files written for them
  // (the same but with "partfiles")
  std::vector<utils::PartFile> FilesWritten();

 private:
  void output(gnss::GnssSVEpoch& e, const std::string& text);
  void closeFile();
  // a write to the current file failed: the file is closed, cut back to its
  // last whole epoch record and appended to again by the next epoch
  // (e: the epoch whose text was being written, lost with those cut back)
  void writeFailed(const gnss::GnssSVEpoch* e);
  // an epoch that reached no file, counted by the name it was for; the rest
  // of its text is not written
  void lose(const std::string& name, const gnss::GnssSVEpoch& e);
  std::string lostText() const;  // mu_ is held
  // counts a failed write; the first one's text is kept (mu_ is held)
  void noteFailure(const std::string& why);
  // the GLONASS slot record of the file in use, rewritten in its place when
  // more slots came
  void updateGloSlots();
  // writes a file's type records again in their place; false when they find no room
  bool rewriteTypes(const std::string& records);
  // writes block over the open file's bytes from at (mu_ is held, f_ flushed)
  bool rewriteAt(int64_t at, const std::string& block);

  // the periodic check that writes what a paused stream left held
  void startFlushCheck();
  void stopFlushCheck();
  void flushIfPaused();
  static constexpr utils::Duration kSvWriteInterval = utils::kSecond * 10;
  utils::Duration writeInterval_ = kSvWriteInterval;  // "write-interval" (mu_)
  std::chrono::steady_clock::time_point lastInput_{};  // (mu_)
  bool unflushed_ = false;  // epochs given since the last flush (mu_)
  std::string flushKey_;  // the patrol item, empty while none runs

  std::mutex mu_;
  gnss::GnssSVRinex w_;
  // the last epoch that ended, until one of another time comes, once the
  // stream's bit was seen to end an epoch before all its messages came
  gnss::EpochJoin<std::unique_ptr<gnss::GnssSVEpoch>> join_;
  std::unique_ptr<gnss::GnssSVEpoch> spareEpoch_;
  bool bitEndsEarly_ = false;
  int64_t lastKey_ = -1;  // week and time of week of the epoch given last
  // every file in time order: a stream whose time goes back starts a new
  // file there and leaves out epochs its file holds already (a batch run's
  // part files are fed in time order)
  gnss::RinexEpochOrder order_;
  bool repeat_ = false;  // the epoch whose lines come is a repeat left out
  std::set<std::string> jumped_;  // names whose next file is a new one beside the last
  std::string savefilefmt_;
  bool partFiles_ = false;
  std::string curName_;       // the name of the file open
  std::string lastfilename_;  // the file open (its part file with partFiles_)
  uint32_t nameTow_ = 0, nameWeek_ = 0;  // the epoch lastname_ was made for
  utils::Time nameT_;
  std::string lastname_;
  // the files made in this run by name, never replaced; those whose header is in them
  std::map<std::string, std::string> files_;
  std::set<std::string> headed_;
  std::set<std::string> unopened_;  // names told as not opened
  std::map<std::string, std::string> refused_;  // by name: another output holds it (the refusal)
  std::map<std::string, int64_t> gloAt_;  // where each file's GLONASS slot record begins
  std::map<std::string, int64_t> typesAt_;  // where each file's type records begin, when they have room
  uint64_t gloMask_ = 0;                  // the slots the current file's record lists
  std::FILE* f_ = nullptr;
  // the current file: where this opening began, where its header ends and
  // where each epoch's record ends
  int64_t startOff_ = 0, headEnd_ = 0, fileOff_ = 0;
  std::vector<int64_t> ends_;
  uint32_t endWeek_ = 0, endTow_ = 0;
  int64_t wholeEpochs_ = 0;  // in the files closed
  std::unique_ptr<char[]> fileBuf_;  // f_'s buffer, kept from file to file
  bool finished_ = false;
  std::atomic<int64_t> writeErr_{0};
  std::string firstErr_, lastErr_;
  bool failSaid_ = false;  // a failed write was said in the log
  // the epochs lost by name: cut from failed writes, for files not opened
  std::map<std::string, int64_t> lostByFile_;
  int64_t cutEpochs_ = 0, unopenedEpochs_ = 0;
  bool skip_ = false;  // the epoch skipWeek_/skipTow_ is lost: its other text too
  uint32_t skipWeek_ = 0, skipTow_ = 0;
  std::unique_ptr<utils::SyncCycleList<>> msglst_ = utils::NewSyncCycleList<>();
};

// status replies shared by the pipeline plug-ins: "json=1" gives JSON, else
// an HTML table
void ReplyObject(prjhttpserv::PlgHttpRec& rec, const std::string& title, const SuperValue& v);
void ReplyEmptyList(prjhttpserv::PlgHttpRec& rec, const std::string& title);
// types 99 (status), 98 (recent messages), 1 (an empty list), else the index
void PipeStatusPage(prjhttpserv::PlgHttpRec& rec, const std::string& title, utils::SyncCycleList<>& msgs,
                    const std::function<SuperValue()>& status);

std::pair<Any, Error> CreateGnssSvRtcmDecPlgFunc(const AnyList& args);
std::pair<Any, Error> CreateGnssSv2RinexPlgFunc(const AnyList& args);

// Registers the pipeline types; programs call it so that they are linked in.
void RegisterSvPipePlugins();

}  // namespace gnssv2
