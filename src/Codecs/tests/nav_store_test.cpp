// The navigation text dump and its reader, the sorts with de-duplication of
// the observation and navigation stores, and their release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Codecs/NavStore.h"
#include "test_services.h"

using namespace felmar;

namespace {

// Both tables come from calloc, so an unset slot reads as satellite 0 with transmission time 0,
// which the tests use to tell empty slots from stored ones. The caller owns the tables and
// releases them with freenav.
nav_t new_nav() {
    nav_t nav{};
    nav.n = MAXSAT;
    nav.ng = NGEPH_RTCM;
    nav.eph = static_cast<eph_t*>(std::calloc(nav.n, sizeof(eph_t)));
    nav.geph = static_cast<geph_t*>(std::calloc(nav.ng, sizeof(geph_t)));
    return nav;
}

gtime_t at(int64_t s, double frac = 0.0) {
    gtime_t t;
    t.time = s;
    t.sec = frac;
    return t;
}

// One GPS, one Galileo and one GLONASS record go out through savenav and come back through readnav
// into a second, empty store. The values carry many digits and both signs, so lost precision or a
// dropped sign would show.
TEST(NavStore, SavedNavigationReadsBackEverySetRecord) {
    testsupport::TempDir dir;
    nav_t nav = new_nav();
    const int g05 = satno(SYS_GPS, 5), e11 = satno(SYS_GAL, 11), r05 = satno(SYS_GLO, 5);
    // An ephemeris lives at its satellite number less one.
    eph_t& e = nav.eph[g05 - 1];
    e.sat = g05;
    e.iode = 45;
    e.iodc = 301;
    e.ura_index = 2;
    e.health = 0;
    e.toe = at(1700000000);
    e.toc = at(1700000000);
    e.ttr = at(1699995000, 0.75);  // the fraction is not kept
    e.A = 26560123.4567891234;
    e.e = 0.0123456789012345;
    e.i0 = 0.961234567890123;
    e.M0 = -2.345678901234567;
    e.crs = -1.23456789012345e-3;
    e.af0 = -1.234567890123456e-5;
    e.af1 = 3.4e-12;
    e.tgd[0] = -1.1641532182693e-8;
    e.toe_sow = 345600.0;
    e.fit = 4.0;
    e.code_flags = 1;
    e.l2p_flag = 0;
    eph_t& f = nav.eph[e11 - 1];
    // Copying the GPS record whole leaves satellite and issue as the two differences, so a mix-up
    // of the slots shows in iode: 77 against 45.
    f = e;
    f.sat = e11;
    f.iode = 77;
    geph_t& g = nav.geph[4];
    g.sat = r05;
    g.iode = 12;
    g.channel = 1;
    g.age = 3;
    g.toe = at(1700001800);
    g.tof = at(1700001700);
    g.pos[0] = 1.2345678901234e7;
    g.vel[2] = -3.123456789e3;
    g.acc[1] = 9.313225746154785e-10;
    g.taun = 1.234e-5;
    g.gamn = -9.094947017729282e-13;
    for (int k = 0; k < 8; k++) nav.ion_gps[k] = (k + 1) * 1.1e-8;
    const double utc[5] = {-9.313225746154785e-10, -8.881784197001252e-16, 405504.0, 2282.0, 18.0};
    for (int k = 0; k < 5; k++) nav.utc_gps[k] = utc[k];
    const std::string path = dir.str() + "/nav.txt";
    ASSERT_EQ(savenav(path.c_str(), &nav), 1);
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // rfind gives the last line break, so the position after it starts the last line. A break at
    // the very end of the file would make the two positions differ.
    EXPECT_EQ(text.find("IONUTC,"), text.rfind('\n') + 1) << "the ionosphere line ends the file";
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text.substr(text.size() - 3), ",18") << "the leap seconds close the file as a whole number";

    nav_t back = new_nav();
    // The file stops at the fifth UTC term, so nothing in it can overwrite the eighth. The planted
    // 99 can go away by a reset alone.
    back.utc_gps[7] = 99.0;  // cleared by the reader
    ASSERT_EQ(readnav(path.c_str(), &back), 1);
    const eph_t& b = back.eph[g05 - 1];
    EXPECT_EQ(b.sat, g05);
    EXPECT_EQ(b.iode, 45);
    EXPECT_EQ(b.iodc, 301);
    EXPECT_EQ(b.ttr.time, 1699995000);
    EXPECT_EQ(b.ttr.sec, 0.0);
    // The tolerance scales with the value: for A, about 2.66e7 m, it is 2.7e-7 m, so roughly 14
    // significant digits have to survive the text form.
    for (auto [got, want] : {std::pair{b.A, e.A}, {b.e, e.e}, {b.i0, e.i0}, {b.M0, e.M0}, {b.crs, e.crs},
                             {b.af0, e.af0}, {b.af1, e.af1}, {b.tgd[0], e.tgd[0]}})
        EXPECT_NEAR(got, want, std::fabs(want) * 1e-14);
    EXPECT_EQ(b.code_flags, 1);
    EXPECT_EQ(back.eph[e11 - 1].iode, 77);
    const geph_t& h = back.geph[4];
    EXPECT_EQ(h.sat, r05) << "slot 5 lands in GLONASS slot 5";
    EXPECT_EQ(h.channel, 1);
    EXPECT_EQ(h.tof.time, 1700001700);
    EXPECT_NEAR(h.gamn, g.gamn, 1e-26);
    EXPECT_NEAR(h.acc[1], g.acc[1], 1e-23);
    EXPECT_NEAR(back.ion_gps[7], 8.8e-8, 1e-21);
    EXPECT_EQ(back.utc_gps[2], 405504.0);
    EXPECT_EQ(back.utc_gps[4], 18.0);
    EXPECT_NEAR(back.utc_gps[0], utc[0], 1e-24);
    EXPECT_EQ(back.utc_gps[7], 0.0);
    // Two records were filled before saving, so a third transmission time would mean that an empty
    // slot was written or misread.
    int set = 0;
    for (int i = 0; i < back.n; i++) set += back.eph[i].ttr.time != 0;
    EXPECT_EQ(set, 2);
    freenav(&nav, 0xff);
    freenav(&back, 0xff);
}

TEST(NavStore, ReaderSkipsWhatItCannotPlace) {
    testsupport::TempDir dir;
    const std::string path = dir.str() + "/nav.txt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // readnav opens the path. The sound G08 line comes last to show that reading goes on after the
    // bad lines, the 5000-character one included.
    std::ofstream(path) << "no comma here\n"
                           "X99,1,2,3\n"
                           "G07,1,2\n"  // cut: nothing stored
                           "R30,1,1,0,0,0,1700000000,1700000000,1,2,3,4,5,6,7,8,9,10,11,12\n"  // beyond the slots
                        << std::string(5000, 'G') << "\n"
                        << "G08,1,2,3,0,1700000000,1700000000,1700000000,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,"
                           "18,19,20,21,1,0\n";
    nav_t nav = new_nav();
    ASSERT_EQ(readnav(path.c_str(), &nav), 1);
    EXPECT_EQ(nav.eph[satno(SYS_GPS, 7) - 1].sat, 0);
    // The reals of the G08 line count up from 1, so a stored value tells its own position in the
    // line.
    EXPECT_EQ(nav.eph[satno(SYS_GPS, 8) - 1].toe_sow, 16.0);  // the 16th real
    // A file that cannot be opened gives 0, for reading and for writing.
    EXPECT_EQ(readnav((dir.str() + "/none.txt").c_str(), &nav), 0);
    EXPECT_EQ(savenav((dir.str() + "/no/such/dir/nav.txt").c_str(), &nav), 0);
    // These two mask bits cover both tables: the pointer is cleared and the counts drop to 0.
    freenav(&nav, 1 | 2);
    EXPECT_EQ(nav.eph, nullptr);
    EXPECT_EQ(nav.n, 0);
    EXPECT_EQ(nav.ng, 0);
}

TEST(NavStore, UniqueEphemeridesInTimeOrder) {
    nav_t nav{};
    nav.n = 5;
    nav.eph = static_cast<eph_t*>(std::calloc(nav.n, sizeof(eph_t)));
    // Rows 0 and 2 are equal and merge. Satellite 2 has the latest toe, 400, but the earliest
    // transmission time, 50, and so comes first. The two rows sent at 100 are then ordered by toe,
    // 200 before 300.
    struct {
        int sat, iode;
        int64_t ttr, toe;
    } rows[] = {{3, 10, 200, 300}, {1, 10, 100, 300}, {3, 10, 200, 300}, {1, 11, 100, 200}, {2, 5, 50, 400}};
    for (int i = 0; i < 5; i++) {
        nav.eph[i].sat = rows[i].sat;
        nav.eph[i].iode = rows[i].iode;
        nav.eph[i].ttr = at(rows[i].ttr);
        nav.eph[i].toe = at(rows[i].toe);
    }
    nav.ng = 3;
    nav.geph = static_cast<geph_t*>(std::calloc(nav.ng, sizeof(geph_t)));
    // The frame times run 1000, 999, 998, yet the first two records merge, because tof does not
    // count as a difference. The third has another health value and stays.
    for (int i = 0; i < 3; i++) {
        nav.geph[i].sat = 40;
        nav.geph[i].tof = at(1000 - i);
        nav.geph[i].toe = at(900);
        nav.geph[i].health = i == 2 ? 1 : 0;
    }
    uniqnav(&nav);
    ASSERT_EQ(nav.n, 4);
    // transmission time, then time of ephemeris, then satellite
    EXPECT_EQ(nav.eph[0].sat, 2);
    EXPECT_EQ(nav.eph[1].iode, 11);
    EXPECT_EQ(nav.eph[2].iode, 10);
    EXPECT_EQ(nav.eph[3].sat, 3);
    EXPECT_EQ(nav.ng, 2) << "the same slot, time and health once";
    freenav(&nav, 0xff);
}

TEST(NavStore, SortedObservationsCountTheirEpochs) {
    obs_t obs{};
    obs.n = 6;
    obs.data = static_cast<obsd_t*>(std::calloc(obs.n, sizeof(obsd_t)));
    // Rows 0 and 2 are the exact repeat. Satellite 5 at 1000.01 must sort before satellite 7 at
    // 1000.00, because times this close count as equal and the satellite number decides.
    struct {
        int64_t t;
        double frac;
        int sat, rcv;
    } rows[] = {{1000, 0.01, 5, 1}, {1000, 0.0, 7, 1}, {1000, 0.01, 5, 1}, {1001, 0.0, 5, 1}, {1000, 0.0, 3, 2},
                {999, 0.5, 9, 1}};
    for (int i = 0; i < 6; i++) {
        obs.data[i].time = at(rows[i].t, rows[i].frac);
        obs.data[i].sat = static_cast<uint8_t>(rows[i].sat);
        obs.data[i].rcv = static_cast<uint8_t>(rows[i].rcv);
    }
    EXPECT_EQ(sortobs(&obs), 3) << "999.5, 1000.00-1000.01 (one epoch), 1001";
    ASSERT_EQ(obs.n, 5) << "the exact repeat dropped";
    EXPECT_EQ(obs.data[0].sat, 9);
    // within 0.025 s: receiver, then satellite
    EXPECT_EQ(obs.data[1].sat, 5);
    EXPECT_EQ(obs.data[2].sat, 7);
    EXPECT_EQ(obs.data[3].rcv, 2);
    freeobs(&obs);
    EXPECT_EQ(obs.data, nullptr);
    // After the release the store is empty, and sorting it reports no epochs.
    EXPECT_EQ(sortobs(&obs), 0);
}

}  // namespace
