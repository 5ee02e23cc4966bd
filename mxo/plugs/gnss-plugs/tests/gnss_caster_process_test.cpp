// The caster against outside NTRIP peers in another process.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sanitizers.h"
#include "test_services.h"
#include "plugs/gnss-plugs/GnssCaster.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "plugs/gnss-plugs/tests/caster_relay_support.h"

using namespace gnssplugs;
using namespace gnssplugs::testing;

// An outside NTRIP 1.0 uploader and client written in Python, on loopback.
TEST(GnssCasterPeers, PythonUploaderAndClient) {
  auto proc = std::make_shared<RelayProcessor>();
  // Queue type 2 sends through the caster's block queue and its sending workers.
  RunningCaster rc(proc, 2);
  std::string host, port;
  ASSERT_TRUE(mnet::SplitHostPort(rc.addr, host, port));
  // The client logs in before the uploader because the relay forwards only to clients already
  // joined. Its reply is read byte by byte so that no relayed data is swallowed with it. The 30000
  // bytes go out in 30 writes and step by 7 modulo 256 (211, 218, 225, ...), so lost or reordered
  // blocks show up in the comparison.
  std::string script = R"PY(
import base64, socket, sys, time
port = int(sys.argv[1])
c = socket.create_connection(("127.0.0.1", port))
auth = base64.b64encode(b"u1:p1").decode()
c.sendall(("GET /RTCM HTTP/1.0\r\nUser-Agent: NTRIP py\r\nAuthorization: Basic %s\r\n\r\n" % auth).encode())
reply = b""
while not reply.endswith(b"\r\n"):
    reply += c.recv(1)
assert reply == b"ICY 200 OK\r\n", reply
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"SOURCE sp /RTCM\r\nSource-Agent: NTRIP py\r\n\r\n")
assert s.recv(64) == b"ICY 200 OK\r\n"
data = bytes((i * 7 + 0xD3) & 255 for i in range(30000))
for i in range(0, len(data), 1000):
    s.sendall(data[i:i + 1000])
got = b""
c.settimeout(float(sys.argv[2]))
while len(got) < len(data):
    got += c.recv(65536)
print("same" if got == data else "differ", len(got))
)PY";
  testsupport::TempDir dir;
  std::string path = (dir.path() / "caster_peer.py").string();
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(script.c_str(), f);
  // Closed before the interpreter starts, so the buffered script text is on disk when it is read.
  std::fclose(f);
  // the peer waits for the relayed data as long as a wait of ours would
  const std::string wait = std::to_string(10 * testsupport::kWaitCeilingScale);
  // Standard error is merged into the pipe, so a Python traceback lands in the failure message.
  FILE* p = popen(("/usr/bin/python3 " + path + " " + port + " " + wait + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
  // The script also exits with 0 after printing "differ", so the exit status alone does not prove
  // that the bytes match.
  EXPECT_EQ(out, "same 30000\n");
}
