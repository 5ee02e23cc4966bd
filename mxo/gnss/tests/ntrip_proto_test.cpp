#include "gnss/NtripProto.h"

#include <gtest/gtest.h>

#include <regex>

#include "utils/Bits.h"

using namespace gnss;

namespace {

std::string B64(const std::string& s) { return utils::Base64Encode(utils::AsBytes(s)); }

TEST(NtripConnString, Server) {
  struct Case {
    std::string text;
    bool ok;
    std::string pass, addr, mp;
    int secs;
  } cases[] = {
      {"ntripsvr://pw@10.0.0.1:2101/MP1", true, "pw", "10.0.0.1:2101", "MP1", -1},
      {"pw@host:2101/MP1/ 30 \r\n", true, "pw", "host:2101", "MP1", 30},
      {"ntripsvr://pw@host:2101/MP1/abc", true, "pw", "host:2101", "MP1", -1},
      {"ntripsvr://host:2101/MP1", false, "", "", "", 0},
      {"ntripsvr://pw@host:2101", false, "", "", "", 0},
  };
  for (const auto& c : cases) {
    auto r = ParseNtripSvrConnectString(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->Pass, c.pass);
    EXPECT_EQ(r->Addr, c.addr);
    EXPECT_EQ(r->MountPoint, c.mp);
    EXPECT_EQ(r->TimeOutSecs, c.secs);
    EXPECT_EQ(r->MaskedString().find(c.pass + "@"), std::string::npos) << r->MaskedString();
  }
}

TEST(NtripConnString, Client) {
  struct Case {
    std::string text;
    std::string user, pass, addr, mp, nmea, conf;
  } cases[] = {
      {"ntripclt://u1:p@ss:w@rd@127.0.0.1:2101/MP/$GPGGA,1*00", "u1", "p@ss:w@rd", "127.0.0.1:2101", "MP",
       "$GPGGA,1*00", ""},
      {"host:2101/MP", "", "", "host:2101", "MP", "", ""},
      {"ntripclt://bob@host:2101/MP", "bob", "", "host:2101", "MP", "", ""},
      {"u:p@h:1/MP//a%3Db+c/d", "u", "p", "h:1", "MP", "", "a=b c/d"},
      {"u:p@h:1/MP/x/%zz", "u", "p", "h:1", "MP", "x", ""},
      {"ntripclt://u:p@h:1", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    NtripClientConnectString r;
    r.User = "stale";
    ParseNtripClientConnectString(c.text, r);
    EXPECT_EQ(r.User, c.user) << c.text;
    EXPECT_EQ(r.Pass, c.pass) << c.text;
    EXPECT_EQ(r.Addr, c.addr) << c.text;
    EXPECT_EQ(r.MountPoint, c.mp) << c.text;
    EXPECT_EQ(r.NMEA, c.nmea) << c.text;
    EXPECT_EQ(r.Conf, c.conf) << c.text;
    if (!c.pass.empty()) {
      EXPECT_EQ(r.MaskedString().find(c.pass), std::string::npos);
    }
  }
  NtripClientConnectString r;
  ParseNtripClientConnectString("u1:secret@h:1/MP", r);
  EXPECT_EQ(r.MaskedString(), "u1:***@h:1/MP");
}

TEST(NtripConnString, MaskHeadAuth) {
  std::string head = "GET /MP HTTP/1.0\r\nUser-Agent:NTRIP x\r\nauthorization:Basic " + B64("u:pw") +
                     "\r\nAccept: */*\r\n\r\n";
  std::string m = MaskNtripHeadAuth(head);
  EXPECT_EQ(m.find(B64("u:pw")), std::string::npos);
  EXPECT_EQ(m, "GET /MP HTTP/1.0\r\nUser-Agent:NTRIP x\r\nauthorization: Basic ***\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(MaskNtripHeadAuth("GET / HTTP/1.0\r\n\r\n"), "GET / HTTP/1.0\r\n\r\n");
}

// The caster's masking: same length, only the credentials become asterisks,
// also for a head cut off inside its credential.
TEST(NtripConnString, MaskCredentialsKeepsLength) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"SOURCE pw1 /MP\r\nSource-Agent: NTRIP x\r\n\r\n", "SOURCE *** /MP\r\nSource-Agent: NTRIP x\r\n\r\n"},
      {"SOURCE secret", "SOURCE ******"},
      {"source pw /MP\r\n", "source ** /MP\r\n"},
      {"SOURCE  pw /MP\r\n", "SOURCE *** /MP\r\n"},
      {"SOURCE pass word /MP\r\n", "SOURCE ********* /MP\r\n"},
      {"GET /MP HTTP/1.0\r\nAuthorization: Basic dTpw\r\nAccept: */*\r\n\r\n",
       "GET /MP HTTP/1.0\r\nAuthorization: **********\r\nAccept: */*\r\n\r\n"},
      {"GET /MP HTTP/1.0\r\nauthorization:Basic dTpw", "GET /MP HTTP/1.0\r\nauthorization:**********"},
      {"GET /MP HTTP/1.0\nProxy-Authorization: Basic eA==\n\n", "GET /MP HTTP/1.0\nProxy-Authorization: **********\n\n"},
      {"GET /source HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n", "GET /source HTTP/1.0\r\nUser-Agent: NTRIP x\r\n\r\n"},
      {"GET /MP HTTP/1.0\r\nX: Authorization: y\r\n", "GET /MP HTTP/1.0\r\nX: Authorization: y\r\n"},
      {"", ""},
  };
  for (auto& c : cases) {
    std::string m = MaskNtripCredentials(c.in);
    EXPECT_EQ(m, c.out) << c.in;
    EXPECT_EQ(m.size(), c.in.size());
  }
}

struct Fed {
  NtripRequest r{512};
  std::vector<int> results;
  int Feed(const std::string& s) {
    int last = 0;
    for (char c : s) {
      last = r.InputBuffer(uint8_t(c));
      results.push_back(last);
    }
    return last;
  }
};

TEST(NtripRequestParse, ClientHeadByteByByte) {
  std::string head = "GET /RTCM32 HTTP/1.0\r\nUser-Agent: NTRIP tester\r\nAuthorization: Basic " + B64("u1:p:w") +
                     "\r\n\r\n";
  Fed f;
  EXPECT_EQ(f.Feed(head), 1);
  for (size_t i = 0; i + 1 < f.results.size(); ++i) ASSERT_EQ(f.results[i], 0) << i;
  EXPECT_EQ(f.r.headsize, int(head.size()));
  EXPECT_EQ(f.r.DecodeHeader(), 2);
  EXPECT_EQ(f.r.GetRequestType(), 2);
  EXPECT_EQ(f.r.MountPoint, "RTCM32");
  EXPECT_EQ(f.r.Headers["user-agent"], "NTRIP tester");
  auto [u, p, e] = f.r.DecodeNtripClientAuthInfo();
  EXPECT_EQ(u, "u1");
  EXPECT_EQ(p, "p:w");
  EXPECT_FALSE(e);
  EXPECT_EQ(f.r.GetHeaderString(), head);
  f.r.CleanUp();
  EXPECT_TRUE(f.r.Headers.empty());
  EXPECT_EQ(f.r.decodestate, 0);
}

TEST(NtripRequestParse, NmeaAfterHead) {
  std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
  Fed f;
  std::string head = "GET /MP HTTP/1.0\r\nUser-Agent: NTRIP x\r\n";
  EXPECT_EQ(f.Feed(head), 0);
  EXPECT_EQ(f.r.InputBuffer('$'), 1);  // the head ends at the sentence
  EXPECT_EQ(f.r.headsize, int(head.size()));
  EXPECT_EQ(f.Feed(gga.substr(1, gga.size() - 2)), 0);
  EXPECT_TRUE(f.r.NeedMore());
  EXPECT_EQ(f.r.InputBuffer(uint8_t(gga.back())), 2);
  EXPECT_FALSE(f.r.NeedMore());
  EXPECT_EQ(f.r.GetBodyString(), gga);
  EXPECT_EQ(f.r.DecodeHeader(), 2);
  EXPECT_EQ(f.r.MountPoint, "MP");
  // the next sentence overwrites the previous one behind the head
  std::string gga2 = "\r\n$GNGGA,1,2,3*11";
  EXPECT_EQ(f.Feed(gga2), 2);
  EXPECT_EQ(f.r.GetBodyString(), "$GNGGA,1,2,3*11");
  EXPECT_EQ(f.r.GetSize(), int(head.size()) + int(gga2.size()));
}

TEST(NtripRequestParse, ServerAndRefusals) {
  Fed s;
  EXPECT_EQ(s.Feed("SOURCE secret /BASE1\r\nSource-Agent: NTRIP x\r\n\r\n"), 1);
  EXPECT_EQ(s.r.DecodeHeader(), 1);
  EXPECT_EQ(s.r.AuthStr, "secret");
  EXPECT_EQ(s.r.MountPoint, "BASE1");
  EXPECT_EQ(s.r.Type, 1);

  struct Case {
    std::string text;
    int last;
  } cases[] = {
      {"POST /x HTTP/1.0", -1},
      {"get /x HTTP/1.0\r\n\r\n", 1},  // the six-byte test ignores case
      {"HELLO!", -1},
  };
  for (const auto& c : cases) {
    Fed f;
    int last = 0;
    for (char ch : c.text) {
      last = f.r.InputBuffer(uint8_t(ch));
      if (last == -1) break;
    }
    EXPECT_EQ(last, c.last) << c.text;
  }
  // lower-case "get" passes the byte test but no head decoding
  Fed lc;
  lc.Feed("get /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(lc.r.DecodeHeader(), 0);
  // a full buffer refuses
  NtripRequest small(16);
  int last = 0;
  for (char ch : std::string("GET /abcdefghijklmnopqrstuvwxyz")) last = small.InputBuffer(uint8_t(ch));
  EXPECT_EQ(last, -1);
  EXPECT_EQ(small.GetSize(), 16);
  // a request line without a mount point decodes to nothing
  Fed nomp;
  nomp.Feed("GET\r\nUser-Agent: x\r\n\r\n");
  EXPECT_EQ(nomp.r.DecodeHeader(), 0);
}

TEST(NtripHeadParse, HeadsAndExtractors) {
  NtripHeadDecoder d;
  std::string head = "GET /MP HTTP/1.1\r\nUser-Agent: NTRIP client-1\r\nAuthorization: Basic " +
                     B64("alice:pa:ss") + "\r\nX-Forwarded-For: 1.2.3.4\r\n\r\n";
  int done = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    done = d.InputByte(uint8_t(head[i]));
    if (i + 1 < head.size()) {
      ASSERT_EQ(done, 0);
    }
  }
  EXPECT_EQ(done, 1);
  NtripHead h;
  ASSERT_TRUE(h.ParseText(d.Buf.String()));
  EXPECT_EQ(h.Method, "GET");
  EXPECT_EQ(h.GetRequestType(), 2);
  EXPECT_EQ(h.Mp, "MP");
  EXPECT_EQ(h.ExtractUserAgent(), "client-1");
  auto [u, p, e] = h.ExtractBasicAuth();
  EXPECT_EQ(u, "alice");
  EXPECT_EQ(p, "pa:ss");
  EXPECT_FALSE(e);
  EXPECT_EQ(h.ExtractXForwaredFor(), "1.2.3.4");
  EXPECT_EQ(h.ExtractXForwaredForEx("5.6.7.8:9"), "1.2.3.4,5.6.7.8:9");

  struct Case {
    std::string text;
    bool ok;
    int type;
    std::string mp, srcAuth;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", true, 2, "", ""},
      {"SOURCE pw /BASE\r\n\r\n", true, 1, "BASE", "pw"},
      {"SOURCE /BASE\r\n\r\n", true, 1, "BASE", ""},
      {"SOURCE a b c\r\n\r\n", false, 0, "", ""},
      {"GET\r\n\r\n", false, 0, "", ""},
      {"get /MP HTTP/1.0\r\n\r\n", false, 0, "", ""},
      {"POST /MP HTTP/1.0\r\n\r\n", false, 0, "", ""},
      {"GET //MP HTTP/1.0\r\n\r\n", true, 2, "/MP", ""},
      // a target with a blank in it names no one mount point (it was read as the empty one)
      {"GET  /MP HTTP/1.0\r\n\r\n", false, 0, "", ""},
      {"GET /a b HTTP/1.0\r\n\r\n", false, 0, "", ""},
  };
  for (const auto& c : cases) {
    NtripHead x;
    EXPECT_EQ(x.ParseText(c.text), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(x.GetRequestType(), c.type);
    EXPECT_EQ(x.Mp, c.mp);
    EXPECT_EQ(x.SourceAuthStr, c.srcAuth);
  }
}

TEST(NtripHeadParse, AuthorizationForms) {
  struct Case {
    std::string line;
    std::string user, pass;
    bool err;
  } cases[] = {
      {"Authorization: Basic " + B64("u:p"), "u", "p", false},
      {"Authorization: " + B64("u:p"), "u", "p", false},  // not "Basic ": decoded whole
      {"Authorization: Basic " + utils::Base64Encode(utils::AsBytes("ab:c"), false), "ab", "c", false},
      {"Authorization: Basic " + B64("nocolon"), "nocolon", "", false},
      {"Authorization: *?*", "", "", true},  // nothing decodes: the error comes back
      // header names and the scheme are case-insensitive
      {"authorization: Basic " + B64("u:p"), "u", "p", false},
      {"AUTHORIZATION: basic " + B64("u2:p2"), "u2", "p2", false},
      {"Authorization: BASIC " + B64("u3:p3"), "u3", "p3", false},
      // the value is base64 and nothing else: text after it is no part of the credential
      {"Authorization: Basic " + B64("u:p") + "!!junk", "", "", true},
      {"Authorization: Basic " + B64("u:p") + " x", "", "", true},
      {"Authorization: Basic " + B64("u:p") + "=", "", "", true},
      // two credentials have no one meaning, whichever is right
      {"Authorization: Basic " + B64("u:p") + "\r\nAuthorization: Basic " + B64("u:q"), "", "", true},
      {"authorization: Basic " + B64("u:q") + "\r\nAuthorization: Basic " + B64("u:p"), "", "", true},
  };
  for (const auto& c : cases) {
    NtripHead h;
    ASSERT_TRUE(h.ParseText("GET /MP HTTP/1.0\r\n" + c.line + "\r\n\r\n"));
    auto [u, p, e] = h.ExtractBasicAuth();
    EXPECT_EQ(u, c.user) << c.line;
    EXPECT_EQ(p, c.pass) << c.line;
    EXPECT_EQ(bool(e), c.err) << c.line;
  }
  NtripHead h;
  ASSERT_TRUE(h.ParseText("GET /MP HTTP/1.0\r\nuser-agent:NTRIP  a b \r\n\r\n"));
  EXPECT_EQ(h.ExtractUserAgent(), "a b");
  EXPECT_EQ(h.ExtractXForwaredForEx("9.9.9.9:1"), "9.9.9.9:1");
}

TEST(NtripReplies, SourceTableAndUnauthorized) {
  std::string t = BuildSourceTableTextWithDate("STR;MP;x\r\n", "caster/1");
  std::regex re(
      "SOURCETABLE 200 OK\r\nServer: caster/1\r\nDate: \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \r\n"
      "Content-Type: text/plain; charset=UTF-8\r\nContent-Length: 24\r\nConnection: close\r\n\r\n"
      "STR;MP;x\r\nENDSOURCETABLE");
  EXPECT_TRUE(std::regex_match(t, re)) << t;
  std::string e = BuildSourceTableTextWithDate("", "s");
  // the body counted whole, "ENDSOURCETABLE" included
  EXPECT_NE(e.find("Content-Length: 14\r\n"), std::string::npos);
  EXPECT_EQ(e.substr(e.size() - 18), "\r\n\r\nENDSOURCETABLE");
  std::string u = BuildUnauthorized("s");
  EXPECT_TRUE(std::regex_match(u, std::regex("HTTP/1.0 401 Unauthorized\r\nServer: s\r\n"
                                             "WWW-Authenticate: Basic realm=\"NTRIP\"\r\nDate: [0-9/: ]+ \r\n"
                                             "Content-Type: text/plain; charset=UTF-8\r\nConnection: close\r\n\r\n")))
      << u;
  // the realm names the mount point, without what would end its quotes or line
  EXPECT_EQ(BuildUnauthorized("", "/M\"1\r\n")
                .rfind("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/M1\"\r\n", 0),
            0u);
}

}  // namespace
