// Navigation-message decoders on subframes, pages and strings written by the
// fixture writers from the interface documents, with real parity and check bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Config/Utils/Clock.h"
#include "raw_fixture_support.h"

using namespace navfix;
using felmar::gtime_t;

namespace {

// Messages give angles in half circles; this pi of fixed digits turns the fixture's inputs into
// the radians the decoders return.
constexpr double PI_ICD = 3.1415926535898;
constexpr int64_t NOW = 1710324000;  // 2024-03-13 10:00:00 UTC, GPS week 2305

double p2(int n) { return std::ldexp(1.0, n); }

// Holds the current time at NOW for the life of a test. The GPS and NavIC tests need it because
// their 10-bit week repeats every 1024 weeks. Member order matters: scope takes the address of
// clock, so clock must be built first and destroyed last.
struct Clock {
    felmar::ManualClock clock{NOW};
    felmar::ScopedClock scope{&clock};
};

// Returns the GPS week of t and, if a pointer is given, stores the seconds of that week, so a test
// can check both parts of a decoded time.
int gps_week(gtime_t t, double *tow = nullptr) {
    int w;
    double s = felmar::time2gpst(t, &w);
    if (tow) *tow = s;
    return w;
}

// Orbit and clock elements that every system carries, against the fixture's
// input within one unit of the field: clock (af0..af2), harmonic (cuc..cis),
// radius (crc, crs) and rate (delta_n, omega_dot) scales as powers of two
struct Scales {
    // Exponents of two, filled by position from brace lists such as {-31, -43, -55, -29, -5, -43}.
    // All are int, so a swapped pair would compile and only loosen or tighten the wrong tolerance.
    int af0, af1, af2, harm, radius, rate;
};

// Works for any fixture struct with these member names, which is how GPS, Galileo, BDS and NavIC
// share it. Inputs are in half circles and the square root of the axis, decoded values in radians
// and metres, hence the conversions. Scales that differ between the systems come in s; the others
// are written out below.
template <class In>
void expect_orbit(const eph_t &got, const In &in, Scales s) {
    EXPECT_NEAR(got.af0, in.af0, p2(s.af0));
    EXPECT_NEAR(got.af1, in.af1, p2(s.af1));
    EXPECT_NEAR(got.af2, in.af2, p2(s.af2));
    // If the input is no larger than one unit, a decoder that dropped af2 would still pass the
    // tolerance above, so zero is ruled out separately.
    EXPECT_NE(got.af2, 0.0);
    EXPECT_NEAR(got.crs, in.crs, p2(s.radius));
    EXPECT_NEAR(got.crc, in.crc, p2(s.radius));
    EXPECT_NEAR(got.cuc, in.cuc, p2(s.harm));
    EXPECT_NEAR(got.cus, in.cus, p2(s.harm));
    EXPECT_NEAR(got.cic, in.cic, p2(s.harm));
    EXPECT_NEAR(got.cis, in.cis, p2(s.harm));
    EXPECT_NEAR(got.delta_n, in.deln * PI_ICD, p2(s.rate) * PI_ICD);
    EXPECT_NEAR(got.omega_dot, in.omegadot * PI_ICD, p2(s.rate) * PI_ICD);
    EXPECT_NEAR(got.M0, in.M0 * PI_ICD, p2(-31) * PI_ICD);
    EXPECT_NEAR(got.e, in.e, p2(-33));
    EXPECT_NEAR(std::sqrt(got.A), in.sqrtA, p2(-19));
    EXPECT_NEAR(got.omega0, in.omega0 * PI_ICD, p2(-31) * PI_ICD);
    EXPECT_NEAR(got.i0, in.i0 * PI_ICD, p2(-31) * PI_ICD);
    EXPECT_NEAR(got.omega, in.omega * PI_ICD, p2(-31) * PI_ICD);
    EXPECT_NEAR(got.idot, in.idot * PI_ICD, p2(-43) * PI_ICD);
    // Compared exactly, so a test must choose a toe its format can hold: multiples of 16 s for
    // GPS, 60 s for Galileo, 8 s for BDS. For example 7200 is 450 GPS units and 104 is 13 BDS
    // units.
    EXPECT_EQ(got.toe_sow, in.toe);
    // None of these messages carries a rate of the axis or a third group delay, so both must stay
    // zero.
    EXPECT_EQ(got.a_dot, 0.0);
    EXPECT_EQ(got.tgd[2], 0.0);
}

void expect_gps_eph(const eph_t &got, const GpsEph &in) {
    EXPECT_EQ(got.iode, in.iode);
    EXPECT_EQ(got.iodc, in.iodc);
    EXPECT_EQ(got.ura_index, in.ura);
    EXPECT_EQ(got.health, in.health);
    EXPECT_EQ(got.code_flags, in.code_l2);
    EXPECT_EQ(got.l2p_flag, in.l2p);
    // An LNAV ephemeris does not name its satellite, so sat stays 0 and the caller has to supply
    // it.
    EXPECT_EQ(got.sat, 0);
    expect_orbit(got, in, {-31, -43, -55, -29, -5, -43});
}

// Takes subframes 1 to 3 from e and the last two from the caller, since those change with the page
// under test. The order of the list is the order in the buffer the decoder reads.
Bytes gps_frame(const GpsEph &e, const Bytes &sf4, const Bytes &sf5) {
    return lnav_layout({gps_sf1(e), gps_sf2(e), gps_sf3(e), sf4, sf5});
}

}  // namespace

// ---- GPS LNAV ---------------------------------------------------------------------

TEST(GpsLnav, ParityOfTheFixtureWordsIsCheckedByTheLibrary) {
    // An intact subframe must come through first; otherwise the empty result after the flipped bit
    // would prove nothing.
    GpsEph e;
    auto words = lnav_words(gps_sf1(e));
    EXPECT_FALSE(lnav_strip(words).empty());
    words[4] ^= 1u << 12;  // one data bit
    EXPECT_TRUE(lnav_strip(words).empty());
}

// The message gives one week number, that of sending, while toe is only a second of the week. The
// cases put toe on either side of a week boundary and expect the week that brings it within half a
// week of the sending time.
TEST(GpsLnav, EphemerisWeeksTgdAndFit) {
    Clock clk;
    struct Case {
        const char *name;
        // Counts units of 6 s. 100790 is second 604740, so a toe of 7200 lies 597540 s back in the
        // same week and must belong to the next one, 2306. 100 is second 600, and a toe of 597600
        // must belong to 2304.
        int tow_count;
        double toe;
        // tgd_raw is the signed 8-bit field in units of 2^-31 s: -17 is about -7.9 ns, and -128 is
        // the reserved value that must decode as 0.
        int tgd_raw, fit_flag;
        int toe_week, ttr_week;
        double tgd, fit;
    } cases[] = {
        {"mid-week", 50000, 302400, -17, 0, 2305, 2305, -17 * p2(-31), 4},
        // sent at the end of week 2305 for a toe early in the next week
        {"toe in next week", 100790, 7200, 5, 0, 2306, 2305, 5 * p2(-31), 4},
        // sent early in the week for a toe late in the previous one
        {"toe in previous week", 100, 597600, 5, 1, 2304, 2305, 5 * p2(-31), 0},
        {"TGD -128 means none", 50000, 302400, -128, 0, 2305, 2305, 0.0, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GpsEph in;
        in.tow_count = c.tow_count;
        in.toe = in.toc = c.toe;
        in.tgd_raw = c.tgd_raw;
        in.fit_flag = c.fit_flag;
        // The five subframes follow each other every 6 s, so the fourth and fifth carry the first
        // one's count plus 3 and plus 4.
        Bytes buf = gps_frame(in, gps_subframe(4, c.tow_count + 3), gps_subframe(5, c.tow_count + 4));
        ASSERT_EQ(buf.size(), 150u);
        eph_t eph{};
        ASSERT_EQ(decode_frame(buf.data(), &eph, nullptr, nullptr, nullptr), 1);
        expect_gps_eph(eph, in);
        EXPECT_EQ(eph.week, c.toe_week);
        double tow;
        EXPECT_EQ(gps_week(eph.toe, &tow), c.toe_week);
        EXPECT_EQ(tow, c.toe);
        EXPECT_EQ(gps_week(eph.toc), c.toe_week);
        EXPECT_EQ(gps_week(eph.ttr, &tow), c.ttr_week);
        // The transmission time is that of subframe 1: a count of 50000 gives second 300000.
        EXPECT_EQ(tow, c.tow_count * 6.0);
        // Exact comparison is possible because a small integer times a power of two has no
        // rounding error in a double.
        EXPECT_EQ(eph.tgd[0], c.tgd);
        EXPECT_EQ(eph.fit, c.fit);
    }
}

// Subframes 1 to 3 may be joined only if their ids are right and the IODE of 2 and 3 and the low
// eight bits of IODC all agree. Each case breaks one of these conditions and looks for traces in
// the outputs.
TEST(GpsLnav, InconsistentSetsAreRefusedAndOtherOutputsUntouched) {
    Clock clk;
    GpsEph in;
    GpsIonUtc iu;
    struct Case {
        const char *name;
        int sf2_id, iode2_delta, iode3_delta, iodc_low_delta;
    } cases[] = {
        {"subframe 2 carries id 3", 3, 0, 0, 0},
        {"IODE of subframe 2 differs", 2, 1, 0, 0},
        {"IODE of subframe 3 differs", 2, 0, 1, 0},
        {"IODC low bits differ", 2, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GpsEph e2 = in, e3 = in;
        // The mask keeps the changed issue number in its 8-bit field, so 255 plus 1 wraps to 0.
        e2.iode = (in.iode + c.iode2_delta) & 0xFF;
        e3.iode = (in.iode + c.iode3_delta) & 0xFF;
        GpsEph e1 = in;
        // IODC has ten bits; 0x300 keeps the upper two and only the low byte, the part compared
        // with IODE, is changed.
        e1.iodc = (in.iodc & 0x300) | ((in.iodc + c.iodc_low_delta) & 0xFF);
        Bytes sf2 = gps_sf2(e2);
        // This subframe still has its parity, 30 bits a word, so the id is at 30 + 19 = 49 and not
        // at 43 as in the stripped layout.
        navfix::put(sf2, 49, 3, c.sf2_id);
        // Subframe 4 is a good page 18, so the ionosphere could be decoded by itself. That ion
        // keeps its 42 shows that a refused ephemeris stops the whole call.
        Bytes buf = lnav_layout({gps_sf1(e1), sf2, gps_sf3(e3), gps_page18(4, 1, iu, 1), gps_subframe(5, 2)});
        eph_t eph{};
        // No 8-bit IODE can be 999, so finding it afterwards proves that the field was not
        // written.
        eph.iode = 999;
        double ion[8] = {42, 42, 42, 42, 42, 42, 42, 42};
        EXPECT_EQ(decode_frame(buf.data(), &eph, nullptr, ion, nullptr), 0);
        EXPECT_EQ(eph.iode, 999);
        EXPECT_EQ(ion[0], 42.0);
    }
}

// Almanac pages arrive one satellite at a time, while health and the week come on page 25. The
// vector alm is kept from call to call, so later steps build on what earlier ones stored.
TEST(GpsLnav, AlmanacPagesAndPage25) {
    Clock clk;
    std::vector<alm_t> alm(197);
    GpsAlm a3;  // PRN 3 in subframe 5
    GpsAlm a25;
    a25.svid = 25;
    a25.toa = 147;
    a25.e = 0.002;
    a25.af0 = -3.3e-4;
    a25.af1 = -1.1e-11;
    GpsEph e;
    Bytes buf = gps_frame(e, gps_alm_page(4, a25, 60000), gps_alm_page(5, a3, 60001));
    ASSERT_EQ(decode_frame(buf.data(), nullptr, alm.data(), nullptr, nullptr), 1);
    for (auto [sat, in] : {std::pair<int, GpsAlm>{3, a3}, {25, a25}}) {
        SCOPED_TRACE(sat);
        // The array is indexed by satellite number minus one: PRN 25 is alm[24].
        const alm_t &got = alm[static_cast<size_t>(sat - 1)];
        EXPECT_EQ(got.sat, sat);
        EXPECT_NEAR(got.e, in.e, p2(-21));
        // The field counts units of 4096 s, so 147 is second 602112 of the week.
        EXPECT_EQ(got.toa_sow, in.toa * 4096.0);
        // Inclination is sent as an offset from 0.30 half circles, which is 54 degrees.
        EXPECT_NEAR(got.i0, (in.di + 0.30) * PI_ICD, p2(-19) * PI_ICD);
        EXPECT_NEAR(got.omega_dot, in.omegadot * PI_ICD, p2(-38) * PI_ICD);
        EXPECT_NEAR(std::sqrt(got.A), in.sqrtA, p2(-11));
        EXPECT_NEAR(got.omega0, in.omega0 * PI_ICD, p2(-23) * PI_ICD);
        EXPECT_NEAR(got.omega, in.omega * PI_ICD, p2(-23) * PI_ICD);
        EXPECT_NEAR(got.M0, in.M0 * PI_ICD, p2(-23) * PI_ICD);
        EXPECT_NEAR(got.af0, in.af0, p2(-20));  // 11 bits from two places
        EXPECT_NEAR(got.af1, in.af1, p2(-38));
        EXPECT_EQ(got.week, 0);  // until page 25
    }

    // page 25 of both subframes: health of all 32 and the almanac week; only
    // almanacs with the page's toa take the week
    std::vector<int> h24(24, 0), h8(8, 0);
    // Subframe 5 gives the health of satellites 1 to 24 and subframe 4 that of 25 to 32, so h24[2]
    // is PRN 3, h8[0] is PRN 25 and h8[7] is PRN 32. Values at both ends of each list would reveal
    // an index off by one.
    h24[0] = 0x3F;
    h24[2] = 0x21;
    h24[23] = 5;
    h8[0] = 7;
    h8[7] = 0x2A;
    struct Case {
        // The almanac week has eight bits and is resolved to the week nearest the current one,
        // 2305. The third case sends 2205 & 0xFF = 157; 2461 would fit too but is 156 weeks ahead,
        // so 2205, only 100 weeks back, is right.
        int wna, week;
    } weeks[] = {{2305 & 0xFF, 2305}, {(2305 + 100) & 0xFF, 2405}, {(2305 - 100) & 0xFF, 2205}};
    for (const auto &w : weeks) {
        SCOPED_TRACE(w.wna);
        // Satellite 3 gets the toa that page 25 announces and satellite 25 another one, so that
        // only the first may take the week.
        alm[2].toa_sow = 147 * 4096.0;
        alm[24].toa_sow = 100 * 4096.0;
        Bytes p25 = gps_frame(e, gps_page25_sf4(h8, 60010), gps_page25_sf5(147, w.wna, h24, 60011));
        ASSERT_EQ(decode_frame(p25.data(), nullptr, alm.data(), nullptr, nullptr), 1);
        EXPECT_EQ(alm[0].health, 0x3F);
        EXPECT_EQ(alm[2].health, 0x21);
        EXPECT_EQ(alm[23].health, 5);
        EXPECT_EQ(alm[24].health, 7);
        EXPECT_EQ(alm[31].health, 0x2A);
        EXPECT_EQ(alm[2].week, w.week);
        double tow;
        EXPECT_EQ(gps_week(alm[2].toa, &tow), w.week);
        EXPECT_EQ(tow, 147 * 4096.0);
        EXPECT_EQ(alm[24].week, 0);  // another toa
    }

    // subframe 5 page 25 alone is a decoded almanac step
    std::vector<alm_t> fresh(197);
    // Subframe 4 is just a header here, so the success has to come from subframe 5.
    Bytes only = gps_frame(e, gps_subframe(4, 1), gps_page25_sf5(147, 1, h24, 2));
    EXPECT_EQ(decode_frame(only.data(), nullptr, fresh.data(), nullptr, nullptr), 1);
    EXPECT_EQ(fresh[0].health, 0x3F);

    // QZSS pages: nothing to store, but its page 51 counts
    GpsAlm qz;
    // Data id 3 marks a QZSS page where GPS pages use 1; such an almanac must not land in a GPS
    // slot.
    qz.data_id = 3;
    Bytes qzs = gps_frame(e, gps_subframe(4, 1), gps_alm_page(5, qz, 2));
    EXPECT_EQ(decode_frame(qzs.data(), nullptr, fresh.data(), nullptr, nullptr), 0);
    Bytes qzs51 = gps_page25_sf5(147, 1, h24, 2);
    // The data id is the first two bits of word 3, at 2 * 30 = 60 while the parity is still in
    // place.
    navfix::put(qzs51, 60, 2, 3);
    Bytes q51 = gps_frame(e, gps_subframe(4, 1), qzs51);
    EXPECT_EQ(decode_frame(q51.data(), nullptr, fresh.data(), nullptr, nullptr), 1);
}

// The same parameters are found in subframe 4 for GPS and in subframe 5 for QZSS, and the data id
// decides whether a page counts. The subframe not under test is a bare header, so the result
// depends on one page.
TEST(GpsLnav, IonosphereAndUtcFromPage18) {
    Clock clk;
    GpsEph e;
    GpsIonUtc iu;
    struct Case {
        const char *name;
        int subframe, data_id, result;
    } cases[] = {
        {"GPS page 18 in subframe 4", 4, 1, 1},
        {"QZSS page in subframe 5", 5, 3, 1},
        {"GPS almanac id in subframe 5 is not it", 5, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sf4 = c.subframe == 4 ? gps_page18(4, c.data_id, iu, 7) : gps_subframe(4, 7);
        Bytes sf5 = c.subframe == 5 ? gps_page18(5, c.data_id, iu, 8) : gps_subframe(5, 8);
        Bytes buf = gps_frame(e, sf4, sf5);
        double ion[8] = {}, utc[8] = {};
        ASSERT_EQ(decode_frame(buf.data(), nullptr, nullptr, ion, utc), c.result);
        if (!c.result) continue;
        // Exponents of the field units, four alpha terms and then four beta terms. The tolerance
        // of half a unit lets through only the field value nearest to the input.
        static const int sc[8] = {-30, -27, -24, -24, 11, 14, 16, 16};
        for (int i = 0; i < 8; i++) EXPECT_NEAR(ion[i], iu.ion[i], p2(sc[i]) / 2) << i;
        EXPECT_NEAR(utc[0], iu.a0, p2(-30));
        EXPECT_NEAR(utc[1], iu.a1, p2(-50));
        // These are whole numbers and must match exactly. The order in utc is a0, a1, reference
        // time, reference week, leap seconds, week and day of the next change, new leap seconds;
        // the weeks stay as sent.
        EXPECT_EQ(utc[2], iu.tot);
        EXPECT_EQ(utc[3], iu.wnt);
        EXPECT_EQ(utc[4], iu.dtls);
        EXPECT_EQ(utc[5], iu.wnlsf);
        EXPECT_EQ(utc[6], iu.dn);
        EXPECT_EQ(utc[7], iu.dtlsf);
    }
}

// ---- Galileo --------------------------------------------------------------------

namespace {

// Checks what I/NAV and F/NAV share. Galileo names the satellite in the message, so sat is filled
// here, and one issue number serves as both iode and iodc. The second group delay, health and code
// flags differ between the two and are left to the tests.
void expect_gal_common(const eph_t &got, const GalEph &in) {
    EXPECT_EQ(got.sat, satno(SYS_GAL, in.svid));
    EXPECT_EQ(got.iode, in.iod);
    EXPECT_EQ(got.iodc, in.iod);
    EXPECT_EQ(got.ura_index, in.sisa);
    expect_orbit(got, in, {-34, -46, -59, -29, -5, -43});
    EXPECT_NEAR(got.tgd[0], in.bgd_a, p2(-32));
}

// The expected values are raw field counts times their units, so they are exact: 123 * 0.25 is
// 30.75. The reference week keeps eight bits, so week 1200 is expected as 1200 & 0xFF = 176.
void expect_gal_utc(const double *ion, const double *utc, int wn) {
    EXPECT_EQ(ion[0], 123 * 0.25);
    EXPECT_EQ(ion[1], -45 * p2(-8));
    EXPECT_EQ(ion[2], 999 * p2(-15));
    EXPECT_EQ(ion[3], 0x15);
    EXPECT_EQ(utc[0], -1234 * p2(-30));
    EXPECT_EQ(utc[1], 567 * p2(-50));
    EXPECT_EQ(utc[2], 20 * 3600.0);
    EXPECT_EQ(utc[3], wn & 0xFF);
    EXPECT_EQ(utc[4], 18);
    EXPECT_EQ(utc[5], 201);
    EXPECT_EQ(utc[6], 5);
    EXPECT_EQ(utc[7], 19);
}

}  // namespace

// Galileo sends a 12-bit week, which needs no current date to resolve, so no clock is set. The toe
// still has to move across the week boundary: sent at second 604700 with toe 600 it belongs to
// week 1201, sent at 300 with toe 604200 to week 1199.
TEST(GalileoNav, InavEphemerisWeeksAndHealth) {
    struct Case {
        const char *name;
        int tow;
        double toe;
        int toe_wn;
    } cases[] = {
        {"same week", 302410, 302400, 1200},
        {"toe at the start of the next week", 604700, 600, 1201},
        {"toe at the end of the previous week", 300, 604200, 1199},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GalEph in;
        in.tow = c.tow;
        in.toe = in.toc = c.toe;
        in.e5b_hs = 1;
        in.e1b_hs = 2;
        in.e5b_dvs = 1;
        in.e1b_dvs = 1;
        Bytes buf = gal_inav(in);
        eph_t eph{};
        double ion[4] = {}, utc[8] = {};
        ASSERT_EQ(decode_gal_inav(buf.data(), &eph, ion, utc), 1);
        expect_gal_common(eph, in);
        expect_gal_utc(ion, utc, in.wn);
        EXPECT_NEAR(eph.tgd[1], in.bgd_b, p2(-32));
        // Health packs the four inputs: E5b status 1 at bit 7 (128), E5b validity at bit 6 (64),
        // E1-B status 2 at bit 1 (4) and E1-B validity at bit 0 (1), 197 in all. Statuses 1 and 2
        // differ so that swapped signals show.
        EXPECT_EQ(eph.health, 128 + 64 + 2 * 2 + 1);
        // Bit 9 is set here and bit 8 (256) by F/NAV, which lets a user of the ephemeris tell
        // which message it came from.
        EXPECT_EQ(eph.code_flags, 512);
        EXPECT_EQ(eph.week, c.toe_wn + 1024);
        double tow;
        EXPECT_EQ(gps_week(eph.toe, &tow), c.toe_wn + 1024);  // GST week 0 is GPS week 1024
        EXPECT_EQ(tow, c.toe);
        EXPECT_EQ(gps_week(eph.ttr, &tow), in.wn + 1024);
        EXPECT_EQ(tow, c.tow);
    }
}

// Satellite numbers 1 to 36 are valid, and words 1 to 4 must have the right type and one common
// IODnav. The last case is the upper limit and the only one that has to decode.
TEST(GalileoNav, InavRefusals) {
    struct Case {
        const char *name;
        int svid;
        int bad_word;  // word whose type is spoilt, 0 none
        int iod_word;  // word whose IODnav differs, 0 none
    } cases[] = {
        {"SVID 0", 0, 0, 0},
        {"SVID 37", 37, 0, 0},
        {"word 3 of another type", 11, 3, 0},
        {"IODnav of word 4 differs", 11, 0, 4},
        {"SVID 36 is valid", 36, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GalEph in;
        in.svid = c.svid;
        Bytes buf = gal_inav(in);
        // Words take 16 bytes each and lie at their type number, the type being the first six
        // bits. Word 3 starts at bit 384, and writing 7 there makes it a word of the wrong type.
        if (c.bad_word) navfix::put(buf, 16 * 8 * c.bad_word, 6, 7);
        // IODnav is the ten bits after the type, so for word 4 it starts at 512 + 6 = 518.
        if (c.iod_word) navfix::put(buf, 16 * 8 * c.iod_word + 6, 10, in.iod + 1);
        eph_t eph{};
        double utc[8] = {};
        int want = c.svid == 36 ? 1 : 0;
        EXPECT_EQ(decode_gal_inav(buf.data(), &eph, nullptr, utc), want);
        // The UTC word itself is good in every case, so utc must be filled exactly when the call
        // succeeds and stay zero when the ephemeris is refused.
        EXPECT_EQ(utc[0] != 0.0, want == 1);
    }
}

TEST(GalileoNav, FnavEphemerisAndParameters) {
    GalEph in;
    in.e5a_hs = 2;
    in.e5a_dvs = 1;
    Bytes buf = gal_fnav(in);
    eph_t eph{};
    double ion[4] = {}, utc[8] = {};
    ASSERT_EQ(decode_gal_fnav(buf.data(), &eph, ion, utc), 1);
    expect_gal_common(eph, in);
    expect_gal_utc(ion, utc, in.wn);
    // F/NAV carries only the E5a/E1 group delay, so the second one stays zero.
    EXPECT_EQ(eph.tgd[1], 0.0);
    // The E5a status goes to bit 4 and its validity to bit 3: 2 * 16 + 8 = 40.
    EXPECT_EQ(eph.health, 2 * 16 + 8);
    EXPECT_EQ(eph.code_flags, 256);
    EXPECT_EQ(eph.week, 1200 + 1024);

    // Pages take 31 bytes each, so index 2 is page 3, and its IODnav follows the six type bits at
    // 496 + 6 = 502.
    navfix::put(buf, 31 * 8 * 2 + 6, 10, in.iod + 1);  // IODnav of page 3
    EXPECT_EQ(decode_gal_fnav(buf.data(), &eph, nullptr, nullptr), 0);
    GalEph bad = in;
    bad.svid = 0;
    Bytes b2 = gal_fnav(bad);
    EXPECT_EQ(decode_gal_fnav(b2.data(), &eph, nullptr, nullptr), 0);
    // The same buffer is accepted here: a bad satellite number matters only when an ephemeris is
    // asked for.
    EXPECT_EQ(decode_gal_fnav(b2.data(), nullptr, ion, nullptr), 1);  // no ephemeris asked
}

// ---- BDS ------------------------------------------------------------------------

namespace {

// Checks what D1 and D2 share. Neither names its satellite, so sat stays 0, and l2p tells the two
// apart: 1 for D1, 2 for D2. Group delays are sent in units of 0.1 ns, hence the tolerance of half
// that.
void expect_bds(const eph_t &got, const BdsEph &in, int l2p) {
    EXPECT_EQ(got.sat, 0);
    EXPECT_EQ(got.iode, in.aode);
    EXPECT_EQ(got.iodc, in.aodc);
    EXPECT_EQ(got.ura_index, in.urai);
    EXPECT_EQ(got.health, in.sath1);
    EXPECT_EQ(got.l2p_flag, l2p);
    EXPECT_EQ(got.code_flags, 0);
    EXPECT_NEAR(got.tgd[0], in.tgd1, 0.05e-9);
    EXPECT_NEAR(got.tgd[1], in.tgd2, 0.05e-9);
    expect_orbit(got, in, {-33, -50, -66, -31, -6, -43});
}

// The BDS message gives no reference time for its UTC terms, so utc[2] and utc[3] hold the time of
// the UTC page itself; callers pass the seconds of that page, not those of the first one.
void expect_bds_utc(const double *utc, int wn, int sow) {
    EXPECT_EQ(utc[0], -12345 * p2(-30));
    EXPECT_EQ(utc[1], -77 * p2(-50));
    EXPECT_EQ(utc[2], sow);
    EXPECT_EQ(utc[3], wn);
    EXPECT_EQ(utc[4], 18);
    EXPECT_EQ(utc[5], 140);
    EXPECT_EQ(utc[6], 5);
    EXPECT_EQ(utc[7], 19);
}

// Decoded times are GPS time, which is 14 s ahead of BDS time, so expected values take the same
// conversion before they are compared.
gtime_t bdt(int week, double sow) { return felmar::bdt2gpst(felmar::bdt2time(week, sow)); }

}  // namespace

TEST(BdsNav, ParityOfTheFixtureSubframes) {
    // BCH(15,11): every single-bit change of a code word changes its parity
    EXPECT_EQ(bch15(0), 0);
    // The code is linear: flipping data bit b changes the parity by bch15(1 << b). If none of
    // these eleven values is zero, no single flipped data bit can go unnoticed.
    for (int b = 0; b < 11; b++) EXPECT_NE(bch15(1 << b), 0) << b;
    // the code words are the multiples of x^4 + x + 1
    EXPECT_EQ(bch15(1), 0x3);  // x^4 mod g = x + 1
}

// As with GPS, toe goes to the week that puts it within half a week of the sending time. Sent at
// second 100 of week 950, a toe of 604000 lies 603900 s ahead and so belongs to 949.
TEST(BdsNav, D1EphemerisWeekHandover) {
    struct Case {
        const char *name;
        int sow;
        double toe;
        int toe_wn;
    } cases[] = {
        {"same week", 302400, 302400, 950},
        {"toe late in the previous week", 100, 604000, 949},
        {"toe early in the next week", 604000, 104, 951},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BdsEph in;
        in.sow = c.sow;
        in.toe = in.toc = c.toe;
        in.sath1 = 1;
        Bytes buf = bds_d1(in);
        eph_t eph{};
        double ion[8] = {}, utc[8] = {};
        ASSERT_EQ(decode_bds_d1(buf.data(), &eph, ion, utc), 1);
        expect_bds(eph, in, 1);
        EXPECT_EQ(eph.week, c.toe_wn);
        EXPECT_EQ(felmar::timediff(eph.toe, bdt(c.toe_wn, c.toe)), 0.0);
        EXPECT_EQ(felmar::timediff(eph.toc, bdt(c.toe_wn, c.toe)), 0.0);
        EXPECT_EQ(felmar::timediff(eph.ttr, bdt(950, c.sow)), 0.0);
        static const int ionval[8] = {12, -3, -1, 2, 100, -2, -3, 1};
        static const int sc[8] = {-30, -27, -24, -24, 11, 14, 16, 16};
        for (int i = 0; i < 8; i++) EXPECT_EQ(ion[i], ionval[i] * p2(sc[i])) << i;
        // The UTC page is in subframe 5, four subframes of 6 s after the first, hence the 24.
        expect_bds_utc(utc, 950, c.sow + 24);
    }
}

TEST(BdsNav, D1Refusals) {
    BdsEph in;
    struct Case {
        const char *name;
        // byte_base is where the 38-byte subframe starts, and icd_bit counts from 1 within it,
        // hence the minus one below. The first case writes at 38 * 8 + 16 - 1 = 319.
        int byte_base, icd_bit, len, value;
    } cases[] = {
        {"subframe 2 with frame id 4", 38, 16, 3, 4},
        {"subframe 3 SOW off by 6", 76, 31, 12, (302400 + 18) & 0xFFF},
        {"toc differs from toe", 0, 91, 8, 0x11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buf = bds_d1(in);
        navfix::put(buf, c.byte_base * 8 + c.icd_bit - 1, c.len, c.value);
        eph_t eph{};
        double ion[8] = {};
        EXPECT_EQ(decode_bds_d1(buf.data(), &eph, ion, nullptr), 0);
        // The ionosphere is part of the same call and must stay unwritten once the ephemeris is
        // refused.
        EXPECT_EQ(ion[0], 0.0);
    }
    // UTC needs page 10 in subframe 5
    Bytes buf = bds_d1(in);
    // The page number follows at bit 44 of subframe 5, counted from 1; page 9 in place of 10 has
    // no UTC terms.
    navfix::put(buf, 38 * 4 * 8 + 43, 7, 9);
    double utc[8] = {};
    EXPECT_EQ(decode_bds_d1(buf.data(), nullptr, nullptr, utc), 0);
}

// D2 spreads the ephemeris over ten pages, one every 3 s, and the UTC page takes the slot after
// them.
TEST(BdsNav, D2EphemerisAndUtcPage) {
    for (int sow : {302400, 100, 604000}) {
        SCOPED_TRACE(sow);
        BdsEph in;
        in.sow = sow;
        // Pairs each sending time with a toe in the previous, the next or the same week, as in the
        // D1 test.
        in.toe = in.toc = sow == 100 ? 604000 : sow == 604000 ? 104 : 302400;
        Bytes buf = bds_d2(in);
        ASSERT_EQ(buf.size(), static_cast<size_t>(BDS_D2_UTC_BYTES));
        eph_t eph{};
        double utc[8] = {};
        ASSERT_EQ(decode_bds_d2(buf.data(), &eph, utc, static_cast<int>(buf.size())), 1);
        expect_bds(eph, in, 2);
        EXPECT_EQ(eph.week, sow == 100 ? 949 : sow == 604000 ? 951 : 950);
        EXPECT_EQ(felmar::timediff(eph.ttr, bdt(950, sow)), 0.0);
        // Slot 11 follows the first by ten steps of 3 s, so the UTC page is 30 s later.
        expect_bds_utc(utc, 950, sow + 30);
    }
}

TEST(BdsNav, D2UtcNeedsTheEleventhSlot) {
    BdsEph in;
    Bytes buf = bds_d2(in);
    double utc[8] = {};
    eph_t eph{};
    // ten pages only: the ephemeris decodes, the UTC page is refused
    EXPECT_EQ(decode_bds_d2(buf.data(), &eph, nullptr, 380), 1);
    // 380 bytes are ten slots of 38. Asking for UTC with that length must fail as a whole and
    // leave utc alone, since the eleventh slot would lie beyond the data.
    EXPECT_EQ(decode_bds_d2(buf.data(), &eph, utc, 380), 0);
    EXPECT_EQ(utc[0], 0.0);
    EXPECT_NE(eph.A, 0.0);

    // a raw_t subframe row holds all eleven slots
    auto raw = std::make_unique<raw_t>();
    std::memcpy(raw->subframes[60], buf.data(), buf.size());
    // The length is left out here, so the call counts on the whole row being readable.
    EXPECT_EQ(decode_bds_d2(raw->subframes[60], nullptr, utc), 1);
    expect_bds_utc(utc, 950, in.sow + 30);

    struct Case {
        const char *name;
        // Slot and bit both count from 1: slot 6, bit 43 is written at 38 * 5 * 8 + 42 = 1562. The
        // two time cases put a page 3 s and 1 s later than its neighbours allow.
        int slot, icd_bit, len, value;
    } cases[] = {
        {"slot 6 with page number 7", 6, 43, 4, 7},
        {"page 4 SOW not page 1 + 9", 4, 31, 12, (302400 + 12) & 0xFFF},
        {"page 9 SOW not page 8 + 3", 9, 31, 12, (302400 + 25) & 0xFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = bds_d2(in);
        navfix::put(b, 38 * (c.slot - 1) * 8 + c.icd_bit - 1, c.len, c.value);
        EXPECT_EQ(decode_bds_d2(b.data(), &eph, utc, static_cast<int>(b.size())), 0);
    }
}

// ---- GLONASS --------------------------------------------------------------------

TEST(GlonassNav, HammingCheck) {
    // All five strings are run through each case, because the check must hold whatever data a
    // string carries. A wrong bit among the first seven check bits alone is tolerated; a wrong
    // data bit is refused and not repaired.
    GloEph e;
    auto strings = glo_strings(e);
    struct Case {
        const char *name;
        std::vector<int> flipped;  // string bits 1..85
        int accepted;
    } cases[] = {
        {"intact", {}, 1},
        {"check bit 1 wrong: data intact", {1}, 1},
        {"check bit 7 wrong: data intact", {7}, 1},
        {"overall check bit alone wrong", {8}, 0},
        {"one data bit wrong", {50}, 0},
        {"one data bit wrong near the top", {84}, 0},
        {"two data bits wrong", {20, 61}, 0},
    };
    for (const auto &c : cases) {
        for (int k = 0; k < 5; k++) {
            SCOPED_TRACE(std::string(c.name) + " string " + std::to_string(k + 1));
            // A copy is damaged, so the flips of one case do not reach the next.
            auto s = strings[static_cast<size_t>(k)];
            for (int b : c.flipped) {
                // Bit 85 is sent first and bit 1 last, so the position is 85 - b: bit 50 is at 35,
                // which is byte 4, mask 0x80 >> 3 = 0x10.
                int pos = 85 - b;
                s[static_cast<size_t>(pos / 8)] ^= static_cast<uint8_t>(0x80 >> (pos % 8));
            }
            EXPECT_EQ(test_glostr(s.data()), c.accepted);
        }
    }
}

// GLONASS gives the time of day in Moscow time, three hours ahead of UTC, and the day must come
// from the reception time. Reception is at 00:00:10 Moscow time, so 23:59:30 has to fall on the
// day before and 00:15 on the new one.
TEST(GlonassNav, EphemerisAndMoscowDay) {
    // reception 2024-03-13 21:00:10 UTC (GPS time 18 s later)
    double ep[6] = {2024, 3, 13, 21, 0, 28};
    gtime_t rx = felmar::epoch2time(ep);
    struct Case {
        const char *name;
        // s counts half minutes, so 1 is 30 s, and tb counts quarter hours: 95 is 23:45 in Moscow
        // and 20:45 UTC.
        int h, m, s, tb;
        double tof_utc_hms[3];
        double toe_utc_hms[3];
        int day_shift;
    } cases[] = {
        // 23:59:30 Moscow is 20:59:30 UTC of the same day
        {"just before Moscow midnight", 23, 59, 1, 95, {20, 59, 30}, {20, 45, 0}, 0},
        {"early Moscow morning of the next day", 0, 15, 0, 1, {21, 15, 0}, {21, 15, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GloEph in;
        in.tk_h = c.h;
        in.tk_m = c.m;
        in.tk_s = c.s;
        in.tb = c.tb;
        in.bn = 1;
        Bytes buf = glo_buffer(in);
        geph_t g{};
        // tof is input and output: it goes in as the reception time and comes back as the time the
        // string was sent.
        g.tof = rx;
        // A value other than the expected 0 goes in, to show that the decoder resets the channel,
        // which these strings do not contain.
        g.channel = 5;
        // Filled with ones so that the zeros expected in places 2 to 7 prove that the decoder
        // clears them.
        double utc[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        ASSERT_EQ(decode_glostr(buf.data(), &g, utc), 1);
        EXPECT_EQ(g.sat, satno(SYS_GLO, in.slot));
        EXPECT_EQ(g.iode, in.tb);
        EXPECT_EQ(g.health, 1);
        EXPECT_EQ(g.ura_index, in.ft);
        EXPECT_EQ(g.age, in.en);
        EXPECT_EQ(g.channel, 0);
        for (int i = 0; i < 3; i++) {
            // The message is in kilometres and the result in metres: one position unit of 2^-11 km
            // is about 0.49 m.
            EXPECT_NEAR(g.pos[i], in.pos[i], p2(-11) * 1e3);
            EXPECT_NEAR(g.vel[i], in.vel[i], p2(-20) * 1e3);
            EXPECT_NEAR(g.acc[i], in.acc[i], p2(-30) * 1e3);
        }
        EXPECT_NEAR(g.gamn, in.gamn, p2(-40));
        EXPECT_NEAR(g.taun, in.taun, p2(-30));  // negative: sign and magnitude
        EXPECT_NEAR(g.dtaun, in.dtaun, p2(-30));
        double tof_ep[6] = {2024, 3, 13, c.tof_utc_hms[0], c.tof_utc_hms[1], c.tof_utc_hms[2]};
        double toe_ep[6] = {2024, 3, 13, c.toe_utc_hms[0], c.toe_utc_hms[1], c.toe_utc_hms[2]};
        EXPECT_EQ(felmar::timediff(felmar::gpst2utc(g.tof), felmar::epoch2time(tof_ep)), 0.0);
        EXPECT_EQ(felmar::timediff(felmar::gpst2utc(g.toe), felmar::epoch2time(toe_ep)), 0.0);
        EXPECT_NEAR(utc[0], in.tauc, p2(-31));
        EXPECT_NEAR(utc[1], in.taugps, p2(-30));
        for (int i = 2; i < 8; i++) EXPECT_EQ(utc[i], 0.0);
    }
}

TEST(GlonassNav, Refusals) {
    GloEph in;
    in.slot = 0;
    Bytes buf = glo_buffer(in);
    geph_t g{};
    // Slot 0 names no satellite. The buffer is then rebuilt with a valid slot, so the next refusal
    // can come only from the string number.
    EXPECT_EQ(decode_glostr(buf.data(), &g, nullptr), 0);
    in.slot = 7;
    buf = glo_buffer(in);
    // Strings take ten bytes each and their number follows the first bit, so string 3 has it at
    // bit 161.
    navfix::put(buf, 20 * 8 + 1, 4, 4);  // string 3 numbered 4
    EXPECT_EQ(decode_glostr(buf.data(), &g, nullptr), 0);
    double utc[8] = {};
    navfix::put(buf, 40 * 8 + 1, 4, 6);  // string 5 numbered 6
    EXPECT_EQ(decode_glostr(buf.data(), nullptr, utc), 0);
}

// ---- NavIC ----------------------------------------------------------------------

TEST(NavicNav, EphemerisIonosphereAndUtc) {
    // With the date held in week 2305, the 10-bit week 250 must resolve to 2 * 1024 + 250 = 2298.
    Clock clk;
    IrnEph in;
    in.l5s = 2;
    Bytes buf = irn_nav(in);
    eph_t eph{};
    // utc has nine places here, one more than for the other systems, for the quadratic clock term
    // in utc[8].
    double ion[8] = {}, utc[9] = {};
    ASSERT_EQ(decode_irn_nav(buf.data(), &eph, ion, utc), 1);
    EXPECT_EQ(eph.sat, 0);
    EXPECT_EQ(eph.iode, in.iodec);
    EXPECT_EQ(eph.ura_index, in.ura);
    EXPECT_EQ(eph.health, 2);
    EXPECT_EQ(eph.week, 2048 + 250);
    EXPECT_NEAR(eph.tgd[0], in.tgd, p2(-31));
    expect_orbit(eph, in, {-31, -43, -55, -28, -4, -41});
    double tow;
    EXPECT_EQ(gps_week(eph.toe, &tow), 2298);
    EXPECT_EQ(tow, in.toe);
    EXPECT_EQ(gps_week(eph.ttr, &tow), 2298);
    // The count runs in subframes of 12 s.
    EXPECT_EQ(tow, in.towc * 12.0);
    static const int ionval[8] = {10, -5, 3, -2, 90, 1, -4, 2};
    static const int sc[8] = {-30, -27, -24, -24, 11, 14, 16, 16};
    for (int i = 0; i < 8; i++) EXPECT_EQ(ion[i], ionval[i] * p2(sc[i])) << i;
    EXPECT_EQ(utc[0], -300 * p2(-35));
    EXPECT_EQ(utc[1], 25 * p2(-51));
    EXPECT_EQ(utc[2], 16000);
    EXPECT_EQ(utc[3], 250);
    EXPECT_EQ(utc[4], 18);
    EXPECT_EQ(utc[5], 260);
    EXPECT_EQ(utc[6], 3);
    EXPECT_EQ(utc[7], 19);
    EXPECT_EQ(utc[8], -3 * p2(-68));

    // Subframes take 37 bytes, and the count starts 8 bits in, at 296 + 8 = 304. Subframe 2 must
    // carry the first one's count plus 1; plus 2 means the two do not belong together.
    navfix::put(buf, 37 * 8 + 8, 17, in.towc + 2);  // subframe 2 not the next one
    EXPECT_EQ(decode_irn_nav(buf.data(), &eph, nullptr, nullptr), 0);
}
