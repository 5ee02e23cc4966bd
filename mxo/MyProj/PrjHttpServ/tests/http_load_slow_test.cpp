/*
 * Puts a short wrk load on two pages of the demo server and fails on a low request rate, a non-2xx
 * reply or a socket error.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "demo_server_support.h"
#include "test_services.h"

namespace demo {
namespace {

// Bounded loopback load: 2 threads, 16 connections, 3 s per page.
TEST(HttpLoad, StatusPageAndSmallFile) {
  REQUIRE_TOOL(HaveTool("wrk"), "wrk");
  DemoServer srv;
  for (const char* path : {"/plug/status?type=99", "/files/small.txt"}) {
    int rc = 0;
    // timeout ends a hung run after 20 s with a nonzero status, which the rc check catches; a
    // normal run takes about 3 s.
    std::string out = RunCmd("timeout 20 wrk -t2 -c16 -d3s --timeout 5s '" + srv.Url(path) + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) << out;
    double rps = std::stod(m[1]);
    std::printf("%s: %.0f requests/s\n", path, rps);
    EXPECT_GT(rps, 100.0) << out;
    EXPECT_EQ(out.find("Non-2xx"), std::string::npos) << out;
    EXPECT_EQ(out.find("Socket errors"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace demo
