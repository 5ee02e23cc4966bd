// The NTRIP client, NTRIP upload and TCP client plug-ins against the caster
// and scripted peers on 127.0.0.1: first replies, the relay through the
// caster into a raw file, GGA sending, silence and refusal handling, the
// upload's send list limit and masking of credentials.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "caster_test_support.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "test_services.h"
#include "utils/StrUtils.h"

namespace castertest {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the stream plug-ins over real loopback sockets, in two ways: created from JSON with Apply,
// looked up with Find and ended with Release, or built directly, so that a test can shorten their
// time limits before ReloadConf starts them. The far end is a caster or a ScriptedPeer, which
// records bytes and accept times on its own thread. As connecting, replying and file writing
// happen on other threads, tests poll with WaitFor before they compare. Find returns null for an
// unknown id or another class.
template <class P>
std::shared_ptr<P> Find(const std::string& id) {
  auto any = plgbase::FindPluginByID(id);
  const auto* obj = any.ObjPtr();
  return obj ? std::dynamic_pointer_cast<P>(*obj) : nullptr;
}

// A listener that accepts connections one after another; each gets the
// scripted reply once its request head (up to a blank line) arrived, then
// the connection is read into `got` until it ends or the script closes it.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::string reply, bool closeAfter = false) : reply_(std::move(reply)), close_(closeAfter) {
    // Port 0 lets the system choose a free port; Addr() reports the one it gave.
    auto [l, err] = mnet::ListenTcp("tcp4", "127.0.0.1:0");
    EXPECT_FALSE(err) << err.Msg();
    lis_ = l;
    th_ = std::thread([this] { loop(); });
  }
  ~ScriptedPeer() {
    // The listener goes first: if only the connection were closed, loop() would return to Accept
    // and could take a reconnecting client. Closing cur_ then ends a Read in progress, and without
    // both steps the join would hang.
    lis_->Close();
    {
      std::lock_guard lk(mu_);
      if (cur_) cur_->Close();
    }
    th_.join();
  }
  std::string Addr() const { return lis_->Addr(); }
  int Accepts() {
    std::lock_guard lk(mu_);
    return int(acceptT_.size());
  }
  std::vector<Clock::time_point> AcceptTimes() {
    std::lock_guard lk(mu_);
    return acceptT_;
  }
  // The bytes of every connection so far, one after another, as a copy taken under the lock.
  std::string Got() {
    std::lock_guard lk(mu_);
    return got_;
  }
  // Writes to the latest accepted connection and does nothing before the first one. Tests
  // therefore wait for the plug-in to be connected before they call it.
  void Send(const std::string& s) {
    std::lock_guard lk(mu_);
    if (cur_) (void)cur_->Write(mnet::AsView(s));
  }

 private:
  void loop() {
    for (;;) {
      auto [c, err] = lis_->Accept();
      if (err) return;
      {
        // The accept time and cur_ change under one lock, so a connection already counted by
        // Accepts() is also the one Send writes to.
        std::lock_guard lk(mu_);
        acceptT_.push_back(Clock::now());
        cur_ = c;
      }
      uint8_t b[2048];
      // replied and head start afresh with each connection, while got_ keeps growing, so a client
      // that reconnects is answered again.
      bool replied = false;
      std::string head;
      for (;;) {
        auto [n, rerr] = c->Read(b, sizeof b);
        if (rerr) break;
        std::string part(reinterpret_cast<const char*>(b), n);
        {
          std::lock_guard lk(mu_);
          got_ += part;
        }
        if (!replied) {
          head += part;
          // The request head may arrive in several reads; the reply waits for its blank line.
          if (head.find("\r\n\r\n") == std::string::npos) continue;
          replied = true;
          (void)c->Write(mnet::AsView(reply_));
          if (close_) break;
        }
      }
      c->Close();
    }
  }
  std::string reply_;
  bool close_;
  mnet::TcpListenerPtr lis_;
  std::thread th_;
  std::mutex mu_;
  mnet::TcpConnPtr cur_;
  std::string got_;
  std::vector<Clock::time_point> acceptT_;
};

// true when s is "$...*hh" with the right XOR checksum
bool ChecksumHolds(const std::string& s) {
  size_t star = s.rfind('*');
  // star + 3 == size demands exactly two characters after the star, so a trailing line end makes
  // the check fail. The npos test stands before the addition, which would otherwise wrap round.
  if (s.empty() || s[0] != '$' || star == std::string::npos || star + 3 != s.size()) return false;
  uint8_t x = 0;
  // The sum covers the characters between '$' and '*', leaving out both.
  for (size_t i = 1; i < star; ++i) x ^= uint8_t(s[i]);
  // Two digits and the terminator. The digits are upper case, so a sentence with a lower-case sum
  // does not pass.
  char want[3];
  std::snprintf(want, sizeof want, "%02X", unsigned(x));
  return s.substr(star + 1) == want;
}

// Splits at commas and keeps empty fields, so positions stay fixed: "M,,5" gives "M", "" and "5".
// A text without a comma gives one field.
std::vector<std::string> Fields(const std::string& s) {
  std::vector<std::string> f;
  size_t p = 0;
  for (size_t c; (c = s.find(',', p)) != std::string::npos; p = c + 1) f.push_back(s.substr(p, c - p));
  f.push_back(s.substr(p));
  return f;
}

// seconds between the six-digit time field and the current UTC time of day
int SecsFromNowUtc(const std::string& hhmmss) {
  auto now = utils::Time::Now().ToUTC().Fields();
  int a = std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(2, 2)) * 60 + std::stoi(hhmmss.substr(4, 2));
  int b = now.hour * 3600 + now.minute * 60 + now.second;
  int d = std::abs(a - b);
  // Takes the shorter way round midnight: 235959 against 00:00:01 differs by 86398 s one way and 2
  // s the other, so 2 is returned.
  return std::min(d, 86400 - d);
}

// whole seconds since t, rounded up: a time field stamped after t is at most
// this far from now, and one second more for the second its field truncates
int SecsSince(Clock::time_point t) {
  // 2.3 s elapsed gives 3, so the callers accept a time field up to 4 s old.
  return int(std::ceil(std::chrono::duration<double>(Clock::now() - t).count()));
}

// Serves as configured text and as input. Sent from the configuration it gets a new time field and
// sum; as input it has to pass unchanged, so its own checksum must be right.
const std::string kGGA = "$GPGGA,010918.00,3030.1234567,N,11430.7654321,E,1,12,0.9,28.7,M,-13.8,M,,*7A";

TEST(NtripStreamPlugins, FirstRepliesAreJudgedAsCastersAnswer) {
  struct Case {
    const char* read;
    // 1 means accepted and 255 refused, and the two sides judge differently. A source table turns
    // away the client but not the upload, while "ERROR - Bad Password" turns away the upload and
    // is plain data to the client.
    int cltState, svrState;
    const char* cltText;  // recorded first-reply text ("" keeps the earlier one)
    // After "ICY 200 OK" and its blank line, only the rest of the read is data. A reply the client
    // does not recognise is passed on whole, with no text recorded, as the HTTP/1.1 200 row shows.
    const char* cltData;  // bytes passed on as data
    const char* cltErr;
  } cases[] = {
      {"ICY 200 OK\r\n\r\n\xD3\x13\x01", 1, 1, "ICY 200 OK\r\n\r\n", "\xD3\x13\x01", ""},
      {"ICY 200 OK", 1, 1, "ICY 200 OK", "", ""},
      {"HTTP/1.0 200 OK\r\nICY 200 OK\r\n", 1, 1, "ICY 200 OK", "HTTP/1.0 200 OK\r\nICY 200 OK\r\n", ""},
      {"SOURCETABLE 200 OK\r\nSTR;A;\r\nENDSOURCETABLE\r\n", 255, 1, "SOURCETABLE 200 OK\r\nSTR;A;\r\nENDSOURCETABLE\r\n",
       "", "源节点不存在"},
      {"HTTP/1.0 401 Unauthorized\r\n\r\n", 255, 255, "HTTP/1.0 401 Unauthorized\r\n\r\n", "",
       "HTTP/1.0 401 Unauthorized\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\nabc", 1, 1, "",
       "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\nabc", ""},
      {"ERROR - Bad Password\r\n", 1, 255, "", "ERROR - Bad Password\r\n", ""},
      {"SOURCE TABLE 200 OK\r\n", 1, 1, "", "SOURCE TABLE 200 OK\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    auto r = gnssv2::JudgeCltFirstReply(c.read);
    EXPECT_EQ(r.state, c.cltState);
    EXPECT_EQ(r.text, c.cltText);
    EXPECT_EQ(r.data, c.cltData);
    EXPECT_EQ(r.err, c.cltErr);
    auto s = gnssv2::JudgeSvrFirstReply(c.read);
    EXPECT_EQ(s.state, c.svrState);
    // The upload's text is compared for refusals only.
    if (s.state == 255) EXPECT_EQ(s.text, c.read);
  }
}

// raw-file reader -> gnss.ntripsvr -> caster "UP1" -> gnss.ntripclt -> raw-file writer
TEST(NtripStreamPlugins, UploadAndPullThroughTheCasterIntoARawFile) {
  auto caster = MakeCaster("ns_caster", R"("ntripsvr-auth-v0":"Up-Pass-7")");
  ASSERT_TRUE(caster);
  const std::string addr = caster->ListenAddr();
  const std::string& rtcm = SampleRtcm();
  // An empty or very short sample would let the size and content checks below pass without proving
  // anything.
  ASSERT_GT(rtcm.size(), 500u);
  testsupport::TempDir dir;
  const std::string in = dir.str() + "/in.rtcm3", out = dir.str() + "/out.rtcm3";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the reader plug-in opens it.
  std::ofstream(in, std::ios::binary) << rtcm;

  ASSERT_EQ(Apply(R"({"id":"ns_svr","type":"gnss.ntripsvr","conf":{"connstring":"ntripsvr://Up-Pass-7@)" + addr +
                  R"(/UP1"}})"),
            "");
  auto svr = Find<gnssv2::GnssNtripSvrPlg>("ns_svr");
  ASSERT_TRUE(svr);
  ASSERT_TRUE(WaitFor([&] { return svr->AuthState() == 1; }));
  // Header() returns the real bytes with the password in them; it is the status page, checked
  // below, that has to leave it out.
  EXPECT_EQ(svr->Header(), "SOURCE Up-Pass-7 /UP1\r\nUser-Agent:NTRIP TRLNK\r\n\r\n");
  // kept after the state is set
  EXPECT_TRUE(WaitFor([&] { return svr->FirstRecv().find("ICY 200 OK") != std::string::npos; })) << svr->FirstRecv();

  // fileSize() polls the file while the writer still has it open, so the write cache is set as low
  // as 1.
  ASSERT_EQ(Apply(R"({"id":"ns_wr","type":"sys.raw.file","conf":{"write-cache-size":1,"filename":")" + out + R"("}})"), "");
  ASSERT_EQ(Apply(R"({"id":"ns_clt","type":"gnss.ntripclt","conf":{"connstring":"ntripclt://rover:Se-cret9@)" + addr +
                  R"(/UP1","output":{"id":"ns_wr","topic":"UP1"}}})"),
            "");
  auto clt = Find<gnssv2::GnssNtripCltPlg>("ns_clt");
  ASSERT_TRUE(clt);
  ASSERT_TRUE(WaitFor([&] { return clt->AuthState() == 1; }));
  // the password travels only inside the Authorization line, never in the shown head
  std::string head = clt->RequestHeadMasked();
  // A result of 0 means the head starts with this text.
  EXPECT_EQ(head.find("GET /UP1 HTTP/1.0\r\nUser-Agent:NTRIP "), 0u) << head;
  // Base64 can be turned back by anyone, so the encoded pair must be absent as well as the plain
  // password.
  EXPECT_EQ(head.find(utils::Base64Encode(utils::AsBytes("rover:Se-cret9"))), std::string::npos);
  auto page = Get("/plug/ns_clt/status?type=1");
  EXPECT_EQ(page.body.find("Se-cret9"), std::string::npos);
  EXPECT_EQ(page.body.find(utils::Base64Encode(utils::AsBytes("rover:Se-cret9"))), std::string::npos);
  auto status = Get("/plug/ns_clt/status?type=99");
  EXPECT_NE(status.body.find("rover:*@"), std::string::npos) << status.body;
  EXPECT_EQ(status.body.find("Se-cret9"), std::string::npos);
  auto svrPage = Get("/plug/ns_svr/status?type=99");
  EXPECT_EQ(svrPage.body.find("Up-Pass-7"), std::string::npos);

  // The reader starts last, once upload and client are both authorised. Bytes sent earlier might
  // miss the client, and the files could then differ.
  ASSERT_EQ(Apply(R"({"id":"ns_rd","type":"sys.raw.file.reader","conf":{"filename":")" + in +
                  R"(","output":"ns_svr"}})"),
            "");
  // Opened at the end, so tellg gives the size; -1 stands for a file that does not exist yet.
  auto fileSize = [&] {
    std::ifstream f(out, std::ios::binary | std::ios::ate);
    return f ? int64_t(f.tellg()) : int64_t(-1);
  };
  // On failure the message prints the state of each stage of the relay, which shows where the
  // bytes stopped.
  ASSERT_TRUE(WaitFor([&] { return fileSize() >= int64_t(rtcm.size()); }, std::chrono::seconds(10)))
      << "got " << fileSize() << " of " << rtcm.size() << "; upload queue " << svr->Queued() << ", upload connects "
      << svr->ConnectCount() << ", client state " << clt->AuthState() << ", uploaded to the caster "
      << (caster->FindNtripSvr("UP1") ? caster->FindNtripSvr("UP1")->recv_monitor->Info() : std::string("-"));
  // The writer is released before the file is read back, so its content is final.
  Release("ns_wr");
  std::ifstream f(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(f)), {});
  // Compared as a bool, so a mismatch does not print two binary strings.
  EXPECT_TRUE(got == rtcm) << "the pulled stream differs from the uploaded file";
  EXPECT_EQ(svr->Queued(), 0);
  EXPECT_EQ(svr->ConnectCount(), 1) << "the first configuration dropped its own connection";
  // only a changed mount point, address or password renews the connection
  ASSERT_EQ(Apply(R"({"id":"ns_svr","type":"gnss.ntripsvr","conf":{"check-delay-secs":5}})"), "");
  // A reconnect that must not happen cannot be polled for, so the test waits a fixed time and then
  // looks at the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(svr->ConnectCount(), 1);
  // Apply on an existing id reconfigures the same object, which is why svr sees the second
  // connect. Keys that are not given keep their values: address and password stay, and only the
  // mount point changes, with its blanks trimmed.
  ASSERT_EQ(Apply(R"({"id":"ns_svr","type":"gnss.ntripsvr","conf":{"mountpoint":" UP2 "}})"), "");
  EXPECT_TRUE(WaitFor([&] { return svr->ConnectCount() == 2 && svr->AuthState() == 1; }));
  EXPECT_NE(svr->DisReason().find("配置更改"), std::string::npos) << svr->DisReason();
  EXPECT_EQ(svr->Header(), "SOURCE Up-Pass-7 /UP2\r\nUser-Agent:NTRIP TRLNK\r\n\r\n");
  // The source stops first and the caster last, so no plug-in loses its peer while still running.
  Release("ns_rd");
  Release("ns_clt");
  Release("ns_svr");
  Release("ns_caster");
}

TEST(NtripStreamPlugins, ClientRequestAndGGAFollowTheConfiguration) {
  EnsureControlApi();
  struct Case {
    std::string name, user, agent;
    bool auth;
  } cases[] = {{"anon", "", "", false}, {"user", "u1:p@ss", "MyAgent/2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer("ICY 200 OK\r\n\r\n");
    std::string id = "ns_req_" + c.name;
    // The second case has an '@' inside the password, so the address must be taken from after the
    // last one.
    std::string cred = c.user.empty() ? "" : c.user + "@";
    // The third part of the connection string is the sentence to send. The object stays open here;
    // the first of the two braces added in the Apply call closes it.
    std::string conf = R"({"connstring":"ntripclt://)" + cred + peer.Addr() + "/MP9/" + kGGA + R"(")";
    if (!c.agent.empty()) conf += R"(,"useragent":")" + c.agent + R"(")";
    // Taken before the plug-in exists, so the age of its sentence can never exceed the time since
    // this point.
    const auto applied = Clock::now();
    ASSERT_EQ(Apply(R"({"id":")" + id + R"(","type":"gnss.ntripclt","conf":)" + conf + "}}"), "");
    // TCP may deliver the sentence in pieces, so the wait lasts until a line end has followed
    // "$GPGGA".
    ASSERT_TRUE(WaitFor([&] { return peer.Got().find("GGA") != std::string::npos && peer.Got().find("\r\n", peer.Got().find("$GPGGA")) != std::string::npos; }));
    std::string got = peer.Got();
    size_t end = got.find("\r\n\r\n");
    std::string head = got.substr(0, end + 4);
    EXPECT_EQ(head.find("GET /MP9 HTTP/1.0\r\nUser-Agent:NTRIP "), 0u) << head;
    // The request is a plain NTRIP 1 head: neither Host nor Ntrip-Version may appear in it.
    EXPECT_EQ(head.find("Host:"), std::string::npos);
    EXPECT_EQ(head.find("Ntrip-Version"), std::string::npos);
    EXPECT_EQ(head.find("Authorization: Basic ") != std::string::npos, c.auth) << head;
    if (c.auth) EXPECT_NE(head.find(utils::Base64Encode(utils::AsBytes("u1:p@ss"))), std::string::npos);
    auto clt = Find<gnssv2::GnssNtripCltPlg>(id);
    ASSERT_TRUE(clt);
    if (!c.agent.empty()) EXPECT_NE(head.find("User-Agent:NTRIP " + c.agent + "\r\n"), std::string::npos);
    std::string agent = clt->UserAgent();
    EXPECT_FALSE(agent.empty()) << "an empty agent is replaced by a built-in one";
    std::string gga = got.substr(end + 4, got.find("\r\n", end + 4) - end - 4);
    ASSERT_TRUE(ChecksumHolds(gga)) << gga;
    // The checksum is cut off before splitting, because the new time field changes it.
    auto f = Fields(gga.substr(0, gga.rfind('*'))), want = Fields(kGGA.substr(0, kGGA.rfind('*')));
    ASSERT_EQ(f.size(), want.size());
    // The configured time 010918.00 goes out as six digits without a fraction.
    EXPECT_EQ(f[1].size(), 6u) << gga;
    EXPECT_LE(SecsFromNowUtc(f[1]), SecsSince(applied) + 1) << gga;
    for (size_t i = 0; i < f.size(); ++i)
      if (i != 1) EXPECT_EQ(f[i], want[i]) << "field " << i;
    // 3030.1234567 is degrees and minutes: 30 + 30.1234567 / 60 = 30.5020576. The height is the
    // altitude plus the geoid separation, 28.7 - 13.8 = 14.9.
    double b = 0, l = 0, h = 0;
    clt->GetLastRequestBLH(b, l, h);
    EXPECT_NEAR(b, 30 + 30.1234567 / 60, 1e-6);
    EXPECT_NEAR(l, 114 + 30.7654321 / 60, 1e-6);
    EXPECT_NEAR(h, 28.7 - 13.8, 1e-9);
    Release(id);
  }
}

TEST(NtripStreamPlugins, RefusedClientsWaitASecondBeforeReconnecting) {
  EnsureControlApi();
  struct Case {
    std::string name, reply, type, reason;
  } cases[] = {
      {"table", "SOURCETABLE 200 OK\r\nENDSOURCETABLE\r\n", "gnss.ntripclt", "源节点不存在"},
      {"unauth", "HTTP/1.0 401 Unauthorized\r\n\r\n", "gnss.ntripclt", "401 Unauthorized"},
      {"badpass", "ERROR - Bad Password\r\n", "gnss.ntripsvr", "Bad Password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.reply);
    std::string id = "ns_ref_" + c.name;
    // The client is configured without credentials, while the upload needs its "pw@" part: without
    // the '@' its connection string is not taken.
    std::string conf = c.type == "gnss.ntripclt" ? R"({"connstring":")" + peer.Addr() + R"(/MP"})"
                                                 : R"({"connstring":"pw@)" + peer.Addr() + R"(/MP"})";
    ASSERT_EQ(Apply(R"({"id":")" + id + R"(","type":")" + c.type + R"(","conf":)" + conf + "}"), "");
    // Three accepts give two gaps to measure. The 0.9 s bound below leaves a tenth of a second for
    // jitter in the accept times.
    ASSERT_TRUE(WaitFor([&] { return peer.Accepts() >= 3; }, std::chrono::seconds(8)));
    auto t = peer.AcceptTimes();
    for (size_t i = 1; i < t.size(); ++i)
      EXPECT_GE(std::chrono::duration<double>(t[i] - t[i - 1]).count(), 0.9) << "reconnect " << i << " came too soon";
    std::string reason, first;
    // Find returns null for the other class, so the cast decides which plug-in the case has
    // created.
    if (auto p = Find<gnssv2::GnssNtripCltPlg>(id)) {
      reason = p->LastDisReason();
      first = p->FirstRecv();
    } else if (auto s = Find<gnssv2::GnssNtripSvrPlg>(id)) {
      reason = s->DisReason();
      first = s->FirstRecv();
    }
    EXPECT_NE(reason.find("读取认证数据异常:"), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // Searched for rather than compared, since the recorded text can have a prefix in front of the
    // reply.
    EXPECT_NE(first.find(c.reply.substr(0, 12)), std::string::npos) << first;
    Release(id);
  }
}

TEST(NtripStreamPlugins, SilentStreamIsDroppedOnlyWithTheCheckOn) {
  struct Case {
    // Works as a switch here: with 10 the drop still comes within 2.5 s, because SilenceLimit is
    // cut to one second, and 0 turns the check off.
    int recvtimeout;
    bool dropped;
  } cases[] = {{10, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recvtimeout);
    ScriptedPeer peer("ICY 200 OK\r\n\r\n");
    auto p = std::make_shared<gnssv2::GnssNtripCltPlg>();
    p->SetPlugID("ns_silent");
    // Both limits are set before ReloadConf, which starts the connection.
    p->SilenceLimit = utils::kSecond;
    p->PatrolInterval = utils::kMillisecond * 100;
    auto conf = wrapper::NewSVFromBuf(R"({"connstring":")" + peer.Addr() + R"(/MP","recvtimeout-secs":)" +
                                      std::to_string(c.recvtimeout) + "}");
    ASSERT_TRUE(conf.ok());
    ASSERT_FALSE(p->ReloadConf(*conf.value));
    ASSERT_TRUE(WaitFor([&] { return p->AuthState() == 1; }));
    // Some data first, so that the silence measured is that of a running stream and not the wait
    // for a first reply.
    peer.Send("data");
    if (c.dropped) {
      // a second of silence, then the reconnect a second later
      EXPECT_TRUE(WaitFor([&] { return peer.Accepts() > 1; }, std::chrono::milliseconds(2500))) << p->LastDisReason();
      EXPECT_NE(p->LastDisReason().find("超时未收到数据"), std::string::npos) << p->LastDisReason();
    } else {
      // As long as the other case is given for drop and reconnect, so an active check would have
      // shown itself by now.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      EXPECT_EQ(peer.Accepts(), 1) << p->LastDisReason();
    }
    (void)p->Close();
  }
}

TEST(NtripStreamPlugins, UploadConnectStringsAndTheSendListLimit) {
  // The scheme is optional and the third part is the receive timeout in seconds, 0 if it is not a
  // number. Without the '@' or the mount point nothing is taken over and all parts stay empty.
  struct Case {
    std::string cs, mp, addr;
    int64_t timeout;
  } cases[] = {
      {"ntripsvr://pw@127.0.0.1:1/M1/30", "M1", "127.0.0.1:1", 30},
      {"pw@127.0.0.1:1/M1/30", "M1", "127.0.0.1:1", 30},
      {"pw@127.0.0.1:1/M1/abc", "M1", "127.0.0.1:1", 0},
      {"pw127.0.0.1:1/M1", "", "", 0},
      {"pw@127.0.0.1:1", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cs);
    auto p = std::make_shared<gnssv2::GnssNtripSvrPlg>();
    p->SetPlugID("ns_cs");
    auto conf = wrapper::NewSVFromBuf(R"({"connstring":")" + c.cs + R"("})");
    ASSERT_TRUE(conf.ok());
    ASSERT_FALSE(p->ReloadConf(*conf.value));
    EXPECT_EQ(p->MountPoint(), c.mp);
    EXPECT_EQ(p->Addr(), c.addr);
    EXPECT_EQ(p->CheckRecvTimeOutSecs(), c.timeout);
    (void)p->Close();
  }
  // nobody listens on port 1: everything is queued up to 2 MiB, then refused
  auto p = std::make_shared<gnssv2::GnssNtripSvrPlg>();
  p->SetPlugID("ns_full");
  auto conf = wrapper::NewSVFromBuf(R"({"connstring":"pw@127.0.0.1:1/FULL"})");
  ASSERT_FALSE(p->ReloadConf(*conf.value));
  utils::Bytes block(1000, 0x55);
  int64_t accepted = 0;
  utils::Error last;
  // Stops at the first refusal. 2097 blocks make 2,097,000 bytes; one more would make 2,098,000,
  // above the limit of 2,097,152. That block is refused whole and nothing of it is queued. The
  // bound of 2200 leaves room to get there.
  for (int i = 0; i < 2200 && !last; ++i) {
    last = p->DispatchData("", utils::Any(), utils::Any(block), utils::Any());
    if (!last) accepted += 1000;
  }
  EXPECT_EQ(accepted, 2097000);
  EXPECT_EQ(p->Queued(), 2097000);
  ASSERT_TRUE(last);
  EXPECT_EQ(last.Msg(), "超过最大允许写入大小[2097152], 写入失败!");
  // A payload that is not bytes is passed over without an error, even with the list full.
  EXPECT_FALSE(p->DispatchData("", utils::Any(), utils::Any(std::string("not bytes")), utils::Any()));
  // what waited while the caster was unreachable is dropped at the connect; later input goes out
  ScriptedPeer caster("ICY 200 OK\r\n\r\n");
  // Only the address is given; password and mount point remain, as the "SOURCE pw /FULL" head
  // shows.
  conf = wrapper::NewSVFromBuf(R"({"addr":")" + caster.Addr() + R"("})");
  ASSERT_FALSE(p->ReloadConf(*conf.value));
  ASSERT_TRUE(WaitFor([&] { return p->AuthState() == 1; }));
  EXPECT_EQ(p->Queued(), 0);
  ASSERT_FALSE(p->DispatchData("", utils::Any(), utils::Any(utils::Bytes{'N', 'E', 'W'}), utils::Any()));
  // The wait is for the length and the comparison for the whole content, so any leftover byte of
  // the old queue would be seen.
  ASSERT_TRUE(WaitFor([&] { return caster.Got().size() >= p->Header().size() + 3; }));
  EXPECT_EQ(caster.Got(), "SOURCE pw /FULL\r\nUser-Agent:NTRIP TRLNK\r\n\r\nNEW");
  (void)p->Close();
  // After Close a delivery is refused with an error rather than queued.
  EXPECT_TRUE(p->DispatchData("", utils::Any(), utils::Any(block), utils::Any()));
}

TEST(NtripStreamPlugins, TcpClientSendsItsSentenceAndForwardsBytes) {
  EnsureControlApi();
  struct Case {
    std::string name, nmea;
    bool sentence;
  } cases[] = {{"gga", kGGA, true}, {"text", "KEEPALIVE", false}};
  // This caster serves only as a data source: what is dispatched under its topic TIN reaches the
  // plug-in through its "input" setting.
  auto src = MakeCaster("ns_tcpsrc", "");
  ASSERT_TRUE(src);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer("");
    testsupport::TempDir dir;
    std::string out = dir.str() + "/tcp.bin", id = "ns_tcp_" + c.name, wr = "ns_tcpwr_" + c.name;
    ASSERT_EQ(Apply(R"({"id":")" + wr + R"(","type":"sys.raw.file","conf":{"write-cache-size":1,"filename":")" + out + R"("}})"), "");
    auto p = std::make_shared<gnssv2::PlgNetTcpClt>();
    p->SetPlugID(id);
    p->NmeaInterval = utils::kSecond;  // the time wheel's shortest period
    auto conf = wrapper::NewSVFromBuf(R"({"remoteaddr":")" + peer.Addr() + R"(","nmea":")" + c.nmea +
                                      R"(","output":")" + wr + R"(","input":{"id":"ns_tcpsrc","topic":"TIN"}})");
    ASSERT_TRUE(conf.ok());
    const auto started = Clock::now();
    ASSERT_FALSE(p->ReloadConf(*conf.value));
    ASSERT_TRUE(WaitFor([&] { return p->Connected(); }));
    // the same address again does not reconnect
    ASSERT_FALSE(p->ReloadConf(*conf.value));
    // A sent GGA is one byte shorter than kGGA, as the time loses ".00" and a line end is added.
    // Three lines therefore fall 3 bytes short, and the wait ends only when a fourth begins to
    // arrive.
    ASSERT_TRUE(WaitFor([&] { return peer.Got().size() >= 3 * c.nmea.size(); }, std::chrono::seconds(6)));
    std::string got = peer.Got();
    if (c.sentence) {
      size_t n = 0;
      std::vector<std::string> times;
      // Walks complete lines only; a sentence still arriving at the end of got is left out.
      for (size_t pos = 0, e; (e = got.find("\r\n", pos)) != std::string::npos; pos = e + 2, ++n) {
        std::string line = got.substr(pos, e - pos);
        ASSERT_TRUE(ChecksumHolds(line)) << line;
        auto f = Fields(line);
        EXPECT_EQ(f[1].size(), 6u);
        EXPECT_LE(SecsFromNowUtc(f[1]), SecsSince(started) + 1);
        EXPECT_EQ(f[2], "3030.1234567");
        times.push_back(f[1]);
      }
      EXPECT_GE(n, 3u);
      // a fresh time at each sending (lines come 1 s apart)
      if (times.size() >= 3) EXPECT_NE(times.front(), times.back());
    } else {
      EXPECT_EQ(got.substr(0, 3 * c.nmea.size()), c.nmea + c.nmea + c.nmea) << "text goes out unchanged, no line end";
    }
    // the input's bytes go to the peer as they are
    std::string up = "UPSTREAM-" + c.name;
    (void)src->DispatchData("TIN", utils::Any(), utils::Any(utils::Bytes(up.begin(), up.end())), utils::Any());
    EXPECT_TRUE(WaitFor([&] { return peer.Got().find(up) != std::string::npos; }));
    // The length is given because the text contains a zero byte: three bytes and "payload" make
    // 10. Built from the bare pointer, the string would end after the first byte.
    peer.Send(std::string("\xD3\x00\x02payload", 10));
    auto fileSize = [&] {
      std::ifstream f(out, std::ios::binary | std::ios::ate);
      return f ? int64_t(f.tellg()) : int64_t(-1);
    };
    EXPECT_TRUE(WaitFor([&] { return fileSize() == 10; }));
    EXPECT_EQ(p->ConnectCount(), 1);
    (void)p->Close();
    // The peer may still write after the plug-in has closed; the file has to stay at 10 bytes.
    peer.Send("after");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fileSize(), 10) << "bytes forwarded after release";
    EXPECT_FALSE(p->Connected());
    Release(wr);
  }
  Release("ns_tcpsrc");
}


TEST(NtripStreamPlugins, ClientTimeOutsFirstDataAndConnectStrings) {
  EnsureControlApi();
  // no first reply at all: dropped after the authorisation limit
  {
    ScriptedPeer mute("");
    auto p = std::make_shared<gnssv2::GnssNtripCltPlg>();
    p->SetPlugID("ns_mute");
    // Has to be set before ReloadConf, since the connection starts there.
    p->AuthLimit = utils::kSecond;
    p->PatrolInterval = utils::kMillisecond * 100;
    auto conf = wrapper::NewSVFromBuf(R"({"connstring":")" + mute.Addr() + R"(/MP"})");
    ASSERT_FALSE(p->ReloadConf(*conf.value));
    // The second accept shows both that the mute connection was dropped and that the client tried
    // again.
    ASSERT_TRUE(WaitFor([&] { return mute.Accepts() >= 2; }, std::chrono::seconds(5)));
    EXPECT_NE(p->LastDisReason().find("超时未收到认证数据"), std::string::npos) << p->LastDisReason();
    (void)p->Close();
  }
  // the data in the read of the first reply: output unless filtered
  for (int filter : {0, 1}) {
    SCOPED_TRACE(filter);
    ScriptedPeer peer("ICY 200 OK\r\n\r\nFIRSTDATA");
    testsupport::TempDir dir;
    std::string out = dir.str() + "/first.bin", wr = "ns_firstwr" + std::to_string(filter);
    ASSERT_EQ(Apply(R"({"id":")" + wr + R"(","type":"sys.raw.file","conf":{"write-cache-size":1,"filename":")" + out +
                    R"("}})"),
              "");
    auto p = std::make_shared<gnssv2::GnssNtripCltPlg>();
    p->SetPlugID("ns_first");
    auto conf = wrapper::NewSVFromBuf(R"({"connstring":")" + peer.Addr() + R"(/MP","output":")" + wr +
                                      R"(","filterfirstrecvflag":)" + std::to_string(filter) + "}");
    ASSERT_FALSE(p->ReloadConf(*conf.value));
    // MORE is sent only after authorisation. Sent earlier it could land in the same read as the
    // first reply, and the filter would then remove it too.
    ASSERT_TRUE(WaitFor([&] { return p->AuthState() == 1; }));
    peer.Send("MORE");
    auto read = [&] {
      std::ifstream f(out, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(f)), {});
    };
    EXPECT_TRUE(WaitFor([&] { return read().find("MORE") != std::string::npos; }));
    EXPECT_EQ(read(), filter ? "MORE" : "FIRSTDATAMORE");
    EXPECT_NE(p->FirstRecv().find("]ICY 200 OK\r\n\r\n"), std::string::npos);
    (void)p->Close();
    Release(wr);
  }
  // a connection string without "/" clears every part; single keys override its parts
  auto p = std::make_shared<gnssv2::GnssNtripCltPlg>();
  p->SetPlugID("ns_cs");
  auto conf = wrapper::NewSVFromBuf(R"({"connstring":"u:p@127.0.0.1:1/MPX/)" + kGGA + R"("})");
  ASSERT_FALSE(p->ReloadConf(*conf.value));
  // The Config calls return false when the value is already the current one, so each doubles as a
  // check of what the connection string set. Further down, false for an empty text shows that the
  // part was cleared.
  EXPECT_FALSE(p->ConfigReqService(" MPX\t")) << "the mount point is trimmed and unchanged";
  EXPECT_FALSE(p->ConfigNmeaText(kGGA));
  EXPECT_FALSE(p->ConfigUser("u", "p"));
  conf = wrapper::NewSVFromBuf(R"({"connstring":"u:p@127.0.0.1:1","mountpoint":"ONLY"})");
  ASSERT_FALSE(p->ReloadConf(*conf.value));
  EXPECT_FALSE(p->ConfigRemoteAddr(""));
  EXPECT_FALSE(p->ConfigUser("", ""));
  EXPECT_FALSE(p->ConfigNmeaText(""));
  EXPECT_FALSE(p->ConfigReqService("ONLY"));
  (void)p->Close();
}

TEST(NtripStreamPlugins, ClientSendsTheInputGGAAndSavesInputSentences) {
  auto caster = MakeCaster("ns_nmea_src", "");
  ASSERT_TRUE(caster);
  ScriptedPeer peer("ICY 200 OK\r\n\r\n");
  testsupport::TempDir dir;
  // The names between # and $ are filled in by the plug-in: mount point and port for the
  // directory, the hour for the file.
  std::string pattern = dir.str() + "/#cors_mp#_#cors_port#/n$hh$.log";
  auto p = std::make_shared<gnssv2::GnssNtripCltPlg>();
  p->SetPlugID("ns_nmea");
  p->PatrolInterval = utils::kMillisecond * 200;
  auto conf = wrapper::NewSVFromBuf(R"({"connstring":"u:pw@)" + peer.Addr() +
                                    R"(/MPN","nmea-input":{"id":"ns_nmea_src","topic":"NM1"},"nmea-input.savefile":")" +
                                    pattern + R"("})");
  ASSERT_FALSE(p->ReloadConf(*conf.value));
  ASSERT_TRUE(WaitFor([&] { return p->AuthState() == 1; }));
  auto feed = [&](const std::string& s) {
    (void)caster->DispatchData("NM1", utils::Any(), utils::Any(utils::Bytes(s.begin(), s.end())), utils::Any());
  };
  // a wrong checksum is neither kept nor sent
  std::string bad = kGGA.substr(0, kGGA.size() - 2) + "00";
  feed(bad + "\r\n");
  // Three patrol intervals of 200 ms, time enough for a wrongly kept sentence to go out.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(peer.Got().find("$GPGGA"), std::string::npos) << "a GGA without a valid checksum went out";
  // split across two deliveries, with a non-GGA sentence before it
  std::string gsa = "$GPGSA,A,3,01,02,,,,,,,,,,,1.0,0.9,0.5*";
  {
    uint8_t x = 0;
    // gsa ends in '*' here, so the loop stops one character early to leave it out of the sum.
    for (size_t i = 1; i < gsa.size() - 1; ++i) x ^= uint8_t(gsa[i]);
    char h[3];
    std::snprintf(h, sizeof h, "%02X", unsigned(x));
    gsa += h;
  }
  // The GGA is cut after 20 characters, so the plug-in has to join deliveries before it can check
  // a line.
  feed(gsa + "\r\n" + kGGA.substr(0, 20));
  feed(kGGA.substr(20) + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return peer.Got().find(kGGA + "\r\n") != std::string::npos; }))
      << "the input GGA goes out unchanged: " << peer.Got();
  std::string port = peer.Addr().substr(peer.Addr().find(':') + 1);
  // The hour 01 comes from the sentence's own time 010918 and not from the clock, so the name is
  // the same whenever the test runs.
  std::string file = dir.str() + "/MPN_" + port + "/n01.log";
  auto saved = [&] {
    std::ifstream f(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  // written after the sentence is kept for sending: it may come after the peer got it
  EXPECT_TRUE(WaitFor([&] { return saved() == kGGA + "\r\n"; }))
      << file << ": " << saved() << " (the GSA has no time: no file yet; the bad GGA is not saved)";
  (void)p->Close();
  Release("ns_nmea_src");
}

TEST(NtripStreamPlugins, AnalysisReportsLostEpochs) {
  // the sample's second epoch (its frames from byte 333 to 648) left out
  const std::string& rtcm = SampleRtcm();
  ASSERT_GT(rtcm.size(), 649u);
  // Drops 316 bytes, from 333 up to and including 648, and goes on at the frame starting at 649.
  // The size check above keeps the second substr within range.
  std::string gap = rtcm.substr(0, 333) + rtcm.substr(649);
  ScriptedPeer peer("ICY 200 OK\r\n\r\n");
  auto p = std::make_shared<gnssv2::GnssNtripCltPlg>();
  p->SetPlugID("ns_ana");
  auto conf = wrapper::NewSVFromBuf(R"({"connstring":")" + peer.Addr() + R"(/MP","vrs-analyze-flag":1})");
  ASSERT_FALSE(p->ReloadConf(*conf.value));
  ASSERT_TRUE(WaitFor([&] { return p->AuthState() == 1; }));
  peer.Send(gap);
  // Collects the loss reports only, as the plug-in may write other messages to the same list.
  auto lost = [&] {
    std::vector<std::string> out;
    p->Messages().Range([&](const std::vector<std::string>& e) {
      if (!e.empty() && e[0].find("历元丢失个数") != std::string::npos) out.push_back(e[0]);
      return true;
    });
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return !lost().empty(); }));
  // Leaves time for a second report, so the size check proves that the gap is reported once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto l = lost();
  ASSERT_EQ(l.size(), 1u) << l[0];
  EXPECT_NE(l[0].find("历元丢失个数:2,"), std::string::npos) << l[0];
  (void)p->Close();
}

}  // namespace
}  // namespace castertest
