#include <gtest/gtest.h>

#include <stdexcept>

#include "httpserv/HttpServeMux.h"
#include "whttp/tests/RecordingWriter.h"
#include "test_services.h"

namespace httpserv {
namespace {

using whttp::testing::MakeRequest;
using whttp::testing::RecordingWriter;

whttp::HandlerPtr Named(const std::string& name) {
  return whttp::MakeHandler([name](ResponseWriter& w, Request&) { w.Write(name); });
}

std::string Dispatch(const HttpServeMux& m, const std::string& path) {
  RecordingWriter w;
  Request r = MakeRequest("GET", path);
  m.rootHttpHandleMap(w, r);
  return w.status == 404 ? "404:" + w.body : w.body;
}

TEST(ServeMux, ExactBeatsPrefixAndLongestPrefixWins) {
  auto m = std::make_shared<HttpServeMux>();
  ASSERT_TRUE(m->RegisterHandler("/plug/", Named("plug")));
  ASSERT_TRUE(m->RegisterHandler("/plug/status", Named("status")));
  ASSERT_TRUE(m->RegisterHandler("/sys/cmd", Named("cmd")));
  ASSERT_TRUE(m->RegisterHandler("/a/", Named("a")));
  ASSERT_TRUE(m->RegisterHandler("/a/b/", Named("ab")));
  struct C { const char* path; const char* want; } cases[] = {
      {"/plug/status", "status"}, {"/plug/status/x", "plug"}, {"/plug/xyz", "plug"},
      {"/plu", "404:404 page not found\n"}, {"/sys/cmd", "cmd"}, {"/sys/cmd/x", "404:404 page not found\n"},
      {"/a/b/c", "ab"}, {"/a/c", "a"}, {"/A/b/c", "404:404 page not found\n"}};
  for (const auto& c : cases) EXPECT_EQ(Dispatch(*m, c.path), c.want) << c.path;

  m->UnRegisterHandleFunc("/a/b/");
  EXPECT_EQ(Dispatch(*m, "/a/b/c"), "a");
  m->UnRegisterHandleFunc("/never/");  // ignored
  EXPECT_EQ(m->PrefixPatterns(), (std::vector<std::string>{"/plug/", "/a/"}));
}

TEST(ServeMux, EqualLengthsKeepRegistrationOrderAndFirstHandlerStays) {
  auto m = std::make_shared<HttpServeMux>();
  m->RegisterHandler("/xx/", Named("1"));
  m->RegisterHandler("/b/", Named("2"));
  m->RegisterHandler("/yy/", Named("3"));
  m->RegisterHandler("/long/", Named("4"));
  EXPECT_EQ(m->PrefixPatterns(), (std::vector<std::string>{"/long/", "/xx/", "/yy/", "/b/"}));
  EXPECT_FALSE(m->RegisterHandler("/xx/", Named("other")));
  EXPECT_EQ(Dispatch(*m, "/xx/1"), "1");
}

TEST(ServeMux, EntryHookAndFailingHandler) {
  testsupport::TempCwd cwd;  // failures are dumped into log/ of the working folder
  auto m = std::make_shared<HttpServeMux>();
  m->RegisterHandler("/boom", whttp::MakeHandler([](ResponseWriter& w, Request&) {
    w.Write("partial");
    throw std::runtime_error("handler failed");
  }));
  m->RegisterHandler("/ok", Named("ok"));
  EXPECT_EQ(Dispatch(*m, "/boom"), "partial");  // caught; whatever was written stays
  EXPECT_EQ(Dispatch(*m, "/ok"), "ok");

  int seen = 0;
  m->SetOnHttpRequestEntry([&](ResponseWriter& w, Request& r) {
    ++seen;
    if (r.URL.Path == "/ok") return true;
    w.Write("hook");
    return false;
  });
  EXPECT_EQ(Dispatch(*m, "/ok"), "ok");
  EXPECT_EQ(Dispatch(*m, "/nothing"), "hook");  // no handler and no 404
  EXPECT_EQ(seen, 2);
}

TEST(ServeMux, PrefixedMuxCutsItsPrefix) {
  auto [m, err] = NewHttpServeMux("/api/");
  ASSERT_FALSE(err);
  EXPECT_EQ(m->PrefixPattern(), "/api");
  EXPECT_FALSE(m->IsRootPattern());
  std::string seenPath;
  m->RegisterHandler("/x", whttp::MakeHandler([&](ResponseWriter&, Request& r) { seenPath = r.URL.Path; }));
  RecordingWriter w;
  Request r = MakeRequest("GET", "/api/x");
  whttp::DefaultTopRouter().ServeHTTP(w, r);
  EXPECT_EQ(seenPath, "/x");
  EXPECT_TRUE(NewHttpServeMux("/api").second);  // the mount is taken
}

TEST(ServeMux, DefaultMuxIsMadeOnceAtTheRoot) {
  auto m1 = CheckDefaultHttpServeMux();
  auto m2 = CheckDefaultHttpServeMux();
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1, m2);
  EXPECT_TRUE(m1->IsRootPattern());
  EXPECT_TRUE(NewHttpServeMux("").second);   // "" and "/" are both the root mount
  EXPECT_TRUE(NewHttpServeMux("/").second);
  EXPECT_FALSE(HttpHandle("/t", Named("t")));
  EXPECT_EQ(Dispatch(*m1, "/t"), "t");
  UnHandle("/t");
  EXPECT_EQ(Dispatch(*m1, "/t"), "404:404 page not found\n");
}

TEST(ServeMux, StripPrefixRefusesOtherPaths) {
  std::string seen;
  auto h = StripPrefix("/files/", whttp::MakeHandler([&](ResponseWriter&, Request& r) { seen = r.URL.Path; }));
  RecordingWriter w1, w2;
  Request r1 = MakeRequest("GET", "/files/a/b.txt"), r2 = MakeRequest("GET", "/other");
  (*h)(w1, r1);
  (*h)(w2, r2);
  EXPECT_EQ(seen, "a/b.txt");
  EXPECT_EQ(w2.status, 404);
}

}  // namespace
}  // namespace httpserv
