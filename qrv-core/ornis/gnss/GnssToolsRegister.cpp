#include "ornis/gnss/GnssHttpTools.h"
#include "ornis/gnss/NtripSvrDC.h"
#include "ornis/gnss/PlgGnssAnalyzers.h"
#include "ornis/gnss/PlgGnssRtcmText.h"
#include "ornis/gnss/PlgGnssTools.h"
#include "ornis/gnss/PlgNmeaAnalyzer.h"
#include "ornis/gnss/ProjNtripClient.h"
#include "utils/ObjFactory.h"

namespace gnsstools {

void RegisterGnssToolPlugins() {
  static const bool once = [] {
    (void)utils::RegisterCreate(kNmeaAnalyzerType, CreatePlgNmeaAnalyzerFunc);
    (void)utils::RegisterCreate(kRtcmAnalyzerType, CreateProjGNSSRTCMAnalyzerPlugFunc);
    (void)utils::RegisterCreate(kRtcmAnalyzerPrintType, CreatePlgGnssRtcmAnalyzerPrintFunc);
    (void)utils::RegisterCreate(kRtcmBncEncoderType, CreatePlgGnssRtcmBncEncoderFunc);
    (void)utils::RegisterCreate(kVrsDataAnalyzerType, CreatePlgGnssVrsDataAnalyzerFunc);
    (void)utils::RegisterCreate(kSkyPlotControllerType, CreateProjGnssSkyPlotControllerFunc);
    (void)utils::RegisterCreate(kSkyPlotControllerV2Type, CreatePlgGnssSkyPlotControllerV2Func);
    (void)utils::RegisterCreate(kSppControllerType, CreateProjGnssSPPControllerFunc);
    (void)utils::RegisterCreate(kGnssToolsType, CreatePlgGnssToolsFunc);
    (void)utils::RegisterCreate(kNtripCltType, CreateProjNtripClientFunc);
    (void)utils::RegisterCreate(kDCNtripSvrType, CreatePlgDCNtripSvrFunc);
    return true;
  }();
  (void)once;
}

}  // namespace gnsstools
