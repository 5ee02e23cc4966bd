// RT17 through the receiver-format stream decoders ("rt17" format word):
// epochs into observation packs, ephemerides into GPSEPH.
#include <gtest/gtest.h>

#include "Codecs/BinaryDecoders.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/MjdTime.h"
#include "decoder_support.h"
#include "raw_fixture_support.h"

using namespace felmar;

namespace {

using dectest::Feed;

// Keeps the time in week 2305, which the observation packets themselves do not carry.
class Rt17Stream : public ::testing::Test {
protected:
    void SetUp() override { dectest::ConfigureRun(); }
    void TearDown() override { drop_settings(); }
    ManualClock clock{1710324000};  // 2024-03-13, GPS week 2305
    ScopedClock scope{&clock};
};

}  // namespace

TEST_F(Rt17Stream, EpochsAndEphemerides) {
    navfix::Rt17Sat g05{5, 45.0, 2.2e7, 1.15e8, -1500.0, 39.0, 8.9e7, 2.75, 0.0};
    navfix::Rt17Sat g20{20, 44.0, 2.3e7, 1.2e8, 900.0, 38.0, 9.3e7, 1.5, 0.0};  // not configured
    // Flag 1 selects concise blocks and 3 is the reply number. Pages of 40 bytes spread the epoch
    // over several packets, so the decoder must assemble them before it can report one SD_OBS.
    navfix::Bytes epoch =
        navfix::join(navfix::rt17_rawdata(0, 1, 3, navfix::rt17_obs_payload(345600000.0, {g05, g20}, 1), 40));
    for (const char *word : {"rt17", "RT17"}) {
        SCOPED_TRACE(word);
        BinaryObsDecoder d("ABCD", word);
        EXPECT_EQ(d.m_format(), RAW_RT17);
        ASSERT_EQ(Feed(d, epoch), std::vector<int>{SD_OBS});
        const ObsPack &p = d.m_getObsPack()->at("ABCD");
        int mjd;
        double sod;
        wksow2mjd(2305, 345600.0, &mjd, &sod);
        EXPECT_EQ(p.mjd, mjd);
        EXPECT_DOUBLE_EQ(p.sod, sod);
        int n = dectest::SatIndex("G05");
        EXPECT_EQ(std::string(p.obstype[n][4]), "C1C");
        EXPECT_DOUBLE_EQ(p.obs[n][4], 2.2e7);
        // The second pseudorange travels as a difference from the first: 22000000 + 2.75 =
        // 22000002.75 m.
        EXPECT_NEAR(p.obs[n][5], 2.2e7 + 2.75, 1e-6);
        // Looks through every other row, so G20 would be noticed wherever it had been stored.
        int filled = 0;
        for (int k = 0; k < SD_MAXSAT; k++)
            if (k != n)
                for (int j = 0; j < 8; j++) filled += p.obs[k][j] != 0.0;
        EXPECT_EQ(filled, 0);  // G20 is not configured
    }

    BinaryEphDecoder e("rt17");
    // The packet's own week 2306 must be kept although the clock stands in 2305. The IODE 0x55 is
    // the low byte of the IODC 0x155.
    ASSERT_EQ(Feed(e, navfix::rt17_eph_packet(5, 2306, 0x155, 0x55, 0)), std::vector<int>{SD_EPH});
    EXPECT_EQ(e.m_getType(), 'G');
    GPSEPH g = e.m_getGPSEph();
    EXPECT_STREQ(g.m_sat, "G05");
    EXPECT_EQ(g.m_iode, 0x55);
    EXPECT_NEAR(g.m_sqrtA, 5153.7, 1e-9);
    EXPECT_EQ(g.m_week, 2306);
    // receiver formats report a satellite's ephemeris again only with a new IODE
    EXPECT_TRUE(Feed(e, navfix::rt17_eph_packet(5, 2306, 0x155, 0x55, 0)).empty());
    // The repeat above gave nothing; raising the IODE to 0x56 makes the same satellite news again.
    EXPECT_EQ(Feed(e, navfix::rt17_eph_packet(5, 2306, 0x156, 0x56, 0)), std::vector<int>{SD_EPH});
}
