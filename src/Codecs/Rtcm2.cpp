// RTCM 2 (2.3 layout): 6-of-8 byte framing into parity-checked 30-bit words,
// the message header with its time, station and sequence checks, and the
// types 1, 3, 9, 14, 16, 17, 18, 19 and 22.
#include <cmath>
#include <cstring>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/PathCmd.h"

using namespace felmar;
using namespace rtcm3_detail;

namespace {

// Turns 6-of-8 bytes into RTCM 2 messages and stores what they carry in an rtcm_t. input_rtcm2
// pushes six bits per byte into the hunt buffer, rtcm2_rule finds a run of 30-bit words by
// preamble and parity, and hand_rtcm2 reduces each word to 3 data bytes before decode_rtcm2 reads
// the header and picks a body decoder. The two header words give 48 data bits, so bodies start at
// bit 48. The header tells the time within the hour; hour and week come from rtcm->time, which
// type 14 sets in full. Types 18 and 19 share one observation store until epoch_done is set.
constexpr int RTCM2_TIME = 6;
constexpr int RTCM2_DGPS = 7;
constexpr int RTCM2_PREAMBLE = 0x66;

// min_bits includes the header: type 3 needs 48 header bits and three 32-bit coordinates, 144 in
// all. The decoders that call this read at fixed offsets and rely on it.
bool length_ok(rtcm_t *rtcm, int type, int min_bits) {
    int n = rtcm->frame_len * 8;
    if (n >= min_bits) return true;
    trace(2, "rtcm2 %d length error: len=%d\n", type, rtcm->frame_len);
    return false;
}

// types 1 and 9: the corrections would go to dgps, which no owner allocates
int decode_dgps(rtcm_t *) { return RTCM2_DGPS; }

int decode_type3(rtcm_t *rtcm) {
    if (!length_ok(rtcm, 3, 144)) return -1;
    for (int k = 0; k < 3; k++) rtcm->sta.pos[k] = getbits(rtcm->frame_buf, 48 + 32 * k, 32) * 0.01;
    return RTCM_STATION;
}

int decode_type14(rtcm_t *rtcm) {
    if (!length_ok(rtcm, 14, 72)) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int week = static_cast<int>(getbitu(b, 48, 10));
    int hour = static_cast<int>(getbitu(b, 58, 8));
    int leaps = static_cast<int>(getbitu(b, 66, 6));
    double zcnt = getbitu(b, 24, 13) * 0.6;
    // The hour counts from the start of the week: hour 25 with a z-count of 1000 units (600 s)
    // gives 90600 s of the week.
    rtcm->time = gpst2time(adjgpsweek(week), hour * 3600.0 + zcnt);
    rtcm->nav.utc_gps[4] = leaps;
    return RTCM2_TIME;
}

int decode_type16(rtcm_t *rtcm) {
    int n = rtcm->frame_len * 8, k = 0;
    // Stops at 90 characters or at the last whole byte, so the terminator below fits text_msg.
    for (int i = 48; i + 8 <= n && k < 90; i += 8)
        rtcm->text_msg[k++] = static_cast<char>(getbitu(rtcm->frame_buf, i, 8));
    rtcm->text_msg[k] = '\0';
    trace(3, "rtcm2 16 message: %s\n", rtcm->text_msg);
    return RTCM_ION;
}

int decode_type22(rtcm_t *rtcm) {
    if (!length_ok(rtcm, 22, 72)) return -1;
    const uint8_t *b = rtcm->frame_buf;
    for (int k = 0; k < 3; k++) rtcm->sta.del[k] = getbits(b, 48 + 8 * k, 8) / 25600.0;
    int n = rtcm->frame_len * 8;
    // Bit 77 set means that no height is given. The field ends at bit 96, past the 72 bits checked
    // above, hence the second length test. Units are 1/256 cm, so 25600 is 1 m.
    rtcm->sta.hgt = (n >= 96 && getbitu(b, 77, 1) == 0) ? getbitu(b, 78, 18) / 25600.0 : 0.0;
    rtcm->sta.deltype = 1;
    return RTCM_STATION;
}

// types 18 (carrier phase) and 19 (pseudorange)
int decode_obs(rtcm_t *rtcm, int type) {
    if (!length_ok(rtcm, type, 72)) return -1;
    const uint8_t *b = rtcm->frame_buf;
    int freq = static_cast<int>(getbitu(b, 48, 2));
    double tmeas = getbitu(b, 52, 20) * 1e-6;
    // freq 0 goes to slot 0 and freq 2 to slot 1; the odd values have no slot.
    if (freq & 1) {
        trace(2, "rtcm2 %d not supported frequency: freq=%d\n", type, freq);
        return -1;
    }
    int slot = freq / 2;
    int n = rtcm->frame_len * 8;
    // 72 bits of header and one 48-bit satellite block make 120. A shorter message has no
    // satellite and leaves the epoch open.
    if (n < 120) {
        rtcm->epoch_done = 0;
        return 0;
    }
    obs_t &obs = rtcm->obs;
    int sync = 0;
    for (int i = 72; i + 48 <= n; i += 48) {
        if (obs.n > MAXOBS_RTCM - 1) break;
        // Read before the satellite is checked, so a block with an unknown satellite still counts;
        // the last block read decides whether the epoch ends.
        sync = static_cast<int>(getbitu(b, i, 1));
        int pcode = static_cast<int>(getbitu(b, i + 1, 1));
        int glo = static_cast<int>(getbitu(b, i + 2, 1));
        int prn = static_cast<int>(getbitu(b, i + 3, 5));
        if (prn == 0) prn = 32;
        int loss = static_cast<int>(getbitu(b, i + 11, 5));
        int sys = glo ? SYS_GLO : SYS_GPS;
        int sat = satno(sys, prn);
        if (!sat) {
            trace(2, "rtcm2 %d satellite number error: sys=%d prn=%d\n", type, sys, prn);
            continue;
        }
        gtime_t t = timeadd(rtcm->time, tmeas);
        if (glo) t = utc2gpst(t);
        // A finished epoch stays in the store for the caller and is dropped when the next
        // observation arrives. An unfinished one is dropped too when the measurement time moves by
        // more than 1 ns.
        if (rtcm->epoch_done || (obs.n > 0 && std::fabs(timediff(obs.data[0].time, t)) > 1e-9)) {
            obs.n = 0;
            rtcm->epoch_done = 0;
        }
        int idx = -1;
        for (int j = 0; j < obs.n; j++)
            if (obs.data[j].sat == sat) idx = j;
        if (idx < 0) {
            if (obs.n > MAXOBS_RTCM - 1) continue;
            idx = obs.n++;
            obs.data[idx] = obsd_t{};
            obs.data[idx].time = t;
            obs.data[idx].sat = static_cast<uint8_t>(sat);
        }
        obsd_t &d = obs.data[idx];
        if (type == 18) {
            d.phase[slot] = -getbits(b, i + 16, 32) / 256.0;
            // A changed loss counter marks a slip. The memory is 0 after init_rtcm, so a first
            // count of 5 is flagged as well.
            uint16_t &mem = rtcm->loss_count[sat - 1][slot];
            d.lli[slot] = mem != loss ? 1 : 0;
            mem = static_cast<uint16_t>(loss);
        } else {
            d.range[slot] = getbitu(b, i + 16, 32) * 0.02;
        }
        d.code[slot] = obs2code(slot == 0 ? (pcode ? "1P" : "1C") : (pcode ? "2P" : "2C"));
    }
    rtcm->epoch_done = sync ? 0 : 1;
    return rtcm->epoch_done;
}

}  // namespace

int decode_type1(rtcm_t *rtcm) { return decode_dgps(rtcm); }

int decode_type17(rtcm_t *rtcm) {
    // The fields read below end at bit 522; 528 bits are 22 whole words of 24 data bits.
    if (!length_ok(rtcm, 17, 528)) return -1;
    const uint8_t *b = rtcm->frame_buf;
    const double P2_5 = std::ldexp(1.0, -5), P2_19 = std::ldexp(1.0, -19), P2_29 = std::ldexp(1.0, -29),
                 P2_31 = std::ldexp(1.0, -31), P2_33 = std::ldexp(1.0, -33), P2_43 = std::ldexp(1.0, -43),
                 P2_55 = std::ldexp(1.0, -55);
    eph_t e{};
    int i = 48;
    int week = static_cast<int>(getbitu(b, i, 10));    i += 10;
    e.idot = getbits(b, i, 14) * P2_43 * SC2RAD;        i += 14;
    e.iode = static_cast<int>(getbitu(b, i, 8));        i += 8;
    double toc = getbitu(b, i, 16) * 16.0;              i += 16;
    e.af1 = getbits(b, i, 16) * P2_43;                  i += 16;
    e.af2 = getbits(b, i, 8) * P2_55;                   i += 8;
    e.crs = getbits(b, i, 16) * P2_5;                   i += 16;
    e.delta_n = getbits(b, i, 16) * P2_43 * SC2RAD;     i += 16;
    e.cuc = getbits(b, i, 16) * P2_29;                  i += 16;
    e.e = getbitu(b, i, 32) * P2_33;                    i += 32;
    e.cus = getbits(b, i, 16) * P2_29;                  i += 16;
    double sqrtA = getbitu(b, i, 32) * P2_19;           i += 32;
    double toe = getbitu(b, i, 16) * 16.0;              i += 16;
    e.omega0 = getbits(b, i, 32) * P2_31 * SC2RAD;      i += 32;
    e.cic = getbits(b, i, 16) * P2_29;                  i += 16;
    e.i0 = getbits(b, i, 32) * P2_31 * SC2RAD;          i += 32;
    e.cis = getbits(b, i, 16) * P2_29;                  i += 16;
    e.omega = getbits(b, i, 32) * P2_31 * SC2RAD;       i += 32;
    e.crc = getbits(b, i, 16) * P2_5;                   i += 16;
    e.omega_dot = getbits(b, i, 24) * P2_43 * SC2RAD;   i += 24;
    e.M0 = getbits(b, i, 32) * P2_31 * SC2RAD;          i += 32;
    e.iodc = static_cast<int>(getbitu(b, i, 10));       i += 10;
    e.af0 = getbits(b, i, 22) * P2_31;                  i += 22;
    int prn = static_cast<int>(getbitu(b, i, 5));       i += 5;
    e.tgd[0] = getbits(b, i, 8) * P2_31;                i += 8;
    e.code_flags = static_cast<int>(getbitu(b, i, 2));  i += 2;
    e.ura_index = static_cast<int>(getbitu(b, i, 4));   i += 4;
    e.health = static_cast<int>(getbitu(b, i, 6));      i += 6;
    e.l2p_flag = static_cast<int>(getbitu(b, i, 1));
    // Five bits cannot hold 32, so that satellite is sent as 0.
    if (prn == 0) prn = 32;
    int sat = satno(SYS_GPS, prn);
    e.sat = sat;
    e.A = sqrtA * sqrtA;
    e.week = adjgpsweek(week);
    e.toe = gpst2time(e.week, toe);
    e.toc = gpst2time(e.week, toc);
    e.toe_sow = toe;
    e.ttr = rtcm->time;
    e.fit = 0.0;
    // The slot is the satellite number less one, and the new record replaces the old without
    // comparing issue numbers. eph_sat tells the caller which slot changed.
    rtcm->nav.eph[sat - 1] = e;
    rtcm->eph_sat = sat;
    rtcm->eph_fnav = 0;
    return RTCM_EPH;
}

int decode_rtcm2(rtcm_t *rtcm) {
    const uint8_t *b = rtcm->frame_buf;
    int type = static_cast<int>(getbitu(b, 8, 6));
    int staid = static_cast<int>(getbitu(b, 14, 10));
    double zcnt = getbitu(b, 24, 13) * 0.6;
    int seqno = static_cast<int>(getbitu(b, 37, 3));
    int health = static_cast<int>(getbitu(b, 45, 3));
    trace(3, "decode_rtcm2: type=%2d len=%3d\n", type, rtcm->frame_len);
    // 13 bits in steps of 0.6 s reach 4914.6 s, so values from 6000 units up lie outside the hour.
    // They are refused before the codec state changes.
    if (zcnt >= 3600.0) {
        trace(2, "rtcm2 modified z-count error: zcnt=%.1f\n", zcnt);
        return -1;
    }
    if (rtcm->time.time == 0) rtcm->time = now_gpst();
    int week;
    double tow = time2gpst(rtcm->time, &week);
    double hour = std::floor(tow / 3600.0) * 3600.0;
    // Picks the hour that puts the time within 30 minutes of the codec time: 3590 s into the hour,
    // a z-count of 5 s becomes 3605 s, in the next hour.
    if (zcnt < tow - hour - 1800.0)
        zcnt += 3600.0;
    else if (zcnt > tow - hour + 1800.0)
        zcnt -= 3600.0;
    rtcm->time = gpst2time(week, hour + zcnt);

    if (seqno != (rtcm->sequence_no + 1) % 8)
        trace(2, "rtcm2 message outage: seqno=%d->%d\n", rtcm->sequence_no, seqno);
    rtcm->sequence_no = seqno;
    rtcm->station_health = health;

    if (rtcm->describe)
        std::snprintf(rtcm->msg_desc, sizeof(rtcm->msg_desc), "RTCM %2d (%4d) zcnt=%7.1f staid=%3d seqno=%d", type,
                      rtcm->frame_len, zcnt, staid, seqno);

    // These types may change the station id; the others must match it once it is set, and pass
    // while it is 0. Time and sequence number are already updated here, even for a message that is
    // then refused.
    if (type == 3 || type == 22 || type == 23 || type == 24) {
        if (rtcm->station_id != 0 && rtcm->station_id != staid)
            trace(2, "rtcm2 station id changed: %d->%d\n", rtcm->station_id, staid);
        rtcm->station_id = staid;
    } else if (rtcm->station_id != 0 && rtcm->station_id != staid) {
        trace(2, "rtcm2 station id invalid: %d %d\n", staid, rtcm->station_id);
        return -1;
    }

    int ret = 0;
    switch (type) {
        case 1: ret = decode_type1(rtcm); break;
        case 3: ret = decode_type3(rtcm); break;
        case 9: ret = decode_dgps(rtcm); break;
        case 14: ret = decode_type14(rtcm); break;
        case 16: ret = decode_type16(rtcm); break;
        case 17: ret = decode_type17(rtcm); break;
        case 18: ret = decode_obs(rtcm, 18); break;
        case 19: ret = decode_obs(rtcm, 19); break;
        case 22: ret = decode_type22(rtcm); break;
        default: break;
    }
    // type has 6 bits, so it stays below the 100 counters. Types without a decoder give 0 and are
    // counted; refused messages are not.
    if (ret >= 0) rtcm->count_rtcm2[type]++;
    return ret;
}

namespace {

// Word k of a candidate (30 bits from bit 30 k) with the two bits before it
// (D29*, D30*) on top, as decode_word reads it; bits before the stream are 0.
uint32_t word_at(const uint8_t *p, int k, int before) {
    // Takes 32 bits, from two before the word to its last: word 1 reads units 28 to 59.
    uint32_t w = 0;
    for (int j = 30 * k - 2; j < 30 * k + 30; j++) w = (w << 1) | (j >= -before ? p[j] : 0u);
    return w;
}

// Units are the bits of the 6-of-8 bytes. A preamble 0x66 (inverted after a
// D30* of 1) opening a word whose parity checks, a second word giving the
// length, then every word's parity.
int rtcm2_rule(const uint8_t *p, int n, int before, void *) {
    // Here and below just the newest bit or word is tested, so the rule relies on being asked for
    // each length in turn. d30 undoes the inversion of the preamble.
    if (n <= 8) {
        int d30 = before >= 1 ? p[-1] : 0;
        int want = (RTCM2_PREAMBLE >> (8 - n)) & 1;
        if ((p[n - 1] ^ d30) != want) return HUNT_SKIP;
        return HUNT_MORE;
    }
    if (n % 30) return HUNT_MORE;
    uint8_t data[3];
    if (!decode_word(word_at(p, n / 30 - 1, before), data)) return HUNT_REFUSE;
    if (n == 30) return HUNT_MORE;
    if (!decode_word(word_at(p, 1, before), data)) return HUNT_REFUSE;
    // The top five bits of the third byte count the body words, and the header adds two: 31 makes
    // 33 words, or 990 units.
    int words = (data[2] >> 3) + 2;
    return n < 30 * words ? HUNT_MORE : n;
}

const hunt_rule_t kRtcm2Rule = {rtcm2_rule, 8, 2};

int hand_rtcm2(rtcm_t *rtcm, bool end, int none) {
    hunt_t *h = &rtcm->hunt;
    int len = hunt_next(h, rtcm->hunt_buf, kRtcm2Rule, end);
    if (len <= 0) return none;
    const uint8_t *p = rtcm->hunt_buf + h->start;
    int before = h->start < kRtcm2Rule.lead ? h->start : kRtcm2Rule.lead;
    int words = len / 30;
    // Unpacked before hunt_take, because p points into the buffer that it consumes. 33 words
    // become 99 bytes.
    for (int k = 0; k < words; k++) decode_word(word_at(p, k, before), rtcm->frame_buf + 3 * k);
    rtcm->frame_len = 3 * words;
    rtcm->frame_bytes = 0;
    hunt_take(h, len);
    return decode_rtcm2(rtcm);
}

}  // namespace

int input_rtcm2(rtcm_t *rtcm, uint8_t data) {
    if ((data & 0xC0) != 0x40) {
        rtcm->hunt.stats.ignored++;
        return 0;
    }
    // six bits, least significant first; frames they complete beyond the
    // first wait for the next call or resume_rtcm2
    for (int i = 0; i < 6; i++)
        if (!hunt_push(&rtcm->hunt, rtcm->hunt_buf, RTCM_HUNT_BYTES, kRtcm2Rule, (data >> i) & 1u)) return 0;
    return hand_rtcm2(rtcm, false, 0);
}

int resume_rtcm2(rtcm_t *rtcm, int end) { return hand_rtcm2(rtcm, end != 0, -2); }

int input_rtcm2f(rtcm_t *rtcm, FILE *fp) {
    for (int i = 0; i < 4096; i++) {
        int c = std::fgetc(fp);
        // Each call at end of file gives the next message left in the buffer, until -2.
        if (c == EOF) return resume_rtcm2(rtcm, 1);
        int ret = input_rtcm2(rtcm, static_cast<uint8_t>(c));
        if (ret) return ret;
    }
    return 0;
}

int gen_rtcm2(rtcm_t *rtcm, int type, int sync) {
    (void)type;
    (void)sync;
    rtcm->frame_bytes = rtcm->frame_bits = rtcm->frame_len = 0;
    return 0;
}
