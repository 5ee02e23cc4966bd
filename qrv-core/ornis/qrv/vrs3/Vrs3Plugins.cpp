/*
 * Enters the creator functions of the VRS plug-in types in the object factory, behind a once flag
 * that lets the work run a single time however often it is asked for.
 */
#include "ornis/qrv/vrs3/Vrs3Plugins.h"

#include <mutex>

#include "ornis/qrv/vrs3/CorsRelayCasterSrcPlg.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"
#include "ornis/qrv/vrs3/HtWebServ.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "ornis/qrv/vrs3/QrvVrs1005Bias.h"
#include "ornis/qrv/vrs3/QrvVrs1005Offset.h"
#include "ornis/qrv/vrs3/QrvVrsProxyBiasMpSrc.h"
#include "ornis/qrv/vrs3/VrsProxyRequest.h"
#include "ornis/qrv/vrs3/VrsHtMap.h"
#include "utils/ObjFactory.h"

namespace qrvcomm {

void RegisterVrs3Plugins() {
  static std::once_flag once;
  // A second thread waits here until the first has finished, so the registrations have been made
  // when either returns. The functions called inside must not call back into this one, since the
  // flag is still in use.
  std::call_once(once, [] {
    RegisterQrvVrsAlgPlugins();
    (void)utils::RegisterCreate(kCorsRelayCasterSrcType, CreateCorsRelayCasterSrcPlgFunc);
    RegisterQrvVrsSitePlugins();
    RegisterVrsHtMapPlugins();
    (void)utils::RegisterCreate(kHtWebServType, CreateHtWebServPlgFunc);
    (void)utils::RegisterCreate(kQrvVrs1005BiasType, CreateQrvVrs1005BiasPlgFunc);
    (void)utils::RegisterCreate(kQrvVrs1005OffsetType, CreateQrvVrs1005OffsetPlgFunc);
    (void)utils::RegisterCreate(kVrsProxyRequestType, CreateVrsProxyRequestPlgFunc);
    (void)utils::RegisterCreate(kQrvVrsProxyBiasMpSrcType, CreateQrvVrsProxyBiasMpSrcPlgFunc);
  });
}

}  // namespace qrvcomm
