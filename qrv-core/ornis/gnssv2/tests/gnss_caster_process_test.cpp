// Standard NTRIP peers in other processes against the caster on 127.0.0.1:
// a Python station uploading RTCM 3 bytes, curl as an NTRIP 2.0 client and
// a raw NTRIP 1.0 request from Python, with a refused login beside them.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "caster_test_support.h"
#include "test_services.h"
#include "sanitizers.h"

namespace castertest {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(PlgGnssCasterPeers, CurlAndPythonClientsReceiveAPythonUpload) {
  REQUIRE_TOOL(std::system("command -v curl >/dev/null 2>&1") == 0, "curl");
  REQUIRE_TOOL(std::system("test -x /usr/bin/python3") == 0, "python3");
  auto c =
      MakeCaster("peers", R"("ntripsvr-auth-v0":"Up-Pw-77","ntripclt-auth-v0":"rover,Rv-Pw-1,*,0,\nsecond:Sc-Pw-2")");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  const std::string port = addr.substr(addr.rfind(':') + 1);
  const std::string& rtcm = SampleRtcm();
  testsupport::TempDir dir;
  const std::string sample = dir.str() + "/sample.rtcm3", peer = std::string(TEST_SOURCE_DIR) + "/tests/ntrip_peer.py";
  std::ofstream(sample, std::ios::binary) << rtcm;
  const std::string py = testsupport::kPythonPeerCmd + " " + peer + " ";
  // the peer's reads wait as long as a wait of ours would
  const std::string wait = " " + std::to_string(8 * testsupport::kWaitCeilingScale);

  auto curl = std::async(std::launch::async, [&] {
    return testsupport::Run(
        "curl -sS --http0.9 -H 'Ntrip-Version: Ntrip/2.0' -A 'NTRIP curl' -u rover:Rv-Pw-1 "
        "--max-time " + std::to_string(6 * testsupport::kWaitCeilingScale) + " -o " +
        dir.str() + "/curl.out http://127.0.0.1:" + port + "/STREAM");
  });
  auto raw = std::async(std::launch::async, [&] {
    return testsupport::Run(py + "get 127.0.0.1 " + port + " STREAM second Sc-Pw-2 " + std::to_string(rtcm.size()) +
                            " " + dir.str() + "/py.out" + wait);
  });
  ASSERT_TRUE(WaitFor([&] { return c->ntripclt_cnt.load() == 2; }, std::chrono::seconds(8)));

  auto refused = testsupport::Run(py + "get 127.0.0.1 " + port + " STREAM rover wrong 10 " + dir.str() + "/no.out" + wait);
  EXPECT_NE(refused.out.find("reply=b'HTTP/1.0 401 Unauthorized\\r\\nWWW-Authenticate: Basic realm=\"/STREAM\"\\r\\n"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("<closed>'"), std::string::npos) << refused.out;
  auto badSource = testsupport::Run(py + "source 127.0.0.1 " + port + " nope STREAM " + sample + wait);
  EXPECT_NE(badSource.out.find("reply=b'ERROR - Bad Password\\r\\n<closed>'"), std::string::npos) << badSource.out;

  auto up = testsupport::Run(py + "source 127.0.0.1 " + port + " Up-Pw-77 STREAM " + sample + wait);
  EXPECT_NE(up.out.find("reply=b'ICY 200 OK\\r\\n\\r\\n'"), std::string::npos) << up.out;
  auto r = raw.get();
  EXPECT_NE(r.out.find("got=" + std::to_string(rtcm.size())), std::string::npos) << r.out;
  EXPECT_TRUE(ReadAll(dir.str() + "/py.out") == rtcm);
  auto k = curl.get();
  EXPECT_EQ(k.status, 28) << k.out << " (curl ends at its time limit while the stream stays open)";
  EXPECT_TRUE(ReadAll(dir.str() + "/curl.out") == "ICY 200 OK\r\n\r\n" + rtcm)
      << ReadAll(dir.str() + "/curl.out").size();

  // the dropped station left its clients' count and its record
  auto st = wrapper::NewSVFromBuf(Get("/plug/peers/status?type=99&json=1").body);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value->AsInt64("ntripsvr-dis-n", 0), 2);
  EXPECT_EQ(c->FindNtripSvr("STREAM")->onlineflag.load(), 0);
  Release("peers");
}

}  // namespace
}  // namespace castertest
