#pragma once
// MSM field encoders: physical values (metres, dB-Hz) to field values with
// the rounding, limits and invalid markers of the MSM fields. A value of 0
// means "no value" and is written as the field's invalid marker; a value out
// of range is written as the marker after a warning.
#include <cstdint>

#include "utils/Bits.h"

namespace gnss {

// rough range in whole ms (8 bits) and its part modulo 1 ms in 2^-10 ms (10 bits)
int64_t Encode_msm_int_rrng(utils::MutByteSpan buf, int64_t pos, const double* v, int n);
int64_t Encode_msm_mod_rrng(utils::MutByteSpan buf, int64_t pos, const double* v, int n);
// fine pseudorange: 15 bits of 2^-24 ms (MSM4), 20 bits of 2^-29 ms (MSM7)
int64_t Encode_msm_psrng(utils::MutByteSpan buf, int64_t pos, const double* v, int n);
int64_t Encode_msm_psrng_ex(utils::MutByteSpan buf, int64_t pos, const double* v, int n);
// fine phase-range: 22 bits of 2^-29 ms
int64_t Encode_msm_phrng(utils::MutByteSpan buf, int64_t pos, const double* v, int n);
int64_t Encode_msm_lock(utils::MutByteSpan buf, int64_t pos, const uint16_t* v, int n);
int64_t Encode_msm_half_amb(utils::MutByteSpan buf, int64_t pos, const uint8_t* v, int n);
int64_t Encode_msm_cnr(utils::MutByteSpan buf, int64_t pos, const double* v, int n);

// the single-value rules behind the encoders; `valid` false gives the marker
// (for a decoded value of exactly 0 that was sent as a real value)
uint32_t MsmRoughIntField(double r);
uint32_t MsmRoughModField(double r);
int32_t MsmPsrngField(double p, bool valid);
int32_t MsmPsrngExField(double p, bool valid);
int32_t MsmPhrngField(double p, bool valid);
int32_t MsmPhrngExField(double p, bool valid);

}  // namespace gnss
