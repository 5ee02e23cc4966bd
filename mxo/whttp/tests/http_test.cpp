/*
 * Checks the HTTP helpers on fixed inputs, the listening and closing of Server on loopback
 * sockets, the redirect of TopRouter, and a client call made while the process exits. The helper
 * and router tests need no socket, as the router writes into a RecordingWriter. An utils::Error
 * tests true when it holds an error, so ASSERT_FALSE on Listen means that listening worked.
 */
#include <gtest/gtest.h>

#include <thread>

#include "exit_race.h"
#include "whttp/Http.h"
#include "whttp/HttpClient.h"
#include "whttp/tests/RecordingWriter.h"

namespace whttp {
namespace {

TEST(HttpBasics, CleanPathTable) {
  // A missing leading slash is added, and ".." at the root has nothing to drop. "/a/b/.." gives
  // "/a" without a trailing slash, while "/a/./b/" keeps the one it came with.
  struct C { const char* in; const char* out; } cases[] = {
      {"", "/"}, {"/", "/"}, {"a/b", "/a/b"}, {"/a//b", "/a/b"}, {"/a/./b/", "/a/b/"}, {"/a/../b", "/b"},
      {"/../../etc/passwd", "/etc/passwd"}, {"/a/b/..", "/a"}, {"//", "/"}, {"/a/..", "/"}, {"/plug/status", "/plug/status"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(HttpBasics, QueryAndTargetDecoding) {
  auto q = ParseQuery("a=1&b=x+y&a=2&c=%E6%98%AF&bad=%zz&&empty=");
  EXPECT_EQ(QueryFirst(q, "a").first, "1");
  EXPECT_EQ(QueryFirst(q, "b").first, "x y");
  EXPECT_EQ(QueryFirst(q, "c").first, "是");
  // A pair with a bad escape is left out altogether, whereas "empty=" counts as present with an
  // empty value.
  EXPECT_FALSE(QueryFirst(q, "bad").second);
  EXPECT_TRUE(QueryFirst(q, "empty").second);

  Url u;
  ASSERT_TRUE(ParseRequestTarget("/a%20b/%2e%2e/c?x=1", u));
  // The escaped dots are decoded but not resolved: cleaning the path is a separate step, done by
  // CleanPath.
  EXPECT_EQ(u.Path, "/a b/../c");
  EXPECT_EQ(u.RawQuery, "x=1");
  ASSERT_TRUE(ParseRequestTarget("http://host:8/p?q", u));
  // An absolute target gives only its path here, without host and port.
  EXPECT_EQ(u.Path, "/p");
  EXPECT_FALSE(ParseRequestTarget("/bad%zz", u));
}

TEST(HttpBasics, ContentDetection) {
  // A tag counts only when a space or ">" follows its name, so "<divx" is plain text. JSON has no
  // signature of its own and is plain text too, while control bytes such as 0x01 make the data
  // binary.
  struct C { std::string in; const char* type; } cases[] = {
      {"\n\n<!DOCTYPE html PUBLIC", "text/html; charset=utf-8"},
      {"<div>x</div>", "text/html; charset=utf-8"},
      {"<divx", "text/plain; charset=utf-8"},
      {"{\"code\":0}", "text/plain; charset=utf-8"},
      {"line one\nline two\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {std::string("\x89PNG\x0D\x0A\x1A\x0A", 8), "image/png"},
      {std::string("ab\x01\x02", 4), "application/octet-stream"},
      {"<?xml version", "text/xml; charset=utf-8"}};
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.in), c.type) << c.in;
}

TEST(HttpBasics, HttpDatesInAllThreeForms) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The same second in each form: the two-digit year 94 must be read as 1994, and the third form
  // pads the day with a space.
  for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    int64_t t = 0;
    ASSERT_TRUE(ParseHttpDate(s, t)) << s;
    EXPECT_EQ(t, 784111777) << s;
  }
  int64_t t = 0;
  EXPECT_FALSE(ParseHttpDate("yesterday", t));
}

TEST(HttpBasics, HeaderNamesIgnoreCase) {
  Header h;
  h.Add("content-type", "a");
  h.Add("X-Real-IP", "b");
  h.Add("x-real-ip", "c");
  EXPECT_EQ(h.Get("Content-Type"), "a");
  EXPECT_EQ(h.Values("X-Real-Ip").size(), 2u);
  // Set replaces both values added above under differing spellings, leaving one.
  h.Set("X-REAL-IP", "d");
  EXPECT_EQ(h.Values("x-real-ip"), std::vector<std::string>{"d"});
  EXPECT_EQ(h.Fields()[0].first, "Content-Type");
}

TEST(HttpServerListen, AddressInUseIsReturnedWithoutServing) {
  Server a;
  // Port 0 lets the system choose a free port; BoundAddr then tells b which one is taken.
  a.Addr = "127.0.0.1:0";
  ASSERT_FALSE(a.Listen("tcp4"));
  Server b;
  b.Addr = a.BoundAddr();
  // Must return the listen error at once; if the address were accepted, this call would block in
  // Serve.
  utils::Error e = b.ListenAndServe("tcp4");
  ASSERT_TRUE(e);
  EXPECT_NE(e.Msg().find("listen tcp4"), std::string::npos);
  Server c;
  c.Addr = "[::1]:0";
  EXPECT_TRUE(c.Listen("tcp4"));  // IPv4 only
  Server d;
  d.Addr = "127.0.0.1";
  // An address without a port is refused.
  EXPECT_TRUE(d.Listen("tcp4"));
}

// Ports up to 65535 are taken as written; 65536 is refused, not wrapped to
// 0 (which would bind any free port).
TEST(HttpServerListen, PortLimit) {
  Server top;
  top.Addr = "127.0.0.1:65535";
  const utils::Error e = top.Listen("tcp4");  // the port may be in use, but it is a port
  if (e) EXPECT_EQ(e.Msg().find("invalid port"), std::string::npos) << e.Msg();
  Server over;
  over.Addr = "127.0.0.1:65536";
  EXPECT_EQ(over.Listen("tcp4").Msg(), "listen tcp4 127.0.0.1:65536: invalid port \"65536\" (0 to 65535, decimal digits only)");
  EXPECT_EQ(over.BoundAddr(), "");
}

TEST(HttpServerListen, CloseEndsServeWithServerClosed) {
  Server s;
  s.Addr = "127.0.0.1:0";
  ASSERT_FALSE(s.Listen("tcp4"));
  utils::Error got;
  std::thread t([&] { got = s.Serve(); });
  // Gives the thread time to enter Serve, so that Close meets a running accept loop. The result is
  // read only after the join, which orders it after the write.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.Close();
  t.join();
  EXPECT_EQ(got.Msg(), kServerClosed);
}

TEST(TopRouterTest, UncleanPathRedirectKeepsQuery) {
  TopRouter tr;
  bool called = false;
  tr.Handle("/", MakeHandler([&](ResponseWriter&, Request&) { called = true; }));
  testing::RecordingWriter w;
  // "/a/../b//c" loses "a" to the ".." and has its double slash collapsed, giving "/b/c"; the
  // query is put back unchanged.
  Request r = testing::MakeRequest("GET", "/a/../b//c?x=1");
  tr.ServeHTTP(w, r);
  EXPECT_EQ(w.status, 301);
  EXPECT_EQ(w.h.Get("Location"), "/b/c?x=1");
  EXPECT_FALSE(called);
  // The pattern is mounted already, so a second handler is refused.
  EXPECT_FALSE(tr.Handle("/", MakeHandler([](ResponseWriter&, Request&) {})));
}

// A process's first call may be made by a worker that is still ending while
// the process exits, after the TLS library was torn down.
TEST(HttpClientExit, AFirstCallOnAWorkerEndingAtExitLeavesNothing) {
  // The statement runs in a child process that must end with code 0. The call's own result is
  // ignored; what counts is that the Default client's per-thread handle is torn down with the
  // worker without upsetting the exit.
  EXPECT_EXIT(testsupport::ExitWhileAWorkerEnds([] {
                ClientRequest req;
                req.Url = "http://127.0.0.1:1/";
                ClientReply out;
                (void)ClientDo(ClientKind::Default, req, out);
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace whttp
