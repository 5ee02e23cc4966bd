// RTCM 3 framing, message dispatch, frame building, legacy observations and
// station messages.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/EarthGeom.h"

using namespace felmar;
using namespace rtcm3_detail;

namespace rtcm3_detail {

// Finds RTCM 3 frames in a byte stream, decodes them into an rtcm_t, and builds frames for
// sending. input_rtcm3 pushes each byte into the hunt buffer; a frame that rtcm3_rule accepts is
// copied to frame_buf, where decode_rtcm3 reads the type and dispatch calls its decoder. Bit
// positions count from the start of the frame, so the type is at bit 24 and the message fields
// follow from bit 36. The observation decoders share the store, epoch_done and the phase and lock
// memories, and return 1 when an epoch is complete. gen_rtcm3 builds in the same frame_buf and so
// overwrites the last received frame.
void desc_append(rtcm_t *rtcm, const char *fmt, ...)
{
    size_t len = std::strlen(rtcm->msg_desc);
    // Needs room for one more character and the terminator; vsnprintf cuts longer text at the end
    // of the array. Earlier text is kept, so decode_rtcm3 writes the start of the description
    // before a decoder appends to it.
    if (len + 1 >= sizeof(rtcm->msg_desc)) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(rtcm->msg_desc + len, sizeof(rtcm->msg_desc) - len, fmt, ap);
    va_end(ap);
}

gtime_t now_gpst()
{
    return utc2gpst(timeget());
}

// Places a time of week into the week of the codec time (or of now when unset).
void adjweek(rtcm_t *rtcm, double tow)
{
    if (rtcm->time.time == 0) rtcm->time = now_gpst();
    int week;
    double tow_p = time2gpst(rtcm->time, &week);
    // Chooses the week that puts tow within half a week of the codec time. With the codec at
    // 604799 s, a tow of 1 becomes 604801, one second into the next week, instead of jumping back
    // almost a whole week.
    if (tow < tow_p - 302400.0)
        tow += 604800.0;
    else if (tow > tow_p + 302400.0)
        tow -= 604800.0;
    rtcm->time = gpst2time(week, tow);
}

bool has_option(const rtcm_t *rtcm, const char *opt)
{
    // This is a plain substring search, so an option also matches inside a longer word that
    // contains it.
    return std::strstr(rtcm->options, opt) != nullptr;
}

int lossoflock(rtcm_t *rtcm, int sat, int idx, int lock)
{
    uint16_t &mem = rtcm->lock_memory[sat - 1][idx];
    // Lock is lost when the indicator falls, or when it is 0 twice in a row. From a memory of 5, a
    // new 3 gives 1 and a new 5 gives 0. The memory is updated by each call, so a second call for
    // the same observation would compare the value with itself.
    int lli = (!lock && !mem) || lock < mem;
    mem = static_cast<uint16_t>(lock);
    return lli;
}

int obsindex(rtcm_t *rtcm, int sat)
{
    obs_t &obs = rtcm->obs;
    // epoch_done is left set after a complete epoch so that the caller can still read the store;
    // the first observation of the next one empties it here. A change of codec time does the same
    // for an epoch that was never closed.
    if (rtcm->epoch_done || (obs.n > 0 && std::fabs(timediff(obs.data[0].time, rtcm->time)) > 1e-9)) {
        obs.n = 0;
        rtcm->epoch_done = 0;
    }
    for (int i = 0; i < obs.n; i++)
        if (obs.data[i].sat == sat) return i;
    // Tested after the search, so a satellite already stored can still be updated when the store
    // is full.
    if (obs.n >= MAXOBS_RTCM) return -1;
    obsd_t &d = obs.data[obs.n];
    d = obsd_t{};
    d.time = rtcm->time;
    d.sat = static_cast<uint8_t>(sat);
    return obs.n++;
}

}  // namespace rtcm3_detail

namespace {

uint8_t code_of(const char *obs)
{
    return obs2code(obs);
}

struct LegacyCodes {
    uint8_t l1c = code_of("1C"), l1p = code_of("1P");
    uint8_t l2c = code_of("2C"), l2p = code_of("2P"), l2x = code_of("2X"), l2d = code_of("2D"),
            l2w = code_of("2W");
};

const LegacyCodes &codes()
{
    // Built at the first call and kept for the life of the program, so pointers to its members
    // stay valid.
    static const LegacyCodes c;
    return c;
}

// Carrier-minus-code in cycles, kept continuous across the 1500-cycle roll-over.
double adjcp(rtcm_t *rtcm, int sat, int idx, double cp)
{
    double &mem = rtcm->phase_memory[sat - 1][idx];
    // A memory of 0.0 stands for no earlier value. With 740 in memory, a new -740 is more than 750
    // below it and becomes 760. The memory keeps the continued value, not the received one, so the
    // next comparison starts from 760.
    if (mem != 0.0) {
        if (cp < mem - 750.0)
            cp += 1500.0;
        else if (cp > mem + 750.0)
            cp -= 1500.0;
    }
    mem = cp;
    return cp;
}

uint16_t snratio(double snr)
{
    // Stored in steps of 0.001, so 45.25 becomes 45250. The decoders here pass at most 255 * 0.25
    // = 63.75, and 63750 still fits 16 bits.
    return (snr <= 0.0 || snr >= 100.0) ? 0 : static_cast<uint16_t>(std::floor(snr / 0.001 + 0.5));
}

void read_text(const uint8_t *buf, int pos, int n, char *out)
{
    int k = 0;
    // Keeps at most 31 characters, so out must hold 32 bytes. Callers place the next field by n,
    // not by the kept length, so cutting a long text does not shift what follows.
    for (int j = 0; j < n && k < 31; j++) out[k++] = static_cast<char>(getbitu(buf, pos + 8 * j, 8));
    out[k] = '\0';
}

double getbits_38(const uint8_t *buf, int pos)
{
    // 38 bits exceed the 32-bit reader, so the upper 32 carry the sign and the lower 6 are added
    // unsigned: -1 is read as -1 * 64 + 63.
    return static_cast<double>(getbits(buf, pos, 32)) * 64.0 + getbitu(buf, pos + 32, 6);
}

}  // namespace

// ---------------------------------------------------------------- headers

int decode_head1001(rtcm_t *rtcm, int *sync)
{
    // 11 bytes are 88 bits, the position where the first satellite block starts. frame_len
    // includes the 3 bytes before the message but not the CRC.
    if (rtcm->frame_len < 11) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    double tow = getbitu(b, 48, 30) * 0.001;
    *sync = static_cast<int>(getbitu(b, 78, 1));
    int nsat = static_cast<int>(getbitu(b, 79, 5));
    // Checked before adjweek, so a message of a refused station does not move the codec time.
    if (!test_staid(rtcm, staid)) return -1;
    adjweek(rtcm, tow);
    if (rtcm->describe) {
        char tstr[64];
        time2str(rtcm->time, tstr, 2);
        desc_append(rtcm, " staid=%4d %s nsat=%2d sync=%d", staid, tstr, nsat, *sync);
    }
    return nsat;
}

int decode_head1009(rtcm_t *rtcm, int *sync)
{
    if (rtcm->frame_len < 11) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    double tod = getbitu(b, 48, 27) * 0.001;
    *sync = static_cast<int>(getbitu(b, 75, 1));
    int nsat = static_cast<int>(getbitu(b, 76, 5));
    if (!test_staid(rtcm, staid)) return -1;
    // This header carries a time of day instead of a time of week, so the day has to be resolved
    // as well. As above, the station test comes first.
    adjday_glot(rtcm, tod);
    if (rtcm->describe) {
        char tstr[64];
        time2str(rtcm->time, tstr, 2);
        desc_append(rtcm, " staid=%4d %s nsat=%2d sync=%d", staid, tstr, nsat, *sync);
    }
    return nsat;
}

// ---------------------------------------------------------------- legacy observations

namespace {

int decode_gps_obs(rtcm_t *rtcm, bool dual)
{
    int sync = 0;
    int nsat = decode_head1001(rtcm, &sync);
    if (nsat < 0) return -1;
    const uint8_t *b = rtcm->frame_buf;
    // The single-frequency block has 74 bits; the second frequency adds 2 + 14 + 20 + 7 + 8 = 51,
    // which makes 125.
    const int bits_per_sat = dual ? 125 : 74;
    const int nbits = rtcm->frame_len * 8;
    const LegacyCodes &c = codes();
    // Indexed by the 2-bit code field, so the four entries cover each value it can take.
    static const uint8_t *const l2codes[4] = {&c.l2x, &c.l2p, &c.l2d, &c.l2w};
    int i = 88;
    // A satellite count larger than the frame can hold ends at the last whole block. The step is
    // in the loop head, so the continue statements below still move on to the next block.
    for (int j = 0; j < nsat && i + bits_per_sat <= nbits; j++, i += bits_per_sat) {
        int prn = static_cast<int>(getbitu(b, i, 6));
        int code1 = static_cast<int>(getbitu(b, i + 6, 1));
        double pr1 = getbitu(b, i + 7, 24);
        int ppr1 = getbits(b, i + 31, 20);
        int lock1 = static_cast<int>(getbitu(b, i + 51, 7));
        int amb = static_cast<int>(getbitu(b, i + 58, 8));
        int cnr1 = static_cast<int>(getbitu(b, i + 66, 8));
        int code2 = 0, pr21 = 0, ppr2 = 0, lock2 = 0, cnr2 = 0;
        if (dual) {
            code2 = static_cast<int>(getbitu(b, i + 74, 2));
            pr21 = getbits(b, i + 76, 14);
            ppr2 = getbits(b, i + 90, 20);
            lock2 = static_cast<int>(getbitu(b, i + 110, 7));
            cnr2 = static_cast<int>(getbitu(b, i + 117, 8));
        }
        int sys = SYS_GPS;
        // Numbers from 40 up are SBAS satellites: 40 stands for PRN 120.
        if (prn >= 40) {
            sys = SYS_SBS;
            prn += 80;
        }
        int sat = satno(sys, prn);
        if (!sat) continue;
        int k = obsindex(rtcm, sat);
        if (k < 0) continue;
        obsd_t &d = rtcm->obs.data[k];
        // The range is sent modulo one light millisecond, with the whole milliseconds in amb. A
        // field of 5000000 with amb 70 gives 100000 + 70 * 299792.458 = 21085472.06 m.
        pr1 = pr1 * 0.02 + amb * PRUNIT_GPS;
        d.range[0] = pr1;
        // -524288 is the lowest 20-bit value and marks a missing phase; the field then keeps what
        // the record already holds, 0 for a new one. Otherwise the value is phase minus code in
        // 0.5 mm steps: 2000 is 1 m, about 5.255 cycles on L1.
        if (ppr1 != -524288) {
            double cp1 = adjcp(rtcm, sat, 0, ppr1 * 0.0005 * FREQ_L1 / SPEED_OF_LIGHT);
            d.phase[0] = pr1 * FREQ_L1 / SPEED_OF_LIGHT + cp1;
        }
        d.lli[0] = static_cast<uint8_t>(lossoflock(rtcm, sat, 0, lock1));
        d.snr[0] = snratio(cnr1 * 0.25);
        d.code[0] = code1 ? c.l1p : c.l1c;
        if (dual) {
            // The second range is sent as a difference from the first, and -8192, the lowest
            // 14-bit value, marks it missing.
            if (pr21 != -8192) d.range[1] = pr1 + pr21 * 0.02;
            if (ppr2 != -524288) {
                double cp2 = adjcp(rtcm, sat, 1, ppr2 * 0.0005 * FREQ_L2 / SPEED_OF_LIGHT);
                // The L2 phase is also relative to the L1 range, so pr1 is right here and
                // range[1], which may be missing, is not used.
                d.phase[1] = pr1 * FREQ_L2 / SPEED_OF_LIGHT + cp2;
            }
            d.lli[1] = static_cast<uint8_t>(lossoflock(rtcm, sat, 1, lock2));
            d.snr[1] = snratio(cnr2 * 0.25);
            d.code[1] = *l2codes[code2];
        }
    }
    // sync set means that more messages of this epoch follow, so the store stays open and the
    // result is 0. When it is clear, the caller gets 1 and reads the store before feeding more
    // data.
    rtcm->epoch_done = !sync;
    return sync ? 0 : 1;
}

int decode_glo_obs(rtcm_t *rtcm, bool dual)
{
    int sync = 0;
    int nsat = decode_head1009(rtcm, &sync);
    if (nsat < 0) return -1;
    const uint8_t *b = rtcm->frame_buf;
    // Laid out as the GPS block, with 5 bits for the channel, one more for the range and one fewer
    // for the ambiguity: 79 bits, or 130 with the second frequency.
    const int bits_per_sat = dual ? 130 : 79;
    const int nbits = rtcm->frame_len * 8;
    const LegacyCodes &c = codes();
    int i = 85;
    for (int j = 0; j < nsat && i + bits_per_sat <= nbits; j++, i += bits_per_sat) {
        int prn = static_cast<int>(getbitu(b, i, 6));
        int code1 = static_cast<int>(getbitu(b, i + 6, 1));
        int fcn = static_cast<int>(getbitu(b, i + 7, 5));  // channel + 7
        double pr1 = getbitu(b, i + 12, 25);
        int ppr1 = getbits(b, i + 37, 20);
        int lock1 = static_cast<int>(getbitu(b, i + 57, 7));
        int amb = static_cast<int>(getbitu(b, i + 64, 7));
        int cnr1 = static_cast<int>(getbitu(b, i + 71, 8));
        int code2 = 0, pr21 = 0, ppr2 = 0, lock2 = 0, cnr2 = 0;
        if (dual) {
            code2 = static_cast<int>(getbitu(b, i + 79, 2));
            pr21 = getbits(b, i + 81, 14);
            ppr2 = getbits(b, i + 95, 20);
            lock2 = static_cast<int>(getbitu(b, i + 115, 7));
            cnr2 = static_cast<int>(getbitu(b, i + 122, 8));
        }
        int sat = satno(SYS_GLO, prn);
        if (!sat) continue;
        // Kept as channel + 8 so that 0 can mean unknown: channel -7 arrives as 0 and is stored as
        // 1. The first value received stays.
        if (rtcm->nav.glo_fcn[prn - 1] == 0) rtcm->nav.glo_fcn[prn - 1] = fcn + 1;
        int k = obsindex(rtcm, sat);
        if (k < 0) continue;
        obsd_t &d = rtcm->obs.data[k];
        // The ambiguity counts units of two light milliseconds here, 599584.916 m each.
        pr1 = pr1 * 0.02 + amb * PRUNIT_GLO;
        d.range[0] = pr1;
        if (ppr1 != -524288) {
            // The carrier frequency depends on the satellite's channel, so metres cannot be turned
            // into cycles with one constant as for GPS.
            double f1 = code2freq(SYS_GLO, c.l1c, fcn - 7);
            double cp1 = adjcp(rtcm, sat, 0, ppr1 * 0.0005 * f1 / SPEED_OF_LIGHT);
            d.phase[0] = pr1 * f1 / SPEED_OF_LIGHT + cp1;
        }
        d.lli[0] = static_cast<uint8_t>(lossoflock(rtcm, sat, 0, lock1));
        d.snr[0] = snratio(cnr1 * 0.25);
        d.code[0] = code1 ? c.l1p : c.l1c;
        if (dual) {
            if (pr21 != -8192) d.range[1] = pr1 + pr21 * 0.02;
            if (ppr2 != -524288) {
                double f2 = code2freq(SYS_GLO, c.l2c, fcn - 7);
                double cp2 = adjcp(rtcm, sat, 1, ppr2 * 0.0005 * f2 / SPEED_OF_LIGHT);
                d.phase[1] = pr1 * f2 / SPEED_OF_LIGHT + cp2;
            }
            d.lli[1] = static_cast<uint8_t>(lossoflock(rtcm, sat, 1, lock2));
            d.snr[1] = snratio(cnr2 * 0.25);
            d.code[1] = code2 ? c.l2p : c.l2c;
        }
    }
    rtcm->epoch_done = !sync;
    return sync ? 0 : 1;
}

// For the types whose satellite data are not decoded. They still set the codec time and station
// and can close the epoch, so a result of 1 does not mean that this message added observations.
int decode_head_only(rtcm_t *rtcm, bool glo)
{
    int sync = 0;
    if ((glo ? decode_head1009(rtcm, &sync) : decode_head1001(rtcm, &sync)) < 0) return -1;
    rtcm->epoch_done = !sync;
    return sync ? 0 : 1;
}

}  // namespace

int decode_type1002(rtcm_t *rtcm) { return decode_gps_obs(rtcm, false); }
int decode_type1004(rtcm_t *rtcm) { return decode_gps_obs(rtcm, true); }
int decode_type1010(rtcm_t *rtcm) { return decode_glo_obs(rtcm, false); }
int decode_type1012(rtcm_t *rtcm) { return decode_glo_obs(rtcm, true); }

// ---------------------------------------------------------------- station messages

namespace {

int decode_arp(rtcm_t *rtcm, bool with_height)
{
    // The three coordinates end at bit 176, or 22 bytes, and the antenna height adds 16 bits to
    // make 24. The message with height may have bytes after that; the one without must match
    // exactly.
    if (with_height ? rtcm->frame_len < 24 : rtcm->frame_len != 22) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    int itrf = static_cast<int>(getbitu(b, 48, 6));
    // Each coordinate has 38 bits in units of 0.1 mm. The starts are 40 bits apart because two
    // bits between them are skipped.
    double rr[3] = {getbits_38(b, 58) * 0.0001, getbits_38(b, 98) * 0.0001, getbits_38(b, 138) * 0.0001};
    double anth = with_height ? getbitu(b, 176, 16) * 0.0001 : 0.0;
    // The fields so far are in locals, so a refused station leaves sta as it was.
    if (!test_staid(rtcm, staid)) return -1;
    station_t &sta = rtcm->sta;
    std::snprintf(sta.name, sizeof(sta.name), "%04d", staid);
    sta.itrf = itrf;
    sta.deltype = with_height ? 1 : 0;
    // The offsets are cleared so that those of an earlier message do not remain beside the new
    // position; the height goes to hgt alone.
    for (int j = 0; j < 3; j++) {
        sta.pos[j] = rr[j];
        sta.del[j] = 0.0;
    }
    sta.hgt = anth;
    if (rtcm->describe) {
        double pos[3];
        ecef2pos(rr, pos);
        desc_append(rtcm, " staid=%4d pos=%.8f %.8f %.3f", staid, pos[0] * 57.29577951308232,
                    pos[1] * 57.29577951308232, pos[2]);
        if (with_height) desc_append(rtcm, " anth=%.3f", anth);
    }
    return 5;
}

}  // namespace

int decode_type1005(rtcm_t *rtcm) { return decode_arp(rtcm, false); }
int decode_type1006(rtcm_t *rtcm) { return decode_arp(rtcm, true); }

int decode_type1007(rtcm_t *rtcm)
{
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    int n = static_cast<int>(getbitu(b, 48, 8));
    // 56 bits lead up to the text, which takes 8 * n, and the setup number after it takes 8 more.
    if (rtcm->frame_len * 8 < 64 + 8 * n) return -1;
    char des[32];
    read_text(b, 56, n, des);
    int setup = static_cast<int>(getbitu(b, 56 + 8 * n, 8));
    if (!test_staid(rtcm, staid)) return -1;
    station_t &sta = rtcm->sta;
    std::snprintf(sta.name, sizeof(sta.name), "%04d", staid);
    std::strcpy(sta.antdes, des);
    sta.antsetup = setup;
    // This message has no serial number, so the one of an earlier antenna must not stay beside the
    // new descriptor.
    sta.antsno[0] = '\0';
    if (rtcm->describe) desc_append(rtcm, " staid=%4d", staid);
    return 5;
}

int decode_type1008(rtcm_t *rtcm)
{
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    int n = static_cast<int>(getbitu(b, 48, 8));
    int m = static_cast<int>(getbitu(b, 64 + 8 * n, 8));
    if (rtcm->frame_len * 8 < 72 + 8 * (n + m)) return -1;
    char des[32], sno[32];
    read_text(b, 56, n, des);
    int setup = static_cast<int>(getbitu(b, 56 + 8 * n, 8));
    read_text(b, 72 + 8 * n, m, sno);
    if (!test_staid(rtcm, staid)) return -1;
    station_t &sta = rtcm->sta;
    std::snprintf(sta.name, sizeof(sta.name), "%04d", staid);
    std::strcpy(sta.antdes, des);
    sta.antsetup = setup;
    std::strcpy(sta.antsno, sno);
    if (rtcm->describe) desc_append(rtcm, " staid=%4d", staid);
    return 5;
}

int decode_type1033(rtcm_t *rtcm)
{
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    int n1 = static_cast<int>(getbitu(b, 48, 8));
    int i1 = 56;
    // The five texts have variable length, so each position follows from the counts before it.
    // With n1 = 20 the setup number is at bit 216, n2 at 224 and the second text at 232.
    int setup_pos = i1 + 8 * n1;
    int n2 = static_cast<int>(getbitu(b, setup_pos + 8, 8));
    int i2 = setup_pos + 16;
    int n3 = static_cast<int>(getbitu(b, i2 + 8 * n2, 8));
    int i3 = i2 + 8 * n2 + 8;
    int n4 = static_cast<int>(getbitu(b, i3 + 8 * n3, 8));
    int i4 = i3 + 8 * n3 + 8;
    int n5 = static_cast<int>(getbitu(b, i4 + 8 * n4, 8));
    int i5 = i4 + 8 * n4 + 8;
    if (rtcm->frame_len * 8 < 96 + 8 * (n1 + n2 + n3 + n4 + n5)) return -1;
    char des[32], sno[32], rec[32], ver[32], rsn[32];
    read_text(b, i1, n1, des);
    int setup = static_cast<int>(getbitu(b, setup_pos, 8));
    read_text(b, i2, n2, sno);
    read_text(b, i3, n3, rec);
    read_text(b, i4, n4, ver);
    read_text(b, i5, n5, rsn);
    // The texts are read into locals first, so sta changes after the station test and not halfway.
    if (!test_staid(rtcm, staid)) return -1;
    station_t &sta = rtcm->sta;
    std::snprintf(sta.name, sizeof(sta.name), "%04d", staid);
    std::strcpy(sta.antdes, des);
    sta.antsetup = setup;
    std::strcpy(sta.antsno, sno);
    std::strcpy(sta.rectype, rec);
    std::strcpy(sta.recver, ver);
    std::strcpy(sta.recsno, rsn);
    if (rtcm->describe) desc_append(rtcm, " staid=%4d", staid);
    return 5;
}

int decode_type1029(rtcm_t *rtcm)
{
    if (rtcm->frame_len < 12) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    (void)getbitu(b, 48, 16);  // modified Julian day, not kept
    (void)getbitu(b, 64, 17);  // UTC seconds of day, not kept
    (void)getbitu(b, 81, 7);   // characters
    int nunit = static_cast<int>(getbitu(b, 88, 8));
    if (rtcm->frame_len * 8 < 96 + 8 * nunit) return -1;
    int k = 0;
    // Text beyond 126 bytes is dropped, which leaves room for the terminator. The station id is
    // not tested, and the result is 0, so a caller finds the text by looking at text_msg.
    for (int j = 0; j < nunit && k < 126; j++)
        rtcm->text_msg[k++] = static_cast<char>(getbitu(b, 96 + 8 * j, 8));
    rtcm->text_msg[k] = '\0';
    if (rtcm->describe) desc_append(rtcm, " staid=%4d text=%s", staid, rtcm->text_msg);
    return 0;
}

int decode_type1230(rtcm_t *rtcm)
{
    // 7 bytes hold the whole header: a message without biases (mask 0) is valid
    if (rtcm->frame_len < 7) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int staid = static_cast<int>(getbitu(b, 36, 12));
    int align = static_cast<int>(getbitu(b, 48, 1));
    int mask = static_cast<int>(getbitu(b, 52, 4));
    if (rtcm->describe) desc_append(rtcm, " staid=%4d align=%d mask=0x%X", staid, align, mask);
    if (!test_staid(rtcm, staid)) return -1;
    station_t &sta = rtcm->sta;
    sta.glo_cp_align = align;
    // Cleared first, so a signal without a bias in this message ends at 0 and not at the value of
    // an earlier one.
    for (double &v : sta.glo_cp_bias) v = 0.0;
    const int nbits = rtcm->frame_len * 8;
    int i = 56;
    for (int j = 0; j < 4; j++) {
        // The highest mask bit is the first signal, and values are sent for set bits alone. Mask
        // 0xA puts the value at bit 56 into entry 0 and the one at bit 72 into entry 2.
        if (!(mask & (8 >> j))) continue;
        if (i + 16 > nbits) break;
        int bias = getbits(b, i, 16);
        i += 16;
        // The lowest 16-bit value marks an unknown bias, which stays 0. Units are 0.02 m.
        if (bias != -32768) sta.glo_cp_bias[j] = bias * 0.02;
    }
    return 5;
}

// ---------------------------------------------------------------- station id

int test_staid(rtcm_t *rtcm, int staid)
{
    const char *p = std::strstr(rtcm->options, "-STA=");
    int id;
    // A station fixed by the option refuses others without touching station_id.
    if (p && std::sscanf(p, "-STA=%d", &id) == 1 && staid != id) return 0;
    // Another station in the middle of an epoch is refused once, and the id is cleared. If station
    // 10 is set and 20 arrives, that message is lost and the next one from 20 is accepted. Between
    // epochs the change takes effect at once.
    if (rtcm->station_id != 0 && !rtcm->epoch_done && staid != rtcm->station_id) {
        rtcm->station_id = 0;
        return 0;
    }
    rtcm->station_id = staid;
    return 1;
}

// ---------------------------------------------------------------- dispatch

namespace {

// MSM1 to MSM3 store no observations here, but their header can still close the epoch.
int decode_msm_header_only(rtcm_t *rtcm, int sys)
{
    int sync = 0, iod = 0, hsize = 0;
    msm_h_t h;
    if (decode_msm_head(rtcm, sys, &sync, &iod, &h, &hsize) < 0) return -1;
    rtcm->epoch_done = !sync;
    return sync ? 0 : 1;
}

int decode_msm(rtcm_t *rtcm, int sys, int kind)
{
    switch (kind) {
    case 1:
    case 2:
    case 3: return decode_msm_header_only(rtcm, sys);
    case 4: return decode_msm4(rtcm, sys);
    case 5: return decode_msm5(rtcm, sys);
    case 6: return decode_msm6(rtcm, sys);
    case 7: return decode_msm7(rtcm, sys);
    default: return 0;
    }
}

// the six RTCM SSR messages of one system in message order
int decode_ssr_rtcm(rtcm_t *rtcm, int sys, int kind)
{
    switch (kind) {
    case 0: return decode_ssr1(rtcm, sys, 0);
    case 1: return decode_ssr2(rtcm, sys, 0);
    case 2: return decode_ssr3(rtcm, sys, 0);
    case 3: return decode_ssr4(rtcm, sys, 0);
    case 4: return decode_ssr5(rtcm, sys, 0);
    case 5: return decode_ssr6(rtcm, sys, 0);
    default: return 0;
    }
}

int decode_type4076(rtcm_t *rtcm)
{
    if (rtcm->frame_len * 8 < 48) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int ver = static_cast<int>(getbitu(b, 36, 3));
    int subtype = static_cast<int>(getbitu(b, 39, 8));
    if (rtcm->describe) desc_append(rtcm, " ver=%d subtype=%3d", ver, subtype);
    if (subtype == 161) return decode_ssr_ifpb(rtcm);
    static const int systems[6] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_BDS, SYS_SBS};
    // Each system has a block of 20 subtypes: 63 gives group 2, which is Galileo, and content 3,
    // orbit and clock.
    int group = subtype / 20 - 1, content = subtype % 20;
    if (subtype < 21 || subtype > 127 || group < 0 || group > 5 || content < 1 || content > 7) return 0;
    int sys = systems[group];
    // The contents come in another order than the RTCM numbers, so content 3 goes to decode_ssr4
    // and 5 to decode_ssr3. The subtype is passed on, where the RTCM messages pass 0.
    switch (content) {
    case 1: return decode_ssr1(rtcm, sys, subtype);
    case 2: return decode_ssr2(rtcm, sys, subtype);
    case 3: return decode_ssr4(rtcm, sys, subtype);
    case 4: return decode_ssr6(rtcm, sys, subtype);
    case 5: return decode_ssr3(rtcm, sys, subtype);
    case 6: return decode_ssr7(rtcm, sys, subtype);
    case 7: return decode_ssr5(rtcm, sys, subtype);
    default: return 0;
    }
}

int dispatch(rtcm_t *rtcm, int type)
{
    switch (type) {
    case 11: return decode_ssr7(rtcm, SYS_GPS, 0);
    case 12: return decode_ssr7(rtcm, SYS_GAL, 0);
    case 13: return decode_ssr7(rtcm, SYS_QZS, 0);
    case 14: return decode_ssr7(rtcm, SYS_BDS, 0);
    case 63: return decode_type63(rtcm);
    case 1001: return decode_head_only(rtcm, false);
    case 1002: return decode_type1002(rtcm);
    case 1003: return decode_head_only(rtcm, false);
    case 1004: return decode_type1004(rtcm);
    case 1005: return decode_type1005(rtcm);
    case 1006: return decode_type1006(rtcm);
    case 1007: return decode_type1007(rtcm);
    case 1008: return decode_type1008(rtcm);
    case 1009: return decode_head_only(rtcm, true);
    case 1010: return decode_type1010(rtcm);
    case 1011: return decode_head_only(rtcm, true);
    case 1012: return decode_type1012(rtcm);
    case 1019: return decode_type1019(rtcm);
    case 1020: return decode_type1020(rtcm);
    case 1029: return decode_type1029(rtcm);
    case 1033: return decode_type1033(rtcm);
    case 1041: return decode_type1041(rtcm);
    case 1042: return decode_type1042(rtcm);
    case 1044: return decode_type1044(rtcm);
    case 1045: return decode_type1045(rtcm);
    case 1046: return decode_type1046(rtcm);
    case 1230: return decode_type1230(rtcm);
    case 4073:
        if (rtcm->describe && rtcm->frame_len * 8 >= 40)
            desc_append(rtcm, " subtype=%d", static_cast<int>(getbitu(rtcm->frame_buf, 36, 4)));
        return 0;
    case 4076: return decode_type4076(rtcm);
    default: break;
    }
    // Each system has six consecutive numbers, and the distance from the first one is the kind, 0
    // to 5.
    if (type >= 1057 && type <= 1062) return decode_ssr_rtcm(rtcm, SYS_GPS, type - 1057);
    if (type >= 1063 && type <= 1068) return decode_ssr_rtcm(rtcm, SYS_GLO, type - 1063);
    if (type >= 1240 && type <= 1245) return decode_ssr_rtcm(rtcm, SYS_GAL, type - 1240);
    if (type >= 1246 && type <= 1251) return decode_ssr_rtcm(rtcm, SYS_QZS, type - 1246);
    if (type >= 1252 && type <= 1257) return decode_ssr_rtcm(rtcm, SYS_SBS, type - 1252);
    if (type >= 1258 && type <= 1263) return decode_ssr_rtcm(rtcm, SYS_BDS, type - 1258);
    // The tens select the system and the last digit the MSM kind: 1097 gives (1097 - 1071) / 10 =
    // 2, Galileo, and kind 7. Last digits 0, 8 and 9 fall between the blocks and are left out.
    if (type >= 1071 && type <= 1137 && type % 10 >= 1 && type % 10 <= 7) {
        static const int msm_sys[7] = {SYS_GPS, SYS_GLO, SYS_GAL, SYS_SBS, SYS_QZS, SYS_BDS, SYS_IRN};
        return decode_msm(rtcm, msm_sys[(type - 1071) / 10], type % 10);
    }
    return 0;
}

}  // namespace

int decode_rtcm3(rtcm_t *rtcm)
{
    int type = static_cast<int>(getbitu(rtcm->frame_buf, 24, 12));
    if (rtcm->describe)
        std::snprintf(rtcm->msg_desc, sizeof(rtcm->msg_desc), "RTCM %4d (%4d):", type, rtcm->frame_len);
    // Sets the codec time from the clock before each message, so weeks and days are resolved
    // against the present and not against the last message.
    if (has_option(rtcm, "-RT_INP")) {
        int week;
        double tow = time2gpst(now_gpst(), &week);
        rtcm->time = gpst2time(week, std::floor(tow));
    }
    int ret = dispatch(rtcm, type);
    if (ret >= 0) {
        // Type 1077 is counted in slot 77 and 4076 in slot 306; 4099 reaches 329, within the 400
        // slots. Other types share slot 0. A type without a decoder gives 0 and is counted, a
        // refused message is not.
        if (type >= 1001 && type <= 1299)
            rtcm->count_rtcm3[type - 1000]++;
        else if (type >= 4070 && type <= 4099)
            rtcm->count_rtcm3[type - 3770]++;
        else
            rtcm->count_rtcm3[0]++;
    }
    return ret;
}

// ---------------------------------------------------------------- framer

namespace {

// 0xD3, six reserved bits of zero, a 10-bit length, the message, CRC-24Q.
int rtcm3_rule(const uint8_t *p, int n, int, void *)
{
    if (p[0] != 0xD3) return HUNT_SKIP;
    // Refusing at the second byte saves waiting for a length that a false start would give, up to
    // 1029 bytes.
    if (n >= 2 && (p[1] & 0xFC)) return HUNT_REFUSE;
    if (n < 3) return HUNT_MORE;
    // len covers the 3 leading bytes and the message, as the CRC does. A length field of 19 gives
    // 22, and the whole frame is 25 bytes with the CRC at bit 176.
    int len = static_cast<int>(getbitu(p, 14, 10)) + 3;
    if (n < len + 3) return HUNT_MORE;
    if (rtk_crc24q(p, len) != getbitu(p, len * 8, 24)) return HUNT_REFUSE;
    return len + 3;
}

const hunt_rule_t kRtcm3Rule = {rtcm3_rule, 1, 0};

int hand_rtcm3(rtcm_t *rtcm, bool end, int none)
{
    return hunt_frame(&rtcm->hunt, rtcm->hunt_buf, kRtcm3Rule, end, [rtcm](const uint8_t *f, int n) {
        std::memcpy(rtcm->frame_buf, f, static_cast<size_t>(n));
        // Leaves out the CRC and keeps the 3 leading bytes, so the length tests of the decoders
        // count from the start of frame_buf.
        rtcm->frame_len = n - 3;
        rtcm->frame_bytes = 0;
        return decode_rtcm3(rtcm);
    }, none);
}

}  // namespace

int input_rtcm3(rtcm_t *rtcm, uint8_t data)
{
    if (!hunt_push(&rtcm->hunt, rtcm->hunt_buf, RTCM_HUNT_BYTES, kRtcm3Rule, data)) return 0;
    return hand_rtcm3(rtcm, false, 0);
}

int resume_rtcm3(rtcm_t *rtcm, int end)
{
    return hand_rtcm3(rtcm, end != 0, -2);
}

int input_rtcm3f(rtcm_t *rtcm, FILE *fp)
{
    for (int i = 0; i < 4096; i++) {
        int data = std::fgetc(fp);
        // With end set, an incomplete candidate no longer blocks the frames behind it. Each
        // further call at end of file returns the next one, until -2.
        if (data == EOF) return resume_rtcm3(rtcm, 1);
        int ret = input_rtcm3(rtcm, static_cast<uint8_t>(data));
        // A frame whose result is 0, such as a text message, does not end the loop; errors and
        // other results do.
        if (ret) return ret;
    }
    return 0;
}

// ---------------------------------------------------------------- frame building

int gen_rtcm3(rtcm_t *rtcm, int type, int subtype, int sync)
{
    uint8_t *b = rtcm->frame_buf;
    rtcm->frame_bytes = rtcm->frame_bits = rtcm->frame_len = 0;
    setbitu(b, 0, 8, 0xD3);
    setbitu(b, 8, 6, 0);
    // A placeholder, since the length is known after the body has been encoded.
    setbitu(b, 14, 10, 0);
    if (!encode_rtcm3(rtcm, type, subtype, sync)) return 0;
    while (rtcm->frame_bits % 8) setbitu(b, rtcm->frame_bits++, 1, 0);
    // frame_bits is a multiple of 8 here and includes the 24 leading bits. The largest message of
    // 1023 bytes ends at 24 + 8184 = 8208, so 8216 is the first size refused; its length would not
    // fit the 10-bit field.
    if (rtcm->frame_bits > 8215) {
        rtcm->frame_bits = rtcm->frame_len = 0;
        return 0;
    }
    rtcm->frame_len = rtcm->frame_bits / 8;
    // Must come before the CRC, which covers the length field. A body ending at bit 173 is padded
    // to 176, so frame_len is 22, the field holds 19 and frame_bytes becomes 25.
    setbitu(b, 14, 10, static_cast<uint32_t>(rtcm->frame_len - 3));
    setbitu(b, rtcm->frame_bits, 24, rtk_crc24q(b, rtcm->frame_len));
    rtcm->frame_bytes = rtcm->frame_len + 3;
    return 1;
}
