// felmar in modes nrtk and vrs as a service: the region document published
// on the test Redis reaches the running program, which builds its filters,
// inputs and channels from it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "Config/Utils/MyRedisAdapter.h"
#include "../../Config/tests/config_fixture.h"
#include "test_services.h"
#include "vrs_network_support.h"

namespace {

using felmar::MyRedisAdapter;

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
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

bool eventually(const std::function<bool()>& ok, int ms = 15000) {
    for (int k = 0; k < ms / 50; k++) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

std::string channel(const char* what) { return std::string("e31_") + what + "_" + std::to_string(getpid()); }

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
    const std::string out = s.text();
    EXPECT_NE(out.find("AAAA-BBBB, add srifrtk filter to memory!"), std::string::npos) << out;
    EXPECT_NE(out.find("CCCC or DDDD is not found in the memory!"), std::string::npos) << out;
    for (const char* st : {"AAAA", "BBBB", "CCCC"})
        EXPECT_NE(out.find(std::string("sta=") + st + " add rnx-obs connection REDIS@RTCMEX="), std::string::npos)
            << out;
    EXPECT_TRUE(s.running()) << out;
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

}  // namespace
