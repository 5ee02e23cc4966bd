#pragma once
// "gnss.rtcm.savefile": records an RTCM 3 stream into files named by the
// time of the data. Frames are cut and every MSM frame's epoch time picks
// the file from the name pattern; either each complete frame or each
// received block as it came is appended to the file of the last MSM time.
// Nothing is saved before the first MSM frame. Other plug-ins feed it by
// naming it as their output.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/SEBufPack.h"

namespace gnssv2 {

inline constexpr const char* kRtcmSaveFileType = "gnss.rtcm.savefile";

class RtcmSaveFilePlg : public plgbase::PlgBase,
                        public wrapper::IReloadConf,
                        public utils::IObjectNotify,
                        public plgbase::IDispatchData,
                        public prjhttpserv::IHttpStatus {
 public:
  RtcmSaveFilePlg();
  ~RtcmSaveFilePlg() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  utils::Error DispatchData(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                            const utils::Any& tag) override;
  bool OnInputSubscribeCallback(const utils::Any& sender, const std::string& topic, const utils::Any& data,
                                const utils::Any& tag);
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  void LogWarnMessage(const std::string& text);
  std::string CurrentFileName() const;
  int64_t CurrentFileSize() const;
  utils::Time LastDataT() const;
  utils::SyncCycleList<std::vector<std::string>>& Messages() { return *msglst_; }

 private:
  void onFrame(gnss::ByteSpan frame);
  void save(gnss::ByteSpan bytes);
  void closeFile();

  mutable std::mutex mu_;  // one source feeds one plug-in; status pages read alongside
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  int64_t cachesize_ = 1024;
  std::string savefilefmt_, lastsavefilename_;
  int64_t lastfilesize_ = 0;
  std::unique_ptr<utils::CacheFile> lastfilewrite_;
  bool fileFailed_ = false;              // the open file could not be written
  std::set<std::string> reportedNames_;  // names whose failure was reported
  utils::Time reftime_;
  uint8_t onlyrtcmflag_ = 1;
  std::unique_ptr<gnss::Rtcm3RawBufDecoder> rtcmDec_;
  utils::Time lastDataT_;
};

std::pair<utils::Any, utils::Error> CreateRtcmSaveFilePlgFunc(const utils::AnyList& args);

}  // namespace gnssv2
