// Bit fields of binary messages (big-endian bit order) and frame checks.
#pragma once

#include <array>
#include <cstdint>

// Check tables generated from the polynomials 0x1864CFB and 0x1021.
extern const std::array<uint32_t, 256> tbl_CRC24Q;
extern const std::array<uint16_t, 256> tbl_CRC16;

uint32_t getbitu(const uint8_t* buff, int pos, int len);
int32_t getbits(const uint8_t* buff, int pos, int len);
void setbitu(uint8_t* buff, int pos, int len, uint32_t data);
void setbits(uint8_t* buff, int pos, int len, int32_t data);

uint32_t rtk_crc32(const uint8_t* buff, int len);
uint32_t rtk_crc24q(const uint8_t* buff, int len);
uint16_t rtk_crc16(const uint8_t* buff, int len);

// GPS LNAV / RTCM 2 word parity; data receives the 24 data bits.
int decode_word(uint32_t word, uint8_t* data);
