// Stream commands: the kind, format and data-kind table, the fatal texts
// (password masked, status 1), and the pump against loopback TCP and NTRIP
// peers and a pseudo terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "Codecs/BinaryDecoders.h"
#include "Codecs/BncDecoders.h"
#include "Codecs/SsrDecoders.h"
#include "Codecs/EnvelopeDecoders.h"
#include "Codecs/SsDirectOut.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MyRedisAdapter.h"
#include "decoder_support.h"
#include "sanitizers.h"
#include "stream_support.h"
#include "test_services.h"

using namespace felmar;
using namespace std::chrono_literals;

namespace {

// Each test gets the run's settings afresh and drops them afterwards, so that tests which change
// them through settings_rw do not affect the next.
class Commands : public ::testing::Test {
protected:
    void SetUp() override { dectest::ConfigureRun(); }
    void TearDown() override { drop_settings(); }
};

struct Outcome {
    int status = 0;   // exit status; 0 when the construction returned
    std::string out;  // standard output, time heads and source lines left out
};

// Takes out what differs between runs or after an edit: the time head up to "LOCAL]-" goes, and a
// source line number becomes #, so [SsDirectOut,123] reads [SsDirectOut,#] as in the table of
// expected texts.
std::string Clean(const std::string& s) {
    std::string r = std::regex_replace(s, std::regex(R"(\[[^\]]* LOCAL\]-)"), "");
    return std::regex_replace(r, std::regex(R"(\[(\w+),\d+\])"), "[$1,#]");
}

// Runs f in a child process: its real exit status and what it printed.
Outcome InChild(const std::function<void()>& f) {
    std::string out;
    int status = dectest::RunChild(f, &out);
    return {status, Clean(out)};
}

// m_process until it reports something other than 0, or the time ran out.
int PumpOne(SsDirectOut& s, std::chrono::milliseconds timeout = 3000ms) {
    // The steady clock is not moved by a change of the system time. Any nonzero result is handed
    // back, errors included, so callers compare it with the value they expect; 0 means that the
    // time ran out.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (int r = s.m_process()) return r;
        std::this_thread::sleep_for(1ms);
    }
    return 0;
}

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

TEST_F(Commands, RefusedCommandsEndWithStatusOneAndNoPassword) {
    // A port with no listener: TCPSYNC connects during construction and has to fail there. The
    // TCPCLI cases with this port fail on their format, so they show no connection text.
    const int closed = streamtest::FreePort();
    const std::string p = std::to_string(closed);
    struct Case {
        std::string cmd, kind, want;
    };
    // Each command stops at the first check it fails and prints that check's text. Format words
    // are compared by case, so Rtcm3 is refused although RTCM3 and rtcm3 are taken. In the
    // expected texts only the password gives way to ****; the user name stays.
    const Case cases[] = {
        {"TCP@RTCM3=u:secret@127.0.0.1:" + p, "obs",
         "[SsDirectOut,#]:type=TCP@RTCM3=u:****@127.0.0.1:" + p + ",unknown stream type for ABCD!\n"},
        {"NTRIPCLI:RTCM3=u:secret@127.0.0.1:2101/M", "obs",
         "[SsDirectOut,#]:type=NTRIPCLI:RTCM3=u:****@127.0.0.1:2101/M,unknown stream type for ABCD!\n"},
        {"TCPCLI@RTCM3", "obs", "[SsDirectOut,#]:type=TCPCLI@RTCM3,unknown stream type for ABCD!\n"},
        {"TCPCLI=x@RTCM3", "obs", "[SsDirectOut,#]:type=TCPCLI=x@RTCM3,unknown stream type for ABCD!\n"},
        {"REDIS@bds=127.0.0.1:6379/ch", "SSR", "[SsDirectOut,#]:type = bds,unknown type for SSR\n"},
        {"REDIS@BDS=127.0.0.1:6379/ch", "obs", "[SsDirectOut,#]:type = BDS,unknown type for obs\n"},
        {"REDIS@RTCMEX=127.0.0.1:6379/ch", "ssr", "[SsDirectOut,#]:type=RTCMEX,unknown ssr data type!\n"},
        {"REDIS@rtcmquma=127.0.0.1:6379/ch", "SSR", "[SsDirectOut,#]:type=rtcmquma,unknown ssr data type!\n"},
        {"TCPCLI@Rtcm3=127.0.0.1:" + p, "obs", "[BinaryObsDecoder,#]:type = Rtcm3,type unknown!\n"},
        {"TCPCLI@Rtcm3=127.0.0.1:" + p, "ssr", "[RtcmSsrDecoder,#]:type =Rtcm3,type unknown\n"},
        {"TCPCLI@ublox=127.0.0.1:" + p, "SSR", "[RtcmSsrDecoder,#]:type =ublox,type unknown\n"},
        // every format word has its decoder now; an SSR stream still takes RTCM 3 only
        {"TCPCLI@binex=127.0.0.1:" + p, "ssr", "[RtcmSsrDecoder,#]:type =binex,type unknown\n"},
        {"TCPSYNC@RTCM3=u:secret@127.0.0.1:" + p, "obs",
         "[m_openTcp,#]:ip = 127.0.0.1,port = " + p +
             ",connecting stream socket error\n"
             "***ERROR(v_openRnx):can't reach the observation TCPSYNC@RTCM3=u:****@127.0.0.1:" +
             p + "\n"},
        // the serial device stays under /dev
        {"COM@RTCM3=../tmp/x:115200", "obs",
         "***ERROR(v_openRnx):can't reach the observation COM@RTCM3=../tmp/x:115200\n"},
        {"COM@RTCM3=pts/../../tmp/x", "obs",
         "***ERROR(v_openRnx):can't reach the observation COM@RTCM3=pts/../../tmp/x\n"},
    };
    for (const Case& k : cases) {
        // A refusal ends the whole process, so each command is tried in a child; its status and
        // output are what can be compared.
        Outcome o = InChild([&] { SsDirectOut s(k.cmd, "ABCD", k.kind); });
        EXPECT_EQ(o.status, 1) << k.cmd;
        EXPECT_EQ(o.out, k.want) << k.cmd;
        EXPECT_EQ(o.out.find("secret"), std::string::npos);
    }
}

TEST_F(Commands, FormatAndKindChooseTheDecoder) {
    // None stands for a null decoder, which is a permitted outcome of the constructor: the stream
    // object then exists but its input is not read.
    enum Want { None, Obs, Eph, Ex, Quma, Ssr, BncO, BncE, BncS, Bds };
    struct Case {
        const char* cmd;
        const char* kind;
        Want want;
    };
    // With RTCM3 a kind is taken in lower or upper case, but the mixed Obs gives no decoder. The
    // RTCMEX and BNC words may carry a tail, as in rtcmexTRA and bncX, and RTCMEX uses one decoder
    // class for obs and eph alike.
    const Case cases[] = {
        {"REDIS@RTCM3=127.0.0.1:6379/ch", "obs", Obs},    {"REDIS@rtcm3=127.0.0.1:6379/ch", "EPH", Eph},
        {"REDIS@RTCM3=127.0.0.1:6379/ch", "ssr", Ssr},    {"REDIS@RTCM3=127.0.0.1:6379/ch", "nav", None},
        {"REDIS@rtcm3=127.0.0.1:6379/ch", "SSR", Ssr},    {"REDIS@bncX=127.0.0.1:6379/ch", "eph", BncE},
        {"REDIS@BNC=127.0.0.1:6379/ch", "SSR", BncS},     {"REDIS@BDS=127.0.0.1:6379/ch", "ssr", Bds},
        {"REDIS@RTCM3=127.0.0.1:6379/ch", "Obs", None},   {"REDIS@RTCMEX=127.0.0.1:6379/ch", "OBS", Ex},
        {"REDIS@rtcmexTRA=127.0.0.1:6379/ch", "eph", Ex}, {"REDIS@RTCMQUMA=127.0.0.1:6379/ch", "obs", Quma},
        {"REDIS@RTCMEX=127.0.0.1:6379/ch", "x", None},    {"REDIS@bnc=127.0.0.1:6379/ch", "obs", BncO},
        {"REDIS@BNC=127.0.0.1:6379/ch", "x", None},       {"REDIS@bds=127.0.0.1:6379/ch", "ssr", Bds},
    };
    for (const Case& k : cases) {
        SsDirectOut s(k.cmd, "ABCD", k.kind);
        StreamDecoder* d = s.m_getDecoder();
        // The first cast that succeeds decides, so a class derived from another in this list has
        // to be tried before its base.
        Want got = !d                                     ? None
                   : dynamic_cast<BinaryObsDecoder*>(d)   ? Obs
                   : dynamic_cast<BinaryEphDecoder*>(d)   ? Eph
                   : dynamic_cast<RtcmExObsDecoder*>(d)   ? Ex
                   : dynamic_cast<RtcmQUMAObsDecoder*>(d) ? Quma
                   : dynamic_cast<RtcmSsrDecoder*>(d)     ? Ssr
                   : dynamic_cast<BncObsDecoder*>(d)      ? BncO
                   : dynamic_cast<BncEphDecoder*>(d)      ? BncE
                   : dynamic_cast<BncSsrDecoder*>(d)      ? BncS
                   : dynamic_cast<BdsShortMsgDecoder*>(d) ? Bds
                                                          : None;
        EXPECT_EQ(got, k.want) << k.cmd << " " << k.kind;
        EXPECT_EQ(s.m_kind(), k.kind);
        // no decoder: the input is never read (a read would block on Redis)
        if (!d) EXPECT_EQ(s.m_process(), 0);
    }
    // the channel of a Redis path: user, password and ":string" are ignored
    for (const char* cmd :
         {"REDIS@RTCMEX=127.0.0.1:6379/channel", "REDIS@RTCMEX=user:password@127.0.0.1:6379/channel:x",
          "REDIS@RTCMEX=127.0.0.1:6379/channel?tail"}) {
        SsDirectOut s(cmd, "", "obs");
        ASSERT_NE(s.m_redisChannel(), nullptr);
        EXPECT_EQ(s.m_redisChannel()->m_subscriptions(), std::vector<std::string>{"channel"}) << cmd;
    }
}

TEST(CommandText, WideningMarksRecordStarts) {
    // The worst case: each '>' gets a '#' in front, so 1024 bytes grow to 2048. The output buffer
    // must therefore have room for twice the input.
    std::vector<uint8_t> in(1024, '>'), out(2048, 0);
    EXPECT_EQ(SsDirectOut::m_modifiedBncObsStream(in.data(), 1024, out.data()), 2048);
    for (int i = 0; i < 2048; i += 2) ASSERT_TRUE(out[i] == '#' && out[i + 1] == '>') << i;
    // The ephemeris form marks the capitals that open a word and leaves the '>' alone: G and A
    // each gain a '#', and 14 bytes become 16. The SSR form marks one place in the same text and
    // gives 15.
    const std::string eph = "G05 2024 Ab\n>x";
    EXPECT_EQ(
        SsDirectOut::m_modifiedBncEphStream(reinterpret_cast<const uint8_t*>(eph.data()), int(eph.size()), out.data()),
        static_cast<int>(eph.size()) + 2);
    EXPECT_EQ(std::string(out.begin(), out.begin() + eph.size() + 2), "#G05 2024 #Ab\n>x");
    EXPECT_EQ(
        SsDirectOut::m_modifiedBncSsrStream(reinterpret_cast<const uint8_t*>(eph.data()), int(eph.size()), out.data()),
        static_cast<int>(eph.size()) + 1);
    EXPECT_EQ(SsDirectOut::m_modifiedBncEphStream(in.data(), 0, out.data()), 0);
    // The password itself holds an @, so it must run up to the last one; stopping at the first
    // would leave "ss" readable.
    EXPECT_EQ(SsDirectOut::s_maskCommand("NTRIPCLI@RTCM3=me:p@ss@host:2101/M"), "NTRIPCLI@RTCM3=me:****@host:2101/M");
}

// One read holding two epochs: 1 twice, the second from what is pending,
// then 0; a longer command word is taken by its leading characters.
TEST_F(Commands, TwoEpochsInOneReadAreReportedOneByOne) {
    streamtest::Listener l;
    SsDirectOut s("TCPCLIENT@RTCM3=127.0.0.1:" + std::to_string(l.port()), "ABCD", "obs");
    ASSERT_NE(s.m_byteStream(), nullptr);
    s.m_process();  // starts the connection
    int peer = l.Accept(testsupport::WaitCeiling(3000ms));
    ASSERT_GE(peer, 0);
    auto bytes = dectest::Cat({dectest::GpsMsm7(345600000, 5), dectest::GpsMsm7(345601000, 5)});
    ASSERT_TRUE(streamtest::SendAll(peer, Str(bytes)));
    ASSERT_EQ(PumpOne(s), SD_OBS);
    int inb, inr, outb, outr;
    strsum(s.m_byteStream(), &inb, &inr, &outb, &outr);
    EXPECT_EQ(inb, static_cast<int>(bytes.size()));
    // 345600 s is exactly four days, so the first epoch falls at 0.0 s of its day and the second
    // at 1.0 s.
    EXPECT_DOUBLE_EQ(s.m_getDecoder()->m_getObsPack()->at("ABCD").sod, 345600.0 - 4 * 86400.0);
    // This call is served from bytes already held: the input count taken above covers both epochs,
    // and the one below is unchanged.
    EXPECT_EQ(s.m_process(), SD_OBS);
    EXPECT_DOUBLE_EQ(s.m_getDecoder()->m_getObsPack()->at("ABCD").sod, 345601.0 - 4 * 86400.0);
    EXPECT_EQ(s.m_process(), 0);
    strsum(s.m_byteStream(), &inb, &inr, &outb, &outr);
    EXPECT_EQ(inb, static_cast<int>(bytes.size()));
    // writes go to the peer
    s.m_sendmsg(reinterpret_cast<const uint8_t*>("GGA"), 3);
    EXPECT_EQ(streamtest::RecvFor(peer, 1000ms, 3), "GGA");
    ::close(peer);
}

TEST_F(Commands, InputWithoutDecoderIsNotRead) {
    streamtest::Listener l;
    // "pos" is not a known kind, so no decoder is made, and the input count stays at 0 even after
    // m_process.
    SsDirectOut s("TCPCLI@RTCM3=127.0.0.1:" + std::to_string(l.port()), "ABCD", "pos");
    EXPECT_EQ(s.m_getDecoder(), nullptr);
    EXPECT_EQ(s.m_process(), 0);
    int inb, inr, outb, outr;
    strsum(s.m_byteStream(), &inb, &inr, &outb, &outr);
    EXPECT_EQ(inb, 0);
}

// A serial port gets the six receiver set-up commands, whatever the format.
TEST_F(Commands, SerialPortGetsTheSetupCommands) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Raw mode stops the terminal from echoing or from changing CR and LF, so the master reads the
    // bytes as they were written. The slave stays open here, which keeps the terminal alive while
    // the stream opens and closes its own end.
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // openpty gives a path such as /dev/pts/3; the command wants the part below /dev, so the first
    // 5 characters go.
    std::string dev = std::string(name).substr(5);  // below /dev
    testing::internal::CaptureStdout();
    std::string got;
    {
        // m_process is not called in this test: the commands go out during construction.
        SsDirectOut s("COM@RTCM3=" + dev + ":115200:8:n:1:off", "ABCD", "obs");
        got = streamtest::ReadFd(master, 500ms);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got,
              "Set binex endian big\r\nSet binex timestamp gpstime\r\nLog binex7f05b ontime 1\r\n"
              "Log binex0105b ontime 1\r\nLog binex0102b ontime 1\r\nLog binex0101b ontime 1\r\n");
    EXPECT_EQ(out,
              "send command Set binex endian big success\nsend command Set binex timestamp gpstime success\n"
              "send command Log binex7f05b ontime 1 success\nsend command Log binex0105b ontime 1 success\n"
              "send command Log binex0102b ontime 1 success\nsend command Log binex0101b ontime 1 success\n");
    ::close(master);
    ::close(slave);
}

// A loopback caster replays a real MSM7 capture: one pack per epoch, keyed
// by the station, one second apart; the "?" part is not sent.
TEST_F(Commands, NtripClientDeliversEveryEpochOfARealCapture) {
    const std::string path = testsupport::SharedData("rtcm/captures/pygpsdata-rtcm3.log");
    REQUIRE_SHARED_DATA(path);
    Deploy& dep = settings_rw();
    dep.nprn = 0;
    for (int prn = 1; prn <= 32; prn++) {
        char id[8];
        std::snprintf(id, sizeof(id), "G%02d", prn);
        dep.cprn[dep.nprn] = dep.cprn_type[dep.nprn] = id;
        dep.nprn++;
    }
    const auto capture = dectest::ReadFile(path);
    streamtest::Listener l;
    // request is written only by the caster thread and read here after the join, so it needs no
    // lock; done is used by both threads while they run and is atomic.
    std::string request;
    std::atomic<bool> done{false};
    std::thread caster([&] {
        int c = l.Accept(testsupport::WaitCeiling(5000ms));
        if (c < 0) return;
        while (request.find("\r\n\r\n") == std::string::npos && !done) request += streamtest::RecvFor(c, 20ms);
        streamtest::SendAll(c, "ICY 200 OK\r\n");
        // in pieces of 700 bytes, as a caster forwards them
        for (size_t i = 0; i < capture.size() && !done; i += 700) {
            // Pieces of 700 bytes cut frames at arbitrary places, so a partial frame has to be
            // carried from one read to the next. The last piece may be shorter.
            size_t n = std::min<size_t>(700, capture.size() - i);
            streamtest::SendAll(c, std::string(capture.begin() + i, capture.begin() + i + n));
            std::this_thread::sleep_for(1ms);
        }
        while (!done) std::this_thread::sleep_for(5ms);
        ::close(c);
    });
    SsDirectOut s("NTRIPCLI@RTCM3=user:pass@127.0.0.1:" + std::to_string(l.port()) + "/MNT?abc", "ABCD", "obs");
    int epochs = 0, ephs = 0, steps_of_one = 0;
    double last = -1;
    auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(20s);
    while (epochs < 158 && std::chrono::steady_clock::now() < end) {
        int r = s.m_process();
        if (r == 0) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (r == SD_EPH) ephs++;
        if (r != SD_OBS) continue;
        auto* packs = s.m_getDecoder()->m_getObsPack();
        ASSERT_EQ(packs->size(), 1u);
        const ObsPack& p = packs->at("ABCD");
        // Days are joined to seconds so that a step over midnight still measures one second.
        double t = p.mjd * 86400.0 + p.sod;
        if (last >= 0 && std::fabs(t - last - 1.0) < 1e-6) steps_of_one++;
        last = t;
        epochs++;
    }
    // Must come before the join: the caster keeps its connection open until done is set.
    done = true;
    caster.join();
    EXPECT_EQ(request.rfind("GET /MNT HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
    EXPECT_EQ(epochs, 158);
    EXPECT_EQ(ephs, 0);
    // 158 epochs give at most 157 steps; the bound leaves room for a few gaps in the capture.
    EXPECT_GE(steps_of_one, 150);
    EXPECT_EQ(s.m_process(), 0);
}

// A stream whose false preamble claims the longest length over two epochs:
// both are reported once the claim has run out, and the decoder counts the
// refused candidate and the bytes it skipped.
TEST_F(Commands, EpochsBehindAFalseCandidateAreReportedAndCounted) {
    testsupport::TempDir dir;
    Deploy& d = settings_rw();
    std::snprintf(d.statfile, sizeof(d.statfile), "%s/felmar.stat", dir.str().c_str());
    Logtrace::s_defaultlogger.m_openLog(d.statfile);
    streamtest::Listener l;
    const std::string command = "TCPCLI@RTCM3=127.0.0.1:" + std::to_string(l.port());
    // 0xD3 is the RTCM 3 preamble and 0x03FF a length of 1023, so with 3 header and 3 check bytes
    // the claim spans 1029 bytes. The 1100 zeros alone are enough to fill it, however short the
    // epochs are, and hold no preamble of their own.
    const std::vector<uint8_t> claim = {0xD3, 0x03, 0xFF}, filler(1100, 0x00);
    {
        // The inner scope destroys s before the log is closed, since the stream writes its
        // statistics line when it ends.
        SsDirectOut s(command, "ABCD", "obs");
        s.m_process();  // starts the connection
        int peer = l.Accept(testsupport::WaitCeiling(3000ms));
        ASSERT_GE(peer, 0);
        auto bytes = dectest::Cat({claim, dectest::GpsMsm7(345600000, 5), dectest::GpsMsm7(345601000, 5), filler});
        ASSERT_TRUE(streamtest::SendAll(peer, Str(bytes)));
        // No epoch is given out while the claim still lacks bytes. Once it fails its check, the
        // search resumes behind the false preamble and finds the two frames that lay inside the
        // claimed length.
        ASSERT_EQ(PumpOne(s), SD_OBS);
        EXPECT_DOUBLE_EQ(s.m_getDecoder()->m_getObsPack()->at("ABCD").sod, 345600.0 - 4 * 86400.0);
        ASSERT_EQ(PumpOne(s), SD_OBS);
        EXPECT_DOUBLE_EQ(s.m_getDecoder()->m_getObsPack()->at("ABCD").sod, 345601.0 - 4 * 86400.0);
        // f points at the decoder's live counters: m_process moves them while the loop below runs,
        // so the pointer is used only inside the scope of s.
        const hunt_stats_t* f = s.m_getDecoder()->m_framing();
        ASSERT_NE(f, nullptr);
        // the filler, however the peer's bytes arrive
        auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(3000ms);
        // The zeros may arrive over several reads, so the loop pumps until the count is full; with
        // no frame left, each call has to return 0.
        while (f->skipped < claim.size() + filler.size() && std::chrono::steady_clock::now() < end)
            EXPECT_EQ(s.m_process(), 0);
        EXPECT_EQ(f->frames, 2u);
        EXPECT_EQ(f->refused, 1u);
        // 3 claim bytes plus 1100 filler bytes make the 1103 of the log line; the bytes of the two
        // accepted frames do not count.
        EXPECT_EQ(f->skipped, claim.size() + filler.size());
        ::close(peer);
    }
    // closing the stream says it in the statistics log
    Logtrace::s_defaultlogger.m_closeLog(d.statfile);
    // Read only after the log is closed, when its text has reached the file.
    std::ifstream in(d.statfile);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("stream " + command + ": 2 frames, 1 candidates refused (0 cut short), 1103 bytes skipped"),
              std::string::npos)
        << text;
}
