// SSR stream decoders: orbit and clock sets with their issue-of-data rules,
// biases into the real stores, the short-message frames, and a real SSR
// capture served by a loopback TCP peer through the stream command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <set>
#include <thread>

#include "Codecs/Rtcm.h"
#include "Codecs/SsDirectOut.h"
#include "Codecs/SsrDecoders.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/MjdTime.h"
#include "Models/CodeBiasAdapter.h"
#include "Models/IfpbAdapter.h"
#include "Models/UpdAdapter.h"
#include "decoder_support.h"
#include "rtcm_messages.h"
#include "stream_support.h"
#include "test_services.h"
#include "sanitizers.h"

using namespace felmar;
using namespace std::chrono_literals;
using fixture::BitWriter;
using fixture::CLOCK;
using fixture::ORBIT;
using fixture::PBIAS;
using fixture::ssr_head;

namespace {

constexpr double C = 299792458.0;
constexpr int64_t kNow = 1710324000;  // 2024-03-13 10:00:00 UTC, GPS week 2305

class SsrDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        dectest::ConfigureRun();
        Deploy& d = settings_rw();
        d.satellites.assign(d.nprn, Satellite());
        // GPS uses two frequencies, Galileo three
        for (int r = 0; r < MAXSYS; r++) d.nfreq_used[r] = 0;
        setUsed(0, {"L1", "L2"});
        d.nfreq_obs[2] = 3;
        std::snprintf(d.freq_obs[2][2], 4, "L7");
        setUsed(2, {"L1", "L5", "L7"});
        std::snprintf(d.dcbtype, sizeof(d.dcbtype), "codebias");
        SsrSetDecoder::s_bindStores(&upd, &ifpb);
    }
    void TearDown() override {
        SsrSetDecoder::s_bindStores(nullptr, nullptr);
        drop_settings();
    }
    static void setUsed(int row, std::initializer_list<const char*> names) {
        Deploy& d = settings_rw();
        d.nfreq_used[row] = 0;
        for (const char* n : names) std::snprintf(d.freq_used[row][d.nfreq_used[row]++], 4, "%s", n);
    }
    // Feeds a frame; the last non-zero result (0 when none).
    static int Feed(StreamDecoder& dec, const std::vector<uint8_t>& bytes) {
        int last = 0;
        for (uint8_t b : bytes)
            if (int r = dec.m_inputData(b)) last = r;
        return last;
    }
    ManualClock clock{kNow};
    ScopedClock scope{&clock};
    UpdAdapter upd;
    IfpbAdapter ifpb;
};

void OrbitSat(BitWriter& w, int prn, int iode, int radial) {
    w.u(6, prn).u(8, iode).s(22, radial).s(20, -500).s(20, 250).s(21, 1000).s(19, -250).s(19, 500);
}
void ClockSat(BitWriter& w, int prn, int c0) { w.u(6, prn).s(22, c0).s(21, 100).s(27, 50); }

std::vector<uint8_t> GpsOrbit(uint32_t tow, int sync, std::vector<std::pair<int, int>> sats) {
    auto w = ssr_head(1057, 0, SYS_GPS, ORBIT, tow, 2, sync, 3, 0, static_cast<int>(sats.size()));
    for (auto [prn, iode] : sats) OrbitSat(w, prn, iode, 1000 + prn);
    return w.frame();
}
std::vector<uint8_t> GpsClock(uint32_t tow, std::vector<int> prns) {
    auto w = ssr_head(1058, 0, SYS_GPS, CLOCK, tow, 2, 0, 3, 0, static_cast<int>(prns.size()));
    for (int prn : prns) ClockSat(w, prn, -100 * prn);
    return w.frame();
}

}  // namespace

// Orbit and clock sets: what one report carries and what it leaves.
TEST_F(SsrDecoding, SetsCarryOnlyTheSatellitesCorrectedSinceTheLastSet) {
    RtcmSsrDecoder dec("rtcm3");
    const int g05 = dectest::SatIndex("G05"), g12 = dectest::SatIndex("G12"), c11 = dectest::SatIndex("C11");
    // orbits of G05, G12 and G20 (not configured) flagged "more follows", then a clock of G05
    EXPECT_EQ(Feed(dec, GpsOrbit(295200, 1, {{5, 33}, {12, 44}, {20, 55}})), 0);
    ASSERT_EQ(Feed(dec, GpsClock(295205, {5})), SD_SSR);
    EXPECT_EQ(dec.m_getType(), 'A');
    SSRORB o = dec.m_getSsrOrbit();
    SSRCLK k = dec.m_getSsrClk();
    EXPECT_EQ(o.week, 2305);
    EXPECT_EQ(o.sow, 295200.0);
    EXPECT_EQ(k.sow, 295205.0);
    EXPECT_EQ(o.iod[g05], 33);
    EXPECT_EQ(o.iod[g12], 44);
    EXPECT_NEAR(o.orb[g12][0], 0.1012, 1e-12);
    EXPECT_NEAR(o.orb[g12][5], 0.002, 1e-12);
    EXPECT_EQ(k.iod[g05], 33);  // the clock names the orbit's IODE
    EXPECT_NEAR(k.clk[g05][0], -0.05, 1e-12);
    EXPECT_NEAR(k.clk[g05][2], 1e-6, 1e-15);
    EXPECT_EQ(k.iod[g12], -1);
    int used = 0;
    for (int i = 0; i < SD_MAXSAT; i++) used += o.iod[i] != -1;
    EXPECT_EQ(used, 2);

    // clocks alone: "C", the orbit set stays
    ASSERT_EQ(Feed(dec, GpsClock(295210, {12})), SD_SSR);
    EXPECT_EQ(dec.m_getType(), 'C');
    EXPECT_EQ(dec.m_getSsrOrbit().sow, 295200.0);
    EXPECT_EQ(dec.m_getSsrOrbit().iod[g05], 33);
    EXPECT_EQ(dec.m_getSsrClk().iod[g05], -1);
    EXPECT_EQ(dec.m_getSsrClk().iod[g12], 44);

    // orbits alone: "O"; only a satellite outside the list: no set, nothing changes
    ASSERT_EQ(Feed(dec, GpsOrbit(295230, 0, {{12, 45}})), SD_SSR);
    EXPECT_EQ(dec.m_getType(), 'O');
    EXPECT_EQ(dec.m_getSsrOrbit().iod[g05], -1);
    EXPECT_EQ(dec.m_getSsrClk().sow, 295210.0);
    EXPECT_EQ(Feed(dec, GpsOrbit(295240, 0, {{20, 56}})), 0);
    EXPECT_EQ(dec.m_getType(), 'O');
    EXPECT_EQ(dec.m_getSsrOrbit().sow, 295230.0);

    // BDS: the set names the IOD CRC
    auto w = ssr_head(1258, 0, SYS_BDS, ORBIT, 295250, 2, 0, 3, 0, 1);
    w.u(6, 10).u(10, 7).u(24, 123456).s(22, 10).s(20, 0).s(20, 0).s(21, 0).s(19, 0).s(19, 0);  // C11
    ASSERT_EQ(Feed(dec, w.frame()), SD_SSR);
    EXPECT_EQ(dec.m_getSsrOrbit().iod[c11], 123456);
}

// Biases: code biases into the process-wide store, phase biases into
// wide-lane and extra-wide-lane combinations, IFPB records into their store.
TEST_F(SsrDecoding, BiasesReachTheirStores) {
    RtcmSsrDecoder dec("RTCM3");
    // code biases of G05 (1C, 2W) and of G20, which is not configured
    auto cb = ssr_head(1059, 0, SYS_GPS, CLOCK, 295200, 2, 0, 1, 0, 2);
    cb.u(6, 5).u(5, 2).u(5, 0).s(14, 123).u(5, 11).s(14, -50);
    cb.u(6, 20).u(5, 1).u(5, 0).s(14, 77);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Feed(dec, cb.frame()), SD_BIAS);
    const std::string out = testing::internal::GetCapturedStdout();
    double v = 0;
    ASSERT_TRUE(CodeBiasAdapter::s_getInstance()->m_inquireCodeBias(false, "G05", "1C", &v));
    EXPECT_NEAR(v, 1.23, 1e-6);
    ASSERT_TRUE(CodeBiasAdapter::s_getInstance()->m_inquireCodeBias(false, "G05", "2W", &v));
    EXPECT_NEAR(v, -0.5, 1e-6);
    EXPECT_FALSE(CodeBiasAdapter::s_getInstance()->m_inquireCodeBias(false, "G20", "1C", &v));
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[ CODEBIAS\] 2305 +295200\.000 G05 cbias: L1C +1\.230 L2W +-0\.500 )")))
        << out;

    // without "codebias" in the dcbtype setting nothing is stored, the line stays empty
    std::snprintf(settings_rw().dcbtype, sizeof(settings_rw().dcbtype), "p1c1");
    auto cb2 = ssr_head(1059, 0, SYS_GPS, CLOCK, 295210, 2, 0, 1, 0, 1);
    cb2.u(6, 12).u(5, 1).u(5, 0).s(14, 99);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Feed(dec, cb2.frame()), SD_BIAS);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("G12 cbias:  "), std::string::npos);
    EXPECT_FALSE(CodeBiasAdapter::s_getInstance()->m_inquireCodeBias(false, "G12", "1C", &v));

    // Galileo E11 with 1C, 5Q, 7Q and three frequencies in use: wide lane and extra-wide lane
    auto pe = ssr_head(12, 0, SYS_GAL, PBIAS, 295260, 2, 0, 1, 0, 1);
    pe.u(6, 11).u(5, 3).u(9, 0).s(8, 0);
    pe.u(5, 2).u(1, 0).u(2, 0).u(4, 0).s(20, 1000).u(17, 10);   // 1C 0.1 m
    pe.u(5, 6).u(1, 0).u(2, 0).u(4, 0).s(20, 2000).u(17, 10);   // 5Q 0.2 m
    pe.u(5, 9).u(1, 0).u(2, 0).u(4, 0).s(20, -1000).u(17, 10);  // 7Q -0.1 m
    EXPECT_EQ(Feed(dec, pe.frame()), SD_BIAS);
    const double l1 = C / 1575.42e6, l5 = C / 1176.45e6, l7 = C / 1207.14e6;
    ASSERT_EQ(upd.m_countComb("comb", "wl"), 1u);
    ASSERT_EQ(upd.m_countComb("comb", "ewl"), 1u);
    Upd_comb wl, ewl;
    upd.m_inquireComb(0, 0.0, "comb", "wl", wl);
    upd.m_inquireComb(0, 0.0, "comb", "ewl", ewl);
    int mjd;
    double sod;
    wksow2mjd(2305, 295260, &mjd, &sod);
    const int e11 = dectest::SatIndex("E11");
    EXPECT_EQ(wl.mjd, mjd);
    EXPECT_DOUBLE_EQ(wl.sod, sod);
    EXPECT_EQ(ewl.mjd, mjd);
    EXPECT_NEAR(wl.combval[e11], 0.1 / l1 - 0.2 / l5, 1e-9);
    EXPECT_NEAR(ewl.combval[e11], 0.2 / l5 + 0.1 / l7, 1e-9);
    EXPECT_EQ(wl.combval[dectest::SatIndex("G05")], UPD_NOVALUE);
}

// Wide-lane values per satellite of one phase-bias message: deviation 0
// gives none, a satellite outside the list none.
TEST_F(SsrDecoding, WideLaneNeedsBothPhaseBiases) {
    RtcmSsrDecoder dec("rtcm3");
    auto pb = ssr_head(11, 0, SYS_GPS, PBIAS, 295220, 2, 0, 1, 0, 3);
    for (int prn : {5, 12, 20}) {
        pb.u(6, prn).u(5, 2).u(9, 0).s(8, 0);
        pb.u(5, 0).u(1, 0).u(2, 0).u(4, 0).s(20, 1900).u(17, prn == 12 ? 0 : 100);
        pb.u(5, 11).u(1, 0).u(2, 0).u(4, 0).s(20, -1220).u(17, 50);
    }
    EXPECT_EQ(Feed(dec, pb.frame()), SD_BIAS);
    ASSERT_EQ(upd.m_countComb("comb", "wl"), 1u);
    EXPECT_EQ(upd.m_countComb("comb", "ewl"), 0u);
    Upd_comb wl;
    upd.m_inquireComb(0, 0.0, "comb", "wl", wl);
    const double l1 = C / 1575.42e6, l2 = C / 1227.60e6;
    EXPECT_NEAR(wl.combval[dectest::SatIndex("G05")], 0.19 / l1 + 0.122 / l2, 1e-9);
    EXPECT_EQ(wl.combval[dectest::SatIndex("G12")], UPD_NOVALUE);
    // taken over once: the same records do not give a second set
    auto cl = ssr_head(1059, 0, SYS_GPS, CLOCK, 295230, 2, 0, 1, 0, 0);
    EXPECT_EQ(Feed(dec, cl.frame()), SD_BIAS);
    EXPECT_EQ(upd.m_countComb("comb", "wl"), 1u);
}

// IFPB: stored with the three-frequency scale; a missing wavelength stores
// nothing (no infinite value).
TEST_F(SsrDecoding, InterFrequencyPhaseBiasNeedsBothWavelengths) {
    Deploy& d = settings_rw();
    setUsed(0, {"L1", "L2", "L5"});
    const int g05 = dectest::SatIndex("G05"), g12 = dectest::SatIndex("G12");
    const double l1 = C / 1575.42e6, l5 = C / 1176.45e6;
    d.satellites[g05].wavelen_map = {{"L1", l1}, {"L2", C / 1227.60e6}, {"L5", l5}};
    d.satellites[g12].wavelen_map = {{"L1", l1}, {"L2", C / 1227.60e6}};  // no L5
    RtcmSsrDecoder dec("rtcm3");
    clock.set(kNow);
    auto w = ssr_head(4076, 161, SYS_GPS, CLOCK, 295200, 0, 0, 5, 0, 2);
    w.u(6, 5).s(22, -1500).u(20, 295000);
    w.u(6, 12).s(22, 2500).u(20, 295000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Feed(dec, w.frame()), SD_BIAS);
    const std::string out = testing::internal::GetCapturedStdout();
    t_ifpb rec;
    ASSERT_TRUE(ifpb.m_getIfpb("G05", rec));
    EXPECT_TRUE(rec.valid);
    EXPECT_NEAR(rec.value, l5 * -0.15 / ((l5 / l1) * (l5 / l1) - 1.0), 1e-12);
    EXPECT_TRUE(std::isfinite(rec.value));
    EXPECT_EQ(rec.t0, static_cast<int64_t>(gpst2time(2305, 295000).time));
    EXPECT_EQ(rec.time, static_cast<int64_t>(gpst2time(2305, 295200).time));
    EXPECT_FALSE(ifpb.m_getIfpb("G12", rec));
    EXPECT_EQ(ifpb.m_count(), 1u);
    // both are listed as received
    EXPECT_NE(out.find("G05 ifpb:    -0.150 t0:   295000.000"), std::string::npos) << out;
    EXPECT_NE(out.find("G12 ifpb:     0.250"), std::string::npos) << out;
}

TEST(SsrFormatWord, OnlyRtcm3IsAccepted) {
    dectest::ConfigureRun();
    for (const char* word : {"Rtcm3", "rtcm2", "RTCM3X", ""}) {
        std::string out;
        int status = dectest::RunChild([&] { RtcmSsrDecoder d(word); }, &out);
        EXPECT_EQ(status, 1) << word;
        EXPECT_NE(out.find(std::string("[RtcmSsrDecoder,")), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("]:type =") + word + ",type unknown\n"), std::string::npos) << out;
    }
    drop_settings();
}

// ---------------------------------------------------------------------------
// Short-message frames

using ShortMsg = dectest::ShortMessage;

TEST_F(SsrDecoding, ShortMessageBlocksFollowTheirMasks) {
    BdsShortMsgDecoder dec;
    // G05 then BDS C02 (GEO layout, not configured) and C11
    ShortMsg m = dectest::ShortType1(295200, {5}, {2, 11});
    m.u(8, 77).u(9, 0x1FF).u(6, 31).u(7, -64 & 0x7F).u(10, 100);  // G05: radial -1 unit, along +31, cross -64
    m.u(8, 12);                                                    // BDS IODE
    m.u(9, 5).u(6, 0).u(9, 255).u(11, -1024 & 0x7FF);             // C02: cross +255 (9-bit maximum)
    m.u(9, -256 & 0x1FF).u(6, -32 & 0x3F).u(7, 63).u(10, -512 & 0x3FF);  // C11: extremes
    ASSERT_EQ(m.bits.size(), 137u - 18u + 40u + 8u + 35u + 32u);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Feed(dec, m.frame()), SD_SSR);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(dec.m_msgMode(), 2);
    EXPECT_EQ(dec.m_getType(), 'A');
    const int g05 = dectest::SatIndex("G05"), c11 = dectest::SatIndex("C11");
    SSRORB o = dec.m_getSsrOrbit();
    SSRCLK k = dec.m_getSsrClk();
    EXPECT_EQ(o.week, 2305);
    EXPECT_EQ(o.sow, 295200.0);
    EXPECT_EQ(o.iod[g05], 77);
    EXPECT_NEAR(o.orb[g05][0], -0.016, 1e-12);
    EXPECT_NEAR(o.orb[g05][1], 31 * 0.128, 1e-12);
    EXPECT_NEAR(o.orb[g05][2], -64 * 0.128, 1e-12);
    EXPECT_NEAR(k.clk[g05][0], 1.6, 1e-12);
    EXPECT_EQ(o.iod[c11], 12);
    EXPECT_EQ(k.iod[c11], 12);
    EXPECT_NEAR(o.orb[c11][0], -256 * 0.016, 1e-12);
    EXPECT_NEAR(o.orb[c11][1], -32 * 0.128, 1e-12);
    EXPECT_NEAR(o.orb[c11][2], 63 * 0.128, 1e-12);
    EXPECT_NEAR(k.clk[c11][0], -512 * 0.016, 1e-12);
    EXPECT_NE(out.find("decode C02 success[t0 = " + std::to_string(gpst2time(2305, 295200).time) +
                       " iode = 12 deph = 0.080 0.000 32.640 0.000 0.000 0.000 clk = -16.384]"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("decode G05 success"), std::string::npos);

    // type 2 is not decoded: 0, the records stay as they were
    ShortMsg t2;
    t2.u(2, 2).u(2, 0).u(20, 295300);
    for (int i = 0; i < 140; i++) t2.u(1, 1);
    EXPECT_EQ(Feed(dec, t2.frame()), 0);
    EXPECT_EQ(dec.m_getSsrOrbit().sow, 295200.0);

    // one flipped bit: the check-sum message, nothing reported
    auto bad = m.frame();
    bad[10] ^= 0x10;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Feed(dec, bad), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "crc check error!\n");

    // no configured satellite: still 10, the sets keep their contents
    ShortMsg none = dectest::ShortType1(295400, {20}, {});
    none.u(8, 1).u(9, 1).u(6, 1).u(7, 1).u(10, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Feed(dec, none.frame()), SD_SSR);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dec.m_getSsrOrbit().sow, 295200.0);
    EXPECT_EQ(dec.m_getSsrOrbit().iod[g05], 77);
}

// t0 is placed in the week nearest to the reference time.
TEST_F(SsrDecoding, ShortMessageWeekRoll) {
    struct Case {
        int64_t now;    // GPS seconds of week of the engine clock (week 2305)
        int t0;
        int week;
        double sow;
    };
    const int64_t start = kNow - 295218;  // 2024-03-10 ~00:00 GPS, start of week 2305 minus leap seconds
    const Case cases[] = {
        {100, 604000, 2304, 604000.0},  // 800 s before the start of the week
        {604000, 100, 2306, 100.0},
        {300000, 1000, 2305, 1000.0},
    };
    for (const Case& c : cases) {
        clock.set(start + c.now);
        rtcm_t* state = new rtcm_t();
        ASSERT_EQ(init_rtcm(state), 1);
        gtime_t t = BdsShortMsgDecoder::adjweek(state, c.t0);
        int week;
        double sow = time2gpst(t, &week);
        EXPECT_EQ(week, c.week) << c.t0;
        EXPECT_EQ(sow, c.sow) << c.t0;
        EXPECT_EQ(state->time.time, t.time);
        free_rtcm(state);
        delete state;
    }
}

// ---------------------------------------------------------------------------
// A real SSR capture from a loopback TCP peer through the stream command

namespace {

// Every PRN 1..prns of the systems configured, code biases switched on.
Deploy& ConfigureWide(const char* systems, int prns) {
    dectest::ConfigureRun();
    Deploy& dep = settings_rw();
    dep.nprn = 0;
    for (const char* sys = systems; *sys; sys++)
        for (int prn = 1; prn <= prns; prn++) {
            char id[8];
            std::snprintf(id, sizeof(id), "%c%02d", *sys, prn);
            dep.cprn[dep.nprn] = dep.cprn_type[dep.nprn] = id;
            dep.nprn++;
        }
    std::snprintf(dep.dcbtype, sizeof(dep.dcbtype), "codebias");
    return dep;
}

}  // namespace

TEST(SsrStream, RealCaptureFromLoopbackPeerGivesSets) {
    const std::string path = testsupport::SharedData("rtcm/madoca-20210101.rtcm");
    REQUIRE_SHARED_DATA(path);
    // the codec places times of week in the week of the engine clock
    ManualClock clock(1609448400);  // 2020-12-31 21:00 UTC
    ScopedClock scope(&clock);
    Deploy& dep = ConfigureWide("GE", 32);
    const auto capture = dectest::ReadFile(path);

    // what the codec itself reports for the capture, as the yardstick
    int codecSsr = 0, codecBias = 0;
    {
        rtcm_t* r = new rtcm_t();
        init_rtcm(r);
        for (uint8_t b : capture) {
            int x = input_rtcm3(r, b);
            codecSsr += x == 10;
            codecBias += x == 20;
        }
        free_rtcm(r);
        delete r;
    }
    ASSERT_GT(codecSsr, 0);

    streamtest::Listener l;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        int c = l.Accept(testsupport::WaitCeiling(5000ms));
        if (c < 0) return;
        for (size_t i = 0; i < capture.size() && !done; i += 500) {
            size_t n = std::min<size_t>(500, capture.size() - i);
            streamtest::SendAll(c, std::string(capture.begin() + i, capture.begin() + i + n));
        }
        while (!done) std::this_thread::sleep_for(5ms);
        ::close(c);
    });
    SsDirectOut s("TCPCLI@RTCM3=127.0.0.1:" + std::to_string(l.port()), "", "ssr");
    ASSERT_NE(dynamic_cast<RtcmSsrDecoder*>(s.m_getDecoder()), nullptr);
    int sets = 0, biases = 0, badIod = 0, badValue = 0, orbSats = 0, clkSats = 0, backwards = 0;
    std::map<char, int> types;
    double lastOrb = 0, lastClk = 0;
    auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(20s);
    int idle = 0;
    testing::internal::CaptureStdout();  // a code-bias line per satellite and message
    while (std::chrono::steady_clock::now() < end && idle < 500) {
        int r = s.m_process();
        if (r == 0) {
            idle++;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        idle = 0;
        if (r == SD_BIAS) biases++;
        if (r != SD_SSR) continue;
        sets++;
        StreamDecoder* d = s.m_getDecoder();
        types[d->m_getType()]++;
        SSRORB o = d->m_getSsrOrbit();
        SSRCLK k = d->m_getSsrClk();
        const bool orb = d->m_getType() != 'C', clk = d->m_getType() != 'O';
        for (int i = 0; i < dep.nprn; i++) {
            if (orb && o.iod[i] != -1) {
                orbSats++;
                badIod += o.iod[i] < 0 || o.iod[i] > 1023;
                for (double v : o.orb[i]) badValue += !(std::fabs(v) < 30.0);
            }
            if (clk && k.iod[i] != -1) {
                clkSats++;
                badIod += k.iod[i] < 0 || k.iod[i] > 1023;
                badValue += !(std::fabs(k.clk[i][0]) < 300.0);
            }
        }
        if (orb) {
            EXPECT_EQ(o.week, 2138);
            backwards += o.sow < lastOrb;
            lastOrb = o.sow;
        }
        if (clk) {
            EXPECT_EQ(k.week, 2138);
            backwards += k.sow < lastClk;
            lastClk = k.sow;
        }
    }
    done = true;
    peer.join();
    const std::string listing = testing::internal::GetCapturedStdout();
    EXPECT_NE(listing.find("[ CODEBIAS] 2138 "), std::string::npos);
    // every codec SSR report carries new GPS or Galileo corrections here
    EXPECT_GT(sets, 10);
    EXPECT_LE(sets, codecSsr);
    EXPECT_EQ(biases, codecBias);
    EXPECT_GT(types['O'] + types['A'], 0);
    EXPECT_GT(types['C'] + types['A'], 0);
    EXPECT_GT(orbSats, 20);
    EXPECT_GT(clkSats, 20);
    EXPECT_EQ(badIod, 0);
    EXPECT_EQ(badValue, 0);
    EXPECT_EQ(backwards, 0);
    // the capture's 30 s end at 2021-01-01 00:00 GPS time
    EXPECT_GT(lastOrb, 431900.0);
    EXPECT_LE(lastOrb, 432000.0);
    RecordProperty("sets", sets);
    RecordProperty("orbit_entries", orbSats);
    RecordProperty("clock_entries", clkSats);
    RecordProperty("bias_reports", biases);
    double v;
    if (codecBias > 0) {
        int stored = 0;
        for (int i = 0; i < dep.nprn; i++)
            for (const char* code : {"1C", "2W", "1W", "2X", "5X", "5Q", "1X", "7Q", "2L", "5I"})
                stored += CodeBiasAdapter::s_getInstance()->m_inquireCodeBias(false, dep.cprn[i].c_str(), code, &v);
        EXPECT_GT(stored, 0);
    }
    drop_settings();
}

// Every real capture: only the decoder's codes, sets that name their kind
// and hold finite values; the SSR streams give sets and stored biases.
TEST(SsrStream, RealCapturesDecodeWithinTheirCodes) {
    struct Case {
        const char* file;
        int64_t clock;  // UTC near the capture: the codec places times of week by it
        bool ssr;       // carries orbit or clock corrections
    };
    const Case cases[] = {
        {"rtcm/madoca-20210101.rtcm", 1609448400, true},
        {"rtcm/captures/idd2023229c.rtc", 1692230400, true},
        // 2011, before the provider and solution fields: its headers count no satellites
        {"rtcm/captures/rtcm3-1.log", 1300000000, false},
        {"rtcm/pygpsdata-NTRIP-4076.log", 1700000000, true},
        {"rtcm/pygpsdata-1240-1264.log", 1700000000, true},
        {"rtcm/pygpsdata-MIXED-RTCM3BADCRC.log", 1700000000, false},
        {"rtcm/pygpsdata-BADHDR.log", 1700000000, false},
        {"rtcm/captures/pygpsdata-rtcm3.log", 1700000000, false},
    };
    for (const Case& c : cases) {
        const std::string path = testsupport::SharedData(c.file);
        REQUIRE_SHARED_DATA(path);
        ManualClock clock(c.clock);
        ScopedClock scope(&clock);
        Deploy& dep = ConfigureWide("GEC", 36);
        RtcmSsrDecoder dec("rtcm3");
        std::map<int, int> codes;
        int bad = 0, entries = 0;
        testing::internal::CaptureStdout();
        for (uint8_t b : dectest::ReadFile(path)) {
            int r = dec.m_inputData(b);
            codes[r]++;
            if (r != SD_SSR) continue;
            const char t = dec.m_getType();
            bad += t != 'A' && t != 'O' && t != 'C';
            SSRORB o = dec.m_getSsrOrbit();
            SSRCLK k = dec.m_getSsrClk();
            for (int i = 0; i < dep.nprn; i++) {
                if (t != 'C' && o.iod[i] != -1) {
                    entries++;
                    for (double v : o.orb[i]) bad += !std::isfinite(v);
                }
                if (t != 'O' && k.iod[i] != -1) {
                    entries++;
                    for (double v : k.clk[i]) bad += !std::isfinite(v);
                }
            }
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(codes.size(), static_cast<size_t>(1 + (codes.count(SD_SSR) ? 1 : 0) + (codes.count(SD_BIAS) ? 1 : 0)))
            << c.file;
        EXPECT_EQ(bad, 0) << c.file;
        EXPECT_EQ(codes.count(SD_SSR) > 0, c.ssr) << c.file;
        EXPECT_EQ(entries > 0, c.ssr) << c.file;
        drop_settings();
    }
}

// Short messages from a loopback peer through "bds" and the data kind "ssr",
// one frame split over two reads.
TEST_F(SsrDecoding, ShortMessagesFromALoopbackPeer) {
    streamtest::LoopbackInput in("TCPCLI@bds", "ssr");
    SsDirectOut& s = *in.input;
    const int peer = in.peer;
    ASSERT_NE(dynamic_cast<BdsShortMsgDecoder*>(s.m_getDecoder()), nullptr);
    ASSERT_GE(peer, 0);
    auto frame = [](int t0, int iode) {
        ShortMsg m = dectest::ShortType1(t0, {12}, {});
        m.u(8, iode).u(9, 10).u(6, 1).u(7, 2).u(10, 3);
        return m.frame();
    };
    const auto bytes = fixture::concat({frame(295200, 5), frame(295230, 6)});
    const std::string text(bytes.begin(), bytes.end());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(streamtest::SendAll(peer, text.substr(0, 20)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(streamtest::SendAll(peer, text.substr(20)));
    std::vector<std::pair<double, int>> got;
    const int g12 = dectest::SatIndex("G12");
    auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(3s);
    while (got.size() < 2 && std::chrono::steady_clock::now() < end) {
        int r = s.m_process();
        if (r == SD_SSR) got.emplace_back(s.m_getDecoder()->m_getSsrOrbit().sow, s.m_getDecoder()->m_getSsrOrbit().iod[g12]);
        if (r == 0) std::this_thread::sleep_for(1ms);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, (std::vector<std::pair<double, int>>{{295200.0, 5}, {295230.0, 6}}));
}
