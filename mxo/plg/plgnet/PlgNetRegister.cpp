#include "plg/plgnet/PlgNetRegister.h"

#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgnet/NetHttpFileSvr.h"
#include "plg/plgnet/NetHttpPlgCtrl.h"
#include "plg/plgnet/NetHttpUpload.h"
#include "plg/plgnet/PlgCacheHttpClt.h"
#include "plg/plgnet/PlgHttpClt.h"
#include "plg/plgnet/PlgHttpWsServ.h"
#include "plg/plgnet/PlgHttpWsService.h"
#include "plg/plgnet/PlgNetTcpClt.h"
#include "plg/plgnet/PlgNetTcpSvr.h"
#include "plg/plgnet/PlgWsClt.h"
#include "utils/FactoryVars.h"
#include "utils/ObjFactory.h"

namespace plgnet {

void RegisterPlgNetPlugins() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kPlgCtrlType, CreateNetHttpPlgCtrlFunc);
    (void)utils::RegisterCreate(kFileSvrType, CreateNetHttpFileSvrPlugFunc);
    (void)utils::RegisterCreate(kUploadType, CreateNetHttpUploadPlgFunc);
    (void)utils::RegisterCreate(kUploadType2, CreateNetHttpUploadPlgFunc);
    (void)utils::RegisterCreate(kCmdCltType, CreatePlgCmdHttpCltFunc);
    (void)utils::RegisterCreate(kNotifyCltType, CreatePlgHttpCltNotifyFunc);
    (void)utils::RegisterCreate(kCacheCltType, CreatePlgCacheHttpCltFunc);
    (void)utils::RegisterCreate(kWsServType, CreatePlgHttpWsServFunc);
    (void)utils::RegisterCreate(kWsServiceType, CreatePlgHttpWsServiceFunc);
    (void)utils::RegisterCreate(kWsCltExType, CreateProjWsCltExPlugFunc);
    (void)utils::RegisterCreate(kWsCltTestType, CreateProjWsCltTestPlugFunc);
    (void)utils::RegisterCreate(kTcpSvrType, CreatePlgNetTCPSvrFunc);
    (void)utils::RegisterCreate(kTcpCltRawType, CreatePlgNetTcpCltFunc);
    // "$cmd-addr$" until a control API takes its address from the command line
    Any key{std::string(plgbase::kStartupCmdAddr)};
    if (!utils::FactoryVars().Load(key).second)
      utils::FactoryVars().Store(key, utils::MakeFactoryVarFunc([](const Any&, const AnyList&) {
                                   return Any(std::string(kDefaultCmdAddr));
                                 }));
    return true;
  }();
  (void)once;
}

}  // namespace plgnet
