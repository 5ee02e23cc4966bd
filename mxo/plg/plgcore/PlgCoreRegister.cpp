#include "plg/plgcore/PlgCore.h"
#include "plg/plgcore/PlgLogFile.h"
#include "plg/plgcore/PlgShellRunner.h"
#include "utils/ObjFactory.h"

namespace plgcore {

namespace {
template <class P>
std::pair<Any, Error> createWithId(const AnyList& args) {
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
    (void)utils::RegisterCreate(kHubType, createWithId<PlgCoreSubscriber>);
    (void)utils::RegisterCreate(kSyncHubType, createWithId<PlgCoreSyncSubscriber>);
    (void)utils::RegisterCreate(kFileLoggerType, [](const AnyList&) {
      return std::pair<Any, Error>{Any(std::make_shared<PlugLocalFileLogger>()), Error()};
    });
    (void)utils::RegisterCreate(kFatalLogType, createWithId<PlugFatalFile>);
    (void)utils::RegisterCreate(kShellRunnerType, plgbase::CreatePlugin<ProjShellRunner>);
    (void)utils::RegisterCreate(kAppVarsType, plgbase::CreatePlugin<PlgAppVars>);
    return true;
  }();
  (void)once;
}

}  // namespace plgcore
