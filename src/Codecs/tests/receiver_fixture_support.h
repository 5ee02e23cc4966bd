// UBX, SkyTraq, RTCM 2, BINEX and NovAtel OEM4/OEM3 frames written from the
// public format descriptions with their own check sums, parity and CRCs (not
// the library's), with measurement and navigation-data payloads built from
// the navigation fixtures of raw_fixture_support.h.
#pragma once

#include <cstdint>
#include <string>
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

// ---- RTCM 2 ----
// A stream writer: keeps D29*/D30* of the last word so that messages chain
// as a receiver sends them (a set D30* inverts the next preamble).
class Rtcm2Writer {
public:
    // One message: header words (preamble, type, station id, modified
    // z-count in 0.6 s, sequence number, health) and the data bits, padded
    // to whole words; the length field counts the data words.
    Bytes message(int type, int staid, int zcount, int seqno, const Bytes &data, int data_bits, int health = 0);
    // Forces D30* of the last word (to test an inverted preamble).
    void set_last(uint32_t d29d30) { m_prev = d29d30 & 3u; }

private:
    uint32_t m_prev = 0;
};
// Bits (MSB first) into 6-of-8 bytes: 0x40 | six bits, earliest bit lowest.
Bytes rtcm2_bytes(const std::vector<uint32_t> &words);

struct Rtcm2Eph {
    int prn = 7, week10 = 257, iode = 0x4D, iodc = 0x14D, ura = 2, health = 0, code_l2 = 1, l2p = 0;
    int tgd_raw = -9;
    double toc = 352800, toe = 352800;
    double af0 = 1.25e-4, af1 = -2.3e-12, af2 = 0.0;
    double crs = 48.75, crc = 210.5, cuc = 2.6e-6, cus = 8.1e-6, cic = -1.1e-7, cis = 5.2e-8;
    double deln = 1.5e-9, M0 = 0.41, e = 0.0071, sqrtA = 5153.65, omega0 = -0.37, i0 = 0.31, omega = 0.66,
           omegadot = -2.5e-9, idot = 1.1e-10;  // semicircles
};
Bytes rtcm2_type17(const Rtcm2Eph &e, int *bits);
struct Rtcm2Obs {
    int prn;
    bool glo = false, pcode = false;
    int loss = 0;
    double value;  // carrier phase (cycles) for type 18, pseudorange (m) for 19
};
// Types 18 and 19: frequency indicator, time of measurement (us) and the
// satellite blocks; the multiple-message bit of every block is 'more'.
Bytes rtcm2_obs(int type, int freq, int tmeas_us, const std::vector<Rtcm2Obs> &sats, bool more, int *bits);

// ---- BINEX ----
Bytes bnx_count(uint32_t v);  // variable-length count
// E2, id, length count, message, then the one-byte exclusive-or (size <= 128)
// or the 16-bit CRC
Bytes bnx_record(uint8_t id, const Bytes &msg);
uint16_t crc16_ccitt0(const uint8_t *p, size_t n);  // poly 0x1021, init 0
void put_r4(Bytes &b, size_t at, float v);          // big-endian in place
void put_r8(Bytes &b, size_t at, double v);
void put_u2(Bytes &b, size_t at, uint16_t v);
void put_u4(Bytes &b, size_t at, uint32_t v);

// 0x00 station metadata: the header, then fields appended
Bytes bnx_station_head(uint32_t minutes, int quarters, int src);
void bnx_text_field(Bytes &msg, uint32_t fid, const std::string &text);
void bnx_xyz_field(Bytes &msg, uint32_t fid, double a, double b, double c, const std::string &text = "");

struct BnxGpsEph {
    int prn = 5, week = 2305, tow = 345000, toe = 352800, iode = 77, iodc = 333;
    float tgd = -1.1e-8f, af2 = 0.0f, af1 = 3.2e-12f, af0 = -1.5e-4f, ura_dm = 30.0f;  // URA field in 0.1 m
    float deln = 1.5e-9f, cic = 1.1e-7f, crc = 220.5f, cis = -6e-8f, crs = 40.25f, cuc = 2e-6f, cus = 7e-6f;
    float omegadot = -2.6e-9f, idot = 1.1e-10f;  // semicircles per second
    double M0 = 0.61, e = 0.0102, sqrtA = 5153.7, omega0 = -0.5, omega = 0.9, i0 = 0.96;
    uint16_t health = 0, flags = (1u << 9) | (1u << 8) | 4;  // L2 code 1, L2P 1, fit 4 h
};
Bytes bnx_gps_eph(const BnxGpsEph &e);  // 0x01 message: sub-record 0x01 + 127 bytes
// Galileo 0x01-04 (sub 4) or 0x01-14 (sub 0x14); bit 8 of flags: F/NAV
struct BnxGalEph {
    int prn = 11, week = 2305, tow = 345000, toe = 352800, toc = 352800, iod = 90;
    float tgd1 = 3e-9f, tgd2 = 3.5e-9f, af2 = 0.0f, af1 = -1.1e-11f, sisa = 3.2f;
    double af0 = 2.5e-4;
    float deln = 1e-9f, cic = 4e-8f, crc = 180.25f, cis = -2e-8f, crs = -20.5f, cuc = -1.5e-6f, cus = 8e-6f;
    float omegadot = -1.8e-9f, idot = -2e-11f;
    double M0 = -0.33, e = 0.0004, sqrtA = 5440.6, omega0 = 0.52, omega = 0.12, i0 = 0.98;
    uint16_t health = 0, flags = 0x0201;
};
Bytes bnx_gal_eph(const BnxGalEph &e, int sub);
struct BnxBdsEph {
    int prn = 14, week = 949, tow = 345000, toe = 345600, iode = 21, iodc = 9, health = 0, l2p = 3;
    uint32_t urai = 2, tgd1 = 25, tgd2 = 0x3F0, code = 0x11;  // tgd fields: 10 bits, top bit sign
    float af2 = 0.0f, af1 = 2e-11f, af0 = 3e-4f, deln = 1.3e-9f;
    float cic = 7e-8f, crc = -150.25f, cis = -9e-8f, crs = 100.5f, cuc = 5e-6f, cus = -3e-6f;
    float omegadot = -2.2e-9f, idot = 1e-10f;
    double M0 = 0.44, e = 0.0021, sqrtA = 5282.6, omega0 = -0.8, omega = 0.61, i0 = 0.3;
};
Bytes bnx_bds_eph(const BnxBdsEph &e);
struct BnxGloEph {
    int slot = 7, tod = 36900, tof = 36000, health = 0, channel = -3, age = 1;  // Moscow times of day (s)
    double clk = 4.5e-5, gamma = 1.8e-12, dtaun = 2.8e-9;
    double pos[3] = {12345.678, -9876.543, 19999.111}, vel[3] = {1.234, -2.345, 0.456},
           acc[3] = {1.8e-9, -2.7e-9, 9.3e-10};  // km, km/s, km/s2
};
Bytes bnx_glo_eph(const BnxGloEph &e);
struct BnxSbasEph {
    int prn = 129, week = 2305, t0 = 345600, tof = 345500, health = 0, ura = 4;
    double af0 = -3.2e-8;
    double pos[3] = {-34000.5, 24000.25, 100.125}, vel[3] = {0.001, -0.002, 0.0005}, acc[3] = {0, 0, 1e-9};
};
Bytes bnx_sbas_eph(const BnxSbasEph &e);

struct BnxObs {
    int sig;
    bool slip = false;
    double range;   // first of the satellite: the pseudorange; later: the pseudorange too (encoded as offset)
    double carrier; // carrier-phase range (m)
    double snr;     // dB-Hz
    std::vector<uint8_t> flags = {};  // raw flag bytes (continuation bits added)
    double dop = 0;                   // Hz, sent when flag 0 has 0x04
};
struct BnxSat {
    int prn, sys;
    std::vector<BnxObs> obs;
};
// 0x7F-05 message for the epoch (minutes and ms since the GPS origin)
Bytes bnx_obs(uint32_t minutes, int ms, const std::vector<BnxSat> &sats);

// ---- NovAtel ----
uint32_t crc32_novatel(const uint8_t *p, size_t n);  // reflected 0xEDB88320, init 0
Bytes oem4_frame(int id, int week, uint32_t ms, const Bytes &body, int time_status = 180, int msg_type = 0);
Bytes oem3_frame(int id, const Bytes &body);  // byte 3 closes the exclusive-or

// channel tracking status word
uint32_t track_stat(int sys, int sigtype, bool plock = true, bool parity = true, bool clock = true,
                    bool halfc = false);
struct RangeRec {
    int prn, gfrq = 0;
    double psr, adr;
    float dop, snr, lockt;
    uint32_t stat;
};
Bytes oem4_rangeb(const std::vector<RangeRec> &recs);
Bytes oem4_rangecmpb(const std::vector<RangeRec> &recs);  // fields rounded to the packed units
// RAWEPHEMB: PRN, reference week and seconds, then the three subframes
Bytes oem4_rawephemb(int prn, const navfix::GpsEph &e);
struct OemGloEph {
    int slot = 3, freq = 5, week = 2305, tow_ms = 345600000, toff = 10800, issue = 200, health = 0, tof = 48600;
    double pos[3] = {1.2e7, -1.3e7, 1.9e7}, vel[3] = {1200.5, -2300.25, 450.125}, acc[3] = {1e-6, -2e-6, 3e-6};
    double taun = -4.5e-5, dtaun = 2.8e-9, gamn = 1.8e-12;
    int age = 2;
};
Bytes oem4_gloeph(const OemGloEph &e);
struct OemGalEph {
    int prn = 12;
    uint32_t fnav = 0;
    int hs[3] = {1, 2, 3}, dvs[3] = {1, 0, 1}, sisa = 107, iod = 95;
    uint32_t toe = 352800, toc_f = 352810, toc_i = 352820;
    double sqrtA = 5440.6, deln = 3.1e-9, M0 = 0.77, e = 0.0003, omega = -0.4;
    double cuc = 1e-6, cus = 2e-6, crc = 150.5, crs = 20.25, cic = 3e-8, cis = -4e-8;
    double i0 = 0.97, idot = -1e-10, omega0 = 1.1, omegadot = -5.5e-9;
    double af_f[3] = {1.1e-4, 2.2e-12, 0.0}, af_i[3] = {-3.3e-4, 4.4e-12, 0.0};
    double bgd_a = 2e-9, bgd_b = 2.5e-9;
};
Bytes oem4_galeph(const OemGalEph &e);
struct OemBdsEph {
    int prn = 21, week = 949, health = 0, iodc = 3, iode = 4;
    double ura = 2.8, tgd1 = 2.5e-9, tgd2 = -1.1e-9;
    uint32_t toc = 345600, toe = 345600;
    double af0 = 2e-4, af1 = 1e-11, af2 = 0.0;
    double sqrtA = 5282.6, e = 0.002, omega = 0.5, deln = 1.2e-9, M0 = -0.3, omega0 = 0.8, omegadot = -2e-9,
           i0 = 0.95, idot = 1e-10;
    double cuc = 1e-6, cus = -2e-6, crc = 100.5, crs = -50.25, cic = 1e-8, cis = -2e-8;
};
Bytes oem4_bdseph(const OemBdsEph &e);
Bytes oem4_ionutc(const double ion[8], double a0, double a1, uint32_t tot, uint32_t wnt, int32_t dtls,
                  uint32_t wnlsf, uint32_t dn, int32_t dtlsf);
Bytes oem4_waasframe(uint32_t prn, const uint8_t msg29[29]);
// OEM3 bodies (after the 12-byte header)
struct Oem3Rec {
    int prn;
    double psr, adr;
    float dop, snr, lockt;
    uint32_t stat;  // bits 15-17 system, bit 20 frequency, bit 10 parity known
};
Bytes oem3_rgeb(int week, double tow, const std::vector<Oem3Rec> &recs);
// compressed: lock time (1/32 s), carrier-to-noise (dB-Hz, 20..51), accumulated
// Doppler (1/256 cycle), Doppler (1/256 Hz), pseudorange (1/128 m), status
struct Oem3CmpRec {
    int prn, cn0;
    uint32_t lock32;
    int32_t adr256, dop256;
    uint64_t psr128;
    uint32_t stat;  // bits 23-25 system, bit 28 frequency, bit 18 parity known
};
Bytes oem3_rged(int week, uint32_t tow_cs, const std::vector<Oem3CmpRec> &recs);
Bytes oem3_repb(int prn, const navfix::GpsEph &e);
Bytes oem3_frmb(int week, double tow, int prn, int bits, const uint8_t msg29[29]);

}  // namespace rxfix
