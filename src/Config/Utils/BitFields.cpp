/*
 * Moves bit fields in and out of byte buffers and computes the checks of message frames. Bit 0 is
 * the top bit of buff[0]; the signed functions handle the sign and leave the bit access to the
 * unsigned ones. Callers must keep pos + len inside the buffer, as its size is not known here.
 */
#include "Config/Utils/BitFields.h"

#include <array>

namespace {

// Entry i is the register after feeding byte i into a zero register.
constexpr std::array<uint32_t, 256> make_crc24q() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 16;
        for (int k = 0; k < 8; k++) {
            c <<= 1;
            // The polynomial contains bit 24 itself, so the XOR also clears the bit just shifted
            // out.
            if (c & 0x1000000u) c ^= 0x1864CFBu;
        }
        t[i] = c & 0xFFFFFFu;
    }
    return t;
}

constexpr std::array<uint16_t, 256> make_crc16() {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 8;
        for (int k = 0; k < 8; k++) {
            c <<= 1;
            if (c & 0x10000u) c ^= 0x11021u;
        }
        t[i] = static_cast<uint16_t>(c);
    }
    return t;
}

}  // namespace

constinit const std::array<uint32_t, 256> tbl_CRC24Q = make_crc24q();
constinit const std::array<uint16_t, 256> tbl_CRC16 = make_crc16();

// Bytes 0x12 0x34 with pos 4 and len 8 give 0x23.
uint32_t getbitu(const uint8_t* buff, int pos, int len) {
    uint32_t bits = 0;
    for (int i = pos; i < pos + len; i++) {
        bits = (bits << 1) + ((buff[i / 8] >> (7 - i % 8)) & 1u);
    }
    return bits;
}

int32_t getbits(const uint8_t* buff, int pos, int len) {
    uint32_t bits = getbitu(buff, pos, len);
    // A 4-bit field 1110 reads as 14; ORing in 0xFFFFFFF0 makes it -2. A 32-bit field needs no
    // extension, and a shift by 32 would be undefined.
    if (len <= 0 || len >= 32 || !(bits & (1u << (len - 1)))) return static_cast<int32_t>(bits);
    return static_cast<int32_t>(bits | (~0u << len));
}

void setbitu(uint8_t* buff, int pos, int len, uint32_t data) {
    if (len <= 0 || len > 32) return;
    uint32_t mask = 1u << (len - 1);
    for (int i = pos; i < pos + len; i++, mask >>= 1) {
        uint8_t bit = static_cast<uint8_t>(1u << (7 - i % 8));
        if (data & mask) {
            buff[i / 8] |= bit;
        } else {
            buff[i / 8] &= static_cast<uint8_t>(~bit);
        }
    }
}

void setbits(uint8_t* buff, int pos, int len, int32_t data) {
    if (len <= 0 || len > 32) return;
    uint32_t u = static_cast<uint32_t>(data);
    uint32_t sign = 1u << (len - 1);
    // a value that does not fit keeps its sign
    if (data < 0) {
        // In 4 bits -9 ends in 0111 and is stored as 1111 (-1), while 9 (1001) is stored as 0001.
        u |= sign;
    } else {
        u &= ~sign;
    }
    setbitu(buff, pos, len, u);
}

uint32_t rtk_crc32(const uint8_t* buff, int len) {
    uint32_t crc = 0;
    for (int i = 0; i < len; i++) {
        // The register starts at zero and is not inverted at the end, so the result differs from
        // zlib's crc32.
        crc ^= buff[i];
        for (int j = 0; j < 8; j++) {
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : (crc >> 1);
        }
    }
    return crc;
}

uint32_t rtk_crc24q(const uint8_t* buff, int len) {
    uint32_t crc = 0;
    for (int i = 0; i < len; i++) {
        crc = ((crc << 8) & 0xFFFFFFu) ^ tbl_CRC24Q[((crc >> 16) ^ buff[i]) & 0xFFu];
    }
    return crc;
}

uint16_t rtk_crc16(const uint8_t* buff, int len) {
    uint16_t crc = 0;
    for (int i = 0; i < len; i++) {
        crc = static_cast<uint16_t>((crc << 8) ^ tbl_CRC16[((crc >> 8) ^ buff[i]) & 0xFFu]);
    }
    return crc;
}

int decode_word(uint32_t word, uint8_t* data) {
    static const uint32_t hamming[] = {0xBB1F3480u, 0x5D8F9A40u, 0xAEC7CD00u,
                                       0x5763E680u, 0x6BB1F340u, 0x8B7A89C0u};
    // Bits 31 and 30 carry the last two parity bits of the previous word, 29 to 6 the data and 5
    // to 0 the parity. The inversion must be undone before the parity is summed.
    if (word & 0x40000000u) word ^= 0x3FFFFFC0u;  // D30* set: data bits inverted
    uint32_t parity = 0;
    for (uint32_t h : hamming) {
        parity <<= 1;
        for (uint32_t w = (word & h) >> 6; w; w >>= 1) parity ^= w & 1u;
    }
    // On a mismatch data is left untouched.
    if (parity != (word & 0x3Fu)) return 0;
    for (int i = 0; i < 3; i++) data[i] = static_cast<uint8_t>(word >> (22 - i * 8));
    return 1;
}
