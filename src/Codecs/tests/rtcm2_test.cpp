// RTCM 2 decoder on messages written from the 2.3 message layout with their
// IS-GPS-200 word parity: framing, header checks and the message types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Codecs/Rtcm.h"
#include "Config/Utils/Clock.h"
#include "receiver_fixture_support.h"

using namespace rxfix;
using felmar::gpst2time;
using felmar::time2gpst;

namespace {

constexpr int64_t NOW = 1710324000;  // 2024-03-13 10:00:00 UTC: GPS week 2305, 295218 s

class Rtcm2 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(init_rtcm(r), 1); }
    void TearDown() override {
        free_rtcm(r);
        delete r;
    }
    std::vector<int> feed(const Bytes &bytes) {
        std::vector<int> out;
        for (uint8_t c : bytes)
            if (int ret = input_rtcm2(r, c)) out.push_back(ret);
        return out;
    }
    double tow() const { return time2gpst(r->time, nullptr); }

    felmar::ManualClock clock{NOW};
    felmar::ScopedClock scope{&clock};
    rtcm_t *r = new rtcm_t();
    Rtcm2Writer w;
};

Bytes xyz_data(int64_t x, int64_t y, int64_t z) {
    Bytes d;
    navfix::put(d, 0, 32, x);
    navfix::put(d, 32, 32, y);
    navfix::put(d, 64, 32, z);
    return d;
}

Bytes type3(Rtcm2Writer &w, int staid, int zcount = 100, int seq = 0) {
    return w.message(3, staid, zcount, seq, xyz_data(-214744000, 442664100, 404465600), 96);
}

Bytes text16(Rtcm2Writer &w, const std::string &text, int staid = 0) {
    Bytes d;
    for (size_t i = 0; i < text.size(); i++) navfix::put(d, static_cast<int>(8 * i), 8, text[i]);
    return w.message(16, staid, 100, 0, d, static_cast<int>(8 * text.size()));
}

}  // namespace

TEST_F(Rtcm2, FramingSkipsForeignBytesAndResynchronises) {
    // each case: what goes before a good type 3 message, written by the same
    // writer so that the words chain as on the wire
    struct Case {
        const char *name;
        std::function<Bytes(Rtcm2Writer &)> before;
        std::vector<int> results;
    } cases[] = {
        {"clean", [](Rtcm2Writer &) { return Bytes{}; }, {}},
        {"foreign bytes between the valid ones",
         [](Rtcm2Writer &cw) {
             Bytes msg = type3(cw, 123), noisy;
             for (size_t i = 0; i < msg.size(); i++) {
                 noisy.push_back(msg[i]);
                 noisy.push_back(static_cast<uint8_t>(i % 2 ? 0x3F : 0x80 | i));  // outside 0x40..0x7F
             }
             return noisy;
         },
         {5}},
        {"a message with a parity failure",
         [](Rtcm2Writer &cw) {
             Bytes broken = type3(cw, 123);
             broken[14] ^= 0x01;  // one bit of a data word
             return broken;
         },
         {}},
        {"bytes that hold no preamble",
         [](Rtcm2Writer &cw) {
             cw.set_last(2);  // the last two bits of the run: 1, 0
             return Bytes(40, 0x55);
         },
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        r = new rtcm_t();
        SetUp();
        Rtcm2Writer cw;
        Bytes before = c.before(cw);
        EXPECT_EQ(feed(before), c.results);
        std::fill(std::begin(r->sta.pos), std::end(r->sta.pos), 0.0);
        EXPECT_EQ(feed(type3(cw, 123)), std::vector<int>{5});
        EXPECT_DOUBLE_EQ(r->sta.pos[0], -2147440.0);
        EXPECT_DOUBLE_EQ(r->sta.pos[1], 4426641.0);
        EXPECT_DOUBLE_EQ(r->sta.pos[2], 4044656.0);
        EXPECT_EQ(r->station_id, 123);
    }
}

TEST_F(Rtcm2, InvertedPreambleSynchronises) {
    // a word whose D30 is 1: the next word goes out with its data bits inverted
    Bytes stream = rtcm2_bytes({0x00000001u});
    w.set_last(1);
    Bytes msg = type3(w, 77);
    stream.insert(stream.end(), msg.begin(), msg.end());
    EXPECT_EQ(feed(stream), std::vector<int>{5});
    EXPECT_EQ(r->station_id, 77);
    EXPECT_DOUBLE_EQ(r->sta.pos[2], 4044656.0);
}

TEST_F(Rtcm2, ModifiedZcountResolvesAgainstTheCodecTime) {
    struct Case {
        const char *name;
        double tow_before;  // codec time before the message
        int zcount;         // units of 0.6 s
        double tow_after;
    } cases[] = {
        {"within the hour", 295200 + 10, 100, 295200 + 60.0},
        {"last 0.6 s of the hour, 10 s into the next one", 295200 + 10, 5999, 295200 - 0.6},
        {"early in the hour seen late in the previous", 295200 - 5, 5, 295200 + 3.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        r->time = gpst2time(2305, c.tow_before);
        r->station_id = 0;
        ASSERT_EQ(feed(type3(w, 5, c.zcount)), std::vector<int>{5});
        EXPECT_NEAR(tow(), c.tow_after, 1e-6);
    }
    // 6000 and above lie past the hour: refused, nothing stored
    r->sta.pos[0] = 0;
    EXPECT_EQ(feed(type3(w, 5, 6000)), std::vector<int>{-1});
    EXPECT_EQ(r->sta.pos[0], 0.0);
    // without a time the engine clock gives the hour
    r->time = {};
    ASSERT_EQ(feed(type3(w, 5, 50)), std::vector<int>{5});
    EXPECT_NEAR(tow(), 295200 + 30.0, 1e-6);
}

TEST_F(Rtcm2, StationIdRules) {
    Bytes t1 = w.message(1, 124, 100, 1, Bytes(5, 0), 40);
    EXPECT_EQ(feed(t1), std::vector<int>{7});  // no station yet: any id passes
    EXPECT_EQ(r->station_id, 0);
    EXPECT_EQ(feed(type3(w, 123)), std::vector<int>{5});
    EXPECT_EQ(r->station_id, 123);
    EXPECT_EQ(feed(w.message(1, 124, 100, 2, Bytes(5, 0), 40)), std::vector<int>{-1});
    EXPECT_EQ(feed(w.message(5, 124, 100, 3, Bytes(3, 0), 24)), std::vector<int>{-1});  // no decoder, still checked
    EXPECT_EQ(feed(w.message(5, 123, 100, 4, Bytes(3, 0), 24)), std::vector<int>{});
    EXPECT_EQ(feed(w.message(9, 123, 100, 5, Bytes(10, 0), 80)), std::vector<int>{7});
    EXPECT_EQ(feed(type3(w, 124)), std::vector<int>{5});  // type 3 replaces the station
    EXPECT_EQ(r->station_id, 124);
    EXPECT_EQ(r->count_rtcm2[1], 1u);
    EXPECT_EQ(r->count_rtcm2[3], 2u);
    EXPECT_EQ(r->count_rtcm2[5], 1u);  // refused messages are not counted
    EXPECT_EQ(r->count_rtcm2[9], 1u);
    EXPECT_EQ(r->sequence_no, 0);
}

TEST_F(Rtcm2, TimeTextAndAntennaMessages) {
    Bytes d14;
    navfix::put(d14, 0, 10, 257);  // week mod 1024
    navfix::put(d14, 10, 8, 81);   // hour of week
    navfix::put(d14, 18, 6, 18);   // leap seconds
    ASSERT_EQ(feed(w.message(14, 0, 1000, 0, d14, 24)), std::vector<int>{6});
    int week;
    double t = time2gpst(r->time, &week);
    EXPECT_EQ(week, 2305);
    EXPECT_NEAR(t, 81 * 3600 + 600.0, 1e-6);
    EXPECT_EQ(r->nav.utc_gps[4], 18.0);

    // the longest text a message holds (31 words, 93 characters): 90 are kept
    std::string longest(93, 'x');
    for (int i = 0; i < 93; i++) longest[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
    ASSERT_EQ(feed(text16(w, longest)), std::vector<int>{9});
    EXPECT_EQ(std::string(r->text_msg), longest.substr(0, 90));
    ASSERT_EQ(feed(text16(w, "NO RTK")), std::vector<int>{9});
    EXPECT_STREQ(r->text_msg, "NO RTK");

    Bytes d22;
    navfix::put(d22, 0, 8, -128);
    navfix::put(d22, 8, 8, 64);
    navfix::put(d22, 16, 8, 1);
    navfix::put(d22, 24, 5, 0);
    navfix::put(d22, 29, 1, 0);        // height present
    navfix::put(d22, 30, 18, 38400);  // 1.5 m
    ASSERT_EQ(feed(w.message(22, 0, 100, 0, d22, 48)), std::vector<int>{5});
    EXPECT_DOUBLE_EQ(r->sta.del[0], -128 / 25600.0);
    EXPECT_DOUBLE_EQ(r->sta.del[1], 64 / 25600.0);
    EXPECT_DOUBLE_EQ(r->sta.del[2], 1 / 25600.0);
    EXPECT_DOUBLE_EQ(r->sta.hgt, 1.5);
    EXPECT_EQ(r->sta.deltype, 1);
    navfix::put(d22, 29, 1, 1);  // no height
    ASSERT_EQ(feed(w.message(22, 0, 100, 0, d22, 48)), std::vector<int>{5});
    EXPECT_EQ(r->sta.hgt, 0.0);
    ASSERT_EQ(feed(w.message(22, 0, 100, 0, d22, 24)), std::vector<int>{5});  // one data word: no height
    EXPECT_EQ(r->sta.hgt, 0.0);

    struct Short {
        int type, bits;
    } shorts[] = {{3, 72}, {14, 0}, {17, 456}, {18, 0}, {19, 0}, {22, 0}};
    for (const auto &s : shorts) {
        SCOPED_TRACE(s.type);
        EXPECT_EQ(feed(w.message(s.type, 0, 100, 0, Bytes(60, 0), s.bits)), std::vector<int>{-1});
    }
}

TEST_F(Rtcm2, GpsEphemerisType17) {
    Rtcm2Eph e;
    e.prn = 32;  // sent as 0
    int bits;
    Bytes d = rtcm2_type17(e, &bits);
    ASSERT_EQ(bits, 474);
    ASSERT_EQ(feed(w.message(17, 0, 100, 0, d, bits)), std::vector<int>{2});
    EXPECT_EQ(r->eph_sat, 32);
    EXPECT_EQ(r->eph_fnav, 0);
    const eph_t &s = r->nav.eph[31];
    const double pi = 3.1415926535898;
    EXPECT_EQ(s.sat, 32);
    EXPECT_EQ(s.week, 2305);
    EXPECT_EQ(s.iode, 0x4D);
    EXPECT_EQ(s.iodc, 0x14D);
    EXPECT_EQ(s.ura_index, 2);
    EXPECT_EQ(s.code_flags, 1);
    EXPECT_DOUBLE_EQ(s.toe_sow, 352800.0);
    EXPECT_NEAR(time2gpst(s.toe, nullptr), 352800.0, 1e-9);
    EXPECT_NEAR(std::sqrt(s.A), 5153.65, std::ldexp(1.0, -20));
    EXPECT_NEAR(s.e, 0.0071, 1e-9);
    // within half a unit of the field
    EXPECT_NEAR(s.i0, 0.31 * pi, std::ldexp(pi, -32));
    EXPECT_NEAR(s.omega_dot, -2.5e-9 * pi, std::ldexp(pi, -44));
    EXPECT_NEAR(s.idot, 1.1e-10 * pi, std::ldexp(pi, -44));
    EXPECT_NEAR(s.cus, 8.1e-6, std::ldexp(1.0, -30));
    EXPECT_NEAR(s.crs, 48.75, 1e-12);
    EXPECT_NEAR(s.af0, 1.25e-4, std::ldexp(1.0, -32));
    EXPECT_NEAR(s.af1, -2.3e-12, std::ldexp(1.0, -44));
    EXPECT_DOUBLE_EQ(s.tgd[0], -9 * std::ldexp(1.0, -31));
    EXPECT_EQ(s.fit, 0.0);
    // a repeat is stored and reported again
    EXPECT_EQ(feed(w.message(17, 0, 101, 1, d, bits)), std::vector<int>{2});
}

TEST_F(Rtcm2, ObservationEpochsAcrossMessages) {
    r->time = gpst2time(2305, 295200 + 30);
    int bits;
    // L1 phases of G05 and G12 (the multiple-message bit set), then pseudoranges
    Bytes phase = rtcm2_obs(18, 0, 500000, {{5, false, false, 3, 1234567.5}, {12, false, true, 0, -2345678.25}}, true, &bits);
    EXPECT_EQ(feed(w.message(18, 0, 100, 0, phase, bits)), std::vector<int>{});
    EXPECT_EQ(r->epoch_done, 0);
    ASSERT_EQ(r->obs.n, 2);
    Bytes range = rtcm2_obs(19, 0, 500000, {{5, false, false, 0, 2.1e7}}, false, &bits);
    EXPECT_EQ(feed(w.message(19, 0, 100, 1, range, bits)), std::vector<int>{1});
    ASSERT_EQ(r->obs.n, 2);
    const obsd_t &g = r->obs.data[0];
    EXPECT_EQ(g.sat, 5);
    EXPECT_NEAR(g.phase[0], 1234567.5, 1e-9);
    EXPECT_NEAR(g.range[0], 2.1e7, 0.01);
    EXPECT_STREQ(code2obs(g.code[0]), "1C");
    EXPECT_EQ(g.lli[0], 1);  // loss counter 3 differs from the 0 held
    EXPECT_NEAR(time2gpst(g.time, nullptr), 295260.5, 1e-6);
    const obsd_t &g12 = r->obs.data[1];
    EXPECT_EQ(g12.sat, 12);
    EXPECT_NEAR(g12.phase[0], -2345678.25, 1e-9);
    EXPECT_STREQ(code2obs(g12.code[0]), "1P");
    EXPECT_EQ(g12.lli[0], 0);
    EXPECT_EQ(g12.range[0], 0.0);

    // GLONASS measurement times are taken as UTC: another epoch
    Bytes glo = rtcm2_obs(19, 0, 500000, {{3, true, false, 0, 1.9e7}}, false, &bits);
    EXPECT_EQ(feed(w.message(19, 0, 100, 1, glo, bits)), std::vector<int>{1});
    ASSERT_EQ(r->obs.n, 1);
    EXPECT_EQ(r->obs.data[0].sat, satno(SYS_GLO, 3));
    EXPECT_NEAR(time2gpst(r->obs.data[0].time, nullptr), 295260.5 + 18, 1e-6);

    // L2 (frequency indicator 2) of the same epoch after it was closed: a new epoch
    Bytes l2 = rtcm2_obs(18, 2, 500000, {{5, false, true, 3, 654321.25}, {32, false, false, 0, 1.0}}, false, &bits);
    EXPECT_EQ(feed(w.message(18, 0, 100, 2, l2, bits)), std::vector<int>{1});
    ASSERT_EQ(r->obs.n, 2);
    EXPECT_NEAR(r->obs.data[0].phase[1], 654321.25, 1e-9);
    EXPECT_EQ(r->obs.data[0].phase[0], 0.0);
    EXPECT_STREQ(code2obs(r->obs.data[0].code[1]), "2P");
    EXPECT_EQ(r->obs.data[0].lli[1], 1);
    EXPECT_EQ(r->obs.data[1].sat, 32);  // satellite id 0 is PRN 32

    // an odd frequency indicator is refused; a message without blocks keeps the epoch open
    Bytes odd = rtcm2_obs(18, 1, 0, {{5, false, false, 0, 1.0}}, false, &bits);
    EXPECT_EQ(feed(w.message(18, 0, 100, 3, odd, bits)), std::vector<int>{-1});
    Bytes empty = rtcm2_obs(19, 0, 0, {}, false, &bits);
    EXPECT_EQ(feed(w.message(19, 0, 100, 4, empty, bits)), std::vector<int>{});
    EXPECT_EQ(r->epoch_done, 0);
    // the same loss counter again: no loss of lock; another time starts over
    Bytes again = rtcm2_obs(18, 2, 600000, {{5, false, true, 3, 654400.0}}, false, &bits);
    EXPECT_EQ(feed(w.message(18, 0, 100, 5, again, bits)), std::vector<int>{1});
    ASSERT_EQ(r->obs.n, 1);
    EXPECT_EQ(r->obs.data[0].lli[1], 0);
}

TEST_F(Rtcm2, FileReaderAndEncoderEntry) {
    Bytes stream = type3(w, 9);
    int bits;
    Bytes range = rtcm2_obs(19, 0, 0, {{7, false, false, 0, 2.2e7}}, false, &bits);
    Bytes m = w.message(19, 9, 200, 1, range, bits);
    stream.insert(stream.end(), m.begin(), m.end());
    stream.insert(stream.end(), 5000, 0x55);  // more than one call's worth of bytes without a message
    char path[] = "/tmp/rtcm2_file_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *fp = fdopen(fd, "w+b");
    std::fwrite(stream.data(), 1, stream.size(), fp);
    std::rewind(fp);
    EXPECT_EQ(input_rtcm2f(r, fp), 5);
    EXPECT_EQ(input_rtcm2f(r, fp), 1);
    EXPECT_NEAR(r->obs.data[0].range[0], 2.2e7, 0.01);
    EXPECT_EQ(input_rtcm2f(r, fp), 0);  // 4096 bytes read, nothing found
    EXPECT_EQ(input_rtcm2f(r, fp), -2);
    std::fclose(fp);
    std::remove(path);

    r->frame_bytes = r->frame_bits = r->frame_len = 7;
    EXPECT_EQ(gen_rtcm2(r, 18, 0), 0);
    EXPECT_EQ(r->frame_bytes + r->frame_bits + r->frame_len, 0);
}
