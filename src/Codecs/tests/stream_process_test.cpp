// Byte streams against outside peers: an NTRIP 1.0 caster in Python (its own
// base64 and request checks) for the NTRIP client, and curl as a client of
// the engine's caster.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "Codecs/Stream.h"
#include "sanitizers.h"
#include "stream_support.h"
#include "test_services.h"

using namespace streamtest;

extern char** environ;

namespace {

// Serves one mount point with Basic authorization; for each connection it
// prints the request head (escaped) and answers ICY plus data in one send.
const char* kCasterPy = R"PY(
import base64, socket, sys
user, pw, mnt, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print("PORT %d" % s.getsockname()[1], flush=True)
data = bytes(range(256)) * reps
want = "Authorization: Basic " + base64.b64encode((user + ":" + pw).encode()).decode()
while True:
    c, _ = s.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        b = c.recv(4096)
        if not b:
            break
        head += b
    text = head.decode("latin-1")
    print("HEAD " + text.encode("unicode_escape").decode(), flush=True)
    lines = text.split("\r\n")
    if lines[0] != "GET /%s HTTP/1.0" % mnt or want not in lines:
        c.sendall(b"HTTP/1.0 401 Unauthorized\r\n\r\n")
        c.close()
        continue
    c.sendall(b"ICY 200 OK\r\n" + data[:300])
    c.sendall(data[300:])
    c.close()
)PY";

// Runs the script as a child process whose only way back is its output file: the constructor waits
// there for the port, and the tests later read the logged request heads from it.
class PyCaster {
public:
    PyCaster(const std::string& dir, const std::vector<std::string>& args) {
        std::string script = dir + "/caster.py";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before Python starts.
        std::ofstream(script) << kCasterPy;
        out_ = dir + "/caster.out";
        // The caller's args follow the script name and become sys.argv[1] to [4]: user, password,
        // mount point and repeat count.
        std::vector<std::string> argv = {"/usr/bin/python3", "-u", script};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = SpawnTo(argv, out_);
        // Waits about 3 s times the scale for the port line. A failed start (pid_ -1) skips the
        // loop; either way port_ stays 0, which the test asserts on.
        for (int i = 0; i < 300 * testsupport::kWaitCeilingScale && pid_ > 0 && port_ == 0; i++) {
            std::this_thread::sleep_for(10ms);
            std::string o = Output();
            if (o.rfind("PORT ", 0) == 0) port_ = std::atoi(o.c_str() + 5);
        }
    }
    // The script's accept loop has no end, so it must be killed; waitpid then reaps the child. The
    // check on pid_ matters because kill(-1) would signal every process this user may signal.
    ~PyCaster() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    // Rereads the whole file at each call because the child keeps appending; a file that does not
    // exist yet gives an empty string.
    std::string Output() const {
        std::ifstream in(out_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string out_;
};

// Builds the same bytes as the script's data: 0 to 255 in order, repeated, so Expected(40) is
// 10240 bytes.
std::string Expected(int reps) {
    std::string d;
    for (int r = 0; r < reps; r++)
        for (int i = 0; i < 256; i++) d += char(i);
    return d;
}

}  // namespace

TEST(StreamPeers, NtripClientReadsFromPythonCasterWithBasicAuth) {
    REQUIRE_TOOL(::access("/usr/bin/python3", X_OK) == 0, "/usr/bin/python3");
    testsupport::TempDir dir;
    // The password holds a colon, so the client must end the user name at the first colon of
    // "rover:s3cr:et" and keep the rest together.
    PyCaster caster(dir.str(), {"rover", "s3cr:et", "MOUNT", "40"});
    ASSERT_GT(caster.port(), 0) << caster.Output();

    // wrong password: the caster's refusal line becomes the message
    {
        Stream s;
        std::string path = "rover:wrong@127.0.0.1:" + std::to_string(caster.port()) + "/MOUNT";
        ASSERT_EQ(stropen(s.get(), STR_NTRIPCLI, STR_MODE_RW, path.c_str()), 1);
        EXPECT_TRUE(PumpUntil(
            s.get(), [&] { return Msg(s.get()) == "HTTP/1.0 401 Unauthorized"; }, 3000ms))
            << Msg(s.get());
    }
    Stream s;
    std::string path = "rover:s3cr:et@127.0.0.1:" + std::to_string(caster.port()) + "/MOUNT";
    ASSERT_EQ(stropen(s.get(), STR_NTRIPCLI, STR_MODE_RW, path.c_str()), 1);
    // With a reconnection interval of 10 s, a closed connection is not opened again within the 5 s
    // read below.
    strsettimeout(s.get(), 60000, 10000);
    std::string want = Expected(40);
    // the 300 bytes that share a segment with "ICY 200 OK" come first, in order
    EXPECT_EQ(ReadStream(s.get(), want.size(), 5000ms, 1024), want);
    // ReadStream stops once it has the wanted bytes, so no later read has met the caster's close
    // and replaced this message.
    EXPECT_EQ(Msg(s.get()), "127.0.0.1/MOUNT");
    std::string out = caster.Output();
    // The script escapes the head before printing it, so each CR LF stands in the file as the four
    // characters \r\n; hence the doubled backslashes.
    EXPECT_NE(out.find("HEAD GET /MOUNT HTTP/1.0\\r\\nUser-Agent: NTRIP VESKAR/2.4.3\\r\\nAuthorization: Basic "),
              std::string::npos)
        << out;
}

TEST(StreamPeers, CurlGetsIcyAndDataOrTheSourceTable) {
    REQUIRE_TOOL(::access("/usr/bin/curl", X_OK) == 0, "curl");
    testsupport::TempDir dir;
    int port = FreePort();
    Stream cas;
    std::string path = "base:pw@:" + std::to_string(port) + "/MOUNT:RTCM 3;1005(10)";
    ASSERT_EQ(stropen(cas.get(), STR_NTRIPCAS, STR_MODE_RW, path.c_str()), 1) << Msg(cas.get());

    // curl runs while this thread pumps the caster
    // what curl received (head included) goes to a file, its own messages to the result
    const std::string got = dir.str() + "/got";
    // The caster advances only inside calls on its stream, so curl has to run in a second thread
    // while this one keeps writing. --http0.9 lets curl accept a reply that starts with ICY, and
    // -m 2 ends a transfer that would otherwise go on.
    auto run = [&](const std::string& args) {
        std::atomic<bool> done{false};
        testsupport::RunResult r;
        std::thread t([&] {
            r = testsupport::Run("/usr/bin/curl -sS --http0.9 -i -m 2 -o " + got + " " + args);
            done = true;
        });
        const std::string block = "$DATA-BLOCK\r\n";
        while (!done) {
            strwrite(cas.get(), reinterpret_cast<const uint8_t*>(block.data()), int(block.size()));
            std::this_thread::sleep_for(20ms);
        }
        // r and the output file belong to the curl thread until this join; only then may they be
        // read here.
        t.join();
        std::ifstream in(got);
        r.out = std::string(std::istreambuf_iterator<char>(in), {});
        return r;
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto ok = run("-u base:pw " + url + "/MOUNT");
    EXPECT_EQ(ok.out.rfind("ICY 200 OK\r\n", 0), 0u) << ok.out;
    // Two blocks in a row show that data keeps flowing after the ICY line. The exit status is not
    // checked, since curl ends this transfer by its time limit.
    EXPECT_NE(ok.out.find("$DATA-BLOCK\r\n$DATA-BLOCK"), std::string::npos) << ok.out;

    // An unknown mount point is answered with the source table. Status 0 shows that the reply came
    // to an end before curl's 2 s limit.
    auto table = run("-u base:pw " + url + "/WRONG");
    EXPECT_EQ(table.status, 0) << table.out;
    EXPECT_EQ(table.out.rfind("SOURCETABLE 200 OK\r\nServer: VESKAR 2.4.3 b34\r\n", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("STR;MOUNT;RTCM 3;1005(10)\r\nENDSOURCETABLE\r\n"), std::string::npos) << table.out;

    // Without -u curl sends no Authorization line, so the right mount point alone is refused.
    auto refused = run(url + "/MOUNT");
    EXPECT_EQ(refused.out.rfind("HTTP/1.0 401 Unauthorized", 0), 0u) << refused.out;
}
