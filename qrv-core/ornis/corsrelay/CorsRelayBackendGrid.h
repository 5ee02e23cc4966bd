#pragma once
// One login of the CORS broker to an outside caster with one outside account,
// for one grid cell and one provider code. It requests the provider's virtual
// station at the position of the user session that started it and hands the
// stream (its 1005 rewritten, or the answers of the outside algorithm) to the
// user sessions bound to it through the broker's notify centre: topic = the
// grid session id; bytes with tag 0 are outside data, tag 1 algorithm answers,
// the text "CLOSE" (tag: the process-wide close number) announces its close.
// The sender of every delivery is the grid session id (text): the grid
// session itself is no utils::Object, so it cannot travel in an Any.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "utils/Any.h"
#include "utils/Bits.h"
#include "utils/Error.h"
#include "MyProj/wrapper/SuperValue.h"

namespace qrvcomm {

// what a grid session needs of the broker that owns it (the broker plug-in
// implements it; tests can give their own)
class BackendGridHost {
 public:
  virtual ~BackendGridHost() = default;
  virtual std::string HostId() const = 0;
  // the notify centre: deliveries on topic (a grid session id); returns the
  // number of deliveries made, as the centre counts them
  virtual int PublishGrid(const std::string& topic, const utils::Any& sender, const utils::Any& data,
                          const utils::Any& tag) = 0;
  virtual int GridSubscriberCount(const std::string& topic) const = 0;
  // the broker's offset operations (provider code to tag, then the offset plug-in)
  virtual utils::Any GetOffsetItem(int8_t code, double lat, double lng) = 0;
  virtual std::string GetOffsetItemStatus(const utils::Any& handle) = 0;
  // (ok, x, y, z); the broker calls the plug-in with action 0
  virtual std::tuple<bool, double, double, double> OffsetItrf(const utils::Any& handle, double x, double y, double z,
                                                              uint8_t src, uint8_t dst) = 0;
  // the proxy service: the address, empty for none
  virtual std::string GetProxyInfo(const std::string& sessionKey, const std::string& userid, double lng, double lat,
                                   const std::string& region, int8_t debugflag) = 0;
  virtual void ReleaseNtripAccount(const std::string& sessionKey, const std::string& user, const std::string& reason,
                                   int8_t debugflag) = 0;
  virtual void ReleaseProxy(const std::string& sessionKey, const std::string& proxy, const std::string& reason,
                            int8_t debugflag) = 0;
  // one algorithm frame on "algpush-ex" (its own topic)
  virtual void PushAlgFrame(const utils::Bytes& frame) = 0;
  // 1: BDS signal adaptation of the algorithm input
  virtual int RtcmAdapterFlag() const = 0;
  // runs fn in the task group of a grid cell id (one at a time, in order)
  virtual utils::Error PostCellTask(const std::string& gridCellId, std::function<void()> fn) = 0;
  virtual void LogDebugMessage(const std::string& text) = 0;
  virtual void LogInfoMessage(const std::string& text) = 0;
  virtual void LogWarnMessage(const std::string& text) = 0;
};

// the user session that starts a grid session, as the start needs it
struct GridStartUser {
  std::string key;     // session key
  std::string userid;  // user id of its last command
  std::string gridid;  // its grid cell id
  double lng = 0, lat = 0, height = 0;
  int8_t debugflag = 0;
  // sets the user session's last warning
  std::function<void(const std::string&)> setLastWarn;
};

// "UNKOWN", "CGCS2000", "WGS84", "ITRF2008", "ITRF2014" by frame flag 0..4
const char* BackendItrfName(uint8_t flag);

// the algorithm frame: 0xEA, length n + 54, algid, GPS week (low 16 bits) of
// now + 18 s, x y z and x1 y1 z1 in 0.1 mm (int64, cut toward zero), the n RTCM
// bytes and the CRC-24Q of everything before it; big-endian, n + 61 bytes
utils::Bytes BuildAlgFrame(uint32_t algid, uint16_t gpsWeek, const double xyz[3], const double xyz1[3],
                           utils::ByteSpan rtcm);
// an algorithm answer (at least 14 bytes, byte 3 = 104): (algid, the RTCM
// bytes from byte 10 up to the last four); none otherwise
std::optional<std::pair<uint32_t, utils::ByteSpan>> ParseAlgAnswer(utils::ByteSpan frame);

class BackendProcGridPojo : public std::enable_shared_from_this<BackendProcGridPojo> {
 public:
  BackendProcGridPojo(std::weak_ptr<BackendGridHost> owner, std::string id, uint32_t algid);
  ~BackendProcGridPojo();
  BackendProcGridPojo(const BackendProcGridPojo&) = delete;
  BackendProcGridPojo& operator=(const BackendProcGridPojo&) = delete;

  // counts changed by the broker's binding step (compare-and-swap / add)
  std::atomic<int32_t> onlinecnt{0};
  std::atomic<int32_t> startflag{0};
  const uint32_t algid;
  const std::string id;  // "%s-%d" of grid cell id and provider code

  // the start from an account line already split at ";" (at least 9 fields);
  // the caller has set startflag from 0 to 1
  void StartFromAccount(const GridStartUser& user, const std::vector<std::string>& fields);
  // closes in the task group of the grid cell: releases the account and
  // proxy once, sends "CLOSE" once
  void RequestDis(const std::string& reason);
  // an algorithm answer's RTCM bytes (the broker has delivered them already)
  void OnRecvAlgBuf(utils::ByteSpan rtcm);
  void UpdateItrf(const std::string& frameText);

  bool Active() const { return startflag.load() == 1; }
  // the client's step text, "未启动" without a client
  std::string NtripStatus() const;
  // "%s:%s@%s/%s" of user, password, address, mount point; "未启动" without a client
  std::string NtripConnStr(bool maskPass) const;
  // the request head last sent, its authorisation value written "***"
  std::string LoginData() const;

  // read by the broker and its pages
  int8_t Selectflag() const;
  std::string Gridid() const;
  std::string Usesessionid() const;
  std::string Regionstr() const;
  std::string Ntripuser() const;
  std::string Proxyaddr() const;
  std::string Selectflagallowlist() const;
  uint8_t Itrf1() const;  // frame flag of the output position
  int Algprocflag() const;
  uint8_t Offsetflag() const;
  int8_t Debugflag() const;
  int32_t Dispcnt() const;
  int64_t VrsRecvSize() const;
  int64_t AlgRecvSize() const;
  // upper-case hex of the last adapted epoch's MSM bytes and of the last algorithm frame
  std::pair<std::string, std::string> LastEpochBufsHex() const;

  // status page actions, written directly
  void SetAlgprocflag(int v);
  void SetOffsetflag(uint8_t v);
  void SetDebugflag(int8_t v);
  // the received base position (the next differing 1005/1006 counts as moved)
  void SetBase0(double x, double y, double z);

  // the grid list row of the status page (the keys after "sn"): "id",
  // "usesessionid", "connstring", "alg", "cnt|start|subcnt|dbg",
  // "offset1005..." , "vrs", "logindata", "info"
  void FillGridRow(wrapper::SuperValue& row) const;
  // the short grid list object: "id", "gridid", "algid", "algprocflag",
  // "selectflag", "selectflagallowlist", "ntripuser", "proxyaddr",
  // "onlinecnt", "region", "vrs-size", "alg-size"
  void FillShortRow(wrapper::SuperValue& row) const;

  // the outside stream as the NTRIP client hands it over (for tests and
  // replays as well): RTCM 3 bytes after the caster's reply line
  void InputOutsideBytes(utils::ByteSpan buf);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  const std::weak_ptr<BackendGridHost> owner_;
};

using BackendGridPtr = std::shared_ptr<BackendProcGridPojo>;

}  // namespace qrvcomm
