// felmar's Redis addresses as a user gives them: one that is no address ends
// the run at start with status 1 naming it (under a time limit: before, such
// a run retried port 0 for ever), in the modes of the configuration channel
// and for a REDIS stream command; an address nobody answers is retried with
// the reason of each failed attempt.
#include <gtest/gtest.h>

#include <string>

#include "sanitizers.h"
#include "../../Config/tests/config_fixture.h"
#include "test_services.h"

namespace {

// The real-time set-up of the region document: no station of its own.
struct RealtimeConfig {
    fixture::Config fx;
    RealtimeConfig() {
        fx.cfg["common"]["time"] = "2023 1 1 0 0 0 86400";
        fx.cfg["common"]["interval"] = "1";
        fx.object = " G01 GPS    X   CLK 0 30\n-Satellite used\n+Station used\n-Station used\n";
        fx.rtconfigs = R"({"bnc-delay": "0", "obs-delay": "5", "obs-sync": "false", "obs": {}})";
        std::ofstream(fx.at("leapsc.txt")) << "+leap sec\n 57754 37\n 99999 37\n-leap sec\n";
    }
    // felmar with the arguments after the configuration, killed when it runs
    // on past the limit (status 124 or 137 then)
    testsupport::RunResult run(const std::string& mode, const std::string& args) {
        const std::string cfg = fx.write();
        return testsupport::Run("cd '" + fx.dir.str() + "' && timeout -k " + std::to_string(5 * testsupport::kWaitCeilingScale) + " " +
                                std::to_string(15 * testsupport::kWaitCeilingScale) + " '" + std::string(FELMAR_BIN) +
                                "' -mode " + mode + " '" + cfg + "' " + args + " < /dev/null");
    }
};

TEST(FelmarRedisAddress, OneThatIsNoAddressEndsTheRunAtStartNamingIt) {
    struct Case {
        const char* mode;
        const char* args;
        const char* message;
        const char* hidden;  // never printed
    } cases[] = {
        {"vrs", "-url bogus", "url = bogus,not a Redis address (host:port/channel): no port!", nullptr},
        {"vrs", "-url 127.0.0.1:70000/VRS-REGION",
         "url = 127.0.0.1:70000/VRS-REGION,not a Redis address (host:port/channel): port 70000 is not a number from 1 "
         "to 65535!",
         nullptr},
        {"vrs", "-url 127.0.0.1:6379", "url = 127.0.0.1:6379,not a Redis address (host:port/channel): no channel!",
         nullptr},
        {"vrs", "-url 'u:secret@:6379/VRS-REGION'",
         "url = u:****@:6379/VRS-REGION,not a Redis address (host:port/channel): no host!", "secret"},
        {"vrs", "", "url = ,not a Redis address (host:port/channel): empty!", nullptr},
        {"nrtk", "-url bogus", "url = bogus,not a Redis address (host:port/channel): no port!", nullptr},
        // "port :1 is not a number", and a port with a leading zero taken
        {"vrs", "-url '[::1/VRS-REGION'",
         "url = [::1/VRS-REGION,not a Redis address (host:port/channel): the host's \"[\" is not closed by \"]\"!",
         nullptr},
        {"vrs", "-url 127.0.0.1:06379/VRS-REGION",
         "url = 127.0.0.1:06379/VRS-REGION,not a Redis address (host:port/channel): port 06379 is not a number from 1 "
         "to 65535!",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.args);
        RealtimeConfig rt;
        auto r = rt.run(c.mode, c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("connect redis"), std::string::npos) << r.out;
        if (c.hidden) {
            EXPECT_EQ(r.out.find(c.hidden), std::string::npos) << r.out;
        }
    }
}

// A station's REDIS stream command in the real-time station table of a PPP
// run: the input is opened at start. A password in it is masked in every
// message.
TEST(FelmarRedisAddress, AStreamCommandThatIsNoAddressEndsTheRunNamingIt) {
    struct Case {
        const char* command;
        const char* message;
        const char* hidden;  // never printed
    } cases[] = {
        {"REDIS@RTCM3=127.0.0.1/ABCD-OBS",
         "command = REDIS@RTCM3=127.0.0.1/ABCD-OBS,not a Redis address (host:port/channel): no port!", nullptr},
        {"REDIS@RTCM3=u:secret@127.0.0.1/ABCD-OBS",
         "command = REDIS@RTCM3=u:****@127.0.0.1/ABCD-OBS,not a Redis address (host:port/channel): no port!", "secret"},
        {"REDIS@RTCM3=:secret@:6379/ABCD-OBS",
         "command = REDIS@RTCM3=:****@:6379/ABCD-OBS,not a Redis address (host:port/channel): no host!", "secret"},
        // a command of no known kind is named masked too
        {"REDIX@RTCM3=u:secret@127.0.0.1:6379/ABCD-OBS",
         "type=REDIX@RTCM3=u:****@127.0.0.1:6379/ABCD-OBS,unknown stream type for ABCD!", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        RealtimeConfig rt;
        rt.fx.cfg["common"]["interval"] = "30";
        rt.fx.object = fixture::Config().object;
        rt.fx.rtconfigs = std::string(R"({"bnc-delay": "0", "obs-delay": "5", "obs-sync": "false",
                          "obs": {"ABCD": {"url": ")") + c.command + R"(", "gga": ""}}})";
        auto r = rt.run("ppp", "");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (c.hidden) {
            EXPECT_EQ(r.out.find(c.hidden), std::string::npos) << r.out;
        }
    }
}

// Nobody listens at the address: every attempt says why it failed, and the
// attempts are the retry interval apart (one failure line per attempt).
TEST(FelmarRedisAddress, AnAddressNobodyAnswersIsRetriedWithTheReason) {
    RealtimeConfig rt;
    const std::string cfg = rt.fx.write();
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    const std::string console = rt.fx.at("console.txt");
    // runs until the second failure is logged (or a minute), then is stopped
    auto r =
        testsupport::Run("cd '" + rt.fx.dir.str() + "' && { '" + std::string(FELMAR_BIN) + "' -mode vrs '" + cfg +
                         "' -url 127.0.0.1:" + port + "/VRS-REGION > '" + console +
                         "' 2>&1 & pid=$!; for i in $(seq 600); do [ \"$(grep -c 'connect redis failed' '" + console +
                         "')\" -ge 2 ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
                         "kill $pid; wait $pid; cat '" +
                         console + "'; }");
    const std::string want =
        "ip = 127.0.0.1,port = " + port + ", connect redis failed: Connection refused, next try in";
    EXPECT_GE(fixture::count_of(r.out, want), 2u) << r.out;
    EXPECT_LE(fixture::count_of(r.out, "connect redis failed"), fixture::count_of(r.out, "connect redis...")) << r.out;
}

}  // namespace
