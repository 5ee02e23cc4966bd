#include "receiver_fixture_support.h"

#include <cstring>

namespace rxfix {

using navfix::be16;
using navfix::be32;

void le16(Bytes &b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(Bytes &b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void le64(Bytes &b, int64_t v) {
    uint64_t u = static_cast<uint64_t>(v);
    for (int s = 0; s < 64; s += 8) b.push_back(static_cast<uint8_t>(u >> s));
}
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

Bytes ubx_frame(int cls, int id, const Bytes &payload) {
    Bytes f{0xB5, 0x62, static_cast<uint8_t>(cls), static_cast<uint8_t>(id)};
    le16(f, static_cast<int>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < f.size(); i++) {
        a = static_cast<uint8_t>(a + f[i]);
        b = static_cast<uint8_t>(b + a);
    }
    f.push_back(a);
    f.push_back(b);
    return f;
}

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

Bytes ubx_sfrbx(int gnss, int sv, int fid, const std::vector<uint32_t> &words) {
    Bytes p{static_cast<uint8_t>(gnss), static_cast<uint8_t>(sv), 0, static_cast<uint8_t>(fid),
            static_cast<uint8_t>(words.size()), 1, 2, 0};
    for (uint32_t w : words) le32(p, w);
    return ubx_frame(0x02, 0x13, p);
}

Bytes ubx_trksfrbx(int gnss, int sv, int fid, const std::vector<uint32_t> &words) {
    Bytes p{0, static_cast<uint8_t>(gnss), static_cast<uint8_t>(sv), 0, static_cast<uint8_t>(fid)};
    p.resize(13, 0);
    for (uint32_t w : words) le32(p, w);
    return ubx_frame(0x03, 0x0F, p);
}

Bytes ubx_sfrb(int prn, const std::vector<uint32_t> &words24) {
    Bytes p{3, static_cast<uint8_t>(prn)};
    for (uint32_t w : words24) le32(p, w);
    return ubx_frame(0x02, 0x11, p);
}

uint32_t bits(const Bytes &b, int pos, int len) {
    uint32_t v = 0;
    for (int i = pos; i < pos + len; i++) v = (v << 1) | ((b[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1u);
    return v;
}

std::vector<uint32_t> gps_words(const Bytes &icd300) {
    std::vector<uint32_t> w;
    for (int k = 0; k < 10; k++) w.push_back(bits(icd300, 30 * k, 24) << 6);
    return w;
}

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
            uint32_t top = ((crc >> 23) ^ (byte >> i)) & 1u;
            crc = (crc << 1) & 0xFFFFFF;
            if (top) crc ^= 0x864CFB;
        }
    return crc;
}

}  // namespace

std::vector<uint32_t> gal_page(const Bytes &halves32) {
    Bytes page = halves32;
    page.resize(32, 0);
    Bytes crc_in(25, 0);
    int p = 4;
    for (int i = 0; i < 114; i++, p++) navfix::put(crc_in, p, 1, bits(page, i, 1));
    for (int i = 128; i < 210; i++, p++) navfix::put(crc_in, p, 1, bits(page, i, 1));
    navfix::put(page, 210, 24, crc24q(crc_in));
    std::vector<uint32_t> w;
    for (int k = 0; k < 8; k++) w.push_back(bits(page, 32 * k, 32));
    return w;
}

std::vector<uint32_t> gal_words(const Bytes &inav, int type) {
    Bytes page(32, 0);
    navfix::put(page, 128, 1, 1);  // odd half
    for (int i = 0; i < 112; i++) navfix::put(page, 2 + i, 1, bits(inav, 128 * type + i, 1));
    for (int i = 0; i < 16; i++) navfix::put(page, 130 + i, 1, bits(inav, 128 * type + 112 + i, 1));
    return gal_page(page);
}

std::vector<uint32_t> bds_words(const Bytes &slots, int slot) {
    std::vector<uint32_t> w;
    for (int k = 0; k < 10; k++) w.push_back(bits(slots, 38 * 8 * slot + 30 * k, 30));
    return w;
}

std::vector<uint32_t> glo_words(const std::array<uint8_t, 11> &s, int frame_id) {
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
    Bytes f{0xA0, 0xA1};
    be16(f, static_cast<int>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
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
    Bytes p{0xE0, static_cast<uint8_t>(prn), static_cast<uint8_t>(bits(icd300, 49, 3))};
    for (int k = 0; k < 10; k++) {
        uint32_t w = bits(icd300, 30 * k, 24);
        p.push_back(static_cast<uint8_t>(w >> 16));
        p.push_back(static_cast<uint8_t>(w >> 8));
        p.push_back(static_cast<uint8_t>(w));
    }
    return stq_frame(p);
}

Bytes stq_glo_string(int slot, const std::array<uint8_t, 11> &s) {
    Bytes str(s.begin(), s.end());
    int m = static_cast<int>(bits(str, 1, 4));
    Bytes p{0xE1, static_cast<uint8_t>(slot + 64), static_cast<uint8_t>(m)};
    for (int i = 0; i < 9; i++) p.push_back(static_cast<uint8_t>(bits(str, 5 + 8 * i, 8)));
    return stq_frame(p);
}

Bytes stq_glo_channel(int slot, int channel) {
    Bytes p{0x5C, static_cast<uint8_t>(slot), static_cast<uint8_t>(static_cast<int8_t>(channel))};
    p.resize(43, 0);
    return stq_frame(p);
}

Bytes stq_bds(int prn, int id, const Bytes &slots, int slot) {
    Bytes p{0xE2, static_cast<uint8_t>(prn + 200), static_cast<uint8_t>(id)};
    Bytes packed(28, 0);
    int base = 38 * 8 * slot;
    navfix::put(packed, 0, 26, bits(slots, base, 26));
    for (int k = 1; k < 10; k++) navfix::put(packed, 26 + 22 * (k - 1), 22, bits(slots, base + 30 * k, 22));
    p.insert(p.end(), packed.begin(), packed.end());
    return stq_frame(p);
}

}  // namespace rxfix
