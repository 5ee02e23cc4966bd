// UBX receiver stream: framing and Fletcher check, receiver time (NAV-SOL,
// NAV-TIMEGPS), observation epochs (RXM-RAWX, RXM-RAW, TRK-MEAS, TRK-D5), the
// raw-subframe messages handed to the navigation-data decoders, and the CFG
// message generator.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs/ByteOrder.h"
#include "Codecs/Raw.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;

namespace {

// Turns UBX bytes into observation epochs and receiver time, and builds configuration messages for
// the other direction. Input goes through ubx_framer: ubx_rule finds a complete frame, ubx_take
// stores its length and decode_ubx picks the decoder by class and id. Decoders return 1 for a new
// epoch, 0 for nothing to report and -1 for a bad message. They share raw->time, which the TRK
// decoders need from an earlier message to know the week, and raw->lock_time, whose slots each
// decoder uses in its own way to detect cycle slips.
constexpr double CLIGHT = 299792458.0;
constexpr double FREQ_L1 = 1.57542e9;
constexpr double P2_10 = 1.0 / 1024.0;
constexpr double P2_32 = 1.0 / 4294967296.0;

// Class in the high byte and id in the low byte, as decode_ubx joins them: 0x0215 is class 0x02,
// id 0x15.
constexpr int ID_NAVSOL = 0x0106;
constexpr int ID_NAVTIME = 0x0120;
constexpr int ID_RXMRAW = 0x0210;
constexpr int ID_RXMSFRB = 0x0211;
constexpr int ID_RXMSFRBX = 0x0213;
constexpr int ID_RXMRAWX = 0x0215;
constexpr int ID_TRKD5 = 0x030A;
constexpr int ID_TRKSFRBX = 0x030F;
constexpr int ID_TRKMEAS = 0x0310;

using le::i1;
using le::i4;
using le::i8;
using le::r4;
using le::r8;
using le::u1;
using le::u2;
using le::u4;

// Records in raw->obs are reused from epoch to epoch, so slots that a decoder does not fill must
// be wiped or they would show old measurements.
void clear_slots(obsd_t &o, int from) {
    for (int j = from; j < NFREQ_CODEC; j++) {
        o.phase[j] = o.range[j] = 0.0;
        o.doppler[j] = 0.0f;
        o.snr[j] = 0;
        o.lli[j] = o.code[j] = 0;
    }
}

// Sums from the class byte up to the last payload byte, leaving out the two sync bytes and the
// sums themselves, with 8-bit wrap-around. Bytes 06 01 give a = 7 and b = 6 + 7 = 13. Since b
// depends on the order, swapped bytes are noticed too.
bool checksum_ok(const uint8_t *buff, int len) {
    uint8_t a = 0, b = 0;
    for (int i = 2; i < len - 2; i++) {
        a = static_cast<uint8_t>(a + buff[i]);
        b = static_cast<uint8_t>(b + a);
    }
    return a == buff[len - 2] && b == buff[len - 1];
}

// -TADJ= step: offset of the epoch from the nearest multiple of the step
double time_offset(const raw_t *raw, gtime_t time) {
    const char *q = std::strstr(raw->options, "-TADJ=");  // its number follows
    double step = 0.0;
    // A missing, unreadable, zero or negative step gives offset 0; the negated comparison also
    // catches NaN.
    if (!q || std::sscanf(q, "-TADJ=%lf", &step) < 1 || !(step > 0.0)) return 0.0;
    int week;
    double t = time2gpst(time, &week);
    // With step 0.1 and t = 100.003, t / step is 1000.03, the nearest multiple is 1000 and the
    // offset is 0.003 s. It lies within half a step on either side.
    return (t / step - std::floor(t / step + 0.5)) * step;
}

// ---- time -----------------------------------------------------------------------

int decode_navtime(raw_t *raw, int mask) {
    // Skips the two sync bytes, class, id and the two length bytes, so offsets from p are payload
    // offsets.
    const uint8_t *p = raw->msg_buf + 6;
    if (raw->msg_len < 6 + 12 + 2) return -1;  // fields up to payload 11
    // All bits of the mask must be set: with 0x0C, a flag byte of 0x0D sets the time and 0x04 does
    // not. Otherwise raw->time keeps its old value.
    if ((u1(p + 11) & mask) == mask)
        raw->time = gpst2time(u2(p + 8), i4(p) * 0.001 + i4(p + 4) * 1e-9);
    return 0;
}

// ---- RXM-RAW ----------------------------------------------------------------------

int decode_rxmraw(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + 6;
    // A message too short to hold the count gets n = 0 and is then refused by the length check
    // below.
    int n = raw->msg_len >= 6 + 7 + 2 ? u1(p + 6) : 0;
    if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "UBX RXM-RAW   (%4d): nsat=%d", raw->msg_len, n);
    // every block inside the payload: 8 + 24 n payload bytes and the check sum
    if (raw->msg_len < 24 * n + 16) return -1;
    int week = u2(p + 4);
    gtime_t time = gpst2time(week, u4(p) * 0.001);
    if (week == 0) return 0;
    double toff = time_offset(raw, time);
    time = timeadd(time, -toff);
    // Has to be taken before raw->time is replaced at the end, as it is the interval since the
    // previous epoch.
    double dt = timediff(time, raw->time);
    bool invcp = raw_option(raw, "-INVCP");
    int count = 0;
    for (int i = 0; i < n && i < MAXOBS_RAW; i++) {
        const uint8_t *b = p + 8 + 24 * i;
        int prn = u1(b + 20);
        int sat = satno(prn < 120 ? SYS_GPS : SYS_SBS, prn);
        if (!sat) continue;
        obsd_t &o = raw->obs.data[count++];
        o.time = time;
        o.sat = static_cast<uint8_t>(sat);
        // Moving the epoch by toff moves the range by toff times the speed of light and the phase
        // by toff times the carrier frequency. For 0.001 s that is 299792.458 m and 1575420
        // cycles.
        o.phase[0] = r8(b) - toff * FREQ_L1;
        o.range[0] = r8(b + 8) - toff * CLIGHT;
        o.doppler[0] = r4(b + 16);
        o.snr[0] = snr_units(i1(b + 22));
        o.lli[0] = u1(b + 23);
        o.code[0] = obs2code("1C");
        if (invcp) o.phase[0] = -o.phase[0];
        // Here the lock time is added up from the epoch intervals. A loss-of-lock bit, or a gap
        // below 1 s or above 10 s, restarts it at 0.
        double &lt = raw->lock_time[sat - 1][0];
        if ((o.lli[0] & 1) || dt < 1.0 || dt > 10.0)
            lt = 0.0;
        else
            lt += dt;
        clear_slots(o, 1);
    }
    raw->obs.n = count;
    raw->time = time;
    // An epoch is reported even when no satellite was accepted, in contrast to the TRK decoders.
    return 1;
}

// ---- RXM-RAWX -----------------------------------------------------------------------

// signal code of a measurement; CODE_NONE for a refused signal
uint8_t rawx_code(int sys, int ver, int sig) {
    const char *obs = nullptr;
    switch (sys) {
        // Version 0 messages are not asked for their signal id: GPS id 3 gives "2L" in a later
        // version but "1C" in version 0.
        case SYS_GPS: obs = ver == 0 || sig == 0 ? "1C" : sig == 3 ? "2L" : nullptr; break;
        case SYS_SBS: obs = ver == 0 || sig == 0 ? "1C" : nullptr; break;
        case SYS_GAL: obs = ver == 0 ? "1X" : sig == 0 ? "1C" : sig == 6 ? "7Q" : nullptr; break;
        case SYS_BDS: obs = ver == 0 || sig <= 1 ? "2I" : sig <= 3 ? "7I" : nullptr; break;
        case SYS_GLO: obs = ver == 0 || sig == 0 ? "1C" : sig == 2 ? "2C" : nullptr; break;
        default: break;
    }
    return obs ? obs2code(obs) : CODE_NONE;
}

// Each block is one signal, and the signals of a satellite are merged into one record with a slot
// per frequency. A missing range or phase is held as 0, so corrections must leave zeros alone.
int decode_rxmrawx(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + 6;
    // 6 header bytes, 16 fixed payload bytes and 2 check bytes have to be there before the count
    // can be read.
    if (raw->msg_len < 24) return -1;
    int week = u2(p + 8), n = u1(p + 11), ver = u1(p + 13);
    gtime_t time = gpst2time(week, r8(p));
    if (raw->describe) {
        char tstr[40];
        time2str(time, tstr, 2);
        std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "UBX RXM-RAWX  (%4d): time=%s nmeas=%d ver=%d",
                      raw->msg_len, tstr, n, ver);
    }
    // The full length is 24 + 32 n. With n = 10 that is 344, and 343 or less is refused.
    if (raw->msg_len <= 32 * n + 23) return -1;
    if (week == 0) return 0;
    double toff = time_offset(raw, time);
    time = timeadd(time, -toff);
    // 0 means that the -STD_SLIP= test is off.
    int std_slip = 0;
    if (const char *q = std::strstr(raw->options, "-STD_SLIP=")) std::sscanf(q, "-STD_SLIP=%d", &std_slip);
    int count = 0;
    // The limit applies to satellites, not to blocks, because several blocks can share a record.
    for (int i = 0; i < n && count < MAXOBS_RAW; i++) {
        const uint8_t *b = p + 16 + 32 * i;
        int sys = ubx_sys_of(u1(b + 20));
        if (sys == SYS_NONE) continue;
        int sv = u1(b + 21);
        int sat = ubx_satno(sys, sv);
        if (!sat) continue;
        int sig = u1(b + 22), fid = u1(b + 23);
        int std_idx = u1(b + 28) & 0x0F, status = u1(b + 30);
        double pr = (status & 1) ? r8(b) : 0.0;
        double cp = r8(b + 8);
        // The phase is dropped when status bit 1 is clear, when it holds exactly -0.5 or when its
        // deviation index is above 5.
        if (!(status & 2) || cp == -0.5 || std_idx > 5) cp = 0.0;
        // Stored one higher than received so that 0 can go on meaning "not known yet". The channel
        // number itself is fid - 7, so fid 7 is channel 0 and is stored as 8.
        if (sys == SYS_GLO && raw->nav.glo_fcn[sv - 1] == 0) raw->nav.glo_fcn[sv - 1] = fid + 1;
        uint8_t code = rawx_code(sys, ver, sig);
        int slot = code2idx(sys, code);
        // Must come before lock_time, half_cycle and the record are indexed, since slot may be
        // negative or too large.
        if (code == CODE_NONE || slot < 0 || slot >= NFREQ_CODEC) continue;
        if (toff != 0.0) {
            if (pr != 0.0) pr -= toff * CLIGHT;
            if (cp != 0.0) cp -= toff * code2freq(sys, code, fid - 7);
        }
        int prn;
        satsys(sat, &prn);
        // Added after the epoch correction, and only to a phase that exists; a missing one has to
        // stay 0.
        if (sys == SYS_BDS && cp != 0.0 && ((prn >= 1 && prn <= 5) || prn >= 59)) cp += 0.5;  // GEO
        double lock = u2(b + 24) * 0.001;
        int halfsub = (status >> 3) & 1;
        double &lt = raw->lock_time[sat - 1][slot];
        uint8_t &hc = raw->half_cycle[sat - 1][slot];
        // A slip is a lock time of zero, a lock time shorter than before, a changed half-cycle
        // flag or a deviation at the chosen limit. A drop from 12.5 s to 3.0 s means that tracking
        // restarted in between. The test needs the stored values, so they are updated only
        // afterwards.
        bool slip = u2(b + 24) == 0 || lock < lt || halfsub != hc || (std_slip != 0 && std_idx >= std_slip);
        lt = lock;
        hc = static_cast<uint8_t>(halfsub);
        // Bit 0 marks a slip, bit 1 a half-cycle ambiguity still open (status bit 2 clear), and
        // 0x80 carries the half-cycle flag. Status 0x03 with a slip gives 3; status 0x07 without
        // one gives 0.
        uint8_t lli = static_cast<uint8_t>((slip ? 1 : 0) | ((status & 4) ? 0 : 2) | (halfsub ? 0x80 : 0));
        // Looks for a record this satellite already has in the epoch. A second signal then fills
        // its own slot and leaves the first one as it is.
        int j = 0;
        while (j < count && raw->obs.data[j].sat != sat) j++;
        obsd_t &o = raw->obs.data[j];
        if (j == count) {
            o.time = time;
            o.sat = static_cast<uint8_t>(sat);
            o.rcv = 0;
            clear_slots(o, 0);
            count++;
        }
        o.phase[slot] = cp;
        o.range[slot] = pr;
        o.doppler[slot] = r4(b + 16);
        o.snr[slot] = snr_units(u1(b + 26));
        o.lli[slot] = lli;
        o.code[slot] = code;
    }
    raw->obs.n = count;
    raw->time = time;
    return 1;
}

// ---- TRK-MEAS and TRK-D5 --------------------------------------------------------------

// receive time rounded to 0.1 s and placed in the week of the message time
gtime_t receive_epoch(const raw_t *raw, double tr) {
    // The input is a transmit time, and 0.08 s stands for the signal's travel time. 100.93 becomes
    // 101.01 and is rounded to 101.0.
    tr = std::floor((tr + 0.08) / 0.1 + 0.5) * 0.1;
    int week;
    double tow = time2gpst(raw->time, &week);
    // Handles a week change between the two times: with tow = 604799.9 and tr = 0.1, the receive
    // time belongs to the next week.
    if (tr < tow - 302400.0)
        week++;
    else if (tr > tow + 302400.0)
        week--;
    return gpst2time(week, tr);
}

// one tracking channel into slot 0 of a record
void trk_record(obsd_t &o, gtime_t time, int sat, int sys, double range, double phase, double dop, double cn0,
                uint8_t lli) {
    o.time = time;
    o.sat = static_cast<uint8_t>(sat);
    o.range[0] = range;
    o.phase[0] = phase;
    o.doppler[0] = static_cast<float>(dop);
    o.snr[0] = snr_units(cn0);
    o.code[0] = obs2code(sys == SYS_BDS ? "2I" : "1C");
    o.lli[0] = lli;
    clear_slots(o, 1);
}

// Brings a travel time back into range at the week boundary: 0.05 - 604799.98 is -604799.93, and
// adding a week gives 0.07 s.
double wrap_tau(double tau) {
    if (tau < -302400.0) tau += 604800.0;
    if (tau > 302400.0) tau -= 604800.0;
    return tau;
}

// Goes over the channels twice. The first pass finds the latest GPS transmit time, from which the
// receive epoch is estimated; the second subtracts each transmit time from that epoch to get the
// ranges.
int decode_trkmeas(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + 6;
    if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "UBX TRK-MEAS  (%4d):", raw->msg_len);
    // The message has no week number, so nothing can be dated until another message has set
    // raw->time.
    if (raw->time.time == 0) return 0;
    if (raw->msg_len < 6 + 3 + 2) return -1;  // the channel count itself
    int m = u1(p + 2);
    // The full length is 6 + 104 + 56 m + 2, which is 224 for two channels.
    if (raw->msg_len <= 111 + 56 * m) return -1;
    if (m == 0) return 0;
    double tr = -1.0;
    for (int i = 0; i < m; i++) {
        const uint8_t *b = p + 104 + 56 * i;
        if (u1(b + 1) < 4 || ubx_sys_of(u1(b + 4)) != SYS_GPS) continue;
        // The raw value counts 2^-32 milliseconds; the result is in seconds.
        double t = i8(b + 24) * P2_32 / 1000.0;
        if (t > tr) tr = t;
    }
    if (tr < 0.0) return 0;
    gtime_t time = receive_epoch(raw, tr);
    int week;
    tr = time2gpst(time, &week);  // the rounded receive time
    double utc_gpst = timediff(gpst2utc(time), time);
    int count = 0;
    for (int i = 0; i < m && count < MAXOBS_RAW; i++) {
        const uint8_t *b = p + 104 + 56 * i;
        int qi = u1(b + 1);
        if (qi < 4 || qi > 7) continue;
        int sys = ubx_sys_of(u1(b + 4));
        if (sys == SYS_NONE) continue;
        int sat = ubx_satno(sys, u1(b + 5));
        if (!sat) continue;
        double ts = i8(b + 24) * P2_32 / 1000.0;
        if (sys == SYS_BDS)
            ts += 14.0;
        else if (sys == SYS_GLO)
            ts -= 10800.0 + utc_gpst;
        double tau = wrap_tau(tr - ts);
        int flag = u1(b + 8), lock = u1(b + 17);
        double &last = raw->lock_time[sat - 1][0];
        // In this decoder slot 0 holds the last lock counter and slot 1 a slip not reported yet. A
        // slip can be seen while the channel has no phase lock and gives no record, so it is kept
        // until the next record carries it.
        double &pending = raw->lock_time[sat - 1][1];
        if (lock == 0 || lock < last) pending = 1.0;
        last = lock;
        if (!(flag & 0x20)) continue;  // no phase lock
        // SBAS channels are judged by their lock counter, the other systems by a flag bit.
        bool half = sys == SYS_SBS ? lock <= 142 : !(flag & 0x80);
        trk_record(raw->obs.data[count++], time, sat, sys, tau * CLIGHT,
                   -(i8(b + 32) * P2_32 + ((flag & 0x40) ? 0.5 : 0.0)), i4(b + 40) * P2_10 * 10.0,
                   u2(b + 20) / 256.0, static_cast<uint8_t>((pending > 0.0 ? 1 : 0) | (half ? 2 : 0)));
        pending = 0.0;
    }
    // Without a record, raw->obs.n and raw->time stay as they were.
    if (count == 0) return 0;
    raw->obs.n = count;
    raw->time = time;
    return 1;
}

// Estimates the receive epoch from the first usable channel, then makes a second pass for the
// records. Block size and start depend on the message type, and a slip waits in lock_time slot 1
// as in decode_trkmeas.
int decode_trkd5(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + 6;
    if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "UBX TRK-D5    (%4d):", raw->msg_len);
    if (raw->time.time == 0) return 0;
    if (raw->msg_len < 6 + 1 + 2) return -1;
    int type = u1(p);
    // Offsets count from the start of the message, header included. Only type 6 blocks carry
    // system and satellite bytes; in the others the system follows from the satellite number.
    int start = type == 3 || type == 6 ? 86 : 78, size = type == 6 ? 64 : 56;
    // only blocks wholly inside the payload (a block can be read to its last field)
    int end = raw->msg_len - 2;
    // Uses the previous message time, because the receive time isn't known yet and the GLONASS
    // conversion is needed to find it.
    double utc_gpst = timediff(gpst2utc(raw->time), raw->time);
    double tr = -1.0;
    bool found = false;
    // A type 6 message of 216 bytes has end = 214, so blocks start at 86 and 150, and the second
    // one just fits.
    for (int j = start; j + size <= end; j += size) {
        const uint8_t *b = raw->msg_buf + j;
        int qi = u1(b + 41) & 7;
        if (qi < 4) continue;
        double t = i8(b) * P2_32 / 1000.0;
        if (type == 6 && ubx_sys_of(u1(b + 56)) == SYS_GLO) t -= 10800.0 + utc_gpst;
        if (t > -1.0) {
            tr = t;
            found = true;
            break;
        }
    }
    if (!found || tr < 0.0) return 0;
    gtime_t time = receive_epoch(raw, tr);
    int week;
    tr = time2gpst(time, &week);
    int count = 0;
    for (int j = start; j + size <= end && count < MAXOBS_RAW; j += size) {
        const uint8_t *b = raw->msg_buf + j;
        int qi = u1(b + 41) & 7;
        if (qi < 4) continue;
        int sys, prn;
        if (type == 6) {
            sys = ubx_sys_of(u1(b + 56));
            prn = u1(b + 57);
            if (sys == SYS_NONE) continue;
        } else {
            prn = u1(b + 34);
            sys = prn < 120 ? SYS_GPS : SYS_SBS;
        }
        int sat = ubx_satno(sys, prn);
        if (!sat) continue;
        double ts = i8(b) * P2_32 / 1000.0;
        if (type == 6 && sys == SYS_GLO) ts -= 10800.0 + utc_gpst;
        double tau = wrap_tau(tr - ts);
        int flag = u1(b + 54);
        // Quality 4 and 5 still give a range, but their phase is reported as 0.
        double adr = qi < 6 ? 0.0 : i8(b + 8) * P2_32 + ((flag & 0x01) ? 0.5 : 0.0);
        double cn0 = u2(b + 32) / 256.0;
        double &pending = raw->lock_time[sat - 1][1];
        // A weak signal marks a slip even if the channel is skipped below, and the mark lasts
        // until a record is written.
        if (cn0 <= 10.0) pending = 1.0;
        if (!(flag & 0x08)) continue;
        trk_record(raw->obs.data[count++], time, sat, sys, tau * CLIGHT, -adr, i4(b + 16) * P2_10 / 4.0, cn0,
                   pending > 0.0 ? 1 : 0);
        pending = 0.0;
    }
    if (count == 0) return 0;
    raw->obs.n = count;
    raw->time = time;
    return 1;
}

// ---- frame -------------------------------------------------------------------------------

int decode_ubx(raw_t *raw) {
    int type = (u1(raw->msg_buf + 2) << 8) | u1(raw->msg_buf + 3);
    if (!checksum_ok(raw->msg_buf, raw->msg_len)) return -1;
    switch (type) {
        case ID_NAVSOL:
            if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "UBX NAV-SOL   (%4d):", raw->msg_len);
            // The two time messages keep their validity bits at different places in the same byte,
            // hence the different masks.
            return decode_navtime(raw, 0x0C);
        case ID_NAVTIME:
            if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "UBX NAV-TIME  (%4d):", raw->msg_len);
            return decode_navtime(raw, 0x03);
        case ID_RXMRAW: return decode_rxmraw(raw);
        case ID_RXMRAWX: return decode_rxmrawx(raw);
        case ID_TRKMEAS: return decode_trkmeas(raw);
        case ID_TRKD5: return decode_trkd5(raw);
        case ID_RXMSFRB: return decode_rxmsfrb(raw);
        case ID_RXMSFRBX: return decode_sfrbx(raw, false);
        case ID_TRKSFRBX: return decode_sfrbx(raw, true);
        default:
            if (raw->describe)
                std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "UBX 0x%02X 0x%02X (%4d)", type >> 8, type & 0xFF,
                              raw->msg_len);
            return 0;
    }
}

// ---- CFG generator --------------------------------------------------------------------------

enum FieldType { FU1, FU2, FU4, FI1, FI2, FI4, FR4, FR8, FS32 };

// One configuration message: word is compared with the text after "CFG-", and the letters in
// fields give the order and width of the payload. "hhh" is three 16-bit values, 6 bytes.
struct CfgCommand {
    const char *word;
    uint8_t id;
    const char *fields;  // one letter per field: the table below
};

// letters: b U1, h U2, w U4, c I1, s I2, i I4, f R4, d R8, t S32
const CfgCommand kCfg[] = {
    {"PRT", 0x00, "bbhwwhhhh"},
    {"USB", 0x1B, "hhhhhhttt"},
    {"MSG", 0x01, "bbbbbbbb"},
    {"NMEA", 0x17, "bbbb"},
    {"RATE", 0x08, "hhh"},
    {"CFG", 0x09, "wwwb"},
    {"TP", 0x07, "wwcbhssi"},
    {"NAV2", 0x1A, "bbhbbbbibbbbbbhhhhhbbhww"},
    {"DAT", 0x06, "ddfffffff"},
    {"INF", 0x02, "bbbbbbbbbb"},
    {"RST", 0x04, "hbb"},
    {"RXM", 0x11, "bb"},
    {"ANT", 0x13, "hh"},
    {"FXN", 0x0E, "wwwwwwww"},
    {"SBAS", 0x16, "bbbbw"},
    {"LIC", 0x80, "hhhhhh"},
    {"TM", 0x10, "www"},
    {"TM2", 0x19, "bbhww"},
    {"TMODE", 0x1D, "wiiiwww"},
    {"EKF", 0x12, "bbbbwhhbbh"},
    {"GNSS", 0x3E, "bbbbbbbbw"},
    {"ITFM", 0x39, "ww"},
    {"LOGFILTER", 0x47, "bbhhhw"},
    {"NAV5", 0x24, "hbbiwcbhhhhbbbbbbhbbbbbb"},
    {"NAVX5", 0x23, "hhwbbbbbbbbbbhbbbbbbbbbbh"},
    {"ODO", 0x1E, "bbbbbbbbb"},
    {"PM2", 0x3B, "bbbbwwwwhh"},
    {"PWR", 0x57, "bbbbw"},
    {"RINV", 0x34, "bb"},
    {"SMGR", 0x62, "bbhhbbhhhhw"},
    {"TMODE2", 0x36, "bbhiiiwww"},
    {"TMODE3", 0x71, "bbhiiiwww"},
    {"TPS", 0x31, "bbbbsswwwwiw"},
    {"TXSLOT", 0x53, "bbbbwwwww"},
    {"VALDEL", 0x8C, "bbbb"},
    {"VALGET", 0x8B, "bbh"},
    {"VALSET", 0x8A, "bbbb"},
};

// integer token: "0x..." hexadecimal, else decimal
uint32_t int_token(const char *tok) {
    unsigned int hex;
    if (std::sscanf(tok, "0x%X", &hex) == 1) return hex;
    // Reading as 64 bits lets both large unsigned and negative values survive the cast: 4294967295
    // and -1 both become 0xFFFFFFFF. Text without a number gives 0.
    return static_cast<uint32_t>(std::strtoll(tok, nullptr, 10));
}

}  // namespace

namespace {

// B5 62, class, id, a little-endian length, the payload and the two-byte
// Fletcher checksum over class to payload end.
int ubx_rule(const uint8_t *p, int n, int, void *) {
    // Asks for more bytes before it touches a byte beyond n, and expects at least one at the
    // start. The result is the full frame length once the checksum agrees.
    if (p[0] != 0xB5) return HUNT_SKIP;
    if (n < 2) return HUNT_MORE;
    if (p[1] != 0x62) return HUNT_SKIP;
    if (n < 6) return HUNT_MORE;
    int len = u2(p + 4) + 8;
    // Checked before waiting for the rest. A damaged length field could otherwise ask for up to
    // 65543 bytes, more than the message buffer holds.
    if (len > RAW_MSG_BYTES) return HUNT_REFUSE;
    if (n < len) return HUNT_MORE;
    return checksum_ok(p, len) ? len : HUNT_REFUSE;
}

// The decoders read raw->msg_buf and trust msg_len, so the length must be stored first and the
// frame must already lie in that buffer.
int ubx_take(raw_t *raw, const uint8_t *, int len) {
    raw->msg_len = len;
    return decode_ubx(raw);
}

}  // namespace

const raw_framer_t ubx_framer = {{ubx_rule, 2, 0}, ubx_take, -1};

int input_ubx(raw_t *raw, uint8_t data) { return raw_frame_input(raw, ubx_framer, data); }

int input_ubxf(raw_t *raw, FILE *fp) { return raw_frame_file(raw, ubx_framer, fp); }

// Returns the message length, or 0 for an unknown command. buff comes without a size, so the
// caller must provide room for the payload and 8 more bytes. CFG-RATE with 200, 1 and 1 gives the
// payload C8 00 01 00 01 00, the check bytes DE 6A and a length of 14.
int gen_ubx(const char *msg, uint8_t *buff) {
    char work[1024];
    char *tok[32];
    int n = raw_tokens(msg, work, sizeof(work), tok, 32);
    if (n < 1 || std::strncmp(tok[0], "CFG-", 4) != 0) return 0;
    const CfgCommand *cmd = nullptr;
    for (const auto &c : kCfg)
        if (std::strcmp(tok[0] + 4, c.word) == 0) cmd = &c;
    if (!cmd) return 0;
    buff[0] = 0xB5;
    buff[1] = 0x62;
    buff[2] = 0x06;
    buff[3] = cmd->id;
    uint8_t *q = buff + 6;
    int nfield = static_cast<int>(std::strlen(cmd->fields));
    // Runs to the longer of the two lists. Fields without a token are written as zeros, or spaces
    // for text, so the payload keeps its full size; tokens beyond the listed fields add one byte
    // each.
    for (int j = 1; j <= nfield || j < n; j++) {
        const char *t = j < n ? tok[j] : nullptr;
        char f = j <= nfield ? cmd->fields[j - 1] : 'b';
        uint32_t v = t && f != 'f' && f != 'd' && f != 't' ? int_token(t) : 0;
        switch (f) {
            case 'b': case 'c': *q++ = static_cast<uint8_t>(v); break;
            case 'h': case 's':
                // Low byte first whatever the host order is: 0x0102 goes out as 02 01. Negative
                // values keep their two's-complement bytes.
                for (int k = 0; k < 2; k++) *q++ = static_cast<uint8_t>(v >> (8 * k));
                break;
            case 'w': case 'i':
                for (int k = 0; k < 4; k++) *q++ = static_cast<uint8_t>(v >> (8 * k));
                break;
            case 'f': {
                float x = t ? static_cast<float>(std::atof(t)) : 0.0f;
                // Copies the float as it lies in memory, so the byte order is that of the host;
                // the message needs little-endian.
                std::memcpy(q, &x, 4);
                q += 4;
                break;
            }
            case 'd': {
                double x = t ? std::atof(t) : 0.0;
                std::memcpy(q, &x, 8);
                q += 8;
                break;
            }
            case 't': {
                char s[33];
                // Pads with spaces and cuts at 32 characters. The 33rd byte of s holds the
                // terminator, which is not sent.
                std::snprintf(s, sizeof(s), "%-32.32s", t ? t : "");
                std::memcpy(q, s, 32);
                q += 32;
                break;
            }
            default: break;
        }
    }
    int len = static_cast<int>(q - (buff + 6));
    // The length is known only now and must be in place before the sums, which cover it.
    buff[4] = static_cast<uint8_t>(len & 0xFF);
    buff[5] = static_cast<uint8_t>(len >> 8);
    uint8_t a = 0, b = 0;
    // Covers the same range as checksum_ok, from the class byte to the end of the payload.
    for (int i = 2; i < 6 + len; i++) {
        a = static_cast<uint8_t>(a + buff[i]);
        b = static_cast<uint8_t>(b + a);
    }
    buff[6 + len] = a;
    buff[7 + len] = b;
    return len + 8;
}
