#include "ornis/utils/UtilsPlugins.h"

#include "ornis/utils/PlgExGroup.h"
#include "ornis/utils/PlgSmallUtils.h"
#include "ornis/utils/PlgUtilAppVars.h"
#include "ornis/utils/PlgUtilMakers.h"
#include "ornis/utils/ProjExTriggerPlugMaker.h"
#include "utils/ObjFactory.h"

namespace utilsplg {

void RegisterUtilsPlugins() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kStatusCollectorType, plgbase::CreatePlugin<PlgStatusCollector>);
    (void)utils::RegisterCreate(kAppVarsUtilType, plgbase::CreatePlugin<PlgUtilAppVars>);
    (void)utils::RegisterCreate(kTriggerMakerType, plgbase::CreatePlugin<ProjExTriggerPlugMaker>);
    (void)utils::RegisterCreate(kUtilMakerType, plgbase::CreatePlugin<PlgUtilMaker>);
    (void)utils::RegisterCreate(kMakerDbType, plgbase::CreatePlugin<DbPlglMakerMix>);
    (void)utils::RegisterCreate(kMakerMixType, plgbase::CreatePlugin<DbPlglMakerMix>);
    (void)utils::RegisterCreate(kDataSourceLoadType, plgbase::CreatePlugin<DbPlgDataSource>);
    (void)utils::RegisterCreate(kExGroupType, plgbase::CreatePlugin<PlgExGroup>);
    (void)utils::RegisterCreate(kIOTransType, plgbase::CreatePlugin<PlgIOTrans>);
    (void)utils::RegisterCreate(kAppStatusMonitorType, plgbase::CreatePlugin<AppStatusMonitorPlg>);
    return true;
  }();
  (void)once;
}

}  // namespace utilsplg
