#pragma once
// "sys.raw.file": appends every byte buffer it receives to a file named by a
// time pattern ("out/$hh$.bin"), through a write cache, so that a stream is
// split into files by hour, day or any period the pattern expresses.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "plg/plgbasev0/ProjBasePlugin.h"
#include "utils/ObjFactory.h"
#include "utils/TimeUtils.h"

namespace sys {

using plgbasev0::Any;
using plgbasev0::AnyList;
using plgbasev0::Error;
using plgbasev0::SuperValue;

inline constexpr const char* kRawFileType = "sys.raw.file";
inline constexpr int kDefaultWCacheSize = 4096;
// GPS time runs ahead of UTC by the leap seconds since 1980.
inline constexpr int kGpsLeapSeconds = 18;
// The longest the write cache holds bytes before they go to the file.
inline constexpr utils::Duration kFlushWait = utils::kSecond;

class PlgRawFile : public plgbasev0::ProjBasePlugin,
                   public wrapper::IReloadConf,
                   public utils::IObjectNotify,
                   public plgbase::IDispatchData,
                   public prjhttpserv::IHttpStatus,
                   public plgbase::IPlugUtils {
 public:
  PlgRawFile();
  ~PlgRawFile() override;

  Error ReloadConf(SuperValue conf) override;
  // Release flushes the cache and closes the file: data in the cache are
  // never lost with the plug-in.
  std::pair<Any, Error> OnObjectNotify(const Any& sender, int kind, const Any& arg) override;
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override;
  bool OnInputSubscribeCallback(const Any& sender, const std::string& topic, const Any& subId, const Any& data,
                                const Any& tag, bool& stop);
  prjhttpserv::HttpResult OnHttpStatus(prjhttpserv::PlgHttpRec& rec) override;
  std::string GetPluginID() const override { return PlugId(); }
  int GetReleaseFlag() const override { return ReleaseFlag(); }

  void ProcessBuffer(const utils::Bytes& buf);
  void ASyncProcessBuffer(const utils::Bytes& buf);
  void CloseCurrentFile();
  std::pair<bool, utils::Time> GetPluginVal(int flag) const;
  int GetPluginStatus(int flag) const;
  SuperValue StatusJSON() const;

  // The wall clock (tests move it).
  void SetClock(std::function<utils::Time()> clock);

  // state shown on the status page
  std::string LastFile() const;
  int64_t ErrCnt() const;
  std::string LastWarning() const;

 private:
  int checkNewFileLocked(utils::Time now);
  bool tryWriteFileLocked(const utils::Bytes& buf, utils::Time now);
  void closeLocked();
  bool flushLocked(std::string& errText);
  void failLocked(utils::Time now, const char* warnFmt, const char* logFmt, const std::string& errText);
  void armFlush();

  mutable std::mutex mu_;
  std::function<utils::Time()> clock_;
  std::string filename_;
  uint8_t timeflag_ = 1;
  int wcacheSize_ = kDefaultWCacheSize;
  int upflag_ = 1;
  std::string lastfile_;
  std::map<std::string, std::string> refused_;  // by name: another output holds it (the refusal)
  utils::Time lastWriteT_;
  int64_t errcnt_ = 0;
  std::string last_warning_;
  utils::Time last_err_t_;
  int fd_ = -1;
  utils::Bytes cache_;
  size_t cacheCap_ = 0;
  bool flushArmed_ = false;  // a flush of the cache is due
  // bytes that reached no file: by the name they were for, the last failure
  std::map<std::string, int64_t> lostBytes_;
  int64_t lostTotal_ = 0;
  std::string lastFailure_;
  bool lostSaid_ = false;
  std::string wanted_;  // the name the last buffer was for
  void loseLocked(const std::string& name, size_t n, const std::string& why);
  std::string lostTextLocked() const;
  // the line of the bytes lost, once
  void sayLostLocked();

 public:
  // bytes lost (not written), and one line of them by file (empty: none)
  int64_t LostBytes() const;
  std::string LostText() const;
};

std::pair<Any, Error> CreatePlgRawFileFunc(const AnyList& args);

}  // namespace sys
