// SkyTraq decoder on frames written here: framing, 0xDC/0xDD and 0xE5
// measurements, GPS subframes, GLONASS strings and channels, BDS D1/D2,
// acknowledgements, the file reader and the command generator.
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
using rxfix::StqMeas;

namespace {

// Frames carry the week modulo 1024, here 2305 - 2048 = 257, so a time in week 2305 also shows
// that the decoder restored the lost cycles.
constexpr int kWeek = 2305;

// A feed that reports nothing gives an empty list, which becomes 0 here.
int last(const std::vector<int> &r) { return r.empty() ? 0 : r.back(); }

// Keeps one number per frame, so that a test sees which frame completed an ephemeris.
std::vector<int> feed_all(navfix::Raw &r, const std::vector<Bytes> &frames) {
    std::vector<int> out;
    for (const auto &f : frames) out.push_back(last(r.feed(f)));
    return out;
}

}  // namespace

TEST(StqFrame, ChecksumTerminatorAndLength) {
    Bytes epoch = rxfix::stq_epoch(3, kWeek % 1024, 345600000);
    Bytes raw = rxfix::stq_raw(3, {StqMeas{}});
    struct Case {
        const char *name;
        Bytes bytes;
        std::vector<int> want;
    } cases[] = {
        {"good", {}, {1}},
        {"check sum wrong", {}, {-1}},
        {"CR LF wrong", {}, {-1}},
        {"length above the buffer, then good frames", {0xA0, 0xA1, 0x7F, 0xFF}, {-1, 1}},
    };
    // The epoch frame goes before the measurement frame because the latter is accepted only under
    // the issue number the former announced, 3 in both. The last case already holds four bytes of
    // a false header, so the good frames land behind it.
    for (auto &c : cases) c.bytes.insert(c.bytes.end(), epoch.begin(), epoch.end());
    for (auto &c : cases) c.bytes.insert(c.bytes.end(), raw.begin(), raw.end());
    // A frame ends in check sum, CR and LF, so size - 3 is the check sum and size - 1 the LF of
    // the measurement frame. The epoch frame ahead stays intact, which is why a single -1 is
    // expected.
    cases[1].bytes[cases[1].bytes.size() - 3] ^= 0x10;
    cases[2].bytes[cases[2].bytes.size() - 1] = 0x0B;
    for (const auto &c : cases) {
        navfix::Raw r(RAW_STQ);
        EXPECT_EQ(r.feed(c.bytes), c.want) << c.name;
    }
}

TEST(StqRaw, IdentifiersFlagsAndPhaseFolding) {
    // Ends of the identifier ranges and values just outside them: 1-32 is GPS, 65-91 is GLONASS
    // slot plus 64, 201-255 is BDS PRN plus 200. A sat of 0 marks an identifier whose record is
    // dropped without an error.
    struct Id {
        int id;
        int sat;
    } ids[] = {{0, 0},   {1, satno(SYS_GPS, 1)},  {32, satno(SYS_GPS, 32)}, {33, 0},
               {64, 0},  {65, satno(SYS_GLO, 1)}, {91, satno(SYS_GLO, 27)}, {92, 0},
               {200, 0}, {201, satno(SYS_BDS, 1)}, {255, satno(SYS_BDS, 55)}};
    for (const auto &c : ids) {
        navfix::Raw r(RAW_STQ);
        StqMeas m;
        m.id = c.id;
        // 1000 ms into the week is the 1.0 s compared with o.time below; the measurement frame is
        // built without a time of its own.
        r.feed(rxfix::stq_epoch(1, kWeek % 1024, 1000));
        int got = last(r.feed(rxfix::stq_raw(1, {m})));
        EXPECT_EQ(got, c.sat ? 1 : 0) << c.id;
        if (!c.sat) continue;
        ASSERT_EQ(r->obs.n, 1);
        const obsd_t &o = r->obs.data[0];
        EXPECT_EQ(o.sat, c.sat) << c.id;
        EXPECT_STREQ(code2obs(o.code[0]), c.id > 200 ? "2I" : "1C");
        EXPECT_EQ(timediff(o.time, gpst2time(kWeek, 1.0)), 0.0);
        EXPECT_EQ(o.snr[0], 42000);
    }
    // Phase is folded by 2e9 into the range from -1e9 up to, but not including, 1e9: 1.5e9 becomes
    // -0.5e9 and 1e9 becomes -1e9. In the flags, 0x04 validates the phase, 0x08 reports a slip,
    // and the two lowest bits cover range and Doppler; a value without its bit is stored as 0.
    struct Phase {
        double cp;
        int flags;
        double phase, range;
        float dop;
        int lli;
    } phases[] = {
        {1.5e9, 0x07, -0.5e9, 2.2e7, 321.0f, 0}, {-1e9, 0x07, -1e9, 2.2e7, 321.0f, 0},
        {1e9, 0x07, -1e9, 2.2e7, 321.0f, 0},     {1.2e8, 0x0F, 1.2e8, 2.2e7, 321.0f, 1},
        {1.2e8, 0x0B, 0.0, 2.2e7, 321.0f, 0},    // slip bit without a valid phase
        {1.2e8, 0x04, 1.2e8, 0.0, 0.0f, 0},
    };
    for (const auto &p : phases) {
        navfix::Raw r(RAW_STQ);
        StqMeas m;
        m.cp = p.cp, m.flags = p.flags;
        r.feed(rxfix::stq_raw(0, {m}));  // no epoch message: issue 0, time 0
        ASSERT_EQ(r->obs.n, 1);
        const obsd_t &o = r->obs.data[0];
        EXPECT_EQ(o.phase[0], p.phase) << p.cp << " flags " << p.flags;
        EXPECT_EQ(o.range[0], p.range);
        EXPECT_EQ(o.doppler[0], p.dop);
        EXPECT_EQ(o.lli[0], p.lli);
        EXPECT_EQ(o.time.time, 0);
    }
    navfix::Raw inv(RAW_STQ, 1710324000, "-INVCP");
    inv.feed(rxfix::stq_raw(0, {StqMeas{}}));
    EXPECT_EQ(inv->obs.data[0].phase[0], -1.2e8);
}

TEST(StqRaw, IssueCountAndLength) {
    navfix::Raw r(RAW_STQ);
    r.feed(rxfix::stq_epoch(4, kWeek % 1024, 1000));
    EXPECT_EQ(r.feed(rxfix::stq_raw(5, {StqMeas{}})), std::vector<int>{-1});  // another issue
    EXPECT_EQ(r.feed(rxfix::stq_raw(4, {})), std::vector<int>{});
    EXPECT_EQ(r->obs.n, 0);
    // More records than the store holds: the surplus is dropped, n stops at MAXOBS_RAW and the
    // epoch still counts as good. The modulo keeps the identifiers within GPS 1-32.
    std::vector<StqMeas> many(100);
    for (size_t i = 0; i < many.size(); i++) many[i].id = 1 + static_cast<int>(i % 32);
    EXPECT_EQ(r.feed(rxfix::stq_raw(4, many)), std::vector<int>{1});
    EXPECT_EQ(r->obs.n, MAXOBS_RAW);
    // a record count reaching past the payload
    EXPECT_EQ(r.feed(rxfix::stq_raw(4, {StqMeas{}}, 2)), std::vector<int>{-1});
    // Cutting off 4 header and 3 trailer bytes leaves the payload, which is shortened and framed
    // anew. Length and check sum then agree, so the -1 comes from the missing record bytes.
    Bytes cut = rxfix::stq_raw(4, {StqMeas{}});
    Bytes payload(cut.begin() + 4, cut.end() - 3);
    payload.resize(payload.size() - 2);  // the last record lacks two bytes
    EXPECT_EQ(r.feed(rxfix::stq_frame(payload)), std::vector<int>{-1});
}

TEST(StqRawx, SystemsChannelsAndTime) {
    navfix::Raw r(RAW_STQ);
    StqMeas gps, glo, gal, qzs, bds, bad;
    glo.sys = 2, glo.id = 7, glo.glo_fcn = -3;
    gal.sys = 3, gal.id = 11;
    qzs.sys = 4, qzs.id = 1;
    bds.sys = 5, bds.id = 6;
    bad.sys = 9, bad.id = 3;
    // Six records go in and four come out: those with sys 4 and sys 9 are left out without failing
    // the message, and the rest keep their order. The message brings its own week and time,
    // 345601500 ms or 345601.5 s, so no epoch frame is needed first.
    ASSERT_EQ(r.feed(rxfix::stq_rawx(9, kWeek % 1024, 345601500, {gps, glo, gal, qzs, bds, bad})),
              std::vector<int>{1});
    ASSERT_EQ(r->obs.n, 4);
    EXPECT_EQ(r->obs.data[0].sat, satno(SYS_GPS, 5));
    EXPECT_EQ(r->obs.data[1].sat, satno(SYS_GLO, 7));
    EXPECT_EQ(r->obs.data[2].sat, satno(SYS_GAL, 11));
    EXPECT_EQ(r->obs.data[3].sat, satno(SYS_BDS, 6));
    EXPECT_STREQ(code2obs(r->obs.data[3].code[0]), "2I");
    // Slot 7 lies at index 6; the measurement record alone puts the channel there.
    EXPECT_EQ(r->nav.geph[6].channel, -3);
    EXPECT_EQ(r->iod, 9);
    EXPECT_EQ(timediff(r->time, gpst2time(kWeek, 345601.5)), 0.0);
    // 0xDD after 0xE5 uses its issue
    EXPECT_EQ(r.feed(rxfix::stq_raw(9, {gps})), std::vector<int>{1});
}

TEST(StqNav, GpsSubframesAndIonUtc) {
    navfix::GpsEph e;
    navfix::Raw r(RAW_STQ);
    r.feed(rxfix::stq_epoch(1, 2190 % 1024, 1000));
    auto set = [&] {
        return std::vector<Bytes>{rxfix::stq_gps_subframe(5, navfix::gps_sf1(e)),
                                  rxfix::stq_gps_subframe(5, navfix::gps_sf2(e)),
                                  rxfix::stq_gps_subframe(5, navfix::gps_sf3(e))};
    };
    // Subframes 1 to 3 together make an ephemeris, so only the third frame reports 2.
    EXPECT_EQ(feed_all(r, set()), (std::vector<int>{0, 0, 2}));
    int sat = satno(SYS_GPS, 5);
    EXPECT_EQ(r->eph_sat, sat);
    EXPECT_NEAR(std::sqrt(r->nav.eph[sat - 1].A), e.sqrtA, 1e-6);
    // An unchanged ephemeris is not reported again unless -EPHALL is set, as the second receiver
    // shows.
    EXPECT_EQ(feed_all(r, set()), (std::vector<int>{0, 0, 0}));
    navfix::Raw all(RAW_STQ, 1710324000, "-EPHALL");
    EXPECT_EQ(feed_all(all, set()), (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(feed_all(all, set()), (std::vector<int>{0, 0, 2}));

    // subframe 4: 9 whether or not page 18 is there; the reference week is completed
    navfix::GpsIonUtc u;
    // The message carries a shortened week: 142 is completed to 2048 + 142 = 2190, the week of the
    // epoch frame above.
    u.wnt = 142;
    EXPECT_EQ(r.feed(rxfix::stq_gps_subframe(5, navfix::gps_page18(4, 1, u, 300))), std::vector<int>{9});
    EXPECT_EQ(r->nav.utc_gps[3], 2190);
    EXPECT_EQ(r.feed(rxfix::stq_gps_subframe(5, navfix::gps_subframe(4, 310))), std::vector<int>{9});

    // GPS subframes open with 0x8B. A wrong preamble is passed over in silence, whereas satellite
    // number 33 is an error.
    Bytes no_preamble = navfix::gps_sf1(e);
    navfix::put(no_preamble, 0, 8, 0x8A);
    EXPECT_EQ(r.feed(rxfix::stq_gps_subframe(5, no_preamble)), std::vector<int>{});
    EXPECT_EQ(r.feed(rxfix::stq_gps_subframe(33, navfix::gps_sf1(e))), std::vector<int>{-1});
}

TEST(StqNav, GlonassStringsKeepTheChannel) {
    navfix::GloEph g;
    auto s = navfix::glo_strings(g);
    std::vector<Bytes> frames;
    for (int m = 0; m < 4; m++) frames.push_back(rxfix::stq_glo_string(7, s[static_cast<size_t>(m)]));
    navfix::Raw early(RAW_STQ);  // no epoch message yet: the day is not known
    EXPECT_EQ(feed_all(early, frames), (std::vector<int>{0, 0, 0, 0}));
    navfix::Raw r(RAW_STQ);
    r.feed(rxfix::stq_epoch(1, kWeek % 1024, 345600000));
    EXPECT_EQ(r.feed(rxfix::stq_glo_channel(7, -4)), std::vector<int>{});
    // String 4 completes the set. The channel came in its own message before the strings, so it
    // has to survive the writing of the new ephemeris.
    EXPECT_EQ(feed_all(r, frames), (std::vector<int>{0, 0, 0, 2}));
    const geph_t &e = r->nav.geph[6];
    EXPECT_EQ(e.sat, satno(SYS_GLO, 7));
    EXPECT_EQ(e.channel, -4);
    EXPECT_NEAR(e.pos[1], g.pos[1], 1.0);
    EXPECT_EQ(r.feed(frames[3]), std::vector<int>{});  // same IODE
    EXPECT_EQ(r.feed(rxfix::stq_glo_string(7, s[4])), std::vector<int>{});  // string 5 is not read
    EXPECT_EQ(r.feed(rxfix::stq_glo_string(28, s[0])), std::vector<int>{-1});
    EXPECT_EQ(r.feed(rxfix::stq_glo_channel(0, 1)), std::vector<int>{-1});
}

TEST(StqNav, BdsD1AndGeoPages) {
    navfix::BdsEph b;
    Bytes d1 = navfix::bds_d1(b), d2 = navfix::bds_d2(b);
    for (int prn : {6, 55}) {  // identifiers 201-255 name PRN 1-55
        navfix::Raw r(RAW_STQ);
        EXPECT_EQ(feed_all(r, {rxfix::stq_bds(prn, 1, d1, 0), rxfix::stq_bds(prn, 2, d1, 1),
                               rxfix::stq_bds(prn, 3, d1, 2)}),
                  (std::vector<int>{0, 0, 2}))
            << prn;
        EXPECT_NEAR(std::sqrt(r->nav.eph[satno(SYS_BDS, prn) - 1].A), b.sqrtA, 1e-6);
        EXPECT_EQ(r.feed(rxfix::stq_bds(prn, 3, d1, 2)), std::vector<int>{});
    }
    // PRN 1-5 are geostationary and send D2: the ephemeris is spread over ten pages of subframe 1,
    // so nine zeros come before the 2. Subframe 2 is ignored here.
    for (int prn : {1, 5}) {
        navfix::Raw r(RAW_STQ);
        std::vector<Bytes> pages;
        for (int k = 0; k < 10; k++) pages.push_back(rxfix::stq_bds(prn, 1, d2, k));
        std::vector<int> want(10, 0);
        want[9] = 2;
        EXPECT_EQ(feed_all(r, pages), want) << prn;
        EXPECT_NEAR(std::sqrt(r->nav.eph[satno(SYS_BDS, prn) - 1].A), b.sqrtA, 1e-6);
        EXPECT_EQ(r.feed(rxfix::stq_bds(prn, 2, d2, 0)), std::vector<int>{});
        for (int page : {0, 11, 15}) {
            Bytes p = d2;
            // The page number takes 4 bits from bit 42. Pages run from 1 to 10, but the field can
            // also hold 0 and 11-15, which are errors.
            navfix::put(p, 42, 4, page);
            EXPECT_EQ(r.feed(rxfix::stq_bds(prn, 1, p, 0)), std::vector<int>{-1}) << page;
        }
    }
    navfix::Raw r(RAW_STQ);
    EXPECT_EQ(r.feed(rxfix::stq_bds(6, 6, d1, 0)), std::vector<int>{-1});
    EXPECT_EQ(r.feed(rxfix::stq_bds(64, 1, d1, 0)), std::vector<int>{-1});
}

TEST(StqMisc, AcknowledgementsDescriptionsAndFile) {
    navfix::Raw r(RAW_STQ);
    r->describe = 1;
    EXPECT_EQ(r.feed(rxfix::stq_frame({0x83, 0x12})), std::vector<int>{});
    // The number in brackets is the whole frame: 2 payload bytes plus 7 for header, check sum and
    // line end make 9.
    EXPECT_STREQ(r->msg_desc, "SKYTRAQ ACK   (   9): msg=0x12");
    EXPECT_EQ(r.feed(rxfix::stq_frame({0x84})), std::vector<int>{-1});  // too short
    EXPECT_EQ(r.feed(rxfix::stq_frame({0x99, 1, 2})), std::vector<int>{});
    EXPECT_STREQ(r->msg_desc, "SKYTRAQ 0x99  (  10):");
    r.feed(rxfix::stq_epoch(2, kWeek % 1024, 345600123));
    EXPECT_STREQ(r->msg_desc, "SKYTRAQ EPOCH (  17): iod=2 week=2305 tow=345600.123");

    std::string path = testsupport::TempPattern("stqfile");
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    FILE *fp = fdopen(fd, "w+b");
    Bytes a = rxfix::stq_epoch(2, kWeek % 1024, 1000), b = rxfix::stq_raw(2, {StqMeas{}});
    // Two stray bytes before the first frame make the reader search for the header; the last frame
    // is cut to 10 bytes and must end the file, not yield a message.
    std::fwrite("xx", 1, 2, fp);
    std::fwrite(a.data(), 1, a.size(), fp);
    std::fwrite(b.data(), 1, b.size(), fp);
    std::fwrite(b.data(), 1, 10, fp);  // cut short
    std::rewind(fp);
    navfix::Raw f(RAW_STQ);
    std::vector<int> got;
    // -2 means end of file; the limit of 10 keeps the loop finite if it does not come.
    for (int ret; (ret = input_rawf(f.get(), RAW_STQ, fp)) != -2 && got.size() < 10;) got.push_back(ret);
    EXPECT_EQ(got, (std::vector<int>{0, 1}));
    std::fclose(fp);
    std::remove(path.c_str());
}

TEST(StqCmd, GeneratorWritesTheDocumentedBytes) {
    // Words left out are written as 0, so a bare RESTART still has 15 payload bytes. A rate given
    // in Hz is turned into a code, 10Hz into 4 and 2Hz into 1, while a plain 7 is written as it
    // is.
    struct Case {
        const char *line;
        Bytes payload;  // empty: no message
    } cases[] = {
        {"CFG-SERI 0 5 1", {0x05, 0, 5, 0}},
        {"GET-GLOEPH 3", {0x5B, 3}},
        {"RESTART", {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RESTART 2 x", {0x01, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"CFG-FMT 2 1", {0x09, 2, 0}},
        {"CFG-RATE 10Hz 1 x", {0x12, 4, 1, 0, 0, 0, 0, 0}},
        {"CFG-BIN 2Hz 1 1 0 1 1 1 1 x", {0x1E, 1, 1, 1, 0, 1, 1, 1, 1}},
        {"CFG-BIN 7 x", {0x1E, 7, 0, 0, 0, 0, 0, 0, 0}},
        {"CFG-XYZ 1", {}},
        {"", {}},
    };
    for (const auto &c : cases) {
        uint8_t buf[64];
        int n = gen_stq(c.line, buf);
        if (c.payload.empty()) {
            EXPECT_EQ(n, 0) << c.line;
            continue;
        }
        EXPECT_EQ(Bytes(buf, buf + n), rxfix::stq_frame(c.payload)) << c.line;
    }
    uint8_t buf[64];
    EXPECT_EQ(gen_stq("RESTART 1 2", buf), 22);
    std::string huge = "GET-GLOEPH 4 " + std::string(4000, 'x');
    // A word of 4000 characters must neither overrun a buffer nor disturb the argument before it.
    // buf[5] is the first byte after the message identifier, and 2 payload bytes plus 7 of framing
    // make 9.
    EXPECT_EQ(gen_stq(huge.c_str(), buf), 9);
    EXPECT_EQ(buf[5], 4);
}
