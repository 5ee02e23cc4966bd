/*
 * Registers the creators of five plug-in types with the object factory, either during static
 * initialisation or at an explicit call, whichever comes first.
 */
#include "ornis/sys/SysPlugins.h"

#include "ornis/sys/PlgRawFile.h"
#include "ornis/sys/PlgRawFileReader.h"
#include "ornis/sys/SysMonitors.h"
#include "utils/ObjFactory.h"

namespace sys {

void RegisterSysPlugins() {
  // A static local is initialised once, even with concurrent callers, so repeated calls register
  // nothing twice.
  static const bool once = [] {
    (void)utils::RegisterCreate(kRawFileReaderType, CreatePlgRawFileReaderFunc);
    (void)utils::RegisterCreate(kRawFileType, CreatePlgRawFileFunc);
    (void)utils::RegisterCreate(kSysMonitorType, CreateSysMonitorPlugFunc);
    (void)utils::RegisterCreate(kLinuxMonitorType, CreateSysLinuxMonitorPlugFunc);
    (void)utils::RegisterCreate(kDriverMonitorType, CreateSysDriverMonitorPlugFunc);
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
