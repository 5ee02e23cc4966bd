// RTCM 3 SSR encoders in both framings: header and blocks read back by an
// independent reader from the public layouts, and round trips through the
// library's decoder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rtcm_fixture_support.h"
#include "rtcm_msm_reader.h"

using fixture::Codec;
using namespace felmar;

namespace {

// The caller names the kind, since the reader does not derive it from the message number. A wrong
// kind shifts the reads that follow, which the length check at the end of read_ssr is there to
// catch.
enum Kind { ORBIT = 1, CLOCK, CBIAS, COMBINED, URA, HRCLOCK, PBIAS };

// std stays at -1 when the framing sends no deviation. The field is read as 17 unsigned bits, so
// -1 cannot come from a message.
struct Bias {
    int mode;
    int64_t value, std = -1;
};
// Fields hold the raw integers of the message, before scaling, so tests compare exact bit content.
// Looking up an absent key with [] yields 0, not an error.
struct Sat {
    int id = 0;
    std::map<std::string, int64_t> f;
    std::vector<Bias> biases;
};
struct Ssr {
    int type = 0, subtype = 0, version = 0, kind = 0;
    int64_t epoch = 0;
    int udi = 0, mm = 0, refd = 0, iod = 0, provider = 0, solution = 0, nsat = 0;
    std::vector<Sat> sats;
    // Set in the last step of read_ssr, so an early return leaves it false beside partly filled
    // fields.
    bool ok = false;
};

// Reader for one system's message: id, IODE and IOD CRC widths are given by
// the caller from the public tables.
Ssr read_ssr(const std::vector<uint8_t> &fr, int kind, int np, int ni, int nj, bool glo_rtcm = false,
             bool qzs_rtcm = false) {
    Ssr m;
    int len = msmread::checked_body(fr);
    if (len < 0) return m;
    msmread::Bits b(fr);
    b.seek(24);
    m.type = static_cast<int>(b.u(12));
    const bool igs = m.type == 4076;
    const bool orbit = kind == ORBIT || kind == COMBINED;
    if (igs) {
        m.version = static_cast<int>(b.u(3));
        m.subtype = static_cast<int>(b.u(8));
    }
    // GLONASS in RTCM framing sends seconds of the day, which fit 17 bits; the 20-bit form holds
    // seconds of the week, up to 604799.
    m.epoch = static_cast<int64_t>(b.u(glo_rtcm ? 17 : 20));
    m.udi = static_cast<int>(b.u(4));
    m.mm = static_cast<int>(b.u(1));
    // This bit sits before the IOD in RTCM framing but after the solution id in 4076, hence two
    // reads that exclude each other. Taken at the wrong place it would shift IOD, provider and
    // solution by one bit.
    if (!igs && orbit) m.refd = static_cast<int>(b.u(1));
    m.iod = static_cast<int>(b.u(4));
    m.provider = static_cast<int>(b.u(16));
    m.solution = static_cast<int>(b.u(4));
    if (igs && orbit) m.refd = static_cast<int>(b.u(1));
    if (kind == PBIAS) b.u(2);
    m.nsat = static_cast<int>(b.u(qzs_rtcm ? 4 : 6));
    for (int s = 0; s < m.nsat; s++) {
        Sat x;
        x.id = static_cast<int>(b.u(np));
        if (orbit) {
            x.f["iode"] = static_cast<int64_t>(b.u(ni));
            x.f["iodcrc"] = nj ? static_cast<int64_t>(b.u(nj)) : 0;
            // The list order is the transmission order, so it matters as much as the widths, 121
            // bits in total.
            for (auto [k, w] : {std::pair{"r", 22}, {"a", 20}, {"c", 20}, {"dr", 21}, {"da", 19}, {"dc", 19}})
                x.f[k] = b.s(w);
        }
        if (kind == CLOCK || kind == COMBINED)
            for (auto [k, w] : {std::pair{"c0", 22}, {"c1", 21}, {"c2", 27}}) x.f[k] = b.s(w);
        if (kind == URA) x.f["ura"] = static_cast<int64_t>(b.u(6));
        if (kind == HRCLOCK) x.f["hr"] = b.s(22);
        if (kind == CBIAS || kind == PBIAS) {
            int nb = static_cast<int>(b.u(5));
            if (kind == PBIAS) {
                x.f["yaw"] = static_cast<int64_t>(b.u(9));
                x.f["yawrate"] = b.s(8);
            }
            for (int k = 0; k < nb; k++) {
                Bias bi;
                bi.mode = static_cast<int>(b.u(5));
                if (kind == CBIAS) {
                    bi.value = b.s(14);
                } else {
                    // Returning here leaves ok false, so a nonzero indicator fails the caller's
                    // assertion on ok.
                    if (b.u(7)) return m;  // indicators and counter are 0
                    bi.value = b.s(20);
                    if (!igs) bi.std = static_cast<int64_t>(b.u(17));
                }
                x.biases.push_back(bi);
            }
        }
        m.sats.push_back(x);
    }
    // The bit position, rounded up to whole bytes, must land exactly on the end of the body. An
    // empty 1060 stops at bit 92, which is 12 bytes and matches 3 + 9.
    m.ok = (b.pos() + 7) / 8 == 3 + len;
    return m;
}

// 10:00:00 UTC becomes 10:00:18 GPS time on a Wednesday, second 295218 of the GPS week.
gtime_t epoch_time() { return utc2gpst(epoch2time(std::array<double, 6>{2024, 3, 13, 10, 0, 0}.data())); }

// Copies the finished frame out of the codec's buffer, so it survives the next encoding call. The
// result is empty if gen_rtcm3 reports 0.
std::vector<uint8_t> frame(rtcm_t *r, int type, int subtype = 0, int sync = 0) {
    if (!gen_rtcm3(r, type, subtype, sync)) return {};
    return {r->frame_buf, r->frame_buf + r->frame_bytes};
}

class SsrEncode : public ::testing::Test {
protected:
    void SetUp() override {
        for (int s = 0; s < MAXSAT_CODEC; s++) enc->ssr[s] = ssr_t{};
        enc->time = epoch_time();
    }
    // Fills orbit, clock, high-rate clock and URA values and returns the record by reference, so a
    // test can override fields or add biases. A repeated call resets these values but leaves
    // biases and yaw as they were.
    ssr_t &flag(int sys, int prn, double udi = 5.0, int iod = 3) {
        ssr_t &s = enc->ssr[satno(sys, prn) - 1];
        s.update = 1;
        for (int k = 0; k < NSSR_KIND; k++) {
            s.udi[k] = udi;
            s.iod[k] = iod;
        }
        s.iode = 71;
        s.iodcrc = 0x123456;
        s.refd = 1;
        s.orbit[0] = 0.1234;
        s.orbit[1] = -0.5678;
        s.orbit[2] = 0.0424;
        s.orbit_rate[0] = 1.5e-4;
        s.orbit_rate[1] = -2.4e-5;
        s.orbit_rate[2] = 8e-6;
        s.clock[0] = -1.2345;
        s.clock[1] = 3.1e-4;
        s.clock[2] = 4e-8;
        s.hr_clock = 0.0211;
        s.ura = 17;
        return s;
    }
    Codec enc, dec;
};

// With no satellite flagged the encoder still yields a valid frame. The second part walks the
// 4-bit interval code, which picks the first standard interval not shorter than the requested one:
// 6 s goes to 10 s, code 3, and 7201 s to 10800 s, code 15.
TEST_F(SsrEncode, EmptyMessageAndUpdateIntervalCodes) {
    auto m = read_ssr(frame(enc.get(), 1060), COMBINED, 6, 8, 0);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.type, 1060);
    EXPECT_EQ(m.nsat, 0);
    EXPECT_EQ(m.udi, 0);
    EXPECT_EQ(m.iod, 0);
    int week;
    EXPECT_EQ(m.epoch, std::llround(time2gpst(epoch_time(), &week)) % 604800);
    struct Case {
        double udi;
        int code;
    } cases[] = {{0, 0}, {1, 0}, {5, 2}, {6, 3}, {60, 6}, {7200, 14}, {7201, 15}, {10800, 15}};
    for (const Case &c : cases) {
        flag(SYS_GPS, 4, c.udi, 9);
        auto r = read_ssr(frame(enc.get(), 1058, 0, 1), CLOCK, 6, 8, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.udi, c.code) << c.udi;
        EXPECT_EQ(r.iod, 9);
        EXPECT_EQ(r.mm, 1);
        // Both terms are read unsigned, so a zero sum proves that both are zero.
        EXPECT_EQ(r.provider + r.solution, 0);
    }
}

// Satellite ids, IODE widths and framings per system.
TEST_F(SsrEncode, IdOffsetsAndIodeWidths) {
    flag(SYS_BDS, 7);
    // An IODE of 300 needs 9 bits. It passes whole in the 9-bit SBAS field, while 8-bit fields
    // keep the low byte, 300 - 256 = 44.
    flag(SYS_SBS, 133).iode = 300;
    flag(SYS_GLO, 9).iode = 300;
    struct Case {
        int type, subtype, kind, np, ni, nj, id;
        int64_t iode;
        bool glo = false, qzs = false;
    } cases[] = {
        {1258, 0, ORBIT, 6, 10, 24, 6, 71},      {1261, 0, COMBINED, 6, 10, 24, 6, 71},
        {1260, 0, CBIAS, 6, 0, 0, 6, 0},         {4076, 101, ORBIT, 6, 8, 0, 7, 71},
        {4076, 105, CBIAS, 6, 0, 0, 7, 0},       {1252, 0, ORBIT, 6, 9, 24, 13, 300},
        {1257, 0, HRCLOCK, 6, 0, 0, 13, 0},      {4076, 121, ORBIT, 6, 8, 0, 14, 44},
        {1063, 0, ORBIT, 5, 8, 0, 9, 44, true, false}, {4076, 41, ORBIT, 6, 8, 0, 9, 44, false, false},
    };
    // The expected ids show the offset per framing: BDS 7 is sent as 6 in the RTCM messages and as
    // 7 in 4076, SBAS 133 as 13 and 14, GLONASS 9 unchanged.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subtype));
        auto m = read_ssr(frame(enc.get(), c.type, c.subtype), c.kind, c.np, c.ni, c.nj, c.glo, c.qzs);
        ASSERT_TRUE(m.ok);
        if (c.subtype) {
            EXPECT_EQ(m.version, 1);
            EXPECT_EQ(m.subtype, c.subtype);
        }
        ASSERT_EQ(m.nsat, 1);
        EXPECT_EQ(m.sats[0].id, c.id);
        if (c.kind == ORBIT || c.kind == COMBINED) {
            EXPECT_EQ(m.sats[0].f["iode"], c.iode);
            EXPECT_EQ(m.sats[0].f["iodcrc"], c.nj ? 0x123456 : 0);
            EXPECT_EQ(m.refd, 1);
            EXPECT_EQ(m.sats[0].f["r"], 1234);
            EXPECT_EQ(m.sats[0].f["a"], -1419);  // -1419.5 rounds up
        }
    }
    // GLONASS epochs: Moscow time of day in RTCM framing, GPS time of week in 4076
    int week;
    auto rt = read_ssr(frame(enc.get(), 1063), ORBIT, 5, 8, 0, true);
    auto ig = read_ssr(frame(enc.get(), 4076, 41), ORBIT, 6, 8, 0);
    // 10:00 UTC is 13:00 in Moscow, and this form leaves out the 18 leap seconds that the 4076
    // epoch includes.
    EXPECT_EQ(rt.epoch, 13 * 3600);
    EXPECT_EQ(ig.epoch, std::llround(time2gpst(epoch_time(), &week)));
    // QZSS carries no satellite numbers here: an empty message with its 4-bit count
    for (int type : {1246, 1251}) {
        auto q = read_ssr(frame(enc.get(), type), type == 1246 ? ORBIT : HRCLOCK, 4, 8, 0, false, true);
        ASSERT_TRUE(q.ok) << type;
        EXPECT_EQ(q.nsat, 0);
    }
    // no message number for these
    EXPECT_EQ(encode_ssr7(enc.get(), SYS_GLO, 0, 0), 0);
    EXPECT_EQ(encode_ssr7(enc.get(), SYS_SBS, 0, 0), 0);
    EXPECT_EQ(encode_ssr1(enc.get(), SYS_IRN, 0, 0), 0);
    EXPECT_EQ(gen_rtcm3(enc.get(), 4076, 141, 0), 0);
}

// A bias of exactly zero counts as absent, so 1C drops out of the code biases, and a signal
// without a mode number for its system is left out. The 2W phase bias is still sent although its
// deviation is zero.
TEST_F(SsrEncode, BiasesSkipZeroAndMatchTheFramings) {
    ssr_t &s = flag(SYS_GPS, 12);
    s.code_bias[obs2code("2W") - 1] = 0.123f;
    s.code_bias[obs2code("1C") - 1] = 0.0f;
    s.code_bias[obs2code("5Q") - 1] = -1.5f;
    s.code_bias[obs2code("5X") - 1] = 0.7f;  // no GPS mode
    s.phase_bias[obs2code("1C") - 1] = 0.0123;
    s.phase_bias[obs2code("2W") - 1] = -0.0456;
    s.phase_bias_std[obs2code("1C") - 1] = 0.0021f;
    s.yaw = 90.0;
    s.yaw_rate = -0.05;
    ssr_t &c = flag(SYS_BDS, 20);
    c.code_bias[obs2code("5X") - 1] = 0.4f;  // not in the BDS table
    c.code_bias[obs2code("7I") - 1] = 0.2f;

    auto cb = read_ssr(frame(enc.get(), 1059), CBIAS, 6, 0, 0);
    ASSERT_TRUE(cb.ok);
    ASSERT_EQ(cb.nsat, 1);
    ASSERT_EQ(cb.sats[0].biases.size(), 2u);
    EXPECT_EQ(cb.sats[0].biases[0].mode, 11);
    // 0.123 m in steps of 0.01 m is 12.3, sent as 12, which is why the decoder returns 0.12 below.
    EXPECT_EQ(cb.sats[0].biases[0].value, 12);
    EXPECT_EQ(cb.sats[0].biases[1].mode, 15);
    EXPECT_EQ(cb.sats[0].biases[1].value, -150);
    auto bc = read_ssr(frame(enc.get(), 1260), CBIAS, 6, 0, 0);
    ASSERT_TRUE(bc.ok);
    ASSERT_EQ(bc.sats.at(0).biases.size(), 1u);
    EXPECT_EQ(bc.sats[0].biases[0].mode, 6);

    ASSERT_EQ(fixture::feed_last(dec.get(), frame(enc.get(), 1059)), 20);
    // This refers to the record inside dec, so it follows the reset and the later decodes in the
    // loop below.
    const ssr_t &d = dec->ssr[satno(SYS_GPS, 12) - 1];
    EXPECT_NEAR(d.code_bias[obs2code("2W") - 1], 0.12, 1e-6);
    EXPECT_NEAR(d.code_bias[obs2code("5Q") - 1], -1.5, 1e-6);

    for (int sub : {0, 26}) {
        SCOPED_TRACE(sub);
        auto f = frame(enc.get(), sub ? 4076 : 11, sub);
        auto pb = read_ssr(f, PBIAS, 6, 0, 0);
        ASSERT_TRUE(pb.ok);
        ASSERT_EQ(pb.sats.at(0).biases.size(), 2u);
        // 6 id + 5 count + 17 yaw bits, then 49 or 32 bits per bias
        const int hbits = sub ? 24 + 12 + 3 + 8 + 20 + 4 + 1 + 4 + 16 + 4 + 2 + 6 : 24 + 12 + 20 + 4 + 1 + 4 + 16 + 4 + 2 + 6;
        // hbits includes the 24-bit frame header, taken off here. The own framing needs 69 + 28 +
        // 98 = 195 bits, 25 bytes; the 4076 one 80 + 28 + 64 = 172 bits, 22 bytes.
        EXPECT_EQ(msmread::body_length(f), (hbits - 24 + 28 + 2 * (sub ? 32 : 49) + 7) / 8);
        // Yaw is sent in 1/256 semicircle, so 90 degrees is 128. The rate uses 1/8192 semicircle
        // per second: -0.05 / 180 * 8192 is about -2.28, sent as -2.
        EXPECT_EQ(pb.sats[0].f["yaw"], 128);
        EXPECT_EQ(pb.sats[0].f["yawrate"], -2);
        EXPECT_EQ(pb.sats[0].biases[0].mode, 0);
        EXPECT_EQ(pb.sats[0].biases[0].value, 123);
        EXPECT_EQ(pb.sats[0].biases[0].std, sub ? -1 : 21);
        EXPECT_EQ(pb.sats[0].biases[1].value, -456);
        // Without this reset, values decoded from the first framing could satisfy the checks for
        // the second.
        dec->ssr[satno(SYS_GPS, 12) - 1] = ssr_t{};
        ASSERT_EQ(fixture::feed_last(dec.get(), f), 20);
        EXPECT_NEAR(d.phase_bias[obs2code("2W") - 1], -0.0456, 1e-9);
        EXPECT_NEAR(d.yaw, 90.0, 1e-9);
    }
}

// Tolerances are half a transmission step, for example 2e-4 m for the 0.4 mm step of orbit[1] and
// 1e-8 for the 2e-8 step of clock[2]. Tighter limits would fail on plain rounding.
TEST_F(SsrEncode, OrbitClockUraRoundTripBothFramings) {
    flag(SYS_GPS, 3);
    flag(SYS_GPS, 30).clock[0] = 2.5;
    flag(SYS_GAL, 11);
    struct Case {
        int type, subtype, sys, kind;
    } cases[] = {{1057, 0, SYS_GPS, ORBIT},   {1058, 0, SYS_GPS, CLOCK},   {1060, 0, SYS_GPS, COMBINED},
                 {1061, 0, SYS_GPS, URA},     {1062, 0, SYS_GPS, HRCLOCK}, {1243, 0, SYS_GAL, COMBINED},
                 {4076, 21, SYS_GPS, ORBIT},  {4076, 22, SYS_GPS, CLOCK},  {4076, 23, SYS_GPS, COMBINED},
                 {4076, 24, SYS_GPS, HRCLOCK}, {4076, 27, SYS_GPS, URA},   {4076, 63, SYS_GAL, COMBINED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subtype));
        for (int s = 0; s < MAXSAT_CODEC; s++) dec->ssr[s] = ssr_t{};
        int r = fixture::feed_last(dec.get(), frame(enc.get(), c.type, c.subtype));
        ASSERT_EQ(r, 10);
        for (int prn : c.sys == SYS_GPS ? std::vector<int>{3, 30} : std::vector<int>{11}) {
            const ssr_t &e = enc->ssr[satno(c.sys, prn) - 1];
            const ssr_t &d = dec->ssr[satno(c.sys, prn) - 1];
            if (c.kind == ORBIT || c.kind == COMBINED) {
                EXPECT_EQ(d.iode, e.iode);
                EXPECT_NEAR(d.orbit[0], e.orbit[0], 5e-5);
                EXPECT_NEAR(d.orbit[1], e.orbit[1], 2e-4);
                EXPECT_NEAR(d.orbit_rate[1], e.orbit_rate[1], 2e-6);
                EXPECT_EQ(d.udi[0], 5.0);
                EXPECT_EQ(d.iod[0], 3);
            }
            if (c.kind == CLOCK || c.kind == COMBINED) {
                EXPECT_NEAR(d.clock[0], e.clock[0], 5e-5);
                EXPECT_NEAR(d.clock[1], e.clock[1], 5e-7);
                EXPECT_NEAR(d.clock[2], e.clock[2], 1e-8);
            }
            if (c.kind == URA) {
                EXPECT_EQ(d.ura, 17);
            }
            if (c.kind == HRCLOCK) {
                EXPECT_NEAR(d.hr_clock, 0.0211, 5e-5);
            }
        }
    }
}

// Biases of every GPS satellite on every signal exceed the largest frame:
// whole satellites are left out and the frame stays valid.
TEST_F(SsrEncode, ManyBiasesStayInsideTheFrame) {
    const char *codes[] = {"1C", "1P", "1W", "1S", "1L", "2C", "2D", "2S", "2L", "2X", "2P", "2W", "5I", "5Q"};
    for (int prn = 1; prn <= 32; prn++) {
        ssr_t &s = flag(SYS_GPS, prn);
        for (const char *c : codes) {
            s.code_bias[obs2code(c) - 1] = 0.01f * prn;
            s.phase_bias[obs2code(c) - 1] = 0.001 * prn;
            s.phase_bias_std[obs2code(c) - 1] = 0.001f;
        }
    }
    for (int type : {1059, 11}) {
        SCOPED_TRACE(type);
        auto f = frame(enc.get(), type);
        ASSERT_FALSE(f.empty());
        auto m = read_ssr(f, type == 11 ? PBIAS : CBIAS, 6, 0, 0);
        ASSERT_TRUE(m.ok);
        // A code bias satellite takes 6 + 5 + 14 * 19 = 277 bits, a phase bias one 28 + 14 * 49 =
        // 714.
        const int per_sat = type == 11 ? 28 + 14 * 49 : 11 + 14 * 19;
        const int head = type == 11 ? 69 : 67;
        // 8208 bits are 1026 bytes, the 3-byte header plus the largest body of 1023. What remains
        // holds 29 code bias satellites (8117 / 277) or 11 phase bias ones (8115 / 714).
        EXPECT_EQ(m.nsat, (8208 - 24 - head) / per_sat);
        EXPECT_LT(m.nsat, 32);
        // Satellites are written in PRN order from 1, so the last id equals the count and the
        // highest PRNs are the ones dropped.
        EXPECT_EQ(m.sats.back().id, m.nsat);
        EXPECT_LE(f.size(), 1029u);
        EXPECT_GT(fixture::feed_last(dec.get(), f), 0);
    }
}

}  // namespace
