/*
 * Runs request readers, replies and page builders against a RecordingWriter and checks the
 * captured body and headers. Most HttpRec tests go through Fixture, which prepares and decodes the
 * request before the test body starts. Page tests look for text in the generated HTML or parse the
 * embedded literals back into JSON; no browser script is run. The trusted proxy list outlives a
 * single record, so the test that changes it empties it again at the end.
 */
#include <gtest/gtest.h>

#include "MyProj/PrjHttpUtils/HttpRec.h"
#include "MyProj/PrjHttpUtils/TablePages.h"
#include "whttp/tests/RecordingWriter.h"

namespace prjhttp {
namespace {

using whttp::testing::MakeRequest;
using whttp::testing::RecordingWriter;

// rec holds pointers to w and r, so both are declared before it and outlive it; a copied Fixture
// would still point into the first one. Body and content type must be set before CheckDecodeBody,
// which reads them.
struct Fixture {
  Fixture(const std::string& target, const std::string& body = "") : r(MakeRequest("POST", target)), rec(&w, &r) {
    r.Body = body;
    r.Hdr.Set("Content-Type", "application/json");
    rec.Initial();
    rec.CheckDecodeBody();
  }
  RecordingWriter w;
  whttp::Request r;
  HttpRec rec;
};

TEST(HttpRecReaders, PrecedenceTable) {
  // Several names appear in both the URL and the body with different values, so each result shows
  // which source won. In the URL, + stands for the space between date and time, and b is the
  // percent-encoded UTF-8 of 是, which must read as true.
  Fixture f("/x?i=7&big=99999999999&h=0x1F&s=url&e=url&b=%E6%98%AF&fl=2.5&t=2024-03-05+07:08:09&c=08:30",
            R"({"i":1,"big":5,"s":"body","e":"","n":{"v":3},"fl2":"1.25","b2":"no"})");
  HttpRec& r = f.rec;
  EXPECT_EQ(r.QryAsInt("i", -1), 7);         // integers: URL first
  EXPECT_EQ(r.QryAsInt("big", -1), -1);      // beyond 32 bits: the default, body not consulted
  EXPECT_EQ(r.QryAsInt("n.v", -1), 3);       // dotted path into the body
  EXPECT_EQ(r.QryAsInt64("h", 0), 31);
  EXPECT_EQ(r.QryAsInt64("big", 0), 99999999999LL);
  EXPECT_EQ(r.QryAsString("s", "d"), "body");  // texts: body first
  EXPECT_EQ(r.QryAsString("e", "d"), "");      // an empty body text wins over the URL
  EXPECT_EQ(r.QryAsString("zz", "d"), "d");
  EXPECT_TRUE(r.QryAsBool("b", false));
  EXPECT_FALSE(r.QryAsBool("b2", true));
  EXPECT_TRUE(r.QryAsBool("absent", true));
  EXPECT_DOUBLE_EQ(r.QryAsFloat64("fl", 0), 2.5);
  EXPECT_DOUBLE_EQ(r.QryAsFloat64("fl2", 0), 1.25);
  utils::Time def = utils::Time::Unix(1, 0, utils::Location::UTC());
  EXPECT_EQ(utils::DateTimeString2(r.QryAsDateTime("t", def)), "2024-03-05 07:08:09");
  EXPECT_EQ(r.QryAsDateTime("t", def).Loc().kind(), utils::Location::Kind::UTC);
  // A time without a date gives year 0, not the default's date.
  utils::Civil c = r.QryAsDateTime("c", def).Fields();
  EXPECT_EQ(c.hour, 8);
  EXPECT_EQ(c.minute, 30);
  EXPECT_EQ(c.year, 0);

  // Removing changes the decoded body, so these two calls come after the other checks on s.
  EXPECT_EQ(r.QryAsStringEx("s", "d", true), "body");
  EXPECT_EQ(r.QryAsStringEx("s", "d", true), "url");  // removed from the body: the URL now
}

TEST(HttpRecReaders, BodyDecoding) {
  // A body that does not parse leaves Req an empty object, while BodyBuf keeps the raw text.
  Fixture bad("/x", "{not json");
  EXPECT_TRUE(bad.rec.Req.IsObject());
  EXPECT_EQ(bad.rec.Req.Count(), 0);
  EXPECT_EQ(bad.rec.BodyBuf, "{not json");
  Fixture arr("/x", "[1,2]");
  EXPECT_TRUE(arr.rec.Req.IsArray());
  // Built by hand because Fixture would set the JSON content type. Decoding needs no writer, so
  // null is passed.
  whttp::Request r = MakeRequest("POST", "/x");
  r.Body = "{\"a\":1}";
  r.Hdr.Set("Content-Type", "application/octet-stream");
  HttpRec rec(nullptr, &r);
  rec.CheckDecodeBody();
  EXPECT_TRUE(rec.Req.IsObject());
  EXPECT_EQ(rec.Req.Count(), 0);  // not decoded for that type
}

TEST(HttpRecReplies, OneReplyAndHooks) {
  Fixture f("/x");
  int after = 0;
  std::string seenBody;
  f.rec.AfterResponse = [&] { ++after; };
  f.rec.AddAfterResponseListener([&](const whttp::Header&, std::string_view b) { seenBody = std::string(b); });
  f.rec.SetValues("a", 1);
  // Only the first of these three calls may write; the repeat and the late error must neither add
  // bytes nor run the hooks again.
  f.rec.ResponseAsJSON();
  f.rec.ResponseAsJSON();
  f.rec.ResponseCodeAndMsg(-1, "late");
  EXPECT_EQ(f.w.body, "{\"a\":1}");
  EXPECT_EQ(f.w.h.Get("Content-Type"), "application/json");
  EXPECT_EQ(after, 1);
  EXPECT_EQ(seenBody, f.w.body);

  Fixture g("/x");
  g.rec.ResponseCodeAndMsg(-1, "a \"quoted\"\nline\u00e9");
  // Compared after parsing, so the test checks that quote, newline and non-ASCII text survive
  // without fixing how they are escaped.
  auto parsed = wrapper::NewSVFromBuf(g.w.body);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value->AsInt("code", 0), -1);
  EXPECT_EQ(parsed.value->StringByName("msg", ""), "a \"quoted\"\nline\u00e9");

  Fixture h("/x");
  // A hook that returns false stops the reply and also uses it up: the later ResponseBuf writes
  // nothing either.
  h.rec.OnBeforeResponseFunc = [](HttpRec&) { return false; };
  h.rec.ResponseAsJSON();
  h.rec.ResponseBuf("later");
  EXPECT_TRUE(h.w.body.empty());

  Fixture t("/x");
  bool hooked = false;
  t.rec.OnResponseFunc = [&](const whttp::Header&, std::string_view) { hooked = true; };
  // A single value skips OnResponseFunc but still gets the JSON content type.
  t.rec.ResponseJSONValues("[1,2]");
  EXPECT_EQ(t.w.body, "[1,2]");
  EXPECT_EQ(t.w.h.Get("Content-Type"), "application/json");
  EXPECT_FALSE(hooked);

  Fixture s("/x");
  // WriteText may be repeated until a real reply is made: a and b go out, ResponseBuf adds c and
  // ends the reply, and d is dropped.
  s.rec.WriteText("a");
  s.rec.WriteText("b");
  s.rec.ResponseBuf("c");
  s.rec.WriteText("d");
  EXPECT_EQ(s.w.body, "abc");

  HttpRec none;
  none.Initial();
  none.ResponseCodeAndMsg(0, "x");
  EXPECT_EQ(none.RespFlag.load(), 0);  // no writer: the reply stays unclaimed
}

TEST(HttpRecReplies, MessageListPage) {
  utils::SyncCycleList<utils::AnyList> lst;
  for (int i = 1; i <= 5; ++i) lst.Push(utils::AnyList{utils::Any("msg" + std::to_string(i))});
  // The newest entry has no values, so it must be skipped without using up the limit: n=2 still
  // gives msg5 and msg4.
  lst.Push(utils::AnyList{});
  // n=-1 gives one line because the limit is tested after a line is added: 1 >= -1 stops the walk.
  // Zero switches that test off, and n=abc must list all five, as the default of 100 allows.
  struct C { const char* q; const char* want; } cases[] = {
      {"/s?n=abc", "msg5\nmsg4\nmsg3\nmsg2\nmsg1\n"}, {"/s?n=0", "msg5\nmsg4\nmsg3\nmsg2\nmsg1\n"},
      {"/s?n=-1", "msg5\n"}, {"/s?n=2", "msg5\nmsg4\n"}, {"/s?searchval=3", "msg3\n"}};
  for (const auto& c : cases) {
    Fixture f(c.q);
    f.rec.ResponseSyncListNEx(lst);
    EXPECT_EQ(f.w.body, c.want) << c.q;
    EXPECT_EQ(whttp::DetectContentType(f.w.body), "text/plain; charset=utf-8");
  }
  // Runs last because it empties the shared list. Clearing happens before the page is written, so
  // the page is empty too.
  Fixture clean("/s?clean=1&n=5");
  clean.rec.ResponseSyncListNEx(lst);
  EXPECT_EQ(clean.w.body, "");
  EXPECT_EQ(lst.Count(), 0);
}

// The cases cover no trusted proxy, a match by address, by network and by IPv6, a peer just
// outside the network, missing headers and an entry that is not an address. A forwarded result is
// the trimmed first entry; if that is blank, X-Real-Ip is used. Otherwise the connection's address
// is returned with its port.
TEST(ClientAddr, ForwardedHeadersOnlyFromTrustedProxies) {
  struct C {
    std::vector<std::string> trusted;
    const char* remote;
    const char* xff;
    const char* real;
    const char* want;
  } cases[] = {
      {{}, "192.0.2.10:5555", "203.0.113.9", "", "192.0.2.10:5555"},
      {{"192.0.2.10"}, "192.0.2.10:5555", " 203.0.113.9 , 10.0.0.1", "", "203.0.113.9"},
      {{"192.0.2.0/24"}, "192.0.2.10:5555", " , 10.0.0.1", " 198.51.100.7 ", "198.51.100.7"},
      {{"192.0.2.0/24"}, "192.0.3.10:5555", "203.0.113.9", "", "192.0.3.10:5555"},
      {{"::1"}, "[::1]:80", "203.0.113.9", "", "203.0.113.9"},
      {{"192.0.2.10"}, "192.0.2.10:5555", "", "", "192.0.2.10:5555"},
      {{"not an address"}, "192.0.2.10:5555", "203.0.113.9", "", "192.0.2.10:5555"}};
  for (const auto& c : cases) {
    SetTrustedProxies(c.trusted);
    whttp::Request r = MakeRequest("GET", "/");
    r.RemoteAddr = c.remote;
    // An empty string in the table means the header is not sent at all.
    if (*c.xff) r.Hdr.Set("X-Forwarded-For", c.xff);
    if (*c.real) r.Hdr.Set("X-Real-Ip", c.real);
    EXPECT_EQ(GetHttpClientAddr(r), c.want) << c.remote << " " << c.xff;
  }
  SetTrustedProxies({});
}

TEST(TablePagesTest, ScriptBreakingTextsStayInsideTheLiteral) {
  std::string nasty = "</script><script>alert(1)</script>\"'\\\n&\xE2\x80\xA8";
  std::string esc = JSStringEscape(nasty);
  for (char c : std::string("<>\"'\n&")) EXPECT_EQ(esc.find(c), std::string::npos) << c;
  auto back = wrapper::NewSVFromBuf("\"" + esc + "\"");  // the escapes are valid JSON string escapes too
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value->String(), nasty);

  RecordingWriter w;
  JSON2TableRec(&w, R"({"online":"在线数"})", R"({"online":"</script>"})");
  size_t scripts = 0;
  for (size_t p = w.body.find("</script>"); p != std::string::npos; p = w.body.find("</script>", p + 1)) ++scripts;
  // One element holds the data and one the code; an unescaped value from the record would make it
  // three.
  EXPECT_EQ(scripts, 2u);  // only the template's own
  EXPECT_EQ(whttp::DetectContentType(w.body), "text/html; charset=utf-8");
  EXPECT_FALSE(w.h.Has("Content-Type"));
}

TEST(TablePagesTest, ColumnRulesAndShortTitles) {
  auto cols = wrapper::NewSVFromBuf(R"([{"id":"a","width":"150px"},{"id":"b"}])");
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ(ColumnRules(*cols.value), "td.title-a{max-width:150px;min-width:150px;}\ntd.title-b{}\n");
  RecordingWriter w;
  JSON2TableEx(&w, R"({"a":"A"})", "[]", *cols.value);
  EXPECT_NE(w.body.find("var titleText = \"\";"), std::string::npos);  // 9 bytes: no titles
  // The column rules are written even when the title text is dropped.
  EXPECT_NE(w.body.find("td.title-a{max-width:150px"), std::string::npos);
  RecordingWriter w2;
  JSON2Table(&w2, R"({"b":"B"})", R"([{"a":1,"b":2}])");
  // JSON2Table keeps a 9-byte title that JSON2TableEx would drop.
  EXPECT_NE(w2.body.find("var titleText = \"{\\u0022b\\u0022:\\u0022B\\u0022}\";"), std::string::npos);
  EXPECT_EQ(w2.body.find("$css$"), std::string::npos);
}

}  // namespace
}  // namespace prjhttp

namespace prjhttp {
namespace {

class FakeNetInfo : public INetInfo {
 public:
  // Reports just two statistics, so run-secs is expected at index 2, right after them.
  void GetInfoCb(const std::function<void(const std::string&, const utils::Any&)>& cb) const override {
    cb("online", utils::Any(int64_t(2)));
    cb("recvinfo", utils::Any("1.00 KB "));
  }
};

TEST(NetInfoPage, TitlesDataAndExtraRows) {
  RecordingWriter w;
  ResponseNetInfoEx(&w, FakeNetInfo(), [](SuperValue title, SuperValue data) {
    title.SetKeyString("svr_cnt", "服务端数");
    data.SetKeyInt("svr_cnt", 7);
  });
  auto lit = [&](const char* var) {
    size_t a = w.body.find(std::string("var ") + var + " = \"");
    a = w.body.find('"', a) + 1;
    size_t b = w.body.find("\";", a);
    auto s = wrapper::NewSVFromBuf("\"" + w.body.substr(a, b - a) + "\"");
    return *wrapper::NewSVFromBuf(s.value->String()).value;
  };
  SuperValue data = lit("recText"), title = lit("titleText");
  EXPECT_EQ(data.KeyNameByIndex(0), "online");
  EXPECT_EQ(data.AsInt("online", 0), 2);
  EXPECT_EQ(data.KeyNameByIndex(2), "run-secs");
  EXPECT_EQ(data.AsInt("svr_cnt", 0), 7);
  EXPECT_EQ(title.StringByName("online", ""), "在线数");
  EXPECT_EQ(title.StringByName("run-secs", ""), "持续运行时间");
  EXPECT_EQ(title.StringByName("svr_cnt", ""), "服务端数");
  EXPECT_EQ(title.KeyNameByIndex(0), "online");
}

}  // namespace
}  // namespace prjhttp
