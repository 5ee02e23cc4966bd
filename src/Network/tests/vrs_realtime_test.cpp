// The real-time VRS bookkeeping in process: request messages, station
// liveness, assignment, the reply queue and the run-time configuration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/MjdTime.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "Network/VrsEngine.h"
#include "Network/VrsObsPack.h"
#include "Observations/ObsStreamInputs.h"
#include "test_services.h"
#include "vrs_network_support.h"
#include "vrs_station_epoch.h"
#include "sanitizers.h"

namespace {

using namespace felmar;

// Degrees to radians. Request frames are built from degrees, while blhxyz and xyzblh work in
// radians, so values are multiplied by this on the way in and divided by it on the way out.
constexpr double kDeg = 0.017453292519943295;

// Three stations on a line west to east, about 11 km apart.
const char* kDoc = R"({
  "stalist": [
    {"name": "AAAA", "anttype": "ANT1", "receiver": "RCV1", "xyzenu": "-2148744.0 4426641.0 4044655.0 0 0 1.5", "cutoff": "10"},
    {"name": "BBBB", "anttype": "ANT1", "receiver": "RCV1", "xyzenu": "-2158744.0 4421641.0 4044655.0 0 0 0", "cutoff": "10"},
    {"name": "CCCC", "anttype": "ANT2", "receiver": "RCV2", "xyzenu": "-2168744.0 4416641.0 4044655.0 0 0 0", "cutoff": "7 ! mask"}
  ],
  "vrs": {"i_ephcmd": "", "i_obscmd": "REDIS@RTCMEX=127.0.0.1:1/obs", "i_atmcmd": "", "o_debugcmd": "",
          "i_vrscmd": "", "o_vrscmd": "", "c_mindist": "1500"}
})";

// Most tests share this fixture: an engine whose clock is the field now, so a test makes time pass
// by adding to now. Apart from the test that starts the configuration thread, the tests call
// m_configureCycle or m_routine_thread themselves and then read the engine's maps and lists
// directly, so each result is there when the call returns.
class VrsRealtime : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings outlive a single test, so they are dropped both here and in TearDown: nothing a
        // test writes, such as vrs_access or a file_table entry, reaches the next one.
        drop_settings();
        settings_rw().sw_post = false;
        engine = std::make_unique<VrsEngine>();
        // The lambda reads now at each call, so a later change of the field takes effect without
        // setting the clock again.
        engine->clock = [this] { return now; };
    }
    void TearDown() override {
        // The engine goes before the settings, so that its destructor still runs with the settings
        // it worked with.
        engine.reset();
        drop_settings();
    }
    // Stations with the given positions, all in service.
    void stations(const std::map<std::string, std::array<double, 3>>& at) {
        // The map hands stations over in name order whatever order a test lists them in, so a
        // listing such as BBBB before AAAA has no influence on the result.
        for (const auto& [name, xyz] : at) {
            VrsBaseStation b;
            b.name = name;
            for (int k = 0; k < 3; k++) b.xyz[k] = xyz[k];
            // A last epoch equal to now puts the station in service. A test that wants a station
            // that never delivered overwrites this with -1.
            b.last_epoch = now;
            engine->stations[name] = b;
        }
    }
    // Enters a request behind the frame decoding and the login check. A nonzero close ends the
    // request of that id; purge also makes the engine drop requests that have been silent too
    // long.
    void request(int id, const double xyz[3], int close = 0, bool purge = false) {
        VrsMsgConnector c;
        c.id = id;
        c.close = close;
        for (int k = 0; k < 3; k++) c.xyz[k] = xyz[k];
        engine->m_inputRequest(&c, purge);
    }
    // Counts before indexing, because operator[] would insert an empty entry for an unattached id,
    // and other checks take the mere presence of an entry as attached. The empty string means no
    // station serves the request.
    std::string serving(int id) { return engine->req_station.count(id) ? engine->req_station[id] : ""; }
    // Metres east, north and up of a point on the ground: requests must be
    // places on the earth.
    static std::array<double, 3> ground(double e, double n, double u) {
        // The origin is the position of AAAA in kDoc, so ground(0, 0, 0) gives that point back.
        const double p[3] = {-2148744.0, 4426641.0, 4044655.0};
        double blh[3];
        xyzblh(p, 1.0, 0, 0, 0, 0, 0, blh);
        const double sb = std::sin(blh[0]), cb = std::cos(blh[0]), sl = std::sin(blh[1]), cl = std::cos(blh[1]);
        // Origin plus e, n and u times the local unit vectors in earth-fixed axes. The three
        // vectors are perpendicular, so distances carry over: points at 30000 m and 25000 m north
        // lie 5000 m apart.
        return {p[0] - sl * e - sb * cl * n + cb * cl * u, p[1] + cl * e - sb * sl * n + cb * sl * u,
                p[2] + cb * n + sb * u};
    }
    // The GPS week and whole second of now, with the leap-second table:
    // real-time ephemerides are taken within hours of now only.
    double gps_now(int& week) {
        // The directory is held in a member because the table in it must still exist when it is
        // read, which can happen after this method has returned.
        leaps = std::make_unique<testsupport::TempDir>();
        std::ofstream(leaps->str() + "/leapsc.txt") << "+leap sec\n 57754 37\n 99999 37\n-leap sec\n";
        settings_rw().file_table["leapsc"] = leaps->str() + "/leapsc.txt";
        // Rounded down to a whole second, so that sow + k in the tests is a whole second too. The
        // week comes back through the reference.
        return std::floor(time2gpst(utc2gpst(timeget()), &week));
    }
    std::unique_ptr<testsupport::TempDir> leaps;

    // Seconds, moved only by the tests. gps_now takes the real time instead, so the epochs built
    // from it do not follow this field.
    int64_t now = 1700000000;
    std::unique_ptr<VrsEngine> engine;
};

// The limit applies to each axis alone and must be exceeded. Exactly 1000 m is no move; 900 m on
// all three axes is about 1559 m in space and still no move; 1000.5 m on z or -1200 m on x is one.
TEST_F(VrsRealtime, MoveOverOneKilometreOnOneAxisDetachesAndRequeues) {
    const double p0[3] = {-2148744.0, 4426641.0, 4044655.0};
    const struct {
        double dx, dy, dz;
        bool moved;
    } cases[] = {{1000.0, 0, 0}, {0, -1000.0, 0}, {900.0, 900.0, 900.0}, {0, 0, 1000.5, true}, {-1200.0, 0, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx + c.dy + c.dz);
        // All three containers are emptied so that each case starts with an unknown request 7,
        // whose first message queues it without a detach.
        engine->known_requests.clear();
        engine->pending_positions.clear();
        engine->detach_ids.clear();
        request(7, p0);
        ASSERT_EQ(engine->pending_positions.count(7), 1u);
        // Emptied again, so that an entry found after the second message can only come from the
        // move.
        engine->pending_positions.clear();
        const double p1[3] = {p0[0] + c.dx, p0[1] + c.dy, p0[2] + c.dz};
        request(7, p1);
        EXPECT_EQ(engine->pending_positions.count(7), c.moved ? 1u : 0u);
        EXPECT_EQ(engine->detach_ids.size(), c.moved ? 1u : 0u);
        // The stored position changes only with an accepted move. For the 900 m case z stays
        // 4044655.0 and does not become 4045555.0.
        EXPECT_DOUBLE_EQ(engine->known_requests[7].xyz[2], c.moved ? p1[2] : p0[2]);
    }
}

// A request at no place on the earth is said and not attached; once it
// moves onto the ground it is.
TEST_F(VrsRealtime, ARequestAtNoPlaceWaitsUnattachedUntilItHasOne) {
    stations({{"AAAA", ground(0.0, 0.0, 0.0)}});
    std::array<double, 3> high = ground(0.0, 0.0, 0.0);
    // Scaling moves the point along the line from the earth's centre, about 6370 km long here, so
    // a factor of 1.002 lifts it above the 10000 m limit.
    for (double& v : high) v *= 1.002;  // 12.7 km up
    const struct {
        std::array<double, 3> at;
        bool place;
    } cases[] = {{{0.0, 0.0, 0.0}, false},
                 {{-2148.744, 4426.641, 4044.655}, false},  // written in km
                 {high, false},
                 {ground(100.0, 0.0, 0.0), true}};
    // One engine and one id run through all the cases. Each position is more than 1 km from the
    // previous one on some axis, so each message queues the request anew, and the last case shows
    // that earlier refusals do not bar it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at[0]);
        // Capturing starts before the request, so the output of both the request and the cycle is
        // searched.
        testing::internal::CaptureStdout();
        request(1, c.at.data());
        engine->m_configureCycle();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(serving(1), c.place ? "AAAA" : "");
        // Both sides are truth values: the message must appear for an impossible position and must
        // be absent for a good one.
        EXPECT_EQ(out.find("is no place on the earth (-1000 to 10000 m), not attached") != std::string::npos, !c.place)
            << out;
        if (!c.place) {
            EXPECT_NE(out.find("request = 1,position = "), std::string::npos) << out;
        }
    }
}

TEST_F(VrsRealtime, CloseAndPurgeDetachOnlyKnownAndSilentRequests) {
    const double p[3] = {-2148744.0, 4426641.0, 4044655.0};
    request(1, p);
    request(2, p);
    request(9, p, 1);  // an unknown id: nothing
    EXPECT_TRUE(engine->detach_ids.empty());
    request(1, p, 1);
    EXPECT_EQ(engine->known_requests.count(1), 0u);
    // The close takes the request out of the known ones at once, but the detach is only noted
    // here. The next configuration cycle carries it out.
    EXPECT_EQ(engine->detach_ids, std::list<int>{1});
    // request 2 silent exactly 100 s is kept, after 101 s it goes
    now += 100;
    // The purge comes with a message of request 3, which is fresh by that very message, so only
    // request 2 can be the silent one.
    request(3, p, 0, true);
    EXPECT_EQ(engine->known_requests.count(2), 1u);
    now += 1;
    request(3, p, 0, true);
    EXPECT_EQ(engine->known_requests.count(2), 0u);
    EXPECT_EQ(engine->pending_positions.count(2), 0u);
    // A purged request leaves both the known and the pending ones and is added behind request 1,
    // which was closed earlier.
    EXPECT_EQ(engine->detach_ids.back(), 2);
    int known, pending, detach;
    engine->m_getUsersCount(known, pending, detach);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(pending, 2) << "1 (closed) and 3 until the next cycle";
    EXPECT_EQ(detach, 2);
}

// Here the engine decides itself when to purge, and it does so only as a frame comes in. Two
// limits work together, 60 s between purges and 100 s of silence, so a silent request can outlive
// its 100 s until the next purge is due.
TEST_F(VrsRealtime, FramesPurgeAtMostOnceAMinute) {
    auto feed = [&](int id, int close = 0) {
        // The frame takes longitude before latitude, in degrees; the blh array below holds
        // latitude first, in radians.
        const std::string f = vrsnet::request_frame(id, 116.0, 39.5, 50.0, close);
        engine->m_feedRequestBytes(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    };
    feed(1);  // the first request purges and sets the next purge a minute on
    feed(2);
    ASSERT_EQ(engine->known_requests.size(), 2u);
    const double blh[3] = {39.5 * kDeg, 116.0 * kDeg, 50.0};
    double xyz[3];
    blhxyz(blh, 0.0, 0.0, xyz);
    EXPECT_NEAR(engine->known_requests[1].xyz[0], xyz[0], 1e-3);
    now += 50;
    feed(2);
    now += 11;
    feed(3);  // purge due: request 1 silent 61 s stays
    now += 49;
    feed(3);  // request 1 silent 110 s, but the last purge was 49 s ago
    EXPECT_EQ(engine->known_requests.count(1), 1u);
    now += 12;
    feed(4);  // due again: 1 (silent 122 s) goes, 2 (silent 72 s) stays
    EXPECT_EQ(engine->known_requests.count(1), 0u);
    EXPECT_EQ(engine->known_requests.count(2), 1u);
    feed(4, 1);
    EXPECT_EQ(engine->known_requests.count(4), 0u);
    // a broken frame is dropped and counted, the next one still decodes
    std::string bad = vrsnet::request_frame(5, 116.0, 39.5, 50.0, 0);
    // One flipped bit is enough to fail the parity check. Feeding request 6 afterwards shows that
    // the decoder finds the start of the next frame again.
    bad[6] ^= 1;
    engine->m_feedRequestBytes(reinterpret_cast<const uint8_t*>(bad.data()), static_cast<int>(bad.size()));
    EXPECT_EQ(engine->connector.parity_errors, 1);
    feed(6);
    EXPECT_EQ(engine->known_requests.count(6), 1u);
}

// Frames of the request channel through the request thread's path; the
// login answers wait in the reply queue (no publishing thread here).
struct LoginCase {
    const char* what;
    std::vector<std::string> logins;  // type-100 bodies, in order
    bool served;
    // 103 carries "ICY OK" and 102 carries "Unauthorized client". A refused request gets its own
    // 102 after the answers to the logins, so a wrong password gives 102, 102 and a missing login
    // a single 102.
    std::vector<int> answers;  // types queued for the result channel
};

// Encodes text as a Base64 C string. The buffer has room to spare: the 15-byte login becomes 20
// characters in a buffer of 30. It starts zero-filled, so the returned string ends after the
// encoded characters.
std::string b64(const std::string& text) {
    std::vector<char> out(4 * (text.size() + 2) / 3 + 8);
    enbase64(out.data(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    return out.data();
}

TEST_F(VrsRealtime, RequestsAreServedOnlyAfterTheConfiguredLogin) {
    const std::string access = "user:pa!ss#word";
    // The latest login decides: a wrong one after a right one withdraws the access, and a right
    // one after a wrong one grants it. The right login encodes to 20 characters without padding,
    // so cutting off the first leaves 19, no whole number of Base64 groups.
    const std::vector<LoginCase> cases = {
        {"right", {b64(access)}, true, {103}},
        {"wrong password", {b64("user:pa!ss#worD")}, false, {102, 102}},
        {"missing", {}, false, {102}},
        {"prefix of the login", {b64("user:pa!ss")}, false, {102, 102}},
        {"login and more", {b64(access + "x")}, false, {102, 102}},
        {"over-long", {b64(std::string(1500, 'u'))}, false, {102, 102}},
        {"bad Base64", {b64(access).substr(1)}, false, {102, 102}},
        {"Base64 with a line end", {b64(access) + "\r\n"}, false, {102, 102}},
        {"empty", {""}, false, {102, 102}},
        {"wrong after right", {b64(access), b64("user:x")}, false, {103, 102, 102}},
        {"right after wrong", {b64("user:x"), b64(access)}, true, {102, 103}},
    };
    const double p[3] = {-2148744.0, 4426641.0, 4044655.0};
    double blh[3];
    xyzblh(p, 1.0, 0, 0, 0, 0, 0, blh);
    auto feed = [&](const std::string& f) {
        engine->m_feedRequestBytes(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    };
    // The second round has no configured login. Each request must then be served whatever logins
    // came before it, and the served and answers columns no longer apply.
    for (const std::string& configured : {access, std::string()}) {
        settings_rw().vrs_access = configured;
        for (const LoginCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (configured.empty() ? ", no login configured" : ""));
            // Login state stays with an engine, so each case gets a new one. The clock set in
            // SetUp belonged to the engine replaced here and has to be set again.
            engine = std::make_unique<VrsEngine>();
            engine->clock = [this] { return now; };
            for (const std::string& l : c.logins) feed(vrsnet::algpack_frame(100, l));
            feed(vrsnet::request_frame(5, blh[1] / kDeg, blh[0] / kDeg, blh[2], 0));
            const bool served = configured.empty() || c.served;
            EXPECT_EQ(engine->known_requests.count(5), served ? 1u : 0u);
            EXPECT_EQ(engine->pending_positions.count(5), served ? 1u : 0u);
            // without a configured login nothing is answered
            std::vector<int> answers;
            for (VrsReplyPack* r : engine->reply_queue) {
                VrsMsgConnector in;
                VrsEncoder dec;
                int type = 0;
                // The decoder takes one byte at a time and type keeps its latest result, so the
                // message type must come out with the last byte of the frame.
                for (unsigned char b : r->bytes) type = dec.IODecode(&in, b);
                answers.push_back(type);
                // The text lies between 4 bytes in front and 4 behind it: "ICY OK" with its line
                // end is 8 bytes in a frame of 16.
                const std::string text(r->bytes.data() + 4, r->bytes.size() - 8);
                EXPECT_EQ(text, type == 103 ? "ICY OK\r\n" : "Unauthorized client\r\n");
            }
            EXPECT_EQ(answers, configured.empty() ? std::vector<int>{} : c.answers);
            // Counts refused requests, not refused logins: a wrong login followed by one request
            // gives 1, not 2.
            EXPECT_EQ(engine->unlogged_requests.load(), served ? 0 : 1);
            EXPECT_STREQ(engine->connector.access_in, "") << "the login is not kept";
        }
    }
}

// The epochs here carry no observations, so they only drive the refresh of the snapshot, and
// v_readOrbit then shows what it holds by returning 1 or 0.
TEST_F(VrsRealtime, EphemerisSnapshotIsRetakenWhileEmptyThenOnceAMinute) {
    int week = 0;
    const double sow = gps_now(week);
    const double centre[3] = {-2158744.0, 4421641.0, 4044655.0};
    vrsnet::LiveSky sky(week, sow, centre);
    engine->brd_adapter = new BrdOrbitClkAdapter();
    // the epoch k seconds on: the snapshot is refreshed there, then read
    auto orbit_at = [&](const char* sat, double k) {
        int mjd;
        double sod, pv[6];
        wksow2mjd(week, sow + k, &mjd, &sod);
        engine->m_routine_thread({}, mjd, sod);
        return engine->v_readOrbit(sat, mjd, sod, pv);
    };
    EXPECT_EQ(orbit_at("G01", 0), 0) << "the first epoch comes before any ephemeris";
    GPSEPH g1 = sky.records[0], g2 = sky.records[1];
    engine->brd_adapter->v_inputEph(&g1, nullptr);
    EXPECT_EQ(orbit_at("G01", 1), 1) << "taken at the next epoch, not a minute later";
    // a snapshot that holds ephemerides is retaken only after its minute
    engine->brd_adapter->v_inputEph(&g2, nullptr);
    // The snapshot dates from second 1 and is retaken only when more than 60 s old: at 61 its age
    // is exactly 60 s and G02 is still absent, at 62 it is 61 s and G02 is there.
    EXPECT_EQ(orbit_at("G02", 2), 0);
    EXPECT_EQ(orbit_at("G02", 61), 0);
    EXPECT_EQ(orbit_at("G02", 62), 1);
}

TEST_F(VrsRealtime, AssignmentTakesTheNearestInServiceAndNameOrderOnTies) {
    stations({{"BBBB", ground(10000.0, 0.0, 0.0)}, {"AAAA", ground(-10000.0, 0.0, 0.0)},
              {"CCCC", ground(0.0, 30000.0, 0.0)}});
    const auto mid = ground(0.0, 0.0, 0.0);
    request(1, mid.data());
    const auto nearC = ground(0.0, 25000.0, 0.0);
    request(2, nearC.data());
    engine->m_configureCycle();
    EXPECT_EQ(serving(1), "AAAA") << "equal distance: the first in name order";
    EXPECT_EQ(serving(2), "CCCC");
    // 30000 m less 25000 m north leaves 5000 m.
    EXPECT_NEAR(engine->stations["CCCC"].requests[2].distance, 5000.0, 1e-6);
    EXPECT_EQ(engine->stations["CCCC"].requests[2].name, "MSGID_2");
    EXPECT_TRUE(engine->pending_positions.empty());
    // request 2 moves to CCCC's side of AAAA: re-attached, measured anew
    const auto moved = ground(-9000.0, 1500.0, 0.0);
    // More than 1 km from the old place, so the request is queued again. The new place is 1000 m
    // east and 1500 m north of AAAA, about 1803 m away.
    request(2, moved.data());
    engine->m_configureCycle();
    EXPECT_EQ(serving(2), "AAAA");
    EXPECT_TRUE(engine->stations["CCCC"].requests.empty());
    EXPECT_NEAR(engine->stations["AAAA"].requests[2].distance, std::hypot(1000.0, 1500.0), 1e-6);
    // The engine keeps the requests a station serves apart from those it is nearest to. A move
    // must clear both, or the old station would still count the request as its own.
    EXPECT_EQ(engine->nearest_reqs["CCCC"], std::list<int>{}) << "its old nearest entry is gone";
    // a close detaches at the next cycle
    request(1, mid.data(), 1);
    engine->m_configureCycle();
    EXPECT_EQ(serving(1), "");
    EXPECT_EQ(engine->stations["AAAA"].requests.count(1), 0u);
    EXPECT_EQ(engine->nearest_reqs["AAAA"], std::list<int>{2});
}

TEST_F(VrsRealtime, NoStationInServiceLetsRequestsWait) {
    stations({{"AAAA", ground(0.0, 0.0, 0.0)}});
    engine->stations["AAAA"].last_epoch = -1;  // never delivered
    const auto p = ground(100.0, 0.0, 0.0);
    request(1, p.data());
    engine->m_configureCycle();
    EXPECT_EQ(serving(1), "");
    // The request stays pending, which is why the later cycle can assign it without a new message
    // from the user.
    EXPECT_EQ(engine->pending_positions.count(1), 1u);
    engine->stations["AAAA"].last_epoch = now;
    engine->m_configureCycle();  // silent (state 1) -> back (2) -> reclaim -> 0, then assigned
    EXPECT_EQ(serving(1), "AAAA");
}

TEST_F(VrsRealtime, SilentStationHandsOverAndReclaimsItsRequests) {
    stations({{"AAAA", ground(0.0, 0.0, 0.0)}, {"BBBB", ground(20000.0, 0.0, 0.0)}});
    const auto p = ground(1000.0, 0.0, 0.0);
    request(1, p.data());
    engine->m_configureCycle();
    ASSERT_EQ(serving(1), "AAAA");
    // BBBB keeps delivering; AAAA silent exactly 120 s keeps its request
    now += 120;
    // BBBB is refreshed at each step. Otherwise it would pass the 120 s limit together with AAAA
    // and nobody could take over the request.
    engine->stations["BBBB"].last_epoch = now;
    engine->m_configureCycle();
    EXPECT_EQ(serving(1), "AAAA");
    now += 1;
    engine->stations["BBBB"].last_epoch = now;
    engine->m_configureCycle();
    EXPECT_EQ(serving(1), "BBBB");
    // State 1 marks a silent station, state 0 one in service.
    EXPECT_EQ(engine->stations["AAAA"].live_state, 1);
    EXPECT_NEAR(engine->stations["BBBB"].requests[1].distance, 19000.0, 1e-6);
    // AAAA returns: its nearest request comes back, measured to it
    engine->stations["AAAA"].last_epoch = now;
    engine->m_configureCycle();
    // BBBB is still in service, but the request goes back because AAAA is the nearer station, 1000
    // m against 19000 m.
    EXPECT_EQ(serving(1), "AAAA");
    EXPECT_EQ(engine->stations["AAAA"].live_state, 0);
    EXPECT_NEAR(engine->stations["AAAA"].requests[1].distance, 1000.0, 1e-6);
    EXPECT_TRUE(engine->stations["BBBB"].requests.empty());
}

// A station's epoch of observations: two GPS satellites on L1 and L2.
VrsObsPack* station_epoch(const std::string& name, int mjd, double sod) {
    // The satellites are set up before the epoch that is built from them, with the same count in
    // both calls.
    vrsnet::gps_satellites(2);
    return vrsnet::gps_epoch(name, mjd, sod, 2);
}

int replies_for(VrsEngine& e, int id) {
    int n = 0;
    for (VrsReplyPack* r : e.reply_queue) n += r->id == id ? 1 : 0;
    return n;
}

// A request that waits for a station is answered by that station's first
// epoch, and by its first epoch after a silence, not a configuration cycle
// (up to 30 s) later.
TEST_F(VrsRealtime, AStationsFirstEpochAndItsReturnAnswerTheWaitingRequests) {
    vrsnet::install_constant_grid();
    const int mjd = 59945;
    double sod = 3600.0;
    // The engine's clock is set to the time of the epoch, so that station silence, which is
    // measured on the clock, agrees with the epoch times.
    now = mjd2time(mjd, sod);
    stations({{"AAAA", {-2148744.0, 4426641.0, 4044655.0}}});
    engine->stations["AAAA"].last_epoch = -1;  // never delivered
    const double p[3] = {-2148744.0 + 100.0, 4426641.0, 4044655.0};
    request(1, p);
    engine->m_configureCycle();
    ASSERT_EQ(serving(1), "");
    // No configuration cycle runs between this epoch and the checks, so the epoch itself must
    // attach the waiting request and answer it.
    engine->m_routine_thread({station_epoch("AAAA", mjd, sod)}, mjd, sod);
    EXPECT_EQ(serving(1), "AAAA");
    EXPECT_EQ(replies_for(*engine, 1), 1) << "the station's first epoch answers";

    // silent over two minutes: the request is released and waits again
    sod += 121.0;
    // Clock and epoch time advance together, by one second more than the 120 s a station may be
    // silent.
    now += 121;
    engine->m_configureCycle();
    ASSERT_EQ(serving(1), "");
    engine->m_routine_thread({station_epoch("AAAA", mjd, sod)}, mjd, sod);
    EXPECT_EQ(serving(1), "AAAA");
    EXPECT_EQ(replies_for(*engine, 1), 2) << "the epoch it returns with answers";
}

// An epoch is generated with the ephemerides that come with it: the first
// one waits for those that come just after it, and a satellite whose
// ephemeris came after the snapshot is in the next epoch's reply, not a
// minute later.
TEST_F(VrsRealtime, AnEpochIsGeneratedWithTheEphemeridesThatCameWithIt) {
    vrsnet::install_constant_grid();
    int week = 0;
    const double sow = gps_now(week);
    const double centre[3] = {-2148744.0, 4426641.0, 4044655.0};
    vrsnet::LiveSky sky(week, sow, centre);
    engine->brd_adapter = new BrdOrbitClkAdapter();
    stations({{"AAAA", {centre[0], centre[1], centre[2]}}});
    const double p[3] = {centre[0] + 100.0, centre[1], centre[2]};
    request(1, p);
    engine->m_configureCycle();
    ASSERT_EQ(serving(1), "AAAA");
    vrsnet::gps_satellites(4);
    // the GPS satellite count of the newest reply, after the epoch k seconds on
    auto reply_gps = [&](double k) {
        int mjd;
        double sod;
        wksow2mjd(week, sow + k, &mjd, &sod);
        // The queue holds plain pointers, so the replies are deleted before the list is cleared.
        // With the queue empty, whatever is in it afterwards comes from the epoch about to run.
        for (VrsReplyPack* r : engine->reply_queue) delete r;
        engine->reply_queue.clear();
        engine->m_routine_thread({vrsnet::gps_epoch("AAAA", mjd, sod, 4)}, mjd, sod);
        // -1 matches none of the expected counts, so an epoch with no reply or with several fails
        // the check instead of being read.
        if (engine->reply_queue.size() != 1) return -1;
        // Goes through unsigned char because plain char may be signed. The use of at() turns a
        // reply that is too short into an exception, not a read past its end.
        return static_cast<int>(static_cast<unsigned char>(engine->reply_queue.back()->bytes.at(24)));
    };
    GPSEPH g[4] = {sky.records[0], sky.records[1], sky.records[2], sky.records[3]};
    // G01 and G02 come just after the first epoch, G03 and G04 later
    std::thread stream([&] {
        // The pause lets the first epoch start with no ephemeris at all, so the two records arrive
        // while it is being handled. A reply with both satellites shows that the engine waited for
        // them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        engine->brd_adapter->v_inputEph(&g[0], nullptr);
        engine->brd_adapter->v_inputEph(&g[1], nullptr);
    });
    EXPECT_EQ(reply_gps(0), 2) << "the first epoch's reply holds the satellites whose ephemerides came with it";
    // The thread reads g by reference and feeds the same adapter, so it has to finish before the
    // next record is put in and before g goes out of scope.
    stream.join();
    engine->brd_adapter->v_inputEph(&g[2], nullptr);
    // Only a second after the snapshot. With observations in the epoch the new record counts at
    // once, while the empty epochs of the snapshot test had to wait for the minute to pass.
    EXPECT_EQ(reply_gps(1), 3);
    engine->brd_adapter->v_inputEph(&g[3], nullptr);
    EXPECT_EQ(reply_gps(2), 4) << "an ephemeris that came after the snapshot is used at the next epoch";
    EXPECT_EQ(reply_gps(3), 4);
}

TEST_F(VrsRealtime, ANewRequestWakesTheConfigurationThreadAtOnce) {
    stations({{"AAAA", ground(0.0, 0.0, 0.0)}});
    // The thread is kept in the engine's own member and is not joined here, so the engine has to
    // end it when TearDown destroys it.
    engine->config_thread = std::thread(&VrsEngine::m_pthConfiguresUpdate, engine.get());
    const auto p = ground(10.0, 0.0, 0.0);
    // From the second request on the thread has already handled one and is waiting again, so each
    // round shows that it can be woken anew.
    for (int id = 1; id <= 3; id++) {
        request(id, p.data());
        bool attached = false;
        // Up to 200 looks 10 ms apart, 2 s at a scale of 1, which is far below the 30 s cycle. An
        // attachment within that time can only come from the wake-up.
        for (int k = 0; k < 200 * testsupport::kWaitCeilingScale && !attached; k++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The configuration thread writes req_station at the same time. The lock is taken
            // after the sleep and released in each round, so that the thread can get on with its
            // work.
            std::lock_guard<std::mutex> lk(engine->request_mutex);
            attached = engine->req_station.count(id) == 1;
        }
        EXPECT_TRUE(attached) << "request " << id << " waited for the 30 s cycle";
    }
}

VrsReplyPack* reply(int id, int64_t stamp) {
    auto* r = new VrsReplyPack();
    r->id = id;
    r->stamp = stamp;
    r->bytes = "frame" + std::to_string(id);
    return r;
}

// The queue drops replies only when something is queued, not by a timer. A reply aged exactly 10 s
// stays and one aged 11 s goes, and each dropped reply raises aged_replies by one.
TEST_F(VrsRealtime, ReplyQueueDropsRepliesOverTenSecondsAndKeepsOrder) {
    engine->m_inputReplyQueue(reply(1, now - 10));
    engine->m_inputReplyQueue(reply(2, now - 11));  // itself too old
    std::list<VrsReplyPack*> epoch{reply(3, now), reply(4, now), reply(5, now)};
    engine->m_inputReplyQueue(epoch);
    // Queueing a whole list takes its replies over and leaves the caller's list empty, so no
    // pointer is held in two places.
    EXPECT_TRUE(epoch.empty());
    std::vector<int> ids;
    for (VrsReplyPack* r : engine->reply_queue) ids.push_back(r->id);
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(engine->aged_replies.load(), 1);
    now += 1;  // reply 1 is now 11 s old: the next queueing drops it
    // At this moment reply 1 is 11 s old and replies 3 to 5 are 1 s old, so only the first goes
    // and 3 becomes the front.
    std::list<VrsReplyPack*> next{reply(6, now)};
    engine->m_inputReplyQueue(next);
    EXPECT_EQ(engine->reply_queue.front()->id, 3);
    EXPECT_EQ(engine->aged_replies.load(), 2);
}

// --- run-time configuration -----------------------------------------------

std::string with(std::string doc, const std::string& from, const std::string& to) {
    // Only the first match is replaced. A pattern that is not found is reported, since the case
    // would otherwise run on the unchanged document. EXPECT is used because ASSERT cannot stand in
    // a function that returns a value.
    const size_t at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) doc.replace(at, from.size(), to);
    return doc;
}

TEST(VrsManagerParse, KeysValuesAndUnusableDocuments) {
    // A blank minimum distance gives the default of 2000 and leaves the document valid. Values
    // must be strings: a bare number is refused even where its value would do. A refused document
    // also shows 2000, whatever its own text says.
    const struct {
        std::string doc;
        bool valid;
        double mindist;
    } cases[] = {
        {kDoc, true, 1500.0},
        {with(kDoc, R"("c_mindist": "1500")", R"("c_mindist": "")"), true, 2000.0},
        {with(kDoc, R"("c_mindist": "1500")", R"("c_mindist": " 800.5 # near")"), true, 800.5},
        {with(kDoc, R"("o_debugcmd": "",)", ""), true, 1500.0},  // a missing debug command is empty
        {with(kDoc, R"("o_debugcmd": "")", R"("o_debugcmd": 3)"), false, 2000.0},
        {with(kDoc, R"("i_vrscmd": "",)", ""), false, 2000.0},
        {with(kDoc, R"("c_mindist": "1500")", R"("c_mindist": 1500)"), false, 2000.0},
        {with(kDoc, R"("cutoff": "10"})", R"("cutoff": 10})"), false, 2000.0},
        {with(kDoc, R"("vrs")", R"("cors")"), false, 2000.0},  // commands outside the engine's section
        {"{not json", false, 2000.0},
        {"[1,2]", false, 2000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc.substr(0, 300));
        // Parsing applies nothing and reports a bad document through valid, so a caller has to
        // look at that flag before using the rest.
        const t_vrsConnInfo info = VrsManager::s_parseJson(c.doc);
        EXPECT_EQ(info.valid, c.valid);
        EXPECT_DOUBLE_EQ(info.mindist, c.mindist);
    }
    const t_vrsConnInfo info = VrsManager::s_parseJson(kDoc);
    ASSERT_EQ(info.stations.size(), 3u);
    const t_vstaInfo& a = info.stations.at("AAAA");
    EXPECT_DOUBLE_EQ(a.y, 4426641.0);
    // The xyzenu string holds six numbers, x y z and then e n u, so 1.5 is the last of them. In
    // CCCC's cutoff the text after the exclamation mark is ignored.
    EXPECT_DOUBLE_EQ(a.u, 1.5);
    EXPECT_DOUBLE_EQ(info.stations.at("CCCC").cutoff, 7.0);
    EXPECT_EQ(info.stations.at("CCCC").receiver, "RCV2");
    EXPECT_EQ(info.obscmd, "REDIS@RTCMEX=127.0.0.1:1/obs");
}

TEST_F(VrsRealtime, FirstDocumentBuildsStationsAndInputs) {
    // This only hands the text over; stations and inputs exist after the next configuration cycle.
    engine->manager.s_inputJsonConf(kDoc);
    engine->m_configureCycle();
    ASSERT_EQ(engine->stations.size(), 3u);
    ASSERT_EQ(engine->inputs.size(), 3u);
    EXPECT_DOUBLE_EQ(engine->m_minDistance(), 1500.0);
    // AAAA sits 1.5 m up its local vertical
    const VrsBaseStation& a = engine->stations["AAAA"];
    const double ref[3] = {-2148744.0, 4426641.0, 4044655.0};
    // The offset is turned into earth-fixed axes without changing its length, so the station lies
    // 1.5 m from its xyz, and the height check below shows that the direction is up.
    EXPECT_NEAR(distance(3, a.xyz, ref), 1.5, 1e-9);
    double blh[3];
    xyzblh(ref, 1.0, 0, 0, 0, 0, 0, blh);
    EXPECT_NEAR(a.blh[2] - blh[2], 1.5, 1e-6);
    Rnxobs* in = engine->inputs["CCCC"];
    EXPECT_NE(dynamic_cast<ObsStreamUnSyncAdapter*>(in), nullptr);
    EXPECT_EQ(in->m_antType, "ANT2");
    // The document has a single observation command, which is entered in the settings under the
    // station's name.
    EXPECT_EQ(settings().obscmds.at("CCCC"), "REDIS@RTCMEX=127.0.0.1:1/obs");
    // A station is not its own neighbour. BBBB is about 11.2 km from AAAA and CCCC about 22.4 km.
    EXPECT_EQ(engine->neighbours["AAAA"], (std::list<std::string>{"BBBB", "CCCC"}));
}

TEST_F(VrsRealtime, MovedDroppedAndReaddedStations) {
    engine->manager.s_inputJsonConf(kDoc);
    engine->m_configureCycle();
    // Stations built from a document have not delivered yet and would take no requests, so an
    // epoch is entered for each before the request comes.
    for (auto& [name, st] : engine->stations) st.last_epoch = now;
    engine->m_configureCycle();
    const double nearB[3] = {-2158700.0, 4421641.0, 4044655.0};
    request(1, nearB);
    engine->m_configureCycle();
    ASSERT_EQ(serving(1), "BBBB");
    // Kept only to compare addresses, to show that a changed offset does not replace the input.
    Rnxobs* inputB = engine->inputs["BBBB"];
    const double before[3] = {engine->stations["BBBB"].xyz[0], engine->stations["BBBB"].xyz[1],
                              engine->stations["BBBB"].xyz[2]};

    // only BBBB's u changes: it moves along its vertical, its request is
    // assigned again, its input follows and stays the same object
    const std::string moved = with(kDoc, "4044655.0 0 0 0\", \"cutoff\": \"10\"},\n    {\"name\": \"CCCC\"",
                                   "4044655.0 0 0 2\", \"cutoff\": \"10\"},\n    {\"name\": \"CCCC\"");
    engine->manager.s_inputJsonConf(moved);
    engine->m_configureCycle();
    // The reference holds only until the cycle that drops BBBB erases its entry; the checks after
    // that look the station up again.
    const VrsBaseStation& b = engine->stations["BBBB"];
    EXPECT_NEAR(distance(3, b.xyz, before), 2.0, 1e-9);
    EXPECT_EQ(engine->inputs["BBBB"], inputB);
    EXPECT_EQ(engine->inputs.size(), 3u);
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(inputB->m_staXyz[k], b.xyz[k]);
    EXPECT_EQ(serving(1), "BBBB");
    // The request did not move, but its station did, so the stored distance must be measured to
    // the new position.
    EXPECT_NEAR(engine->stations["BBBB"].requests[1].distance, distance(3, b.xyz, nearB), 1e-6);

    // BBBB dropped: the request goes to the next station in service
    const std::string dropped = with(moved, R"(
    {"name": "BBBB", "anttype": "ANT1", "receiver": "RCV1", "xyzenu": "-2158744.0 4421641.0 4044655.0 0 0 2", "cutoff": "10"},)", "");
    engine->manager.s_inputJsonConf(dropped);
    engine->m_configureCycle();
    EXPECT_EQ(engine->stations.count("BBBB"), 0u);
    EXPECT_EQ(engine->inputs.count("BBBB"), 0u);
    // AAAA wins narrowly: the request is about 11141 m from it and about 11220 m from CCCC.
    EXPECT_EQ(serving(1), "AAAA");

    // re-added: a new base station and input; it serves once it delivers
    engine->manager.s_inputJsonConf(moved);
    engine->m_configureCycle();
    ASSERT_EQ(engine->stations.count("BBBB"), 1u);
    EXPECT_EQ(engine->inputs.count("BBBB"), 1u);
    engine->stations["BBBB"].last_epoch = now;
    engine->m_configureCycle();  // its neighbours' requests were released: reassigned now
    engine->m_configureCycle();
    EXPECT_EQ(serving(1), "BBBB");
}

TEST_F(VrsRealtime, UnusableDocumentIsNotAppliedNorRetried) {
    engine->manager.s_inputJsonConf(kDoc);
    engine->m_configureCycle();
    const std::string bad = with(kDoc, R"("i_vrscmd": "",)", "");
    engine->manager.s_inputJsonConf(bad);
    engine->m_configureCycle();
    engine->manager.s_inputJsonConf(bad);  // the same text again: not parsed again
    engine->m_configureCycle();
    // The refused text is remembered, so handing it in twice counts once. Stations and minimum
    // distance stay as the last good document set them: 1500, not the 2000 a refused parse
    // returns.
    EXPECT_EQ(engine->manager.m_refused, 1);
    EXPECT_EQ(engine->stations.size(), 3u);
    EXPECT_DOUBLE_EQ(engine->m_minDistance(), 1500.0);
}

TEST(VrsManagerDeath, ChangedObservationOrEphemerisCommandEndsTheRun) {
    // In this style the child process starts the test program anew instead of going on from a
    // fork, so it does not inherit the state of threads left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        // The expected line is a regular expression. In the second one the escaped star with a
        // plus matches one or more asterisks, so the password must be masked in the message.
        const char *from, *to, *line;
    } cases[] = {
        {R"("i_obscmd": "REDIS@RTCMEX=127.0.0.1:1/obs")", R"("i_obscmd": "REDIS@RTCMEX=127.0.0.1:1/obs2")",
         "obs-command changed REDIS@RTCMEX=127.0.0.1:1/obs - > REDIS@RTCMEX=127.0.0.1:1/obs2, program restart!"},
        {R"("i_ephcmd": "")", R"("i_ephcmd": "REDIS@RTCMEX=u:secret@127.0.0.1:1/eph")",
         "eph-command changed REDIS@RTCMEX=127.0.0.1:1/e0 - > REDIS@RTCMEX=u:\\*+@127.0.0.1:1/eph, program restart!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        // The check reads only the child's standard error, so the body first sends standard output
        // there. The current document is kDoc, with a filled ephemeris command for the second case
        // so that there is an old value to report. s_updateInput takes the new state before the
        // current one.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                dup2(STDERR_FILENO, STDOUT_FILENO);  // the console lines, where the check reads
                drop_settings();
                settings_rw().sw_post = false;
                VrsManager m;
                t_vrsConnInfo cur = VrsManager::s_parseJson(std::string(c.line).find("eph") == 0
                                                                ? with(kDoc, R"("i_ephcmd": "")",
                                                                       R"("i_ephcmd": "REDIS@RTCMEX=127.0.0.1:1/e0")")
                                                                : std::string(kDoc));
                t_vrsConnInfo next = VrsManager::s_parseJson(with(kDoc, c.from, c.to));
                m.s_updateInput(nullptr, next, cur);
            },
            ::testing::ExitedWithCode(1), c.line);
    }
}

}  // namespace
