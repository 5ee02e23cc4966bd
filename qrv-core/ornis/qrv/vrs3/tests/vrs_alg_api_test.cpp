// The region baseline network and the algorithm API: the plane geometry and
// pair rules on their own, then the plug-in with a registry made from
// station rows, an in-process hub as the engine's exchange and a recorder as
// the atmosphere output.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"
#include "ornis/qrv/vrs3/QrvVrsAlgApiPlg.h"
#include "ornis/qrv/vrs3/QrvVrsBaseline.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/FactoryVars.h"
#include "vrs_site_test_support.h"
#include "sanitizers.h"

namespace {

using qrvcomm::QrvVrsAlgApiPlg;
using utils::Any;
using utils::Time;
using wrapper::SuperValue;
using namespace vrssitetest;

constexpr double kR = 6378137.0;  // the registry's sphere

// ---------------------------------------------------------------- geometry

TEST(RegionBaselines, CentralMeridianFollowsTheMeanLongitudeInThreeDegreeZones) {
  struct {
    double mean, want;
  } cases[] = {{115.4, 114}, {115.5, 117}, {112.4, 111}, {114.0, 114}, {-115.5, -117}, {-115.4, -114}, {1.4, 0}};
  // The expected values follow the mean divided by 3, rounded with halves away from zero, times 3:
  // 115.5 gives 38.5, then 39, so 117, while 115.4 gives 38.47, then 38, so 114. Negative means
  // mirror this: -115.5 gives -117.
  for (auto c : cases) EXPECT_EQ(qrvcomm::CentralMeridian3(c.mean), c.want) << c.mean;
  struct {
    double v, want;
  } rounds[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.5, -1}, {12345.5, 12346}};
  for (auto r : rounds) EXPECT_EQ(qrvcomm::RoundHalfAway(r.v), r.want) << r.v;
}

TEST(RegionBaselines, MeridianArcAndProjectionOnTheCentralMeridian) {
  const double e2 = qrvcomm::kGaussE2, a = qrvcomm::kGaussA;
  EXPECT_NEAR(qrvcomm::GetX(0, e2, a), 0, 1e-9);
  // the quarter meridian of the GRS80 ellipsoid
  EXPECT_NEAR(qrvcomm::GetX(M_PI / 2, e2, a), 10001965.729, 2e-3);
  double x, y;
  qrvcomm::bl2Gaussxy(30 * M_PI / 180, 114 * M_PI / 180, 114 * M_PI / 180, e2, a, x, y);
  // On the central meridian the longitude difference is zero, so y is just the 500000 m offset and
  // x the bare meridian arc. That is why both are compared almost exactly rather than within a
  // tolerance.
  EXPECT_DOUBLE_EQ(y, 500000);
  EXPECT_DOUBLE_EQ(x, qrvcomm::GetX(30 * M_PI / 180, e2, a));
  // east and west of the meridian mirror each other, no zone number in y
  double xe, ye, xw, yw;
  // Both points lie 1.2 degrees from 114. At latitude 30 that is roughly 116 km, so y is near
  // 616000 in the east and 384000 in the west; a zone number in front would break the bounds
  // below.
  qrvcomm::bl2Gaussxy(30 * M_PI / 180, 115.2 * M_PI / 180, 114 * M_PI / 180, e2, a, xe, ye);
  qrvcomm::bl2Gaussxy(30 * M_PI / 180, 112.8 * M_PI / 180, 114 * M_PI / 180, e2, a, xw, yw);
  EXPECT_NEAR(xe, xw, 1e-6);
  EXPECT_NEAR(ye - 500000, 500000 - yw, 1e-6);
  EXPECT_GT(ye, 600000);
  EXPECT_LT(ye, 700000);
}

// B takes the latitude and L the longitude, both in degrees, unlike bl2Gaussxy above, which is
// given radians.
qrvcomm::DelaunayPointPP Pt(const std::string& name, double lat, double lng) {
  qrvcomm::DelaunayPointPP p;
  p.Name = name;
  p.B = lat;
  p.L = lng;
  return p;
}

// Puts the two names of each pair in order and drops repeats, so a test does not depend on the
// order or direction in which the triangulation lists its edges. Repeats become invisible, so a
// test that cares about them must also check the size of the raw list.
std::set<std::string> Ordered(const std::vector<std::string>& pairs) {
  std::set<std::string> s;
  for (auto& p : pairs) s.insert(qrvcomm::OrderedPair(p));
  return s;
}

TEST(RegionBaselines, TriangulatedPairsOfStationPoints) {
  // a triangle: its three sides
  EXPECT_EQ(Ordered(qrvcomm::StationPairs({Pt("CCCC", 30, 114), Pt("AAAA", 30.5, 114.3), Pt("BBBB", 30.1, 114.8)})),
            (std::set<std::string>{"AAAA-BBBB", "AAAA-CCCC", "BBBB-CCCC"}));
  // a quadrilateral: four sides and the shorter diagonal
  auto quad = qrvcomm::StationPairs(
      {Pt("Q001", 30, 114), Pt("Q002", 30, 115), Pt("Q003", 30.7, 115), Pt("Q004", 30.75, 114)});
  // Four sides plus one diagonal. The raw count and the count after ordering must agree, otherwise
  // one pair came out in both directions.
  EXPECT_EQ(quad.size(), 5u);
  EXPECT_EQ(Ordered(quad).size(), 5u) << "every pair once";
  // two stations on one 100 m grid point: the later one stands for both
  auto shared = qrvcomm::StationPairs(
      {Pt("OLD1", 30, 114), Pt("NEW1", 30.0001, 114.0001), Pt("BBBB", 30.5, 114.3), Pt("CCCC", 30.1, 114.8)});
  // NEW1 lies about 11 m north and 10 m east of OLD1. OLD1 appears in no pair, yet the triangle
  // stays whole through NEW1.
  EXPECT_EQ(Ordered(shared), (std::set<std::string>{"BBBB-CCCC", "BBBB-NEW1", "CCCC-NEW1"}));
  // a repeated name never pairs with itself
  auto twice = Ordered(qrvcomm::StationPairs({Pt("AAAA", 30, 114), Pt("AAAA", 30.5, 114.3), Pt("BBBB", 30.1, 114.8)}));
  // The triangle has one side AAAA-AAAA, which must not appear, and two sides AAAA-BBBB, which
  // become one entry in the set.
  EXPECT_EQ(twice, (std::set<std::string>{"AAAA-BBBB"}));
  // no triangle: two stations have their one baseline, stations on one line
  // the chain of neighbours; one station or one grid point has none
  EXPECT_TRUE(qrvcomm::StationPairs({}).empty());
  EXPECT_TRUE(qrvcomm::StationPairs({Pt("AAAA", 30, 114)}).empty());
  EXPECT_EQ(qrvcomm::StationPairs({Pt("AAAA", 30, 114), Pt("BBBB", 30.5, 114)}),
            (std::vector<std::string>{"AAAA-BBBB"}));
  // The middle station is given last, so the chain must come from the positions, not from the
  // order of input. The long pair AAAA-CCCC must not appear.
  EXPECT_EQ(Ordered(qrvcomm::StationPairs({Pt("AAAA", 30, 114), Pt("CCCC", 31, 114), Pt("BBBB", 30.5, 114)})),
            (std::set<std::string>{"AAAA-BBBB", "BBBB-CCCC"}));
  EXPECT_TRUE(qrvcomm::StationPairs({Pt("AAAA", 30, 114), Pt("BBBB", 30.0001, 114.0001)}).empty());
  // the shared UPC pair, 38 m apart, shares one grid point: with a third
  // station the later of the two pairs with it
  EXPECT_EQ(qrvcomm::StationPairs(
                {Pt("UPC1", 41.38892279, 2.11200787), Pt("UPC2", 41.38868658, 2.11168007), Pt("UPCX", 41.5, 2.0)}),
            (std::vector<std::string>{"UPC2-UPCX"}));
}

// Writes the layout the region document uses: three fields of 13 characters with two blanks
// between them make 41, and the fixed tail of zeros adds 12, so 53 in all.
std::string XyzText(const qrvcomm::Xyz3& p) {
  char b[128];
  std::snprintf(b, sizeof b, "%13.3f %13.3f %13.3f 0.0 0.0 0.0", p[0], p[1], p[2]);
  return b;
}

SuperValue Station(const std::string& name, double lat, double lng) {
  auto o = wrapper::NewSVObject();
  o.SetKeyValue("name", name);
  o.SetKeyValue("xyzenu", XyzText(Ecef(lat, lng)));
  return o;
}

TEST(RegionBaselines, StationListPassesOverOddNamesAndUnreadablePositions) {
  auto list = wrapper::NewSVArray();
  list.ArrayAppendValue(Station("AAAA", 30, 114));
  list.ArrayAppendValue(Station("LONGNAME", 30.3, 114.4));  // not four characters: passed over
  list.ArrayAppendValue(Station("BBBB", 30.5, 114.3));
  auto bad = Station("BAD1", 30.2, 114.2);
  // Three words keep the number of fields right, so it is the unreadable numbers that must get the
  // station passed over.
  bad.SetKeyValue("xyzenu", std::string("x y z"));
  list.ArrayAppendValue(bad);
  list.ArrayAppendValue(Station("CCCC", 30.1, 114.8));  // after both: still in the network
  auto out = wrapper::NewSVArray();
  qrvcomm::MakeStationLine(list, out);
  std::vector<std::string> got;
  out.Range([&](const std::string&, const SuperValue& v) {
    got.push_back(v.String());
    return true;
  });
  EXPECT_EQ(Ordered(got), (std::set<std::string>{"AAAA-BBBB", "AAAA-CCCC", "BBBB-CCCC"}));
}

TEST(RegionBaselines, PairOrderIgnoreListAndLengthLimit) {
  struct {
    std::string in, ordered;
  } orders[] = {{"BBBB-AAAA", "AAAA-BBBB"}, {"AAAA-BBBB", "AAAA-BBBB"}, {"B-A-C", "A-C-B"}, {"AAAA", "AAAA"}};
  // "B-A-C" shows that the split is at the first dash: the halves are "B" and "A-C", and "A-C"
  // sorts first. A split at the last dash would leave the text unchanged. A name without a dash
  // comes back as it is.
  for (auto& c : orders) EXPECT_EQ(qrvcomm::OrderedPair(c.in), c.ordered) << c.in;
  struct {
    std::string ignore, pair;
    bool left;
  } ignores[] = {{"AAAA-BBBB", "AAAA-BBBB", true},
                 {"CCCC-DDDD,AAAA-BBBB;", "AAAA-BBBB", true},
                 {"BBBB-AAAA", "AAAA-BBBB", false},
                 {"", "AAAA-BBBB", false}};
  // The separator does not matter, but the direction does: an entry counts only when written the
  // same way round as the pair, so list entries belong in the form OrderedPair gives. An empty
  // list ignores nothing.
  for (auto& c : ignores) EXPECT_EQ(qrvcomm::BaselineIgnored(c.ignore, c.pair), c.left) << c.ignore;
  struct {
    double dist, max;
    bool kept;
  } reach[] = {{140000, 140000, true}, {140001, 140000, false}, {139999.9, 140000, true}, {-1, 140000, false},
               {0, 140000, true}};
  // The limit itself still counts as in reach and so does distance 0, but a negative distance is
  // refused although it is below the limit.
  for (auto& c : reach) EXPECT_EQ(qrvcomm::BaselineInReach(c.dist, c.max), c.kept) << c.dist;
}

// ---------------------------------------------------------------- the plug-in

// What arrives on one topic of a hub. It leaves the hub when it goes, and
// its callback owns what it fills, as a delivery may be under way then.
struct Tap {
  Tap() = default;
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;
  ~Tap() {
    for (auto& leave : leaves) leave();
  }
  // Subscribes through the plug-in's own ISubscribe when it has one and through the hub's center
  // otherwise, and stores the matching way out in leaves. It may be called for several topics;
  // their texts then share one list in order of arrival. Listen after Make, so that a document of
  // the first pass is not counted.
  void Listen(const std::string& hub, const std::string& topic) {
    Any plug = plgbase::FindPluginByID(hub);
    auto center = plgbase::GetSubscribeFromVal(plug);
    utils::ISubscribe* direct = plug.Probe<utils::ISubscribe>();
    ASSERT_TRUE(center || direct) << hub;
    utils::SubscribeCallback cb = [s = state](const Any&, const std::string&, const Any&, const Any& data, const Any&,
                                              bool&) {
      std::string text;
      if (auto v = plgbase::SVFromAny(data))
        text = v->AsJSONBytesEx(false, false);
      else
        text = data.Text();
      std::lock_guard lk(s->mu);
      s->got.push_back(text);
      return true;
    };
    // Topic and address together keep the ids of two taps on one hub apart, so one tap leaving
    // does not end the other's subscription.
    Any id(std::string("tap-") + topic + std::to_string(uintptr_t(this)));
    if (direct) {
      direct->SubscribeChannel(topic, id, std::move(cb));
      // the plug-in is held so that its interface outlives a release
      if (auto* un = plug.Probe<utils::IUnSubscribe>())
        leaves.push_back([plug, un, topic, id] { (void)un->UnsubscribeChannel(topic, id); });
    } else {
      center->SubscribeChannel(topic, id, std::move(cb));
      leaves.push_back([center, topic, id] { (void)center->UnsubscribeChannel(topic, id); });
    }
  }
  size_t Count() {
    std::lock_guard lk(state->mu);
    return state->got.size();
  }
  // Parses the newest text, which must be JSON, and gives None when nothing has arrived. Tests
  // check Count() or IsObject() so that an empty tap is not taken for an empty document.
  SuperValue Last() {
    std::lock_guard lk(state->mu);
    if (state->got.empty()) return SuperValue::None();
    return *wrapper::NewSVFromBuf(state->got.back()).value;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> got;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::vector<std::function<void()>> leaves;
};

std::vector<std::string> Texts(const SuperValue& arr) {
  std::vector<std::string> out;
  arr.Range([&](const std::string&, const SuperValue& v) {
    out.push_back(v.String());
    return true;
  });
  return out;
}

// Keeps the order in which the object is walked, so comparing the result with a vector also checks
// the order of the members.
std::vector<std::string> Keys(const SuperValue& obj) {
  std::vector<std::string> out;
  obj.Range([&](const std::string& k, const SuperValue&) {
    out.push_back(k);
    return true;
  });
  return out;
}

// Plug-ins and factory variables are shared by the whole process. Each test therefore gets its own
// id prefix, such as "api1-", and the ignore list is emptied on both sides of the test. A usual
// test calls Make, fills the registry, listens on the hub and then runs passes by hand with
// DispAll.
class AlgApi : public ::testing::Test {
 protected:
  void SetUp() override {
    plgcore::RegisterPlgCorePlugins();
    qrvcomm::RegisterQrvVrsAlgPlugins();
    static int serial = 0;
    p_ = "api" + std::to_string(++serial) + "-";
    site_ = MakeSite(p_ + "site", "{}");
    ASSERT_TRUE(site_);
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(hub","type":"core.subscriber.sync"})"), "");
    out_ = MakeRecorder(p_ + "out");
    utils::FactoryVars().LoadAndDelete(Any(std::string(qrvcomm::kBaselinesIgnoreVar)));
  }
  void TearDown() override {
    // The plug-in goes first, as it uses the other three. engine_ is a member and leaves the hub
    // after this has run, which is why a Tap's leave functions hold on to what they unsubscribe
    // from.
    for (const char* id : {"api", "hub", "out", "site"}) Release(p_ + id);
    utils::FactoryVars().LoadAndDelete(Any(std::string(qrvcomm::kBaselinesIgnoreVar)));
  }
  // the plug-in with one region item (extra keys of the item as JSON members)
  std::shared_ptr<QrvVrsAlgApiPlg> Make(const std::string& item, const std::string& extra = "") {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value, so callers
    // must test the result for null. extra goes in after the service list, inside conf, and has to
    // start with a comma.
    EXPECT_EQ(Apply(R"({"id":")" + p_ + R"(api","type":"qrv.vrs.alg.api","conf":{"siteplg":")" + p_ +
                    R"(site","alg-ex":{"id":")" + p_ + R"(hub"},"output-baseline":{"id":")" + p_ +
                    R"(out","topic":"atm/out","templ":"{\"src\":\"api\"}"},"service":[)" + item + "]" + extra +
                    "}}"),
              "");
    auto any = plgbase::FindPluginByID(p_ + "api");
    const auto* obj = any.ObjPtr();
    auto api = obj ? std::dynamic_pointer_cast<QrvVrsAlgApiPlg>(*obj) : nullptr;
    if (!api) return api;
    // a new item's first pass is due at once, on the patrol's thread: once it
    // has run, passes run when the test says
    api->SetPassInterval(utils::kSecond * 3600);
    // Up to 2000 waits of 5 ms, ten seconds at a scale of 1. Without this wait the patrol's pass
    // could fall in the middle of a test and make an exact document count one too high.
    for (int i = 0; i < 2000 * testsupport::kWaitCeilingScale && api->Passes() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(api->Passes(), 1);
    return api;
  }
  // more is placed before the closing brace and must start with a comma. The tests expect [region]
  // to become the item's region, so the command channel is "alg/r/cmd".
  static std::string Item(const std::string& id, const std::string& more = "") {
    return R"({"id":")" + id + R"(","region":"r","alg-cmd-channel":"alg/[region]/cmd",)" +
           R"("alg-status-recv-channel":"alg/[region]/status","i_ephcmd":"REDIS@RTCMEX=127.0.0.1:6379/eph",)" +
           R"("i_obscmd":"REDIS@RTCMEX=rd:Secr3t@127.0.0.1:6379/obs","atmcmd":"atm_[region]",)" +
           R"("i_vrscmd":"127.0.0.1:6379/vrsreq","o_vrscmd":"127.0.0.1:6379/vrsres","c_mindist":"1500")" + more + "}";
  }
  // three stations of region "r" about 50 km apart, and two that do not count
  void Triangle() {
    // The rows are out of order, so the id order expected in the document cannot come from here.
    // XOTH falls out by its region and XQ00 by its 0, though both lie close to the others.
    site_->ReloadFromDBTable(Rows({Row("CCCC", Ecef(30.1, 114.5)), Row("AAAA", Ecef(30.0, 114.0)),
                                   Row("BBBB", Ecef(30.4, 114.2)), Row("XOTH", Ecef(30.2, 114.3), 1, "#other#"),
                                   Row("XQ00", Ecef(30.3, 114.3), 0)}));
  }
  // the plug-in with one item over the triangle after one pass: the document sent
  SuperValue FirstDocument(const std::string& item) {
    api_ = Make(item);
    if (!api_) {
      ADD_FAILURE() << "no plug-in";
      return SuperValue::None();
    }
    Triangle();
    engine_.Listen(p_ + "hub", "alg/r/cmd");
    api_->DispAll();
    // One document for one pass: the tap joins after the plug-in's first pass, which ran while the
    // registry was still empty.
    EXPECT_EQ(engine_.Count(), 1u);
    return engine_.Last();
  }
  std::string p_;
  std::shared_ptr<qrvcomm::PlgQrvVrsSite> site_;
  std::shared_ptr<QrvVrsAlgApiPlg> api_;
  Tap engine_;
  std::shared_ptr<Recorder> out_;
};

TEST_F(AlgApi, RegionDocumentCarriesStationsBaselinesAndTheEngineSections) {
  SuperValue doc = FirstDocument(Item("R1"));
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"stalist", "baselines", "cors", "atom", "vrs"}))
      << "no channel command at the top level, no obs_entry without smoothing";

  SuperValue st = doc.ValueByName("stalist");
  ASSERT_EQ(st.Count(), 3);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(st.ValueByIndex(i).StringByName("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"AAAA", "BBBB", "CCCC"})) << "site-id order";
  SuperValue a = st.ValueByIndex(0);
  EXPECT_EQ(Keys(a), (std::vector<std::string>{"name", "cutoff", "anttype", "receiver", "xyzenu"}));
  EXPECT_EQ(a.StringByName("cutoff", ""), "7");
  EXPECT_EQ(a.StringByName("anttype", ""), "TRM59800.00     NONE");
  EXPECT_EQ(a.StringByName("receiver", ""), "TRIMBLE ALLOY");
  const std::string xyz = a.StringByName("xyzenu", "");
  ASSERT_EQ(xyz.size(), 3 * 13 + 2 + 12u) << xyz;
  // three 13-character fields, three decimals each, blank-separated
  auto want = Ecef(30.0, 114.0);
  for (int k = 0; k < 3; ++k) {
    // Field k starts at 14k, so at 0, 14 and 28. The coordinates here have seven digits before the
    // point; even with a sign and three decimals that is 12 characters, which leaves at least one
    // leading blank.
    const std::string f = xyz.substr(size_t(14 * k), 13);
    EXPECT_EQ(f.front(), ' ') << f;
    EXPECT_EQ(f[f.size() - 4], '.') << f;
    EXPECT_NEAR(std::stod(f), want[size_t(k)], 6e-4) << f;
  }
  EXPECT_EQ(xyz.substr(41), " 0.0 0.0 0.0");

  auto bl = Texts(doc.ValueByName("baselines"));
  EXPECT_EQ(std::set<std::string>(bl.begin(), bl.end()),
            (std::set<std::string>{"AAAA-BBBB", "AAAA-CCCC", "BBBB-CCCC"}));
  EXPECT_EQ(bl.size(), 3u);

  const std::string eph = "REDIS@RTCMEX=127.0.0.1:6379/eph", obs = "REDIS@RTCMEX=rd:Secr3t@127.0.0.1:6379/obs";
  EXPECT_EQ(doc.ValueByName("cors").AsJSONBytesEx(false, false),
            R"({"i_ephcmd":")" + eph + R"(","i_obscmd":")" + obs + R"(","o_atmcmd":"atm_r"})");
  // Comparing whole texts also fixes the order of the members. The atmosphere channels form a
  // chain: cors writes atm_r, atom reads it and writes atm_r_o, and vrs reads atm_r_o.
  EXPECT_EQ(doc.ValueByName("atom").AsJSONBytesEx(false, false),
            R"({"i_ephcmd":")" + eph + R"(","i_atmcmd":"atm_r","o_atmcmd":"atm_r_o"})");
  EXPECT_EQ(doc.ValueByName("vrs").AsJSONBytesEx(false, false),
            R"({"i_ephcmd":")" + eph + R"(","i_obscmd":")" + obs +
                R"(","i_atmcmd":"atm_r_o","i_vrscmd":"127.0.0.1:6379/vrsreq","o_vrscmd":"127.0.0.1:6379/vrsres",)" +
                R"("c_mindist":"1500"})");

  // the engine gets the password, pages and the log do not
  auto shown = Get("/plug/" + p_ + "api/status?type=2&id=R1");
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body.find("Secr3t"), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find("REDIS@RTCMEX=rd:****@127.0.0.1:6379/obs"), std::string::npos) << shown.body;
  EXPECT_EQ(shown.json.ValueByName("baselines").Count(), 3);
  auto log = Get("/plug/" + p_ + "api/status?type=98&n=100&searchval=");
  // The entry must be found first; in an empty log the missing password would prove nothing.
  EXPECT_NE(log.body.find("播发更新"), std::string::npos) << log.body;
  EXPECT_EQ(log.body.find("Secr3t"), std::string::npos) << log.body;
}

TEST_F(AlgApi, SmoothingAddsTheObservationEntryAndDebugChannelsWhenSet) {
  SuperValue doc = FirstDocument(Item("R1", R"(,"smoothflag":1,"o_debugcmd":"dbg_[region]")"));
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"stalist", "baselines", "obs_entry", "cors", "atom", "vrs"}));
  const std::string obs = "REDIS@RTCMEX=rd:Secr3t@127.0.0.1:6379/obs";
  SuperValue oe = doc.ValueByName("obs_entry");
  EXPECT_EQ(Keys(oe), (std::vector<std::string>{"i_ephcmd", "i_obscmd", "o_obscmd", "o_debugcmd"}));
  EXPECT_EQ(oe.StringByName("i_obscmd", ""), obs);
  // The smoothed stream has the input's address with "_smooth" added. As an output it is written
  // without the REDIS@RTCMEX= prefix, while vrs reads it with the prefix. cors goes on reading the
  // raw stream.
  EXPECT_EQ(oe.StringByName("o_obscmd", ""), "rd:Secr3t@127.0.0.1:6379/obs_smooth");
  EXPECT_EQ(doc.ValueByName("vrs").StringByName("i_obscmd", ""), obs + "_smooth");
  EXPECT_EQ(doc.ValueByName("cors").StringByName("i_obscmd", ""), obs);
  for (const char* sec : {"obs_entry", "cors", "atom", "vrs"})
    EXPECT_EQ(doc.ValueByName(sec).StringByName("o_debugcmd", ""), "dbg_r") << sec;
}

TEST_F(AlgApi, NothingIsSentWithoutTwoStationsOrWithoutASurvivingBaseline) {
  auto api = Make(Item("R1"));
  ASSERT_TRUE(api);
  Tap engine;
  engine.Listen(p_ + "hub", "alg/r/cmd");
  auto warn = [&] { return Get("/plug/" + p_ + "api/status?type=3&id=R1&json=1").json.StringByName("warn", ""); };
  const std::string noStations = "]该区域缺少符合条件的基站数据";
  // empty registry, then a single station
  api->DispAll();
  EXPECT_NE(warn().find(noStations), std::string::npos) << warn();
  EXPECT_EQ(warn().front(), '[');
  // Two rows, but XOTH belongs to another region, so one station is left and no pair can be
  // formed.
  site_->ReloadFromDBTable(Rows({Row("AAAA", Ecef(30, 114)), Row("XOTH", Ecef(30.2, 114.3), 1, "#other#")}));
  api->DispAll();
  EXPECT_NE(warn().find(noStations), std::string::npos);
  EXPECT_EQ(engine.Count(), 0u);
  EXPECT_EQ(Get("/plug/" + p_ + "api/status?type=2&id=R1").body, "R1 disp is empty!");
  // three stations, every pair on the ignore list
  Triangle();
  utils::FactoryVars().Store(Any(std::string(qrvcomm::kBaselinesIgnoreVar)),
                             Any(std::string("AAAA-BBBB;AAAA-CCCC;BBBB-CCCC")));
  api->DispAll();
  EXPECT_NE(warn().find("]缺少组网基线"), std::string::npos) << warn();
  EXPECT_EQ(engine.Count(), 0u);
  // one pair left: sent again, and the warning stays until another replaces it
  utils::FactoryVars().Store(Any(std::string(qrvcomm::kBaselinesIgnoreVar)), Any(std::string("AAAA-BBBB;AAAA-CCCC")));
  api->DispAll();
  ASSERT_EQ(engine.Count(), 1u);
  EXPECT_EQ(Texts(engine.Last().ValueByName("baselines")), (std::vector<std::string>{"BBBB-CCCC"}));
  EXPECT_NE(warn().find("缺少组网基线"), std::string::npos);
  auto page99 = Get("/plug/" + p_ + "api/status?type=99");
  EXPECT_NE(page99.body.find("AAAA-BBBB;AAAA-CCCC"), std::string::npos) << page99.body;
  // the registry named is missing: no stations, nothing sent
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(api","type":"qrv.vrs.alg.api","conf":{"siteplg":")" + p_ + R"(nosite"}})"),
            "");
  // The configuration changed just the registry's name. R1 stayed, and its next pass finds no
  // stations rather than going on with the old ones.
  api->DispAll();
  EXPECT_NE(warn().find(noStations), std::string::npos) << warn();
  EXPECT_EQ(engine.Count(), 1u);
}

TEST_F(AlgApi, LengthLimitKeepsABaselineUpToTheLimitOnly) {
  // A-B due north of A on the registry's sphere; C east of A, far from B
  const double lat = 30, lng = 114;
  // Turns metres along a meridian of the sphere into degrees of latitude: 139999.9 / 6378137 is
  // 0.02195 radians, about 1.2576 degrees.
  auto north = [&](double m) { return lat + m / kR * 180 / M_PI; };
  struct {
    double ab;
    bool kept;
  } cases[] = {{139999.9, true}, {140001.0, false}};
  for (auto c : cases) {
    site_->ReloadFromDBTable(Rows({Row("AAAA", Ecef(lat, lng)), Row("BBBB", Ecef(north(c.ab), lng)),
                                   Row("CCCC", Ecef(lat, lng + 0.8))}));
    // Both preconditions come first. The registry must measure the same distance to within 1 cm,
    // since the lower case is only 0.1 m under the limit, and B-C must be too long in both cases.
    // A-C, about 77 km, stays each time, so there is a document to look at.
    ASSERT_NEAR(site_->CalcuSiteDis("AAAA", "BBBB"), c.ab, 0.01);
    ASSERT_GT(site_->CalcuSiteDis("BBBB", "CCCC"), 150000);
    auto api = Make(Item("R1"));
    ASSERT_TRUE(api);
    Tap engine;
    engine.Listen(p_ + "hub", "alg/r/cmd");
    api->DispAll();
    ASSERT_EQ(engine.Count(), 1u);
    auto bl = Texts(engine.Last().ValueByName("baselines"));
    EXPECT_EQ(std::count(bl.begin(), bl.end(), "AAAA-BBBB"), c.kept ? 1 : 0) << c.ab;
    EXPECT_EQ(std::count(bl.begin(), bl.end(), "BBBB-CCCC"), 0);
    EXPECT_EQ(std::count(bl.begin(), bl.end(), "AAAA-CCCC"), 1);
    // Without this the next Make would only reconfigure the same plug-in, and its wait for a first
    // pass would end at once.
    Release(p_ + "api");
  }
  // a configured limit in km
  auto api = Make(Item("R1", R"(,"line-max-dis":50)"));
  ASSERT_TRUE(api);
  EXPECT_EQ(Get("/plug/" + p_ + "api/status?type=3&id=R1&json=1").json.StringByName("line-max-dis", ""), "50(KM)");
}

TEST_F(AlgApi, UnchangedDocumentIsSentEveryPassButCountedOnceAsAChange) {
  auto api = Make(Item("R1"));
  ASSERT_TRUE(api);
  Triangle();
  Tap engine;
  engine.Listen(p_ + "hub", "alg/r/cmd");
  // Three passes send three documents, but only the first differs from what went before, so the
  // change count and the log entries stay at one.
  for (int k = 0; k < 3; ++k) api->DispAll();
  EXPECT_EQ(engine.Count(), 3u);
  auto conf = [&] { return Get("/plug/" + p_ + "api/status?type=3&id=R1&json=1").json; };
  EXPECT_EQ(conf().AsInt64("changcnt", -1), 1);
  const std::string first = conf().StringByName("lastchangedt", "");
  EXPECT_FALSE(first.empty());
  auto infos = [&] {
    auto b = Get("/plug/" + p_ + "api/status?type=98&n=100&searchval=").body;
    size_t n = 0;
    for (size_t at = b.find("播发更新"); at != std::string::npos; at = b.find("播发更新", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(infos(), 1u);
  // a fourth station changes the document
  site_->ReloadFromDBTable(Rows({Row("CCCC", Ecef(30.1, 114.5)), Row("AAAA", Ecef(30.0, 114.0)),
                                 Row("BBBB", Ecef(30.4, 114.2)), Row("DDDD", Ecef(30.5, 114.7))}));
  // The first of these passes brings the fourth station and the second repeats it, so sends go
  // from 3 to 5 and changes from 1 to 2.
  api->DispAll();
  api->DispAll();
  EXPECT_EQ(engine.Count(), 5u);
  EXPECT_EQ(conf().AsInt64("changcnt", -1), 2);
  EXPECT_EQ(infos(), 2u);
  EXPECT_EQ(engine.Last().ValueByName("stalist").Count(), 4);
  auto c = conf();
  EXPECT_EQ(c.StringByName("region", ""), "r");
  EXPECT_EQ(c.StringByName("alg-cmd-channel", ""), "alg/r/cmd");
  EXPECT_EQ(c.StringByName("alg-status-channel", ""), "alg/r/status");
}

TEST_F(AlgApi, PassesRunOnTheirOwnAtTheConfiguredInterval) {
  auto api = Make(Item("R1"));
  ASSERT_TRUE(api);
  EXPECT_EQ(QrvVrsAlgApiPlg().PassInterval(), utils::kSecond * 10);
  Triangle();
  Tap engine;
  engine.Listen(p_ + "hub", "alg/r/cmd");
  // from before the new interval: the first pass may run before this thread goes on
  const auto t0 = std::chrono::steady_clock::now();
  api->SetPassInterval(utils::kMillisecond * 300);
  const auto ceiling = testsupport::WaitCeiling(std::chrono::seconds(10));
  while (engine.Count() < 4 && std::chrono::steady_clock::now() - t0 < ceiling)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_GE(engine.Count(), 4u);
  // Three intervals of 300 ms are 900 ms; the bound leaves 50 ms for timer slack.
  EXPECT_GE(secs, 0.85) << "four passes need at least three intervals";
  // back to a long interval: no further pass for now
  api->SetPassInterval(utils::kSecond * 3600);
  // Lets a pass that was already due under the 300 ms interval finish before the count is taken.
  // The 700 ms that follow would hold two more passes if the old interval still applied.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const size_t n = engine.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(engine.Count(), n);
}

TEST_F(AlgApi, AtmosphereRecordsAreKeptPerBaselineAndForwarded) {
  auto api = Make(Item("R1"));
  ASSERT_TRUE(api);
  // 1700000000 is 2023-11-14 22:13:20 UTC, the same moment as time_c in the record, so the epoch
  // and the time of receipt can both be checked against one number.
  Time fixed = Time::Unix(1700000000, 0, utils::Location::UTC());
  api->SetClock([&] { return fixed; });
  auto send = [&](const Any& data) {
    auto err = plgbase::TryDispatchData(plgbase::FindPluginByID(p_ + "hub"), "alg/r/status", Any(), data, Any());
    ASSERT_FALSE(err) << err.Msg();
  };
  const std::string atom =
      R"({"type":"atom","base":"AAAA","rove":"BBBB","time_c":"2023-11-14 22:13:20","ztd":[2.31,2.29]})";
  send(Any(atom));
  auto b = api->FindBaseline("AAAA-BBBB-r");
  ASSERT_TRUE(b);
  {
    // The baseline's fields are guarded by its own mutex. The block gives the lock back before the
    // next send, which updates the same baseline.
    std::lock_guard lk(b->mu);
    EXPECT_EQ(b->atom_t.UnixSec(), 1700000000);
    EXPECT_EQ(b->lastrecv_atom_t.UnixSec(), 1700000000);
    EXPECT_EQ(b->last_atom_data.StringByName("region", ""), "r");
  }
  auto got = out_->Got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "atm/out");
  EXPECT_EQ(got[0].second.StringByName("src", ""), "api") << "template fields";
  EXPECT_EQ(got[0].second.StringByName("region", ""), "r");
  EXPECT_EQ(got[0].second.ValueByName("ztd").AsJSONBytesEx(false, false), "[2.31,2.29]") << "members unchanged";

  // bytes; an epoch that does not read keeps the previous one
  std::string later = R"({"type":"atom","base":"AAAA","rove":"BBBB","time_c":"soon"})";
  send(Any(utils::Bytes(later.begin(), later.end())));
  {
    std::lock_guard lk(b->mu);
    // The record with the unreadable time still replaces the stored one and is forwarded; just the
    // epoch keeps its last good value.
    EXPECT_EQ(b->atom_t.UnixSec(), 1700000000);
    EXPECT_EQ(b->last_atom_data.StringByName("time_c", ""), "soon");
  }
  // another type only makes the baseline known; bad records are counted
  send(Any(std::string(R"({"type":"fix","base":"CCCC","rove":"AAAA"})")));
  for (const char* bad : {"not json", "[1,2]", R"({"type":"atom","base":"AAAA"})", ""}) send(Any(std::string(bad)));
  EXPECT_TRUE(api->FindBaseline("CCCC-AAAA-r"));
  // The two atom records count here; the "fix" record is not forwarded. The four bad ones are a
  // text that is not JSON, an array, a record without "rove" and an empty text.
  EXPECT_EQ(out_->Got().size(), 2u);
  EXPECT_EQ(api->IgnoredStatusRecords(), 4);

  auto list = Get("/plug/" + p_ + "api/status?type=1&json=1").json;
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.ValueByIndex(0).StringByName("id", ""), "AAAA-BBBB-r") << "sorted by key";
  EXPECT_EQ(list.ValueByIndex(0).StringByName("atom-t", ""), utils::DateTimeString2(Time::Unix(1700000000)));
  EXPECT_EQ(list.ValueByIndex(1).StringByName("atom-t", ""), "");
  EXPECT_EQ(list.ValueByIndex(1).AsInt64("sn", 0), 2);
  EXPECT_EQ(Get("/plug/" + p_ + "api/status?type=1&json=1&searchval=CCCC").json.Count(), 1);
  EXPECT_EQ(Get("/plug/" + p_ + "api/status?type=1&json=1&n=0").json.Count(), 1) << "one row at least";
}

TEST_F(AlgApi, StatusChannelIgnoresTheDocumentPrefixAndFollowsTheServiceList) {
  auto api = Make(Item("R1") + "," + Item("R2").replace(Item("R2").find("\"region\":\"r\""), 12, "\"region\":\"q\""),
                  "");
  ASSERT_TRUE(api);
  // a prefix of the exchange applies to the document only
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(api","type":"qrv.vrs.alg.api","conf":{"alg-ex":{"id":")" + p_ +
                  R"(hub","topic-prefix":"pre/"}}})"),
            "");
  Triangle();
  Tap prefixed;
  prefixed.Listen(p_ + "hub", "pre/alg/r/cmd");
  api->DispAll();
  EXPECT_EQ(prefixed.Count(), 1u);
  EXPECT_EQ(api->ServiceCount(), 2) << "a configuration without \"service\" keeps the items";
  auto send = [&](const std::string& topic, const std::string& base) {
    (void)plgbase::TryDispatchData(plgbase::FindPluginByID(p_ + "hub"), topic, Any(),
                                   Any(R"({"type":"atom","base":")" + base + R"(","rove":"X","time_c":"x"})"), Any());
  };
  send("alg/q/status", "QQQ1");
  EXPECT_TRUE(api->FindBaseline("QQQ1-X-q"));
  // R2 leaves the list: its channel is no longer heard
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(api","type":"qrv.vrs.alg.api","conf":{"service":[)" + Item("R1") + "]}}"),
            "");
  EXPECT_EQ(api->ServiceCount(), 1);
  EXPECT_FALSE(api->FindService("R2"));
  send("alg/q/status", "QQQ2");
  EXPECT_FALSE(api->FindBaseline("QQQ2-X-q"));
  send("alg/r/status", "RRR1");
  EXPECT_TRUE(api->FindBaseline("RRR1-X-r")) << "a kept item is not subscribed twice or lost";
  // QQQ1 and RRR1 make two. QQQ2 came after R2 had gone, and a second subscription for R1 would
  // have forwarded RRR1 twice and made it three.
  EXPECT_EQ(out_->Got().size(), 2u);
}

TEST_F(AlgApi, StatusSubscriptionIsMadeOnceItsExchangeExists) {
  const std::string late = p_ + "late";
  // Applied directly and not through Make, with an exchange that does not exist yet. The
  // configuration must be accepted all the same, with nothing subscribed so far.
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(api","type":"qrv.vrs.alg.api","conf":{"alg-ex":")" + late +
                  R"(","service":[)" + Item("R1") + "]}}"),
            "");
  auto any = plgbase::FindPluginByID(p_ + "api");
  auto api = std::dynamic_pointer_cast<QrvVrsAlgApiPlg>(*any.ObjPtr());
  ASSERT_TRUE(api);
  ASSERT_EQ(Apply(R"({"id":")" + late + R"(","type":"core.subscriber.sync"})"), "");
  auto send = [&](const std::string& base) {
    (void)plgbase::TryDispatchData(plgbase::FindPluginByID(late), "alg/r/status", Any(),
                                   Any(R"({"type":"fix","base":")" + base + R"(","rove":"X"})"), Any());
  };
  send("EARL");
  // Creating the hub does not by itself make the plug-in subscribe, so this record is lost; it is
  // the next Apply that finds the hub.
  EXPECT_FALSE(api->FindBaseline("EARL-X-r"));
  // the next configuration, even without a service list, subscribes
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(api","type":"qrv.vrs.alg.api","conf":{"siteoffline-minutes":5}})"), "");
  send("LATE");
  EXPECT_TRUE(api->FindBaseline("LATE-X-r"));
  // moving the exchange moves the subscription
  ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(api","type":"qrv.vrs.alg.api","conf":{"alg-ex":")" + p_ + R"(hub"}})"), "");
  // The old hub is still there, so a record unheard on it shows that the subscription itself was
  // taken away.
  send("GONE");
  EXPECT_FALSE(api->FindBaseline("GONE-X-r"));
  (void)plgbase::TryDispatchData(plgbase::FindPluginByID(p_ + "hub"), "alg/r/status", Any(),
                                 Any(std::string(R"({"type":"fix","base":"MOVD","rove":"X"})")), Any());
  EXPECT_TRUE(api->FindBaseline("MOVD-X-r"));
  // TearDown releases just its four fixed names, so this extra hub is released here.
  Release(late);
}

TEST_F(AlgApi, PagesAnswerMissingItemsAndGuardTheOfflineTimeout) {
  auto api = Make(Item("R1"), R"(,"siteoffline-minutes":0)");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->SiteOfflineTimeout(), utils::kMinute * 20) << "0 or less gives 20";
  const std::string base = "/plug/" + p_ + "api/status";
  EXPECT_EQ(Get(base + "?type=2&id=").body, "id is tempty");
  EXPECT_EQ(Get(base + "?type=2&id=NOPE").body, "NOPE is not found!");
  auto none = Get(base + "?type=3&id=NOPE&json=1").json;
  EXPECT_EQ(Keys(none), (std::vector<std::string>{"now"}));
  // setting the timeout changes state: refused without the credential
  EXPECT_EQ(Get(base + "?type=4&secs=90").status, 401);
  EXPECT_EQ(api->SiteOfflineTimeout(), utils::kMinute * 20);
  auto set = Get(base + "?type=4&secs=90", true);
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(api->SiteOfflineTimeout(), utils::kSecond * 90);
  EXPECT_EQ(set.json.StringByName("val", ""), utils::DurationStr(utils::kSecond * 90));
  // A negative value does not fail: the answer shows the timeout still in force, here the 90
  // seconds set just before.
  EXPECT_EQ(Get(base + "?type=4&secs=-5", true).json.StringByName("val", ""), utils::DurationStr(utils::kSecond * 90));
  auto index = Get(base + "?type=0").body;
  for (const char* link : {"status?type=99", "status?type=98&n=100&searchval=", "status?type=1&n=100&searchval=",
                           "status?type=2&id=", "status?type=3&id=", "status?type=4&secs="})
    EXPECT_NE(index.find(std::string("<div><a href=\"") + link + "\">"), std::string::npos) << link;
}

}  // namespace
