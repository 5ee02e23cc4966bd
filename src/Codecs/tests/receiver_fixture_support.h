// UBX and SkyTraq frames written from the public protocol descriptions (own
// Fletcher and XOR check sums), with measurement and navigation-data
// payloads built from the navigation fixtures of raw_fixture_support.h.
#pragma once

#include <cstdint>
#include <vector>

#include "raw_fixture_support.h"

namespace rxfix {

using Bytes = std::vector<uint8_t>;

// ---- UBX ----
void le16(Bytes &b, int v);
void le32(Bytes &b, uint32_t v);
void le64(Bytes &b, int64_t v);
void le_r4(Bytes &b, float v);
void le_r8(Bytes &b, double v);
Bytes ubx_frame(int cls, int id, const Bytes &payload);

struct RawxMeas {
    int gnss = 0, sv = 5, sig = 0, fid = 0;
    double pr = 2.1e7, cp = 1.1e8;
    float dop = -1234.5f;
    int lock = 5000, cn0 = 45, std_idx = 2, status = 0x07;
};
Bytes ubx_rawx(int week, double tow, const std::vector<RawxMeas> &m, int ver = 1);

struct RawMeas {
    int prn = 5;
    double cp = 1.1e8, pr = 2.1e7;
    float dop = 800.0f;
    int cn0 = 40, lli = 0;
};
Bytes ubx_raw(int week, uint32_t tow_ms, const std::vector<RawMeas> &m);
// NAV-SOL (class 1 id 6) and NAV-TIMEGPS (1, 0x20) with their validity byte
Bytes ubx_navsol(int week, int32_t itow_ms, int32_t ftow_ns, int flags);
Bytes ubx_navtimegps(int week, int32_t itow_ms, int32_t ftow_ns, int valid);

// RXM-SFRBX / TRK-SFRBX / RXM-SFRB frames around data words
Bytes ubx_sfrbx(int gnss, int sv, int fid, const std::vector<uint32_t> &words);
Bytes ubx_trksfrbx(int gnss, int sv, int fid, const std::vector<uint32_t> &words);
Bytes ubx_sfrb(int prn, const std::vector<uint32_t> &words24);

// data words of one unit as the receiver delivers them
std::vector<uint32_t> gps_words(const Bytes &icd300);             // 30 bits each, parity left 0
std::vector<uint32_t> gps_words24(const Bytes &icd300);           // the 24 data bits (RXM-SFRB)
std::vector<uint32_t> gal_words(const Bytes &inav, int type);     // one nominal page with its CRC
std::vector<uint32_t> bds_words(const Bytes &slots, int slot);    // ten 30-bit words of a 38-byte slot
std::vector<uint32_t> glo_words(const std::array<uint8_t, 11> &s, int frame_id);  // 4 words
// an I/NAV page from its two halves of 128 bits each, CRC computed here
std::vector<uint32_t> gal_page(const Bytes &halves32);

// ---- SkyTraq ----
Bytes stq_frame(const Bytes &payload);  // payload starts with the message id
using navfix::be16;
using navfix::be32;
struct StqMeas {
    int id = 5;  // 0xDD identifier, or 0xE5 PRN
    int sys = 0; // 0xE5 system number
    int cn0 = 42;
    double pr = 2.2e7, cp = 1.2e8;
    float dop = 321.0f;
    int flags = 0x07;
    int glo_fcn = 0;
};
Bytes stq_epoch(int iod, int week, uint32_t tow_ms);
Bytes stq_raw(int iod, const std::vector<StqMeas> &m, int n_override = -1);
Bytes stq_rawx(int iod, int week, uint32_t tow_ms, const std::vector<StqMeas> &m);
Bytes stq_gps_subframe(int prn, const Bytes &icd300);  // 0xE0: 30 data bytes
Bytes stq_glo_string(int slot, const std::array<uint8_t, 11> &s);
Bytes stq_glo_channel(int slot, int channel);
Bytes stq_bds(int prn, int id, const Bytes &slots, int slot);  // 0xE2 from a 38-byte slot

// unsigned field of an MSB-first bit buffer (its own code)
uint32_t bits(const Bytes &b, int pos, int len);

}  // namespace rxfix
