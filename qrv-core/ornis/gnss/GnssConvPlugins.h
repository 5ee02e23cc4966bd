#pragma once
// Receiver streams to RTCM 3 MSM4: the converter family of the gnss
// package. Every member reads bytes from its input plug-in, assembles
// epochs and delivers the MSM4 frames to its output plug-in, converting in
// one task group per plug-in (or on the delivering thread with "syncflag").
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/GnssSVEpoch.h"
#include "gnss/GnssSVRinex.h"
#include "gnss/HemiBin.h"
#include "gnss/MsmConv.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmRawMsm.h"
#include "gnss/RtcmRawObs.h"
#include "gnss/WObs.h"
#include "gnss/WObsRinex.h"
#include "gnss/novatel/NovAtelOem4.h"
#include "gnss/trimble/TrimbleRT27.h"
#include "plg/plgbase/InnerEx.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/Monitor.h"
#include "utils/ObjFactory.h"
#include "utils/Queues.h"
#include "utils/SEBufPack.h"

namespace gnssconv {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kHemi2RtcmType = "gnss.utils.hemi.2rtcm";
inline constexpr const char* kHemi2RtcmV2Type = "gnss.utils.hemi.2rtcm.v2";
inline constexpr const char* kNovAtel2RtcmType = "gnss.utils.novatel.2rtcm";
inline constexpr const char* kRtcm2Msm4Type = "gnss.utils.rtcm.2msm4";
inline constexpr const char* kTrimble2RtcmType = "gnss.utils.trimble.2rtcm";
inline constexpr const char* kHemi2RinexType = "gnss.utils.hemi.2rinex";
inline constexpr const char* kHemi2RinexV2Type = "gnss.utils.hemi.2rinex.v2";
inline constexpr const char* kNovAtel2RinexType = "gnss.utils.novatel.2rinex";
inline constexpr int kRinexConvHeadCache = 1800;
inline constexpr size_t kConvBatchBytes = 2048;
inline constexpr size_t kConvEpochBufMax = 10240;

// The shape the five converters share: endpoints, monitors, task mode and
// the signal list keys (kept in an EncodeVars record).
class ConvPlgBase : public plgbasev0::ProjBasePlugin,
                    public wrapper::IReloadConf,
                    public utils::IObjectNotify,
                    public plgbase::IDispatchData {
 public:
  Error ReloadConf(SuperValue conf) override;
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;

  // deliveries handed to the output plug-in
  int64_t SentCount() const { return sent_.load(); }
  const gnss::EncodeVars& Settings() const { return vars_; }

 protected:
  using Clock = std::chrono::steady_clock;
  // the member's own keys, before the endpoints
  virtual void reloadKeys(const SuperValue& conf) = 0;
  // one block of received bytes, on the converting thread
  virtual void innerConvertBuf(const utils::Bytes& b) = 0;
  // a queued task started late (ms after posting)
  virtual void onLateTask(int64_t) {}
  // the release drops what is pending
  virtual void onRelease() {}
  // true: a delivery without data is handed on as an empty block
  virtual bool endsOnNoData() const { return false; }
  // "bd3-enable" as this member reads it
  virtual bool bd3Text(const SuperValue& conf) const;
  // the list keys and "navisys-filter" into vars_
  void reloadListKeys(const SuperValue& conf);
  // to the output plug-in unless released; countSend: the send monitor too
  void sendOut(const utils::Bytes& b, bool countSend);
  std::string outputStatus() const { return outputEx_ ? outputEx_->StatusString() : std::string(); }

  std::atomic<int64_t> syncflag_{0};
  std::string taskkey_convert_;
  std::shared_ptr<utils::MonitorSpeedSizeRec> monitor_recv_, monitor_send_;
  gnss::EncodeVars vars_;  // NaviSysFilter, BD3_enable and the lists
  std::mutex convMu_;      // one conversion at a time; the status page reads under it

 private:
  std::shared_ptr<plgbase::InnerEx> outputEx_;
  std::string recvKey_, sendKey_;
  std::atomic<int64_t> sent_{0};
};

// The MSM4 run of one WObs epoch in the converters' own loop: systems in
// ascending id, clock steering 1, the BDS deletion and the lists of the
// settings, frames batched into deliveries of a little over 2048 bytes.
struct OwnLoopHooks {
  // (system's set) before encoding, after the clock steering is set
  std::function<void(gnss::RtcmRawMsmObs&)> prepare;
  // a message written into the run, with the number of its system in the epoch
  std::function<void(const gnss::RtcmRawMsm4&, int sn)> newMsg;
  std::function<void(const utils::Bytes&)> send;
};
void EncodeWObsOwnLoop(gnss::GnssWObsEpoch& w, gnss::RtcmRawObsEpoch& raw, gnss::RtcmObsVars* vars,
                       const gnss::EncodeVars& settings, const OwnLoopHooks& hooks);

// the three moves of the Hemisphere streams: GLONASS 1P into 1C (+0.25
// cycle), BDS 1P into 7 and 5P into 19
void HemiSignalMoves(gnss::GnssWObsEpoch& w);

// time of week in seconds to whole tenths, in ms; -1 when not a time of week
int64_t TowTenthsMs(double towSecs);

// What the two Hemisphere members share: the frame assembler fed block by
// block under a re-entry guard, the counters and the status pages.
class HemiConvBase : public ConvPlgBase, public prjhttpserv::IHttpStatus {
 public:
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  std::string StatusText();
  utils::SyncCycleList<>& Warnings() { return *warnlist_; }
  int64_t MsmCount() const { return msm_new_cnt_.load(); }
  int64_t PackageCount() const { return int64_t(package_cnt_.load()); }

 protected:
  // false: another call is converting (its bytes are dropped and logged)
  bool enterConvert();
  void leaveConvert(int64_t ms);
  // the block into the assembler; an empty block ends the input
  void feedHemi(const utils::Bytes& b);
  // a frame of the assembler; a failure inside is caught and logged
  virtual void onPack(uint16_t id, gnss::ByteSpan frame) = 0;
  // a bin16 page and its time of week in whole tenths (ms); false: skip it
  bool decodePage(gnss::ByteSpan frame, gnss::HemiBin16Message& m, int64_t& ms);
  virtual void checkConvertRtcm() = 0;
  virtual std::string extraStatusLine() { return std::string(); }
  // the BDS info line form for every system (V2) or for BDS only
  void noteNewMsg(uint8_t sys, uint16_t msgId, uint32_t gpsTowMs, int sn, bool gpstAlways);
  // the once-per-page warning of satellites above 64
  bool satOk(uint8_t sys, uint16_t sat, bool& warned, gnss::ByteSpan frame, const char* fmt);

  std::atomic<int> workflag_{0};
  int64_t shiftflag_ = 1;
  utils::Time lastConvertStartT_, lastConvertRtcmStartT_;
  std::string lastConvertInfo_, lastMsm4Info_;
  std::atomic<int64_t> msm_new_cnt_{0};
  std::atomic<uint64_t> package_cnt_{0};
  std::unique_ptr<gnss::HemiBinDecoder> hemiDecoder_;
  utils::Bytes epochBuf_;
  std::unique_ptr<utils::SyncCycleList<>> warnlist_ = utils::NewSyncCycleList<>();
};

// "gnss.utils.hemi.2rtcm"
class PlgGnssHemi2RTCM : public HemiConvBase {
 protected:
  void reloadKeys(const SuperValue& conf) override;
  void innerConvertBuf(const utils::Bytes& b) override;
  void onRelease() override;
  void onPack(uint16_t id, gnss::ByteSpan frame) override;
  void checkConvertRtcm() override;

 private:
  void innerPhaseShift(gnss::RtcmRawMsmObs& set) const;

  std::unique_ptr<gnss::GnssWObsEpoch> wobsEpoch_;
  std::unique_ptr<gnss::RtcmObsVars> rtcmObsVar_;
  gnss::RtcmRawObsEpoch rtcmEpoch_;
};

// "gnss.utils.hemi.2rtcm.v2"
class PlgGnssHemi2RTCMV2 : public HemiConvBase {
 protected:
  void reloadKeys(const SuperValue& conf) override;
  void innerConvertBuf(const utils::Bytes& b) override;
  void onLateTask(int64_t ms) override;
  void onRelease() override;
  void onPack(uint16_t id, gnss::ByteSpan frame) override;
  void checkConvertRtcm() override;
  std::string extraStatusLine() override;

 private:
  void innerOutBuff(const utils::Bytes& b);

  int64_t input_sn_ = 0;
  int64_t pack_bin16_cnt_0_ = 0, pack_bin_cnt_0_ = 0, pack_bin16_cnt_1_ = 0;
  Clock::time_point lastConvertStart_{}, last_output_t_{};
  std::atomic<int64_t> check_delay_{0};  // ns
  std::unique_ptr<gnss::GnssSVEpoch> wobsEpoch_;
  std::unique_ptr<gnss::RtcmRawObsEpoch> rtcmEpoch_;
};

// "gnss.utils.novatel.2rtcm"
class PlgGnssNovAtel2RTCM : public ConvPlgBase {
 protected:
  void reloadKeys(const SuperValue& conf) override { reloadListKeys(conf); }
  void innerConvertBuf(const utils::Bytes& b) override;
  void onRelease() override;

 private:
  void onFrame(uint16_t id);
  void checkConvertRtcm();

  std::unique_ptr<novatel::NovAtelOem4Decoder> decoder_;
  gnss::GnssWObsTransVarCollect transVars_;
  std::unique_ptr<gnss::GnssWObsEpoch> wobsEpoch_;
  std::unique_ptr<gnss::RtcmObsVars> rtcmObsVar_;
  gnss::RtcmRawObsEpoch rtcmEpoch_;
};

// "gnss.utils.rtcm.2msm4"
class PlgGnssRTCM2Msm4 : public ConvPlgBase {
 protected:
  void reloadKeys(const SuperValue& conf) override { reloadListKeys(conf); }
  void innerConvertBuf(const utils::Bytes& b) override;
  void onRelease() override;

 private:
  void onFrame(gnss::ByteSpan frame);
  void checkConvertRtcm();

  std::unique_ptr<gnss::Rtcm3RawBufDecoder> rtcmDecoder_;
  std::unique_ptr<gnss::RtcmRawMsm4> msm4_;
  std::unique_ptr<gnss::RtcmRawMsm7> msm7_;
  std::unique_ptr<gnss::GnssWObsEpoch> wobsEpoch_;
  std::unique_ptr<gnss::RtcmObsVars> rtcmObsVar_;
  gnss::RtcmRawObsEpoch rtcmEpoch_;
};

// "gnss.utils.trimble.2rtcm"
class PlgGnssTrimble2RTCM : public ConvPlgBase {
 protected:
  void reloadKeys(const SuperValue& conf) override { reloadListKeys(conf); }
  void innerConvertBuf(const utils::Bytes& b) override;
  void onRelease() override;
  bool bd3Text(const SuperValue& conf) const override;

 private:
  void onPacket(uint8_t type, gnss::ByteSpan packet);
  void checkConvertRtcm();

  std::unique_ptr<trimble::TrimbleDecoder> rawDecoder_;
  utils::Bytes pageBuf_;
  std::unique_ptr<gnss::GnssWObsEpoch> wobsEpoch_;
};

// The files of the receiver-to-RINEX converters: named by a time pattern,
// each begins with the writer's header. A name first met in this run
// starts a new file; an older file of that name is kept beside it as
// "<name>.N" (first free N). A name met again in this run is extended.
class RinexFileOut {
 public:
  explicit RinexFileOut(bool cached) : cached_(cached) {}
  std::string pattern;
  // the text for the file named by t; header() is asked when a file starts
  void Write(const utils::Time& t, const std::string& text, const std::function<std::string()>& header);
  void Close();
  const std::string& Latest() const { return latest_; }
  int64_t Errors() const { return errors_; }
  // the name an older file was given by the last Write, empty when none
  std::string TakeMovedAside() { return std::exchange(movedAside_, std::string()); }

 private:
  bool cached_;
  std::string latest_;
  std::set<std::string> made_;
  std::unique_ptr<utils::CacheFile> file_;
  int64_t errors_ = 0;
  std::string movedAside_;
};

// What the three receiver-to-RINEX converters share: the keys, the flush at
// the end of input and the phase table.
class RinexConvBase : public ConvPlgBase {
 public:
  utils::SyncCycleList<>& Warnings() { return *warnlist_; }
  int64_t FileErrors();
  // the clock that names the files (the current time when unset)
  std::function<utils::Time()> Now;

 protected:
  explicit RinexConvBase(bool cachedFile) : out_(cachedFile) {}
  void reloadKeys(const SuperValue& conf) override;
  bool endsOnNoData() const override { return true; }
  void onRelease() override;
  virtual void setInterval(int64_t secs) = 0;
  virtual void flush() = 0;
  // the text of one epoch into the file of the current time
  void output(const std::string& text, const std::function<std::string()>& header);
  utils::Time now() const { return Now ? Now() : utils::Time::Now(); }
  // (system, signal ids) of the phase table: the ids of the observation model
  static const std::vector<std::tuple<uint8_t, std::vector<uint8_t>, double>>& shiftTable(bool svIds);
  // the Hemisphere members: bin16 pages through the assembler; an empty
  // block ends the input
  void hemiInput(const utils::Bytes& b);
  virtual void onHemiPage(const gnss::HemiBin16Message&, int64_t, gnss::ByteSpan) {}
  // the epoch under assembly to the writer
  virtual void finishOpen() {}

  RinexFileOut out_;
  std::unique_ptr<gnss::HemiBinDecoder> hemiDecoder_;
  std::unique_ptr<utils::SyncCycleList<>> warnlist_ = utils::NewSyncCycleList<>();
};

// "gnss.utils.hemi.2rinex" and "gnss.utils.novatel.2rinex": WObs epochs
class WObsRinexConv : public RinexConvBase {
 public:
  const gnss::WObsRinex& Writer() const { return w_; }

 protected:
  WObsRinexConv();
  void setInterval(int64_t secs) override { w_.FixInterval = secs; }
  void flush() override { w_.ProcessCache(); }
  void finish(std::unique_ptr<gnss::GnssWObsEpoch> e);

  gnss::WObsRinex w_;
};

class PlgGnssHemi2Rinex : public WObsRinexConv {
 protected:
  void innerConvertBuf(const utils::Bytes& b) override { hemiInput(b); }
  void onRelease() override;
  void onHemiPage(const gnss::HemiBin16Message& m, int64_t ms, gnss::ByteSpan frame) override;
  void finishOpen() override { finish(std::move(epoch_)); }

 private:
  std::unique_ptr<gnss::GnssWObsEpoch> epoch_;
};

class PlgGnssNovAtel2Rinex : public WObsRinexConv {
 protected:
  void reloadKeys(const SuperValue& conf) override;
  void innerConvertBuf(const utils::Bytes& b) override;

 private:
  void onFrame(uint16_t id);
  std::unique_ptr<novatel::NovAtelOem4Decoder> decoder_;
  gnss::GnssWObsTransVarCollect transVars_;
};

// "gnss.utils.hemi.2rinex.v2": SV epochs, a cached file
class PlgGnssHemi2RinexV2 : public RinexConvBase {
 public:
  PlgGnssHemi2RinexV2();

 protected:
  void reloadKeys(const SuperValue& conf) override;
  void innerConvertBuf(const utils::Bytes& b) override { hemiInput(b); }
  void onRelease() override;
  void setInterval(int64_t secs) override { w_.FixInterval = secs; }
  void flush() override { w_.ProcessCache(); }
  void onHemiPage(const gnss::HemiBin16Message& m, int64_t ms, gnss::ByteSpan frame) override;
  void finishOpen() override;

 private:
  std::unique_ptr<gnss::GnssSVEpoch> epoch_;
  gnss::GnssSVRinex w_;
};

std::pair<Any, Error> CreatePlgGnssHemi2RinexFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssHemi2RinexV2Func(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssNovAtel2RinexFunc(const AnyList& args);

std::pair<Any, Error> CreatePlgGnssHemi2RTCMFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssHemi2RTCMV2Func(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssNovAtel2RTCMFunc(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssRTCM2Msm4(const AnyList& args);
std::pair<Any, Error> CreatePlgGnssTrimble2RTCMFunc(const AnyList& args);

// The gnss package's start-up: registers its plug-in types (a second
// registration of an id keeps the first).
void RegisterGnssPlugins();

}  // namespace gnssconv
