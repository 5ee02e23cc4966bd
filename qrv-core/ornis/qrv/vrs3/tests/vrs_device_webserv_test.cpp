// The device web service: uploads on "/jo/vol/upload" through the process
// router and "@GELOC" location records, each forwarded as one report.
#include <gtest/gtest.h>

#include <mutex>

#include "ornis/qrv/vrs3/QrvDeviceWebserv.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/ObjFactory.h"
#include "utils/StrUtils.h"
#include "vrs_site_test_support.h"
#include "whttp/tests/http_call_support.h"

namespace {

using vrssitetest::Apply;
using vrssitetest::Release;

std::pair<std::shared_ptr<qrvcomm::QrvDeviceWebserv>, std::shared_ptr<vrssitetest::Recorder>> Make(
    const std::string& id) {
  auto rec = vrssitetest::MakeRecorder(id + "_out");
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"qrv.device.webserv","conf":{"trace-debug":1,"output":{"id":")" + id +
                  R"(_out","templ":"{\"site\":\"s1\"}"}}})"),
            "");
  return {std::dynamic_pointer_cast<qrvcomm::QrvDeviceWebserv>(*plgbase::FindPluginByID(id).ObjPtr()),
          rec};
}

std::string Geloc(int fields, const std::string& last = "DEV-9") {
  std::string s = "@GELOC,2021-05-06T07:08:09,30.5,114.3,25.0";
  for (int i = 5; i < fields - 1; ++i) s += ",f" + std::to_string(i);
  if (fields >= 6) s += "," + last;
  return s;
}

TEST(QrvDeviceWebserv, UploadsBecomeReports) {
  auto [dev, out] = Make("dev_up");
  ASSERT_TRUE(dev && out);
  for (const std::string body : {"", "V=12.5;I=0.3"}) {
    const int64_t before = utils::Time::Now().UnixSec();
    auto r = whttptest::CallUrl("POST", vrssitetest::Base() + "/jo/vol/upload", body,
                                {{"Authorization", std::string("Bearer ") + vrssitetest::kToken},
                                 {"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "succ");
    auto last = out->Values().back();
    EXPECT_EQ(last.StringByName("datatype", ""), "/jo/vol/upload");
    EXPECT_EQ(last.StringByName("data", "x"), body);
    EXPECT_EQ(last.StringByName("site", ""), "s1");
    // the time of the upload, however late the reply comes
    EXPECT_GE(last.AsInt64("t", 0), before);
    EXPECT_LE(last.AsInt64("t", 0), utils::Time::Now().UnixSec());
  }
  EXPECT_EQ(out->Values().size(), 2u);
  Release("dev_up");
  // released: the path is gone
  auto gone = whttptest::CallUrl("POST", vrssitetest::Base() + "/jo/vol/upload", "x",
                                 {{"Authorization", std::string("Bearer ") + vrssitetest::kToken}});
  EXPECT_NE(gone.body, "succ");
  Release("dev_up_out");
}

TEST(QrvDeviceWebserv, GelocRecordsNeedTheirMarkAndSeventeenFields) {
  auto [dev, out] = Make("dev_geo");
  ASSERT_TRUE(dev && out);
  struct Case {
    std::string text;
    bool sent;
  } cases[] = {
      {Geloc(16), false},
      {Geloc(17, "DEV-9\r\n"), true},
      {"@GELOCX" + Geloc(17).substr(6), false},
      {"@geloc" + Geloc(17).substr(6), false},
  };
  for (const auto& c : cases) {
    size_t before = out->Values().size();
    dev->OnGelocData(utils::Any(utils::Bytes(c.text.begin(), c.text.end())));
    EXPECT_EQ(out->Values().size(), before + (c.sent ? 1 : 0)) << c.text;
    EXPECT_EQ(dev->GelocLastData(), utils::TrimSpaceCRLF(c.text));
  }
  auto r = out->Values().at(0);
  EXPECT_EQ(r.StringByName("datatype", ""), "geloc");
  EXPECT_EQ(r.StringByName("t0", ""), "2021-05-06 07:08:09");
  EXPECT_EQ(r.StringByName("lat", ""), "30.5");
  EXPECT_EQ(r.StringByName("lng", ""), "114.3");
  EXPECT_EQ(r.StringByName("height", ""), "25.0");
  EXPECT_EQ(r.StringByName("id", ""), "DEV-9\r\n");
  EXPECT_EQ(r.StringByName("data", ""), Geloc(17, "DEV-9\r\n"));
  // a text is not a location record
  dev->OnGelocData(utils::Any(std::string("@GELOC,...")));
  EXPECT_EQ(out->Values().size(), 1u);
  bool logged = false;
  auto page = vrssitetest::Get("/plug/dev_geo/status?type=98&n=100&searchval=");
  logged = page.body.find("非法的geloc数据:@GELOC,...") != std::string::npos;
  EXPECT_TRUE(logged) << page.body;
  auto st = vrssitetest::Get("/plug/dev_geo/status?type=99&json=1");
  EXPECT_EQ(st.json.AsInt64("trace-debug", -1), 1);
  Release("dev_geo");
  Release("dev_geo_out");
}

}  // namespace
