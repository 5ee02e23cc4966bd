#include "ornis/sys/SysPlugins.h"

#include "ornis/sys/PlgRawFile.h"
#include "ornis/sys/PlgRawFileReader.h"
#include "utils/ObjFactory.h"

namespace sys {

void RegisterSysPlugins() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kRawFileReaderType, CreatePlgRawFileReaderFunc);
    (void)utils::RegisterCreate(kRawFileType, CreatePlgRawFileFunc);
    return true;
  }();
  (void)once;
}

namespace {
const bool kRegistered = [] {
  RegisterSysPlugins();
  return true;
}();
}  // namespace

}  // namespace sys
