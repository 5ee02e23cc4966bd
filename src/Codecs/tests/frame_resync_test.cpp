// Every byte framer after a refused candidate: the frame a false or damaged
// candidate's claimed length covers is handed over all the same, in the
// byte form and in the file form (where the input's end refuses a candidate
// still incomplete). A frame counts as handed over when its decoder wrote
// its description.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Codecs/Raw.h"
#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"
#include "receiver_fixture_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void le(Bytes &b, uint32_t v, int n) {
    for (int k = 0; k < n; k++) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// ---- one good frame and a head claiming a whole candidate of t bytes, per format

Bytes rtcm3_claim(int t) { return {0xD3, static_cast<uint8_t>(((t - 6) >> 8) & 3), static_cast<uint8_t>(t - 6)}; }
Bytes rtcm3_good() {
    Bytes f = rtcm3_claim(6 + 4);
    Bytes payload = {0xFE, 0x90, 0x00, 0x00};  // message 4073
    f.insert(f.end(), payload.begin(), payload.end());
    uint32_t crc = rtk_crc24q(f.data(), static_cast<int>(f.size()));
    for (int s = 16; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(crc >> s));
    return f;
}

Bytes ubx_claim(int t) {
    Bytes b = {0xB5, 0x62, 0x0A, 0x04};
    le(b, static_cast<uint32_t>(t - 8), 2);
    return b;
}
Bytes ubx_good() {
    Bytes f = ubx_claim(8 + 4);
    f.insert(f.end(), {1, 2, 3, 4});
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < f.size(); i++) {
        a = static_cast<uint8_t>(a + f[i]);
        b = static_cast<uint8_t>(b + a);
    }
    f.push_back(a);
    f.push_back(b);
    return f;
}

Bytes stq_claim(int t) { return {0xA0, 0xA1, static_cast<uint8_t>((t - 7) >> 8), static_cast<uint8_t>(t - 7)}; }
Bytes stq_good() {
    Bytes f = stq_claim(7 + 3);
    f.insert(f.end(), {0x99, 5, 6});
    uint8_t cs = 0x99 ^ 5 ^ 6;
    f.insert(f.end(), {cs, 0x0D, 0x0A});
    return f;
}

Bytes oem4_claim(int t) {
    Bytes b = {0xAA, 0x44, 0x12, 28};
    le(b, 9999, 2);                       // message id
    b.insert(b.end(), {0, 0});            // binary, port
    le(b, static_cast<uint32_t>(t - 32), 2);
    b.insert(b.end(), {0, 0, 0, 0});      // sequence, idle, time status 0
    le(b, 2100, 2);                       // week
    le(b, 100000, 4);                     // milliseconds
    b.resize(28, 0);
    return b;
}
Bytes oem4_good() {
    Bytes f = oem4_claim(32 + 8);
    f.insert(f.end(), 8, 0x11);
    le(f, rtk_crc32(f.data(), static_cast<int>(f.size())), 4);
    return f;
}

Bytes oem3_claim(int t) {
    Bytes b = {0xAA, 0x44, 0x11, 0};
    le(b, 9999, 4);
    le(b, static_cast<uint32_t>(t), 4);
    return b;
}
Bytes oem3_good() {
    Bytes f = oem3_claim(12 + 4);
    f.insert(f.end(), {7, 8, 9, 10});
    uint8_t cs = 0;
    for (uint8_t x : f) cs ^= x;
    f[3] = cs;
    return f;
}

// 0x7D records: a one-byte count below 128, two bytes above
Bytes bnx_claim(int t) {
    int len = t - 2 - 2 - 2;  // sync and id, a two-byte count, the CRC
    return {0xE2, 0x7D, static_cast<uint8_t>(0x80 | (len >> 7)), static_cast<uint8_t>(len & 0x7F)};
}
Bytes bnx_good() {
    Bytes f = {0xE2, 0x7D, 3, 1, 2, 3};
    uint8_t cs = 0;
    for (size_t i = 1; i < f.size(); i++) cs ^= f[i];
    f.push_back(cs);
    return f;
}

Bytes rt17_claim(int t) { return {0x02, 0x00, 0x40, static_cast<uint8_t>(t - 6)}; }
Bytes rt17_good() {
    Bytes f = rt17_claim(6 + 3);
    f.insert(f.end(), {1, 0, 0});  // GENOUT transmission 1, page 0 of 0
    unsigned sum = 0;
    for (size_t i = 1; i < f.size(); i++) sum += f[i];
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(0x03);
    return f;
}

struct Framer {
    const char *name;
    int raw;  // raw_t format code; -1 RTCM 3
    std::function<Bytes(int)> claim;
    std::function<Bytes()> good;
    int longest;  // the longest candidate its head can claim
    const char *desc;  // how the good frame's description begins
    Bytes bad_head;    // a head the format refuses, whose claim would cover the good frame; empty: none
};

// Descriptions of what the bytes handed over, byte by byte and, through the
// file form, to the end of the input.
class Feeder {
public:
    explicit Feeder(const Framer &f) : m_f(f) {
        if (f.raw < 0) {
            m_rtcm = std::make_unique<rtcm_t>();
            init_rtcm(m_rtcm.get());
            m_rtcm->describe = 1;
        } else {
            m_raw = std::make_unique<raw_t>();
            init_raw(m_raw.get(), f.raw);
            m_raw->describe = 1;
        }
    }
    ~Feeder() {
        if (m_rtcm) free_rtcm(m_rtcm.get());
        if (m_raw) free_raw(m_raw.get());
    }
    char *desc() { return m_rtcm ? m_rtcm->msg_desc : m_raw->msg_desc; }
    void take(std::vector<std::string> &out) {
        if (desc()[0]) out.push_back(desc());
        desc()[0] = '\0';
    }
    std::vector<std::string> bytes(const Bytes &b) {
        std::vector<std::string> out;
        for (uint8_t x : b) {
            m_rtcm ? input_rtcm3(m_rtcm.get(), x) : input_raw(m_raw.get(), m_f.raw, x);
            take(out);
        }
        return out;
    }
    std::vector<std::string> file(const Bytes &b) {
        std::vector<std::string> out;
        FILE *fp = std::tmpfile();
        EXPECT_NE(fp, nullptr);
        if (!fp) return out;
        std::fwrite(b.data(), 1, b.size(), fp);
        std::rewind(fp);
        for (int guard = 0; guard < 100000; guard++) {
            int r = m_rtcm ? input_rtcm3f(m_rtcm.get(), fp) : input_rawf(m_raw.get(), m_f.raw, fp);
            take(out);
            if (r == -2) break;
        }
        std::fclose(fp);
        return out;
    }

private:
    const Framer &m_f;
    std::unique_ptr<rtcm_t> m_rtcm;
    std::unique_ptr<raw_t> m_raw;
};

std::vector<Framer> framers() {
    return {
        {"rtcm3", -1, rtcm3_claim, rtcm3_good, 1029, "RTCM 4073", {0xD3, 0xFF, 0xFF}},
        {"ubx", RAW_UBX, ubx_claim, ubx_good, 4000, "UBX", {}},
        {"stq", RAW_STQ, stq_claim, stq_good, 4000, "SKYTRAQ 0x99", {}},
        {"oem4", RAW_OEM4, oem4_claim, oem4_good, 4000, "OEM4 9999", [] {
             Bytes h = oem4_claim(4000);
             h[3] = 27;  // a header length the decoders cannot read
             return h;
         }()},
        {"oem3", RAW_OEM3, oem3_claim, oem3_good, 4000, "OEM3 9999", {}},
        // a false sync and record id: the count is read from the good record's first bytes
        {"binex", RAW_BINEX, bnx_claim, bnx_good, 4000, "BINEX 0x7D", {0xE2, 0x00}},
        {"rt17", RAW_RT17, rt17_claim, rt17_good, 261, "RT17 0x40", {}},
    };
}

bool begins(const std::vector<std::string> &got, const char *desc, size_t n) {
    if (got.size() != n) return false;
    for (const std::string &g : got)
        if (g.rfind(desc, 0) != 0) return false;
    return true;
}

}  // namespace

TEST(FrameResync, FramesBehindRefusedCandidatesAreHandedOver) {
    for (const Framer &f : framers()) {
        SCOPED_TRACE(f.name);
        const Bytes good = f.good();
        {
            SCOPED_TRACE("a bad check sum: the frame its claimed length covers, then the next");
            const int t = static_cast<int>(good.size()) + 64;
            Bytes cand = cat({f.claim(t), good});
            cand.resize(static_cast<size_t>(t), 0);
            Feeder r(f);
            auto got = r.bytes(cat({cand, good}));
            EXPECT_TRUE(begins(got, f.desc, 2)) << testing::PrintToString(got);
        }
        {
            SCOPED_TRACE("a candidate of the longest length still open at the end of the file");
            Feeder r(f);
            auto got = r.file(cat({f.claim(f.longest), good}));
            EXPECT_TRUE(begins(got, f.desc, 1)) << testing::PrintToString(got);
        }
        {
            SCOPED_TRACE("the same in the byte form: nothing before the end, then held");
            Feeder r(f);
            auto got = r.bytes(cat({f.claim(f.longest), good}));
            EXPECT_TRUE(got.empty()) << testing::PrintToString(got);
        }
        if (!f.bad_head.empty()) {
            SCOPED_TRACE("a head the format refuses (reserved bits, header or record length)");
            Feeder r(f);
            auto got = r.bytes(cat({f.bad_head, good}));
            EXPECT_TRUE(begins(got, f.desc, 1)) << testing::PrintToString(got);
        }
    }
}

// RTCM 2: a message whose head announces 31 data words, the good message
// right behind its head (the parity chain runs on), then words whose parity
// fails; and the same head left open at the end of the file.
TEST(FrameResync, Rtcm2MessageBehindARefusedOne) {
    rxfix::Rtcm2Writer head_writer;
    Bytes d(31 * 3, 0);
    Bytes claim = head_writer.message(9, 0, 100, 0, d, 31 * 24);
    claim.resize(10);  // its two header words
    rxfix::Rtcm2Writer w;
    w.set_last(static_cast<uint32_t>(((claim[9] >> 4) & 1) << 1 | ((claim[9] >> 5) & 1)));
    Bytes text;
    for (char c : std::string("RESYNC")) text.push_back(static_cast<uint8_t>(c));
    Bytes good = w.message(16, 0, 100, 1, text, 48);
    const Bytes garbage(40, 0x7F);  // words of ones: their parity fails
    auto run = [](const Bytes &b, bool file) {
        auto r = std::make_unique<rtcm_t>();
        init_rtcm(r.get());
        r->describe = 1;
        std::vector<std::string> out;
        auto take = [&] {
            if (r->msg_desc[0]) out.push_back(r->msg_desc);
            r->msg_desc[0] = '\0';
        };
        if (!file) {
            for (uint8_t x : b) {
                input_rtcm2(r.get(), x);
                take();
            }
        } else {
            FILE *fp = std::tmpfile();
            std::fwrite(b.data(), 1, b.size(), fp);
            std::rewind(fp);
            for (int guard = 0; guard < 1000; guard++) {
                int ret = input_rtcm2f(r.get(), fp);
                take();
                if (ret == -2) break;
            }
            std::fclose(fp);
        }
        free_rtcm(r.get());
        return out;
    };
    auto is_text = [](const std::vector<std::string> &got) {
        return got.size() == 1 && got[0].rfind("RTCM 16", 0) == 0;
    };
    {
        SCOPED_TRACE("parity fails inside the announced words");
        auto got = run(cat({claim, good, garbage}), false);
        EXPECT_TRUE(is_text(got)) << testing::PrintToString(got);
    }
    {
        SCOPED_TRACE("the announced words cut by the end of the file");
        auto got = run(cat({claim, good}), true);
        EXPECT_TRUE(is_text(got)) << testing::PrintToString(got);
    }
}
