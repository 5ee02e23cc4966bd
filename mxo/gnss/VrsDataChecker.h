#pragma once
// Watches one RTCM 3 stream of a virtual reference station as a rover would
// get it and reports late data, repeated or missing epochs, frozen
// observations, CRC failures, station id or position changes, missing
// systems or BDS-3 frequencies and a station too far from the rover.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/GnssStation.h"
#include "utils/Any.h"
#include "utils/BytesBuilder.h"

namespace gnss {

class VrsDataChecker {
 public:
  std::string Id;
  std::function<void(uint8_t abnormal)> OnAfterCheckEpoch;
  // a format text and its arguments; the process logger's warnings when empty
  std::function<void(const std::string& fmt, const std::vector<utils::Any>& args)> OnOutputMsg;
  uint8_t Bd3_check = 0, Qzs_check = 0, Glo_check = 0, Gal_check = 0, B1c_check = 0, B2a_check = 0;
  uint8_t bd3_flag = 0, glo_flag = 0, gal_flag = 0, gps_flag = 0, bd2_flag = 0, qzs_flag = 0, b2a_flag = 0,
          b1c_flag = 0;
  Time StartGpsTime;
  // the clock of the distance-warning pause; replaceable for tests
  std::function<Time()> NowFunc = [] { return Time::Now(); };
  double RoverB = 0, RoverL = 0, RoverH = 0;

  void InputRtcmBuf(utils::ByteSpan b);
  int TidyAbnormal(utils::BytesBuilder& out);
  std::string AbnormalStatus();
  std::string RtcmInfo() const { return rtcmInfo; }
  uint16_t StationID() const { return stationID; }
  double RtcmDelaySecs() const;
  std::tuple<double, double, double> BaseSiteBlh() const;
  std::string BaseSiteXyz() const;
  double BaseSiteDis(double lat, double lng) const;
  int EpochAbnormalCount() const { return epochAbnormalCnt; }
  int StationChangeCount() const { return sta1005ChangCnt; }
  double Distance() const { return dis; }

 private:
  void onEpoch(GnssSVEpoch& e);
  bool onFrame(uint16_t msgId, utils::ByteSpan frame);
  void setPresence(const GnssSVEpoch& e);
  int anomalyCheck(std::string& out) const;
  void output(const std::string& fmt, const std::vector<utils::Any>& args);

  std::unique_ptr<GnssSVEpochRtcmDecoder> epochDe;
  std::unique_ptr<GnssSVEpoch> lastEpoch;
  Time lastEpochT;
  uint32_t lastEpochTOW = 0;
  uint16_t stationID = 0;
  std::optional<GnssStation> sta1005;
  Time disLastWarnT;
  std::string rtcmInfo;
  int epochAbnormalCnt = 0;
  int sta1005ChangCnt = 0;
  double dis = 0;
};

}  // namespace gnss
