// Helpers shared by the receiver-format decoders: fixed-width numbers of
// either byte order, the SNR unit conversion and the message description.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Codecs/CodecRecords.h"

namespace raw_detail {

inline uint16_t be_u2(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be_u4(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t le_u2(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le_u4(const uint8_t *p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline float as_r4(uint32_t v) {
    float f;
    std::memcpy(&f, &v, sizeof(f));
    return f;
}
inline double as_r8(uint64_t v) {
    double d;
    std::memcpy(&d, &v, sizeof(d));
    return d;
}
inline int32_t be_i4(const uint8_t *p) { return static_cast<int32_t>(be_u4(p)); }
inline float be_r4(const uint8_t *p) { return as_r4(be_u4(p)); }
inline double be_r8(const uint8_t *p) { return as_r8((static_cast<uint64_t>(be_u4(p)) << 32) | be_u4(p + 4)); }
inline int32_t le_i4(const uint8_t *p) { return static_cast<int32_t>(le_u4(p)); }
inline float le_r4(const uint8_t *p) { return as_r4(le_u4(p)); }
inline double le_r8(const uint8_t *p) { return as_r8(le_u4(p) | (static_cast<uint64_t>(le_u4(p + 4)) << 32)); }

// 0.001 dB-Hz units; NaN, negative and huge values cannot become integers
inline uint16_t snr_units(double snr) {
    double v = std::floor(snr / 0.001 + 0.5);
    if (!(v > 0.0)) return 0;
    return v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

inline bool has_option(const raw_t *raw, const char *opt) { return std::strstr(raw->options, opt) != nullptr; }

// appends to msg_desc while describe is set, bounded by its size
void desc_append(raw_t *raw, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// URA index of a user range accuracy in metres (the GPS table), 15 beyond it
inline int ura_index(double ura) {
    static const double table[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24.0, 48.0,
                                   96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
    for (int i = 0; i < 15; i++)
        if (ura <= table[i]) return i;
    return 15;
}

// stores eph in its half of the ephemeris array (Galileo F/NAV in the second)
inline int store_eph(raw_t *raw, const eph_t &eph, int fnav) {
    raw->nav.eph[eph.sat - 1 + (fnav ? MAXSAT_CODEC : 0)] = eph;
    raw->eph_sat = eph.sat;
    raw->eph_fnav = fnav;
    return RTCM_EPH;
}

// a time of week t (s) placed in the GPS week of ref, within 302400 s of it
gtime_t in_week_of(gtime_t ref, double t);

}  // namespace raw_detail
