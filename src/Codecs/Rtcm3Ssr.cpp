// RTCM 3 state-space corrections: the RTCM SSR messages, the IGS SSR message
// 4076, the own phase-bias messages 11-14 and the IFPB subtype 161.
#include <cmath>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;
using namespace rtcm3_detail;

// Decodes SSR correction messages from the bits of rtcm->frame_buf into the per-satellite records
// rtcm->ssr. Every decoder first runs decode_head, which checks that the header fits, moves
// rtcm->time to the message epoch and returns the satellite count; the satellite loop then starts
// right behind the header. A block is checked against the frame length before it is read, and is
// consumed in full before an unknown satellite is skipped, so the next block stays aligned. mark
// stamps a record with epoch, interval and IOD under the entry of its correction kind. Too short a
// header gives -1, while a block cut short only ends the loop and keeps the satellites already
// stored.
const double ssrudint[16] = {1, 2, 5, 10, 15, 30, 60, 120, 240, 300, 600, 900, 1800, 3600, 7200, 10800};

namespace {

// Index into the t0, udi and iod arrays of ssr_t, so each correction kind ages on its own.
// kind_entry in the encoder file uses the same numbers, and renumbering one side alone would make
// it send the wrong interval and IOD.
enum SsrKind { K_ORBIT = 0, K_CLOCK = 1, K_HRCLOCK = 2, K_URA = 3, K_CBIAS = 4, K_PBIAS = 5, K_IFPB = 6 };

// Satellite fields of the RTCM form per system. The PRN offsets sit here, in
// one place: BDS adds 1 in every message but the combined one.
struct SatFields {
    int sys;
    // nj is 0 where the system sends no IOD CRC; the decoder then skips that read and stores 0.
    int np, ni, nj;    // PRN, IODE and IOD-CRC bits
    int offp;          // PRN = field + offp
    int offp_combined; // the same for the combined orbit and clock message
};

// The widths fix where every later field of a block starts. A QZSS field of 1 gives PRN 1 + 192 =
// 193.
const SatFields rtcm_sat_fields[] = {
    {SYS_GPS, 6, 8, 0, 0, 0},     {SYS_GLO, 5, 8, 0, 0, 0},       {SYS_GAL, 6, 10, 0, 0, 0},
    {SYS_QZS, 4, 8, 0, 192, 192}, {SYS_BDS, 6, 10, 24, 1, 0},     {SYS_SBS, 6, 9, 24, 120, 120},
};

// IGS form: 6-bit PRN and 8-bit IODE for every system
int igs_prn_offset(int sys)
{
    // SBAS counts from 1 here and from 0 in the RTCM form: PRN 120 is field 1 with offset 119, but
    // field 0 with offset 120.
    switch (sys) {
    case SYS_QZS: return 192;
    case SYS_SBS: return 119;
    default: return 0;
    }
}

struct SsrSat {
    int np, ni, nj, offp;
};

// Resolves widths and PRN offset once per message, before the satellite loop. A subtype above 0
// selects the IGS form, where the combined flag makes no difference.
SsrSat sat_fields(int sys, int subtype, bool combined)
{
    if (subtype > 0) return {6, 8, 0, igs_prn_offset(sys)};
    for (const SatFields &f : rtcm_sat_fields)
        if (f.sys == sys) return {f.np, f.ni, f.nj, combined ? f.offp_combined : f.offp};
    return {6, 8, 0, 0};
}

// mode -> signal code text per system
const char *const ssr_sig_gps[32] = {"1C", "1P", "1W", "1S", "1L", "2C", "2D", "2S", "2L", "2X", "2P",
                                     "2W", "",   "",   "5I", "5Q", "",   "",   "",   "",   "",   "",
                                     "",   "",   "",   "",   "",   "",   "",   "",   "",   ""};
const char *const ssr_sig_glo[32] = {"1C", "1P", "2C", "2P", "4A", "4B", "6A", "6B", "3I", "3Q", "", "",
                                     "",   "",   "",   "",   "",   "",   "",   "",   "",   "",   "", "",
                                     "",   "",   "",   "",   "",   "",   "",   ""};
const char *const ssr_sig_gal[32] = {"1A", "1B", "1C", "", "", "5I", "5Q", "", "7I", "7Q", "", "8L", "8Q", "", "6A",
                                     "6B", "6C", "",   "", "", "",   "",   "", "",   "",   "", "",   "",   "", "",
                                     "",   ""};
// The position in these tables is the 5-bit mode number, so unassigned modes must keep their empty
// entry: QZSS "6E" has to stay at index 17.
const char *const ssr_sig_qzs[32] = {"1C", "1S", "1L", "2S", "2L", "", "5I", "5Q", "", "6S", "6L", "", "", "", "",
                                     "",   "",   "6E", "",   "",   "", "",   "",   "", "",   "",   "", "", "", "",
                                     "",   ""};
const char *const ssr_sig_cmp[32] = {"2I", "2Q", "", "6I", "6Q", "", "7I", "7Q", "", "1D", "1P", "", "5D", "5P",
                                     "5X", "1A", "", "",   "6A", "", "",   "",   "", "",   "",   "", "",   "",
                                     "",   "",   "", ""};
const char *const ssr_sig_sbs[32] = {"1C", "5I", "5Q", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                     "",   "",   "",   "", "", "", "", "", "", "", "", "", "", "", "", ""};

// Turns a mode into the observation code under which biases are stored, counted from 1. An unknown
// system, a mode outside 0 to 31 or one without text gives 0, which callers must test before they
// index with code - 1.
uint8_t ssr_mode_code(int sys, int mode)
{
    const char *const *t = nullptr;
    switch (sys) {
    case SYS_GPS: t = ssr_sig_gps; break;
    case SYS_GLO: t = ssr_sig_glo; break;
    case SYS_GAL: t = ssr_sig_gal; break;
    case SYS_QZS: t = ssr_sig_qzs; break;
    case SYS_BDS: t = ssr_sig_cmp; break;
    case SYS_SBS: t = ssr_sig_sbs; break;
    default: return 0;
    }
    if (mode < 0 || mode > 31 || !t[mode][0]) return 0;
    return obs2code(t[mode]);
}

// Selects the header layout: H_ORBIT has one datum bit, H_PBIAS two extra bits before the
// satellite count, and H_CLOCK neither. Code bias, URA, high-rate clock and IFPB messages use
// H_CLOCK as well.
enum HeadKind { H_ORBIT, H_CLOCK, H_PBIAS };

struct SsrHead {
    // hsize is a bit position counted from the start of the frame, including its 24 header bits,
    // so it is directly the position of the first satellite block.
    int nsat, sync, iod, refd, hsize;
    double udint;
};

// One header reader for the three layouts; -1 when the frame is too short.
int decode_head(rtcm_t *rtcm, int sys, int subtype, HeadKind kind, SsrHead *out)
{
    const uint8_t *b = rtcm->frame_buf;
    const int extra = kind == H_ORBIT ? 1 : (kind == H_PBIAS ? 2 : 0);  // datum or consistency bits
    int i, ns, tbits;
    bool glo_tod = false;
    if (subtype > 0) {  // IGS SSR: the epoch follows version and subtype
        // 24 frame header bits, 12 of message number, 3 of version and 8 of subtype make 47.
        i = 47;
        tbits = 20;
        ns = 6;
    } else {
        i = 36;
        glo_tod = sys == SYS_GLO;
        // GLONASS sends seconds of day, and 86400 fits 17 bits; the others send seconds of week,
        // and 604800 needs 20.
        tbits = glo_tod ? 17 : 20;
        ns = sys == SYS_QZS ? 4 : 6;
    }
    // All positions are worked out before anything is read, so that one length check covers the
    // whole header.
    int p_udi = i + tbits;
    int p_sync = p_udi + 4;
    int p_refd = -1, p_iod;
    if (kind == H_ORBIT && subtype == 0) {  // RTCM orbit: datum before the IOD
        p_refd = p_sync + 1;
        p_iod = p_refd + 1;
    } else {
        p_iod = p_sync + 1;
    }
    int p_prov = p_iod + 4;
    int p_sol = p_prov + 16;
    int p_after = p_sol + 4;
    if (kind == H_ORBIT && subtype > 0) p_refd = p_after;  // IGS CRS indicator
    // A GPS orbit header puts the count at bit 86 and ends at 92. The IGS one has its datum bit at
    // 96, the count at 97 and ends at 103.
    int p_nsat = p_after + (kind == H_ORBIT ? (subtype > 0 ? 1 : 0) : extra);
    int hsize = p_nsat + ns;
    // This check has to come before the epoch is applied: a frame that is too short must not move
    // rtcm->time.
    if (rtcm->frame_len * 8 < hsize) return -1;

    // The message holds only a time of day or of week; the helpers combine it with the present
    // rtcm->time, which mark later copies into the records.
    if (glo_tod) {
        adjday_glot(rtcm, getbitu(b, i, 17));
    } else {
        adjweek(rtcm, getbitu(b, i, 20));
    }
    int udi = static_cast<int>(getbitu(b, p_udi, 4));
    // The index comes from 4 bits, so it is 0 to 15 and stays inside the 16 entries.
    out->udint = ssrudint[udi];
    out->sync = static_cast<int>(getbitu(b, p_sync, 1));
    out->refd = p_refd >= 0 ? static_cast<int>(getbitu(b, p_refd, 1)) : 0;
    out->iod = static_cast<int>(getbitu(b, p_iod, 4));
    (void)getbitu(b, p_prov, 16);  // provider id
    (void)getbitu(b, p_sol, 4);    // solution id
    out->nsat = static_cast<int>(getbitu(b, p_nsat, ns));
    out->hsize = hsize;
    if (rtcm->describe) {
        char tstr[64];
        time2str(rtcm->time, tstr, 2);
        desc_append(rtcm, " %s nsat=%2d iod=%2d udi=%2d sync=%d", tstr, out->nsat, out->iod, udi, out->sync);
    }
    return out->nsat;
}

// Must run after decode_head, since it takes the epoch from rtcm->time. Setting update makes
// encode_ssr pick the satellite up.
void mark(rtcm_t *rtcm, ssr_t &ssr, int kind, const SsrHead &h)
{
    ssr.t0[kind] = rtcm->time;
    ssr.udi[kind] = h.udint;
    ssr.iod[kind] = h.iod;
    ssr.update = 1;
}

// A set sync bit announces more messages of the same epoch, so the caller gets 0 until the last
// one delivers the code.
int result(const SsrHead &h, int code)
{
    return h.sync ? 0 : code;
}

// orbit (with_orbit), clock (with_clock) or both in one message
int decode_orbit_clock(rtcm_t *rtcm, int sys, int subtype, bool with_orbit, bool with_clock)
{
    SsrHead h{};
    if (decode_head(rtcm, sys, subtype, with_orbit ? H_ORBIT : H_CLOCK, &h) < 0) return -1;
    bool combined = with_orbit && with_clock;
    SsrSat f = sat_fields(sys, subtype, combined);
    const uint8_t *b = rtcm->frame_buf;
    const int nbits = rtcm->frame_len * 8;
    // Blocks have a fixed length here, so one check per satellite is enough. For a combined GPS
    // message it is 6 + 8 + 0 + 121 + 70 = 205 bits.
    int len = f.np + (with_orbit ? f.ni + f.nj + 121 : 0) + (with_clock ? 70 : 0);
    int i = h.hsize;
    for (int j = 0; j < h.nsat && i + len <= nbits; j++) {
        int prn = static_cast<int>(getbitu(b, i, f.np)) + f.offp;
        i += f.np;
        int iode = 0, iodcrc = 0;
        double deph[3] = {}, ddeph[3] = {}, dclk[3] = {};
        if (with_orbit) {
            iode = static_cast<int>(getbitu(b, i, f.ni));
            i += f.ni;
            // Without CRC bits the value stays 0 and the position does not move.
            if (f.nj) iodcrc = static_cast<int>(getbitu(b, i, f.nj));
            i += f.nj;
            // The second and third components are four times coarser than the first: a raw 2500 is
            // 0.25 in deph[0] but 1.0 in deph[1]. The rates follow the same pattern.
            deph[0] = getbits(b, i, 22) * 1e-4;
            deph[1] = getbits(b, i + 22, 20) * 4e-4;
            deph[2] = getbits(b, i + 42, 20) * 4e-4;
            ddeph[0] = getbits(b, i + 62, 21) * 1e-6;
            ddeph[1] = getbits(b, i + 83, 19) * 4e-6;
            ddeph[2] = getbits(b, i + 102, 19) * 4e-6;
            i += 121;
        }
        if (with_clock) {
            // Offset, rate and acceleration terms, 22 + 21 + 27 = 70 bits, each with its own
            // scale.
            dclk[0] = getbits(b, i, 22) * 1e-4;
            dclk[1] = getbits(b, i + 22, 21) * 1e-6;
            dclk[2] = getbits(b, i + 43, 27) * 2e-8;
            i += 70;
        }
        int sat = satno(sys, prn);
        if (!sat) continue;
        ssr_t &ssr = rtcm->ssr[sat - 1];
        // Only the parts present in the message are stored, so a clock message leaves the orbit
        // and its IODE untouched. A combined message stamps both entries with the same epoch and
        // IOD.
        if (with_orbit) {
            mark(rtcm, ssr, K_ORBIT, h);
            ssr.iode = iode;
            ssr.iodcrc = iodcrc;
            ssr.refd = h.refd;
            for (int k = 0; k < 3; k++) {
                ssr.orbit[k] = deph[k];
                ssr.orbit_rate[k] = ddeph[k];
            }
        }
        if (with_clock) {
            mark(rtcm, ssr, K_CLOCK, h);
            for (int k = 0; k < 3; k++) ssr.clock[k] = dclk[k];
        }
    }
    return result(h, 10);
}

}  // namespace

// Gives access to the header alone and returns the satellite count. It still moves rtcm->time on
// success; on -1 the outputs are left unset.
int decode_ssr1_head(rtcm_t *rtcm, int sys, int subtype, int *sync, int *iod, double *udint, int *refd,
                     int *hsize)
{
    SsrHead h{};
    int n = decode_head(rtcm, sys, subtype, H_ORBIT, &h);
    if (n < 0) return -1;
    *sync = h.sync;
    *iod = h.iod;
    *udint = h.udint;
    *refd = h.refd;
    *hsize = h.hsize;
    return n;
}

// Same as decode_ssr1_head for the layout without a datum bit, hence no refd output.
int decode_ssr2_head(rtcm_t *rtcm, int sys, int subtype, int *sync, int *iod, double *udint, int *hsize)
{
    SsrHead h{};
    int n = decode_head(rtcm, sys, subtype, H_CLOCK, &h);
    if (n < 0) return -1;
    *sync = h.sync;
    *iod = h.iod;
    *udint = h.udint;
    *hsize = h.hsize;
    return n;
}

int decode_ssr1(rtcm_t *rtcm, int sys, int subtype) { return decode_orbit_clock(rtcm, sys, subtype, true, false); }
int decode_ssr2(rtcm_t *rtcm, int sys, int subtype) { return decode_orbit_clock(rtcm, sys, subtype, false, true); }
int decode_ssr4(rtcm_t *rtcm, int sys, int subtype) { return decode_orbit_clock(rtcm, sys, subtype, true, true); }

// Code biases come in blocks of variable length: PRN and count first, then 19 bits per bias. The
// length can therefore only be checked step by step.
int decode_ssr3(rtcm_t *rtcm, int sys, int subtype)
{
    SsrHead h{};
    if (decode_head(rtcm, sys, subtype, H_CLOCK, &h) < 0) return -1;
    SsrSat f = sat_fields(sys, subtype, false);
    const uint8_t *b = rtcm->frame_buf;
    const int nbits = rtcm->frame_len * 8;
    int i = h.hsize;
    for (int j = 0; j < h.nsat && i + f.np + 5 <= nbits; j++) {
        int prn = static_cast<int>(getbitu(b, i, f.np)) + f.offp;
        int nbias = static_cast<int>(getbitu(b, i + f.np, 5));
        i += f.np + 5;
        // Collected locally, so that a list cut short never reaches the record.
        float cbias[MAXCODE_CODEC] = {};
        bool whole = true;
        for (int k = 0; k < nbias; k++) {
            if (i + 19 > nbits) {
                whole = false;
                break;
            }
            int mode = static_cast<int>(getbitu(b, i, 5));
            double bias = getbits(b, i + 5, 14) * 0.01;
            i += 19;
            uint8_t code = ssr_mode_code(sys, mode);
            // An unknown mode is dropped only after its 19 bits were consumed. A raw -150 becomes
            // -1.5.
            if (code) cbias[code - 1] = static_cast<float>(bias);
        }
        // After a cut list the position of the next block is unknown, so the loop ends; satellites
        // stored earlier remain.
        if (!whole) break;
        int sat = satno(sys, prn);
        if (!sat) continue;
        ssr_t &ssr = rtcm->ssr[sat - 1];
        mark(rtcm, ssr, K_CBIAS, h);
        // Replaces the whole array: a signal absent from this message falls back to 0 instead of
        // keeping an old bias. The array in ssr_t has to hold MAXCODE_CODEC floats.
        std::memcpy(ssr.code_bias, cbias, sizeof(cbias));
    }
    return result(h, 20);
}

int decode_ssr5(rtcm_t *rtcm, int sys, int subtype)
{
    SsrHead h{};
    if (decode_head(rtcm, sys, subtype, H_CLOCK, &h) < 0) return -1;
    SsrSat f = sat_fields(sys, subtype, false);
    const uint8_t *b = rtcm->frame_buf;
    const int nbits = rtcm->frame_len * 8;
    int i = h.hsize;
    for (int j = 0; j < h.nsat && i + f.np + 6 <= nbits; j++) {
        int prn = static_cast<int>(getbitu(b, i, f.np)) + f.offp;
        int ura = static_cast<int>(getbitu(b, i + f.np, 6));
        i += f.np + 6;
        int sat = satno(sys, prn);
        if (!sat) continue;
        ssr_t &ssr = rtcm->ssr[sat - 1];
        mark(rtcm, ssr, K_URA, h);
        // Kept as the raw 6-bit index, not converted to a length.
        ssr.ura = ura;
    }
    return result(h, 10);
}

int decode_ssr6(rtcm_t *rtcm, int sys, int subtype)
{
    SsrHead h{};
    if (decode_head(rtcm, sys, subtype, H_CLOCK, &h) < 0) return -1;
    SsrSat f = sat_fields(sys, subtype, false);
    const uint8_t *b = rtcm->frame_buf;
    const int nbits = rtcm->frame_len * 8;
    int i = h.hsize;
    for (int j = 0; j < h.nsat && i + f.np + 22 <= nbits; j++) {
        int prn = static_cast<int>(getbitu(b, i, f.np)) + f.offp;
        double hrclk = getbits(b, i + f.np, 22) * 1e-4;
        i += f.np + 22;
        int sat = satno(sys, prn);
        if (!sat) continue;
        ssr_t &ssr = rtcm->ssr[sat - 1];
        // The high-rate clock has its own entry and field, so it does not overwrite the clock
        // terms or their epoch.
        mark(rtcm, ssr, K_HRCLOCK, h);
        ssr.hr_clock = hrclk;
    }
    return result(h, 10);
}

int decode_ssr7(rtcm_t *rtcm, int sys, int subtype)
{
    SsrHead h{};
    if (decode_head(rtcm, sys, subtype, H_PBIAS, &h) < 0) return -1;
    if (sys == SYS_SBS) return result(h, 10);  // header only
    const bool with_std = subtype == 0;       // the own messages 11-14
    SsrSat f = sat_fields(sys, subtype, false);
    const uint8_t *b = rtcm->frame_buf;
    const int nbits = rtcm->frame_len * 8;
    // 5 mode bits, 7 skipped bits and a 20-bit bias make 32; the own messages append a 17-bit
    // standard deviation. A wrong width here would shift every following bias.
    const int bias_bits = with_std ? 49 : 32;
    int i = h.hsize;
    // 22 bits are the count (5), yaw (9) and yaw rate (8) that follow the PRN.
    for (int j = 0; j < h.nsat && i + f.np + 22 <= nbits; j++) {
        int prn = static_cast<int>(getbitu(b, i, f.np)) + f.offp;
        int nbias = static_cast<int>(getbitu(b, i + f.np, 5));
        double yaw = getbitu(b, i + f.np + 5, 9);
        double yaw_rate = getbits(b, i + f.np + 14, 8);
        i += f.np + 22;
        double pbias[MAXCODE_CODEC] = {};
        float pstd[MAXCODE_CODEC] = {};
        bool whole = true;
        for (int k = 0; k < nbias; k++) {
            if (i + bias_bits > nbits) {
                whole = false;
                break;
            }
            int mode = static_cast<int>(getbitu(b, i, 5));
            // integer, wide-lane integer indicators and discontinuity counter: not kept
            double bias = getbits(b, i + 12, 20) * 0.0001;
            // The IGS form sends no deviation, so a fixed 0.01 is stored for each of its biases.
            double std = with_std ? getbitu(b, i + 32, 17) * 0.0001 : 0.01;
            i += bias_bits;
            uint8_t code = ssr_mode_code(sys, mode);
            if (!code) continue;
            pbias[code - 1] = bias;
            pstd[code - 1] = static_cast<float>(std);
        }
        if (!whole) break;
        int sat = satno(sys, prn);
        if (!sat) continue;
        ssr_t &ssr = rtcm->ssr[sat - 1];
        mark(rtcm, ssr, K_PBIAS, h);
        // One unit is 180/256 degrees, so a raw 128 is 90 degrees and 9 bits span a full turn. The
        // rate is signed: a raw 64 gives 1.40625 degrees per second.
        ssr.yaw = yaw * 180.0 / 256.0;
        ssr.yaw_rate = yaw_rate * 180.0 * 0.0001220703125;  // 2^-13 semicircle/s
        std::memcpy(ssr.phase_bias, pbias, sizeof(pbias));
        std::memcpy(ssr.phase_bias_std, pstd, sizeof(pstd));
    }
    return result(h, 20);
}

int decode_ssr_ifpb(rtcm_t *rtcm)
{
    SsrHead h{};
    // Any subtype above 0 selects the IGS header; 161 is not split into group and content here.
    if (decode_head(rtcm, SYS_GPS, 161, H_CLOCK, &h) < 0) return -1;
    const uint8_t *b = rtcm->frame_buf;
    const int nbits = rtcm->frame_len * 8;
    // the reference time is placed in the week of the present time, not the codec time
    int week;
    double tow_now = time2gpst(now_gpst(), &week);
    int i = h.hsize;
    // The block is 6 bits of PRN, 22 of bias and 20 of reference time.
    for (int j = 0; j < h.nsat && i + 48 <= nbits; j++) {
        int prn = static_cast<int>(getbitu(b, i, 6));
        double ifpb = getbits(b, i + 6, 22) * 0.0001;
        double tref = getbitu(b, i + 28, 20);
        i += 48;
        // Picks the week that puts the reference within half a week of now. With tow_now = 100, a
        // tref of 604000 becomes -800, which is the end of the previous week.
        if (tref < tow_now - 302400.0)
            tref += 604800.0;
        else if (tref > tow_now + 302400.0)
            tref -= 604800.0;
        int sat = satno(SYS_GPS, prn);
        if (!sat) continue;
        ssr_t &ssr = rtcm->ssr[sat - 1];
        mark(rtcm, ssr, K_IFPB, h);
        ssr.ifpb = ifpb;
        ssr.ifpb_time = gpst2time(week, tref);
    }
    return result(h, 20);
}
