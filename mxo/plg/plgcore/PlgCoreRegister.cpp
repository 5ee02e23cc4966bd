#include "plg/plgcore/PlgCore.h"
#include "plg/plgcore/PlgShellRunner.h"
#include "utils/ObjFactory.h"

namespace plgcore {

namespace {
template <class P>
std::pair<Any, Error> createHub(const AnyList& args) {
  auto p = std::make_shared<P>();
  if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
  return {Any(p), Error()};
}
}  // namespace

void RegisterPlgCorePlugins() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kIOChannelType, plgbase::CreatePlugin<IOChanellPlugin>);
    (void)utils::RegisterCreate(kNotifyType, plgbase::CreatePlugin<ProjNotifyPlug>);
    (void)utils::RegisterCreate(kCmdType, plgbase::CreatePlugin<CoreCmdCltPlug>);
    (void)utils::RegisterCreate(kHubType, createHub<PlgCoreSubscriber>);
    (void)utils::RegisterCreate(kSyncHubType, createHub<PlgCoreSyncSubscriber>);
    (void)utils::RegisterCreate(kShellRunnerType, plgbase::CreatePlugin<ProjShellRunner>);
    (void)utils::RegisterCreate(kAppVarsType, plgbase::CreatePlugin<PlgAppVars>);
    return true;
  }();
  (void)once;
}

}  // namespace plgcore
