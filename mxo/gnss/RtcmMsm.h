#pragma once
// One decoded RTCM 3 multiple signal message (MSM4, MSM5, MSM7, or the legacy
// GPS message 1004) with its values in metres, m/s and dB-Hz, and the
// per-satellite observation set (pseudorange, phase in cycles, Doppler in Hz).
//
// A value of 0 means "no value": a field that arrives as its invalid marker
// is stored as 0.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "gnss/GnssSVStreamInfo.h"
#include "gnss/GnssTypes.h"
#include "gnss/RtcmMsmHeader.h"
#include "utils/Bits.h"
#include "utils/BytesBuilder.h"
#include "utils/Error.h"

namespace gnss {

class RtcmRawMsm4;

// one satellite of a message; every list has one entry per signal position
struct Obs {
  std::string Prn;
  uint8_t PrnID = 0;
  std::vector<double> PseV;     // m
  std::vector<double> PhaV;     // fine phase-range as decoded, m
  std::vector<double> L;        // cycles
  std::vector<double> Doppler;  // Hz
  std::vector<double> Snr;      // dB-Hz
  std::vector<uint16_t> LTI;
  std::vector<uint8_t> HalfC;
  // RINEX loss-of-lock indicators by signal position, set by a writer that
  // follows the locks from epoch to epoch (empty: none did)
  std::vector<uint8_t> Lli;
  // bit by signal position: a phase left out, the satellite's GLONASS
  // frequency channel not known when the message was read
  uint32_t NoChannel = 0;
};

class RtcmMsm {
 public:
  std::shared_mutex procLocker;
  uint8_t Sys = 0;
  uint8_t Freq = 0;
  Time MsmTime;
  std::unique_ptr<RtcmMsmHeader> Header = std::make_unique<RtcmMsmHeader>();
  int64_t startBitN = 24;
  int MsmType = 0;  // 4, 5 or 7; 0 for 1004
  std::array<double, 64> RoughR{};   // per satellite, m
  std::array<uint8_t, 64> Ex{};      // per satellite
  std::array<double, 64> PhaRate{};  // per satellite, m/s
  std::vector<double> PseRV;         // per cell, m
  std::vector<double> PhaV;          // per cell, m
  std::vector<uint8_t> PseOk, PhaOk; // per cell: a fine value of 0 is valid, so validity is kept apart
  std::array<uint16_t, 64> LokT{};   // per cell, as sent (1004: on the MSM7 scale)
  std::array<uint8_t, 64> LegacyLokT{};  // per cell of a 1004: the 7-bit indicator as sent
  std::array<uint8_t, 64> Half{};    // per cell
  std::vector<double> Cnr;           // per cell, dB-Hz
  std::array<double, 64> PhaRR{};    // per cell, m/s
  std::array<uint8_t, 64> PhaRROk{}; // per cell: a fine rate of 0 is a rate too
  std::vector<std::unique_ptr<Obs>> ObsV;
  uint32_t Crc = 0;
  std::vector<uint8_t> RawBuf;
  utils::Error DecodeErr;
  std::function<void(uint8_t sys, uint8_t& sig)> OnSignal;

  // each decodes the message at startBitN of the frame; -1 on failure
  int64_t DecodeMsm4(utils::ByteSpan frame);
  int64_t DecodeMsm5(utils::ByteSpan frame);
  int64_t DecodeMsm7(utils::ByteSpan frame);  // success: the bit after the last field
  int64_t DecodeRTK1004(utils::ByteSpan frame);
  void DecodeHeader(utils::ByteSpan frame);
  void SetDecodeStartBitN(int64_t n) { startBitN = n; }
  // back to the state of a new message, keeping the memory of its lists
  // for the next decode (RtcmMsmPool)
  void Recycle();
  void SetSystem(uint8_t sys) {
    Sys = sys;
    Header->Sys = sys;
  }

  // builds ObsV once; returns the problem lines (empty when none). GLONASS
  // phases and Dopplers take a satellite's channel from the message (MSM5,
  // MSM7), else from channels (what the stream told); with channels given
  // and neither knowing it, they stay 0. Without channels: the nominal table.
  std::string ProcObs(const GnssSVStreamInfo* channels = nullptr);
  // lock time and its resolution (ms) of a cell, on the scale of its message
  std::pair<int64_t, int64_t> LockTimeRes(int cell) const;
  // builds an ObsV holding only signal strengths
  void Proc4SNR(const std::function<void(const std::string&)>& report);
  void ProcessSignal();
  // fine pseudoranges, fine phase-ranges and CNRs of satellite position p
  std::tuple<std::vector<double>, std::vector<double>, std::vector<double>> GetObsV(int p) const;
  std::vector<uint8_t> CheckAddSign(const std::vector<uint8_t>& sigs) const;
  utils::Error CheckSatIdsInvalid() const;
  void StatBySNR(std::map<uint8_t, std::map<uint8_t, int>>& stat, double threshold) const;
  void WriteSNR2Map(std::map<uint8_t, std::map<uint8_t, double>>& snr) const;

  // texts of the observation set (built before by ProcObs, or Proc4SNR for
  // the signal strengths); one line per satellite unless said otherwise
  void ToString(utils::BytesBuilder& b) const;
  std::string String();
  void ToBNCString(const std::string& station, utils::BytesBuilder& w) const;
  std::string DetailString() const;
  void WriteBrandSNR(utils::BytesBuilder& b) const;
  // one semicolon record of the message, no line end
  void WriteSimpleSNR(utils::BytesBuilder& b) const;
  // the satellite part of a semicolon record for the given signal ids
  void WriteSimpleSNREx(utils::BytesBuilder& b, const std::vector<uint8_t>& sigs) const;

  // the message body from the message number on, at bit `start` of a buffer
  // that is zero where the masks go; the bit after the last field, or -1
  int64_t EncodeMsm(utils::MutByteSpan buf, int64_t start) const;
  int64_t EncodeMsm4(utils::MutByteSpan buf, int64_t start) const;
  int64_t EncodeMsm7(utils::MutByteSpan buf, int64_t start) const;
  // satellite and cell values into a raw MSM4 whose header the caller sets
  void ToRawMsm4(RtcmRawMsm4& raw) const;

 private:
  // signal code for the texts: "NN" without a table, the id where the table has none
  std::string SigText(uint8_t sig) const;
  // lock-time indicator of a cell in the 4-bit form of MSM4
  uint16_t Lock4(int cell) const;
  // whether a cell's fine value was sent (a value of 0 may be one)
  bool PsValid(int cell) const;
  bool PhValid(int cell) const;
  // defined inline where the three decoders use it
  inline int64_t decodeBody(utils::ByteSpan frame, int kind);
  void resetValues();
  // how many leading entries of the per-satellite and per-cell arrays a
  // decode may have set since the last reset (all of them at first)
  size_t setSats_ = 64, setCells_ = 64;
  // satellites of an earlier decode, reused by ProcObs
  std::unique_ptr<Obs> takeObs();
  std::vector<std::unique_ptr<Obs>> spareObs_;
};

}  // namespace gnss
