// The RTCM 3 SSR stream decoder: the codec's SSR records as orbit and clock
// sets of the satellites corrected since the last set, placed by the
// configured satellite list.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Codecs/SsrDecoders.h"
#include "decoder_support.h"
#include "rtcm_messages.h"

using fixture::BitWriter;
using namespace felmar;

namespace {

// RTCM form header of GPS orbit (1057) or clock (1058) messages.
BitWriter head(int type, uint32_t epoch, int sync, int nsat) {
    BitWriter w;
    w.u(12, type).u(20, epoch).u(4, 2).u(1, sync);
    if (type == 1057) w.u(1, 0);
    w.u(4, 3).u(16, 4242).u(4, 1).u(6, nsat);
    return w;
}

void orbit(BitWriter& w, int prn, int iode, int radial) {
    w.u(6, prn).u(8, iode).s(22, radial).s(20, -500).s(20, 250).s(21, 1000).s(19, -250).s(19, 500);
}

void clock(BitWriter& w, int prn, int c0) { w.u(6, prn).s(22, c0).s(21, 100).s(27, 50); }

int feed(RtcmSsrDecoder& d, const std::vector<uint8_t>& bytes) {
    int last = 0;
    for (uint8_t b : bytes) {
        int r = d.m_inputData(b);
        if (r) last = r;
    }
    return last;
}

}  // namespace

TEST(RtcmSsrDecoder, SetsOfTheSatellitesCorrectedSinceTheLastSet) {
    dectest::ConfigureRun();
    const int g05 = dectest::SatIndex("G05"), g12 = dectest::SatIndex("G12");
    RtcmSsrDecoder d("RTCM3");
    // orbits of G05, G12 and G20 (not configured) with more to come: no set yet
    BitWriter o = head(1057, 295215, 1, 3);
    orbit(o, 5, 33, 1234);
    orbit(o, 12, 44, -1000);
    orbit(o, 20, 55, 10);
    EXPECT_EQ(feed(d, o.frame()), 0);
    BitWriter c = head(1058, 295215, 0, 1);
    clock(c, 5, -9876);
    ASSERT_EQ(feed(d, c.frame()), SD_SSR);
    EXPECT_EQ(d.m_getType(), 'A');
    SSRORB so = d.m_getSsrOrbit();
    SSRCLK sc = d.m_getSsrClk();
    EXPECT_EQ(so.iod[g05], 33);
    EXPECT_EQ(so.iod[g12], 44);
    EXPECT_NEAR(so.orb[g05][0], 0.1234, 1e-12);
    EXPECT_NEAR(so.orb[g12][0], -0.1, 1e-12);
    EXPECT_NEAR(so.orb[g05][5], 0.002, 1e-12);
    EXPECT_EQ(so.sow, 295215.0);
    EXPECT_EQ(sc.iod[g05], 33);  // the orbit's issue of data
    EXPECT_EQ(sc.iod[g12], -1);
    EXPECT_NEAR(sc.clk[g05][0], -0.9876, 1e-12);
    int others = 0;
    for (int i = 0; i < SD_MAXSAT; i++) others += i != g05 && i != g12 && so.iod[i] != -1;
    EXPECT_EQ(others, 0);

    // clocks alone: a clock set, the orbit set stays as it was
    BitWriter c2 = head(1058, 295220, 0, 1);
    clock(c2, 12, 500);
    ASSERT_EQ(feed(d, c2.frame()), SD_SSR);
    EXPECT_EQ(d.m_getType(), 'C');
    EXPECT_EQ(d.m_getSsrClk().iod[g05], -1);
    EXPECT_NEAR(d.m_getSsrClk().clk[g12][0], 0.05, 1e-12);
    EXPECT_EQ(d.m_getSsrClk().sow, 295220.0);
    EXPECT_EQ(d.m_getSsrOrbit().iod[g12], 44);

    // only an unconfigured satellite: nothing to report
    BitWriter c3 = head(1058, 295225, 0, 1);
    clock(c3, 20, 1);
    EXPECT_EQ(feed(d, c3.frame()), 0);
    EXPECT_EQ(d.m_getSsrClk().sow, 295220.0);
}

TEST(RtcmSsrDecoder, OtherFormatWordsEndTheProcess) {
    dectest::ConfigureRun();
    for (const char* word : {"Rtcm3", "rtcm2", "RTCM3X"})
        EXPECT_EXIT(
            {
                ::dup2(2, 1);  // the console line, where the check reads
                RtcmSsrDecoder d(word);
            },
            ::testing::ExitedWithCode(1), std::string("type =") + word + ",type unknown")
            << word;
}
