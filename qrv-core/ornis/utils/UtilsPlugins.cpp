#include "ornis/utils/UtilsPlugins.h"

#include "ornis/utils/PlgExGroup.h"
#include "ornis/utils/PlgUtilMakers.h"
#include "ornis/utils/ProjExTriggerPlugMaker.h"
#include "utils/ObjFactory.h"

namespace utilsplg {

void RegisterUtilsPlugins() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kTriggerMakerType, plgbase::CreatePlugin<ProjExTriggerPlugMaker>);
    (void)utils::RegisterCreate(kUtilMakerType, plgbase::CreatePlugin<PlgUtilMaker>);
    (void)utils::RegisterCreate(kMakerDbType, plgbase::CreatePlugin<DbPlglMakerMix>);
    (void)utils::RegisterCreate(kMakerMixType, plgbase::CreatePlugin<DbPlglMakerMix>);
    (void)utils::RegisterCreate(kExGroupType, plgbase::CreatePlugin<PlgExGroup>);
    return true;
  }();
  (void)once;
}

}  // namespace utilsplg
