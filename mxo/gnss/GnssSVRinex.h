#pragma once
// Per-satellite epochs to RINEX 3.04 mixed observation text. The header
// lists every system's observation types and the station's records before
// the first epoch line, so the first epochs are cached while their signal
// codes and the stream's station messages are collected; the text goes to
// the owner's callback, which also asks for the header.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/RinexObsHeader.h"

namespace gnss {

// The pieces both observation writers share, so that their files agree.
// The whole header: code lists, station records from the stream (may be
// null), MARKER NAME when the stream names no station, TIME OF FIRST OBS
// unless zero.
std::string RinexObsHeaderText(const RinexHeaderEx* codes, const GnssSVStreamInfo* stream, const std::string& marker,
                               const Time& firstObs);

// Every record of a RINEX 3.04 mixed observation header, from the values a
// writer has; the one formatter of all observation writers.
struct RinexObsHeaderValues {
  std::string Program = "V52.RINEX.Ver 1.02", RunBy = "V52.RINEX";
  utils::Time Created;  // zero: now; printed in UTC
  bool CreatedAsIs = false;  // print Created even when zero (00010101 000000)
  std::string MarkerName, Observer, Agency;
  std::string ReceiverNo, ReceiverType, ReceiverVer, AntNumber, AntType;
  double X = 0, Y = 0, Z = 0, DeltaH = 0, DeltaE = 0, DeltaN = 0;
  std::string ObsTypeLines;         // the "SYS / # / OBS TYPES" records
  std::vector<uint8_t> TypeSystems;  // systems that have types, in header order
  Time FirstObs, LastObs;            // zero: no record
  const GnssSVStreamInfo* Stream = nullptr;  // GLONASS channels and biases
};
std::string RinexObsHeaderText(const RinexObsHeaderValues& v);
// the station values of a stream's records (marker: when the stream names no station)
RinexObsHeaderValues RinexObsHeaderValuesOf(const GnssSVStreamInfo& s, const std::string& marker);
// a RINEX 2.11 observation header; typeLines are its "# / TYPES OF OBSERV" records
std::string RinexObs2HeaderText(const RinexObsHeaderValues& v, const std::string& typeLines);
// the satellite code of a line
char* PutRinexSatCode(char* p, uint8_t sys, int sat);
// one observation code's C, L (with its loss-of-lock digit), D and S fields;
// 0 gives blanks. lastField moves past the last non-blank column.
char* PutRinexObsGroup(char* p, char*& lastField, double ps, double ph, int lli, double dop, double cnr);
// the epoch line ("> yyyy mm dd hh mm ss.sssssss  0 nn\n") into out (64 bytes); its length
// (zero2: the count with at least two digits, "  0 05", as the RTCM file writers print it)
size_t PutRinexEpochLine(char* out, const Time& t, size_t nsat, bool zero2 = false);
// whether a lock time fell between two epochs dt ms apart; res 0 (plain ms
// lock times) or the resolution of the indicator each came from
bool RinexLockLost(int64_t t0, int64_t r0, int64_t t1, int64_t r1, int64_t dt, bool plain);

class GnssSVRinex {
 public:
  // 0 or below: nothing seen; 1: collecting codes and caching; 2: header fixed
  int8_t decodestate = 0;
  Time StartTime_OBS;        // zero: no "TIME OF FIRST OBS" line
  int64_t FixInterval = 0;   // seconds; above 0 keeps whole multiples only
  int HeadCacheNum = 0;
  std::function<void(GnssSVEpoch& epoch, const std::string& text)> RinexOutputFn;
  std::function<void(RinexHeaderEx& header)> OnInitialFunc;
  // reference time to place an epoch whose week is unknown
  std::function<Time(GnssSVEpoch& epoch)> OnGetTimeFunc;
  // MARKER NAME when the stream names no station (e.g. the source file's name)
  std::string MarkerName;
  // epochs that carry stream info are held, beyond HeadCacheNum, until the
  // station records are known or the cache spans this many seconds
  int64_t HeadHoldSecs = 60;

  void InputEpoch(GnssSVEpoch& epoch);
  void ProcessCache();
  std::string GetRinexHeader() const;
  Time GetNow(GnssSVEpoch& epoch) const;
  const RinexHeaderEx* Header() const { return rinexHeader_.get(); }
  size_t CacheSize() const { return cache_ ? cache_->size() : 0; }

 private:
  // one header column: the model's signal id and its carrier wavelength
  // (0: GLONASS FDMA, taken per satellite from its channel)
  struct Column {
    uint8_t sig;
    double wl;
  };
  // lock state of one (system, satellite, signal) at its previous epoch
  struct Lock {
    int64_t t = 0;  // GPS ms
    int64_t lk = 0, res = 0;
    bool seen = false;
  };

  bool Passes(const GnssSVEpoch& e) const;
  void Collect(const GnssSVEpoch& e);
  bool HeaderReady(const GnssSVEpoch& last) const;
  void WriteEpoch(GnssSVEpoch& e);
  void WriteCache();
  void UpdateColumns();
  char* WriteSatellite(char* p, const GnssSVEpoch& e, const GnssSVObs& o, int64_t tms);
  // RINEX loss-of-lock bits of a cell; keeps the cell's lock state
  int LossOfLock(const GnssSVObs& o, int k, int64_t tms);

  std::unique_ptr<RinexHeaderEx> rinexHeader_;
  std::unique_ptr<std::vector<std::unique_ptr<GnssSVEpoch>>> cache_;
  std::shared_ptr<const GnssSVStreamInfo> stream_;  // the latest seen
  uint64_t gloSeen_ = 0;                            // GLONASS slots 1..64 observed
  std::array<std::vector<Column>, 8> cols_;
  std::vector<Lock> locks_;
  std::vector<char> buf_;  // the satellite lines of one epoch, reused
  std::string text_;
};

}  // namespace gnss
