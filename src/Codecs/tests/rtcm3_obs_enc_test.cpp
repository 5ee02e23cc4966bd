// RTCM 3 legacy observation encoders (1001-1004, 1009-1012): fields read back
// by an independent reader built from the public block layouts, and round
// trips through the library's decoder.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "rtcm_fixture_support.h"
#include "rtcm_msm_reader.h"

using fixture::Codec;
using namespace felmar;

namespace {

constexpr double CL = 299792458.0;
// Wavelengths of about 0.1903 m and 0.2442 m, used to convert between metres and cycles.
constexpr double LAM1 = CL / 1.57542e9, LAM2 = CL / 1.2276e9;

// Block layouts: field name, width, signed.
struct F {
    const char *name;
    int width;
    bool sgn;
};
const std::vector<F> L1_GPS = {{"id", 6, 0}, {"code1", 1, 0}, {"pr1", 24, 0}, {"ppr1", 20, 1}, {"lock1", 7, 0}};
// GLONASS blocks add the channel and need a 25-bit range, because their ambiguity step is twice as
// long as the GPS one.
const std::vector<F> L1_GLO = {{"id", 6, 0},   {"code1", 1, 0}, {"fcn", 5, 0},
                               {"pr1", 25, 0}, {"ppr1", 20, 1}, {"lock1", 7, 0}};
const std::vector<F> L2 = {{"code2", 2, 0}, {"pr21", 14, 1}, {"ppr2", 20, 1}, {"lock2", 7, 0}};

// Puts together the block of one message type from its kind, 1 to 4. Even kinds add ambiguity and
// signal strength, kinds 3 and 4 add the second band. The order of insertion is the order of the
// bits: a 1004 block is 58 + 16 + 43 + 8 = 125 bits, a 1001 block just 58.
std::vector<F> layout(int type) {
    const bool glo = type >= 1009;
    const int kind = glo ? type - 1008 : type - 1000;
    std::vector<F> l = glo ? L1_GLO : L1_GPS;
    if (kind % 2 == 0) l.insert(l.end(), {{"amb", glo ? 7 : 8, 0}, {"cnr1", 8, 0}});
    if (kind >= 3) l.insert(l.end(), L2.begin(), L2.end());
    if (kind == 4) l.push_back({"cnr2", 8, 0});
    return l;
}

struct Legacy {
    int type = 0, staid = 0, sync = 0, nsat = 0, smooth = 0, smint = 0;
    int64_t epoch = 0;
    // One map per satellite, keyed by field name. Reading a name that the message type lacks, or a
    // misspelt one, inserts it and gives 0, so a check against 0 does not prove that the field
    // exists.
    std::vector<std::map<std::string, int64_t>> sats;
    bool ok = false;
};

// Reads a frame without using the library's decoder. If the frame check fails, the result comes
// back with ok false and no satellites, so tests assert ok before they look at the fields.
Legacy read_legacy(const std::vector<uint8_t> &f) {
    Legacy m;
    int len = msmread::checked_body(f);
    if (len < 0) return m;
    msmread::Bits b(f);
    // Skips the 3 bytes of frame header; the message type is the first field of the body.
    b.seek(24);
    m.type = static_cast<int>(b.u(12));
    m.staid = static_cast<int>(b.u(12));
    // GLONASS sends the time of day in 27 bits, GPS the time of week in 30, so every later field
    // depends on this choice.
    m.epoch = static_cast<int64_t>(b.u(m.type >= 1009 ? 27 : 30));
    m.sync = static_cast<int>(b.u(1));
    m.nsat = static_cast<int>(b.u(5));
    m.smooth = static_cast<int>(b.u(1));
    m.smint = static_cast<int>(b.u(3));
    const auto l = layout(m.type);
    // The count comes from the header. If the encoder wrote more or fewer blocks than it
    // announced, the final position misses the end of the body and ok stays false.
    for (int s = 0; s < m.nsat; s++) {
        std::map<std::string, int64_t> v;
        for (const F &x : l) v[x.name] = x.sgn ? b.s(x.width) : static_cast<int64_t>(b.u(x.width));
        m.sats.push_back(v);
    }
    // the body ends with the last block, padded to a byte
    m.ok = (b.pos() + 7) / 8 == 3 + len;
    return m;
}

// 10:00:00 UTC is 10:00:18 GPS time, second 295218 of the week. The temporary array lives until
// the end of the full expression, so its pointer stays valid during the conversion.
gtime_t epoch_time() { return utc2gpst(epoch2time(std::array<double, 6>{2024, 3, 13, 10, 0, 0}.data())); }

struct Rec {
    int sys, prn;
    // An empty string, not a null pointer, stands for a missing code.
    const char *c1, *c2;
    double P1, L1, P2, L2, snr1, snr2;
    int lli1 = 0, lli2 = 0;
};

// Replaces the codec's epoch with the given records. The lock history is left alone, so loading
// and encoding again at a later time lets the lock times grow. The longest list used here has 96
// records, a full store.
void load(rtcm_t *r, const std::vector<Rec> &recs, gtime_t t) {
    r->time = t;
    r->station_id = 1234;
    r->obs.n = 0;
    for (const Rec &x : recs) {
        obsd_t &d = r->obs.data[r->obs.n++];
        // Clears what an earlier load left in this record, including the slots that are not set
        // below.
        d = obsd_t{};
        d.time = t;
        d.sat = static_cast<uint8_t>(satno(x.sys, x.prn));
        d.code[0] = x.c1[0] ? obs2code(x.c1) : 0;
        d.code[1] = x.c2[0] ? obs2code(x.c2) : 0;
        d.range[0] = x.P1;
        d.range[1] = x.P2;
        d.phase[0] = x.L1;
        d.phase[1] = x.L2;
        // Rounding is needed because a value such as 45.3 has no exact binary form and could be
        // cut to 45299.
        d.snr[0] = static_cast<uint16_t>(std::lround(x.snr1 * 1000));
        d.snr[1] = static_cast<uint16_t>(std::lround(x.snr2 * 1000));
        d.lli[0] = static_cast<uint8_t>(x.lli1);
        d.lli[1] = static_cast<uint8_t>(x.lli2);
    }
}

// Encodes the loaded epoch and copies the frame out of the codec's buffer, so a later encode
// cannot change it. An empty vector means the encoder produced nothing.
std::vector<uint8_t> frame(rtcm_t *r, int type, int sync = 0) {
    if (!gen_rtcm3(r, type, 0, sync)) return {};
    return {r->frame_buf, r->frame_buf + r->frame_bytes};
}

// P1 = 21 000 000 m reconstructs exactly: ambiguity 70, 726 397 units.
constexpr double P1 = 21000000.0;

class LegacyEncode : public ::testing::Test {
protected:
    // Settings are shared by the whole test binary, so they are dropped before and after each
    // test. The two codecs are new for each test, which gives each one an empty lock history.
    void SetUp() override { drop_settings(); }
    void TearDown() override { drop_settings(); }
    Codec enc, dec;
};

TEST_F(LegacyEncode, WorkedGpsFieldsIn1004) {
    // The phases are offset from the range by whole cycles, -10 on the first band and +20 on the
    // second, so the expected phase fields follow from the offsets alone.
    load(enc.get(), {{SYS_GPS, 5, "1C", "2W", P1, P1 / LAM1 - 10.0, P1 + 2.5, P1 / LAM2 + 20.0, 45.3, 38.0},
                     {SYS_SBS, 124, "1M", "2D", P1 + 1.0, 0, 0, 0, 40.0, 0}},
         epoch_time());
    auto m = read_legacy(frame(enc.get(), 1004, 1));
    ASSERT_TRUE(m.ok);
    int week;
    EXPECT_EQ(m.epoch, std::llround(time2gpst(epoch_time(), &week) * 1000));
    EXPECT_EQ(m.staid, 1234);
    EXPECT_EQ(m.sync, 1);
    EXPECT_EQ(m.smooth + m.smint, 0);
    ASSERT_EQ(m.nsat, 2);
    auto &a = m.sats[0];
    EXPECT_EQ(a["id"], 5);
    EXPECT_EQ(a["amb"], 70);
    EXPECT_EQ(a["pr1"], 726397);
    EXPECT_EQ(a["code1"], 0);
    EXPECT_EQ(a["code2"], 3);
    // -10 cycles x 0.1903 m / 0.0005 m gives -3806 after rounding.
    EXPECT_EQ(a["ppr1"], std::llround(-10.0 * LAM1 / 0.0005));
    // 2.5 m in steps of 0.02 m.
    EXPECT_EQ(a["pr21"], 125);
    EXPECT_EQ(a["ppr2"], std::llround(20.0 * LAM2 / 0.0005));
    EXPECT_EQ(a["cnr1"], 181);  // 45.3 / 0.25 rounded
    EXPECT_EQ(a["cnr2"], 152);
    EXPECT_EQ(a["lock1"], 0);
    auto &s = m.sats[1];
    EXPECT_EQ(s["id"], 44);  // SBAS PRN 124
    EXPECT_EQ(s["code1"], 0);  // 1M
    EXPECT_EQ(s["code2"], 2);  // 2D
    // The record has no phase and no second range, so these fields carry their invalid marks, the
    // lowest values of 20 and 14 signed bits: -2^19 and -2^13.
    EXPECT_EQ(s["ppr1"], -524288);
    EXPECT_EQ(s["pr21"], -8192);
    EXPECT_EQ(s["ppr2"], -524288);
}

TEST_F(LegacyEncode, PhaseFoldingAndPr21Limit) {
    struct Case {
        double cycles, folded;
    } fold[] = {{800, -700}, {-800, 700}, {-750, -750}, {750, -750}, {0.25, 0.25}};
    // The phase offset is folded by 1500 cycles into the range from -750 up to but not including
    // 750. So 800 becomes -700, and 750 becomes -750 while -750 stays.
    for (const Case &c : fold) {
        load(enc.get(), {{SYS_GPS, 5, "1C", "2W", P1, P1 / LAM1 + c.cycles, 0, 0, 40, 0}}, epoch_time());
        auto m = read_legacy(frame(enc.get(), 1002));
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.sats.at(0)["ppr1"], std::llround(c.folded * LAM1 / 0.0005)) << c.cycles;
    }
    struct Pr {
        double d;
        int64_t field;
    } prs[] = {{163.83, -8192}, {163.82, 8191}, {-163.82, -8191}, {-163.83, -8192}};
    // 163.82 m is 8191 steps of 0.02 m, the largest that fits. At 163.83 m the field must turn
    // invalid in both directions, since -8192 is itself the invalid mark.
    for (const Pr &p : prs) {
        load(enc.get(), {{SYS_GPS, 5, "1C", "2W", P1, 0, P1 + p.d, 0, 40, 0}}, epoch_time());
        auto m = read_legacy(frame(enc.get(), 1003));
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.sats.at(0)["pr21"], p.field) << p.d;
    }
}

TEST_F(LegacyEncode, MissingL1CodeKeepsLockAndCnr) {
    load(enc.get(), {{SYS_GPS, 9, "", "2W", P1, P1 / LAM1, P1 + 1, P1 / LAM2, 42.0, 30.0}}, epoch_time());
    // This frame is thrown away; it is encoded to start the lock times, which read 10 s in the
    // next one.
    frame(enc.get(), 1004);
    load(enc.get(), {{SYS_GPS, 9, "", "2W", P1, P1 / LAM1, P1 + 1, P1 / LAM2, 42.0, 30.0}},
         timeadd(epoch_time(), 10));
    auto m = read_legacy(frame(enc.get(), 1004));
    ASSERT_TRUE(m.ok);
    auto &a = m.sats.at(0);
    EXPECT_EQ(a["pr1"], 0);
    EXPECT_EQ(a["amb"], 0);
    EXPECT_EQ(a["ppr1"], -524288);
    // The second-band range and phase are sent relative to the first-band range. Without that
    // range they are invalid, although their own inputs are present.
    EXPECT_EQ(a["pr21"], -8192);
    EXPECT_EQ(a["ppr2"], -524288);
    EXPECT_EQ(a["lock1"], 10);
    EXPECT_EQ(a["lock2"], 10);
    EXPECT_EQ(a["cnr1"], 168);
    EXPECT_EQ(a["cnr2"], 120);
}

TEST_F(LegacyEncode, LockIndicatorsAndSlipRestart) {
    const gtime_t t0 = epoch_time();
    struct Case {
        double t;
        int lli1, lock1, lock2;
    } cases[] = {{0, 0, 0, 0},    {20, 0, 20, 20},      {100, 0, 55, 55}, {936, 0, 126, 126},
                 {937, 0, 127, 127}, {5000, 0, 127, 127}, {5010, 1, 0, 127}, {5060, 0, 37, 127}};
    for (const Case &c : cases) {
        Rec r{SYS_GPS, 3, "1C", "2W", P1, P1 / LAM1, P1 + 1, P1 / LAM2, 40, 40, c.lli1, 0};
        load(enc.get(), {r}, timeadd(t0, c.t));
        auto m = read_legacy(frame(enc.get(), 1003));
        ASSERT_TRUE(m.ok);
        EXPECT_EQ(m.sats.at(0)["lock1"], c.lock1) << c.t;
        EXPECT_EQ(m.sats.at(0)["lock2"], c.lock2) << c.t;
    }
}

// More satellites than the 5-bit count holds: the first 31 are sent and the
// frame still matches its count.
TEST_F(LegacyEncode, MoreThan31SatellitesAreCapped) {
    std::vector<Rec> recs;
    for (int prn = 1; prn <= 32; prn++) recs.push_back({SYS_GPS, prn, "1C", "2W", P1 + prn, 0, 0, 0, 40, 0});
    for (int prn = 120; prn <= 127; prn++) recs.push_back({SYS_SBS, prn, "1C", "", P1 + prn, 0, 0, 0, 40, 0});
    load(enc.get(), recs, epoch_time());
    for (int type : {1001, 1002, 1003, 1004}) {
        auto f = frame(enc.get(), type);
        auto m = read_legacy(f);
        ASSERT_TRUE(m.ok) << type;
        ASSERT_EQ(m.nsat, 31) << type;
        // Satellites are taken in store order, so PRN 32 and the SBAS ones fall away.
        for (int s = 0; s < 31; s++) EXPECT_EQ(m.sats[s]["id"], s + 1);
        // Types 1001 and 1003 carry no ambiguity field for rebuilding the full range, so the round
        // trip uses the other two.
        if (type == 1002 || type == 1004) {
            ASSERT_EQ(fixture::feed_last(dec.get(), f), 1);
            EXPECT_EQ(dec->obs.n, 31);
        }
    }
    // a full store of 96 records no longer empties the message
    recs.clear();
    // PRNs 1 to 32 repeat three times to fill the store.
    for (int k = 0; k < 96; k++) recs.push_back({SYS_GPS, 1 + k % 32, "1C", "", P1, 0, 0, 0, 40, 0});
    load(enc.get(), recs, epoch_time());
    auto m = read_legacy(frame(enc.get(), 1001));
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.nsat, 31);
}

TEST_F(LegacyEncode, GlonassChannelsHeaderAndRoundTrip) {
    // This table keeps the channel plus 8, while the message field checked below holds the channel
    // plus 7: channel -4 is 4 here and 3 there.
    enc->nav.glo_fcn[2] = -4 + 8;  // R03 channel -4; R07 unknown
    const double f1 = 1602e6 - 4 * 0.5625e6, f2 = 1246e6 - 4 * 0.4375e6;
    const double P = 20500000.25;
    load(enc.get(),
         {{SYS_GLO, 3, "1C", "2P", P, (P - 3.21) * f1 / CL, P + 1.5, (P - 3.0) * f2 / CL, 44, 40},
          {SYS_GLO, 7, "1C", "2C", 21500000.0, 0, 0, 0, 39, 0},
          {SYS_GPS, 5, "1C", "2W", P1, P1 / LAM1, P1 + 2, P1 / LAM2, 45, 38}},
         epoch_time());
    for (int type : {1009, 1010, 1011, 1012}) {
        SCOPED_TRACE(type);
        auto f = frame(enc.get(), type);
        auto m = read_legacy(f);
        ASSERT_TRUE(m.ok);
        // Moscow time of day of 10:00 UTC
        EXPECT_EQ(m.epoch, 13 * 3600 * 1000);
        // One of three records is sent: R07 has no known channel, and the GPS satellite does not
        // belong in a GLONASS message.
        ASSERT_EQ(m.nsat, 1);
        auto &a = m.sats[0];
        EXPECT_EQ(a["id"], 3);
        EXPECT_EQ(a["fcn"], 3);
        EXPECT_EQ(a["code1"], 0);
        if (type >= 1011) {
            EXPECT_EQ(a["code2"], 1);
        }
        if (type == 1010 || type == 1012) {
            // The decoder was given no channel, so it has to take it from the message to rebuild
            // the phase.
            ASSERT_EQ(fixture::feed_last(dec.get(), f), 1);
            const obsd_t &d = dec->obs.data[0];
            EXPECT_EQ(d.sat, satno(SYS_GLO, 3));
            // Half of the 0.02 m range step. The phase bound below is just above half of its
            // 0.0005 m step.
            EXPECT_NEAR(d.range[0], P, 0.01);
            EXPECT_NEAR(d.phase[0] * CL / f1, P - 3.21, 0.0003);
            EXPECT_EQ(d.snr[0], 44000);
            if (type == 1012) {
                EXPECT_NEAR(d.range[1], P + 1.5, 0.0101);
                EXPECT_NEAR(d.phase[1] * CL / f2, P - 3.0, 0.0003);
            }
        }
    }
}

TEST_F(LegacyEncode, GpsRoundTripThroughTheDecoder) {
    // The two ranges fall into different ambiguities, 73 and 80 light-milliseconds, and neither is
    // a whole number of range steps above them.
    const double Pa = 22123456.78, Pb = 24000001.11;
    load(enc.get(),
         {{SYS_GPS, 5, "1C", "2W", Pa, (Pa - 3.21) / LAM1, Pa + 4.4, (Pa - 2.0) / LAM2, 45, 38},
          {SYS_GPS, 12, "1W", "2P", Pb, (Pb - 1.0) / LAM1, Pb - 2.2, (Pb + 1.0) / LAM2, 41, 33}},
         epoch_time());
    for (int type : {1002, 1004}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(fixture::feed_last(dec.get(), frame(enc.get(), type)), 1);
        ASSERT_EQ(dec->obs.n, 2);
        int week;
        EXPECT_NEAR(time2gpst(dec->obs.data[0].time, &week), time2gpst(epoch_time(), &week), 1e-6);
        // Expected phases in metres, matching the offsets of 3.21 m and 1.0 m loaded above.
        const double P[2] = {Pa, Pb}, Lm[2] = {Pa - 3.21, Pb - 1.0};
        for (int s = 0; s < 2; s++) {
            const obsd_t &d = dec->obs.data[s];
            EXPECT_NEAR(d.range[0], P[s], 0.01);
            EXPECT_NEAR(d.phase[0] * LAM1, Lm[s], 0.0003);
        }
        // The first-band code field is a single bit, so 1W cannot survive the trip and comes back
        // as 1P.
        EXPECT_EQ(dec->obs.data[1].code[0], obs2code("1P"));
        if (type == 1004) {
            EXPECT_NEAR(dec->obs.data[0].range[1], Pa + 4.4, 0.0101);
            EXPECT_NEAR(dec->obs.data[1].phase[1] * LAM2, Pb + 1.0, 0.0003);
        }
    }
}

}  // namespace
