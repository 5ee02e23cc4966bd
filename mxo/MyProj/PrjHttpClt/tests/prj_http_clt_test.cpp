#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "MyProj/PrjHttpClt/PrjHttpClt.h"
#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "whttp/HttpClient.h"

namespace prjhttpclt {
namespace {

// One peer answering by path: /<status>/<body kind>.
void answer(whttp::ResponseWriter& w, whttp::Request& r) {
  const std::string& p = r.URL.Path;
  auto reply = [&](int status, const std::string& body) {
    w.Hdr().Set("Content-Type", "application/json");
    w.Hdr().Set("X-Peer", "yes");
    w.WriteHeader(status);
    w.Write(body);
  };
  if (p == "/msg") return reply(200, R"({"code":-1,"msg":"用户不存在"})");
  if (p == "/nomsg") return reply(200, R"({"code":-1})");
  if (p == "/textcode") return reply(200, R"({"code":"-1","msg":"as text"})");
  if (p == "/result") return reply(200, R"({"result":1})");
  if (p == "/empty") return reply(200, "");
  if (p == "/notjson") return reply(200, "<html>");
  if (p == "/503") return reply(503, R"({"code":0})");
  if (p == "/404") return reply(404, "gone");
  if (p == "/500") return reply(500, R"({"code":0,"x":"body500"})");
  if (p == "/204") {
    w.WriteHeader(204);
    return;
  }
  if (p == "/ctrl") return reply(200, std::string("{\"code\":0,\"name\":\"a\x01" "b\"}"));
  if (p == "/echo") return reply(200, "{\"method\":\"" + r.Method + "\",\"ct\":\"" + r.Hdr.Get("Content-Type") +
                                          "\",\"body\":" + (r.Body.empty() ? std::string("null") : r.Body) + "}");
  if (p == "/redirect") {
    whttp::Redirect(w, "/result", 302);
    return;
  }
  reply(200, "{}");
}

class HttpCalls : public ::testing::Test {
 protected:
  testpeer::LocalPeer peer{answer};
};

TEST_F(HttpCalls, PostJsonExRepliesTable) {
  struct Case {
    const char* path;
    const char* err;  // "" for success
    bool value;
  } cases[] = {
      {"/msg", "用户不存在", true},
      {"/nomsg", "提取不到错误信息:{\"code\":-1}", true},
      {"/textcode", "as text", true},
      {"/result", "", true},
      {"/empty", "响应数据为空", false},
      {"/503", "503 Service Unavailable", false},
      {"/500", "", true},  // judged by "code" alone
  };
  for (const auto& c : cases) {
    auto [v, err] = PostJsonEx(peer.Url(c.path), R"({"user":"u1"})");
    EXPECT_EQ(err.Msg(), c.err) << c.path;
    EXPECT_EQ(v.HasNode(), c.value) << c.path;
  }
  auto [v, err] = PostJsonEx(peer.Url("/notjson"), "{}");
  EXPECT_EQ(err.Msg().rfind("解析响应数据:<html>, 出现异常:", 0), 0u) << err.Msg();
}

TEST_F(HttpCalls, PostJsonExSendsJsonBody) {
  auto [v, err] = PostJsonEx(peer.Url("/echo"), R"({"a":1})");
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(v.StringByName("method", ""), "POST");
  EXPECT_EQ(v.StringByName("ct", ""), "application/json");
  EXPECT_EQ(v.IntByPath("body.a", 0), 1);
}

TEST_F(HttpCalls, PostJsonEx2IgnoresCode) {
  auto [v, err] = PostJsonEx2(peer.Url("/msg"), "{}");
  EXPECT_FALSE(err) << err.Msg();
  EXPECT_EQ(v.AsInt64("code", 0), -1);
  EXPECT_EQ(PostJsonEx2(peer.Url("/503"), "{}").second.Msg(), "503 Service Unavailable");
}

TEST_F(HttpCalls, GetUrlAsJSONCleansControlCharacters) {
  auto [v, err] = GetUrlAsJSON(peer.Url("/ctrl"));
  ASSERT_FALSE(err) << err.Msg();
  EXPECT_EQ(v.StringByName("name", ""), "a b");
  auto [v2, err2] = GetUrlAsJSON(peer.Url("/msg"));
  EXPECT_EQ(err2.Msg(), "用户不存在");
  EXPECT_TRUE(v2.HasNode());
  EXPECT_EQ(GetUrlAsJSON(peer.Url("/404")).second.Msg(), "404 Not Found");
  auto [v3, err3] = GetUrlAsJSON(peer.Url("/redirect"));
  EXPECT_FALSE(err3);
  EXPECT_EQ(v3.AsInt64("result", 0), 1);
}

TEST_F(HttpCalls, StatusRulesOfThePlainCalls) {
  EXPECT_EQ(GetUrl(peer.Url("/500")).first, R"({"code":0,"x":"body500"})");
  EXPECT_FALSE(GetUrl(peer.Url("/500")).second);
  EXPECT_EQ(GetUrl(peer.Url("/404")).second.Msg(), "404 Not Found");
  EXPECT_EQ(PostRawBuf(peer.Url("/204"), "x", "text/plain").second.Msg(), "204 No Content");
  EXPECT_EQ(PostRawBuf(peer.Url("/result"), "x", "text/plain").first, R"({"result":1})");
  // the two plain calls give the body whatever the status
  EXPECT_EQ(whttp::HttpGet(peer.Url("/404")).first, "gone");
  auto [body, err] = whttp::DefaultHttpPostString(peer.Url("/echo"), "text/x-test", "{\"k\":2}");
  ASSERT_FALSE(err);
  EXPECT_NE(body.find("text/x-test"), std::string::npos);
}

TEST_F(HttpCalls, TransportFailureIsAnError) {
  std::string dead;
  {
    testpeer::LocalPeer gone{answer};
    dead = gone.Url("/result");
  }
  auto [v, err] = PostJsonEx(dead, "{}");
  EXPECT_TRUE(err);
  EXPECT_FALSE(v.HasNode());
  // only http and https are spoken
  EXPECT_TRUE(whttp::HttpGet("file:///etc/passwd").second);
}

TEST_F(HttpCalls, ForwardCarriesStatusHeadersAndBody) {
  testpeer::LocalPeer front{[&](whttp::ResponseWriter& w, whttp::Request& r) {
    if (auto e = DoHttpForward(peer.Url("/404"), w, r)) whttp::Error(w, e.Msg(), 502);
  }};
  whttp::ClientRequest rq;
  rq.Url = front.Url("/any");
  whttp::ClientReply rp;
  ASSERT_FALSE(whttp::ClientDo(whttp::ClientKind::Shared, rq, rp));
  EXPECT_EQ(rp.Status, 404);
  EXPECT_EQ(rp.Body, "gone");
  EXPECT_EQ(rp.Hdr.Get("X-Peer"), "yes");
}

}  // namespace
}  // namespace prjhttpclt
