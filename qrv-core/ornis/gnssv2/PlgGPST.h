#pragma once
// "gnss.gpst": calibrates the host's current GPS time against correction
// streams. Every 240 s (and at each configuration) it listens 10 s to each
// configured mount point, takes the median lag of the stream epochs behind
// the local clock and stores the smallest median of the sources with more
// than 5 epochs as the process-wide GPS-time offset that GetNowGPST uses.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbase/PlgBase.h"
#include "utils/Queues.h"
#include "utils/Timer.h"

namespace gnssv2 {

inline constexpr const char* kGPSTType = "gnss.gpst";
inline constexpr double kGpstNoValue = 9999;

class PlgGPST : public plgbase::PlgBase,
                public wrapper::IReloadConf,
                public utils::IObjectNotify,
                public prjhttpserv::IHttpStatus {
 public:
  PlgGPST();
  ~PlgGPST() override;

  utils::Error ReloadConf(wrapper::SuperValue conf) override;
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any& sender, int kind,
                                                     const utils::Any& arg) override;
  utils::Error Close() override;
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;

  // one measurement over every source, on the caller's thread; the best
  // median, or kGpstNoValue when no source qualified
  double innerDo();
  // listening time per source (10 s; shorter in tests); a source is given
  // up 1 s after it
  void SetListenSecs(double secs) { listenSecs_.store(secs); }
  utils::SyncCycleList<std::vector<std::string>>& Messages() { return *msglst_; }
  // "当前GPS时间:%s， 延迟:%.2f" of now
  static std::string GpstText();

 private:
  void postMeasure();

  std::mutex mu_;
  bool configured_ = false;
  std::unique_ptr<utils::SyncCycleList<std::vector<std::string>>> msglst_;
  std::shared_ptr<utils::Timer> task_;
  std::vector<std::string> lst_;
  std::atomic<double> listenSecs_{10};
};

std::pair<utils::Any, utils::Error> CreatePlgGPSTPlugFunc(const utils::AnyList& args);

}  // namespace gnssv2
