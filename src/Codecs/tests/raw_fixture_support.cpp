#include "raw_fixture_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "Config/Utils/BitFields.h"

namespace navfix {

void put(Bytes &b, int pos, int len, int64_t v) {
    for (int k = 0; k < len; k++) {
        int bit = pos + k;
        if (static_cast<size_t>(bit / 8) >= b.size()) b.resize(static_cast<size_t>(bit / 8 + 1), 0);
        uint8_t m = static_cast<uint8_t>(0x80u >> (bit % 8));
        int sh = len - 1 - k;  // fields wider than 64 bits are sign-extended
        if (sh >= 64 ? v < 0 : (static_cast<uint64_t>(v) >> sh) & 1u)
            b[static_cast<size_t>(bit / 8)] |= m;
        else
            b[static_cast<size_t>(bit / 8)] &= static_cast<uint8_t>(~m);
    }
}

void put_sm(Bytes &b, int pos, int len, int64_t v) {
    put(b, pos, 1, v < 0 ? 1 : 0);
    put(b, pos + 1, len - 1, v < 0 ? -v : v);
}

int64_t q(double v, double scale) { return std::llround(v / scale); }

namespace {

double p2(int n) { return std::ldexp(1.0, n); }

// ICD bit numbering of a 300-bit subframe: bit n (1-based) at bit n - 1
void icd(Bytes &b, int n, int len, int64_t v) { put(b, n - 1, len, v); }
// a field split at word boundaries: high part at n1 (len1 bits), low at n2
void icd2(Bytes &b, int n1, int len1, int n2, int len2, int64_t v) {
    icd(b, n1, len1, v >> len2);
    icd(b, n2, len2, v & ((int64_t{1} << len2) - 1));
}

Bytes gps_head(int id, int tow_count) {
    Bytes b(38, 0);
    icd(b, 1, 8, 0x8B);  // preamble
    icd(b, 31, 17, tow_count);
    icd(b, 50, 3, id);
    return b;
}

}  // namespace

Bytes gps_subframe(int id, int tow_count) { return gps_head(id, tow_count); }

Bytes gps_sf1(const GpsEph &e) {
    Bytes b = gps_head(1, e.tow_count);
    icd(b, 61, 10, e.week10);
    icd(b, 71, 2, e.code_l2);
    icd(b, 73, 4, e.ura);
    icd(b, 77, 6, e.health);
    icd(b, 83, 2, e.iodc >> 8);
    icd(b, 91, 1, e.l2p);
    icd(b, 197, 8, e.tgd_raw);
    icd(b, 211, 8, e.iodc & 0xFF);
    icd(b, 219, 16, q(e.toc, 16));
    icd(b, 241, 8, q(e.af2, p2(-55)));
    icd(b, 249, 16, q(e.af1, p2(-43)));
    icd(b, 271, 22, q(e.af0, p2(-31)));
    return b;
}

Bytes gps_sf2(const GpsEph &e) {
    Bytes b = gps_head(2, e.tow_count + 1);
    icd(b, 61, 8, e.iode);
    icd(b, 69, 16, q(e.crs, p2(-5)));
    icd(b, 91, 16, q(e.deln, p2(-43)));
    icd2(b, 107, 8, 121, 24, q(e.M0, p2(-31)));
    icd(b, 151, 16, q(e.cuc, p2(-29)));
    icd2(b, 167, 8, 181, 24, q(e.e, p2(-33)));
    icd(b, 211, 16, q(e.cus, p2(-29)));
    icd2(b, 227, 8, 241, 24, q(e.sqrtA, p2(-19)));
    icd(b, 271, 16, q(e.toe, 16));
    icd(b, 287, 1, e.fit_flag);
    return b;
}

Bytes gps_sf3(const GpsEph &e) {
    Bytes b = gps_head(3, e.tow_count + 2);
    icd(b, 61, 16, q(e.cic, p2(-29)));
    icd2(b, 77, 8, 91, 24, q(e.omega0, p2(-31)));
    icd(b, 121, 16, q(e.cis, p2(-29)));
    icd2(b, 137, 8, 151, 24, q(e.i0, p2(-31)));
    icd(b, 181, 16, q(e.crc, p2(-5)));
    icd2(b, 197, 8, 211, 24, q(e.omega, p2(-31)));
    icd(b, 241, 24, q(e.omegadot, p2(-43)));
    icd(b, 271, 8, e.iode);
    icd(b, 279, 14, q(e.idot, p2(-43)));
    return b;
}

Bytes gps_alm_page(int subframe, const GpsAlm &a, int tow_count) {
    Bytes b = gps_head(subframe, tow_count);
    icd(b, 61, 2, a.data_id);
    icd(b, 63, 6, a.svid);
    icd(b, 69, 16, q(a.e, p2(-21)));
    icd(b, 91, 8, a.toa);
    icd(b, 99, 16, q(a.di, p2(-19)));
    icd(b, 121, 16, q(a.omegadot, p2(-38)));
    icd(b, 137, 8, a.health);
    icd(b, 151, 24, q(a.sqrtA, p2(-11)));
    icd(b, 181, 24, q(a.omega0, p2(-23)));
    icd(b, 211, 24, q(a.omega, p2(-23)));
    icd(b, 241, 24, q(a.M0, p2(-23)));
    int64_t af0 = q(a.af0, p2(-20));
    icd(b, 271, 8, af0 >> 3);
    icd(b, 279, 11, q(a.af1, p2(-38)));
    icd(b, 290, 3, af0 & 7);
    return b;
}

Bytes gps_page25_sf5(int toa, int wna, const std::vector<int> &health24, int tow_count) {
    Bytes b = gps_head(5, tow_count);
    icd(b, 61, 2, 1);
    icd(b, 63, 6, 51);
    icd(b, 69, 8, toa);
    icd(b, 77, 8, wna);
    for (int k = 0; k < 24; k++) icd(b, 91 + 30 * (k / 4) + 6 * (k % 4), 6, health24[static_cast<size_t>(k)]);
    return b;
}

Bytes gps_page25_sf4(const std::vector<int> &health8, int tow_count) {
    Bytes b = gps_head(4, tow_count);
    icd(b, 61, 2, 1);
    icd(b, 63, 6, 63);
    icd(b, 229, 6, health8[0]);
    for (int k = 1; k <= 4; k++) icd(b, 241 + 6 * (k - 1), 6, health8[static_cast<size_t>(k)]);
    for (int k = 5; k <= 7; k++) icd(b, 271 + 6 * (k - 5), 6, health8[static_cast<size_t>(k)]);
    return b;
}

Bytes gps_page18(int subframe, int data_id, const GpsIonUtc &u, int tow_count) {
    Bytes b = gps_head(subframe, tow_count);
    icd(b, 61, 2, data_id);
    icd(b, 63, 6, 56);
    static const int pos[8] = {69, 77, 91, 99, 107, 121, 129, 137};
    static const int sc[8] = {-30, -27, -24, -24, 11, 14, 16, 16};
    for (int i = 0; i < 8; i++) icd(b, pos[i], 8, q(u.ion[i], p2(sc[i])));
    icd(b, 151, 24, q(u.a1, p2(-50)));
    icd2(b, 181, 24, 211, 8, q(u.a0, p2(-30)));
    icd(b, 219, 8, u.tot >> 12);
    icd(b, 227, 8, u.wnt);
    icd(b, 241, 8, u.dtls);
    icd(b, 249, 8, u.wnlsf);
    icd(b, 257, 8, u.dn);
    icd(b, 271, 8, u.dtlsf);
    return b;
}

std::vector<uint32_t> parity_words(const Bytes &data, uint32_t prev) {
    // IS-GPS-200 parity equations: data bits d1..d24 of each parity bit
    static const std::vector<int> eq[6] = {
        {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23},    {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24},
        {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22},     {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23},
        {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24},
    };
    std::vector<uint32_t> words(data.size() / 3);
    int d29s = (prev >> 1) & 1, d30s = prev & 1;
    for (size_t w = 0; w < words.size(); w++) {
        int d[25];
        for (int i = 1; i <= 24; i++) {
            size_t bit = 24 * w + static_cast<size_t>(i) - 1;
            d[i] = (data[bit / 8] >> (7 - bit % 8)) & 1;
        }
        int par[6];
        for (int k = 0; k < 6; k++) {
            int s = (k == 0 || k == 2 || k == 5) ? d29s : d30s;
            for (int i : eq[k]) s ^= d[i];
            par[k] = s;
        }
        uint32_t word = (static_cast<uint32_t>(d29s) << 31) | (static_cast<uint32_t>(d30s) << 30);
        for (int i = 1; i <= 24; i++) word |= static_cast<uint32_t>(d[i] ^ d30s) << (30 - i);
        for (int k = 0; k < 6; k++) word |= static_cast<uint32_t>(par[k]) << (5 - k);
        words[w] = word;
        d29s = par[4];
        d30s = par[5];
    }
    return words;
}

std::array<uint32_t, 10> lnav_words(const Bytes &icd300, uint32_t prev) {
    Bytes data(30, 0);
    for (int w = 0; w < 10; w++)
        for (int i = 0; i < 24; i++) {
            int bit = 30 * w + i;
            put(data, 24 * w + i, 1, (icd300[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1);
        }
    auto v = parity_words(data, prev);
    std::array<uint32_t, 10> words{};
    std::copy(v.begin(), v.end(), words.begin());
    return words;
}

Bytes lnav_strip(const std::array<uint32_t, 10> &words) {
    Bytes out(30, 0);
    for (int w = 0; w < 10; w++)
        if (!decode_word(words[static_cast<size_t>(w)], out.data() + 3 * w)) return {};
    return out;
}

Bytes lnav_layout(const std::vector<Bytes> &icd_subframes) {
    Bytes out(150, 0);
    uint32_t prev = 0;
    for (size_t k = 0; k < icd_subframes.size() && k < 5; k++) {
        auto words = lnav_words(icd_subframes[k], prev);
        Bytes d = lnav_strip(words);
        if (d.empty()) return {};
        std::memcpy(out.data() + 30 * k, d.data(), 30);
        prev = words[9] & 3u;
    }
    return out;
}

// ---- Galileo: fields written in ICD order with a running cursor ----

namespace {

struct Seq {
    Bytes &b;
    int pos;
    Seq &f(int len, int64_t v) {
        put(b, pos, len, v);
        pos += len;
        return *this;
    }
};

}  // namespace

Bytes gal_inav(const GalEph &e) {
    Bytes b(112, 0);
    auto w = [&](int k) { return Seq{b, 16 * k * 8}; };
    w(0).f(6, 0).f(2, 2).f(88, 0).f(12, e.wn).f(20, e.tow);
    w(1).f(6, 1)
        .f(10, e.iod)
        .f(14, q(e.toe, 60))
        .f(32, q(e.M0, p2(-31)))
        .f(32, q(e.e, p2(-33)))
        .f(32, q(e.sqrtA, p2(-19)));
    w(2).f(6, 2)
        .f(10, e.iod)
        .f(32, q(e.omega0, p2(-31)))
        .f(32, q(e.i0, p2(-31)))
        .f(32, q(e.omega, p2(-31)))
        .f(14, q(e.idot, p2(-43)));
    w(3).f(6, 3)
        .f(10, e.iod)
        .f(24, q(e.omegadot, p2(-43)))
        .f(16, q(e.deln, p2(-43)))
        .f(16, q(e.cuc, p2(-29)))
        .f(16, q(e.cus, p2(-29)))
        .f(16, q(e.crc, p2(-5)))
        .f(16, q(e.crs, p2(-5)))
        .f(8, e.sisa);
    w(4).f(6, 4)
        .f(10, e.iod)
        .f(6, e.svid)
        .f(16, q(e.cic, p2(-29)))
        .f(16, q(e.cis, p2(-29)))
        .f(14, q(e.toc, 60))
        .f(31, q(e.af0, p2(-34)))
        .f(21, q(e.af1, p2(-46)))
        .f(6, q(e.af2, p2(-59)));
    w(5).f(6, 5)
        .f(11, 123)
        .f(11, -45)
        .f(14, 999)
        .f(5, 0x15)
        .f(10, q(e.bgd_a, p2(-32)))
        .f(10, q(e.bgd_b, p2(-32)))
        .f(2, e.e5b_hs)
        .f(2, e.e1b_hs)
        .f(1, e.e5b_dvs)
        .f(1, e.e1b_dvs)
        .f(12, e.wn)
        .f(20, e.tow);
    w(6).f(6, 6)
        .f(32, -1234)
        .f(24, 567)
        .f(8, 18)
        .f(8, 20)
        .f(8, e.wn & 0xFF)
        .f(8, 201)
        .f(3, 5)
        .f(8, 19)
        .f(20, e.tow + 2);
    return b;
}

Bytes gal_fnav(const GalEph &e) {
    Bytes b(124, 0);
    auto p = [&](int k) { return Seq{b, 31 * (k - 1) * 8}; };
    p(1).f(6, 1)
        .f(6, e.svid)
        .f(10, e.iod)
        .f(14, q(e.toc, 60))
        .f(31, q(e.af0, p2(-34)))
        .f(21, q(e.af1, p2(-46)))
        .f(6, q(e.af2, p2(-59)))
        .f(8, e.sisa)
        .f(11, 123)
        .f(11, -45)
        .f(14, 999)
        .f(5, 0x15)
        .f(10, q(e.bgd_a, p2(-32)))
        .f(2, e.e5a_hs)
        .f(12, e.wn)
        .f(20, e.tow)
        .f(1, e.e5a_dvs);
    p(2).f(6, 2)
        .f(10, e.iod)
        .f(32, q(e.M0, p2(-31)))
        .f(24, q(e.omegadot, p2(-43)))
        .f(32, q(e.e, p2(-33)))
        .f(32, q(e.sqrtA, p2(-19)))
        .f(32, q(e.omega0, p2(-31)))
        .f(14, q(e.idot, p2(-43)))
        .f(12, e.wn)
        .f(20, e.tow + 10);
    p(3).f(6, 3)
        .f(10, e.iod)
        .f(32, q(e.i0, p2(-31)))
        .f(32, q(e.omega, p2(-31)))
        .f(16, q(e.deln, p2(-43)))
        .f(16, q(e.cuc, p2(-29)))
        .f(16, q(e.cus, p2(-29)))
        .f(16, q(e.crc, p2(-5)))
        .f(16, q(e.crs, p2(-5)))
        .f(14, q(e.toe, 60))
        .f(12, e.wn)
        .f(20, e.tow + 20);
    p(4).f(6, 4)
        .f(10, e.iod)
        .f(16, q(e.cic, p2(-29)))
        .f(16, q(e.cis, p2(-29)))
        .f(32, -1234)
        .f(24, 567)
        .f(8, 18)
        .f(8, 20)
        .f(8, e.wn & 0xFF)
        .f(8, 201)
        .f(3, 5)
        .f(8, 19);
    return b;
}

// ---- BDS: ICD bit numbers of the 300-bit subframes, BCH parity in place ----

int bch15(int info11) {
    int reg = info11 << 4;
    for (int k = 14; k >= 4; k--)
        if (reg & (1 << k)) reg ^= 0x13 << (k - 4);  // x^4 + x + 1
    return reg & 0xF;
}

namespace {

int get_icd(const Bytes &b, int n, int len) {
    int v = 0;
    for (int k = 0; k < len; k++) {
        int bit = n - 1 + k;
        v = (v << 1) | ((b[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1);
    }
    return v;
}

// word 1: bits 16-26 protected by bits 27-30; words 2-10: two 11-bit halves,
// parity of each in the last eight bits (deinterleaved order)
void bds_parity(Bytes &b, int base) {
    auto at = [&](int n) { return base * 8 + n; };
    Bytes &s = b;
    auto get = [&](int n, int len) { return get_icd(s, at(n), len); };
    auto set = [&](int n, int len, int64_t v) { icd(s, at(n), len, v); };
    set(27, 4, bch15(get(16, 11)));
    for (int w = 2; w <= 10; w++) {
        int first = 30 * (w - 1) + 1;
        set(first + 22, 4, bch15(get(first, 11)));
        set(first + 26, 4, bch15(get(first + 11, 11)));
    }
}

void bds_head(Bytes &b, int base, int frn, int sow) {
    auto set = [&](int n, int len, int64_t v) { icd(b, base * 8 + n, len, v); };
    set(1, 11, 0x712);
    set(16, 3, frn);
    set(19, 8, sow >> 12);
    set(31, 12, sow & 0xFFF);
}

// UTC page (D1 subframe 5 page 10, D2 subframe 5 page 102)
void bds_utc_page(Bytes &b, int base, int pnum, int sow) {
    auto set = [&](int n, int len, int64_t v) { icd(b, base * 8 + n, len, v); };
    auto set2 = [&](int n1, int l1, int n2, int l2, int64_t v) { icd2(b, base * 8 + n1, l1, base * 8 + n2, l2, v); };
    bds_head(b, base, 5, sow);
    set(44, 7, pnum);
    set2(51, 2, 61, 6, 18);         // dt_LS
    set(67, 8, 19);                 // dt_LSF
    set(75, 8, 140);                // WN_LSF
    set2(91, 22, 121, 10, -12345);  // A0
    set2(131, 12, 151, 12, -77);    // A1
    set(163, 8, 5);                 // DN
    bds_parity(b, base);
}

}  // namespace

Bytes bds_d1(const BdsEph &e) {
    Bytes b(190, 0);
    auto set = [&](int sf, int n, int len, int64_t v) { icd(b, 38 * (sf - 1) * 8 + n, len, v); };
    auto set2 = [&](int sf, int n1, int l1, int n2, int l2, int64_t v) {
        icd2(b, 38 * (sf - 1) * 8 + n1, l1, 38 * (sf - 1) * 8 + n2, l2, v);
    };
    for (int sf = 1; sf <= 3; sf++) bds_head(b, 38 * (sf - 1), sf, e.sow + 6 * (sf - 1));
    // subframe 1
    set(1, 43, 1, e.sath1);
    set(1, 44, 5, e.aodc);
    set(1, 49, 4, e.urai);
    set(1, 61, 13, e.wn);
    set2(1, 74, 9, 91, 8, q(e.toc, 8));
    set(1, 99, 10, q(e.tgd1, 0.1e-9));
    set2(1, 109, 4, 121, 6, q(e.tgd2, 0.1e-9));
    static const int ionpos[8][4] = {{127, 8, 0, 0},   {135, 8, 0, 0}, {151, 8, 0, 0}, {159, 8, 0, 0},
                                     {167, 6, 181, 2}, {183, 8, 0, 0}, {191, 8, 0, 0}, {199, 4, 211, 4}};
    static const int ionval[8] = {12, -3, -1, 2, 100, -2, -3, 1};
    for (int i = 0; i < 8; i++) {
        if (ionpos[i][2])
            set2(1, ionpos[i][0], ionpos[i][1], ionpos[i][2], ionpos[i][3], ionval[i]);
        else
            set(1, ionpos[i][0], ionpos[i][1], ionval[i]);
    }
    set(1, 215, 11, q(e.af2, p2(-66)));
    set2(1, 226, 7, 241, 17, q(e.af0, p2(-33)));
    set2(1, 258, 5, 271, 17, q(e.af1, p2(-50)));
    set(1, 288, 5, e.aode);
    // subframe 2
    set2(2, 43, 10, 61, 6, q(e.deln, p2(-43)));
    set2(2, 67, 16, 91, 2, q(e.cuc, p2(-31)));
    set2(2, 93, 20, 121, 12, q(e.M0, p2(-31)));
    set2(2, 133, 10, 151, 22, q(e.e, p2(-33)));
    set(2, 181, 18, q(e.cus, p2(-31)));
    set2(2, 199, 4, 211, 14, q(e.crc, p2(-6)));
    set2(2, 225, 8, 241, 10, q(e.crs, p2(-6)));
    set2(2, 251, 12, 271, 20, q(e.sqrtA, p2(-19)));
    int64_t toe = q(e.toe, 8);
    set(2, 291, 2, toe >> 15);
    // subframe 3
    set(3, 43, 10, (toe >> 5) & 0x3FF);
    set(3, 61, 5, toe & 0x1F);
    set2(3, 66, 17, 91, 15, q(e.i0, p2(-31)));
    set2(3, 106, 7, 121, 11, q(e.cic, p2(-31)));
    set2(3, 132, 11, 151, 13, q(e.omegadot, p2(-43)));
    set2(3, 164, 9, 181, 9, q(e.cis, p2(-31)));
    set2(3, 190, 13, 211, 1, q(e.idot, p2(-43)));
    set2(3, 212, 21, 241, 11, q(e.omega0, p2(-31)));
    set2(3, 252, 11, 271, 21, q(e.omega, p2(-31)));
    for (int sf = 1; sf <= 3; sf++) bds_parity(b, 38 * (sf - 1));
    // subframe 4 (an almanac page) and subframe 5 page 10
    bds_head(b, 38 * 3, 4, e.sow + 18);
    icd(b, 38 * 3 * 8 + 44, 7, 1);
    bds_parity(b, 38 * 3);
    bds_utc_page(b, 38 * 4, 10, e.sow + 24);
    return b;
}

Bytes bds_d2(const BdsEph &e) {
    Bytes b(418, 0);
    auto base = [](int pg) { return 38 * (pg - 1); };
    auto set = [&](int pg, int n, int len, int64_t v) { icd(b, base(pg) * 8 + n, len, v); };
    static const int sow_off[11] = {0, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27};
    for (int pg = 1; pg <= 10; pg++) {
        bds_head(b, base(pg), 1, e.sow + sow_off[pg]);
        set(pg, 43, 4, pg);
    }
    // page 1
    set(1, 47, 1, e.sath1);
    set(1, 48, 5, e.aodc);
    set(1, 61, 4, e.urai);
    set(1, 65, 13, e.wn);
    int64_t toc = q(e.toc, 8);
    set(1, 78, 5, toc >> 12);
    set(1, 91, 12, toc & 0xFFF);
    set(1, 103, 10, q(e.tgd1, 0.1e-9));
    set(1, 121, 10, q(e.tgd2, 0.1e-9));
    // a field spread over pieces (page, ICD bit, length), most significant first
    auto spread = [&](std::vector<std::array<int, 3>> parts, int64_t v) {
        int total = 0;
        for (auto &pt : parts) total += pt[2];
        for (auto &pt : parts) {
            total -= pt[2];
            set(pt[0], pt[1], pt[2], (v >> total) & ((int64_t{1} << pt[2]) - 1));
        }
    };
    spread({{3, 101, 12}, {3, 121, 12}}, q(e.af0, p2(-33)));
    spread({{3, 133, 4}, {4, 47, 6}, {4, 61, 12}}, q(e.af1, p2(-50)));
    spread({{4, 73, 10}, {4, 91, 1}}, q(e.af2, p2(-66)));
    set(4, 92, 5, e.aode);
    set(4, 97, 16, q(e.deln, p2(-43)));
    spread({{4, 121, 14}, {5, 47, 4}}, q(e.cuc, p2(-31)));
    spread({{5, 51, 2}, {5, 61, 22}, {5, 91, 8}}, q(e.M0, p2(-31)));
    spread({{5, 99, 14}, {5, 121, 4}}, q(e.cus, p2(-31)));
    spread({{5, 125, 10}, {6, 47, 6}, {6, 61, 16}}, q(e.e, p2(-33)));
    spread({{6, 77, 6}, {6, 91, 22}, {6, 121, 4}}, q(e.sqrtA, p2(-19)));
    spread({{6, 125, 10}, {7, 47, 6}, {7, 61, 2}}, q(e.cic, p2(-31)));
    set(7, 63, 18, q(e.cis, p2(-31)));
    spread({{7, 81, 2}, {7, 91, 15}}, q(e.toe, 8));
    spread({{7, 106, 7}, {7, 121, 14}, {8, 47, 5}, {8, 61, 6}}, q(e.i0, p2(-31)));
    spread({{8, 67, 16}, {8, 91, 2}}, q(e.crc, p2(-6)));
    set(8, 93, 18, q(e.crs, p2(-6)));
    spread({{8, 111, 2}, {8, 121, 19}, {9, 47, 3}}, q(e.omegadot, p2(-43)));
    spread({{9, 50, 3}, {9, 61, 22}, {9, 91, 7}}, q(e.omega0, p2(-31)));
    spread({{9, 98, 15}, {9, 121, 12}, {10, 47, 5}}, q(e.omega, p2(-31)));
    spread({{10, 52, 1}, {10, 61, 13}}, q(e.idot, p2(-43)));
    for (int pg = 1; pg <= 10; pg++) bds_parity(b, base(pg));
    bds_utc_page(b, 380, 102, e.sow + 30);
    return b;
}

// ---- GLONASS: string bit numbers 85..1 ----

std::array<uint8_t, 11> glo_string(int number, const std::vector<std::pair<int, std::pair<int, int64_t>>> &fields) {
    Bytes b(11, 0);
    auto at = [](int strbit) { return 85 - strbit; };  // string bit -> buffer bit
    put(b, at(84), 4, number);
    for (auto &f : fields) {
        int hi = f.first, len = f.second.first;
        put(b, at(hi), len, f.second.second);
    }
    auto bit = [&](int strbit) { return (b[static_cast<size_t>(at(strbit) / 8)] >> (7 - at(strbit) % 8)) & 1; };
    // Hamming code: data bits 9..85 take the positions 3, 5, 6, 7, 9, ...
    // that are not powers of two; check bit k covers the positions with bit
    // k - 1 set
    int posn[86] = {};
    int p = 1;
    for (int sb = 9; sb <= 85; sb++) {
        do p++;
        while ((p & (p - 1)) == 0);
        posn[sb] = p;
    }
    for (int k = 1; k <= 7; k++) {
        int s = 0;
        for (int sb = 9; sb <= 85; sb++)
            if (posn[sb] & (1 << (k - 1))) s ^= bit(sb);
        put(b, at(k), 1, s);
    }
    int all = 0;
    for (int sb = 1; sb <= 85; sb++)
        if (sb != 8) all ^= bit(sb);
    put(b, at(8), 1, all);
    std::array<uint8_t, 11> out{};
    std::memcpy(out.data(), b.data(), 11);
    return out;
}

std::array<std::array<uint8_t, 11>, 5> glo_strings(const GloEph &e) {
    auto sm = [](double v, double scale, int len) {
        int64_t m = q(std::fabs(v), scale);
        int64_t r = v < 0 ? (int64_t{1} << (len - 1)) | m : m;
        return r;
    };
    int tk = (e.tk_h << 7) | (e.tk_m << 1) | e.tk_s;
    std::array<std::array<uint8_t, 11>, 5> s;
    s[0] = glo_string(1, {{76, {12, tk}},
                          {64, {24, sm(e.vel[0] / 1e3, p2(-20), 24)}},
                          {40, {5, sm(e.acc[0] / 1e3, p2(-30), 5)}},
                          {35, {27, sm(e.pos[0] / 1e3, p2(-11), 27)}}});
    s[1] = glo_string(2, {{80, {3, e.bn << 2}},
                          {76, {7, e.tb}},
                          {64, {24, sm(e.vel[1] / 1e3, p2(-20), 24)}},
                          {40, {5, sm(e.acc[1] / 1e3, p2(-30), 5)}},
                          {35, {27, sm(e.pos[1] / 1e3, p2(-11), 27)}}});
    s[2] = glo_string(3, {{79, {11, sm(e.gamn, p2(-40), 11)}},
                          {64, {24, sm(e.vel[2] / 1e3, p2(-20), 24)}},
                          {40, {5, sm(e.acc[2] / 1e3, p2(-30), 5)}},
                          {35, {27, sm(e.pos[2] / 1e3, p2(-11), 27)}}});
    s[3] = glo_string(4, {{80, {22, sm(e.taun, p2(-30), 22)}},
                          {58, {5, sm(e.dtaun, p2(-30), 5)}},
                          {53, {5, e.en}},
                          {33, {4, e.ft}},
                          {26, {11, 1200}},
                          {15, {5, e.slot}}});
    s[4] = glo_string(
        5,
        {{80, {11, 1200}}, {69, {32, sm(e.tauc, p2(-31), 32)}}, {36, {5, 7}}, {31, {22, sm(e.taugps, p2(-30), 22)}}});
    return s;
}

Bytes glo_buffer(const GloEph &e) {
    Bytes b(50, 0);
    auto s = glo_strings(e);
    for (int k = 0; k < 5; k++) std::memcpy(b.data() + 10 * k, s[static_cast<size_t>(k)].data(), 10);
    return b;
}

// ---- NavIC: fields in ICD order ----

Bytes irn_nav(const IrnEph &e) {
    Bytes b(148, 0);
    auto sf = [&](int k, int id, int towc) {
        Seq s{b, 37 * (k - 1) * 8};
        s.f(8, 0x8B).f(17, towc).f(1, 0).f(1, 0).f(2, id).f(1, 0);
        return s;
    };
    sf(1, 0, e.towc)
        .f(10, e.wn)
        .f(22, q(e.af0, p2(-31)))
        .f(16, q(e.af1, p2(-43)))
        .f(8, q(e.af2, p2(-55)))
        .f(4, e.ura)
        .f(16, q(e.toc, 16))
        .f(8, q(e.tgd, p2(-31)))
        .f(22, q(e.deln, p2(-41)))
        .f(8, e.iodec)
        .f(10, 0)
        .f(2, e.l5s)
        .f(15, q(e.cuc, p2(-28)))
        .f(15, q(e.cus, p2(-28)))
        .f(15, q(e.cic, p2(-28)))
        .f(15, q(e.cis, p2(-28)))
        .f(15, q(e.crc, p2(-4)))
        .f(15, q(e.crs, p2(-4)))
        .f(14, q(e.idot, p2(-43)));
    sf(2, 1, e.towc + 1)
        .f(16, q(e.toe, 16))
        .f(32, q(e.M0, p2(-31)))
        .f(32, q(e.e, p2(-33)))
        .f(32, q(e.sqrtA, p2(-19)))
        .f(32, q(e.omega0, p2(-31)))
        .f(32, q(e.omega, p2(-31)))
        .f(22, q(e.omegadot, p2(-41)))
        .f(32, q(e.i0, p2(-31)));
    // subframe 3: message 9 (UTC), subframe 4: message 11 (ionosphere from bit 174)
    sf(3, 2, e.towc + 2)
        .f(6, 9)
        .f(16, -300)
        .f(13, 25)
        .f(7, -3)
        .f(8, 18)
        .f(16, 1000)
        .f(10, 250)
        .f(10, 260)
        .f(4, 3)
        .f(8, 19);
    Seq s4 = sf(4, 3, e.towc + 3);
    s4.f(6, 11);
    s4.pos = 37 * 3 * 8 + 174;
    s4.f(8, 10).f(8, -5).f(8, 3).f(8, -2).f(8, 90).f(8, 1).f(8, -4).f(8, 2);
    return b;
}

// ---- RT17 ----

void be16(Bytes &b, int v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void be32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void be_r4(Bytes &b, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    be32(b, u);
}
void be_r8(Bytes &b, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    be32(b, static_cast<uint32_t>(u >> 32));
    be32(b, static_cast<uint32_t>(u));
}

Bytes rt17_packet(uint8_t type, const Bytes &data, uint8_t status) {
    Bytes p{0x02, status, type, static_cast<uint8_t>(data.size())};
    p.insert(p.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (size_t i = 1; i < p.size(); i++) sum += p[i];
    p.push_back(static_cast<uint8_t>(sum));
    p.push_back(0x03);
    return p;
}

namespace {

// a payload cut into pages of at most chunk bytes, each behind its header
template <class Head>
std::vector<Bytes> rt17_pages(uint8_t type, const Bytes &payload, int chunk, Head head) {
    size_t step = static_cast<size_t>(chunk);
    int pages = std::max(1, static_cast<int>((payload.size() + step - 1) / step));
    std::vector<Bytes> out;
    for (int k = 0; k < pages; k++) {
        Bytes d = head(k, pages);
        size_t from = static_cast<size_t>(k) * step, to = std::min(payload.size(), from + step);
        d.insert(d.end(), payload.begin() + static_cast<long>(from), payload.begin() + static_cast<long>(to));
        out.push_back(rt17_packet(type, d));
    }
    return out;
}

}  // namespace

std::vector<Bytes> rt17_rawdata(int record_type, int flags, int reply, const Bytes &payload, int chunk) {
    return rt17_pages(0x57, payload, chunk, [&](int k, int pages) {
        return Bytes{static_cast<uint8_t>(record_type), static_cast<uint8_t>(((k + 1) << 4) | pages),
                     static_cast<uint8_t>(reply), static_cast<uint8_t>(flags)};
    });
}

std::vector<Bytes> rt17_genout(int transmission, const Bytes &payload, int chunk) {
    return rt17_pages(0x40, payload, chunk, [&](int k, int pages) {
        return Bytes{static_cast<uint8_t>(transmission), static_cast<uint8_t>(k), static_cast<uint8_t>(pages - 1)};
    });
}

Bytes rt17_obs_payload(double tow_ms, const std::vector<Rt17Sat> &sats, int flags) {
    Bytes b;
    be_r8(b, tow_ms);
    be_r8(b, 0.0);
    b.push_back(static_cast<uint8_t>(sats.size()));
    bool concise = flags & 1;
    for (const auto &s : sats) {
        b.push_back(static_cast<uint8_t>(s.prn));
        b.push_back(static_cast<uint8_t>(s.flags1));
        b.push_back(static_cast<uint8_t>(s.flags2));
        if (concise) {
            b.insert(b.end(), 3, 0);
        } else {
            b.push_back(static_cast<uint8_t>(s.status));
            b.insert(b.end(), 4, 0);
        }
        if (s.flags1 & 0x40) {
            if (concise) {
                b.push_back(static_cast<uint8_t>(std::lround(s.snr1 / 0.25)));
                be_r8(b, s.pr1);
                be_r8(b, s.ph1);
                be_r4(b, static_cast<float>(s.dop1));
            } else {
                be_r8(b, s.snr1);
                be_r8(b, s.pr1);
                be_r8(b, s.ph1);
                be_r8(b, s.dop1);
                b.insert(b.end(), 8, 0);
            }
        }
        if (s.flags1 & 0x01) {
            if (concise) {
                b.push_back(static_cast<uint8_t>(std::lround(s.snr2 / 0.25)));
                be_r8(b, s.ph2);
                be_r4(b, static_cast<float>(s.l2off));
            } else {
                be_r8(b, s.snr2);
                be_r8(b, s.ph2);
                be_r8(b, s.l2off);
            }
        }
        if (flags & 2) {
            if (concise) {
                b.insert(b.end(), 3, 0);
            } else {
                b.insert(b.end(), 4, 0);
                be_r8(b, s.dop2);
            }
        }
    }
    return b;
}

Bytes rt17_eph_packet(int prn, int week, int iodc, int iode, uint32_t sv_flags, double sqrtA) {
    Bytes d{1, static_cast<uint8_t>(prn)};
    be16(d, week);
    be16(d, iodc);
    d.push_back(0);  // byte 10
    d.push_back(static_cast<uint8_t>(iode));
    be32(d, 345600);  // time of week
    be32(d, 352800);  // toc
    be32(d, 352800);  // toe
    const double r[19] = {-1.1e-8, 0.0,    4.5e-12, -2.3e-4, 40.5, 1.5e-9, 0.25, 2.0e-6,  0.011,  7.0e-6,
                          sqrtA,   1.0e-7, -0.7,    -5.0e-8, 0.31, 220.0,  0.6,  -2.6e-9, 1.0e-10};
    for (double v : r) be_r8(d, v);
    be32(d, sv_flags);  // packet bytes 176-179: the shortest packet (182 bytes)
    return rt17_packet(0x55, d);
}

Bytes rt17_ionutc_packet(const double ion[8], double a0, double a1, double tot, double leaps) {
    Bytes d{3, 0};
    for (int i = 0; i < 8; i++) be_r8(d, ion[i]);
    be_r8(d, a0);
    be_r8(d, a1);
    be_r8(d, tot);
    be_r8(d, leaps);
    d.resize(129 - 6, 0);
    return rt17_packet(0x55, d);
}

Bytes join(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Raw::Raw(int format, int64_t now_utc, const char *options)
    : m_clock(now_utc), m_scope(&m_clock), m_raw(new raw_t), m_format(format) {
    init_raw(m_raw, format);
    std::snprintf(m_raw->options, sizeof(m_raw->options), "%s", options);
}

Raw::~Raw() {
    free_raw(m_raw);
    delete m_raw;
}

std::vector<int> Raw::feed(const Bytes &bytes) {
    std::vector<int> out;
    for (uint8_t c : bytes) {
        int r = input_raw(m_raw, m_format, c);
        if (r) out.push_back(r);
    }
    return out;
}

int dump_raw_file(const char *path, int format, std::string &out, const char *options) {
    FILE *fp = std::fopen(path, "rb");
    if (!fp) return -1;
    auto *raw = new raw_t;
    init_raw(raw, format);
    raw->describe = 1;
    std::snprintf(raw->options, sizeof(raw->options), "%s", options);
    int lines = 0;
    char line[512];
    for (int r; (r = input_rawf(raw, format, fp)) != -2;) {
        if (r == 0) continue;
        int n = std::snprintf(line, sizeof(line), "%d %s:", r, raw->msg_desc);
        auto add = [&](const char *fmt, auto... a) {
            n += std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n), fmt, a...);
        };
        if (r == 1) {
            int week;
            double tow = felmar::time2gpst(raw->time, &week);
            add(" week=%d tow=%.3f nobs=%d", week, tow, raw->obs.n);
            for (int i = 0; i < raw->obs.n; i++) add(" %d", raw->obs.data[i].sat);
        } else if (r == 2) {
            const eph_t &e = raw->nav.eph[raw->eph_sat - 1];
            add(" sat=%d iode=%d week=%d fit=%.0f", raw->eph_sat, e.iode, e.week, e.fit);
        } else if (r == 5) {
            add(" pos=%.3f %.3f %.3f sno=%s", raw->sta.pos[0], raw->sta.pos[1], raw->sta.pos[2], raw->sta.recsno);
        } else if (r == 9) {
            add(" a0=%.3g leaps=%.0f week=%.0f", raw->nav.utc_gps[0], raw->nav.utc_gps[4], raw->nav.utc_gps[3]);
        }
        out += line;
        out += '\n';
        lines++;
    }
    std::fclose(fp);
    free_raw(raw);
    delete raw;
    return lines;
}

}  // namespace navfix
