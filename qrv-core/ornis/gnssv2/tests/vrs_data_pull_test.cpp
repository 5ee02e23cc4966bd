// The VRS data pull against a loopback caster: sessions per account, site
// choice, description files, the recording plug-ins and refused accounts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "caster_test_support.h"
#include "gis/Nmea.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "ornis/gnssv2/VrsDataPull.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "vrs_caster_peer.h"
#include "remove_tree.h"

namespace {

namespace fs = std::filesystem;
using gnssv2::VrsDataPullPlg;
using vrspeer::Gga;
using vrspeer::Json;
using vrspeer::WaitFor;
using wrapper::SuperValue;

std::vector<fs::path> Files(const fs::path& dir, const std::string& ext) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Slurp(const fs::path& p) { return utils::ReadFile(p.string()).first; }

std::string Line(const char* site, const char* kind, const char* frame, const char* sta, double x, double y, double z) {
  char b[160];
  std::snprintf(b, sizeof b, "%10s%10s%10s%10s%14.4f%14.4f%14.4f\r\n", site, kind, frame, sta, x, y, z);
  return b;
}

struct PullBed {
  vrspeer::GgaCaster caster;
  fs::path dir;
  std::string sites;
  explicit PullBed(const std::string& name) {
    dir = fs::path(::testing::TempDir()) / (name + std::to_string(::getpid()));
    testsupport::RemoveTree(dir);
    gis::Xyz a = gis::Pos2Ecef(30.5, 114.3, 20), b = gis::Pos2Ecef(30.6, 114.3, 25);
    gis::NMEA n;
    n.ParseText(gnssv2::kGgaTemplate);
    n.SetLat(31.0);
    n.SetLng(114.0);
    sites = utils::Sprintf(
        R"([{"id":"A","xyz-cgcs2000":"%.4f %.4f %.4f","xyz-wgs84":"%.4f,%.4f,%.4f","connstring":"ntripclt://%s/IT/%s"},)"
        R"({"id":"B/../x","xyz-cgcs2000":"%.4f,%.4f,%.4f"},{"id":"C","nmea":"%s"}])",
        a.X, a.Y, a.Z, a.X + 0.5, a.Y, a.Z, caster.Addr(), n.Encode(), b.X, b.Y, b.Z, n.Encode());
  }
  // also when the test fails before its own removal
  ~PullBed() {
    testsupport::RemoveTree(dir);
  }
  std::string Conf(const std::string& extra) const {
    return R"({"savefilefmt":")" + (dir / "#yyyy#/$siteid$-#timeid#-$ntripuser$-$mp$.$type$").string() +
           R"(","cgcs2000connstring":"ntripclt://$user$:$pass$@)" + caster.Addr() +
           R"(/CG/$NMEA$","wgs84connstring":"ntripclt://$user$:$pass$@)" + caster.Addr() + R"(/WG/$NMEA$","list":)" +
           sites + extra + "}";
  }
};

std::shared_ptr<VrsDataPullPlg> Make(const std::string& id, const std::string& conf) {
  if (!castertest::Apply(R"({"id":")" + id + R"(","type":"vrsdata.pull","conf":{}})").empty()) return nullptr;
  auto any = plgbase::FindPluginByID(id);
  auto p = any.ObjPtr() ? std::dynamic_pointer_cast<VrsDataPullPlg>(*any.ObjPtr()) : nullptr;
  if (!p) return nullptr;
  p->RetryPause = utils::kMillisecond * 50;
  p->IdlePause = utils::kMillisecond * 100;
  p->PullTimeout = utils::kSecond * 3;
  p->TestWorkTime = utils::kMillisecond * 1500;
  if (!castertest::Apply(R"({"id":")" + id + R"(","type":"vrsdata.pull","conf":)" + conf + "}").empty()) return nullptr;
  return p;
}

// Only the 1005 positions: two sessions share three sites, each site once;
// the description file holds the known coordinates and each frame's answer.
TEST(VrsDataPull, OnlyThe1005PositionsIntoDescriptionFiles) {
  castertest::EnsureControlApi();
  PullBed st("pull1005_");
  auto p = Make("pull1", st.Conf(R"(,"only1005":1,"account":"u1:p1;;u2")"));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->SessionList().size(), 2u);
  EXPECT_EQ(p->Session("u2")->ntrippass, "");
  ASSERT_TRUE(WaitFor([&] { return Files(st.dir, ".desc").size() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto files = Files(st.dir, ".desc");
  ASSERT_EQ(files.size(), 3u);
  // every site held, none done; the sessions then find no free site
  for (const auto& s : p->Sites()) {
    EXPECT_EQ(s->workflag.load(), 1) << s->siteid;
    EXPECT_EQ(s->doneflag, 0);
    EXPECT_EQ(s->fetchcnt, 0);
  }
  ASSERT_TRUE(WaitFor([&] { return p->Session("u1")->lastmsg.find("获取下一个任务[") != std::string::npos; }));
  // the site id cannot leave the folder; the mount point mark stays
  std::set<std::string> names;
  for (const auto& f : files) {
    EXPECT_EQ(f.parent_path().parent_path(), st.dir) << f;
    names.insert(f.filename().string().substr(0, 6));
  }
  EXPECT_TRUE(names.count("B____x")) << *names.begin();
  const fs::path* fa = nullptr;
  for (const auto& f : files)
    if (f.filename().string().rfind("A-", 0) == 0) fa = &f;
  ASSERT_TRUE(fa);
  EXPECT_NE(fa->filename().string().find("-$mp$.desc"), std::string::npos) << *fa;
  const std::string text = Slurp(*fa);
  ASSERT_EQ(text.rfind("# GPST A ", 0), 0u) << text;
  // the sentence sent for A was built from its position: the answers are the caster's for it
  std::string cgGga;
  for (const auto& g : st.caster.Ggas())
    if (g.rfind("CG ", 0) == 0) {
      gis::NMEA n;
      n.ParseText(g.substr(3));
      if (std::abs(n.GetLat() - 30.5) < 1e-6) cgGga = g.substr(3);
    }
  ASSERT_FALSE(cgGga.empty());
  gis::NMEA sent;
  sent.ParseText(cgGga);
  EXPECT_EQ(sent.Quality, "4");
  EXPECT_NEAR(sent.GetHeight(), 20, 1e-3);
  gis::Xyz cg = st.caster.Expected("CG", cgGga), wg = st.caster.Expected("WG", cgGga);
  gis::Xyz a = gis::Pos2Ecef(30.5, 114.3, 20);
  const std::string lines = Line("A", "base", "cgcs2000", "0", a.X, a.Y, a.Z) +
                            Line("A", "base", "wgs84", "0", a.X + 0.5, a.Y, a.Z) +
                            Line("A", "vrs", "cgcs2000", "101", cg.X, cg.Y, cg.Z) +
                            Line("A", "vrs", "wgs84", "102", wg.X, wg.Y, wg.Z);
  EXPECT_EQ(text.substr(text.find("\r\n") + 2), lines);
  EXPECT_NE(st.caster.Heads().find("User-Agent:NTRIP RAZURU"), std::string::npos);

  // a later account text naming only u2 stops u1 and keeps u2 with its new password
  auto u2 = p->Session("u2");
  ASSERT_EQ(castertest::Apply(R"({"id":"pull1","type":"vrsdata.pull","conf":)" +
                              st.Conf(R"(,"only1005":1,"account":"u2:pw2")") + "}"),
            "");
  EXPECT_EQ(p->Session("u1"), nullptr);
  EXPECT_EQ(p->Session("u2"), u2);
  EXPECT_EQ(u2->ntrippass, "pw2");
  EXPECT_EQ(u2->terminated.load(), 0);

  // status lists: n rows plus one
  auto rows = wrapper::NewSVFromBuf(castertest::Get("/plug/pull1/status?type=1&json=1&n=1").body);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.value->Count(), 2);
  EXPECT_EQ(rows.value->ValueByIndex(0).AsString("id", ""), "A");
  auto sess = wrapper::NewSVFromBuf(castertest::Get("/plug/pull1/status?type=2&json=1&searchval=u2").body);
  ASSERT_TRUE(sess.ok());
  ASSERT_EQ(sess.value->Count(), 1);
  EXPECT_EQ(sess.value->ValueByIndex(0).AsInt64("startflag", 0), 1);
  plgbase::PlgLoadCloseConf("pull1");
  testsupport::RemoveTree(st.dir);
}

// Recording: the base and VRS pairs write raw files for the working time,
// then the site is done and the pairs are released; refused accounts are
// counted and their sites given back.
TEST(VrsDataPull, RecordsStreamsAndCountsRefusals) {
  castertest::EnsureControlApi();
  PullBed st("pullrec_");
  st.sites = st.sites.substr(0, st.sites.find("},{") + 1) + "]";  // site A only
  auto p = Make("pull2", st.Conf(R"(,"account":"u3:p3")"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitFor([&] { return !plgbase::FindPluginByID("u3-FILE-VRS").IsNone(); }));
  EXPECT_FALSE(plgbase::FindPluginByID("u3-PULL-BASE").IsNone());
  ASSERT_TRUE(WaitFor([&] { return Files(st.dir, ".vrs").size() == 1 && Files(st.dir, ".base").size() == 1; }));
  EXPECT_NE(Files(st.dir, ".vrs")[0].filename().string().find("-u3-CG.vrs"), std::string::npos);
  EXPECT_NE(Files(st.dir, ".base")[0].filename().string().find("-u3-IT.base"), std::string::npos);
  auto site = p->Site("A");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(site->mu);
    return site->doneflag == 1;
  }));
  {
    std::lock_guard lk(site->mu);
    EXPECT_EQ(site->fetchcnt, 1);
    EXPECT_NE(site->lastmsg.find("正常完成"), std::string::npos);
  }
  EXPECT_TRUE(WaitFor([] { return plgbase::FindPluginByID("u3-FILE-VRS").IsNone(); }));
  EXPECT_TRUE(plgbase::FindPluginByID("u3-PULL-BASE").IsNone());
  EXPECT_GT(fs::file_size(Files(st.dir, ".vrs")[0]), 0u);

  // a refused account: each attempt counts against the site and the account
  testsupport::RemoveTree(st.dir);
  auto q = Make("pull3", st.Conf(R"(,"account":"u4:bad")"));
  ASSERT_TRUE(q);
  auto s4 = q->Session("u4");
  ASSERT_TRUE(WaitFor([&] { return s4->authfailcnt.load() >= 3; }));
  EXPECT_TRUE(Files(st.dir, ".desc").empty());
  {
    std::lock_guard lk(s4->mu);
    EXPECT_NE(s4->lastmsg.find("401 Unauthorized"), std::string::npos) << s4->lastmsg;
  }
  bool masked = true;
  q->Messages().Range([&](const std::vector<std::string>& m) {
    if (m.at(0).find(":bad@") != std::string::npos) masked = false;
    return true;
  });
  EXPECT_TRUE(masked);
  for (const char* id : {"pull2", "pull3"}) plgbase::PlgLoadCloseConf(id);
  testsupport::RemoveTree(st.dir);
}

// The recording time by the local hour when none is configured.
TEST(VrsDataPull, RecordingTimeByHour) {
  struct Case {
    int h, m, s;
    int64_t secs;
  };
  for (const Case& c : std::vector<Case>{{20, 30, 0, 3 * 3600 + 29 * 60 + 59},
                                         {21, 59, 59, 2 * 3600},
                                         {8, 59, 0, 2 * 3600},
                                         {9, 0, 0, 4 * 3600},
                                         {19, 59, 59, 4 * 3600},
                                         {22, 0, 0, 2 * 3600},
                                         {0, 0, 0, 2 * 3600}}) {
    utils::Time t = utils::Time::FromCivil(2026, 12, 19, c.h, c.m, c.s, 0, utils::Location::Local());
    EXPECT_EQ(VrsDataPullPlg::WorkTimeByHour(t).ns, c.secs * 1000000000LL) << c.h << ":" << c.m;
  }
}

// Inside a skip window no site is handed out; the session notes it and
// asks again. The status page shows the window.
TEST(VrsDataPull, SkipWindowHoldsTheSites) {
  castertest::EnsureControlApi();
  PullBed st("pullskip_");
  auto p = Make("pull4", st.Conf(R"(,"only1005":1,"skiptime":"00:00:00-23:59:59","account":"u5:p5")"));
  ASSERT_TRUE(p);
  auto s5 = p->Session("u5");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(s5->mu);
    return s5->lastmsg.find("获取下一个任务[0.0000 0.0000 0.0000]失败") != std::string::npos;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Files(st.dir, ".desc").empty());
  for (const auto& s : p->Sites()) EXPECT_EQ(s->workflag.load(), 0);
  const std::string page = castertest::Get("/plug/pull4/status?type=99").body;
  EXPECT_NE(page.find("0s-23h59m59s"), std::string::npos) << page;
  // the window removed: the session goes on by itself
  ASSERT_EQ(castertest::Apply(R"({"id":"pull4","type":"vrsdata.pull","conf":)" + st.Conf(R"(,"only1005":1,"skiptime":"")") + "}"),
            "");
  EXPECT_TRUE(WaitFor([&] { return Files(st.dir, ".desc").size() == 3; }));
  plgbase::PlgLoadCloseConf("pull4");
  testsupport::RemoveTree(st.dir);
}

// An account removed while it records: its session stops, its recording
// plug-ins are released and the site stays taken (the finishing timer no
// longer matches the session).
TEST(VrsDataPull, RemovedAccountStopsItsRecording) {
  castertest::EnsureControlApi();
  PullBed st("pullstop_");
  st.sites = st.sites.substr(0, st.sites.find("},{") + 1) + "]";  // site A only
  auto p = Make("pull5", st.Conf(R"(,"account":"u6:p6")"));
  ASSERT_TRUE(p);
  ASSERT_TRUE(WaitFor([&] { return !plgbase::FindPluginByID("u6-FILE-VRS").IsNone(); }));
  auto s6 = p->Session("u6");
  ASSERT_EQ(castertest::Apply(R"({"id":"pull5","type":"vrsdata.pull","conf":)" + st.Conf(R"(,"account":"u7:p7")") + "}"),
            "");
  EXPECT_EQ(p->Session("u6"), nullptr);
  EXPECT_EQ(s6->terminated.load(), 1);
  for (const char* id : {"u6-PULL-BASE", "u6-FILE-BASE", "u6-PULL-VRS", "u6-FILE-VRS"})
    EXPECT_TRUE(plgbase::FindPluginByID(id).IsNone()) << id;
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  auto site = p->Site("A");
  EXPECT_EQ(site->workflag.load(), 1);
  {
    // not held over the release below: the plug-in takes the loader's lock, then this one
    std::lock_guard lk(site->mu);
    EXPECT_EQ(site->doneflag, 0);
    EXPECT_EQ(site->fetchcnt, 0);
  }
  plgbase::PlgLoadCloseConf("pull5");
  testsupport::RemoveTree(st.dir);
}

}  // namespace
