// The caster against real loopback sockets: GET and SOURCE heads, ICY
// replies through the relay processor, relaying with the three queue types,
// the disconnect reasons with their masked credentials, the kick-out rule and
// the sending limits.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <sys/socket.h>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gnss/Rtcm3Bits.h"
#include "plugs/gnss-plugs/GnssCaster.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "plugs/gnss-plugs/tests/caster_relay_support.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"
#include "sanitizers.h"

using namespace gnssplugs;
using namespace gnssplugs::testing;
using namespace std::chrono_literals;

namespace {

const std::string kIcy = "ICY 200 OK\r\n";

// RTCM 3 frames of message 1005 with a counter in the body, CRC-24Q closed.
std::string RtcmFrames(int n, int firstSeq = 0) {
  std::string out;
  for (int k = 0; k < n; ++k) {
    std::vector<uint8_t> f(3 + 19 + 3, 0);
    f[0] = 0xD3;
    f[2] = 19;
    f[3] = uint8_t(1005 >> 4);
    f[4] = uint8_t((1005 & 15) << 4);
    f[5] = uint8_t(firstSeq + k);
    f[6] = uint8_t((firstSeq + k) >> 8);
    uint32_t crc = gnss::Crc24q(utils::ByteSpan(f.data(), 22));
    f[22] = uint8_t(crc >> 16);
    f[23] = uint8_t(crc >> 8);
    f[24] = uint8_t(crc);
    out.append(f.begin(), f.end());
  }
  return out;
}

// good frames and their sequence numbers in the order received
std::vector<int> FramesIn(const std::string& s) {
  std::vector<int> seq;
  gnss::Rtcm3RawBuf rb;
  rb.OnRtcmBuf = [&](utils::ByteSpan f) { seq.push_back(f[5] | (f[6] << 8)); };
  rb.InputBlockBuf(utils::ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  return seq;
}

std::string Unhex(const std::string& h) {
  auto b = utils::HexStrToBuf(h);
  return std::string(b.begin(), b.end());
}

// the first reason that begins with prefix and holds part
std::string ReasonOf(RelayProcessor& p, const std::string& prefix, const std::string& part = "") {
  for (auto& r : p.Reasons())
    if (r.rfind(prefix, 0) == 0 && r.find(part) != std::string::npos) return r;
  return "";
}

std::string SourceHead(const std::string& pass, const std::string& mount = "RTCM") {
  return "SOURCE " + pass + " /" + mount + "\r\nSource-Agent: NTRIP test\r\n\r\n";
}

class CaptureLogger : public utils::ILogger {
 public:
  void Close() override {}
  void LogMsgAt(const std::string&, utils::LogLevel, const utils::SourceLoc*, std::string_view format,
                const utils::AnyList& values, Call, const utils::Bytes*) override {
    std::lock_guard lk(mu);
    lines.push_back(utils::BuildLogMessage(format, values));
  }
  std::string All() {
    std::lock_guard lk(mu);
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

}  // namespace

// One upload relayed to several clients, for each queue type: every client
// gets the ICY reply and then every frame in order; the online counters
// follow the handshakes and go back to 0 when everyone has left.
class CasterRelayTest : public ::testing::TestWithParam<int> {};

TEST_P(CasterRelayTest, OneUploadToManyClients) {
  auto proc = std::make_shared<RelayProcessor>();
  RunningCaster rc(proc, GetParam());
  auto& caster = *rc.caster;
  constexpr int kClients = 6;
  std::vector<std::unique_ptr<Peer>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Peer>(rc.addr));
    ASSERT_TRUE(clients.back()->Send(BasicAuthHead("RTCM", "u1", "p1")));
  }
  for (auto& c : clients) ASSERT_TRUE(c->WaitGot(kIcy.size())) << GetParam();
  for (auto& c : clients) EXPECT_EQ(c->Got(), kIcy);

  Peer svr(rc.addr);
  ASSERT_TRUE(svr.Send(SourceHead("sp")));
  ASSERT_TRUE(svr.WaitGot(kIcy.size()));
  EXPECT_EQ(svr.Got(), kIcy);
  // counted once the login hook returned, which may be after its reply arrived
  EXPECT_TRUE(
      WaitFor([&] { return caster.NtripCltOnlineCnt.load() == kClients && caster.NtripSvrOnlineCnt.load() == 1; }));
  EXPECT_EQ(caster.NtripCltOnlineCnt.load(), kClients);
  EXPECT_EQ(caster.NtripSvrOnlineCnt.load(), 1);
  EXPECT_EQ(caster.OnlineNum(), kClients + 1);

  // 2000 frames in writes of uneven size: they cross the caster's 1024-byte
  // reads and its 1024-byte blocks
  std::string frames = RtcmFrames(2000);
  for (size_t off = 0; off < frames.size();) {
    size_t n = std::min<size_t>(frames.size() - off, 700 + off % 900);
    ASSERT_TRUE(svr.Send(frames.substr(off, n)));
    off += n;
  }
  for (auto& c : clients) ASSERT_TRUE(c->WaitGot(kIcy.size() + frames.size(), 10s)) << GetParam();
  for (auto& c : clients) {
    std::string got = c->Got();
    EXPECT_EQ(got.substr(kIcy.size()), frames);
    auto seq = FramesIn(got.substr(kIcy.size()));
    ASSERT_EQ(seq.size(), 2000u);
    EXPECT_EQ(seq.back(), 1999);
  }
  // a write is counted once it returned, which may be after the client read it
  EXPECT_TRUE(WaitFor([&] {
    bool all = true;
    caster.RangeOnlineList([&](const GnssCasterConnPtr& c) {
      all = all && (c->GetType() != 2 || c->SendBytes() == int64_t(kIcy.size() + frames.size()));
      return true;
    });
    return all && (GetParam() != 2 || caster.Monitor_Sending->CurrSize.load() >=
                                          int64_t(kClients * (kIcy.size() + frames.size())));
  }));
  caster.RangeOnlineList([&](const GnssCasterConnPtr& c) {
    if (c->GetType() == 2) EXPECT_EQ(c->SendBytes(), int64_t(kIcy.size() + frames.size()));
    if (c->GetType() == 1) EXPECT_EQ(c->RecvBytes(), int64_t(SourceHead("sp").size() + frames.size()));
    return true;
  });
  if (GetParam() == 2) {
    EXPECT_EQ(caster.QueueTypeStatus().rfind("[2]worker:", 0), 0u) << caster.QueueTypeStatus();
    EXPECT_GE(caster.Monitor_Sending->CurrSize.load(), int64_t(kClients * (kIcy.size() + frames.size())));
  } else {
    EXPECT_EQ(caster.QueueTypeStatus(), "");
  }
  EXPECT_EQ(caster.NetInfo.ConCnt(), uint64_t(kClients + 1));
  // handles come from one counter, one per accepted connection
  std::vector<uint32_t> handles;
  auto byHandle = [](const GnssCasterConnPtr& a, const GnssCasterConnPtr& b) { return a->GetHandle() < b->GetHandle(); };
  caster.RangeOnlineListSort(byHandle, [&](const GnssCasterConnPtr& c) {
    handles.push_back(c->GetHandle());
    EXPECT_EQ(caster.FindCasterConn(c->GetHandle()), c);
    return true;
  });
  ASSERT_EQ(handles.size(), size_t(kClients + 1));
  EXPECT_EQ(handles.back() - handles.front(), uint32_t(kClients));
  EXPECT_GE(handles.front(), 2u);
  EXPECT_EQ(caster.FindCasterConn(0), nullptr);

  for (auto& c : clients) c->Close();
  svr.Close();
  // a connection leaves the list before the caster counts its end
  ASSERT_TRUE(
      WaitFor([&] { return caster.OnlineNum() == 0 && caster.NetInfo.DisCnt() == uint64_t(kClients + 1); }));
  EXPECT_EQ(caster.NtripCltOnlineCnt.load(), 0);
  EXPECT_EQ(caster.NtripSvrOnlineCnt.load(), 0);
  EXPECT_EQ(proc->Disconnects(), kClients + 1);
  EXPECT_EQ(caster.NetInfo.DisCnt(), uint64_t(kClients + 1));
  for (auto& r : proc->Reasons()) EXPECT_EQ(r.rfind("处理(127.0.0.1:", 0), 0u) << r;
}

INSTANTIATE_TEST_SUITE_P(QueueTypes, CasterRelayTest, ::testing::Values(0, 1, 2));

// The ways a head ends a connection, with the reason the processor reads in
// its disconnected operation. Credentials never appear in a reason, neither
// as text nor in hexadecimal, also when they cross two 64-byte reads.
TEST(GnssCasterReasons, RefusedHeads) {
  struct Case {
    std::string name, send, prefix;
    bool hex;           // the reason carries the read in hexadecimal
    std::string secret;  // must not appear in the reason
    std::string reply;   // what the peer receives before the close
  };
  std::string longGet = "GET /RTCM HTTP/1.0\r\nUser-Agent: NTRIP " + std::string(600, 'a');
  // the Authorization value starts before byte 64 and ends after it
  std::string split = "GET /RTCM HTTP/1.0\r\nUser-Agent: NTRIP x\r\nAuthorization: Basic " +
                      std::string("dTE6c2VjcmV0cGFzc3dvcmQ=") + "\r\n\r\n";
  std::vector<Case> cases = {
      {"post", "POST /RTCM HTTP/1.1\r\nAuthorization: Basic dTE6cDE=\r\n\r\n", "解码异常:", true, "dTE6cDE=", ""},
      {"lower get", "get /RTCM HTTP/1.0\r\n\r\n", "[数据异常-断线](解码数据头未知):", true, "", ""},
      {"source two fields", "SOURCE s3cr3t\r\n\r\n", "[数据异常-断线](解码数据头未知):", true, "s3cr3t", ""},
      {"lower source", "source s3cr3t /RTCM\r\n\r\n", "[数据异常-断线](解码数据头未知):", true, "s3cr3t", ""},
      {"no head end", longGet, "解码异常:", true, "", ""},
      {"bad client password", BasicAuthHead("RTCM", "u1", "wrongpass"), "[验证失败](NtripClt):", true,
       utils::Base64Encode(utils::AsBytes(std::string("u1:wrongpass"))), "HTTP/1.0 401 Unauthorized"},
      {"credential over two reads", split, "[验证失败](NtripClt):", true, "c2VjcmV0", "HTTP/1.0 401"},
      {"bad server password", SourceHead("wrongsvr"), "[验证失败](NtripSvr):", false, "wrongsvr",
       "ERROR - Bad Password"},
      {"unknown mount point", BasicAuthHead("NOPE", "u1", "p1"), "[验证失败](NtripClt):", true, "", "SOURCETABLE 200 OK"},
  };
  ASSERT_LT(split.find("Basic ") + 6, 64u);
  ASSERT_GT(split.find("\r\n\r\n"), 64u);
  for (auto& cs : cases) {
    auto proc = std::make_shared<RelayProcessor>();
    RunningCaster rc(proc);
    Peer p(rc.addr);
    ASSERT_TRUE(p.Send(cs.send)) << cs.name;
    ASSERT_TRUE(p.WaitEnded()) << cs.name;
    ASSERT_TRUE(WaitFor([&] { return proc->Disconnects() == 1; })) << cs.name;
    std::string r = ReasonOf(*proc, cs.prefix);
    ASSERT_FALSE(r.empty()) << cs.name << ": " << proc->Reasons()[0];
    std::string body = r.substr(cs.prefix.size());
    std::string text = cs.hex ? Unhex(body) : body;
    if (cs.hex) EXPECT_EQ(utils::BufToHexStr(text, 0, ""), body) << cs.name;
    if (!cs.secret.empty()) {
      EXPECT_EQ(text.find(cs.secret), std::string::npos) << cs.name << ": " << text;
      EXPECT_EQ(r.find(cs.secret), std::string::npos) << cs.name;
    }
    if (!cs.reply.empty()) EXPECT_EQ(p.Got().rfind(cs.reply, 0), 0u) << cs.name << ": " << p.Got();
    EXPECT_EQ(rc.caster->NtripCltOnlineCnt.load() + rc.caster->NtripSvrOnlineCnt.load(), 0) << cs.name;
  }
}

// The masking keeps the length, so the masked read still lines up with what
// was received, and it leaves everything but the credentials alone.
TEST(GnssCasterReasons, MaskedTextsKeepTheirShape) {
  auto proc = std::make_shared<RelayProcessor>();
  RunningCaster rc(proc);
  Peer p(rc.addr);
  std::string head = SourceHead("wrongsvr");
  ASSERT_TRUE(p.Send(head));
  ASSERT_TRUE(WaitFor([&] { return proc->Disconnects() == 1; }));
  EXPECT_EQ(proc->Reasons()[0], "[验证失败](NtripSvr):SOURCE ******** /RTCM\r\nSource-Agent: NTRIP test\r\n\r\n");

  Peer c(rc.addr);
  ASSERT_TRUE(c.Send("GET /RTCM HTTP/1.0\r\nAuthorization: Basic dTE6YmFk\r\n\r\n"));
  ASSERT_TRUE(WaitFor([&] { return proc->Disconnects() == 2; }));
  EXPECT_EQ(Unhex(ReasonOf(*proc, "[验证失败](NtripClt):").substr(std::string("[验证失败](NtripClt):").size())),
            "GET /RTCM HTTP/1.0\r\nAuthorization: **************\r\n\r\n");
}

// A client that the processor accepted: its head text, user and agent as the
// status pages show them, an NMEA sentence that came with the head, later
// sentences, and an illegal block that ends it.
TEST(GnssCasterConnTest, ClientStateAndData) {
  auto proc = std::make_shared<RelayProcessor>();
  auto log = std::make_shared<CaptureLogger>();
  auto old = utils::LogPtr();
  utils::SetLog(log);
  RunningCaster rc(proc, 0, [](GnssCaster& c) { c.DebugMode.store(1); });
  Peer p(rc.addr);
  // the head ends 8 bytes into a 64-byte read, so the sentence behind it
  // is read with it and goes through the request reader
  std::string gga = "$GPGGA,010203,3000,N,11400,E,1,8,1,30,M,0,M,,*5C";
  std::string head = BasicAuthHead("RTCM", "u1", "p1");
  head.insert(head.find("Authorization"), "X-Pad: " + std::string((64 + 8 - (head.size() + 9) % 64) % 64, 'p') + "\r\n");
  ASSERT_EQ(head.size() % 64, 8u);
  ASSERT_LE(gga.size() + 2, 56u);
  ASSERT_TRUE(p.Send(head + gga + "\r\n"));
  ASSERT_TRUE(p.WaitGot(kIcy.size()));
  GnssCasterConnPtr conn;
  ASSERT_TRUE(WaitFor([&] {
    rc.caster->RangeOnlineList([&](const GnssCasterConnPtr& c) {
      conn = c;
      return false;
    });
    return conn && !proc->CltData().empty();
  }));
  EXPECT_EQ(proc->CltData()[0], gga);
  EXPECT_EQ(conn->GetType(), 2);
  EXPECT_EQ(conn->GetMountPoint(), "RTCM");
  EXPECT_EQ(conn->GetNtripUser(), "u1");
  EXPECT_EQ(conn->GetUserAgent(), "test/1.0");
  EXPECT_EQ(conn->GetUserXForwardUser(), "test/1.0");
  std::string cred = utils::Base64Encode(utils::AsBytes(std::string("u1:p1")));
  std::string ht = conn->GetRequestHeaderText();
  EXPECT_EQ(ht.find(cred), std::string::npos) << ht;
  EXPECT_NE(ht.find("Authorization: " + std::string(6 + cred.size(), '*')), std::string::npos) << ht;
  EXPECT_EQ(ht.rfind("GET /RTCM HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(conn->String(), "GNSSCASTER-NTRIPCLT-" + conn->SessionId() + "-RTCM-u1-" + conn->FromAddr());
  EXPECT_NE(conn->StatusString().find("[NTRIPCLT][" + conn->SessionId() + "]"), std::string::npos);
  EXPECT_NE(conn->StatusString().find("[u1]请求数据源:RTCM"), std::string::npos);
  EXPECT_EQ(conn->SessionId().rfind(std::to_string(conn->GetHandle()) + "_", 0), 0u);
  EXPECT_EQ(conn->SessionId().size(), std::to_string(conn->GetHandle()).size() + 13);
  EXPECT_LT(conn->GetSendDelaySecs(), 5.0 * testsupport::kWaitCeilingScale);
  EXPECT_TRUE(conn->IsActive());

  ASSERT_TRUE(p.Send(gga + "\r\n"));
  ASSERT_TRUE(WaitFor([&] { return proc->CltData().size() == 2; }));
  ASSERT_TRUE(p.Send(std::string("\x01\xfe", 2)));
  ASSERT_TRUE(p.WaitEnded());
  ASSERT_TRUE(WaitFor([&] { return proc->Disconnects() == 1; }));
  EXPECT_EQ(proc->Reasons()[0], "[数据异常-断线]:处理接收NtripClient NMEA数据非法01FE");
  EXPECT_FALSE(conn->IsActive());
  EXPECT_TRUE(conn->Closed());
  int64_t secs = conn->GetConnectSecs();
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(conn->GetConnectSecs(), secs);

  // every block was logged, none with the credentials
  ASSERT_TRUE(WaitFor([&] { return log->All().find("recv:") != std::string::npos; }));
  utils::SetLog(old);
  std::string all = log->All();
  EXPECT_EQ(all.find(cred), std::string::npos);
  EXPECT_EQ(all.find(utils::BufToHexStr(cred, 0, "")), std::string::npos);
  EXPECT_NE(all.find("CASTER(test)侦听(127.0.0.1:0)成功,等待建立连接"), std::string::npos);
}

// An upload that does not wait for the reply: the data behind its head in
// the same read reaches the processor too.
TEST(GnssCasterConnTest, UploadRightBehindTheHead) {
  auto proc = std::make_shared<RelayProcessor>();
  RunningCaster rc(proc);
  Peer c(rc.addr);
  ASSERT_TRUE(c.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(c.WaitGot(kIcy.size()));
  Peer s(rc.addr);
  std::string head = "SOURCE sp /RTCM\r\n\r\n";
  std::string frames = RtcmFrames(3);
  ASSERT_LT(head.size() + frames.size(), 128u);
  ASSERT_TRUE(s.Send(head + frames));
  ASSERT_TRUE(c.WaitGot(kIcy.size() + frames.size()));
  EXPECT_EQ(c.Got(), kIcy + frames);
}

// Idle connections are kicked with the texts of their kind; the limits are
// shortened to 1 s checks and a 1 s idle limit (more than 1 whole second).
TEST(GnssCasterKick, IdleRule) {
  auto proc = std::make_shared<RelayProcessor>();
  RunningCaster rc(proc, 0, [](GnssCaster& c) {
    c.KickCheckInterval = utils::kSecond;
    c.KickIdleSecs = 1;
  });
  Peer unknown(rc.addr);
  ASSERT_TRUE(unknown.Send("GET /RT"));
  Peer svr(rc.addr);
  ASSERT_TRUE(svr.Send(SourceHead("sp")));
  Peer quiet(rc.addr);
  ASSERT_TRUE(quiet.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(WaitFor([&] { return proc->Clients() == 1; }));
  // a client fed with data that sends nothing back, tested on the receive side
  Peer fed(rc.addr);
  ASSERT_TRUE(fed.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(WaitFor([&] { return proc->Clients() == 2 && rc.caster->NtripSvrOnlineCnt.load() == 1; }));
  GnssCasterConnPtr fedConn = proc->Client(1);
  fedConn->CheckRecvTimeOutFlag.store(1);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      fedConn->SendBuffer(View("data"));
      std::this_thread::sleep_for(200ms);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return proc->Disconnects() == 4; }, 8s));
  stop = true;
  feeder.join();
  auto has = [&](const std::string& pre, const std::string& part) { return !ReasonOf(*proc, pre, part).empty(); };
  EXPECT_TRUE(has("[Caster.UNKOWN](127.0.0.1:", "未接收数据时间,超时:")) << proc->Reasons()[0];
  EXPECT_TRUE(has("[Caster.NTRIPSVR](127.0.0.1:", ",请求断开, statestr:["));
  EXPECT_TRUE(has("[Caster.NTRIPCLT][", "未发送请求断开, 接收流量:"));
  EXPECT_TRUE(has("[Caster.NTRIPCLT][" + fedConn->SessionId() + "]", "未接收数据，请求断开, 接收流量:"));
  for (auto& r : proc->Reasons()) EXPECT_NE(r.find("this.conn.Read(buffer)"), std::string::npos) << r;
}

TEST(GnssCasterKick, OwnRuleReplacesTheIdleRule) {
  auto proc = std::make_shared<RelayProcessor>();
  std::atomic<int> asked{0};
  RunningCaster rc(proc, 0, [&](GnssCaster& c) {
    c.KickCheckInterval = utils::kSecond;
    c.KickIdleSecs = 0;
    c.OnCheckConnTimeOutFunc = [&](const GnssCasterConnPtr& conn) {
      ++asked;
      return conn->GetType() == 2;
    };
  });
  Peer unknown(rc.addr);
  Peer clt(rc.addr);
  ASSERT_TRUE(clt.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(WaitFor([&] { return proc->Disconnects() == 1; }, 4s));
  std::string r = proc->Reasons()[0];
  EXPECT_EQ(r.rfind("[超时]请求离线, [NTRIPCLT][", 0), 0u) << r;
  // the caster counts the client gone a moment after the processor has heard
  // of it; the silent unknown one is kept by this rule, check after check
  ASSERT_TRUE(WaitFor([&] { return rc.caster->OnlineNum() == 1; }, 4s));
  const int before = asked.load();
  ASSERT_TRUE(WaitFor([&] { return asked.load() >= before + 2; }, 4s));
  EXPECT_EQ(rc.caster->OnlineNum(), 1);
  EXPECT_GE(asked.load(), 2);
}

// Queue type 2 limits: the queue takes 102400 bytes and refuses one more,
// which disconnects the client; a worker limit of 1 still sends (at most one
// task at a time), 2 allows two, 0 is unlimited.
TEST(GnssCasterQueues, BlockQueueLimit) {
  for (size_t n : {size_t(102400), size_t(102401)}) {
    auto proc = std::make_shared<RelayProcessor>();
    RunningCaster rc(proc, 2);
    EXPECT_EQ(rc.caster->MaxSendingSize(), 102400);
    EXPECT_EQ(rc.caster->BlockSize(), 1024);
    Peer c(rc.addr);
    ASSERT_TRUE(c.Send(BasicAuthHead("RTCM", "u1", "p1")));
    ASSERT_TRUE(WaitFor([&] { return proc->Clients() == 1; }));
    ASSERT_TRUE(c.WaitGot(kIcy.size()));
    auto conn = proc->Client(0);
    std::string big(n, 'z');
    auto [sent, err] = conn->SendBuffer(View(big));
    if (n == 102400) {
      EXPECT_FALSE(err);
      EXPECT_EQ(sent, n);
      EXPECT_TRUE(c.WaitGot(kIcy.size() + n));
      EXPECT_TRUE(conn->IsActive());
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Msg(), "超过最大允许写入大小[102400], 写入失败!");
      EXPECT_TRUE(c.WaitEnded());
      ASSERT_TRUE(WaitFor([&] { return proc->Disconnects() == 1; }));
      EXPECT_EQ(proc->Reasons()[0], "发送数据异常:超过最大允许写入大小[102400], 写入失败!");
    }
  }
}

TEST(GnssCasterQueues, SendingWorkerLimit) {
  for (int limit : {1, 2, 0}) {
    auto proc = std::make_shared<RelayProcessor>();
    RunningCaster rc(proc, 2, [&](GnssCaster& c) { c.SendingWorker_WorkMax.store(limit); });
    constexpr int kClients = 8;
    std::vector<std::unique_ptr<Peer>> cl;
    for (int i = 0; i < kClients; ++i) {
      cl.push_back(std::make_unique<Peer>(rc.addr));
      ASSERT_TRUE(cl.back()->Send(BasicAuthHead("RTCM", "u1", "p1")));
    }
    for (auto& c : cl) ASSERT_TRUE(c->WaitGot(kIcy.size())) << "limit " << limit;
    std::atomic<bool> stop{false};
    std::atomic<int> most{0};
    std::thread probe([&] {
      while (!stop) {
        int n = rc.caster->sendingWorker_n.load();
        if (n > most) most = n;
      }
    });
    Peer svr(rc.addr);
    ASSERT_TRUE(svr.Send(SourceHead("sp")));
    ASSERT_TRUE(svr.WaitGot(kIcy.size()));
    std::string frames = RtcmFrames(400);
    for (int k = 0; k < 5; ++k) {
      ASSERT_TRUE(svr.Send(frames));
      std::this_thread::sleep_for(120ms);
    }
    for (auto& c : cl) EXPECT_TRUE(c->WaitGot(kIcy.size() + 5 * frames.size(), 10s)) << "limit " << limit;
    // a probe starved by a busy machine may miss the short sending tasks: more
    // frames until it has seen one at work
    for (auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(10s); most == 0 && std::chrono::steady_clock::now() < until;) {
      ASSERT_TRUE(svr.Send(frames));
      std::this_thread::sleep_for(120ms);
    }
    stop = true;
    probe.join();
    if (limit > 0) EXPECT_LE(most.load(), limit);
    EXPECT_GE(most.load(), 1);
    EXPECT_TRUE(WaitFor([&] { return rc.caster->sendingWorker_n.load() == 0; }));
  }
}

// Two first posts at the same moment on a queue-type-1 connection: both are
// queued and written, each whole.
TEST(GnssCasterQueues, ConcurrentFirstPosts) {
  auto proc = std::make_shared<RelayProcessor>();
  RunningCaster rc(proc, 1, [](GnssCaster& c) {
    // the processor's reply goes out directly so that the posts below are the first
    c.OnNtripCltShake = [](const GnssCasterConnPtr& conn, gnss::NtripRequest&) {
      conn->DirectlySendBuffer(View(kIcy));
      return 0;
    };
  });
  constexpr int kRounds = 20;
  std::vector<std::unique_ptr<Peer>> cl;
  for (int i = 0; i < kRounds; ++i) {
    cl.push_back(std::make_unique<Peer>(rc.addr));
    ASSERT_TRUE(cl.back()->Send(BasicAuthHead("RTCM", "u1", "p1")));
    ASSERT_TRUE(cl.back()->WaitGot(kIcy.size()));
  }
  std::vector<GnssCasterConnPtr> conns;
  rc.caster->RangeOnlineList([&](const GnssCasterConnPtr& c) {
    conns.push_back(c);
    return true;
  });
  ASSERT_EQ(conns.size(), size_t(kRounds));
  std::string a(3000, 'a'), b(3000, 'b');
  for (auto& conn : conns) {
    std::barrier sync(2);
    std::thread t1([&] {
      sync.arrive_and_wait();
      conn->PostSendBuffer(View(a));
    });
    std::thread t2([&] {
      sync.arrive_and_wait();
      conn->SendBuffer(View(b));
    });
    t1.join();
    t2.join();
  }
  for (auto& c : cl) {
    ASSERT_TRUE(c->WaitGot(kIcy.size() + 6000));
    std::string got = c->Got().substr(kIcy.size());
    EXPECT_TRUE(got == a + b || got == b + a);
  }
  // a post with a callback is told of its write
  std::atomic<size_t> told{0};
  conns[0]->PostSendBuffer2(View(std::string("cb")), [&](size_t n, const utils::Error& e) {
    if (!e) told = n;
  });
  EXPECT_TRUE(WaitFor([&] { return told.load() == 2; }));
}

// A queue-type-1 client that stops reading: once its socket is full the
// queue fills up to 1024 items, and a post beyond that is refused and
// reported, not counted as sent.
TEST(GnssCasterQueues, TaskQueueFull) {
  auto proc = std::make_shared<RelayProcessor>();
  RunningCaster rc(proc, 1);
  Peer c(rc.addr, false);
  int small = 4096;
  ::setsockopt(c.conn->NativeHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(c.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(WaitFor([&] { return proc->Clients() == 1; }));
  auto conn = proc->Client(0);
  ::setsockopt(conn->Conn()->NativeHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string block(8192, 'q');
  utils::Error refused;
  int accepted = 0;
  for (int i = 0; i < 3000 && !refused; ++i) {
    auto [n, err] = conn->SendBuffer(View(block));
    if (err) {
      refused = err;
    } else {
      ++accepted;
      EXPECT_EQ(n, block.size());
    }
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.Msg(), "队列超过堆积数量[1024]！");
  EXPECT_GE(accepted, 1024);
  EXPECT_LT(accepted, 1200);
  std::atomic<int> told{-1};
  EXPECT_FALSE(conn->PostSendBufferCb(View(block), [&](size_t n, utils::Time, const utils::Error& e) {
    if (e) told = int(n);
  }));
  EXPECT_EQ(told.load(), 0);
}

// A caster let go while a client is online: the client is disconnected and
// its reading task ends without the caster.
TEST(GnssCasterLife, DroppedWhileOnline) {
  auto proc = std::make_shared<RelayProcessor>();
  auto caster = NewGnssCaster(proc);
  caster->SetAddress("127.0.0.1:0");
  std::thread opener([c = caster] { c->Open(); });
  ASSERT_TRUE(WaitFor([&] { return !caster->ListenAddr().empty(); }));
  Peer p(caster->ListenAddr());
  ASSERT_TRUE(p.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(p.WaitGot(kIcy.size()));
  caster->Close();
  opener.join();
  std::weak_ptr<GnssCaster> weak = caster;
  // the client joins the list as its reply goes out: wait for it there
  ASSERT_TRUE(WaitFor([&] { return proc->Clients() == 1; }));
  {
    std::lock_guard lk(proc->mu);
    proc->clients.clear();
  }
  caster.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(p.WaitEnded());
}

// Close leaves the connections open; Open again on the same port serves new
// ones, with queue type 2 through the one sending-pass task.
TEST(GnssCasterLife, CloseAndOpenAgain) {
  auto proc = std::make_shared<RelayProcessor>();
  RunningCaster rc(proc, 2);
  Peer c1(rc.addr);
  ASSERT_TRUE(c1.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(c1.WaitGot(kIcy.size()));
  rc.caster->Close();
  rc.opener.join();
  EXPECT_TRUE(rc.caster->ListenAddr().empty());
  EXPECT_EQ(rc.caster->OnlineNum(), 1);
  ASSERT_TRUE(rc.caster->SetAddress(rc.addr));
  EXPECT_FALSE(rc.caster->SetAddress(rc.addr));
  rc.Start();
  ASSERT_FALSE(rc.addr.empty());
  EXPECT_EQ(rc.caster->sendingFlag.load(), 1);
  Peer c2(rc.addr);
  ASSERT_TRUE(c2.Send(BasicAuthHead("RTCM", "u1", "p1")));
  ASSERT_TRUE(c2.WaitGot(kIcy.size()));
  Peer svr(rc.addr);
  ASSERT_TRUE(svr.Send(SourceHead("sp")));
  ASSERT_TRUE(svr.WaitGot(kIcy.size()));
  std::string frames = RtcmFrames(50);
  ASSERT_TRUE(svr.Send(frames));
  EXPECT_TRUE(c1.WaitGot(kIcy.size() + frames.size()));
  EXPECT_TRUE(c2.WaitGot(kIcy.size() + frames.size()));
}

// Without a processor every connection is taken and every head refused,
// unless a shake function is set; a processor that refuses the accept closes
// the socket at once; a listen that fails is told to OnErr only.
TEST(GnssCasterLife, ProcessorChoices) {
  {
    RunningCaster rc(nullptr);
    Peer p(rc.addr);
    ASSERT_TRUE(p.Send(BasicAuthHead("RTCM", "u1", "p1")));
    EXPECT_TRUE(p.WaitEnded());
    EXPECT_EQ(p.Got(), "");
  }
  {
    std::string reason;
    std::mutex mu;
    RunningCaster rc(nullptr, 0, [&](GnssCaster& c) {
      c.OnNtripCltShake = [](const GnssCasterConnPtr& conn, gnss::NtripRequest&) {
        conn->SendBuffer(View(kIcy));
        return 0;
      };
      c.OnNtripConnDisconnected = [&](const GnssCasterConnPtr& conn) {
        std::lock_guard lk(mu);
        reason = conn->GetDisInfo();
      };
    });
    Peer p(rc.addr);
    ASSERT_TRUE(p.Send(BasicAuthHead("RTCM", "u1", "p1")));
    EXPECT_TRUE(p.WaitGot(kIcy.size()));
    // counted once the login hook returned, which may be after its reply arrived
    EXPECT_TRUE(WaitFor([&] { return rc.caster->NtripCltOnlineCnt.load() == 1; }));
    // client data without a processor or a data function ends the client
    ASSERT_TRUE(p.Send("$GPGGA*00\r\n"));
    EXPECT_TRUE(p.WaitEnded());
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard lk(mu);
      return !reason.empty();
    }));
    EXPECT_EQ(reason.rfind("[数据异常-断线]:处理接收NtripClient NMEA数据非法", 0), 0u);
  }
  {
    // statistics switched off: the connection keeps its own totals, the caster counts nothing
    auto proc = std::make_shared<RelayProcessor>();
    RunningCaster rc(proc, 0, [](GnssCaster& c) { c.NetInfo.SetEnable(false); });
    Peer p(rc.addr);
    ASSERT_TRUE(p.Send(BasicAuthHead("RTCM", "u1", "p1")));
    ASSERT_TRUE(p.WaitGot(kIcy.size()));
    ASSERT_TRUE(WaitFor([&] { return proc->Clients() == 1; }));
    auto client = proc->Client(0);
    ASSERT_TRUE(client);
    EXPECT_GT(client->RecvBytes(), 0);
    EXPECT_EQ(client->SendBytes(), int64_t(kIcy.size()));
    EXPECT_EQ(rc.caster->NetInfo.ConCnt() + rc.caster->NetInfo.RecvBytes() + rc.caster->NetInfo.SendBytes(), 0u);
  }
  {
    auto proc = std::make_shared<RelayProcessor>();
    proc->refuseAccept = true;
    RunningCaster rc(proc);
    Peer p(rc.addr);
    EXPECT_TRUE(p.WaitEnded());
    EXPECT_EQ(rc.caster->OnlineNum(), 0);
    EXPECT_EQ(rc.caster->NetInfo.ConCnt(), 0u);
  }
  {
    auto l = mnet::ListenTcp("tcp4", "127.0.0.1:0");
    ASSERT_FALSE(l.second);
    auto c = NewGnssCaster(nullptr);
    c->SetAddress(l.first->Addr());
    std::string err;
    c->OnErr = [&](GnssCaster&, const utils::Error& e) { err = e.Msg(); };
    c->Open();  // returns at once
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(c->ListenAddr().empty());
  }
}
