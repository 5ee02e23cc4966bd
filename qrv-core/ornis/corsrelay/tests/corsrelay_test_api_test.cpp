// The broker's test account service: one account line for every request on
// "/api/account/get" of the process router, reached over 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpserv/HttpServeMux.h"
#include "ornis/corsrelay/CorsRelayTestApi.h"
#include "ornis/corsrelay/CorsRelayPlugins.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/StrUtils.h"
#include "ornis/qrv/vrs3/tests/vrs_site_test_support.h"
#include "whttp/tests/http_call_support.h"

namespace {

using vrssitetest::Apply;
using vrssitetest::Release;

const std::string kLine = "1;tuser;704918;127.0.0.1:8001;RTCM33GRCEJpro;itrf2008;湖北;0;1";

std::vector<std::string> Fields(const std::string& s) {
  std::vector<std::string> out;
  utils::RangeStringSplit(s, ";", [&](int, std::string_view p) {
    out.emplace_back(p);
    return true;
  });
  return out;
}

std::string Item(const std::string& id, const std::string& conf) {
  return R"({"id":")" + id + R"(","type":"corsrelay.test.api","conf":)" + conf + "}";
}

std::shared_ptr<qrvcomm::CorsRelayTestApi> Find(const std::string& id) {
  const auto found = plgbase::FindPluginByID(id);  // the pointer below lives in it
  const auto* obj = found.ObjPtr();
  return obj ? std::dynamic_pointer_cast<qrvcomm::CorsRelayTestApi>(*obj) : nullptr;
}

// a router that serves the test program, with the path not yet taken
void FreshPath() {
  (void)vrssitetest::Base();
  qrvcomm::RegisterVrs3Plugins();
  qrvcomm::RegisterCorsRelayPlugins();
  httpserv::UnHandle(qrvcomm::kCorsRelayTestApiPath);
}

whttptest::CallReply Call(const std::string& method, const std::string& body) {
  // the control API asks its credential of every request but GET
  return whttptest::CallUrl(method, vrssitetest::Base() + qrvcomm::kCorsRelayTestApiPath + "?x=1&sessionid=k", body,
                            {{"Authorization", std::string("Bearer ") + vrssitetest::kToken},
                             {"Content-Type", "text/html"}});
}

TEST(CorsRelayTestApi, WithoutARouterTheItemFailsWithTheRouterText) {
  if (httpserv::DefaultHttpHandleMap()) GTEST_SKIP() << "another test of this run made the process router";
  qrvcomm::RegisterVrs3Plugins();
  qrvcomm::RegisterCorsRelayPlugins();
  EXPECT_EQ(Apply(Item("cta_norouter", R"({"account":")" + kLine + R"("})")),
            R"(plug-in "cta_norouter" (type "corsrelay.test.api") refused: )"
            "DefaultHttpHandleMap is nil, Http serivce is shutdown! invoke CheckDefaultHttpServeMux()");
  EXPECT_TRUE(plgbase::FindPluginByID("cta_norouter").IsNone());
  Release("cta_norouter");
}

TEST(CorsRelayTestApi, EveryRequestGetsTheConfiguredLineAsABrokerAccount) {
  FreshPath();
  ASSERT_EQ(Apply(Item("cta_line", R"({"account":")" + kLine + R"("})")), "");
  struct Case {
    const char* what;
    std::string method, body;
  } cases[] = {
      {"get", "POST", "114.1,30.5-x;1;u1;114.100000,30.500000;0;"},
      {"release", "POST", "114.1,30.5-x;0;tuser;[DONE]超时断线;"},
      {"report", "POST", "k1;2;tuser\r\nk2;2;tuser\r\n"},
      {"plain GET", "GET", ""},
      {"PUT with noise", "PUT", std::string("\x01\x02;;;", 5)},
  };
  for (const auto& c : cases) {
    auto r = Call(c.method, c.body);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body, kLine) << c.what;
  }
  // what a broker makes of it: nine fields, provider 1, no proxy, algorithm on
  auto f = Fields(Call("POST", "k;1;u;1.000000,2.000000;0;").body);
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[4], "RTCM33GRCEJpro");
  EXPECT_EQ(f[7], "0");
  EXPECT_EQ(f[8], "1");
  Release("cta_line");
}

TEST(CorsRelayTestApi, TheFirstHandlerStaysAndFollowsItsOwnReloadsAndOutlivesClose) {
  FreshPath();
  ASSERT_EQ(Apply(Item("cta_first", R"({"account":")" + kLine + R"("})")), "");
  // a second instance does not take the path over
  ASSERT_EQ(Apply(Item("cta_second", R"({"account":"2;other;x;h:1;m;wgs84;r;0;0"})")), "");
  EXPECT_EQ(Call("POST", "k;1;u;0,0;0;").body, kLine);
  // a reload of the first changes what the path answers
  const std::string changed = "3;u3;p3;127.0.0.1:2101;MP;itrf2014;区;1;0;3,13";
  ASSERT_EQ(Apply(Item("cta_first", R"({"account":")" + changed + R"("})")), "");
  EXPECT_EQ(Call("GET", "").body, changed);
  // closed: the path still answers
  Release("cta_first");
  EXPECT_EQ(Call("GET", "").body, changed);
  Release("cta_second");
}

TEST(CorsRelayTestApi, WithoutTheSettingTheLineHasNoCredential) {
  FreshPath();
  ASSERT_EQ(Apply(Item("cta_default", "{}")), "");
  auto api = Find("cta_default");
  ASSERT_TRUE(api);
  const std::string line = Call("GET", "").body;
  EXPECT_EQ(line, api->AccountLine());
  EXPECT_EQ(line, qrvcomm::kCorsRelayTestApiDefaultLine);
  auto f = Fields(line);
  ASSERT_EQ(f.size(), 9u) << line;  // no ";" at the end, no line end
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[1], "");
  EXPECT_EQ(f[2], "");
  EXPECT_TRUE(f[3].ends_with(":8001")) << f[3];
  EXPECT_EQ(f[4], "RTCM33GRCEJpro");
  EXPECT_EQ(f[5], "itrf2008");
  EXPECT_EQ(f[6], "湖北");
  EXPECT_EQ(f[7], "0");
  EXPECT_EQ(f[8], "1");
  // an item without configuration changes nothing
  EXPECT_FALSE(api->ReloadConf(wrapper::SuperValue::None()));
  EXPECT_EQ(api->AccountLine(), line);
  Release("cta_default");
}

TEST(CorsRelayTestApi, StatusPages) {
  FreshPath();
  ASSERT_EQ(Apply(Item("cta_pages", R"({"account":")" + kLine + R"("})")), "");
  auto st = vrssitetest::Get("/plug/cta_pages/status?type=99");
  EXPECT_EQ(st.status, 200);
  EXPECT_NE(st.body.find("now"), std::string::npos);
  EXPECT_EQ(st.body.find("704918"), std::string::npos);
  for (const char* t : {"1", "98"}) {
    auto r = vrssitetest::Get(std::string("/plug/cta_pages/status?type=") + t);
    EXPECT_EQ(r.body, "") << t;
  }
  for (const char* q : {"", "?type=0", "?type=2", "?type=x"}) {
    auto r = vrssitetest::Get(std::string("/plug/cta_pages/status") + q);
    size_t at = 0;
    for (const char* link : {R"(<div><a href="status?type=99">status</a></div>)",
                             R"(<div><a href="status?type=98&n=100&searchval=">msglist</a></div>)",
                             R"(<div><a href="status?type=1&searchval=">sessionlist</a></div>)",
                             R"(<div><a href="status?type=2&searchval=">gridlist</a></div>)"}) {
      at = r.body.find(link, at);
      ASSERT_NE(at, std::string::npos) << q << " " << link << "\n" << r.body;
    }
  }
  Release("cta_pages");
}

}  // namespace
