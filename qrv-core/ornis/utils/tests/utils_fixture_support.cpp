#include <gtest/gtest.h>

#include "ornis/utils/UtilsPlugins.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/OperaAction.h"
#include "utils_fixture.h"

namespace utilstest {
namespace {

std::mutex gMu;
std::map<std::string, RecState> gRecs;
std::string gRows = "[]", gIds;
bool gFill = true;

class RecPlug : public plgbase::PlgBase, public wrapper::IReloadConf, public utils::IObjectNotify {
 public:
  utils::Error ReloadConf(wrapper::SuperValue conf) override {
    std::lock_guard lk(gMu);
    auto& r = gRecs[GetPlugID()];
    ++r.confs;
    r.released = false;
    r.lastConf = conf.HasNode() ? conf.AsJSONBytesEx(false, false) : std::string();
    return {};
  }
  std::pair<utils::Any, utils::Error> OnObjectNotify(const utils::Any&, int code, const utils::Any& arg) override {
    if (code == 2) {
      wrapper::SuperValue conf;
      if (auto e = plgbase::ConfFromNotify(arg, conf)) return {utils::Any(), e};
      return {utils::Any(), ReloadConf(conf)};
    }
    if (code == 1) {
      Release();
      std::lock_guard lk(gMu);
      gRecs[GetPlugID()].released = true;
    }
    return {};
  }
};

class SrcPlug : public plgbase::PlgBase,
                public wrapper::IReloadConf,
                public wrapper::IFillJsonStatus,
                public plgcore::IGetValue,
                public utils::IOperaAction {
 public:
  utils::Error ReloadConf(wrapper::SuperValue) override { return {}; }
  bool FillJsonStatus(wrapper::SuperValue status, const utils::AnyList&) override {
    std::lock_guard lk(gMu);
    if (!gFill) return false;
    auto r = wrapper::NewSVFromBuf(gRows);
    if (r.value)
      r.value->Range([&](const std::string&, const wrapper::SuperValue& v) {
        status.ArrayAppendValue(v);
        return true;
      });
    return true;
  }
  utils::Any GetValue(int, const utils::AnyList&) override {
    std::lock_guard lk(gMu);
    return utils::Any(gIds);
  }
  utils::Error OperaAction(int code, const utils::AnyList&) override {
    if (code == utils::kOperaRestart) gRestarts.fetch_add(1);
    return {};
  }
};

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    utilsplg::RegisterUtilsPlugins();
    (void)utils::RegisterCreate("test.rec", plgbase::CreatePlugin<RecPlug>);
    (void)utils::RegisterCreate("test.other", plgbase::CreatePlugin<RecPlug>);
    (void)utils::RegisterCreate("test.src", plgbase::CreatePlugin<SrcPlug>);
  }
  void TearDown() override { plgbase::DeferPlugs(); }
};

const auto* gEnv = ::testing::AddGlobalTestEnvironment(new Env);

}  // namespace

std::atomic<int> gRestarts{0};

RecState Rec(const std::string& id) {
  std::lock_guard lk(gMu);
  auto it = gRecs.find(id);
  return it == gRecs.end() ? RecState{} : it->second;
}

void ResetRecs() {
  std::lock_guard lk(gMu);
  gRecs.clear();
}

plgbase::ApplyResult Apply(const std::string& json) { return plgbase::ReloadPlgFromJSON(J(json)); }

wrapper::SuperValue J(const std::string& text) {
  auto r = wrapper::NewSVFromBuf(text);
  return r.value ? *r.value : wrapper::SuperValue::None();
}

void SetSource(const std::string& rowsJson, const std::string& ids, bool fill) {
  std::lock_guard lk(gMu);
  gRows = rowsJson;
  gIds = ids;
  gFill = fill;
}

}  // namespace utilstest
