// RTCM 3 state-space corrections: RTCM SSR, IGS SSR 4076, own phase biases
// and the IFPB subtype.
#include <gtest/gtest.h>

#include <cstring>

#include "rtcm_messages.h"

using fixture::BitWriter;
using fixture::Codec;
using namespace msgs;

namespace {

using fixture::ORBIT;
using fixture::CLOCK;
using fixture::PBIAS;
using fixture::ssr_head;

// Writes one satellite's orbit fields as raw integers, in transmission order. A crc_bits of 0
// leaves the IOD CRC out. The integers belong together with the metres in expect_orbit, so change
// both at once.
void orbit_fields(BitWriter &w, int iode_bits, int iode, int crc_bits, int iodcrc)
{
    w.u(iode_bits, iode);
    if (crc_bits) w.u(crc_bits, iodcrc);
    w.s(22, 1234).s(20, -500).s(20, 250).s(21, 1000).s(19, -250).s(19, 500);
}

void clock_fields(BitWriter &w)
{
    w.s(22, -9876).s(21, 100).s(27, 50);
}

// Steps are 0.1 mm radially and 0.4 mm for the other two axes, so 1234 becomes 0.1234 m and -500
// becomes -0.2 m. Rates use a hundredth of these steps: 1000 gives 0.001 m/s.
void expect_orbit(const ssr_t &s)
{
    EXPECT_NEAR(s.orbit[0], 0.1234, 1e-12);
    EXPECT_NEAR(s.orbit[1], -0.2, 1e-12);
    EXPECT_NEAR(s.orbit[2], 0.1, 1e-12);
    EXPECT_NEAR(s.orbit_rate[0], 0.001, 1e-12);
    EXPECT_NEAR(s.orbit_rate[1], -0.001, 1e-12);
    EXPECT_NEAR(s.orbit_rate[2], 0.002, 1e-12);
}

// Counterpart of clock_fields: -9876 * 1e-4, 100 * 1e-6 and 50 * 2e-8. The last tolerance is
// smaller because the value itself is just 1e-6.
void expect_clock(const ssr_t &s)
{
    EXPECT_NEAR(s.clock[0], -0.9876, 1e-12);
    EXPECT_NEAR(s.clock[1], 0.0001, 1e-12);
    EXPECT_NEAR(s.clock[2], 1e-6, 1e-15);
}

}  // namespace

TEST(RtcmSsr, GpsOrbitWritesItsKindOnly)
{
    Codec c;
    auto w = ssr_head(1057, 0, SYS_GPS, ORBIT, 295215, 3, 0, 7, 1, 2);
    w.u(6, 5);
    orbit_fields(w, 8, 33, 0, 0);
    // The unusable record still counts towards the two satellites in the header, and the message
    // still reports success.
    w.u(6, 40);  // PRN 40: no satellite number, skipped
    orbit_fields(w, 8, 34, 0, 0);
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 10);
    const ssr_t &s = c->ssr[4];
    EXPECT_EQ(s.update, 1);
    EXPECT_EQ(s.iod[0], 7);
    EXPECT_EQ(s.udi[0], 10.0);
    // The reference time is the epoch as sent; half of the 10 s update interval is not added.
    EXPECT_EQ(tow_of(s.t0[0]), 295215.0);
    EXPECT_EQ(s.iode, 33);
    EXPECT_EQ(s.refd, 1);
    expect_orbit(s);
    // Each kind has its own slot for iod, udi and t0: 0 orbit, 1 clock, 2 high-rate clock, 3 URA,
    // 4 code bias, 5 phase bias, 6 the IFPB subtype. An orbit message must leave the other slots
    // unset.
    for (int k = 1; k < NSSR_KIND; k++) EXPECT_EQ(s.iod[k], SSR_NONE) << k;
    EXPECT_EQ(tow_of(c->time), 295215.0);  // SSR moves the codec time
    EXPECT_EQ(c->count_rtcm3[57], 1u);
}

// Sends messages with an empty satellite list, so the result depends on the header alone. Bias
// messages report 20 and the others 10, apart from the SBAS phase bias with 10; an unknown subtype
// or a set sync flag gives 0.
TEST(RtcmSsr, ResultCodesFollowTheFlagAndKind)
{
    struct Case {
        const char *name;
        int type, subtype, sys;
        // Selects the header layout, not the message content: CLOCK also serves for code bias, URA
        // and high-rate clock, which share the plain header.
        fixture::SsrHeadKind kind;
        int sync;
        int expected;
    };
    const Case cases[] = {
        {"clock", 1058, 0, SYS_GPS, CLOCK, 0, 10},         {"clock, more to come", 1058, 0, SYS_GPS, CLOCK, 1, 0},
        {"code bias", 1059, 0, SYS_GPS, CLOCK, 0, 20},     {"URA", 1061, 0, SYS_GPS, CLOCK, 0, 10},
        {"high-rate clock", 1062, 0, SYS_GPS, CLOCK, 0, 10},
        {"IGS SBAS phase bias", 4076, 126, SYS_SBS, PBIAS, 0, 10},
        {"IGS GPS code bias", 4076, 25, SYS_GPS, CLOCK, 0, 20}, {"IGS unknown subtype", 4076, 28, SYS_GPS, CLOCK, 0, 0},
        {"own phase bias", 11, 0, SYS_GPS, PBIAS, 0, 20},  {"own phase bias, more", 14, 0, SYS_BDS, PBIAS, 1, 0},
    };
    for (const auto &tc : cases) {
        Codec c;
        auto w = ssr_head(tc.type, tc.subtype, tc.sys, tc.kind, 295215, 2, tc.sync, 3, 0, 0);
        w.zeros(16);
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), tc.expected) << tc.name;
    }
}

TEST(RtcmSsr, ClockWithMoreToComeStillWritesRecords)
{
    Codec c;
    auto w = ssr_head(1058, 0, SYS_GPS, CLOCK, 295215, 5, 1, 9, 0, 1);
    w.u(6, 12);
    clock_fields(w);
    // The 0 means that more messages of the same epoch follow, not that nothing was decoded: the
    // record is already stored at this point.
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 0);
    const ssr_t &s = c->ssr[11];
    EXPECT_EQ(s.iod[1], 9);
    EXPECT_EQ(s.udi[1], 30.0);
    EXPECT_EQ(s.iod[0], SSR_NONE);
    expect_clock(s);
}

TEST(RtcmSsr, PrnOffsetsPerSystemAndForm)
{
    struct Case {
        const char *name;
        int type, subtype, sys;
        bool combined;
        int prn_field, prn_bits, iode_bits, crc_bits;
        int sat;
    };
    const Case cases[] = {
        {"BDS orbit adds 1", 1258, 0, SYS_BDS, false, 0, 6, 10, 24, satno(SYS_BDS, 1)},
        {"BDS combined adds 0", 1261, 0, SYS_BDS, true, 1, 6, 10, 24, satno(SYS_BDS, 1)},
        {"SBAS orbit adds 120", 1252, 0, SYS_SBS, false, 0, 6, 9, 24, satno(SYS_SBS, 120)},
        {"IGS SBAS orbit adds 119", 4076, 121, SYS_SBS, false, 1, 6, 8, 0, satno(SYS_SBS, 120)},
        {"IGS BDS orbit adds 0", 4076, 101, SYS_BDS, false, 1, 6, 8, 0, satno(SYS_BDS, 1)},
        {"Galileo orbit", 1240, 0, SYS_GAL, false, 36, 6, 10, 0, satno(SYS_GAL, 36)},
        {"GLONASS orbit", 1063, 0, SYS_GLO, false, 24, 5, 8, 0, satno(SYS_GLO, 24)},
        {"IGS GLONASS combined", 4076, 43, SYS_GLO, true, 2, 6, 8, 0, satno(SYS_GLO, 2)},
    };
    for (const auto &tc : cases) {
        Codec c;
        // GLONASS in RTCM framing takes seconds of the Moscow day, here 13:00:00; its 4076 form
        // takes GPS seconds of the week like the other systems.
        uint32_t epoch = tc.sys == SYS_GLO && tc.subtype == 0 ? 46800 : 295215;
        auto w = ssr_head(tc.type, tc.subtype, tc.sys, ORBIT, epoch, 0, 0, 4, 0, 1);
        w.u(tc.prn_bits, tc.prn_field);
        // The modulo fits 300 to the field: it stays 300 in 9 or 10 bits and becomes 44 in 8 bits.
        orbit_fields(w, tc.iode_bits, 300 % (1 << tc.iode_bits), tc.crc_bits, 0xABCDEF);
        if (tc.combined) clock_fields(w);
        EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 10) << tc.name;
        const ssr_t &s = c->ssr[tc.sat - 1];
        EXPECT_EQ(s.update, 1) << tc.name;
        EXPECT_EQ(s.iod[0], 4) << tc.name;
        EXPECT_EQ(s.iode, 300 % (1 << tc.iode_bits)) << tc.name;
        EXPECT_EQ(s.iodcrc, tc.crc_bits ? 0xABCDEF : 0) << tc.name;
        expect_orbit(s);
        if (tc.combined) {
            EXPECT_EQ(s.iod[1], 4) << tc.name;
            expect_clock(s);
        } else {
            EXPECT_EQ(s.iod[1], SSR_NONE) << tc.name;
        }
    }
}

// The message holds no date, so the day has to come from the codec. 13:00:30 in Moscow is 10:00:30
// UTC, and the stored time also includes the leap seconds of GPS time.
TEST(RtcmSsr, GlonassEpochFromTimeOfDay)
{
    Codec c;
    auto w = ssr_head(1064, 0, SYS_GLO, CLOCK, 13 * 3600 + 30, 0, 0, 1, 0, 1);  // 13:00:30 Moscow
    w.u(5, 3);
    clock_fields(w);
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 10);
    double ep[6] = {2024, 3, 13, 10, 0, 30};
    EXPECT_EQ(timediff(c->time, utc2gpst(epoch2time(ep))), 0.0);
    EXPECT_EQ(timediff(c->ssr[satno(SYS_GLO, 3) - 1].t0[1], c->time), 0.0);
}

TEST(RtcmSsr, QzssIsParsedAndDropped)
{
    Codec c;
    auto w = ssr_head(1246, 0, SYS_QZS, ORBIT, 295215, 0, 0, 1, 0, 2);
    for (int prn : {1, 2}) {
        w.u(4, prn);
        orbit_fields(w, 8, 1, 0, 0);
    }
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 10);
    // The result is 10 as for other orbit messages, so the lack of stored data shows just in the
    // records.
    for (const ssr_t &s : c->ssr) ASSERT_EQ(s.update, 0);
}

TEST(RtcmSsr, CodeBiasReplacesTheWholeSet)
{
    Codec c;
    ssr_t &s = c->ssr[6];
    // This old value is not part of the message below. It has to be cleared on decoding, as a
    // signal missing from the new set no longer has a valid bias.
    s.code_bias[code("2W") - 1] = 9.0f;
    auto w = ssr_head(1059, 0, SYS_GPS, CLOCK, 295215, 1, 0, 2, 0, 1);
    w.u(6, 7).u(5, 2);
    w.u(5, 0).s(14, -123);  // 1C
    w.u(5, 13).s(14, 50);   // mode 13: no GPS signal
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 20);
    EXPECT_NEAR(s.code_bias[code("1C") - 1], -1.23, 1e-6);
    EXPECT_EQ(s.code_bias[code("2W") - 1], 0.0f);
    for (int k = 0; k < MAXCODE_CODEC; k++) {
        if (k == code("1C") - 1) continue;
        ASSERT_EQ(s.code_bias[k], 0.0f) << k;
    }
    EXPECT_EQ(s.iod[4], 2);
    EXPECT_EQ(s.udi[4], 2.0);
}

// The skipped mode 3 entry stands between two usable ones, so 1A decodes correctly only if the
// decoder consumes the full 49 bits of the entry it drops.
TEST(RtcmSsr, OwnPhaseBiasWithDeviations)
{
    Codec c;
    auto w = ssr_head(12, 0, SYS_GAL, PBIAS, 295215, 4, 0, 6, 0, 1);
    w.u(6, 11).u(5, 3).u(9, 128).s(8, -16);  // yaw half a semicircle, rate -16 * 2^-13 semicircle/s
    w.u(5, 12).u(1, 1).u(2, 2).u(4, 5).s(20, -4321).u(17, 150);  // 8Q
    w.u(5, 3).u(1, 0).u(2, 0).u(4, 0).s(20, 99).u(17, 1);        // mode 3: no Galileo signal, skipped
    w.u(5, 0).u(1, 0).u(2, 0).u(4, 0).s(20, 1000).u(17, 20);     // 1A
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 20);
    const ssr_t &s = c->ssr[satno(SYS_GAL, 11) - 1];
    EXPECT_NEAR(s.yaw, 90.0, 1e-12);
    EXPECT_NEAR(s.yaw_rate, -16 * 180.0 / 8192.0, 1e-12);
    EXPECT_NEAR(s.phase_bias[code("8Q") - 1], -0.4321, 1e-12);
    // Deviations use steps of 0.1 mm, like the biases: 150 gives 0.015 m. The tolerance is wider
    // here than for the bias itself.
    EXPECT_NEAR(s.phase_bias_std[code("8Q") - 1], 0.015, 1e-7);
    EXPECT_NEAR(s.phase_bias[code("1A") - 1], 0.1, 1e-12);
    EXPECT_NEAR(s.phase_bias_std[code("1A") - 1], 0.002, 1e-7);
    EXPECT_EQ(s.iod[5], 6);
    EXPECT_EQ(s.udi[5], 15.0);
}

TEST(RtcmSsr, IgsPhaseBiasHasFixedDeviation)
{
    Codec c;
    auto w = ssr_head(4076, 26, SYS_GPS, PBIAS, 295215, 0, 0, 1, 0, 1);
    w.u(6, 9).u(5, 1).u(9, 0).s(8, 0);
    w.u(5, 11).u(1, 1).u(2, 0).u(4, 0).s(20, 2500);  // 2W
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 20);
    const ssr_t &s = c->ssr[8];
    EXPECT_NEAR(s.phase_bias[code("2W") - 1], 0.25, 1e-12);
    // The 4076 entry ends after the 20-bit bias, so the decoder fills in 0.01 m itself.
    EXPECT_NEAR(s.phase_bias_std[code("2W") - 1], 0.01, 1e-7);
    EXPECT_EQ(c->count_rtcm3[306], 1u);
}

// Two messages with different epochs and IODs update the same satellite. The second must go to its
// own slot, so iod[3] keeps 2 from the URA message while iod[2] takes 3.
TEST(RtcmSsr, UraAndHighRateClock)
{
    Codec c;
    auto u = ssr_head(1061, 0, SYS_GPS, CLOCK, 295215, 0, 0, 2, 0, 1);
    u.u(6, 3).u(6, 45);
    EXPECT_EQ(fixture::feed_last(c.get(), u.frame()), 10);
    EXPECT_EQ(c->ssr[2].ura, 45);
    EXPECT_EQ(c->ssr[2].iod[3], 2);
    auto h = ssr_head(1062, 0, SYS_GPS, CLOCK, 295216, 0, 0, 3, 0, 1);
    h.u(6, 3).s(22, -77);
    EXPECT_EQ(fixture::feed_last(c.get(), h.frame()), 10);
    EXPECT_NEAR(c->ssr[2].hr_clock, -0.0077, 1e-12);
    EXPECT_EQ(c->ssr[2].iod[2], 3);
    EXPECT_EQ(tow_of(c->ssr[2].t0[2]), 295216.0);
}

TEST(RtcmSsr, TruncatedSatelliteListStillSucceeds)
{
    Codec c;
    auto w = ssr_head(1060, 0, SYS_GPS, ORBIT, 295215, 0, 0, 1, 0, 3);
    for (int prn : {1, 2, 3}) {
        w.u(6, prn);
        orbit_fields(w, 8, prn, 0, 0);
        clock_fields(w);
    }
    int bytes = (w.bits() + 7) / 8;
    // A satellite record here takes 6 + 8 + 121 + 70 = 205 bits, so dropping 20 bytes, or 160
    // bits, cannot reach the second one. The header still announces three satellites.
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame_bytes(bytes - 20)), 10);  // the third record is cut
    EXPECT_EQ(c->ssr[0].update, 1);
    EXPECT_EQ(c->ssr[1].update, 1);
    EXPECT_EQ(c->ssr[2].update, 0);

    // a cut inside a code bias list drops that satellite and the rest
    auto b = ssr_head(1059, 0, SYS_GPS, CLOCK, 295215, 0, 0, 1, 0, 2);
    b.u(6, 4).u(5, 1).u(5, 0).s(14, 10);
    b.u(6, 5).u(5, 3).u(5, 0).s(14, 10).u(5, 1).s(14, 10).u(5, 2).s(14, 10);
    // The second satellite's first bias is still whole in the shortened frame, yet its record
    // stays untouched: a bias list is stored complete or not at all.
    EXPECT_EQ(fixture::feed_last(c.get(), b.frame_bytes((b.bits() + 7) / 8 - 3)), 20);
    EXPECT_EQ(c->ssr[3].update, 1);
    EXPECT_EQ(c->ssr[4].update, 0);
}

TEST(RtcmSsr, ShortHeaderIsRefusedAndLeavesTime)
{
    Codec c;
    // A starting time far from the header's 295215 makes it visible if a refused message moves the
    // clock.
    c->time = gpst2time(2305, 1000);
    auto w = ssr_head(1057, 0, SYS_GPS, ORBIT, 295215, 0, 0, 1, 0, 1);
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame_bytes(8)), -1);  // 88 bits of a 92-bit header
    EXPECT_EQ(tow_of(c->time), 1000.0);
    auto i = ssr_head(4076, 21, SYS_GPS, ORBIT, 295215, 0, 0, 1, 0, 1);
    EXPECT_EQ(fixture::feed_last(c.get(), i.frame_bytes(9)), -1);  // 96 bits of 103
    EXPECT_EQ(c->count_rtcm3[306], 0u);
}

TEST(RtcmSsr, InterFrequencyPhaseBiasReferenceTime)
{
    Codec c(1710324000 - 195218);  // GPS seconds of week 100000
    auto w = ssr_head(4076, 161, SYS_GPS, CLOCK, 100000, 0, 0, 5, 0, 2);
    // The message gives the reference time as seconds of the week without a week number. 500000 -
    // 100000 exceeds half a week, 302400 s, so it is taken from week 2304; 100500 stays in week
    // 2305.
    w.u(6, 8).s(22, -1500).u(20, 500000);  // 400000 s ahead: previous week
    w.u(6, 9).s(22, 2500).u(20, 100500);
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame()), 20);
    const ssr_t &a = c->ssr[7];
    EXPECT_NEAR(a.ifpb, -0.15, 1e-12);
    int week;
    EXPECT_EQ(tow_of(a.ifpb_time, &week), 500000.0);
    EXPECT_EQ(week, 2304);
    EXPECT_EQ(a.iod[6], 5);
    EXPECT_EQ(a.update, 1);
    EXPECT_EQ(tow_of(c->ssr[8].ifpb_time, &week), 100500.0);
    EXPECT_EQ(week, 2305);
    EXPECT_NEAR(c->ssr[8].ifpb, 0.25, 1e-12);
}
