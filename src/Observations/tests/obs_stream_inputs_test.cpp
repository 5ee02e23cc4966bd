// Real-time observation inputs: the synchroniser's steps driven directly
// (registration, assembly by whole second, hand-over, purge), then both
// inputs on two loopback streams with the real synchroniser thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "Config/Utils/MjdTime.h"
#include "Observations/ObsStreamInputs.h"
#include "obs_config.h"
#include "obs_stream_support.h"
#include "sanitizers.h"
#include "remove_tree.h"

using namespace felmar;
using obsstream::Peer;

namespace {

constexpr int kG05 = 4;  // G05 in the configured list G01..G12

// A decoder whose packs the test sets: station -> (GPS seconds, L1 code).
class PackDecoder : public StreamDecoder {
public:
    explicit PackDecoder(bool bnc = false) { m_bncFormat = bnc; }
    void Set(const std::vector<std::tuple<std::string, double, double>>& packs) {
        m_packs.clear();
        for (const auto& [name, gps, code] : packs) {
            ObsPack p;
            int week = static_cast<int>(gps / 604800.0);
            mjdtime(week, gps - week * 604800.0, &p);
            p.obs[kG05][4] = code;
            m_packs[name] = p;
        }
    }

private:
    static void mjdtime(int week, double sow, ObsPack* p) { wksow2mjd(week, sow, &p->mjd, &p->sod); }
};

std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ObsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("obs_stream_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        Deploy& d = obsfx::fill_config(dir.string(), obsfx::gps(12), "GPS:L1_L2", "GPS:L1_L2", "PHASE+CODE", "IF");
        d.obs_delay = 2;
        d.bnc_delay = 0;
    }
    void TearDown() override {
        obsfx::release_config();
        testsupport::RemoveTree(dir);
    }
    std::string stat() { return read_all((dir / "felmar.stat").string()); }
    // sets the delay of a stopped synchroniser from the settings
    static void take_delay(ObsStreamSynchron& s, int delay) {
        settings_rw().obs_delay = delay;
        s.m_beginProcess();
        s.m_shutdown();
    }
    std::filesystem::path dir;
};

// ---- the synchroniser's steps, without its thread ----

TEST_F(ObsStreamTest, RegistrationSharesStreamsUntilTheLastReaderGoes) {
    ObsStreamSynchron s;
    const std::string c1 = "TCPCLI@RTCM3=127.0.0.1:1", c2 = "TCPCLI@RTCM3=127.0.0.1:2";
    struct Step {
        std::string name, cmd;
        ObsStreamSynchron::opera op;
        std::map<std::string, std::vector<std::string>> table;  // command -> stations
        std::vector<std::string> stations;
    };
    using O = ObsStreamSynchron;
    const Step steps[] = {
        {"AAAA", c1, O::add, {{c1, {"AAAA"}}}, {"AAAA"}},
        {"BBBB", c1, O::add, {{c1, {"AAAA", "BBBB"}}}, {"AAAA", "BBBB"}},
        {"AAAA", c2, O::add, {{c1, {"AAAA", "BBBB"}}}, {"AAAA", "BBBB"}},  // second add changes nothing
        {"CCCC", c2, O::add, {{c1, {"AAAA", "BBBB"}}, {c2, {"CCCC"}}}, {"AAAA", "BBBB", "CCCC"}},
        {"DDDD", "", O::del, {{c1, {"AAAA", "BBBB"}}, {c2, {"CCCC"}}}, {"AAAA", "BBBB", "CCCC"}},
        {"AAAA", "", O::del, {{c1, {"BBBB"}}, {c2, {"CCCC"}}}, {"BBBB", "CCCC"}},
        {"CCCC", "", O::del, {{c1, {"BBBB"}}}, {"BBBB"}},
        {"BBBB", "", O::del, {}, {}},
    };
    for (const Step& st : steps) {
        s.m_updateMemory(st.name, st.cmd, st.op);
        s.m_inputObs();  // carries out the queued command
        std::map<std::string, std::vector<std::string>> got;
        for (const auto& [cmd, item] : s.m_streams()) {
            ASSERT_NE(item.stream, nullptr);
            for (const auto& kv : item.stations) got[cmd].push_back(kv.first);
        }
        EXPECT_EQ(got, st.table) << st.name << " " << st.cmd;
        EXPECT_EQ(s.m_stations(), st.stations) << st.name << " " << st.cmd;
    }

    // a stop deletes the streams; a restart drops those entries with their
    // stations, so the station is added again with a fresh stream
    s.m_updateMemoryExecutor("AAAA", c1, O::add);
    take_delay(s, 2);
    ASSERT_EQ(s.m_streams().size(), 1u);
    EXPECT_EQ(s.m_streams().at(c1).stream, nullptr);
    take_delay(s, 2);
    EXPECT_TRUE(s.m_streams().empty());
    EXPECT_TRUE(s.m_stations().empty());
    s.m_updateMemoryExecutor("AAAA", c1, O::add);
    ASSERT_EQ(s.m_streams().size(), 1u);
    EXPECT_NE(s.m_streams().at(c1).stream, nullptr);
}

TEST_F(ObsStreamTest, PacksAssembleByWholeSecond) {
    ObsStreamSynchron s;
    s.m_updateMemoryExecutor("AAAA", "TCPCLI@RTCM3=127.0.0.1:1", ObsStreamSynchron::add);
    s.m_updateMemoryExecutor("BBBB", "TCPCLI@RTCM3=127.0.0.1:1", ObsStreamSynchron::add);
    const double t = obsstream::GpsNow();
    PackDecoder dec;
    struct Step {
        std::vector<std::tuple<std::string, double, double>> packs;
        // expected assembly: per epoch (offset from t) the stations and A's code
        std::vector<std::pair<double, std::vector<std::string>>> epochs;
    };
    const Step steps[] = {
        {{{"AAAA", t + 10, 1.0}}, {{10, {"AAAA"}}}},
        {{{"BBBB", t + 10.4, 2.0}}, {{10, {"AAAA", "BBBB"}}}},     // same second: merged
        {{{"AAAA", t + 10, 9.0}}, {{10, {"AAAA", "BBBB"}}}},       // first pack wins
        {{{"AAAA", t + 12, 3.0}}, {{10, {"AAAA", "BBBB"}}, {12, {"AAAA"}}}},
        {{{"BBBB", t + 11, 4.0}}, {{10, {"AAAA", "BBBB"}}, {11, {"BBBB"}}, {12, {"AAAA"}}}},
        {{{"AAAA", t + 9, 5.0}}, {{10, {"AAAA", "BBBB"}}, {11, {"BBBB"}}, {12, {"AAAA"}}}},  // too old
        {{{"ZZZZ", t + 13, 6.0}}, {{10, {"AAAA", "BBBB"}}, {11, {"BBBB"}}, {12, {"AAAA"}}, {13, {}}}},
        // 0.5 s apart in one decoder: both dropped
        {{{"AAAA", t + 14, 7.0}, {"BBBB", t + 14.5, 7.0}},
         {{10, {"AAAA", "BBBB"}}, {11, {"BBBB"}}, {12, {"AAAA"}}, {13, {}}}},
        // 0.005 s apart: kept
        {{{"AAAA", t + 15, 8.0}, {"BBBB", t + 15.005, 8.0}},
         {{10, {"AAAA", "BBBB"}}, {11, {"BBBB"}}, {12, {"AAAA"}}, {13, {}}, {15, {"AAAA", "BBBB"}}}},
    };
    int k = 0;
    for (const Step& st : steps) {
        dec.Set(st.packs);
        s.m_fillObservation(&dec);
        ASSERT_EQ(s.m_assembly().size(), st.epochs.size()) << "step " << k;
        auto it = s.m_assembly().begin();
        for (const auto& [off, names] : st.epochs) {
            EXPECT_EQ(it->time.time, obsstream::GpsTime(t + off).time) << "step " << k;
            std::vector<std::string> got;
            for (const auto& kv : it->packs) got.push_back(kv.first);
            EXPECT_EQ(got, names) << "step " << k << " epoch +" << off;
            ++it;
        }
        k++;
    }
    const auto& first = s.m_assembly().front();
    EXPECT_EQ(first.packs.at("AAAA").obs[kG05][4], 1.0);
    EXPECT_NEAR(first.time.sec, 0.0, 1e-9);  // the creating pack's fraction
    const std::string log = stat();
    EXPECT_NE(log.find("inconsistent time in one observation pack for decoder\n"), std::string::npos);
    EXPECT_EQ(log.find("inconsistent time in one observation pack for decoder\n"),
              log.rfind("inconsistent time in one observation pack for decoder\n"));
}

TEST_F(ObsStreamTest, HandOverWaitsTheDelayAndNeverRepeatsAnEpoch) {
    ObsStreamSynchron s;
    take_delay(s, 1);
    s.m_updateMemoryExecutor("AAAA", "TCPCLI@RTCM3=127.0.0.1:1", ObsStreamSynchron::add);
    s.m_updateMemoryExecutor("BBBB", "TCPCLI@RTCM3=127.0.0.1:1", ObsStreamSynchron::add);
    const double t = obsstream::GpsNow();
    PackDecoder dec;

    // nothing handed over yet: the reader waits with its message until a refill
    testing::internal::CaptureStdout();
    ObsStreamEpoch got;
    uint32_t t0 = tickget();
    std::thread reader([&] { got = s.m_acquireCurrObs(); });
    sleepms(300);
    dec.Set({{"AAAA", t, 1.0}});
    s.m_fillObservation(&dec);
    s.m_inputObs();
    reader.join();
    const std::string out = testing::internal::GetCapturedStdout();
    const uint32_t waited = tickget() - t0;
    EXPECT_NE(out.find("wait until observation arrive!"), std::string::npos);
    EXPECT_GE(waited, 1250u);  // 300 ms before the pack, then the delay of 1 s
    EXPECT_LT(waited, 1300u + 1200u * testsupport::kWaitCeilingScale);  // late under load, never early
    EXPECT_EQ(got.time.time, obsstream::GpsTime(t).time);
    ASSERT_EQ(got.packs.count("AAAA"), 1u);
    EXPECT_EQ(s.m_handoverSize(), 0u);

    // a late pack of the handed-over epoch merges but is not handed over again
    dec.Set({{"BBBB", t, 2.0}});
    s.m_fillObservation(&dec);
    EXPECT_EQ(s.m_assembly().front().packs.size(), 2u);
    s.m_inputObs();
    EXPECT_EQ(s.m_handoverSize(), 0u);
    dec.Set({{"AAAA", t + 1, 3.0}, {"BBBB", t + 1, 4.0}});
    s.m_fillObservation(&dec);
    s.m_inputObs();
    ASSERT_EQ(s.m_handoverSize(), 1u);
    ObsStreamEpoch next = s.m_acquireCurrObs();
    EXPECT_EQ(next.time.time, obsstream::GpsTime(t + 1).time);
    EXPECT_EQ(next.packs.size(), 2u);

    // BNC streams count as arrived "bnc-delay" seconds earlier
    settings_rw().bnc_delay = 3;
    take_delay(s, 1);
    PackDecoder bnc(true);
    bnc.Set({{"AAAA", t + 2, 5.0}});
    const uint32_t before = tickget();
    s.m_fillObservation(&bnc);
    const uint32_t age = tickget() - s.m_assembly().back().tick;
    EXPECT_GE(age, 3000u);
    EXPECT_LE(age, 3000u + (tickget() - before) + 5);

    // every epoch goes in the end, each with its message
    take_delay(s, -30);
    s.m_updateObservation();
    EXPECT_TRUE(s.m_assembly().empty());
    const std::string log = stat();
    for (int k = 0; k < 3; k++)
        EXPECT_NE(log.find("erasing overdelay observation:" + std::to_string(obsstream::GpsTime(t + k).time) + "\n"),
                  std::string::npos)
            << k;
}

// ---- both inputs on two loopback streams ----

int count_codes(const Rnxobs& in) {
    int n = 0;
    for (int i = 0; i < felmar::MAXSAT; i++)
        if (in.m_obs[i][4] != 0.0) n++;
    return n;
}

TEST_F(ObsStreamTest, SynchronisedInputsGetOneEpochOfBothStationsAfterTheDelay) {
    const double t = obsstream::GpsNow() + 1;
    Peer pa, pb;
    // The synchroniser takes new inputs at its housekeeping (2 s apart), so
    // the second stream may connect a round after the first: both timelines
    // start once both are connected.
    std::atomic<bool> go{false};
    pa.Start({{0, obsstream::GpsEpoch(obsstream::GpsTime(t), 20000000.0)},
              {1000, obsstream::GpsEpoch(obsstream::GpsTime(t + 1), 20000010.0)}},
             &go);
    pb.Start({{1000, obsstream::GpsEpoch(obsstream::GpsTime(t), 21000000.0)},
              {2000, obsstream::GpsEpoch(obsstream::GpsTime(t + 1), 21000010.0)}},
             &go);
    auto a = std::make_unique<ObsStreamSyncAdapter>("AAAA");
    auto b = std::make_unique<ObsStreamSyncAdapter>("BBBB");
    a->v_openRnx(pa.Command());
    b->v_openRnx(pb.Command());
    EXPECT_TRUE(ObsStreamSyncAdapter::s_chron.m_isRunning());
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (!(pa.Accepted() && pb.Accepted()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(pa.Accepted() && pb.Accepted()) << "the streams never connected";
    go = true;

    for (int k = 0; k < 2; k++) {
        int mjd = 0;
        double sod = 0.0;
        a->v_readEpoch(mjd, sod);
        const uint32_t handed = tickget();
        EXPECT_DOUBLE_EQ(sod, obsstream::SodOf(t + k)) << k;
        if (k == 0) {
            const uint32_t delay = handed - pa.FirstSent();
            EXPECT_GE(delay, 1990u);  // obs-delay 2 ...
            EXPECT_LE(delay, 4700u);  // ... at the next housekeeping after it (2 s apart)
            std::printf("hand-over %u ms after the first pack\n", delay);
        }
        EXPECT_NEAR(a->m_obs[kG05][4], 20000000.0 + 10 * k, 0.1) << k;
        EXPECT_NEAR(b->m_obs[kG05][4], 21000000.0 + 10 * k, 0.1) << k;
        EXPECT_EQ(count_codes(*a), 1);
        EXPECT_EQ(b->m_mjd, a->m_mjd);
        EXPECT_EQ(b->m_sod, a->m_sod);
        int m2 = -1;
        double s2 = -1;
        uint32_t t1 = tickget();
        b->v_readEpoch(m2, s2);  // already filled: at once, references untouched
        EXPECT_LT(tickget() - t1, 900u);  // below the next epoch, a second later, that a wait would take
        EXPECT_EQ(m2, -1);
        EXPECT_EQ(s2, -1);
    }
    EXPECT_EQ(a->v_closeRnx(), 0);
    EXPECT_TRUE(a->v_isOpen());

    a.reset();
    EXPECT_TRUE(ObsStreamSyncAdapter::s_chron.m_isRunning());
    b.reset();  // the last input stops and joins the thread
    EXPECT_FALSE(ObsStreamSyncAdapter::s_chron.m_isRunning());
    pa.Stop();
    pb.Stop();

    // a new input starts it again, and its station gets a stream again
    Peer pc;
    const double t2 = obsstream::GpsNow() + 1;
    pc.Start({{0, obsstream::GpsEpoch(obsstream::GpsTime(t2), 22000000.0)}});
    auto c = std::make_unique<ObsStreamSyncAdapter>("AAAA");
    c->v_openRnx(pc.Command());
    EXPECT_TRUE(ObsStreamSyncAdapter::s_chron.m_isRunning());
    int mjd = 0;
    double sod = 0.0;
    c->v_readEpoch(mjd, sod);
    EXPECT_DOUBLE_EQ(sod, obsstream::SodOf(t2));
    EXPECT_NEAR(c->m_obs[kG05][4], 22000000.0, 0.1);
    c.reset();
    EXPECT_FALSE(ObsStreamSyncAdapter::s_chron.m_isRunning());
}

TEST_F(ObsStreamTest, UnsynchronisedStreamsTakeTurns) {
    const double t = obsstream::GpsNow();
    Peer pa, pb;
    std::vector<Peer::Chunk> ca, cb;
    for (int k = 0; k < 3; k++) {
        ca.push_back({1000, obsstream::GpsEpoch(obsstream::GpsTime(t + k), 20000000.0 + k)});
        cb.push_back({1000, obsstream::GpsEpoch(obsstream::GpsTime(t + k), 21000000.0 + k)});
    }
    pa.Start(ca);
    pb.Start(cb);
    auto a = std::make_unique<ObsStreamUnSyncAdapter>("AAAA");
    auto b = std::make_unique<ObsStreamUnSyncAdapter>("BBBB");
    a->v_openRnx(pa.Command());
    b->v_openRnx(pb.Command());
    ASSERT_EQ(ObsStreamUnSyncAdapter::s_engines.size(), 2u);
    // both peers connected and their epochs on the wire: a stream with
    // nothing yet would rightly be passed over and break the turns. Streams
    // connect when first polled; the peers hold their epochs back for a
    // second after the accept, so these polls read nothing.
    const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
    while (!(pa.Accepted() && pb.Accepted()) && std::chrono::steady_clock::now() < until) {
        for (auto& e : ObsStreamUnSyncAdapter::s_engines)
            if (e.second.stream) EXPECT_NE(e.second.stream->m_process(), SD_OBS);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(pa.Accepted() && pb.Accepted()) << "the streams never connected";
    while (!(pa.Done() && pb.Done()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(pa.Done() && pb.Done());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<std::string> keys;
    int from_a = 0, from_b = 0;
    for (int k = 0; k < 6; k++) {
        int mjd = 0;
        double sod = 0.0;
        a->v_readEpoch(mjd, sod);
        keys.push_back(a->m_lastKey());
        const bool got_a = count_codes(*a) == 1, got_b = count_codes(*b) == 1;
        EXPECT_NE(got_a, got_b) << k;  // one stream's epoch per read
        const Rnxobs& filled = got_a ? *a : *b;
        const int n = static_cast<int>(std::lround(filled.m_obs[kG05][4]) % 10);
        (got_a ? from_a : from_b)++;
        EXPECT_DOUBLE_EQ(sod, obsstream::SodOf(t + n)) << k;
        EXPECT_EQ(a->m_sod, sod);
        EXPECT_EQ(b->m_sod, sod);
        int m2 = -1;
        double s2 = -1;
        b->v_readEpoch(m2, s2);
        EXPECT_EQ(m2, -1);
    }
    EXPECT_EQ(from_a, 3);
    EXPECT_EQ(from_b, 3);
    for (size_t k = 1; k < keys.size(); k++) EXPECT_NE(keys[k], keys[k - 1]) << k;

    // a stream shared by two readers stays until the last one goes
    auto c = std::make_unique<ObsStreamUnSyncAdapter>("CCCC");
    c->v_openRnx(pa.Command());
    EXPECT_EQ(ObsStreamUnSyncAdapter::s_engines.at(pa.Command()).stations.size(), 2u);
    a.reset();
    EXPECT_EQ(ObsStreamUnSyncAdapter::s_engines.count(pa.Command()), 1u);
    c.reset();
    EXPECT_EQ(ObsStreamUnSyncAdapter::s_engines.count(pa.Command()), 0u);
    b.reset();
    EXPECT_TRUE(ObsStreamUnSyncAdapter::s_engines.empty());
    EXPECT_TRUE(ObsStreamUnSyncAdapter::s_obsList.empty());
}

// A stream whose packs carry a station that no input reads any more (built
// for XXXX, still read by AAAA): its epochs are passed over and the poll goes
// on to the next stream.
TEST_F(ObsStreamTest, UnsynchronisedPollPassesOverPacksOfNoInput) {
    const double t = obsstream::GpsNow();
    Peer px, pb;
    std::vector<Peer::Chunk> cx, cb;
    for (int k = 0; k < 3; k++) {
        cx.push_back({300, obsstream::GpsEpoch(obsstream::GpsTime(t + k), 20000000.0 + k)});
        cb.push_back({300, obsstream::GpsEpoch(obsstream::GpsTime(t + k), 21000000.0 + k)});
    }
    px.Start(cx);
    pb.Start(cb);
    auto x = std::make_unique<ObsStreamUnSyncAdapter>("XXXX");
    x->v_openRnx(px.Command());
    auto a = std::make_unique<ObsStreamUnSyncAdapter>("AAAA");
    a->v_openRnx(px.Command());
    auto b = std::make_unique<ObsStreamUnSyncAdapter>("BBBB");
    b->v_openRnx(pb.Command());
    x.reset();  // the stream stays for AAAA
    ASSERT_EQ(ObsStreamUnSyncAdapter::s_engines.size(), 2u);
    for (int k = 0; k < 3; k++) {
        int mjd = 0;
        double sod = 0.0;
        a->v_readEpoch(mjd, sod);
        EXPECT_EQ(a->m_lastKey(), pb.Command()) << k;
        EXPECT_EQ(count_codes(*a), 0) << k;
        EXPECT_NEAR(b->m_obs[kG05][4], 21000000.0 + k, 0.1) << k;
        EXPECT_DOUBLE_EQ(sod, obsstream::SodOf(t + k)) << k;
        b->v_readEpoch(mjd, sod);
    }
    a.reset();
    b.reset();
    EXPECT_TRUE(ObsStreamUnSyncAdapter::s_engines.empty());
}

}  // namespace
