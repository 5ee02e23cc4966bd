/*
 * Checks that sat2freq finds a GLONASS carrier through the navigation store: the channel in an
 * ephemeris record comes first, the glo_fcn table second, and 0.0 means that no frequency is
 * known.
 */
#include "Codecs/CodecRecords.h"
#include "Config/Utils/SatCodes.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SatelliteFrequency, GlonassChannelFromTheStore) {
    std::vector<geph_t> geph(NGEPH_RTCM);
    for (auto& g : geph) g = geph_t{};
    nav_t nav{};
    nav.ng = NGEPH_RTCM;
    nav.geph = geph.data();
    geph[4].sat = satno(SYS_GLO, 5);
    geph[4].channel = -7;
    nav.glo_fcn[5] = 6 + 8;   // R06: channel 6 from the table only
    nav.glo_fcn[6] = 0;       // R07: unknown
    nav.glo_fcn[4] = 1 + 8;   // the ephemeris wins over the table

    const uint8_t l1 = obs2code("1C"), l2 = obs2code("2P");
    // Channel -7 gives 1602 - 7 x 0.5625 = 1598.0625 MHz on L1 and 1246 - 7 x 0.4375 = 1242.9375
    // MHz on L2.
    EXPECT_DOUBLE_EQ(sat2freq(satno(SYS_GLO, 5), l1, &nav), 1598.0625e6);
    EXPECT_DOUBLE_EQ(sat2freq(satno(SYS_GLO, 5), l2, &nav), 1242.9375e6);
    EXPECT_DOUBLE_EQ(sat2freq(satno(SYS_GLO, 6), l1, &nav), 1605.375e6);
    EXPECT_EQ(sat2freq(satno(SYS_GLO, 7), l1, &nav), 0.0);
    EXPECT_EQ(sat2freq(satno(SYS_GLO, 6), l1, nullptr), 0.0);
    // A negative table entry counts as unknown, just as 0 does.
    nav.glo_fcn[6] = -3;
    EXPECT_EQ(sat2freq(satno(SYS_GLO, 7), l1, &nav), 0.0);
    // the other systems need no store
    EXPECT_DOUBLE_EQ(sat2freq(satno(SYS_GPS, 3), obs2code("5Q"), nullptr), 1176.45e6);
    EXPECT_DOUBLE_EQ(sat2freq(satno(SYS_BDS, 20), obs2code("2I"), &nav), 1561.098e6);
    EXPECT_EQ(sat2freq(0, l1, &nav), 0.0);
    EXPECT_EQ(sat2freq(198, l1, &nav), 0.0);
}
