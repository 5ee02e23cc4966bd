#pragma once
// One reference site of the VRS network: identity, its ITRF2014 position and
// the positions and offsets of three further frames, antenna, receiver,
// region, connection string and last receipt time. Owned by the site
// registry; every reader holds the same record. A record guards its fields
// with a lock of its own, so readers on other tasks see whole values while
// the registry's reload task writes.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "MyProj/wrapper/SuperValue.h"
#include "utils/BytesBuilder.h"
#include "utils/TimeUtils.h"

namespace qrvcomm {

class PlgQrvVrsSite;

// frame flags of the VRS service
inline constexpr int kFrameUnknown = 0, kFrameCGCS2000 = 1, kFrameWGS84 = 2, kFrameITRF2008 = 3, kFrameITRF2014 = 4;

using Xyz3 = std::array<double, 3>;

// station id of a virtual station (0..1023)
uint16_t MakeStaId(double lng, double lat);

struct VrsPack {
  uint32_t RequestVrsID = 0;
  std::string RtcmBuf;
  std::string MainSiteID;
  uint32_t MainSiteDis = 0;  // millimetres
  std::string SiteID_0, SiteID_1;
  uint8_t SysN = 0;
  uint8_t GpsN = 0, GloN = 0, GalN = 0, QzsN = 0, SbaN = 0, Bd2N = 0, Bd3N = 0;
  std::string String() const;
};

class QrvVrsSitePojo {
 public:
  QrvVrsSitePojo(std::weak_ptr<PlgQrvVrsSite> owner, std::string id);

  // changes; each returns whether something changed
  bool SetXyz(double x, double y, double z);
  bool SetXyzStr(std::string_view text);
  bool SetItrf2008Xyz(std::string_view text);
  bool SetWgs84Xyz(std::string_view text);
  bool SetCgcs2000Xyz(std::string_view text);
  bool SetOffsetItrf2008(std::string_view text);
  bool SetOffsetWgs84(std::string_view text);
  bool SetOffsetCGCS2000(std::string_view text);
  bool SetConnString(const std::string& s);
  bool SetReceiver(const std::string& s);
  bool SetAnttype(const std::string& s);
  bool SetRegion(const std::string& s);
  bool SetSitetype(int8_t v);
  bool SetQua(int8_t v);
  void SetDelaySecs(double secs);
  void SetLastRecv(const utils::Time& t);
  bool UnPack(const wrapper::SuperValue& obj);
  void UnPackRecvDelay(const wrapper::SuperValue& obj);
  // counts one change and returns the new count
  int32_t IncChangeCnt();

  // conversions of a point given in the frame of srcFlag
  Xyz3 OffsetCGCS2000(int srcFlag, double x, double y, double z) const;
  Xyz3 OffsetWgs84(int srcFlag, double x, double y, double z) const;
  Xyz3 OffsetItrf2008(int srcFlag, double x, double y, double z) const;
  Xyz3 OffsetItrf2014(int srcFlag, double x, double y, double z) const;
  // by target flag (1 CGCS2000, 2 WGS84, 3 ITRF2008, 4 ITRF2014; others: unchanged)
  Xyz3 ConvertTo(int dstFlag, int srcFlag, double x, double y, double z) const;

  Xyz3 ITRF2014Xyz() const;
  Xyz3 ITRF2008Xyz() const;
  Xyz3 WGS84Xyz() const;
  Xyz3 CGCS2000Xyz() const;
  Xyz3 Itrf2008Offset() const;
  Xyz3 Wgs84Offset() const;
  Xyz3 Cgcs2000Offset() const;
  std::string ITRF2014XyzText(std::string_view sep) const;
  std::string ITRF2008XyzText(std::string_view sep) const;
  std::string WGS84XyzText(std::string_view sep) const;
  std::string CGCS2000XyzText(std::string_view sep) const;
  std::string OffsetItrf2008Text() const;
  std::string OffsetWgs84Text() const;
  std::string OffsetCgcs2000Text() const;
  std::string StatusString() const;
  // longitude, latitude, height
  Xyz3 LBH() const;
  const std::string& GetId() const { return id_; }
  std::string GetRegion() const;
  std::string GetConnString() const;
  std::string GetAnttype() const;
  std::string GetReceiver() const;
  int8_t PosiQua() const;
  int8_t Sitetype() const;
  int32_t ChangeCnt() const;
  utils::Time LastRecvT() const;
  utils::Time XyzUptime() const;
  utils::Time UptimePosi() const;
  void SetUptimePosi(const utils::Time& t);
  bool CheckOnline(utils::Duration window) const;
  double CalcuDis(double lat, double lng, double h) const;
  double CalcuDisByPojo(const QrvVrsSitePojo& o) const;
  bool CompareItrfXyz(const QrvVrsSitePojo& o) const;
  void Pack(wrapper::SuperValue& obj, int withDelay = 0) const;
  void PackRecvDelay(wrapper::SuperValue& obj) const;
  void PackRecvDelayEx(std::string& out, char sep) const;

  // registry's mark inside one reload pass
  int8_t Loadflag = 0;

 private:
  struct Frame {
    Xyz3 pos{0, 0, 0}, off{0, 0, 0};
  };
  bool setFrameXyz(Frame& f, std::string_view name, std::string_view text);
  bool setFrameOffset(Frame& f, std::string_view name, std::string_view text);
  Xyz3 offsetTo(const Frame* dst, int srcFlag, double x, double y, double z) const;
  const Frame* frameOf(int flag) const;
  int64_t recvDelayMs() const;
  void info(const std::string& text) const;
  void warn(const std::string& text) const;
  void logOnly(const std::string& text) const;

  std::weak_ptr<PlgQrvVrsSite> owner_;
  const std::string id_;
  mutable std::mutex mu_;
  double x_ = 0, y_ = 0, z_ = 0, b_ = 0, l_ = 0, h_ = 0;
  int8_t sitetype_ = 0, qua_ = 0;
  Frame itrf2008_, wgs84_, cgcs2000_;
  std::string region_, anttype_, receiver_, connstring_;
  utils::Time last_recv_gnss_t_, uptime_posi_, xyzUptime_;
  int32_t changecnt_ = 0;
};

using SitePtr = std::shared_ptr<QrvVrsSitePojo>;

// A point's conversion into frame dstFlag by the site's offsets (the point's
// own frame is the call's first argument); none without a site or for a
// frame that has no offsets.
using SiteOffsetFunc = std::function<Xyz3(int srcFlag, double x, double y, double z)>;
SiteOffsetFunc OffsetFuncTo(const SitePtr& site, int dstFlag);

// "%.4f %.4f %.4f" (separator given)
std::string Xyz3Text(const Xyz3& v, std::string_view sep = " ");

}  // namespace qrvcomm
