#pragma once
// NMEA 0183 GGA sentences: one sentence held as its text fields, the
// assembly of sentences from a byte stream with the checksum test, and the
// degree texts NMEA and the account services write.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "gis/Geo.h"
#include "utils/Bits.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"
#include "utils/TimeUtils.h"

namespace gis {

class NMEA {
 public:
  std::string Type, UTCStr, B, DirB, L, DirL, Quality, NumberOfSVs, HDOP, Height, HeightU, HeightGeoid,
      HeightGeoidU, DGPSAge, SiteNo;
  std::string CRCCode;
  std::string NMEAStr;
  bool IsOK = false;

  // 0, or -1 for a text that is not a sentence of at least 15 fields
  int ParseText(std::string_view text);
  std::string Encode();
  utils::Bytes EncodeBuf();
  void InitNMEA0183();
  NMEA Clone();
  void CheckLngLatDDMM();

  // the sentence's time of day on the UTC date that puts it nearest to ref
  // (now): a sentence of 23:59:59 read just after midnight is of the day before
  std::pair<utils::Time, utils::Error> GetTime() const;
  std::pair<utils::Time, utils::Error> GetTime(const utils::Time& ref) const;
  void SetTime(const utils::Time& t);
  void UpdateUTCTime() { SetTime(utils::Time::Now()); }

  double GetLat() const;
  double GetLng() const;
  double GetHeight() const;
  // longitude, latitude, height
  Xyz GetPosi() const;
  Llh GetPosiBLH() const;
  Xyz GetEcefXyz() const;
  void SetLat(double deg);
  void SetLng(double deg);
  void SetHeight(double m);
  void OffsetLat(double m);
  void OffsetLng(double m);
  void OffsetLatRand(double rangeM);
  void OffsetLngRand(double rangeM);
  void OffsetHeightRand(double rangeM);
};

class NmeaDecoder {
 public:
  // 1 collecting, 0 a sentence was just completed, -1 rejected
  int decodeState = 1;
  int starIdx = 0;
  utils::BytesBuilder cache;
  std::string LastNmeaText;
  std::function<void(NmeaDecoder&, const std::string&)> OnNmea;

  void Reset();
  // 1 a sentence completed, 0 more needed, -1 a run too long without "*"
  int InputByte(uint8_t b);
  int InputBuf(utils::ByteSpan buf);
  int InputText(std::string_view s) { return InputBuf(utils::AsBytes(s)); }
  std::string GetNMEAText() const { return cache.String(); }
  utils::ByteSpan CacheBuf() const { return cache.Bytes(); }
  bool CheckIsGGA() const;
  bool CheckValid() const;
  bool CheckValid2() const;
  void Repair();
};

uint8_t CRC(utils::ByteSpan b);
bool CheckIsNmea(utils::ByteSpan b);
std::string Deg2DDMM(double deg);
std::string Deg2DDMMSS(std::string_view negSuffix, std::string_view posSuffix, double deg);
double DDMMSS2Deg(std::string_view text);

}  // namespace gis
