// RTCM 2/3 codec state and the RTCM 3 decoder, frame builder and encoder entry.
#pragma once

#include <cstdio>
#include <vector>

#include "Codecs/CodecRecords.h"
#include "Codecs/FrameHunt.h"

// Units the frame search holds: two of the longest RTCM 3 frame (1029 bytes)
// or RTCM 2 message (990 bits).
constexpr int RTCM_HUNT_BYTES = 4096;


struct rtcm_t {
    int station_id;
    int station_health;
    int sequence_no;
    int describe;
    gtime_t time;
    obs_t obs;
    nav_t nav;
    station_t sta;
    void *dgps;
    ssr_t ssr[MAXSAT_CODEC];
    char text_msg[128];
    char msg_desc[256];
    char msm_signals[7][128];
    int epoch_done;
    int eph_sat;
    int eph_fnav;
    double phase_memory[MAXSAT_CODEC][NFREQ_CODEC];
    uint16_t lock_memory[MAXSAT_CODEC][NFREQ_CODEC];
    uint16_t loss_count[MAXSAT_CODEC][NFREQ_CODEC];
    gtime_t lock_start[MAXSAT_CODEC][NFREQ_CODEC];
    int frame_bytes;
    int frame_bits;
    int frame_len;
    uint8_t frame_buf[RTCM_BUFF];
    hunt_t hunt;  // the frame search of the byte framers and its counters
    uint8_t hunt_buf[RTCM_HUNT_BYTES];
    uint32_t word;
    uint32_t count_rtcm2[100];
    uint32_t count_rtcm3[400];
    char options[256];
};

// MSM header
struct msm_h_t {
    uint8_t reserved;
    uint8_t time_s;
    uint8_t clk_str;
    uint8_t clk_ext;
    uint8_t smooth;
    uint8_t tint_s;
    uint8_t nsat, nsig;
    uint8_t sats[64];
    uint8_t sigs[32];
    uint8_t cellmask[64];
};

// life cycle
int init_rtcm(rtcm_t *rtcm);
void free_rtcm(rtcm_t *rtcm);

// framing and dispatch
int input_rtcm3(rtcm_t *rtcm, uint8_t data);
int input_rtcm3f(rtcm_t *rtcm, FILE *fp);
// The bytes already fed can hold more frames than the calls returned (a
// refused candidate's bytes are searched again): the result of the next
// one, or -2 when they hold none. end: the input has ended, so a candidate
// still incomplete is refused and the search goes on after its first byte.
// Call it until -2 before a stream is dropped. rtcm->hunt.stats counts the
// frames handed over, the candidates refused and the bytes skipped.
int resume_rtcm3(rtcm_t *rtcm, int end);
int decode_rtcm3(rtcm_t *rtcm);
int test_staid(rtcm_t *rtcm, int staid);
int gen_rtcm3(rtcm_t *rtcm, int type, int subtype, int sync);

// RTCM 2: byte framer (6-of-8 bytes, parity-checked words), file reader (at
// most 4096 bytes per call, -2 at end of file), message decoder; results 6
// (type 14 time), 7 (types 1 and 9) and 9 (type 16 text) besides the common ones
int input_rtcm2(rtcm_t *rtcm, uint8_t data);
int input_rtcm2f(rtcm_t *rtcm, FILE *fp);
// As resume_rtcm3; the counters of rtcm->hunt count bits of the 6-of-8 bytes.
int resume_rtcm2(rtcm_t *rtcm, int end);
int decode_rtcm2(rtcm_t *rtcm);
int decode_type1(rtcm_t *rtcm);
int decode_type17(rtcm_t *rtcm);
// builds nothing: clears the frame counters and returns 0
int gen_rtcm2(rtcm_t *rtcm, int type, int sync);

// encoder entry and GLONASS channel lookup
int encode_rtcm3(rtcm_t *rtcm, int type, int subtype, int sync);
int fcn_glo(int sat, const rtcm_t *rtcm);

// ephemeris encoders (1019, 1020, 1041, 1042, 63, 1044, 1045, 1046): the record
// of eph_sat from the stores; 0 when the satellite or record does not fit
int encode_eph(rtcm_t *rtcm, int type);
// legacy observations (1001-1004, 1009-1012) of the observation store; at most
// 31 satellites, the first in store order, so the count matches the blocks
int encode_legacy_obs(rtcm_t *rtcm, int type, int sync);
// SSR of one system from the flagged records: kind 1 orbit, 2 clock, 3 code
// bias, 4 orbit and clock, 5 URA, 6 high-rate clock, 7 phase bias; subtype 0
// for the RTCM framing, above 0 the 4076 subtype. Satellites that would not fit
// the largest frame are left out. 0 for a system or kind without a message.
int encode_ssr(rtcm_t *rtcm, int kind, int sys, int subtype, int sync);
int encode_ssr1(rtcm_t *rtcm, int sys, int subtype, int sync);
int encode_ssr2(rtcm_t *rtcm, int sys, int subtype, int sync);
int encode_ssr3(rtcm_t *rtcm, int sys, int subtype, int sync);
int encode_ssr4(rtcm_t *rtcm, int sys, int subtype, int sync);
int encode_ssr5(rtcm_t *rtcm, int sys, int subtype, int sync);
int encode_ssr6(rtcm_t *rtcm, int sys, int subtype, int sync);
int encode_ssr7(rtcm_t *rtcm, int sys, int subtype, int sync);
// by message number: 11-14, 1057-1068, 1240-1263, 4076 with its subtype
int encode_ssr_message(rtcm_t *rtcm, int type, int subtype, int sync);

// legacy observations
int decode_head1001(rtcm_t *rtcm, int *sync);
int decode_head1009(rtcm_t *rtcm, int *sync);
int decode_type1002(rtcm_t *rtcm);
int decode_type1004(rtcm_t *rtcm);
int decode_type1010(rtcm_t *rtcm);
int decode_type1012(rtcm_t *rtcm);

// station messages
int decode_type1005(rtcm_t *rtcm);
int decode_type1006(rtcm_t *rtcm);
int decode_type1007(rtcm_t *rtcm);
int decode_type1008(rtcm_t *rtcm);
int decode_type1029(rtcm_t *rtcm);
int decode_type1033(rtcm_t *rtcm);
int decode_type1230(rtcm_t *rtcm);

// ephemerides
gtime_t adjday_glot(rtcm_t *rtcm, double tod);
int decode_type1019(rtcm_t *rtcm);
int decode_type1020(rtcm_t *rtcm);
int decode_type1041(rtcm_t *rtcm);
int decode_type1042(rtcm_t *rtcm);
int decode_type63(rtcm_t *rtcm);
int decode_type1044(rtcm_t *rtcm);
int decode_type1045(rtcm_t *rtcm);
int decode_type1046(rtcm_t *rtcm);

// MSM signal tables (signal id - 1 -> code text, "" when unused), shared by
// the decoder and the encoders
extern const char *const msm_sig_gps[32];
extern const char *const msm_sig_glo[32];
extern const char *const msm_sig_gal[32];
extern const char *const msm_sig_qzs[32];
extern const char *const msm_sig_sbs[32];
extern const char *const msm_sig_cmp[32];
extern const char *const msm_sig_irn[32];
const char *const *msm_sig_table(int sys);  // nullptr for another system

// MSM encoders: 1 after writing the body from bit 24, 0 when refused. A system
// whose cells exceed 64 is carried from satellite id first_id + 1 upwards as far
// as whole satellites fit; the multiple-message bit is then set (see
// gen_rtcm3_msm for the whole epoch).
int to_sigid(int sys, uint8_t code);
int encode_msm(rtcm_t *rtcm, int kind, int sys, int sync, int first_id = 0);
int encode_msm1(rtcm_t *rtcm, int sys, int sync);
int encode_msm2(rtcm_t *rtcm, int sys, int sync);
int encode_msm3(rtcm_t *rtcm, int sys, int sync);
int encode_msm4(rtcm_t *rtcm, int sys, int sync);
int encode_msm5(rtcm_t *rtcm, int sys, int sync);
int encode_msm6(rtcm_t *rtcm, int sys, int sync);
int encode_msm7(rtcm_t *rtcm, int sys, int sync);
// Every frame of one MSM type for the store: one frame, or several when the
// cells exceed 64; all but the last carry the multiple-message bit unless sync
// is set, then all do. Returns the number of frames appended.
int gen_rtcm3_msm(rtcm_t *rtcm, int type, int sync, std::vector<std::vector<uint8_t>> &frames);

// MSM decoders
int decode_msm_head(rtcm_t *rtcm, int sys, int *sync, int *iod, msm_h_t *h, int *hsize);
int decode_msm4(rtcm_t *rtcm, int sys);
int decode_msm5(rtcm_t *rtcm, int sys);
int decode_msm6(rtcm_t *rtcm, int sys);
int decode_msm7(rtcm_t *rtcm, int sys);
void save_msm_obs(rtcm_t *rtcm, int sys, const msm_h_t *h, const double *r, const double *pr,
                  const double *cp, const double *rr, const double *rrf, const double *cnr,
                  const int *lock, const int *half);

// SSR
extern const double ssrudint[16];
int decode_ssr1_head(rtcm_t *rtcm, int sys, int subtype, int *sync, int *iod, double *udint,
                     int *refd, int *hsize);
int decode_ssr2_head(rtcm_t *rtcm, int sys, int subtype, int *sync, int *iod, double *udint,
                     int *hsize);
int decode_ssr1(rtcm_t *rtcm, int sys, int subtype);
int decode_ssr2(rtcm_t *rtcm, int sys, int subtype);
int decode_ssr3(rtcm_t *rtcm, int sys, int subtype);
int decode_ssr4(rtcm_t *rtcm, int sys, int subtype);
int decode_ssr5(rtcm_t *rtcm, int sys, int subtype);
int decode_ssr6(rtcm_t *rtcm, int sys, int subtype);
int decode_ssr7(rtcm_t *rtcm, int sys, int subtype);
int decode_ssr_ifpb(rtcm_t *rtcm);

// internal helpers shared by the RTCM 3 decoder files
namespace rtcm3_detail {
constexpr double SPEED_OF_LIGHT = 299792458.0;
constexpr double PRUNIT_GPS = 299792.458;
constexpr double PRUNIT_GLO = 599584.916;
constexpr double RANGE_MS = SPEED_OF_LIGHT * 0.001;
constexpr double FREQ_L1 = 1.57542e9;
constexpr double FREQ_L2 = 1.2276e9;
constexpr double SC2RAD = 3.1415926535898;
// appends to msg_desc, bounded by its size
void desc_append(rtcm_t *rtcm, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// present GPS time from the engine clock
gtime_t now_gpst();
// places a GPS time of week in the week of the codec time (now when unset)
void adjweek(rtcm_t *rtcm, double tow);
bool has_option(const rtcm_t *rtcm, const char *opt);
// observation record of a satellite at the codec time, emptying the store at a
// new epoch; -1 when the store is full
int obsindex(rtcm_t *rtcm, int sat);
// loss of lock from a lock-time indicator against the slot's last one
int lossoflock(rtcm_t *rtcm, int sat, int idx, int lock);
}  // namespace rtcm3_detail
