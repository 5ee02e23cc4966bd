// The real-time feeders against loopback peers: a real SSR capture streamed
// over TCP fills the broadcast and SSR stores, and the corrected orbits and
// clocks match broadcast minus the corrections read here from the frames'
// own bits. Also the readers' life cycle and the ephemeris time window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "Codecs/StreamDecoder.h"
#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/SsrOrbitClkAdapter.h"
#include "Orbits/StreamReaders.h"
#include "orbits_test_support.h"
#include "sanitizers.h"
#include "test_env.h"
#include "test_services.h"

using namespace felmar;
using namespace std::chrono_literals;

namespace {

constexpr double kLight = 299792458.0;

using orbtest::bits;
using orbtest::Corr;
using orbtest::crc24q;
using orbtest::gps_combined;
using orbtest::Peer;
using orbtest::sbits;

// The CRC-checked frames of the given message types, in stream order; edit
// may change a frame's message bits (its CRC is made anew).
std::vector<std::string> frames_of(const std::string& s, std::initializer_list<int> types,
                                   const std::function<void(uint8_t*)>& edit = nullptr) {
    std::vector<std::string> out;
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i + 6 <= s.size(); i++) {
        if (b[i] != 0xD3) continue;
        size_t len = bits(b + i, 14, 10);
        if (i + len + 6 > s.size() || crc24q(b + i, len + 3) != bits(b + i + len + 3, 0, 24)) continue;
        int type = static_cast<int>(bits(b + i + 3, 0, 12));
        for (int t : types) {
            if (t != type) continue;
            std::string f(s, i, len + 6);
            auto* m = reinterpret_cast<uint8_t*>(f.data());
            if (edit) {
                edit(m + 3);
                uint32_t crc = crc24q(m, len + 3);
                m[len + 3] = static_cast<uint8_t>(crc >> 16);
                m[len + 4] = static_cast<uint8_t>(crc >> 8);
                m[len + 5] = static_cast<uint8_t>(crc);
            }
            out.push_back(f);
        }
        i += len + 5;
    }
    return out;
}

std::string joined(const std::vector<std::string>& frames) {
    std::string all;
    for (const std::string& f : frames) all += f;
    return all;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> gps_galileo() {
    std::vector<std::string> ids;
    char id[8];
    for (int i = 1; i <= 32; i++) ids.push_back((std::snprintf(id, sizeof(id), "G%02d", i), id));
    for (int i = 1; i <= 36; i++) ids.push_back((std::snprintf(id, sizeof(id), "E%02d", i), id));
    return ids;
}

// Polls until the condition holds or the ceiling made of the limit passes.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

class Counting : public OrbitClkAdapter {
public:
    void v_inputEph(GPSEPH* g, GLSEPH* r) override {
        if (g) {
            std::lock_guard<std::mutex> lk(mu);
            gps.push_back(*g);
        }
        if (r) glonass++;
    }
    void v_inputSsr(SSRORB* o, SSRCLK* c) override {
        std::lock_guard<std::mutex> lk(mu);
        calls++;
        orbits += o != nullptr;
        clocks += c != nullptr;
    }
    std::mutex mu;
    std::vector<GPSEPH> gps;
    std::atomic<int> glonass{0};
    int calls = 0, orbits = 0, clocks = 0;
};

}  // namespace

TEST(StreamReaders, RealSsrCaptureOverLoopback) {
    const std::string path = testsupport::SharedData("rtcm/captures/idd2023229c.rtc");
    REQUIRE_SHARED_DATA(path);
    const std::string bytes = read_all(path);
    auto frames = gps_combined(bytes);
    ASSERT_GT(frames.size(), 100u);
    const int lastSow = frames.rbegin()->first;

    orbtest::prepare_engine(gps_galileo());
    Deploy& d = settings_rw();
    d.sw_post = false;
    // the capture's week (2023-08-17), the clock at its last correction epoch
    int week, wday;
    gpsweek(2023, 8, 17, week, wday);
    int lastMjd;
    double lastSod;
    wksow2mjd(week, lastSow, &lastMjd, &lastSod);
    ManualClock clock(mjd2time(lastMjd, lastSod) - 18);
    ScopedClock scoped(&clock);

    Peer ephPeer(bytes), ssrPeer(bytes);
    d.ephcmds = {ephPeer.command()};
    d.ssrcmds = {ssrPeer.command()};
    SsrOrbitClkAdapter ssr;
    Counting seen;
    {
        EphStreamReader eph;
        SsrStreamReader corr;
        for (OrbitClkReader* r : {static_cast<OrbitClkReader*>(&eph), static_cast<OrbitClkReader*>(&corr)}) {
            r->v_addOrbclkAdapter(&ssr);
            r->v_addOrbclkAdapter(&seen);
            r->v_openRnxEph("");
            r->v_openRnxEph("");  // a second open starts nothing
            EXPECT_TRUE(r->v_isOpen());
        }
        ASSERT_TRUE(wait_for(
            [&] {
                auto recs = ssr.m_storedEpochs();
                return ephPeer.m_sent == bytes.size() && !recs.empty() &&
                       std::lround(recs.back().m_sow) >= lastSow - 10;
            },
            30s));
        // the rest of the buffered bytes, then both threads idle
        ASSERT_TRUE(wait_for([&] { return eph.m_idle > 50 && corr.m_idle > 50; }, 30s));
        eph.m_shutdown();
        EXPECT_FALSE(eph.v_isOpen());
    }  // destruction joins both threads

    {
        std::lock_guard<std::mutex> lk(seen.mu);
        ASSERT_GT(seen.gps.size(), 100u);
        int cm;
        double cs;
        cur_time(cm, cs);
        for (const GPSEPH& e : seen.gps) {
            EXPECT_EQ(e.m_health, 0.0) << e.m_sat;
            EXPECT_TRUE(eph_is_current(e.m_tocMjd, e.m_tocSod, cm, cs)) << e.m_sat;
        }
        EXPECT_EQ(seen.glonass, 0);
        EXPECT_GT(seen.calls, 100);
    }
    auto recs = ssr.m_storedEpochs();
    EXPECT_EQ(recs.size(), 120u);

    // the minute's files: merged navigation and every stored SSR record
    orbtest::Folder out;
    std::snprintf(d.outdir, sizeof(d.outdir), "%s", out.path.c_str());
    ssr.v_openOutFile(std::to_string(lastMjd) + ":" + std::to_string(60.0 * std::floor(lastSod / 60.0)), 3.04);
    ssr.v_outFileEph();
    ssr.v_closeOutFile();
    const std::string text = orbtest::read_file(ssr.m_ssrFileName);
    auto count = [&](const std::string& t, const std::string& what) {
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count(text, "> ORBIT 2023 08 17 "), 120u);
    EXPECT_EQ(count(text, "> CLOCK 2023 08 17 "), 120u);
    EXPECT_GT(count(text, "\nG"), 500u);
    EXPECT_GT(count(text, "\nE"), 500u);
    bool nav = false;
    for (const auto& e : std::filesystem::directory_iterator(out.path))
        if (e.path().filename().string().rfind("brdm", 0) == 0)
            nav = count(orbtest::read_file(e.path().string()), "\r\nG") > 20;
    EXPECT_TRUE(nav);

    // corrected = broadcast of the named issue - correction in the orbit frame
    int compared = 0;
    for (auto it = frames.rbegin(); it != frames.rend() && compared < 40; ++it) {
        int mjd;
        double sod;
        wksow2mjd(week, it->first, &mjd, &sod);
        if (timdif(lastMjd, lastSod, mjd, sod) > 300) break;
        for (const auto& [prn, c] : it->second) {
            char id[8];
            std::snprintf(id, sizeof(id), "G%02d", prn);
            double brd[6], pv[6], bclk, clk;
            int iode = c.iode;
            if (!ssr.BrdOrbitClkAdapter::v_readOrbit(id, mjd, sod, brd, &iode)) continue;
            iode = c.iode;
            ASSERT_EQ(ssr.BrdOrbitClkAdapter::v_readClk(id, mjd, sod, &bclk, &iode), 1);
            ASSERT_EQ(ssr.v_readOrbit(id, mjd, sod, pv), 1) << id << " " << sod;
            ASSERT_EQ(ssr.v_readClk(id, mjd, sod, &clk), 1) << id;
            double want[6];
            orbtest::ssr_corrected(brd, c.orb, want);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(pv[i], want[i], 1e-4) << id;
            EXPECT_NEAR((clk - bclk) * kLight, c.clk[0], 1e-6) << id;
            compared++;
        }
    }
    RecordProperty("compared", compared);
    EXPECT_GE(compared, 20);
}

// Without streams the threads only sleep; shutdown and destruction stop
// them; a reader never opened is destroyed at once.
TEST(StreamReaders, IdleLifeCycle) {
    orbtest::prepare_engine();
    settings_rw().ephcmds.clear();
    settings_rw().ssrcmds.clear();
    {
        EphStreamReader never;
        EXPECT_FALSE(never.v_isOpen());
    }
    EphStreamReader eph;
    SsrStreamReader ssr;
    eph.v_openRnxEph("");
    ssr.v_openRnxEph("");
    eph.v_closeRnxEph();  // keeps running
    EXPECT_TRUE(eph.v_isOpen());
    ASSERT_TRUE(wait_for([&] { return eph.m_idle > 5 && ssr.m_idle > 5; }, 5s));
    EXPECT_EQ(eph.m_productive, 0);
    EXPECT_EQ(ssr.m_productive, 0);
    ssr.m_shutdown();
    EXPECT_FALSE(ssr.v_isOpen());
}

// An ephemeris is current strictly within half a week of now.
TEST(StreamReaders, EphemerisTimeWindow) {
    struct Case {
        int mjd;
        double sod;
        bool current;
    } cases[] = {
        {60000 + 3, 43200.0 + 302399.0 - 3 * 86400.0, true},
        {60000 + 3, 43200.0 + 302400.0 - 3 * 86400.0, false},
        {60000 - 3, 43200.0 - 302399.0 + 3 * 86400.0, true},
        {60000 - 4, 43200.0 - 302400.0 + 4 * 86400.0, false},
        {60000, 43200.0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(eph_is_current(c.mjd, c.sod, 60000, 43200.0), c.current) << c.sod;
}

// Unhealthy ephemerides never reach an adapter; two streams with the same
// records hand each record twice.
TEST(StreamReaders, HealthyEphemeridesFromEveryStream) {
    const std::string path = testsupport::SharedData("rtcm/captures/idd2023229c.rtc");
    REQUIRE_SHARED_DATA(path);
    const std::string bytes = read_all(path);
    // GPS ephemerides of the first minutes; odd PRNs marked unhealthy (the
    // 6-bit health field at bit 480 of 1019)
    auto gps = frames_of(bytes, {1019}, [](uint8_t* m) {
        if (bits(m, 12, 6) % 2 == 0) return;
        m[60] |= 0x80;  // bit 480: the health field's first bit
    });
    ASSERT_GT(gps.size(), 200u);
    gps.resize(200);
    int healthy = 0;
    for (const std::string& f : gps) healthy += bits(reinterpret_cast<const uint8_t*>(f.data()) + 3, 12, 6) % 2 == 0;
    ASSERT_GT(healthy, 20);

    orbtest::prepare_engine(gps_galileo());
    Deploy& d = settings_rw();
    d.sw_post = false;
    // the capture's hour: 2023-08-17 02:00 GPS time
    ManualClock clock(mjd2time(md_julday(2023, 8, 17), 2.5 * 3600.0) - 18);
    ScopedClock scoped(&clock);
    Peer a(joined(gps)), b(joined(gps));
    d.ephcmds = {a.command(), b.command()};
    Counting seen;
    {
        EphStreamReader eph;
        eph.v_addOrbclkAdapter(&seen);
        eph.v_openRnxEph("");
        ASSERT_TRUE(wait_for(
            [&] {
                std::lock_guard<std::mutex> lk(seen.mu);
                return static_cast<int>(seen.gps.size()) >= 2 * healthy;
            },
            20s));
        ASSERT_TRUE(wait_for([&] { return eph.m_idle > 50; }, 20s));
    }
    std::lock_guard<std::mutex> lk(seen.mu);
    EXPECT_EQ(static_cast<int>(seen.gps.size()), 2 * healthy);
    for (const GPSEPH& e : seen.gps) EXPECT_EQ(std::atoi(e.m_sat + 1) % 2, 0) << e.m_sat;
}

// A stream of bias messages only: its sets are stored by the decoder, no
// adapter is called and the passes stay idle.
TEST(StreamReaders, BiasOnlySsrStreamCallsNoAdapter) {
    const std::string path = testsupport::SharedData("rtcm/captures/idd2023229c.rtc");
    REQUIRE_SHARED_DATA(path);
    auto bias = frames_of(read_all(path), {1059, 1242});
    ASSERT_GT(bias.size(), 100u);
    orbtest::prepare_engine(gps_galileo());
    settings_rw().sw_post = false;
    Peer p(joined(bias));
    settings_rw().ssrcmds = {p.command()};
    Counting seen;
    SsrStreamReader ssr;
    ssr.v_addOrbclkAdapter(&seen);
    ssr.v_openRnxEph("");
    ASSERT_TRUE(wait_for([&] { return p.m_sent > 0 && ssr.m_idle > 200; }, 20s));
    EXPECT_EQ(ssr.m_productive, 0);
    std::lock_guard<std::mutex> lk(seen.mu);
    EXPECT_EQ(seen.calls, 0);
}
