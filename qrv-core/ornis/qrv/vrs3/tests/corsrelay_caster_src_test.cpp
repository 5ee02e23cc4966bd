// The broker caster source against a fake broker on two exchanges (a sync
// hub for the packets, a recording plug-in for the commands) and a site
// registry filled from station-table rows: session keys and commands, the
// output of each epoch, routing of packets, keep-alive, idle sessions,
// unsafe user texts, pages, registration, and a user of the VRS caster on
// 127.0.0.1 receiving the re-encoded stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssStation.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmRawMsmHeader.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/tests/gps_msm_frames.h"
#include "ornis/qrv/vrs3/CorsRelayCasterSrcPlg.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "plg/plgcore/PlgCore.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "utils/Bits.h"
#include "utils/DataPackage.h"
#include "utils/Format.h"
#include "utils/ObjFactory.h"
#include "vrs_site_test_support.h"

namespace {

using qrvcomm::CorsRelayCasterSrcPlg;
using qrvcomm::CorsRelaySessionPtr;
using qrvcomm::Xyz3;
using utils::Any;
using utils::Bytes;
using utils::Sprintf;
using vrssitetest::Apply;
using vrssitetest::Ecef;
using vrssitetest::Get;
using vrssitetest::Release;
using vrssitetest::Row;
using vrssitetest::Rows;

// Read from the steady clock, so differences between stamps are not disturbed when the wall clock
// is set.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// the broker's end of the command exchange
class FakeBroker : public plgbase::PlgBase, public plgbase::IDispatchData {
 public:
  // Records payloads held as Bytes and ignores any other value, yet returns an empty error in both
  // cases. The stamp is taken under the lock, so the stored stamps follow the order of the stored
  // commands.
  utils::Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    std::lock_guard lk(mu_);
    if (const auto* b = data.Get<Bytes>()) cmds_.push_back({std::string(b->begin(), b->end()), SteadyNs()});
    return {};
  }
  // Returns copies, so a test can walk the list without the lock while keep-alives from other
  // threads are still being appended.
  std::vector<std::string> Cmds() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (auto& c : cmds_) out.push_back(c.first);
    return out;
  }
  std::vector<std::pair<std::string, int64_t>> Timed() {
    std::lock_guard lk(mu_);
    return cmds_;
  }
  // Counts commands that contain the part, not occurrences: a command holding it twice adds 1. It
  // works on the snapshot from Cmds, so the lock is not held while searching.
  size_t Count(const std::string& part) {
    size_t n = 0;
    for (auto& c : Cmds()) n += c.find(part) != std::string::npos;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, int64_t>> cmds_;
};

// a key/value plug-in of cell heights: the first value stored stays
class HeightMap : public plgbase::PlgBase, public plgbase::ISyncMap {
 public:
  // The flag in the result tells whether the key was there already, in which case the stored value
  // is returned and the new one is discarded. A key that is not a string is treated as the empty
  // key.
  std::pair<Any, bool> LoadOrStore(const Any& key, const Any& value) override {
    std::lock_guard lk(mu_);
    const std::string k = key.Get<std::string>() ? *key.Get<std::string>() : std::string();
    auto it = m_.find(k);
    if (it != m_.end()) return {it->second, true};
    m_[k] = value;
    return {value, false};
  }
  std::pair<Any, bool> RemoveAndGet(const Any& key) override {
    std::lock_guard lk(mu_);
    const std::string k = key.Get<std::string>() ? *key.Get<std::string>() : std::string();
    auto it = m_.find(k);
    if (it == m_.end()) return {Any(), false};
    // Copied before the erase, because the iterator is invalid afterwards.
    Any v = it->second;
    m_.erase(it);
    return {v, true};
  }

 private:
  std::mutex mu_;
  std::map<std::string, Any> m_;
};

// Gives null both for an id that finds no object and for a plug-in of another type, so callers
// test the result before using it.
template <class T>
std::shared_ptr<T> Plug(const std::string& id) {
  const auto found = plgbase::FindPluginByID(id);
  const auto* obj = found.ObjPtr();
  return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

// Encodes the position and parses it back, so the result has its fields filled from sentence text
// as for a received GGA, with the precision of that text rather than of the doubles passed in.
gis::NMEA Nmea(double lat, double lng, double h) {
  gis::NMEA n;
  n.InitNMEA0183();
  n.SetLat(lat);
  n.SetLng(lng);
  n.SetHeight(h);
  gis::NMEA out;
  out.ParseText(n.Encode());
  return out;
}

// Builds the request head with Basic authorization and the fixed password Pw-1. The login travels
// in Base64, so a user text with semicolons or tildes reaches the source unchanged; a colon in it
// would end the login early.
std::string Head(const std::string& user) {
  return "GET /M1 HTTP/1.0\r\nAuthorization: Basic " + utils::Base64Encode(utils::AsBytes(user + ":Pw-1")) +
         "\r\nfromaddr:127.0.0.1:40000";
}

// Turns the untyped result of GetMpSession into a session pointer. An empty result or an object of
// another type gives null.
CorsRelaySessionPtr AsSession(const Any& a) {
  const auto* obj = a.ObjPtr();
  return obj ? std::dynamic_pointer_cast<qrvcomm::CorsrelayCasterSrcSession>(*obj) : nullptr;
}

// One RTCM frame as received: bytes holds the 3 header bytes, the message body and the 3 CRC
// bytes, and id is the message number read from the body.
struct Frame {
  uint16_t id = 0;
  std::vector<uint8_t> bytes;
};

// the checked frames of a byte stream, in order
std::vector<Frame> Frames(const std::string& s) {
  std::vector<Frame> out;
  gnss::Rtcm3RawBufDecoder d;
  d.OutputWarning = false;
  d.OnRtcmBuf = [&](utils::ByteSpan f) {
    // The message number is the first 12 bits of the body, which starts at bit 24 after the 3
    // header bytes. The bytes are copied, so a Frame does not depend on the decoder, which ends
    // with this function.
    out.push_back({uint16_t(gnss::GetBitU64(f, 24, 12)), std::vector<uint8_t>(f.begin(), f.end())});
  };
  d.InputBuf(utils::AsBytes(s));
  return out;
}

// Joins the message numbers with commas, for example 1074,1005,1033, so one comparison checks the
// kinds, the count and the order of the frames.
std::string Ids(const std::vector<Frame>& fs) {
  std::string s;
  for (auto& f : fs) s += (s.empty() ? "" : ",") + std::to_string(f.id);
  return s;
}

gnss::RtcmRawMsmHeader MsmHeader(const Frame& f) {
  gnss::RtcmRawMsmHeader h;
  (void)h.Decode(utils::ByteSpan(f.bytes.data() + 3, f.bytes.size() - 6));
  return h;
}

// Encodes a 1005 for the given position; with msgId 1006 that frame is rebuilt as a 1006. The
// default station number 9 stands for the outside station, so tests can tell whether the source
// puts its own number in.
std::string Station1005(const Xyz3& p, uint16_t sta = 9, uint16_t msgId = 1005) {
  gnss::GnssStation st;
  st.StationId = sta;
  st.Pos = {p[0], p[1], p[2]};
  utils::BytesBuilder b;
  gnss::EncodeRtcm1005_ALL(st, b, 0);
  std::string f = b.String();
  if (msgId == 1006) {
    // the same position with an antenna height: message number and length changed, CRC anew
    std::string body = f.substr(3, f.size() - 6);
    // 1006 is 0x3EE: the upper 8 bits, 0x3E, fill the first body byte and the low 4 bits, 0xE, go
    // into the upper half of the second. The lower half of that byte belongs to the station number
    // and has to stay.
    body[0] = char(1006 >> 4);
    body[1] = char((uint8_t(body[1]) & 0x0F) | ((1006 & 0xF) << 4));
    // The length 2 must be given, since the text starts with a zero byte and would otherwise be
    // taken as empty.
    body += std::string("\x00\x10", 2);
    // The body is far shorter than 256 bytes, so the upper length bits are zero and the last
    // header byte carries the whole length.
    std::string g = std::string("\xD3", 1) + char(0) + char(body.size()) + body;
    // The CRC covers header and body, so it is computed only after the length and both body
    // changes are in place, then appended with the highest byte first.
    uint32_t crc = gnss::Crc24q(utils::AsBytes(g));
    g += char(crc >> 16);
    g += char(crc >> 8);
    g += char(crc);
    return g;
  }
  return f;
}

// Keeps empty fields and returns at least one element, so the size is the number of separators
// plus one: "a;;b" gives 3 fields. Field counts can therefore reveal a stray separator in a
// command.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char ch : s) {
    if (ch == sep)
      out.emplace_back();
    else
      out.back() += ch;
  }
  return out;
}

// One GPS MSM4 frame for the given time. Tests raise the time by 1000 from packet to packet, so
// each packet opens a new epoch.
std::string Epoch(uint32_t tow) {
  auto v = gnssv2test::GpsMsm4(tow, 7, {5, 9, 12});
  return std::string(v.begin(), v.end());
}

// Arguments are latitude, longitude and height. The outside station lies 0.02 degrees further
// north and 0.03 further east, about 3.6 km away and 8.5 m lower, so a 1005 built from the wrong
// one of the two would be off by far more than the tolerances.
const Xyz3 kSite = Ecef(30.50, 114.30, 40);
// the outside station of the broker's stream, in ITRF2014
const Xyz3 kOutside = Ecef(30.52, 114.33, 31.5);
// the site rows' offsets (ITRF2014 minus the frame)
const Xyz3 kOffCgcs{0.5, -0.4, 0.3}, kOffWgs{0.2, 0.2, -0.2}, kOff2008{0.1, 0.1, 0.1};

// A dispatch already under way still calls a listener just removed: the
// callback shares what it fills, so the sink may go first.
class Sink {
 public:
  // The callback captures the shared state by value instead of this, which keeps the mutex and the
  // buffer alive for as long as any copy of the callback exists.
  gnssplugs::VrsSessionListener Cb() {
    return [st = st_](const Any&, const utils::AnyList& args) {
      if (args.empty()) return;
      // Only calls that bring Bytes are counted, so Calls is the number of data deliveries rather
      // than of invocations.
      if (const auto* b = args[0].Get<Bytes>()) {
        std::lock_guard lk(st->mu);
        st->got.append(b->begin(), b->end());
        ++st->calls;
      }
    };
  }
  std::string Got() {
    std::lock_guard lk(st_->mu);
    return st_->got;
  }
  int Calls() {
    std::lock_guard lk(st_->mu);
    return st_->calls;
  }
  // Empties the buffer but leaves the call count running; tests that use Calls compare it with a
  // value taken earlier.
  void Clear() {
    std::lock_guard lk(st_->mu);
    st_->got.clear();
  }

 private:
  struct State {
    std::mutex mu;
    std::string got;
    int calls = 0;
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

// Gives each test its own hub, broker, height map and site registry. A test adds the source with
// Src, takes sessions with User, plays the broker's answers with Packet and reads the commands
// from broker_.
class BrokerSource : public ::testing::Test {
 protected:
  void SetUp() override {
    vrssitetest::Base();
    static std::once_flag once;
    // Types are registered once per process while SetUp runs for each test, and registering a type
    // id a second time is an error, as the registration test below shows.
    std::call_once(once, [] {
      plgcore::RegisterPlgCorePlugins();
      qrvcomm::RegisterVrs3Plugins();
      gnssv2::RegisterSvPipePlugins();
      (void)utils::RegisterCreate("test.corsrelay.broker", plgbase::CreatePlugin<FakeBroker>);
      (void)utils::RegisterCreate("test.corsrelay.htmap", plgbase::CreatePlugin<HeightMap>);
    });
    // Plug-in ids are looked up process-wide, so each test gets its own prefix, cr1_, cr2_ and so
    // on. The response topic carries it too, which keeps the packets of one test away from
    // another.
    static int serial = 0;
    p_ = "cr" + std::to_string(++serial) + "_";
    topic_ = "resp/" + p_;
    // The hub delivers within the dispatching call, which is why tests may look at a sink or a
    // counter directly after Packet without waiting.
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(hub","type":"core.subscriber.sync","conf":{}})"), "");
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(broker","type":"test.corsrelay.broker","conf":{}})"), "");
    ASSERT_EQ(Apply(R"({"id":")" + p_ + R"(ht","type":"test.corsrelay.htmap","conf":{}})"), "");
    broker_ = Plug<FakeBroker>(p_ + "broker");
    ASSERT_TRUE(broker_);
    auto site = vrssitetest::MakeSite(p_ + "site", R"({"reload-interval-secs":0})");
    ASSERT_TRUE(site);
    // S1 is close to the users of the tests and S2 hundreds of kilometres away, so the nearest
    // site is S1 throughout.
    auto r1 = Row("S1", kSite), r2 = Row("S2", Ecef(35.0, 120.0, 40));
    // The same numbers as kOffCgcs, written as a table text. Both have to be changed together,
    // because the expected 1005 positions are computed from the constant.
    r1.SetKeyValue("foffsetcgcs2000", std::string("0.5000 -0.4000 0.3000"));
    site->ReloadFromDBTable(Rows({r1, r2}));
    ASSERT_EQ(site->SiteCount(), 2);
  }
  void TearDown() override {
    // The users of a plug-in go before what they use: releasing the source sends stop commands for
    // started sessions, so the broker must still exist then. The list also names plug-ins that a
    // given test did not create.
    for (const char* id : {"caster", "src", "hub", "broker", "ht", "site"}) Release(p_ + id);
  }
  // the source with a 5 km grid unless extra says otherwise
  std::shared_ptr<CorsRelayCasterSrcPlg> Src(const std::string& extra = R"("grid-length-km":5)") {
    // The extra text is a piece of JSON without braces and without a leading comma; the comma is
    // added here, and left out when extra is empty.
    std::string conf = R"({"cmd-ex":{"id":")" + p_ + R"(broker"},"recv-ex":{"id":")" + p_ + R"(hub","topic":")" +
                       topic_ + R"("},"siteplg":")" + p_ + R"(site")" + (extra.empty() ? "" : "," + extra) + "}";
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
    // Callers check the returned pointer instead. The id is the same for each call within a test.
    EXPECT_EQ(Apply(R"({"id":")" + p_ + R"(src","type":"qrv.corsrelay.caster.src.v3","conf":)" + conf + "}"), "");
    return Plug<CorsRelayCasterSrcPlg>(p_ + "src");
  }
  // Acts as one request at the mount point. The frame numbers follow the key prefixes: 0 is
  // UNKOWN, 1 CGCS2000, 2 WGS84 and 4 ITRF2014; 3 is paired with the ITRF2008 offsets.
  CorsRelaySessionPtr User(CorsRelayCasterSrcPlg& src, double lat, double lng, double h, uint8_t frame,
                           const std::string& user = "u1") {
    gis::NMEA n = Nmea(lat, lng, h);
    return AsSession(src.GetMpSession("sid", Head(user), &n, frame));
  }
  std::string Uuid() const { return plgbase::ReplacePlaceholder("$appuuid$"); }
  // one broker packet as the broker sends it on the response topic
  void Packet(const std::string& idHead, const std::string& itrf, const std::string& body) {
    // The header is a flat list of alternating names and values, so entries must be added in
    // pairs. The grid fields are fixed and come back in the session information checked by the
    // routing test.
    auto pkt =
        utils::DataPacakageDecodeEncode(body, {},
                                        {"id", idHead, "itrf", itrf, "grid-id", "G-7", "grid-connstr",
                                         "acc:Secr3t@10.1.1.1:2101/RTCM32", "grid-flags", "0,1", "grid-region", "R1"});
    auto hub = plgbase::FindPluginByID(p_ + "hub");
    // Stops here if the hub is gone, since the next statement uses the probed pointer without
    // another check.
    ASSERT_TRUE(hub.Probe<plgbase::IDispatchData>());
    hub.Probe<plgbase::IDispatchData>()->DispatchData(topic_, Any(), Any(Bytes(pkt.begin(), pkt.end())), Any());
  }
  // Rebuilds the first field of the start command: session key, response topic and process
  // instance id joined by tildes. The broker sends it back as the packet id.
  std::string IdOf(const CorsRelaySessionPtr& s) const { return s->id + "~" + topic_ + "~" + Uuid(); }

  std::string p_, topic_;
  std::shared_ptr<FakeBroker> broker_;
};

TEST(CorsRelayKeys, FrameFirstKeysAndEscapedCommandFields) {
  EXPECT_EQ(qrvcomm::CorsRelaySessionKey(1, 114.3, 30.5, 20), "CGCS2000-114.300000000,30.500000000,20.000");
  // Longitude comes first. Degrees have nine decimals and the height three, so a height of 0.0004
  // becomes 0.000. The double dash is the separator followed by a minus sign.
  EXPECT_EQ(qrvcomm::CorsRelaySessionKey(0, -0.000000001, 1, 0.0004), "UNKOWN--0.000000001,1.000000000,0.000");
  EXPECT_EQ(qrvcomm::CorsRelaySessionKey(4, 1, 2, 3).substr(0, 9), "ITRF2014-");
  struct {
    std::string in, out;
  } cases[] = {{"rover", "rover"}, {"a;b", "a%3Bb"}, {"x~1~y", "x%7E1%7Ey"}, {"50%;", "50%25%3B"}, {"", ""}};
  // The percent sign is escaped as well, so an escaped text has one reading only: 50%; becomes
  // 50%25%3B, and a login that already contains %3B cannot be confused with one containing a
  // semicolon.
  for (auto& c : cases) EXPECT_EQ(qrvcomm::EscapeCmdField(c.in), c.out) << c.in;
}

TEST_F(BrokerSource, UsersOfOneCellAndFrameShareOneSessionAndOneStartAndStop) {
  auto src = Src(R"("grid-length-km":5,"htmap":")" + p_ + R"(ht")");
  ASSERT_TRUE(src);
  // Both positions fall into one 5 km cell, but the heights are 50 and 80. The height map keeps
  // the first value, so the session key has to end in 50.000 whoever comes later.
  auto a = User(*src, 30.510, 114.310, 50, 1, "amy");
  auto b = User(*src, 30.512, 114.312, 80, 1, "bob");
  auto w = User(*src, 30.512, 114.312, 80, 2, "bob");
  ASSERT_TRUE(a && b && w);
  EXPECT_EQ(a, b) << "one session per cell and frame";
  EXPECT_NE(a, w) << "another frame, another session";

  // This call takes longitude before latitude, the reverse of User and Nmea. Swapped arguments
  // would still compile and give another cell.
  gis::GisPoint cell = gis::CalcuBaseLngLatGisPoint(4, 114.310, 30.510, 5);
  const std::string key = qrvcomm::CorsRelaySessionKey(1, cell.Lng, cell.Lat, 50);
  EXPECT_EQ(a->id, key) << "the first height stored for the cell stays";
  EXPECT_EQ(w->id.substr(0, 6), "WGS84-");
  EXPECT_EQ(a->StaId(), qrvcomm::MakeStaId(cell.Lng, cell.Lat));
  EXPECT_EQ(a->UserId(), "bob") << "the latest user's login";
  gis::NMEA sent;
  ASSERT_EQ(sent.ParseText(a->NmeaText()), 0);
  EXPECT_NEAR(sent.GetLat(), cell.Lat, 1e-6);
  EXPECT_NEAR(sent.GetLng(), cell.Lng, 1e-6);
  EXPECT_EQ(sent.Height, "50.000");
  // With a zero geoid separation the height field alone carries the height of the cell.
  EXPECT_EQ(sent.HeightGeoid, "0");

  Sink s1, s2;
  a->AddListener(Any(std::string("c1")), s1.Cb());
  a->AddListener(Any(std::string("c2")), s2.Cb());
  auto cmds = broker_->Cmds();
  // Only the step from no listener to one sends a start, so two listeners give one command.
  ASSERT_EQ(cmds.size(), 1u) << "the second listener sends nothing";
  // Fields: packet id, 1 for start, escaped login, 0, GGA text and response topic. The login is
  // bob because his request was the last one before the start.
  EXPECT_EQ(cmds[0], key + "~" + topic_ + "~" + Uuid() + ";1;bob;0;" + a->NmeaText() + ";" + topic_);
  EXPECT_EQ(Uuid().size(), 36u) << "the command carries the process instance id";

  a->RemoveListener(Any(std::string("c1")));
  // Removing an unknown key must not lower the listener count, otherwise the stop would go out
  // while c2 is still listening.
  a->RemoveListener(Any(std::string("c1")));  // twice: nothing more
  EXPECT_EQ(broker_->Cmds().size(), 1u);
  a->RemoveListener(Any(std::string("c2")));
  cmds = broker_->Cmds();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1], key + "~" + topic_ + "~" + Uuid() + ";-1;bob");
  EXPECT_EQ(a->OnlineCnt(), 0);
  EXPECT_FALSE(a->Started());

  // a map that keeps heights as text (as one shared between hosts does)
  gis::GisPoint other = gis::CalcuBaseLngLatGisPoint(4, 114.61, 30.81, 5);
  // Stored under the text the source itself uses for the cell, longitude and latitude with four
  // decimals, before any user of that cell arrives. The source must read the text as 12.5 and
  // ignore the user's own height of 70.
  Plug<HeightMap>(p_ + "ht")->LoadOrStore(Any(Sprintf("%.4f,%.4f", other.Lng, other.Lat)), Any(std::string("12.5")));
  EXPECT_EQ(User(*src, 30.81, 114.61, 70, 1)->id, qrvcomm::CorsRelaySessionKey(1, other.Lng, other.Lat, 12.5));

  // a later first listener starts it again
  a->AddListener(Any(std::string("c3")), s1.Cb());
  EXPECT_EQ(broker_->Count(";1;bob;0;"), 2u);
  a->RemoveListener(Any(std::string("c3")));
}

TEST_F(BrokerSource, WithoutGridEveryPositionAndFrameHasItsOwnSessionAndNumber) {
  auto src = Src("");
  ASSERT_TRUE(src);
  // The two longitudes differ in the ninth decimal, about 0.1 mm on the ground and the last digit
  // of the key. The difference also has to survive the GGA text made by Nmea.
  auto a = User(*src, 30.5, 114.300000001, 20, 4);
  auto b = User(*src, 30.5, 114.300000002, 20, 4);
  auto again = User(*src, 30.5, 114.300000001, 20, 4);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, again);
  // In grid mode the station number is computed from the cell; without a grid it is counted up as
  // sessions are created.
  EXPECT_EQ(b->StaId(), a->StaId() + 1) << "running numbers";
  EXPECT_EQ(a->id, "ITRF2014-114.300000001,30.500000000,20.000");
  gis::NMEA far = Nmea(40, 120, 0);
  EXPECT_TRUE(a->InBoundary(far)) << "outside grid mode a session covers everyone";
  EXPECT_EQ(src->SessionCount(), 2u);
}

TEST_F(BrokerSource, GridBoundaryFollowsCellSizeOrTheLargerDistance) {
  // The limit is given as text here and as a number elsewhere, and both forms are accepted.
  auto src = Src(R"("grid-length-km":5,"grid-max-dis-km":"8")");
  ASSERT_TRUE(src);
  auto s = User(*src, 30.51, 114.31, 20, 1);
  ASSERT_TRUE(s);
  gis::GisPoint cell = gis::CalcuBaseLngLatGisPoint(4, 114.31, 30.51, 5);
  struct {
    double dNorthKm;
    bool in;
  } cases[] = {{0, true}, {4.9, true}, {7.9, true}, {8.2, false}, {30, false}};
  for (auto& c : cases) {
    // 111.19493 km is one degree of latitude on a sphere of 6371 km radius, so moving north by 7.9
    // km adds about 0.071 degrees. With a 5 km cell and an 8 km limit the larger one decides: 7.9
    // is inside, 8.2 is not.
    gis::NMEA n = Nmea(cell.Lat + c.dNorthKm / 111.19493, cell.Lng, 20);
    EXPECT_EQ(s->InBoundary(n), c.in) << c.dNorthKm;
  }
  EXPECT_DOUBLE_EQ(src->GridMaxDisM(), 8000);
  // a text that is no number counts as 1 km
  auto one = Src(R"("grid-length-km":"five")");
  EXPECT_DOUBLE_EQ(one->GridLengthM(), 1000);
}

// What a listener gets per epoch for each mount-point frame and broker frame.
TEST_F(BrokerSource, EpochsGoOutAsMsm4ThenA1005InTheMountPointsFrameAndA1033) {
  struct Case {
    uint8_t mount;
    std::string dataItrf;
    bool with1005;
    // Offsets are ITRF2014 minus the frame, so going from the data frame to the mount point's
    // frame adds the data offset and subtracts the mount offset. For WGS84 data on a CGCS2000
    // mount point that is x 0.2 - 0.5 = -0.3, y 0.2 + 0.4 = 0.6 and z -0.2 - 0.3 = -0.5.
    Xyz3 delta;  // added to the outside position
  } cases[] = {
      {1, "ITRF2014", true, {-kOffCgcs[0], -kOffCgcs[1], -kOffCgcs[2]}},
      {1, "UNKOWN", true, {0, 0, 0}},  // counted as CGCS2000
      {1, "wgs84", true, {kOffWgs[0] - kOffCgcs[0], kOffWgs[1] - kOffCgcs[1], kOffWgs[2] - kOffCgcs[2]}},
      {2, "ITRF2008", true, {kOff2008[0] - kOffWgs[0], kOff2008[1] - kOffWgs[1], kOff2008[2] - kOffWgs[2]}},
      {3, "ITRF2014", true, {-kOff2008[0], -kOff2008[1], -kOff2008[2]}},
      {4, "WGS84", true, {kOffWgs[0], kOffWgs[1], kOffWgs[2]}},
      {0, "ITRF2014", false, {0, 0, 0}},
  };
  auto src = Src();
  ASSERT_TRUE(src);
  uint32_t tow = 100000;
  // Raised by 0.05 degrees per case, about 5.6 km. That is more than the 5 km cell, so the cases
  // do not share a session or a learned outside position.
  double lat = 30.40;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mount) + " from " + c.dataItrf);
    // a cell of its own per case, all nearest to S1
    auto s = User(*src, lat += 0.05, 114.31, 20, c.mount);
    ASSERT_TRUE(s);
    Sink sink;
    s->AddListener(Any(std::string("L")), sink.Cb());

    // before the broker's stream carried a 1005: MSM4 only
    Packet(IdOf(s), c.dataItrf, Epoch(tow += 1000));
    auto fs = Frames(sink.Got());
    ASSERT_EQ(Ids(fs), "1074");
    auto h = MsmHeader(fs[0]);
    // The station field of an MSM header has 12 bits, so the number is cut to these before
    // comparing.
    EXPECT_EQ(h.StaID, s->StaId() & 0xFFF);
    EXPECT_EQ(h.ClkSteering, 1);
    EXPECT_EQ(h.SmoothingInterval, 1);
    EXPECT_TRUE(h.EpochEndFlag);

    sink.Clear();
    // The 1005 stands before the MSM in the packet, so the outside position is known by the time
    // this epoch goes out.
    Packet(IdOf(s), c.dataItrf, Station1005(kOutside) + Epoch(tow += 1000));
    fs = Frames(sink.Got());
    // Frame 0 has no offset, so no position can be stated and the 1005 is left out; the epoch and
    // the 1033 are still sent.
    ASSERT_EQ(Ids(fs), c.with1005 ? "1074,1005,1033" : "1074,1033");
    EXPECT_EQ(MsmHeader(fs[0]).StaID, s->StaId());
    if (c.with1005) {
      gnss::GnssStation st;
      // The last argument is a bit position: decoding starts at bit 24, after the 3 header bytes.
      ASSERT_GT(gnss::DecodeRtcm1005V1(st, utils::ByteSpan(fs[1].bytes.data(), fs[1].bytes.size()), 24), 0);
      EXPECT_EQ(st.StationId, s->StaId());
      EXPECT_EQ(st.NaviIndicator, 15) << "GPS, GLONASS, Galileo and reference station";
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(st.Pos[i], kOutside[i] + c.delta[i], 1e-4) << i;
      EXPECT_EQ(s->Site()->GetId(), "S1");
      EXPECT_EQ(s->LastWarning(), "");
    } else {
      // The expected text says that loading the frame offset function failed.
      EXPECT_NE(s->LastWarning().find("框架偏移函数加载失败"), std::string::npos) << s->LastWarning();
    }
    gnss::Gnss1033Rec rec;
    ASSERT_GT(gnss::DecodeRtcm1033(rec, utils::ByteSpan(fs.back().bytes.data(), fs.back().bytes.size()), 24), 0);
    EXPECT_EQ(rec.StaId, s->StaId());
    EXPECT_EQ(rec.AntennaDescriptor, "ADVNULLANTENNA");
    EXPECT_EQ(rec.ReceiverFirmwareVersion, "WVrs");
    EXPECT_EQ(rec.AntennaSerialNumber, "");
    s->RemoveListener(Any(std::string("L")));
  }
}

TEST_F(BrokerSource, A1006AndAMovedOutsideStationGiveA1005AtTheNewPosition) {
  auto src = Src(R"("grid-length-km":5,"encodetype":3,"msg1033-ReceiverTypeDescriptor":"RX-9")");
  ASSERT_TRUE(src);
  auto s = User(*src, 30.51, 114.31, 20, 4);
  Sink sink;
  s->AddListener(Any(std::string("L")), sink.Cb());
  // The 1006 carries the position of kOutside plus an antenna height. The 1005 sent on is expected
  // at kOutside itself, so the height is not added to the position.
  Packet(IdOf(s), "ITRF2014", Station1005(kOutside, 9, 1006) + Epoch(200000));
  Xyz3 moved{kOutside[0] + 1.25, kOutside[1] - 2.5, kOutside[2] + 0.75};
  Packet(IdOf(s), "ITRF2014", Station1005(moved) + Epoch(201000));
  auto fs = Frames(sink.Got());
  ASSERT_EQ(Ids(fs), "1074,1005,1033,1074,1005,1033");
  EXPECT_EQ(MsmHeader(fs[3]).StaID, s->StaId());
  // Frames 1 and 4 are the two 1005 messages in the list checked above. Data and mount point are
  // both ITRF2014, so the positions have to come through without an offset.
  for (auto [i, want] : {std::pair<int, Xyz3>{1, kOutside}, {4, moved}}) {
    gnss::GnssStation st;
    ASSERT_GT(gnss::DecodeRtcm1005V1(st, utils::ByteSpan(fs[i].bytes.data(), fs[i].bytes.size()), 24), 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(st.Pos[k], want[k], 1e-4);
  }
  gnss::Gnss1033Rec rec;
  ASSERT_GT(gnss::DecodeRtcm1033(rec, utils::ByteSpan(fs[2].bytes.data(), fs[2].bytes.size()), 24), 0);
  EXPECT_EQ(rec.ReceiverTypeDescriptor, "RX-9");
  Xyz3 sent = s->BaseSent();
  EXPECT_NEAR(sent[0], moved[0], 1e-4) << "the 1005's 0.1 mm steps";
  s->RemoveListener(Any(std::string("L")));
}

// two epochs of five systems (GPS, GLONASS and SBAS MSM4, Galileo MSM7, BDS MSM4), made by our encoders
std::string FiveSystemEpochs() {
  // A missing file is not reported here: the stream then reads as empty and the test fails at its
  // check of the input frames.
  std::ifstream in(std::string(PROJECT_SOURCE_ROOT) + "/fuzz/corpus/rinex_writers/sv-fixture.rtcm3", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fs = Frames(all);
  std::string out;
  // Takes frames 1 to 10 and leaves out frame 0, which gives two epochs of five frames.
  for (size_t i = 1; i < fs.size() && i <= 10; ++i) out.append(fs[i].bytes.begin(), fs[i].bytes.end());
  return out;
}

TEST_F(BrokerSource, EveryOutputVariantKeepsItsSystemOrder) {
  const std::string in = FiveSystemEpochs();
  ASSERT_EQ(Ids(Frames(in)), "1074,1084,1097,1104,1124,1074,1084,1097,1104,1124");
  struct {
    // The input brings Galileo as MSM7 (1097) and the output has 1094 in each variant, so it is
    // re-encoded as MSM4. Since no outside 1005 is sent, neither a 1005 nor a 1033 follows the
    // epochs.
    int encodetype;
    std::string ids;
  } cases[] = {
      {0, "1124,1124,1084,1094,1074,1104"},  // BDS 1-16 in a message of their own
      {2, "1084,1124,1074,1094"},            // GLONASS, BDS, GPS, Galileo, QZSS only
      {3, "1124,1084,1094,1074,1104"},       // the encode-type flag keeps BDS whole
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.encodetype);
    auto src = Src(Sprintf(R"("grid-length-km":5,"encodetype":%d)", c.encodetype));
    ASSERT_TRUE(src);
    auto s = User(*src, 30.51, 114.31, 20, 1);
    Sink sink;
    s->AddListener(Any(std::string("L")), sink.Cb());
    Packet(IdOf(s), "ITRF2014", in);
    auto fs = Frames(sink.Got());
    ASSERT_EQ(Ids(fs), c.ids + "," + c.ids);
    for (auto& f : fs) {
      auto h = MsmHeader(f);
      EXPECT_EQ(h.StaID, s->StaId());
      // Frames are compared by address, which works because f is a reference into fs. Both epochs
      // have the same number of frames: with 12 in all, the epoch ends are indexes 5 and 11, with
      // 8 they are 3 and 7.
      EXPECT_EQ(h.EpochEndFlag, &f == &fs[fs.size() / 2 - 1] || &f == &fs.back()) << "the last of each epoch only";
    }
    s->RemoveListener(Any(std::string("L")));
    // The next case creates the source again under the same id, so this one has to go first for
    // the new encodetype to start from a fresh plug-in.
    Release(p_ + "src");
  }
}

TEST_F(BrokerSource, PacketsReachTheirSessionByTheKeyBeforeTheFirstTilde) {
  auto src = Src();
  ASSERT_TRUE(src);
  auto s = User(*src, 30.51, 114.31, 20, 1);
  Sink sink;
  s->AddListener(Any(std::string("L")), sink.Cb());
  struct {
    std::string name, idHead;
    bool delivered;
  } cases[] = {
      {"key, topic and instance", IdOf(s), true},
      {"bare key", s->id, true},
      {"other frame", "WGS84" + s->id.substr(8) + "~" + topic_ + "~", false},
      {"unknown key", "CGCS2000-1.000000000,2.000000000,3.000~t~", false},
      {"no id", "", false},
  };
  uint32_t tow = 300000;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = sink.Calls();
    const int64_t dropped = src->DroppedPackets();
    Packet(c.idHead, "ITRF2014", Epoch(tow += 1000));
    EXPECT_EQ(sink.Calls(), before + (c.delivered ? 1 : 0));
    EXPECT_EQ(src->DroppedPackets(), dropped + (c.delivered ? 0 : 1));
    if (!c.delivered) {
      // For an id without a tilde find returns npos and substr takes the whole text, the same rule
      // that lets the bare key be delivered.
      const std::string key = c.idHead.substr(0, c.idHead.find('~'));
      EXPECT_NE(src->LastWarn().find("找不到对应的session, idstr:" + c.idHead + "->" + key), std::string::npos)
          << src->LastWarn();
    }
  }
  // broken packets are counted, other values ignored
  const int64_t dropped = src->DroppedPackets();
  auto hub = plgbase::FindPluginByID(p_ + "hub").Probe<plgbase::IDispatchData>();
  // The header announces 99 bytes and one follows.
  hub->DispatchData(topic_, Any(), Any(Bytes{'i', 'd', ':', 'x', '\n', 'l', 'e', 'n', ':', '9', '9', '\n', '\n', 1}),
                    Any());
  hub->DispatchData(topic_, Any(), Any(std::string("id:" + IdOf(s) + "\n\n")), Any());
  EXPECT_EQ(src->DroppedPackets(), dropped + 1) << "a body shorter than its length is counted, a text ignored";
  // The last delivered packet named ITRF2014, which is frame 4; the undeliverable ones did not
  // change it.
  EXPECT_EQ(s->DataItrf(), 4);
  wrapper::SuperValue info = wrapper::NewSVObject();
  gis::NMEA at = Nmea(30.52, 114.33, 0);
  s->ExtractInfo(0, info, &at);
  // The password between the colon and the at sign is masked in what the session reports, while
  // account and address stay readable.
  EXPECT_EQ(info.StringByName("backend-grid-connstr", ""), "acc:****@10.1.1.1:2101/RTCM32");
  EXPECT_EQ(info.StringByName("backend-grid-id", ""), "G-7");
  EXPECT_EQ(info.StringByName("backend-grid-flags", ""), "0,1");
  EXPECT_EQ(info.StringByName("backend-region", ""), "R1");
  EXPECT_EQ(info.StringByName("traceid", ""), s->id);
  // The packets of this test held epochs but no 1005, so the outside position and the one sent are
  // both still zero.
  EXPECT_EQ(info.StringByName("basesite", ""),
            Sprintf("(S1),%d,[0.0000 0.0000 0.0000]->[0.0000 0.0000 0.0000]", int64_t(s->StaId())));
  wrapper::SuperValue shortInfo = wrapper::NewSVObject();
  // Called with 11 and no position, the session reports its id alone, under trace-id rather than
  // the traceid used above.
  s->ExtractInfo(11, shortInfo, nullptr);
  EXPECT_EQ(shortInfo.AsJSONBytesEx(false, false), "{\"trace-id\":\"" + s->id + "\"}");
  s->RemoveListener(Any(std::string("L")));
}

TEST_F(BrokerSource, KeepAliveRepeatsTheStartCommandAtItsIntervalUntilTheStop) {
  auto src = Src();
  ASSERT_TRUE(src);
  EXPECT_EQ(src->KeepAliveInterval(), utils::kSecond * 20);
  const auto every = utils::kMillisecond * 300;
  src->SetKeepAliveInterval(every);
  auto s = User(*src, 30.51, 114.31, 20, 1);
  Sink sink;
  // Taken before the listener is added, because adding it sends the first start command. The
  // window must cover all commands for the bound below to hold.
  const int64_t t0 = SteadyNs();
  s->AddListener(Any(std::string("L")), sink.Cb());
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return broker_->Cmds().size() >= 3; })) << "start, two keep-alives";
  s->RemoveListener(Any(std::string("L")));
  const int64_t window = SteadyNs() - t0;
  auto timed = broker_->Timed();
  ASSERT_GE(timed.size(), 4u) << "start, at least two keep-alives, stop";
  // The loop ends one short of the list, since the last entry is the stop.
  for (size_t i = 0; i + 1 < timed.size(); ++i) EXPECT_EQ(timed[i].first, timed[0].first) << "a start command";
  EXPECT_NE(timed.back().first.find(";-1;"), std::string::npos);
  // The session repeats the start only when half an interval has passed
  // since the last: a check that runs late sends early, never twice. The
  // stamps here are the broker's, so a slow delivery moves them; the count
  // over the whole window is what load cannot raise.
  const int64_t starts = int64_t(timed.size()) - 1;
  // At most one start per half interval, plus the first. For a window of 700 ms and an interval of
  // 300 ms that is 1 + 700 / 150 = 5.
  EXPECT_LE(starts, 1 + window / (every.ns / 2)) << "in " << window / 1000000 << " ms";
  const size_t n = timed.size();
  // More than two intervals of 300 ms, long enough for a keep-alive that survived the stop to show
  // up.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(broker_->Timed().size(), n) << "nothing after the stop";
}

TEST_F(BrokerSource, ListenersComingAndGoingOnManyTasksAlternateStartAndStop) {
  auto src = Src();
  ASSERT_TRUE(src);
  auto s = User(*src, 30.51, 114.31, 20, 1);
  std::atomic<bool> feeding{true};
  // Packets keep arriving while listeners change, so delivery runs against adding and removing on
  // the same session.
  std::thread feeder([&] {
    for (uint32_t tow = 600000; feeding.load(); tow += 1000) Packet(IdOf(s), "ITRF2014", Epoch(tow));
  });
  std::vector<std::thread> users;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value, because the loop changes it while the thread is already
    // running and each user needs its own key.
    users.emplace_back([&, t] {
      Sink sink;
      const Any key(std::string("user") + std::to_string(t));
      for (int i = 0; i < 100; ++i) {
        s->AddListener(key, sink.Cb());
        s->RemoveListener(key);
      }
    });
  }
  // The users are joined first, so the feed lasts until the final removal.
  for (auto& u : users) u.join();
  feeding = false;
  feeder.join();
  EXPECT_EQ(s->Listeners(), 0);
  EXPECT_EQ(s->OnlineCnt(), 0);
  EXPECT_FALSE(s->Started());
  auto cmds = broker_->Cmds();
  ASSERT_FALSE(cmds.empty());
  ASSERT_EQ(cmds.size() % 2, 0u);
  // Commands must leave in the order of the state changes: even indexes are starts and odd ones
  // stops. Two starts in a row, or a stop ahead of its start, would leave the broker in a state
  // that differs from the session's.
  for (size_t i = 0; i < cmds.size(); ++i)
    ASSERT_EQ(cmds[i].find(";-1;") != std::string::npos, i % 2 == 1) << "command " << i << ": " << cmds[i];
}

TEST_F(BrokerSource, ReleaseStopsStartedSessionsAndTheirKeepAlive) {
  auto src = Src();
  ASSERT_TRUE(src);
  src->SetKeepAliveInterval(utils::kMillisecond * 200);
  auto on = User(*src, 30.51, 114.31, 20, 1);
  // Has no listener and was therefore not started. The release must send no stop for it, which the
  // count of two commands below confirms.
  auto off = User(*src, 30.51, 114.31, 20, 2);
  Sink sink;
  on->AddListener(Any(std::string("L")), sink.Cb());
  ASSERT_EQ(broker_->Cmds().size(), 1u);
  Release(p_ + "src");
  auto cmds = broker_->Cmds();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[1].substr(0, on->id.size() + 1), on->id + "~");
  EXPECT_NE(cmds[1].find(";-1;"), std::string::npos);
  // Three intervals of 200 ms, so a keep-alive left running would have been seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(broker_->Cmds().size(), 2u) << "no keep-alive after the release";
}

// A clock moved by hand, starting at the present time. It is locked because session tasks on other
// threads may read it while the test advances it.
struct FakeClock {
  std::mutex mu;
  utils::Time t = utils::Time::Now();
  utils::Time Now() {
    std::lock_guard lk(mu);
    return t;
  }
  void Advance(int64_t secs) {
    std::lock_guard lk(mu);
    t = t.Add(utils::kSecond * secs);
  }
};

TEST_F(BrokerSource, IdleSessionsAreDroppedAndALaterUserMakesANewOne) {
  auto src = Src(R"("grid-length-km":5,"session-idle-secs":600)");
  ASSERT_TRUE(src);
  // shared: a session task still queued when the test ends may ask it the time
  auto clock = std::make_shared<FakeClock>();
  src->SetClock([clock] { return clock->Now(); });
  auto idle = User(*src, 30.51, 114.31, 20, 1);
  auto busy = User(*src, 30.51, 114.31, 20, 2);
  auto fed = User(*src, 30.51, 114.31, 20, 3);
  Sink sink;
  busy->AddListener(Any(std::string("L")), sink.Cb());
  // Adding and removing a listener shows that a session which was once in use can still become
  // idle.
  idle->AddListener(Any(std::string("L")), sink.Cb());
  idle->RemoveListener(Any(std::string("L")));
  ASSERT_EQ(src->SessionCount(), 3u);

  // One second below the limit of 600, so nothing may be dropped yet.
  clock->Advance(599);
  EXPECT_EQ(src->DropIdleSessions(), 0);
  Packet(IdOf(fed), "ITRF2014", Epoch(400000));  // traffic without a listener
  clock->Advance(2);
  // the plug-in's own sweep (at configuration, then every 30 s) may have dropped it first
  (void)src->DropIdleSessions();
  EXPECT_FALSE(src->FindSession(idle->id));
  EXPECT_TRUE(src->FindSession(busy->id)) << "a session with a listener stays";
  EXPECT_TRUE(src->FindSession(fed->id)) << "recent traffic keeps it";

  const int64_t dropped = src->DroppedPackets();
  Packet(IdOf(idle), "ITRF2014", Epoch(401000));
  EXPECT_EQ(src->DroppedPackets(), dropped + 1) << "its packets now match no session";
  auto again = User(*src, 30.51, 114.31, 20, 1);
  // The old pointer is still held here, so the new session cannot reuse its address and the
  // comparison is reliable.
  EXPECT_NE(again, idle);
  EXPECT_EQ(again->id, idle->id);

  // a dropped session that gets a listener after all goes back into the map
  clock->Advance(700);
  // The clock has moved 700 seconds since the session was made, beyond the limit of 600, and it
  // had neither listener nor traffic.
  src->DropIdleSessions();
  ASSERT_FALSE(src->FindSession(again->id));
  again->AddListener(Any(std::string("M")), sink.Cb());
  EXPECT_EQ(src->FindSession(again->id), again);
  again->RemoveListener(Any(std::string("M")));
  busy->RemoveListener(Any(std::string("L")));
}

TEST_F(BrokerSource, UnsafeUserTextsNeverMoveTheCommandFields) {
  auto src = Src();
  ASSERT_TRUE(src);
  // Placed unescaped, this login would turn the 6 fields of the start command into 8 and the 3
  // fields of the stop into 5, moving the command code and topic that follow it or adding false
  // ones.
  auto s = User(*src, 30.51, 114.31, 20, 1, "ev;il~x;-1");
  ASSERT_TRUE(s);
  Sink sink;
  s->AddListener(Any(std::string("L")), sink.Cb());
  s->RemoveListener(Any(std::string("L")));
  auto cmds = broker_->Cmds();
  ASSERT_EQ(cmds.size(), 2u);
  std::vector<std::string> start = Split(cmds[0], ';'), stop = Split(cmds[1], ';');
  ASSERT_EQ(start.size(), 6u) << cmds[0];
  EXPECT_EQ(start[2], "ev%3Bil%7Ex%3B-1");
  EXPECT_EQ(start[5], topic_);
  ASSERT_EQ(stop.size(), 3u) << cmds[1];
  EXPECT_EQ(stop[1], "-1");
  // Key, topic and instance id, so the first tilde still ends the session key.
  EXPECT_EQ(Split(start[0], '~').size(), 3u);

  // a GGA carrying a separator, and a request without position, get no session
  gis::NMEA bad = Nmea(30.51, 114.31, 20);
  // The GGA goes into the command as it is, so a sentence with a separator is refused rather than
  // escaped like the login.
  bad.SiteNo = "0;7~";
  EXPECT_TRUE(src->GetMpSession("sid", Head("u"), &bad, 1).IsNone());
  EXPECT_TRUE(src->GetMpSession("sid", Head("u"), nullptr, 1).IsNone());
  EXPECT_EQ(broker_->Cmds().size(), 2u);
}

TEST_F(BrokerSource, StatusPagesShowSettingsSessionsByUserAndLinks) {
  auto src = Src(R"("grid-length-km":5,"encodetype":2)");
  ASSERT_TRUE(src);
  auto z = User(*src, 30.51, 114.31, 20, 1, "zed");
  auto a = User(*src, 30.51, 114.31, 20, 2, "amy");
  // Matches no session; it is sent to fill the last warning, which the status page below has to
  // show.
  Packet("CGCS2000-9~x", "ITRF2014", "");
  const std::string base = "/plug/" + p_ + "src/status?";
  auto st = Get(base + "type=99&json=1").json;
  EXPECT_EQ(st.AsFloat64("grid-length-m", 0), 5000);
  EXPECT_EQ(st.AsInt64("encodetype", -1), 2);
  EXPECT_NE(st.StringByName("lastwarn", "").find("找不到对应的session"), std::string::npos);
  EXPECT_FALSE(st.StringByName("now", "").empty());
  EXPECT_TRUE(st.Exists("grid-max-dis-m"));

  auto rows = Get(base + "type=1&json=1&searchval=").json;
  ASSERT_EQ(rows.Count(), 2);
  // Rows are ordered by user: amy comes first although zed's session was created earlier.
  EXPECT_EQ(rows.ValueByIndex(0).StringByName("userid", ""), "amy");
  EXPECT_EQ(rows.ValueByIndex(0).AsInt64("sn", 0), 1);
  EXPECT_EQ(rows.ValueByIndex(1).StringByName("id", ""), z->id);
  EXPECT_EQ(rows.ValueByIndex(1).StringByName("online", ""), "0/0");
  for (const char* k : {"recv-delay", "last-nmea", "busystep", "last-warn", "rtcm-posi", "rtcminfo", "signal", "chk"})
    EXPECT_TRUE(rows.ValueByIndex(0).Exists(k)) << k;
  EXPECT_EQ(Get(base + "type=1&json=1&searchval=WGS84").json.Count(), 1);
  // Refused for lack of a position, which leaves the message looked for on the next page: requests
  // without a position are not served.
  EXPECT_TRUE(src->GetMpSession("sid", Head("u"), nullptr, 1).IsNone());
  EXPECT_NE(Get(base + "type=98&n=10&searchval=").body.find("没有位置的请求不提供服务"), std::string::npos);
  auto index = Get(base + "type=7").body;
  for (const char* part :
       {"status?type=99", "status?type=98", "n=100", "status?type=1", ">status<", ">msglist<", ">sessionlist<"})
    EXPECT_NE(index.find(part), std::string::npos) << part << "\n" << index;
}

TEST(Vrs3Registration, TheBrokerSourceIsCreatedByIdWithItsDefaultsAndRegisteredOnce) {
  qrvcomm::RegisterVrs3Plugins();
  qrvcomm::RegisterVrs3Plugins();  // again: nothing happens
  auto [obj, err] = utils::CreateInstance("qrv.corsrelay.caster.src.v3", {Any(std::string("m1"))});
  ASSERT_FALSE(err) << err.Msg();
  const auto* o = obj.ObjPtr();
  auto p = o ? std::dynamic_pointer_cast<CorsRelayCasterSrcPlg>(*o) : nullptr;
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetPlugID(), "m1");
  EXPECT_TRUE(p->Bd3Enabled());
  auto rec = p->Msg1033(5);
  EXPECT_EQ(rec.AntennaDescriptor, "ADVNULLANTENNA");
  EXPECT_EQ(rec.ReceiverFirmwareVersion, "WVrs");
  EXPECT_EQ(rec.ReceiverTypeDescriptor, "");
  EXPECT_EQ(rec.ReceiverSerialNumber, "");
  EXPECT_EQ(p->EncodeType(), 0);
  EXPECT_EQ(p->GridLengthM(), 0);

  // The second registration returns an error and its creator is discarded. It would produce an
  // empty object, so the check below can tell which creator is in place.
  utils::Error again = utils::RegisterCreate("qrv.corsrelay.caster.src.v3", [](const utils::AnyList&) {
    return std::pair<Any, utils::Error>{Any(), utils::Error()};
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Msg(), "qrv.corsrelay.caster.src.v3 is registed!");
  EXPECT_FALSE(utils::CreateInstance("qrv.corsrelay.caster.src.v3", {}).first.IsNone()) << "the first one stays";

  for (const char* id : {"qrv.vrs.alg.ex.v3", "qrv.vrs.alg.ex.area.select", "qrv.corsrelay.caster.src.v3",
                         "qrv.vrs.ntripclt.event", "qrv.device.webserv", "qrv.vrs.ntripclt.trace", "qrv.vrs.site.v1"}) {
    auto [made, e] = utils::CreateInstance(id, {Any(std::string("x1"))});
    EXPECT_FALSE(e) << id;
    // The id is read through an interface, so the check works for plug-ins of unrelated types.
    auto* idIntf = made.Probe<plgbase::IPlugin_GetPlugID>();
    ASSERT_TRUE(idIntf) << id;
    EXPECT_EQ(idIntf->GetPlugID(), "x1") << id;
  }
}

// A user of the VRS caster in a 5 km cell gets the re-encoded stream.
TEST_F(BrokerSource, AVrsCasterUserReceivesMsm4WithTheCellsStationA1005InItsFrameAndA1033) {
  auto src = Src();
  ASSERT_TRUE(src);
  // Port 0 lets the system pick a free one, so the real address is known only after the caster
  // listens. The mount point's itrf decides the frame of the session and of the 1005.
  ASSERT_EQ(Apply(R"({"id":")" + p_ +
                  R"(caster","type":"vrs.caster","conf":{"addr":"127.0.0.1:0",)"
                  R"("ntripclt-auth-v0":"rover:Pw-1","sourcetable":{"list":[{"id":"M1","mp-plugin":")" +
                  p_ + R"(src","itrf":"CGCS2000"}]}}})"),
            "");
  auto caster = Plug<gnssv2::PlgVrsCaster>(p_ + "caster");
  ASSERT_TRUE(caster);
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return !caster->ListenAddr().empty(); }, std::chrono::seconds(8)));
  gis::GisPoint cell = gis::CalcuBaseLngLatGisPoint(4, 114.31, 30.51, 5);
  const uint16_t sta = qrvcomm::MakeStaId(cell.Lng, cell.Lat);
  {
    // The connection lives as long as this block. Leaving it destroys the peer, which is how the
    // user goes away before the check for the stop command.
    gnssplugs::testing::Peer user(caster->ListenAddr());
    user.Send("GET /M1 HTTP/1.0\r\nAuthorization: Basic " + utils::Base64Encode(utils::AsBytes("rover:Pw-1")) +
              "\r\n\r\n");
    // 14 is the length of the answer with its blank line; the same number is skipped further down,
    // where the stream after it is read as RTCM frames.
    ASSERT_TRUE(user.WaitGot(14));
    ASSERT_EQ(user.Got(), "ICY 200 OK\r\n\r\n");
    gis::NMEA n = Nmea(30.51, 114.31, 36.2);
    // The login alone does not start anything at the broker; the position is needed to choose the
    // cell and its session.
    user.Send(n.Encode() + "\r\n");
    ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return broker_->Cmds().size() == 1; }));
    const std::string cmd = broker_->Cmds()[0];
    // Taken from the received command instead of being built here, so the test answers as a broker
    // does, by returning the id it was given.
    const std::string idHead = cmd.substr(0, cmd.find(';'));
    EXPECT_EQ(idHead.substr(0, 9), "CGCS2000-");
    EXPECT_NE(cmd.find(";1;rover;0;$GNGGA"), std::string::npos) << cmd;

    // the broker answers on the response topic
    Packet(idHead, "ITRF2014", Station1005(kOutside) + Epoch(500000));
    // Without a 1005 in the packet, this epoch shows that the outside position is remembered and
    // the 1005 and 1033 repeated.
    Packet(idHead, "ITRF2014", Epoch(501000));
    ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return Frames(user.Got().substr(14)).size() >= 6; }));
    auto fs = Frames(user.Got().substr(14));
    ASSERT_EQ(Ids(fs), "1074,1005,1033,1074,1005,1033") << "each epoch once the outside station is known";
    EXPECT_EQ(MsmHeader(fs[0]).StaID, sta);
    EXPECT_EQ(MsmHeader(fs[3]).StaID, sta);
    gnss::GnssStation st;
    ASSERT_GT(gnss::DecodeRtcm1005V1(st, utils::ByteSpan(fs[1].bytes.data(), fs[1].bytes.size()), 24), 0);
    EXPECT_EQ(st.StationId, sta);
    // Data in ITRF2014 and a CGCS2000 mount point: x is lowered by 0.5, y raised by 0.4 and z
    // lowered by 0.3.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(st.Pos[i], kOutside[i] - kOffCgcs[i], 1e-4) << i;
    gnss::Gnss1033Rec rec;
    ASSERT_GT(gnss::DecodeRtcm1033(rec, utils::ByteSpan(fs[2].bytes.data(), fs[2].bytes.size()), 24), 0);
    EXPECT_EQ(rec.StaId, sta);
    EXPECT_EQ(rec.AntennaDescriptor, "ADVNULLANTENNA");
  }
  // the user left: one stop command
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return broker_->Count(";-1;") == 1; }));
  // Gives a second stop time to arrive before the exact counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(broker_->Count(";-1;"), 1u);
  // One start and one stop. The keep-alive interval is left at its default of 20 seconds, so no
  // repeated start is expected in a run this short.
  EXPECT_EQ(broker_->Cmds().size(), 2u);
}

}  // namespace
