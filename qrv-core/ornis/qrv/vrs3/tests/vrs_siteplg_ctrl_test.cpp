// The site plug-in control between a real site registry and list-taking
// destinations: what the items hold in each frame, the item limit, delivery
// only on change, refreshes that must leave everything untouched, and the
// masked last-list page.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/VrsMpNearestSrc.h"
#include "ornis/qrv/vrs3/QrvVrsSitePlgCtrlPlg.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/ObjFactory.h"
#include "vrs_site_test_support.h"

namespace vrssitetest {
namespace {

using qrvcomm::QrvVrsSitePlgCtrlPlg;
using wrapper::SuperValue;

// takes whole lists and keeps each one
class ListTaker : public plgbase::PlgBase, public wrapper::IReloadList {
 public:
  void ReloadList(SuperValue list) override {
    std::lock_guard lk(mu_);
    lists_.push_back(list.AsJSONBytesEx(false, false));
  }
  std::vector<std::string> Lists() {
    std::lock_guard lk(mu_);
    return lists_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lists_;
};

template <class T>
std::shared_ptr<T> Plugin(const std::string& id) {
  auto any = plgbase::FindPluginByID(id);
  const auto* obj = any.ObjPtr();
  return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

std::shared_ptr<ListTaker> MakeTaker(const std::string& id) {
  static std::once_flag once;
  std::call_once(once, [] { (void)utils::RegisterCreate("test.list.taker", plgbase::CreatePlugin<ListTaker>); });
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"test.list.taker","conf":{}})"), "");
  return Plugin<ListTaker>(id);
}

std::shared_ptr<QrvVrsSitePlgCtrlPlg> MakeCtrl(const std::string& id, const std::string& conf) {
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":"qrv.vrs.siteplg.ctrl","conf":)" + conf + "}"), "");
  return Plugin<QrvVrsSitePlgCtrlPlg>(id);
}

std::vector<SuperValue> Items(const std::string& json) {
  std::vector<SuperValue> out;
  auto r = wrapper::NewSVFromBuf(json);
  if (!r.ok() || !r.value) return out;
  for (int64_t i = 0; i < r.value->Count(); ++i) out.push_back(r.value->ValueByIndex(i));
  return out;
}

std::string XyzText(const qrvcomm::Xyz3& p) { return utils::Sprintf("%.4f,%.4f,%.4f", p[0], p[1], p[2]); }

TEST(QrvVrsSitePlgCtrl, ItemsFollowTheFrameAndTheLimit) {
  auto reg = MakeSite("spc_reg", "{}");
  ASSERT_TRUE(reg);
  reg->ReloadFromDBTable(Rows({Row("E", Ecef(25, 101)), Row("B", Ecef(25.5, 101.5), 3), Row("A", Ecef(26, 102)),
                               Row("D", Ecef(24, 100)), Row("C", Ecef(27, 103))}));
  ASSERT_EQ(reg->SiteCount(), 5);
  auto site = reg->FindBySiteId("A");
  const auto own = site->ITRF2014Xyz();
  struct Case {
    std::string name, conf;
    size_t count;
    std::string xyzOfA;  // "" = no "xyz" key
  } cases[] = {
      {"default frame", "{}", 5, XyzText(site->OffsetCGCS2000(qrvcomm::kFrameITRF2014, own[0], own[1], own[2]))},
      {"cgcs2000 text", R"({"itrf":"cgcs2000"})", 5,
       XyzText(site->OffsetCGCS2000(qrvcomm::kFrameITRF2014, own[0], own[1], own[2]))},
      {"wgs84 in any case", R"({"itrf":"WgS84"})", 5, ""},
      {"itrf2014 is the site's own", R"({"itrf":"ITRF2014"})", 5, XyzText(own)},
      {"itrf2008", R"({"itrf":"itrf2008"})", 5,
       XyzText(site->OffsetItrf2008(qrvcomm::kFrameITRF2014, own[0], own[1], own[2]))},
      {"max 2", R"({"max":2})", 2, XyzText(site->OffsetCGCS2000(qrvcomm::kFrameITRF2014, own[0], own[1], own[2]))},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dst = "spc_dst" + std::to_string(n), id = "spc_ctrl" + std::to_string(n);
    ++n;
    auto taker = MakeTaker(dst);
    auto conf = wrapper::NewSVFromBuf(k.conf).value->Clone();
    conf.SetKeyString("siteplg", "spc_reg");
    conf.SetKeyString("dstplg", dst);
    auto ctrl = MakeCtrl(id, conf.AsJSONBytesEx(false, false));
    ASSERT_TRUE(ctrl && taker);
    ctrl->innerReload();
    ASSERT_EQ(taker->Lists().size(), 1u);
    auto items = Items(taker->Lists()[0]);
    ASSERT_EQ(items.size(), k.count);
    // ascending ids: the limit keeps the smallest
    EXPECT_EQ(items[0].AsString("id", ""), "A");
    EXPECT_EQ(items[1].AsString("id", ""), "B");
    EXPECT_EQ(items[1].AsInt64("posiqua", -1), 3);
    EXPECT_EQ(items[0].AsString("topic", ""), "A");
    EXPECT_EQ(items[0].AsString("connstring", ""), "ntripclt://site:s3cret@127.0.0.1:2101/A");
    EXPECT_EQ(items[0].Exists("xyz"), !k.xyzOfA.empty());
    if (!k.xyzOfA.empty()) EXPECT_EQ(items[0].AsString("xyz", ""), k.xyzOfA);
    Release(id);
    Release(dst);
  }
  Release("spc_reg");
}

TEST(QrvVrsSitePlgCtrl, DeliversOnlyWhenTheListChanges) {
  auto reg = MakeSite("spd_reg", "{}");
  auto taker = MakeTaker("spd_dst");
  auto ctrl = MakeCtrl("spd_ctrl", R"({"siteplg":"spd_reg","dstplg":{"id":"spd_dst"}})");
  ASSERT_TRUE(reg && taker && ctrl);
  reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101)), Row("B", Ecef(25.5, 101.5))}));
  ctrl->innerReload();
  ctrl->innerReload();
  EXPECT_EQ(taker->Lists().size(), 1u) << "an unchanged registry is delivered once";

  auto changed = Row("B", Ecef(25.5, 101.5));
  changed.SetKeyValue("fconnstring", std::string("ntripclt://site:other@127.0.0.1:2102/B"));
  reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101)), changed}));
  ctrl->innerReload();
  ASSERT_EQ(taker->Lists().size(), 2u) << "a changed connection string is delivered";
  EXPECT_EQ(Items(taker->Lists()[1]).size(), 2u) << "always the whole list";

  reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101), 4), changed}));
  ctrl->innerReload();
  ASSERT_EQ(taker->Lists().size(), 3u) << "a changed position quality is delivered";

  // the page shows the list with every credential masked
  auto page = Get("/plug/spd_ctrl/status?type=2");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("s3cret"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("other"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("site:"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("ntripclt://****@127.0.0.1:2102/B"), std::string::npos) << page.body;
  EXPECT_NE(ctrl->LastConfString().find("s3cret"), std::string::npos) << "the delivered list keeps the login";
  for (const char* t : {"status?type=99", "status?type=98&n=100&searchval=", "status?type=2"})
    EXPECT_NE(Get("/plug/spd_ctrl/status").body.find(t), std::string::npos) << t;
  for (const char* id : {"spd_ctrl", "spd_dst", "spd_reg"}) Release(id);
}

TEST(QrvVrsSitePlgCtrl, FailedRefreshesLeaveEverythingUntouched) {
  auto reg = MakeSite("spf_reg", "{}");
  auto empty = MakeSite("spf_empty", "{}");
  auto taker = MakeTaker("spf_dst");
  ASSERT_TRUE(reg && empty && taker);
  reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101))}));
  struct Case {
    std::string name, site, dst;
  } cases[] = {
      {"missing registry", "spf_none", "spf_dst"},
      {"missing destination", "spf_reg", "spf_none"},
      {"siteplg is no registry", "spf_dst", "spf_dst"},
      {"empty registry", "spf_empty", "spf_dst"},
      {"destination takes no list", "spf_reg", "spf_reg"},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string id = "spf_ctrl" + std::to_string(n++);
    auto ctrl = MakeCtrl(id, R"({"siteplg":")" + k.site + R"(","dstplg":")" + k.dst + R"("})");
    ASSERT_TRUE(ctrl);
    ctrl->innerReload();
    EXPECT_EQ(ctrl->LastConfString(), "");
    EXPECT_EQ(ctrl->Deliveries(), 0);
    EXPECT_EQ(Get("/plug/" + id + "/status?type=2").body, "");
    Release(id);
  }
  EXPECT_TRUE(taker->Lists().empty());
  for (const char* id : {"spf_dst", "spf_reg", "spf_empty"}) Release(id);
}

TEST(QrvVrsSitePlgCtrl, TheNearestSourceFollowsTheRegistry) {
  gnssv2::RegisterSvPipePlugins();
  auto reg = MakeSite("spn_reg", "{}");
  ASSERT_EQ(Apply(R"({"id":"spn_src","type":"vrs.caster.mp.src.nearest","conf":{}})"), "");
  auto src = Plugin<gnssv2::VrsMpNearestSrcPlg>("spn_src");
  auto ctrl = MakeCtrl("spn_ctrl", R"({"siteplg":"spn_reg","dstplg":"spn_src","itrf":"itrf2014"})");
  ASSERT_TRUE(reg && src && ctrl);
  reg->ReloadFromDBTable(Rows({Row("A", Ecef(25, 101)), Row("B", Ecef(25.5, 101.5))}));
  ctrl->innerReload();
  ASSERT_EQ(src->Sessions().size(), 2u);
  auto a = src->Find("A");
  ASSERT_TRUE(a);
  const auto own = reg->FindBySiteId("A")->ITRF2014Xyz();
  EXPECT_EQ(a->GetXyz(), utils::Sprintf("%.4f %.4f %.4f", own[0], own[1], own[2]));
  reg->ReloadFromDBTable(Rows({Row("B", Ecef(25.5, 101.5))}));
  ctrl->innerReload();
  EXPECT_FALSE(src->Find("A")) << "a site gone from the registry leaves the source";
  EXPECT_TRUE(src->Find("B"));
  for (const char* id : {"spn_ctrl", "spn_src", "spn_reg"}) Release(id);
}

}  // namespace
}  // namespace vrssitetest
