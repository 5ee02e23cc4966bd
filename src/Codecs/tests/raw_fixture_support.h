// Fixture writers for the receiver formats, written from the public
// interface documents: navigation subframes, pages and strings with their
// real parity and check bits, and RT17 packets with their checksums.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Codecs/Raw.h"
#include "Config/Utils/Clock.h"

namespace navfix {

using Bytes = std::vector<uint8_t>;

// Field writer at absolute bit positions, most significant bit first
// (its own code, not the library's setbitu).
void put(Bytes &b, int pos, int len, int64_t v);     // two's complement
void put_sm(Bytes &b, int pos, int len, int64_t v);  // sign and magnitude
int64_t q(double v, double scale);                   // round(v / scale)

// ---- GPS LNAV ----
struct GpsEph {
    int week10 = 257, tow_count = 50000, iodc = 0x155, iode = 0x55, ura = 2, health = 0, code_l2 = 1, l2p = 1;
    int tgd_raw = -17, fit_flag = 0;
    double toc = 302400, toe = 302400;
    double af0 = -1.2e-4, af1 = 3.4e-12, af2 = 5.6e-17;
    double crs = 51.25, crc = 250.5, cuc = 2.5e-6, cus = -7.1e-6, cic = 1.1e-7, cis = -6.0e-8;
    double deln = 1.4e-9, M0 = 0.71, e = 0.0123, sqrtA = 5153.71, omega0 = -0.62, i0 = 0.305, omega = -0.41,
           omegadot = -2.6e-9, idot = 1.2e-10;  // semicircles
};
// ICD subframes of 300 bits (38 bytes; ICD bit n at bit n - 1, parity bits
// left 0): subframes 1 to 3 of an ephemeris, almanac page of a satellite,
// page 25 of subframe 5 (toa, WNa, health) and page 18 of subframe 4
Bytes gps_subframe(int id, int tow_count);  // an empty subframe of that id
Bytes gps_sf1(const GpsEph &e);
Bytes gps_sf2(const GpsEph &e);
Bytes gps_sf3(const GpsEph &e);
struct GpsAlm {
    int data_id = 1, svid = 3, health = 0, toa = 147;  // toa in 4096 s
    double e = 0.0105, di = 0.0083, omegadot = -2.5e-9, sqrtA = 5153.6, omega0 = 0.25, omega = -0.6, M0 = 0.9,
           af0 = 1.9e-4, af1 = 3.6e-12;  // semicircles
};
Bytes gps_alm_page(int subframe, const GpsAlm &a, int tow_count);
Bytes gps_page25_sf5(int toa, int wna, const std::vector<int> &health24, int tow_count);
Bytes gps_page25_sf4(const std::vector<int> &health8, int tow_count);
struct GpsIonUtc {
    double ion[8] = {1.1176e-8, 7.4506e-9, -5.9605e-8, -5.9605e-8, 90112, 0, -196608, -65536};
    double a0 = -9.313225746e-10, a1 = -8.881784197e-16;
    int tot = 147456, wnt = 55, dtls = 18, wnlsf = 137, dn = 7, dtlsf = 18;
};
Bytes gps_page18(int subframe, int data_id, const GpsIonUtc &u, int tow_count);
// 30-bit words with the IS-GPS-200 parity over data of 3 bytes per word (24
// data bits each); bits 31 and 30 carry D29* and D30* of the previous word
std::vector<uint32_t> parity_words(const Bytes &data, uint32_t prev = 0);
// ten 30-bit words with the IS-GPS-200 parity (bits 31 and 30 carry D29* and
// D30* of the previous word), chained from the given D29*/D30*
std::array<uint32_t, 10> lnav_words(const Bytes &icd300, uint32_t prev = 0);
// back to 30 data bytes through the library's parity check; empty on failure
Bytes lnav_strip(const std::array<uint32_t, 10> &words);
// subframes 1 to 5 (ICD form) through parity and back into the 150-byte layout
Bytes lnav_layout(const std::vector<Bytes> &icd_subframes);

// ---- Galileo ----
struct GalEph {
    int svid = 11, iod = 77, sisa = 107, wn = 1200, tow = 302410;
    int e5b_hs = 0, e1b_hs = 0, e5b_dvs = 0, e1b_dvs = 0, e5a_hs = 0, e5a_dvs = 0;
    double toe = 302400, toc = 302400;
    double af0 = 2.5e-4, af1 = -1.1e-11, af2 = -1.0e-17, bgd_a = 3.0e-9, bgd_b = 3.5e-9;
    double crs = -20.5, crc = 180.25, cuc = -1.5e-6, cus = 8.0e-6, cic = 4.0e-8, cis = -2.0e-8;
    double deln = 1.0e-9, M0 = -0.33, e = 0.0004, sqrtA = 5440.6, omega0 = 0.52, i0 = 0.31, omega = 0.12,
           omegadot = -1.8e-9, idot = -2.0e-11;
};
Bytes gal_inav(const GalEph &e);  // word types 0 to 6 at 16-byte slots (112 bytes)
Bytes gal_fnav(const GalEph &e);  // page types 1 to 4 at 31-byte slots (124 bytes)

// ---- BDS ----
struct BdsEph {
    int wn = 950, sow = 302400, aode = 13, aodc = 9, urai = 2, sath1 = 0;
    double toe = 302400, toc = 302400, tgd1 = 2.5e-9, tgd2 = -1.3e-9;
    double af0 = 3.0e-4, af1 = 2.0e-11, af2 = -3.0e-19;
    double crs = 100.5, crc = -150.25, cuc = 5.0e-6, cus = -3.0e-6, cic = 7.0e-8, cis = -9.0e-8;
    double deln = 1.3e-9, M0 = 0.44, e = 0.0021, sqrtA = 5282.6, omega0 = -0.8, i0 = 0.3, omega = 0.61,
           omegadot = -2.2e-9, idot = 1.0e-10;
};
// D1 subframes 1 to 5 at 38-byte slots; subframe 5 carries page 10 (UTC)
Bytes bds_d1(const BdsEph &e);
// D2 pages 1 to 10 at 38-byte slots and subframe 5 page 102 in slot 11 (418 bytes)
Bytes bds_d2(const BdsEph &e);
// BCH(15,11) parity of 11 information bits (generator x^4 + x + 1)
int bch15(int info11);

// ---- GLONASS ----
struct GloEph {
    int slot = 7, tk_h = 2, tk_m = 30, tk_s = 1, tb = 11, bn = 0, ft = 3, en = 2;
    double pos[3] = {12345.678e3, -9876.543e3, 19999.111e3}, vel[3] = {1.234e3, -2.345e3, 0.456e3},
           acc[3] = {1.8e-6, -2.7e-6, 9.3e-7};
    double gamn = 1.8e-12, taun = -4.5e-5, dtaun = 2.8e-9;
    double tauc = -3.7e-9, taugps = 2.2e-8;
};
// one 85-bit string in 11 bytes (string bits 85..1) with its Hamming check bits
std::array<uint8_t, 11> glo_string(int number, const std::vector<std::pair<int, std::pair<int, int64_t>>> &fields);
std::array<std::array<uint8_t, 11>, 5> glo_strings(const GloEph &e);
// strings 1 to 5, first 80 bits each, at 10-byte slots
Bytes glo_buffer(const GloEph &e);

// ---- NavIC ----
struct IrnEph {
    int wn = 250, towc = 25200, iodec = 44, ura = 3, l5s = 0;
    double toe = 302400, toc = 302400, tgd = -4.0e-9;
    double af0 = 1.0e-4, af1 = 2.0e-12, af2 = 8.4e-17;
    double crs = 30.5, crc = -60.25, cuc = 2.0e-6, cus = -1.0e-6, cic = 3.0e-8, cis = 4.0e-8;
    double deln = 1.0e-9, M0 = 0.2, e = 0.002, sqrtA = 6493.3, omega0 = 0.4, i0 = 0.17, omega = -0.9,
           omegadot = -1.5e-9, idot = 3.0e-11;
};
Bytes irn_nav(const IrnEph &e);  // subframes 1 to 4 at 37-byte slots

// ---- RT17 ----
void be16(Bytes &b, int v);
void be32(Bytes &b, uint32_t v);
void be_r4(Bytes &b, float v);
void be_r8(Bytes &b, double v);
// one packet: STX, status, type, length, data, checksum, ETX
Bytes rt17_packet(uint8_t type, const Bytes &data, uint8_t status = 0x20);
// RAWDATA message split into pages of at most 'chunk' payload bytes
std::vector<Bytes> rt17_rawdata(int record_type, int flags, int reply, const Bytes &payload, int chunk = 240);
std::vector<Bytes> rt17_genout(int transmission, const Bytes &payload, int chunk = 240);
struct Rt17Sat {
    int prn;
    double snr1, pr1, ph1, dop1, snr2, ph2, l2off, dop2;
    int flags1 = 0x40 | 0x01 | 0x10 | 0x20, flags2 = 0;
    int status = 1;
};
// record type 0 payload (concise blocks with flags bit 0 set, else expanded)
Bytes rt17_obs_payload(double tow_ms, const std::vector<Rt17Sat> &sats, int flags);
Bytes rt17_eph_packet(int prn, int week, int iodc, int iode, uint32_t sv_flags, double sqrtA = 5153.7);
Bytes rt17_ionutc_packet(const double ion[8], double a0, double a1, double tot, double leaps);
Bytes join(const std::vector<Bytes> &parts);

// ---- raw state on the heap with a fixed engine clock ----
class Raw {
public:
    explicit Raw(int format, int64_t now_utc = 1710324000, const char *options = "");
    ~Raw();
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;
    raw_t *operator->() { return m_raw; }
    raw_t *get() { return m_raw; }
    // feeds bytes, returns every nonzero result
    std::vector<int> feed(const Bytes &bytes);

private:
    felmar::ManualClock m_clock;
    felmar::ScopedClock m_scope;
    raw_t *m_raw;
    int m_format;
};

// Dump driver: reads a file with input_rawf and writes one line per nonzero
// result. Returns the number of lines, -1 when the file does not open.
int dump_raw_file(const char *path, int format, std::string &out, const char *options = "");

}  // namespace navfix
