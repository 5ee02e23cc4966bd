// REDIS@RTCMEX on the test Redis server: envelopes published by redis-cli
// come out as one-station packs carrying the envelope's GPS week.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "Codecs/EnvelopeDecoders.h"
#include "Codecs/SsDirectOut.h"
#include "Config/Utils/MjdTime.h"
#include "decoder_support.h"
#include "test_services.h"

using namespace felmar;
using namespace std::chrono_literals;

namespace {

// Runs redis-cli with its arguments, stdin from a file when one is given;
// what it printed, and whether it ended with status 0.
bool RedisCli(const std::vector<std::string>& args, const std::string& in, std::string* out) {
    int status = dectest::RunChild(
        [&] {
            // This runs in the child process. _exit ends it at once, without the exit handlers
            // inherited from the test program, and 127 makes RedisCli return false.
            if (!in.empty()) {
                int fd = open(in.c_str(), O_RDONLY);
                if (fd < 0) _exit(127);
                dup2(fd, 0);
            }
            std::vector<std::string> copy = args;
            copy.insert(copy.begin(), "redis-cli");
            // execvp wants writable, null-terminated pointers. They point into copy, which must be
            // complete before they are taken and must not change afterwards.
            std::vector<char*> argv;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("redis-cli", argv.data());
            _exit(127);
        },
        out);
    return status == 0;
}

}  // namespace

TEST(RedisEnvelopes, EveryPublishedEnvelopeGivesItsStationsPack) {
    auto addr = testsupport::RedisAddress();
    REQUIRE_SERVICE(addr, "FELMAR_TEST_REDIS");
    REQUIRE_TOOL(RedisCli({"--version"}, "", nullptr), "redis-cli");
    dectest::ConfigureRun();
    testsupport::TempDir dir;
    // Process number plus a random one: runs that share a server must not receive each other's
    // messages.
    const std::string ch =
        "felmar-test-envelopes-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
    const std::string host = addr->host, port = std::to_string(addr->port);

    struct Sent {
        std::string station;
        int week;
        uint32_t tow_ms;
        bool corrupt;
    };
    const Sent sent[] = {{"ABCD", 2100, 345600000, false},
                         {"WXYZ", 2100, 345600000, false},
                         {"ABCD", 2100, 345601000, true},  // skipped and counted
                         {"ABCD", 2101, 345602000, false}};
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(sent); i++) {
        auto e = dectest::EnvelopeEx(sent[i].station, sent[i].week, dectest::GpsMsm7(sent[i].tow_ms, 10));
        // One flipped bit makes the envelope's check fail, so the third envelope adds to the error
        // count and gives no pack.
        if (sent[i].corrupt) e[30] ^= 0x01;
        files.push_back(dir.str() + "/env" + std::to_string(i) + ".bin");
        std::ofstream(files.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(e.data()), static_cast<std::streamsize>(e.size()));
    }

    SsDirectOut s("REDIS@RTCMEX=" + host + ":" + port + "/" + ch, "", "obs");
    std::thread publisher([&] {
        // once the input has subscribed (its first pump)
        for (int i = 0; i < 500; i++) {
            std::string out;
            RedisCli({"-h", host, "-p", port, "PUBSUB", "NUMSUB", ch}, "", &out);
            // Redis keeps no published message for late subscribers, so publishing waits for one.
            // NUMSUB prints the channel and then the count on a line of its own, hence the search
            // for 1 between line breaks.
            if (out.find("\n1\n") != std::string::npos) break;
            std::this_thread::sleep_for(10ms);
        }
        // -x takes the message from stdin, since a command argument cannot hold zero bytes.
        for (const auto& f : files) RedisCli({"-h", host, "-p", port, "-x", "PUBLISH", ch}, f, nullptr);
        // bytes outside envelopes: the pump's last read returns nothing complete
        RedisCli({"-h", host, "-p", port, "PUBLISH", ch, "end"}, "", nullptr);
    });

    struct Got {
        std::string station;
        int week;
        double sow;
    };
    std::vector<Got> got;
    testing::internal::CaptureStdout();
    // Three packs are due from four envelopes; the limit on calls ends the loop if they keep
    // returning without one.
    for (int calls = 0; calls < 40 && got.size() < 3; calls++) {
        if (s.m_process() != SD_OBS) continue;
        auto* packs = s.m_getDecoder()->m_getObsPack();
        ASSERT_EQ(packs->size(), 1u);
        const auto& [name, p] = *packs->begin();
        int week;
        double sow;
        // The MSM7 data are built from a time of week only, so 2100 and 2101 must come from the
        // envelope.
        mjd2wksow(p.mjd, p.sod, &week, &sow);
        got.push_back({name, week, sow});
        EXPECT_NE(p.obs[dectest::SatIndex("G05")][0], 0.0);
    }
    std::string out = testing::internal::GetCapturedStdout();
    publisher.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].station, "ABCD");
    EXPECT_EQ(got[0].week, 2100);
    EXPECT_DOUBLE_EQ(got[0].sow, 345600.0);
    EXPECT_EQ(got[1].station, "WXYZ");
    EXPECT_EQ(got[1].week, 2100);
    EXPECT_EQ(got[2].station, "ABCD");
    EXPECT_EQ(got[2].week, 2101);
    EXPECT_DOUBLE_EQ(got[2].sow, 345602.0);
    // The cast relies on RTCMEX choosing a decoder derived from EnvelopeDecoder; static_cast does
    // not check this.
    EXPECT_EQ(static_cast<EnvelopeDecoder*>(s.m_getDecoder())->m_crcErrors(), 1);
    EXPECT_NE(out.find("IODecode parity error:len = "), std::string::npos);
    // Drops what ConfigureRun set up, so that later tests in this process do not inherit it.
    drop_settings();
}
