// Stream decoders: the base records, the receiver-format decoders' epoch and
// ephemeris conversions (through the real RTCM 3 codec), and the 0xEA
// envelope decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <regex>

#include "Codecs/BinaryDecoders.h"
#include "Codecs/EnvelopeDecoders.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/MjdTime.h"
#include "decoder_support.h"
#include "rtcm_messages.h"
#include "test_services.h"

using namespace felmar;
using dectest::SatIndex;

namespace {

using dectest::Feed;

constexpr double C = 299792458.0;

// Each test builds the run settings and drops them again, so what one case configures does not
// reach the next.
class Decoders : public ::testing::Test {
protected:
    void SetUp() override { dectest::ConfigureRun(); }
    void TearDown() override { drop_settings(); }
    // Declared ahead of scope, which takes its address. Members are destroyed in reverse order, so
    // the scope ends while this clock still exists.
    ManualClock clock{1710324000};  // 2024-03-13: places the sent weeks
    ScopedClock scope{&clock};
};

// The conversions, reachable for crafted codec stores.
class Exposed : public StreamDecoder {
public:
    using StreamDecoder::m_setEphData;
    using StreamDecoder::m_setObsData;
};

// Runs f with fatal exits turned into FatalExit exceptions, and returns the status and the console
// text joined by a bar. A silent run that ends normally gives "0|", a fatal one with status 1
// gives "1|" and its message.
std::string Captured(const std::function<void()>& f) {
    ScopedFatalThrow guard;
    testing::internal::CaptureStdout();
    int status = 0;
    try {
        f();
    } catch (const FatalExit& e) {
        status = e.status;
    }
    // Collected after the catch, so text printed before the throw is part of the result.
    std::string out = testing::internal::GetCapturedStdout();
    return std::to_string(status) + "|" + out;
}

// The console text without its time head and with the source line as "#".
std::string Shown(const std::string& out) {
    std::string s = std::regex_replace(out, std::regex(R"(\[[^\]]* LOCAL\]-)"), "");
    // With the number replaced, expected texts do not change when lines move in the source that
    // prints them: "[BinaryObsDecoder,120]" and "[BinaryObsDecoder,98]" both become
    // "[BinaryObsDecoder,#]".
    s = std::regex_replace(s, std::regex(R"(\[(\w+),\d+\])"), "[$1,#]");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace

TEST_F(Decoders, BaseStartsEmptyAndDecodesNothing) {
    StreamDecoder d;
    EXPECT_EQ(d.m_getType(), ' ');
    SSRORB o = d.m_getSsrOrbit();
    SSRCLK c = d.m_getSsrClk();
    for (int i = 0; i < SD_MAXSAT; i++) {
        ASSERT_EQ(o.iod[i], -1);
        ASSERT_EQ(c.iod[i], -1);
    }
    EXPECT_EQ(o.week, 0);
    EXPECT_FALSE(d.m_isBncFormat());
    EXPECT_TRUE(d.m_getObsPack()->empty());
    // A fresh ephemeris already carries a reception time. The bound is loose on purpose of the
    // check: it tells a plausible count of seconds from a field left at zero.
    EXPECT_GT(d.m_getGPSEph().m_received, 1000000000LL);
    // One run through the 256 byte values; the base class must not report a record for any of
    // them.
    for (int b = 0; b < 256; b++) EXPECT_EQ(d.m_inputData(static_cast<uint8_t>(b)), 0);
    EXPECT_EQ(d.m_resume(), 0);
}

// One codec record per case; what the pack holds for it afterwards.
TEST_F(Decoders, EpochConversionPlacesSignalsByBandDigit) {
    // The two maps use different numbering: types is keyed by the pack's phase slot, and from
    // leads from that slot back to the codec slot whose values must appear there.
    struct Case {
        const char* name;
        int sat;                           // codec satellite number
        std::vector<std::string> codes;    // codec slots 0..
        const char* sat_id;                // configured id expected, "" when dropped
        std::map<int, std::string> types;  // pack phase slot -> "L.." code
        std::map<int, int> from;           // pack slot -> codec slot giving its values
    };
    // In the first case 2W and 2L both belong to band 2, so they compete for pack slot 1. 2L comes
    // later and replaces 2W, hence from maps 1 to 2. In the Galileo case 7Q has no place among the
    // configured bands, so 5Q from codec slot 2 moves up to pack slot 1.
    const Case cases[] = {
        {"GPS later signal of a band wins",
         satno(SYS_GPS, 5),
         {"1C", "2W", "2L"},
         "G05",
         {{0, "L1C"}, {1, "L2L"}},
         {{0, 0}, {1, 2}}},
        {"GPS not configured", satno(SYS_GPS, 20), {"1C", "2W"}, "", {}, {}},
        {"Galileo band 7 not configured",
         satno(SYS_GAL, 11),
         {"1C", "7Q", "5Q"},
         "E11",
         {{0, "L1C"}, {1, "L5Q"}},
         {{0, 0}, {1, 2}}},
        {"BDS-2 by its typed row", satno(SYS_BDS, 6), {"2I", "7I"}, "C06", {{0, "L2I"}, {1, "L7I"}}, {{0, 0}, {1, 1}}},
        {"GLONASS", satno(SYS_GLO, 7), {"1C", "2C"}, "R07", {{0, "L1C"}, {1, "L2C"}}, {{0, 0}, {1, 1}}},
        {"QZSS has no number", 0, {"1C"}, "", {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        obsd_t rec{};
        rec.sat = static_cast<uint8_t>(k.sat);
        for (size_t s = 0; s < k.codes.size(); s++) {
            rec.code[s] = obs2code(k.codes[s].c_str());
            // The slot number is built into each value, so a result names its source: a phase of
            // 100000002 can only come from codec slot 2.
            rec.phase[s] = 1.0e8 + s;
            rec.range[s] = 2.0e7 + s;
            // Signal strength is stored here in thousandths: 42000 in slot 2 must come out of the
            // pack as 42.0.
            rec.snr[s] = static_cast<uint16_t>(40000 + 1000 * s);
            rec.doppler[s] = static_cast<float>(-1000.5 - s);
        }
        // The record list only points at the local rec, which has to outlive the conversion call.
        obs_t obs{1, &rec};
        Exposed d;
        gtime_t t = gpst2time(2300, 345600.0);
        ASSERT_EQ(d.m_setObsData(obs, t, "ABCD"), 1);
        auto* packs = d.m_getObsPack();
        // The station gets its pack even when its one satellite is dropped; the cases without an
        // id then expect that pack to hold no values.
        ASSERT_EQ(packs->size(), 1u);
        const ObsPack& p = packs->at("ABCD");
        int mjd;
        double sod;
        wksow2mjd(2300, 345600.0, &mjd, &sod);
        EXPECT_EQ(p.mjd, mjd);
        EXPECT_DOUBLE_EQ(p.sod, sod);
        // Counts non-zero values over the whole pack, not just the expected satellite, so a signal
        // written to a wrong satellite or slot shows up as well.
        int filled = 0;
        for (int n = 0; n < SD_MAXSAT; n++)
            for (int j = 0; j < 8; j++) filled += p.obs[n][j] != 0.0;
        if (!k.sat_id[0]) {
            EXPECT_EQ(filled, 0);
            continue;
        }
        int n = SatIndex(k.sat_id);
        // Each kept signal fills two places, phase in slot 0 to 3 and range four higher. The first
        // GPS case sends three signals but keeps two, which gives 4.
        EXPECT_EQ(filled, 2 * static_cast<int>(k.types.size()));
        for (const auto& [slot, type] : k.types) {
            int s = k.from.at(slot);
            EXPECT_EQ(std::string(p.obstype[n][slot]), type);
            EXPECT_EQ(std::string(p.obstype[n][4 + slot]), "C" + type.substr(1));
            EXPECT_DOUBLE_EQ(p.obs[n][slot], 1.0e8 + s);
            EXPECT_DOUBLE_EQ(p.obs[n][4 + slot], 2.0e7 + s);
            EXPECT_DOUBLE_EQ(p.snr[n][slot], 40.0 + s);
            EXPECT_FLOAT_EQ(static_cast<float>(p.dop[n][slot]), -1000.5f - s);
        }
    }
}

// Doppler keeps the RINEX sign: positive while the satellite approaches,
// so D = -dPhi/dt. Two epochs a second apart whose phase range moves by the
// rate the frames announce.
TEST_F(Decoders, DopplerIsPositiveForAnApproachingSatellite) {
    // About 0.00014 m per step, so a move of 500 m between the epochs is sent as roughly 3.58
    // million steps.
    const double unit = C * 1e-3 * std::ldexp(1.0, -31);  // fine phase range (MSM7), m
    for (int rate : {-500, 500}) {
        SCOPED_TRACE(rate);
        BinaryObsDecoder d("ABCD", "RTCM3");
        const int n = SatIndex("G05");
        std::vector<ObsPack> got;
        for (int e = 0; e < 2; e++) {
            // The first epoch sends zero and the second the full move for one second, which makes
            // the phase change agree with the announced rate.
            auto cp = static_cast<int64_t>(std::llround(e * rate / unit));
            EXPECT_EQ(Feed(d, dectest::GpsMsm7(345600000 + 1000 * e, rate, 0, cp)), std::vector<int>{SD_OBS});
            // Stored as a copy, because both epochs are compared after the decoder has gone on to
            // the second one.
            got.push_back(d.m_getObsPack()->at("ABCD"));
        }
        for (int k = 0; k < 2; k++) {
            const double f = k == 0 ? 1.57542e9 : 1.2276e9;
            // A range rate of -500 m/s on the first frequency gives +500 * 1.57542e9 / C, about
            // 2627.5 Hz.
            EXPECT_NEAR(got[1].dop[n][k], -rate * f / C, 0.01);
            // A second check that does not use the announced rate: the phases are in cycles and
            // one second apart, so their negated difference is the Doppler. The tolerance leaves
            // room for the rounding of the sent phase.
            EXPECT_NEAR(got[1].dop[n][k], -(got[1].obs[n][k] - got[0].obs[n][k]) / 1.0, 0.05);
            EXPECT_GT(rate < 0 ? got[1].dop[n][k] : -got[1].dop[n][k], 0.0);
        }
        EXPECT_EQ(std::string(got[1].obstype[n][1]), "L2L");
        // MSM7 sends signal strength in steps of 1/16 dB-Hz, so 700 becomes 43.75.
        EXPECT_NEAR(got[1].snr[n][0], 700 * 0.0625, 1e-9);
    }
}

TEST_F(Decoders, EphemerisConversions) {
    int n7 = SatIndex("R07");
    ASSERT_GE(n7, 0);
    {
        SCOPED_TRACE("GLONASS: km and the clock sign as RINEX writes it");
        BinaryObsDecoder d("ABCD", "rtcm3");
        EXPECT_EQ(Feed(d, msgs::msg1020(7, 3, 10, 30, 0, 45).frame()), std::vector<int>{SD_EPH});
        EXPECT_EQ(d.m_getType(), 'R');
        GLSEPH g = d.m_getGLSEph();
        EXPECT_STREQ(g.m_sat, "R07");
        // The result stays in kilometres: 12000000 / 2048 = 5859.375.
        EXPECT_DOUBLE_EQ(g.m_pos[0], 12000000 * std::ldexp(1.0, -11));  // sent in 2^-11 km
        EXPECT_DOUBLE_EQ(g.m_pos[1], -8000000 * std::ldexp(1.0, -11));
        EXPECT_DOUBLE_EQ(g.m_vel[0], -100000 * std::ldexp(1.0, -20));
        EXPECT_DOUBLE_EQ(g.m_acc[0], 3 * std::ldexp(1.0, -30));
        // RINEX writes the negated tau_n, so -300000 steps come out as about +0.000279 s.
        EXPECT_DOUBLE_EQ(g.m_clkBias, 300000 * std::ldexp(1.0, -30));  // sent tau_n is -300000
        // RTCM sends the GLONASS frequency channel with 7 added, so channel -4 travels as 3.
        EXPECT_EQ(g.m_channel, -4.0);
        // Computed from the converted reference time with the function used elsewhere for issue
        // numbers, so the check ties m_iode to m_toeMjd and m_toeSod.
        EXPECT_EQ(g.m_iode, genAode('R', g.m_toeMjd, g.m_toeSod, 0.0, 0, nullptr));
    }
    {
        SCOPED_TRACE("GPS: elements and issue");
        msgs::Gps1019 m;
        m.prn = 5;
        // The message has ten bits for the week: 2300 is sent as 252. The fixture's clock, in week
        // 2305, lets the decoder restore the two missing cycles of 1024.
        m.week = 2300 % 1024;
        BinaryObsDecoder d("ABCD", "RTCM3");
        EXPECT_EQ(Feed(d, msgs::msg1019(m).frame()), std::vector<int>{SD_EPH});
        GPSEPH e = d.m_getGPSEph();
        EXPECT_EQ(d.m_getType(), 'G');
        EXPECT_STREQ(e.m_sat, "G05");
        EXPECT_DOUBLE_EQ(e.m_sqrtA, m.sqrtA * std::ldexp(1.0, -19));
        EXPECT_DOUBLE_EQ(e.m_toe, m.toe * 16.0);
        EXPECT_EQ(e.m_week, 2300.0);
        EXPECT_EQ(e.m_iode, 77);
        EXPECT_EQ(e.m_iodc, 333.0);
        EXPECT_EQ(e.m_accuracy, 2.0);
        int mjd;
        double sod;
        wksow2mjd(2300, m.toc * 16.0, &mjd, &sod);
        EXPECT_EQ(e.m_tocMjd, mjd);
        EXPECT_DOUBLE_EQ(e.m_tocSod, sod);
        EXPECT_GE(e.m_received, 1710324000LL - 10);
        // The same message for a satellite outside the configured list must not be reported.
        m.prn = 7;  // not configured
        EXPECT_TRUE(Feed(d, msgs::msg1019(m).frame()).empty());
    }
    {
        SCOPED_TRACE("BDS: BDS time, every repeat on an ephemeris stream");
        BinaryEphDecoder d("RTCM3");
        auto frame = dectest::Bds1042();
        EXPECT_EQ(Feed(d, dectest::Cat({frame, frame})), (std::vector<int>{SD_EPH, SD_EPH}));
        GPSEPH e = d.m_getGPSEph();
        EXPECT_EQ(d.m_getType(), 'C');
        EXPECT_STREQ(e.m_sat, "C11");
        EXPECT_DOUBLE_EQ(e.m_toe, 36900 * 8.0);  // BDS seconds of week
        // BDS week 949 is given in GPS week numbering, 949 + 1356 = 2305, while the seconds stay
        // in BDS time without the 14 s offset.
        EXPECT_EQ(e.m_week, 949 + 1356.0);
        int mjd;
        double sod;
        wksow2mjd(949 + 1356, 36900 * 8.0, &mjd, &sod);
        EXPECT_EQ(e.m_tocMjd, mjd);
        EXPECT_DOUBLE_EQ(e.m_tocSod, sod);
        // Here toe is 295200 s, which is 36000 s into its day. That makes 20 half hours, plus one.
        EXPECT_EQ(e.m_iode, 21);  // half hours of toe within the day, plus one
        // The group delay is sent in steps of 0.1 ns, so 120 means 12 ns.
        EXPECT_DOUBLE_EQ(e.m_tgd, 120 * 1e-10);
        // the observation stream reports it once: the codec's repeat test
        // still sees the time it stored
        BinaryObsDecoder o("ABCD", "RTCM3");
        // Three identical frames give a single report here, where the ephemeris decoder above
        // reports its repeats. Converting the time for the caller must therefore leave the codec's
        // stored ephemeris unchanged, or the repeats would look new.
        EXPECT_EQ(Feed(o, dectest::Cat({frame, frame, frame})), std::vector<int>{SD_EPH});
        EXPECT_DOUBLE_EQ(o.m_getGPSEph().m_toe, 36900 * 8.0);
    }
    {
        SCOPED_TRACE("an ephemeris stream leaves epochs out");
        BinaryEphDecoder d("rtcm3");
        EXPECT_TRUE(Feed(d, dectest::GpsMsm7(345600000, 10)).empty());
        EXPECT_TRUE(d.m_getObsPack()->empty());
    }
}

TEST_F(Decoders, FormatWords) {
    struct Case {
        const char* word;
        const char* result;  // what the construction prints, status first
    };
    // A word is accepted in all lower or all upper case; mixed case such as "Rtcm3" ends the run
    // with status 1. An accepted word must also print nothing, which is why the whole text is
    // compared.
    const Case cases[] = {
        {"rtcm3", "0|"},
        {"RTCM3", "0|"},
        {"Rtcm3", "1|[BinaryObsDecoder,#]:type = Rtcm3,type unknown!"},
        {"rtcm", "1|[BinaryObsDecoder,#]:type = rtcm,type unknown!"},
        {"ublox", "0|"},
        {"SKYTRAQ", "0|"},
        {"Ublox", "1|[BinaryObsDecoder,#]:type = Ublox,type unknown!"},
        {"BINEX", "0|"},
        {"binex", "0|"},
        {"rtcm2", "0|"},
        {"RTCM2", "0|"},
        {"Binex", "1|[BinaryObsDecoder,#]:type = Binex,type unknown!"},
    };
    for (const Case& k : cases) EXPECT_EQ(Shown(Captured([&] { BinaryObsDecoder d("ABCD", k.word); })), k.result);
    // Only the status is compared for the ephemeris decoder, not the wording of its message.
    EXPECT_EQ(Captured([] { BinaryEphDecoder d("Rtcm3"); }).substr(0, 2), "1|");
}

// ---- envelopes

TEST_F(Decoders, EnvelopeWithCheckSum) {
    const int n5 = SatIndex("G05");
    const auto epoch = dectest::GpsMsm7(345600000, 20);
    // Turns the pack's day and seconds back into a GPS week, so that it can be compared with the
    // week number put into the envelope.
    auto week_of = [](const ObsPack& p) {
        int week;
        double sow;
        mjd2wksow(p.mjd, p.sod, &week, &sow);
        return week;
    };
    {
        SCOPED_TRACE("the envelope's week, whatever the codec's time");
        RtcmExObsDecoder d;
        EXPECT_EQ(Feed(d, dectest::EnvelopeEx("ABCD", 2100, epoch)), std::vector<int>{SD_OBS});
        auto* packs = d.m_getObsPack();
        ASSERT_EQ(packs->size(), 1u);
        const ObsPack& p = packs->at("ABCD");
        // The clock stands in week 2305, so 2100 can only have come from the envelope.
        EXPECT_EQ(week_of(p), 2100);
        // 345600 s is exactly four days into the week, so the seconds of day are 0.
        EXPECT_DOUBLE_EQ(p.sod, 345600.0 - 4 * 86400.0);
        EXPECT_NE(p.obs[n5][0], 0.0);
    }
    {
        SCOPED_TRACE("two stations, one pack each; noise between envelopes");
        RtcmExObsDecoder d;
        std::vector<std::string> seen;
        // 0xD3 is the byte that opens an RTCM 3 frame. Handed to the codec, this noise could be
        // taken for the start of one and swallow the data behind it.
        std::vector<uint8_t> noise = {0x00, 0xD3, 0x41, 0x42};
        auto bytes = dectest::Cat({noise, dectest::EnvelopeEx("ABCD", 2100, epoch), noise,
                                   dectest::EnvelopeEx("WXY", 2100, dectest::GpsMsm7(345601000, 20))});
        for (uint8_t b : bytes)
            if (d.m_inputData(b) == SD_OBS) {
                // At each report the pack map holds just the station reported, so the first
                // station must be gone by the time the second arrives.
                ASSERT_EQ(d.m_getObsPack()->size(), 1u);
                seen.push_back(d.m_getObsPack()->begin()->first);
            }
        EXPECT_EQ(seen, (std::vector<std::string>{"ABCD", "WXY"}));
    }
    {
        SCOPED_TRACE("no RTCM data, too short a head, bad check sum, too long");
        RtcmExObsDecoder d;
        EXPECT_TRUE(Feed(d, dectest::EnvelopeEx("ABCD", 2100, {})).empty());  // L = 6
        // The two bytes after 0xEA are the length, high byte first. It announces 2, less than the
        // 6 bytes the head needs.
        std::vector<uint8_t> shorthead = {0xEA, 0x00, 0x02, 'A', 'B'};
        uint32_t crc = fixture::crc24q_bitwise(shorthead.data(), shorthead.size());
        // The check sum fills four bytes, high byte first, the first being zero for a 24-bit
        // value. It is correct here, so the length alone is the ground for refusal.
        for (int s = 24; s >= 0; s -= 8) shorthead.push_back(static_cast<uint8_t>(crc >> s));
        EXPECT_TRUE(Feed(d, shorthead).empty());  // L = 2 < 6
        auto flipped = dectest::EnvelopeEx("ABCD", 2100, epoch);
        // Changed after the check sum was made, so the two no longer agree. The length in the
        // message counts the data, the 6 head bytes and the 3 bytes of marker and length, but not
        // the check sum itself.
        flipped[20] ^= 0x10;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(Feed(d, flipped).empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "IODecode parity error:len = " + std::to_string(epoch.size() + 6 + 3) + "\n");
        EXPECT_EQ(d.m_crcErrors(), 1);
        // 5000 announced bytes: dropped at 4096, the next envelope decodes
        std::vector<uint8_t> big = {0xEA, 0x13, 0x88};
        // 4200 bytes go past the limit of 4096 without completing the announced 5000. The zeros
        // left over after the drop must not disturb the envelope that follows.
        big.resize(4200, 0x00);
        EXPECT_TRUE(Feed(d, big).empty());
        EXPECT_EQ(d.m_oversized(), 2);  // the short head and the long one
        EXPECT_EQ(Feed(d, dectest::EnvelopeEx("ABCD", 2100, epoch)), std::vector<int>{SD_OBS});
    }
    {
        SCOPED_TRACE("a frame split between two envelopes");
        RtcmExObsDecoder d;
        // The cut falls inside the RTCM frame, so the codec has to keep its partial frame from one
        // envelope to the next of that station.
        std::vector<uint8_t> a(epoch.begin(), epoch.begin() + 10), b(epoch.begin() + 10, epoch.end());
        EXPECT_TRUE(Feed(d, dectest::EnvelopeEx("ABCD", 2100, a)).empty());
        EXPECT_EQ(Feed(d, dectest::EnvelopeEx("ABCD", 2100, b)), std::vector<int>{SD_OBS});
    }
}

// One stream carries many stations: each station's lock indicators are
// compared with its own, so a lock time that drops marks a loss of lock on
// that station's epoch only, and a station whose arcs are young is not taken
// to have lost lock because another's are older.
TEST_F(Decoders, EnvelopeStationsKeepTheirOwnLockTimes) {
    const int n5 = SatIndex("G05");
    // Builds an epoch with one satellite and one signal, where only the time, the lock indicator
    // and the half-cycle flag vary. Differences in lli therefore come from these and the station's
    // history.
    auto epoch = [](uint32_t tow_ms, int lock, int half) {
        msgs::Msm m;
        m.type = 1077;
        m.epoch = tow_ms;
        m.sats = {5};
        m.sigs = {2};
        m.ms = {70};
        m.mod = {100};
        m.rate = {0};
        m.pr = {1000};
        m.cp = {5000};
        m.rrf = {0};
        m.lock = {lock};
        m.half = {half};
        m.cnr = {700};
        return msgs::msm(m).frame();
    };
    // station A: 500 500 200 (a drop); B: 100 700 800, its first epoch with
    // a half cycle; the two interleaved
    const struct {
        const char* station;
        int lock, half;
        uint8_t lli;  // bit 0 loss of lock, bit 1 half cycle
    } epochs[] = {{"AAAA", 500, 0, 0}, {"BBBB", 100, 1, 2}, {"AAAA", 500, 0, 0},
                  {"BBBB", 700, 0, 0}, {"AAAA", 200, 0, 1}, {"BBBB", 800, 0, 0}};
    // One decoder takes both stations. With a shared lock history, the 100 of BBBB after the 500
    // of AAAA would count as a drop and set bit 0; the expected value 2 rules that out.
    RtcmExObsDecoder d;
    uint32_t tow = 345600000;
    for (const auto& e : epochs) {
        SCOPED_TRACE(testing::Message() << e.station << " " << e.lock);
        ASSERT_EQ(Feed(d, dectest::EnvelopeEx(e.station, 2100, epoch(tow, e.lock, e.half))), std::vector<int>{SD_OBS});
        const ObsPack& p = d.m_getObsPack()->at(e.station);
        EXPECT_NE(p.obs[n5][0], 0.0);
        EXPECT_EQ(p.lli[n5][0], e.lli);
        // Both stations send the same epoch time, so the time moves on after the second of each
        // pair.
        if (std::string(e.station) == "BBBB") tow += 1000;
    }
}

// An ephemeris ahead of an epoch in one envelope is reported first, and the
// epoch behind it is still delivered (by the next call), not dropped.
TEST_F(Decoders, EnvelopeEphemerisBeforeEpochKeepsTheEpoch) {
    msgs::Gps1019 m;
    m.prn = 12;
    m.week = 2100 % 1024;
    auto env =
        dectest::EnvelopeEx("ABCD", 2100, dectest::Cat({msgs::msg1019(m).frame(), dectest::GpsMsm7(345600000, 5)}));
    RtcmExObsDecoder d;
    std::vector<int> got;
    // Calls m_inputData directly, with no m_resume in between, so the list shows what the bytes
    // alone report.
    for (uint8_t b : env)
        if (int r = d.m_inputData(b)) got.push_back(r);
    EXPECT_EQ(got, std::vector<int>{SD_EPH});  // the epoch is held
    EXPECT_STREQ(d.m_getGPSEph().m_sat, "G12");
    EXPECT_EQ(d.m_resume(), SD_OBS);
    EXPECT_EQ(d.m_getObsPack()->count("ABCD"), 1u);
    // The held epoch is handed out once; a further call finds nothing left.
    EXPECT_EQ(d.m_resume(), 0);
    // an epoch, then an ephemeris: the ephemeris first, then the epoch
    auto env2 =
        dectest::EnvelopeEx("ABCD", 2100, dectest::Cat({dectest::GpsMsm7(345601000, 5), msgs::msg1019(m).frame()}));
    // A fresh decoder, so nothing held or decoded from the first envelope can affect this order.
    RtcmExObsDecoder d2;
    EXPECT_EQ(Feed(d2, env2), (std::vector<int>{SD_EPH, SD_OBS}));
}

TEST_F(Decoders, EnvelopeWithoutCheckSum) {
    RtcmQUMAObsDecoder d;
    const auto epoch = dectest::GpsMsm7(345600000, 20);
    auto env = dectest::EnvelopeQuma("QUMA", epoch);
    env.push_back(0x77);  // bytes outside envelopes are ignored
    EXPECT_EQ(Feed(d, dectest::Cat({env, dectest::EnvelopeQuma("QUM2", epoch)})), (std::vector<int>{SD_OBS, SD_OBS}));
    // After two envelopes the first entry is the later station: the pack of "QUMA" has been
    // replaced, since it would sort after "QUM2" in either case only the newer name may lead.
    EXPECT_EQ(d.m_getObsPack()->begin()->first, "QUM2");
    // the codec's own time stays: the week the clock places the epoch in
    const ObsPack& p = d.m_getObsPack()->begin()->second;
    int week;
    double sow;
    mjd2wksow(p.mjd, p.sod, &week, &sow);
    int now_week;
    // This envelope brings no week of its own, so the expected one is taken from the engine clock,
    // converted from UTC to GPS time first.
    time2gpst(utc2gpst(timeget()), &now_week);
    EXPECT_EQ(week, now_week);
    EXPECT_DOUBLE_EQ(sow, 345600.0);
    // An envelope without RTCM data is taken in silently, as with the check-sum kind.
    EXPECT_TRUE(Feed(d, dectest::EnvelopeQuma("NONE", {})).empty());
}
