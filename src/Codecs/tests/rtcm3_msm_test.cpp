// RTCM 3 MSM decoding: epochs, cell values, slot choice and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Config/Settings.h"
#include "rtcm_messages.h"

using fixture::Codec;
using namespace msgs;

namespace {

constexpr double RMS = 299792.458;  // one light-millisecond in metres
// Milliseconds of the GPS week: 295220 s is day 3 at 10:00:20, which is 13 March 2024 in GPS week
// 2305.
constexpr uint32_t TOW_MS = 295220000;

// Builds the GPS message that the slot, option and refusal tests share. The per-cell lists run
// satellite by satellite with the signals in order inside each: entry 0 is satellite 3 on 1C,
// entry 2 is satellite 3 on 2L, entry 3 is satellite 10 on 1C. A changed entry shifts expected
// numbers in more than one test.
Msm gps_msm4()
{
    Msm m;
    m.type = 1074;
    m.epoch = TOW_MS;
    m.sats = {3, 10};
    m.sigs = {2, 4, 16};  // 1C, 1W, 2L
    // Satellite 3 has a rough range of 70 + 512/1024 = 70.5 ms. Satellite 10 gets 255, the mark
    // for no rough range, so its fine values have nothing to be added to.
    m.ms = {70, 255};
    m.mod = {512, 100};
    m.pr = {1000, 2000, -3000, 4000, 5000, 6000};
    // The last entry is -2^21, the lowest value of a signed 22-bit field, which marks the fine
    // phase as invalid.
    m.cp = {-20000, 1, 30000, 7, 8, -2097152};
    m.lock = {3, 0, 5, 2, 2, 0};
    m.half = {1, 0, 0, 0, 0, 0};
    m.cnr = {45, 30, 38, 20, 21, 22};
    return m;
}

// Searches the epoch store by satellite number. The pointer leads into the codec's own store, so
// it must be fetched again after another frame is fed; nullptr means the satellite was not stored.
const obsd_t *find(rtcm_t *r, int sat)
{
    for (int i = 0; i < r->obs.n; i++)
        if (r->obs.data[i].sat == sat) return &r->obs.data[i];
    return nullptr;
}

}  // namespace

TEST(RtcmMsm, GpsMsm4CellsSlotsAndFlags)
{
    Codec c;
    // The status is 1 when the message completes an epoch, 0 while the epoch stays open and -1
    // when the message is refused.
    EXPECT_EQ(fixture::feed_last(c.get(), msm(gps_msm4()).frame()), 1);
    EXPECT_EQ(c->epoch_done, 1);
    EXPECT_EQ(tow_of(c->time), 295220.0);
    ASSERT_EQ(c->obs.n, 2);
    EXPECT_STREQ(c->msm_signals[0], "L1C,L1W,L2L");

    const obsd_t *a = find(c.get(), 3);
    ASSERT_NE(a, nullptr);
    double rough = (70 + 512 / 1024.0) * RMS;
    // One fine range unit is 2^-24 ms, about 0.0179 m, so 1000 units add 17.87 m to the rough
    // range.
    EXPECT_NEAR(a->range[0], rough + 1000 * p2(-24) * RMS, 1e-6);
    // One fine phase unit is 2^-29 ms. The sum is built in metres, here 11.17 m below the rough
    // range, and F1 / C turns it into cycles.
    EXPECT_NEAR(a->phase[0], (rough - 20000 * p2(-29) * RMS) * F1 / C, 1e-5);
    EXPECT_EQ(a->code[0], code("1C"));  // 1C outranks 1W in slot 0
    // The half-cycle flag alone gives 3: this cell's lock indicator is 3, and the 2L cell below,
    // with lock 5 and no flag, gives 0.
    EXPECT_EQ(a->lli[0], 3);            // half cycle unresolved, lock kept
    EXPECT_EQ(a->snr[0], 45000);
    EXPECT_NEAR(a->range[1], rough - 3000 * p2(-24) * RMS, 1e-6);
    EXPECT_NEAR(a->phase[1], (rough + 30000 * p2(-29) * RMS) * F2 / C, 1e-5);
    EXPECT_EQ(a->code[1], code("2L"));
    EXPECT_EQ(a->lli[1], 0);
    EXPECT_EQ(a->snr[1], 38000);
    EXPECT_EQ(a->doppler[0], 0.0f);  // MSM4 carries no rates

    // rough range 255: neither range nor phase, but lock, SNR and code
    const obsd_t *b = find(c.get(), 10);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->range[0], 0.0);
    EXPECT_EQ(b->phase[0], 0.0);
    EXPECT_EQ(b->code[0], code("1C"));
    EXPECT_EQ(b->snr[0], 20000);
    EXPECT_EQ(b->lli[0], 0);
    EXPECT_EQ(b->code[1], code("2L"));
    EXPECT_EQ(b->snr[1], 22000);
    EXPECT_EQ(b->lli[1], 1);  // lock 0 without history
}

TEST(RtcmMsm, SignalOptionWinsTheSlot)
{
    Codec c;
    // The option must be in place before the frame is fed, since the slot is chosen while the
    // cells are decoded.
    std::strcpy(c->options, "-GL1W");
    EXPECT_EQ(fixture::feed_last(c.get(), msm(gps_msm4()).frame()), 1);
    const obsd_t *a = find(c.get(), 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->code[0], code("1W"));
    // The value has to come from the second cell, fine range 2000, and not from the 1C cell with
    // 1000. This shows that code, range and lock flag move to the slot together.
    EXPECT_NEAR(a->range[0], (70.5 + 2000 * p2(-24)) * RMS, 1e-6);
    EXPECT_EQ(a->lli[0], 1);  // the 1W cell's lock is 0
    EXPECT_EQ(a->code[1], code("2L"));
}

TEST(RtcmMsm, GalileoMsm5DopplerAndUnknownSignal)
{
    Codec c;
    Msm m;
    m.type = 1095;
    m.epoch = TOW_MS;
    m.sats = {11};
    // Signal 18 has no observation code here but still takes one cell per satellite, so each list
    // below needs an entry for it.
    m.sigs = {2, 15, 18, 22};  // 1C, 7Q, 8I (no code), 5I
    m.ms = {80};
    m.mod = {256};
    m.rate = {-500};
    m.pr = {10, 20, 30, 40};
    m.cp = {100, 200, 300, 400};
    // The second entry is -2^14, the lowest value of a signed 15-bit field, which marks the fine
    // rate as invalid.
    m.rrf = {1234, -16384, 5, -6};
    m.lock = {1, 1, 1, 1};
    m.cnr = {40, 41, 42, 43};
    EXPECT_EQ(fixture::feed_last(c.get(), msm(m).frame()), 1);
    EXPECT_STREQ(c->msm_signals[2], "L1C,L7Q,(18),L5I");
    const obsd_t *e = find(c.get(), satno(SYS_GAL, 11));
    ASSERT_NE(e, nullptr);
    const double f7 = 1.20714e9, f5 = 1.17645e9, rough = 80.25 * RMS;
    EXPECT_NEAR(e->range[0], rough + 10 * p2(-24) * RMS, 1e-6);
    // Doppler has the opposite sign to the range rate. The rate is -500 m/s plus 1234 steps of
    // 0.0001 m/s, that is -499.8766 m/s, which gives about +2626.9 Hz on F1.
    EXPECT_NEAR(e->doppler[0], -(-500 + 0.1234) * F1 / C, 1e-2);
    EXPECT_NEAR(e->range[1], rough + 20 * p2(-24) * RMS, 1e-6);
    EXPECT_NEAR(e->phase[1], (rough + 200 * p2(-29) * RMS) * f7 / C, 1e-5);
    EXPECT_EQ(e->doppler[1], 0.0f);  // invalid fine rate
    EXPECT_EQ(e->code[1], code("7Q"));
    // the 8I cell is counted: 5I reads the fourth cell
    EXPECT_NEAR(e->range[2], rough + 40 * p2(-24) * RMS, 1e-6);
    EXPECT_NEAR(e->doppler[2], -(-500 - 0.0006) * f5 / C, 1e-2);
    EXPECT_EQ(e->snr[2], 43000);
    EXPECT_EQ(e->code[2], code("5I"));
    // The signal without a code leaves this slot empty; in the signal list it appears as its
    // bracketed number.
    EXPECT_EQ(e->code[4], 0);
}

TEST(RtcmMsm, BdsMsm6TimeAndZeroPriority)
{
    Msm m;
    m.type = 1126;
    m.epoch = 0;  // BDS time of week 0
    m.sats = {20};
    m.sigs = {2, 5, 14, 17};  // 2I, 1I, 7I, 5I
    m.ms = {75};
    m.mod = {1000};
    // This message type uses finer steps than the 1074 message above: 2^-29 ms for the range,
    // 2^-31 ms for the phase and 1/16 dB-Hz for the signal strength. 100000 range units are
    // therefore 55.8 m.
    m.pr = {100000, -100000, 5, 7};
    m.cp = {4000000, -4000000, 6, 8};
    m.lock = {1000, 900, 800, 700};
    m.half = {0, 0, 1, 0};
    m.cnr = {650, 651, 652, 653};
    const int sat = satno(SYS_BDS, 20);
    const double rough = (75 + 1000 / 1024.0) * RMS;
    {
        Codec c;
        EXPECT_EQ(fixture::feed_last(c.get(), msm(m).frame()), 1);
        int week;
        // BDS time runs 14 s behind GPS time, so second 0 of the BDS week is second 14 of the GPS
        // week.
        EXPECT_EQ(tow_of(c->time, &week), 14.0);  // GPS time, same week
        EXPECT_EQ(week, 2305);
        const obsd_t *o = find(c.get(), sat);
        ASSERT_NE(o, nullptr);
        EXPECT_NEAR(o->range[1], rough + 100000 * p2(-29) * RMS, 1e-6);
        EXPECT_NEAR(o->phase[1], (rough + 4000000 * p2(-31) * RMS) * 1.561098e9 / C, 1e-5);
        EXPECT_EQ(o->code[1], code("2I"));
        // 650 / 16 = 40.625 dB-Hz, stored in thousandths.
        EXPECT_EQ(o->snr[1], 40625);
        EXPECT_NEAR(o->range[0], rough - 100000 * p2(-29) * RMS, 1e-6);
        EXPECT_EQ(o->code[0], code("1I"));
        EXPECT_EQ(o->code[2], code("7I"));
        EXPECT_EQ(o->lli[2], 3);
        EXPECT_EQ(o->code[3], 0);  // 5I has priority 0 and is never stored
        EXPECT_EQ(o->range[3], 0.0);
    }
    {
        // A fresh codec keeps the lock history and the stored epoch of the first block out of this
        // one.
        Codec c;
        // Naming the signal in the options lifts it above its default priority of 0, so the same
        // frame now fills slot 3.
        std::strcpy(c->options, "-CL5I");
        EXPECT_EQ(fixture::feed_last(c.get(), msm(m).frame()), 1);
        const obsd_t *o = find(c.get(), sat);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->code[3], code("5I"));
        EXPECT_NEAR(o->range[3], rough + 7 * p2(-29) * RMS, 1e-6);
    }
}

TEST(RtcmMsm, GlonassMsm7ChannelsAndTime)
{
    Codec c;
    // The table is indexed by slot number minus one and holds the channel plus 8, so 0 can stand
    // for unknown. Channel -3 is stored as 5.
    c->nav.glo_fcn[4] = -3 + 8;  // slot 5 known, slot 6 not
    Msm m;
    m.type = 1087;
    // The GLONASS epoch field packs the day of the week into the top 3 bits and the milliseconds
    // of the Moscow day into the lower 27. Day 3 agrees with the Wednesday expected below.
    m.epoch = (3u << 27) | (13 * 3600000 + 5000);  // 13:00:05 Moscow time
    m.sats = {5, 6};
    m.sigs = {2, 8};  // 1C, 2C
    m.ms = {68, 69};
    m.mod = {0, 0};
    m.rate = {100, 200};
    m.pr = {1, 2, 3, 4};
    m.cp = {5, 6, 7, 8};
    m.rrf = {10, 20, 30, 40};
    m.cnr = {640, 640, 640, 640};
    EXPECT_EQ(fixture::feed_last(c.get(), msm(m).frame()), 1);
    double ep[6] = {2024, 3, 13, 10, 0, 5};
    EXPECT_EQ(timediff(c->time, utc2gpst(epoch2time(ep))), 0.0);
    const obsd_t *k = find(c.get(), satno(SYS_GLO, 5));
    ASSERT_NE(k, nullptr);
    // Each satellite has its own carrier: channel -3 gives 1600.3125 MHz on the first band and
    // 1244.6875 MHz on the second.
    const double f1 = 1.602e9 - 3 * 0.5625e6, f2 = 1.246e9 - 3 * 0.4375e6;
    EXPECT_NEAR(k->range[0], 68 * RMS + 1 * p2(-29) * RMS, 1e-6);
    EXPECT_NEAR(k->phase[0], (68 * RMS + 5 * p2(-31) * RMS) * f1 / C, 1e-5);
    EXPECT_NEAR(k->doppler[0], -(100 + 0.001) * f1 / C, 1e-2);
    EXPECT_NEAR(k->doppler[1], -(100 + 0.002) * f2 / C, 1e-2);
    EXPECT_EQ(k->snr[0], 40000);
    // unknown channel: the range stays, phase and Doppler are 0
    const obsd_t *u = find(c.get(), satno(SYS_GLO, 6));
    ASSERT_NE(u, nullptr);
    EXPECT_NEAR(u->range[0], 69 * RMS + 3 * p2(-29) * RMS, 1e-6);
    EXPECT_EQ(u->phase[0], 0.0);
    EXPECT_EQ(u->doppler[0], 0.0f);
    EXPECT_EQ(u->code[1], code("2C"));
}

// The lookup returns the channel plus 7, so channel -7 gives 0 and -1 is free to mean unknown. The
// sources are added from the weakest to the strongest, and each new one must win over those
// already set.
TEST(RtcmMsm, GlonassChannelLookupOrder)
{
    Codec c;
    const int sat = satno(SYS_GLO, 7);
    EXPECT_EQ(fcn_glo(1, c.get()), -1);  // GPS
    EXPECT_EQ(fcn_glo(sat, c.get()), -1);
    c->nav.glo_fcn[6] = 3;
    // The table entry 3 means channel -5, which the lookup returns as 2. The two offsets differ by
    // one.
    EXPECT_EQ(fcn_glo(sat, c.get()), 2);
    c->nav.geph[6].sat = sat;
    c->nav.geph[6].channel = -7;
    EXPECT_EQ(fcn_glo(sat, c.get()), 0);  // the stored ephemeris goes first

    // a satellite of the engine configuration takes its configured channel
    auto &sats = felmar::settings_rw().satellites;
    felmar::Satellite r07;
    std::strcpy(r07.cprn, "R07");
    r07.glo_chan = 5;
    sats.push_back(r07);
    EXPECT_EQ(fcn_glo(sat, c.get()), 12);
    EXPECT_EQ(fcn_glo(satno(SYS_GLO, 8), c.get()), -1);
    // The settings are global to the test binary. Without this removal, later tests would still
    // see R07 on channel 5.
    sats.pop_back();
    EXPECT_EQ(fcn_glo(sat, c.get()), 0);
}

TEST(RtcmMsm, SystemsWithoutNumbersAndSbas)
{
    Codec c;
    Msm q;
    q.type = 1117;
    q.epoch = TOW_MS;
    q.sats = {1, 2};
    q.sigs = {2, 22};
    // The message completes its epoch and its signals are listed although neither satellite can be
    // stored.
    EXPECT_EQ(fixture::feed_last(c.get(), msm(q).frame()), 1);
    EXPECT_EQ(c->obs.n, 0);
    EXPECT_STREQ(c->msm_signals[3], "L1C,L5I");

    Msm s;
    s.type = 1104;
    s.epoch = TOW_MS + 1000;
    s.sats = {1, 45};  // PRN 120, and 164 which has no number
    s.sigs = {2};
    s.pr = {11, 22};
    EXPECT_EQ(fixture::feed_last(c.get(), msm(s).frame()), 1);
    ASSERT_EQ(c->obs.n, 1);
    EXPECT_EQ(c->obs.data[0].sat, satno(SYS_SBS, 120));
    // No rough range was set for this message; the expected value rests on the builder's 70 ms.
    EXPECT_NEAR(c->obs.data[0].range[0], 70 * RMS + 11 * p2(-24) * RMS, 1e-6);
}

TEST(RtcmMsm, RefusedHeaders)
{
    Codec c;
    // One cell mask holds at most 64 cells, so 8 x 9 = 72 must be refused from the header.
    Msm big;  // 8 satellites and 9 signals: 72 cells
    big.type = 1074;
    big.epoch = TOW_MS;
    big.sats = {1, 2, 3, 4, 5, 6, 7, 8};
    big.sigs = {2, 3, 4, 8, 9, 10, 15, 16, 17};
    EXPECT_EQ(fixture::feed_last(c.get(), msm(big).frame()), -1);

    auto w = msm(gps_msm4());
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame_bytes((w.bits() + 7) / 8 - 2)), -1);  // cells cut off
    // 21 body bytes and the 3 bytes of frame header make 24 bytes, the 192 bits named here.
    EXPECT_EQ(fixture::feed_last(c.get(), w.frame_bytes(21)), -1);                       // 192 bits
    EXPECT_EQ(c->obs.n, 0);
    // Refused messages are not counted. The counter index is the message type minus 1000.
    EXPECT_EQ(c->count_rtcm3[74], 0u);

    // station change while the epoch is open: refused, the epoch time already moved
    Msm a = gps_msm4();
    // The sync flag announces more messages for this epoch, so the status is 0 and the epoch stays
    // open.
    a.sync = 1;
    EXPECT_EQ(fixture::feed_last(c.get(), msm(a).frame()), 0);
    Msm b = gps_msm4();
    b.staid = 2;
    b.epoch = TOW_MS + 5000;
    EXPECT_EQ(fixture::feed_last(c.get(), msm(b).frame()), -1);
    EXPECT_EQ(tow_of(c->time), 295225.0);
    EXPECT_EQ(c->station_id, 0);
    // The same frame is accepted when it is fed a second time.
    EXPECT_EQ(fixture::feed_last(c.get(), msm(b).frame()), 1);
}

TEST(RtcmMsm, HeaderOnlyMessagesAndLockHistory)
{
    Codec c;
    Msm h;
    h.type = 1073;
    h.epoch = TOW_MS;
    h.sats = {1};
    h.sigs = {2};
    // Type 1073 is counted and closes the epoch, but none of its cells reach the store.
    EXPECT_EQ(fixture::feed_last(c.get(), msm(h).frame()), 1);
    EXPECT_EQ(c->obs.n, 0);
    EXPECT_EQ(c->count_rtcm3[73], 1u);

    Msm m;
    m.type = 1077;
    m.epoch = TOW_MS;
    m.sats = {1};
    m.sigs = {2};
    // An indicator above 0 with no history does not count as a loss of lock, so the flag is 0; a
    // first indicator of 0 would set it.
    m.lock = {600};
    EXPECT_EQ(fixture::feed_last(c.get(), msm(m).frame()), 1);
    EXPECT_EQ(c->obs.data[0].lli[0], 0);
    m.epoch += 1000;
    m.lock = {601};
    EXPECT_EQ(fixture::feed_last(c.get(), msm(m).frame()), 1);
    EXPECT_EQ(c->obs.data[0].lli[0], 0);
    m.epoch += 1000;
    m.lock = {20};  // the indicator fell: lock was lost
    EXPECT_EQ(fixture::feed_last(c.get(), msm(m).frame()), 1);
    EXPECT_EQ(c->obs.data[0].lli[0], 1);
}

TEST(RtcmMsm, FullStoreStillTakesTheNextEpoch)
{
    Codec c;
    auto fill = [&](int type, int n, int sync) {
        Msm m;
        m.type = type;
        // Without the shift of 14 s the BDS message would belong to another epoch and would not
        // add to the store.
        m.epoch = type == 1124 ? TOW_MS - 14000 : TOW_MS;  // BDS time is 14 s behind
        m.sigs = {2};
        for (int id = 1; id <= n; id++) m.sats.push_back(id);
        m.sync = sync;
        return fixture::feed_last(c.get(), msm(m).frame());
    };
    EXPECT_EQ(fill(1074, 32, 1), 0);
    EXPECT_EQ(fill(1094, 36, 1), 0);
    // The store holds 96 records: 32 + 36 leave room for 28, so BDS 29 is the first one dropped.
    // The epoch must still complete.
    EXPECT_EQ(fill(1124, 40, 0), 1);  // 28 of these 40 fit
    EXPECT_EQ(c->obs.n, 96);
    EXPECT_EQ(find(c.get(), satno(SYS_BDS, 29)), nullptr);

    // a legacy epoch right after a full one is stored, not reported stale
    GpsSat s{7, 0, 1000000, 0, 10, 70, 180, 0, 0, 0, 10, 100};
    EXPECT_EQ(fixture::feed_last(c.get(), msg1004(1, TOW_MS + 1000, 0, {s}).frame()), 1);
    ASSERT_EQ(c->obs.n, 1);
    EXPECT_EQ(c->obs.data[0].sat, 7);
    EXPECT_EQ(tow_of(c->obs.data[0].time), 295221.0);
}
