// curl as an outside NTRIP 2.0 style client of the minimal caster.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ntrip_net_support.h"
#include "test_services.h"

using namespace gnss;
using namespace ntriptest;

namespace {

TEST(NtripLoopback, CurlNtrip2GetsTheSameData) {
  REQUIRE_TOOL(std::system("curl --version >/dev/null 2>&1") == 0, "curl");
  TestCaster tc;
  testsupport::TempDir dir;
  std::string out = (dir.path() / "ntrip_curl.bin").string();
  std::string cmd = "curl -s --max-time 10 -H 'Ntrip-Version: Ntrip/2.0' -A 'NTRIP curl-test' -u 'u1:p@ss:1' -o '" +
                    out + "' http://" + tc.Addr() + "/RTCM";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string got;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  std::fclose(f);
  std::remove(out.c_str());
  EXPECT_EQ(got, kPayload);
  auto head = tc.Locked([&] { return tc.heads.at(0); });
  EXPECT_EQ(head.ExtractHead("Ntrip-Version"), "Ntrip/2.0");
  EXPECT_EQ(head.ExtractUserAgent(), "curl-test");
  // curl with a wrong password gets 401, with a wrong mount point the table
  std::string code = "curl -s --max-time 10 -o /dev/null -w '%{http_code}' -H 'Ntrip-Version: Ntrip/2.0' -u 'u1:bad' http://" +
                     tc.Addr() + "/RTCM";
  FILE* p = popen(code.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char c[16] = {0};
  std::fgets(c, sizeof c, p);
  pclose(p);
  EXPECT_STREQ(c, "401");
}

}  // namespace
