// RTCM 3 ephemeris encoders: every field read back by an independent reader
// driven by the public layouts (width, sign form, scale), and round trips
// through the library's decoders.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "rtcm_fixture_support.h"
#include "rtcm_msm_reader.h"

using fixture::Codec;
using namespace felmar;

namespace {

// The truncated pi that the GPS interface specification sets for turning semicircles into radians.
constexpr double PI_SC = 3.1415926535898;

// One field of a layout: width, form ('u', 's' or 'm'), the power of two of
// its unit, whether it is in semicircles, and the value it must carry.
struct Field {
    // Width in bits, with the sign bit included for forms 's' and 'm'.
    int width;
    char form;
    int exp;  // unit 2^-exp; 99: an integer field
    bool sc;
    // In the ephemeris record's own unit, before scaling: radians where sc is set, the plain
    // number for an integer field.
    double value;
};

// Raw integers in layout order. end is a bit position counted from the start of the frame, so it
// includes the 24 header bits. ok stays false, with raw empty, when the frame check fails, so test
// it before indexing raw.
struct Read {
    std::vector<int64_t> raw;
    int end = 0;
    bool ok = false;
};

// Reads the fields back to back using only width and form; exp and value play no part here. No
// field is located on its own, so one wrong width shifts everything after it.
Read read_fields(const std::vector<uint8_t> &f, const std::vector<Field> &layout) {
    Read r;
    if (msmread::checked_body(f) < 0) return r;
    msmread::Bits b(f);
    // Skips the RTCM 3 frame header: 8 bits of preamble, 6 reserved and 10 of length.
    b.seek(24);
    for (const Field &x : layout) {
        if (x.form == 's') {
            r.raw.push_back(b.s(x.width));
        } else if (x.form == 'm') {
            // Sign-magnitude: the first bit is the sign, the rest the absolute value. The 5 bits
            // 10011 give -3, where two's complement would give -13.
            int64_t sign = static_cast<int64_t>(b.u(1));
            int64_t mag = static_cast<int64_t>(b.u(x.width - 1));
            r.raw.push_back(sign ? -mag : mag);
        } else {
            r.raw.push_back(static_cast<int64_t>(b.u(x.width)));
        }
    }
    r.end = b.pos();
    r.ok = true;
    return r;
}

// Every field holds its value to within half a unit.
void expect_fields(const std::vector<uint8_t> &f, const std::vector<Field> &layout, int body_bits) {
    Read r = read_fields(f, layout);
    // Leaves only this helper on failure; the calling test goes on. It also keeps the loop below
    // from indexing an empty raw.
    ASSERT_TRUE(r.ok);
    // The bit count is exact, while the body length is rounded up to whole bytes: 502 bits take 63
    // bytes.
    EXPECT_EQ(r.end, 24 + body_bits);
    EXPECT_EQ(msmread::body_length(f), (body_bits + 7) / 8);
    for (size_t k = 0; k < layout.size(); k++) {
        const Field &x = layout[k];
        if (x.exp == 99) {
            EXPECT_EQ(r.raw[k], static_cast<int64_t>(x.value)) << "field " << k;
        } else {
            // For example, exp 31 without semicircles is a unit of about 4.66e-10, so the value
            // may be off by 2.33e-10.
            double unit = std::ldexp(1.0, -x.exp) * (x.sc ? PI_SC : 1.0);
            EXPECT_NEAR(r.raw[k] * unit, x.value, unit * 0.5 + 1e-300) << "field " << k;
        }
    }
}

// Compared exactly and read as unsigned, so a negative value has to be masked to its width by the
// caller, as the BDS group delays are.
Field I(int w, double v) { return {w, 'u', 99, false, v}; }
Field S(int w, int e, double v) { return {w, 's', e, false, v}; }
Field U(int w, int e, double v) { return {w, 'u', e, false, v}; }
Field C(int w, int e, double v) { return {w, 's', e, true, v}; }  // semicircles
// Sign-magnitude, the form of the signed GLONASS fields in 1020.
Field M(int w, int e, double v) { return {w, 'm', e, false, v}; }

gtime_t gps(int week, double tow) { return gpst2time(week, tow); }

// A plausible orbit; the week and times are set per system.
eph_t orbit(int sat) {
    eph_t e{};
    e.sat = sat;
    e.iode = 45;
    // 301 is 256 + 45: its low eight bits equal iode, as GPS requires of the two issue numbers.
    e.iodc = 301;
    e.ura_index = 3;
    e.health = 0;
    e.code_flags = 1;
    e.l2p_flag = 1;
    // The record holds the semi-major axis in metres but the messages carry its square root, hence
    // a square whose root is known.
    e.A = 5153.6543 * 5153.6543;
    e.e = 0.01234567;
    e.i0 = 0.9612345;
    e.omega0 = -2.1234567;
    e.omega = 0.7654321;
    e.M0 = 1.2345678;
    e.delta_n = 4.5e-9;
    e.omega_dot = -8.1e-9;
    e.idot = 2.2e-10;
    e.crc = 212.34375;
    e.crs = -45.6875;
    e.cuc = -2.35e-6;
    e.cus = 8.1e-6;
    e.cic = 1.1e-7;
    e.cis = -7.4e-8;
    e.af0 = -1.2345e-4;
    e.af1 = -3.4e-12;
    e.af2 = 0.0;
    e.tgd[0] = -1.1e-8;
    e.tgd[1] = 2.3e-9;
    e.fit = 4.0;
    return e;
}

// Copies the bytes out of the codec's buffer, so a later message from the same codec leaves them
// alone. A refused type gives an empty vector.
std::vector<uint8_t> frame(rtcm_t *r, int type) {
    if (!gen_rtcm3(r, type, 0, 0)) return {};
    return {r->frame_buf, r->frame_buf + r->frame_bytes};
}

// The codec clock is 2024-03-13 10:00 UTC: GPS week 2305, tow 295 218 s.
constexpr int WEEK = 2305;
// A multiple of 16, 60 and 8 seconds, the units of the GPS, Galileo and BDS time fields, so these
// come out whole: 18450, 4920 and 36900.
constexpr double TOE = 295200.0;

// Both time fields use TOE, so the record's toe and toc must both be set to it. The week is sent
// modulo 1024 (2305 gives 257), and the last bit is inverted: 0 for a positive fit interval, 1 for
// none.
std::vector<Field> layout1019(const eph_t &e, int prn, int week) {
    return {I(12, 1019),       I(6, prn),          I(10, week % 1024), I(4, e.ura_index), I(2, e.code_flags),
            C(14, 43, e.idot), I(8, e.iode),       I(16, TOE / 16),    S(8, 55, e.af2),   S(16, 43, e.af1),
            S(22, 31, e.af0),  I(10, e.iodc),      S(16, 5, e.crs),    C(16, 43, e.delta_n), C(32, 31, e.M0),
            S(16, 29, e.cuc),  U(32, 33, e.e),     S(16, 29, e.cus),   U(32, 19, std::sqrt(e.A)), I(16, TOE / 16),
            S(16, 29, e.cic),  C(32, 31, e.omega0), S(16, 29, e.cis),  C(32, 31, e.i0),   S(16, 5, e.crc),
            C(32, 31, e.omega), C(24, 43, e.omega_dot), S(8, 31, e.tgd[0]), I(6, e.health), I(1, e.l2p_flag),
            I(1, e.fit > 0 ? 0 : 1)};
}

// The first 26 fields, 486 bits, are common to both types; the tail brings 1045 to 496 bits and
// 1046 to 502. The record keeps GPS week numbers and the message counts from GPS week 1024, so
// 2305 is sent as 1281.
std::vector<Field> layout_gal(const eph_t &e, int type, int prn) {
    std::vector<Field> l = {
        I(12, type),        I(6, prn),        I(12, (e.week - 1024) % 4096), I(10, e.iode), I(8, e.ura_index),
        C(14, 43, e.idot),  I(14, TOE / 60),  S(6, 59, e.af2),   S(21, 46, e.af1),   S(31, 34, e.af0),
        S(16, 5, e.crs),    C(16, 43, e.delta_n), C(32, 31, e.M0), S(16, 29, e.cuc), U(32, 33, e.e),
        S(16, 29, e.cus),   U(32, 19, std::sqrt(e.A)), I(14, TOE / 60), S(16, 29, e.cic), C(32, 31, e.omega0),
        S(16, 29, e.cis),   C(32, 31, e.i0),  S(16, 5, e.crc),   C(32, 31, e.omega), C(24, 43, e.omega_dot),
        S(10, 32, e.tgd[0])};
    // One health word serves both messages: 1045 takes bits 3 to 5, 1046 takes bits 0 to 2 and 6
    // to 8.
    const int h = e.health;
    if (type == 1045) {
        l.insert(l.end(), {I(2, (h >> 4) & 3), I(1, (h >> 3) & 1), I(7, 0)});
    } else {
        l.insert(l.end(), {S(10, 32, e.tgd[1]), I(2, (h >> 7) & 3), I(1, (h >> 6) & 1), I(2, (h >> 1) & 3),
                           I(1, h & 1)});
    }
    return l;
}

class EphEncode : public ::testing::Test {
protected:
    // Stores a copy and selects its satellite for the encoder. Later edits to the caller's record
    // have no effect until it is put again.
    void put(const eph_t &e, int slot) {
        enc->nav.eph[slot] = e;
        enc->eph_sat = e.sat;
    }
    // decodes the frame and returns the store record it landed in
    const eph_t *decode(const std::vector<uint8_t> &f, int slot) {
        // 2 is the decoder's result for an ephemeris. The pointer refers to the decoder's live
        // store, so a later decode into the same slot changes what it shows.
        if (fixture::feed_last(dec.get(), f) != 2) return nullptr;
        return &dec->nav.eph[slot];
    }
    // Fixed tolerances a little above half a unit of the coarsest message: for the angles half of
    // 2^-31 semicircles is 7.3e-10 rad, against 1.5e-9 allowed. Times must agree exactly.
    void expect_orbit(const eph_t &a, const eph_t &b, double tol_scale) {
        EXPECT_EQ(a.sat, b.sat);
        EXPECT_EQ(a.week, b.week);
        EXPECT_EQ(a.iode, b.iode);
        EXPECT_EQ(a.ura_index, b.ura_index);
        EXPECT_EQ(timediff(a.toe, b.toe), 0.0);
        EXPECT_EQ(timediff(a.toc, b.toc), 0.0);
        EXPECT_NEAR(std::sqrt(a.A), std::sqrt(b.A), 2e-6 * tol_scale);
        EXPECT_NEAR(a.e, b.e, 1.2e-10);
        // Only the first pair names its type; the compiler takes the list's element type from it
        // and converts the others.
        for (auto [x, y] : {std::pair{a.i0, b.i0}, {a.omega0, b.omega0}, {a.omega, b.omega}, {a.M0, b.M0}})
            EXPECT_NEAR(x, y, 1.5e-9);
        EXPECT_NEAR(a.delta_n, b.delta_n, 2e-13);
        EXPECT_NEAR(a.omega_dot, b.omega_dot, 2e-13);
        EXPECT_NEAR(a.idot, b.idot, 2e-13);
        EXPECT_NEAR(a.crc, b.crc, 0.02);
        EXPECT_NEAR(a.crs, b.crs, 0.02);
        for (auto [x, y] : {std::pair{a.cuc, b.cuc}, {a.cus, b.cus}, {a.cic, b.cic}, {a.cis, b.cis}})
            EXPECT_NEAR(x, y, 1e-9);
        EXPECT_NEAR(a.af0, b.af0, 3e-10);
        EXPECT_NEAR(a.af1, b.af1, 1e-13);
        EXPECT_NEAR(a.tgd[0], b.tgd[0], 3e-10);
    }
    Codec enc, dec;
};

TEST_F(EphEncode, Gps1019FieldsAndRoundTrip) {
    eph_t e = orbit(satno(SYS_GPS, 7));
    e.week = WEEK;
    e.toe_sow = TOE;
    e.toe = e.toc = gps(WEEK, TOE);
    e.health = 0x21;
    put(e, e.sat - 1);
    auto f = frame(enc.get(), 1019);
    expect_fields(f, layout1019(e, 7, WEEK), 488);
    const eph_t *d = decode(f, e.sat - 1);
    ASSERT_NE(d, nullptr);
    expect_orbit(e, *d, 1.0);
    EXPECT_EQ(d->iodc, e.iodc);
    EXPECT_EQ(d->health, e.health);
    EXPECT_EQ(d->code_flags, e.code_flags);
    EXPECT_EQ(d->l2p_flag, e.l2p_flag);
    EXPECT_EQ(d->fit, 4.0);
    EXPECT_EQ(enc->count_rtcm3[19], 1u);
}

TEST_F(EphEncode, WeeksAndFitFlag) {
    eph_t e = orbit(satno(SYS_GPS, 7));
    e.toe_sow = TOE;
    // Stays in week 2200 even for the case with week 2305, so the expected 257 shows that the week
    // field follows e.week and not toe.
    e.toe = e.toc = gps(2200, TOE);
    struct Case {
        int week;
        double fit;
        int week_field, fit_flag;
    } cases[] = {{2200, 0.0, 152, 1}, {2200, 4.0, 152, 0}, {WEEK, 6.0, 257, 0}};
    for (const Case &c : cases) {
        e.week = c.week;
        e.fit = c.fit;
        put(e, e.sat - 1);
        // The layout only steers the reading here; the week and flag are checked against literal
        // numbers instead of the layout's own arithmetic.
        Read r = read_fields(frame(enc.get(), 1019), layout1019(e, 7, c.week));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.raw[2], c.week_field);
        EXPECT_EQ(r.raw.back(), c.fit_flag);
    }
    eph_t g = orbit(satno(SYS_GAL, 11));
    g.week = 2200;  // GPS week numbering in the record
    g.toe_sow = TOE;
    g.toe = g.toc = gps(2200, TOE);
    put(g, g.sat - 1);
    Read r = read_fields(frame(enc.get(), 1046), layout_gal(g, 1046, 11));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.raw[2], 1176);
}

TEST_F(EphEncode, RefusalsWriteAndCountNothing) {
    eph_t e = orbit(satno(SYS_GPS, 7));
    e.week = WEEK;
    put(e, e.sat - 1);
    enc->eph_sat = satno(SYS_GPS, 8);  // its record belongs to no satellite
    enc->nav.eph[enc->eph_sat - 1].sat = 0;
    EXPECT_EQ(gen_rtcm3(enc.get(), 1019, 0, 0), 0);
    enc->nav.eph[enc->eph_sat - 1].sat = satno(SYS_GPS, 9);  // or another one
    EXPECT_EQ(gen_rtcm3(enc.get(), 1019, 0, 0), 0);
    // Back to the satellite with a valid GPS record, so the types below are refused for belonging
    // to other systems, not for a missing record.
    enc->eph_sat = e.sat;
    for (int type : {1020, 1042, 63, 1045, 1046}) EXPECT_EQ(gen_rtcm3(enc.get(), type, 0, 0), 0) << type;
    EXPECT_EQ(enc->count_rtcm3[19], 0u);
    // no satellite number belongs to NavIC or QZSS
    for (int sys : {SYS_GPS, SYS_GLO, SYS_GAL, SYS_BDS, SYS_SBS}) {
        // SBAS PRNs start at 120, so 3 would name no satellite there.
        enc->eph_sat = satno(sys, sys == SYS_SBS ? 120 : 3);
        // Makes the record match the selected satellite, so that a mismatch cannot be what causes
        // the refusal.
        enc->nav.eph[enc->eph_sat - 1].sat = enc->eph_sat;
        for (int type : {1041, 1044}) EXPECT_EQ(gen_rtcm3(enc.get(), type, 0, 0), 0) << type;
    }
    EXPECT_EQ(enc->count_rtcm3[41] + enc->count_rtcm3[44], 0u);
}

TEST_F(EphEncode, GalileoFnavAndInavHalvesOfTheStore) {
    eph_t e = orbit(satno(SYS_GAL, 11));
    e.week = WEEK;
    e.toe_sow = TOE;
    e.toe = e.toc = gps(WEEK, TOE);
    e.health = 0x1FF & 0b110101101;
    e.iodc = e.iode;
    put(e, e.sat - 1);
    // F/NAV records sit MAXSAT_CODEC slots above the I/NAV ones; sat 0 marks this one as empty.
    enc->nav.eph[e.sat - 1 + MAXSAT_CODEC].sat = 0;
    EXPECT_EQ(gen_rtcm3(enc.get(), 1045, 0, 0), 0);  // only I/NAV present
    auto fi = frame(enc.get(), 1046);
    expect_fields(fi, layout_gal(e, 1046, 11), 502);
    const eph_t *d = decode(fi, e.sat - 1);
    ASSERT_NE(d, nullptr);
    expect_orbit(e, *d, 1.0);
    // Bits 3 to 5 do not travel in 1046, so 0b110101101 comes back as 0b110000101.
    EXPECT_EQ(d->health, e.health & 0b111000111);
    EXPECT_NEAR(d->tgd[1], e.tgd[1], 2e-10);

    eph_t fn = e;
    // Differs from the I/NAV record's 45, so a mix-up of the two halves would show in the iode
    // check.
    fn.iode = 46;
    fn.health = 0b011000;
    enc->nav.eph[e.sat - 1 + MAXSAT_CODEC] = fn;
    auto ff = frame(enc.get(), 1045);
    expect_fields(ff, layout_gal(fn, 1045, 11), 496);
    d = decode(ff, e.sat - 1 + MAXSAT_CODEC);
    ASSERT_NE(d, nullptr);
    expect_orbit(fn, *d, 1.0);
    EXPECT_EQ(d->health, fn.health);
}

TEST_F(EphEncode, Bds1042And63) {
    // BDS week 0 began in GPS week 1356, giving 949. Unlike the Galileo record, this one holds its
    // own system's week.
    const int bweek = WEEK - 1356;
    eph_t e = orbit(satno(SYS_BDS, 20));
    e.week = bweek;
    // The BDS issue fields are 5 bits wide, so the orbit's defaults of 45 and 301 would not fit.
    e.iode = 17;
    e.iodc = 9;
    e.health = 1;
    e.toe_sow = TOE;
    // toe is kept in GPS time, 14 s ahead of BDS time, while toe_sow and the message stay in BDS
    // time.
    e.toe = e.toc = bdt2gpst(bdt2time(bweek, TOE));
    put(e, e.sat - 1);
    for (int type : {1042, 63}) {
        SCOPED_TRACE(type);
        auto f = frame(enc.get(), type);
        // Both types share this layout apart from the number. Group delays go in units of 0.1 ns:
        // -1.1e-8 s is -110, masked to its 10-bit two's complement pattern, and 2.3e-9 s is 23.
        std::vector<Field> l = {
            I(12, type),         I(6, 20),          I(13, bweek),     I(4, e.ura_index), C(14, 43, e.idot),
            I(5, e.iode),        I(17, TOE / 8),    S(11, 66, e.af2), S(22, 50, e.af1),  S(24, 33, e.af0),
            I(5, e.iodc),        S(18, 6, e.crs),   C(16, 43, e.delta_n), C(32, 31, e.M0), S(18, 31, e.cuc),
            U(32, 33, e.e),      S(18, 31, e.cus),  U(32, 19, std::sqrt(e.A)), I(17, TOE / 8), S(18, 31, e.cic),
            C(32, 31, e.omega0), S(18, 31, e.cis),  C(32, 31, e.i0),  S(18, 6, e.crc),   C(32, 31, e.omega),
            C(24, 43, e.omega_dot), I(10, -110 & 0x3FF), I(10, 23), I(1, 1)};
        expect_fields(f, l, 511);
        // Clears the slot so that the second type cannot pass on the record left by the first.
        dec->nav.eph[e.sat - 1] = eph_t{};
        const eph_t *d = decode(f, e.sat - 1);
        ASSERT_NE(d, nullptr);
        expect_orbit(e, *d, 1.0);
        EXPECT_EQ(d->iodc, e.iodc);
        EXPECT_EQ(d->health, 1);
        EXPECT_NEAR(d->tgd[1], e.tgd[1], 1e-12);
    }
}

TEST_F(EphEncode, Glonass1020MoscowTimesAndSignMagnitude) {
    const int slot = 4;
    geph_t g{};
    g.sat = satno(SYS_GLO, slot);
    g.channel = -4;
    g.health = 0;
    g.age = 3;
    // 13:45:30 and 14:15:00 Moscow time on 2024-03-13
    g.tof = utc2gpst(epoch2time(std::array<double, 6>{2024, 3, 13, 10, 45, 30}.data()));
    // 14:15 Moscow time is 855 minutes, or 57 intervals of 15 minutes, the value the layout
    // expects.
    g.toe = utc2gpst(epoch2time(std::array<double, 6>{2024, 3, 13, 11, 15, 0}.data()));
    g.pos[0] = -12345678.0;
    g.pos[1] = 20123456.5;
    g.pos[2] = 3456789.25;
    g.vel[0] = 1234.5678;
    g.vel[1] = -456.789;
    g.vel[2] = -3210.123;
    g.acc[0] = 2.79e-6;
    g.acc[1] = -1.86e-6;
    g.acc[2] = 0.0;
    g.taun = -1.234e-4;
    g.gamn = 9.1e-12;
    g.dtaun = -2.8e-9;
    enc->nav.geph[slot - 1] = g;
    enc->eph_sat = g.sat;
    auto f = frame(enc.get(), 1020);
    // days from 2024-01-01 to 2024-03-13, plus one
    std::vector<Field> l = {I(12, 1020), I(6, slot), I(5, 3), I(4, 0), I(5, 13), I(6, 45), I(1, 1), I(1, 0),
                            I(1, 0), I(7, 57)};
    // The record is in metres and the message in kilometres, hence the division. Each axis sends
    // velocity, position and acceleration together, 56 bits in all.
    for (int k = 0; k < 3; k++)
        l.insert(l.end(), {M(24, 20, g.vel[k] / 1e3), M(27, 11, g.pos[k] / 1e3), M(5, 30, g.acc[k] / 1e3)});
    l.insert(l.end(), {I(1, 0), M(11, 40, g.gamn), I(3, 0), M(22, 30, g.taun), M(5, 30, g.dtaun), I(5, 3),
                       I(1, 0), I(4, 0), I(11, 31 + 29 + 13), I(2, 0), I(1, 0), I(11, 0), I(32, 0), I(5, 0),
                       I(22, 0), I(1, 0), I(7, 0)});
    expect_fields(f, l, 360);
    Read r = read_fields(f, l);
    ASSERT_TRUE(r.ok);
    // 12345.678 km x 2048 is 25283948.544, so rounding gives ...949 where truncation would give
    // ...948.
    EXPECT_EQ(r.raw[11], -25283949);  // x: rounded before the magnitude is taken
    msmread::Bits bits(f);
    // x position starts after 24 header bits, 48 bits of leading fields and the 24 bits of x
    // velocity. Reading sign and magnitude apart confirms the bit pattern itself.
    bits.seek(96);
    EXPECT_EQ(bits.u(1), 1u);
    EXPECT_EQ(bits.u(26), 25283949u);

    ASSERT_EQ(fixture::feed_last(dec.get(), f), 2);
    // GLONASS records are indexed by slot number, not by satellite number as in nav.eph.
    const geph_t &d = dec->nav.geph[slot - 1];
    EXPECT_EQ(d.sat, g.sat);
    EXPECT_EQ(d.channel, -4);
    // Exact, because tof falls on a 30 s step and toe on a 15-minute step, the finest the message
    // can carry.
    EXPECT_EQ(timediff(d.tof, g.tof), 0.0);
    EXPECT_EQ(timediff(d.toe, g.toe), 0.0);
    for (int k = 0; k < 3; k++) {
        // Half a position unit, 2^-11 km, is 0.244 m; the velocity and acceleration limits are
        // likewise just above half their units.
        EXPECT_NEAR(d.pos[k], g.pos[k], 0.25);
        EXPECT_NEAR(d.vel[k], g.vel[k], 5e-4);
        EXPECT_NEAR(d.acc[k], g.acc[k], 5e-7);
    }
    EXPECT_NEAR(d.taun, g.taun, 5e-10);
    EXPECT_EQ(d.age, 3);
    EXPECT_EQ(enc->count_rtcm3[20], 1u);
}

}  // namespace
