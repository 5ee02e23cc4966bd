// RTCM 2 and BINEX through the receiver-format stream decoders ("rtcm2",
// "binex" format words): epochs into observation packs, ephemerides into
// GPSEPH and GLSEPH.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "Codecs/BinaryDecoders.h"
#include "Codecs/SsDirectOut.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/MjdTime.h"
#include "decoder_support.h"
#include "receiver_fixture_support.h"
#include "stream_support.h"
#include "sanitizers.h"

using namespace felmar;
using namespace std::chrono_literals;
using dectest::Feed;

namespace {

// Runs complete RTCM 2 and BINEX messages through the decoders chosen by format word, first by
// feeding bytes directly and then over a loopback TCP connection. Byte builders from the fixture
// code supply the messages. A decoder's return codes tell when an epoch or ephemeris is ready, and
// the result is then read from that same decoder. The observation tests share one expectation
// helper and the fixed clock, which places epochs in GPS week 2305.
class Rtcm2BinexStream : public ::testing::Test {
protected:
    void SetUp() override { dectest::ConfigureRun(); }
    void TearDown() override { drop_settings(); }
    // An RTCM 2 header carries only the time within the hour, so the hour has to come from this
    // clock. 10:00:00 UTC is second 295218 of the GPS week, which lies in the hour starting at
    // 295200.
    ManualClock clock{1710324000};  // 2024-03-13 10:00:00 UTC, GPS week 2305
    // Declared after the clock it points to, so it is destroyed first.
    ScopedClock scope{&clock};
};

// The week is fixed at 2305, so callers pass seconds of that week. For example, 295380 becomes MJD
// 60382 and 36180 s of day.
void ExpectEpoch(StreamDecoder &d, double sow, double c1) {
    const ObsPack &p = d.m_getObsPack()->at("ABCD");
    int mjd;
    double sod;
    wksow2mjd(2305, sow, &mjd, &sod);
    EXPECT_EQ(p.mjd, mjd);
    EXPECT_NEAR(p.sod, sod, 1e-6);
    // Observations are indexed by satellite, and slot 4 of the G05 row must hold the C1C
    // pseudorange.
    int n = dectest::SatIndex("G05");
    EXPECT_EQ(std::string(p.obstype[n][4]), "C1C");
    EXPECT_NEAR(p.obs[n][4], c1, 1e-3);
}

}  // namespace

TEST_F(Rtcm2BinexStream, Rtcm2Words) {
    for (const char *word : {"rtcm2", "RTCM2"}) {
        SCOPED_TRACE(word);
        rxfix::Rtcm2Writer w;
        int bits;
        // The multiple-message flag is set, so the phases leave the epoch open. The type 19
        // message with the same Z-count clears it, and the two messages together yield a single
        // SD_OBS.
        rxfix::Bytes phase = rxfix::rtcm2_obs(18, 0, 0, {{5, false, false, 0, 123456.5}}, true, &bits);
        rxfix::Bytes stream = w.message(18, 0, 300, 0, phase, bits);  // 180 s into the hour
        rxfix::Bytes range = rxfix::rtcm2_obs(19, 0, 0, {{5, false, false, 0, 2.1e7}}, false, &bits);
        // The same writer must build both messages in sending order, because the parity of each
        // word depends on the last two bits of the word before it.
        rxfix::Bytes m = w.message(19, 0, 300, 1, range, bits);
        stream.insert(stream.end(), m.begin(), m.end());
        BinaryObsDecoder d("ABCD", word);
        EXPECT_EQ(d.m_format(), 0);
        ASSERT_EQ(Feed(d, stream), std::vector<int>{SD_OBS});
        ExpectEpoch(d, 295200 + 180.0, 2.1e7);
    }
    rxfix::Rtcm2Writer w;
    rxfix::Rtcm2Eph e;
    e.prn = 12;
    int bits;
    rxfix::Bytes d17 = rxfix::rtcm2_type17(e, &bits);
    BinaryEphDecoder eph("rtcm2");
    ASSERT_EQ(Feed(eph, w.message(17, 0, 300, 0, d17, bits)), std::vector<int>{SD_EPH});
    EXPECT_EQ(eph.m_getType(), 'G');
    EXPECT_STREQ(eph.m_getGPSEph().m_sat, "G12");
    EXPECT_EQ(eph.m_getGPSEph().m_iode, 0x4D);
    // RTCM 2 reports every type 17, repeated ones too
    EXPECT_EQ(Feed(eph, w.message(17, 0, 301, 1, d17, bits)), std::vector<int>{SD_EPH});
}

TEST_F(Rtcm2BinexStream, BinexWords) {
    for (const char *word : {"binex", "BINEX"}) {
        SCOPED_TRACE(word);
        rxfix::BnxObs o;
        o.sig = 0;
        o.range = 21000000.5;
        o.carrier = 21000001.5;
        o.snr = 40;
        // The epoch is given as minutes since the GPS epoch plus milliseconds: 23239320 min is
        // week 2305 plus 295200 s, and 1000 ms more gives 295201.
        rxfix::Bytes rec = rxfix::bnx_record(0x7F, rxfix::bnx_obs(23239320, 1000, {{5, 0, {o}}, {20, 0, {o}}}));
        BinaryObsDecoder d("ABCD", word);
        EXPECT_EQ(d.m_format(), RAW_BINEX);
        ASSERT_EQ(Feed(d, rec), std::vector<int>{SD_OBS});
        ExpectEpoch(d, 295201.0, 21000000.5);
    }
    BinaryEphDecoder eph("binex");
    rxfix::BnxGpsEph g;
    g.prn = 12;
    ASSERT_EQ(Feed(eph, rxfix::bnx_record(0x01, rxfix::bnx_gps_eph(g))), std::vector<int>{SD_EPH});
    EXPECT_EQ(eph.m_getType(), 'G');
    EXPECT_STREQ(eph.m_getGPSEph().m_sat, "G12");
    EXPECT_EQ(eph.m_getGPSEph().m_iode, 77);
    // receiver formats report a satellite's ephemeris again only with new issues of data
    EXPECT_TRUE(Feed(eph, rxfix::bnx_record(0x01, rxfix::bnx_gps_eph(g))).empty());
    // A change of iode alone, from 77 to 78, is enough for a new report.
    g.iode = 78;
    EXPECT_EQ(Feed(eph, rxfix::bnx_record(0x01, rxfix::bnx_gps_eph(g))), std::vector<int>{SD_EPH});
    // a GLONASS ephemeris once an epoch has set the time
    rxfix::Bytes epoch = rxfix::bnx_record(0x00, rxfix::bnx_station_head(23239320, 0, 0));
    // The record yields no result of its own, but the time it sets stays in this decoder, so the
    // GLONASS record has to go to the same object.
    EXPECT_TRUE(Feed(eph, epoch).empty());
    rxfix::BnxGloEph r;
    ASSERT_EQ(Feed(eph, rxfix::bnx_record(0x01, rxfix::bnx_glo_eph(r))), std::vector<int>{SD_EPH});
    EXPECT_EQ(eph.m_getType(), 'R');
}

// The stream commands of a user: a loopback peer sends BINEX and RTCM 2 the
// way a receiver does, the engine's pump turns them into epochs.
TEST_F(Rtcm2BinexStream, StreamCommandsOverLoopbackTcp) {
    rxfix::BnxObs o;
    o.sig = 0;
    o.range = 21000000.5;
    o.carrier = 21000001.5;
    o.snr = 40;
    rxfix::Bytes binex;
    for (int ms : {1000, 2000}) {
        // Raised before the record is built, so the two epochs carry 21000100.5 and 21000200.5.
        o.range += 100.0;
        rxfix::Bytes rec = rxfix::bnx_record(0x7F, rxfix::bnx_obs(23239320, ms, {{5, 0, {o}}}));
        binex.insert(binex.end(), rec.begin(), rec.end());
    }
    rxfix::Rtcm2Writer w;
    rxfix::Bytes rtcm2;
    for (int z : {300, 302}) {  // 180.0 s and 181.2 s into the hour
        int bits;
        // Adding the Z-count makes each range unique to its epoch, 22000300 and 22000302, so a
        // mixed-up order would show. With the multiple-message flag clear, each message completes
        // an epoch by itself.
        rxfix::Bytes d = rxfix::rtcm2_obs(19, 0, 0, {{5, false, false, 0, 2.2e7 + z}}, false, &bits);
        rxfix::Bytes m = w.message(19, 0, z, 0, d, bits);
        rtcm2.insert(rtcm2.end(), m.begin(), m.end());
    }
    struct Case {
        const char *word;
        rxfix::Bytes bytes;
        double sow[2], c1[2];
    } cases[] = {
        {"binex", binex, {295201.0, 295202.0}, {21000100.5, 21000200.5}},
        {"RTCM2", rtcm2, {295380.0, 295381.2}, {2.2e7 + 300, 2.2e7 + 302}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        streamtest::Listener l;
        // The listener has to exist first, since its port becomes part of the stream command.
        SsDirectOut s(std::string("TCPCLI@") + c.word + "=127.0.0.1:" + std::to_string(l.port()), "ABCD", "obs");
        s.m_process();  // starts the connection
        int peer = l.Accept(testsupport::WaitCeiling(3000ms));
        ASSERT_GE(peer, 0);
        // Both epochs go out in one send, yet the pump must hand them over one per call.
        ASSERT_TRUE(streamtest::SendAll(peer, std::string(c.bytes.begin(), c.bytes.end())));
        for (int k = 0; k < 2; k++) {
            int r = 0;
            // Polls because the bytes arrive asynchronously. Any nonzero result ends the wait, so
            // an error code fails the assertion below at once instead of running into the
            // deadline.
            for (auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(3s); !r && std::chrono::steady_clock::now() < end;) {
                r = s.m_process();
                if (!r) std::this_thread::sleep_for(1ms);
            }
            ASSERT_EQ(r, SD_OBS) << k;
            // Checked before the next pump call, which would move the decoder on to the following
            // epoch.
            ExpectEpoch(*s.m_getDecoder(), c.sow[k], c.c1[k]);
        }
        // With both epochs consumed and the peer still connected, the pump must report nothing
        // more.
        EXPECT_EQ(s.m_process(), 0);
        ::close(peer);
    }
}
