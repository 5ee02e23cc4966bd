// felmar in modes nrtk and vrs as a service: the region document published
// on the test Redis reaches the running program, which builds its filters,
// inputs and channels from it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "Codecs/Rtcm.h"
#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/MyRedisAdapter.h"
#include "Network/VrsEncoder.h"
#include "../../Codecs/tests/rtcm_msm_reader.h"
#include "../../Config/tests/config_fixture.h"
#include "test_services.h"
#include "vrs_network_support.h"
#include "sanitizers.h"

namespace {

using felmar::MyRedisAdapter;
constexpr double kRad = 57.29577951308232;

// One felmar run in the background, stopped when the test ends.
struct Service {
    pid_t pid = -1;
    std::string out;
    Service(const std::string& dir, const std::string& args) {
        out = dir + "/console.txt";
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            FILE* f = std::freopen(out.c_str(), "w", stdout);
            if (!f || dup2(fileno(stdout), STDERR_FILENO) < 0) _exit(127);
            execl("/bin/sh", "sh", "-c", ("exec '" + std::string(FELMAR_BIN) + "' " + args).c_str(), nullptr);
            _exit(127);
        }
    }
    ~Service() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string text() const { return fixture::slurp(out); }
    // false once it ended (its wait status in status)
    bool running() {
        if (pid <= 0) return false;
        if (waitpid(pid, &status, WNOHANG) == 0) return true;
        pid = -1;
        return false;
    }
    int status = -1;
};

bool eventually(const std::function<bool()>& ok, int ms = 5000) {
    for (int k = 0; k < ms * testsupport::kWaitCeilingScale / 50; k++) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

std::string channel(const char* what) { return std::string("e31_") + what + "_" + std::to_string(getpid()); }

// The stations of the document, where it puts them.
const double kAt[3][3] = {{-2148744.0, 4426641.0, 4044655.0},
                          {-2158744.0, 4421641.0, 4044655.0},
                          {-2168744.0, 4416641.0, 4044655.0}};

const char* kStations = R"("stalist": [
  {"name": "AAAA", "anttype": "TRM59800.00     NONE", "receiver": "R", "xyzenu": "-2148744.0 4426641.0 4044655.0 0 0 0", "cutoff": "10"},
  {"name": "BBBB", "anttype": "TRM59800.00     NONE", "receiver": "R", "xyzenu": "-2158744.0 4421641.0 4044655.0 0 0 0", "cutoff": "10"},
  {"name": "CCCC", "anttype": "TRM59800.00     NONE", "receiver": "R", "xyzenu": "-2168744.0 4416641.0 4044655.0 0 0 0", "cutoff": "10"}])";

class FelmarService : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = testsupport::RedisAddress();
        REQUIRE_SERVICE(r, "FELMAR_TEST_REDIS");
        addr = r->host + ":" + std::to_string(r->port);
        pub.m_setIpPort(r->host, r->port);
        fx.cfg["common"]["time"] = "2023 1 1 0 0 0 86400";
        // no stations in the tables: every station comes from the document
        fx.object = " G01 GPS    X   CLK 0 30\n-Satellite used\n+Station used\n-Station used\n";
        fx.rtconfigs = R"({"bnc-delay": "0", "obs-delay": "5", "obs-sync": "false", "obs": {}})";
        std::ofstream(fx.at("leapsc.txt")) << "+leap sec\n 57754 37\n 99999 37\n-leap sec\n";
    }
    // Publishes the document until the console shows what it should cause.
    bool publish_until(const std::string& ch, const std::string& doc, Service& s, const std::string& seen) {
        return eventually([&] {
            pub.m_writeSync(ch, doc.data(), static_cast<int32_t>(doc.size()));
            return s.text().find(seen) != std::string::npos;
        });
    }
    // The satellites of the live sky (GPS, L1 and L2, calibration-free
    // antennas) and no stations: every station comes from the document.
    void gps_sky_config() {
        fx.cfg["common"]["freqobs"] = "GPS:L1_L2";
        fx.cfg["common"]["freqused"] = "GPS:L1_L2";
        fx.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2";
        fx.object.clear();
        fx.satnav = "+PART 1 satellites\nPRN  SVN  BLOCK\n---\nc\nc\nc\n";
        for (int k = 1; k <= vrsnet::kSats; k++) {
            char id[8];
            std::snprintf(id, sizeof(id), "G%02d", k);
            fx.object += std::string(" ") + id + " GPS    X   CLK 0 30\n";
            fx.satnav += std::string(id) + "  001  ANTNONE               1990-036A  1990-07-16 00:00:00  " +
                         "                     1633.0     0\n";
        }
        fx.object += "-Satellite used\n+Station used\n-Station used\n";
        fx.satnav += "+PART 2 sensors\nPRN\n---\nc\nc\nc\n";
    }
    // The document of the live tests: the three stations, the channels of
    // ephemerides, observations, requests and results, "c_mindist" 1500 m.
    std::string live_doc(const std::string& eph, const std::string& obs, const std::string& req,
                         const std::string& res) const {
        return std::string("{") + kStations + R"(, "vrs": {"i_ephcmd": "REDIS@RTCMEX=)" + addr + "/" + eph +
               R"(", "i_obscmd": "REDIS@RTCMEX=)" + addr + "/" + obs + R"(", "i_atmcmd": "", "i_vrscmd": ")" +
               addr + "/" + req + R"(", "o_vrscmd": ")" + addr + "/" + res + R"(", "c_mindist": "1500"}})";
    }
    // Subscribes to the result channel before anything is published.
    void listen(MyRedisAdapter& sub, const std::string& res) const {
        auto r = testsupport::RedisAddress();
        sub.m_setIpPort(r->host, r->port);
        sub.m_addSubscribe(res);
        std::string got;
        sub.m_readPackFor(got, 200);
    }
    static bool subscribed(Service& s, const std::string& channel) {
        return s.text().find("subscribe " + channel + " success") != std::string::npos;
    }
    fixture::Config fx;
    std::string addr;
    MyRedisAdapter pub;
};

TEST_F(FelmarService, NrtkBuildsFiltersAndInputsFromThePublishedDocument) {
    const std::string conf = channel("nrtk");
    Service s(fx.dir.str(), "-mode nrtk '" + fx.write() + "' -url " + addr + "/" + conf);
    const std::string doc = std::string("{") + kStations +
                            R"(, "baselines": ["AAAA-BBBB", "BBBB-CCCC", "CCCC-DDDD"],
        "cors": {"i_ephcmd": "", "i_obscmd": "REDIS@RTCMEX=)" + addr + R"(/e31obs", "o_atmcmd": ""}})";
    ASSERT_TRUE(publish_until(conf, doc, s, "BBBB-CCCC, add srifrtk filter to memory!")) << s.text();
    // the inputs are opened after the filters: wait for each
    for (const char* st : {"AAAA", "BBBB", "CCCC"}) {
        const std::string line = std::string("sta=") + st + " add rnx-obs connection REDIS@RTCMEX=";
        EXPECT_TRUE(eventually([&] { return s.text().find(line) != std::string::npos; })) << s.text();
    }
    const std::string out = s.text();
    EXPECT_NE(out.find("AAAA-BBBB, add srifrtk filter to memory!"), std::string::npos) << out;
    EXPECT_NE(out.find("CCCC or DDDD is not found in the memory!"), std::string::npos) << out;
    EXPECT_TRUE(s.running()) << out;
}

// Channels of the document that are no Redis address end the run naming
// them, when the document first brings them (before, each was retried for
// ever at port 0).
TEST_F(FelmarService, VrsDocumentChannelsThatAreNoAddressEndTheRun) {
    struct Case {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"i_vrscmd", "bogus", "i_vrscmd = bogus,not a Redis address (host:port/channel): no port!"},
        {"o_vrscmd", "127.0.0.1:0/RES",
         "o_vrscmd = 127.0.0.1:0/RES,not a Redis address (host:port/channel): port 0 "
         "is not a number from 1 to 65535!"},
        {"i_obscmd", "REDIS@RTCMEX=bogus/OBS",
         "command = REDIS@RTCMEX=bogus/OBS,not a Redis address (host:port/channel): no port!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string conf = channel("vrsbad");
        fx.cfg["common"]["interval"] = "1";
        Service s(fx.dir.str(), "-mode vrs '" + fx.write() + "' -url " + addr + "/" + conf);
        std::map<std::string, std::string> vrs = {{"i_ephcmd", ""},
                                                  {"i_obscmd", "REDIS@RTCMEX=" + addr + "/" + channel("vrsbadobs")},
                                                  {"i_atmcmd", ""},
                                                  {"i_vrscmd", addr + "/" + channel("vrsbadreq")},
                                                  {"o_vrscmd", addr + "/" + channel("vrsbadres")},
                                                  {"c_mindist", "1500"}};
        vrs[c.key] = c.value;
        std::string doc = std::string("{") + kStations + ", \"vrs\": {";
        for (const auto& [k, v] : vrs) doc += "\"" + k + "\": \"" + v + "\", ";
        doc.resize(doc.size() - 2);
        doc += "}}";
        ASSERT_TRUE(publish_until(conf, doc, s, c.message)) << s.text();
        EXPECT_TRUE(eventually([&] { return !s.running(); })) << s.text();
        EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 1) << s.status << "\n" << s.text();
    }
}

TEST_F(FelmarService, VrsTakesItsChannelsFromThePublishedDocument) {
    const std::string conf = channel("vrsconf"), req = channel("vrsreq"), res = channel("vrsres");
    fx.cfg["common"]["interval"] = "1";
    Service s(fx.dir.str(), "-mode vrs '" + fx.write() + "' -url " + addr + "/" + conf);
    const std::string doc = std::string("{") + kStations +
                            R"(, "vrs": {"i_ephcmd": "REDIS@RTCMEX=)" + addr + R"(/e31eph", "i_obscmd": "REDIS@RTCMEX=)" +
                            addr + R"(/e31obs", "i_atmcmd": "", "i_vrscmd": ")" + addr + "/" + req +
                            R"(", "o_vrscmd": ")" + addr + "/" + res + R"(", "c_mindist": "1500"}})";
    // an unusable document first: reported, nothing started
    ASSERT_TRUE(publish_until(conf, "{\"vrs\": 1", s, "the region configuration is not JSON")) << s.text();
    EXPECT_EQ(s.text().find("subscribe " + req), std::string::npos);
    ASSERT_TRUE(publish_until(conf, doc, s, "make up orbit and clock receiver")) << s.text();
    EXPECT_TRUE(eventually([&] { return s.text().find("subscribe " + req + " success") != std::string::npos; }))
        << s.text();
    EXPECT_TRUE(s.running()) << s.text();
}


// One type-104 reply as published: its request id, first station and the
// satellites of the RTCM 3 observation message it carries.
struct Reply {
    int type = 0;  // 102 and 103 answer logins
    int id = -1;
    std::string master;
    int satellites = 0;
};

// The request text of a frame, as the program's console shows it.
std::string body(const std::string& frame) { return frame.substr(4, frame.size() - 8) + "\n"; }

bool read_reply(const std::string& p, Reply& r) {
    felmar::VrsEncoder dec;
    felmar::VrsMsgConnector c;
    int type = 0;
    for (unsigned char b : p) type = dec.IODecode(&c, b);
    r.type = type;
    if (type == 102 || type == 103) return true;
    if (type != 104 || p.size() < 37) return false;
    r.id = c.id;
    r.master = std::string(p.data() + 12, 4);
    rtcm_t rt;
    init_rtcm(&rt);
    for (size_t k = 33; k + 4 < p.size(); k++)
        if (input_rtcm3(&rt, static_cast<uint8_t>(p[k])) == 1) r.satellites = rt.obs.n;
    free_rtcm(&rt);
    return true;
}

// The whole real-time path in the program: region document, enveloped
// ephemerides and observations on Redis, the login, request frames in,
// replies out.
TEST_F(FelmarService, VrsAnswersALoggedInRequestWithinTwoStationEpochsAndStopsOnClose) {
    const auto t_start = std::chrono::steady_clock::now();
    const std::string conf = channel("e2econf"), req = channel("e2ereq"), res = channel("e2eres"),
                      obs = channel("e2eobs"), eph = channel("e2eeph");
    fx.cfg["common"]["interval"] = "1";
    fx.cfg["vrs"]["vrs_access"] = "e2e:pw!1";
    gps_sky_config();
    vrsnet::write_constant_grid(fx.at("gptgrd_w.txt"));  // the station model needs one
    MyRedisAdapter sub;
    listen(sub, res);  // connects and subscribes before anything is published

    Service s(fx.dir.str(), "-mode vrs '" + fx.write() + "' -url " + addr + "/" + conf);
    const std::string doc = live_doc(eph, obs, req, res);
    ASSERT_TRUE(publish_until(conf, doc, s, "subscribe " + req + " success")) << s.text();
    ASSERT_TRUE(eventually([&] { return subscribed(s, obs) && subscribed(s, eph); })) << s.text();

    // the sky of now (GPS time), the stations where the document puts them
    int week = 0;
    const double sow0 = std::floor(felmar::time2gpst(felmar::utc2gpst(felmar::timeget()), &week));
    const auto& at = kAt;
    felmar::settings_rw().file_table["leapsc"] = fx.at("leapsc.txt");  // the orbits of this process
    vrsnet::LiveSky sky(week, sow0, at[1]);
    const std::string ephs = vrsnet::envelope("BRDC", week, sky.ephemerides());
    ASSERT_GT(ephs.size(), 13u * vrsnet::kSats);
    pub.m_writeSync(eph, ephs.data(), static_cast<int32_t>(ephs.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int epoch = 0;
    // as the service host does: each open request again, then the stations' epoch
    std::vector<std::string> open;
    auto publish_epoch = [&] {
        for (const std::string& f : open) pub.m_writeSync(req, f.data(), static_cast<int32_t>(f.size()));
        const char* names[3] = {"AAAA", "BBBB", "CCCC"};
        for (int k = 0; k < 3; k++) {
            const std::string e = vrsnet::envelope(names[k], week, sky.epoch(k + 1, at[k], week, sow0 + epoch));
            pub.m_writeSync(obs, e.data(), static_cast<int32_t>(e.size()));
        }
        epoch++;
    };
    // Replies of one id that arrive within a window, the others collected.
    std::map<int, int> seen;
    std::vector<Reply> replies;
    std::vector<int> answers;
    auto collect_within = [&](std::chrono::milliseconds window, const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + window;
        while (std::chrono::steady_clock::now() < until && !done()) {
            std::string p;
            Reply rep;
            if (!sub.m_readPackFor(p, 20) || !read_reply(p, rep)) continue;
            if (rep.type != 104) {
                answers.push_back(rep.type);
                continue;
            }
            seen[rep.id]++;
            replies.push_back(rep);
        }
    };
    // The same until done, up to the ceiling made of ms.
    auto collect = [&](int ms, const std::function<bool()>& done) {
        collect_within(testsupport::WaitCeiling(std::chrono::milliseconds(ms)), done);
    };
    for (int k = 0; k < 3; k++) publish_epoch();  // the stations come into service

    // requests at BBBB (77) and at AAAA (78), nearer than "c_mindist"
    double blh[2][3];
    felmar::xyzblh(at[1], 1.0, 0, 0, 0, 0, 0, blh[0]);
    felmar::xyzblh(at[0], 1.0, 0, 0, 0, 0, 0, blh[1]);
    auto frame = [&](int id, int k, int close) {
        return vrsnet::request_frame(id, blh[k][1] * kRad, blh[k][0] * kRad, blh[k][2], close);
    };
    // the configured login first: a request before it and a wrong one are refused
    const std::string early = frame(79, 0, 0);
    pub.m_writeSync(req, early.data(), static_cast<int32_t>(early.size()));
    collect(2000, [&] { return !answers.empty(); });
    char b64[64];
    const std::string wrong = "e2e:Pw!1", right = "e2e:pw!1";
    for (const std::string* login : {&wrong, &right}) {
        const size_t before = answers.size();
        felmar::enbase64(b64, reinterpret_cast<const uint8_t*>(login->data()), static_cast<int>(login->size()));
        const std::string f = vrsnet::algpack_frame(100, b64);
        pub.m_writeSync(req, f.data(), static_cast<int32_t>(f.size()));
        collect(2000, [&] { return answers.size() > before; });
    }
    EXPECT_EQ(answers, (std::vector<int>{102, 102, 103})) << s.text();
    for (const auto& [id, k] : {std::pair{77, 0}, std::pair{78, 1}}) {
        const std::string f = frame(id, k, 0);
        ASSERT_TRUE(publish_until(req, f, s, body(f))) << s.text();
        open.push_back(f);
    }
    int epochs_to_reply = 0;
    while (epochs_to_reply < 4 && !seen.count(77)) {
        publish_epoch();
        epochs_to_reply++;
        collect(2000, [&] { return seen.count(77) > 0; });
    }
    ASSERT_TRUE(seen.count(77)) << s.text();
    EXPECT_LE(epochs_to_reply, 2) << "station epochs from the request to its first reply";
    // Served by the nearest station in service: while BBBB's first epoch is
    // still on its way that can be AAAA; by the next epochs it is BBBB, and
    // the request being nearer than "c_mindist", with BBBB's own observations.
    Reply last;
    auto from_bbbb = [&] {
        for (const Reply& rep : replies)
            if (rep.id == 77 && rep.master == "BBBB") last = rep;
        return last.id == 77;
    };
    for (int k = 0; k < 6 && !from_bbbb(); k++) {
        publish_epoch();
        collect(2000, from_bbbb);
    }
    EXPECT_EQ(last.master, "BBBB");
    EXPECT_GE(last.satellites, 4) << "the reply carries the station's observed satellites";
    const int sats = last.satellites;

    // a close frame for 77: its replies stop while 78 goes on being answered
    const std::string close = frame(77, 0, 1);
    ASSERT_TRUE(publish_until(req, close, s, body(close))) << s.text();
    open.erase(open.begin());
    publish_epoch();  // a reply of an epoch under way may still come
    collect_within(std::chrono::milliseconds(1000), [] { return false; });
    seen.clear();
    for (int k = 0; k < 3; k++) {
        const int before = seen[78];
        publish_epoch();
        collect(2000, [&] { return seen[78] > before; });
    }
    EXPECT_GE(seen[78], 3) << "a reply per epoch of AAAA";
    EXPECT_EQ(seen.count(77), 0u) << "no reply after the close";
    EXPECT_EQ(seen.count(79), 0u) << "no reply to the request before the login";
    const std::string console = s.text();
    EXPECT_EQ(console.find("pw!1"), std::string::npos) << "the login is never shown";
    EXPECT_EQ(console.find(b64), std::string::npos);
    EXPECT_NE(console.find("login = ****, requests are served after the type-100 login"), std::string::npos);
    std::printf("first reply after %d station epoch(s), %d satellites; %d replies to the open request after the close\n",
                epochs_to_reply, sats, seen[78]);
    const auto t_used = std::chrono::steady_clock::now() - t_start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(t_used).count(), 30 * testsupport::kWaitCeilingScale);
    EXPECT_TRUE(s.running()) << s.text();
}


// The running program takes a request from the far side of the earth on its
// request channel: it says so once, with its place and its nearest station,
// answers it never, and goes on answering the request at BBBB; the far one,
// moved to AAAA, is answered from then on.
TEST_F(FelmarService, VrsRefusesARequestNoStationCanServeAndServesTheOthers) {
    const std::string conf = channel("farconf"), req = channel("farreq"), res = channel("farres"),
                      obs = channel("farobs"), eph = channel("fareph");
    fx.cfg["common"]["interval"] = "1";
    gps_sky_config();
    fx.cfg.removeMember("amb");
    vrsnet::write_constant_grid(fx.at("gptgrd_w.txt"));
    MyRedisAdapter sub;
    listen(sub, res);
    Service s(fx.dir.str(), "-mode vrs '" + fx.write() + "' -url " + addr + "/" + conf);
    ASSERT_TRUE(publish_until(conf, live_doc(eph, obs, req, res), s, "subscribe " + req + " success")) << s.text();
    ASSERT_TRUE(eventually([&] { return subscribed(s, obs) && subscribed(s, eph); })) << s.text();
    int week = 0;
    const double sow0 = std::floor(felmar::time2gpst(felmar::utc2gpst(felmar::timeget()), &week));
    const auto& at = kAt;
    felmar::settings_rw().file_table["leapsc"] = fx.at("leapsc.txt");
    vrsnet::LiveSky sky(week, sow0, at[1]);
    const std::string ephs = vrsnet::envelope("BRDC", week, sky.ephemerides());
    pub.m_writeSync(eph, ephs.data(), static_cast<int32_t>(ephs.size()));

    const std::array<double, 3> far = vrsnet::away_from(at[1], 12700.0);
    auto frame = [&](int id, const double* xyz) {
        double blh[3];
        felmar::xyzblh(xyz, 1.0, 0, 0, 0, 0, 0, blh);
        return vrsnet::request_frame(id, blh[1] * kRad, blh[0] * kRad, blh[2], 0);
    };
    std::vector<std::string> open = {frame(77, at[1]), frame(80, far.data())};
    for (const std::string& f : open) ASSERT_TRUE(publish_until(req, f, s, body(f))) << s.text();
    const char* names[3] = {"AAAA", "BBBB", "CCCC"};
    std::map<int, int> seen;
    std::map<int, std::string> master;
    int e = 0;
    // one epoch of the three stations, the open requests sent again first as
    // the service host does, and the replies to it
    auto epoch = [&](const std::function<bool()>& done) {
        for (const std::string& f : open) pub.m_writeSync(req, f.data(), static_cast<int32_t>(f.size()));
        for (int k = 0; k < 3; k++) {
            const std::string env = vrsnet::envelope(names[k], week, sky.epoch(k + 1, at[k], week, sow0 + e));
            pub.m_writeSync(obs, env.data(), static_cast<int32_t>(env.size()));
        }
        e++;
        const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(3));
        while (std::chrono::steady_clock::now() < until && !done()) {
            std::string p;
            Reply rep;
            if (!sub.m_readPackFor(p, 20) || !read_reply(p, rep) || rep.type != 104) continue;
            seen[rep.id]++;
            master[rep.id] = rep.master;
        }
    };
    for (int k = 0; k < 4; k++) {
        const int before = seen[77];
        epoch([&] { return seen[77] > before; });
    }
    const std::string refusal = "request = 80,position = ";
    const std::string out = s.text();
    EXPECT_GE(seen[77], 3) << "the request at BBBB answered every epoch\n" << out.substr(0, 4000);
    EXPECT_EQ(seen.count(80), 0u) << "the request out of reach never answered";
    size_t said = 0, at80 = out.find(refusal);
    for (size_t k = at80; k != std::string::npos; k = out.find(refusal, k + 1)) said++;
    EXPECT_EQ(said, 1u) << "said once, whatever the frames sent again\n" << out;
    ASSERT_NE(at80, std::string::npos) << out;
    const std::string line = out.substr(at80, out.find('\n', at80) - at80);
    for (const char* part : {"its nearest station ", " km away, farther than a station serves (7855 km), not attached",
                             "(1 refused so far)"})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;

    // moved to AAAA, it is served there
    open[1] = frame(80, at[0]);
    ASSERT_TRUE(publish_until(req, open[1], s, body(open[1]))) << s.text();
    for (int k = 0; k < 6 && master[80] != "AAAA"; k++) epoch([&] { return master[80] == "AAAA"; });
    EXPECT_EQ(master[80], "AAAA") << s.text().substr(0, 4000);
    EXPECT_TRUE(s.running()) << s.text();
}

// A type-104 reply read field by field: the head as the service host reads
// it and the GPS MSM4 by the independent MSM reader.
struct ReplyFields {
    int id = -1;
    std::string master, aux1, aux2;
    int counts[7] = {};
    msmread::Msm gps;  // the 1074
    std::map<int, std::vector<int64_t>> lock, half;  // per PRN, per signal of the mask
};

bool read_fields(const std::string& p, ReplyFields& r) {
    Reply head;
    if (!read_reply(p, head) || head.type != 104) return false;
    r.id = head.id;
    auto id = [&](size_t at) {
        std::string v = p.substr(at, 4);
        return v.substr(0, v.find('\0'));
    };
    r.master = id(12);
    r.aux1 = id(16);
    r.aux2 = id(20);
    for (int k = 0; k < 7; k++) r.counts[k] = static_cast<unsigned char>(p[24 + k]);
    for (size_t k = 33; k + 6 <= p.size() - 4;) {
        if (static_cast<unsigned char>(p[k]) != 0xD3) return false;
        const size_t len = ((static_cast<unsigned char>(p[k + 1]) & 3) << 8) | static_cast<unsigned char>(p[k + 2]);
        if (k + len + 6 > p.size() - 4) return false;
        const std::vector<uint8_t> f(p.begin() + static_cast<long>(k), p.begin() + static_cast<long>(k + len + 6));
        const int type = (static_cast<unsigned char>(p[k + 3]) << 4) | (static_cast<unsigned char>(p[k + 4]) >> 4);
        const msmread::Msm m = type == 1074 ? msmread::read_msm(f) : msmread::Msm{};
        if (m.ok) {
            r.gps = m;
            for (size_t c = 0; c < m.cells.size(); c++) {
                r.lock[m.cells[c].first].push_back(m.lock[c]);
                r.half[m.cells[c].first].push_back(m.half[c]);
            }
        }
        k += len + 6;
    }
    return r.gps.ok;
}

// Requests that arrive before any station delivers are answered from the
// first station epoch on; each reply names its master and counts the
// satellites it carries; a loss of lock or a half cycle in a master's stream
// reaches the replies' lock-time and half-cycle indicators, for the master's
// own observations and for a generated virtual station alike.
TEST_F(FelmarService, VrsRepliesFromTheFirstStationEpochCarryStationsCountsAndLockTimes) {
    const std::string conf = channel("lockconf"), req = channel("lockreq"), res = channel("lockres"),
                      obs = channel("lockobs"), eph = channel("lockeph");
    fx.cfg["common"]["interval"] = "1";
    gps_sky_config();
    fx.cfg.removeMember("amb");  // a VRS engine fixes no ambiguities
    vrsnet::write_constant_grid(fx.at("gptgrd_w.txt"));
    MyRedisAdapter sub;
    listen(sub, res);

    Service s(fx.dir.str(), "-mode vrs '" + fx.write() + "' -url " + addr + "/" + conf);
    const std::string doc = live_doc(eph, obs, req, res);
    ASSERT_TRUE(publish_until(conf, doc, s, "subscribe " + req + " success")) << s.text();
    // no complaint about files the run does not name: the ambiguity file and
    // the post-processing request file
    EXPECT_EQ(s.text().find("can't open file to write"), std::string::npos) << s.text();
    EXPECT_EQ(s.text().find("file = ,can't open file to read"), std::string::npos) << s.text();
    ASSERT_TRUE(eventually([&] { return subscribed(s, obs) && subscribed(s, eph); })) << s.text();
    int week = 0;
    const double sow0 = std::floor(felmar::time2gpst(felmar::utc2gpst(felmar::timeget()), &week));
    const auto& at = kAt;
    felmar::settings_rw().file_table["leapsc"] = fx.at("leapsc.txt");
    vrsnet::LiveSky sky(week, sow0, at[1]);
    const std::string ephs = vrsnet::envelope("BRDC", week, sky.ephemerides());
    pub.m_writeSync(eph, ephs.data(), static_cast<int32_t>(ephs.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // 77 at BBBB (its own observations), 78 3 km from AAAA towards BBBB
    // (generated), both before any station epoch
    double p78[3], blh[2][3];
    for (int k = 0; k < 3; k++) p78[k] = at[0][k] + 0.27 * (at[1][k] - at[0][k]);
    felmar::xyzblh(at[1], 1.0, 0, 0, 0, 0, 0, blh[0]);
    felmar::xyzblh(p78, 1.0, 0, 0, 0, 0, 0, blh[1]);
    std::vector<std::string> open;
    for (int k = 0; k < 2; k++) {
        const std::string f = vrsnet::request_frame(77 + k, blh[k][1] * kRad, blh[k][0] * kRad, blh[k][2], 0);
        ASSERT_TRUE(publish_until(req, f, s, body(f))) << s.text();
        open.push_back(f);
    }

    // One epoch of the three stations; the replies that carry it, by id.
    std::map<int, std::map<int, ReplyFields>> replies;  // epoch -> id -> reply
    const char* names[3] = {"AAAA", "BBBB", "CCCC"};
    auto epoch = [&](int e, const std::map<std::string, std::map<int, int>>& lli) {
        for (const std::string& f : open) pub.m_writeSync(req, f.data(), static_cast<int32_t>(f.size()));
        for (int k = 0; k < 3; k++) {
            auto l = lli.find(names[k]);
            const std::map<int, int> none;
            const std::string m = sky.epoch(k + 1, at[k], week, sow0 + e, l == lli.end() ? none : l->second);
            const std::string env = vrsnet::envelope(names[k], week, m);
            pub.m_writeSync(obs, env.data(), static_cast<int32_t>(env.size()));
        }
        const auto sent = std::chrono::steady_clock::now();
        const uint32_t tow = static_cast<uint32_t>(std::lround(std::fmod(sow0 + e, 604800.0) * 1000.0));
        while (std::chrono::steady_clock::now() - sent < testsupport::WaitCeiling(std::chrono::seconds(3)) &&
               !(replies[e].count(77) && replies[e].count(78))) {
            std::string p;
            ReplyFields f;
            if (!sub.m_readPackFor(p, 20) || !read_fields(p, f)) continue;
            if (f.gps.epoch == tow) replies[e][f.id] = f;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    };
    const double first = epoch(0, {});
    ASSERT_TRUE(replies[0].count(77) && replies[0].count(78)) << "both answered from the stations' first epoch\n"
                                                              << s.text().substr(0, 4000);
    std::printf("first replies %.2f s after the stations' first epoch\n", first);
    // an epoch's work, not a wait for later epochs (load and the sanitizers slow the work)
    EXPECT_LT(first, 2.0 * testsupport::kWaitCeilingScale);
    for (int e = 1; e <= 5; e++) epoch(e, {});
    ASSERT_TRUE(replies[5].count(77) && replies[5].count(78));

    // The head: master, no atmosphere stations in real time, GPS satellites
    // of the MSM.
    for (const auto& [e, byid] : replies)
        for (const auto& [id, f] : byid) {
            SCOPED_TRACE(testing::Message() << "epoch " << e << " id " << id);
            // while BBBB's first epoch is on its way AAAA may answer 77
            if (e > 0 || id == 78) EXPECT_EQ(f.master, id == 77 ? "BBBB" : "AAAA");
            EXPECT_EQ(f.aux1 + f.aux2, "");
            EXPECT_EQ(f.counts[0], static_cast<int>(f.gps.sats.size()));
            EXPECT_GE(f.counts[0], 4);
            for (int k = 1; k < 7; k++) EXPECT_EQ(f.counts[k], 0) << k;
        }
    // Lock times grow with the arcs: restarted at the first epoch, then a
    // second more each epoch (MSM4 steps of powers of two from 32 ms).
    const ReplyFields& g5 = replies[5][78];
    for (const auto& [prn, locks] : g5.lock)
        for (int64_t l : locks) {
            EXPECT_GE(msmread::lock_ms_df402(l), 4096) << prn;
            EXPECT_EQ(replies[0][78].lock.at(prn).at(0), 0) << prn;
        }

    // Epoch 6: AAAA loses lock on one of 78's satellites, BBBB on one of
    // 77's and reports a half cycle on another.
    ASSERT_GE(replies[5][77].lock.size(), 3u);
    const int slip78 = replies[5][78].lock.begin()->first;
    auto it77 = std::next(replies[5][77].lock.begin());
    const int slip77 = it77->first, half77 = std::next(it77)->first;
    epoch(6, {{"AAAA", {{slip78, 1}}}, {"BBBB", {{slip77, 1}, {half77, 2}}}});
    ASSERT_TRUE(replies[6].count(77) && replies[6].count(78)) << s.text().substr(0, 3000);
    for (int id : {77, 78}) {
        const int slip = id == 77 ? slip77 : slip78;
        for (const auto& [prn, locks] : replies[6][id].lock) {
            SCOPED_TRACE(testing::Message() << "id " << id << " G" << prn);
            const auto& before = replies[5][id].lock.at(prn);
            for (size_t k = 0; k < locks.size(); k++) {
                if (prn == slip)
                    EXPECT_EQ(locks[k], 0) << "the drop reaches the rover";
                else
                    EXPECT_GE(locks[k], before[k]);
            }
            for (size_t k = 0; k < locks.size(); k++)
                EXPECT_EQ(replies[6][id].half.at(prn)[k], id == 77 && prn == half77 ? 1 : 0);
        }
    }
    // and the arcs go on from there
    epoch(7, {});

    ASSERT_TRUE(replies[7].count(78));
    EXPECT_GT(replies[7][78].lock.at(slip78).at(0), 0);
    EXPECT_TRUE(s.running()) << s.text();
}

// The ephemerides that come with the stations' first epoch, or just after
// it, are those of that epoch's reply: the first reply holds the first
// epoch's MSM. Without any ephemeris the reply still goes out, with the
// station records and no satellite.
TEST_F(FelmarService, VrsFirstReplyHoldsTheFirstEpochsMsmWhenTheEphemerisComesWithIt) {
    struct Case {
        const char* name;
        int eph_after_ms;  // -1: no ephemeris at all
    };
    const Case cases[] = {{"with", 0}, {"just_after", 150}, {"none", -1}};
    fx.cfg["common"]["interval"] = "1";
    gps_sky_config();
    fx.cfg.removeMember("amb");
    vrsnet::write_constant_grid(fx.at("gptgrd_w.txt"));
    felmar::settings_rw().file_table["leapsc"] = fx.at("leapsc.txt");
    const char* names[3] = {"AAAA", "BBBB", "CCCC"};
    const auto& at = kAt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::string("first_") + c.name;
        const std::string conf = channel((tag + "conf").c_str()), req = channel((tag + "req").c_str()),
                          res = channel((tag + "res").c_str()), obs = channel((tag + "obs").c_str()),
                          eph = channel((tag + "eph").c_str());
        MyRedisAdapter sub;
        listen(sub, res);
        Service s(fx.dir.str(), "-mode vrs '" + fx.write() + "' -url " + addr + "/" + conf);
        ASSERT_TRUE(publish_until(conf, live_doc(eph, obs, req, res), s, "subscribe " + req + " success")) << s.text();
        ASSERT_TRUE(eventually([&] { return subscribed(s, obs) && subscribed(s, eph); })) << s.text();
        int week = 0;
        const double sow0 = std::floor(felmar::time2gpst(felmar::utc2gpst(felmar::timeget()), &week));
        vrsnet::LiveSky sky(week, sow0, at[1]);
        // a request at BBBB before any station epoch (its own observations)
        double blh[3];
        felmar::xyzblh(at[1], 1.0, 0, 0, 0, 0, 0, blh);
        const std::string f = vrsnet::request_frame(77, blh[1] * kRad, blh[0] * kRad, blh[2], 0);
        ASSERT_TRUE(publish_until(req, f, s, body(f))) << s.text();

        // the stations' first epoch, then the ephemerides
        std::map<std::string, size_t> observed;
        for (int k = 0; k < 3; k++) {
            const std::string m = sky.epoch(k + 1, at[k], week, sow0);
            rtcm_t rt;
            init_rtcm(&rt);
            for (unsigned char b : m)
                if (input_rtcm3(&rt, b) == 1) observed[names[k]] = static_cast<size_t>(rt.obs.n);
            free_rtcm(&rt);
            const std::string env = vrsnet::envelope(names[k], week, m);
            pub.m_writeSync(obs, env.data(), static_cast<int32_t>(env.size()));
        }
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_GE(observed["BBBB"], 4u);
        if (c.eph_after_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.eph_after_ms));
            const std::string ephs = vrsnet::envelope("BRDC", week, sky.ephemerides());
            pub.m_writeSync(eph, ephs.data(), static_cast<int32_t>(ephs.size()));
        }
        // the first reply to 77
        std::string first;
        while (first.empty() &&
               std::chrono::steady_clock::now() - sent < testsupport::WaitCeiling(std::chrono::seconds(5))) {
            std::string p;
            Reply head;
            if (sub.m_readPackFor(p, 20) && read_reply(p, head) && head.type == 104 && head.id == 77) first = p;
        }
        const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        ASSERT_FALSE(first.empty()) << "no reply to the first station epoch\n" << s.text().substr(0, 4000);
        Reply head;
        read_reply(first, head);
        const int gps_count = static_cast<unsigned char>(first[24]);
        std::printf("%s: first reply %.2f s after the first station epoch, from %s, %d satellites (GPS count %d)\n",
                    c.name, after, head.master.c_str(), head.satellites, gps_count);
        if (c.eph_after_ms < 0) {
            EXPECT_EQ(head.satellites, 0);
            EXPECT_EQ(gps_count, 0);
            continue;
        }
        ReplyFields fields;
        if (!read_fields(first, fields)) {
            ADD_FAILURE() << "the first reply holds no GPS MSM, GPS count " << gps_count;
            continue;
        }
        const uint32_t tow = static_cast<uint32_t>(std::lround(std::fmod(sow0, 604800.0) * 1000.0));
        EXPECT_EQ(fields.gps.epoch, tow) << "the MSM of the first station epoch";
        // while BBBB's first epoch is on its way AAAA may answer
        ASSERT_TRUE(observed.count(fields.master)) << fields.master;
        EXPECT_EQ(fields.gps.sats.size(), observed[fields.master]) << "every satellite the master observed";
        EXPECT_EQ(gps_count, static_cast<int>(observed[fields.master]));
        EXPECT_TRUE(s.running()) << s.text();
    }
}

}  // namespace
