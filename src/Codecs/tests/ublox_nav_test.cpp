// UBX navigation data: GPS LNAV subframes (RXM-SFRBX, TRK-SFRBX, RXM-SFRB),
// Galileo I/NAV pages, BDS D1 subframes and D2 pages, GLONASS strings, SBAS
// messages, and the completion of broadcast 8-bit weeks.
#include <gtest/gtest.h>

#include <cmath>

#include "Codecs/Raw.h"
#include "Config/Utils/GnssTime.h"
#include "receiver_fixture_support.h"

using namespace felmar;
using rxfix::Bytes;

namespace {

// GPS week shared by the fixtures. Where a test feeds NAV-TIMEGPS with this week, decoded messages
// are dated from it, and the GPS ephemeris test expects it as the full week number.
constexpr int kWeek = 2305;

int G(int prn) { return satno(SYS_GPS, prn); }
// An empty result and a status of 0 both come out as 0, so use this where the two need not be told
// apart.
int last(const std::vector<int> &r) { return r.empty() ? 0 : r.back(); }

// Wraps subframes 1 to 3 in transmission order for PRN 5. The same navigation words go into either
// message type, so both decoding paths can be held to the same expectations.
std::vector<Bytes> gps_set(const navfix::GpsEph &e, bool trk = false) {
    auto f = [&](const Bytes &sf) {
        return trk ? rxfix::ubx_trksfrbx(0, 5, 0, rxfix::gps_words(sf)) : rxfix::ubx_sfrbx(0, 5, 0, rxfix::gps_words(sf));
    };
    return {f(navfix::gps_sf1(e)), f(navfix::gps_sf2(e)), f(navfix::gps_sf3(e))};
}

// Gives one status per frame, so the position of a non-zero entry shows which frame completed
// something. A frame that yields nothing becomes 0, and if a frame yields several statuses the
// last one counts.
std::vector<int> feed_all(navfix::Raw &r, const std::vector<Bytes> &frames) {
    std::vector<int> out;
    for (const auto &f : frames) {
        auto got = r.feed(f);
        out.push_back(got.empty() ? 0 : got.back());
    }
    return out;
}

// Changes payload bits and then frames the payload again. The payload starts after 6 bytes (two
// sync, class, id, two length) and ends before the 2 checksum bytes. Building a new frame renews
// the outer checksum, so a refusal comes from the check inside the navigation data.
Bytes flip(Bytes f, size_t payload_byte, uint8_t mask) {
    Bytes payload(f.begin() + 6, f.end() - 2);
    payload[payload_byte] ^= mask;
    return rxfix::ubx_frame(f[2], f[3], payload);
}

}  // namespace

TEST(UbxNav, GpsSubframesGiveAnEphemerisOnceUnlessAllAreAsked) {
    navfix::GpsEph e;
    // The ephemeris is declared outside this loop, so the second pass starts with the issue number
    // left by the first, but with a fresh decoder.
    for (bool trk : {false, true}) {
        SCOPED_TRACE(trk ? "TRK-SFRBX" : "RXM-SFRBX");
        navfix::Raw r(RAW_UBX);
        // Status 2 reports a complete ephemeris, here on the third subframe. Subframes 1 and 2 are
        // stored and report nothing.
        EXPECT_EQ(feed_all(r, gps_set(e, trk)), (std::vector<int>{0, 0, 2}));
        EXPECT_EQ(r->eph_sat, G(5));
        const eph_t &s = r->nav.eph[G(5) - 1];
        EXPECT_EQ(s.sat, G(5));
        EXPECT_EQ(s.iode, e.iode);
        EXPECT_EQ(s.week, kWeek);
        EXPECT_NEAR(std::sqrt(s.A), e.sqrtA, 1e-6);
        EXPECT_EQ(feed_all(r, gps_set(e, trk)), (std::vector<int>{0, 0, 0}));  // unchanged
        // Whatever the current value, this picks a different one: 0x55 becomes 0x56, anything else
        // becomes 0x55. The new issue is what makes the decoder report the set again.
        e.iode = e.iode == 0x55 ? 0x56 : 0x55;
        // The low 8 bits of IODC must equal the IODE in subframes 2 and 3, otherwise the three
        // would not belong to one data set.
        e.iodc = 0x100 | e.iode;
        EXPECT_EQ(feed_all(r, gps_set(e, trk)), (std::vector<int>{0, 0, 2}));
    }
    navfix::Raw all(RAW_UBX, 1710324000, "-EPHALL");
    // With this option the identical second set is reported too, in contrast to the unchanged case
    // above.
    EXPECT_EQ(feed_all(all, gps_set(e)), (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(feed_all(all, gps_set(e)), (std::vector<int>{0, 0, 2}));

    // CNAV (preamble 0x8B in the top byte of the first word) is left alone
    navfix::Raw c(RAW_UBX);
    std::vector<uint32_t> w = rxfix::gps_words(navfix::gps_sf1(e));
    w[0] = 0x8B000000u | (w[0] & 0xFFFFFF);
    EXPECT_EQ(c.feed(rxfix::ubx_sfrbx(0, 5, 0, w)), std::vector<int>{});
    // The buffer holds 30 bytes per subframe, so these 150 bytes are the slots of subframes 1 to
    // 5. All must still be zero, which shows that the message was skipped before anything was
    // stored.
    for (int i = 0; i < 150; i++) ASSERT_EQ(c->subframes[G(5) - 1][i], 0) << i;
    // a subframe id outside 1-5 and a cut message are refused
    w = rxfix::gps_words(navfix::gps_subframe(6, 100));
    EXPECT_EQ(c.feed(rxfix::ubx_sfrbx(0, 5, 0, w)), std::vector<int>{-1});
    w.resize(9);
    EXPECT_EQ(c.feed(rxfix::ubx_sfrbx(0, 5, 0, w)), std::vector<int>{-1});
}

TEST(UbxNav, GpsIonosphereAndUtcWithCompletedWeeks) {
    // message time in week 2190: broadcast weeks 142 and 137 become 2190 and 2185
    navfix::Raw r(RAW_UBX);
    r.feed(rxfix::ubx_navtimegps(2190, 100000000, 0, 3));
    navfix::GpsIonUtc u;
    // Broadcast weeks are the full week modulo 256: 2190 - 8 * 256 = 142 and 2185 - 8 * 256 = 137.
    u.wnt = 142, u.wnlsf = 137;
    ASSERT_EQ(r.feed(rxfix::ubx_sfrbx(0, 5, 0, rxfix::gps_words(navfix::gps_page18(4, 1, u, 200)))),
              std::vector<int>{9});
    EXPECT_EQ(r->nav.utc_gps[3], 2190);
    EXPECT_EQ(r->nav.utc_gps[5], 2185);
    EXPECT_EQ(r->nav.utc_gps[4], 18);
    EXPECT_NEAR(r->nav.ion_gps[0], u.ion[0], 1e-12);
    // Subframe 4 occupies bytes (4 - 1) * 30 = 90 up to 119. They must be zero again after the
    // page has been decoded.
    for (int i = 90; i < 120; i++) ASSERT_EQ(r->subframes[G(5) - 1][i], 0) << "subframe 4 slot kept";
    // another subframe-4 page carries no parameters
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(0, 5, 0, rxfix::gps_words(navfix::gps_subframe(4, 210)))),
              std::vector<int>{});

    // Each expected week has the broadcast value as its remainder modulo 256 and lies nearest the
    // current week. In week 2303, a broadcast 0 could be 2048 or 2304, and 2304 is one week away.
    // In week 2048, a broadcast 200 could be 2248 or 1992, and 1992 is closer (56 weeks against
    // 200).
    struct Week {
        int week;
        double wnt, wnlsf, want_t, want_lsf;
    } weeks[] = {{2190, 142, 137, 2190, 2185}, {2303, 0, 0, 2304, 2304}, {2303, 255, 250, 2303, 2298},
                 {2048, 200, 10, 1992, 2058}};
    for (const auto &w : weeks) {
        // Entries 3 and 5 are the two weeks to complete, and they are rewritten in place.
        double utc[8] = {0, 0, 0, w.wnt, 18, w.wnlsf, 7, 18};
        adj_utcweek(gpst2time(w.week, 1000.0), utc);
        EXPECT_EQ(utc[3], w.want_t) << w.week << "/" << w.wnt;
        EXPECT_EQ(utc[5], w.want_lsf) << w.week << "/" << w.wnlsf;
    }
}

TEST(UbxNav, OlderSubframeMessage) {
    navfix::GpsEph e;
    navfix::Raw r(RAW_UBX);
    std::vector<Bytes> frames;
    for (const Bytes &sf : {navfix::gps_sf1(e), navfix::gps_sf2(e), navfix::gps_sf3(e)})
        frames.push_back(rxfix::ubx_sfrb(5, rxfix::gps_words24(sf)));
    EXPECT_EQ(feed_all(r, frames), (std::vector<int>{0, 0, 2}));
    EXPECT_NEAR(std::sqrt(r->nav.eph[G(5) - 1].A), e.sqrtA, 1e-6);
    std::vector<uint32_t> w = rxfix::gps_words24(navfix::gps_sf1(e));
    // The same ten words under PRN 120 are taken as an SBAS message, status 3, so the satellite
    // number decides the decoding. The next two checks use numbers just outside the SBAS range.
    EXPECT_EQ(r.feed(rxfix::ubx_sfrb(120, w)), std::vector<int>{3});
    EXPECT_EQ(r.feed(rxfix::ubx_sfrb(119, w)), std::vector<int>{-1});
    EXPECT_EQ(r.feed(rxfix::ubx_sfrb(159, w)), std::vector<int>{-1});
    w.pop_back();  // a frame without its last word
    EXPECT_EQ(r.feed(rxfix::ubx_sfrb(5, w)), std::vector<int>{-1});
}

TEST(UbxNav, GlonassStringsFrameChangeAndIdentifiers) {
    navfix::GloEph g;  // slot 7
    auto s = navfix::glo_strings(g);
    int sat = satno(SYS_GLO, 7);
    // String numbers start at 1 and the vector at 0. The frame value marks which strings were sent
    // together.
    auto str = [&](int m, int frame) { return rxfix::ubx_sfrbx(6, 7, 9, rxfix::glo_words(s[m - 1], frame)); };
    navfix::Raw r(RAW_UBX);
    // GLONASS strings give a time of day but no GPS week, so the receiver time has to arrive
    // first.
    r.feed(rxfix::ubx_navtimegps(kWeek, 345600000, 0, 3));
    EXPECT_EQ(feed_all(r, {str(1, 0x1234), str(2, 0x1234), str(3, 0x1234), str(4, 0x1234)}),
              (std::vector<int>{0, 0, 0, 2}));
    const geph_t &e = r->nav.geph[6];
    EXPECT_EQ(e.sat, sat);
    EXPECT_EQ(e.channel, 2);  // freqId 9 - 7
    // Positions are broadcast in steps of 2^-11 km, about 0.49 m, so an exact match cannot be
    // expected.
    EXPECT_NEAR(e.pos[0], g.pos[0], 1.0);
    EXPECT_EQ(r->eph_sat, sat);
    EXPECT_EQ(r.feed(str(4, 0x1234)), std::vector<int>{});  // same IODE
    EXPECT_EQ(r.feed(str(5, 0x1234)), std::vector<int>{9});
    EXPECT_NEAR(r->nav.utc_glo[0], g.tauc, 1e-9);

    // before any receiver time the strings cannot be dated: no ephemeris
    navfix::Raw early(RAW_UBX);
    EXPECT_EQ(feed_all(early, {str(1, 0x1234), str(2, 0x1234), str(3, 0x1234), str(4, 0x1234)}),
              (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(early->nav.geph[6].iode, -1);

    // strings 1-3 of one frame and 4 of the next: the new frame clears 1-4
    navfix::Raw f(RAW_UBX);
    f.feed(rxfix::ubx_navtimegps(kWeek, 345600000, 0, 3));
    EXPECT_EQ(feed_all(f, {str(1, 0x1111), str(2, 0x1111), str(3, 0x1111), str(4, 0x2222)}),
              (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(f->nav.geph[6].iode, -1);

    // a broken Hamming check, an unknown slot, a cut message
    auto bad = rxfix::glo_words(s[0], 1);
    bad[1] ^= 0x00010000u;
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(6, 7, 9, bad)), std::vector<int>{-1});
    auto w = rxfix::glo_words(s[0], 1);
    // Slot 255 stands for a satellite whose slot is not yet known. RXM-SFRBX skips it without a
    // status, whereas TRK-SFRBX returns an error.
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(6, 255, 9, w)), std::vector<int>{});
    EXPECT_EQ(r.feed(rxfix::ubx_trksfrbx(6, 255, 9, w)), std::vector<int>{-1});
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(6, 28, 9, w)), std::vector<int>{-1});
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(5, 3, 0, w)), std::vector<int>{-1});  // QZSS
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(4, 3, 0, w)), std::vector<int>{-1});  // no system
    w.pop_back();
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(6, 7, 9, w)), std::vector<int>{-1});
}

TEST(UbxNav, GalileoPagesCrcAlertAndOrder) {
    navfix::GalEph g;  // E11
    Bytes inav = navfix::gal_inav(g);
    auto page = [&](int type) { return rxfix::ubx_sfrbx(2, 11, 0, rxfix::gal_words(inav, type)); };
    navfix::Raw r(RAW_UBX);
    r.feed(rxfix::ubx_navtimegps(kWeek, 345600000, 0, 3));
    // Type 5 comes last on purpose: its arrival triggers the ephemeris, and type 6 must already be
    // stored by then.
    EXPECT_EQ(feed_all(r, {page(0), page(1), page(2), page(3), page(4), page(6), page(5)}),
              (std::vector<int>{0, 0, 0, 0, 0, 0, 2}));
    int sat = satno(SYS_GAL, 11);
    const eph_t &e = r->nav.eph[sat - 1];
    EXPECT_EQ(e.sat, sat);
    EXPECT_EQ(e.iode, g.iod);
    EXPECT_EQ(e.code_flags & 1, 1);
    EXPECT_NEAR(std::sqrt(e.A), g.sqrtA, 1e-6);
    EXPECT_NE(r->nav.ion_gal[0], 0.0);
    EXPECT_EQ(r.feed(page(5)), std::vector<int>{});  // unchanged

    // word type 5 before type 6 has been seen
    navfix::Raw early(RAW_UBX);
    EXPECT_EQ(feed_all(early, {page(0), page(1), page(2), page(3), page(4), page(5)}),
              (std::vector<int>{0, 0, 0, 0, 0, 0}));

    // Eight words laid out as big-endian bytes let bits be addressed from the most significant
    // end. The even half starts at bit 0 and the odd half at bit 128. In each half the first bit
    // is the even/odd flag and the second marks an alert page.
    auto words = rxfix::gal_words(inav, 1);
    Bytes halves;
    for (uint32_t w : words) rxfix::be32(halves, w);
    auto with_bits = [&](int pos, int v) {
        Bytes h = halves;
        navfix::put(h, pos, 1, v);
        return rxfix::ubx_sfrbx(2, 11, 0, rxfix::gal_page(h));  // CRC made good again
    };
    struct Case {
        const char *name;
        Bytes frame;
        int want;
    } cases[] = {
        {"even/odd swapped", [&] {
             // Each half now claims to be the other one. The CRC is computed after the change, so
             // the order of the halves is what gets refused.
             Bytes h = halves;
             navfix::put(h, 0, 1, 1);
             navfix::put(h, 128, 1, 0);
             return rxfix::ubx_sfrbx(2, 11, 0, rxfix::gal_page(h));
         }(), -1},
        {"alert page (even half)", with_bits(1, 1), 0},
        {"alert page (odd half)", with_bits(129, 1), 0},
        {"one data bit flipped", flip(page(1), 9, 0x01), -1},
        {"seven words", [&] {
             auto w = words;
             w.pop_back();
             return rxfix::ubx_sfrbx(2, 11, 0, w);
         }(), -1},
    };
    // Alert pages expect 0 because they are passed over, while damaged or misordered pages are
    // errors.
    for (const auto &c : cases) EXPECT_EQ(last(r.feed(c.frame)), c.want) << c.name;
}

TEST(UbxNav, BdsD1SubframesAndGeoPages) {
    navfix::BdsEph b;
    Bytes d1 = navfix::bds_d1(b), d2 = navfix::bds_d2(b);
    // PRNs 6 and 58 are the ends of the range that sends D1 subframes. Their neighbours 5 and 59,
    // used in the next loop, are geostationary and send D2 pages.
    for (int prn : {6, 58}) {
        SCOPED_TRACE(prn);
        navfix::Raw r(RAW_UBX);
        auto sf = [&](int k) { return rxfix::ubx_sfrbx(3, prn, 0, rxfix::bds_words(d1, k)); };
        EXPECT_EQ(feed_all(r, {sf(0), sf(1), sf(2)}), (std::vector<int>{0, 0, 2}));
        int sat = satno(SYS_BDS, prn);
        EXPECT_EQ(r->eph_sat, sat);
        EXPECT_NEAR(std::sqrt(r->nav.eph[sat - 1].A), b.sqrtA, 1e-6);
        EXPECT_EQ(r.feed(sf(2)), std::vector<int>{});  // same toe
        EXPECT_EQ(r.feed(sf(4)), std::vector<int>{9});  // subframe 5 page 10: UTC
        EXPECT_NE(r->nav.utc_bds[4], 0.0);
    }
    for (int prn : {5, 59}) {
        SCOPED_TRACE(prn);
        navfix::Raw r(RAW_UBX);
        std::vector<Bytes> pages;
        for (int k = 0; k < 10; k++) pages.push_back(rxfix::ubx_sfrbx(3, prn, 0, rxfix::bds_words(d2, k)));
        // Nine pages report nothing and the tenth completes the ephemeris.
        std::vector<int> want(10, 0);
        want[9] = 2;
        EXPECT_EQ(feed_all(r, pages), want);
        int sat = satno(SYS_BDS, prn);
        EXPECT_NEAR(std::sqrt(r->nav.eph[sat - 1].A), b.sqrtA, 1e-6);
        // page 102 of subframe 5 goes to the eleventh slot, past ten pages
        EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(3, prn, 0, rxfix::bds_words(d2, 10))), std::vector<int>{9});
        EXPECT_NE(r->nav.utc_bds[4], 0.0);
        // The page number is the 4-bit field at bit 42, valid from 1 to 10. These values sit just
        // outside it and are skipped without an error. Taken at face value, 11 would fall on the
        // eleventh slot, which belongs to page 102.
        for (int page : {0, 11}) {
            Bytes p = d2;
            navfix::put(p, 42, 4, page);
            EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(3, prn, 0, rxfix::bds_words(p, 0))), std::vector<int>{}) << page;
        }
    }
    navfix::Raw r(RAW_UBX);
    Bytes bad = d1;
    navfix::put(bad, 15, 3, 7);  // subframe id 7
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(3, 6, 0, rxfix::bds_words(bad, 0))), std::vector<int>{-1});
}

TEST(UbxNav, SbasMessageRecord) {
    navfix::Raw r(RAW_UBX);
    r.feed(rxfix::ubx_navtimegps(kWeek, 100500, 0, 3));  // tow 100.5 s
    std::vector<uint32_t> w;
    // Word k has top byte 0x53 + k and the other three bytes equal to k, so each byte shows its
    // source: word 1 is 0x54010101 and word 6 is 0x59060606.
    for (uint32_t k = 0; k < 8; k++) w.push_back(0x53000000u + 0x01010101u * k);
    w[7] = 0xFFFFFFFFu;
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(1, 133, 0, w)), std::vector<int>{3});
    EXPECT_EQ(r->sbas_msg.week, kWeek);
    // The record is dated one second before the receiver time and cut to whole seconds: 100.5 - 1
    // = 99.5, stored as 99.
    EXPECT_EQ(r->sbas_msg.tow, 99);
    EXPECT_EQ(r->sbas_msg.prn, 133);
    EXPECT_EQ(r->sbas_msg.msg[0], 0x53);
    EXPECT_EQ(r->sbas_msg.msg[4], 0x54);
    EXPECT_EQ(r->sbas_msg.msg[24], 0x59);
    EXPECT_EQ(r->sbas_msg.msg[27], 0x06);
    // An SBAS message without its CRC has 226 bits, which is 28 full bytes and 2 bits. The last
    // word is all ones, so 0xC0 proves that the six bits after them are masked off.
    EXPECT_EQ(r->sbas_msg.msg[28], 0xC0);
    EXPECT_EQ(r.feed(rxfix::ubx_trksfrbx(1, 133, 0, w)), std::vector<int>{3});
    w.pop_back();
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(1, 133, 0, w)), std::vector<int>{-1});
    EXPECT_EQ(r.feed(rxfix::ubx_sfrbx(1, 119, 0, w)), std::vector<int>{-1});
}
