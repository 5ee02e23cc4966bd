// Helpers of the BINEX and NovAtel decoders besides those of ByteOrder.h and
// Raw.h: the message description, the URA table, the two-half ephemeris
// store and week placement.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Codecs/Raw.h"

namespace raw_detail {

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
inline int store_eph(raw_t *raw, eph_t eph, int fnav) {
    if (!fnav) return raw_store_eph(raw, eph.sat, eph);
    raw->nav.eph[eph.sat - 1 + MAXSAT_CODEC] = eph;
    raw->eph_sat = eph.sat;
    raw->eph_fnav = 1;
    return RTCM_EPH;
}

// a time of week t (s) placed in the GPS week of ref, within 302400 s of it
gtime_t in_week_of(gtime_t ref, double t);

}  // namespace raw_detail
