#pragma once
// NovAtel OEM4 messages for tests, written from the message layout: the
// little-endian field writers, the bitwise CRC-32 of the OEM4 documents and
// a whole message with its 28-byte header.
#include <cstdint>
#include <cstring>
#include <vector>

namespace oem4fix {

// little-endian writers for fixtures built from the message layout
inline void Put(std::vector<uint8_t>& b, size_t o, uint64_t v, size_t n) {
  if (b.size() < o + n) b.resize(o + n);
  for (size_t i = 0; i < n; ++i) b[o + i] = uint8_t(v >> (8 * i));
}
inline void PutD(std::vector<uint8_t>& b, size_t o, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  Put(b, o, u, 8);
}
inline void PutF(std::vector<uint8_t>& b, size_t o, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  Put(b, o, u, 4);
}

// the bitwise CRC-32 of the OEM4 documents, written out independently
inline uint32_t RefCrc(const std::vector<uint8_t>& b) {
  uint32_t crc = 0;
  for (uint8_t c : b) {
    uint32_t t = (crc ^ c) & 0xFF;
    for (int k = 0; k < 8; ++k) t = (t & 1) ? (t >> 1) ^ 0xEDB88320u : t >> 1;
    crc = (crc >> 8) ^ t;
  }
  return crc;
}

inline std::vector<uint8_t> Message(uint16_t id, uint16_t week, uint32_t tow, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> m(28, 0);
  m[0] = 0xAA, m[1] = 0x44, m[2] = 0x12, m[3] = 28;
  Put(m, 4, id, 2);
  Put(m, 8, body.size(), 2);
  Put(m, 14, week, 2);
  Put(m, 16, tow, 4);
  m.insert(m.end(), body.begin(), body.end());
  uint32_t c = RefCrc(m);
  Put(m, m.size(), c, 4);
  return m;
}

}  // namespace oem4fix
