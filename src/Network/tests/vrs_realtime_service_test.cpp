// The real-time VRS service against the test Redis: the region document on
// its channel, request frames on the request channel, replies published on
// the result channel. Every test uses channels of its own process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <array>
#include <functional>
#include <map>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/MyRedisAdapter.h"
#include "Network/VrsEngine.h"
#include "Network/VrsObsPack.h"
#include "test_services.h"
#include "vrs_network_support.h"
#include "vrs_station_epoch.h"
#include "sanitizers.h"

namespace {

using namespace felmar;

std::string unique(const std::string& what) {
    static int n = 0;
    return "e31_" + what + "_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

bool eventually(const std::function<bool()>& ok, int ms = 8000) {
    for (int k = 0; k < ms * testsupport::kWaitCeilingScale / 20; k++) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

std::string doc(const std::string& addr, const std::string& req, const std::string& res) {
    return R"({"stalist": [
      {"name": "AAAA", "anttype": "A", "receiver": "R", "xyzenu": "-2148744.0 4426641.0 4044655.0 0 0 0", "cutoff": "10"},
      {"name": "BBBB", "anttype": "A", "receiver": "R", "xyzenu": "-2158744.0 4421641.0 4044655.0 0 0 0", "cutoff": "10"},
      {"name": "CCCC", "anttype": "A", "receiver": "R", "xyzenu": "-2168744.0 4416641.0 4044655.0 0 0 0", "cutoff": "10"}],
     "vrs": {"i_ephcmd": "", "i_obscmd": "REDIS@RTCMEX=)" + addr + R"(/obs", "i_atmcmd": "",
             "i_vrscmd": ")" + addr + "/" + req + R"(", "o_vrscmd": ")" + addr + "/" + res + R"(", "c_mindist": ""}})";
}

class VrsService : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = testsupport::RedisAddress();
        REQUIRE_SERVICE(r, "FELMAR_TEST_REDIS");
        addr = r->host + ":" + std::to_string(r->port);
        drop_settings();
        settings_rw().sw_post = false;
        engine = std::make_unique<VrsEngine>();
        pub.m_setIpPort(r->host, r->port);
        sub.m_setIpPort(r->host, r->port);
    }
    void TearDown() override {
        engine.reset();
        drop_settings();
    }
    void cycle() {
        std::lock_guard<std::mutex> lk(engine->request_mutex);
        engine->m_configureCycle();
    }
    // Publishes about once a second (the reader takes one text a second)
    // and runs configuration cycles until the document is applied.
    void publish_doc(const std::string& channel, const std::string& text) {
        int k = 0;
        ASSERT_TRUE(eventually([&] {
            if (k++ % 50 == 0) pub.m_writeSync(channel, text.data(), static_cast<int32_t>(text.size()));
            cycle();
            std::lock_guard<std::mutex> lk(engine->request_mutex);
            return engine->manager.m_current().valid &&
                   VrsManager::s_parseJson(text).reqcmd == engine->manager.m_current().reqcmd &&
                   VrsManager::s_parseJson(text).stations.size() == engine->manager.m_current().stations.size();
        }));
    }
    bool known(int id) {
        std::lock_guard<std::mutex> lk(engine->request_mutex);
        return engine->known_requests.count(id) == 1;
    }

    std::string addr;
    std::unique_ptr<VrsEngine> engine;
    MyRedisAdapter pub, sub;
};

TEST_F(VrsService, DocumentStartsThreadsOnceAndRequestsAreAnsweredOnTheResultChannel) {
    const std::string conf = unique("conf"), req = unique("req"), res = unique("res");
    engine->manager.s_openUrl(addr + "/" + conf);
    publish_doc(conf, doc(addr, req, res));
    cycle();
    ASSERT_EQ(engine->m_getStationsCount(), 3);
    ASSERT_TRUE(engine->request_thread.joinable());
    ASSERT_TRUE(engine->reply_thread.joinable());
    const auto request_tid = engine->request_thread.get_id();
    {
        std::unique_lock<std::shared_mutex> lk(engine->station_lock);
        for (auto& [n, st] : engine->stations) st.last_epoch = engine->m_now();
    }

    // a request near BBBB, sent until the request thread has it
    double blh[3];
    xyzblh(engine->stations["BBBB"].xyz, 1.0, 0, 0, 0, 0, 0, blh);
    const std::string f = vrsnet::request_frame(77, blh[1] * 57.29577951308232, blh[0] * 57.29577951308232, blh[2], 0);
    ASSERT_TRUE(eventually([&] {
        pub.m_writeSync(req, f.data(), static_cast<int32_t>(f.size()));
        return known(77);
    }));
    cycle();
    EXPECT_EQ(engine->req_station[77], "BBBB");
    EXPECT_LT(engine->stations["BBBB"].requests[77].distance, 1.0);

    // BBBB's epoch answers the request (nearer than the minimum distance: the
    // station's own observations) with a type-104 frame on the result channel
    sub.m_addSubscribe(res);
    std::string got;
    sub.m_readPackFor(got, 300);  // connects and subscribes
    {
        Deploy& d = settings_rw();
        vrsnet::gps_satellites(2);
        d.cur_mjd = 59945;
        d.cur_sod = 3600.0;
        VrsObsPack* p = vrsnet::gps_epoch("BBBB", 59945, 3600.0, 2);
        vrsnet::install_constant_grid();
        engine->m_routine_thread({p});
    }
    VrsEncoder dec;
    VrsMsgConnector in;
    int answered = 0;
    eventually([&] {
        std::string p;
        if (sub.m_readPackFor(p, 100))
            for (unsigned char b : p)
                if (dec.IODecode(&in, b) == 104 && in.id == 77) answered++;
        return answered > 0;
    });
    EXPECT_EQ(answered, 1) << "one reply of the request's id for the epoch";
    EXPECT_EQ(engine->generated_epochs.load(), 1);

    // replies queued by a station epoch come out in order on the result channel
    std::list<VrsReplyPack*> epoch;
    for (int k = 0; k < 3; k++) {
        auto* r = new VrsReplyPack();
        r->id = 77;
        r->stamp = engine->m_now();
        r->bytes = std::string("reply-") + char('a' + k) + std::string(1, '\0') + "tail";
        epoch.push_back(r);
    }
    engine->m_inputReplyQueue(epoch);
    std::vector<std::string> seen;
    eventually([&] {
        std::string p;
        if (sub.m_readPackFor(p, 100)) seen.push_back(p);
        return seen.size() >= 3;
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::string("reply-a") + std::string(1, '\0') + "tail") << "binary frames kept whole";
    EXPECT_EQ(seen[2].substr(0, 7), "reply-c");

    // a close frame detaches the request at the next cycle
    const std::string close = vrsnet::request_frame(77, blh[1] * 57.29577951308232, blh[0] * 57.29577951308232,
                                                    blh[2], 1);
    ASSERT_TRUE(eventually([&] {
        pub.m_writeSync(req, close.data(), static_cast<int32_t>(close.size()));
        return !known(77);
    }));
    cycle();
    EXPECT_EQ(engine->req_station.count(77), 0u);
    EXPECT_TRUE(engine->stations["BBBB"].requests.empty());

    // a new request channel starts nothing: the thread keeps its channel
    const std::string req2 = unique("req");
    publish_doc(conf, doc(addr, req2, res));
    cycle();
    EXPECT_EQ(engine->request_thread.get_id(), request_tid);
    EXPECT_EQ(engine->manager.m_current().reqcmd, addr + "/" + req2);
    const std::string f2 = vrsnet::request_frame(78, blh[1] * 57.29577951308232, blh[0] * 57.29577951308232, blh[2], 0);
    for (int k = 0; k < 5; k++) pub.m_writeSync(req2, f2.data(), static_cast<int32_t>(f2.size()));
    ASSERT_TRUE(eventually([&] {
        pub.m_writeSync(req, f2.data(), static_cast<int32_t>(f2.size()));
        return known(78);
    }));
    EXPECT_GE(engine->published_replies.load(), 3);
}

// A request no station of the region can serve (the far side of the earth,
// just past the reach) arrives on the request channel: said once with its
// place and why, counted, never attached nor answered, while the requests
// within reach are served; moved into reach it is served, and a served one
// moved out of reach is refused in its turn.
TEST_F(VrsService, RequestsNoStationCanServeAreRefusedOnceAndTheOthersServed) {
    const std::string conf = unique("conf"), req = unique("req"), res = unique("res");
    engine->manager.s_openUrl(addr + "/" + conf);
    publish_doc(conf, doc(addr, req, res));
    cycle();
    ASSERT_EQ(engine->m_getStationsCount(), 3);
    const double* bbbb = engine->stations["BBBB"].xyz;
    const std::array<double, 3> b = {bbbb[0], bbbb[1], bbbb[2]};
    const struct Row {
        int id;
        const char* where;
        std::array<double, 3> xyz;
        bool served;
    } rows[] = {
        {71, "at BBBB", b, true},
        {72, "7800 km away", vrsnet::away_from(b.data(), 7800.0), true},
        {73, "7950 km away", vrsnet::away_from(b.data(), 7950.0), false},
        {74, "the far side", vrsnet::away_from(b.data(), 12700.0), false},
    };
    // the station nearest to a place, and how far it is
    const auto nearest = [&](const std::array<double, 3>& p, double* d = nullptr) {
        std::string name;
        double best = 9e9;
        for (auto& [n, st] : engine->stations)
            if (distance(3, st.xyz, p.data()) < best) {
                best = distance(3, st.xyz, p.data());
                name = n;
            }
        if (d) *d = best;
        return name;
    };
    // sends a frame until the request thread holds the request at its place,
    // then runs a cycle
    const auto send = [&](int id, const std::array<double, 3>& xyz) {
        double blh[3];
        xyzblh(xyz.data(), 1.0, 0, 0, 0, 0, 0, blh);
        const std::string f = vrsnet::request_frame(id, blh[1] * 57.29577951308232, blh[0] * 57.29577951308232,
                                                    blh[2], 0);
        long before;
        {
            std::lock_guard<std::mutex> lk(engine->request_mutex);
            before = engine->request_seq;
        }
        ASSERT_TRUE(eventually([&] {
            pub.m_writeSync(req, f.data(), static_cast<int32_t>(f.size()));
            std::lock_guard<std::mutex> lk(engine->request_mutex);
            auto k = engine->known_requests.find(id);
            return engine->request_seq > before && k != engine->known_requests.end() &&
                   distance(3, k->second.xyz, xyz.data()) < 1.0;
        }));
        cycle();
    };
    const auto lines_of = [](const std::string& out, int id) {
        const std::string head = "request = " + std::to_string(id) + ",position = ";
        size_t n = 0;
        for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1))
            if (out.find("farther than a station serves (7855 km), not attached", at) < out.find('\n', at)) n++;
        return n;
    };

    // every station silent: a request in reach waits, one out of reach is
    // said at once, whatever the stations' state
    testing::internal::CaptureStdout();
    for (const Row& r : rows) send(r.id, r.xyz);
    std::string out = testing::internal::GetCapturedStdout();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.where);
        EXPECT_EQ(engine->req_station.count(r.id), 0u);
        EXPECT_EQ(lines_of(out, r.id), r.served ? 0u : 1u) << out;
    }

    // in service: the requests in reach are attached to their nearest
    // station, the others to none, and the frames the host sends again say
    // nothing more
    {
        std::unique_lock<std::shared_mutex> lk(engine->station_lock);
        for (auto& [n, st] : engine->stations) st.last_epoch = engine->m_now();
    }
    testing::internal::CaptureStdout();
    cycle();
    for (int again = 0; again < 3; again++)
        for (const Row& r : rows) send(r.id, r.xyz);
    out = testing::internal::GetCapturedStdout();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.where);
        EXPECT_EQ(engine->req_station.count(r.id) ? engine->req_station[r.id] : "",
                  r.served ? nearest(r.xyz) : "")
            << out;
        EXPECT_EQ(lines_of(out, r.id), 0u) << "said once\n" << out;
        bool held = false;
        for (auto& [n, st] : engine->stations) held = held || st.requests.count(r.id);
        EXPECT_EQ(held, r.served);
    }
    {
        std::lock_guard<std::mutex> lk(engine->request_mutex);
        EXPECT_EQ(engine->refused_requests, 2);
    }

    // the stations' epoch answers the request at BBBB; none out of reach is
    sub.m_addSubscribe(res);
    std::string got;
    sub.m_readPackFor(got, 300);
    {
        Deploy& d = settings_rw();
        vrsnet::gps_satellites(2);
        d.cur_mjd = 59945;
        d.cur_sod = 3600.0;
        vrsnet::install_constant_grid();
        std::list<VrsObsPack*> packs;
        for (const char* n : {"AAAA", "BBBB", "CCCC"}) packs.push_back(vrsnet::gps_epoch(n, 59945, 3600.0, 2));
        engine->m_routine_thread(packs);
    }
    std::map<int, int> answered;
    VrsEncoder dec;
    VrsMsgConnector in;
    eventually([&] {
        std::string p;
        if (sub.m_readPackFor(p, 100))
            for (unsigned char c : p)
                if (dec.IODecode(&in, c) == 104) answered[in.id]++;
        return answered.count(71) > 0;
    });
    EXPECT_EQ(answered[71], 1);
    EXPECT_EQ(answered.count(73) + answered.count(74), 0u);

    // the far one moved to BBBB is served; the one at BBBB moved to the far
    // side is refused in its turn, naming its nearest station (the stations
    // in service again: the epoch above is of another day)
    {
        std::unique_lock<std::shared_mutex> lk(engine->station_lock);
        for (auto& [n, st] : engine->stations) st.last_epoch = engine->m_now();
    }
    cycle();
    ASSERT_EQ(engine->req_station.count(71) ? engine->req_station[71] : "", "BBBB");
    testing::internal::CaptureStdout();
    send(74, b);
    send(71, rows[3].xyz);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(engine->req_station.count(74) ? engine->req_station[74] : "", "BBBB") << out;
    EXPECT_EQ(engine->req_station.count(71), 0u) << out;
    EXPECT_EQ(engine->stations["BBBB"].requests.count(71), 0u);
    EXPECT_EQ(lines_of(out, 71), 1u) << out;
    double far_d = 0;
    const std::string far_name = nearest(rows[3].xyz, &far_d);
    char want[160];
    std::snprintf(want, sizeof(want), "its nearest station %s is %.0f km away, farther than a station serves (7855 km), "
                  "not attached (3 refused so far)", far_name.c_str(), far_d / 1000.0);
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

TEST_F(VrsService, TheSameDocumentAgainChangesNothing) {
    const std::string conf = unique("conf");
    engine->manager.s_openUrl(addr + "/" + conf);
    const std::string text = doc(addr, "", "");
    // without request and result channels no thread starts
    std::string d = text;
    for (const char* k : {"\"i_vrscmd\": \"", "\"o_vrscmd\": \""}) {
        const size_t at = d.find(k) + std::strlen(k);
        d.erase(at, d.find('"', at) - at);
    }
    publish_doc(conf, d);
    cycle();
    ASSERT_EQ(engine->m_getStationsCount(), 3);
    EXPECT_FALSE(engine->request_thread.joinable());
    EXPECT_FALSE(engine->reply_thread.joinable());
    Rnxobs* in = engine->inputs["AAAA"];
    publish_doc(conf, d);
    cycle();
    EXPECT_EQ(engine->inputs["AAAA"], in);
    // nothing publishes: the queue only shrinks by age
    auto* r = new VrsReplyPack();
    r->stamp = engine->m_now() - 20;
    engine->m_inputReplyQueue(r);
    EXPECT_TRUE(engine->reply_queue.empty());
}

}  // namespace
