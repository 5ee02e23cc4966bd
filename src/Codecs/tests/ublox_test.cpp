// UBX decoder on frames written here: framing and check sums, RXM-RAWX
// signals, slips and options, RXM-RAW, the time messages, TRK-MEAS/TRK-D5,
// the file reader and the CFG generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "test_services.h"
#include "Codecs/Raw.h"
#include "Config/Utils/GnssTime.h"
#include "receiver_fixture_support.h"

using namespace felmar;
using rxfix::Bytes;
using rxfix::RawxMeas;

namespace {

constexpr int kWeek = 2305;  // the fixtures' engine clock: 2024-03-13

int last(const std::vector<int> &r) { return r.empty() ? 0 : r.back(); }

// The pointer goes into the decoder's own observation array, so use it before the next feed.
// Records are looked up by satellite because their order need not follow the input; nullptr is how
// a test shows that a satellite gave none.
const obsd_t *obs_of(raw_t *raw, int sat) {
    for (int i = 0; i < raw->obs.n; i++)
        if (raw->obs.data[i].sat == sat) return &raw->obs.data[i];
    return nullptr;
}

// The number counts from 1, so tables such as lock_time are indexed with G(prn) - 1.
int G(int prn) { return satno(SYS_GPS, prn); }

}  // namespace

// A fresh decoder takes each byte string, and the list of results must match whole: 1 for an
// epoch, -1 for a refused frame. Bytes that finish nothing add no entry, which is why five noise
// bytes and a good frame give just {1}.
TEST(UbxFrame, ChecksumsLengthAndResync) {
    Bytes good = rxfix::ubx_rawx(kWeek, 345600.0, {RawxMeas{}});
    struct Case {
        const char *name;
        Bytes bytes;
        std::vector<int> want;
    } cases[] = {
        {"good frame behind noise", rxfix::Bytes{0x00, 0xB5, 0x11, 0x62, 0xB5}, {}},
        {"CK_B wrong", good, {-1}},
        {"CK_A wrong", good, {-1}},
        {"length above the buffer, then a good frame", Bytes{0xB5, 0x62, 0x02, 0x15, 0xFF, 0xFF}, {-1, 1}},
    };
    // The noise holds a 0xB5 without its 0x62 and ends in another 0xB5, so the frame arrives as B5
    // B5 62. A decoder that gave up on the pair after the first B5 would lose the frame.
    cases[0].bytes.insert(cases[0].bytes.end(), good.begin(), good.end());
    cases[0].want = {1};
    // One flipped bit in the last byte spoils CK_B and leaves CK_A right, so a decoder comparing
    // just the first sum fails here. The next case does the reverse with the byte before it.
    cases[1].bytes.back() ^= 0x01;
    cases[2].bytes[cases[2].bytes.size() - 2] ^= 0x01;
    // The header announces 0xFFFF = 65535 bytes. The refusal has to come at once: a decoder
    // waiting for that many bytes would swallow the good frame and the 1 would be missing.
    cases[3].bytes.insert(cases[3].bytes.end(), good.begin(), good.end());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw r(RAW_UBX);
        EXPECT_EQ(r.feed(c.bytes), c.want);
    }
}

// Each row sends one measurement and names the code and the frequency slot it must land in. In
// version 0 rows the signal number has no effect: GPS with signal 7 still gives 1C. Galileo
// becomes 1X there, where version 1 with signal 0 gives 1C.
TEST(UbxRawx, SignalTableChoosesCodeAndSlot) {
    struct Case {
        int gnss, sv, sig, ver;
        const char *code;  // nullptr: skipped
        // Unused for skipped rows. The last two rows have a known signal but a satellite number
        // outside its system (GLONASS 255, GPS 40), so they must be dropped by the number alone.
        int slot;
    } cases[] = {
        {0, 5, 0, 1, "1C", 0},   {0, 5, 3, 1, "2L", 1},   {0, 5, 4, 1, nullptr, 0}, {0, 5, 7, 0, "1C", 0},
        {1, 133, 0, 1, "1C", 0}, {1, 133, 1, 1, nullptr, 0},
        {2, 11, 0, 1, "1C", 0},  {2, 11, 6, 1, "7Q", 1},  {2, 11, 1, 1, nullptr, 0}, {2, 11, 5, 1, nullptr, 0},
        {2, 11, 0, 0, "1X", 0},  {3, 6, 0, 1, "2I", 1},   {3, 6, 1, 1, "2I", 1},    {3, 6, 2, 1, "7I", 2},
        {3, 6, 3, 1, "7I", 2},   {3, 6, 5, 1, nullptr, 0}, {3, 6, 0, 0, "2I", 1},   {6, 7, 0, 1, "1C", 0},
        {6, 7, 2, 1, "2C", 1},   {6, 7, 1, 1, nullptr, 0}, {5, 3, 0, 1, nullptr, 0}, {4, 3, 0, 1, nullptr, 0},
        {6, 255, 0, 1, nullptr, 0}, {0, 40, 0, 1, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.gnss) + "/" + std::to_string(c.sv) + "/" + std::to_string(c.sig) + " v" +
                     std::to_string(c.ver));
        navfix::Raw r(RAW_UBX);
        RawxMeas m;
        // The frequency field matters for GLONASS rows: 9 stands for channel +2, as the field
        // carries the channel plus 7.
        m.gnss = c.gnss, m.sv = c.sv, m.sig = c.sig, m.fid = 9;
        // A skipped signal does not fail the frame: the result is still 1, with an epoch that
        // holds no observation.
        ASSERT_EQ(r.feed(rxfix::ubx_rawx(kWeek, 345600.0, {m}, c.ver)), std::vector<int>{1});
        if (!c.code) {
            EXPECT_EQ(r->obs.n, 0);
            continue;
        }
        ASSERT_EQ(r->obs.n, 1);
        const obsd_t &o = r->obs.data[0];
        EXPECT_STREQ(code2obs(o.code[c.slot]), c.code);
        // Exact comparison is meant: the range travels as a double and must come out bit for bit.
        EXPECT_EQ(o.range[c.slot], m.pr);
        EXPECT_EQ(o.doppler[c.slot], m.dop);
        // Signal strength is kept in thousandths of a dB-Hz, so 45 dB-Hz reads 45000.
        EXPECT_EQ(o.snr[c.slot], 45000);
        // The other slots must stay without a code, or one signal would show up on two
        // frequencies.
        for (int j = 0; j < NFREQ_CODEC; j++)
            if (j != c.slot) EXPECT_EQ(o.code[j], 0);
    }
}

// Four parts follow: merging of signals, the rules that keep or drop a phase, slip flags that
// depend on the epoch before, and the slip option. The first two look at single epochs, the last
// two need one decoder kept over several.
TEST(UbxRawx, PhaseRulesSlipsAndOptions) {
    navfix::Raw r(RAW_UBX);
    // Galileo E1 C and E5b Q of one satellite share a record
    RawxMeas e1{2, 11, 0, 0}, e5b{2, 11, 6, 0};
    // Three metres apart, so that a swap of the two slots or one signal overwriting the other
    // shows in the ranges.
    e5b.pr = 2.1e7 + 3.0;
    ASSERT_EQ(r.feed(rxfix::ubx_rawx(kWeek, 345600.0, {e1, e5b})), std::vector<int>{1});
    ASSERT_EQ(r->obs.n, 1);
    EXPECT_EQ(r->obs.data[0].range[0], 2.1e7);
    EXPECT_EQ(r->obs.data[0].range[1], 2.1e7 + 3.0);
    EXPECT_EQ(r->obs.data[0].rcv, 0);
    gtime_t t = r->obs.data[0].time;
    EXPECT_EQ(timediff(t, gpst2time(kWeek, 345600.0)), 0.0);

    // carrier phase: validity bit, -0.5, standard deviation index, BDS GEO half cycle
    struct Phase {
        // Status bit 0x01 marks a valid range, 0x02 a valid phase, 0x04 a valid half cycle and
        // 0x08 a half cycle subtracted. Status 0x05 therefore lacks the phase bit, and the
        // expected phase is 0, the mark for no phase. A deviation index of 5 still passes and 6
        // does not.
        int gnss, sv, status, std_idx;
        double cp, want;
    } phases[] = {
        {0, 5, 0x07, 2, 1.1e8, 1.1e8},       {0, 5, 0x05, 2, 1.1e8, 0.0},   {0, 5, 0x07, 2, -0.5, 0.0},
        {0, 5, 0x07, 6, 1.1e8, 0.0},         {0, 5, 0x07, 5, 1.1e8, 1.1e8}, {3, 2, 0x07, 2, 1.1e8, 1.1e8 + 0.5},
        {3, 59, 0x07, 2, 1.1e8, 1.1e8 + 0.5}, {3, 6, 0x07, 2, 1.1e8, 1.1e8}, {3, 2, 0x05, 2, 1.1e8, 0.0},
    };
    for (const auto &p : phases) {
        // A new decoder per row keeps the slip memory of one row out of the next.
        navfix::Raw q(RAW_UBX);
        RawxMeas m;
        m.gnss = p.gnss, m.sv = p.sv, m.status = p.status, m.std_idx = p.std_idx, m.cp = p.cp;
        q.feed(rxfix::ubx_rawx(kWeek, 345600.0, {m}));
        ASSERT_EQ(q->obs.n, 1);
        // BeiDou signal 0 goes to slot 1, as in the signal table test; the other rows here are GPS
        // in slot 0.
        int slot = p.gnss == 3 ? 1 : 0;
        EXPECT_EQ(q->obs.data[0].phase[slot], p.want) << p.gnss << "/" << p.sv << " status " << p.status;
    }

    // slip memory across epochs: lock time and half-cycle flag
    struct Step {
        int lock, status;
        // Expected flags: 0x01 a slip, 0x02 an unresolved half cycle, 0x80 a half cycle
        // subtracted. The fifth step gives 0x81 although the lock time grew from 1000 to 2000,
        // because the change of the subtraction counts as a slip. The sixth keeps 0x80 and loses
        // 0x01, as nothing changed.
        int lli;
    } steps[] = {
        {0, 0x07, 0x01},      // lock time 0
        {2000, 0x07, 0x00},   // grew
        {3000, 0x03, 0x02},   // half cycle not valid
        {1000, 0x07, 0x01},   // shrank
        {2000, 0x0F, 0x81},   // half cycle subtracted now
        {3000, 0x0F, 0x80},   // still subtracted
    };
    // The decoder must outlive the loop: the third step's lock time of 3000 is what makes 1000 in
    // the fourth a slip. The order of the steps is part of the test.
    navfix::Raw s(RAW_UBX);
    double tow = 345600.0;
    for (const auto &st : steps) {
        RawxMeas m;
        m.lock = st.lock, m.status = st.status;
        // The epoch moves on by one second before each frame, so the first is at 345601 and no two
        // frames share a time.
        s.feed(rxfix::ubx_rawx(kWeek, tow += 1.0, {m}));
        ASSERT_EQ(s->obs.n, 1);
        EXPECT_EQ(s->obs.data[0].lli[0], st.lli) << "lock " << st.lock << " status " << st.status;
    }

    // -STD_SLIP=5: index 5 flags a slip, 4 does not; without the option never
    for (const char *opt : {"-STD_SLIP=5", ""}) {
        navfix::Raw o(RAW_UBX, 1710324000, opt);
        // The flag is read after the last index, so the two epochs before it serve to give the
        // slip memory a value.
        for (int idx : {4, 4, 5}) {
            RawxMeas m;
            m.std_idx = idx;
            o.feed(rxfix::ubx_rawx(kWeek, tow += 1.0, {m}));
        }
        // The mask looks at the slip bit alone, and *opt is zero for the empty option, which turns
        // the expectation to 0.
        EXPECT_EQ(o->obs.data[0].lli[0] & 1, *opt ? 1 : 0) << opt;
    }
}

TEST(UbxRawx, EmptyEpochsWeekZeroLengthAndGlonassChannel) {
    navfix::Raw r(RAW_UBX);
    // An epoch without measurements is still an epoch: it reports 1 and moves the decoder's time,
    // which the week 0 check below builds on.
    EXPECT_EQ(r.feed(rxfix::ubx_rawx(kWeek, 1000.0, {})), std::vector<int>{1});
    EXPECT_EQ(r->obs.n, 0);
    EXPECT_EQ(timediff(r->time, gpst2time(kWeek, 1000.0)), 0.0);
    EXPECT_EQ(r.feed(rxfix::ubx_rawx(0, 2000.0, {RawxMeas{}})), std::vector<int>{});
    EXPECT_EQ(timediff(r->time, gpst2time(kWeek, 1000.0)), 0.0);  // week 0 leaves the time

    // a measurement count beyond the payload is refused (Fletcher sums fixed up)
    Bytes f = rxfix::ubx_rawx(kWeek, 1000.0, {RawxMeas{}});
    // Drops the 6 bytes of sync, class, id and length in front and the 2 sum bytes at the end.
    Bytes payload(f.begin() + 6, f.end() - 2);
    // The count now says 2 while one measurement follows: 16 + 2 x 32 = 80 bytes are claimed and
    // 48 are there.
    payload[11] = 2;
    // Framing the payload anew gives right sums, so the -1 comes from the count and not from the
    // check sum.
    EXPECT_EQ(r.feed(rxfix::ubx_frame(2, 0x15, payload)), std::vector<int>{-1});

    // the first frequency channel of a slot is kept
    RawxMeas a{6, 7, 0, 9}, b{6, 7, 0, 3};
    // Field 9 is channel +2 and field 3 is channel -4. Had the second epoch replaced the first,
    // the entry for slot 7 (index 6) would read 4 in place of 10.
    r.feed(rxfix::ubx_rawx(kWeek, 1001.0, {a}));
    r.feed(rxfix::ubx_rawx(kWeek, 1002.0, {b}));
    EXPECT_EQ(r->nav.glo_fcn[6], 10);  // channel +2, stored + 8
}

// With the option at 1 s, the tag 345600.001 moves to 345600.000. The millisecond taken off must
// leave the measurements too: 299792.458 m of range and 1575420 cycles of L1 phase. Moving the tag
// alone would leave the range some 300 km out of step with it.
TEST(UbxRawx, TimeTagAdjustment) {
    navfix::Raw r(RAW_UBX, 1710324000, "-TADJ=1");
    RawxMeas m;
    r.feed(rxfix::ubx_rawx(kWeek, 345600.001, {m}));
    ASSERT_EQ(r->obs.n, 1);
    const obsd_t &o = r->obs.data[0];
    EXPECT_NEAR(timediff(o.time, gpst2time(kWeek, 345600.0)), 0.0, 1e-9);
    EXPECT_NEAR(o.range[0], m.pr - 0.001 * 299792458.0, 0.02);  // the tow double carries ~1e-11 s
    EXPECT_NEAR(o.phase[0], m.cp - 0.001 * 1575.42e6, 0.05);
}

// Times are given in milliseconds here. The -INVCP option turns the sign of the phase, which is
// why the expected value is -g5.cp.
TEST(UbxRaw, BlocksLockTimeAndLength) {
    navfix::Raw r(RAW_UBX, 1710324000, "-INVCP");
    rxfix::RawMeas g5, s133, bad;
    s133.prn = 133;
    bad.prn = 40;  // neither GPS nor SBAS
    g5.lli = 0;
    ASSERT_EQ(r.feed(rxfix::ubx_raw(kWeek, 100000, {g5, bad, s133})), std::vector<int>{1});
    // The block with number 40 is left out and the one after it still read, so a bad satellite
    // does not end the frame.
    ASSERT_EQ(r->obs.n, 2);
    const obsd_t *o = obs_of(r.get(), G(5));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->phase[0], -g5.cp);
    EXPECT_EQ(o->range[0], g5.pr);
    EXPECT_EQ(o->snr[0], 40000);
    EXPECT_NE(obs_of(r.get(), satno(SYS_SBS, 133)), nullptr);
    // Lock time is summed from the gaps between epochs, as this message carries none: 100 s to 101
    // s to 103 s gives 1 + 2 = 3.
    r.feed(rxfix::ubx_raw(kWeek, 101000, {g5}));
    r.feed(rxfix::ubx_raw(kWeek, 103000, {g5}));
    EXPECT_DOUBLE_EQ(r->lock_time[G(5) - 1][0], 3.0);
    r.feed(rxfix::ubx_raw(kWeek, 120000, {g5}));  // a gap of 17 s restarts the count
    EXPECT_EQ(r->lock_time[G(5) - 1][0], 0.0);
    // Week 0 means that the receiver has no time yet, and the frame yields no result at all,
    // neither an epoch nor an error.
    EXPECT_EQ(r.feed(rxfix::ubx_raw(0, 120000, {g5})), std::vector<int>{});

    // a block count reaching into the check sum is refused
    Bytes f = rxfix::ubx_raw(kWeek, 121000, {g5});
    Bytes payload(f.begin() + 6, f.end() - 2);
    // The count byte still announces one block of 24 bytes, of which 20 are left. The frame is
    // built again with right sums, so the length test is what refuses it.
    payload.resize(payload.size() - 4);  // the last block lacks 4 bytes
    EXPECT_EQ(r.feed(rxfix::ubx_frame(2, 0x10, payload)), std::vector<int>{-1});
}

// Both validity bits are needed: 0x04 and 0x08 in the solution message, 0x01 and 0x02 in the time
// message. One alone leaves the time unset, and a further bit, as in 0x07, does no harm.
TEST(UbxTime, NavSolutionAndTimeNeedTheirValidityBits) {
    struct Case {
        bool sol;
        int flags;
        bool sets;
    } cases[] = {{true, 0x0C, true}, {true, 0x04, false}, {true, 0x08, false},
                 {false, 0x03, true}, {false, 0x01, false}, {false, 0x07, true}};
    for (const auto &c : cases) {
        navfix::Raw r(RAW_UBX);
        // 345600500 ms and 250000 ns add up to 345600.50025 s, so a decoder that forgets the
        // nanosecond part misses the 1e-9 tolerance.
        Bytes f = c.sol ? rxfix::ubx_navsol(kWeek, 345600500, 250000, c.flags)
                        : rxfix::ubx_navtimegps(kWeek, 345600500, 250000, c.flags);
        EXPECT_EQ(r.feed(f), std::vector<int>{});
        // These messages report no result, so their effect shows in the decoder's time, which
        // stays 0 until one is accepted.
        if (c.sets)
            EXPECT_NEAR(timediff(r->time, gpst2time(kWeek, 345600.50025)), 0.0, 1e-9);
        else
            EXPECT_EQ(r->time.time, 0) << c.flags;
    }
}

namespace {

// TRK-MEAS with one channel block per entry
struct TrkChan {
    int qi = 7, gnss = 0, sv = 5, flags = 0x20 | 0x80, lock = 50;
    // This is 75 ms before 345600.0, which makes the expected range 0.075 s times the speed of
    // light, about 22484 km.
    double tx_s = 345599.925;  // transmission time
    double adr = 1.25e7;
    int dop_raw = 1024;  // x 2^-10 x 10 Hz
    int cn0_256 = 40 * 256;
};

// Builds the payload from a 104-byte head and 56-byte blocks. Bytes not set stay zero, and the
// count in byte 2 has to match the blocks, so at most 255 entries fit.
Bytes trk_meas(const std::vector<TrkChan> &ch) {
    Bytes p(104, 0);
    p[2] = static_cast<uint8_t>(ch.size());
    for (const auto &c : ch) {
        Bytes b(56, 0);
        b[1] = static_cast<uint8_t>(c.qi);
        b[4] = static_cast<uint8_t>(c.gnss);
        b[5] = static_cast<uint8_t>(c.sv);
        b[8] = static_cast<uint8_t>(c.flags);
        b[17] = static_cast<uint8_t>(c.lock);
        b[20] = static_cast<uint8_t>(c.cn0_256);
        b[21] = static_cast<uint8_t>(c.cn0_256 >> 8);
        Bytes t;
        // Fixed point with 32 fraction bits: the time in milliseconds and the phase in cycles are
        // both multiplied by 2^32 before rounding.
        rxfix::le64(t, std::llround(c.tx_s * 1000.0 * 4294967296.0));
        rxfix::le64(t, std::llround(c.adr * 4294967296.0));
        rxfix::le32(t, static_cast<uint32_t>(c.dop_raw));
        // Time, phase and Doppler are 8 + 8 + 4 bytes in a row and fill bytes 24 to 43 of the
        // block.
        std::copy(t.begin(), t.end(), b.begin() + 24);
        p.insert(p.end(), b.begin(), b.end());
    }
    p.resize(p.size() + 2, 0);
    return rxfix::ubx_frame(0x03, 0x10, p);
}

// TRK-D5 of a block type: blocks at 86 (types 3, 6) or 78 bytes into the frame
struct D5Block {
    int qi = 7, prn = 5, gnss = 0, flags = 0x08 | 0x01;
    double tx_s = 345599.925, adr = 2.5e6;
    // The Doppler scale differs from TRK-MEAS: 4096 stands for 1 Hz here, where 1024 stands for 10
    // Hz there.
    int dop_raw = 4096, cn0_256 = 42 * 256;
};

Bytes trk_d5(int type, const std::vector<D5Block> &blocks, int extra_tail = 0) {
    // Block starts count from the frame's first byte, so the 6 header bytes are taken off for the
    // payload: 80 or 72 bytes come before the first block.
    int start = type == 3 || type == 6 ? 86 : 78, size = type == 6 ? 64 : 56;
    Bytes p(static_cast<size_t>(start - 6), 0);
    p[0] = static_cast<uint8_t>(type);
    for (const auto &k : blocks) {
        Bytes b(static_cast<size_t>(size), 0);
        Bytes t;
        rxfix::le64(t, std::llround(k.tx_s * 1000.0 * 4294967296.0));
        rxfix::le64(t, std::llround(k.adr * 4294967296.0));
        rxfix::le32(t, static_cast<uint32_t>(k.dop_raw));
        std::copy(t.begin(), t.end(), b.begin());
        b[32] = static_cast<uint8_t>(k.cn0_256);
        b[33] = static_cast<uint8_t>(k.cn0_256 >> 8);
        b[34] = static_cast<uint8_t>(k.prn);
        b[41] = static_cast<uint8_t>(k.qi);
        b[54] = static_cast<uint8_t>(k.flags);
        // Blocks of type 6 are 8 bytes longer and name system and satellite in that part; the
        // other types have the satellite number in byte 34.
        if (type == 6) {
            b[56] = static_cast<uint8_t>(k.gnss);
            b[57] = static_cast<uint8_t>(k.prn);
        }
        p.insert(p.end(), b.begin(), b.end());
    }
    // A tail shorter than a block imitates a block cut by the frame end.
    p.resize(p.size() + static_cast<size_t>(extra_tail), 0);
    return rxfix::ubx_frame(0x03, 0x0A, p);
}

}  // namespace

TEST(UbxTrk, MeasNeedsTheTimeAndPhaseLock) {
    navfix::Raw r(RAW_UBX);
    TrkChan a, b;
    b.sv = 12, b.flags = 0x80;  // no phase lock
    EXPECT_EQ(r.feed(trk_meas({a, b})), std::vector<int>{});  // no receiver time yet
    // Channel times hold no week, so the decoder needs its own time first; flags 3 sets both
    // validity bits. Without this step the same frame gave no result above.
    r.feed(rxfix::ubx_navtimegps(kWeek, 345600000, 0, 3));
    ASSERT_EQ(r.feed(trk_meas({a, b})), std::vector<int>{1});
    ASSERT_EQ(r->obs.n, 1);
    const obsd_t &o = r->obs.data[0];
    EXPECT_EQ(o.sat, G(5));
    EXPECT_NEAR(timediff(o.time, gpst2time(kWeek, 345600.0)), 0.0, 1e-6);  // receive time rounded to 0.1 s
    EXPECT_NEAR(o.range[0], 0.075 * 299792458.0, 0.02);
    EXPECT_NEAR(o.phase[0], -1.25e7, 1e-6);
    // 1024 x 2^-10 x 10 Hz = 10 Hz.
    EXPECT_FLOAT_EQ(o.doppler[0], 10.0f);
    EXPECT_EQ(o.snr[0], 40000);
    EXPECT_EQ(o.lli[0], 0);
    EXPECT_EQ(r->lock_time[G(12) - 1][0], 50.0);  // slip memory of the unlocked channel kept
    a.lock = 10;  // the lock count fell: a slip
    ASSERT_EQ(r.feed(trk_meas({a})), std::vector<int>{1});
    EXPECT_EQ(r->obs.data[0].lli[0], 1);
    EXPECT_EQ(r.feed(trk_meas({})), std::vector<int>{});
}

TEST(UbxTrk, D5BlockSpacingAndFrameEnd) {
    // The three types cover the three layouts: start 86 with 56-byte blocks, start 86 with 64, and
    // start 78 with 56.
    for (int type : {3, 6, 0}) {
        SCOPED_TRACE(type);
        navfix::Raw r(RAW_UBX);
        r.feed(rxfix::ubx_navtimegps(kWeek, 345600000, 0, 3));
        D5Block a, b;
        b.prn = 12;
        b.adr = 7.5e6;
        ASSERT_EQ(r.feed(trk_d5(type, {a, b})), std::vector<int>{1});
        ASSERT_EQ(r->obs.n, 2);
        EXPECT_EQ(r->obs.data[0].sat, G(5));
        EXPECT_EQ(r->obs.data[1].sat, G(12));
        // The second block is checked because a wrong spacing would leave the first one right. The
        // half cycle is expected with the flags that the blocks carry by default.
        EXPECT_NEAR(r->obs.data[1].phase[0], -(7.5e6 + 0.5), 1e-6);
        EXPECT_FLOAT_EQ(r->obs.data[1].doppler[0], 1.0f);
        EXPECT_NEAR(r->obs.data[0].range[0], 0.075 * 299792458.0, 0.02);
    }
    // a block that the frame end cuts is not read, even where an earlier,
    // longer frame left a valid block in the buffer
    navfix::Raw s(RAW_UBX);
    s.feed(rxfix::ubx_navtimegps(kWeek, 345600000, 0, 3));
    D5Block a, b, c;
    b.prn = 12, c.prn = 9;
    ASSERT_EQ(s.feed(trk_d5(0, {a, b, c})), std::vector<int>{1});
    ASSERT_EQ(s->obs.n, 3);
    // After two blocks a third would start at byte 78 + 2 x 56 = 190. The tail and the sums end at
    // 202, while its satellite number lies at 224, where the longer frame had put 9.
    ASSERT_EQ(s.feed(trk_d5(0, {a, b}, 10)), std::vector<int>{1});
    EXPECT_EQ(s->obs.n, 2);
    EXPECT_EQ(obs_of(s.get(), G(9)), nullptr);

    // a frame near the buffer size: the block cut by the frame end is not read
    navfix::Raw r(RAW_UBX);
    r.feed(rxfix::ubx_navtimegps(kWeek, 345600000, 0, 3));
    // 78 + 290 x 56 + 30 + 2 = 16350 bytes, just below the 16384 of the buffer. Satellite numbers
    // repeat after 32.
    std::vector<D5Block> many(290);
    for (size_t i = 0; i < many.size(); i++) many[i].prn = 1 + static_cast<int>(i % 32);
    Bytes big = trk_d5(0, many, 30);
    ASSERT_LE(big.size(), 16384u);
    EXPECT_GT(big.size(), 16200u);
    ASSERT_EQ(r.feed(big), std::vector<int>{1});
    // The record count stops at the capacity of the array, with many blocks still to come.
    EXPECT_EQ(r->obs.n, MAXOBS_RAW);
}

TEST(UbxFile, ReaderGoesToTheEndAndStopsAtACutFrame) {
    // mkstemp writes the final name into this string, so the same string later serves to remove
    // the file.
    std::string path = testsupport::TempPattern("ubxfile");
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    Bytes a = rxfix::ubx_rawx(kWeek, 1.0, {RawxMeas{}}), b = rxfix::ubx_navtimegps(kWeek, 2000, 0, 3);
    FILE *fp = fdopen(fd, "w+b");
    std::fwrite("junk", 1, 4, fp);
    std::fwrite(a.data(), 1, a.size(), fp);
    std::fwrite(b.data(), 1, b.size(), fp);
    std::fwrite(a.data(), 1, a.size() - 5, fp);  // cut short
    // The stream changes from writing to reading, which C allows only after a flush or a
    // positioning call; it also goes back to the junk at the start.
    std::rewind(fp);
    navfix::Raw r(RAW_UBX);
    std::vector<int> got;
    // The end of the file is -2. The bound of 10 results keeps a reader that misses the end from
    // looping forever; the time message accounts for the 0, and the cut frame adds no entry.
    for (int ret; (ret = input_rawf(r.get(), RAW_UBX, fp)) != -2 && got.size() < 10;) got.push_back(ret);
    EXPECT_EQ(got, (std::vector<int>{1, 0}));
    std::fclose(fp);
    std::remove(path.c_str());
}

TEST(UbxCfg, GeneratorWritesTheDocumentedBytes) {
    uint8_t buf[200];
    // Six payload bytes and 8 of framing. 1000 is 0x03E8 and goes out low byte first, as E8 03.
    ASSERT_EQ(gen_ubx("CFG-RATE 1000 1 0", buf), 14);
    EXPECT_EQ(Bytes(buf, buf + 14), rxfix::ubx_frame(0x06, 0x08, {0xE8, 0x03, 0x01, 0x00, 0x00, 0x00}));
    // The one rate given is followed by five zero bytes: fields left out are filled so that the
    // payload keeps its length.
    ASSERT_EQ(gen_ubx("CFG-MSG 0x02 0x15 1", buf), 16);
    EXPECT_EQ(Bytes(buf, buf + 16), rxfix::ubx_frame(0x06, 0x01, {0x02, 0x15, 1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(gen_ubx("CFG-RST 0xFFFF 2 0 7 9", buf), 8 + 6);  // two tokens beyond the list, one byte each
    EXPECT_EQ(Bytes(buf + 6, buf + 12), (Bytes{0xFF, 0xFF, 2, 0, 7, 9}));
    // USB: six U2 and three S32 texts padded with blanks
    ASSERT_EQ(gen_ubx("CFG-USB 1 2 3 4 5 6 vendor", buf), 8 + 12 + 96);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 18), 32), "vendor" + std::string(26, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 50), 32), std::string(32, ' '));
    std::string usb = "CFG-USB";
    for (int i = 1; i < 32; i++) usb += " 1";
    // Of the 31 values, nine fill the listed fields (12 + 96 = 108 bytes) and 22 add one byte
    // each: 130, and 8 of framing make 138.
    EXPECT_EQ(gen_ubx(usb.c_str(), buf), 138);
    // An unknown message, a missing CFG- prefix, an empty line and a bare prefix write no frame
    // and return 0.
    for (const char *bad : {"CFG-XYZ 1", "RATE 1000", "", "CFG-"}) EXPECT_EQ(gen_ubx(bad, buf), 0) << bad;
    std::string huge = "CFG-RATE 1000 " + std::string(5000, '7');  // cut at the work area, no overrun
    EXPECT_EQ(gen_ubx(huge.c_str(), buf), 14);
}
