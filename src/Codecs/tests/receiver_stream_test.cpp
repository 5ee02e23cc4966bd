// The u-blox and SkyTraq decoders behind the receiver-format stream decoders
// ("ublox", "skytraq" format words) and behind stream commands on a loopback
// TCP peer: observation packs and ephemerides.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Codecs/BinaryDecoders.h"
#include "Codecs/SsDirectOut.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/MjdTime.h"
#include "decoder_support.h"
#include "receiver_fixture_support.h"
#include "sanitizers.h"
#include "stream_support.h"
#include "test_services.h"

using namespace felmar;
using namespace std::chrono_literals;
using rxfix::Bytes;

namespace {

using dectest::Feed;

// Holds the time still inside GPS week 2305, the week of the synthetic epochs. The clock is
// declared before the scope built from its address; members are destroyed in reverse order, so the
// scope goes first.
class ReceiverStream : public ::testing::Test {
protected:
    void SetUp() override { dectest::ConfigureRun(); }
    void TearDown() override { drop_settings(); }
    ManualClock clock{1710324000};  // 2024-03-13, GPS week 2305
    ScopedClock scope{&clock};
};

// Compares through the library's own week conversion. Week 2305 with 345600 s, for instance, is
// four days into the week: MJD 44244 + 2305 * 7 + 4 = 60383 and second of day 0.
void ExpectEpoch(const ObsPack &p, int week, double tow) {
    int mjd;
    double sod;
    wksow2mjd(week, tow, &mjd, &sod);
    EXPECT_EQ(p.mjd, mjd);
    EXPECT_DOUBLE_EQ(p.sod, sod);
}

}  // namespace

TEST_F(ReceiverStream, UbloxEpochsBecomePacksAndSubframesEphemerides) {
    rxfix::RawxMeas l1, l2, e1, b1, b2, g20;
    // Every value differs from the L1 default, so a swap of the two signals shows up in the checks
    // below.
    l2.sig = 3, l2.pr = 2.1e7 + 4.0, l2.cp = 8.6e7, l2.dop = -962.0f;
    e1.gnss = 2, e1.sv = 11;
    b1.gnss = 3, b1.sv = 6, b2.gnss = 3, b2.sv = 6, b2.sig = 2, b2.pr = 2.1e7 + 7.0;
    g20.sv = 20;  // not configured
    Bytes epoch = rxfix::ubx_rawx(2305, 345600.0, {l1, l2, e1, b1, b2, g20});
    for (const char *word : {"ublox", "UBLOX"}) {
        SCOPED_TRACE(word);
        // A new decoder for each spelling, so that nothing decoded under the first word can
        // satisfy the checks of the second.
        BinaryObsDecoder d("ABCD", word);
        EXPECT_EQ(d.m_format(), RAW_UBX);
        ASSERT_EQ(Feed(d, epoch), std::vector<int>{SD_OBS});
        const ObsPack &p = d.m_getObsPack()->at("ABCD");
        ExpectEpoch(p, 2305, 345600.0);
        int g = dectest::SatIndex("G05"), e = dectest::SatIndex("E11"), c = dectest::SatIndex("C06");
        // Column 0 holds the first carrier phase and column 1 the second; the pseudoranges start
        // at column 4, so column 5 is the code belonging to the phase in column 1.
        EXPECT_STREQ(p.obstype[g][0], "L1C");
        EXPECT_STREQ(p.obstype[g][4], "C1C");
        EXPECT_STREQ(p.obstype[g][5], "C2L");
        EXPECT_DOUBLE_EQ(p.obs[g][0], l1.cp);
        EXPECT_DOUBLE_EQ(p.obs[g][1], l2.cp);
        EXPECT_DOUBLE_EQ(p.obs[g][5], l2.pr);
        EXPECT_DOUBLE_EQ(p.snr[g][0], 45.0);
        EXPECT_STREQ(p.obstype[e][4], "C1C");
        EXPECT_STREQ(p.obstype[c][4], "C2I");
        EXPECT_STREQ(p.obstype[c][5], "C7I");
        EXPECT_DOUBLE_EQ(p.obs[c][5], b2.pr);
    }

    // The subframes must share one decoder, since an ephemeris is put together from all three.
    // Over the three frames exactly one SD_EPH may come out.
    BinaryEphDecoder e("ublox");
    navfix::GpsEph ge;
    std::vector<int> got;
    for (const Bytes &sf : {navfix::gps_sf1(ge), navfix::gps_sf2(ge), navfix::gps_sf3(ge)})
        for (int r : Feed(e, rxfix::ubx_sfrbx(0, 5, 0, rxfix::gps_words(sf)))) got.push_back(r);
    ASSERT_EQ(got, std::vector<int>{SD_EPH});
    EXPECT_EQ(e.m_getType(), 'G');
    GPSEPH g = e.m_getGPSEph();
    EXPECT_STREQ(g.m_sat, "G05");
    EXPECT_EQ(g.m_iode, ge.iode);
    // The broadcast field has steps of 2^-19, about 1.9e-6, so rounding costs just under 1e-6.
    EXPECT_NEAR(g.m_sqrtA, ge.sqrtA, 1e-6);
}

TEST_F(ReceiverStream, SkytraqEpochsBecomePacksAndSubframesEphemerides) {
    rxfix::StqMeas g05, c06, r07;
    // Identifiers carry the system as an offset: 206 has to come out as C06 and 64 + 7 = 71 as
    // R07.
    c06.id = 206;
    r07.id = 64 + 7;
    // The week goes out modulo 1024, here 257, yet the pack must show 2305. Both messages carry
    // issue number 3, which ties the measurements to the epoch time sent before them.
    Bytes bytes = dectest::Cat({rxfix::stq_epoch(3, 2305 % 1024, 345600000), rxfix::stq_raw(3, {g05, c06, r07})});
    for (const char *word : {"skytraq", "SKYTRAQ"}) {
        SCOPED_TRACE(word);
        BinaryObsDecoder d("ABCD", word);
        EXPECT_EQ(d.m_format(), RAW_STQ);
        ASSERT_EQ(Feed(d, bytes), std::vector<int>{SD_OBS});
        const ObsPack &p = d.m_getObsPack()->at("ABCD");
        ExpectEpoch(p, 2305, 345600.0);
        int g = dectest::SatIndex("G05"), c = dectest::SatIndex("C06"), r = dectest::SatIndex("R07");
        EXPECT_STREQ(p.obstype[g][4], "C1C");
        EXPECT_DOUBLE_EQ(p.obs[g][4], g05.pr);
        EXPECT_DOUBLE_EQ(p.obs[g][0], g05.cp);
        EXPECT_STREQ(p.obstype[c][4], "C2I");
        EXPECT_STREQ(p.obstype[r][4], "C1C");
    }
    BinaryEphDecoder e("SKYTRAQ");
    navfix::GpsEph ge;
    std::vector<int> got;
    for (const Bytes &sf : {navfix::gps_sf1(ge), navfix::gps_sf2(ge), navfix::gps_sf3(ge)})
        for (int r : Feed(e, rxfix::stq_gps_subframe(5, sf))) got.push_back(r);
    ASSERT_EQ(got, std::vector<int>{SD_EPH});
    EXPECT_STREQ(e.m_getGPSEph().m_sat, "G05");
}

// A loopback peer sends a real u-blox capture in pieces to "TCPCLI@ublox":
// one pack per RXM-RAWX epoch, and the ephemerides of the raw subframes.
TEST_F(ReceiverStream, TcpClientCarriesARealUbloxCapture) {
    const std::string path =
        testsupport::SharedData("receivers/receiver-ublox-raw-pygnssutils/pygpsdata_testobsnavdata.log");
    REQUIRE_SHARED_DATA(path);
    // Replaces the fixture's clock for this test with one in week 2414.
    ManualClock capture_clock(gpst2time(2414, 300000.0).time);
    ScopedClock capture_scope(&capture_clock);
    // The satellite list is rebuilt before the input is created: 32 + 27 + 36 + 63 = 158 entries.
    // Their order is also the order of the rows that are counted in each pack below.
    Deploy &dep = settings_rw();
    dep.nprn = 0;
    auto add = [&](char sys, int n) {
        for (int prn = 1; prn <= n; prn++) {
            char id[8];
            std::snprintf(id, sizeof(id), "%c%02d", sys, prn);
            dep.cprn[dep.nprn] = dep.cprn_type[dep.nprn] = id;
            dep.nprn++;
        }
    };
    add('G', 32), add('R', 27), add('E', 36), add('C', 63);
    const auto capture = dectest::ReadFile(path);
    for (const char *kind : {"obs", "eph"}) {
        SCOPED_TRACE(kind);
        streamtest::LoopbackInput in("TCPCLI@ublox", kind);
        ASSERT_GE(in.peer, 0);
        // Sending needs its own thread: a blocking send could fill the socket buffers while nobody
        // reads. Pieces of 900 bytes cut frames at arbitrary places, so the decoder has to carry
        // partial frames from one read to the next.
        std::thread peer([&] {
            for (size_t i = 0; i < capture.size(); i += 900) {
                size_t n = std::min<size_t>(900, capture.size() - i);
                streamtest::SendAll(in.peer, std::string(capture.begin() + i, capture.begin() + i + n));
            }
        });
        int epochs = 0, ephs = 0, filled = 0;
        std::map<char, int> by_sys;
        // The deadline uses the steady clock, because the manual clock does not advance by itself.
        auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(20s);
        // The loop leaves as soon as its target is reached, so the equal counts checked afterwards
        // mean that the target came before the deadline.
        while ((std::string(kind) == "obs" ? epochs < 75 : ephs < 20) && std::chrono::steady_clock::now() < end) {
            int r = in.input->m_process();
            if (r == 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (r == SD_EPH) {
                ephs++;
                by_sys[in.input->m_getDecoder()->m_getType()]++;
            }
            if (r != SD_OBS) continue;
            epochs++;
            const auto *packs = in.input->m_getDecoder()->m_getObsPack();
            ASSERT_EQ(packs->size(), 1u);
            const ObsPack &p = packs->begin()->second;
            // Counts satellites with a pseudorange in the first code column. The limit below, 75 *
            // 15 = 1125, leaves room under the roughly 75 * 22 = 1650 expected.
            for (int k = 0; k < dep.nprn; k++) filled += p.obs[k][4] != 0.0;
        }
        peer.join();
        if (std::string(kind) == "obs") {
            EXPECT_EQ(epochs, 75);
            EXPECT_GT(filled, 75 * 15);  // about 22 satellites an epoch
            EXPECT_GT(ephs, 0);          // an observation stream reports its ephemerides too
        } else {
            EXPECT_EQ(epochs, 0);
            EXPECT_EQ(ephs, 20);  // the counts of the decoder on its own
            // The four systems add up to the target: 3 + 5 + 4 + 8 = 20.
            EXPECT_EQ(by_sys['G'], 3);
            EXPECT_EQ(by_sys['E'], 5);
            EXPECT_EQ(by_sys['C'], 4);
            EXPECT_EQ(by_sys['R'], 8);
        }
    }
}
