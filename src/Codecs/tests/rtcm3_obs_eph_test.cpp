// RTCM 3 legacy observations and broadcast ephemerides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "rtcm_messages.h"

using fixture::BitWriter;
using fixture::Codec;
using namespace felmar;
using namespace msgs;


TEST(RtcmLegacyObs, GpsDualFrequencyFields)
{
    Codec c;
    GpsSat a{5, 0, 1000000, 2000, 10, 70, 180, 3, -150, 3000, 20, 160};
    GpsSat b{40, 1, 500000, -524288, 0, 71, 0, 2, -8192, -1000, 5, 255};
    EXPECT_EQ(fixture::feed_last(c.get(), msg1004(321, 295220000, 0, {a, b}).frame()), 1);
    ASSERT_EQ(c->obs.n, 2);
    EXPECT_EQ(c->epoch_done, 1);
    int week;
    EXPECT_DOUBLE_EQ(tow_of(c->time, &week), 295220.0);
    EXPECT_EQ(week, 2305);

    const obsd_t &o = c->obs.data[0];
    EXPECT_EQ(o.sat, 5);
    double r1 = 70 * 299792.458 + 1000000 * 0.02;
    EXPECT_DOUBLE_EQ(o.range[0], r1);
    EXPECT_NEAR(o.phase[0], r1 * F1 / C + 2000 * 0.0005 * F1 / C, 1e-6);
    EXPECT_NEAR(o.range[1], r1 - 3.0, 1e-9);
    EXPECT_NEAR(o.phase[1], r1 * F2 / C + 3000 * 0.0005 * F2 / C, 1e-6);
    EXPECT_EQ(o.snr[0], 45000);
    EXPECT_EQ(o.snr[1], 40000);
    EXPECT_EQ(o.lli[0], 0);
    EXPECT_EQ(o.code[0], code("1C"));
    EXPECT_EQ(o.code[1], code("2W"));
    EXPECT_EQ(o.range[2], 0.0);

    // PRN 40 is SBAS 120; invalid L1 phase and L2 difference store nothing,
    // but a valid L2 phase is kept on the L1 range
    const obsd_t &s = c->obs.data[1];
    EXPECT_EQ(s.sat, satno(SYS_SBS, 120));
    double rs = 71 * 299792.458 + 500000 * 0.02;
    EXPECT_DOUBLE_EQ(s.range[0], rs);
    EXPECT_EQ(s.phase[0], 0.0);
    EXPECT_EQ(s.range[1], 0.0);
    EXPECT_NEAR(s.phase[1], rs * F2 / C - 1000 * 0.0005 * F2 / C, 1e-6);
    EXPECT_EQ(s.lli[0], 1);  // lock 0 with no history
    EXPECT_EQ(s.snr[0], 0);  // 0 dB-Hz
    EXPECT_EQ(s.snr[1], 63750);
    EXPECT_EQ(s.code[0], code("1P"));
    EXPECT_EQ(s.code[1], code("2D"));
}

TEST(RtcmLegacyObs, PhaseUnwrapAndLockAcrossEpochs)
{
    Codec c;
    const double cyc = 0.0005 * F1 / C;  // cycles per field unit
    int raw1 = static_cast<int>(std::lround(700.0 / cyc));
    int raw2 = static_cast<int>(std::lround(-790.0 / cyc));  // 1490 cycles down: the field rolled over
    int raw3 = static_cast<int>(std::lround(-700.0 / cyc));  // and back close to the previous value
    GpsSat s{7, 0, 1000000, raw1, 50, 70, 160, 0, 0, 0, 0, 0};
    ASSERT_EQ(fixture::feed_last(c.get(), msg1004(1, 295220000, 0, {s}, false).frame()), 1);
    double r = 70 * 299792.458 + 1000000 * 0.02;
    EXPECT_NEAR(c->obs.data[0].phase[0] - r * F1 / C, raw1 * cyc, 1e-6);

    s.ppr1 = raw2;
    s.lock1 = 40;  // lock indicator fell: slip
    ASSERT_EQ(fixture::feed_last(c.get(), msg1004(1, 295221000, 0, {s}, false).frame()), 1);
    ASSERT_EQ(c->obs.n, 1);
    EXPECT_NEAR(c->obs.data[0].phase[0] - r * F1 / C, raw2 * cyc + 1500.0, 1e-6);
    EXPECT_EQ(c->obs.data[0].lli[0], 1);

    s.ppr1 = raw3;
    s.lock1 = 41;
    ASSERT_EQ(fixture::feed_last(c.get(), msg1004(1, 295222000, 0, {s}, false).frame()), 1);
    EXPECT_NEAR(c->obs.data[0].phase[0] - r * F1 / C, raw3 * cyc + 1500.0, 1e-6);
    EXPECT_EQ(c->obs.data[0].lli[0], 0);
    EXPECT_EQ(c->obs.data[0].code[1], 0);  // 1002 carries no L2
}

TEST(RtcmLegacyObs, EpochAssemblyAcrossMessages)
{
    Codec c;
    GpsSat a{1, 0, 100, 0, 1, 70, 100, 0, 0, 0, 1, 100};
    GpsSat b{2, 0, 200, 0, 1, 70, 100, 0, 0, 0, 1, 100};
    EXPECT_EQ(fixture::feed_last(c.get(), msg1004(9, 295220000, 1, {a}).frame()), 0);
    EXPECT_EQ(c->epoch_done, 0);
    EXPECT_EQ(fixture::feed_last(c.get(), msg1004(9, 295220000, 0, {b}).frame()), 1);
    EXPECT_EQ(c->obs.n, 2);
    // the next epoch starts a new store
    EXPECT_EQ(fixture::feed_last(c.get(), msg1004(9, 295221000, 0, {b}).frame()), 1);
    ASSERT_EQ(c->obs.n, 1);
    EXPECT_EQ(c->obs.data[0].sat, 2);
    // a header-only message closes an epoch without touching the store
    BitWriter h;
    h.u(12, 1001).u(12, 9).u(30, 295222000).u(1, 0).u(5, 0).u(1, 0).u(3, 0);
    EXPECT_EQ(fixture::feed_last(c.get(), h.frame()), 1);
    EXPECT_EQ(c->obs.n, 1);
    // a satellite record cut off by the frame end is skipped
    auto f = msg1004(9, 295223000, 0, {a, b});
    EXPECT_EQ(fixture::feed_last(c.get(), f.frame_bytes((f.bits() + 7) / 8 - 4)), 1);
    ASSERT_EQ(c->obs.n, 1);
    EXPECT_EQ(c->obs.data[0].sat, 1);
    // a header shorter than 11 bytes is refused
    EXPECT_EQ(fixture::feed_last(c.get(), h.frame_bytes(7)), -1);
}

TEST(RtcmLegacyObs, GlonassChannelAndDayOfMoscowTime)
{
    Codec c;
    GloSat g{3, 0, 3, 1000000, 4000, 12, 33, 200, 1, 100, -2000, 12, 120};
    uint32_t tod_ms = 13 * 3600000 + 1000;  // 13:00:01 Moscow time
    EXPECT_EQ(fixture::feed_last(c.get(), msg1012(5, tod_ms, 0, {g}).frame()), 1);
    EXPECT_EQ(c->nav.glo_fcn[2], 4);  // channel -4, kept as channel + 8
    // 10:00:01 UTC on the clock's day, as GPS time
    double ep[6] = {2024, 3, 13, 10, 0, 1};
    EXPECT_EQ(timediff(c->time, utc2gpst(epoch2time(ep))), 0.0);
    ASSERT_EQ(c->obs.n, 1);
    const obsd_t &o = c->obs.data[0];
    EXPECT_EQ(o.sat, satno(SYS_GLO, 3));
    double f1 = 1.602e9 - 4 * 0.5625e6, f2 = 1.246e9 - 4 * 0.4375e6;
    double r1 = 33 * 599584.916 + 1000000 * 0.02;
    EXPECT_DOUBLE_EQ(o.range[0], r1);
    EXPECT_NEAR(o.phase[0], r1 * f1 / C + 4000 * 0.0005 * f1 / C, 1e-6);
    EXPECT_NEAR(o.range[1], r1 + 2.0, 1e-9);
    EXPECT_NEAR(o.phase[1], r1 * f2 / C - 2000 * 0.0005 * f2 / C, 1e-6);
    EXPECT_EQ(o.code[0], code("1C"));
    EXPECT_EQ(o.code[1], code("2P"));
    EXPECT_EQ(o.snr[0], 50000);

    // a known channel is not overwritten by a later message
    g.fcn = 10;
    fixture::feed_last(c.get(), msg1012(5, tod_ms + 1000, 0, {g}).frame());
    EXPECT_EQ(c->nav.glo_fcn[2], 4);
}

// ---------------------------------------------------------------- ephemerides


TEST(RtcmEphemeris, GpsFieldsWeekAndDuplicates)
{
    Codec c;
    Gps1019 g;
    c->time = gpst2time(2305, 295000);
    EXPECT_EQ(fixture::feed_last(c.get(), msg1019(g).frame()), 2);
    EXPECT_EQ(c->eph_sat, 5);
    EXPECT_EQ(c->eph_fnav, 0);
    const eph_t &e = c->nav.eph[4];
    EXPECT_EQ(e.sat, 5);
    EXPECT_EQ(e.week, 2305);  // 257 placed in the window of the clock's week 2305
    EXPECT_EQ(e.iode, 77);
    EXPECT_EQ(e.iodc, 333);
    EXPECT_EQ(e.ura_index, 2);
    EXPECT_EQ(e.code_flags, 1);
    EXPECT_EQ(e.l2p_flag, 1);
    EXPECT_EQ(e.fit, 4.0);
    EXPECT_EQ(timediff(e.toe, gpst2time(2305, 18450 * 16.0)), 0.0);
    EXPECT_EQ(timediff(e.toc, gpst2time(2305, 18450 * 16.0)), 0.0);
    EXPECT_EQ(timediff(e.ttr, gpst2time(2305, 295000)), 0.0);
    EXPECT_DOUBLE_EQ(e.toe_sow, 295200.0);
    EXPECT_DOUBLE_EQ(e.idot, 100 * p2(-43) * PI_SC);
    EXPECT_DOUBLE_EQ(e.af2, -3 * p2(-55));
    EXPECT_DOUBLE_EQ(e.af1, -1234 * p2(-43));
    EXPECT_DOUBLE_EQ(e.af0, 123456 * p2(-31));
    EXPECT_DOUBLE_EQ(e.crs, -300 * p2(-5));
    EXPECT_DOUBLE_EQ(e.delta_n, 10000 * p2(-43) * PI_SC);
    EXPECT_DOUBLE_EQ(e.M0, -123456789 * p2(-31) * PI_SC);
    EXPECT_DOUBLE_EQ(e.cuc, -500 * p2(-29));
    EXPECT_DOUBLE_EQ(e.e, 12345678 * p2(-33));
    EXPECT_DOUBLE_EQ(e.cus, 600 * p2(-29));
    EXPECT_DOUBLE_EQ(e.A, std::pow(2701970227.0 * p2(-19), 2));
    EXPECT_DOUBLE_EQ(e.cic, -7 * p2(-29));
    EXPECT_DOUBLE_EQ(e.omega0, 987654321 * p2(-31) * PI_SC);
    EXPECT_DOUBLE_EQ(e.cis, 8 * p2(-29));
    EXPECT_DOUBLE_EQ(e.i0, 654321987 * p2(-31) * PI_SC);
    EXPECT_DOUBLE_EQ(e.crc, 900 * p2(-5));
    EXPECT_DOUBLE_EQ(e.omega, -111111111 * p2(-31) * PI_SC);
    EXPECT_DOUBLE_EQ(e.omega_dot, -22222 * p2(-43) * PI_SC);
    EXPECT_DOUBLE_EQ(e.tgd[0], -5 * p2(-31));
    EXPECT_EQ(e.tgd[1], 0.0);
    EXPECT_EQ(e.health, 0);

    // the same IODE again is a duplicate; "-EPHALL" stores it with the new time
    c->time = gpst2time(2305, 295100);
    EXPECT_EQ(fixture::feed_last(c.get(), msg1019(g).frame()), 0);
    EXPECT_EQ(timediff(c->nav.eph[4].ttr, gpst2time(2305, 295000)), 0.0);
    std::strcpy(c->options, "-EPHALL");
    EXPECT_EQ(fixture::feed_last(c.get(), msg1019(g).frame()), 2);
    EXPECT_EQ(timediff(c->nav.eph[4].ttr, gpst2time(2305, 295100)), 0.0);

    // id 40 and above are SBAS PRN id + 80; unknown PRNs are refused
    g.prn = 40;
    g.fit = 1;
    EXPECT_EQ(fixture::feed_last(c.get(), msg1019(g).frame()), 2);
    EXPECT_EQ(c->eph_sat, 159);
    EXPECT_EQ(c->nav.eph[158].fit, 0.0);
    g.prn = 0;
    EXPECT_EQ(fixture::feed_last(c.get(), msg1019(g).frame()), -1);
    EXPECT_EQ(c->eph_sat, 159);
    // too short
    EXPECT_EQ(fixture::feed_last(c.get(), msg1019(Gps1019{}).frame_bytes(60)), -1);
}

TEST(RtcmEphemeris, BdsWeekWindowAndDuplicateRule)
{
    struct Case {
        int64_t now;
        int sent, week;
    };
    const Case cases[] = {
        {1710324000, 949, 949},    // 2024: BDS week 949
        {2209248000, 750, 1774},   // 2040: a 10-bit week is carried into the present window
        {2209248000, 1774, 1774},
        {1710324000, 1973, 1973},  // truncating division keeps this one
    };
    for (const auto &tc : cases) {
        Codec c(tc.now);
        Bds1042 g;
        g.week = tc.sent;
        EXPECT_EQ(fixture::feed_last(c.get(), msg1042(g).frame()), 2) << tc.sent;
        const eph_t &e = c->nav.eph[satno(SYS_BDS, 11) - 1];
        EXPECT_EQ(e.week, tc.week) << tc.sent;
        EXPECT_EQ(timediff(e.toe, bdt2gpst(bdt2time(tc.week, 36900 * 8.0))), 0.0);
    }
    Codec c;
    Bds1042 g;
    ASSERT_EQ(fixture::feed_last(c.get(), msg1042(g).frame()), 2);
    const eph_t &e = c->nav.eph[satno(SYS_BDS, 11) - 1];
    EXPECT_EQ(e.iode, 7);
    EXPECT_EQ(e.iodc, 9);
    EXPECT_EQ(e.health, 1);
    EXPECT_DOUBLE_EQ(e.tgd[0], 120e-10);
    EXPECT_DOUBLE_EQ(e.tgd[1], -30e-10);
    EXPECT_DOUBLE_EQ(e.af2, 3 * p2(-66));
    EXPECT_DOUBLE_EQ(e.af1, -4000 * p2(-50));
    EXPECT_DOUBLE_EQ(e.af0, 70000 * p2(-33));
    EXPECT_DOUBLE_EQ(e.crs, 1000 * p2(-6));
    EXPECT_DOUBLE_EQ(e.cuc, -3000 * p2(-31));
    EXPECT_DOUBLE_EQ(e.omega_dot, -9000 * p2(-43) * PI_SC);
    EXPECT_EQ(fixture::feed_last(c.get(), msg1042(g).frame()), 0);  // same toe, AODE and AODC
    g.aodc = 10;
    EXPECT_EQ(fixture::feed_last(c.get(), msg1042(g).frame()), 2);  // another AODC
    // message 63 carries the same layout
    g.prn = 12;
    EXPECT_EQ(fixture::feed_last(c.get(), msg1042(g, 63).frame()), 2);
    EXPECT_EQ(c->eph_sat, satno(SYS_BDS, 12));
    EXPECT_EQ(c->count_rtcm3[0], 1u);
}

TEST(RtcmEphemeris, GalileoBothNavigationKindsAndOptions)
{
    Codec c;
    Gal104x g;
    EXPECT_EQ(fixture::feed_last(c.get(), msg104x(g, true).frame()), 2);
    int sat = satno(SYS_GAL, 12);
    EXPECT_EQ(c->eph_sat, sat);
    EXPECT_EQ(c->eph_fnav, 1);
    EXPECT_EQ(fixture::feed_last(c.get(), msg104x(g, false).frame()), 2);
    EXPECT_EQ(c->eph_fnav, 0);
    const eph_t &f = c->nav.eph[sat - 1 + MAXSAT_CODEC];
    const eph_t &i = c->nav.eph[sat - 1];
    EXPECT_EQ(f.sat, sat);
    EXPECT_EQ(i.sat, sat);
    EXPECT_EQ(f.code_flags, 258);
    EXPECT_EQ(i.code_flags, 517);
    EXPECT_EQ(f.health, 2 * 16 + 1 * 8);
    EXPECT_EQ(i.health, 1 * 128 + 1 * 64 + 3 * 2 + 0);
    EXPECT_EQ(f.week, 1281 + 1024);
    EXPECT_EQ(f.iode, 100);
    EXPECT_EQ(f.iodc, 100);
    EXPECT_EQ(f.ura_index, 107);
    EXPECT_EQ(timediff(f.toe, gpst2time(2305, 4920 * 60.0)), 0.0);
    EXPECT_DOUBLE_EQ(f.af0, 900000 * p2(-34));
    EXPECT_DOUBLE_EQ(f.af1, -70 * p2(-46));
    EXPECT_DOUBLE_EQ(f.af2, 1 * p2(-59));
    EXPECT_DOUBLE_EQ(f.tgd[0], -20 * p2(-32));
    EXPECT_EQ(f.tgd[1], 0.0);
    EXPECT_DOUBLE_EQ(i.tgd[1], 25 * p2(-32));
    EXPECT_EQ(fixture::feed_last(c.get(), msg104x(g, true).frame()), 0);  // same IODnav

    Codec o;
    std::strcpy(o->options, "-GALINAV");
    EXPECT_EQ(fixture::feed_last(o.get(), msg104x(g, true).frame()), 0);
    EXPECT_EQ(fixture::feed_last(o.get(), msg104x(g, false).frame()), 2);
    std::strcpy(o->options, "-GALFNAV");
    g.iodnav = 101;
    EXPECT_EQ(fixture::feed_last(o.get(), msg104x(g, false).frame()), 0);
    EXPECT_EQ(fixture::feed_last(o.get(), msg104x(g, true).frame()), 2);
    // short frames
    o->options[0] = '\0';
    EXPECT_EQ(fixture::feed_last(o.get(), msg104x(g, true).frame_bytes(61)), -1);
    EXPECT_EQ(fixture::feed_last(o.get(), msg104x(g, false).frame_bytes(62)), -1);
}

// GPS week 2010 began 2018-07-15 00:00:00 GPS. An ephemeris sent in the
// last minutes of week 2009 carries that week with toc and toe at the new
// week's start; one sent just after the turn carries week 2010 and the old
// week's toc and toe. Both lie within half a week of the stream's epoch,
// with the week of toe (BDS: BDT, 14 s behind); before any epoch the week
// stands as sent.
TEST(RtcmEphemeris, TimesAtTheWeeksTurnLieNearTheEpoch)
{
    struct Case {
        const char *what;
        int type;
        gtime_t epoch;
        int week, toc;  // as sent, toc in the message's units
        int wantWeek;
        gtime_t wantToc;
    };
    const gtime_t bds654 = bdt2gpst(bdt2time(654, 0));
    const Case cases[] = {
        {"gps before the turn", 1019, gpst2time(2009, 604300), 2009 % 1024, 0, 2010, gpst2time(2010, 0)},
        {"galileo after the turn", 1046, gpst2time(2010, 100), 2010 - 1024, 604200 / 60, 2009, gpst2time(2009, 604200)},
        {"bds before the turn", 1042, gpst2time(2009, 604300), 653, 0, 654, bds654},
        {"bds after the turn", 1042, gpst2time(2010, 100), 654, 604200 / 8, 653, timeadd(bds654, -600)},
        {"gps, no epoch yet", 1019, gtime_t{}, 2009 % 1024, 0, 2009, gpst2time(2009, 0)},
    };
    for (const Case &tc : cases) {
        Codec c(1531612000);  // 2018-07-14 23:46:40 UTC
        c->time = tc.epoch;
        BitWriter f;
        int sat = 0;
        if (tc.type == 1019) {
            Gps1019 g;
            g.week = tc.week;
            g.toc = g.toe = tc.toc;
            f = msg1019(g);
            sat = satno(SYS_GPS, g.prn);
        } else if (tc.type == 1042) {
            Bds1042 g;
            g.week = tc.week;
            g.toc = g.toe = tc.toc;
            f = msg1042(g);
            sat = satno(SYS_BDS, g.prn);
        } else {
            Gal104x g;
            g.week = tc.week;
            g.toc = g.toe = tc.toc;
            f = msg104x(g, false);
            sat = satno(SYS_GAL, g.prn);
        }
        ASSERT_EQ(fixture::feed_last(c.get(), f.frame()), 2) << tc.what;
        const eph_t &e = c->nav.eph[sat - 1];
        EXPECT_EQ(e.week, tc.wantWeek) << tc.what;
        EXPECT_EQ(timediff(e.toc, tc.wantToc), 0.0) << tc.what;
        EXPECT_EQ(timediff(e.toe, tc.wantToc), 0.0) << tc.what;
    }
}

TEST(RtcmEphemeris, GlonassAfterUtcMidnight)
{
    Codec c(1710374430);  // 2024-03-14 00:00:30 UTC, 03:00:30 Moscow
    // no epoch yet: the day of the clock, which becomes the codec's time
    BitWriter w;
    // slot 4, channel +2, tk 23:45:00 of the previous Moscow day, tb 95 (23:45)
    w.u(12, 1020).u(6, 4).u(5, 9).u(1, 0).u(1, 0).u(2, 0).u(5, 23).u(6, 45).u(1, 0).u(1, 1).u(1, 0).u(7, 95);
    w.sm(24, -100000).sm(27, 12000000).sm(5, 3);
    w.sm(24, 200000).sm(27, -8000000).sm(5, -2);
    w.sm(24, -300).sm(27, 5000000).sm(5, 0);
    w.u(1, 0).sm(11, -5).u(2, 0).u(1, 0).sm(22, -300000).sm(5, 7).u(5, 3);
    w.zeros(97);  // the rest of the 360-bit message
    auto f = w.frame();
    EXPECT_EQ(fixture::feed_last(c.get(), f), 2);
    int sat = satno(SYS_GLO, 4);
    EXPECT_EQ(c->eph_sat, sat);
    const geph_t &g = c->nav.geph[3];
    double prev[6] = {2024, 3, 13, 20, 45, 0};
    EXPECT_EQ(timediff(g.tof, utc2gpst(epoch2time(prev))), 0.0);
    EXPECT_EQ(timediff(g.toe, utc2gpst(epoch2time(prev))), 0.0);
    double now[6] = {2024, 3, 14, 0, 0, 30};
    EXPECT_EQ(timediff(c->time, utc2gpst(epoch2time(now))), 0.0);
    EXPECT_EQ(g.sat, sat);
    EXPECT_EQ(g.channel, 2);
    EXPECT_EQ(g.health, 1);
    EXPECT_EQ(g.iode, 95);
    EXPECT_EQ(g.age, 3);
    EXPECT_EQ(g.ura_index, 0);
    EXPECT_DOUBLE_EQ(g.vel[0], -100000 * p2(-20) * 1e3);
    EXPECT_DOUBLE_EQ(g.pos[0], 12000000 * p2(-11) * 1e3);
    EXPECT_DOUBLE_EQ(g.acc[0], 3 * p2(-30) * 1e3);
    EXPECT_DOUBLE_EQ(g.pos[1], -8000000 * p2(-11) * 1e3);
    EXPECT_DOUBLE_EQ(g.acc[1], -2 * p2(-30) * 1e3);
    EXPECT_DOUBLE_EQ(g.vel[2], -300 * p2(-20) * 1e3);
    EXPECT_DOUBLE_EQ(g.gamn, -5 * p2(-40));
    EXPECT_DOUBLE_EQ(g.taun, -300000 * p2(-30));
    EXPECT_DOUBLE_EQ(g.dtaun, 7 * p2(-30));
    // the same reference time and health again is a duplicate
    EXPECT_EQ(fixture::feed_last(c.get(), f), 0);
    std::strcpy(c->options, "-EPHALL");
    EXPECT_EQ(fixture::feed_last(c.get(), f), 2);
    // a recorded stream's epoch four days before the clock gives its day,
    // and the codec's time stays the stream's
    double then[6] = {2024, 3, 10, 0, 0, 30}, before[6] = {2024, 3, 9, 20, 45, 0};
    c->time = utc2gpst(epoch2time(then));
    EXPECT_EQ(fixture::feed_last(c.get(), f), 2);
    EXPECT_EQ(timediff(c->nav.geph[3].toe, utc2gpst(epoch2time(before))), 0.0);
    EXPECT_EQ(timediff(c->nav.geph[3].tof, utc2gpst(epoch2time(before))), 0.0);
    EXPECT_EQ(timediff(c->time, utc2gpst(epoch2time(then))), 0.0);
}

TEST(RtcmEphemeris, SystemsWithoutSatelliteNumbersAreRefused)
{
    Codec c;
    c->describe = 1;
    BitWriter q;
    q.u(12, 1044).u(4, 1).zeros(500);
    EXPECT_EQ(fixture::feed_last(c.get(), q.frame()), -1);
    EXPECT_NE(std::string(c->msg_desc).find("prn=193"), std::string::npos) << c->msg_desc;
    BitWriter n;
    n.u(12, 1041).u(6, 3).zeros(500);
    EXPECT_EQ(fixture::feed_last(c.get(), n.frame()), -1);
    EXPECT_EQ(c->count_rtcm3[41], 0u);
    EXPECT_EQ(c->eph_sat, 0);
}
