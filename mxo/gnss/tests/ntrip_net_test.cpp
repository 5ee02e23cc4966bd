// NTRIP client and minimal caster against each other on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "gis/Nmea.h"
#include "gnss/NtripClient.h"
#include "gnss/NtripProto.h"
#include "gnss/NtripSimpleCaster.h"
#include "gnss/Rtcm3Bits.h"
#include "mnet/NetConn.h"
#include "ntrip_net_support.h"

using namespace gnss;
using namespace ntriptest;

namespace {

struct ClientSink {
  std::mutex mu;
  std::string data, succ, table, fail;
  void Bind(NtripClient& c) {
    c.SetOnRecvBuffer([this](NtripClient&, utils::ByteSpan b) {
      std::lock_guard lk(mu);
      data.append(reinterpret_cast<const char*>(b.data()), b.size());
    });
    c.OnAuthSuccEvent = [this](NtripClient&, const std::string& t) {
      std::lock_guard lk(mu);
      succ = t;
    };
    c.OnSourceTableEvent = [this](NtripClient&, const std::string& t) {
      std::lock_guard lk(mu);
      table += t;
    };
    c.OnAuthFailEvent = [this](NtripClient&, const std::string& t) {
      std::lock_guard lk(mu);
      fail += t;
    };
  }
  std::string Data() { return Copy(data); }
  // the client's task writes the fields: read them through this
  std::string Copy(const std::string& field) {
    std::lock_guard lk(mu);
    return field;
  }
};

TEST(NtripLoopback, ClientGetsIcyAndDataWithBasicAuth) {
  TestCaster tc;
  ASSERT_FALSE(tc.Addr().empty());
  auto cl = NewNtripClient();
  ClientSink sink;
  sink.Bind(*cl);
  // the redial after the kick below; set before the client's task reads it
  cl->TcpClient.reconnectInterval = utils::kMillisecond * 100;
  cl->SetConnectString("u1:p@ss:1@" + tc.Addr());
  cl->SetRequestMountPoint("RTCM");
  cl->TraceID = "T-1";
  cl->SetExtraHeadLines("X-Forwarded-For:10.0.0.1\r\nTransfer-User:u7\r\n");
  EXPECT_TRUE(cl->SetTrimNtripShake(true));
  EXPECT_FALSE(cl->SetTrimNtripShake(true));
  EXPECT_EQ(cl->StepStatus(), "未连接");
  EXPECT_EQ(cl->StatusString(), "stop");
  cl->Open();
  ASSERT_TRUE(WaitFor([&] { return sink.Data().size() >= kPayload.size(); })) << sink.Data().size();
  EXPECT_EQ(sink.Data(), kPayload);  // the reply line is cut, the data is whole
  EXPECT_EQ(cl->GetAuthFlag(), 1);
  EXPECT_NE(sink.Copy(sink.succ).find("ICY 200 OK"), std::string::npos);
  EXPECT_EQ(cl->GetState(), 1);

  // the caster saw a NTRIP 1.0 head with Basic credentials
  auto head = tc.Locked([&] { return tc.heads.at(0); });
  EXPECT_EQ(head.Mp, "RTCM");
  EXPECT_EQ(head.ExtractHead("TraceID"), "T-1");
  EXPECT_EQ(head.ExtractHead("X-Forwarded-For"), "10.0.0.1");
  EXPECT_EQ(head.ExtractHead("Transfer-User"), "u7");
  auto [u, p, e] = head.ExtractBasicAuth();
  EXPECT_EQ(u, "u1");
  EXPECT_EQ(p, "p@ss:1");
  EXPECT_FALSE(head.ExtractUserAgent().empty());
  EXPECT_NE(head.RawText.find(" HTTP/1.0\r\n"), std::string::npos);

  // texts for logs and status pages never hold the password or the credentials
  std::string cred = utils::Base64Encode(utils::AsBytes("u1:p@ss:1"));
  for (const std::string& s : {cl->String(), cl->ConnString(), cl->GetPostHeader(), cl->StatusString()}) {
    EXPECT_EQ(s.find("p@ss:1"), std::string::npos) << s;
    EXPECT_EQ(s.find(cred), std::string::npos) << s;
  }
  EXPECT_NE(cl->GetPostHeader().find("Authorization: Basic ***"), std::string::npos) << cl->GetPostHeader();
  EXPECT_TRUE(std::regex_match(cl->String(), std::regex(R"(\[\d+\]u1:\*\*\*@127\.0\.0\.1:\d+/RTCM)")))
      << cl->String();
  EXPECT_NE(cl->StatusString().find("active,connected["), std::string::npos);

  // NMEA built by the library goes up through the send queue and is read back
  gis::NMEA g;
  g.InitNMEA0183();
  g.SetLat(30.5);
  g.SetLng(114.25);
  g.UpdateUTCTime();
  EXPECT_GT(cl->PostBuffer(g.EncodeBuf()), 0);
  ASSERT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.nmeas.size(); }) == 1; }));
  gis::NMEA back;
  ASSERT_EQ(back.ParseText(tc.Locked([&] { return tc.nmeas[0]; })), 0);
  EXPECT_TRUE(back.IsOK);
  EXPECT_NEAR(back.GetLng(), 114.25, 1e-9);

  // a later block is delivered unchanged, even when it looks like a reply line
  auto conn = tc.Locked([&] { return tc.conns.at(0); });
  conn->Write(utils::AsBytes(std::string("ICY 200 OK\r\nmore")));
  ASSERT_TRUE(WaitFor([&] { return sink.Data().size() >= kPayload.size() + 16; }));
  EXPECT_EQ(sink.Data().substr(kPayload.size()), "ICY 200 OK\r\nmore");
  EXPECT_NE(cl->StepStatus().find("收到数据("), std::string::npos) << cl->StepStatus();

  // the caster drops it: the client dials again and sends its head again
  conn->RequestDis("kick");
  conn->RequestDis("second reason is ignored");
  EXPECT_EQ(conn->GetLastDisReason(), "kick");
  ASSERT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.cltAccepts; }) == 2; }, 8000));
  ASSERT_TRUE(WaitFor([&] { return sink.Data().size() >= 2 * kPayload.size() + 16; }));
  EXPECT_EQ(sink.Data().substr(kPayload.size() + 16), kPayload);
  EXPECT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.cltCloses; }) == 1; }));
  cl->Close();
  EXPECT_EQ(cl->StatusString(), "stop");
  EXPECT_EQ(cl->GetPostHeader(), "");
}

TEST(NtripLoopback, WrongMountPointGetsSourceTable) {
  TestCaster tc;
  for (bool trim : {false, true}) {
    auto cl = NewNtripClient();
    ClientSink sink;
    sink.Bind(*cl);
    cl->SetConnectString("u1:p@ss:1@" + tc.Addr());
    cl->SetRequestMountPoint("NOPE");
    cl->SetTrimNtripShake(trim);
    cl->Open();
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard lk(sink.mu);
      return sink.table.find("ENDSOURCETABLE") != std::string::npos;
    }));
    EXPECT_NE(sink.Copy(sink.table).find("SOURCETABLE 200 OK"), std::string::npos);
    EXPECT_EQ(cl->GetAuthFlag(), 0);
    if (trim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(sink.Data(), "");  // not delivered when trimming
    } else {
      // delivered after the table's event
      EXPECT_TRUE(WaitFor([&] { return sink.Data().find(kTable) != std::string::npos; })) << sink.Data();
    }
    cl->Close();
  }
  // the one-shot probe gets the table too
  auto cl = NewNtripClient();
  cl->SetRemoteAddress(tc.Addr());
  auto [text, err] = cl->GetSourceTable(utils::kSecond * 3);
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(text.rfind("SOURCETABLE 200 OK\r\n", 0), 0u) << text;
  EXPECT_NE(text.find(kTable + "ENDSOURCETABLE"), std::string::npos);
  auto head = tc.Locked([&] { return tc.heads.back(); });
  EXPECT_EQ(head.Mp, "");
}

TEST(NtripLoopback, SilentStreamIsKickedOutAndRedialled) {
  TestCaster tc;
  auto cl = NewNtripClient();
  ClientSink sink;
  sink.Bind(*cl);
  cl->SetConnectString("u1:p@ss:1@" + tc.Addr());
  cl->SetRequestMountPoint("RTCM");
  cl->TcpClient.reconnectInterval = utils::kMillisecond * 50;
  cl->Open();
  ASSERT_TRUE(WaitFor([&] { return sink.Data().size() >= kPayload.size(); }));
  cl->CheckKickOut(5);  // data came just now: stays
  EXPECT_TRUE(cl->TcpClient.Connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  cl->CheckKickOut(0);
  EXPECT_NE(cl->LastDisreason().find("超时"), std::string::npos) << cl->LastDisreason();
  ASSERT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.cltAccepts; }) == 2; }, 8000));
  // without trimming the reply line comes with the data
  ASSERT_TRUE(WaitFor([&] { return sink.Data().size() >= 2 * kPayload.size() + 12; }));
  EXPECT_EQ(sink.Data().substr(0, 12), "ICY 200 OK\r\n");
  cl->Close();
}

TEST(NtripLoopback, RefusedCredentialsAndProbeErrors) {
  TestCaster tc;
  auto cl = NewNtripClient();
  ClientSink sink;
  sink.Bind(*cl);
  cl->SetConnectString(tc.Addr());  // no "@": no user, yet a lone ":" is sent
  cl->SetRequestMountPoint("RTCM");
  cl->Open();
  // the client hands the refusal over after it set the flag
  ASSERT_TRUE(WaitFor([&] { return sink.Copy(sink.fail).find("401 Unauthorized") != std::string::npos; }))
      << sink.Copy(sink.fail);
  EXPECT_EQ(cl->GetAuthFlag(), -1);
  EXPECT_EQ(cl->StepStatus(), "认证未成功");
  cl->Close();
  auto head = tc.Locked([&] { return tc.heads.at(0); });
  EXPECT_EQ(head.ExtractBasicAuthRawStr(), utils::Base64Encode(utils::AsBytes(":")));

  // the probe gives dial errors back
  auto dead = NewNtripClient();
  std::atomic<int> dialErrs{0};
  dead->OnDailErr = [&](NtripClient&, const utils::Error&) { ++dialErrs; };
  dead->SetRemoteAddress("127.0.0.1:1");
  auto [t, e] = dead->GetSourceTable(utils::kSecond * 2);
  EXPECT_TRUE(e);
  EXPECT_EQ(t, "");
  dead->Open();
  EXPECT_TRUE(WaitFor([&] { return dialErrs.load() >= 1; }));
  dead->Close();
}

std::pair<mnet::TcpConnPtr, std::string> Send(const std::string& addr, const std::string& bytes, bool readAll) {
  auto [c, e] = mnet::DialTcp("tcp", addr);
  if (e) return {nullptr, ""};
  c->Write(mnet::AsView(bytes));
  std::string got;
  if (readAll) {
    uint8_t buf[2048];
    for (;;) {
      auto [n, re] = c->Read(buf, sizeof buf);
      if (re) break;
      got.append(reinterpret_cast<const char*>(buf), n);
    }
  }
  return {c, got};
}

TEST(NtripSimpleCasterConns, HeadsAndClassification) {
  TestCaster tc;
  std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
  // head and NMEA in one block: accept first, then the sentence alone
  auto [c1, r1] = Send(tc.Addr(),
                       "GET /RTCM HTTP/1.0\r\nAuthorization: Basic " +
                           utils::Base64Encode(utils::AsBytes("u1:p@ss:1")) + "\r\n\r\n" + gga + "\r\n",
                       false);
  ASSERT_TRUE(c1);
  ASSERT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.nmeas.size(); }) == 1; }));
  EXPECT_EQ(tc.Locked([&] { return tc.cltRecv; }), gga + "\r\n");
  EXPECT_EQ(tc.Locked([&] { return tc.nmeas[0]; }), gga);
  auto conn = tc.Locked([&] { return tc.conns.at(0); });
  EXPECT_TRUE(std::regex_match(conn->GetSessionID(), std::regex("[0-9]{5}[0-9A-Z]{12}"))) << conn->GetSessionID();
  char h[16];
  std::snprintf(h, sizeof h, "%05u", conn->handle);
  EXPECT_EQ(conn->GetSessionID().substr(0, 5), h);
  EXPECT_EQ(conn->connType.load(), 2);
  EXPECT_EQ(conn->recv_cacheBuf.size(), 128u);
  c1->Close();
  EXPECT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.cltCloses; }) == 1; }));
  EXPECT_NE(conn->GetLastDisReason().find("接收数据请求时出现了异常"), std::string::npos) << conn->GetLastDisReason();

  // a base station upload is a server; its data after the head follows
  auto [c2, r2] = Send(tc.Addr(), "SOURCE secret /BASE1\r\nSource-Agent: NTRIP up/1\r\n\r\nRTCMDATA", false);
  ASSERT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.svrRecv; }) == "RTCMDATA"; }));
  std::string more(3000, 'x');
  c2->Write(mnet::AsView(more));
  ASSERT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.svrRecv.size(); }) == 8 + more.size(); }));
  auto svr = tc.Locked([&] { return tc.conns.back(); });
  EXPECT_EQ(svr->connType.load(), 1);
  EXPECT_EQ(tc.Locked([&] { return tc.svrBlock; }), 1024u);  // servers read in 1024-byte blocks
  EXPECT_EQ(svr->ReqHead.SourceAuthStr, "secret");
  EXPECT_EQ(svr->ReqHead.Mp, "BASE1");
  c2->Close();
  EXPECT_TRUE(WaitFor([&] { return tc.Locked([&] { return tc.svrCloses; }) == 1; }));
}

TEST(NtripSimpleCasterConns, RefusedHeads) {
  TestCaster tc;
  // too long, no mount point: 400; neither GET nor SOURCE: 501; each closed
  // after its line (they were closed without a word)
  const std::pair<std::string, std::string> cases[] = {
      {std::string(513, 'A'), "HTTP/1.1 400 Bad Request"},
      {"GET\r\nUser-Agent: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST /RTCM HTTP/1.0\r\n\r\n", "HTTP/1.1 501 Not Implemented"}};
  std::atomic<int> accepts{0};
  tc.caster.HandleNtripCltAcceptFunc = [&](const NtripSimpleCasterConnPtr&) { ++accepts; };
  for (const auto& [c, line] : cases) {
    auto [conn, got] = Send(tc.Addr(), c, true);  // read until the caster closes
    ASSERT_TRUE(conn);
    EXPECT_EQ(got.substr(0, got.find("\r\n")), line);
  }
  EXPECT_EQ(accepts.load(), 0);
  EXPECT_EQ(tc.Locked([&] { return tc.cltCloses + tc.svrCloses; }), 0);
}

int ThreadCount() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Connections wait for their bytes on the event loop: many idle ones cost no
// thread each, and a handler that blocks holds up no other connection.
TEST(NtripSimpleCasterConns, IdleConnectionsHoldNoThreadAndABlockedHandlerNoOther) {
  // what the handlers touch outlives the caster, whose end closes connections
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  std::atomic<bool> stuckIn{false};
  NtripSimpleCaster caster;
  caster.HandleNtripCltAcceptFunc = [&](const NtripSimpleCasterConnPtr& c) {
    if (c->ReqHead.Mp == "STUCK") {
      stuckIn.store(true);
      // bounded, so that a broken caster fails the test instead of hanging it
      released.wait_for(std::chrono::seconds(20));
    }
    c->Write(utils::AsBytes(std::string("ICY 200 OK\r\n\r\n")));
    ++served;
  };
  caster.ConfigAddr("tcp4", "127.0.0.1:0");
  caster.Open();
  ASSERT_TRUE(WaitFor([&] { return !caster.listener.ListenAddr().empty(); }));
  const std::string addr = caster.listener.ListenAddr();
  auto client = [&](const std::string& mp) {
    auto [c, e] = mnet::DialTcp("tcp4", addr);
    EXPECT_FALSE(e) << e.Msg();
    if (c) c->Write(mnet::AsView("GET /" + mp + " HTTP/1.0\r\nUser-Agent: NTRIP t\r\n\r\n"));
    return c;
  };
  auto replied = [](const mnet::TcpConnPtr& c) {
    uint8_t buf[14];
    size_t got = 0;
    while (got < sizeof buf) {
      auto [n, e] = c->Read(buf + got, sizeof buf - got);
      if (e) return false;
      got += n;
    }
    return std::string(reinterpret_cast<char*>(buf), got) == "ICY 200 OK\r\n\r\n";
  };

  auto stuck = client("STUCK");
  ASSERT_TRUE(WaitFor([&] { return stuckIn.load(); }));
  const int before = ThreadCount();
  std::vector<mnet::TcpConnPtr> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(client("IDLE"));
    ASSERT_TRUE(idle.back() && replied(idle.back())) << "connection " << i << " was held up";
  }
  EXPECT_TRUE(WaitFor([&] { return served.load() == 300; }));
  EXPECT_LT(ThreadCount() - before, 30) << "threads grow with the connections";
  release.set_value();
  EXPECT_TRUE(replied(stuck));
  // the stuck handler counts itself after its reply: the counter must outlive that
  EXPECT_TRUE(WaitFor([&] { return served.load() == 301; }));
  for (auto& c : idle) c->Close();
  stuck->Close();
}

// A loopback pair whose accepted end is handed to the caster directly, so the
// test keeps the connection record of a refused head.
TEST(NtripSimpleCasterConns, RefusalReasons) {
  auto [lst, lerr] = mnet::ListenTcp("tcp4", "127.0.0.1:0");
  ASSERT_FALSE(lerr) << lerr.Msg();
  // the counters outlive the caster, whose end closes connections
  std::atomic<int> accepts{0}, closes{0};
  NtripSimpleCaster caster;
  caster.HandleNtripCltAcceptFunc = [&](const NtripSimpleCasterConnPtr&) { ++accepts; };
  caster.HandleNtripCltCloseFunc = [&](const NtripSimpleCasterConnPtr&) { ++closes; };
  std::string cred = utils::Base64Encode(utils::AsBytes("u1:secret"));
  std::string longHead(513, 'A');
  std::string hex;
  for (int i = 0; i < 513; ++i) hex += "41";
  struct Case {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {longHead, "非法的Ntrip连接接入, 解码异常. 数据:" + hex},
      {"GET\r\nUser-Agent: x\r\n\r\n", "非法的Ntrip连接接入:" + HexUpper(utils::AsBytes(std::string("GET\r\nUser-Agent: x\r\n\r\n")), "")},
      // a refused head with credentials: they are masked in the reason
      {"GET\r\nAuthorization: Basic " + cred + "\r\n\r\n",
       "非法的Ntrip连接接入:" + HexUpper(utils::AsBytes(std::string("GET\r\nAuthorization: Basic ***\r\n\r\n")), "")},
  };
  for (const auto& c : cases) {
    auto [cl, derr] = mnet::DialTcp("tcp", lst->Addr());
    ASSERT_FALSE(derr);
    auto [srv, aerr] = lst->Accept();
    ASSERT_FALSE(aerr);
    auto rec = caster.HandleConn(srv);
    cl->Write(mnet::AsView(c.bytes));
    // the caster answers 400 and closes
    std::string got;
    uint8_t buf[256];
    for (;;) {
      auto [n, re] = cl->Read(buf, sizeof buf);
      if (re) break;
      got.append(reinterpret_cast<const char*>(buf), n);
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << got;
    ASSERT_TRUE(WaitFor([&] { return rec->reqDisFlag.load() == 1; }));
    EXPECT_EQ(rec->GetLastDisReason(), c.reason);
    EXPECT_EQ(rec->connType.load(), 0);
    rec->RequestDis("later");
    EXPECT_EQ(rec->GetLastDisReason(), c.reason);
    cl->Close();
  }
  EXPECT_EQ(accepts.load(), 0);
  EXPECT_EQ(closes.load(), 0);
  lst->Close();
}

}  // namespace
