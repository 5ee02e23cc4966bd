#pragma once
// Small fixtures cut from real RTCM 3 captures: the frames of a file (CRC
// checked), picked and edited field by field from the message layouts (the
// epoch time of an MSM, its satellite and signal masks), their CRC made
// again, and written out. Written here from the RTCM 3 layout, not from the
// code under test.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace capcut {

inline constexpr int64_t kWeekMs = 604800000;

struct Frame {
  std::vector<uint8_t> b;  // 0xD3, length, payload, CRC

  uint64_t Get(int64_t pos, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | ((b[size_t((pos + i) / 8)] >> (7 - (pos + i) % 8)) & 1u);
    return v;
  }
  void Set(int64_t pos, int n, uint64_t v) {
    for (int i = 0; i < n; ++i) {
      const size_t at = size_t((pos + i) / 8);
      const uint8_t bit = uint8_t(0x80u >> ((pos + i) % 8));
      if (v >> (n - 1 - i) & 1u) b[at] |= bit;
      else b[at] &= uint8_t(~bit);
    }
  }
  uint16_t Id() const { return uint16_t(Get(24, 12)); }
  size_t PayloadLen() const { return size_t(Get(14, 10)); }
};

inline uint32_t Crc24q(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint32_t(p[i]) << 16;
    for (int k = 0; k < 8; ++k) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}

inline void FixCrc(Frame& f) {
  const size_t n = f.PayloadLen() + 3;
  f.b.resize(n + 3);
  const uint32_t c = Crc24q(f.b.data(), n);
  f.b[n] = uint8_t(c >> 16);
  f.b[n + 1] = uint8_t(c >> 8);
  f.b[n + 2] = uint8_t(c);
}

// the frames of a file whose CRC holds, in order
inline std::vector<Frame> ReadFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Frame> out;
  for (size_t i = 0; i + 6 <= buf.size();) {
    if (buf[i] != 0xD3 || (buf[i + 1] & 0xFC)) {
      ++i;
      continue;
    }
    const size_t len = (size_t(buf[i + 1] & 3) << 8) | buf[i + 2];
    if (i + len + 6 > buf.size()) break;
    const uint32_t crc = (uint32_t(buf[i + len + 3]) << 16) | (uint32_t(buf[i + len + 4]) << 8) | buf[i + len + 5];
    if (Crc24q(buf.data() + i, len + 3) != crc) {
      ++i;
      continue;
    }
    out.push_back(Frame{std::vector<uint8_t>(buf.begin() + std::ptrdiff_t(i), buf.begin() + std::ptrdiff_t(i + len + 6))});
    i += len + 6;
  }
  return out;
}

inline void WriteFrames(const std::string& path, const std::vector<Frame>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const Frame& f : frames) out.write(reinterpret_cast<const char*>(f.b.data()), std::streamsize(f.b.size()));
}

// MSM layout: message number, station, epoch (30 bits) from bit 24 of the frame
inline char MsmSystem(uint16_t id) {
  if (id < 1071 || id > 1127 || id % 10 == 0 || id % 10 > 7) return 0;
  switch (id / 10) {
    case 107: return 'G';
    case 108: return 'R';
    case 109: return 'E';
    case 110: return 'S';
    case 111: return 'J';
    case 112: return 'C';
    default: return 0;
  }
}
inline constexpr int64_t kEpochBit = 24 + 24;
inline constexpr int64_t kSatMaskBit = 24 + 73;
inline constexpr int64_t kSigMaskBit = 24 + 137;

// GPS ms of week of an MSM (GLONASS with GPS - UTC of leap seconds)
inline int64_t MsmGpsTow(const Frame& f, int leap = 18) {
  const char sys = MsmSystem(f.Id());
  const int64_t field = int64_t(f.Get(kEpochBit, 30));
  int64_t t = field;
  if (sys == 'C') t = (field >= kWeekMs ? field - (int64_t(1) << 30) : field) + 14000;
  if (sys == 'R') t = (field >> 27) * 86400000 + (field & 0x7FFFFFF) - 3 * 3600000 + leap * 1000;
  return (t % kWeekMs + kWeekMs) % kWeekMs;
}

// Sets an MSM's epoch to a GPS ms of week. BDS time runs 14 s behind: in the
// first 14 s of a GPS week its time of week is written as the negative number
// some encoders send (negativeBds), else as the previous week's end.
inline void SetMsmGpsTow(Frame& f, int64_t gpsTow, bool negativeBds = true, int leap = 18) {
  const char sys = MsmSystem(f.Id());
  gpsTow = (gpsTow % kWeekMs + kWeekMs) % kWeekMs;
  uint64_t field = uint64_t(gpsTow);
  if (sys == 'C') {
    const int64_t bdt = gpsTow - 14000;
    field = bdt >= 0 ? uint64_t(bdt) : negativeBds ? uint64_t(bdt + (int64_t(1) << 30)) : uint64_t(bdt + kWeekMs);
  } else if (sys == 'R') {
    const int64_t moscow = ((gpsTow - leap * 1000 + 3 * 3600000) % kWeekMs + kWeekMs) % kWeekMs;
    field = uint64_t(moscow / 86400000) << 27 | uint64_t(moscow % 86400000);
  }
  f.Set(kEpochBit, 30, field);
  FixCrc(f);
}

// Moves a satellite of an MSM to another slot with no satellite of the
// message between the two: the order of the data stays as it is.
inline bool MoveMsmSatellite(Frame& f, int from, int to) {
  auto has = [&](int s) { return f.Get(kSatMaskBit + s - 1, 1) != 0; };
  if (!has(from) || has(to)) return false;
  for (int s = std::min(from, to) + 1; s < std::max(from, to); ++s)
    if (has(s)) return false;
  f.Set(kSatMaskBit + from - 1, 1, 0);
  f.Set(kSatMaskBit + to - 1, 1, 1);
  FixCrc(f);
  return true;
}

// the same for a signal
inline bool MoveMsmSignal(Frame& f, int from, int to) {
  auto has = [&](int g) { return f.Get(kSigMaskBit + g - 1, 1) != 0; };
  if (!has(from) || has(to)) return false;
  for (int g = std::min(from, to) + 1; g < std::max(from, to); ++g)
    if (has(g)) return false;
  f.Set(kSigMaskBit + from - 1, 1, 0);
  f.Set(kSigMaskBit + to - 1, 1, 1);
  FixCrc(f);
  return true;
}

// The header of an MSM with its masks emptied: a message of no satellite.
inline Frame EmptyMsm(const Frame& f) {
  Frame e = f;
  const size_t bytes = (169 + 7) / 8;
  e.b.resize(3 + bytes);
  e.Set(kSatMaskBit, 64, 0);
  e.Set(kSigMaskBit, 32, 0);
  for (int64_t p = 24 + 169; p < int64_t(3 + bytes) * 8; ++p) e.Set(p, 1, 0);
  e.Set(14, 10, bytes);
  FixCrc(e);
  return e;
}

}  // namespace capcut
