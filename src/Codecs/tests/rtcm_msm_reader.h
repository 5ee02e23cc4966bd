// Independent reader of RTCM 3 station and MSM messages for the encoder
// tests, written from the public field definitions (header, satellite and
// signal masks, cell mask, satellite and signal data blocks per MSM kind). It
// shares no code with the library's decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace msmread {

class Bits {
public:
    explicit Bits(const std::vector<uint8_t> &frame) : m_b(frame) {}
    uint64_t u(int n) {
        uint64_t v = 0;
        for (int k = 0; k < n; k++, m_pos++) v = (v << 1) | ((m_b.at(m_pos / 8) >> (7 - m_pos % 8)) & 1u);
        return v;
    }
    int64_t s(int n) {
        uint64_t v = u(n);
        return (v & (1ull << (n - 1))) ? static_cast<int64_t>(v) - (1ll << n) : static_cast<int64_t>(v);
    }
    std::string text() {
        std::string t;
        for (int n = static_cast<int>(u(8)); n > 0; n--) t += static_cast<char>(u(8));
        return t;
    }
    int pos() const { return m_pos; }
    void seek(int p) { m_pos = p; }

private:
    const std::vector<uint8_t> &m_b;
    int m_pos = 0;
};

// Frame checks: preamble, 6 zero bits, length matching the frame size.
inline int body_length(const std::vector<uint8_t> &f) {
    if (f.size() < 6 || f[0] != 0xD3 || (f[1] & 0xFC)) return -1;
    int len = ((f[1] & 3) << 8) | f[2];
    return static_cast<int>(f.size()) == len + 6 ? len : -1;
}

// CRC-24Q of the frame bytes before the parity, bit by bit
inline uint32_t crc24q(const uint8_t *d, size_t n) {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= static_cast<uint32_t>(d[i]) << 16;
        for (int k = 0; k < 8; k++) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// A whole frame whose parity matches its bytes; the body length, -1 otherwise.
inline int checked_body(const std::vector<uint8_t> &f) {
    int len = body_length(f);
    if (len < 0) return -1;
    const size_t n = f.size();
    const uint32_t parity = (uint32_t(f[n - 3]) << 16) | (uint32_t(f[n - 2]) << 8) | f[n - 1];
    return crc24q(f.data(), n - 3) == parity ? len : -1;
}

struct Msm {
    int type = 0, staid = 0, kind = 0;
    uint32_t epoch = 0;
    int mm = 0, iods = 0, reserved = 0, clk_steer = 0, clk_ext = 0, smooth = 0, smooth_int = 0;
    std::vector<int> sats, sigs;                          // ids 1-64 and 1-32
    std::vector<int> cellmask;                            // nsat x nsig bits
    std::vector<int> int_ms, info, mod_ms, rate;          // per satellite
    std::vector<int64_t> pr, cp, lock, half, cnr, rrate;  // per cell, raw field values
    std::vector<std::pair<int, int>> cells;               // (satellite id, signal id) of each cell
    int bits_read = 0;                                    // body bits
    bool ok = false;
};

// The least lock time (ms) a lock-time indicator stands for: DF402 (4 bits,
// MSM1-5) and DF407 (10 bits, MSM6 and MSM7, extended range and resolution);
// -1 for a value the definitions leave reserved.
inline int64_t lock_ms_df402(int64_t i) {
    if (i < 0 || i > 15) return -1;
    return i == 0 ? 0 : int64_t(1) << (i + 4);
}

inline int64_t lock_ms_df407(int64_t i) {
    static const struct {
        int64_t first, step, minus;
    } ranges[] = {{64, 2, 64},           {96, 4, 256},           {128, 8, 768},           {160, 16, 2048},
                  {192, 32, 5120},       {224, 64, 12288},       {256, 128, 28672},       {288, 256, 65536},
                  {320, 512, 147456},    {352, 1024, 327680},    {384, 2048, 720896},     {416, 4096, 1572864},
                  {448, 8192, 3407872},  {480, 16384, 7340032},  {512, 32768, 15728640},  {544, 65536, 33554432},
                  {576, 131072, 71303168}, {608, 262144, 150994944}, {640, 524288, 318767104},
                  {672, 1048576, 671088640}};
    if (i < 0 || i > 704) return -1;
    if (i < 64) return i;
    if (i == 704) return 67108864;
    for (const auto &r : ranges)
        if (i < r.first + 32) return r.step * i - r.minus;
    return -1;
}

inline Msm read_msm(const std::vector<uint8_t> &f) {
    Msm m;
    int len = body_length(f);
    if (len < 0) return m;
    Bits b(f);
    b.seek(24);
    m.type = static_cast<int>(b.u(12));
    m.kind = m.type % 10;
    m.staid = static_cast<int>(b.u(12));
    m.epoch = static_cast<uint32_t>(b.u(30));
    m.mm = static_cast<int>(b.u(1));
    m.iods = static_cast<int>(b.u(3));
    m.reserved = static_cast<int>(b.u(7));
    m.clk_steer = static_cast<int>(b.u(2));
    m.clk_ext = static_cast<int>(b.u(2));
    m.smooth = static_cast<int>(b.u(1));
    m.smooth_int = static_cast<int>(b.u(3));
    for (int k = 1; k <= 64; k++)
        if (b.u(1)) m.sats.push_back(k);
    for (int k = 1; k <= 32; k++)
        if (b.u(1)) m.sigs.push_back(k);
    const size_t ncm = m.sats.size() * m.sigs.size();
    if (ncm > 64) return m;  // no decoder can read such a message
    for (size_t k = 0; k < ncm; k++) {
        m.cellmask.push_back(static_cast<int>(b.u(1)));
        if (m.cellmask.back()) m.cells.push_back({m.sats[k / m.sigs.size()], m.sigs[k % m.sigs.size()]});
    }
    const size_t ns = m.sats.size(), nc = m.cells.size();
    const int kind = m.kind;
    const bool ext = kind == 5 || kind == 7, hi = kind >= 6;
    if (kind >= 4)
        for (size_t k = 0; k < ns; k++) m.int_ms.push_back(static_cast<int>(b.u(8)));
    if (ext)
        for (size_t k = 0; k < ns; k++) m.info.push_back(static_cast<int>(b.u(4)));
    for (size_t k = 0; k < ns; k++) m.mod_ms.push_back(static_cast<int>(b.u(10)));
    if (ext)
        for (size_t k = 0; k < ns; k++) m.rate.push_back(static_cast<int>(b.s(14)));
    if (kind != 2)
        for (size_t k = 0; k < nc; k++) m.pr.push_back(b.s(hi ? 20 : 15));
    if (kind >= 2) {
        for (size_t k = 0; k < nc; k++) m.cp.push_back(b.s(hi ? 24 : 22));
        for (size_t k = 0; k < nc; k++) m.lock.push_back(static_cast<int64_t>(b.u(hi ? 10 : 4)));
        for (size_t k = 0; k < nc; k++) m.half.push_back(static_cast<int64_t>(b.u(1)));
    }
    if (kind >= 4)
        for (size_t k = 0; k < nc; k++) m.cnr.push_back(static_cast<int64_t>(b.u(hi ? 10 : 6)));
    if (ext)
        for (size_t k = 0; k < nc; k++) m.rrate.push_back(b.s(15));
    m.bits_read = b.pos() - 24;
    // the body holds exactly the fields (padded to whole bytes) and the CRC holds
    uint32_t crc = crc24q(f.data(), static_cast<size_t>(len) + 3);
    uint32_t got = (static_cast<uint32_t>(f[len + 3]) << 16) | (f[len + 4] << 8) | f[len + 5];
    m.ok = crc == got && (m.bits_read + 7) / 8 == len;
    return m;
}

}  // namespace msmread
