// The navigation-message decoders on the real broadcast subframes of a
// receiver capture (raw subframe frames of GPS, BDS and GLONASS).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include "Codecs/Raw.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/Clock.h"
#include "test_services.h"

namespace {

// One captured frame as the tests use it: payload bytes 0, 1 and 2 give gnss, sv and sig, and the
// rest is kept as raw 32-bit words. Each test picks its system by gnss (0 GPS, 2 Galileo, 3 BDS, 6
// GLONASS), repacks the words into the byte layout of its decoder and collects them per satellite
// until a set can be decoded.
struct Subframe {
    int gnss, sv, sig;
    std::vector<uint32_t> words;
};

// Raw-subframe frames (class 0x02, id 0x13) of a binary capture; every frame
// with a good checksum
std::vector<Subframe> read_subframes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    std::vector<Subframe> out;
    // Eight bytes are the smallest frame: two sync, class, id, two length and two checksum bytes.
    // The bound therefore makes the header reads below valid even at the end of the input.
    for (size_t i = 0; i + 8 <= b.size();) {
        if (b[i] != 0xB5 || b[i + 1] != 0x62) {
            i++;
            continue;
        }
        size_t len = b[i + 4] | (b[i + 5] << 8);
        // A frame cut by the end of the file ends the reading. Past this test, the payload and
        // both checksum bytes, up to b[i + 7 + len], lie inside the buffer.
        if (i + 8 + len > b.size()) break;
        uint8_t ca = 0, cb = 0;
        // The sum runs from the class byte to the end of the payload, without the sync bytes.
        // Because cb adds up the running ca, it also depends on byte order: 1, 2 gives ca 3 and cb
        // 4, while 2, 1 gives ca 3 and cb 5.
        for (size_t k = i + 2; k < i + 6 + len; k++) {
            ca = static_cast<uint8_t>(ca + b[k]);
            cb = static_cast<uint8_t>(cb + ca);
        }
        if (ca != b[i + 6 + len] || cb != b[i + 7 + len]) {
            // Step one byte, not the claimed length: the sync may have been a chance match inside
            // other data, and a real frame may begin within the bytes it claims.
            i++;
            continue;
        }
        const uint8_t *p = b.data() + i + 6;
        // The order of the conditions matters: p[4], the word count, may be read only once the
        // payload is known to hold its 8-byte header. The last condition then keeps the word loop
        // inside the payload.
        if (b[i + 2] == 0x02 && b[i + 3] == 0x13 && len >= 8 && len >= 8 + 4u * p[4]) {
            Subframe s{p[0], p[1], p[2], {}};
            // Words are little-endian. The top byte is widened to unsigned before the shift, since
            // 0x80 or more shifted by 24 does not fit a signed int.
            for (int w = 0; w < p[4]; w++)
                s.words.push_back(p[8 + 4 * w] | (p[9 + 4 * w] << 8) | (p[10 + 4 * w] << 16) |
                                  (static_cast<uint32_t>(p[11 + 4 * w]) << 24));
            out.push_back(s);
        }
        i += 8 + len;
    }
    return out;
}

const std::string kCapture =
    testsupport::SharedData("receivers/receiver-ublox-raw-pygnssutils/pygpsdata_testobsnavdata.log");

}  // namespace

// Ten words that pass parity become one 30-byte subframe in the satellite's 150-byte buffer.
// Subframe 3 triggers an ephemeris attempt, subframe 4 an ionosphere and UTC attempt.
TEST(NavCapture, GpsSubframesGiveOrbitsOfGpsSatellites) {
    REQUIRE_SHARED_DATA(kCapture);
    // LNAV sends the week modulo 1024, so week 2414 arrives as 366 and the full number depends on
    // the date. The clock is declared before the scope that points to it, so it is destroyed after
    // it.
    felmar::ManualClock clock(felmar::gpst2time(2414, 300000.0).time);  // the capture's week
    felmar::ScopedClock scope(&clock);
    std::map<int, std::vector<uint8_t>> store;  // PRN -> 150-byte layout
    int words = 0, parity_ok = 0, decoded = 0, ion_pages = 0;
    for (const auto &s : read_subframes(kCapture)) {
        // L1 C/A only; each word carries D29* and D30* of the one before in its top bits
        if (s.gnss != 0 || s.sig != 0 || s.words.size() != 10 || s.sv < 1 || s.sv > 32) continue;
        uint8_t data[30];
        bool ok = true;
        // The loop goes on after a failed word so that the counters cover all ten; a single
        // failure still drops the whole subframe.
        for (int w = 0; w < 10; w++) {
            words++;
            if (decode_word(s.words[static_cast<size_t>(w)], data + 3 * w))
                parity_ok++;
            else
                ok = false;
        }
        if (!ok) continue;
        // With parity removed a word is 24 bits, so the id, bits 20 to 22 of the second word,
        // starts at 24 + 19 = 43.
        int id = getbitu(data, 43, 3);
        if (id < 1 || id > 5) continue;
        auto &buf = store[s.sv];
        // Resizing zero-fills a new buffer and leaves an existing one as it is, so subframes
        // received earlier stay for the next decode.
        buf.resize(150);
        std::copy(data, data + 30, buf.begin() + 30 * (id - 1));
        // The orbit needs subframes 1 to 3, and 3 arrives last. A set that is incomplete or of
        // mixed issues makes the decoder return 0 and is not counted.
        if (id == 3) {
            eph_t eph{};
            if (decode_frame(buf.data(), &eph, nullptr, nullptr, nullptr)) {
                decoded++;
                SCOPED_TRACE(s.sv);
                EXPECT_NEAR(std::sqrt(eph.A), 5153.7, 5.0);  // GPS orbit radius
                EXPECT_LT(eph.e, 0.03);
                EXPECT_NEAR(eph.i0, 55.0 * M_PI / 180.0, 0.05);
                EXPECT_EQ(eph.week, 2414);
                EXPECT_LE(std::fabs(felmar::timediff(eph.toe, eph.ttr)), 7200.0 + 3600.0);
                EXPECT_LT(std::fabs(eph.af0), 1e-3);
                EXPECT_EQ(eph.iode, eph.iodc & 0xFF);
            }
        }
        double ion[8] = {}, utc[8] = {};
        if (id == 4 && decode_frame(buf.data(), nullptr, nullptr, ion, utc)) {
            ion_pages++;
            EXPECT_GT(ion[0], 0.0);
            EXPECT_LT(ion[0], 1e-7);
            EXPECT_EQ(utc[4], 18.0);  // leap seconds since 2017
        }
    }
    // The orbit checks above run only for decoded sets; these minimum counts keep the test from
    // passing on nothing.
    EXPECT_GT(words, 100);        // about half of the GPS frames are L1 C/A
    EXPECT_EQ(parity_ok, words);  // every real word passes the library's parity check
    EXPECT_GE(decoded, 4);
    std::printf("GPS: %d words, %d ephemerides, %d ion/UTC pages\n", words, decoded, ion_pages);
}

TEST(NavCapture, GlonassStringsPassTheHammingCheckAndDecode) {
    REQUIRE_SHARED_DATA(kCapture);
    int strings = 0, accepted = 0, decoded = 0, time_strings = 0;
    std::map<int, std::vector<uint8_t>> store;  // slot -> strings 1 to 5
    for (const auto &s : read_subframes(kCapture)) {
        if (s.gnss != 6 || s.words.size() < 3) continue;
        uint8_t str[16] = {};
        // The most significant byte of each word comes first. At most four words fit the 16-byte
        // string, and the three demanded above hold its 85 bits.
        for (size_t w = 0; w < s.words.size() && w < 4; w++)
            for (int k = 0; k < 4; k++) str[4 * w + k] = static_cast<uint8_t>(s.words[w] >> (24 - 8 * k));
        strings++;
        if (!test_glostr(str)) continue;
        accepted++;
        int m = getbitu(str, 1, 4);
        // Strings 6 to 15 carry almanac data; they count as accepted but have no place in the
        // five-string buffer.
        if (m < 1 || m > 5) continue;
        auto &buf = store[s.sv];
        buf.resize(50);
        // Ten bytes are enough: the 77 data bits come first and the eight check bits last.
        std::copy(str, str + 10, buf.begin() + 10 * (m - 1));
        if (m == 5) {
            // time-scale corrections of a few nanoseconds to microseconds, either sign
            double utc[8] = {};
            ASSERT_EQ(decode_glostr(buf.data(), nullptr, utc), 1);
            EXPECT_LT(std::fabs(utc[0]), 1e-6) << utc[0];
            EXPECT_LT(std::fabs(utc[1]), 1e-5) << utc[1];
            time_strings++;
        }
        if (m == 4) {
            geph_t g{};
            // The decoder gets an approximate reception time in tof, from which the day of the
            // message's time of day can be settled.
            g.tof = felmar::gpst2time(2414, 300000.0);
            if (decode_glostr(buf.data(), &g, nullptr)) {
                decoded++;
                double r = std::sqrt(g.pos[0] * g.pos[0] + g.pos[1] * g.pos[1] + g.pos[2] * g.pos[2]);
                EXPECT_NEAR(r, 25.5e6, 0.2e6) << s.sv;  // GLONASS orbit radius
                EXPECT_LT(std::fabs(g.taun), 1e-3);
            }
        }
    }
    EXPECT_GT(strings, 20);
    EXPECT_EQ(accepted, strings);
    EXPECT_GE(decoded, 1);
    EXPECT_GE(time_strings, 1);
    std::printf("GLONASS: %d strings, %d accepted, %d ephemerides, %d time strings\n", strings, accepted, decoded,
                time_strings);
}

TEST(NavCapture, BdsD1SubframesGiveBdsOrbits) {
    REQUIRE_SHARED_DATA(kCapture);
    std::map<int, std::vector<uint8_t>> store;
    int subframes = 0, decoded = 0;
    for (const auto &s : read_subframes(kCapture)) {
        if (s.gnss != 3 || s.words.size() != 10 || s.sv <= 5) continue;  // D1 satellites
        subframes++;
        std::vector<uint8_t> sf(38, 0);
        // Each word holds 30 bits, first bit at position 29, and the decoder wants them without
        // gaps. Word 1, bit 0 becomes bit 30: byte 3, mask 0x80 >> 6 = 0x02. The 300 bits take
        // 37.5 bytes, hence 38.
        for (int w = 0; w < 10; w++)
            for (int k = 0; k < 30; k++)
                if ((s.words[static_cast<size_t>(w)] >> (29 - k)) & 1u) {
                    int bit = 30 * w + k;
                    sf[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(0x80 >> (bit % 8));
                }
        int frn = getbitu(sf.data(), 15, 3);
        if (frn < 1 || frn > 5) continue;
        auto &buf = store[s.sv];
        buf.resize(190);
        std::copy(sf.begin(), sf.end(), buf.begin() + 38 * (frn - 1));
        if (frn == 3) {
            eph_t eph{};
            if (decode_bds_d1(buf.data(), &eph, nullptr, nullptr)) {
                decoded++;
                SCOPED_TRACE(s.sv);
                double a = std::sqrt(eph.A);
                // These are square roots of the semi-major axis, about 27906 km and 42164 km.
                EXPECT_TRUE(std::fabs(a - 5282.6) < 10 || std::fabs(a - 6493.4) < 10) << a;  // MEO or IGSO
                EXPECT_LT(eph.e, 0.03);
                EXPECT_NEAR(eph.i0, 55.0 * M_PI / 180.0, 0.1);
                EXPECT_LE(std::fabs(felmar::timediff(eph.toe, eph.ttr)), 7200.0);
                EXPECT_NEAR(eph.week, 2414 - 1356, 1);
            }
        }
    }
    std::printf("BDS D1: %d subframes, %d ephemerides\n", subframes, decoded);
    // A capture without D1 subframes is accepted; once there are some, at least one ephemeris must
    // come out.
    if (subframes > 0) {
        EXPECT_GE(decoded, 1);
    }
}

TEST(NavCapture, GalileoInavWordsGiveGalileoOrbits) {
    REQUIRE_SHARED_DATA(kCapture);
    // One satellite can send I/NAV on two signals, each with its own order of words, so the signal
    // is part of the key and the two streams never mix.
    std::map<std::pair<int, int>, std::vector<uint8_t>> store;  // (signal, SVID) -> word types 0 to 6
    int pages = 0, decoded = 0, utc_words = 0;
    for (const auto &s : read_subframes(kCapture)) {
        if (s.gnss != 2 || s.words.size() != 8) continue;
        uint8_t half[32] = {};
        for (int w = 0; w < 8; w++)
            for (int k = 0; k < 4; k++)
                half[4 * w + k] = static_cast<uint8_t>(s.words[static_cast<size_t>(w)] >> (24 - 8 * k));
        // even half first; its 112 data bits and the odd half's 16 make the word
        if (getbitu(half, 0, 1) != 0 || getbitu(half, 128, 1) != 1 || getbitu(half, 1, 1) != 0) continue;
        pages++;
        uint8_t word[16] = {};
        // Each half fills 128 bits and starts with an even/odd flag and a page type flag, so the
        // data begin at bit 2 and at bit 130.
        for (int k = 0; k < 112; k++)
            if (getbitu(half, 2 + k, 1)) word[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
        // The odd half's 16 bits finish the word: its first one becomes bit 112, the top bit of
        // word[14].
        for (int k = 0; k < 16; k++)
            if (getbitu(half, 130 + k, 1)) word[(112 + k) / 8] |= static_cast<uint8_t>(0x80 >> ((112 + k) % 8));
        int type = getbitu(word, 0, 6);
        if (type > 6) continue;
        auto &buf = store[{s.sig, s.sv}];
        buf.resize(112);
        std::copy(word, word + 16, buf.begin() + 16 * type);
        // Word 5 brings the ionosphere, group delays, health and time that complete the orbit
        // words 1 to 4, so the attempt is made when it arrives.
        if (type == 5) {
            eph_t eph{};
            double ion[4] = {};
            if (decode_gal_inav(buf.data(), &eph, ion, nullptr)) {
                decoded++;
                SCOPED_TRACE(s.sv);
                EXPECT_EQ(eph.sat, satno(SYS_GAL, s.sv));
                EXPECT_NEAR(std::sqrt(eph.A), 5440.6, 2.0);  // Galileo orbit radius
                EXPECT_LT(eph.e, 0.03);
                EXPECT_NEAR(eph.i0, 56.0 * M_PI / 180.0, 0.05);
                EXPECT_EQ(eph.week, 2414);  // GST week + 1024 is the GPS week
                EXPECT_LE(std::fabs(felmar::timediff(eph.toe, eph.ttr)), 4 * 3600.0);
                EXPECT_GT(ion[0], 0.0);  // ai0 of the solar flux
                EXPECT_LT(ion[0], 512.0);
            }
        }
        if (type == 6) {
            double utc[8] = {};
            // UTC is asked for alone, and success is demanded even if words 1 to 5 of this
            // satellite have not come in yet.
            ASSERT_EQ(decode_gal_inav(buf.data(), nullptr, nullptr, utc), 1);
            EXPECT_EQ(utc[4], 18.0);  // leap seconds
            EXPECT_LT(std::fabs(utc[0]), 1e-6);
            utc_words++;
        }
    }
    EXPECT_GT(pages, 100);
    EXPECT_GE(decoded, 4);
    std::printf("Galileo I/NAV: %d words, %d ephemerides, %d UTC words\n", pages, decoded, utc_words);
}
