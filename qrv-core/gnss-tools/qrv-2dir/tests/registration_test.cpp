// Every type id the host registers at start can be made from a plug-in list,
// and what is made is the real type, not whatever happened to sit under the id.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnss/GnssHttpTools.h"
#include "ornis/gnss/PlgGnssAnalyzers.h"
#include "ornis/gnss/PlgGnssRtcmText.h"
#include "ornis/gnss/PlgGnssTools.h"
#include "ornis/gnss/PlgNmeaAnalyzer.h"
#include "ornis/gnssv2/NtripStreamPlugins.h"
#include "ornis/gnssv2/PlgGPST.h"
#include "ornis/gnssv2/PlgGnssCaster.h"
#include "ornis/gnssv2/PlgGnssMulti2One.h"
#include "ornis/gnssv2/PlgNmeaPickup.h"
#include "ornis/gnssv2/PlgRtcmSaveFile.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/RtcmAdapterPlugin.h"
#include "ornis/gnssv2/RtcmAnalyzerEpochPlugin.h"
#include "ornis/gnssv2/SvHemiDecPlugin.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/SvRtcmEncPlugin.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "ornis/gnssv2/VrsChecker.h"
#include "ornis/gnssv2/VrsDataPull.h"
#include "ornis/gnssv2/VrsMpNearestSrc.h"
#include "ornis/gnssv2/VrsMpProxySrc.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/ObjFactory.h"

namespace {

using utils::Any;

// One row of the tables below. type is the id as it stands in a list, and isReal judges the object
// made for it, so a row pairs an id with its class without the loops knowing any class.
struct Case {
  const char* type;
  std::function<bool(const Any&)> isReal;
  // Raw JSON, pasted into the item unquoted, so it has to be a complete value such as an object;
  // null leaves the key out. Binding to port 0 gets a free port from the system, so the two
  // casters of the combined list don't contend for one.
  const char* conf = nullptr;  // what the item needs to load (a listener its address)
};

// the item of a list, with the case's settings
std::string Item(const std::string& id, const Case& c) {
  // For the id "x" and the type "gnss.gpst", which has no conf, this gives
  // {"id":"x","type":"gnss.gpst"}. Nothing is escaped, so ids and types must hold no quotes or
  // backslashes.
  return R"({"id":")" + id + R"(","type":")" + c.type + "\"" + (c.conf ? std::string(",\"conf\":") + c.conf : "") + "}";
}

template <class T> std::function<bool(const Any&)> Is() {
  // An Any without an object counts as false instead of being dereferenced. The cast also accepts
  // a class derived from T.
  return [](const Any& o) { return o.ObjPtr() && std::dynamic_pointer_cast<T>(*o.ObjPtr()) != nullptr; };
}

// Each test calls this first, so that it also works when run alone or in another order; repeated
// calls in one process are therefore normal.
void RegisterAll() {
  gnssv2::RegisterSvPipePlugins();
  gnssconv::RegisterGnssPlugins();
}

// the stream services, pipeline plug-ins and VRS source tools, in the order
// they are registered
const std::vector<Case>& StreamTypes() {
  // Built on the first call and shared by the tests after that, hence the const reference; a test
  // that needs a changed list takes a copy.
  static const std::vector<Case> c = {
      {"gnss.rtcm.analyzer.epoch", Is<gnssv2::PlgRtcmAnalyzerEpoch>()},
      {"gnss.gpst", Is<gnssv2::PlgGPST>()},
      {"gnss.rtcm.adapter", Is<gnssv2::PlgGnssRtcmAdapter>()},
      {"gnss.multi2one", Is<gnssv2::PlgGnssMulti2One>()},
      {"gnss.net.tcpclt", Is<gnssv2::PlgNetTcpClt>()},
      {"net.tcpclt", Is<gnssv2::PlgNetTcpClt>()},
      {"gnss.caster", Is<gnssv2::PlgGnssCaster>(), R"({"addr":"127.0.0.1:0"})"},
      {"gnss.ntripclt", Is<gnssv2::GnssNtripCltPlg>()},
      {"gnss.ntripsvr", Is<gnssv2::GnssNtripSvrPlg>()},
      {"gnss.nmea.pickup", Is<gnssv2::GnssNmeaPickupPlg>()},
      {"gnss.rtcm.savefile", Is<gnssv2::RtcmSaveFilePlg>()},
      {"gnss.sv.hemi.dec", Is<gnssv2::GnssSvHemiDecPlg>()},
      {"gnss.sv.rtcm.dec", Is<gnssv2::GnssSvRtcmDecPlg>()},
      {"gnss.sv.2rinex", Is<gnssv2::GnssSv2RinexPlg>()},
      {"gnss.sv.rtcm.enc", Is<gnssv2::GnssSVRtcmEncPlg>()},
      {"vrs.caster", Is<gnssv2::PlgVrsCaster>(), R"({"addr":"127.0.0.1:0"})"},
      {"vrs.checker", Is<gnssv2::VrsCheckerPlg>()},
      {"vrs.1005.collect", Is<gnssv2::Vrs1005CollectPlg>()},
      {"vrs.1005.collect.v1", Is<gnssv2::Vrs1005CollectV1Plg>()},
      {"vrsdata.pull", Is<gnssv2::VrsDataPullPlg>()},
      {"vrs.caster.mp.src.nearest", Is<gnssv2::VrsMpNearestSrcPlg>()},
      {"vrs.caster.mp.src.proxy", Is<gnssv2::VrsMpProxySrcPlg>()},
  };
  return c;
}

// the converters, analysers and HTTP tools of the gnss package
const std::vector<Case>& GnssTypes() {
  static const std::vector<Case> c = {
      {"gnss.utils.hemi.2rtcm", Is<gnssconv::PlgGnssHemi2RTCM>()},
      {"gnss.utils.hemi.2rtcm.v2", Is<gnssconv::PlgGnssHemi2RTCMV2>()},
      {"gnss.utils.rtcm.2msm4", Is<gnssconv::PlgGnssRTCM2Msm4>()},
      {"gnss.utils.novatel.2rtcm", Is<gnssconv::PlgGnssNovAtel2RTCM>()},
      {"gnss.utils.trimble.2rtcm", Is<gnssconv::PlgGnssTrimble2RTCM>()},
      {"gnss.utils.hemi.2rinex", Is<gnssconv::PlgGnssHemi2Rinex>()},
      {"gnss.utils.hemi.2rinex.v2", Is<gnssconv::PlgGnssHemi2RinexV2>()},
      {"gnss.utils.novatel.2rinex", Is<gnssconv::PlgGnssNovAtel2Rinex>()},
      {"plg.nmea.analyzer", Is<gnsstools::PlgNmeaAnalyzer>()},
      {"gnss.rtcm.analyzer", Is<gnsstools::ProjGNSSRTCMAnalyzerPlug>()},
      {"gnss.rtcm.analyzer.print", Is<gnsstools::PlgGnssRtcmAnalyzerPrint>()},
      {"gnss.rtcm.bnc.encoder", Is<gnsstools::PlgGnssRtcmBncEncoder>()},
      {"gnss.vrsdata.analyzer", Is<gnsstools::PlgGnssVrsDataAnalyzer>()},
      {"gnss.skyplot.http.contrller", Is<gnsstools::ProjGnssSkyPlotController>()},
      {"gnss.skyplot.http.contrller.v2", Is<gnsstools::PlgGnssSkyPlotControllerV2>()},
      {"gnss.spp.http.contrller", Is<gnsstools::ProjGnssSPPController>()},
      {"gnss.tools", Is<gnsstools::PlgGnssTools>()},
  };
  return c;
}

// one plug-in list of one item, as a configuration file holds it
void CheckMadeFromList(const std::vector<Case>& cases, const std::string& prefix) {
  // Being a void function is what allows the ASSERT below: a fatal failure returns from here, and
  // the remaining types of the table are not tried.
  RegisterAll();
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The prefix and the running number give every item its own id, "reg_sv_0", "reg_sv_1" and so
    // on, so a lookup can't find an object made for another case or by another test.
    const std::string id = prefix + std::to_string(i++);
    const std::string list = "[" + Item(id, c) + "]";
    plgbase::ListResult r = plgbase::ReloadPlugsJSONStr(list);
    ASSERT_FALSE(r.err) << r.err.Msg();
    Any o = plgbase::FindPluginByID(id);
    EXPECT_TRUE(c.isReal(o)) << "not the registered type";
    // The class check can't tell two ids of one class apart, as with "gnss.net.tcpclt" and
    // "net.tcpclt"; the recorded type can.
    EXPECT_EQ(plgbase::PluginTypeByID(id), c.type);
    (void)plgbase::ReloadPlugsJSONStr(R"([{"id":")" + id + R"(","type":"NONE"}])");
  }
}

TEST(HostRegistration, EveryStreamServiceTypeIsMadeFromAList) {
  // A row added to or taken from the table needs this number changed with it, so a row can't drop
  // out unnoticed.
  EXPECT_EQ(StreamTypes().size(), 22u);
  CheckMadeFromList(StreamTypes(), "reg_sv_");
}

TEST(HostRegistration, EveryGnssPackageTypeIsMadeFromAList) {
  EXPECT_EQ(GnssTypes().size(), 17u);
  CheckMadeFromList(GnssTypes(), "reg_gnss_");
}

// all of them in one list, as one configuration file of the host holds them:
// each item is made beside the others
TEST(HostRegistration, OneListOfEveryTypeMakesEachItem) {
  // The stream types take the numbers 0 to 21 and the gnss package types 22 to 38, so "reg_all_22"
  // is "gnss.utils.hemi.2rtcm".
  RegisterAll();
  std::vector<Case> all = StreamTypes();
  all.insert(all.end(), GnssTypes().begin(), GnssTypes().end());
  std::string list;
  for (size_t i = 0; i < all.size(); ++i)
    list += std::string(list.empty() ? "[" : ",") + Item("reg_all_" + std::to_string(i), all[i]);
  list += "]";
  plgbase::ListResult r = plgbase::ReloadPlugsJSONStr(list);
  // Not fatal on purpose of the loop below: after a list error it still reports, type by type,
  // which items were made.
  EXPECT_FALSE(r.err) << r.err.Msg();
  std::string release;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].type);
    const std::string id = "reg_all_" + std::to_string(i);
    Any o = plgbase::FindPluginByID(id);
    EXPECT_TRUE(all[i].isReal(o)) << "not made, or not the registered type";
    EXPECT_EQ(plgbase::PluginTypeByID(id), all[i].type);
    // The same ids with type NONE are only gathered here and sent in one reload after the loop, so
    // no item is replaced before it has been checked.
    release += std::string(release.empty() ? "[" : ",") + R"({"id":")" + id + R"(","type":"NONE"})";
  }
  (void)plgbase::ReloadPlugsJSONStr(release + "]");
}

TEST(HostRegistration, BothTcpClientIdsMakeTheSameType) {
  RegisterAll();
  for (const char* t : {"gnss.net.tcpclt", "net.tcpclt"}) {
    // Straight through the factory, without a list or the loader; the single string is the create
    // argument.
    auto [o, err] = utils::CreateInstance(t, utils::AnyList{Any(std::string("tc"))});
    ASSERT_FALSE(err) << t;
    EXPECT_TRUE(Is<gnssv2::PlgNetTcpClt>()(o)) << t;
  }
}

TEST(HostRegistration, TheCreateArgumentBecomesThePluginId) {
  RegisterAll();
  auto [o, err] = utils::CreateInstance("gnss.sv.2rinex", utils::AnyList{Any(std::string("sv2rnx"))});
  ASSERT_FALSE(err);
  auto p = std::dynamic_pointer_cast<gnssv2::GnssSv2RinexPlg>(*o.ObjPtr());
  // Fatal, since the next line dereferences p.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->PlugId(), "sv2rnx");
}

TEST(HostRegistration, ASecondRegistrationKeepsTheFirst) {
  RegisterAll();
  bool called = false;
  // One type from each table, so both start-up functions are covered. They must have run already,
  // or the maker below would be the first for its id.
  for (const Case& c : {StreamTypes().front(), GnssTypes().front()}) {
    SCOPED_TRACE(c.type);
    testing::internal::CaptureStderr();
    // Were this maker to replace the first, called would turn true and the empty Any would fail
    // isReal.
    utils::Error e = utils::RegisterCreate(c.type, [&called](const utils::AnyList&) -> std::pair<Any, utils::Error> {
      called = true;
      return {Any(), utils::Error()};
    });
    // Ends the capture before anything is created, so the exact comparison below sees only what
    // the registration printed.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.Msg(), std::string(c.type) + " is registed!");
    EXPECT_EQ(err, std::string(c.type) + " is registed\n");
    auto [o, cerr] = utils::CreateInstance(c.type, utils::AnyList{Any(std::string("again"))});
    ASSERT_FALSE(cerr);
    EXPECT_TRUE(c.isReal(o));
  }
  EXPECT_FALSE(called);
  // the start-up functions themselves run once: calling them again says nothing
  testing::internal::CaptureStderr();
  // A refused type prints a line, as the loop has shown, so empty output means that no id was
  // offered a second time.
  RegisterAll();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
