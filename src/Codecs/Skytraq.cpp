// SkyTraq binary stream: framing and XOR check, measurement epochs (0xDC with
// 0xDD, and 0xE5), GPS subframes, GLONASS strings and channels, BDS D1/D2
// subframes, acknowledgements, and the command generator.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs/ByteOrder.h"
#include "Codecs/Raw.h"
#include "Config/Utils/BitFields.h"

using namespace felmar;

namespace {

// With -EPHALL the GPS, GLONASS and BDS decoders report an ephemeris even when it repeats the
// stored one.
bool ephall(const raw_t *raw) { return raw_option(raw, "-EPHALL"); }

// Each format must take the message length first, then up to two ints, then the double. It may
// stop early, as surplus printf arguments are ignored, but it may not skip one in the middle.
void describe(raw_t *raw, const char *fmt, int a = 0, int b = 0, double c = 0.0) {
    if (raw->describe) std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), fmt, raw->msg_len, a, b, c);
}

// ---- measurements ---------------------------------------------------------------

int decode_epoch(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    if (raw->msg_len < 15) return -1;  // fields up to byte 11 and the frame end
    // decode_raw accepts a 0xDD message only while its number equals raw->iod and stamps the
    // records with the time set below, so the epoch message has to come first.
    raw->iod = p[5];
    int week = adjgpsweek(be::u2(p + 6));
    double tow = be::u4(p + 8) * 0.001;
    raw->time = gpst2time(week, tow);
    describe(raw, "SKYTRAQ EPOCH (%4d): iod=%d week=%d tow=%.3f", raw->iod, week, tow);
    return 0;
}

// one measurement record into the next observation slot; false when the
// record names no satellite
bool put_record(raw_t *raw, int sat, double cn0, const uint8_t *pr, const uint8_t *cp, const uint8_t *dop, int flags) {
    // A record without a satellite takes no slot. The function needs a free slot in obs.data: both
    // callers reset obs.n and make at most MAXOBS_RAW calls per message.
    if (!sat) return false;
    obsd_t &o = raw->obs.data[raw->obs.n++];
    o.time = raw->time;
    o.sat = static_cast<uint8_t>(sat);
    o.range[0] = (flags & 1) ? be::r8(pr) : 0.0;
    double L = 0.0;
    if (flags & 4) {
        L = be::r8(cp);
        // Removes whole multiples of 2e9: for 2.5e9 the floor of 1.75 is 1, which leaves 0.5e9,
        // while a value already in range is unchanged.
        L -= std::floor((L + 1e9) / 2e9) * 2e9;  // into [-1e9, 1e9)
    }
    o.doppler[0] = (flags & 2) ? be::r4(dop) : 0.0f;
    o.snr[0] = snr_units(cn0);
    int prn;
    o.code[0] = obs2code(satsys(sat, &prn) == SYS_BDS ? "2I" : "1C");
    // Flag 8 is passed on only when there is a phase to qualify: flags 0x0C with a nonzero phase
    // give 1, 0x08 alone gives 0.
    o.lli[0] = (L != 0.0 && (flags & 8)) ? 1 : 0;
    if (raw_option(raw, "-INVCP")) L = -L;
    o.phase[0] = L;
    for (int j = 1; j < NFREQ_CODEC; j++) {
        o.phase[j] = o.range[j] = 0.0;
        o.doppler[j] = 0.0f;
        o.snr[j] = 0;
        o.lli[j] = o.code[j] = 0;
    }
    return true;
}

// Splits the single id number of 0xDD records by range, so 70 is GLONASS slot 6 and 203 is BDS PRN
// 3. An id outside the ranges gives 0, on which put_record skips the record.
int raw_sat(int id) {
    if (id >= 1 && id <= 32) return satno(SYS_GPS, id);
    if (id >= 65 && id <= 91) return satno(SYS_GLO, id - 64);
    if (id >= 201) return satno(SYS_BDS, id - 200);
    return 0;
}

int decode_raw(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    if (raw->msg_len < 10) return -1;
    int n = p[6];
    describe(raw, "SKYTRAQ RAW   (%4d): nsat=%d", n);
    if (p[5] != raw->iod) return -1;
    // every record inside the payload (23 n bytes from byte 7, then check sum and CR LF)
    if (raw->msg_len < 23 * n + 10) return -1;
    raw->obs.n = 0;
    for (int i = 0; i < n && i < MAXOBS_RAW; i++) {
        const uint8_t *r = p + 7 + 23 * i;
        put_record(raw, raw_sat(r[0]), r[1], r + 2, r + 10, r + 18, r[22]);
    }
    return raw->obs.n > 0 ? 1 : 0;
}

int decode_rawx(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    if (raw->msg_len < 21) return -1;  // header fields up to byte 17
    raw->iod = p[6];
    raw->time = gpst2time(adjgpsweek(be::u2(p + 7)), be::u4(p + 9) * 0.001);
    int n = p[17];
    describe(raw, "SKYTRAQ RAWX  (%4d): nsat=%2d", n);
    // 18 bytes before the records, 31 for each and 3 for check sum and CR LF: 10 records need 331
    // bytes. A shorter message would make the loop read past its end.
    if (raw->msg_len < 31 * n + 21) return -1;
    raw->obs.n = 0;
    static const int sys_of[] = {SYS_GPS, SYS_SBS, SYS_GLO, SYS_GAL, SYS_QZS, SYS_BDS};
    for (int i = 0; i < n && i < MAXOBS_RAW; i++) {
        const uint8_t *r = p + 18 + 31 * i;
        int s = r[0] & 0x0F;
        // The table has six entries, so larger codes are dropped before they can index it.
        if (s > 5) continue;
        int sys = sys_of[s];
        int sat = sys == SYS_QZS ? 0 : satno(sys, r[1]);
        if (!sat) continue;
        // The low four bits hold channel + 7, so 8 means channel 1 and 0 means channel -7. This
        // must stay behind the satellite check, because r[1] - 1 indexes geph.
        if (sys == SYS_GLO) raw->nav.geph[r[1] - 1].channel = (r[2] & 0x0F) - 7;
        put_record(raw, sat, r[3], r + 4, r + 12, r + 20, r[28]);
    }
    return raw->obs.n > 0 ? 1 : 0;
}

// ---- navigation data ------------------------------------------------------------

void complete_utc_week(raw_t *raw) {
    // A week below 256 is taken as the low 8 bits of the full week and placed near the receiver's
    // week. With week 2303 and wt 1, the first guess 2048 + 1 lies more than 128 weeks back, so
    // the result is 2305. A value of 256 or more counts as complete, so repeated calls leave it
    // alone.
    double &wt = raw->nav.utc_gps[3];
    if (wt >= 256.0) return;
    int week;
    time2gpst(raw->time, &week);
    int w = static_cast<int>(wt) + week / 256 * 256;
    if (w < week - 128)
        w += 256;
    else if (w > week + 128)
        w -= 256;
    wt = w;
}

// Decodes the subframes gathered so far. A repeat is dropped only when both issue numbers equal
// the stored ones; a change in either lets the ephemeris through.
int decode_ephem(raw_t *raw, int sat) {
    eph_t eph{};
    if (!decode_frame(raw->subframes[sat - 1], &eph, nullptr, nullptr, nullptr)) return 0;
    const eph_t &old = raw->nav.eph[sat - 1];
    if (!ephall(raw) && eph.iode == old.iode && eph.iodc == old.iodc) return 0;
    return raw_store_eph(raw, sat, eph);
}

int decode_gpssf(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    if (raw->msg_len < 40) return -1;
    int prn = p[5];
    // Ten words of 24 data bits start at byte 7, without parity. The subframe id is in bits 20 to
    // 22 of the second word, which ends at byte 12, hence the shift by 2.
    int id = (p[12] >> 2) & 7;
    describe(raw, "SKYTRAQ GPSSF (%4d): prn=%2d id=%d", prn, id);
    int sat = prn <= 32 ? satno(SYS_GPS, prn) : 0;
    if (!sat) return -1;
    if (p[7] != 0x8B) return 0;
    if (id < 1 || id > 5) return 0;
    uint8_t *store = raw->subframes[sat - 1];
    // Each subframe has its own 30-byte place, so id 3 fills bytes 60 to 89. Its arrival triggers
    // the ephemeris, since subframes 1 and 2 are broadcast before it.
    std::memcpy(store + (id - 1) * 30, p + 7, 30);
    if (id == 3) return decode_ephem(raw, sat);
    if (id == 4) {
        // apart: a page without almanac data (page 18 among them) still gives ion/UTC
        decode_frame(store, nullptr, raw->nav.almanac, nullptr, nullptr);
        decode_frame(store, nullptr, nullptr, raw->nav.ion_gps, raw->nav.utc_gps);
        complete_utc_week(raw);
        return 9;
    }
    if (id == 5) decode_frame(store, nullptr, raw->nav.almanac, nullptr, nullptr);
    return 0;
}

int decode_glostr_msg(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    if (raw->msg_len < 19) return -1;
    int prn = p[5] - 64, m = p[6];
    describe(raw, "SKYTRAQ GLSTR (%4d): prn=%2d no=%d", prn, m);
    int sat = satno(SYS_GLO, prn);
    if (!sat) return -1;
    if (m < 1 || m > 4) return 0;
    uint8_t *store = raw->subframes[sat - 1];
    uint8_t *s = store + (m - 1) * 10;
    // Rebuilds the string in ten bytes: bit 0 stays idle, the number goes into bits 1 to 4, and
    // the nine message bytes fill bits 5 to 76.
    setbitu(s, 1, 4, static_cast<uint32_t>(m));
    for (int i = 0; i < 9; i++) setbitu(s, 5 + 8 * i, 8, p[7 + i]);
    if (m < 4 || raw->time.time == 0) return 0;  // without a receiver time the day is not known
    geph_t geph{};
    geph.tof = raw->time;
    // The decoded strings name their own satellite; a set that disagrees with the message header
    // is dropped.
    if (!decode_glostr(store, &geph, nullptr) || geph.sat != sat) return 0;
    geph_t &old = raw->nav.geph[prn - 1];
    if (!ephall(raw) && geph.iode == old.iode) return 0;
    // The channel is carried over from the stored record, because the assignment below replaces
    // that record as a whole.
    geph.channel = old.channel;
    old = geph;
    raw->eph_sat = sat;
    raw->eph_fnav = 0;
    return 2;
}

int decode_glochan(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    if (raw->msg_len < 50) return -1;
    int sat = satno(SYS_GLO, p[5]);
    if (!sat) return -1;
    raw->nav.geph[p[5] - 1].channel = static_cast<int8_t>(p[6]);
    return 0;
}

int decode_stqbds(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    if (raw->msg_len < 38) return -1;
    int prn = p[5] - 200, id = p[6];
    describe(raw, "SKYTRAQ BDSSF (%4d): prn=%2d id=%d", prn, id);
    int sat = satno(SYS_BDS, prn);
    if (!sat) return -1;
    if (id < 1 || id > 5) return -1;
    const uint8_t *d = p + 7;
    uint8_t block[38] = {};
    // The message packs 26 + 9 x 22 = 224 data bits without parity. Each word goes back to its
    // 30-bit place with the low 4 or 8 parity bits left zero, so word 2 moves from bit 26 to bit
    // 30.
    setbitu(block, 0, 30, getbitu(d, 0, 26) << 4);
    for (int k = 1; k < 10; k++) setbitu(block, 30 * k, 30, getbitu(d, 26 + 22 * (k - 1), 22) << 8);
    uint8_t *store = raw->subframes[sat - 1];
    eph_t eph{};
    // identifiers reach PRN 55 only: the GEO satellites are PRN 1-5 (D2 pages)
    if (prn > 5) {
        std::memcpy(store + (id - 1) * 38, block, 38);
        if (id != 3 || !decode_bds_d1(store, &eph, nullptr, nullptr)) return 0;
    } else {
        if (id != 1) return 0;
        // The page number is read from the packed data; in block, with the parity gaps, the same
        // field starts at bit 42.
        int page = static_cast<int>(getbitu(d, 38, 4));
        if (page < 1 || page > 10) return -1;
        std::memcpy(store + (page - 1) * 38, block, 38);
        // Page 10 triggers the decoding for D2 as subframe 3 does for D1, after the earlier pages
        // have been stored.
        if (page != 10 || !decode_bds_d2(store, &eph, nullptr, SUBFRAME_BYTES)) return 0;
    }
    if (!ephall(raw) && timediff(eph.toe, raw->nav.eph[sat - 1].toe) == 0.0) return 0;
    return raw_store_eph(raw, sat, eph);
}

int decode_ack(raw_t *raw, bool nack) {
    if (raw->msg_len < 9) return -1;
    describe(raw, nack ? "SKYTRAQ NACK  (%4d): msg=0x%02X" : "SKYTRAQ ACK   (%4d): msg=0x%02X", raw->msg_buf[5]);
    return 0;
}

int decode_stq(raw_t *raw) {
    const uint8_t *p = raw->msg_buf;
    int len = raw->msg_len;
    uint8_t cs = 0;
    for (int i = 4; i < len - 3; i++) cs ^= p[i];
    if (cs != p[len - 3] || p[len - 2] != 0x0D || p[len - 1] != 0x0A) return -1;
    if (len < 8) return 0;  // an empty payload has no message id
    if (raw->describe)  // id first, then length
        std::snprintf(raw->msg_desc, sizeof(raw->msg_desc), "SKYTRAQ 0x%02X  (%4d):", p[4], len);
    switch (p[4]) {
        case 0xDC: return decode_epoch(raw);
        case 0xDD: return decode_raw(raw);
        case 0xE5: return decode_rawx(raw);
        case 0xE0: return decode_gpssf(raw);
        case 0xE1: return decode_glostr_msg(raw);
        case 0x5C: return decode_glochan(raw);
        case 0xE2:
        case 0xE3: return decode_stqbds(raw);
        case 0x83: return decode_ack(raw, false);
        case 0x84: return decode_ack(raw, true);
        default: return 0;
    }
}

// A rate word gives its position in the table, so 10Hz becomes 4. Other text is read as a number,
// so a plain 4 selects the same rate.
int rate_token(const char *t) {
    static const char *const words[] = {"1Hz", "2Hz", "4Hz", "5Hz", "10Hz", "20Hz"};
    for (int i = 0; i < 6; i++)
        if (std::strcmp(t, words[i]) == 0) return i;
    return std::atoi(t);
}

}  // namespace

namespace {

// A0 A1, a big-endian payload length, the payload (message id first), its
// exclusive-or, 0D 0A.
int stq_rule(const uint8_t *p, int n, int, void *) {
    if (p[0] != 0xA0) return HUNT_SKIP;
    if (n < 2) return HUNT_MORE;
    if (p[1] != 0xA1) return HUNT_SKIP;
    if (n < 4) return HUNT_MORE;
    int payload = be::u2(p + 2);
    // The 7 extra bytes are the two sync bytes, the length, the check sum and CR LF, so a payload
    // of 2 makes a frame of 9.
    int len = payload + 7;
    // Refused at once, since waiting for a frame longer than RAW_MSG_BYTES would hold up the
    // frames behind it.
    if (len > RAW_MSG_BYTES) return HUNT_REFUSE;
    if (n < len) return HUNT_MORE;
    uint8_t cs = 0;
    for (int i = 4; i < len - 3; i++) cs ^= p[i];
    return cs == p[len - 3] && p[len - 2] == 0x0D && p[len - 1] == 0x0A ? len : HUNT_REFUSE;
}

int stq_take(raw_t *raw, const uint8_t *, int len) {
    raw->msg_len = len;
    return decode_stq(raw);
}

}  // namespace

const raw_framer_t stq_framer = {{stq_rule, 2, 0}, stq_take, -1};

int input_stq(raw_t *raw, uint8_t data) { return raw_frame_input(raw, stq_framer, data); }

int input_stqf(raw_t *raw, FILE *fp) { return raw_frame_file(raw, stq_framer, fp); }

// Builds one command frame in buff and returns its size, or 0 for an empty line or unknown word.
// The buffer needs len + 7 bytes, at most 22 (RESTART). GET-GLOEPH 5 gives A0 A1 00 02 5B 05 5E 0D
// 0A, where 5E is 5B xor 05.
int gen_stq(const char *msg, uint8_t *buff) {
    char work[1024];
    char *tok[32];
    int n = raw_tokens(msg, work, sizeof(work), tok, 32);
    if (n < 1) return 0;
    static const struct {
        const char *word;
        uint8_t id;
        int len;
        int rate;    // token 1 is a rate
        int params;  // parameter bytes from byte 5
    } cmds[] = {{"RESTART", 0x01, 15, 0, 1}, {"CFG-SERI", 0x05, 4, 0, 3}, {"CFG-FMT", 0x09, 3, 0, 2},
                {"CFG-RATE", 0x12, 8, 1, 7}, {"CFG-BIN", 0x1E, 9, 1, 8},  {"GET-GLOEPH", 0x5B, 2, 0, 1}};
    int c = -1;
    for (int i = 0; i < 6; i++)
        if (std::strcmp(tok[0], cmds[i].word) == 0) c = i;
    if (c < 0) return 0;
    int len = cmds[c].len;
    std::memset(buff, 0, static_cast<size_t>(len + 7));
    buff[0] = 0xA0;
    buff[1] = 0xA1;
    buff[2] = static_cast<uint8_t>(len >> 8);
    buff[3] = static_cast<uint8_t>(len & 0xFF);
    buff[4] = cmds[c].id;
    bool gloeph = cmds[c].id == 0x5B;
    for (int k = 1; k <= cmds[c].params; k++) {
        // the last token of a line is never a parameter, except for GET-GLOEPH
        bool use = gloeph ? n >= 2 : n > k + 1;
        // A skipped parameter keeps the zero from memset: CFG-FMT with four tokens takes tokens 1
        // and 2, with three only token 1, and byte 6 stays 0.
        if (!use) continue;
        int v = k == 1 && cmds[c].rate ? rate_token(tok[k]) : std::atoi(tok[k]);
        buff[4 + k] = static_cast<uint8_t>(v);
    }
    uint8_t cs = 0;
    for (int i = 4; i < 4 + len; i++) cs ^= buff[i];
    buff[4 + len] = cs;
    buff[5 + len] = 0x0D;
    buff[6 + len] = 0x0A;
    return len + 7;
}
