#pragma once
// The GNSS vocabulary of the service host: system codes, satellite code
// texts, MSM signal ids with their RINEX codes and bands, carrier
// wavelengths, GPS week arithmetic and the RINEX number fields.
//
// Times are readings of the GNSS time scale itself: nothing here shifts a
// GPS time by leap seconds.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace gnss {

using utils::Time;

inline constexpr uint8_t SYS_NONE = 0;
inline constexpr uint8_t SYS_BDS = 1;
inline constexpr uint8_t SYS_GLO = 2;
inline constexpr uint8_t SYS_GAL = 3;
inline constexpr uint8_t SYS_QZS = 4;
inline constexpr uint8_t SYS_GPS = 5;
inline constexpr uint8_t SYS_SBS = 6;
inline constexpr uint8_t SYS_W = 7;  // the seventh slot

// letters and names indexed by system code 0..7
extern const char* const NaviSysLetters[8];
extern const char* const NaviSysNames[8];
std::string_view SysLetter(uint8_t sys);
std::string_view SysName(uint8_t sys);

// system of an MSM message number (1071..1127), 0 for any other number
uint8_t GetNaviSysByMsmId(int msgId);

// RINEX code (band digit and attribute) of an MSM signal id 1..32; empty when none
std::string_view GetSignalCode(uint8_t sys, uint8_t sigId);
uint8_t SigRinexID2SigV(uint8_t sys, std::string_view code);
std::vector<uint8_t> ParseSigCodeText(uint8_t sys, std::string_view text, std::string_view sep);
std::string_view SigiBrandID(uint8_t sys, uint8_t sigId);

utils::Error CheckSatIdInvalid(int satId, uint8_t sys);
std::string GetPrnStrCode(int satId, uint8_t sys);

struct GnssObsSign {
  uint8_t NaviSys = 0;
  uint8_t SatId = 0;
  std::string SigId;
  double PsRng = 0;
  double PhRng = 0;
  uint8_t HalfAmb = 0;
  uint16_t LkT = 0;
  double Doppler = 0;
  float Cnr = 0;
  std::string PrnId() const { return GetPrnStrCode(SatId, NaviSys); }
};

inline constexpr double CLIGHT = 299792458.0;
inline constexpr double FREQ_L1 = 1575.42e6, FREQ_L2 = 1227.60e6, FREQ_L5 = 1176.45e6;
inline constexpr double FREQ_B1I = 1561.098e6, FREQ_B2I = 1207.14e6, FREQ_B3I = 1268.52e6;
inline constexpr double FREQ_E6 = 1278.75e6, FREQ_E5AB = 1191.795e6;

// GLONASS frequency channel of a slot 1..26; false for slots without one
bool GloChannel(int satId, int& channel);
// band numbers as the observation models number them
double GetWaveLength(uint8_t sys, int band, int satId);
// by MSM signal id (GLONASS: the nominal channel of the slot)
double SigWaveLen(uint8_t sys, uint8_t sigId, int satId);
// a GLONASS MSM signal's wavelength for a frequency channel; 0 for signals
// that are not on G1 or G2
double GloSigWaveLen(uint8_t sigId, int channel);

// week origins, 00:00:00 UTC
const Time& GpsT0();
const Time& BdsT0();
const Time& GalT0();
inline constexpr int64_t WEEK_SECS = 604800;
inline constexpr int GPS_UTC_SECS = 18;  // GPS time minus UTC
inline constexpr int BDS_GPS_SECS = 14;  // GPS time minus BDS time

// GPS time minus UTC in whole seconds at a GPS time (zero: now): the leap
// seconds up to the last one announced. GLONASS epochs run on UTC + 3 h.
int GpsUtcSecsAt(const Time& gps);
// The same at a UTC time: the value in force on that UTC date and second
// (a GLONASS epoch gives UTC; its GPS time is UTC plus this).
int GpsUtcSecsOfUtc(const Time& utc);
// Whether the leap-second table is known to hold at a GPS time: up to the
// expiry of the IERS list it was last checked against (2026-06-28 UTC);
// after it the last value is a guess that a station's 1013 may correct.
bool LeapTableCovers(const Time& gps);
// GPS ms of week of a GLONASS MSM epoch (day of week, ms of Moscow day) for
// that many leap seconds; a day of 7 (unknown) takes the day nearest nearTowMs
uint32_t GloMsmTowToGps(uint8_t day, uint32_t todMs, int leapSecs, uint32_t nearTowMs = 0);
// GPS ms of week of a BeiDou MSM epoch field: BDS time plus 14 s. In the 14 s
// after a GPS week starts some encoders send the BDS time of week as a
// negative number in the 30 bits; it is read as such.
uint32_t BdsMsmTowToGps(uint32_t field);

// whether an epoch at ms (GPS) lies on the grid of an output interval in
// seconds (0 or less: every epoch); receivers that steer their clock tag
// their epochs a millisecond or so off the second, so a few ms either side count
inline constexpr int64_t OUTPUT_GRID_TOLERANCE_MS = 5;
bool OnOutputGrid(int64_t ms, int64_t intervalSecs);

// (week, seconds of week); ToGPSTime takes the zero time as now
std::pair<int, double> ToGPSTime(const Time& t);
std::pair<int, double> DecodeGpsTime(const Time& t);
std::pair<int, double> Time2GpsT(const Time& t);
Time Gpst2Time(int week, double sow);
Time GPSToUtcTime(uint32_t week, double sow);

// a (possibly 10-bit) GPS week moved into the 1024-week cycle nearest the reference
int AdjGpsWeek(int week, const Time& ref);
// t moved by whole 1024-week cycles into the one nearest ref: the date of a
// 10-bit GPS week whose cycle ref chooses
Time NearestGpsWeekCycle(const Time& t, const Time& ref);
// a broadcast week completed, and the time of (week, sow) on that system's
// scale: BDS to the 8192-week cycle nearest the reference; GPS and QZSS to the
// 1024-week cycle nearest it that has begun by the clock's next week; the
// 12-bit Galileo week whole (GPS week = Galileo week + 1024) unless that lies
// beyond the clock's next week (a GPS week sent in the field: as for GPS)
std::pair<int, Time> AdjustWeekTime(uint32_t week, uint8_t sys, const Time& ref, double sow);

// host clock minus GPS time of received streams, measured; 0 = not measured
extern std::atomic<double> GpstDelaySecs;
Time GetNowGPST();
double RTKGPSDelaySecs(const Time& t);
double GpsTimeDelaySecs(const Time& t);

std::string RinexFormatFloat(double x);
std::string RinexFormatFloatEx(double x);

int ItrfText2Flag(std::string_view text);
std::string_view ItrfFlagName(int flag);

}  // namespace gnss
