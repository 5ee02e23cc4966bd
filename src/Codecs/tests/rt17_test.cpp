// RT17 decoder on packets written from the format definition: framing,
// page assembly, observation blocks, ephemerides, GSOF records and the week.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "raw_fixture_support.h"
#include "test_services.h"

using namespace navfix;

namespace {

// Passed to each decoder as its current time. Observation packets carry only a time of week, so
// the week comes from here unless an option or another packet supplies it.
constexpr int64_t NOW = 1710324000;  // 2024-03-13 10:00:00 UTC, GPS week 2305

// The PRN is added to both phases, so a value stored under the wrong satellite is noticed. The
// second range, 3.25, is a difference from the first, and the last value is the Doppler of the
// second frequency.
Rt17Sat sat(int prn, double pr) {
    return Rt17Sat{prn, 45.25, pr, 1.1e8 + prn, -1234.5, 38.5, 8.6e7 + prn, 3.25, -960.25};
}

// The flags go both into the page headers and into the payload builder: they announce the block
// layout that the payload really has, so the two must agree. A smaller chunk gives more pages.
Bytes obs_message(double tow_ms, const std::vector<Rt17Sat> &sats, int flags, int reply = 1, int chunk = 240) {
    return join(rt17_rawdata(0, flags, reply, rt17_obs_payload(tow_ms, sats, flags), chunk));
}

// The time of week is written only when the caller passes a pointer for it.
int week_of(const raw_t *raw, double *tow = nullptr) {
    int w;
    double s = felmar::time2gpst(raw->time, &w);
    if (tow) *tow = s;
    return w;
}

// The second byte counts what follows it: four bytes of milliseconds and two of week, 6 in all.
Bytes gsof_position_time(int week, int32_t tow_ms) {
    Bytes b{1, 6};
    be32(b, static_cast<uint32_t>(tow_ms));
    be16(b, week);
    return b;
}

// Three doubles make the length 24, so the whole record takes 26 bytes.
Bytes gsof_ecef(double x, double y, double z) {
    Bytes b{3, 24};
    be_r8(b, x);
    be_r8(b, y);
    be_r8(b, z);
    return b;
}

}  // namespace

TEST(Rt17Framing, PacketStartsChecksumsAndEndBytes) {
    Raw r(RAW_RT17, NOW);
    Bytes good = join(rt17_genout(1, gsof_ecef(1, 2, 3)));
    Bytes bad_sum = good;
    // The checksum is the last byte but one, in front of the end byte; one flipped bit is enough
    // to spoil it.
    bad_sum[bad_sum.size() - 2] ^= 1;
    Bytes bad_etx = good;
    bad_etx.back() = 0x04;
    struct Case {
        const char *name;
        Bytes before;
    } cases[] = {
        {"0x02 st 0x41 len is no packet", {0x02, 0x20, 0x41, 10, 1, 2, 3}},
        {"0x02 st 0x57 0 is no packet", {0x02, 0x20, 0x57, 0, 0x03}},
        {"checksum failure", bad_sum},
        {"no end byte", bad_etx},
        {"nothing", {}},
    };
    // The refused bytes must not cost the packet behind them. Were the first case taken for a
    // packet, its length of 10 would swallow the start of the good one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Raw s(RAW_RT17, NOW);
        EXPECT_TRUE(s.feed(c.before).empty());
        // the stream recovers: a good packet afterwards decodes
        EXPECT_EQ(s.feed(good), std::vector<int>{5});
        EXPECT_EQ(s->sta.pos[1], 2.0);
    }
}

TEST(Rt17Pages, AssemblyOrderAndSequence) {
    std::vector<Rt17Sat> sats;
    for (int prn = 1; prn <= 30; prn++) sats.push_back(sat(prn, 2.1e7 + prn));
    Bytes payload = rt17_obs_payload(345600000.0, sats, 0);
    auto pages = rt17_rawdata(0, 0, 9, payload, 240);
    // At least three pages are needed, so that removing the second leaves a gap between pages that
    // do arrive.
    ASSERT_GE(pages.size(), 3u);
    // The same payload under reply number 10. A page borrowed from here has the right position and
    // content, and only its reply number gives it away.
    auto other = rt17_rawdata(0, 0, 10, payload, 240);
    struct Case {
        const char *name;
        std::vector<Bytes> packets;
        std::vector<int> results;
    } cases[] = {
        {"all pages in order", pages, {1}},
        {"page 2 missing",
         [&] {
             auto p = pages;
             p.erase(p.begin() + 1);
             return p;
         }(),
         {}},
        {"starts with page 2", std::vector<Bytes>(pages.begin() + 1, pages.end()), {}},
        {"reply number changes",
         [&] {
             auto p = pages;
             p[1] = other[1];
             return p;
         }(),
         {}},
        {"a broken message then a whole one",
         [&] {
             // Both messages use reply number 9, so the number cannot tell them apart. The first
             // page of the second message has to restart the assembly.
             auto p = pages;
             p.erase(p.begin() + 1);
             p.insert(p.end(), pages.begin(), pages.end());
             return p;
         }(),
         {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Raw r(RAW_RT17, NOW);
        EXPECT_EQ(r.feed(join(c.packets)), c.results);
        if (!c.results.empty()) {
            EXPECT_EQ(r->obs.n, 30);
            // The last record comes from the end of the payload, so its range shows that the later
            // pages were joined at the right place.
            EXPECT_EQ(r->obs.data[29].range[0], 2.1e7 + 30);
        }
    }
}

TEST(Rt17Pages, GenoutOverflowIsDropped) {
    // 40 pages of 240 bytes do not fit the 8192-byte message buffer
    Bytes payload;
    // 9600 / 26 gives 369 whole records, or 9594 bytes, well above the buffer size.
    for (int i = 0; i < 40 * 240 / 26; i++) {
        Bytes rec = gsof_ecef(i, 0, 0);
        payload.insert(payload.end(), rec.begin(), rec.end());
    }
    Raw r(RAW_RT17, NOW);
    EXPECT_TRUE(r.feed(join(rt17_genout(1, payload))).empty());
    EXPECT_EQ(r->sta.pos[0], 0.0);
    // the next message is assembled from scratch
    EXPECT_EQ(r.feed(join(rt17_genout(2, gsof_ecef(7, 8, 9), 10))), std::vector<int>{5});
    EXPECT_EQ(r->sta.pos[0], 7.0);
}

TEST(Rt17Observations, ConciseAndExpandedBlocks) {
    // The two low bits give four layouts. Bit 0 selects concise blocks, and bit 1 adds the second
    // Doppler, though only to expanded blocks.
    for (int flags : {0, 1, 2, 3}) {
        SCOPED_TRACE(flags);
        Raw r(RAW_RT17, NOW);
        Rt17Sat a = sat(5, 2.2e7);
        a.flags2 = 0x05;  // L1 P code, L2 Y code (W)
        // These two bits report cycle slips and must appear as bit 0 of the loss-of-lock indicator
        // on both frequencies.
        a.flags1 |= 0x02 | 0x04;
        Rt17Sat b = sat(12, 2.3e7);
        b.flags1 = 0x40 | 0x10;      // L1 only
        Rt17Sat c = sat(40, 2.4e7);  // no GPS satellite number: skipped
        Rt17Sat d = sat(31, 2.5e7);
        d.flags1 = 0x40 | 0x01 | 0x20;  // L2 phase valid, L1 phase not
        ASSERT_EQ(r.feed(obs_message(345600500.0, {a, b, c, d}, flags)), std::vector<int>{1});
        ASSERT_EQ(r->obs.n, 3);
        double tow;
        EXPECT_EQ(week_of(r.get(), &tow), 2305);
        EXPECT_DOUBLE_EQ(tow, 345600.5);
        const obsd_t &o = r->obs.data[0];
        EXPECT_EQ(o.sat, 5);
        EXPECT_EQ(o.time.time, r->time.time);
        EXPECT_EQ(o.range[0], 2.2e7);
        // The decoder turns the sign of the carrier phase round, on both frequencies.
        EXPECT_EQ(o.phase[0], -(1.1e8 + 5));
        EXPECT_EQ(o.doppler[0], -1234.5f);
        EXPECT_EQ(o.phase[1], -(8.6e7 + 5));
        EXPECT_NEAR(o.range[1], 2.2e7 + 3.25, 1e-6);
        // SNR is stored in thousandths of a dB-Hz, so 45.25 becomes 45250.
        EXPECT_EQ(o.snr[0], 45250);
        EXPECT_EQ(o.snr[1], 38500);
        EXPECT_EQ(o.code[0], obs2code("1P"));
        EXPECT_EQ(o.code[1], obs2code("2W"));
        EXPECT_EQ(o.lli[0], 1);
        EXPECT_EQ(o.lli[1], 1 + 4);
        // Of the four layouts only flags 2 delivers this value; with 3 the concise form wins and
        // the field stays zero.
        EXPECT_EQ(o.doppler[1], (flags & 1) == 0 && (flags & 2) ? -960.25f : 0.0f);
        const obsd_t &p = r->obs.data[1];
        EXPECT_EQ(p.sat, 12);
        EXPECT_EQ(p.code[0], obs2code("1C"));
        // sat() filled in values for the second frequency, but the L1-only flags must keep all of
        // them out of the record.
        EXPECT_EQ(p.code[1], 0);
        EXPECT_EQ(p.range[1], 0.0);
        EXPECT_EQ(p.snr[1], 0);
        const obsd_t &q = r->obs.data[2];
        EXPECT_EQ(q.sat, 31);
        EXPECT_EQ(q.phase[0], 0.0);
        EXPECT_EQ(q.code[1], obs2code("2C"));
        EXPECT_EQ(q.lli[1], 0);
    }
}

TEST(Rt17Observations, LimitsAndBadBlocks) {
    Rt17Sat s = sat(3, 2.0e7);
    // 100 blocks give at most 96 records
    {
        Raw r(RAW_RT17, NOW);
        std::vector<Rt17Sat> many;
        for (int i = 0; i < 100; i++) {
            many.push_back(sat(1 + i % 32, 2.0e7 + i));
            many.back().flags1 = 0x40 | 0x10;  // L1 only, so the epoch fits 15 pages
        }
        // Fifteen pages of 251 bytes hold 3765 bytes, which is why the blocks are kept short.
        ASSERT_EQ(r.feed(obs_message(1000.0, many, 1, 1, 251)), std::vector<int>{1});
        EXPECT_EQ(r->obs.n, 96);
        // Ranges grow by one with each block, so 95 in the last record shows that the first 96
        // blocks were kept, in order.
        EXPECT_EQ(r->obs.data[95].range[0], 2.0e7 + 95);
    }
    // a count that promises more blocks than were sent: the whole ones stay
    {
        Raw r(RAW_RT17, NOW);
        Bytes payload = rt17_obs_payload(1000.0, {s, sat(4, 2.1e7)}, 0);
        // Byte 16 of the payload is the satellite count. It now claims 9 blocks, while one whole
        // block and part of a second follow.
        payload[16] = 9;
        payload.resize(payload.size() - 10);  // the second block cut short
        ASSERT_EQ(r.feed(join(rt17_rawdata(0, 0, 1, payload))), std::vector<int>{1});
        EXPECT_EQ(r->obs.n, 1);
        EXPECT_EQ(r->obs.data[0].sat, 3);
    }
    // NaN, negative and huge SNR values give 0 or the largest unit
    {
        Raw r(RAW_RT17, NOW);
        Rt17Sat a = s, b = sat(4, 2.1e7), c = sat(6, 2.2e7);
        // Converting NaN or an out-of-range double to an integer is undefined in C++, so the
        // decoder has to bound these values before it stores them in 16 bits.
        a.snr1 = std::numeric_limits<double>::quiet_NaN();
        b.snr1 = -5.0;
        c.snr1 = 1e300;
        ASSERT_EQ(r.feed(obs_message(1000.0, {a, b, c}, 0)), std::vector<int>{1});
        EXPECT_EQ(r->obs.data[0].snr[0], 0);
        EXPECT_EQ(r->obs.data[1].snr[0], 0);
        EXPECT_EQ(r->obs.data[2].snr[0], 65535);
    }
    // an expanded block whose status refuses it ends the message; the store
    // keeps the previous epoch
    {
        Raw r(RAW_RT17, NOW);
        ASSERT_EQ(r.feed(obs_message(1000.0, {s}, 0)), std::vector<int>{1});
        Rt17Sat bad = sat(7, 2.7e7);
        bad.status = 0;
        // Satellite 8 stands in front of the refused block and is valid by itself. It must not
        // reach the store either, since an epoch counts as a whole or not at all.
        EXPECT_TRUE(r.feed(obs_message(2000.0, {sat(8, 2.8e7), bad}, 0)).empty());
        EXPECT_EQ(r->obs.n, 1);
        EXPECT_EQ(r->obs.data[0].sat, 3);
    }
    // a message too short for its epoch header is refused quietly
    {
        Raw r(RAW_RT17, NOW);
        // Ten bytes end before the satellite count at byte 16 can be read. The result is empty
        // rather than -1.
        EXPECT_TRUE(r.feed(join(rt17_rawdata(0, 0, 1, Bytes(10, 0)))).empty());
        EXPECT_TRUE(r.feed(join(rt17_rawdata(7, 0, 1, Bytes{3}))).empty());
    }
}

TEST(Rt17Week, SourcesInOrderOfStrength) {
    Rt17Sat s = sat(3, 2.0e7);
    // Sends one concise epoch and returns the week it was given. Calls on the same decoder build
    // on each other, so the times of week must rise unless a week change is wanted.
    auto epoch_week = [&](Raw &r, double tow_ms) {
        EXPECT_EQ(r.feed(obs_message(tow_ms, {s}, 1)), std::vector<int>{1});
        return week_of(r.get());
    };
    {
        SCOPED_TRACE("-WEEK= option, advanced by a decreasing time of week");
        Raw r(RAW_RT17, NOW, "-WEEK=2100");
        // A week has 604800000 ms. The first two epochs lie 10 s and 1 s before its end, and the
        // drop to 1000 ms is what moves 2100 on to 2101.
        EXPECT_EQ(epoch_week(r, 604790000.0), 2100);
        EXPECT_EQ(epoch_week(r, 604799000.0), 2100);
        EXPECT_EQ(epoch_week(r, 1000.0), 2101);
        // a GSOF time record does not override the user's week
        EXPECT_TRUE(r.feed(join(rt17_genout(1, gsof_position_time(2300, 2000)))).empty());
        EXPECT_EQ(epoch_week(r, 3000.0), 2101);
    }
    {
        SCOPED_TRACE("clock, then GSOF time, then no lower ephemeris week");
        Raw r(RAW_RT17, NOW);
        EXPECT_EQ(epoch_week(r, 1000.0), 2305);
        EXPECT_TRUE(r.feed(join(rt17_genout(1, gsof_position_time(2310, 5000)))).empty());
        // The time record sets the decoder's time at once, without waiting for the next epoch.
        EXPECT_EQ(week_of(r.get()), 2310);
        EXPECT_EQ(epoch_week(r, 6000.0), 2310);
        // The ephemeris itself is accepted and reported, but its week 2300 is lower than the 2310
        // already received and must not replace it.
        EXPECT_EQ(r.feed(rt17_eph_packet(5, 2300, 100, 100, 0)), std::vector<int>{2});
        EXPECT_EQ(epoch_week(r, 7000.0), 2310);
    }
    {
        SCOPED_TRACE("an ephemeris week replaces an assumed one");
        Raw r(RAW_RT17, NOW);
        EXPECT_EQ(epoch_week(r, 1000.0), 2305);
        // Here the lower week does win: 2305 was merely assumed from the clock, while 2200 was
        // sent by the receiver.
        EXPECT_EQ(r.feed(rt17_eph_packet(5, 2200, 100, 100, 0)), std::vector<int>{2});
        EXPECT_EQ(epoch_week(r, 2000.0), 2200);
    }
    for (const char *bad : {"-WEEK=abc", "-WEEK=0", "-WEEK=-5"}) {
        SCOPED_TRACE(bad);
        Raw r(RAW_RT17, NOW, bad);
        EXPECT_EQ(epoch_week(r, 1000.0), 2305);  // the clock's week
    }
}

TEST(Rt17Genout, RecordsAndTheirResult) {
    Bytes pt = gsof_position_time(2301, 100000);
    Bytes ecef = gsof_ecef(-2694892.46, -4297557.47, 3854813.42);
    Bytes serial{15, 15};
    be32(serial, 4812345u);
    // Two header bytes and the announced 15 make 17; the bytes behind the serial number are zero
    // padding.
    serial.resize(17, 0);
    // A type the decoder does not handle has to be stepped over by its length byte.
    Bytes unknown{9, 4, 1, 2, 3, 4};
    struct Case {
        const char *name;
        Bytes payload;
        // Depends on record order: a position gives 5, but a position time record behind it leaves
        // no result although the position stays stored.
        std::vector<int> results;
        bool position;
    } cases[] = {
        {"position time then ECEF", join({pt, ecef}), {5}, true},
        {"ECEF then position time", join({ecef, pt}), {}, true},
        {"ECEF too short still reports", Bytes{3, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5}, false},
        {"serial number and an unknown record", join({serial, unknown}), {}, false},
        {"a record cut by the end of the payload", join({ecef, Bytes{1, 6, 0, 0}}), {5}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Raw r(RAW_RT17, NOW);
        // Pages of 20 bytes cut through records, such as the 8 + 26 = 34 bytes of the first case,
        // so records can be read only after the pages are joined.
        EXPECT_EQ(r.feed(join(rt17_genout(3, c.payload, 20))), c.results);
        EXPECT_EQ(r->sta.pos[0] == -2694892.46 && r->sta.pos[2] == 3854813.42, c.position);
        if (c.payload[0] == 15) {
            EXPECT_STREQ(r->sta.recsno, "4812345");
        }
    }
    // the position time record sets week and time
    Raw r(RAW_RT17, NOW);
    // The record's week 2301 replaces the clock's 2305, and 100000 ms become 100 s.
    r.feed(join(rt17_genout(3, pt)));
    double tow;
    EXPECT_EQ(week_of(r.get(), &tow), 2301);
    EXPECT_EQ(tow, 100.0);
}

TEST(Rt17Retsvdata, GpsEphemeris) {
    Raw r(RAW_RT17, NOW);
    // Packs the L2 P flag in bit 0, the L2 code from bit 1, health from bit 4 and the accuracy
    // index from bit 11, 0x1955 in total. Bit 10, the fit flag, stays clear, hence the 4 hours
    // below.
    uint32_t flags = 1u | (2u << 1) | (0x15u << 4) | (3u << 11);
    ASSERT_EQ(r.feed(rt17_eph_packet(7, 2306, 0x123, 0x23, flags)), std::vector<int>{2});
    EXPECT_EQ(r->eph_sat, 7);
    EXPECT_EQ(r->eph_fnav, 0);
    // Ephemerides are stored by satellite number less one, so PRN 7 is at index 6.
    const eph_t &e = r->nav.eph[6];
    // The value of pi that the GPS interface specification prescribes for turning semicircles into
    // radians. The comparisons are exact, so a pi with more digits could fail them.
    constexpr double PI_ICD = 3.1415926535898;
    EXPECT_EQ(e.sat, 7);
    EXPECT_EQ(e.week, 2306);
    EXPECT_EQ(e.iodc, 0x123);
    EXPECT_EQ(e.iode, 0x23);
    EXPECT_EQ(e.l2p_flag, 1);
    EXPECT_EQ(e.code_flags, 2);
    EXPECT_EQ(e.health, 0x15);
    EXPECT_EQ(e.ura_index, 3);
    EXPECT_EQ(e.fit, 4.0);
    EXPECT_EQ(e.tgd[0], -1.1e-8);
    EXPECT_EQ(e.af1, 4.5e-12);
    EXPECT_EQ(e.af0, -2.3e-4);
    EXPECT_EQ(e.crs, 40.5);
    EXPECT_EQ(e.crc, 220.0);
    EXPECT_EQ(e.e, 0.011);
    EXPECT_EQ(e.A, 5153.7 * 5153.7);
    EXPECT_EQ(e.M0, 0.25 * PI_ICD);
    EXPECT_EQ(e.i0, 0.31 * PI_ICD);
    EXPECT_EQ(e.cuc, 2.0e-6 * PI_ICD);
    EXPECT_EQ(e.toe_sow, 352800.0);
    int w;
    EXPECT_EQ(felmar::time2gpst(e.toe, &w), 352800.0);
    EXPECT_EQ(w, 2306);
    EXPECT_EQ(felmar::time2gpst(e.ttr, &w), 345600.0);

    // the same IODE again is not news, unless every ephemeris is wanted
    EXPECT_TRUE(r.feed(rt17_eph_packet(7, 2306, 0x123, 0x23, flags)).empty());
    // Both rounds send the same packet to one decoder, and with this option the second is reported
    // as well.
    Raw all(RAW_RT17, NOW, "-EPHALL");
    for (int k = 0; k < 2; k++) EXPECT_EQ(all.feed(rt17_eph_packet(7, 2306, 0x123, 0x23, flags)), std::vector<int>{2});

    // fit interval from the IODC when the flag is set
    struct Fit {
        int iodc;
        double hours;
    } fits[] = {{240, 8},  {255, 14}, {496, 14},  {500, 26},   {510, 50},   {511, 74},
                {756, 74}, {760, 98}, {766, 122}, {1009, 122}, {1015, 146}, {100, 6}};
    for (const auto &f : fits) {
        SCOPED_TRACE(f.iodc);
        // Every packet here has PRN 9 and IODE 1, so a shared decoder would treat all but the
        // first as repeats.
        Raw s(RAW_RT17, NOW);
        ASSERT_EQ(s.feed(rt17_eph_packet(9, 2306, f.iodc, 1, 1u << 10)), std::vector<int>{2});
        EXPECT_EQ(s->nav.eph[8].fit, f.hours);
    }

    // refused: a short packet and a PRN without a GPS satellite number
    Bytes shortp = rt17_eph_packet(7, 2306, 1, 1, 0);
    // Strips the four header bytes, the checksum and end byte, and one data byte. Wrapping the
    // rest again gives a valid checksum, so the refusal can come only from the length.
    Bytes data(shortp.begin() + 4, shortp.end() - 3);
    EXPECT_EQ(r.feed(rt17_packet(0x55, data)), std::vector<int>{-1});
    EXPECT_EQ(r.feed(rt17_eph_packet(0, 2306, 1, 1, 0)), std::vector<int>{-1});
    EXPECT_EQ(r.feed(rt17_eph_packet(33, 2306, 1, 1, 0)), std::vector<int>{-1});
    // other subtypes are not processed
    EXPECT_TRUE(r.feed(rt17_packet(0x55, Bytes{9, 1, 2, 3})).empty());
}

TEST(Rt17Retsvdata, IonosphereAndUtc) {
    // The packet brings no week for the UTC parameters, so the one from the option must appear in
    // element 3.
    Raw r(RAW_RT17, NOW, "-WEEK=2222");
    const double ion[8] = {1.1e-8, 2.2e-8, -5.9e-8, -1.2e-7, 90112, 16384, -196608, -65536};
    r->nav.utc_gps[6] = 99;  // day number: kept
    ASSERT_EQ(r.feed(rt17_ionutc_packet(ion, -9.3e-10, -8.8e-16, 405504, 18)), std::vector<int>{9});
    for (int i = 0; i < 8; i++) EXPECT_EQ(r->nav.ion_gps[i], ion[i]);
    EXPECT_EQ(r->nav.utc_gps[0], -9.3e-10);
    EXPECT_EQ(r->nav.utc_gps[1], -8.8e-16);
    EXPECT_EQ(r->nav.utc_gps[2], 405504);
    EXPECT_EQ(r->nav.utc_gps[3], 2222);
    EXPECT_EQ(r->nav.utc_gps[4], 18);
    EXPECT_EQ(r->nav.utc_gps[6], 99);
    Bytes p = rt17_ionutc_packet(ion, 0, 0, 0, 0);
    Bytes data(p.begin() + 4, p.end() - 3);
    // The data was already one byte short after the copy; this takes off a second one.
    data.pop_back();
    EXPECT_EQ(r.feed(rt17_packet(0x55, data)), std::vector<int>{-1});
}

TEST(Rt17Dump, MixedFileGoldenText) {
    std::vector<Rt17Sat> sats;
    for (int prn : {2, 5, 9, 13, 17, 21, 25, 29}) sats.push_back(sat(prn, 2.0e7 + prn));
    const double ion[8] = {1.1e-8, 0, 0, 0, 90112, 0, 0, 0};
    Bytes serial{15, 15};
    be32(serial, 90210u);
    serial.resize(17, 0);
    // The order matters: the first message supplies week 2302, which the epochs need, and the
    // serial number, which the dump prints only with the position at the end.
    Bytes file = join({
        Bytes{0x00, 0x02, 0xFF, 0x13, 0x03},  // noise
        join(rt17_genout(1, join({serial, gsof_position_time(2302, 86400000)}))),
        obs_message(86401000.0, sats, 0, 4, 100),  // expanded blocks over several pages
        obs_message(86402000.0, sats, 1, 5, 60),   // concise blocks
        rt17_eph_packet(13, 2302, 77, 77, 0),
        rt17_ionutc_packet(ion, 1e-9, 0, 0, 18),
        join(rt17_genout(2, gsof_ecef(3582104.764, 532590.179, 5232755.137), 11)),
    });
    testsupport::TempDir dir;
    std::string path = (dir.path() / "rt17_mixed.bin").string();
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the dump opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    // The dump takes no start time as an argument, so the current time is fixed through the clock
    // instead.
    felmar::ManualClock clock(NOW);
    felmar::ScopedClock scope(&clock);
    std::string out;
    // Five messages print a line. The noise and the first message, which ends with a position time
    // record, print nothing.
    ASSERT_EQ(dump_raw_file(path.c_str(), RAW_RT17, out), 5);
    EXPECT_EQ(out,
              // lengths are those of the last packet of each message
              "1 RT17 0x57 ( 103): week=2302 tow=86401.000 nobs=8 2 5 9 13 17 21 25 29\n"
              "1 RT17 0x57 (  47): week=2302 tow=86402.000 nobs=8 2 5 9 13 17 21 25 29\n"
              "2 RT17 0x55 ( 182): sat=13 iode=77 week=2302 fit=4\n"
              "9 RT17 0x55 ( 129): a0=1e-09 leaps=18 week=2302\n"
              "5 RT17 0x40 (  13): pos=3582104.764 532590.179 5232755.137 sno=90210\n");
    std::string missing;
    EXPECT_EQ(dump_raw_file((path + ".none").c_str(), RAW_RT17, missing), -1);
}
