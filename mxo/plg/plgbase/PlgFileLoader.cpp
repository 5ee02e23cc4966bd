#include "plg/plgbase/PlgFileLoader.h"

#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/FactoryVars.h"
#include "utils/ObjFactory.h"

namespace plgbase {

Error PlgFileLoader::ReloadConf(SuperValue) {
  std::string file;
  TryFlagParse([&](utils::FlagSet& fs) { fs.StringVar(&file, "config-file", "config-file=app.config.json"); });
  if (file.empty()) return Error();
  (void)CheckReloadPlgFormFile(file);
  utils::FactoryVars().Store(Any(kStartupConfigFile),
                             utils::MakeFactoryVarFunc([file](const Any&, const AnyList&) { return Any(file); }));
  return Error();
}

std::pair<Any, Error> CreatePlgFileLoaderFunc(const AnyList& args) {
  return plgbase::CreatePlugin<PlgFileLoader>(args);
}

void RegisterPlgFileLoader() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kFileLoaderType, CreatePlgFileLoaderFunc);
    return true;
  }();
  (void)once;
}

}  // namespace plgbase
