// The real-time VRS service against the test Redis: the region document on
// its channel, request frames on the request channel, replies published on
// the result channel. Every test uses channels of its own process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/MyRedisAdapter.h"
#include "Network/VrsEngine.h"
#include "Network/VrsObsPack.h"
#include "test_services.h"
#include "vrs_network_support.h"
#include "vrs_station_epoch.h"

namespace {

using namespace felmar;

std::string unique(const std::string& what) {
    static int n = 0;
    return "e31_" + what + "_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

bool eventually(const std::function<bool()>& ok, int ms = 8000) {
    for (int k = 0; k < ms / 20; k++) {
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
