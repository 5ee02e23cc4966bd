// Start-up texts, file-name placeholders, reload notifications and the file
// loader without a file.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include "plg/plgbase/PlgFileLoader.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/FactoryVars.h"
#include "utils/SubscribeCenter.h"
#include "utils/TimeUtils.h"
#include "sanitizers.h"

using namespace plgbase;

namespace {

TEST(StartupTest, NameAndRootOfTheProgramPath) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {{"/opt/x/bin/svc", "svc"}, {"svc", "svc"},   {"/opt/x/bin/", "bin"},
                        {"C:\\app\\svc.exe", "svc.exe"}, {"", "."}, {"//", "."}};
  for (const Case& c : cases) EXPECT_EQ(AppNameFromPath(c.path), c.name) << c.path;
  EXPECT_EQ(AppRootFromPath("/opt/x/bin/svc"), "/opt/x/bin");
  EXPECT_EQ(AppRootFromPath("/opt/x/./bin/svc"), "/opt/x/bin");
  std::string rel = AppRootFromPath("sub/svc");
  EXPECT_EQ(rel.front(), '/');
  EXPECT_NE(rel.find("/sub"), std::string::npos);
  EXPECT_EQ(AppName(), "mxo_plgbase_test");
}

// The instance id is made at start-up and kept for the run: a UUID text
// (the broker's session keys and "$appuuid$" topics carry it).
TEST(StartupTest, InstanceIdIsAUuidKeptForTheRun) {
  const std::string id = AppUUID();
  ASSERT_EQ(id.size(), 36u) << id;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(id[i], '-') << id;
    else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(id[i])) << id;
  }
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  EXPECT_EQ(AppUUID(), id);
  EXPECT_EQ(ReplacePlaceholder("cmd/$appuuid$"), "cmd/" + id);
  EXPECT_EQ(ReplacePlaceholderForFileName("$appuuid$.log"), id + ".log");
}

TEST(StartupTest, FileNamePlaceholders) {
  utils::FactoryVars().LoadAndDelete(Any(kStartupConfigFile));
  utils::FactoryVars().LoadAndDelete(Any(kStartupCmdAddr));
  EXPECT_EQ(ReplacePlaceholderForFileName("plain/name.txt"), "plain/name.txt");
  EXPECT_EQ(ReplacePlaceholderForFileName("[$configfile$]"), "[]");
  EXPECT_EQ(ReplacePlaceholderForFileName("$appname$/$buildtime$"), AppName() + "/" + BuildTime());
  EXPECT_EQ(ReplacePlaceholderForFileName("$approot$"), AppRoot());

  utils::FactoryVars().Store(Any(kStartupCmdAddr), Any(":8080"));
  utils::FactoryVars().Store(Any(kStartupConfigFile),
                             utils::MakeFactoryVarFunc([](const Any&, const AnyList&) { return Any("app.json"); }));
  EXPECT_EQ(ReplacePlaceholderForFileName("$cmd-addr$|$configfile$"), ":8080|app.json");
  utils::FactoryVars().LoadAndDelete(Any(kStartupConfigFile));
  utils::FactoryVars().LoadAndDelete(Any(kStartupCmdAddr));

  // the date can roll over between the two reads: retry once
  for (int i = 0; i < 2; ++i) {
    utils::Time now = utils::Time::Now();
    std::string got = ReplacePlaceholderForFileName("$yyyy$$mm$$dd$-#hh#");
    std::string want = utils::ParseTimeFmt("$yyyy$$mm$$dd$-$hh$", now);
    if (got == want || i == 1) {
      EXPECT_EQ(got, want);
      EXPECT_EQ(got.size(), 11u);
      break;
    }
  }
  // application variables between "$$" are the caller's to fill first
  EXPECT_EQ(ReplacePlaceholderForFileName("$$name$$"), "$$name$$");
  EXPECT_EQ(plgbase::ReplacePlaceholder("a$appuuid$b$appname$"), "a" + AppUUID() + "b$appname$");
}

TEST(StartupTest, ReloadFunctionsRunOneAtATimeOffThePublisher) {
  std::mutex mu;
  std::vector<std::string> ran;
  std::atomic<int> inside{0}, overlap{0};
  auto body = [&](const std::string& who) {
    return [&, who] {
      if (inside.fetch_add(1) > 0) ++overlap;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      {
        std::lock_guard lk(mu);
        ran.push_back(who);
      }
      inside.fetch_sub(1);
    };
  };
  Any o1("owner-1"), o2("owner-2");
  AddSysReloadNotify(o1, body("first-registration"));
  AddSysReloadNotify(o1, body("one"));  // replaces the first registration
  AddSysReloadNotify(o2, body("two"));
  utils::DefaultSubscribeCenter()->DispatchData(kReloadTopic, Any(), Any("reload"), Any());
  // both ran and left their bodies (they still touch this frame after
  // noting their name)
  for (int i = 0; i < 100 * testsupport::kWaitCeilingScale; ++i) {
    {
      std::lock_guard lk(mu);
      if (ran.size() >= 2 && inside.load() == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
  }
  EXPECT_EQ(overlap.load(), 0);
  DelSysReloadNotify(o1);
  DelSysReloadNotify(o2);
  EXPECT_EQ(utils::DefaultSubscribeCenter()->ChannelSubscribeCount(kReloadTopic), 0);
}

TEST(FileLoaderTest, WithoutTheFlagDoesNothing) {
  auto [obj, err] = CreatePlgFileLoaderFunc(AnyList{Any("loader")});
  ASSERT_FALSE(err);
  auto* l = obj.Probe<PlgFileLoader>();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->GetPlugID(), "loader");
  EXPECT_NE(l->PlugDNA(), 0u);
  utils::FactoryVars().LoadAndDelete(Any(kStartupConfigFile));
  EXPECT_FALSE(l->ReloadConf(SuperValue()));
  EXPECT_FALSE(utils::FactoryVars().Load(Any(kStartupConfigFile)).second);
  // registered with the package
  auto [made, cerr] = utils::CreateInstance(kFileLoaderType, AnyList{Any("x")});
  EXPECT_FALSE(cerr);
  EXPECT_NE(made.Probe<PlgFileLoader>(), nullptr);
}

}  // namespace
