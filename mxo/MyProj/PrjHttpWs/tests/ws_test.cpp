// Websocket client rules that need no peer: origins, URLs, configuration
// changes and the calls that must fail cleanly without a connection.
#include <gtest/gtest.h>

#include "MyProj/PrjHttpWs/WsClient.h"
#include "MyProj/PrjHttpWs/WsHttp.h"
#include "MyProj/PrjHttpWs/WsTexts.h"

namespace prjhttpws {
namespace {

TEST(WsOrigin, DerivedFromUrl) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"ws://127.0.0.1:8080/ws", "http://127.0.0.1:8080"},
      {"wss://caster.example/a/b?x=1", "https://caster.example"},
      {"ws://host", "http://host"},
      {"host:9000/path", "http://host:9000"},  // neither prefix: all of it, "http://"
      {"wsx://h/p", "http://wsx:"},
  };
  for (const auto& c : cases) EXPECT_EQ(WsOriginFromUrl(c.url), c.origin) << c.url;
}

TEST(WsOrigin, HandshakeOriginsThatAreValid) {
  struct Case {
    const char* origin;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080", true},
      {"https://a.example", true},
      {"app+x://h", true},
      {"", false},
      {"null", false},
      {"http://", false},
      {"://h", false},
      {"ht tp://h", false},
      {"http://a b", false},
      {"http:///x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidOrigin(c.origin), c.ok) << c.origin;
}

// The good rows fix the defaults: port 80 for ws and 443 for wss, and "/" as the target when the
// URL has no path, so "?x" becomes "/?x". An IPv6 host loses its brackets.
TEST(WsUrlParse, PartsOfWebsocketUrls) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* target;
  } cases[] = {
      {"ws://127.0.0.1:81/ws?a=1", true, false, "127.0.0.1", "81", "/ws?a=1"},
      {"wss://h.example", true, true, "h.example", "443", "/"},
      {"ws://h?x", true, false, "h", "80", "/?x"},
      {"ws://[::1]:9/p", true, false, "::1", "9", "/p"},
      {"ws://user:pw@h:1/", true, false, "h", "1", "/"},
      {"http://h/", false, false, "", "", ""},
      {"ws://:80/", false, false, "", "", ""},
      {"ws://h:x/", false, false, "", "", ""},
      {"ws://[::1/", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    WsUrl u;
    ASSERT_EQ(ParseWsUrl(c.url, u), c.ok) << c.url;
    // The parts are not checked after a failed parse, so callers can't count on what they hold
    // then.
    if (!c.ok) continue;
    EXPECT_EQ(u.tls, c.tls) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.target, c.target) << c.url;
  }
  // The table has no column for the Host header, so it gets its own parse.
  WsUrl u;
  ASSERT_TRUE(ParseWsUrl("ws://user:pw@h:1/", u));
  EXPECT_EQ(u.hostHeader, "h:1");  // user info never goes on the wire
}

// A null "__msg" counts as no message: the object itself is handed on without "__topic", the null
// still in it. A reply needs both code 0 and "channels"; with code 3 the same frame is kNoTopic.
TEST(WsTopicFrames, WhatAClientMakesOfAFrame) {
  struct Case {
    const char* frame;
    TopicFrame::Kind kind;
    const char* topic;
    const char* value;  // the value's text, or the JSON of the object handed on
  } cases[] = {
      {R"({"__topic":"t","__msg":"hi"})", TopicFrame::kTopic, "t", "hi"},
      {R"({"__topic":"t","__msg":{"a":[1]}})", TopicFrame::kTopic, "t", R"({"a":[1]})"},
      {R"({"__topic":"t","__msg":null,"k":1})", TopicFrame::kTopic, "t", R"({"__msg":null,"k":1})"},
      {R"({"__topic":"t","k":true})", TopicFrame::kTopic, "t", R"({"k":true})"},
      {R"({"code":0,"channels":"a,b","n":2})", TopicFrame::kReply, "", "a,b"},
      {R"({"code":3,"channels":"a"})", TopicFrame::kNoTopic, "", ""},
      {R"({"code":0})", TopicFrame::kNoTopic, "", ""},
      {R"({"__topic":"","x":1})", TopicFrame::kNoTopic, "", ""},
      {R"([1,2])", TopicFrame::kBad, "", ""},
      {R"({"__topic":"t",)", TopicFrame::kBad, "", ""},
      {"", TopicFrame::kBad, "", ""},
  };
  for (const auto& c : cases) {
    TopicFrame f = DecodeTopicFrame(c.frame);
    ASSERT_EQ(f.kind, c.kind) << c.frame;
    EXPECT_EQ(f.topic, c.topic) << c.frame;
    if (c.kind == TopicFrame::kTopic) {
      // The value is either plain text or a JSON value. JSONFromAny yields nothing for plain text,
      // and then the text itself is compared.
      auto sv = JSONFromAny(f.value);
      EXPECT_EQ(sv ? sv->AsJSONBytesEx(false, false) : f.value.Text(), c.value) << c.frame;
    } else if (c.kind == TopicFrame::kReply) {
      EXPECT_EQ(f.text, c.value);
    } else if (c.kind == TopicFrame::kBad) {
      // A bad frame carries an error text; its wording is left open.
      EXPECT_FALSE(f.text.empty()) << c.frame;
    }
  }
}

// ConfigWsReqUrl returns true when the URL or the origin in force changed, and false when the call
// left both as they were.
TEST(WsClientConfig, OnlyChangesDisconnect) {
  auto c = std::make_shared<WsClient>();
  EXPECT_TRUE(c->ConfigWsReqUrl("ws://127.0.0.1:1/ws", ""));
  EXPECT_EQ(c->GetOriginUrl(), "http://127.0.0.1:1");
  // same URL, origin derived again: nothing changes
  EXPECT_FALSE(c->ConfigWsReqUrl("ws://127.0.0.1:1/ws", ""));
  EXPECT_TRUE(c->ConfigWsReqUrl("ws://127.0.0.1:1/ws", "http://other"));
  EXPECT_EQ(c->GetOriginUrl(), "http://other");
  // an empty origin replaces the explicit one by the derived one
  EXPECT_TRUE(c->ConfigWsReqUrl("ws://127.0.0.1:1/ws", ""));
  EXPECT_EQ(c->GetOriginUrl(), "http://127.0.0.1:1");

  auto t = NewWsHttpClt("wss://h.example/x", "");
  EXPECT_EQ(t->GetWsOrgUrl(), "https://h.example");
  // The wrapper's number must be greater than that of the client it holds.
  EXPECT_GT(t->objectDNA, t->ws->objDNA);
}

// Two texts are kept apart: a client that has not connected answers kNotConnectedYet, while a
// connection object without a socket answers kNotConnected.
TEST(WsClientConfig, CallsWithoutConnectionFailCleanly) {
  auto c = std::make_shared<WsClient>();
  utils::Error e = c->SendMsg(kWsText, "x");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Msg(), msgs::kNotConnectedYet);
  // With no link to close, the reason must not be kept, so DisMsg stays empty.
  c->RequestDisconnect("nothing to close");
  EXPECT_EQ(c->DisMsg(), "");
  EXPECT_TRUE(c->WaitFor(utils::kSecond));  // never started: at once

  WsConnEx bare(nullptr);
  EXPECT_EQ(bare.SendWsMessage(kWsText, "x").Msg(), msgs::kNotConnected);
  EXPECT_EQ(SendWsMessage(nullptr, kWsText, "x").Msg(), msgs::kNotConnected);
  EXPECT_FALSE(bare.CheckTimeOut(utils::kSecond));

  auto t = NewWsHttpClt("ws://127.0.0.1:1/ws", "");
  EXPECT_EQ(t->PublishText("a", "hello").Msg(), msgs::kNotConnectedYet);
  EXPECT_FALSE(t->PublishText("a", ""));  // an empty text sends nothing
}

}  // namespace
}  // namespace prjhttpws
