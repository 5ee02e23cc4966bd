#pragma once
// Hemisphere "$BIN" frames and bin16 observation pages built from the
// format's field layout, for tests, fuzz seeds and benchmarks. Standard
// library only, so any test tree can include it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hemifix {

// one receiver channel, in the units the receiver measures
struct Chan {
  int hemiSys = 0;  // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS, 4 QZSS
  int sat = 0;      // as transmitted (GPS 120 is SBAS 20)
  int code = 0;     // Hemisphere signal code
  bool pflag = false;
  double pr = 0;       // m
  double phase = 0;    // cycles, whole; sent modulo 8192
  double doppler = 0;  // Hz
  int amp = 0;         // amplitude, 12 bits
  double track = 0;    // s, up to 51 s
};

struct Page {
  double tow = 0;
  int week = 0;
  int pages = 1;
  int page = 0;
  std::vector<Chan> chans;  // at most 16
};

inline void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

inline uint16_t DataSum(const std::vector<uint8_t>& data) {
  uint32_t s = 0;
  for (uint8_t c : data) s += c;
  return uint16_t(s);
}

// "$BIN", id, length, data, sum of the data, CR LF
inline std::vector<uint8_t> Frame(uint16_t id, const std::vector<uint8_t>& data, bool goodSum = true) {
  std::vector<uint8_t> f(data.size() + 12);
  std::memcpy(f.data(), "$BIN", 4);
  PutLe(f, 4, id, 2);
  PutLe(f, 6, data.size(), 2);
  std::copy(data.begin(), data.end(), f.begin() + 8);  // memcpy with an empty vector's null data is undefined
  PutLe(f, 8 + data.size(), uint16_t(DataSum(data) + (goodSum ? 0 : 1)), 2);
  f[10 + data.size()] = '\r';
  f[11 + data.size()] = '\n';
  return f;
}

// the 312 data bytes of a bin16 page (frame offsets less 8)
inline std::vector<uint8_t> Bin16Data(const Page& p) {
  std::vector<uint8_t> d(312, 0);
  uint64_t tow;
  std::memcpy(&tow, &p.tow, 8);
  PutLe(d, 0, tow, 8);
  PutLe(d, 8, uint64_t(p.week), 2);
  PutLe(d, 12, (uint64_t(p.pages & 0x3F) << 16) | (uint64_t(p.page & 0x3F) << 22), 4);
  for (size_t i = 0; i < p.chans.size() && i < 16; ++i) {
    const Chan& c = p.chans[i];
    // pseudorange: 256 m steps in the satellite word, 1/256 m below
    // a range below zero (a page made for a time before the channels' own) has no field value
    const double pr = std::max(c.pr, 0.0);
    uint64_t hi = uint64_t(std::floor(pr / 256.0));
    uint64_t lo = uint64_t(std::llround((pr - double(hi) * 256.0) * 256.0));
    if (lo > 0xFFFF) {
      lo = 0;
      ++hi;
    }
    // phase modulo 8192 cycles: 64-cycle steps and 1/1024 cycle below
    double f = std::fmod(c.phase, 8192.0);
    if (f < 0) f += 8192.0;
    uint64_t fhi = uint64_t(std::floor(f / 64.0));
    uint64_t flo = uint64_t(std::llround((f - double(fhi) * 64.0) * 1024.0));
    if (flo > 0xFFFF) {
      flo = 0;
      ++fhi;
    }
    fhi &= 0x7F;
    const uint64_t mag = uint64_t(std::llround(std::fabs(c.doppler) * 512.0)) & 0x7FFFFF;
    double t = c.track;
    uint32_t over = 0;
    if (t >= 25.5) {
      over = 1;
      t -= 25.5;
    }
    const uint64_t amp = uint64_t(c.amp & 0xFFF) | (uint64_t(over) << 15) | (uint64_t(std::llround(t * 10) & 0xFF) << 16);
    const uint64_t dop = (mag << 1) | (uint64_t(c.doppler > 0) << 24) | (fhi << 25);
    const uint64_t rng = lo | (flo << 16);
    PutLe(d, 24 + 12 * i, amp, 4);
    PutLe(d, 28 + 12 * i, dop, 4);
    PutLe(d, 32 + 12 * i, rng, 4);
    PutLe(d, 216 + 4 * i, uint64_t(c.sat & 0xFF) | (hi << 13), 4);
    PutLe(d, 280 + 2 * i, uint64_t(c.hemiSys & 0xF) | (uint64_t(c.code & 0xF) << 4) | (uint64_t(c.pflag) << 13), 2);
  }
  return d;
}

inline std::vector<uint8_t> Bin16(const Page& p, bool goodSum = true) { return Frame(16, Bin16Data(p), goodSum); }

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& b) { to.insert(to.end(), b.begin(), b.end()); }

// carrier wavelengths of the bands the fixtures use
inline constexpr double kC = 299792458.0;
inline double WlL1() { return kC / 1575.42e6; }
inline double WlL2() { return kC / 1227.60e6; }
inline double WlE5a() { return kC / 1176.45e6; }
inline double WlB1I() { return kC / 1561.098e6; }
inline double WlB3I() { return kC / 1268.52e6; }

// A plausible multi-system epoch: GPS L1/L2, Galileo E1/E5a, BDS B1I/B3I,
// ranges and phases moving with the seconds since the start.
inline Page SampleEpoch(double tow, int week, int sec, int pages = 1, int page = 0) {
  Page p;
  p.tow = tow;
  p.week = week;
  p.pages = pages;
  p.page = page;
  struct Sat {
    int sys, sat, code;
    double wl;
  };
  const Sat sats[] = {{0, 5, 0, WlL1()},  {0, 5, 1, WlL2()},  {0, 12, 0, WlL1()},  {0, 12, 1, WlL2()},
                      {2, 7, 0, WlL1()},  {2, 7, 1, WlE5a()}, {3, 14, 0, WlB1I()}, {3, 14, 2, WlB3I()}};
  int k = 0;
  for (const Sat& s : sats) {
    Chan c;
    c.hemiSys = s.sys;
    c.sat = s.sat + 2 * page;
    c.code = s.code;
    c.pr = 21000000.0 + 1000.0 * s.sat + 120.25 * sec + page * 3000.0;
    c.phase = c.pr / s.wl + 1234.5 + 0.25 * k;
    c.doppler = -630.5 + 10 * k;
    c.amp = 900 + 10 * k;
    c.track = std::fmod(10.0 + sec * 0.1, 50.0);
    p.chans.push_back(c);
    ++k;
  }
  return p;
}

}  // namespace hemifix
