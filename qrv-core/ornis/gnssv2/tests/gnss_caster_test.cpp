// The second-generation caster over real sockets on 127.0.0.1: replies,
// relaying RTCM 3 bytes to clients and subscribers, one upload per mount
// point, the user list, blocked and overflowing clients, and its pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <functional>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "caster_test_support.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgnet/tests/plgnet_fixture.h"
#include "test_services.h"
#include "utils/Bits.h"
#include "utils/Format.h"

namespace castertest {
namespace {
// what runs on the accepting thread between a client's reply and its first block
std::mutex gRepliedMu;
// Empty unless a test sets it. A test that sets it with references to its own locals must empty it
// again before it returns, since the caster calls it from its accepting thread.
std::function<void(const std::string&)> gReplied;
}  // namespace
}  // namespace castertest

// the seam of the caster: called as soon as a client's reply is written
void gnssv2::CasterClientReplied(const std::string& mp) {
  // The function is copied under the lock and called after the lock is released, so a callback
  // that dispatches data or runs long never holds gRepliedMu. Emptying gReplied therefore stops
  // later calls, not one whose copy is already taken.
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lk(castertest::gRepliedMu);
    fn = castertest::gReplied;
  }
  // Calling an empty std::function throws std::bad_function_call, and for the tests that set no
  // hook it is empty here.
  if (fn) fn(mp);
}

namespace castertest {
namespace {

// These 14 bytes precede the relayed data on an accepted connection, so the tests wait for
// kIcy.size() plus the payload: 300 relayed bytes mean 314 received.
const std::string kIcy = "ICY 200 OK\r\n\r\n";

// The session ids of a caster's clients, from its client page.
std::vector<std::string> Sessions(const std::string& id) {
  // A row without a sessionid adds an empty string instead of being skipped, so the size of the
  // result is the number of rows on the page.
  std::vector<std::string> out;
  auto v = JsonOf(Get("/plug/" + id + "/status?type=3&json=1"));
  v.Range([&](const std::string&, const wrapper::SuperValue& o) {
    out.push_back(o.StringByName("sessionid", ""));
    return true;
  });
  return out;
}

// Two casters are compared, one with an upload password and one without: "SOURCE /M1" lacks a
// password and is refused by the first, while the same form, "SOURCE /M3", is accepted by the
// second.
TEST(PlgGnssCaster, RepliesToUploadsAndClientsByteForByte) {
  auto locked = MakeCaster("rc_locked", R"("ntripsvr-auth-v0":"St-Pass-41")");
  auto open = MakeCaster("rc_open", "");
  ASSERT_TRUE(locked && open);
  // closed says whether the caster must end the connection after its reply. In the request for
  // /a...b the literal is split before "b" because a C++ hex escape takes in every hex digit that
  // follows, and "b" is one.
  struct Case {
    std::shared_ptr<gnssv2::PlgGnssCaster> caster;
    std::string request, reply;
    bool closed;
  } cases[] = {
      {locked, "SOURCE St-Pass-41 /M1\r\n\r\n", kIcy, false},
      {locked, "SOURCE wrong /M1\r\n\r\n", "ERROR - Bad Password\r\n", true},
      {locked, "SOURCE /M1\r\n\r\n", "ERROR - Bad Password\r\n", true},
      {locked, "SOURCE St-Pass-41 /\r\n\r\n", "ERROR - Bad MountPoint\r\n", true},
      {open, "SOURCE anything /M2\r\n\r\n", kIcy, false},
      {open, "SOURCE /M3\r\n\r\n", kIcy, false},
      {open, "GET / HTTP/1.0\r\n\r\n", "ERROR - Bad MountPoint\r\n", true},
      {open, "GET /NOBODY HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", kIcy, false},
      // a mount point keeps to one alphabet: ".." or "a%2Fb" made a stream of its own
      {locked, "SOURCE St-Pass-41 /..\r\n\r\n", "ERROR - Bad MountPoint\r\n", true},
      {locked, "SOURCE St-Pass-41 /a%2Fb\r\n\r\n", "ERROR - Bad MountPoint\r\n", true},
      {locked, "SOURCE St-Pass-41 /" + std::string(101, 'M') + "\r\n\r\n", "ERROR - Bad MountPoint\r\n", true},
      {open, "GET /a?b HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", "ERROR - Bad MountPoint\r\n", true},
      {open, "GET /. HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", "ERROR - Bad MountPoint\r\n", true},
      {open, "GET /a\xe2\x80\x8b" "b HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", true},
      {open, "GET /M.2_a-b HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", kIcy, false},
      // not NTRIP at all: 400 and closed, without a record (it was closed without a word)
      {open, std::string(600, 'x') + "\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Peer p(c.caster->ListenAddr());
    ASSERT_TRUE(p.Send(c.request));
    ASSERT_TRUE(p.WaitGot(c.reply.size())) << p.Got();
    // A refused peer waits for the close. An accepted one is given 150 ms in which surplus bytes
    // or an unwanted close would show up, for the two comparisons below to catch.
    if (c.closed)
      EXPECT_TRUE(p.WaitEnded());
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // an HTTP refusal carries a date: its status line is what is compared
    EXPECT_EQ(c.reply.rfind("HTTP/", 0) == 0 ? p.Got().substr(0, c.reply.size()) : p.Got(), c.reply);
    // For the accepted requests this is the check that the connection is still open after the
    // pause.
    EXPECT_EQ(p.Ended(), c.closed);
  }
  // the password offered never reaches the logs in clear: only "****"
  EXPECT_FALSE(Listed(locked->Messages(), "wrong"));
  Release("rc_locked");
  Release("rc_open");
}

// An NTRIP 2.0 upload head ("POST") gets a status line that says uploads
// are taken with "SOURCE", whatever its credentials, also when its data
// follows the head at once and keeps coming; it was closed without a word.
TEST(PlgGnssCaster, Ntrip2UploadHeadsGetAStatusLine) {
  // The caster has an upload password so that good, bad and absent credentials are different
  // cases; they must still end in the same reply.
  auto c = MakeCaster("n2", R"("ntripsvr-auth-v0":"St-Pass-41")");
  ASSERT_TRUE(c);
  // An empty password leaves the whole Authorization line out, which is the "no credentials" case.
  // The head announces a chunked body, but none follows unless the test appends one.
  auto head = [](const std::string& pass) {
    std::string h = "POST /N2 HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n";
    if (!pass.empty()) h += "Authorization: Basic " + utils::Base64Encode(utils::AsBytes("station:" + pass)) + "\r\n";
    return h + "User-Agent: NTRIP test-station/2.0\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  };
  // One HTTP chunk is the length in hex, CRLF, the data, CRLF. A sample of 500 bytes would start
  // with "1F4".
  const std::string chunk = utils::Sprintf("%X\r\n", int64_t(SampleRtcm().size())) + SampleRtcm() + "\r\n";
  // streams marks the case whose peer keeps sending chunks until the caster ends the connection or
  // a send fails.
  struct Case {
    std::string name, request;
    bool streams;
  } cases[] = {
      {"good credentials", head("St-Pass-41"), false},
      {"bad credentials", head("wrong"), false},
      {"no credentials", head(""), false},
      {"data at once", head("St-Pass-41") + chunk, true},
      {"HTTP/1.0", "POST /N2 HTTP/1.0\r\n\r\n", false},
  };
  const std::string text = "NTRIP 2.0 uploads (POST) are not taken by this caster: upload with SOURCE (NTRIP 1.0)\r\n";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Peer p(c->ListenAddr());
    ASSERT_TRUE(p.Send(k.request));
    // The reply counts as whole once the head has ended, a content length is known (it is negative
    // otherwise) and the body is at least that long. Waiting for a mere first byte could compare
    // half a text.
    auto whole = [&] {
      auto r = SplitReply(p.Got());
      return r.headEnded && r.contentLength >= 0 && int64_t(r.body.size()) >= r.contentLength;
    };
    // a station that keeps sending still gets the whole reply
    while (k.streams && !p.Ended() && p.Send(chunk)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // For the streaming case the loop above has already run until the close or a failed send, so
    // this also proves that the reply outlived the unread upload data.
    EXPECT_TRUE(WaitFor(whole)) << p.Got();
    auto r = SplitReply(p.Got());
    ASSERT_TRUE(r.headEnded) << p.Got();
    EXPECT_EQ(r.head.rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << r.head;
    EXPECT_EQ(r.body, text);
    EXPECT_EQ(r.contentLength, int64_t(text.size()));
  }
  // A refused POST must leave no upload record behind, not even the one sent with the right
  // password.
  EXPECT_FALSE(c->FindNtripSvr("N2"));
  // other methods get the caster's 501 before the close (they were closed without a reply)
  Peer other(c->ListenAddr());
  // PUT stands for the methods that are neither an upload nor a client request; here only the
  // status line is compared, not the text.
  ASSERT_TRUE(other.Send("PUT /N2 HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(other.WaitEnded());
  EXPECT_EQ(other.Got().rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << other.Got();
  Release("n2");
}

// One upload fans out to three network clients, a decoder plug-in and a direct subscription. Then
// a file reader plug-in feeds a second mount point with no network upload at all.
TEST(PlgGnssCaster, RelaysUploadedRtcmToClientsSubscribersAndFeeds) {
  const std::string& rtcm = SampleRtcm();
  // More than 500 bytes guarantees at least six pieces in the sending loop below. 0xD3 is the byte
  // that starts an RTCM 3 frame; the cast to uint8_t is needed because a signed char would compare
  // as a negative number.
  ASSERT_GT(rtcm.size(), 500u);
  ASSERT_EQ(uint8_t(rtcm[0]), 0xD3);
  auto c = MakeCaster("relay", "");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();

  // a client before any upload, a plug-in subscriber, a direct subscription
  auto early = Client(addr, "RTCM1");
  // A client is accepted on a mount point nobody has uploaded to yet, and it must later receive
  // the stream from its first byte.
  ASSERT_EQ(early->Got(), kIcy);
  ASSERT_EQ(Apply(R"({"id":"relay_dec","type":"gnss.sv.rtcm.dec","conf":{"input":{"id":"relay","topic":"RTCM1"}}})"),
            "");
  std::mutex mu;
  std::string subGot, sender;
  // "sub1" is the key that UnsubscribeChannel needs later. The callback writes to locals of this
  // test by reference, so it is unsubscribed while they still exist, and mu guards them because
  // data does not arrive on the test's thread.
  c->SubscribeChannel("RTCM1", utils::Any("sub1"),
                      [&](const utils::Any& s, const std::string& topic, const utils::Any&, const utils::Any& data,
                          const utils::Any& tag, bool&) {
                        std::lock_guard lk(mu);
                        // Get gives a null pointer when the data is of another kind, so only byte
                        // blocks are appended, in the order in which they are delivered.
                        if (const auto* b = data.Get<utils::Bytes>()) subGot.append(b->begin(), b->end());
                        // Only the last call is kept. The expected "RTCM1|RTCM1|none" says that
                        // the sender's text is the mount point's name, the same as the topic, and
                        // that no tag is passed.
                        sender = s.Text() + "|" + topic + "|" + (tag.IsNone() ? "none" : "tag");
                        return true;
                      });

  auto up = Upload(addr, "", "RTCM1");
  ASSERT_EQ(up->Got(), kIcy);
  auto late1 = Client(addr, "RTCM1");
  auto late2 = Client(addr, "RTCM1");
  // Only network clients are counted: early, late1 and late2 make 3, while the decoder plug-in and
  // the direct subscription are left out.
  ASSERT_TRUE(WaitFor([&] { return c->ntripclt_cnt.load() == 3; }));
  // Pieces of 100 bytes cut the stream without regard to RTCM frames. The relay must keep bytes
  // and order exactly, and the decoder must put frames together across blocks.
  for (size_t i = 0; i < rtcm.size(); i += 100) {
    ASSERT_TRUE(up->Send(rtcm.substr(i, 100)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // All three clients must hold the same complete stream, the one that came before the upload as
  // well as the two that came after it.
  for (auto* p : {early.get(), late1.get(), late2.get()}) {
    ASSERT_TRUE(p->WaitGot(kIcy.size() + rtcm.size()));
    EXPECT_TRUE(p->Got() == kIcy + rtcm) << p->Got().size();
  }
  {
    std::lock_guard lk(mu);
    EXPECT_TRUE(subGot == rtcm);
    EXPECT_EQ(sender, "RTCM1|RTCM1|none");
  }
  // Probe gives null if the plug-in is not of the asked type, hence the assertion before dec is
  // used.
  auto* dec = plgbase::FindPluginByID("relay_dec").Probe<gnssv2::GnssSvRtcmDecPlg>();
  ASSERT_NE(dec, nullptr);
  // The client checks above say nothing about how far the decoder has come, so its first epoch is
  // waited for.
  EXPECT_TRUE(WaitFor([&] { return dec->EpochCount() > 0; }));
  EXPECT_TRUE(c->UnsubscribeChannel("RTCM1", utils::Any("sub1")));
  // The first call took the key away, so a second one finds nothing and says so with false.
  EXPECT_FALSE(c->UnsubscribeChannel("RTCM1", utils::Any("sub1")));

  // a raw-file reader feeds mount point FILE1 through its output endpoint
  testsupport::TempDir dir;
  std::string file = dir.str() + "/feed.rtcm3";
  // The stream is a temporary that ends with this statement, so the file is written out and closed
  // before the reader plug-in opens it.
  std::ofstream(file, std::ios::binary) << rtcm;
  // The client joins before the reader is created: the reader starts feeding on its own, and a
  // client that came later could miss the first bytes.
  auto fed = Client(addr, "FILE1");
  ASSERT_EQ(Apply(R"({"id":"relay_rd","type":"sys.raw.file.reader","conf":{"output":{"id":"relay","topic":"FILE1"},)"
                  R"("filename":")" +
                  file + R"("}})"),
            "");
  ASSERT_TRUE(fed->WaitGot(kIcy.size() + rtcm.size()));
  EXPECT_TRUE(fed->Got() == kIcy + rtcm);
  // The mp filter leaves one row, read at index 0; -1 stands for a missing value so that it cannot
  // pass for a count of zero. The count is of bytes received: RTCM1 went out to three clients and
  // still counts rtcm.size() once.
  auto recvsize = [&](const std::string& mp) {
    auto v = JsonOf(Get("/plug/relay/status?type=1&mp=" + mp));
    return v.ValueByIndex(0).AsInt64("recvsize", -1);
  };
  EXPECT_EQ(recvsize("RTCM1"), int64_t(rtcm.size()));
  EXPECT_EQ(recvsize("FILE1"), int64_t(rtcm.size()));
  // The two plug-ins that name "relay" in their settings are released before the caster itself.
  Release("relay_rd");
  Release("relay_dec");
  Release("relay");
}

// A block that reaches the mount point the moment a client's reply is
// written (before the client has read it) is the client's first block: the
// client stands in the stream before its reply goes out.
TEST(PlgGnssCaster, BlockUploadedAsTheReplyIsWrittenReachesTheClient) {
  auto c = MakeCaster("joins", "");
  ASSERT_TRUE(c);
  const std::string block = SampleRtcm().substr(0, 300);
  // Raised on the thread that runs the hook and read on the test's thread, hence atomic.
  std::atomic<int> fed{0};
  {
    std::lock_guard lk(gRepliedMu);
    // The hook is installed before the client connects and captures c, block and fed by reference.
    // The check of the name keeps it to this one mount point, as gReplied is shared by all casters
    // in the process.
    gReplied = [&](const std::string& mp) {
      if (mp != "JOIN") return;
      // as an upload's bytes arrive: through the mount point's stream
      (void)c->DispatchData(mp, utils::Any(), utils::Any(utils::Bytes(block.begin(), block.end())), utils::Any());
      fed.fetch_add(1);
    };
  }
  auto rover = Client(c->ListenAddr(), "JOIN");
  // The result is kept instead of asserted: an ASSERT that returned here would leave gReplied with
  // references to locals that no longer exist.
  const bool got = rover->WaitGot(kIcy.size() + block.size());
  {
    std::lock_guard lk(gRepliedMu);
    gReplied = nullptr;
  }
  // One client means one reply, so the hook must have fed the block exactly once.
  EXPECT_EQ(fed.load(), 1);
  EXPECT_TRUE(got) << "the client got " << rover->Got().size() << " bytes";
  EXPECT_TRUE(rover->Got() == kIcy + block);
  Release("joins");
}

// At most one upload may feed a mount point. The letters tell the sources apart: A from the first
// upload, B from the second, C from the first after it was replaced.
TEST(PlgGnssCaster, SecondUploadReplacesTheFirstWithoutInterleaving) {
  auto c = MakeCaster("repl", "");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  auto rover = Client(addr, "REP");
  auto first = Upload(addr, "", "REP");
  ASSERT_TRUE(first->Send(std::string(300, 'A')));
  // The A bytes must have reached the client before the second upload starts, otherwise the order
  // expected at the end would not be certain.
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 300));
  auto second = Upload(addr, "", "REP");
  ASSERT_EQ(second->Got(), kIcy);
  // The close is awaited before the C bytes are sent, so those are surely late. Their send may
  // fail or not, which is why its result is dropped; what counts is that none of them reach the
  // client.
  EXPECT_TRUE(first->WaitEnded()) << "the replaced upload stays open";
  (void)first->Send(std::string(200, 'C'));
  ASSERT_TRUE(second->Send(std::string(300, 'B')));
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 600));
  // 614 bytes have arrived by now; the pause gives stray C bytes time to appear before the exact
  // comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rover->Got(), kIcy + std::string(300, 'A') + std::string(300, 'B'));
  EXPECT_TRUE(Listed(c->Messages(), "[REP]新的上传"));
  // Both uploads share one record. The first connection's close comes after the second has taken
  // over, and it must not clear the flag or the address that now belong to the second.
  auto rec = c->FindNtripSvr("REP");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->onlineflag.load(), 1) << "the close of the replaced upload left the mount point online";
  // What the caster sees as the remote address is the local address of the test's own socket,
  // which shows that the record follows the second connection.
  EXPECT_EQ(rec->RemoteAddr(), second->conn->LocalAddr());
  Release("repl");
}

// A mount point and its clients outlive the upload: the same client connection gets "part1", sees
// nothing of the drop, and gets "part2" from the next upload.
TEST(PlgGnssCaster, DroppedUploadKeepsItsClientsAndReconnectsQuietly) {
  auto c = MakeCaster("drop", "");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  auto rover = Client(addr, "DROP");
  auto up = Upload(addr, "", "DROP");
  ASSERT_TRUE(up->Send("part1"));
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 5));
  up->Close();
  up.reset();
  // The record is still found after the upload has closed; it is marked offline, not removed.
  auto rec = c->FindNtripSvr("DROP");
  ASSERT_TRUE(rec);
  // The caster notices the close in its own time, so the flag is waited for. Reconnecting earlier
  // would test a replacement instead of a drop.
  ASSERT_TRUE(WaitFor([&] { return rec->onlineflag.load() == 0; }));
  EXPECT_FALSE(rover->Ended());
  // online=-1 lists the mount point although it is offline, and its "dis" text is no longer empty
  // once an upload has been lost.
  auto list = JsonOf(Get("/plug/drop/status?type=2&json=1&online=-1"));
  EXPECT_EQ(list.ValueByIndex(0).StringByName("mp", ""), "DROP");
  EXPECT_NE(list.ValueByIndex(0).StringByName("dis", "").find("]:"), std::string::npos);
  EXPECT_EQ(list.ValueByIndex(0).AsInt64("onlineflag", -1), 0);

  auto again = Upload(addr, "", "DROP");
  ASSERT_TRUE(again->Send("part2"));
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 10));
  EXPECT_EQ(rover->Got(), kIcy + "part1part2");
  EXPECT_EQ(CountListed(c->Messages(), "[DROP]建立连接"), 1) << "a reconnect within 120 s is logged again";
  EXPECT_FALSE(Listed(c->Messages(), "[DROP]丢失连接")) << "an upload shorter than 120 s reported its loss";
  auto st = JsonOf(Get("/plug/drop/status?type=99&json=1"));
  // Two uploads on one mount point still read as 1. The one drop remains counted in ntripsvr-dis-n
  // after the reconnect.
  EXPECT_EQ(st.AsInt64("ntripsvr-n", -1), 1);
  EXPECT_EQ(st.AsInt64("ntripsvr-dis-n", -1), 1);
  EXPECT_EQ(st.AsInt64("ntripclt-n", -1), 1);
  Release("drop");
}

TEST(PlgGnssCaster, UserListChecksClientsAndNeverShowsPasswords) {
  plgnettest::LogCapture logs;
  // The \n in the raw strings is decoded by the JSON parser and separates the users. A user is
  // name, password, mount points split by ";" or "*", the session limit and an expiry time, or
  // just "name:password". So "solo" may hold one session on any mount point, and "old" expired in
  // 2000.
  auto c = MakeCaster("auth", R"("ntripsvr-auth-v0":"Up-Secret-55","ntripclt-auth-v0":)"
                              R"("u1,Pw-u1-7788,AUTH1;AUTH2,0,\nu2:Pw-u2-6611\n)"
                              R"(old,Pw-old-3,*,0,2000-01-01 00:00:00\nsolo,Pw-solo-9,*,1,")");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  struct Case {
    std::string user, pass, mp;
    bool ok;
  } cases[] = {
      {"u1", "Pw-u1-7788", "AUTH1", true},  {"u1", "Pw-u1-7788", "AUTH2", true},
      {"u1", "Pw-u1-7788", "OTHER", false}, {"u1", "Pw-u1-bad", "AUTH1", false},
      {"nobody", "x", "AUTH1", false},      {"u2", "Pw-u2-6611", "ANY", true},
      {"old", "Pw-old-3", "AUTH1", false},  {"", "", "AUTH1", false},
  };
  // Accepted clients stay connected to the end: the client page read later needs live sessions
  // that carry credentials, and u1's two sessions show that its limit of 0 does not push the older
  // one out.
  std::vector<std::unique_ptr<Peer>> kept;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.user + "/" + k.mp);
    auto p = Client(addr, k.mp, k.user, k.pass, k.ok ? kIcy.size() : 29);
    // An accepted client gets 100 ms in which a late refusal or close would be seen.
    if (k.ok) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(p->Got(), kIcy);
      EXPECT_FALSE(p->Ended());
      kept.push_back(std::move(p));
    } else {
      EXPECT_TRUE(p->WaitEnded());
      // a client reading the head sees it end before the close
      auto r = SplitReply(p->Got());
      EXPECT_TRUE(r.headEnded) << p->Got();
      // the refusal tells how to give the credential
      EXPECT_EQ(r.head.rfind("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/" + k.mp + "\"\r\n", 0), 0u)
          << r.head;
      EXPECT_EQ(r.body, "");
    }
  }
  // a user of at most one session: the newer login pushes the older out
  auto s1 = Client(addr, "SOLO", "solo", "Pw-solo-9");
  ASSERT_EQ(s1->Got(), kIcy);
  auto s2 = Client(addr, "SOLO", "solo", "Pw-solo-9");
  ASSERT_EQ(s2->Got(), kIcy);
  EXPECT_TRUE(s1->WaitEnded());
  // Data that arrives at s2 after s1 has ended proves that pushing out the older session did not
  // harm the newer one.
  auto up = Upload(addr, "Up-Secret-55", "SOLO");
  ASSERT_TRUE(up->Send("solo-data"));
  EXPECT_TRUE(s2->WaitGot(kIcy.size() + 9));
  EXPECT_FALSE(s2->Ended());

  // The page sorts by name, whatever the order in the settings, and keeps the expired user. "1/1"
  // for solo is one session online out of one allowed, so the session pushed out no longer counts.
  auto users = JsonOf(Get("/plug/auth/status?type=6&json=1"));
  std::vector<std::string> names;
  users.Range([&](const std::string&, const wrapper::SuperValue& u) {
    names.push_back(u.StringByName("user", ""));
    EXPECT_EQ(u.StringByName("pass", ""), "****");
    if (u.StringByName("user", "") == "solo") {
      EXPECT_EQ(u.StringByName("online", ""), "1/1");
    }
    if (u.StringByName("user", "") == "old") {
      EXPECT_EQ(u.StringByName("exp", ""), "2000-01-01 00:00:00");
    }
    return true;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"old", "solo", "u1", "u2"}));
  // The search also looks at the mount points of a user: AUTH2 occurs only in u1's list, so there
  // is no second row.
  auto search = JsonOf(Get("/plug/auth/status?type=6&json=1&searchval=AUTH2"));
  EXPECT_EQ(search.ValueByIndex(0).StringByName("user", ""), "u1");
  EXPECT_FALSE(search.ValueByIndex(1).HasNode());

  std::string clients = Get("/plug/auth/status?type=3&json=1").body;
  EXPECT_NE(clients.find("Authorization: ****"), std::string::npos) << clients;
  // Base64 is only an encoding, so the encoded credential must be as absent from the page as the
  // plain password.
  EXPECT_EQ(clients.find(utils::Base64Encode(utils::AsBytes("u1:Pw-u1-7788"))), std::string::npos);
  EXPECT_NE(Get("/plug/auth/status?type=99&json=1").body.find("usrlst-n:4"), std::string::npos);

  // Pages and captured log lines are joined into one text so that every password is searched for
  // in all of them, including "Pw-u1-bad", which was only offered and never valid.
  std::string shown = Get("/plug/auth/status?type=6").body + clients + Get("/plug/auth/status?type=98&n=0").body;
  for (const auto& m : logs.Stop()) shown += m + "\n";
  for (const char* secret : {"Pw-u1-7788", "Pw-u1-bad", "Pw-u2-6611", "Pw-solo-9", "Up-Secret-55", "Pw-old-3"})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
  Release("auth");
}

// Every road that compares a secret takes it whole or refuses it: a wrong
// secret of the right length (its first or last character changed), a
// credential with text after its base64, two Authorization lines in either
// order. A refusal of a client carries the challenge; an upload without a
// mount point never shows its password.
TEST(PlgGnssCaster, CredentialsAreTakenWholeOrRefused) {
  plgnettest::LogCapture logs;
  auto c = MakeCaster("cred", R"("ntripsvr-auth-v0":"St-Pass-41","ntripclt-auth-v0":"rover,Rv-Pw-17,*,0,")");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  auto basic = [](const std::string& cred) { return utils::Base64Encode(utils::AsBytes(cred)); };
  const std::string good = basic("rover:Rv-Pw-17");
  // auth must bring its own line end, because the "\r\n" added after it is the empty line that
  // closes the head. An empty auth gives a request without a credential.
  auto get = [](const std::string& auth) { return "GET /CM HTTP/1.0\r\nUser-Agent: NTRIP t\r\n" + auth + "\r\n"; };
  const std::string bad = "ERROR - Bad Password\r\n";
  // Only the start of the refusal is written out here, up to the challenge that names the mount
  // point; the comparison below cuts the received text to the same length.
  const std::string denied = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/CM\"\r\n";
  // The near misses differ from the right secret by one character at either end or by a missing
  // last one, so a comparison that stops early or accepts a prefix would fail a case. With two
  // Authorization lines even a valid one does not help, and the header name counts in any case.
  struct Case {
    std::string name, request, reply;
  } cases[] = {
      {"upload", "SOURCE St-Pass-41 /CM\r\n\r\n", kIcy},
      {"upload last character", "SOURCE St-Pass-42 /CM\r\n\r\n", bad},
      {"upload first character", "SOURCE Tt-Pass-41 /CM\r\n\r\n", bad},
      {"upload one short", "SOURCE St-Pass-4 /CM\r\n\r\n", bad},
      {"client", get("Authorization: Basic " + good + "\r\n"), kIcy},
      {"client last character", get("Authorization: Basic " + basic("rover:Rv-Pw-18") + "\r\n"), denied},
      {"client first character", get("Authorization: Basic " + basic("rover:Sv-Pw-17") + "\r\n"), denied},
      {"client user last character", get("Authorization: Basic " + basic("rovet:Rv-Pw-17") + "\r\n"), denied},
      {"junk after base64", get("Authorization: Basic " + good + "!!junk\r\n"), denied},
      {"word after base64", get("Authorization: Basic " + good + " x\r\n"), denied},
      {"two lines wrong first",
       get("Authorization: Basic " + basic("rover:Rv-Pw-18") + "\r\nAuthorization: Basic " + good + "\r\n"), denied},
      {"two lines wrong last",
       get("Authorization: Basic " + good + "\r\nAuthorization: Basic " + basic("rover:Rv-Pw-18") + "\r\n"), denied},
      {"two lines of other case",
       get("authorization: Basic " + basic("rover:x") + "\r\nAuthorization: Basic " + good + "\r\n"), denied},
      {"no credential", get(""), denied},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Peer p(addr);
    ASSERT_TRUE(p.Send(k.request));
    ASSERT_TRUE(p.WaitGot(k.reply.size())) << p.Got();
    EXPECT_EQ(p.Got().substr(0, k.reply.size()), k.reply);
    // Refusals must also end the connection; for accepted requests the reply alone is checked.
    if (k.reply != kIcy) {
      EXPECT_TRUE(p.WaitEnded());
    }
  }
  // "SOURCE word": with a password set, the word is the password without a mount point
  {
    Peer p(addr);
    ASSERT_TRUE(p.Send("SOURCE St-Pass-41\r\n\r\n"));
    EXPECT_TRUE(p.WaitEnded());
    // Which refusal is sent is left open; it must not be the acceptance. That the word stays out
    // of the log is checked after the release.
    EXPECT_NE(p.Got(), kIcy);
  }
  Release("cred");
  // The log is read after the caster is released, so lines written while it shuts down are
  // searched as well.
  for (const auto& m : logs.Stop()) EXPECT_EQ(m.find("St-Pass-41"), std::string::npos) << m;
}

// Refused connections are counted and said once in a while with the count:
// a line each would let any peer fill the log.
TEST(PlgGnssCaster, RefusedConnectionsAreCountedNotLoggedOneByOne) {
  plgnettest::LogCapture logs;
  auto c = MakeCaster("rlog", R"("ntripsvr-auth-v0":"St-Pass-41")");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  // Large enough that a line for each refusal, 40 of a kind, cannot be mistaken for the at most 2
  // allowed below.
  constexpr int kEach = 40;
  for (const char* req : {"POST /RL HTTP/1.1\r\nHost: x\r\nNtrip-Version: Ntrip/2.0\r\nContent-Length: 0\r\n\r\n",
                          "SOURCE St-Pass-42 /RL\r\n\r\n"}) {
    for (int i = 0; i < kEach; ++i) {
      Peer p(addr);
      ASSERT_TRUE(p.Send(req));
      // Each refusal is complete before the next connection is made, so all 40 of a kind have
      // happened when the lines are counted.
      ASSERT_TRUE(p.WaitEnded()) << req;
    }
  }
  // Released before the capture stops, so that whatever the caster still logs on its way out is
  // counted too.
  Release("rlog");
  int posts = 0, passwords = 0;
  for (const auto& m : logs.Stop()) {
    // The "or" makes a line count once even if it holds both texts.
    posts += m.find("POST") != std::string::npos || m.find("method not served") != std::string::npos;
    passwords += m.find("认证失败") != std::string::npos;
  }
  EXPECT_GE(posts, 1) << "the refusals are said";
  EXPECT_LE(posts, 2) << kEach << " uploads by POST";
  EXPECT_GE(passwords, 1);
  EXPECT_LE(passwords, 2) << kEach << " wrong upload passwords";
}

// The warnings follow changes of the settings, not each time settings are applied; the counts
// below rise only when a value goes from set to empty.
TEST(PlgGnssCaster, OpenSettingsAreWarnedOnce) {
  plgnettest::LogCapture logs;
  auto c = MakeCaster("warn", "");
  ASSERT_TRUE(c);
  // Applying an unrelated setting leaves password and user list unset as before, so both counts
  // stay at 1.
  ASSERT_EQ(Apply(R"({"id":"warn","type":"gnss.caster","conf":{"ntripsvr-default-traceflag":1}})"), "");
  EXPECT_EQ(CountListed(c->Messages(), "未设置上传密码"), 1);
  EXPECT_EQ(CountListed(c->Messages(), "未设置客户端用户列表"), 1);
  // Both are set here and only the password is emptied next. A key that is not named keeps its
  // value, so the password warning goes to 2 while the one for the user list stays at 1.
  ASSERT_EQ(Apply(R"({"id":"warn","type":"gnss.caster","conf":{"ntripsvr-auth-v0":"x1","ntripclt-auth-v0":"a:b"}})"),
            "");
  ASSERT_EQ(Apply(R"({"id":"warn","type":"gnss.caster","conf":{"ntripsvr-auth-v0":""}})"), "");
  EXPECT_EQ(CountListed(c->Messages(), "未设置上传密码"), 2);
  EXPECT_EQ(CountListed(c->Messages(), "未设置客户端用户列表"), 1);
  // The warning must reach the program's log too, not just the caster's own message list.
  EXPECT_TRUE(plgnettest::anyContains(logs.Stop(), "未设置上传密码"));
  Release("warn");
}

TEST(PlgGnssCaster, BlockedClientGetsPingUntilItsBlockEnds) {
  auto c = MakeCaster("blk", "");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  auto rover = Client(addr, "BLK");
  auto up = Upload(addr, "", "BLK");
  // The page lists clients only, so the single session is the rover although an upload is
  // connected as well.
  auto sids = Sessions("blk");
  ASSERT_EQ(sids.size(), 1u);
  const std::string page = "/plug/blk/status?type=5&blocksecs=2&sessionid=" + sids[0];
  // a state change needs the control API's credential
  EXPECT_EQ(Get(page).status, 401);
  // D0 arriving in clear shows that the request without the credential blocked nothing.
  ASSERT_TRUE(up->Send("D0"));
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 2));
  Reply r = Get(page, true);
  ASSERT_EQ(r.status, 200) << r.body;
  auto v = JsonOf(r);
  EXPECT_EQ(v.AsInt64("code", -9), 0);
  EXPECT_FALSE(v.StringByName("block", "").empty());
  // While blocked, the client gets "PING" in place of each block, whatever the block's size: the 2
  // bytes of D1 become 4, so the total after the reply goes from 2 to 6, and to 10 with D2.
  ASSERT_TRUE(up->Send("D1"));
  // D2 only after D1 went out as its ping: read together they would be one
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 6));
  ASSERT_TRUE(up->Send("D2"));
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 10));
  EXPECT_EQ(rover->Got(), kIcy + "D0PINGPING");
  // A little longer than the 2 seconds asked for. D3 then passes unchanged, and D1 and D2 are not
  // delivered afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_TRUE(up->Send("D3"));
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 12));
  EXPECT_EQ(rover->Got(), kIcy + "D0PINGPINGD3");

  // An unknown session is reported in the JSON answer with code -1, not by silence.
  auto miss = JsonOf(Get("/plug/blk/status?type=5&sessionid=nope&blocksecs=3", true));
  EXPECT_EQ(miss.AsInt64("code", 0), -1);
  EXPECT_EQ(miss.StringByName("msg", ""), "[nope] not found!");
  Release("blk");
}

TEST(PlgGnssCaster, OverflowingQueueDropsOnlyThatClient) {
  auto c = MakeCaster("ovf", "");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  // a bound of 1 lets no sending task start: the queue only fills
  c->caster_sendingWorker_WorkMax.store(1);
  auto rover = Client(addr, "OVF");
  auto sids = Sessions("ovf");
  ASSERT_EQ(sids.size(), 1u);
  // Holding the record keeps its queue and connection readable after the caster has dropped the
  // client, which the check of the close reason relies on.
  auto rec = c->FindNtripClt(sids[0]);
  ASSERT_TRUE(rec);
  const utils::Bytes piece(1000, 0x5A);
  // 102 pieces of 1000 bytes make 102000, still within the 102400 the queue may hold; the next
  // piece would make 103000 and is the one that overflows. False is the normal result of
  // DispatchData here.
  for (int i = 0; i < 102; ++i) ASSERT_FALSE(c->DispatchData("OVF", utils::Any(), utils::Any(piece), utils::Any()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rec->sendQueue->Size(), 102000);
  EXPECT_EQ(rover->Got(), kIcy) << "a task started beyond the bound";
  EXPECT_FALSE(rover->Ended());
  (void)c->DispatchData("OVF", utils::Any(), utils::Any(piece), utils::Any());
  // The overflow ends the client's connection with the reason compared below, instead of dropping
  // some of its data.
  EXPECT_TRUE(rover->WaitEnded());
  EXPECT_EQ(rec->conn->GetLastDisReason(), "发送数据出现异常:超过最大允许写入大小[102400], 写入失败!");
  // The caster removes the record some time after the close, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return !c->FindNtripClt(sids[0]); }));

  // With sending allowed again, a new client on the same mount point gets its data, so the
  // overflow cost one client and not the stream.
  c->caster_sendingWorker_WorkMax.store(2048);
  auto next = Client(addr, "OVF");
  ASSERT_FALSE(c->DispatchData("OVF", utils::Any(), utils::Any(piece), utils::Any()));
  EXPECT_TRUE(next->WaitGot(kIcy.size() + 1000));
  Release("ovf");
}

TEST(PlgGnssCaster, PagesListFilterAndGuardTheirChanges) {
  auto c = MakeCaster("pages", "");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  auto a = Upload(addr, "", "CN-AAA");
  auto b = Upload(addr, "", "CN-BBB-X");
  auto other = Upload(addr, "", "ZZ");
  // Three bytes each, a size that the wait below and the recvsize check both rely on.
  for (auto* p : {a.get(), b.get(), other.get()}) ASSERT_TRUE(p->Send("abc"));
  // a mount point only a subscriber used: never active
  c->SubscribeChannel("QUIET", utils::Any("q"), [](auto&&...) { return true; });
  // every upload's bytes counted before the list is read
  ASSERT_TRUE(WaitFor([&] {
    for (const char* mp : {"CN-AAA", "CN-BBB-X", "ZZ"}) {
      // An upload's record may not be there yet, so null counts as not ready.
      auto r = c->FindNtripSvr(mp);
      if (!r || r->recv_monitor->CurrSize.load() < 3) return false;
    }
    return true;
  }));

  // The prefix filters and the trims shorten the names: ZZ is left out, CN-AAA becomes AAA, and
  // CN-BBB-X loses both ends and becomes BBB. A name without the suffix is left as it is.
  auto one = JsonOf(Get("/plug/pages/status?type=1&prefix=CN-&trimprefix=CN-&trimsuffix=-X"));
  std::vector<std::string> ids;
  one.Range([&](const std::string&, const wrapper::SuperValue& o) {
    ids.push_back(o.StringByName("id", "") + "=" + o.StringByName("mp", ""));
    EXPECT_EQ(o.AsInt64("recvsize", 0), 3);
    return true;
  });
  // The order of rows on this page is not part of what is tested.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"AAA=AAA", "BBB=BBB"}));
  // A mount point that never had data is left out of this page, although the list of type=2 shows
  // it.
  EXPECT_EQ(Get("/plug/pages/status?type=1&mp=QUIET").body, "[]");

  // Gives "sn:mp " for each row in page order. The sn numbers the rows of the answer and not the
  // mount point: QUIET is 3 in the full list and 1 when only offline ones are asked for.
  auto names = [](const wrapper::SuperValue& v) {
    std::string s;
    v.Range([&](const std::string&, const wrapper::SuperValue& o) {
      s += std::to_string(o.AsInt64("sn", 0)) + ":" + o.StringByName("mp", "") + " ";
      return true;
    });
    return s;
  };
  EXPECT_EQ(names(JsonOf(Get("/plug/pages/status?type=2&json=1"))), "1:CN-AAA 2:CN-BBB-X 3:QUIET 4:ZZ ");
  EXPECT_EQ(names(JsonOf(Get("/plug/pages/status?type=2&json=1&online=0"))), "1:QUIET ");
  EXPECT_EQ(names(JsonOf(Get("/plug/pages/status?type=2&json=1&online=1&searchval=BBB"))), "1:CN-BBB-X ");
  EXPECT_NE(Get("/plug/pages/status?type=2").body.find("<"), std::string::npos);

  // trace changes need the credential; an unknown mount point is not created
  EXPECT_EQ(Get("/plug/pages/status?type=4&mp=ZZ&traceflag=0").status, 401);
  // The refused request must have left tracing on, as it was by default.
  EXPECT_EQ(c->FindNtripSvr("ZZ")->traceflag.load(), 1);
  Reply t = Get("/plug/pages/status?type=4&mp=ZZ&traceflag=0", true);
  EXPECT_EQ(t.status, 200);
  // Turning tracing off also drops the mount point's message list, so Msglst() is null from then
  // on.
  EXPECT_EQ(c->FindNtripSvr("ZZ")->traceflag.load(), 0);
  EXPECT_FALSE(c->FindNtripSvr("ZZ")->Msglst());
  // With traceflag=-1 tracing stays on: the connect message is still shown, and traceN=7 becomes
  // the size limit of the list.
  Reply t2 = Get("/plug/pages/status?type=4&mp=CN-AAA&traceflag=-1&traceN=7&n=10", true);
  EXPECT_NE(t2.body.find("建立连接"), std::string::npos) << t2.body;
  EXPECT_EQ(c->FindNtripSvr("CN-AAA")->Msglst()->MaxSize(), 7);
  EXPECT_EQ(Get("/plug/pages/status?type=4&mp=NOPE", true).body, "ERR:[NOPE]不存在");
  EXPECT_FALSE(c->FindNtripSvr("NOPE"));

  // The raw text is searched because the order of the keys is what is tested. Each key is looked
  // for with its quotes, so ntripsvr-n cannot match inside a longer name, and it must stand after
  // the one before.
  auto st = Get("/plug/pages/status?type=99&json=1").body;
  size_t at = 0;
  for (const char* key : {"ntripclt-auth-v0", "ntripclt-n", "ntripclt-dis-n", "ntripsvr-n", "ntripsvr-dis-n",
                          "ntripsvr-ping-interval", "ntripsvr-default-traceflag", "mp-cnt", "ntripsvr-check-delay-secs",
                          "ntripsvr-recv", "ntripclt-recv", "ntripclt-sending", "now"}) {
    size_t p = st.find(std::string("\"") + key + "\"");
    ASSERT_NE(p, std::string::npos) << key;
    EXPECT_GT(p, at) << key << " out of order";
    at = p;
  }
  // The three uploads and QUIET make 4; asking for NOPE above added nothing.
  EXPECT_EQ(JsonOf(Get("/plug/pages/status?type=99&json=1")).AsInt64("mp-cnt", 0), 4);
  EXPECT_NE(st.find("0/2048"), std::string::npos);

  // The links are matched with their default parameters and must appear in this order on the index
  // page.
  std::string index = Get("/plug/pages/status").body;
  size_t last = 0;
  for (const char* link :
       {"status?type=99\">status<", "status?type=98&n=100&searchval=\">msglist<", "status?type=1\">ntripsvr-json<",
        "status?type=2&online=1&searchval=\">ntripsvr-list<", "status?type=3&online=1&searchval=\">ntripclt-list<",
        "status?type=4&n=100&traceflag=1&traceN=-1&searchval=&mp=\">ntripsvr-msglst<",
        "status?type=5&sessionid=&blocksecs=10\">ntripclt-block<",
        "status?type=6&searchval=\">ntripcltauthv0-usrlist<"}) {
    size_t p = index.find(link);
    ASSERT_NE(p, std::string::npos) << link << "\n" << index;
    EXPECT_GE(p, last);
    last = p;
  }
  EXPECT_NE(Get("/plug/pages/status?type=98&searchval=CN-BBB").body.find("[CN-BBB-X]建立连接"), std::string::npos);
  Release("pages");
}

}  // namespace
}  // namespace castertest

namespace castertest {
namespace {

TEST(PlgGnssCaster, ReleaseClosesEverythingItOpened) {
  auto c = MakeCaster("gone", "");
  ASSERT_TRUE(c);
  const std::string addr = c->ListenAddr();
  auto rover = Client(addr, "GONE");
  auto up = Upload(addr, "", "GONE");
  ASSERT_TRUE(up->Send("x"));
  ASSERT_TRUE(rover->WaitGot(kIcy.size() + 1));
  // the caster's two monitors and the mount point's
  auto rec = c->FindNtripSvr("GONE");
  ASSERT_TRUE(rec);
  // The caster's own monitors are registered under names built from this number, so it is read
  // while the caster is running.
  const std::string dna = std::to_string(c->PlugDNA());
  // Adds up three lookups, each 1 if found: the caster's receive and send monitors by name, and
  // the mount point's by the monitor object itself. rec is held beyond the release so that this
  // last key can still be looked up.
  auto registered = [&] {
    utils::MonitorCenter::Entry e;
    return int(utils::DefaultMonitorCenter().Get(utils::Any("plugin_" + dna + "_recv"), e)) +
           int(utils::DefaultMonitorCenter().Get(utils::Any("plugin_" + dna + "_send"), e)) +
           int(utils::DefaultMonitorCenter().Get(utils::Any(rec->recv_monitor), e));
  };
  EXPECT_EQ(registered(), 3);
  // data of other kinds, and bytes without a mount point, are not uploads
  EXPECT_FALSE(c->DispatchData("GONE", utils::Any(), utils::Any(std::string("text")), utils::Any()));
  // Bytes without a mount point must not create a record under an empty name, which the next line
  // confirms.
  EXPECT_FALSE(c->DispatchData("", utils::Any(), utils::Any(utils::Bytes{1, 2}), utils::Any()));
  EXPECT_FALSE(c->FindNtripSvr(""));
  Release("gone");
  EXPECT_TRUE(rover->WaitEnded());
  EXPECT_TRUE(up->WaitEnded());
  EXPECT_EQ(rover->Got(), kIcy + "x");
  EXPECT_EQ(registered(), 0);
  // Connecting may fail at once, leaving conn null, or succeed and be closed; either is accepted,
  // and the null check comes first so that nothing is waited for without a connection.
  Peer late(addr);
  EXPECT_TRUE(!late.conn || late.WaitEnded()) << "the released caster still accepts";
  // The test still holds the caster, so all of the above came from the release itself and not from
  // the destructor.
  EXPECT_EQ(c->ReleaseFlag(), 1);
}

}  // namespace
}  // namespace castertest

namespace castertest {
namespace {

// Removed through the control API while uploads and clients are connected,
// the caster, its records and its mount points' listener sets all go: an
// upload record and its connection held each other when the connection's
// close handler came after the caster had gone, which most removals saw.
TEST(PlgGnssCaster, RemovedWithConnectionsOpenKeepsNothing) {
  // Whether a close handler runs before or after the caster goes depends on timing, so the removal
  // is repeated, each round with a new id.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "freed" + std::to_string(round);
    auto c = MakeCaster(id, "");
    ASSERT_TRUE(c);
    const std::string addr = c->ListenAddr();
    const std::vector<std::string> mps = {"FREE1", "FREE2"};
    std::vector<std::unique_ptr<Peer>> ups, rovers;
    for (const auto& mp : mps) {
      ups.push_back(Upload(addr, "", mp));
      // Two mount points with 20 clients each give 40 clients and 2 uploads per round.
      for (int i = 0; i < 20; ++i) rovers.push_back(Client(addr, mp));
    }
    for (auto& u : ups) ASSERT_TRUE(u->Send(SampleRtcm()));
    // Every client has received the whole sample, so all connections are in use when the caster is
    // removed.
    for (auto& r : rovers) ASSERT_TRUE(r->WaitGot(kIcy.size() + SampleRtcm().size()));
    // Weak pointers watch the objects without keeping them alive; weak_ptr<void> lets records,
    // connections and listener sets share one list.
    std::weak_ptr<gnssv2::PlgGnssCaster> caster = c;
    std::vector<std::weak_ptr<void>> kept;
    for (const auto& s : Sessions(id)) {
      auto r = c->FindNtripClt(s);
      ASSERT_TRUE(r);
      kept.push_back(r);
      kept.push_back(r->conn);
    }
    // 40 clients give 80 entries, a record and a connection each. The loop below adds 3 for each
    // mount point, so 86 are watched besides the caster.
    ASSERT_EQ(kept.size(), 2 * rovers.size());
    for (const auto& mp : mps) {
      auto r = c->FindNtripSvr(mp);
      ASSERT_TRUE(r && r->Conn());
      kept.push_back(r);
      kept.push_back(r->Conn());
      kept.push_back(r->disp);
    }
    // The test's own reference has to go first, or the caster could never expire.
    c.reset();
    ASSERT_EQ(Call("POST", "/sys/cmd", R"({"id":")" + id + R"(","type":"NONE"})", true).status, 200);
    for (auto& r : rovers) EXPECT_TRUE(r->WaitEnded());
    for (auto& u : ups) EXPECT_TRUE(u->WaitEnded());
    // Counts what is still alive, the caster included: from 87 right after the removal at most,
    // down to the 0 that is waited for.
    auto left = [&] {
      return int(!caster.expired()) +
             int(std::count_if(kept.begin(), kept.end(), [](auto& w) { return !w.expired(); }));
    };
    // Handlers still running may hold references for a while after the connections have ended, so
    // the count is given up to 30 seconds to reach 0.
    ASSERT_TRUE(WaitFor([&] { return left() == 0; }, std::chrono::seconds(30)))
        << left() << " of " << kept.size() + 1 << " still held";
  }
}

}  // namespace
}  // namespace castertest
