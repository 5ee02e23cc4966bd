// Text-stream decoders: observation epochs with the per-station attribute
// choice, ephemeris records, ORBIT and CLOCK blocks. Text goes through the
// pump's widening first, as it does from a stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "Codecs/BncDecoders.h"
#include "Codecs/SsDirectOut.h"
#include "Config/Station.h"
#include "Config/Utils/MjdTime.h"
#include "decoder_support.h"
#include "stream_support.h"
#include "sanitizers.h"

using namespace felmar;
using namespace std::chrono_literals;

namespace {

// Selects which of the three SsDirectOut widening functions Feed runs; it has to match the decoder
// under test, as each text format has its own.
enum Widen { OBS, EPH, SSR };

// Widens text as the pump does and feeds it; every non-zero result in order.
// at is called after each one, while the records hold it.
std::vector<int> Feed(StreamDecoder& d, const std::string& text, Widen w,
                      const std::function<void(int)>& at = nullptr) {
    // The decoder keeps its state between bytes and between calls, so a line may be split across
    // chunks, and a test may feed one stream in several calls to see at which point a result
    // appears.
    std::vector<int> got;
    // Each chunk is at most SSDIRECT_READ bytes, which leaves two output bytes for every input
    // byte.
    uint8_t out[2 * SSDIRECT_READ];
    for (size_t i = 0; i < text.size(); i += SSDIRECT_READ) {
        const int n = static_cast<int>(std::min<size_t>(SSDIRECT_READ, text.size() - i));
        const auto* src = reinterpret_cast<const uint8_t*>(text.data() + i);
        int m = w == OBS   ? SsDirectOut::m_modifiedBncObsStream(src, n, out)
                : w == EPH ? SsDirectOut::m_modifiedBncEphStream(src, n, out)
                           : SsDirectOut::m_modifiedBncSsrStream(src, n, out);
        for (int k = 0; k < m; k++)
            if (int r = d.m_inputData(out[k])) {
                // The result is recorded before at runs, and at runs before the next byte goes in,
                // because later text may overwrite the decoder's records. A callback therefore has
                // to copy what it wants to keep.
                got.push_back(r);
                if (at) at(r);
            }
    }
    return got;
}

class TextStreams : public ::testing::Test {
protected:
    void SetUp() override {
        // ConfigureRun drops the settings before it fills them, so the stations must be set after
        // it; set earlier, they would be lost.
        dectest::ConfigureRun();
        Deploy& d = settings_rw();
        d.stations = {Station("ABCD"), Station("EFGH")};
    }
    // Settings are global to the process; dropping them keeps the two stations from reaching
    // whichever test runs next.
    void TearDown() override { drop_settings(); }
};

}  // namespace

// The epochs are fed one at a time to pin down the moment of reporting: each result belongs to the
// epoch before the header just read. That is why e4 is a bare header: it closes e3.
TEST_F(TextStreams, ObservationEpochIsReportedWhenTheNextBegins) {
    BncObsDecoder dec;
    EXPECT_TRUE(dec.m_isBncFormat());
    const int g05 = dectest::SatIndex("G05"), g12 = dectest::SatIndex("G12"), e11 = dectest::SatIndex("E11"),
              c06 = dectest::SatIndex("C06");
    const std::string e1 =
        "> 2100 345600.0\n"
        "ABCD G05 C1C 20000000.125 L1C 105000000.5 S1C 45.0 D1C -1234.5 C2W 20000005.0 L2W 81000000.25\n"
        "EFGH G12 C1C 21000000.0 S1C 40.0\n"           // no phase: no letter chosen for EFGH's GPS slot 0
        "ABCD E11 C1N 23000000.0 L1N 120000000.0 C5N 23000001.0 L5N 90000000.0\n"  // N: slot 0 only
        "ABCD C06 C2I 24000000.0 L2I 125000000.0\n"    // BDS-2 row
        "EFGH G20 C1C 22000000.0 L1C 1.0\n"            // not configured: nothing stored, no choice
        "XYZW G05 C1C 22000000.0 L1C 1.0\n"            // station not configured: no pack
        "ABCD X99 C1C 22000000.0 L1C 1.0\n";
    const std::string e2 =
        "> 2100 345601.0\n"
        "EFGH G12 C1C 21000001.0 L1C 110000000.0 C1W 21000002.0 L1W 110000001.0\n";  // W before C
    const std::string e3 =
        "> 2100 345602.0\n"
        "EFGH G12 C1C 21000003.0 L1C 110000003.0\n"  // W stays chosen
        "ABCD G12 C1C 21000003.0 L1C 110000003.0\n";  // ABCD took C from G05
    const std::string e4 = "> 2100 345603.0\n";

    std::vector<ObsPack> packs, other;  // ABCD's and EFGH's of every epoch
    std::vector<size_t> sizes;
    // Copies the packs at the moment of the report. An empty ObsPack takes the place of an absent
    // station, so index i means the i-th reported epoch in packs, other and sizes alike.
    auto keep = [&](int r) {
        if (r != SD_OBS) return;
        auto* m = dec.m_getObsPack();
        sizes.push_back(m->size());
        packs.push_back(m->count("ABCD") ? m->at("ABCD") : ObsPack());
        other.push_back(m->count("EFGH") ? m->at("EFGH") : ObsPack());
    };
    // No header has followed e1 yet, so its epoch is still open and nothing may be reported.
    EXPECT_TRUE(Feed(dec, e1, OBS, keep).empty());
    EXPECT_EQ(Feed(dec, e2, OBS, keep), std::vector<int>{SD_OBS});
    ASSERT_EQ(sizes.size(), 1u);
    // EFGH counts although its G12 line left no values: a configured station gets a pack as soon
    // as a line names it with a configured satellite. XYZW gets none.
    EXPECT_EQ(sizes[0], 2u);  // ABCD and EFGH
    const ObsPack& p = packs[0];
    int mjd;
    double sod;
    // 345600 s is exactly four days into the week, so the epoch falls on a midnight.
    wksow2mjd(2100, 345600.0, &mjd, &sod);
    EXPECT_EQ(p.mjd, mjd);
    EXPECT_EQ(p.sod, sod);
    // In obs and obstype, slots 0 and 1 hold the phases of the first and second frequency and
    // slots 4 and 5 the matching ranges. So C1C lands in 4, L1C in 0, C2W in 5 and L2W in 1. snr
    // and dop are indexed by frequency alone.
    EXPECT_EQ(p.obs[g05][4], 20000000.125);
    EXPECT_EQ(p.obs[g05][0], 105000000.5);
    EXPECT_STREQ(p.obstype[g05][4], "C1C");
    EXPECT_STREQ(p.obstype[g05][0], "L1C");
    EXPECT_EQ(p.snr[g05][0], 45.0);
    EXPECT_EQ(p.dop[g05][0], -1234.5);
    EXPECT_EQ(p.obs[g05][5], 20000005.0);
    EXPECT_EQ(p.obs[g05][1], 81000000.25);
    EXPECT_STREQ(p.obstype[g05][1], "L2W");
    EXPECT_EQ(other[0].obs[g12][4], 0.0);  // tried and cleared
    EXPECT_EQ(other[0].snr[g12][0], 0.0);
    EXPECT_EQ(p.obs[e11][0], 120000000.0);
    EXPECT_STREQ(p.obstype[e11][0], "L1N");
    EXPECT_EQ(p.obs[e11][1], 0.0);  // Galileo's second slot never takes N
    EXPECT_EQ(p.obs[e11][5], 0.0);
    // ConfigureRun lists L2 first for BDS, so L2I goes to slot 0 and not to slot 1.
    EXPECT_EQ(p.obs[c06][0], 125000000.0);

    EXPECT_EQ(Feed(dec, e3, OBS, keep), std::vector<int>{SD_OBS});
    ASSERT_EQ(packs.size(), 2u);
    // This is e2, the first epoch in which EFGH has phase on GPS L1. Both C and W are offered, and
    // W wins for range and phase together, although C comes first in the line.
    EXPECT_EQ(other[1].obs[g12][4], 21000002.0);
    EXPECT_STREQ(other[1].obstype[g12][4], "C1W");
    EXPECT_EQ(other[1].obs[g12][0], 110000001.0);
    // e2 names EFGH alone. A size of 1 shows that ABCD's pack from e1 is not carried into the next
    // epoch.
    EXPECT_EQ(sizes[1], 1u);
    EXPECT_EQ(Feed(dec, e4, OBS, keep), std::vector<int>{SD_OBS});
    ASSERT_EQ(packs.size(), 3u);
    // The choice is kept per station and outlives the epoch: the same G12 text in e3 gives zeros
    // for EFGH, bound to W since e2, and values for ABCD, bound to C since e1.
    EXPECT_EQ(other[2].obs[g12][4], 0.0);  // only C1C in the line, W chosen
    EXPECT_EQ(other[2].obs[g12][0], 0.0);
    EXPECT_EQ(packs[2].obs[g12][4], 21000003.0);
    EXPECT_EQ(packs[2].obs[g12][0], 110000003.0);
}

TEST_F(TextStreams, OverlongLinesAreRefusedAndTheStreamGoesOn) {
    BncObsDecoder obs;
    BncSsrDecoder ssr;
    // A single -1 is expected for the whole line, not one for each byte past the limit. The
    // observation decoder is then used again below, which shows that it finds the next line start.
    const std::string junk(1500, 'x');
    EXPECT_EQ(Feed(obs, junk + "\n", OBS), std::vector<int>{-1});
    EXPECT_EQ(Feed(ssr, junk + "\n", SSR), std::vector<int>{-1});
    // an epoch line with a corrupt week opens no epoch
    EXPECT_TRUE(Feed(obs, "> 2300000007 1.0\nABCD G05 C1C 1.0 L1C 2.0\n", OBS).empty());
    double phase = 0;
    // Exactly one result is expected. Had the corrupt header above opened an epoch, the first
    // header here would have closed it and added a second SD_OBS.
    auto r = Feed(obs, "> 2100 1.0\nABCD G05 C1C 1.0 L1C 2.0\n> 2100 2.0\n", OBS,
                  [&](int) { phase = obs.m_getObsPack()->at("ABCD").obs[dectest::SatIndex("G05")][0]; });
    EXPECT_EQ(r, std::vector<int>{SD_OBS});
    EXPECT_EQ(phase, 2.0);
}

// ---------------------------------------------------------------------------

namespace {

// A GPS-like record: id, epoch, then 28 reals (BDS: the last one is TGD2).
std::string GpsRecord(const std::string& id, const std::string& epoch, double toe, double week, double health,
                      const char* af0 = "-1.234567890123e-04") {
    // af0 is passed as text so that a case can choose how its exponent is written. The 33 is the
    // issue of data that BadRecordsAreNotReported searches for and replaces, so it must stay set
    // off by spaces.
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "%s %s %s 1.1e-11 0.0 33 -20.5 4.5e-09 1.2 -1.1e-06 0.0051 7.7e-06 5153.7 %.1f 1.8e-07 -2.1 "
                  "-9.3e-08 0.96 250.1 0.7 -8.1e-09 2.5e-10 1 %.1f 0 2.0 %.1f -1.1e-08 289\n",
                  id.c_str(), epoch.c_str(), af0, toe, week, health);
    return buf;
}

}  // namespace

TEST_F(TextStreams, EphemerisRecordsDecode) {
    struct Case {
        const char* name;
        std::string record;
        int want;        // SD_EPH or 0
        double week;     // expected GPS week
        double health;
        int tocMjd;
    };
    // 2021-01-01 is day 5 of GPS week 2138, and 5 * 86400 = 432000, so toe and toc in these cases
    // name the same instant. The BDS cases use 431986, which is 14 s less, the offset between BDS
    // and GPS time. BDS weeks start 1356 later: 782 + 1356 = 2138.
    const int mjd2021 = md_julday(2021, 1, 1);
    // The 1999 case is consistent in week and toe as well (week 990, day 5), so the health of 1 it
    // expects comes from the year and not from a mismatch. In the case that fits no week, toe is
    // 2.0e6, beyond the 604800 s a week has.
    const Case cases[] = {
        {"GPS", GpsRecord("G05", "2021 01 01 00 00 00", 432000, 2138, 0), SD_EPH, 2138, 0, mjd2021},
        {"two-digit year 99: unhealthy", GpsRecord("G05", "99 01 01 00 00 00", 432000, 990, 0), SD_EPH, 990, 1,
         md_julday(1999, 1, 1)},
        {"BDS week 0 takes toc's week", GpsRecord("C11", "2021 01 01 00 00 00", 431986, 0, 0), SD_EPH, 2138, 0,
         mjd2021},
        {"BDS week 0 fitting no week", GpsRecord("C11", "2021 01 01 00 00 00", 2.0e6, 0, 0), 0, 0, 0, 0},
        {"BDS week number", GpsRecord("C11", "2021 01 01 00 00 00", 431986, 782, 0), SD_EPH, 2138, 0, mjd2021},
        {"BDS week out of range", GpsRecord("C11", "2021 01 01 00 00 00", 431986, 3.0e9, 0), 0, 0, 0, 0},
        {"upper-case exponent cuts the record", GpsRecord("G05", "2021 01 01 00 00 00", 432000, 2138, 0, "1.0E-04"),
         0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh decoder, so a refused record cannot influence the one after it.
        BncEphDecoder dec;
        std::vector<GPSEPH> got;
        // The trailing G begins another record, which completes the one before it.
        auto r = Feed(dec, c.record + "G", EPH, [&](int) { got.push_back(dec.m_getGPSEph()); });
        // A refused record leaves got empty, so the field checks below, which read got[0], must be
        // skipped.
        if (!c.want) {
            EXPECT_TRUE(r.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(r, std::vector<int>{SD_EPH}) << c.name;
        const GPSEPH& e = got[0];
        EXPECT_EQ(dec.m_getType(), c.record[0]) << c.name;
        EXPECT_STREQ(e.m_sat, c.record.substr(0, 3).c_str()) << c.name;
        EXPECT_EQ(e.m_week, c.week) << c.name;
        EXPECT_EQ(e.m_health, c.health) << c.name;
        EXPECT_EQ(e.m_tocMjd, c.tocMjd) << c.name;
        // Exact comparison is intended: the decoder has to arrive at the same double as the
        // compiler does for the same digits.
        EXPECT_EQ(e.m_af0, -1.234567890123e-04) << c.name;
        EXPECT_EQ(e.m_sqrtA, 5153.7) << c.name;
        // The record carries no time of receipt, so the test can check no more than that one was
        // filled in.
        EXPECT_GT(e.m_received, 0) << c.name;
        if (c.record[0] == 'C') {
            // The last number of the record, 289, is TGD2 for BDS but the IODC for GPS; iodc stays
            // 0 for BDS.
            EXPECT_EQ(e.m_tgd2, 289.0) << c.name;
            EXPECT_EQ(e.m_iodc, 0.0) << c.name;
        } else {
            EXPECT_EQ(e.m_iodc, 289.0) << c.name;
        }
    }
}

TEST_F(TextStreams, GlonassRecordMovesToGpsTime) {
    BncEphDecoder dec;
    const std::string rec =
        "R07 2020 01 01 00 00 00 -1.5e-05 0.0 0.0 1000.5 -2.5 1.0e-09 3 -20000.25 0.5 0.0 -4 12000.0 3.1 0.0 0\n";
    std::vector<GLSEPH> got;
    // The second record differs in time and health, so its checks also show that the first leaves
    // nothing behind.
    auto r = Feed(dec, rec + "R07 2020 01 01 00 15 00 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nG", EPH,
                  [&](int) { got.push_back(dec.m_getGLSEph()); });
    ASSERT_EQ(r, (std::vector<int>{SD_EPH, SD_EPH}));
    const GLSEPH& e = got[0];
    EXPECT_STREQ(e.m_sat, "R07");
    EXPECT_EQ(e.m_toeMjd, md_julday(2020, 1, 1));
    // GPS time is 19 s behind TAI, so UTC midnight becomes 37 - 19 = 18 s. The second record, at
    // 00:15, gives 900 + 18 = 918 s.
    EXPECT_EQ(e.m_toeSod, 18.0);  // TAI - UTC 37 s
    EXPECT_EQ(e.m_pos[0], 1000.5);
    EXPECT_EQ(e.m_vel[0], -2.5);
    EXPECT_EQ(e.m_pos[1], -20000.25);
    EXPECT_EQ(e.m_channel, -4.0);
    EXPECT_EQ(e.m_health, 1.0);  // 3 becomes 1
    EXPECT_EQ(got[1].m_health, 0.0);
    EXPECT_EQ(got[1].m_toeSod, 918.0);
    EXPECT_EQ(dec.m_getType(), 'R');
}

// Ids longer than the field are cut to it; other letters are no ephemeris.
TEST_F(TextStreams, BadRecordsAreNotReported) {
    // One decoder takes all the bad records in turn, so the good G12 record at the end proves that
    // none of them leaves it stuck. In the record at 23:59:50, the 18 s give 86390 + 18 = 86408,
    // which is 8 s into the following day.
    BncEphDecoder dec;
    auto r = Feed(dec, GpsRecord("G0512345678901234567890", "2021 01 01 00 00 00", 432000, 2138, 0) + "G", EPH);
    EXPECT_LE(std::strlen(dec.m_getGPSEph().m_sat), 7u);
    EXPECT_TRUE(r.empty());
    EXPECT_TRUE(Feed(dec, GpsRecord("S20", "2021 01 01 00 00 00", 432000, 2138, 0) + "G", EPH).empty());
    EXPECT_TRUE(Feed(dec, std::string("G") + std::string(1100, '1') + "\nG", EPH).empty());
    EXPECT_TRUE(Feed(dec, GpsRecord("G05", "2021 13 01 00 00 00", 432000, 2138, 0) + "G", EPH).empty());
    EXPECT_TRUE(Feed(dec, "R07 2020 01 01 25 00 00 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nG", EPH).empty());
    // a GLONASS date beyond the leap-second table (found by fuzzing: it ended the run)
    EXPECT_TRUE(Feed(dec, "R07 2200 01 01 00 00 00 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nG", EPH).empty());
    // the table's last day, late enough that GPS time is on the next one (found by fuzzing: it ended the run)
    EXPECT_TRUE(Feed(dec, "R07 2132 08 31 23 59 50 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\nG", EPH).empty());
    // an issue of data beyond any integer (found by fuzzing: a cast out of range)
    std::string huge = GpsRecord("G05", "2021 01 01 00 00 00", 432000, 2138, 0);
    // The spaces keep the search from matching digits inside another number. If GpsRecord no
    // longer held this text, find would give npos and replace would throw.
    huge.replace(huge.find(" 33 "), 4, " -1.2e33 ");
    EXPECT_TRUE(Feed(dec, huge + "G", EPH).empty());
    // the decoder still works after them
    EXPECT_EQ(Feed(dec, GpsRecord("G12", "2021 01 01 00 00 00", 432000, 2138, 0) + "G", EPH),
              std::vector<int>{SD_EPH});
}

// ---------------------------------------------------------------------------

TEST_F(TextStreams, OrbitAndClockBlocks) {
    BncSsrDecoder dec;
    const int g05 = dectest::SatIndex("G05"), g12 = dectest::SatIndex("G12");
    // A block is reported when the next header arrives, so the final ORBIT header is there to
    // close the clock block. It stays open itself, and the second Feed below reports it.
    const std::string text =
        "> ORBIT 2021 01 01 00 00 00.0 2 3 SSRA00CNE0\n"
        "G05  33   0.1000   0.2000  -0.3000    0.001000    0.002000   -0.003000\n"
        "G12  44   1.0 2.0 3.0 0.1 0.2 0.3\n"
        "X99  11   9.0 9.0 9.0 9.0 9.0 9.0\n"
        "> CLOCK 2021 01 01 00 00 05.0 2 2 SSRA00CNE0\n"
        "G05  33   0.5000   0.0100   0.0010\n"
        "X99  11   9.0 9.0 9.0\n"
        "> ORBIT 2021 01 01 00 00 10.0 2 0 SSRA00CNE0\n";
    std::vector<SSRORB> orbs;
    std::vector<SSRCLK> clks;
    std::string types;
    // Both sets are copied at every result, whichever kind it is: index 0 is the state after the
    // orbit block, index 1 the state after the clock block.
    auto r = Feed(dec, text, SSR, [&](int) {
        types += dec.m_getType();
        orbs.push_back(dec.m_getSsrOrbit());
        clks.push_back(dec.m_getSsrClk());
    });
    ASSERT_EQ(r, (std::vector<int>{SD_SSR, SD_SSR}));
    EXPECT_EQ(types, "OC");
    EXPECT_EQ(orbs[0].week, 2138);
    EXPECT_EQ(orbs[0].sow, 432000.0);
    EXPECT_EQ(orbs[0].iod[g05], 33);
    EXPECT_EQ(orbs[0].orb[g05][2], -0.3);
    EXPECT_EQ(orbs[0].orb[g05][5], -0.003);
    EXPECT_EQ(orbs[0].iod[g12], 44);
    // An iod of -1 marks a satellite without a correction, so this counts the filled entries: G05
    // and G12.
    int used = 0;
    for (int v : orbs[0].iod) used += v != -1;
    EXPECT_EQ(used, 2);  // X99 dropped
    EXPECT_EQ(clks[1].sow, 432005.0);
    EXPECT_EQ(clks[1].iod[g05], 33);
    EXPECT_EQ(clks[1].clk[g05][0], 0.5);
    EXPECT_EQ(clks[1].clk[g05][2], 0.001);
    // G12 had an orbit correction but no clock line; the two sets keep separate issue numbers.
    EXPECT_EQ(clks[1].iod[g12], -1);
    EXPECT_EQ(orbs[1].sow, 432000.0);  // the clock block leaves the orbit set

    // a header with a corrupt date opens no block; the next good one does
    r = Feed(dec,
             "> CLOCK 2021 00 99 00 00 05.0 2 2 X\nG05 1 9.0 9.0 9.0\n> CLOCK 2021 01 01 00 00 35.0 2 2 X\n"
             "G12 2 1.0 0.0 0.0\n> ORBIT 2021 01 01 00 00 40.0 2 0 X\n",
             SSR, [&](int) { clks.push_back(dec.m_getSsrClk()); });
    EXPECT_EQ(r, (std::vector<int>{SD_SSR, SD_SSR}));  // the open orbit block, then the good clock block
    EXPECT_EQ(clks.back().sow, 432035.0);
    // The G05 line under the corrupt header was ignored, and the 33 from the earlier clock block
    // is gone too: each block starts empty.
    EXPECT_EQ(clks.back().iod[g05], -1);
    EXPECT_EQ(clks.back().iod[g12], 2);
}

// The pump widens what it reads before the text decoder sees it.
TEST_F(TextStreams, TextFromALoopbackPeerThroughTheStreamCommand) {
    streamtest::LoopbackInput in("TCPCLI@BNC", "ssr");
    SsDirectOut& s = *in.input;
    const int peer = in.peer;
    // The stream command must have picked the decoder from the "ssr" argument; with another one
    // the text below would mean nothing.
    ASSERT_NE(dynamic_cast<BncSsrDecoder*>(s.m_getDecoder()), nullptr);
    ASSERT_GE(peer, 0);
    // Three headers give two results, since the third serves to close the second block.
    ASSERT_TRUE(streamtest::SendAll(peer,
                                    "> CLOCK 2021 01 01 00 00 05.0 2 1 X\nG05 33 0.5 0.0 0.0\n"
                                    "> CLOCK 2021 01 01 00 00 10.0 2 1 X\nG05 34 0.6 0.0 0.0\n"
                                    "> CLOCK 2021 01 01 00 00 15.0 2 1 X\n"));
    std::vector<double> sows;
    // The deadline turns a lost result into a failed comparison instead of an endless loop.
    auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(3s);
    while (sows.size() < 2 && std::chrono::steady_clock::now() < end) {
        int r = s.m_process();
        if (r == SD_SSR) sows.push_back(s.m_getDecoder()->m_getSsrClk().sow);
        // Sleeps just when nothing was ready; after any other result the next call follows at
        // once.
        if (r == 0) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(sows, (std::vector<double>{432005.0, 432010.0}));
    // The third header brought no satellite lines, so the decoder still shows G05 from the second
    // block.
    EXPECT_EQ(s.m_getDecoder()->m_getSsrClk().iod[dectest::SatIndex("G05")], 34);
}
