// NovAtel OEM4 and OEM3 decoders on logs written from the public log
// definitions with their own CRC-32 and exclusive-or checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "test_services.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/EarthGeom.h"
#include "receiver_fixture_support.h"

using namespace rxfix;
using felmar::gpst2time;
using felmar::time2gpst;
using felmar::timediff;

namespace {

constexpr int64_t NOW = 1710324000;  // 2024-03-13 10:00:00 UTC: GPS week 2305, 295218 s
constexpr int WEEK = 2305;
// The same moment in milliseconds of the GPS week: 3 days of 86400 s plus 10:00:18, since GPS time
// runs 18 s ahead of UTC here.
constexpr uint32_t MS = 295218000;
constexpr double L1 = 1575.42e6, L2 = 1227.60e6;
// System numbers as track_stat takes them for the tracking status word. A test below passes 7 as a
// number that has no system.
constexpr int GPS = 0, GLO = 1, SBS = 2, GAL = 3, BDS = 4, QZS = 5;

// the result of the byte that completes a message
int decode(navfix::Raw &r, const Bytes &msg) {
    // Each byte overwrites the result of the one before, so msg should end exactly where the
    // expected result is due. A result raised earlier in the vector would be lost.
    int ret = 0;
    for (uint8_t c : msg) ret = input_raw(r.get(), r->format, c);
    return ret;
}

// Wraps the records in a log 43 frame of the fixed week. Passing another ms moves the epoch, which
// the lock time and epoch tests rely on.
int rangeb(navfix::Raw &r, const std::vector<RangeRec> &recs, uint32_t ms = MS) {
    return decode(r, oem4_frame(43, WEEK, ms, oem4_rangeb(recs)));
}

// The accumulated Doppler is negative by default because the decoder stores the phase with the
// opposite sign. The GLONASS frequency field is left to the caller, who sets gfrq where the
// channel matters.
RangeRec rec(int prn, uint32_t stat, double psr = 2.1e7, double adr = -1.1e8, float lockt = 100.0f) {
    return RangeRec{prn, 0, psr, adr, -1234.5f, 45.25f, lockt, stat};
}

// The pointer refers into the observation store of raw, so look it up again after the next
// message. A satellite that is absent gives null, which the tests use to show that a record was
// dropped.
const obsd_t *find(const raw_t *raw, int sat) {
    for (int i = 0; i < raw->obs.n; i++)
        if (raw->obs.data[i].sat == sat) return &raw->obs.data[i];
    return nullptr;
}

}  // namespace

// Each case feeds one message to a fresh decoder and checks the result, the emptied buffer,
// whether the clock moved, and that a good message is decoded right afterwards.
TEST(Oem4Frame, ChecksLengthAndTime) {
    Bytes good = oem4_frame(43, WEEK, MS, oem4_rangeb({rec(5, track_stat(GPS, 0))}));
    Bytes bad_crc = good;
    // The header takes 28 bytes (0x1C), so byte 40 lies in the body. The header stays intact and
    // the checksum alone gives the change away.
    bad_crc[40] ^= 0x01;
    // The vector ends with the two length bytes, low byte first: 0xE1 + 0x3F x 256 = 16353. The
    // refusal is due at that byte, without waiting for a body.
    Bytes too_long = {0xAA, 0x44, 0x12, 0x1C, 43, 0, 0, 0, 0xE1, 0x3F};  // 16353 bytes announced
    struct Case {
        const char *name;
        Bytes msg;
        int result;
        bool time_moves;
    } cases[] = {
        {"good", good, 1, true},
        {"CRC failure", bad_crc, -1, false},
        {"length above 16352", too_long, -1, false},
        {"time status 20 (unknown)", oem4_frame(43, WEEK, MS, oem4_rangeb({}), 20), 0, false},
        {"week 0", oem4_frame(43, 0, MS, oem4_rangeb({})), 0, false},
        {"not a binary message", oem4_frame(43, WEEK, MS, oem4_rangeb({}), 180, 0x10), 0, true},
        {"a log without a decoder", oem4_frame(42, WEEK, MS, Bytes(88, 0)), 0, true},
        {"a log below its length", oem4_frame(8, WEEK, MS, Bytes(107, 0)), -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw r(RAW_OEM4, NOW);
        // A start time far from the 295218 s of the messages makes an accepted header time
        // visible. The log below its length returns -1 and yet moves the clock, because the header
        // time is taken before the body is looked at.
        r->time = gpst2time(WEEK, 1000.0);
        EXPECT_EQ(decode(r, c.msg), c.result);
        EXPECT_EQ(r->msg_bytes, 0);
        EXPECT_EQ(time2gpst(r->time, nullptr), c.time_moves ? MS / 1000.0 : 1000.0);
        // the stream goes on with the next message
        EXPECT_EQ(decode(r, good), 1);
        EXPECT_EQ(r->obs.n, 1);
    }
    // the fixture CRC, written bit by bit, is the library's
    const uint8_t check[] = "123456789";
    // The fixtures compute their own checksum. If it were wrong in the same way as the decoder,
    // the frames would still pass, so it is compared here with the library function on a fixed
    // string.
    EXPECT_EQ(rtk_crc32(check, 9), crc32_novatel(check, 9));
}

TEST(Oem4Range, ObservationValuesAndFlags) {
    navfix::Raw r(RAW_OEM4, NOW);
    r->describe = 1;
    // This record and the next share PRN 5 and must end up as two signals of one observation.
    RangeRec g1 = rec(5, track_stat(GPS, 0), 21000000.25, -110356123.5);
    RangeRec g2 = rec(5, track_stat(GPS, 9, true, false, true, true), 21000003.5, -86000000.75);  // 2W
    // Phase lock and code lock are both off, so the satellite is stored but its phase, range and
    // Doppler are 0.
    RangeRec nolock = rec(7, track_stat(GPS, 0, false, true, false));
    // GLONASS numbers are offset by 37, so 40 is slot 3. The frequency field is offset by 7, so 4
    // means channel -3.
    RangeRec r3 = rec(40, track_stat(GLO, 0), 19100000.0, -1.0e8);  // slot 3
    r3.gfrq = 4;                                                    // channel -3
    // Unknown parity drops a GLONASS record, whereas the GPS record g2 is kept and merely flagged.
    RangeRec r4 = rec(41, track_stat(GLO, 0, true, false));         // parity unknown: skipped
    RangeRec qzs = rec(0, track_stat(SBS, 0));                      // PRN 0: QZSS, no number
    RangeRec q1 = rec(193, track_stat(QZS, 0));
    RangeRec badsig = rec(8, track_stat(GPS, 3));
    RangeRec sys7 = rec(9, track_stat(7, 0));
    ASSERT_EQ(rangeb(r, {g1, g2, nolock, r3, r4, qzs, q1, badsig, sys7}), 1);
    // The description gives the message length, 28 header bytes + 4 count bytes + 9 x 44 = 428,
    // and counts the records sent, not the three satellites kept.
    EXPECT_NE(std::string(r->msg_desc).find("OEM4   43 ( 428): 2024/03/13 10:00:18.00 nobs=9"), std::string::npos)
        << r->msg_desc;
    ASSERT_EQ(r->obs.n, 3);
    const obsd_t *g = find(r.get(), 5);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(timediff(g->time, gpst2time(WEEK, MS / 1000.0)), 0.0);
    EXPECT_DOUBLE_EQ(g->phase[0], 110356123.5);
    EXPECT_DOUBLE_EQ(g->range[0], 21000000.25);
    EXPECT_FLOAT_EQ(g->doppler[0], -1234.5f);
    // The signal strength is stored in thousandths: 45.25 becomes 45250.
    EXPECT_EQ(g->snr[0], 45250);
    EXPECT_EQ(g->lli[0], 0);
    EXPECT_STREQ(code2obs(g->code[0]), "1C");
    EXPECT_DOUBLE_EQ(g->phase[1], 86000000.75);
    EXPECT_STREQ(code2obs(g->code[1]), "2W");
    EXPECT_EQ(g->lli[1], 2 + 64);  // parity unknown, half cycle added
    const obsd_t *n = find(r.get(), 7);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->phase[0], 0.0);  // no phase lock
    EXPECT_EQ(n->range[0], 0.0);  // no code lock
    EXPECT_EQ(n->doppler[0], 0.0f);
    const obsd_t *glo = find(r.get(), satno(SYS_GLO, 3));
    ASSERT_NE(glo, nullptr);
    EXPECT_DOUBLE_EQ(glo->phase[0], 1.0e8);
    EXPECT_EQ(r->nav.glo_fcn[2], 5);  // channel -3 + 8
    EXPECT_EQ(find(r.get(), satno(SYS_GLO, 4)), nullptr);

    // a count of 0: success and the store as it was
    ASSERT_EQ(rangeb(r, {}, MS + 1000), 1);
    EXPECT_EQ(r->obs.n, 3);
    // logs of one epoch gather; a new epoch starts over
    ASSERT_EQ(rangeb(r, {rec(12, track_stat(GPS, 0))}), 1);
    EXPECT_EQ(r->obs.n, 4);
    // The same satellite a second later clears the four old observations before it is stored.
    ASSERT_EQ(rangeb(r, {rec(12, track_stat(GPS, 0))}, MS + 2000), 1);
    EXPECT_EQ(r->obs.n, 1);
}

// Slips are judged by comparing the growth of the lock time with the time between two messages, so
// each case sends two logs one second apart through the same decoder.
TEST(Oem4Range, LockTimeSlipsAndGlonassBias) {
    struct Case {
        const char *name;
        // As a float, 100.95 is about 100.949997. The growth is then just short of 0.95 s, which
        // puts that case on the slip side of the limit.
        float lock0, lock1;  // lock times 1 s apart
        int lli;
    } cases[] = {
        {"grew by the elapsed time", 100.0f, 101.0f, 0},
        {"grew by just under the elapsed time less 0.05 s: a slip", 100.0f, 100.95f, 1},
        {"lock time restarted", 100.0f, 0.5f, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw r(RAW_OEM4, NOW);
        ASSERT_EQ(rangeb(r, {rec(5, track_stat(GPS, 0), 2.1e7, -1e8, c.lock0)}), 1);
        EXPECT_EQ(r->obs.data[0].lli[0], 0);  // nothing to compare with yet
        ASSERT_EQ(rangeb(r, {rec(5, track_stat(GPS, 0), 2.1e7, -1e8, c.lock1)}, MS + 1000), 1);
        EXPECT_EQ(r->obs.data[0].lli[0], c.lli);
    }
    // "-GLOBIAS=": GLONASS phases shift by f x bias / c once the channel is known
    navfix::Raw r(RAW_OEM4, NOW, "-GLOBIAS=1.5");
    RangeRec g = rec(40, track_stat(GLO, 0), 1.9e7, -1.0e8);
    g.gfrq = 4;
    ASSERT_EQ(rangeb(r, {g, rec(5, track_stat(GPS, 0), 2.1e7, -1e8)}), 1);
    EXPECT_DOUBLE_EQ(find(r.get(), satno(SYS_GLO, 3))->phase[0], 1.0e8);  // channel learnt by this record
    EXPECT_DOUBLE_EQ(find(r.get(), 5)->phase[0], 1.0e8);
    // The channel is now known from the first log, so this phase is corrected.
    ASSERT_EQ(rangeb(r, {g}, MS + 1000), 1);
    // Channel -3 gives 1600.3125 MHz, and 1.5 m at that frequency is about 8.007 cycles.
    const double f = 1602.0e6 - 3 * 0.5625e6;
    EXPECT_NEAR(r->obs.data[0].phase[0], 1.0e8 + f * 1.5 / CLIGHT, 1e-6);
}

// Several signals of one satellite compete for the same slot. The table shows which one is kept by
// default and how the options change that, with the records sent in varying order.
TEST(Oem4Range, SignalOptions) {
    const uint32_t l1c = track_stat(GPS, 0), l2w = track_stat(GPS, 9), l2s = track_stat(GPS, 17),
                   l2p = track_stat(GPS, 5), l1l = track_stat(GPS, 16), c7d = track_stat(BDS, 11),
                   c7i = track_stat(BDS, 1), c1p = track_stat(BDS, 7), r2c = track_stat(GLO, 1),
                   e6b = track_stat(GAL, 6), e6c = track_stat(GAL, 7);
    // An empty string in slots means that no signal was stored there, which also catches a signal
    // that lands in the wrong slot.
    struct Case {
        const char *options;
        int prn;
        std::vector<uint32_t> stats;
        std::vector<const char *> slots;  // code per slot 0..2 ("" none)
    } cases[] = {
        {"", 5, {l1c, l2w, l2s, l2p, l1l}, {"1C", "2W", ""}},
        {"-GL2S", 5, {l1c, l2w, l2s}, {"1C", "2S", ""}},
        {"-GL2P", 5, {l1c, l2w, l2p}, {"1C", "2P", ""}},
        {"-GL2S -GL2P", 5, {l1c, l2p, l2s}, {"1C", "2S", ""}},
        {"-GL1L", 5, {l1c, l1l, l2w}, {"1L", "2W", ""}},
        {"", 1, {c7d, c7i, c1p}, {"", "", "7I"}},
        {"-CL7D", 1, {c7i, c7d}, {"", "", "7D"}},
        {"-CL1P -CL7D", 1, {c7d, c1p, c7i}, {"1P", "", "7I"}},
        {"", 40, {track_stat(GLO, 0), r2c}, {"1C", "", ""}},
        {"-RL2C", 40, {track_stat(GLO, 0), r2c}, {"1C", "2C", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " prn " + std::to_string(c.prn));
        navfix::Raw r(RAW_OEM4, NOW, c.options);
        std::vector<RangeRec> recs;
        // The ranges differ by 1 m so that no two records are alike. A frequency field of 7 is
        // channel 0, which gives the GLONASS rows a valid channel.
        for (size_t k = 0; k < c.stats.size(); k++) {
            RangeRec x = rec(c.prn, c.stats[k], 2.1e7 + static_cast<double>(k));
            x.gfrq = 7;
            recs.push_back(x);
        }
        // PRN 1 would also be a valid GPS number, so the expected satellite has to follow the
        // system of the signals. Looking at the first status word is enough, since the rows with
        // BDS signals start with 7D or 7I.
        bool bds = c.stats[0] == c7d || c.stats[0] == c7i;
        ASSERT_EQ(rangeb(r, recs), 1);
        ASSERT_EQ(r->obs.n, 1);
        const obsd_t &o = r->obs.data[0];
        EXPECT_EQ(o.sat, bds ? satno(SYS_BDS, c.prn) : (c.prn == 40 ? satno(SYS_GLO, 3) : c.prn));
        for (int s = 0; s < 3; s++) EXPECT_STREQ(code2obs(o.code[s]), c.slots[static_cast<size_t>(s)]) << s;
    }
    // Galileo 6B only with its option (slot 3)
    for (const char *opt : {"", "-EL6B"}) {
        navfix::Raw r(RAW_OEM4, NOW, opt);
        // Both signals belong in slot 3, and 6C comes second. With the option, 6B must hold the
        // slot against the later record.
        ASSERT_EQ(rangeb(r, {rec(11, e6b), rec(11, e6c, 2.2e7)}), 1);
        ASSERT_EQ(r->obs.n, 1);
        EXPECT_STREQ(code2obs(r->obs.data[0].code[3]), *opt ? "6B" : "6C") << opt;
    }
}

// The compressed log carries the phase as a field that wraps every 2^23 cycles. The decoder
// restores the lost wraps from the pseudorange and the wavelength, so a GLONASS phase cannot be
// restored before its channel is known.
TEST(Oem4Range, CompressedRecords) {
    navfix::Raw r(RAW_OEM4, NOW);
    // the channel of R03 comes from a full record first; R04 has none
    RangeRec full = rec(40, track_stat(GLO, 0));
    full.gfrq = 4;
    ASSERT_EQ(rangeb(r, {full}), 1);
    const double wl1 = CLIGHT / L1;
    // The range is a whole number of metres, so it passes through the 1/128 m field unchanged and
    // can be compared exactly later.
    const double P = 21000000.0, cycles = P / wl1;
    // accumulated Doppler congruent to -(P / lambda + 12.75) modulo 2^23, within its 32-bit field
    double adr = -(cycles + 12.75);
    // The full value is about -110355758 cycles. Adding back 13 wraps of 8388608 leaves about
    // -1303854, which fits the field.
    adr -= std::round(adr / 8388608.0) * 8388608.0;
    // The field counts in 1/256 cycle. Rounding here keeps the expected value equal to what is
    // really sent, which the strict remainder check below needs.
    adr = std::round(adr * 256) / 256;
    RangeRec g5{5, 0, P, adr, -700.5f, 41.0f, 12.5f, track_stat(GPS, 0)};
    RangeRec r3{3 + 37, 0, 1.9e7, 1000.25, 0, 40.0f, 12.5f, track_stat(GLO, 0)};
    RangeRec r4{4 + 37, 0, 1.9e7, 1000.25, 0, 40.0f, 12.5f, track_stat(GLO, 0)};
    // This lock time is (2^21 - 1) / 32 s, the top of its field, where it cannot grow any more.
    RangeRec maxlock{7, 0, P, adr, 0, 40.0f, 65535.96875f, track_stat(GPS, 0)};
    RangeRec nophase{8, 0, P, adr, 10.0f, 40.0f, 1.0f, track_stat(GPS, 0, false)};
    ASSERT_EQ(decode(r, oem4_frame(140, WEEK, MS + 1000, oem4_rangecmpb({g5, r3, r4, maxlock, nophase}))), 1);
    ASSERT_EQ(r->obs.n, 5);
    const obsd_t *g = find(r.get(), 5);
    EXPECT_NEAR(g->phase[0], cycles + 12.75, 0.02);  // within the 1/128 m range unit
    // This checks the wrap restoration itself: phase plus accumulated Doppler must be a whole
    // number of wraps, whichever number was chosen.
    EXPECT_NEAR(std::remainder(g->phase[0] + adr, 8388608.0), 0.0, 1e-6);
    EXPECT_DOUBLE_EQ(g->range[0], P);
    EXPECT_FLOAT_EQ(g->doppler[0], -700.5f);
    EXPECT_EQ(g->snr[0], 41000);
    // A phase of 1e-9 is the mark for a wrap that could not be resolved. R03 must not carry it,
    // since its channel came with the full record, while R04 must.
    EXPECT_NE(find(r.get(), satno(SYS_GLO, 3))->phase[0], 1e-9);
    EXPECT_EQ(find(r.get(), satno(SYS_GLO, 4))->phase[0], 1e-9);  // channel unknown
    // Without phase lock the phase and the Doppler are both cleared, although the record carried
    // 10.0.
    EXPECT_EQ(find(r.get(), 8)->phase[0], 0.0);
    EXPECT_EQ(find(r.get(), 8)->doppler[0], 0.0f);
    // one second on with the same lock times: a slip, except at the largest lock time
    ASSERT_EQ(decode(r, oem4_frame(140, WEEK, MS + 2000, oem4_rangecmpb({g5, maxlock}))), 1);
    EXPECT_EQ(find(r.get(), 5)->lli[0], 1);
    EXPECT_EQ(find(r.get(), 7)->lli[0], 0);
}

TEST(Oem4Range, CraftedCountsAreRefused) {
    // 44 x 97612894 wraps a 32-bit product to 40, so "len > 31 + 44 n" would pass
    for (int32_t count : {97612894, -1, 2, 0x7FFFFFFF}) {
        for (int id : {43, 140}) {
            SCOPED_TRACE(std::to_string(id) + " count " + std::to_string(count));
            navfix::Raw r(RAW_OEM4, NOW);
            Bytes body = oem4_rangeb({rec(5, track_stat(GPS, 0))});
            // The count sits in the first four bytes of the body. It is replaced before the frame
            // is built, so the checksum fits and the message gets as far as the count check. With
            // one record present the body has 48 bytes, while a count of 2 would need 4 + 88 = 92
            // in log 43.
            std::memcpy(body.data(), &count, 4);
            EXPECT_EQ(decode(r, oem4_frame(id, WEEK, MS, body)), -1);
            EXPECT_EQ(r->obs.n, 0);
        }
    }
}

// The log holds raw subframes, which are decoded together and stored at PRN less one. A repeat
// with the same issue numbers returns 0 instead of 2, unless -EPHALL asks for each one to be
// reported.
TEST(Oem4Ephemeris, GpsRawSubframes) {
    navfix::Raw r(RAW_OEM4, NOW);
    navfix::GpsEph e;
    ASSERT_EQ(decode(r, oem4_frame(41, WEEK, MS, oem4_rawephemb(9, e))), 2);
    EXPECT_EQ(r->eph_sat, 9);
    const eph_t &s = r->nav.eph[8];
    EXPECT_EQ(s.sat, 9);
    EXPECT_EQ(s.iode, 0x55);
    EXPECT_EQ(s.iodc, 0x155);
    EXPECT_NEAR(std::sqrt(s.A), 5153.71, 1e-5);
    EXPECT_EQ(decode(r, oem4_frame(41, WEEK, MS, oem4_rawephemb(9, e))), 0);  // same issues
    navfix::Raw all(RAW_OEM4, NOW, "-EPHALL");
    EXPECT_EQ(decode(all, oem4_frame(41, WEEK, MS, oem4_rawephemb(9, e))), 2);
    EXPECT_EQ(decode(all, oem4_frame(41, WEEK, MS, oem4_rawephemb(9, e))), 2);
    // PRN 40 is beyond the GPS numbers and is an error, not a skipped message.
    EXPECT_EQ(decode(r, oem4_frame(41, WEEK, MS, oem4_rawephemb(40, e))), -1);
    Bytes broken = oem4_rawephemb(10, e);
    // 12 bytes come before the subframes and 30 bytes are subframe 1. In subframe 2 two words of 3
    // bytes precede the issue number, hence the 6.
    broken[12 + 30 + 6] ^= 0xFF;  // subframe 2's IODE no longer matches
    EXPECT_EQ(decode(r, oem4_frame(41, WEEK, MS, broken)), -1);
    // A set whose issues disagree must leave the slot empty.
    EXPECT_EQ(r->nav.eph[9].sat, 0);
}

// One record is changed step by step and sent to the same decoder, so each result depends on what
// the messages before it stored.
TEST(Oem4Ephemeris, GlonassRecord) {
    navfix::Raw r(RAW_OEM4, NOW);
    OemGloEph e;
    ASSERT_EQ(decode(r, oem4_frame(723, WEEK, MS, oem4_gloeph(e))), 2);
    const int sat = satno(SYS_GLO, 3);
    EXPECT_EQ(r->eph_sat, sat);
    const geph_t &g = r->nav.geph[2];
    EXPECT_EQ(g.sat, sat);
    // 200 - 128 = 72.
    EXPECT_EQ(g.iode, 72);  // issue 200 keeps its low 7 bits
    EXPECT_EQ(g.channel, -2);
    EXPECT_EQ(g.health, 0);
    EXPECT_EQ(timediff(g.toe, gpst2time(WEEK, 345600)), 0.0);
    // frame time of day 48600 less 10800, on the day of toe (day 4 of the week)
    EXPECT_EQ(timediff(g.tof, gpst2time(WEEK, 4 * 86400 + 37800)), 0.0);
    EXPECT_DOUBLE_EQ(g.pos[1], -1.3e7);
    EXPECT_DOUBLE_EQ(g.vel[2], 450.125);
    EXPECT_DOUBLE_EQ(g.acc[0], 1e-6);
    EXPECT_DOUBLE_EQ(g.taun, -4.5e-5);
    EXPECT_DOUBLE_EQ(g.dtaun, 2.8e-9);
    EXPECT_DOUBLE_EQ(g.gamn, 1.8e-12);
    EXPECT_EQ(g.age, 2);
    EXPECT_EQ(decode(r, oem4_frame(723, WEEK, MS, oem4_gloeph(e))), 0);
    // The issue number is unchanged, so the change in health alone has to make the record count as
    // new.
    e.health = 4;  // above 3: unhealthy, and new
    ASSERT_EQ(decode(r, oem4_frame(723, WEEK, MS, oem4_gloeph(e))), 2);
    EXPECT_EQ(r->nav.geph[2].health, 1);
    // a frame time late in the day seen with toe just after midnight is the day before
    e.tof = 86000;
    // Without an offset the frame time stays 86000 s. On the day of toe that would be 85400 s
    // after the message time, so it has to move back to day 3.
    e.toff = 0;
    e.tow_ms = 4 * 86400000 + 600000;  // 00:10 of day 4
    ASSERT_EQ(decode(r, oem4_frame(723, WEEK, MS, oem4_gloeph(e))), 2);
    EXPECT_EQ(timediff(r->nav.geph[2].tof, gpst2time(WEEK, 3 * 86400 + 86000)), 0.0);
    OemGloEph bad;
    bad.slot = 30;
    EXPECT_EQ(decode(r, oem4_frame(723, WEEK, MS, oem4_gloeph(bad))), -1);
}

TEST(Oem4Ephemeris, GalileoRecord) {
    // The column half says which part of the ephemeris table must receive the record: 0 for I/NAV,
    // 1 for F/NAV. A result of 0 means that the options excluded the record and both halves stay
    // empty.
    struct Case {
        const char *options;
        uint32_t flag;
        int result, half;
    } cases[] = {
        {"", 0, 2, 0},         {"", 1, 2, 1},
        {"", 3, 2, 1},         // the flag word is read by its bit 0
        {"", 2, 2, 0},         {"-GALINAV", 1, 0, 0},
        {"-GALFNAV", 0, 0, 0}, {"-GALFNAV", 0xFFFFFFFF, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " flag " + std::to_string(c.flag));
        navfix::Raw r(RAW_OEM4, NOW, c.options);
        OemGalEph e;
        e.fnav = c.flag;
        ASSERT_EQ(decode(r, oem4_frame(1122, WEEK, MS, oem4_galeph(e))), c.result);
        const int sat = satno(SYS_GAL, 12);
        // The table keeps both kinds for the same satellite, the F/NAV half starting MAXSAT_CODEC
        // entries later. Checking the other half guards against writing to both or to the wrong
        // one.
        const eph_t &s = r->nav.eph[sat - 1 + c.half * MAXSAT_CODEC];
        const eph_t &other = r->nav.eph[sat - 1 + (1 - c.half) * MAXSAT_CODEC];
        EXPECT_EQ(other.sat, 0);
        if (c.result != 2) {
            EXPECT_EQ(s.sat, 0);
            continue;
        }
        EXPECT_EQ(r->eph_sat, sat);
        EXPECT_EQ(r->eph_fnav, c.half);
        EXPECT_EQ(s.sat, sat);
        // 258 is 256 + 2 and 517 is 512 + 4 + 1. They share no bit, so the kind of record can also
        // be told from the flags.
        EXPECT_EQ(s.code_flags, c.half ? 258 : 517);
        EXPECT_EQ(s.iode, 95);
        EXPECT_EQ(s.iodc, 95);
        EXPECT_EQ(s.ura_index, 107);
        // data validity in bits 0, 3, 6; health of E1b, E5a, E5b in bits 1-2, 4-5, 7-8
        EXPECT_EQ(s.health, 1 | (1 << 1) | (0 << 3) | (2 << 4) | (1 << 6) | (3 << 7));
        EXPECT_EQ(s.week, WEEK);
        EXPECT_EQ(timediff(s.toe, gpst2time(WEEK, 352800)), 0.0);
        // The log carries a separate clock set for each kind of message. The reference times
        // differ by 10 s and the offsets differ in sign, so picking the wrong set cannot go
        // unnoticed.
        EXPECT_EQ(timediff(s.toc, gpst2time(WEEK, c.half ? 352810 : 352820)), 0.0);
        EXPECT_DOUBLE_EQ(s.af0, c.half ? 1.1e-4 : -3.3e-4);
        EXPECT_DOUBLE_EQ(s.A, 5440.6 * 5440.6);
        EXPECT_DOUBLE_EQ(s.omega_dot, -5.5e-9);  // taken unchanged
        EXPECT_DOUBLE_EQ(s.tgd[1], 2.5e-9);
        EXPECT_EQ(timediff(s.ttr, r->time), 0.0);
        EXPECT_EQ(decode(r, oem4_frame(1122, WEEK, MS, oem4_galeph(e))), 0);  // unchanged
    }
    // a toe half a week ahead of the message time lies in the week before
    navfix::Raw r(RAW_OEM4, NOW);
    OemGalEph e;
    e.toe = 604000;
    // The message is sent at 1000 s of the week. A toe of 604000 s in the same week would be
    // 603000 s ahead, but in the week before it is 1800 s old, so the week is lowered by one.
    ASSERT_EQ(decode(r, oem4_frame(1122, WEEK, 1000000, oem4_galeph(e))), 2);
    EXPECT_EQ(r->nav.eph[satno(SYS_GAL, 12) - 1].week, WEEK - 1);
    OemGalEph bad;
    bad.prn = 40;
    EXPECT_EQ(decode(r, oem4_frame(1122, WEEK, MS, oem4_galeph(bad))), -1);
}

// BDS counts its own weeks and seconds. The record keeps them in week and toe_sow, while toe and
// toc are converted to GPS time.
TEST(Oem4Ephemeris, BdsRecord) {
    navfix::Raw r(RAW_OEM4, NOW);
    OemBdsEph e;
    ASSERT_EQ(decode(r, oem4_frame(1696, WEEK, MS, oem4_bdseph(e))), 2);
    const int sat = satno(SYS_BDS, 21);
    const eph_t &s = r->nav.eph[sat - 1];
    EXPECT_EQ(s.sat, sat);
    EXPECT_EQ(s.week, 949);
    EXPECT_EQ(s.ura_index, 1);  // 2.8 m
    EXPECT_EQ(s.iode, 4);
    EXPECT_EQ(s.iodc, 3);
    EXPECT_DOUBLE_EQ(s.toe_sow, 345600.0);
    // 949 + 1356 = 2305 is the GPS week, and BDS time runs 14 s behind GPS time.
    EXPECT_EQ(timediff(s.toe, gpst2time(949 + 1356, 345600 + 14)), 0.0);
    EXPECT_EQ(timediff(s.toc, s.toe), 0.0);
    EXPECT_DOUBLE_EQ(s.tgd[1], -1.1e-9);
    EXPECT_DOUBLE_EQ(s.cis, -2e-8);
    EXPECT_EQ(decode(r, oem4_frame(1696, WEEK, MS, oem4_bdseph(e))), 0);
    // The slot already holds the good record, so the refusal has to come from the number itself.
    e.prn = 70;
    EXPECT_EQ(decode(r, oem4_frame(1696, WEEK, MS, oem4_bdseph(e))), -1);
}

TEST(Oem4Logs, IonosphereUtcSbasAndRefusedSystems) {
    navfix::Raw r(RAW_OEM4, NOW);
    const double ion[8] = {1.1e-8, 7.4e-9, -6e-8, -6e-8, 90112, 0, -196608, -65536};
    ASSERT_EQ(decode(r, oem4_frame(8, WEEK, MS, oem4_ionutc(ion, -9.3e-10, -8.9e-16, 147456, 2305, 18, 2185, 7, 18))), 9);
    for (int i = 0; i < 8; i++) EXPECT_DOUBLE_EQ(r->nav.ion_gps[i], ion[i]);
    const double utc[8] = {-9.3e-10, -8.9e-16, 147456, 2305, 18, 2185, 7, 18};
    for (int i = 0; i < 8; i++) EXPECT_DOUBLE_EQ(r->nav.utc_gps[i], utc[i]) << i;
    // Log 1347 is built with the same helper as log 8, but it fills the QZSS fields.
    ASSERT_EQ(decode(r, oem4_frame(1347, WEEK, MS, oem4_ionutc(ion, 1e-9, 2e-15, 1000, 2300, 17, 1, 2, 3))), 9);
    EXPECT_DOUBLE_EQ(r->nav.ion_qzs[6], -196608);
    EXPECT_DOUBLE_EQ(r->nav.utc_qzs[3], 2300);
    EXPECT_DOUBLE_EQ(r->nav.utc_qzs[4], 17);
    EXPECT_EQ(r->nav.utc_qzs[5], 0.0);  // only the first five

    // The log sends the leap seconds first among the integers, while the store has them in fifth
    // place after the reference time and week. Distinct values make a wrong order visible.
    Bytes clk;
    le_r8(clk, 1.5e-9);
    le_r8(clk, -2.5e-15);
    for (uint32_t v : {18u, 345600u, 2305u, 2400u, 5u, 19u}) le32(clk, v);
    // The fields fill 40 bytes. The padding brings the body to the 64 bytes sent here.
    clk.resize(64, 0);
    ASSERT_EQ(decode(r, oem4_frame(1121, WEEK, MS, clk)), 9);
    const double gal[8] = {1.5e-9, -2.5e-15, 345600, 2305, 18, 2400, 5, 19};
    for (int i = 0; i < 8; i++) EXPECT_DOUBLE_EQ(r->nav.utc_gal[i], gal[i]) << i;
    Bytes gion;
    for (double v : {80.25, 0.5, 0.0078}) le_r8(gion, v);
    gion.resize(29, 0);
    ASSERT_EQ(decode(r, oem4_frame(1127, WEEK, MS, gion)), 9);
    EXPECT_DOUBLE_EQ(r->nav.ion_gal[0], 80.25);
    EXPECT_DOUBLE_EQ(r->nav.ion_gal[2], 0.0078);

    uint8_t frame[29];
    for (int i = 0; i < 29; i++) frame[i] = static_cast<uint8_t>(0xA0 + i);
    // The message has 226 bits, that is 28 whole bytes and 2 bits. Of this last byte just the top
    // two bits may remain, so 0xFF has to become 0xC0.
    frame[28] = 0xFF;
    struct Sbas {
        // PRN 0 is accepted along with 131. Numbers outside the SBAS range are passed over with 0
        // here, not treated as errors.
        uint32_t prn;
        int result;
    } sbas[] = {{0, 3}, {131, 3}, {159, 0}, {100, 0}};
    for (const auto &s : sbas) {
        for (int id : {287, 973}) {
            navfix::Raw q(RAW_OEM4, NOW);
            // The half second added to the time must be cut off: 295218.5 is stored as 295218.
            ASSERT_EQ(decode(q, oem4_frame(id, WEEK, MS + 500, oem4_waasframe(s.prn, frame))), s.result) << s.prn;
            if (s.result != 3) continue;
            EXPECT_EQ(q->sbas_msg.prn, s.prn);
            EXPECT_EQ(q->sbas_msg.week, WEEK);
            EXPECT_EQ(q->sbas_msg.tow, 295218);
            EXPECT_EQ(q->sbas_msg.msg[0], 0xA0);
            EXPECT_EQ(q->sbas_msg.msg[28], 0xC0);
        }
    }
    // systems the numbering does not cover are refused after their length checks
    Bytes navic(204, 0);
    uint32_t toe = 1000;
    std::memcpy(&navic[36], &toe, 4);
    std::memcpy(&navic[140], &toe, 4);
    EXPECT_EQ(decode(r, oem4_frame(2123, WEEK, MS, navic)), 0);
    toe = 1001;
    std::memcpy(&navic[140], &toe, 4);
    EXPECT_EQ(decode(r, oem4_frame(2123, WEEK, MS, navic)), -1);
    EXPECT_EQ(decode(r, oem4_frame(1331, WEEK, MS, Bytes(106, 0))), -1);
    EXPECT_EQ(decode(r, oem4_frame(1330, WEEK, MS, Bytes(44, 0))), -1);
    EXPECT_EQ(decode(r, oem4_frame(1330, WEEK, MS, Bytes(43, 0))), -1);
}

// The first part checks full observation records, the second the slip and parity flags over two
// epochs, and the third the compressed form with its wrapped phase.
TEST(Oem3, ObservationLogs) {
    navfix::Raw r(RAW_OEM3, NOW);
    // Bit 10 says that the parity is known and bit 20 marks an L2 record. In the compressed log
    // below the same two flags sit eight bits higher, at 18 and 28.
    const uint32_t L1P = 1u << 10, L2P = (1u << 20) | (1u << 10);
    // The two records of PRN 5 merge into one satellite, and number 40 is dropped, which leaves
    // two.
    ASSERT_EQ(decode(r, oem3_frame(32, oem3_rgeb(WEEK, 345600.0,
                                                  {{5, 2.1e7, -1.1e8, -500.5f, 44.0f, 50.0f, L1P},
                                                   {5, 2.1e7 + 3, -8.6e7, -390.0f, 300.0f, 50.0f, L2P},
                                                   {9, 2.2e7, -1.2e8, 10.0f, 40.0f, 10.0f, 0},
                                                   {40, 2.2e7, -1.2e8, 10.0f, 40.0f, 10.0f, L1P}}))),
              1);
    EXPECT_EQ(time2gpst(r->time, nullptr), 345600.0);
    ASSERT_EQ(r->obs.n, 2);
    const obsd_t *g = find(r.get(), 5);
    EXPECT_DOUBLE_EQ(g->phase[0], 1.1e8);
    EXPECT_DOUBLE_EQ(g->range[1], 2.1e7 + 3);
    EXPECT_STREQ(code2obs(g->code[0]), "1C");
    EXPECT_STREQ(code2obs(g->code[1]), "2P");
    EXPECT_EQ(g->snr[0], 44000);
    EXPECT_EQ(g->snr[1], 0);  // 255 dB-Hz and above are no value
    EXPECT_EQ(g->lli[0], 0);
    EXPECT_EQ(find(r.get(), 9)->lli[0], 2);  // parity unknown

    struct Case {
        const char *name;
        float lock1;
        uint32_t stat1;
        int lli;
    } cases[] = {
        {"lock grew by the elapsed time less 0.05 s: no slip (strict test)", 50.95f, L1P, 0},
        {"lock grew by less", 50.9f, L1P, 1},
        {"parity became unknown", 51.0f, 0, 1 + 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw q(RAW_OEM3, NOW);
        ASSERT_EQ(decode(q, oem3_frame(32, oem3_rgeb(WEEK, 345600.0, {{5, 2.1e7, -1e8, 0, 40, 50.0f, L1P}}))), 1);
        // One second after the first log, the lock time has to grow from 50 s to at least about
        // 50.95 s to count as unbroken.
        ASSERT_EQ(decode(q, oem3_frame(32, oem3_rgeb(WEEK, 345601.0, {{5, 2.1e7, -1e8, 0, 40, c.lock1, c.stat1}}))),
                  1);
        EXPECT_EQ(q->obs.data[0].lli[0], c.lli);
    }

    // compressed observations: the phase from the pseudorange and the 2^23-cycle field
    const double wl1 = 0.1902936727984;
    const uint64_t psr128 = static_cast<uint64_t>(2.1e7 * 128);
    const double cycles = 2.1e7 / wl1;
    // The sent value corresponds to the range less 7.5 cycles. It is reduced by whole wraps, as
    // the receiver's field would hold it, and then scaled to 1/256 cycle.
    double a = -(cycles - 7.5);
    a -= std::round(a / 8388608.0) * 8388608.0;
    const auto adr256 = static_cast<int32_t>(std::lround(a * 256));
    // The fields are scaled integers: 32 x 20 is a lock time of 20 s, -256 x 300 a Doppler of -300
    // Hz, and psr128 the range in 1/128 m.
    Oem3CmpRec c5{5, 45, 32 * 20, adr256, -256 * 300, psr128, 1u << 18};
    Oem3CmpRec c6{6, 30, 0, adr256, 0, psr128, (1u << 28) | (1u << 18)};
    // The time is sent in hundredths of a second: 34560050 is 345600.5 s.
    ASSERT_EQ(decode(r, oem3_frame(65, oem3_rged(WEEK, 34560050, {c5, c6}))), 1);
    EXPECT_DOUBLE_EQ(time2gpst(r->time, nullptr), 345600.5);
    ASSERT_EQ(r->obs.n, 2);
    const obsd_t *x = find(r.get(), 5);
    // The tolerance is half a unit of the 1/256 cycle field.
    EXPECT_NEAR(x->phase[0], cycles - 7.5, 1.0 / 512);
    EXPECT_DOUBLE_EQ(x->range[0], 2.1e7);
    EXPECT_FLOAT_EQ(x->doppler[0], -300.0f);
    EXPECT_EQ(x->snr[0], 45000);
    const obsd_t *y = find(r.get(), 6);
    // congruent to minus the accumulated Doppler and within half a wrap of the range
    EXPECT_LT(std::fabs(y->phase[1] - 2.1e7 / 0.2442102134246), 4194304.0);
    EXPECT_NEAR(std::remainder(y->phase[1] + adr256 / 256.0, 8388608.0), 0.0, 1e-6);
    EXPECT_STREQ(code2obs(y->code[1]), "2P");
    EXPECT_EQ(decode(r, oem3_frame(65, oem3_rged(WEEK, 34560100, {}))), 1);
}

TEST(Oem3, NavigationLogsAndBadMessages) {
    navfix::Raw r(RAW_OEM3, NOW);
    navfix::GpsEph e;
    // The ephemeris follows the same rule as in OEM4: new is 2, a repeat with the same issues is
    // 0, and a PRN above 32 is an error.
    ASSERT_EQ(decode(r, oem3_frame(14, oem3_repb(12, e))), 2);
    EXPECT_EQ(r->eph_sat, 12);
    EXPECT_EQ(r->nav.eph[11].iode, 0x55);
    EXPECT_EQ(decode(r, oem3_frame(14, oem3_repb(12, e))), 0);
    EXPECT_EQ(decode(r, oem3_frame(14, oem3_repb(33, e))), -1);

    Bytes ionb;
    for (int i = 0; i < 8; i++) le_r8(ionb, 1.0 + i);
    ASSERT_EQ(decode(r, oem3_frame(16, ionb)), 9);
    EXPECT_DOUBLE_EQ(r->nav.ion_gps[7], 8.0);
    Bytes utcb;
    le_r8(utcb, 2e-9);
    le_r8(utcb, 3e-15);
    for (uint32_t v : {405504u, 257u, 0u, 18u, 0u, 0u}) le32(utcb, v);
    ASSERT_EQ(decode(r, oem3_frame(17, utcb)), 9);
    EXPECT_DOUBLE_EQ(r->nav.utc_gps[0], 2e-9);
    EXPECT_DOUBLE_EQ(r->nav.utc_gps[2], 405504);
    EXPECT_DOUBLE_EQ(r->nav.utc_gps[3], 2305);  // 257 in the current 1024-week cycle
    EXPECT_DOUBLE_EQ(r->nav.utc_gps[4], 18);

    uint8_t frame[29];
    for (int i = 0; i < 29; i++) frame[i] = static_cast<uint8_t>(i + 1);
    frame[28] = 0xFF;
    // 250 is the frame length in bits. Another length, such as 249 below, is passed over with 0,
    // whereas PRN 110 is an error here, unlike in the OEM4 log.
    ASSERT_EQ(decode(r, oem3_frame(54, oem3_frmb(WEEK, 345600.75, 133, 250, frame))), 3);
    EXPECT_EQ(r->sbas_msg.prn, 133);
    EXPECT_EQ(r->sbas_msg.tow, 345600);
    EXPECT_EQ(r->sbas_msg.msg[28], 0xFF);  // not masked in this log
    EXPECT_EQ(decode(r, oem3_frame(54, oem3_frmb(WEEK, 345600.75, 133, 249, frame))), 0);
    EXPECT_EQ(decode(r, oem3_frame(54, oem3_frmb(WEEK, 345600.75, 110, 250, frame))), -1);

    Bytes rgeb = oem3_rgeb(WEEK, 345600.0, {{5, 2.1e7, -1e8, 0, 40, 5, 1u << 10}});
    Bytes wrapped = rgeb;
    const int32_t count = 97612894;  // 44 x count wraps to 40 in 32 bits
    // The count follows the 4-byte week and the 8-byte time, hence offset 12. The frame is built
    // afterwards, so its checksum is right and the count check has to refuse it.
    std::memcpy(&wrapped[12], &count, 4);
    Bytes bad_xor = oem3_frame(16, ionb);
    bad_xor[20] ^= 0x40;
    Bytes short_len{0xAA, 0x44, 0x11, 0, 16, 0, 0, 0, 5, 0, 0, 0};  // 5: shorter than the header
    uint8_t x = 0;
    // The check byte itself is 0 while the sum is formed, and the result is then stored in that
    // place. With the checksum correct, the refusal can come from the length alone.
    for (uint8_t c : Bytes(short_len.begin(), short_len.begin() + 5)) x ^= c;
    short_len[3] = x;  // the exclusive-or over its 5 bytes holds
    // 0x01 + 0x40 x 256 = 16385, one above the limit. The vector stops after the header, since no
    // body should be waited for.
    Bytes huge{0xAA, 0x44, 0x11, 0, 32, 0, 0, 0, 0x01, 0x40, 0, 0};  // 16385
    Bytes one_missing = oem3_rged(WEEK, 0, {});
    // The low byte of the count now announces one record while the body ends right after the
    // count.
    one_missing[0] = 1;
    struct Case {
        const char *name;
        Bytes msg;
        int result;
    } cases[] = {
        {"observation count wrapping the length test", oem3_frame(32, wrapped), -1},
        {"observation log one byte long", oem3_frame(32, Bytes(rgeb.begin(), rgeb.end() - 1)), -1},
        {"compressed count without its record", oem3_frame(65, one_missing), -1},
        {"exclusive-or failure", bad_xor, -1},
        {"length below the header", short_len, -1},
        {"length above 16384", huge, -1},
        {"frame log shorter than its fields", oem3_frame(54, Bytes(40, 0)), -1},
        {"unknown log", oem3_frame(99, Bytes(8, 0)), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw q(RAW_OEM3, NOW);
        EXPECT_EQ(decode(q, c.msg), c.result);
        EXPECT_EQ(q->obs.n, 0);
        EXPECT_EQ(q->msg_bytes, 0);
        // A good message straight after the bad one shows that the decoder has found its way back
        // to a message start.
        EXPECT_EQ(decode(q, oem3_frame(16, ionb)), 9);  // the stream goes on
    }
}

TEST(NovatelFile, ReadersAgreeWithTheByteForms) {
    // In the OEM4 stream a cut sync pattern, 4200 bytes of noise and an unfinished frame surround
    // the messages. The first 0 belongs to log 42 and the second to the noise, and the frame cut
    // off at the end adds no result.
    struct Case {
        int format;
        Bytes stream;
        std::vector<int> results;
    } cases[] = {
        {RAW_OEM4,
         navfix::join({{0xAA, 0x44}, oem4_frame(43, WEEK, MS, oem4_rangeb({rec(5, track_stat(GPS, 0))})),
                       oem4_frame(42, WEEK, MS, Bytes(4, 0)), Bytes(4200, 0x44),
                       oem4_frame(723, WEEK, MS, oem4_gloeph(OemGloEph{})), {0xAA, 0x44, 0x12, 0x1C, 43}}),
         {1, 0, 0, 2}},
        {RAW_OEM3,
         navfix::join({oem3_frame(16, Bytes(64, 1)), {0xAA},
                       oem3_frame(32, oem3_rgeb(WEEK, 1.0, {{5, 2.1e7, -1e8, 0, 40, 5, 1u << 10}}))}),
         {9, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        std::string path = testsupport::TempPattern("novatel_file_");
        // mkstemp writes the final name into the string, which is why it needs writable storage
        // and why path is correct for the removal later.
        int fd = mkstemp(path.data());
        ASSERT_GE(fd, 0);
        FILE *fp = fdopen(fd, "w+b");
        std::fwrite(c.stream.data(), 1, c.stream.size(), fp);
        // A stream opened for both directions has to be repositioned between writing and reading.
        // This also flushes the data just written.
        std::rewind(fp);
        navfix::Raw r(c.format, NOW);
        std::vector<int> results;
        // -2 is the end of the file and stops the loop. The other results, 0 included, are
        // collected in order.
        for (int ret; (ret = input_rawf(r.get(), c.format, fp)) != -2;) results.push_back(ret);
        std::fclose(fp);
        std::remove(path.c_str());
        EXPECT_EQ(results, c.results);
        navfix::Raw b(c.format, NOW);
        // feed gets a decoder of its own so that nothing learnt from the file carries over. It is
        // compared with the file results less their zeros, which the byte form does not list.
        std::vector<int> bytes = b.feed(c.stream);
        std::vector<int> nonzero;
        for (int v : results)
            if (v) nonzero.push_back(v);
        EXPECT_EQ(bytes, nonzero);
    }
}
