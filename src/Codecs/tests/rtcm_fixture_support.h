// Test bit-packer for RTCM 3 fixtures, written from the public message
// definitions, and the dump driver that prints one line per decoded result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Utils/Clock.h"

namespace fixture {

// Big-endian bit writer for one message payload (message number first).
class BitWriter {
public:
    BitWriter &u(int n, uint64_t v);
    BitWriter &s(int n, int64_t v);   // two's complement
    BitWriter &sm(int n, int64_t v);  // sign-magnitude, sign bit first
    BitWriter &text(const std::string &t);
    BitWriter &zeros(int n);
    int bits() const { return m_bits; }
    // whole frame: preamble, length, payload padded to bytes, CRC-24Q
    std::vector<uint8_t> frame() const;
    // the same with a payload length forced (for truncated or padded frames)
    std::vector<uint8_t> frame_bytes(int payload_len) const;

private:
    std::vector<uint8_t> m_payload;
    int m_bits = 0;
};

// Header of an SSR message of the RTCM form (subtype 0, message number type)
// or of 4076 (type 4076 with its subtype).
enum SsrHeadKind { ORBIT, CLOCK, PBIAS };
BitWriter ssr_head(int type, int subtype, int sys, SsrHeadKind kind, uint32_t epoch, int udi, int sync, int iod,
                   int refd, int nsat);

// CRC-24Q computed bit by bit, independent of the library's table
uint32_t crc24q_bitwise(const uint8_t *data, size_t len);

std::vector<uint8_t> from_hex(const std::string &hex);

// Feeds bytes and collects every nonzero result.
std::vector<int> feed(rtcm_t *rtcm, const std::vector<uint8_t> &bytes);
// Feeds bytes, returns the last result (0 when nothing was decoded).
int feed_last(rtcm_t *rtcm, const std::vector<uint8_t> &bytes);

// Dump driver: decodes a byte file with descriptions on and writes one line
// per nonzero result: "<code> <description>". Returns the number of lines.
int dump_file(const char *path, std::string &out, const char *options = "");

// Codec state on the heap with a fixed engine clock.
class Codec {
public:
    explicit Codec(int64_t now_utc = 1710324000);  // 2024-03-13 10:00:00 UTC
    ~Codec();
    Codec(const Codec &) = delete;
    Codec &operator=(const Codec &) = delete;
    rtcm_t *operator->() { return m_rtcm; }
    rtcm_t *get() { return m_rtcm; }
    felmar::ManualClock &clock() { return m_clock; }

private:
    felmar::ManualClock m_clock;
    felmar::ScopedClock m_scope;
    rtcm_t *m_rtcm;
};

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>> &parts);

}  // namespace fixture
