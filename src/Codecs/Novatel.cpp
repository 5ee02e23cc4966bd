// NovAtel binary logs: the OEM4 family (range, compressed range, ephemeris,
// ionosphere/UTC and SBAS frame logs) and the older OEM3 framing.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Codecs/Raw.h"
#include "Codecs/ByteOrder.h"
#include "Codecs/RawDetail.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/EarthGeom.h"
#include "Config/Utils/PathCmd.h"
#include <iterator>

using namespace felmar;
using namespace raw_detail;

namespace {

constexpr uint8_t SYNC1 = 0xAA, SYNC2 = 0x44, OEM4SYNC3 = 0x12, OEM3SYNC3 = 0x11;
constexpr int OEM4HLEN = 28, OEM3HLEN = 12;
// The largest body that still leaves room in the message buffer for the header and the 4 CRC
// bytes.
constexpr int OEM4_MAXBODY = RAW_MSG_BYTES - OEM4HLEN - 4;  // 16352
// Carrier wavelengths in metres, used by decode_rged to turn a range into cycles.
constexpr double WL1 = 0.1902936727984, WL2 = 0.2442102134246;
// Just under the largest value of the 21-bit compressed lock time, 2097151 / 32 = 65535.96875, so
// a saturated counter fails a "less than" test against it.
constexpr double MAXLOCK_CMP = 65535.968;

uint16_t U2(const uint8_t *p) { return le::u2(p); }
uint32_t U4(const uint8_t *p) { return le::u4(p); }
int32_t I4(const uint8_t *p) { return le::i4(p); }
float R4(const uint8_t *p) { return le::r4(p); }
double R8(const uint8_t *p) { return le::r8(p); }

// Records of 'size' bytes that fit the bytes after 'head' of a message of
// 'len' bytes: a crafted count cannot overflow the length test.
bool count_fits(int64_t count, int len, int head, int size) {
    // With len 120, head 32 and size 44 the quotient is 2, so a count of 2 passes and 3 fails. The
    // test len >= head is needed because division truncates toward zero: len 30 would give -2 / 44
    // = 0 and let a count of 0 through.
    return count >= 0 && len >= head && count <= (len - head) / size;
}

// observation record of sat at the message time; -1 when the store is full
int obsindex(raw_t *raw, int sat) {
    obs_t &obs = raw->obs;
    // A changed message time starts a new epoch by emptying the store. Logs with the same time add
    // to the same records, so a satellite's signals can arrive in several logs.
    if (obs.n > 0 && std::fabs(timediff(obs.data[0].time, raw->time)) > 1e-9) obs.n = 0;
    for (int i = 0; i < obs.n; i++)
        if (obs.data[i].sat == sat) return i;
    if (obs.n >= MAXOBS_RAW) return -1;
    obsd_t &d = obs.data[obs.n];
    // The slot may still hold an earlier epoch's signals, so it is cleared before it is reused.
    d = obsd_t{};
    d.time = raw->time;
    d.sat = static_cast<uint8_t>(sat);
    return obs.n++;
}

// Fills one signal slot of the satellite's record and leaves its other slots alone. When the store
// is full the signal is dropped silently. idx is used unchecked, so callers must pass a valid
// slot: checkpri ensures it for OEM4, and the one-bit frequency does for OEM3.
void put_obs(raw_t *raw, int sat, int idx, double phase, double range, double dop, uint16_t snr, uint8_t lli,
             uint8_t code) {
    int i = obsindex(raw, sat);
    if (i < 0) return;
    obsd_t &d = raw->obs.data[i];
    d.phase[idx] = phase;
    d.range[idx] = range;
    d.doppler[idx] = static_cast<float>(dop);
    d.snr[idx] = snr;
    d.lli[idx] = lli;
    d.code[idx] = code;
}

// OEM4 lock-time slip test and flags; keeps the slot's lock state
uint8_t oem4_lli(raw_t *raw, int sat, int idx, double lockt, bool cmp, int parity, int halfc) {
    // A reference into the stored state, so the assignment near the end saves the new time for the
    // next call.
    gtime_t &last = raw->obs_time[sat - 1][idx];
    uint8_t lli = 0;
    // A zero time means this signal has not been seen before, so there is nothing to compare. A
    // saturated compressed lock time no longer grows and would look like a slip at each epoch,
    // hence the limit for cmp.
    if (last.time != 0 && (!cmp || lockt < MAXLOCK_CMP)) {
        double tt = timediff(raw->time, last);
        // Lock time must grow about as fast as the clock, with 0.05 s of slack. One second later,
        // a lock time going from 10 to 11 gives 1.05 > 1 and no slip; going from 10 to 10.5 gives
        // 0.55 <= 1 and a slip.
        if (lockt - raw->lock_time[sat - 1][idx] + 0.05 <= tt) lli = 1;
    }
    // Flag bits add up: 1 for a slip, 2 for unknown parity, 0x40 for the halfc flag.
    if (!parity) lli |= 2;
    if (halfc) lli |= 0x40;
    last = raw->time;
    raw->lock_time[sat - 1][idx] = lockt;
    raw->half_cycle[sat - 1][idx] = static_cast<uint8_t>(halfc);
    return lli;
}

// OEM3: loss of lock also when the parity-known flag changes
uint8_t oem3_lli(raw_t *raw, int sat, int idx, double lockt, int parity) {
    gtime_t &last = raw->obs_time[sat - 1][idx];
    uint8_t lli = 0;
    if (last.time != 0) {
        double tt = timediff(raw->time, last);
        // The same lock-time test as in oem4_lli, except that exact equality is not a slip. The
        // half_cycle store holds the previous parity flag here, whereas oem4_lli keeps halfc in
        // it.
        if (tt > lockt - raw->lock_time[sat - 1][idx] + 0.05 || parity != raw->half_cycle[sat - 1][idx]) lli = 1;
    }
    if (!parity) lli |= 2;
    last = raw->time;
    raw->lock_time[sat - 1][idx] = lockt;
    raw->half_cycle[sat - 1][idx] = static_cast<uint8_t>(parity);
    return lli;
}

// Gives the GLONASS phase bias in metres; callers turn it into cycles with frequency / CLIGHT, so
// 0.1 m at 1602 MHz adds about 0.534 cycles. A missing or unreadable value gives 0. The finite
// test matters because sscanf accepts "nan" and "inf", which would spoil each GLONASS phase.
double glo_bias_option(const raw_t *raw) {
    const char *p = std::strstr(raw->options, "-GLOBIAS=");
    double v = 0.0;
    if (p && std::sscanf(p, "-GLOBIAS=%lf", &v) != 1) v = 0.0;
    return std::isfinite(v) ? v : 0.0;
}

// ---- OEM4 range logs ----------------------------------------------------------

struct track_t {
    int sys = 0, track = 0, plock = 0, clock = 0, parity = 0, halfc = 0;
    uint8_t code = CODE_NONE;
    // Observation slot of the signal; a negative value means the record is to be skipped.
    int idx = -1;
};

// The satellite of a range record; 0 when it is skipped.
int range_sat(raw_t *raw, const char *log, int prn, track_t &t) {
    // GLONASS numbers arrive with 37 added, so 38 is slot 1.
    if (t.sys == SYS_GLO) prn -= 37;
    // SBAS number 0 with signal 1C is treated as QZSS satellite 10 with signal 1Z. The swap goes
    // through the caller's t and must come before satno and checkpri, which have to see the new
    // system and code.
    if (t.sys == SYS_SBS && prn == 0 && t.code == obs2code("1C")) {
        t.sys = SYS_QZS;
        prn = 10;
        t.code = obs2code("1Z");
    }
    int sat = satno(t.sys, prn);
    if (!sat) {
        trace(3, "oem4 %s satellite number error: sys=%d,prn=%d\n", log, t.sys, prn);
        return 0;
    }
    // A GLONASS signal with unknown parity is left out altogether, while other systems keep theirs
    // with flag 2.
    if (t.sys == SYS_GLO && !t.parity) return 0;
    t.idx = checkpri(raw->options, t.sys, t.code, t.idx);
    return t.idx < 0 ? 0 : sat;
}

int decode_rangeb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    int nobs = I4(p);
    // The 32 bytes are the header plus the 4-byte count. The check comes before the loop because q
    // is computed from the count alone.
    if (!count_fits(nobs, raw->msg_len, 32, 44)) {
        trace(2, "oem4 rangeb length error: len=%d nobs=%d\n", raw->msg_len, nobs);
        return -1;
    }
    double gbias = glo_bias_option(raw);
    desc_append(raw, " nobs=%d", nobs);
    for (int i = 0; i < nobs; i++) {
        const uint8_t *q = p + 4 + 44 * i;
        track_t t;
        t.idx = decode_track_stat(U4(q + 40), &t.sys, &t.code, &t.track, &t.plock, &t.clock, &t.parity, &t.halfc);
        // A signal that is not wanted or not known costs only its own record, not the log.
        if (t.idx < 0) continue;
        int sat = range_sat(raw, "rangeb", U2(q), t);
        if (!sat) continue;
        double psr = R8(q + 4), adr = R8(q + 16), dop = R4(q + 28), snr = R4(q + 32), lockt = R4(q + 36);
        // The log's accumulated Doppler runs opposite in sign to the phase kept in the store.
        double phase = -adr;
        if (t.sys == SYS_GLO) {
            phase += sat2freq(sat, t.code, &raw->nav) * gbias / CLIGHT;
            int slot = 0;
            satsys(sat, &slot);
            // The log's value is stored plus one, so that 0 can keep meaning "not known yet". The
            // first value seen stays; later records do not replace it.
            if (raw->nav.glo_fcn[slot - 1] == 0) raw->nav.glo_fcn[slot - 1] = U2(q + 2) + 1;
        }
        // Called even when the phase is not locked, so the lock history stays current for the next
        // epoch.
        uint8_t lli = oem4_lli(raw, sat, t.idx, lockt, false, t.parity, t.halfc);
        // Without phase lock both phase and Doppler become 0, and without code lock the range
        // does; the record itself is still stored.
        put_obs(raw, sat, t.idx, t.plock ? phase : 0.0, t.clock ? psr : 0.0, t.plock ? dop : 0.0, snr_units(snr), lli,
                t.code);
    }
    return RTCM_OBS;
}

int decode_rangecmpb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    int nobs = I4(p);
    if (!count_fits(nobs, raw->msg_len, 32, 24)) {
        trace(2, "oem4 rangecmpb length error: len=%d nobs=%d\n", raw->msg_len, nobs);
        return -1;
    }
    double gbias = glo_bias_option(raw);
    desc_append(raw, " nobs=%d", nobs);
    for (int i = 0; i < nobs; i++) {
        const uint8_t *q = p + 4 + 24 * i;
        track_t t;
        t.idx = decode_track_stat(U4(q), &t.sys, &t.code, &t.track, &t.plock, &t.clock, &t.parity, &t.halfc);
        if (t.idx < 0) continue;
        int sat = range_sat(raw, "rangecmpb", q[17], t);
        if (!sat) continue;
        // The Doppler is a signed 28-bit number. Shifting left by 4 puts its sign in bit 31, and
        // shifting back as signed extends it: 0x0FFFFF00 becomes -256, which is -1.0 Hz.
        double dop = (static_cast<int32_t>(U4(q + 4) << 4) >> 4) / 256.0;
        // The range has 36 bits: the low 28 start in the upper half of q[7] and the high 8 are
        // q[11]. One step of q[11] is 2^28 / 128 = 2097152 m, so q[11] = 10 with zero low bits is
        // 20971520 m.
        double psr = (U4(q + 7) >> 4) / 128.0 + q[11] * 2097152.0;
        double adr = I4(q + 12) / 256.0;
        // Twenty-one bits in units of 1/32 s.
        double lockt = (U4(q + 18) & 0x1FFFFF) / 32.0;
        // Five bits above a base of 20, so the result spans 20 to 51.
        double snr = ((U2(q + 20) >> 5) & 0x1F) + 20.0;
        double f = sat2freq(sat, t.code, &raw->nav), phase;
        // Without a frequency the range cannot be turned into cycles and the rollovers stay
        // unknown. The tiny value differs from the 0 that stands for an unlocked phase.
        if (f == 0.0) {
            phase = 1e-9;
        } else {
            // The 32-bit phase count wraps after 8388608 cycles, so the range supplies the missing
            // whole wraps. With a range of 120000000 cycles and adr = -2559488, x is exactly 14,
            // and 14 * 8388608 + 2559488 gives a phase of 120000000. Rounding to nearest, halves
            // away from zero, tolerates a range error of less than half a wrap.
            double x = (psr * f / CLIGHT + adr) / 8388608.0;
            double r = x > 0.0 ? std::floor(x + 0.5) : std::floor(x - 0.5);
            phase = r * 8388608.0 - adr;
            if (t.sys == SYS_GLO) phase += f * gbias / CLIGHT;
        }
        // Passing true turns on the saturation limit that the 21-bit lock time needs.
        uint8_t lli = oem4_lli(raw, sat, t.idx, lockt, true, t.parity, t.halfc);
        put_obs(raw, sat, t.idx, t.plock ? phase : 0.0, t.clock ? psr : 0.0, t.plock ? dop : 0.0, snr_units(snr), lli,
                t.code);
    }
    return RTCM_OBS;
}

// ---- OEM4 ephemerides ------------------------------------------------------------

int decode_gloephemerisb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    int prn = U2(p) - 37;
    geph_t g{};
    g.sat = satno(SYS_GLO, prn);
    if (!g.sat) {
        trace(2, "oem4 gloephemerisb prn error: prn=%d\n", prn);
        return -1;
    }
    desc_append(raw, " prn=%d", prn);
    g.channel = U2(p + 2) - 7;
    int week = U2(p + 6);
    // Milliseconds are rounded to whole seconds: 345599900 becomes 345600.
    double s = std::trunc(U4(p + 8) / 1000.0 + 0.5);
    g.toe = gpst2time(week, s);
    g.iode = static_cast<int>(U4(p + 20) & 0x7F);
    // Values 0 to 3 count as healthy, anything above as unhealthy.
    g.health = U4(p + 24) > 3 ? 1 : 0;
    for (int i = 0; i < 3; i++) {
        g.pos[i] = R8(p + 28 + 8 * i);
        g.vel[i] = R8(p + 52 + 8 * i);
        g.acc[i] = R8(p + 76 + 8 * i);
    }
    g.taun = R8(p + 100);
    g.dtaun = R8(p + 108);
    g.gamn = R8(p + 116);
    // The frame time is given within a day, so it is placed on the day of toe and then moved to
    // within half a day of it. With s = 86400, 85500 at offset 124 and 0 at offset 12, d starts at
    // 171900, passes 129600 and drops to 85500, 900 s before toe. The cast keeps the subtraction
    // from wrapping as unsigned.
    double d = std::floor(s / 86400.0) * 86400.0 + (static_cast<double>(U4(p + 124)) - U4(p + 12));
    if (d < s - 43200.0)
        d += 86400.0;
    else if (d > s + 43200.0)
        d -= 86400.0;
    g.tof = gpst2time(week, d);
    g.age = static_cast<int>(U4(p + 136));
    g.ura_index = 0;
    const geph_t &old = raw->nav.geph[prn - 1];
    // A repeat returns 0 and stores nothing unless -EPHALL is set. A health change at the same toe
    // still goes through.
    if (!raw_option(raw, "-EPHALL") && std::fabs(timediff(old.toe, g.toe)) < 1.0 && old.health == g.health) return 0;
    raw->nav.geph[prn - 1] = g;
    // This record is stored directly and not through store_eph, so eph_sat and eph_fnav have to be
    // set here.
    raw->eph_sat = g.sat;
    raw->eph_fnav = 0;
    return RTCM_EPH;
}

int decode_galephemerisb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    int prn = static_cast<int>(U4(p));
    // the flag is bit 0 of its word; other bits would index past the store
    int fnav = static_cast<int>(U4(p + 4) & 1u);
    // Either option keeps only its own message kind; when both are given, -GALFNAV decides.
    if (raw_option(raw, "-GALFNAV") ? !fnav : (raw_option(raw, "-GALINAV") && fnav)) return 0;
    eph_t e{};
    e.sat = satno(SYS_GAL, prn);
    if (!e.sat) {
        trace(2, "oemv galephemeris satellite error: prn=%d\n", prn);
        return -1;
    }
    desc_append(raw, " prn=%d", prn);
    // Six small fields are packed into bits 0, 1-2, 3, 4-5, 6 and 7-8. For example, p[13] = 1 with
    // the others zero gives 16.
    e.health = (p[15] & 1) | ((p[12] & 3) << 1) | ((p[16] & 1) << 3) | ((p[13] & 3) << 4) | ((p[17] & 1) << 6) |
               ((p[14] & 3) << 7);
    e.ura_index = p[18];
    e.iode = e.iodc = static_cast<int>(U4(p + 20));
    double toes = U4(p + 24);
    double sqrtA = R8(p + 28);
    e.A = sqrtA * sqrtA;
    e.delta_n = R8(p + 36);
    e.M0 = R8(p + 44);
    e.e = R8(p + 52);
    e.omega = R8(p + 60);
    e.cuc = R8(p + 68);
    e.cus = R8(p + 76);
    e.crc = R8(p + 84);
    e.crs = R8(p + 92);
    e.cic = R8(p + 100);
    e.cis = R8(p + 108);
    e.i0 = R8(p + 116);
    e.idot = R8(p + 124);
    e.omega0 = R8(p + 132);
    e.omega_dot = R8(p + 140);
    // Two clock blocks of 28 bytes each lie back to back, at 148 for F/NAV and 176 for I/NAV. Both
    // share the orbit fields above.
    const uint8_t *clk = p + (fnav ? 148 : 176);
    double tocs = U4(clk);
    e.af0 = R8(clk + 4);
    e.af1 = R8(clk + 12);
    e.af2 = R8(clk + 20);
    e.tgd[0] = R8(p + 204);
    e.tgd[1] = R8(p + 212);
    e.code_flags = fnav ? 258 : 517;
    int week;
    time2gpst(raw->time, &week);
    // The week comes from the message time, and toe may lie across a week boundary. At 600000 s of
    // the week a toes of 600 is 599400 s behind, more than half a week, so the week goes up by
    // one.
    double tt = timediff(gpst2time(week, toes), raw->time);
    if (tt < -302400.0)
        week++;
    else if (tt > 302400.0)
        week--;
    e.week = week;
    e.toe = gpst2time(week, toes);
    e.toe_sow = toes;
    e.toc = in_week_of(raw->time, tocs);
    e.ttr = raw->time;
    // F/NAV records sit MAXSAT_CODEC slots above the I/NAV ones, so the two kinds are each
    // compared with their own predecessor.
    const eph_t &old = raw->nav.eph[e.sat - 1 + (fnav ? MAXSAT_CODEC : 0)];
    // toc is part of the test so that a new clock time alone is enough to store the record.
    if (!raw_option(raw, "-EPHALL") && old.iode == e.iode && timediff(old.toe, e.toe) == 0.0 &&
        timediff(old.toc, e.toc) == 0.0)
        return 0;
    return store_eph(raw, e, fnav);
}

int decode_bdsephemerisb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    int prn = static_cast<int>(U4(p));
    eph_t e{};
    e.sat = satno(SYS_BDS, prn);
    if (!e.sat) {
        trace(2, "oemv bdsephemeris satellite error: prn=%d\n", prn);
        return -1;
    }
    desc_append(raw, " prn=%d", prn);
    e.week = static_cast<int>(U4(p + 4));
    // The log carries the accuracy as a plain double, while the store keeps an index.
    e.ura_index = ura_index(R8(p + 8));
    e.health = U4(p + 16) & 1;
    e.tgd[0] = R8(p + 20);
    e.tgd[1] = R8(p + 28);
    e.iodc = static_cast<int>(U4(p + 36));
    // The log's week and seconds are in BeiDou time; toc and toe are converted so that they
    // compare with the other systems in GPS time. toe_sow stays in BeiDou seconds.
    e.toc = bdt2gpst(bdt2time(e.week, U4(p + 40)));
    e.af0 = R8(p + 44);
    e.af1 = R8(p + 52);
    e.af2 = R8(p + 60);
    e.iode = static_cast<int>(U4(p + 68));
    e.toe_sow = U4(p + 72);
    e.toe = bdt2gpst(bdt2time(e.week, e.toe_sow));
    double sqrtA = R8(p + 76);
    e.A = sqrtA * sqrtA;
    e.e = R8(p + 84);
    e.omega = R8(p + 92);
    e.delta_n = R8(p + 100);
    e.M0 = R8(p + 108);
    e.omega0 = R8(p + 116);
    e.omega_dot = R8(p + 124);
    e.i0 = R8(p + 132);
    e.idot = R8(p + 140);
    e.cuc = R8(p + 148);
    e.cus = R8(p + 156);
    e.crc = R8(p + 164);
    e.crs = R8(p + 172);
    e.cic = R8(p + 180);
    e.cis = R8(p + 188);
    e.code_flags = e.l2p_flag = 0;
    e.ttr = raw->time;
    const eph_t &old = raw->nav.eph[e.sat - 1];
    // Unlike the Galileo test this one ignores iode: equal toe and toc are enough to call the
    // record a repeat.
    if (!raw_option(raw, "-EPHALL") && timediff(old.toe, e.toe) == 0.0 && timediff(old.toc, e.toc) == 0.0) return 0;
    return store_eph(raw, e, 0);
}

int decode_navicephemerisb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    int prn = static_cast<int>(U4(p));
    if (U4(p + 140) != static_cast<uint32_t>(I4(p + 36))) {
        trace(2, "oem4 navicephemrisb toe and toc unmatch prn=%d\n", prn);
        return -1;
    }
    trace(2, "oemv navicephemeris satellite error: prn=%d\n", prn);
    return 0;
}

// ---- OEM4 ionosphere and UTC ------------------------------------------------------

int decode_ionutc(raw_t *raw, double *ion, double *utc, bool full) {
    // Shared by the GPS log (8) and the QZSS log (1347). The utc order is not the byte order:
    // offsets 72 and 80 come first, then 68 and 64. Without full, utc[5] to utc[7] keep what they
    // held.
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    for (int i = 0; i < 8; i++) ion[i] = R8(p + 8 * i);
    utc[0] = R8(p + 72);
    utc[1] = R8(p + 80);
    utc[2] = U4(p + 68);
    utc[3] = U4(p + 64);
    utc[4] = I4(p + 96);
    if (full) {
        utc[5] = U4(p + 88);
        utc[6] = U4(p + 92);
        utc[7] = I4(p + 100);
    }
    return RTCM_ION;
}

int decode_galclockb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    // Writes straight into the store, again out of byte order: offset 16 goes to u[4], after 20
    // and 24.
    double *u = raw->nav.utc_gal;
    u[0] = R8(p);
    u[1] = R8(p + 8);
    u[2] = I4(p + 20);
    u[3] = I4(p + 24);
    u[4] = I4(p + 16);
    u[5] = I4(p + 28);
    u[6] = I4(p + 32);
    u[7] = I4(p + 36);
    return RTCM_ION;
}

int decode_galionob(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    for (int i = 0; i < 3; i++) raw->nav.ion_gal[i] = R8(p + 8 * i);
    return RTCM_ION;
}

// The length counts the header but not the CRC, which oem4_take has taken off. fmt must hold
// exactly one %d, as the length is the only argument passed to it.
bool min_len(raw_t *raw, int min, const char *fmt) {
    if (raw->msg_len >= min) return true;
    trace(2, fmt, raw->msg_len);
    return false;
}

// ---- OEM3 logs ---------------------------------------------------------------------

int oem3_sys(uint32_t bits) { return bits == 1 ? SYS_GLO : bits == 2 ? SYS_SBS : SYS_GPS; }

int decode_rgeb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    int nobs = I4(p + 24);
    // count_fits runs first, so 44 * nobs is formed only from a count already bounded by the
    // message. The exact length is then required as well.
    if (!count_fits(nobs, raw->msg_len, 32, 44) || raw->msg_len != 32 + 44 * nobs) {
        trace(2, "oem3 regb length error: len=%d nobs=%d\n", raw->msg_len, nobs);
        return -1;
    }
    // decode_oem3 sets no time, so this log brings its own. It must be set before the loop, since
    // the slip test and obsindex both use raw->time.
    raw->time = gpst2time(adjgpsweek(I4(p + 12)), R8(p + 16));
    for (int i = 0; i < nobs; i++) {
        const uint8_t *q = p + 32 + 44 * i;
        uint32_t stat = U4(q + 40);
        // The frequency bit serves directly as slot 0 or 1.
        int sys = oem3_sys((stat >> 15) & 7), freq = (stat >> 20) & 1, parity = (stat >> 10) & 1;
        int prn = static_cast<int>(U4(q));
        int sat = satno(sys, prn);
        if (!sat) {
            trace(2, "oem3 regb satellite number error: sys=%d prn=%d\n", sys, prn);
            continue;
        }
        double snr = R4(q + 32);
        uint8_t lli = oem3_lli(raw, sat, freq, R4(q + 36), parity);
        // A strength outside 0 to 255 is stored as 0; NaN fails both comparisons and ends up there
        // too.
        put_obs(raw, sat, freq, -R8(q + 16), R8(q + 4), R4(q + 28),
                (snr >= 0.0 && snr < 255.0) ? snr_units(snr) : 0, lli, obs2code(freq ? "2P" : "1C"));
    }
    return RTCM_OBS;
}

int decode_rged(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    int nobs = U2(p + 12);
    // The count has 16 bits, so the product stays near 1.3 million at most and cannot overflow an
    // int. That is why count_fits is not needed here.
    if (raw->msg_len != 24 + 20 * nobs) {
        trace(2, "oem3 regd length error: len=%d nobs=%d\n", raw->msg_len, nobs);
        return -1;
    }
    // Time of week in hundredths of a second.
    raw->time = gpst2time(adjgpsweek(U2(p + 14)), U4(p + 16) / 100.0);
    for (int i = 0; i < nobs; i++) {
        const uint8_t *q = p + 24 + 20 * i;
        uint32_t w0 = U4(q), w2 = U4(q + 8), w3 = U4(q + 12), w4 = U4(q + 16);
        int prn = static_cast<int>(w0 & 0x3F);
        double snr = ((w0 >> 6) & 0x1F) + 20.0;
        // The upper 21 bits of w0, in units of 1/32 s.
        double lockt = (w0 >> 11) / 32.0;
        double adr = I4(q + 4) / 256.0;
        // The upper 28 bits of w2, read as signed so that the shift keeps the sign: 0xFFFFF000
        // gives -256, or -1.0 Hz. The 4 bits below belong to the range.
        double dop = (static_cast<int32_t>(w2) >> 4) / 256.0;
        // A 36-bit range with its top 4 bits in w2. One step of those bits is 2^32 / 128 =
        // 33554432 m.
        double psr = ((w2 & 0xFu) * 4294967296.0 + w3) / 128.0;
        int sys = oem3_sys((w4 >> 23) & 7), freq = (w4 >> 28) & 1, parity = (w4 >> 18) & 1;
        int sat = satno(sys, prn);
        if (!sat) {
            trace(2, "oem3 regd satellite number error: sys=%d prn=%d\n", sys, prn);
            continue;
        }
        double wl = freq ? WL2 : WL1;
        // Restores the whole wraps of the phase from the range, as decode_rangecmpb does, but with
        // fixed wavelengths.
        double r = std::floor((psr / wl + adr) / 8388608.0 + 0.5);
        double phase = -adr + r * 8388608.0;
        uint8_t lli = oem3_lli(raw, sat, freq, lockt, parity);
        put_obs(raw, sat, freq, phase, psr, dop, snr_units(snr), lli, obs2code(freq ? "2P" : "1C"));
    }
    return RTCM_OBS;
}

int decode_frmb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    // the frame bytes end at 65; a shorter message holds no frame
    if (raw->msg_len < 65) {
        trace(2, "oem3 frmb length error: len=%d\n", raw->msg_len);
        return -1;
    }
    trace(3, "decode_frmb: len=%d\n", raw->msg_len);
    raw->time = gpst2time(adjgpsweek(I4(p + 12)), R8(p + 16));
    int prn = I4(p + 24);
    // Frames of another size are passed over with 0, not reported as an error. This comes before
    // the satellite check, so their numbers are not judged.
    if (I4(p + 32) != 250) return 0;
    if (prn < MINPRNSBS || prn > MAXPRNSBS) {
        trace(2, "oem3 frmb satellite number error: prn=%d\n", prn);
        return -1;
    }
    int week;
    double tow = time2gpst(raw->time, &week);
    raw->sbas_msg.week = week;
    // The SBAS record keeps whole seconds, rounded down.
    raw->sbas_msg.tow = static_cast<int>(std::floor(tow));
    raw->sbas_msg.prn = static_cast<uint8_t>(prn);
    std::memcpy(raw->sbas_msg.msg, p + 36, 29);
    return RTCM_SBAS;
}

}  // namespace

// Splits the tracking word into flags, system and signal, and returns the observation slot, or -1
// for an unknown system or signal. The flags are written even on failure, but sys is not when the
// system is unknown. For 0x01830000, bits 16-18 give 3 and bits 21-25 give 12: Galileo signal 5Q.
int decode_track_stat(uint32_t stat, int *sys, uint8_t *code, int *track, int *plock, int *clock, int *parity,
                      int *halfc) {
    *track = static_cast<int>(stat & 0x1F);
    *plock = (stat >> 10) & 1;
    *parity = (stat >> 11) & 1;
    *clock = (stat >> 12) & 1;
    int satsys = (stat >> 16) & 7;
    int sigtype = (stat >> 21) & 0x1F;
    *halfc = (stat >> 28) & 1;
    *code = CODE_NONE;
    static const int systems[7] = {SYS_GPS, SYS_GLO, SYS_SBS, SYS_GAL, SYS_BDS, SYS_QZS, SYS_IRN};
    // Three bits reach 7 while the table ends at 6, so 7 must be stopped before the lookup.
    if (satsys > 6) {
        trace(2, "oem4 unknown system: sys=%d\n", satsys);
        return -1;
    }
    *sys = systems[satsys];
    struct sig {
        int type;
        const char *code;
    };
    static const sig gps[] = {{0, "1C"}, {5, "2P"}, {9, "2W"}, {14, "5Q"}, {16, "1L"}, {17, "2S"}};
    static const sig glo[] = {{0, "1C"}, {1, "2C"}, {5, "2P"}, {6, "3Q"}};
    static const sig sbs[] = {{0, "1C"}, {6, "5I"}};
    static const sig gal[] = {{2, "1C"}, {6, "6B"}, {7, "6C"}, {12, "5Q"}, {17, "7Q"}, {20, "8Q"}};
    static const sig bds[] = {{0, "2I"}, {1, "7I"}, {2, "6I"}, {4, "2I"}, {5, "7I"},
                              {6, "6I"}, {7, "1P"}, {9, "5P"}, {11, "7D"}};
    static const sig qzs[] = {{0, "1C"}, {14, "5Q"}, {16, "1L"}, {17, "2S"}, {27, "6L"}};
    static const sig irn[] = {{0, "5A"}};
    struct table {
        const sig *s;
        size_t n;
    };
    const table tabs[7] = {{gps, std::size(gps)}, {glo, std::size(glo)}, {sbs, std::size(sbs)}, {gal, std::size(gal)},
                           {bds, std::size(bds)}, {qzs, std::size(qzs)}, {irn, std::size(irn)}};
    // Signal numbers mean different things per system: 0 is 1C for GPS but 2I for BeiDou. The
    // order of tabs must therefore match systems.
    const table &t = tabs[satsys];
    for (size_t i = 0; i < t.n; i++)
        if (t.s[i].type == sigtype) *code = obs2code(t.s[i].code);
    // A number missing from the table leaves CODE_NONE, which ends in the error return below.
    int idx = *code ? code2idx(*sys, *code) : -1;
    if (idx < 0) {
        trace(2, "oem4 signal type error: sys=%d sigtype=%d\n", *sys, sigtype);
        return -1;
    }
    return idx;
}

// Settles which signal may use a slot when several map to it. With -GL2P, GPS 2P is kept and other
// signals in slot 1 are dropped; without it 2P is dropped and the others stay. A null opt counts
// as no options.
int checkpri(const char *opt, int sys, uint8_t code, int idx) {
    auto has = [opt](const char *o) { return opt && std::strstr(opt, o) != nullptr; };
    auto is = [code](const char *c) { return code == obs2code(c); };
    // a signal kept only under its option, which then takes its slot alone
    auto drop = [&](const char *c, bool on, int slot) { return is(c) ? !on : (on && idx == slot); };
    // Systems without a branch below, such as SBAS, have only their slot range checked.
    bool d = false;
    if (sys == SYS_GPS) {
        bool l2s = has("-GL2S");
        // -GL2S outranks -GL2P: with both set only 2S keeps slot 1.
        d = drop("1L", has("-GL1L"), 0) || drop("2S", l2s, 1) || drop("2P", has("-GL2P") && !l2s, 1);
    } else if (sys == SYS_GLO) {
        d = drop("2C", has("-RL2C"), 1);
    } else if (sys == SYS_GAL) {
        d = drop("6B", has("-EL6B"), 3);
    } else if (sys == SYS_QZS) {
        bool l1l = has("-JL1L");
        d = drop("1L", l1l, 0) || drop("1Z", has("-JL1Z") && !l1l, 0);
    } else if (sys == SYS_BDS) {
        bool b1p = has("-CL1P");
        d = drop("1P", b1p, 0) || drop("7D", has("-CL7D") && !b1p, 2);
    }
    if (d) return -1;
    // The slot goes on to index the observation arrays, so values outside them are refused here.
    return idx >= 0 && idx < NFREQ_CODEC ? idx : -1;
}

int decode_rawephemb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    int prn = static_cast<int>(U4(p));
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "oem4 rawephemb satellite number error: prn=%d\n", prn);
        return -1;
    }
    eph_t e{};
    if (!decode_frame(p + 12, &e, nullptr, nullptr, nullptr)) {
        trace(2, "oem4 rawephemb subframe error: prn=%d\n", prn);
        return -1;
    }
    e.sat = sat;
    desc_append(raw, " prn=%d", prn);
    const eph_t &old = raw->nav.eph[sat - 1];
    // Both issue numbers must match for the frame to count as a repeat.
    if (!raw_option(raw, "-EPHALL") && old.iode == e.iode && old.iodc == e.iodc) return 0;
    return store_eph(raw, e, 0);
}

int decode_qzssrawephemb(raw_t *raw) {
    int prn = static_cast<int>(U4(raw->msg_buf + OEM4HLEN));
    trace(2, "oem4 qzssrawephemb satellite number error: prn=%d\n", prn);
    return -1;
}

int decode_qzssrawsubframeb(raw_t *raw) {
    int prn = static_cast<int>(U4(raw->msg_buf + OEM4HLEN));
    trace(2, "oem4 qzssrawsubframeb satellite error: prn=%d\n", prn);
    return -1;
}

int decode_rawwaasframeb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf + OEM4HLEN;
    uint32_t prn = U4(p + 4);
    // Number 0 passes although it lies outside the SBAS range; other numbers outside it are
    // ignored without an error.
    if (prn != 0 && (prn < MINPRNSBS || prn > MAXPRNSBS)) return 0;
    int week;
    double tow = time2gpst(raw->time, &week);
    raw->sbas_msg.week = week;
    raw->sbas_msg.tow = static_cast<int>(std::floor(tow));
    raw->sbas_msg.prn = static_cast<uint8_t>(prn);
    std::memcpy(raw->sbas_msg.msg, p + 12, 29);
    // An SBAS message has 226 bits ahead of its parity: 28 whole bytes and 2 bits. The mask clears
    // the 6 bits of the last byte that belong to the parity.
    raw->sbas_msg.msg[28] &= 0xC0;
    desc_append(raw, " prn=%d", static_cast<int>(prn));
    return RTCM_SBAS;
}

int decode_repb(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    if (raw->msg_len != 108) {
        trace(2, "oem3 repb length error: len=%d\n", raw->msg_len);
        return -1;
    }
    int prn = static_cast<int>(U4(p + 12));
    int sat = satno(SYS_GPS, prn);
    if (!sat) {
        trace(2, "oem3 repb satellite number error: prn=%d\n", prn);
        return -1;
    }
    eph_t e{};
    if (!decode_frame(p + 16, &e, nullptr, nullptr, nullptr)) {
        trace(2, "oem3 repb subframe error: prn=%d\n", prn);
        return -1;
    }
    e.sat = sat;
    // Only iode is compared here, while decode_rawephemb also looks at iodc. No time is read from
    // this log, so raw->time stays as an earlier one left it.
    if (!raw_option(raw, "-EPHALL") && raw->nav.eph[sat - 1].iode == e.iode) return 0;
    return store_eph(raw, e, 0);
}

int decode_oem4(raw_t *raw) {
    const uint8_t *b = raw->msg_buf;
    int type = U2(b + 4);
    trace(3, "decode_oem4: type=%3d len=%d\n", type, raw->msg_len);
    // msg_len must already exclude the CRC, which is read from just behind the message. The check
    // runs here as well as in oem4_rule, so the function also holds up when called on its own.
    if (rtk_crc32(b, raw->msg_len) != U4(b + raw->msg_len)) {
        trace(2, "oem4 crc error: type=%3d len=%d\n", type, raw->msg_len);
        return -1;
    }
    int stat = b[13], week = U2(b + 14);
    uint32_t ms = U4(b + 16);
    // A receiver that does not know the time yet is no error: the log is passed over with 0.
    if (stat == 20 || week == 0) {
        trace(3, "oem4 time error: type=%3d msg=%d stat=%d week=%d\n", type, (b[6] >> 4) & 3, stat, week);
        return 0;
    }
    // Set before the dispatch because the decoders date their records with it. It also moves for
    // logs that the next test turns away.
    raw->time = gpst2time(adjgpsweek(week), ms * 0.001);
    if ((b[6] >> 4) & 3) return 0;
    if (raw->describe) {
        char tstr[40];
        time2str(raw->time, tstr, 2);
        std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "OEM4 %4d (%4d): %s", type, raw->msg_len, tstr);
    }
    // The minimum lengths cover the highest offset each decoder reads: 1122 reads up to byte 220
    // of the body, and 28 + 220 = 248. The two range logs have none, since they check their length
    // against their own count.
    switch (type) {
        case 8:
            if (!min_len(raw, 136, "oem4 ionutcb length error: len=%d\n")) return -1;
            return decode_ionutc(raw, raw->nav.ion_gps, raw->nav.utc_gps, true);
        case 41:
            if (!min_len(raw, 130, "oem4 rawephemb length error: len=%d\n")) return -1;
            return decode_rawephemb(raw);
        case 43: return decode_rangeb(raw);
        case 140: return decode_rangecmpb(raw);
        case 287:
        case 973:
            if (!min_len(raw, 76, "oem4 rawwaasframeb length error: len=%d\n")) return -1;
            return decode_rawwaasframeb(raw);
        case 723:
            if (!min_len(raw, 172, "oem4 gloephemerisb length error: len=%d\n")) return -1;
            return decode_gloephemerisb(raw);
        case 1121:
            if (!min_len(raw, 92, "oem4 galclockb length error: len=%d\n")) return -1;
            return decode_galclockb(raw);
        case 1122:
            if (!min_len(raw, 248, "oem4 galephemrisb length error: len=%d\n")) return -1;
            return decode_galephemerisb(raw);
        case 1127:
            if (!min_len(raw, 57, "oem4 galionob length error: len=%d\n")) return -1;
            return decode_galionob(raw);
        case 1330:
            if (!min_len(raw, 72, "oem4 qzssrawsubframeb length error: len=%d\n")) return -1;
            return decode_qzssrawsubframeb(raw);
        case 1331:
            if (!min_len(raw, 134, "oem4 qzssrawephemb length error: len=%d\n")) return -1;
            return decode_qzssrawephemb(raw);
        case 1347:
            if (!min_len(raw, 136, "oem4 qzssionutcb length error: len=%d\n")) return -1;
            return decode_ionutc(raw, raw->nav.ion_qzs, raw->nav.utc_qzs, false);
        case 1696:
            if (!min_len(raw, 224, "oem4 bdsephemrisb length error: len=%d\n")) return -1;
            return decode_bdsephemerisb(raw);
        case 2123:
            if (!min_len(raw, 232, "oem4 navicephemrisb length error: len=%d\n")) return -1;
            return decode_navicephemerisb(raw);
        default: return 0;
    }
}

int decode_oem3(raw_t *raw) {
    const uint8_t *b = raw->msg_buf;
    int type = I4(b + 4);
    trace(3, "decode_oem3: type=%3d len=%d\n", type, raw->msg_len);
    uint8_t cs = 0;
    // The message contains its own checksum byte, so an intact one folds to 0.
    for (int i = 0; i < raw->msg_len; i++) cs ^= b[i];
    if (cs) {
        trace(2, "oem3 checksum error: type=%3d len=%d\n", type, raw->msg_len);
        return -1;
    }
    if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "OEM3 %4d (%4d):", type, raw->msg_len);
    const uint8_t *p = b;
    switch (type) {
        case 14: return decode_repb(raw);
        case 16:
            if (raw->msg_len != 76) {
                trace(2, "oem3 ionb length error: len=%d\n", raw->msg_len);
                return -1;
            }
            // Eight doubles behind the 12-byte head account for the required 76 bytes.
            for (int i = 0; i < 8; i++) raw->nav.ion_gps[i] = R8(p + 12 + 8 * i);
            return RTCM_ION;
        case 17:
            if (raw->msg_len != 52) {
                trace(2, "oem3 utcb length error: len=%d\n", raw->msg_len);
                return -1;
            }
            raw->nav.utc_gps[0] = R8(p + 12);
            raw->nav.utc_gps[1] = R8(p + 20);
            raw->nav.utc_gps[2] = U4(p + 28);
            // The week goes through adjgpsweek, as the message times do.
            raw->nav.utc_gps[3] = adjgpsweek(I4(p + 32));
            raw->nav.utc_gps[4] = I4(p + 40);
            return RTCM_ION;
        case 32: return decode_rgeb(raw);
        case 54: return decode_frmb(raw);
        case 65: return decode_rged(raw);
        default: return 0;
    }
}

namespace {

// AA 44 12, the header length (28), the message length at 8, the message,
// CRC-32 over header and message.
int oem4_rule(const uint8_t *p, int n, int, void *) {
    static const uint8_t sync[3] = {SYNC1, SYNC2, OEM4SYNC3};
    // Only the newest byte is tested; the earlier sync bytes count as checked by the calls with
    // smaller n. From here on p[3] is known to be present.
    if (n <= 3) return p[n - 1] == sync[n - 1] ? HUNT_MORE : HUNT_SKIP;
    if (p[3] != OEM4HLEN) return HUNT_REFUSE;
    // Waits until both bytes of the length field at 8 have arrived.
    if (n < 10) return HUNT_MORE;
    int body = U2(p + 8);
    // Refused early, as a longer message could not be held and waiting for it would only swallow
    // what follows.
    if (body > OEM4_MAXBODY) return HUNT_REFUSE;
    // A body of 48 bytes makes a message of 28 + 48 + 4 = 80.
    int len = OEM4HLEN + body + 4;
    if (n < len) return HUNT_MORE;
    return rtk_crc32(p, len - 4) == U4(p + len - 4) ? len : HUNT_REFUSE;
}

// AA 44 11, a checksum byte, the id at 4, the whole length at 8 (the head
// included); the exclusive-or of every byte is 0.
int oem3_rule(const uint8_t *p, int n, int, void *) {
    static const uint8_t sync[3] = {SYNC1, SYNC2, OEM3SYNC3};
    if (n <= 3) return p[n - 1] == sync[n - 1] ? HUNT_MORE : HUNT_SKIP;
    if (n < OEM3HLEN) return HUNT_MORE;
    int len = I4(p + 8);
    // The length is signed, so a negative one is caught by the lower bound. The upper bound keeps
    // the message within the buffer.
    if (len < OEM3HLEN || len > RAW_MSG_BYTES) return HUNT_REFUSE;
    if (n < len) return HUNT_MORE;
    uint8_t cs = 0;
    for (int i = 0; i < len; i++) cs ^= p[i];
    return cs == 0 ? len : HUNT_REFUSE;
}

int oem4_take(raw_t *raw, const uint8_t *, int len) {
    // Takes off the CRC, because decode_oem4 and its length checks count only header and body.
    raw->msg_len = len - 4;
    return decode_oem4(raw);
}

int oem3_take(raw_t *raw, const uint8_t *, int len) {
    // The whole length stays, since the checksum byte sits inside the head.
    raw->msg_len = len;
    return decode_oem3(raw);
}

}  // namespace

// Each framer pairs the rule that finds a message with the function that decodes it. Byte input
// and file input go through the same pair, so both accept the same messages.
const raw_framer_t oem4_framer = {{oem4_rule, 3, 0}, oem4_take, -1};
const raw_framer_t oem3_framer = {{oem3_rule, 3, 0}, oem3_take, -1};

int input_oem4(raw_t *raw, uint8_t data) { return raw_frame_input(raw, oem4_framer, data); }
int input_oem3(raw_t *raw, uint8_t data) { return raw_frame_input(raw, oem3_framer, data); }
int input_oem4f(raw_t *raw, FILE *fp) { return raw_frame_file(raw, oem4_framer, fp); }
int input_oem3f(raw_t *raw, FILE *fp) { return raw_frame_file(raw, oem3_framer, fp); }
