/*
 * Packs bit fields into RTCM 3 frames and runs byte streams through the library's decoder. A
 * BitWriter gathers fields in call order, frame() closes them into header, payload and parity, and
 * concat() joins several frames into one stream. feed() and feed_last() push such a stream through
 * input_rtcm3 byte by byte, then call resume_rtcm3 until it returns -2; dump_file() reads from a
 * file instead. Codec supplies the decoder state these calls change, so results depend on what the
 * same state was fed before.
 */
#include "rtcm_fixture_support.h"

#include <cstring>
#include <memory>

namespace fixture {

BitWriter &BitWriter::u(int n, uint64_t v)
{
    for (int k = n - 1; k >= 0; k--) {
        size_t byte = static_cast<size_t>(m_bits / 8);
        if (byte >= m_payload.size()) m_payload.push_back(0);
        // The k < 64 test comes first because shifting a 64-bit value by 64 or more is undefined.
        // Wider fields thus get leading zero bits, which zeros(97) relies on.
        if (k < 64 && ((v >> k) & 1u)) m_payload[byte] |= static_cast<uint8_t>(0x80u >> (m_bits % 8));
        m_bits++;
    }
    return *this;
}

BitWriter &BitWriter::s(int n, int64_t v)
{
    // A 64-bit field needs its own mask, as 1ull << 64 is undefined. s(8, -3) writes 0xFD.
    return u(n, static_cast<uint64_t>(v) & ((n == 64) ? ~0ull : ((1ull << n) - 1)));
}

BitWriter &BitWriter::sm(int n, int64_t v)
{
    // The sign takes one of the n bits, so the magnitude must fit in n - 1: sm(5, -2) writes 1
    // 0010.
    u(1, v < 0 ? 1 : 0);
    return u(n - 1, static_cast<uint64_t>(v < 0 ? -v : v));
}

BitWriter &BitWriter::text(const std::string &t)
{
    for (unsigned char c : t) u(8, c);
    return *this;
}

BitWriter &BitWriter::zeros(int n)
{
    return u(n, 0);
}

uint32_t crc24q_bitwise(const uint8_t *data, size_t len)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= static_cast<uint32_t>(data[i]) << 16;
        for (int k = 0; k < 8; k++) {
            crc <<= 1;
            // The polynomial has bit 24 set, so the XOR also clears the bit just shifted out and
            // crc stays within 24 bits.
            if (crc & 0x1000000u) crc ^= 0x1864CFBu;
        }
    }
    return crc & 0xFFFFFFu;
}

std::vector<uint8_t> BitWriter::frame_bytes(int payload_len) const
{
    std::vector<uint8_t> f(3 + static_cast<size_t>(payload_len), 0);
    f[0] = 0xD3;
    f[1] = static_cast<uint8_t>((payload_len >> 8) & 0x03);
    f[2] = static_cast<uint8_t>(payload_len & 0xFF);
    // A forced length below the payload size cuts its tail, and a longer one leaves zero bytes.
    // The CRC is taken afterwards, so the parity matches either way.
    for (int i = 0; i < payload_len && i < static_cast<int>(m_payload.size()); i++) f[3 + i] = m_payload[i];
    uint32_t crc = crc24q_bitwise(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

BitWriter ssr_head(int type, int subtype, int sys, SsrHeadKind kind, uint32_t epoch, int udi, int sync, int iod,
                   int refd, int nsat)
{
    BitWriter w;
    w.u(12, type);
    bool igs = subtype > 0;
    if (igs) w.u(3, 1).u(8, subtype);
    // Only the RTCM form shortens fields by system: 17 epoch bits for GLONASS here and 4
    // satellite-count bits for QZSS below.
    w.u(!igs && sys == SYS_GLO ? 17 : 20, epoch).u(4, udi).u(1, sync);
    if (kind == ORBIT && !igs) w.u(1, refd);
    w.u(4, iod).u(16, 4242).u(4, 1);
    if (kind == ORBIT && igs) w.u(1, refd);
    if (kind == PBIAS) w.u(1, 1).u(1, 0);
    w.u(!igs && sys == SYS_QZS ? 4 : 6, nsat);
    return w;
}

std::vector<uint8_t> BitWriter::frame() const
{
    // Rounds up: 67 bits give 9 bytes, whose 5 spare bits are zero because u() appends zeroed
    // bytes.
    return frame_bytes((m_bits + 7) / 8);
}

std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Separators were dropped above, but a 0x prefix would leave its 0 as a digit. An odd last
    // digit is ignored.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<int> feed(rtcm_t *rtcm, const std::vector<uint8_t> &bytes)
{
    std::vector<int> results;
    for (uint8_t b : bytes) {
        int r = input_rtcm3(rtcm, b);
        if (r) results.push_back(r);
    }
    // the input ends: frames behind a candidate still open are searched for
    for (int r; (r = resume_rtcm3(rtcm, 1)) != -2;)
        if (r) results.push_back(r);
    return results;
}

int feed_last(rtcm_t *rtcm, const std::vector<uint8_t> &bytes)
{
    int last = 0;
    for (uint8_t b : bytes) {
        int r = input_rtcm3(rtcm, b);
        if (r) last = r;
    }
    for (int r; (r = resume_rtcm3(rtcm, 1)) != -2;)
        if (r) last = r;
    return last;
}

int dump_file(const char *path, std::string &out, const char *options)
{
    FILE *fp = std::fopen(path, "rb");
    if (!fp) return -1;
    auto rtcm = std::make_unique<rtcm_t>();
    if (!init_rtcm(rtcm.get())) {
        std::fclose(fp);
        return -1;
    }
    rtcm->describe = 1;
    std::snprintf(rtcm->options, sizeof(rtcm->options), "%s", options);
    int lines = 0;
    for (;;) {
        int ret = input_rtcm3f(rtcm.get(), fp);
        if (ret == -2) break;
        if (ret == 0) continue;
        char line[400];
        if (ret == 1)
            std::snprintf(line, sizeof(line), "%d %s nobs=%d\n", ret, rtcm->msg_desc, rtcm->obs.n);
        else
            std::snprintf(line, sizeof(line), "%d %s\n", ret, rtcm->msg_desc);
        out += line;
        lines++;
    }
    std::fclose(fp);
    free_rtcm(rtcm.get());
    return lines;
}

// Members are built in declaration order, so m_clock exists before m_scope takes its address, and
// init_rtcm runs with the scope in place.
Codec::Codec(int64_t now_utc) : m_clock(now_utc), m_scope(&m_clock), m_rtcm(new rtcm_t)
{
    std::memset(static_cast<void *>(m_rtcm), 0xA5, sizeof(*m_rtcm));  // no field may rely on zeroed memory
    init_rtcm(m_rtcm);
}

Codec::~Codec()
{
    free_rtcm(m_rtcm);
    delete m_rtcm;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>> &parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace fixture
