// Receiver binary formats: life cycle and dispatch of raw_t, the broadcast
// navigation-message decoders and the u-blox, SkyTraq, BINEX, NovAtel and
// RT17 decoders.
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
// The bytes already fed can hold more messages than the calls returned (a
// refused candidate's bytes are searched again): the result of the next one,
// or -2 when they hold none (and for a code without a decoder). end: the
// input has ended, so a candidate still incomplete is refused and the search
// goes on after its first byte. Call it until -2 before a stream is dropped.
// raw->hunt.stats counts the messages handed over, the candidates refused
// and the bytes skipped.
int resume_raw(raw_t *raw, int format, int end);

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

// ---- shared by the receiver decoders -----------------------------------------

// 1 when the word stands anywhere in the option text
bool raw_option(const raw_t *raw, const char *word);
// Stores eph as the ephemeris of sat (first set) and names it the last one; 2.
int raw_store_eph(raw_t *raw, int sat, eph_t &eph);
// A receiver format's framer: the frame rule of its search and the decoder
// that takes a whole frame (copied to msg_buf first).
struct raw_framer_t {
    hunt_rule_t rule;
    int (*decode)(raw_t *raw, const uint8_t *frame, int len);
    int refused_result;  // what a byte that only ends a refused candidate returns
};
extern const raw_framer_t ubx_framer, stq_framer, oem4_framer, oem3_framer, bnx_framer, rt17_framer;
// The framer of a format code; nullptr for a code without a decoder.
const raw_framer_t *raw_framer_of(int format);
// One byte through the framer: the decoder's result of the frame it
// completes, refused_result when it only ended a refused candidate, else 0.
int raw_frame_input(raw_t *raw, const raw_framer_t &framer, uint8_t data);
// The next frame of the bytes held (see resume_raw): its result, or -2.
int raw_frame_resume(raw_t *raw, const raw_framer_t &framer, bool end);
// The file form of every framer: the byte form over the file, returning at
// the first byte that hands over a frame or gives a nonzero result; 0 after
// 4096 bytes without one; at the end of the file the held
// bytes are searched to their end, then -2.
int raw_frame_file(raw_t *raw, const raw_framer_t &framer, FILE *fp);
// Splits a command line at blanks (cut at the work area) into at most
// max_tok tokens; their count.
int raw_tokens(const char *text, char *work, size_t work_size, char **tok, int max_tok);

// ---- u-blox UBX -------------------------------------------------------------
// Results: -1 refused, 0 nothing new, 1 epoch, 2 ephemeris, 3 SBAS message,
// 9 ionosphere/UTC; the file reader adds -2 at the end of the file.

int input_ubx(raw_t *raw, uint8_t data);
int input_ubxf(raw_t *raw, FILE *fp);
// One CFG message for a command line such as "CFG-RATE 1000 1 0"; its length,
// 0 for an unknown command. buff holds at least 138 bytes.
int gen_ubx(const char *msg, uint8_t *buff);

// UBX gnssId to system (SYS_NONE without one) and (system, svId) to a
// satellite number (0 for QZSS and out-of-range identifiers).
int ubx_sys_of(int gnss_id);
int ubx_satno(int sys, int sv);
// Raw-subframe messages in raw->msg_buf (frame of raw->msg_len bytes); off is
// the payload offset of the first data word.
int decode_rxmsfrb(raw_t *raw);
int decode_sfrbx(raw_t *raw, bool trk);
int decode_nav(raw_t *raw, int sat, int off);
int decode_eph(raw_t *raw, int sat);
int decode_ionutc(raw_t *raw, int sat);
int decode_enav(raw_t *raw, int sat, int off);
int decode_cnav(raw_t *raw, int sat, int off);
int decode_gnav(raw_t *raw, int sat, int off, int freq_id);
int decode_snav(raw_t *raw, int prn, int off);
// Completes the 8-bit reference and leap-second weeks (utc[3], utc[5]) from
// the GPS week of time.
void adj_utcweek(gtime_t time, double *utc);

// ---- SkyTraq ------------------------------------------------------------------

int input_stq(raw_t *raw, uint8_t data);
int input_stqf(raw_t *raw, FILE *fp);
// One command message for a line such as "CFG-RATE 1Hz 0"; its length, 0 for
// an unknown or empty command. buff holds at least 22 bytes.
int gen_stq(const char *msg, uint8_t *buff);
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
