/*
 * Builds binary GNSS receiver messages in memory from plain values and structs, for the UBX,
 * SkyTraq, RTCM 2, BINEX and NovAtel formats. Small append and put helpers fix the byte order,
 * body builders lay out the fields, and one framing function per format adds sync bytes, length
 * and checksum. The UBX and SkyTraq builders frame their own payload. The BINEX and NovAtel ones
 * return a bare body that goes through bnx_record, oem4_frame or oem3_frame, and the RTCM 2 bodies
 * go through Rtcm2Writer::message. That writer keeps parity state between calls, so its messages
 * must be produced in stream order.
 */
#include "receiver_fixture_support.h"

#include <cstring>
#include <stdexcept>
#include <cmath>

namespace rxfix {

using navfix::be16;
using navfix::be32;

// Appends the low 16 bits, low byte first. Higher bits are dropped without notice, so lengths and
// weeks passed here must fit: 0x1234 becomes 34 12.
void le16(Bytes &b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(Bytes &b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void le64(Bytes &b, int64_t v) {
    // The unsigned copy makes the right shifts bring in zeros, so a negative value goes out as its
    // plain two's complement bytes.
    uint64_t u = static_cast<uint64_t>(v);
    for (int s = 0; s < 64; s += 8) b.push_back(static_cast<uint8_t>(u >> s));
}
// Copies the bit pattern with memcpy, which avoids aliasing trouble, then writes it through le32.
// The shifts there make the output order independent of the host's own byte order.
void le_r4(Bytes &b, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    le32(b, u);
}
void le_r8(Bytes &b, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    le64(b, static_cast<int64_t>(u));
}

// Wraps a payload as sync pair, class, id, little-endian length, payload and two checksum bytes.
// The length field has 16 bits, so a payload must stay below 65536 bytes.
Bytes ubx_frame(int cls, int id, const Bytes &payload) {
    Bytes f{0xB5, 0x62, static_cast<uint8_t>(cls), static_cast<uint8_t>(id)};
    le16(f, static_cast<int>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t a = 0, b = 0;
    // The running sums a and b start at index 2, so they cover class, id, length and payload but
    // not the two sync bytes. b adds up the successive values of a, which makes the check depend
    // on byte order as well as on content.
    for (size_t i = 2; i < f.size(); i++) {
        a = static_cast<uint8_t>(a + f[i]);
        b = static_cast<uint8_t>(b + a);
    }
    f.push_back(a);
    f.push_back(b);
    return f;
}

// Payload is a 16-byte header followed by 32 bytes per measurement. The count is one byte, so at
// most 255 measurements can be described.
Bytes ubx_rawx(int week, double tow, const std::vector<RawxMeas> &m, int ver) {
    Bytes p;
    le_r8(p, tow);
    le16(p, week);
    p.push_back(18);  // leap seconds
    p.push_back(static_cast<uint8_t>(m.size()));
    p.push_back(1);  // receiver status
    p.push_back(static_cast<uint8_t>(ver));
    p.push_back(0);
    p.push_back(0);
    for (const auto &x : m) {
        le_r8(p, x.pr);
        le_r8(p, x.cp);
        le_r4(p, x.dop);
        p.push_back(static_cast<uint8_t>(x.gnss));
        p.push_back(static_cast<uint8_t>(x.sv));
        p.push_back(static_cast<uint8_t>(x.sig));
        p.push_back(static_cast<uint8_t>(x.fid));
        le16(p, x.lock);
        p.push_back(static_cast<uint8_t>(x.cn0));
        p.push_back(3);  // pseudorange standard deviation
        p.push_back(static_cast<uint8_t>(x.std_idx));
        p.push_back(1);  // Doppler standard deviation
        p.push_back(static_cast<uint8_t>(x.status));
        p.push_back(0);
    }
    return ubx_frame(0x02, 0x15, p);
}

// Payload is an 8-byte header plus 24 bytes per measurement. Here the carrier phase comes before
// the pseudorange, the reverse of ubx_rawx, and the time is integer milliseconds instead of a
// double.
Bytes ubx_raw(int week, uint32_t tow_ms, const std::vector<RawMeas> &m) {
    Bytes p;
    le32(p, tow_ms);
    le16(p, week);
    p.push_back(static_cast<uint8_t>(m.size()));
    p.push_back(0);
    for (const auto &x : m) {
        le_r8(p, x.cp);
        le_r8(p, x.pr);
        le_r4(p, x.dop);
        p.push_back(static_cast<uint8_t>(x.prn));
        p.push_back(7);
        // Going through int8_t first stores the value as a signed byte, so a negative one keeps
        // its two's complement form.
        p.push_back(static_cast<uint8_t>(static_cast<int8_t>(x.cn0)));
        p.push_back(static_cast<uint8_t>(x.lli));
    }
    return ubx_frame(0x02, 0x10, p);
}

namespace {

// iTOW, fTOW, week, two bytes (fix type or leap seconds, then the flags), the rest
Bytes nav_time(int id, int week, int32_t itow_ms, int32_t ftow_ns, int b10, int flags, size_t size) {
    Bytes p;
    le32(p, static_cast<uint32_t>(itow_ms));
    le32(p, static_cast<uint32_t>(ftow_ns));
    le16(p, week);
    p.push_back(static_cast<uint8_t>(b10));
    p.push_back(static_cast<uint8_t>(flags));
    // The fields above take 12 bytes; the rest of the payload is zero filled up to the size the
    // caller gives, 52 for ubx_navsol and 16 for ubx_navtimegps.
    p.resize(size, 0);
    return ubx_frame(0x01, id, p);
}

}  // namespace

Bytes ubx_navsol(int week, int32_t itow_ms, int32_t ftow_ns, int flags) {
    return nav_time(0x06, week, itow_ms, ftow_ns, 3, flags, 52);
}

Bytes ubx_navtimegps(int week, int32_t itow_ms, int32_t ftow_ns, int valid) {
    return nav_time(0x20, week, itow_ms, ftow_ns, 18, valid, 16);
}

// Puts an 8-byte header before the words, with the word count in byte 4. Each word is sent low
// byte first, so callers pass the numeric values produced by gps_words, gal_words, bds_words or
// glo_words.
Bytes ubx_sfrbx(int gnss, int sv, int fid, const std::vector<uint32_t> &words) {
    Bytes p{static_cast<uint8_t>(gnss), static_cast<uint8_t>(sv), 0, static_cast<uint8_t>(fid),
            static_cast<uint8_t>(words.size()), 1, 2, 0};
    for (uint32_t w : words) le32(p, w);
    return ubx_frame(0x02, 0x13, p);
}

Bytes ubx_trksfrbx(int gnss, int sv, int fid, const std::vector<uint32_t> &words) {
    Bytes p{0, static_cast<uint8_t>(gnss), static_cast<uint8_t>(sv), 0, static_cast<uint8_t>(fid)};
    // Pads the header to 13 bytes so that the words start at offset 13. Unlike ubx_sfrbx, no word
    // count is stored; a reader has to work it out from the payload length.
    p.resize(13, 0);
    for (uint32_t w : words) le32(p, w);
    return ubx_frame(0x03, 0x0F, p);
}

// Takes words with the 24 data bits in the low end, as gps_words24 returns them, not the shifted
// form of gps_words.
Bytes ubx_sfrb(int prn, const std::vector<uint32_t> &words24) {
    Bytes p{3, static_cast<uint8_t>(prn)};
    for (uint32_t w : words24) le32(p, w);
    return ubx_frame(0x02, 0x11, p);
}

// Reads len bits starting at bit pos, where bit 0 is the top bit of byte 0. The result holds 32
// bits, so len may be at most 32, and the caller must make sure pos + len lies inside b. For a
// first byte 0xA5, bits(b, 4, 4) gives 5.
uint32_t bits(const Bytes &b, int pos, int len) {
    uint32_t v = 0;
    for (int i = pos; i < pos + len; i++) v = (v << 1) | ((b[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1u);
    return v;
}

// The input is a 300-bit subframe packed without gaps, ten words of 30 bits. The 24 data bits of
// each word are taken and shifted up by 6, so the six parity positions at the bottom stay zero.
std::vector<uint32_t> gps_words(const Bytes &icd300) {
    std::vector<uint32_t> w;
    for (int k = 0; k < 10; k++) w.push_back(bits(icd300, 30 * k, 24) << 6);
    return w;
}

// Same extraction as gps_words but without the shift, leaving the data bits in bits 0 to 23.
std::vector<uint32_t> gps_words24(const Bytes &icd300) {
    std::vector<uint32_t> w;
    for (int k = 0; k < 10; k++) w.push_back(bits(icd300, 30 * k, 24));
    return w;
}

namespace {

// CRC-24Q bit by bit (polynomial 0x1864CFB)
uint32_t crc24q(const Bytes &b) {
    uint32_t crc = 0;
    for (uint8_t byte : b)
        for (int i = 7; i >= 0; i--) {
            // Feedback is the register's bit 23 XORed with the next message bit, highest bit
            // first. The register is masked to 24 bits, so the polynomial's top bit is implied and
            // 0x864CFB is what gets XORed in.
            uint32_t top = ((crc >> 23) ^ (byte >> i)) & 1u;
            crc = (crc << 1) & 0xFFFFFF;
            if (top) crc ^= 0x864CFB;
        }
    return crc;
}

}  // namespace

// Completes a page of two halves, at bits 0 and 128, by computing its CRC and returning it as
// eight 32-bit words. Shorter input is zero padded to 32 bytes; anything already in the CRC field
// at bits 210 to 233 is overwritten.
std::vector<uint32_t> gal_page(const Bytes &halves32) {
    Bytes page = halves32;
    page.resize(32, 0);
    Bytes crc_in(25, 0);
    // The CRC covers 114 bits of the first half and 82 of the second, 196 in all. Starting at bit
    // 4 right-aligns them in 25 bytes (4 + 196 = 200). The four leading zeros do not alter the
    // result because crc24q starts from zero.
    int p = 4;
    for (int i = 0; i < 114; i++, p++) navfix::put(crc_in, p, 1, bits(page, i, 1));
    for (int i = 128; i < 210; i++, p++) navfix::put(crc_in, p, 1, bits(page, i, 1));
    navfix::put(page, 210, 24, crc24q(crc_in));
    std::vector<uint32_t> w;
    for (int k = 0; k < 8; k++) w.push_back(bits(page, 32 * k, 32));
    return w;
}

// Picks the 128-bit word number type out of inav and splits it over the two page halves: 112 bits
// from page bit 2 and the last 16 from page bit 130. Type 3, for example, starts at bit 384 of
// inav, which is byte 48. gal_page then adds the CRC.
std::vector<uint32_t> gal_words(const Bytes &inav, int type) {
    Bytes page(32, 0);
    navfix::put(page, 128, 1, 1);  // odd half
    for (int i = 0; i < 112; i++) navfix::put(page, 2 + i, 1, bits(inav, 128 * type + i, 1));
    for (int i = 0; i < 16; i++) navfix::put(page, 130 + i, 1, bits(inav, 128 * type + 112 + i, 1));
    return gal_page(page);
}

std::vector<uint32_t> bds_words(const Bytes &slots, int slot) {
    std::vector<uint32_t> w;
    // Each slot occupies 38 bytes, or 304 bits: 300 bits of subframe and 4 of padding. Slot 2
    // therefore begins at bit 608. The words keep their parity bits, unlike those of gps_words.
    for (int k = 0; k < 10; k++) w.push_back(bits(slots, 38 * 8 * slot + 30 * k, 30));
    return w;
}

std::vector<uint32_t> glo_words(const std::array<uint8_t, 11> &s, int frame_id) {
    // The 11 string bytes sit at the front of a zeroed 16-byte block, and the frame id goes
    // big-endian into bytes 12 and 13. Read as big-endian words, the id lands in the upper half of
    // the fourth word.
    uint8_t str[16] = {};
    std::memcpy(str, s.data(), 11);
    str[12] = static_cast<uint8_t>(frame_id >> 8);
    str[13] = static_cast<uint8_t>(frame_id);
    std::vector<uint32_t> w;
    for (int k = 0; k < 4; k++)
        w.push_back((static_cast<uint32_t>(str[4 * k]) << 24) | (static_cast<uint32_t>(str[4 * k + 1]) << 16) |
                    (static_cast<uint32_t>(str[4 * k + 2]) << 8) | str[4 * k + 3]);
    return w;
}

// ---- SkyTraq ----

Bytes stq_frame(const Bytes &payload) {
    // Frame is two sync bytes, big-endian length, payload, checksum, then CR LF. The length counts
    // the payload alone.
    Bytes f{0xA0, 0xA1};
    be16(f, static_cast<int>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    // The checksum is the XOR of the payload bytes only, so neither the sync bytes nor the length
    // take part.
    uint8_t x = 0;
    for (uint8_t c : payload) x ^= c;
    f.push_back(x);
    f.push_back(0x0D);
    f.push_back(0x0A);
    return f;
}

Bytes stq_epoch(int iod, int week, uint32_t tow_ms) {
    Bytes p{0xDC, static_cast<uint8_t>(iod)};
    be16(p, week);
    be32(p, tow_ms);
    be16(p, 1000);  // measurement period
    return stq_frame(p);
}

namespace {

void meas_body(Bytes &p, const StqMeas &x) {
    navfix::be_r8(p, x.pr);
    navfix::be_r8(p, x.cp);
    navfix::be_r4(p, x.dop);
}

}  // namespace

// A non-negative n_override replaces the count byte while the records written stay those in m.
// This lets a caller produce a message whose count disagrees with its contents under a valid
// checksum. Each record takes 23 bytes.
Bytes stq_raw(int iod, const std::vector<StqMeas> &m, int n_override) {
    Bytes p{0xDD, static_cast<uint8_t>(iod), static_cast<uint8_t>(n_override >= 0 ? n_override : m.size())};
    for (const auto &x : m) {
        p.push_back(static_cast<uint8_t>(x.id));
        p.push_back(static_cast<uint8_t>(x.cn0));
        meas_body(p, x);
        p.push_back(static_cast<uint8_t>(x.flags));
    }
    return stq_frame(p);
}

// Carries its own week and time, so it needs no separate stq_epoch message. The header is 14 bytes
// and each measurement 31.
Bytes stq_rawx(int iod, int week, uint32_t tow_ms, const std::vector<StqMeas> &m) {
    Bytes p{0xE5, 1, static_cast<uint8_t>(iod)};
    be16(p, week);
    be32(p, tow_ms);
    be16(p, 1000);
    p.push_back(0);  // navigation state
    p.push_back(0);  // sub-frame flags
    p.push_back(static_cast<uint8_t>(m.size()));
    for (const auto &x : m) {
        p.push_back(static_cast<uint8_t>(x.sys));
        p.push_back(static_cast<uint8_t>(x.id));
        // The offset of 7 makes the GLONASS frequency channel non-negative: channel -7 is sent as
        // 0 and channel 6 as 13.
        p.push_back(static_cast<uint8_t>(x.glo_fcn + 7));
        p.push_back(static_cast<uint8_t>(x.cn0));
        meas_body(p, x);
        p.push_back(0);  // pseudorange deviation
        p.push_back(0);
        p.push_back(0);
        be16(p, x.flags);  // channel indicator: flags in its low byte
        p.push_back(0);
        p.push_back(0);
    }
    return stq_frame(p);
}

Bytes stq_gps_subframe(int prn, const Bytes &icd300) {
    // The subframe number comes from the data itself: bits 49 to 51 are the three id bits in the
    // second word, which starts at bit 30. The number in the header thus agrees with the subframe
    // given.
    Bytes p{0xE0, static_cast<uint8_t>(prn), static_cast<uint8_t>(bits(icd300, 49, 3))};
    for (int k = 0; k < 10; k++) {
        // Only the 24 data bits of each word are sent, as three bytes, so the ten words shrink to
        // 30 bytes without parity.
        uint32_t w = bits(icd300, 30 * k, 24);
        p.push_back(static_cast<uint8_t>(w >> 16));
        p.push_back(static_cast<uint8_t>(w >> 8));
        p.push_back(static_cast<uint8_t>(w));
    }
    return stq_frame(p);
}

Bytes stq_glo_string(int slot, const std::array<uint8_t, 11> &s) {
    Bytes str(s.begin(), s.end());
    // Bit 0 is the idle bit and bits 1 to 4 hold the string number, which becomes the third
    // payload byte. The nine data bytes start at bit 5, off the byte boundary, and end at bit 76;
    // the check bits after them are left out.
    int m = static_cast<int>(bits(str, 1, 4));
    Bytes p{0xE1, static_cast<uint8_t>(slot + 64), static_cast<uint8_t>(m)};
    for (int i = 0; i < 9; i++) p.push_back(static_cast<uint8_t>(bits(str, 5 + 8 * i, 8)));
    return stq_frame(p);
}

Bytes stq_glo_channel(int slot, int channel) {
    Bytes p{0x5C, static_cast<uint8_t>(slot), static_cast<uint8_t>(static_cast<int8_t>(channel))};
    // The payload is padded with zeros to 43 bytes; apart from the message id, only the slot and
    // the signed channel carry data.
    p.resize(43, 0);
    return stq_frame(p);
}

Bytes stq_bds(int prn, int id, const Bytes &slots, int slot) {
    Bytes p{0xE2, static_cast<uint8_t>(prn + 200), static_cast<uint8_t>(id)};
    Bytes packed(28, 0);
    int base = 38 * 8 * slot;
    // Strips parity from the ten 30-bit words: the first keeps 26 bits and the other nine 22 each.
    // That makes 26 + 9 * 22 = 224 bits, which fill the 28 bytes exactly.
    navfix::put(packed, 0, 26, bits(slots, base, 26));
    for (int k = 1; k < 10; k++) navfix::put(packed, 26 + 22 * (k - 1), 22, bits(slots, base + 30 * k, 22));
    p.insert(p.end(), packed.begin(), packed.end());
    return stq_frame(p);
}

// ---- RTCM 2, BINEX and NovAtel ----

using navfix::put;

namespace {

// Rounds to the nearest integer, halves away from zero. Scaled fields use it so that a value such
// as 449.9999 caused by floating-point division does not lose a whole step by truncation.
int64_t rnd(double v) { return std::llround(v); }
double p2(int n) { return std::ldexp(1.0, n); }

// MSB-first field cursor over a growing byte string
struct Bits {
    Bytes b;
    int pos = 0;
    // Writes v into the next len bits, advances, and returns the object so that calls can be
    // chained. The order of the calls is therefore the bit layout of the message; moving one
    // shifts every field after it.
    Bits &f(int len, int64_t v) {
        put(b, pos, len, v);
        pos += len;
        return *this;
    }
};

}  // namespace

// ---- RTCM 2 ----

Bytes rtcm2_bytes(const std::vector<uint32_t> &words) {
    Bytes out;
    int n = 0, acc = 0;
    for (uint32_t w : words)
        for (int b = 29; b >= 0; b--) {
            // Each output byte carries six bits, with the first one sent placed in bit 0, and 0x40
            // marks it as a data byte. A word whose six leading bits are 100000 starts with 0x41.
            // As 30 is five times six, each word gives exactly five bytes and nothing is left over
            // between words.
            acc |= static_cast<int>((w >> b) & 1u) << n;
            if (++n == 6) {
                out.push_back(static_cast<uint8_t>(0x40 | acc));
                n = acc = 0;
            }
        }
    return out;
}

Bytes Rtcm2Writer::message(int type, int staid, int zcount, int seqno, const Bytes &data, int data_bits, int health) {
    // Rounds the data up to whole 24-bit words: 50 bits need (50 + 23) / 24 = 3. The header field
    // for this count has five bits, hence the limit of 31. The check comes before m_prev changes,
    // so a rejected message leaves the parity state as it was.
    int nwords = (data_bits + 23) / 24;
    if (nwords > 31) throw std::invalid_argument("an RTCM 2 message holds at most 31 data words");
    Bytes all;
    put(all, 0, 8, 0x66);
    put(all, 8, 6, type);
    put(all, 14, 10, staid);
    put(all, 24, 13, zcount);
    put(all, 37, 3, seqno);
    put(all, 40, 5, nwords);
    put(all, 45, 3, health);
    // Sizes the buffer to the 48-bit header plus three bytes per data word, so the unused end of
    // the last word is zero.
    all.resize(static_cast<size_t>(6 + 3 * nwords), 0);
    for (int i = 0; i < data_bits; i++) put(all, 48 + i, 1, (data[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1);
    auto words = navfix::parity_words(all, m_prev);
    // The last two bits of a word enter the parity of the next one, across message boundaries too.
    // They are kept here for the next call, so messages must be written to the stream in the order
    // in which they were built.
    m_prev = words.back() & 3u;
    return rtcm2_bytes(words);
}

// Returns the packed body and stores its length in *bits, which must not be null; both then go to
// Rtcm2Writer::message. Each real value is divided by the weight of its lowest bit and rounded, so
// a toc of 7200 with a step of 16 is stored as 450. The fields add up to 474 bits, which fill 20
// data words after padding.
Bytes rtcm2_type17(const Rtcm2Eph &e, int *bits) {
    Bits w;
    w.f(10, e.week10).f(14, rnd(e.idot / p2(-43))).f(8, e.iode).f(16, rnd(e.toc / 16)).f(16, rnd(e.af1 / p2(-43)));
    w.f(8, rnd(e.af2 / p2(-55))).f(16, rnd(e.crs / p2(-5))).f(16, rnd(e.deln / p2(-43))).f(16, rnd(e.cuc / p2(-29)));
    w.f(32, rnd(e.e / p2(-33))).f(16, rnd(e.cus / p2(-29))).f(32, rnd(e.sqrtA / p2(-19))).f(16, rnd(e.toe / 16));
    w.f(32, rnd(e.omega0 / p2(-31))).f(16, rnd(e.cic / p2(-29))).f(32, rnd(e.i0 / p2(-31)));
    w.f(16, rnd(e.cis / p2(-29))).f(32, rnd(e.omega / p2(-31))).f(16, rnd(e.crc / p2(-5)));
    w.f(24, rnd(e.omegadot / p2(-43))).f(32, rnd(e.M0 / p2(-31))).f(10, e.iodc).f(22, rnd(e.af0 / p2(-31)));
    // The satellite field has five bits, so 32 does not fit and is sent as 0. rtcm2_obs does the
    // same.
    w.f(5, e.prn == 32 ? 0 : e.prn).f(8, e.tgd_raw).f(2, e.code_l2).f(4, e.ura).f(6, e.health).f(1, e.l2p);
    *bits = w.pos;
    return w.b;
}

// Packs a 24-bit header and 48 bits per satellite, and reports the total through *bits, which must
// not be null. The more flag is copied into each satellite entry of the message.
Bytes rtcm2_obs(int type, int freq, int tmeas_us, const std::vector<Rtcm2Obs> &sats, bool more, int *bits) {
    Bits w;
    w.f(2, freq).f(2, 0).f(20, tmeas_us);
    for (const auto &s : sats) {
        w.f(1, more ? 1 : 0).f(1, s.pcode).f(1, s.glo).f(5, s.prn == 32 ? 0 : s.prn);
        w.f(3, 0).f(5, type == 18 ? s.loss : 0);
        if (type == 18)
            w.f(32, rnd(-s.value * 256.0));
        else
            w.f(32, rnd(s.value / 0.02));
    }
    *bits = w.pos;
    return w.b;
}

// ---- BINEX ----

Bytes bnx_count(uint32_t v) {
    // Variable-length count, high part first: the top bit of a byte says that another follows,
    // with seven value bits in each. 300 becomes 82 2C, since 300 = 2 * 128 + 44.
    if (v < 0x80) return {static_cast<uint8_t>(v)};
    if (v < (1u << 14)) return {static_cast<uint8_t>(0x80 | (v >> 7)), static_cast<uint8_t>(v & 0x7F)};
    if (v < (1u << 21))
        return {static_cast<uint8_t>(0x80 | (v >> 14)), static_cast<uint8_t>(0x80 | ((v >> 7) & 0x7F)),
                static_cast<uint8_t>(v & 0x7F)};
    // In the four-byte form the last byte needs no continuation bit and carries eight value bits.
    // The shifts are therefore 22, 15 and 8 instead of multiples of seven, and the largest value
    // has 29 bits.
    return {static_cast<uint8_t>(0x80 | ((v >> 22) & 0x7F)), static_cast<uint8_t>(0x80 | ((v >> 15) & 0x7F)),
            static_cast<uint8_t>(0x80 | ((v >> 8) & 0x7F)), static_cast<uint8_t>(v & 0xFF)};
}

// Highest bit first, polynomial 0x1021, with a starting value of zero and no final inversion.
uint16_t crc16_ccitt0(const uint8_t *p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int k = 0; k < 8; k++) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Joins sync byte, record id, length count and message, then adds a check whose kind depends on
// the size.
Bytes bnx_record(uint8_t id, const Bytes &msg) {
    Bytes r{0xE2, id};
    Bytes c = bnx_count(static_cast<uint32_t>(msg.size()));
    r.insert(r.end(), c.begin(), c.end());
    r.insert(r.end(), msg.begin(), msg.end());
    size_t size = r.size();
    // The size includes the sync byte, which the check itself skips. Up to 127 checked bytes get a
    // one-byte XOR, longer records a big-endian CRC-16. A 125-byte message gives 2 + 1 + 125 = 128
    // and still uses the XOR; a 126-byte one switches to the CRC.
    if (size <= 128) {
        uint8_t x = 0;
        for (size_t i = 1; i < size; i++) x ^= r[i];
        r.push_back(x);
    } else {
        be16(r, crc16_ccitt0(r.data() + 1, size - 1));
    }
    return r;
}

// This and the next three helpers overwrite big-endian values at a fixed offset and never grow the
// buffer. The caller must have sized it to hold the whole field.
void put_u2(Bytes &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void put_u4(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_r4(Bytes &b, size_t at, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    put_u4(b, at, u);
}
void put_r8(Bytes &b, size_t at, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    put_u4(b, at, static_cast<uint32_t>(u >> 32));
    put_u4(b, at + 4, static_cast<uint32_t>(u));
}

// The six leading bytes of a station message: time in minutes, quarter count and source. The text
// and coordinate fields are appended after it.
Bytes bnx_station_head(uint32_t minutes, int quarters, int src) {
    Bytes m;
    navfix::be32(m, minutes);
    m.push_back(static_cast<uint8_t>(quarters));
    m.push_back(static_cast<uint8_t>(src));
    return m;
}

void bnx_text_field(Bytes &msg, uint32_t fid, const std::string &text) {
    Bytes id = bnx_count(fid), n = bnx_count(static_cast<uint32_t>(text.size()));
    msg.insert(msg.end(), id.begin(), id.end());
    msg.insert(msg.end(), n.begin(), n.end());
    msg.insert(msg.end(), text.begin(), text.end());
}

void bnx_xyz_field(Bytes &msg, uint32_t fid, double a, double b, double c, const std::string &text) {
    Bytes id = bnx_count(fid);
    msg.insert(msg.end(), id.begin(), id.end());
    // Field 0x1F has no text part, so the three coordinates follow its id directly and the text
    // argument is ignored. For other ids the text comes first, with its length in bytes.
    if (fid != 0x1F) {
        Bytes n = bnx_count(static_cast<uint32_t>(text.size()));
        msg.insert(msg.end(), n.begin(), n.end());
        msg.insert(msg.end(), text.begin(), text.end());
    }
    for (double v : {a, b, c}) navfix::be_r8(msg, v);
}

// One subrecord byte followed by a 127-byte body with fixed offsets. The satellite is stored as
// prn - 1, so prn 1 becomes 0.
Bytes bnx_gps_eph(const BnxGpsEph &e) {
    Bytes m(1 + 127, 0);
    m[0] = 0x01;
    Bytes b(127, 0);
    b[0] = static_cast<uint8_t>(e.prn - 1);
    put_u2(b, 1, static_cast<uint16_t>(e.week));
    put_u4(b, 3, static_cast<uint32_t>(e.tow));
    put_u4(b, 7, static_cast<uint32_t>(e.toe));
    put_r4(b, 11, e.tgd);
    put_u4(b, 15, static_cast<uint32_t>(e.iodc));
    put_r4(b, 19, e.af2);
    put_r4(b, 23, e.af1);
    put_r4(b, 27, e.af0);
    put_u4(b, 31, static_cast<uint32_t>(e.iode));
    put_r4(b, 35, e.deln);
    put_r8(b, 39, e.M0);
    put_r8(b, 47, e.e);
    put_r8(b, 55, e.sqrtA);
    const float h[6] = {e.cic, e.crc, e.cis, e.crs, e.cuc, e.cus};
    // The six harmonic terms fill bytes 63 to 86 in the order of the array, so reordering the
    // array changes the message.
    for (int i = 0; i < 6; i++) put_r4(b, 63 + 4 * static_cast<size_t>(i), h[i]);
    put_r8(b, 87, e.omega0);
    put_r8(b, 95, e.omega);
    put_r8(b, 103, e.i0);
    put_r4(b, 111, e.omegadot);
    put_r4(b, 115, e.idot);
    put_r4(b, 119, e.ura_dm);
    put_u2(b, 123, e.health);
    put_u2(b, 125, e.flags);
    std::copy(b.begin(), b.end(), m.begin() + 1);
    return m;
}

Bytes bnx_gal_eph(const BnxGalEph &e, int sub) {
    const bool v14 = sub == 0x14;
    // Layout 0x14 is 8 bytes longer than the other one. A separate toc moves the fields from byte
    // 11 on by 4, and af0 as a double instead of a float adds another 4. From deln onward each
    // offset is thus the shorter layout's plus o.
    const size_t o = v14 ? 8 : 0;
    Bytes b(v14 ? 135 : 127, 0);
    b[0] = static_cast<uint8_t>(e.prn - 1);
    put_u2(b, 1, static_cast<uint16_t>(e.week));
    put_u4(b, 3, static_cast<uint32_t>(e.tow));
    if (v14) {
        put_u4(b, 7, static_cast<uint32_t>(e.toc));
        put_u4(b, 11, static_cast<uint32_t>(e.toe));
    } else {
        put_u4(b, 7, static_cast<uint32_t>(e.toe));
    }
    put_r4(b, v14 ? 15 : 11, e.tgd1);
    put_r4(b, v14 ? 19 : 15, e.tgd2);
    put_u4(b, v14 ? 23 : 19, static_cast<uint32_t>(e.iod));
    put_r4(b, v14 ? 27 : 23, e.af2);
    put_r4(b, v14 ? 31 : 27, e.af1);
    if (v14)
        put_r8(b, 35, e.af0);
    else
        put_r4(b, 31, static_cast<float>(e.af0));
    put_r4(b, 35 + o, e.deln);
    put_r8(b, 39 + o, e.M0);
    put_r8(b, 47 + o, e.e);
    put_r8(b, 55 + o, e.sqrtA);
    const float h[6] = {e.cic, e.crc, e.cis, e.crs, e.cuc, e.cus};
    for (size_t i = 0; i < 6; i++) put_r4(b, 63 + o + 4 * i, h[i]);
    put_r8(b, 87 + o, e.omega0);
    put_r8(b, 95 + o, e.omega);
    put_r8(b, 103 + o, e.i0);
    put_r4(b, 111 + o, e.omegadot);
    put_r4(b, 115 + o, e.idot);
    put_r4(b, 119 + o, e.sisa);
    put_u2(b, 123 + o, e.health);
    put_u2(b, 125 + o, e.flags);
    Bytes m{static_cast<uint8_t>(sub)};
    m.insert(m.end(), b.begin(), b.end());
    return m;
}

// Unlike the GPS and Galileo bodies, the satellite number is stored without subtracting 1. Bytes 7
// to 10 are not set and stay zero.
Bytes bnx_bds_eph(const BnxBdsEph &e) {
    Bytes b(117, 0);
    b[0] = static_cast<uint8_t>(e.prn);
    put_u2(b, 1, static_cast<uint16_t>(e.week));
    put_u4(b, 3, static_cast<uint32_t>(e.tow));
    put_u4(b, 11, static_cast<uint32_t>(e.toe));
    put_r4(b, 15, e.af2);
    put_r4(b, 19, e.af1);
    put_r4(b, 23, e.af0);
    put_r4(b, 27, e.deln);
    put_r8(b, 31, e.M0);
    put_r8(b, 39, e.e);
    put_r8(b, 47, e.sqrtA);
    const float h[6] = {e.cic, e.crc, e.cis, e.crs, e.cuc, e.cus};
    for (size_t i = 0; i < 6; i++) put_r4(b, 55 + 4 * i, h[i]);
    put_r8(b, 79, e.omega0);
    put_r8(b, 87, e.omega);
    put_r8(b, 95, e.i0);
    put_r4(b, 103, e.omegadot);
    put_r4(b, 107, e.idot);
    // Packs one bit of health, then iodc from bit 1, iode from bit 6 and l2p at bit 11. The values
    // are not masked, so iodc and iode must fit in five bits or they run into the field above.
    put_u2(b, 111, static_cast<uint16_t>((e.l2p << 11) | (e.iode << 6) | (e.iodc << 1) | e.health));
    // Here the two delays are cut to ten bits and urai to four, so a negative delay such as -1
    // becomes 0x3FF without spilling into its neighbours.
    put_u4(b, 113, (e.code << 25) | ((e.tgd2 & 0x3FF) << 14) | ((e.tgd1 & 0x3FF) << 4) | (e.urai & 0xF));
    Bytes m{0x05};
    m.insert(m.end(), b.begin(), b.end());
    return m;
}

Bytes bnx_glo_eph(const BnxGloEph &e) {
    Bytes b(119, 0);
    b[0] = static_cast<uint8_t>(e.slot - 1);
    put_u4(b, 3, static_cast<uint32_t>(e.tod));
    put_r8(b, 7, e.clk);
    put_r8(b, 15, e.gamma);
    put_u4(b, 23, static_cast<uint32_t>(e.tof));
    // State is stored axis by axis: position, velocity and acceleration of x, then of y, then of
    // z. Each axis takes 24 bytes, so the block runs from byte 27 to byte 98. oem4_gloeph groups
    // the same data by vector instead.
    for (size_t i = 0; i < 3; i++) {
        put_r8(b, 27 + 24 * i, e.pos[i]);
        put_r8(b, 35 + 24 * i, e.vel[i]);
        put_r8(b, 43 + 24 * i, e.acc[i]);
    }
    b[99] = static_cast<uint8_t>(e.health);
    b[100] = static_cast<uint8_t>(static_cast<int8_t>(e.channel));
    b[101] = static_cast<uint8_t>(e.age);
    put_r8(b, 111, e.dtaun);
    Bytes m{0x02};
    m.insert(m.end(), b.begin(), b.end());
    return m;
}

Bytes bnx_sbas_eph(const BnxSbasEph &e) {
    Bytes b(98, 0);
    b[0] = static_cast<uint8_t>(e.prn);
    put_u2(b, 1, static_cast<uint16_t>(e.week));
    put_u4(b, 3, static_cast<uint32_t>(e.t0));
    put_r8(b, 7, e.af0);
    put_u4(b, 19, static_cast<uint32_t>(e.tof));
    // Same interleaving by axis as in bnx_glo_eph, but starting at byte 23 and ending just before
    // the health byte at 95.
    for (size_t i = 0; i < 3; i++) {
        put_r8(b, 23 + 24 * i, e.pos[i]);
        put_r8(b, 31 + 24 * i, e.vel[i]);
        put_r8(b, 39 + 24 * i, e.acc[i]);
    }
    b[95] = static_cast<uint8_t>(e.health);
    b[96] = static_cast<uint8_t>(e.ura);
    Bytes m{0x03};
    m.insert(m.end(), b.begin(), b.end());
    return m;
}

Bytes bnx_obs(uint32_t minutes, int ms, const std::vector<BnxSat> &sats) {
    Bytes m{0x05};
    navfix::be32(m, minutes);
    be16(m, static_cast<uint32_t>(ms));
    // The count is stored minus one, so at least one satellite is required; an empty list would
    // wrap to 255.
    m.push_back(static_cast<uint8_t>(sats.size() - 1));
    for (const auto &s : sats) {
        m.push_back(static_cast<uint8_t>(s.prn));
        // The upper four bits hold the number of observations and the lower four the system, so a
        // satellite can have at most 15 observations here.
        m.push_back(static_cast<uint8_t>((s.obs.size() << 4) | static_cast<size_t>(s.sys)));
        double range0 = 0.0;
        for (size_t j = 0; j < s.obs.size(); j++) {
            const BnxObs &o = s.obs[j];
            // The top bit announces flag bytes after this one. Each flag byte in turn sets its own
            // top bit when another follows.
            m.push_back(static_cast<uint8_t>((o.flags.empty() ? 0 : 0x80) | (o.slip ? 0x20 : 0) | o.sig));
            for (size_t k = 0; k < o.flags.size(); k++)
                m.push_back(static_cast<uint8_t>((o.flags[k] & 0x7F) | (k + 1 < o.flags.size() ? 0x80 : 0)));
            int f0 = 0;
            // Of the flag bytes, those with zero in the two lowest bits describe the layout of
            // this observation, and the last such byte wins. Without one, f0 stays 0 and the
            // narrow layout with the finer phase unit applies.
            for (uint8_t f : o.flags)
                if ((f & 3) == 0) f0 = f & 0x7F;
            bool wide = f0 & 0x40;
            double unit = (f0 & 0x20) ? 0.0001 : 0.00002;
            m.push_back(static_cast<uint8_t>(std::lround(o.snr / 0.4)));
            Bytes blk;
            double range;
            if (j == 0) {
                // The first range is absolute: 32 bits in steps of 0.064 and 6 bits of remainder
                // in steps of 0.001. For 20000000.5 this gives 312500007 and 52. A remainder close
                // to 0.064 would round to 64 and overflow its six bits, hence the limit of 63.
                auto u32 = static_cast<uint32_t>(std::floor(o.range / 0.064));
                int64_t u6 = std::min<int64_t>(63, rnd((o.range - u32 * 0.064) / 0.001));
                put(blk, 0, 2, 0);
                put(blk, 2, 32, u32);
                put(blk, 34, 6, u6);
                // Keeps the range as a reader will rebuild it from the integers, not the input
                // value. Later ranges and the phase are differences from such rebuilt values, so
                // rounding errors do not add up.
                range = range0 = u32 * 0.064 + u6 * 0.001;
            } else if (wide) {
                // Later ranges are differences from the first one in steps of 0.001. The wide form
                // has 20 bits, about 524 either way; the narrow form below has 16, about 32.7.
                int64_t d = rnd((o.range - range0) / 0.001);
                put(blk, 0, 4, 0);
                put(blk, 4, 20, d);
                range = range0 + d * 0.001;
            } else {
                int64_t d = rnd((o.range - range0) / 0.001);
                put(blk, 0, 16, d);
                range = range0 + d * 0.001;
            }
            m.insert(m.end(), blk.begin(), blk.end());
            Bytes ph;
            // The phase is sent as its difference from this observation's rebuilt range, so both
            // must be in the same length unit. With 22 bits at 0.00002 the difference can reach
            // about 41.9 either way; wide with 0.0001 allows about 838.
            int64_t v = rnd((o.carrier - range) / unit);
            if (wide) {
                put(ph, 0, 24, v);
            } else {
                put(ph, 0, 2, 0);
                put(ph, 2, 22, v);
            }
            m.insert(m.end(), ph.begin(), ph.end());
            if (f0 & 0x04) {
                Bytes d;
                put(d, 0, 24, rnd(o.dop * 256.0));
                m.insert(m.end(), d.begin(), d.end());
            }
            // The extra field selected by 0x08 is written as zeros, two bytes if 0x10 is also set
            // and one otherwise, so that the records after it stay aligned.
            if (f0 & 0x08) m.insert(m.end(), (f0 & 0x10) ? 2 : 1, 0);
        }
    }
    return m;
}

// ---- NovAtel ----

uint32_t crc32_novatel(const uint8_t *p, size_t n) {
    // Uses the reflected CRC-32 polynomial, but starts at zero and does not invert the result,
    // unlike the common CRC-32. A standard library routine with default settings gives a different
    // value.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

Bytes oem4_frame(int id, int week, uint32_t ms, const Bytes &body, int time_status, int msg_type) {
    // The fourth byte states the header length, and the fields up to the body add up to exactly
    // these 28 bytes. Adding or removing one would require changing it.
    Bytes f{0xAA, 0x44, 0x12, 28};
    le16(f, static_cast<uint32_t>(id));
    f.push_back(static_cast<uint8_t>(msg_type));
    f.push_back(0x20);  // port
    le16(f, static_cast<uint32_t>(body.size()));
    le16(f, 0);  // sequence
    f.push_back(0);  // idle time
    f.push_back(static_cast<uint8_t>(time_status));
    le16(f, static_cast<uint32_t>(week));
    le32(f, ms);
    le32(f, 0);  // receiver status
    le16(f, 0);
    le16(f, 0);
    f.insert(f.end(), body.begin(), body.end());
    // The CRC is computed before it is appended and covers everything from the first sync byte to
    // the end of the body.
    le32(f, crc32_novatel(f.data(), f.size()));
    return f;
}

Bytes oem3_frame(int id, const Bytes &body) {
    Bytes f{0xAA, 0x44, 0x11, 0};
    le32(f, static_cast<uint32_t>(id));
    // Unlike the OEM4 length, this one counts the whole message, including the 12 header bytes.
    le32(f, static_cast<uint32_t>(12 + body.size()));
    f.insert(f.end(), body.begin(), body.end());
    uint8_t x = 0;
    // The checksum sits inside the header, at byte 3, which is still zero while the XOR runs. Once
    // it is filled in, the XOR over the complete message is zero.
    for (uint8_t c : f) x ^= c;
    f[3] = x;
    return f;
}

// Builds the tracking status word stored in the range records. sys starts at bit 16 and sigtype at
// bit 21 and neither is masked, so a sys above 31 would run into sigtype.
uint32_t track_stat(int sys, int sigtype, bool plock, bool parity, bool clock, bool halfc) {
    return 4u | (plock ? 1u << 10 : 0) | (parity ? 1u << 11 : 0) | (clock ? 1u << 12 : 0) |
           (static_cast<uint32_t>(sys) << 16) | (static_cast<uint32_t>(sigtype) << 21) | (halfc ? 1u << 28 : 0);
}

namespace {

// the fields after the satellite of a full range record (OEM4 and OEM3)
template <class Rec>
void range_fields(Bytes &b, const Rec &r) {
    // Writes 40 bytes. Being a template, it accepts any record type with these field names, which
    // lets oem4_rangeb and oem3_rgeb share it; they differ in how they write the satellite before
    // it.
    le_r8(b, r.psr);
    le_r4(b, 0.05f);
    le_r8(b, r.adr);
    le_r4(b, 0.01f);
    le_r4(b, r.dop);
    le_r4(b, r.snr);
    le_r4(b, r.lockt);
    le32(b, r.stat);
}

}  // namespace

Bytes oem4_rangeb(const std::vector<RangeRec> &recs) {
    Bytes b;
    le32(b, static_cast<uint32_t>(recs.size()));
    for (const auto &r : recs) {
        le16(b, static_cast<uint32_t>(r.prn));
        le16(b, static_cast<uint32_t>(r.gfrq));
        range_fields(b, r);
    }
    return b;
}

// Compressed form of oem4_rangeb, 24 bytes per record. Values are scaled to integers and cut to
// their field widths.
Bytes oem4_rangecmpb(const std::vector<RangeRec> &recs) {
    Bytes b;
    le32(b, static_cast<uint32_t>(recs.size()));
    for (const auto &r : recs) {
        le32(b, r.stat);
        auto dop = static_cast<uint64_t>(rnd(r.dop * 256.0)) & 0xFFFFFFFu;
        auto psr = static_cast<uint64_t>(rnd(r.psr * 128.0));
        // One 64-bit word holds the Doppler in its low 28 bits and the 36-bit pseudorange above
        // it. The pseudorange is placed in two parts, 28 bits at bit 28 and the remaining 8 at bit
        // 56. Masking the Doppler keeps the sign bits of a negative value out of the pseudorange.
        uint64_t w = dop | ((psr & 0xFFFFFFFu) << 28) | (((psr >> 28) & 0xFFu) << 56);
        for (int s = 0; s < 64; s += 8) b.push_back(static_cast<uint8_t>(w >> s));
        // Only the low 32 bits of the scaled phase are kept, so it wraps every 2^24 = 16777216
        // units. A reader has to restore the missing multiples, for instance from the pseudorange.
        le32(b, static_cast<uint32_t>(static_cast<int32_t>(rnd(r.adr * 256.0))));
        b.push_back(0);  // deviations
        b.push_back(static_cast<uint8_t>(r.prn));
        auto lock = static_cast<uint32_t>(rnd(r.lockt * 32.0)) & 0x1FFFFFu;
        // Signal strength is stored as an offset from 20 in five bits, so 45 becomes 25 and the
        // usable range is 20 to 51.
        auto cn0 = static_cast<uint32_t>(rnd(r.snr - 20.0)) & 0x1Fu;
        le32(b, lock | (cn0 << 21));  // bytes 18-21
        le16(b, 0);                   // reserved

    }
    return b;
}

Bytes oem4_rawephemb(int prn, const navfix::GpsEph &e) {
    Bytes b;
    le32(b, static_cast<uint32_t>(prn));
    le32(b, 2305);
    le32(b, static_cast<uint32_t>(e.toe));
    Bytes sf = navfix::lnav_layout({navfix::gps_sf1(e), navfix::gps_sf2(e), navfix::gps_sf3(e)});
    // Takes the first 90 bytes of the layout, which is three subframes of 30 bytes without parity,
    // so the body is 102 bytes long.
    b.insert(b.end(), sf.begin(), sf.begin() + 90);
    return b;
}

Bytes oem4_gloeph(const OemGloEph &e) {
    Bytes b;
    // The slot is sent with 37 added, so slot 1 becomes 38.
    le16(b, static_cast<uint32_t>(e.slot + 37));
    le16(b, static_cast<uint32_t>(e.freq));
    b.push_back(1);
    b.push_back(0);
    le16(b, static_cast<uint32_t>(e.week));
    le32(b, static_cast<uint32_t>(e.tow_ms));
    le32(b, static_cast<uint32_t>(e.toff));
    le16(b, 0);
    le16(b, 0);
    le32(b, static_cast<uint32_t>(e.issue));
    le32(b, static_cast<uint32_t>(e.health));
    // Writes all of position, then velocity, then acceleration, three doubles each.
    for (const double *v : {e.pos, e.vel, e.acc})
        for (int i = 0; i < 3; i++) le_r8(b, v[i]);
    le_r8(b, e.taun);
    le_r8(b, e.dtaun);
    le_r8(b, e.gamn);
    le32(b, static_cast<uint32_t>(e.tof));
    le32(b, 0);
    le32(b, 0);
    le32(b, static_cast<uint32_t>(e.age));
    le32(b, 0);
    return b;
}

Bytes oem4_galeph(const OemGalEph &e) {
    Bytes b;
    le32(b, static_cast<uint32_t>(e.prn));
    le32(b, e.fnav);
    // Selects the data source from the lowest bit of fnav: 0 if it is set, 1 if not. Both clock
    // sets, af_f and af_i, are written either way.
    le32(b, e.fnav & 1u ? 0 : 1);
    for (int v : e.hs) b.push_back(static_cast<uint8_t>(v));
    for (int v : e.dvs) b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(e.sisa));
    b.push_back(0);
    le32(b, static_cast<uint32_t>(e.iod));
    le32(b, e.toe);
    for (double v : {e.sqrtA, e.deln, e.M0, e.e, e.omega, e.cuc, e.cus, e.crc, e.crs, e.cic, e.cis, e.i0, e.idot,
                     e.omega0, e.omegadot})
        le_r8(b, v);
    le32(b, e.toc_f);
    for (double v : e.af_f) le_r8(b, v);
    le32(b, e.toc_i);
    for (double v : e.af_i) le_r8(b, v);
    le_r8(b, e.bgd_a);
    le_r8(b, e.bgd_b);
    return b;
}

Bytes oem4_bdseph(const OemBdsEph &e) {
    Bytes b;
    le32(b, static_cast<uint32_t>(e.prn));
    le32(b, static_cast<uint32_t>(e.week));
    le_r8(b, e.ura);
    le32(b, static_cast<uint32_t>(e.health));
    le_r8(b, e.tgd1);
    le_r8(b, e.tgd2);
    le32(b, static_cast<uint32_t>(e.iodc));
    le32(b, e.toc);
    for (double v : {e.af0, e.af1, e.af2}) le_r8(b, v);
    le32(b, static_cast<uint32_t>(e.iode));
    le32(b, e.toe);
    // The order differs from oem4_galeph, where deln and M0 come before e. The two lists cannot be
    // exchanged, although they carry the same parameters.
    for (double v : {e.sqrtA, e.e, e.omega, e.deln, e.M0, e.omega0, e.omegadot, e.i0, e.idot, e.cuc, e.cus, e.crc,
                     e.crs, e.cic, e.cis})
        le_r8(b, v);
    return b;
}

Bytes oem4_ionutc(const double ion[8], double a0, double a1, uint32_t tot, uint32_t wnt, int32_t dtls,
                  uint32_t wnlsf, uint32_t dn, int32_t dtlsf) {
    Bytes b;
    for (int i = 0; i < 8; i++) le_r8(b, ion[i]);
    // The body has wnt before tot, while the parameter list has them the other way round.
    le32(b, wnt);
    le32(b, tot);
    le_r8(b, a0);
    le_r8(b, a1);
    le32(b, wnlsf);
    le32(b, dn);
    le32(b, static_cast<uint32_t>(dtls));
    le32(b, static_cast<uint32_t>(dtlsf));
    le32(b, 0);
    return b;
}

Bytes oem4_waasframe(uint32_t prn, const uint8_t msg29[29]) {
    Bytes b;
    le32(b, 1);
    le32(b, prn);
    le32(b, 1);
    // Copies exactly 29 bytes, so msg29 must point to at least that many. The 41 bytes so far are
    // then zero padded to 48.
    b.insert(b.end(), msg29, msg29 + 29);
    b.resize(48, 0);
    return b;
}

Bytes oem3_rgeb(int week, double tow, const std::vector<Oem3Rec> &recs) {
    Bytes b;
    le32(b, static_cast<uint32_t>(week));
    le_r8(b, tow);
    le32(b, static_cast<uint32_t>(recs.size()));
    le32(b, 0);
    for (const auto &r : recs) {
        le32(b, static_cast<uint32_t>(r.prn));
        range_fields(b, r);
    }
    return b;
}

Bytes oem3_rged(int week, uint32_t tow_cs, const std::vector<Oem3CmpRec> &recs) {
    Bytes b;
    le16(b, static_cast<uint32_t>(recs.size()));
    le16(b, static_cast<uint32_t>(week));
    le32(b, tow_cs);
    le32(b, 0);
    for (const auto &r : recs) {
        // Satellite in bits 0 to 5, signal strength minus 20 in bits 6 to 10, lock time from bit
        // 11. Nothing is masked, so prn must be below 64 and cn0 between 20 and 51.
        le32(b, static_cast<uint32_t>(r.prn) | (static_cast<uint32_t>(r.cn0 - 20) << 6) | (r.lock32 << 11));
        le32(b, static_cast<uint32_t>(r.adr256));
        // The 36-bit pseudorange is split: its top four bits share this word with the Doppler and
        // the low 32 follow in the next. 40000000 scaled by 128 is 5120000000, which gives 1 here
        // and 825032704 there.
        le32(b, (static_cast<uint32_t>(r.dop256) << 4) | static_cast<uint32_t>((r.psr128 >> 32) & 0xF));
        le32(b, static_cast<uint32_t>(r.psr128));
        le32(b, r.stat);
    }
    return b;
}

Bytes oem3_repb(int prn, const navfix::GpsEph &e) {
    Bytes b;
    le32(b, static_cast<uint32_t>(prn));
    Bytes sf = navfix::lnav_layout({navfix::gps_sf1(e), navfix::gps_sf2(e), navfix::gps_sf3(e)});
    b.insert(b.end(), sf.begin(), sf.begin() + 90);
    // The satellite number and the three subframes take 94 bytes; two zero bytes bring the body to
    // a multiple of four.
    b.resize(96, 0);
    return b;
}

Bytes oem3_frmb(int week, double tow, int prn, int bits, const uint8_t msg29[29]) {
    Bytes b;
    le32(b, static_cast<uint32_t>(week));
    le_r8(b, tow);
    le32(b, static_cast<uint32_t>(prn));
    le32(b, 0);
    // The bit count is stored as given and does not affect the copy below, which takes 29 bytes
    // from msg29 whatever its value. Padding then extends the 53 bytes to 56.
    le32(b, static_cast<uint32_t>(bits));
    b.insert(b.end(), msg29, msg29 + 29);
    b.resize(56, 0);
    return b;
}

}  // namespace rxfix
