#pragma once
// One broadcast ephemeris of one satellite decoded from an RTCM 3 message
// (1019, 1020, 1042, 1044, 1045, 1046) or one of the BDS messages 28, 29 and
// 30, with its week and reference epoch completed against a reference time,
// its repeat key and its RINEX 3 navigation record text.
//
// Angles are radians, times seconds, distances metres. Epochs are held in the
// system's own time scale (GPS time for GPS, QZSS, Galileo and GLONASS, BDT
// for BDS); the zero time means unset.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gnss/GnssTypes.h"
#include "gnss/Rtcm3Bits.h"
#include "utils/Bits.h"
#include "utils/Error.h"

namespace gnss {

// semicircles to radians in every ephemeris decoder
inline constexpr double EPH_PI = 3.1415926535898;

struct RtcmEph {
  uint8_t Sys = 0;
  int64_t startBitN = 24;
  utils::Time RefUtcTime;
  utils::Time Time;
  utils::Time TimeTof;
  uint16_t MsgId = 0;
  uint8_t Satid = 0;
  int8_t SISAIoe = 0;
  int8_t SISAIocb = 0;
  uint8_t SISAIoc1 = 0;
  uint8_t SISAIoc2 = 0;
  uint32_t Week = 0;
  uint8_t SatType = 0;
  uint16_t IODnav = 0;
  uint16_t Iode = 0;
  double Sva = 0;
  uint8_t CodeType = 0;
  double Aode = 0;
  double Aodc = 0;
  double Idot = 0;
  double Toc = 0;
  double F2 = 0, F1 = 0, F0 = 0;
  uint16_t Iodc = 0;
  double Crs = 0;
  double Del_n0 = 0;
  double Del_n0_dot = 0;
  double M0 = 0;
  double Cuc = 0;
  double E = 0;
  double Cus = 0;
  double DelA = 0;
  double A = 0;
  double Adot = 0;
  double Toe = 0;
  double Cic = 0;
  double OMG0 = 0;
  double Cis = 0;
  double I0 = 0;
  double I0_DOT = 0;
  double Crc = 0;
  double OmgSmall = 0;
  double Omg = 0;
  double OMG_Dot = 0;
  double TGD1 = 0, TGD2 = 0;
  double Isc_0 = 0, Isc_1 = 0, Isc_2 = 0, Isc_3 = 0, Isc_4 = 0;
  uint8_t Svh = 0;
  uint8_t Svh_1 = 0;
  uint8_t Dvs_0 = 0, Dvs_1 = 0;
  uint8_t DIF = 0, SIF = 0, AIF = 0;
  uint8_t SISMA = 0;
  uint32_t Top = 0;
  uint8_t PFlag = 0;
  uint8_t Fit = 0;
  int8_t Frqsn = 0;
  uint32_t TK = 0;
  std::array<double, 3> Vel{0, 0, 0}, Pos{0, 0, 0}, Acc{0, 0, 0};
  double Gamn = 0;
  double Taun = 0;
  uint8_t En = 0;
  // GLONASS 1020: the Moscow day within the four-year interval (1..1461) and
  // the interval (1..31, from 1996); 0 when the message does not carry them
  uint16_t NT = 0;
  uint8_t N4 = 0;
  uint8_t msgver = 0;
  std::vector<uint8_t> debugRawBuf;

  // Each decodes the message starting at startBitN of the whole frame buffer:
  // 1 on success (startBitN advanced past the message), -1 on failure.
  int Decode1019(utils::ByteSpan buf);
  int DecodeQZSS1044(utils::ByteSpan buf);
  int DecodeGAL1045_1046(utils::ByteSpan buf);
  int Decode1020(utils::ByteSpan buf);
  int Decode1042(utils::ByteSpan buf);
  int Decode28(utils::ByteSpan buf);
  int Decode29(utils::ByteSpan buf);
  int Decode29Old(utils::ByteSpan buf);
  int Decode30(utils::ByteSpan buf);

  // completes Week and Time (GLONASS: TimeTof and Toe too); once per record.
  // RefUtcTime is the time the message came with (unset: now): toc and toe
  // lie within half a week of it (GLONASS: tk and tb within half a day).
  void DecodeEphTime();
  // whether DecodeEphTime took the date from the message alone (a whole
  // Galileo week, a BDS week, GLONASS NT and N4), not from the reference
  bool OwnDate = false;
  std::string MakeUUID() const;
  // 0 other satellite, 2 the other record is newer, 1 otherwise
  int CompareLatest(const RtcmEph& o) const;
  std::string GetPrnStrCode() const { return gnss::GetPrnStrCode(Satid, Sys); }
  utils::Error CheckSatIdInvalid() const { return gnss::CheckSatIdInvalid(Satid, Sys); }
  void SetDecodeStartBitN(int64_t n) { startBitN = n; }

  // RINEX 3 navigation record text; empty for systems without one
  std::string GetRinexStr() const;
  std::string GetRinexGPSFmtStr() const;
  std::string GetRinexQZSSFmtStr() const;
  std::string GetRinexGALFmtStr() const;
  std::string GetRinexGLOFmtStr() const;
  // kind 0 serves 1042 and 28, kinds 1 to 4 the records of 29 and 30
  std::string GetRinexBDFmtStr(int kind) const;

 private:
  std::string gpsLikeText(bool qzss) const;
};

// GPS/QZSS accuracy index N in metres
double UraIndexToMetres(int n);
// BDS URA index of 1042 and 28 in metres
double BdsUraIndexToMetres(int n);

}  // namespace gnss
