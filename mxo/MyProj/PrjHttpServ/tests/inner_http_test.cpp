/*
 * Tests the InnerHttp route registry and its helpers without a socket. Call builds a POST request,
 * hands it to the process-wide handler map and returns what a RecordingWriter captured, so the
 * text tells whether a path is registered. InnerHttp objects share that map, so the tests use
 * separate paths. The remaining tests cover how an HttpResult becomes a reply and how secrets are
 * masked in text.
 */
#include <gtest/gtest.h>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "httpserv/HttpServeMux.h"
#include "whttp/tests/RecordingWriter.h"

namespace prjhttpserv {
namespace {

using whttp::testing::MakeRequest;
using whttp::testing::RecordingWriter;

SuperValue Conf(const char* json) { return *wrapper::NewSVFromBuf(json).value; }

std::string Call(const std::string& target, const std::string& body = "", const char* auth = nullptr,
                 RecordingWriter* out = nullptr) {
  RecordingWriter w;
  whttp::Request r = MakeRequest("POST", target);
  r.Body = body;
  if (auth) r.Hdr.Set("Authorization", auth);
  httpserv::DefaultHttpHandleMap()->rootHttpHandleMap(w, r);
  if (out) *out = w;
  // A 404 is reduced to the text "404", so a missing route and a handler's body can be compared
  // the same way. A caller that needs headers passes out.
  return w.status == 404 ? "404" : w.body;
}

class InnerHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { httpserv::CheckDefaultHttpServeMux(); }
  void Register(InnerHttp& ih) {
    // A failed ASSERT leaves this helper but not the calling test. The handler echoes x, or 0 if x
    // was not sent.
    ASSERT_FALSE(ih.CheckRegisterJSONApi("get", [](HttpRec& rec) { rec.ResponseJSONValues("x", rec.QryAsInt("x", 0)); }));
  }
};

TEST_F(InnerHttpTest, PrefixMovesThePaths) {
  InnerHttp ih;
  ih.ReloadConf(Conf(R"({"api-prefix":"/vrs/api"})"));
  EXPECT_EQ(ih.GetApiPrefix(), "/vrs/api/");
  Register(ih);
  EXPECT_EQ(Call("/vrs/api/get", R"({"x":5})"), "{\"x\":5}");

  ih.ReloadConf(Conf(R"({"api-prefix":"/b/"})"));
  // The new prefix drops the old route at once, before anything is registered under it.
  EXPECT_EQ(Call("/vrs/api/get"), "404");
  Register(ih);
  EXPECT_EQ(Call("/b/get?x=2"), "{\"x\":2}");

  ih.ReloadConf(Conf(R"({"api-prefix":""})"));  // switched off
  // With an empty prefix the registration reports no error, yet adds no route.
  Register(ih);
  EXPECT_EQ(Call("/b/get"), "404");
  ih.ReloadConf(Conf(R"({"api-prefix":"/b/"})"));  // same prefix: stays off
  Register(ih);
  EXPECT_EQ(Call("/b/get"), "404");
  // A prefix other than the remembered /b/ turns registration on again.
  ih.ReloadConf(Conf(R"({"api-prefix":"/c/"})"));
  Register(ih);
  EXPECT_EQ(Call("/c/get"), "{\"x\":0}");
  ih.Release();
  EXPECT_EQ(Call("/c/get"), "404");
}

TEST_F(InnerHttpTest, SameKeySamePathRegistersOnce) {
  InnerHttp ih;
  int n = 0;
  // The counter shows how often the handler really ran: a request that ends in 404 leaves it
  // alone, so /abs/two answers 2.
  auto h = whttp::MakeHandler([&](whttp::ResponseWriter& w, whttp::Request&) { w.Write(std::to_string(++n)); });
  ASSERT_FALSE(ih.CheckRegisterApi("k", "/abs/one", h));
  ASSERT_FALSE(ih.CheckRegisterApi("k", "/abs/one", h));
  EXPECT_EQ(Call("/abs/one"), "1");
  // A known key with a new path moves the route, so the old path is gone.
  ASSERT_FALSE(ih.CheckRegisterApi("k", "/abs/two", h));
  EXPECT_EQ(Call("/abs/one"), "404");
  EXPECT_EQ(Call("/abs/two"), "2");
}

TEST_F(InnerHttpTest, TraceMasksCredentialsAndKeepsTheNewest1024) {
  InnerHttp ih;
  ih.ReloadConf(Conf(R"({"api-prefix":"/t/","trace-debug":"1"})"));
  Register(ih);
  // Secrets sit in the query, in a nested body key with a capital letter, in a top-level body key
  // and in the Authorization header. The trace has to hide all of them and still show the plain
  // fields.
  Call("/t/get?x=1&password=hunter2", R"({"x":1,"user":{"Password":"p4ss","name":"n"},"token":"tk"})", "Basic dXNlcjpwYXNz");
  auto lst = ih.Tracelst();
  ASSERT_EQ(lst->Count(), 1);
  std::string t = lst->PeekFirst().second[0];
  for (const char* want : {"请求参数", "url:/t/get?x=1&password=****", "Method:POST", "Authorization:[****]",
                           "\"name\":\"n\"", "响应(", "Content-Type:[application/json]", "{\"x\":1}"})
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
  for (const char* secret : {"hunter2", "p4ss", "dXNlcjpwYXNz", "\"tk\""}) EXPECT_EQ(t.find(secret), std::string::npos) << secret;

  // With the call above this makes 1026 traced requests, two more than the list holds.
  for (int i = 0; i < 1025; ++i) Call("/t/get");
  EXPECT_EQ(lst->Count(), 1024);
  ih.ReloadConf(Conf(R"({})"));  // no trace-debug: off
  EXPECT_EQ(ih.TraceFlag(), 0);
}

TEST_F(InnerHttpTest, CrossOriginSwitch) {
  InnerHttp ih;
  // The Chinese word for yes counts as on.
  ih.ReloadConf(Conf(R"({"api-prefix":"/co/","http-allow-cross-access":"是"})"));
  Register(ih);
  RecordingWriter w;
  Call("/co/get", "", nullptr, &w);
  EXPECT_EQ(w.h.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(w.h.Get("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, DELETE");
  ih.ReloadConf(Conf(R"({"api-prefix":"/co/"})"));  // key absent: unchanged
  EXPECT_TRUE(ih.AllowCrossAccess());
  ih.ReloadConf(Conf(R"({"http-allow-cross-access":"no"})"));
  // Call overwrites w as a whole, so no header of the earlier exchange is left in it.
  Call("/co/get", "", nullptr, &w);
  EXPECT_FALSE(w.h.Has("Access-Control-Allow-Origin"));
}

TEST(PlgHttpRecTest, ResultConvention) {
  // An error gives code -1 with its errcode and a msg whose non-ASCII characters are escaped; a
  // value alone is written as it is; a result with neither writes nothing.
  struct C { HttpResult res; const char* body; } cases[] = {
      {HttpResult{SuperValue::None(), 503, utils::NewError("失败")}, "{\"code\":-1,\"errcode\":503,\"msg\":\"\\u5931\\u8D25\"}"},
      {HttpResult{Conf(R"({"a":1})"), 0, {}}, "{\"a\":1}"},
      {HttpResult{}, ""}};
  for (const auto& c : cases) {
    RecordingWriter w;
    whttp::Request r = MakeRequest("GET", "/plug/x/status");
    auto rec = NewPlgHttpRec(&w, &r);
    WriteHttpResult(*rec, c.res);
    EXPECT_EQ(w.body, c.body);
    rec->Close();
    EXPECT_FALSE(rec->Resp.HasNode());
  }
}

TEST(Masking, KeysAndBodies) {
  // Case does not matter, and a secret word inside a longer name such as api_token is enough.
  for (const char* k : {"password", "PassWd", "pwd", "api_token", "client_secret"}) EXPECT_TRUE(IsSecretKey(k)) << k;
  for (const char* k : {"user", "name", "mount"}) EXPECT_FALSE(IsSecretKey(k)) << k;
  EXPECT_EQ(MaskBody("user=a&password=b"), "user=a&password=****");
  EXPECT_EQ(MaskBody("[{\"pwd\":\"x\"}]"), "[{\"pwd\":\"****\"}]");
  // Text that is neither a form nor JSON comes back unchanged.
  EXPECT_EQ(MaskBody("plain text"), "plain text");
}

}  // namespace
}  // namespace prjhttpserv
