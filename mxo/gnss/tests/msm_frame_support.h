#pragma once
// A small MSM4/5/7 and 1004 frame writer for the tests, written field by field
// from the published message layouts (not from the library's encoders).
#include <cmath>
#include <cstdint>
#include <vector>

#include "gnss/GnssTypes.h"
#include "gnss_test_support.h"
#include "utils/Bits.h"

namespace gnsstest {

class BitWriter {
 public:
  void Put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(uint8_t(v >> i & 1u));
  }
  void PutS(int64_t v, int n) { Put(uint64_t(v) & ((n == 64) ? ~0ull : ((1ull << n) - 1)), n); }
  size_t Size() const { return bits_.size(); }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) b[i / 8] |= uint8_t(0x80 >> (i % 8));
    return b;
  }

 private:
  std::vector<uint8_t> bits_;
};

// raw field values of one MSM; per-satellite lists have SatN entries, per-cell
// lists CellN entries
struct MsmFields {
  int kind = 4;  // 4, 5 or 7
  int msgId = 1074;
  int sta = 0;
  uint32_t epoch = 0;  // the 30-bit epoch field as sent
  int sync = 0, iods = 0, reserved = 0, clk = 0, ext = 0, smooth = 0, smint = 0;
  std::vector<int> sats, sigs;
  std::vector<int> cells;  // SatN x SigN, satellite-major
  std::vector<int64_t> roughMs, exInfo, roughMod, rate;
  std::vector<int64_t> pr, ph, lock, half, cnr, rr;
};

inline std::vector<uint8_t> MsmBody(const MsmFields& f) {
  BitWriter w;
  w.Put(uint64_t(f.msgId), 12);
  w.Put(uint64_t(f.sta), 12);
  w.Put(f.epoch, 30);
  w.Put(uint64_t(f.sync), 1);
  w.Put(uint64_t(f.iods), 3);
  w.Put(uint64_t(f.reserved), 7);
  w.Put(uint64_t(f.clk), 2);
  w.Put(uint64_t(f.ext), 2);
  w.Put(uint64_t(f.smooth), 1);
  w.Put(uint64_t(f.smint), 3);
  uint64_t satMask = 0;
  for (int s : f.sats) satMask |= 1ull << (64 - s);
  uint32_t sigMask = 0;
  for (int g : f.sigs) sigMask |= 1u << (32 - g);
  w.Put(satMask, 64);
  w.Put(sigMask, 32);
  for (int c : f.cells) w.Put(uint64_t(c), 1);
  const bool x = f.kind != 4;
  const bool m7 = f.kind == 7;
  for (auto v : f.roughMs) w.Put(uint64_t(v), 8);
  if (x)
    for (auto v : f.exInfo) w.Put(uint64_t(v), 4);
  for (auto v : f.roughMod) w.Put(uint64_t(v), 10);
  if (x)
    for (auto v : f.rate) w.PutS(v, 14);
  for (auto v : f.pr) w.PutS(v, m7 ? 20 : 15);
  for (auto v : f.ph) w.PutS(v, m7 ? 24 : 22);
  for (auto v : f.lock) w.Put(uint64_t(v), m7 ? 10 : 4);
  for (auto v : f.half) w.Put(uint64_t(v), 1);
  for (auto v : f.cnr) w.Put(uint64_t(v), m7 ? 10 : 6);
  if (x)
    for (auto v : f.rr) w.PutS(v, 15);
  return w.Bytes();
}

inline std::vector<uint8_t> MsmFrame(const MsmFields& f) { return Frame(MsmBody(f)); }

// an MSM7 of one satellite with the given signals, each cell with a value (a
// GLONASS satellite on channel +1)
inline std::vector<uint8_t> OneSatMsm7(int msgId, uint32_t tow, int sat, const std::vector<int>& sigs, bool more) {
  MsmFields f;
  f.kind = 7;
  f.msgId = msgId;
  f.epoch = tow;
  f.sync = more ? 1 : 0;
  f.sats = {sat};
  f.sigs = sigs;
  f.cells.assign(sigs.size(), 1);
  f.roughMs = {72};
  f.exInfo = {8};
  f.roughMod = {100};
  f.rate = {0};
  for (size_t k = 0; k < sigs.size(); ++k) {
    f.pr.push_back(1000 + int64_t(k));
    f.ph.push_back(2000 + int64_t(k));
    f.lock.push_back(500);
    f.half.push_back(0);
    f.cnr.push_back(700);
    f.rr.push_back(0);
  }
  return MsmFrame(f);
}

// One observed signal in physical units, turned into MSM fields.
struct PhysObs {
  double range;      // m
  double phaseM;     // carrier phase times wavelength, m
  double rangeRate;  // m/s
};

constexpr double kCms = 299792.458;

// splits a satellite's range into rough fields (whole ms, 1/1024 ms)
inline void RoughOf(double range, int64_t& ms, int64_t& mod) {
  double r = std::floor(range / kCms * 1024.0);
  ms = int64_t(r) / 1024;
  mod = int64_t(r) % 1024;
}
inline double RoughMetres(int64_t ms, int64_t mod) { return (double(ms) + double(mod) / 1024.0) * kCms; }

}  // namespace gnsstest
