// Numbers of the receiver formats' frames: big-endian (SkyTraq, RT17) and
// little-endian (UBX) readers of an unaligned buffer, and signal strengths in
// the 0.001 dB-Hz units of obsd_t.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace felmar {

namespace be {
inline uint16_t u2(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t u4(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline int32_t i4(const uint8_t *p) { return static_cast<int32_t>(u4(p)); }
inline float r4(const uint8_t *p) {
    uint32_t v = u4(p);
    float f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
}
inline double r8(const uint8_t *p) {
    uint64_t v = (static_cast<uint64_t>(u4(p)) << 32) | u4(p + 4);
    double d;
    std::memcpy(&d, &v, sizeof(d));
    return d;
}
}  // namespace be

namespace le {
inline uint8_t u1(const uint8_t *p) { return p[0]; }
inline int8_t i1(const uint8_t *p) { return static_cast<int8_t>(p[0]); }
inline uint16_t u2(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t u4(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t i4(const uint8_t *p) { return static_cast<int32_t>(u4(p)); }
inline uint64_t u8(const uint8_t *p) { return u4(p) | (static_cast<uint64_t>(u4(p + 4)) << 32); }
inline int64_t i8(const uint8_t *p) { return static_cast<int64_t>(u8(p)); }
inline float r4(const uint8_t *p) {
    uint32_t v = u4(p);
    float f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
}
inline double r8(const uint8_t *p) {
    uint64_t v = u8(p);
    double d;
    std::memcpy(&d, &v, sizeof(d));
    return d;
}
}  // namespace le

// NaN, negative and huge values cannot become integers
inline uint16_t snr_units(double dbhz) {
    double v = std::floor(dbhz / 0.001 + 0.5);
    if (!(v > 0.0)) return 0;
    return v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

}  // namespace felmar
