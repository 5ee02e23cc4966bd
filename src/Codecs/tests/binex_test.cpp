// BINEX decoder on records written from the public record definitions:
// framing and checks, station metadata, ephemerides and observation epochs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "test_services.h"
#include "Config/Utils/EarthGeom.h"
#include "receiver_fixture_support.h"

using namespace rxfix;
using felmar::gpst2time;
using felmar::time2gpst;
using felmar::timediff;

namespace {

// NOW is in UTC and the record times are in GPS time, so the same clock reading differs by the 18
// leap seconds: 295218 against 295200.
constexpr int64_t NOW = 1710324000;           // 2024-03-13 10:00:00 UTC: GPS week 2305, 295218 s
constexpr uint32_t EPOCH_MIN = 23239320;      // minutes since the GPS origin of 2024-03-13 10:00 GPS
constexpr double EPOCH_TOW = 295200.0;        // its seconds of week
constexpr double PI_ICD = 3.1415926535898;

// The caller owns the result; the tests hold it in a unique_ptr.
navfix::Raw *make(const char *opt = "") { return new navfix::Raw(RAW_BINEX, NOW, opt); }

// the result of the byte that completes a record
int decode(navfix::Raw &r, const Bytes &rec) {
    // Only the last byte's result is kept, so an error raised earlier in the record would be
    // overwritten. The framing tests use feed instead, which returns a list of results.
    int ret = 0;
    for (uint8_t c : rec) ret = input_raw(r.get(), RAW_BINEX, c);
    return ret;
}

// With pad_to_len the message gets exactly that length. The 6-byte head and a one-letter name
// field take 9 bytes, so a target of 125 leaves 125 - 9 - 2 = 114 comment characters. The target
// must be at least two bytes above the unpadded size, because a negative rest would turn into a
// huge size_t.
Bytes station(const std::string &name, int pad_to_len = 0) {
    Bytes m = bnx_station_head(EPOCH_MIN, 2, 7);
    bnx_text_field(m, 0x08, name);
    if (pad_to_len) {
        // a comment field (0x00) fills the message to the wanted length
        int rest = pad_to_len - static_cast<int>(m.size()) - 2;
        if (rest >= 128) rest--;  // a two-byte character count
        bnx_text_field(m, 0x00, std::string(static_cast<size_t>(rest), 'c'));
    }
    return m;
}

Bytes epoch_record(const std::vector<BnxSat> &sats, int ms = 0) { return bnx_record(0x7F, bnx_obs(EPOCH_MIN, ms, sats)); }

BnxObs obs(int sig, double range, double carrier, double snr, std::vector<uint8_t> flags = {}, double dop = 0) {
    BnxObs o;
    o.sig = sig;
    o.range = range;
    o.carrier = carrier;
    o.snr = snr;
    o.flags = std::move(flags);
    o.dop = dop;
    return o;
}

}  // namespace

TEST(BinexFraming, ChecksumKindsLengthsAndResync) {
    // Each case lists the results expected from feed. An empty list means that the bytes are
    // passed over without an error, while -1 marks a record that is refused.
    struct Case {
        const char *name;
        Bytes bytes;
        std::vector<int> results;
    } cases[] = {
        // S = 2 + 1 + 125: the last size with the one-byte exclusive-or
        {"size 128, exclusive-or", bnx_record(0x00, station("A", 125)), {5}},
        {"size 129, CRC", bnx_record(0x00, station("B", 126)), {5}},
        {"count 0x81 0x00 (L = 128, S = 132)", bnx_record(0x00, station("C", 128)), {5}},
        {"size 4097 accepted", bnx_record(0x00, station("D", 4093)), {5}},
        {"size 4098 refused", bnx_record(0x00, station("E", 4094)), {-1}},
        {"three-byte count above the limit", {0xE2, 0x7F, 0x81, 0x80, 0x00, 0x01}, {-1}},
        {"E2 05 is no record", {0xE2, 0x05, 0x00, 0x00}, {}},
        {"E2 E2 then a record id", {0xE2, 0xE2}, {}},
        {"reserved record 0x7D", bnx_record(0x7D, {1, 2, 3}), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<navfix::Raw> r(make());
        // A new decoder holds no partly collected record, so each case starts from the search for
        // a sync byte.
        EXPECT_EQ(r->get()->msg_bytes, 0);
        EXPECT_EQ(r->feed(c.bytes), c.results);
        // whatever came before, the next record decodes
        EXPECT_EQ(r->feed(bnx_record(0x00, station("NEXT"))), std::vector<int>{5});
        EXPECT_STREQ((*r)->sta.name, "NEXT");
    }
    // the 0x05 after E2 starts the next pair: E2 05 E2 00 ... is a record
    std::unique_ptr<navfix::Raw> r(make());
    // If the decoder dropped both bytes of a failed pair, or waited for a fresh start after them,
    // it would miss the E2 that follows.
    Bytes s{0xE2, 0x05};
    Bytes rec = bnx_record(0x00, station("PAIR"));
    s.insert(s.end(), rec.begin(), rec.end());
    EXPECT_EQ(r->feed(s), std::vector<int>{5});

    // a flipped byte fails the check of either kind
    for (int len : {40, 300}) {
        Bytes bad = bnx_record(0x00, station("X", len));
        // The middle byte falls in the comment padding, so sync, record id and count stay valid
        // and only the check can reject the record.
        bad[bad.size() / 2] ^= 0x10;
        std::unique_ptr<navfix::Raw> q(make());
        EXPECT_EQ(q->feed(bad), std::vector<int>{-1}) << len;
        // The name comes before the damaged byte, so an empty name shows that no field is stored
        // until the check has passed.
        EXPECT_EQ((*q)->sta.name[0], '\0');
    }
}

TEST(BinexStation, MetadataFields) {
    auto station_rec = [](const Bytes &msg, navfix::Raw &r) { return decode(r, bnx_record(0x00, msg)); };
    {
        navfix::Raw r(RAW_BINEX, NOW);
        r->describe = 1;
        // The second argument counts quarter seconds, so 3 gives the 0.75 s expected below. The
        // header sets the time but stores no metadata, hence the result 0.
        EXPECT_EQ(station_rec(bnx_station_head(EPOCH_MIN, 3, 9), r), 0);  // the header only
        int week;
        EXPECT_DOUBLE_EQ(time2gpst(r->time, &week), EPOCH_TOW + 0.75);
        EXPECT_EQ(week, 2305);
        // The length shown is that of the whole record up to its check: 2 + 1 + 6 = 9. The text
        // compared stops before the last digit of the seconds, so rounding of the 0.75 s does not
        // matter.
        EXPECT_NE(std::string(r->msg_desc).find("BINEX 0x00 (   9) time=2024/03/13 10:00:0"), std::string::npos)
            << r->msg_desc;
    }
    {
        navfix::Raw r(RAW_BINEX, NOW);
        Bytes m = bnx_station_head(EPOCH_MIN, 0, 0);
        bnx_text_field(m, 0x08, std::string(70, 'N'));  // 63 kept
        bnx_text_field(m, 0x09, "MARKER");
        bnx_text_field(m, 0x17, "ANT DESC");
        bnx_text_field(m, 0x18, "ANT123");
        bnx_text_field(m, 0x19, "RECEIVER");
        bnx_text_field(m, 0x1A, "RX456");
        bnx_text_field(m, 0x1B, "1.2.3");
        // A field that is known but not stored is stepped over, and the position after it is still
        // read. The field ids 0x0D and 0x23 in the cases below end the walk instead.
        bnx_text_field(m, 0x05, "skipped text");
        bnx_xyz_field(m, 0x1D, -2148744.25, 4426641.5, 4044655.75, "ref");
        bnx_xyz_field(m, 0x1F, 1.5, 0.2, 0.3);  // up, east, north
        EXPECT_EQ(station_rec(m, r), 5);
        EXPECT_EQ(std::string(r->sta.name), std::string(63, 'N'));
        EXPECT_STREQ(r->sta.marker, "MARKER");
        EXPECT_STREQ(r->sta.antdes, "ANT DESC");
        EXPECT_STREQ(r->sta.antsno, "ANT123");
        EXPECT_STREQ(r->sta.rectype, "RECEIVER");
        EXPECT_STREQ(r->sta.recsno, "RX456");
        EXPECT_STREQ(r->sta.recver, "1.2.3");
        EXPECT_DOUBLE_EQ(r->sta.pos[0], -2148744.25);
        EXPECT_DOUBLE_EQ(r->sta.pos[2], 4044655.75);
        // The stored order is east, north, up, while the field is sent with up first.
        EXPECT_DOUBLE_EQ(r->sta.del[0], 0.2);
        EXPECT_DOUBLE_EQ(r->sta.del[1], 0.3);
        EXPECT_DOUBLE_EQ(r->sta.del[2], 1.5);
        EXPECT_EQ(r->sta.deltype, 0);

        // This goes to the same decoder, so the geodetic position has to replace the earth-centred
        // one stored by the message before. Latitude and longitude are sent in degrees.
        Bytes g = bnx_station_head(EPOCH_MIN, 0, 0);
        bnx_xyz_field(g, 0x1E, 39.6, 116.3, 55.0, "");
        EXPECT_EQ(station_rec(g, r), 5);
        double pos[3] = {39.6 * M_PI / 180, 116.3 * M_PI / 180, 55.0}, xyz[3];
        pos2ecef(pos, xyz);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(r->sta.pos[i], xyz[i], 1e-6);
    }
    // The result is 5 as soon as one field was stored before the walk ended, and 0 if none was.
    // Bad content inside a record that passed its check is not reported as -1 here.
    struct Case {
        const char *name;
        std::function<void(Bytes &)> fields;
        int result;
        const char *stored;
    } cases[] = {
        {"unsupported field first", [](Bytes &m) { bnx_text_field(m, 0x0D, "x"); }, 0, ""},
        {"unsupported field after a name",
         [](Bytes &m) {
             bnx_text_field(m, 0x08, "SITE");
             bnx_text_field(m, 0x23, "x");
             bnx_text_field(m, 0x09, "never read");
         },
         5, "SITE"},
        {"a text running past the message ends the walk",
         [](Bytes &m) {
             bnx_text_field(m, 0x08, "SITE");
             m.push_back(0x08);
             m.push_back(40);  // 40 characters announced, 3 there
             m.insert(m.end(), {'a', 'b', 'c'});
         },
         5, "SITE"},
        {"a position cut short", [](Bytes &m) { m.insert(m.end(), {0x1F, 0, 0, 0}); }, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw r(RAW_BINEX, NOW);
        Bytes m = bnx_station_head(EPOCH_MIN, 0, 0);
        c.fields(m);
        EXPECT_EQ(station_rec(m, r), c.result);
        EXPECT_STREQ(r->sta.name, c.stored);
        // In the second case a marker field follows the unsupported one, so an empty marker proves
        // that the walk stopped there.
        EXPECT_EQ(r->sta.marker[0], '\0');
    }
}

TEST(BinexEphemeris, GpsRecord) {
    navfix::Raw r(RAW_BINEX, NOW);
    BnxGpsEph e;
    ASSERT_EQ(decode(r, bnx_record(0x01, bnx_gps_eph(e))), 2);
    EXPECT_EQ(r->eph_sat, 5);
    EXPECT_EQ(r->eph_fnav, 0);
    // The store is indexed by satellite number minus one, and GPS PRN 5 is satellite 5.
    const eph_t &s = r->nav.eph[4];
    EXPECT_EQ(s.sat, 5);
    EXPECT_EQ(s.week, 2305);
    EXPECT_EQ(s.iode, 77);
    EXPECT_EQ(s.iodc, 333);
    EXPECT_EQ(s.ura_index, 1);  // 3.0 m
    EXPECT_EQ(s.code_flags, 1);
    EXPECT_EQ(s.l2p_flag, 1);
    EXPECT_EQ(s.fit, 4.0);
    EXPECT_DOUBLE_EQ(s.toe_sow, 352800.0);
    EXPECT_EQ(timediff(s.toe, gpst2time(2305, 352800)), 0.0);
    EXPECT_EQ(timediff(s.toc, s.toe), 0.0);
    EXPECT_EQ(timediff(s.ttr, gpst2time(2305, 345000)), 0.0);
    // The record carries the square root of the semi-major axis, and the decoder stores the square
    // of it.
    EXPECT_DOUBLE_EQ(s.A, 5153.7 * 5153.7);
    EXPECT_DOUBLE_EQ(s.M0, 0.61);
    EXPECT_DOUBLE_EQ(s.i0, 0.96);
    // This value travels in single precision and in semicircles. The expected value must start
    // from the float literal, because 1.5e-9 as a double differs from 1.5e-9f by more than
    // EXPECT_DOUBLE_EQ tolerates.
    EXPECT_DOUBLE_EQ(s.delta_n, static_cast<double>(1.5e-9f) * PI_ICD);
    EXPECT_DOUBLE_EQ(s.idot, static_cast<double>(1.1e-10f) * PI_ICD);
    EXPECT_DOUBLE_EQ(s.crc, 220.5);
    EXPECT_DOUBLE_EQ(s.cus, static_cast<double>(7e-6f));
    EXPECT_DOUBLE_EQ(s.af0, static_cast<double>(-1.5e-4f));
    EXPECT_DOUBLE_EQ(s.tgd[0], static_cast<double>(-1.1e-8f));

    // the same issues of data again: unchanged, unless every ephemeris is asked for
    EXPECT_EQ(decode(r, bnx_record(0x01, bnx_gps_eph(e))), 0);
    navfix::Raw all(RAW_BINEX, NOW, "-EPHALL");
    EXPECT_EQ(decode(all, bnx_record(0x01, bnx_gps_eph(e))), 2);
    EXPECT_EQ(decode(all, bnx_record(0x01, bnx_gps_eph(e))), 2);
    // a transmission time half a week after the reference time belongs to the week before
    e.iode = 78;
    e.tow = 352800 - 302401;
    ASSERT_EQ(decode(r, bnx_record(0x01, bnx_gps_eph(e))), 2);
    // The new tow is 50399, which is 302401 s before toe and so one second more than half a week.
    // It is therefore taken in week 2306, where it lies 302399 s after toe. The changed iode keeps
    // the record from being dropped as a repeat.
    EXPECT_EQ(timediff(r->nav.eph[4].ttr, gpst2time(2306, e.tow)), 0.0);

    // The accuracy is sent in decimetres and mapped to the first index whose limit is not below
    // it. With limits of 2.4 m and 3.4 m, 23.9 dm gives 0 and 24.5 dm gives 1. Above the last
    // limit of 6144 m, the 6150 m of the final pair give 15.
    struct Ura {
        float dm;
        int index;
    } uras[] = {{23.9f, 0}, {24.5f, 1}, {30.0f, 1}, {68.0f, 3}, {61000.0f, 14}, {61500.0f, 15}};
    for (const auto &u : uras) {
        navfix::Raw q(RAW_BINEX, NOW);
        BnxGpsEph g;
        g.ura_dm = u.dm;
        ASSERT_EQ(decode(q, bnx_record(0x01, bnx_gps_eph(g))), 2);
        EXPECT_EQ(q->nav.eph[4].ura_index, u.index) << u.dm;
    }
}

TEST(BinexEphemeris, RefusedAndSkippedRecords) {
    BnxGpsEph g33;
    g33.prn = 33;  // PRN byte 32
    BnxBdsEph c0, c64;
    c0.prn = 0;
    c64.prn = 64;
    BnxSbasEph s119;
    s119.prn = 119;
    // One byte is removed before the record is built, so count and check still match and the
    // length test of the sub-record itself has to catch it.
    Bytes gps_short = bnx_gps_eph(BnxGpsEph{});
    gps_short.pop_back();
    // The bodies are 127 bytes for QZSS and 114 for IRNSS, after the sub-record number. The short
    // QZSS body expects -1 and the full one 0, so the length is checked even for a system without
    // satellite numbers.
    Bytes qzs(1 + 127, 0), irn(1 + 114, 0), qzs_short(1 + 126, 0), other{0x08, 1, 2, 3};
    qzs[0] = qzs_short[0] = 0x06;
    irn[0] = 0x07;
    struct Case {
        const char *name;
        Bytes msg;
        int result;
    } cases[] = {
        {"GPS PRN byte 32", bnx_gps_eph(g33), -1},
        {"GPS body one byte short", gps_short, -1},
        {"BDS PRN 0", bnx_bds_eph(c0), 0},
        {"BDS PRN 64", bnx_bds_eph(c64), 0},
        {"SBAS PRN 119", bnx_sbas_eph(s119), -1},
        {"QZSS has no satellite numbers", qzs, 0},
        {"QZSS body short", qzs_short, -1},
        {"IRNSS has no satellite numbers", irn, 0},
        {"sub-record 0x08", other, 0},
        {"sub-record 0x00", {0x00, 1}, 0},
        {"no sub-record number", {}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw r(RAW_BINEX, NOW);
        EXPECT_EQ(decode(r, bnx_record(0x01, c.msg)), c.result);
        // Whether the result is 0 or -1, no satellite may be marked as having a new ephemeris.
        EXPECT_EQ(r->eph_sat, 0);
    }
}

TEST(BinexEphemeris, GalileoHalvesAndOptions) {
    BnxGalEph inav, fnav;
    fnav.flags = 0x0102;  // bit 8: F/NAV
    fnav.iod = 91;
    // Each of the two options keeps its own message type and drops the other with result 0. With
    // both set, the F/NAV record is accepted. The fnav member tells which half of the store is
    // expected to change.
    struct Case {
        const char *options;
        int sub;
        const BnxGalEph *e;
        int result, fnav;
    } cases[] = {
        {"", 0x04, &inav, 2, 0},          {"", 0x04, &fnav, 2, 1},
        {"-GALINAV", 0x04, &fnav, 0, 0},  {"-GALINAV", 0x04, &inav, 2, 0},
        {"-GALFNAV", 0x04, &inav, 0, 0},  {"-GALFNAV -GALINAV", 0x04, &fnav, 2, 1},
        {"", 0x14, &inav, 2, 0},          {"", 0x14, &fnav, 2, 1},
        {"-GALINAV", 0x14, &fnav, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " sub " + std::to_string(c.sub) + " fnav " + std::to_string(c.fnav));
        navfix::Raw r(RAW_BINEX, NOW, c.options);
        ASSERT_EQ(decode(r, bnx_record(0x01, bnx_gal_eph(*c.e, c.sub))), c.result);
        // I/NAV sets occupy the first MAXSAT_CODEC entries and F/NAV sets the same positions one
        // block further on, so both can be held for one satellite.
        const int at = satno(SYS_GAL, 11) - 1 + (c.fnav ? MAXSAT_CODEC : 0);
        if (c.result != 2) {
            EXPECT_EQ(r->nav.eph[at].sat, 0);
            EXPECT_EQ(r->nav.eph[at + (c.fnav ? -MAXSAT_CODEC : MAXSAT_CODEC)].sat, 0);
            continue;
        }
        EXPECT_EQ(r->eph_fnav, c.fnav);
        const eph_t &s = r->nav.eph[at];
        EXPECT_EQ(s.sat, satno(SYS_GAL, 11));
        EXPECT_EQ(r->nav.eph[at + (c.fnav ? -MAXSAT_CODEC : MAXSAT_CODEC)].sat, 0);  // the other half untouched
        EXPECT_EQ(s.iode, c.e->iod);
        EXPECT_EQ(s.iodc, c.e->iod);
        EXPECT_EQ(s.week, 2305);  // the GPS week
        EXPECT_EQ(s.code_flags, c.e->flags);
        // The computed value is 107.5, and the index is cut down to 107, not rounded up.
        EXPECT_EQ(s.ura_index, 107);  // 3.2 m: (3.2 - 2) / 0.16 + 100
        // Sub-record 0x14 carries this clock term in double precision and 0x04 in single, so the
        // expected value loses digits only for 0x04.
        EXPECT_DOUBLE_EQ(s.af0, c.sub == 0x14 ? 2.5e-4 : static_cast<double>(static_cast<float>(2.5e-4)));
        EXPECT_DOUBLE_EQ(s.af1, static_cast<double>(-1.1e-11f));
        EXPECT_DOUBLE_EQ(s.tgd[0], static_cast<double>(3e-9f));
        EXPECT_DOUBLE_EQ(s.tgd[1], static_cast<double>(3.5e-9f));
        EXPECT_DOUBLE_EQ(s.A, 5440.6 * 5440.6);
        EXPECT_DOUBLE_EQ(s.omega, 0.12);
        EXPECT_DOUBLE_EQ(s.omega_dot, static_cast<double>(-1.8e-9f) * PI_ICD);
        // unchanged: the same issue and times
        EXPECT_EQ(decode(r, bnx_record(0x01, bnx_gal_eph(*c.e, c.sub))), 0);
    }
    // Each pair falls in a different step of the SISA scale: 0.25 / 0.01 = 25, (0.75 - 0.5) / 0.02
    // + 50 = 62.5 cut to 62, (1.5 - 1) / 0.04 + 75 = 87.5 cut to 87, and (5 - 2) / 0.16 + 100 =
    // 118.75 cut to 118. Values above 6 m give 255. A negative value carries an index itself, and
    // -3 stands for 2.
    struct Sisa {
        float m;
        int index;
    } sisas[] = {{-3.0f, 2}, {0.25f, 25}, {0.75f, 62}, {1.5f, 87}, {5.0f, 118}, {6.5f, 255}};
    for (const auto &s : sisas) {
        navfix::Raw r(RAW_BINEX, NOW);
        BnxGalEph g;
        g.sisa = s.m;
        ASSERT_EQ(decode(r, bnx_record(0x01, bnx_gal_eph(g, 0x04))), 2);
        EXPECT_EQ(r->nav.eph[satno(SYS_GAL, 11) - 1].ura_index, s.index) << s.m;
    }
}

TEST(BinexEphemeris, BdsGlonassAndSbas) {
    navfix::Raw r(RAW_BINEX, NOW);
    BnxBdsEph c;
    ASSERT_EQ(decode(r, bnx_record(0x01, bnx_bds_eph(c))), 2);
    const int sat = satno(SYS_BDS, 14);
    ASSERT_EQ(r->eph_sat, sat);
    const eph_t &b = r->nav.eph[sat - 1];
    // The week stays in BDS numbering, which starts 1356 weeks after GPS: 949 + 1356 = 2305. The
    // times below are converted to GPS time, which is 14 s ahead.
    EXPECT_EQ(b.week, 949);
    EXPECT_EQ(b.iode, 21);
    EXPECT_EQ(b.iodc, 9);
    EXPECT_EQ(b.l2p_flag, 3);
    EXPECT_EQ(b.ura_index, 2);
    EXPECT_EQ(b.code_flags, 0x11);
    EXPECT_DOUBLE_EQ(b.toe_sow, 345600.0);
    EXPECT_EQ(timediff(b.toe, gpst2time(949 + 1356, 345600 + 14)), 0.0);  // BDS time to GPS time
    EXPECT_EQ(timediff(b.toc, b.toe), 0.0);
    EXPECT_EQ(timediff(b.ttr, gpst2time(949 + 1356, 345000 + 14)), 0.0);
    EXPECT_NEAR(b.tgd[0], 2.5e-9, 1e-20);
    EXPECT_NEAR(b.tgd[1], -15e-10, 1e-20);  // 0x3F0: sign set, one's complement of 0x1F0 is 15
    EXPECT_DOUBLE_EQ(b.af0, static_cast<double>(3e-4f));
    EXPECT_EQ(decode(r, bnx_record(0x01, bnx_bds_eph(c))), 0);  // same toe

    // GLONASS needs the epoch time of an earlier record
    BnxGloEph g;
    // The record gives only a time of day, so without an epoch there is no date to attach it to,
    // and it is dropped with 0. The station header below supplies the time.
    EXPECT_EQ(decode(r, bnx_record(0x01, bnx_glo_eph(g))), 0);
    ASSERT_EQ(decode(r, bnx_record(0x00, bnx_station_head(EPOCH_MIN, 0, 0))), 0);
    ASSERT_EQ(decode(r, bnx_record(0x01, bnx_glo_eph(g))), 2);
    const int rsat = satno(SYS_GLO, 7);
    EXPECT_EQ(r->eph_sat, rsat);
    const geph_t &e = r->nav.geph[6];
    EXPECT_EQ(e.sat, rsat);
    // 10:15 Moscow time is 07:15 UTC of the epoch's day
    double ep[6] = {2024, 3, 13, 7, 15, 0};
    EXPECT_EQ(timediff(e.toe, felmar::utc2gpst(felmar::epoch2time(ep))), 0.0);
    double ef[6] = {2024, 3, 13, 7, 0, 0};
    EXPECT_EQ(timediff(e.tof, felmar::utc2gpst(felmar::epoch2time(ef))), 0.0);
    // The issue number is the Moscow time of day in quarter hours: 10:15 is 36900 s.
    EXPECT_EQ(e.iode, 41);  // 36900 / 900
    EXPECT_DOUBLE_EQ(e.taun, -4.5e-5);
    EXPECT_DOUBLE_EQ(e.gamn, 1.8e-12);
    EXPECT_DOUBLE_EQ(e.pos[0], 12345678.0);
    EXPECT_DOUBLE_EQ(e.vel[1], -2345.0);
    EXPECT_DOUBLE_EQ(e.acc[2], 9.3e-7);
    EXPECT_EQ(e.channel, -3);
    EXPECT_EQ(e.age, 1);
    EXPECT_EQ(e.ura_index, 0);
    EXPECT_EQ(decode(r, bnx_record(0x01, bnx_glo_eph(g))), 0);
    g.health = 1;  // a new health makes it new
    EXPECT_EQ(decode(r, bnx_record(0x01, bnx_glo_eph(g))), 2);
    // a Moscow time of day late in the evening seen early in the morning is the day before
    ASSERT_EQ(decode(r, bnx_record(0x00, bnx_station_head(EPOCH_MIN - 480, 0, 0))), 0);  // 02:00
    BnxGloEph late;
    late.tod = 86000;  // 23:53:20 Moscow, 20:53:20 UTC
    ASSERT_EQ(decode(r, bnx_record(0x01, bnx_glo_eph(late))), 2);
    double el[6] = {2024, 3, 12, 20, 53, 20};
    EXPECT_EQ(timediff(r->nav.geph[6].toe, felmar::utc2gpst(felmar::epoch2time(el))), 0.0);

    BnxSbasEph s;
    ASSERT_EQ(decode(r, bnx_record(0x01, bnx_sbas_eph(s))), 2);
    EXPECT_EQ(r->eph_sat, satno(SYS_SBS, 129));
    // SBAS entries are indexed from PRN 120, so PRN 129 is entry 9.
    const sbas_eph_t &q = r->nav.sbas_eph[9];
    EXPECT_EQ(q.sat, satno(SYS_SBS, 129));
    EXPECT_EQ(timediff(q.t0, gpst2time(2305, 345600)), 0.0);
    EXPECT_EQ(timediff(q.tof, gpst2time(2305, 345500)), 0.0);
    EXPECT_DOUBLE_EQ(q.pos[0], -34000500.0);
    EXPECT_DOUBLE_EQ(q.acc[2], 1e-6);
    EXPECT_EQ(q.ura_index, 4);
    EXPECT_EQ(decode(r, bnx_record(0x01, bnx_sbas_eph(s))), 0);
    // The reference time stays the same, so the changed accuracy alone must make the set new.
    s.ura = 5;
    EXPECT_EQ(decode(r, bnx_record(0x01, bnx_sbas_eph(s))), 2);
}

TEST(BinexObservations, EpochRecord) {
    navfix::Raw r(RAW_BINEX, NOW);
    r->describe = 1;
    const double c = CLIGHT;
    const uint8_t F0_DOP_WIDE = 0x04 | 0x40 | 0x20;  // Doppler, wide layout, 0.0001 m phase unit
    std::vector<BnxSat> sats = {
        {5, 0,
         {obs(0, 21000000.123, 21000003.456, 45.2, {F0_DOP_WIDE}, -1234.5),
          obs(10, 21000007.5, 21000011.25, 40.0),  // narrow layout: 0.00002 m phase unit
          obs(25, 21000004.0, 21000005.0, 50.0)}},
        {17, 5, {obs(0, 38000000.0, 38000001.0, 40.0)}},  // a QZSS satellite: skipped, the epoch kept
        {3, 1, {obs(0, 19100000.5, 19100002.25, 44.0, {0x00, 0x02 | (13 << 2)}), obs(10, 19100001.5, 19100003.0, 38.0)}},
        {9, 1, {obs(0, 19200000.5, 19200002.25, 44.0)}},  // no channel: phase 0
    };
    sats[0].obs[1].slip = true;
    ASSERT_EQ(r.feed(epoch_record(sats, 18500)), std::vector<int>{1});
    EXPECT_NEAR(time2gpst(r->time, nullptr), EPOCH_TOW + 18.5, 1e-9);
    // Four satellites are sent and three stored. The skipped one leaves no gap, so the first
    // GLONASS satellite is at index 1.
    ASSERT_EQ(r->obs.n, 3);
    const obsd_t &g = r->obs.data[0];
    EXPECT_EQ(g.sat, 5);
    EXPECT_EQ(timediff(g.time, r->time), 0.0);
    EXPECT_NEAR(g.range[0], 21000000.123, 0.0005);
    // Carrier values are sent in metres and stored in cycles. The tolerance is one phase unit
    // converted the same way, here 0.0001 m or about 0.0005 cycles.
    EXPECT_NEAR(g.phase[0], 1575.42e6 * 21000003.456 / c, 1575.42e6 * 0.0001 / c);
    EXPECT_NEAR(g.doppler[0], -1234.5, 1e-3);
    // Signal strength is kept in thousandths, so 45.2 becomes 45200.
    EXPECT_EQ(g.snr[0], 45200);
    EXPECT_STREQ(code2obs(g.code[0]), "1C");
    EXPECT_EQ(g.lli[0], 0);
    EXPECT_NEAR(g.range[1], 21000007.5, 0.001);
    EXPECT_NEAR(g.phase[1], 1227.60e6 * 21000011.25 / c, 1227.60e6 * 0.00002 / c);
    EXPECT_STREQ(code2obs(g.code[1]), "2W");
    EXPECT_EQ(g.lli[1], 1);
    EXPECT_EQ(g.doppler[1], 0.0f);
    EXPECT_STREQ(code2obs(g.code[2]), "5Q");
    EXPECT_NEAR(g.range[2], 21000004.0, 0.001);

    const obsd_t &r3 = r->obs.data[1];
    EXPECT_EQ(r3.sat, satno(SYS_GLO, 3));
    const double f1 = 1602.0e6 - 3 * 0.5625e6, f2 = 1246.0e6 - 3 * 0.4375e6;  // channel 13 as 4 bits: -3
    EXPECT_NEAR(r3.phase[0], f1 * 19100002.25 / c, f1 * 0.00002 / c);
    EXPECT_NEAR(r3.phase[1], f2 * 19100003.0 / c, f2 * 0.00002 / c);
    // Channels are stored with 8 added, so -3 becomes 5 and the value 0 remains free for a
    // satellite whose channel is not known, as checked for slot 9 below.
    EXPECT_EQ(r->nav.glo_fcn[2], -3 + 8);
    const obsd_t &r9 = r->obs.data[2];
    EXPECT_EQ(r9.sat, satno(SYS_GLO, 9));
    // Without a channel the carrier frequency is unknown and metres cannot be turned into cycles.
    // The range does not depend on it and is kept.
    EXPECT_EQ(r9.phase[0], 0.0);
    EXPECT_NEAR(r9.range[0], 19200000.5, 0.001);
    EXPECT_EQ(r->nav.glo_fcn[8], 0);
    EXPECT_NE(std::string(r->msg_desc).find("subrec=05"), std::string::npos) << r->msg_desc;
    // The description counts the satellites in the record, including the skipped one, and so
    // differs from obs.n.
    EXPECT_NE(std::string(r->msg_desc).find("nsat= 4"), std::string::npos) << r->msg_desc;

    // the next epoch replaces the store
    ASSERT_EQ(r.feed(epoch_record({{7, 0, {obs(0, 2.2e7, 2.2e7, 40)}}}, 19000)), std::vector<int>{1});
    ASSERT_EQ(r->obs.n, 1);
    EXPECT_EQ(r->obs.data[0].sat, 7);
}

TEST(BinexObservations, SignalChoiceInASlot) {
    // The signals of one case compete for the same frequency slot. Their ranges are 20000001 for
    // the first and 20000002 for the second, so the range shows which was kept even when the codes
    // are equal.
    struct Case {
        const char *name;
        std::vector<int> sigs;
        const char *options;
        const char *kept;
        double range;  // of the kept observation
    } cases[] = {
        {"1N first, 1C of higher priority", {7, 0}, "", "1C", 20000002.0},
        {"1C first, then 1N", {0, 7}, "", "1C", 20000001.0},
        {"equal priorities: the earliest", {0, 1}, "", "1C", 20000001.0},
        {"an option forces 1N", {0, 7}, "-GL1N", "1N", 20000002.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw r(RAW_BINEX, NOW, c.options);
        BnxSat s{12, 0, {}};
        for (size_t k = 0; k < c.sigs.size(); k++)
            s.obs.push_back(obs(c.sigs[k], 20000001.0 + static_cast<double>(k), 20000005.0, 40));
        ASSERT_EQ(r.feed(epoch_record({s})), std::vector<int>{1});
        EXPECT_STREQ(code2obs(r->obs.data[0].code[0]), c.kept);
        EXPECT_NEAR(r->obs.data[0].range[0], c.range, 0.001);
        // The losing signal is dropped and must not move on to the next slot.
        EXPECT_EQ(r->obs.data[0].range[1], 0.0);
    }
}

TEST(BinexObservations, BadEpochRecords) {
    Bytes cut = bnx_obs(EPOCH_MIN, 0, {{5, 0, {obs(0, 2.1e7, 2.1e7, 40), obs(10, 2.1e7, 2.1e7, 40)}}});
    cut.resize(cut.size() - 2);  // the last phase block is not all there
    // The first satellite in this record is valid, as in the next one, so the result -1 shows that
    // one bad satellite refuses the whole epoch.
    Bytes sys7 = bnx_obs(EPOCH_MIN, 0, {{5, 0, {obs(0, 2.1e7, 2.1e7, 40)}}, {5, 7, {}}});
    Bytes gps40 = bnx_obs(EPOCH_MIN, 0, {{5, 0, {obs(0, 2.1e7, 2.1e7, 40)}}, {40, 0, {obs(0, 2.1e7, 2.1e7, 40)}}});
    Bytes only_qzss = bnx_obs(EPOCH_MIN, 0, {{3, 5, {obs(0, 2.1e7, 2.1e7, 40)}}});
    Bytes unsupported = bnx_obs(EPOCH_MIN, 0, {});
    unsupported[0] = 0x02;
    struct Case {
        const char *name;
        Bytes msg;
        int result;
    } cases[] = {
        {"observations past the record", cut, -1},
        {"system 7", sys7, -1},
        {"GPS PRN 40", gps40, -1},
        {"QZSS only: nothing to report", only_qzss, 0},
        {"sub-record 0x02", unsupported, 0},
        {"sub-record cut before its time", {0x05, 0, 0}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        navfix::Raw r(RAW_BINEX, NOW);
        // A record that is well formed but has nothing usable gives 0; one whose content breaks
        // the format gives -1.
        EXPECT_EQ(decode(r, bnx_record(0x7F, c.msg)), c.result);
    }
}

TEST(BinexFile, ReaderAgreesWithTheByteForm) {
    Bytes file;
    auto add = [&](const Bytes &b) { file.insert(file.end(), b.begin(), b.end()); };
    // The last stray byte is a sync byte followed by the sync byte of the first record, so the
    // reader has to keep the second E2 as a possible start.
    add({0x00, 0x13, 0xE2});  // stray bytes
    add(bnx_record(0x00, station("FILE")));
    add(bnx_record(0x02, {}));   // size 3: the shortest record
    add(bnx_record(0x03, {9}));  // size 4
    add(bnx_record(0x01, bnx_gps_eph(BnxGpsEph{})));
    add(epoch_record({{5, 0, {obs(0, 2.1e7, 2.1e7, 40)}}}));
    add(Bytes(5000, 0x11));  // no sync in more than one call's worth
    std::string path = testsupport::TempPattern("binex_file_");
    // mkstemp writes the final name into the string itself, so path must be passed as writable
    // memory and is valid for the later opens.
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    FILE *fp = fdopen(fd, "wb");
    std::fwrite(file.data(), 1, file.size(), fp);
    std::fclose(fp);
    std::string out;
    // The count covers the station, ephemeris and observation records; the two that give 0 are
    // left out.
    EXPECT_EQ(navfix::dump_raw_file(path.c_str(), RAW_BINEX, out), 3);
    EXPECT_NE(out.find("5 BINEX 0x00"), std::string::npos) << out;
    // The length 132 is 2 bytes of sync and id, a two-byte count and 128 bytes of message.
    EXPECT_NE(out.find("2 BINEX 0x01 ( 132) subrec=01 prn=5: sat=5 iode=77 week=2305 fit=4"), std::string::npos) << out;
    EXPECT_NE(out.find("1 BINEX 0x7F"), std::string::npos) << out;

    FILE *in = std::fopen(path.c_str(), "rb");
    navfix::Raw r(RAW_BINEX, NOW);
    std::vector<int> results;
    // The value -2 marks the end of the file and is not put in the list.
    for (int ret; (ret = input_rawf(r.get(), RAW_BINEX, in)) != -2;) results.push_back(ret);
    std::fclose(in);
    std::remove(path.c_str());
    // The two zeros after the 5 are the unsupported records 0x02 and 0x03. The last one comes from
    // the filler: a call gives up with 0 after a limited number of bytes, and the next call
    // reaches the end of the file.
    EXPECT_EQ(results, (std::vector<int>{5, 0, 0, 2, 1, 0}));
    EXPECT_EQ(r->msg_bytes, 0);
}
