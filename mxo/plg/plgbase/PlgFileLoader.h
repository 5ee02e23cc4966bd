#pragma once
// "plg.fileloader": applies the file of plug-in items named by the
// command-line flag "config-file".
#include <memory>
#include <utility>

#include "plg/plgbase/PlgBase.h"

namespace plgbase {

inline constexpr const char* kFileLoaderType = "plg.fileloader";

class PlgFileLoader : public PlgBase, public wrapper::IReloadConf {
 public:
  using PlgBase::PlgBase;
  // The configuration is not read: every call parses the command line and
  // applies the whole file again.
  Error ReloadConf(SuperValue conf) override;
};

std::pair<Any, Error> CreatePlgFileLoaderFunc(const AnyList& args);
// Registers "plg.fileloader" (once; later calls are refused quietly).
void RegisterPlgFileLoader();

}  // namespace plgbase
