// Receiver binary formats: life cycle and dispatch of raw_t, the broadcast
// navigation-message decoders and the BINEX, NovAtel and RT17 decoders.
#pragma once

#include <cstdio>

#include "Codecs/CodecRecords.h"

// ---- raw receiver state ---------------------------------------------------

// 1 on success, 0 when an allocation failed (nothing stays allocated then).
int init_raw(raw_t *raw, int format);
// Safe on a failed or already released state.
void free_raw(raw_t *raw);
// Result of the format's byte decoder; 0 for a code without a decoder.
int input_raw(raw_t *raw, int format, uint8_t data);
// Result of the format's file reader; -2 at end of file or for a code
// without a reader.
int input_rawf(raw_t *raw, int format, FILE *fp);

// ---- navigation messages --------------------------------------------------
// Buffers hold the units of one satellite at fixed slots: GPS/QZSS LNAV
// subframes at 30 (k - 1), Galileo I/NAV word types at 16 k, F/NAV pages at
// 31 (k - 1), BDS D1 subframes and D2 pages at 38 (k - 1) (slot 11: D2
// subframe 5 page 102), GLONASS strings at 10 (k - 1), NavIC subframes at
// 37 (k - 1). Null outputs are skipped; 1 when every requested output decoded.

constexpr int BDS_D2_UTC_BYTES = 11 * 38;  // D2 pages with the UTC page

int decode_frame(const uint8_t *buff, eph_t *eph, alm_t *alm, double *ion, double *utc);
int decode_frame_eph(const uint8_t *buff, eph_t *eph);
// One almanac page at bit 0 of buff; type 0 GPS, 1 QZSS QZO, 2 QZSS GEO.
void decode_alm_sat(const uint8_t *buff, int type, alm_t *alm);
int decode_gal_inav(const uint8_t *buff, eph_t *eph, double *ion, double *utc);
int decode_gal_inav_eph(const uint8_t *buff, eph_t *eph);
int decode_gal_fnav(const uint8_t *buff, eph_t *eph, double *ion, double *utc);
int decode_gal_fnav_eph(const uint8_t *buff, eph_t *eph);
int decode_bds_d1(const uint8_t *buff, eph_t *eph, double *ion, double *utc);
int decode_bds_d1_eph(const uint8_t *buff, eph_t *eph);
// len: bytes readable at buff; the UTC output needs BDS_D2_UTC_BYTES and is
// refused (0) with a shorter buffer.
int decode_bds_d2(const uint8_t *buff, eph_t *eph, double *utc, int len = SUBFRAME_BYTES);
int decode_bds_d2_eph(const uint8_t *buff, eph_t *eph);
// buff: 11 bytes, string bits 85..1
int test_glostr(const uint8_t *buff);
// geph->tof is the reception time (GPS time) on entry
int decode_glostr(const uint8_t *buff, geph_t *geph, double *utc);
int decode_irn_nav(const uint8_t *buff, eph_t *eph, double *ion, double *utc);
int decode_irn_eph(const uint8_t *buff, eph_t *eph);

// signed first part, 22-bit second part, k-bit third part
int32_t getbits3(const uint8_t *buff, int p1, int l1, int p2, int p3, int l3);

// ---- BINEX ---------------------------------------------------------------------
// Records 0x00 (station), 0x01 (ephemerides) and 0x7F-05 (observations); a
// one-byte checksum up to a record size of 128 bytes, else the 16-bit CRC.

int input_bnx(raw_t *raw, uint8_t data);
// one record from the file; -2 at end of file
int input_bnxf(raw_t *raw, FILE *fp);
int decode_bnx(raw_t *raw);
// ephemeris bodies after the sub-record number: -1, 0 or 2
int decode_bnx_01_01(raw_t *raw, const uint8_t *buff, int len);
int decode_bnx_01_02(raw_t *raw, const uint8_t *buff, int len);
int decode_bnx_01_04(raw_t *raw, const uint8_t *buff, int len);

// ---- NovAtel OEM4 and OEM3 ---------------------------------------------------------
// OEM4: sync AA 44 12, 28-byte header, CRC-32; OEM3: sync AA 44 11, 12-byte
// header, exclusive-or check. The file forms read one message; -2 at end of file.

int input_oem4(raw_t *raw, uint8_t data);
int input_oem3(raw_t *raw, uint8_t data);
int input_oem4f(raw_t *raw, FILE *fp);
int input_oem3f(raw_t *raw, FILE *fp);
int decode_oem4(raw_t *raw);
int decode_oem3(raw_t *raw);
int decode_rawephemb(raw_t *raw);
int decode_qzssrawephemb(raw_t *raw);
int decode_rawwaasframeb(raw_t *raw);
int decode_qzssrawsubframeb(raw_t *raw);
int decode_repb(raw_t *raw);
// Channel tracking status word: the frequency slot of its signal, or -1.
int decode_track_stat(uint32_t stat, int *sys, uint8_t *code, int *track, int *plock, int *clock, int *parity,
                      int *halfc);
// The slot a signal goes to under the signal options, or -1 when it is dropped.
int checkpri(const char *opt, int sys, uint8_t code, int idx);

// ---- Trimble RT17 -----------------------------------------------------------

int init_rt17(raw_t *raw);
void free_rt17(raw_t *raw);
int input_rt17(raw_t *raw, uint8_t data);
int input_rt17f(raw_t *raw, FILE *fp);
int GetWeek(raw_t *raw, double tow);
void SetWeek(raw_t *raw, int week, double tow);
int DecodeGPSEphemeris(raw_t *raw);
