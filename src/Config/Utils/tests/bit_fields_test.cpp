/*
 * Tests bit-field access, three frame checks and navigation-word parity against slow, direct
 * versions written here, along with fixed known values. The reference reader turns eight bytes
 * into one number, so expected fields come from plain shifts and masks. The random generators have
 * fixed seeds, so a failure repeats with the same data. Words for the parity test are built from
 * the equations, then damaged one bit at a time.
 */
#include "Config/Utils/BitFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Reference reader: the buffer as one big-endian 64-bit number.
uint64_t be64(const uint8_t* b) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | b[i];
    return v;
}

// The register lives in the low 24 bits, and the constant includes bit 24, so the XOR also clears
// the bit just shifted out. A single byte 0x01 enters as 0x010000, reaches bit 24 on the eighth
// shift and leaves 0x864CFB.
uint32_t crc24q_bitwise(const uint8_t* d, int n) {
    uint32_t c = 0;
    for (int i = 0; i < n; i++) {
        c ^= static_cast<uint32_t>(d[i]) << 16;
        for (int k = 0; k < 8; k++) {
            c <<= 1;
            if (c & 0x1000000u) c ^= 0x1864CFBu;
        }
    }
    return c & 0xFFFFFFu;
}

// Same scheme with a 16-bit register: byte 0x01 enters as 0x0100 and ends as 0x1021. Bit 16 is
// cleared after each shift, so the final cast loses nothing.
uint16_t crc16_bitwise(const uint8_t* d, int n) {
    uint32_t c = 0;
    for (int i = 0; i < n; i++) {
        c ^= static_cast<uint32_t>(d[i]) << 8;
        for (int k = 0; k < 8; k++) {
            c <<= 1;
            if (c & 0x10000u) c ^= 0x11021u;
        }
    }
    return static_cast<uint16_t>(c);
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

TEST(FrameChecks, CatalogueValues) {
    struct Case {
        std::string data;
        uint32_t crc32, crc24q;
        uint16_t crc16;
    };
    // The one-byte zero string needs the counted constructor, since a literal would end at the NUL
    // and be empty. Its zero results show that the registers start at 0 and are not inverted at
    // the end.
    const Case cases[] = {
        {"abc", 0xCA6598D0u, 0x9FF359u, 0x9DD6u},
        {"123456789", 0x2DFD2D88u, 0xCDE703u, 0x31C3u},
        {std::string(1, '\0'), 0x00000000u, 0x000000u, 0x0000u},
        {"\xff", 0x2D02EF8Du, 0xDD8538u, 0x1EF0u},
    };
    for (const auto& c : cases) {
        int n = static_cast<int>(c.data.size());
        SCOPED_TRACE(c.data);
        EXPECT_EQ(rtk_crc32(bytes(c.data), n), c.crc32);
        EXPECT_EQ(rtk_crc24q(bytes(c.data), n), c.crc24q);
        EXPECT_EQ(rtk_crc16(bytes(c.data), n), c.crc16);
    }
}

TEST(FrameChecks, EmptyOrNegativeLengthGivesZero) {
    const uint8_t b[] = {0x12, 0x34};
    // No byte is read for these lengths, so the result is the starting register.
    for (int n : {0, -1, -100}) {
        EXPECT_EQ(rtk_crc32(b, n), 0u);
        EXPECT_EQ(rtk_crc24q(b, n), 0u);
        EXPECT_EQ(rtk_crc16(b, n), 0u);
    }
}

TEST(FrameChecks, TablesFollowPolynomialsAndMatchBitwiseForm) {
    EXPECT_EQ(tbl_CRC24Q[0], 0u);
    // Entry 1 is the polynomial without its top bit, as the bitwise trace of byte 0x01 gives.
    EXPECT_EQ(tbl_CRC24Q[1], 0x864CFBu);
    EXPECT_EQ(tbl_CRC16[1], 0x1021u);
    for (int i = 0; i < 256; i++) EXPECT_LE(tbl_CRC24Q[i], 0xFFFFFFu);

    std::mt19937 rng(7);
    for (int len : {1, 2, 3, 17, 255, 1029}) {
        std::vector<uint8_t> d(len);
        for (auto& x : d) x = static_cast<uint8_t>(rng());
        EXPECT_EQ(rtk_crc24q(d.data(), len), crc24q_bitwise(d.data(), len)) << len;
        EXPECT_EQ(rtk_crc16(d.data(), len), crc16_bitwise(d.data(), len)) << len;
    }
}

TEST(FrameChecks, RealRtcm3FrameClosesWithItsCheck) {
    // station coordinate message 1005 of a public example
    const uint8_t f[] = {0xD3, 0x00, 0x13, 0x3E, 0xD7, 0xD3, 0x02, 0x02, 0x98, 0x0E, 0xDE, 0xEF, 0x34,
                         0xB4, 0xBD, 0x62, 0xAC, 0x09, 0x41, 0x98, 0x6F, 0x33, 0x36, 0x0B, 0x98};
    // The length is the low 10 bits of bytes 1 and 2, here 0x13 = 19, so the frame is 3 + 19 + 3 =
    // 25 bytes.
    int len = static_cast<int>(getbitu(f, 14, 10));
    ASSERT_EQ(len, 19);
    // The check covers the 3 header bytes as well as the body and is stored right after them, from
    // bit 176.
    EXPECT_EQ(rtk_crc24q(f, 3 + len), getbitu(f, (3 + len) * 8, 24));
    EXPECT_EQ(rtk_crc24q(f, sizeof f), 0u);  // the whole frame leaves a zero register
    // Bytes 0x3E 0xD7 0xD3 split into two 12-bit fields, 0x3ED = 1005 and 0x7D3 = 2003.
    EXPECT_EQ(getbitu(f, 24, 12), 1005u);
    EXPECT_EQ(getbitu(f, 36, 12), 2003u);
    // ECEF X, 38 bits signed at 0.1 mm: too wide for one read, so high and low parts
    int64_t x = static_cast<int64_t>(getbits(f, 58, 6)) * (1LL << 32) + getbitu(f, 64, 32);
    // The signed high part is 2 and the unsigned low part 0x980EDEEF = 2551111407, so x is 2 *
    // 2^32 + 2551111407. Only the high part may carry the sign.
    EXPECT_EQ(x, 11141045999LL);
}

TEST(BitFields, GetMatchesReferenceReader) {
    const uint8_t b[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    const uint64_t v = be64(b);
    for (int pos = 0; pos < 32; pos++) {
        for (int len = 1; len <= 32 && pos + len <= 64; len++) {
            // Bit 0 is the top bit of the first byte. For pos 4 and len 8 the shift is 52, leaving
            // 0x123, and the mask keeps 0x23.
            uint64_t want = (v >> (64 - pos - len)) & ((1ULL << len) - 1);
            ASSERT_EQ(getbitu(b, pos, len), static_cast<uint32_t>(want)) << pos << "," << len;
            // Two's complement by hand: when the field's top bit is set, 2^len is subtracted, so
            // 1000b becomes 8 - 16 = -8.
            int64_t s = (want & (1ULL << (len - 1))) ? static_cast<int64_t>(want) - (1LL << len)
                                                      : static_cast<int64_t>(want);
            ASSERT_EQ(getbits(b, pos, len), static_cast<int32_t>(s)) << pos << "," << len;
        }
    }
}

TEST(BitFields, GetEdgeCases) {
    const uint8_t b[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t eight[1] = {0x80};
    struct Case {
        const uint8_t* buf;
        int pos, len;
        uint32_t u;
        int32_t s;
    };
    // The sign comes from the field's own top bit, so a single 1 bit reads as -1 and so do 32
    // ones. Zero and negative lengths read as 0.
    const Case cases[] = {
        {b, 4, 8, 0x23u, 0x23},             // spans two bytes
        {b, 0, 0, 0u, 0},                   // no bits
        {b, 3, -5, 0u, 0},
        {eight, 0, 4, 8u, -8},              // 1000b
        {ones, 0, 32, 0xFFFFFFFFu, -1},
        {ones, 0, 1, 1u, -1},
        {b, 8, 40, 0x56789ABCu, 0x56789ABC},  // only the last 32 bits read remain
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getbitu(c.buf, c.pos, c.len), c.u) << c.pos << "," << c.len;
        EXPECT_EQ(getbits(c.buf, c.pos, c.len), c.s) << c.pos << "," << c.len;
    }
}

TEST(BitFields, SetWritesFieldAndLeavesOtherBits) {
    std::mt19937 rng(11);
    // Position and length end at bit 55 at most, so the field stays inside the eight bytes and the
    // shifts below stay valid.
    for (int pos = 0; pos < 24; pos++) {
        for (int len = 1; len <= 32; len++) {
            uint8_t b[8];
            for (auto& x : b) x = static_cast<uint8_t>(rng());
            const uint64_t before = be64(b);
            const uint32_t data = static_cast<uint32_t>(rng());
            setbitu(b, pos, len, data);
            const uint64_t fmask = ((1ULL << len) - 1) << (64 - pos - len);
            // The data is a full random 32-bit value, so for short fields its surplus high bits
            // must be dropped instead of spilling into the bits before the field.
            const uint64_t want = (before & ~fmask) | ((static_cast<uint64_t>(data) << (64 - pos - len)) & fmask);
            ASSERT_EQ(be64(b), want) << pos << "," << len;
        }
    }
}

TEST(BitFields, SetRejectsBadWidths) {
    for (int len : {0, 33, -1}) {
        // 0xA5 mixes ones and zeros, so a stray set or a stray clear would show.
        uint8_t b[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
        setbitu(b, 3, len, 0xFFFFFFFFu);
        setbits(b, 3, len, -1);
        for (uint8_t x : b) EXPECT_EQ(x, 0xA5) << len;
    }
}

TEST(BitFields, SignedSetKeepsSign) {
    struct Case {
        int32_t value;
        int len;
        uint32_t bits;
    };
    // The top bit of the field follows the sign and the rest are the value's low bits. 9 is 1001b,
    // and clearing the top bit leaves 1; -9 ends in 0111b, and setting it gives 0xF.
    const Case cases[] = {
        {-1, 4, 0xF}, {9, 4, 0x1},  // positive value that does not fit: sign bit cleared
        {-9, 4, 0xF}, {7, 4, 0x7}, {-8, 4, 0x8}, {0, 1, 0}, {-1, 1, 1},
        {INT32_MIN, 32, 0x80000000u}, {INT32_MAX, 32, 0x7FFFFFFFu},
    };
    for (const auto& c : cases) {
        uint8_t b[6] = {};
        setbits(b, 5, c.len, c.value);
        EXPECT_EQ(getbitu(b, 5, c.len), c.bits) << c.value << " in " << c.len;
    }
    // values that fit come back unchanged
    for (int len = 2; len <= 32; len++) {
        // The limits of a len-bit signed number, computed in 64 bits so that len 32 does not
        // overflow; len 2 gives -2 to 1.
        const int64_t lo = -(1LL << (len - 1)), hi = (1LL << (len - 1)) - 1;
        for (int64_t v : {lo, lo + 1, int64_t{-1}, int64_t{0}, int64_t{1}, hi - 1, hi}) {
            // Starting from all ones makes the test fail if zero bits are not actually written.
            uint8_t b[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            setbits(b, 7, len, static_cast<int32_t>(v));
            ASSERT_EQ(getbits(b, 7, len), v) << len;
        }
    }
}

namespace {

// Parity of a navigation word by the published equations: data bit lists per
// parity bit, the first taken with D29* or D30* as given.
uint32_t make_word(uint32_t d24, int d29s, int d30s) {
    // Data bits are numbered from 1, so the zeros that fill up the shorter rows can end each list.
    static const int eq[6][16] = {
        {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23},
        {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24},
        {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22},
        {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23},
        {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24},
        {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24},
    };
    static const int uses29[6] = {1, 0, 1, 0, 0, 1};
    // Bit 1 is the most significant of the 24 data bits.
    auto d = [&](int i) { return static_cast<int>((d24 >> (24 - i)) & 1u); };
    uint32_t parity = 0;
    for (int p = 0; p < 6; p++) {
        int bit = uses29[p] ? d29s : d30s;
        for (int k = 0; k < 16 && eq[p][k]; k++) bit ^= d(eq[p][k]);
        parity = (parity << 1) | static_cast<uint32_t>(bit);
    }
    // Parity is taken over the original data, but the data is sent inverted when d30s is 1, so the
    // decoder has to undo this.
    uint32_t sent = d30s ? (~d24 & 0xFFFFFFu) : d24;  // transmitted data bits
    // From the top: d29s, d30s, 24 data bits, 6 parity bits.
    return (static_cast<uint32_t>(d29s) << 31) | (static_cast<uint32_t>(d30s) << 30) | (sent << 6) | parity;
}

}  // namespace

TEST(NavWordParity, AcceptsValidWordsAndRejectsAnySingleBitError) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 40; trial++) {
        const uint32_t d24 = rng() & 0xFFFFFFu;
        for (int d29s = 0; d29s < 2; d29s++) {
            for (int d30s = 0; d30s < 2; d30s++) {
                const uint32_t w = make_word(d24, d29s, d30s);
                uint8_t out[3] = {0, 0, 0};
                ASSERT_EQ(decode_word(w, out), 1);
                // The output must be the original data even when it was sent inverted, with data
                // bits 1 to 8 in the first byte.
                EXPECT_EQ((static_cast<uint32_t>(out[0]) << 16) | (out[1] << 8) | out[2], d24);
                // The flips include bits 31 and 30, the two carried in from the preceding word,
                // since a wrong value there must be rejected too.
                for (int bit = 0; bit < 32; bit++) {
                    uint8_t keep[3] = {0x5A, 0x5A, 0x5A};
                    ASSERT_EQ(decode_word(w ^ (1u << bit), keep), 0) << "bit " << bit;
                    EXPECT_EQ(keep[0], 0x5A);  // nothing written on failure
                }
            }
        }
    }
}
