// The nearest-station and proxy mount-point sources. The nearest source
// hears station streams published by a real caster plug-in and serves them
// through the VRS caster over loopback sockets; the proxy source relays a
// loopback upstream caster that answers every GGA with station messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "caster_test_support.h"
#include "gis/Geo.h"
#include "gnss/GnssStation.h"
#include "gnss/Rtcm3Bits.h"
#include "gps_msm_frames.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/gnssv2/VrsMpNearestSrc.h"
#include "ornis/gnssv2/VrsMpProxySrc.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/Bits.h"
#include "utils/Format.h"
#include "vrs_caster_peer.h"
#include "sanitizers.h"

namespace castertest {
namespace {

using gnssv2::NearestSessionPtr;
using gnssv2::ProxySessionPtr;
using gnssv2::VrsMpNearestSrcPlg;
using gnssv2::VrsMpProxySrcPlg;

// Looks a plug-in up by id and casts it to the wanted type. The result is null both when nothing
// is found under that id and when the plug-in there is of another class, so callers must test it
// before use.
template <class T>
std::shared_ptr<T> Plugin(const std::string& id) {
  auto any = plgbase::FindPluginByID(id);
  const auto* obj = any.ObjPtr();
  return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

// Applies a configuration through the control API and hands back the resulting plug-in. conf is
// pasted into the request unquoted, so it must itself be a JSON value such as {}. A refused
// configuration is recorded by EXPECT and does not stop the test, which is why callers assert on
// the pointer. The plug-in stays registered until the test calls Release with the same id.
template <class T>
std::shared_ptr<T> Make(const std::string& id, const std::string& type, const std::string& conf) {
  EnsureControlApi();
  gnssv2::RegisterSvPipePlugins();
  EXPECT_EQ(Apply(R"({"id":")" + id + R"(","type":")" + type + R"(","conf":)" + conf + "}"), "");
  return Plugin<T>(id);
}

struct Frame {
  uint16_t id = 0, sta = 0;
  // The whole frame: 3 header bytes, the payload and 3 CRC bytes.
  std::string bytes;
};

// the RTCM 3 frames of a byte text, with message number and station id
std::vector<Frame> Frames(const std::string& s) {
  std::vector<Frame> out;
  // Six bytes are the smallest possible frame, a 3-byte header plus a 3-byte CRC. The bound also
  // keeps the reads up to s[i + 5] inside the text.
  for (size_t i = 0; i + 6 <= s.size();) {
    // Bytes outside a frame, such as a text reply mixed into the stream, are stepped over one at a
    // time until the next preamble.
    if (uint8_t(s[i]) != 0xD3) {
      ++i;
      continue;
    }
    // The payload length is 10 bits: the low two bits of the second byte and all of the third. A
    // 1005 has 19 payload bytes, so its frame takes 19 + 6 = 25 bytes, the unit behind the offset
    // of 50 used in the proxy tests.
    size_t len = ((uint8_t(s[i + 1]) & 3) << 8) | uint8_t(s[i + 2]);
    // The last frame may still be arriving, so an incomplete one ends the walk. Callers that poll
    // parse the longer text again from its start.
    if (i + len + 6 > s.size()) break;
    Frame f;
    // The payload opens with a 12-bit message number and a 12-bit station id, which share the
    // middle byte. For 1005 (0x3ED) the first byte is 0x3E and the high half of the next is 0xD,
    // so (0x3E << 4) | 0xD gives 1005.
    f.id = uint16_t((uint8_t(s[i + 3]) << 4) | (uint8_t(s[i + 4]) >> 4));
    f.sta = uint16_t(((uint8_t(s[i + 4]) & 0xF) << 8) | uint8_t(s[i + 5]));
    f.bytes = s.substr(i, len + 6);
    out.push_back(f);
    i += len + 6;
  }
  return out;
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string Msg1005(uint16_t sta, double x, double y, double z) {
  gnss::GnssStation st;
  st.StationId = sta;
  st.Pos = {x, y, z};
  utils::BytesBuilder b;
  gnss::EncodeRtcm1005_ALL(st, b, 0);
  return b.String();
}

// the same station message as a 1006 (antenna height 0)
std::string Msg1006(uint16_t sta, double x, double y, double z) {
  // A 1006 is a 1005 with two more payload bytes for the antenna height, so the 19 payload bytes
  // are copied and the length becomes 21. The height bytes stay zero from the vector's initial
  // fill.
  std::string f = Msg1005(sta, x, y, z);
  std::vector<uint8_t> b(3 + 21 + 3, 0);
  b[0] = 0xD3;
  b[2] = 21;
  std::copy(f.begin() + 3, f.begin() + 3 + 19, b.begin() + 3);
  // The payload starts at bit 24, after the 3 header bytes, and its first 12 bits hold the message
  // number. The copied 1005 is overwritten here, before the checksum is taken, because the CRC
  // covers these bits too.
  utils::SetBitU64(utils::MutByteSpan(b.data(), b.size()), 24, 12, 1006);
  // The CRC runs over header and payload, 3 + 21 = 24 bytes, and is stored high byte first behind
  // them.
  uint32_t crc = gnss::Crc24q(utils::ByteSpan(b.data(), 24));
  b[24] = uint8_t(crc >> 16), b[25] = uint8_t(crc >> 8), b[26] = uint8_t(crc);
  return Text(b);
}

std::array<double, 3> PosOf1005(const Frame& f) {
  gnss::GnssStation st;
  gnss::DecodeRtcm1005V1(st, utils::AsBytes(f.bytes), 24);
  return st.Pos;
}

// what the listeners of a session received
struct Heard {
  // Guards the fields below, since the listener is called from delivery threads while the test
  // thread polls. Tests read through the accessors, which return copies taken under the lock.
  std::mutex mu;
  std::string bytes;
  std::vector<std::string> errors;
  int calls = 0;
  // The returned listener holds a plain pointer to this object, so a Heard has to stay alive for
  // as long as its listener can still be called.
  gnssplugs::VrsSessionListener Fn() {
    return [this](const utils::Any&, const utils::AnyList& args) {
      std::lock_guard lk(mu);
      // Counts each delivery, whether or not it carries bytes. The interval test relies on this to
      // match one call to one epoch.
      ++calls;
      if (!args.empty())
        if (const auto* b = args[0].Get<utils::Bytes>()) bytes += Text(*b);
      // The second argument is optional and is probed for an error object. One call can add to
      // both bytes and errors, as the two are examined independently.
      if (args.size() > 1)
        if (auto* e = args[1].Probe<utils::ErrorObj>()) errors.push_back(e->Message());
    };
  }
  std::string Bytes() {
    std::lock_guard lk(mu);
    return bytes;
  }
  int Calls() {
    std::lock_guard lk(mu);
    return calls;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lk(mu);
    return errors;
  }
  void Clear() {
    std::lock_guard lk(mu);
    bytes.clear();
    calls = 0;
  }
};

// Builds a position from latitude and longitude in that order, while the status pages take
// "lng,lat". The height is set after parsing, and Encode follows so that the sentence is built
// again with it.
gis::NMEA Posi(double lat, double lng, double h = 30) {
  gis::NMEA n;
  n.ParseText(vrspeer::Gga(lat, lng));
  n.SetHeight(h);
  n.Encode();
  return n;
}

// a clock the test moves by hand
struct Clock {
  // Fixed once when the clock is made. The plug-in's time is this base plus ms, so it stands still
  // between calls of Set and the age of a station can be set to the millisecond.
  utils::Time base = utils::Time::Now();
  std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(0);
  // The function given to the plug-in holds its own copy of the base and a shared hold on the
  // counter. It therefore stays valid if the plug-in outlives this Clock, and a later Set still
  // reaches it.
  void Attach(VrsMpNearestSrcPlg& p) {
    auto m = ms;
    auto b = base;
    p.NowFn = [m, b] { return b.Add(utils::kMillisecond * m->load()); };
  }
  void Set(int64_t v) { ms->store(v); }
};

// ================================================================ nearest

TEST(VrsMpNearestSrc, ReadsTheStationList) {
  auto src = Make<VrsMpNearestSrcPlg>("nl_src", "vrs.caster.mp.src.nearest", "{}");
  ASSERT_TRUE(src);
  gis::Xyz wuhan = gis::Pos2Ecef(30.5, 114.3, 20);
  const std::string xyzBlank = utils::Sprintf("%.4f %.4f %.4f", wuhan.X, wuhan.Y, wuhan.Z);
  const std::string xyzComma = utils::Sprintf("%.4f,%.4f,%.4f", wuhan.X, wuhan.Y, wuhan.Z);
  // Running station numbers are handed out in list order to items that have an id: X1 is 1, BL 2,
  // CO 3, TW 4 and NO 5. The two items without a usable id take no number. TW's explicit 77
  // replaces its 4, yet the 4 is used up, so NO still gets 5.
  src->ReloadList(*wrapper::NewSVFromBuf(
                       R"([{"id":""},{"lng":1},)"
                       R"({"id":"X1","x":1000.5,"y":2000.25,"xyz":"9 9 9","z":3000},)"
                       R"({"id":"BL","xyz":")" + xyzBlank + R"("},)"
                       R"({"id":"CO","xyz":")" + xyzComma + R"(","staid":0},)"
                       R"({"id":"TW","xyz":"1 2","lat":30.5,"lng":114.3,"height":20,"staid":77},)"
                       R"({"id":"NO","xyz":"1 2"}])")
                       .value);
  std::vector<std::string> ids;
  // The sessions come back ordered by id and not in list order, so X1, the first valid item, is
  // expected last.
  for (auto& s : src->Sessions()) ids.push_back(s->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"BL", "CO", "NO", "TW", "X1"})) << "items without an id make nothing";
  struct Case {
    // An empty xyz skips the exact text comparison. TW's position is converted from latitude and
    // longitude, so it is compared within a millimetre further down.
    std::string id, xyz;
    uint16_t staid;
  } cases[] = {
      {"X1", "1000.5000 2000.2500 3000.0000", 1},  // "x" wins over "xyz"
      {"BL", gnssv2::Xyz4Text(wuhan.X, wuhan.Y, wuhan.Z), 2},
      {"CO", gnssv2::Xyz4Text(wuhan.X, wuhan.Y, wuhan.Z), 3},  // staid 0 keeps the running number
      {"TW", "", 77},                                          // two parts: "lng" is used
      {"NO", "0.0000 0.0000 0.0000", 5},                       // two parts, no "lng": unchanged
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    auto s = src->Find(k.id);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->StaId(), k.staid);
    if (!k.xyz.empty()) EXPECT_EQ(s->GetXyz(), k.xyz);
  }
  EXPECT_EQ(src->Find("TW")->GetBlh(), "30.500000 114.300000 20.000000");
  auto tw = src->Find("TW")->Xyz();
  EXPECT_NEAR(tw[0], wuhan.X, 1e-3);
  EXPECT_NEAR(tw[2], wuhan.Z, 1e-3);
  // NO has neither a usable "xyz" nor a longitude, so its position stays at 0 0 0, which does not
  // count as a valid position.
  EXPECT_FALSE(src->Find("NO")->IsValid());

  // a later list keeps the sessions it names and drops the others
  auto bl = src->Find("BL");
  src->ReloadList(*wrapper::NewSVFromBuf(R"([{"id":"BL"},{"id":"NEW"}])").value);
  // Comparing pointers shows that the session object itself survives the reload, and with it
  // whatever is attached to it.
  EXPECT_EQ(src->Find("BL"), bl);
  EXPECT_EQ(src->Find("BL")->GetXyz(), gnssv2::Xyz4Text(wuhan.X, wuhan.Y, wuhan.Z)) << "no position keeps the old";
  EXPECT_FALSE(src->Find("X1"));
  // The running number goes on across reloads. The first list used 1 to 5 and BL keeps its own 2,
  // so the next new station gets 6.
  EXPECT_EQ(src->Find("NEW")->StaId(), 6);
  src->ReloadList(*wrapper::NewSVFromBuf("[]").value);
  EXPECT_TRUE(src->Sessions().empty()) << "an empty list removes every station";
  Release("nl_src");
}

TEST(VrsMpNearestSrc, ChoosesTheNearestLiveStation) {
  auto pub = MakeCaster("nc_pub", "");
  auto src = Make<VrsMpNearestSrcPlg>(
      "nc_src", "vrs.caster.mp.src.nearest",
      R"({"src-default-plugid":"nc_pub","src":[)"
      R"({"id":"A","topic":"A","lat":30.0,"lng":114.0},{"id":"B","topic":"B","lat":30.5,"lng":114.0},)"
      R"({"id":"C","topic":"C","lat":31.5,"lng":114.0,"posiqua":1},{"id":"NOPOS","topic":"NOPOS","srcxyzflag":1}]})");
  ASSERT_TRUE(pub && src);
  Clock clock;
  clock.Attach(*src);
  // Publishes one epoch for each named station at a given clock time. The clock is set first
  // because the session stamps the arrival with it, and the wait for exactly that stamp makes sure
  // the delivery has been handled before the clock moves on. A failed ASSERT in here leaves the
  // lambda and not the test.
  auto epochAll = [&](int64_t atMs, std::set<std::string> which) {
    clock.Set(atMs);
    for (const auto& id : which) {
      auto s = src->Find(id);
      (void)pub->DispatchData(id, utils::Any(), utils::Any(utils::Bytes(gnssv2test::GpsMsm4(uint32_t(1000 + atMs)))),
                              utils::Any());
      ASSERT_TRUE(WaitFor([&] { return s->LastRecvT() == clock.base.Add(utils::kMillisecond * atMs); },
                          std::chrono::seconds(3)))
          << id;
    }
  };
  // nothing has arrived yet: no station
  EXPECT_TRUE(src->GetMpSession("s1", "", nullptr, 0).IsNone());
  // A user position alone is not enough: with no station heard yet, the answer is still none.
  gis::NMEA nearA = Posi(30.05, 114.0);
  EXPECT_TRUE(src->GetMpSession("s1", "", &nearA, 0).IsNone());

  epochAll(0, {"A", "B", "C", "NOPOS"});
  // The stations and users all lie on longitude 114, so latitude decides. At 30.05 the user is
  // 0.05 degrees from A and 0.45 from B; at 30.4 it is 0.4 from A and 0.1 from B; at 40.0 the
  // closest is C, 8.5 degrees away.
  struct Case {
    std::string name;
    int64_t nowMs;
    double lat;
    std::string want;  // "" = none
  } cases[] = {
      {"near A", 0, 30.05, "A"},
      {"near B", 0, 30.4, "B"},
      {"far north: no distance limit", 0, 40.0, "C"},
      {"5.0 s old is still chosen", 5000, 30.05, "A"},
      {"5.5 s old is not", 5500, 30.05, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Every station was last heard at 0 ms, so the clock value is also the age of its data. A
    // station 5000 ms old can still be chosen and one 5500 ms old cannot.
    clock.Set(k.nowMs);
    gis::NMEA p = Posi(k.lat, 114.0);
    utils::Any got = src->GetMpSession("s1", "", &p, 0);
    // With no station the Any holds no object, and a dynamic_cast of a null pointer gives null,
    // which the next line turns into the empty id.
    auto* s = dynamic_cast<gnssv2::QrvVrsMpNearestSrcDataSession*>(got.Obj());
    EXPECT_EQ(s ? s->id : std::string(), k.want);
  }
  // the nearest lookup page counts only stations with a position quality
  clock.Set(4000);
  // At 4000 ms all stations are fresh enough. B is only 0.05 degrees from this point, but C is the
  // one configured with "posiqua", so the page answers C, 1.05 degrees away.
  auto near = JsonOf(Get("/plug/nc_src/status?type=5&posi=114.0,30.45"));
  EXPECT_EQ(near.AsInt64("code", -9), 0);
  EXPECT_EQ(near.AsString("id", ""), "C");
  EXPECT_EQ(near.AsString("dis", ""), utils::Sprintf("%.0f", gis::CalcuDis(114.0, 31.5, 114.0, 30.45)));
  // A falls 5.5 s behind while B stays live: the next user is sent to B,
  // A's users keep it until it is more than 10 s old
  epochAll(5500, {"B"});
  // At 5500 ms A is too old to be chosen, although it is only 0.05 degrees from the user. B, 0.45
  // degrees away, has just been heard and wins.
  utils::Any got = src->GetMpSession("s2", "", &nearA, 0);
  ASSERT_FALSE(got.IsNone());
  EXPECT_EQ(dynamic_cast<gnssv2::QrvVrsMpNearestSrcDataSession*>(got.Obj())->id, "B");
  auto a = src->Find("A");
  // Keeping a station has a looser limit than choosing it. A was last heard at 0, so it is refused
  // to new users after 5 s but still holds its present ones at 10000 ms, and lets them go at 10100
  // ms. A short gap in a stream therefore does not move users to another station.
  EXPECT_TRUE(a->InBoundary(nearA));
  clock.Set(10000);
  EXPECT_TRUE(a->InBoundary(nearA));
  clock.Set(10100);
  EXPECT_FALSE(a->InBoundary(nearA));
  EXPECT_FALSE(src->Find("NOPOS")->InBoundary(nearA) && src->Find("NOPOS")->IsValid())
      << "a station without a configured position is never chosen";

  // Bad requests and the replies they get. A longitude of 0 is treated like a missing one, and a
  // lone longitude without a latitude is refused with the same text.
  struct Page {
    std::string query, msg;
  } pages[] = {
      {"type=5&posi=0,30.4", "缺少指定posi, 格式:lng,lat"},
      {"type=5&posi=114.0", "缺少指定posi, 格式:lng,lat"},
      {"type=2&id=ZZ", "[ZZ]not found!"},
      {"type=3&id=ZZ", "[ZZ]not found!"},
      {"type=4&id=ZZ&flag=0", "[ZZ]not found!"},
  };
  for (const auto& p : pages) {
    auto v = JsonOf(Get("/plug/nc_src/status?" + p.query, true));
    // The fallback here is 0, so a reply without a "code" field fails the comparison instead of
    // passing as -1.
    EXPECT_EQ(v.AsInt64("code", 0), -1) << p.query;
    EXPECT_EQ(v.AsString("msg", ""), p.msg) << p.query;
  }
  clock.Set(20000);
  // At 20000 ms even C, the one station this page considers, is 20 s old, so nothing is found. The
  // request gave no height, and the message prints it as 0.
  auto none = JsonOf(Get("/plug/nc_src/status?type=5&posi=114.0,30.45"));
  EXPECT_EQ(none.AsString("msg", ""), "找不到最近的基站(114.000000,30.450000,0.0000)");

  // the station list, nearest first from "posi"
  clock.Set(5600);
  // The plain list shows stations whatever their age, so all four rows come back although A is 5.6
  // s old. The point lies 0.05 degrees from B and 0.45 from A, which gives the order, and "sn"
  // counts the rows from 1.
  auto rows = JsonOf(Get("/plug/nc_src/status?type=1&json=1&posi=114.0,30.45"));
  ASSERT_EQ(rows.Count(), 4);
  EXPECT_EQ(rows.ValueByIndex(0).AsString("id", ""), "B");
  EXPECT_EQ(rows.ValueByIndex(0).AsInt64("sn", 0), 1);
  EXPECT_EQ(rows.ValueByIndex(1).AsString("id", ""), "A");
  EXPECT_TRUE(rows.ValueByIndex(0).Exists("dis"));
  auto online = JsonOf(Get("/plug/nc_src/status?type=1&json=1&online=1"));
  EXPECT_EQ(online.Count(), 1) << "only B is less than 5 s old and has a position";
  Release("nc_src");
  Release("nc_pub");
}

TEST(VrsMpNearestSrc, StationMessagesFollowTheirIntervals) {
  auto pub = MakeCaster("ni_pub", "");
  ASSERT_TRUE(pub);
  gis::Xyz p = gis::Pos2Ecef(30.0, 114.0, 25);
  // The counts follow from 12 epochs at 0, 1, ... 11 s. A 5 s interval sends at 0, 5 and 10 s,
  // hence 3; a 30 s interval sends only at 0 s, hence 1. The interval is raw JSON text, so its
  // quotes are part of the value.
  struct Case {
    std::string name, interval;  // "-" = key absent
    int want1005;
  } cases[] = {
      {"unset: with every epoch", "-", 12},
      {"not a number: every 5 s", "\"abc\"", 3},
      {"30: at most every 30 s", "\"30\"", 1},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The id also serves as the station's topic, so the epochs published for one case reach no
    // other case's source.
    const std::string id = "ni_src" + std::to_string(n++);
    std::string conf = R"({"src-default-plugid":"ni_pub","msg1033-AntennaDescriptor":"ANT-X",)"
                       R"("msg1033-ReceiverTypeDescriptor":"RCV-Y",)" +
                       (k.interval == "-" ? std::string() : "\"msg1005-interval-secs\":" + k.interval + ",") +
                       R"("src":[{"id":"S","topic":")" + id + R"(","staid":321,"lat":30.0,"lng":114.0,"height":25}]})";
    auto src = Make<VrsMpNearestSrcPlg>(id, "vrs.caster.mp.src.nearest", conf);
    ASSERT_TRUE(src);
    Clock clock;
    clock.Attach(*src);
    auto s = src->Find("S");
    Heard heard;
    s->AddListener(utils::Any(std::string("L")), heard.Fn());
    // Each round moves the clock by one second, publishes one epoch and waits for exactly one more
    // call. Without that wait the clock could run on while an epoch is still being handled, and
    // the interval counts would vary from run to run. It also shows that station messages travel
    // in the same call as their epoch.
    for (int e = 0; e < 12; ++e) {
      clock.Set(e * 1000);
      (void)pub->DispatchData(id, utils::Any(), utils::Any(utils::Bytes(gnssv2test::GpsMsm4(uint32_t(5000 + e * 1000), 9))),
                              utils::Any());
      ASSERT_TRUE(WaitFor([&] { return heard.Calls() == e + 1; }, std::chrono::seconds(3))) << e;
    }
    int n1005 = 0, n1033 = 0, nmsm = 0;
    for (const auto& f : Frames(heard.Bytes())) {
      // The epochs were published with station id 9, so finding 321 here means the session
      // rewrites the id in the MSM as well as in the messages it makes itself.
      EXPECT_EQ(f.sta, 321) << "every message carries the session's station id, msg " << f.id;
      if (f.id == 1005) {
        ++n1005;
        auto pos = PosOf1005(f);
        // The configured latitude, longitude and height reach the listener as earth-centred
        // coordinates.
        EXPECT_NEAR(pos[0], p.X, 1e-3);
        EXPECT_NEAR(pos[2], p.Z, 1e-3);
      } else if (f.id == 1033) {
        ++n1033;
        EXPECT_NE(f.bytes.find("ANT-X"), std::string::npos);
        EXPECT_NE(f.bytes.find("RCV-Y"), std::string::npos);
      } else {
        EXPECT_EQ(f.id, 1074);
        ++nmsm;
      }
    }
    EXPECT_EQ(nmsm, 12);
    EXPECT_EQ(n1005, k.want1005);
    EXPECT_EQ(n1033, 3) << "the first epoch and then every 5 s";
    // one epoch's buffer: MSM, then 1005, then 1033
    auto first = Frames(heard.Bytes());
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0].id, 1074);
    EXPECT_EQ(first[1].id, 1005);
    EXPECT_EQ(first[2].id, 1033);
    Release(id);
  }
  Release("ni_pub");
}

TEST(VrsMpNearestSrc, TheSourcePositionRules) {
  auto pub = MakeCaster("np_pub", "");
  // With "srcxyzflag" set, the position sent to listeners comes from the source's own station
  // message. The configured latitude and longitude do not produce a 1005.
  auto src = Make<VrsMpNearestSrcPlg>(
      "np_src", "vrs.caster.mp.src.nearest",
      R"({"src-default-plugid":"np_pub","src":[{"id":"S","topic":"S","srcxyzflag":1,"lat":30,"lng":114}]})");
  ASSERT_TRUE(pub && src);
  auto s = src->Find("S");
  Heard heard;
  s->AddListener(utils::Any(std::string("L")), heard.Fn());
  // Publishes bytes and waits until the listener has been called at least the given number of
  // times. The number is the running total since the listener was added, not the increase from
  // this one feed.
  auto feed = [&](const std::string& bytes, int calls) {
    (void)pub->DispatchData("S", utils::Any(), utils::Any(utils::Bytes(bytes.begin(), bytes.end())), utils::Any());
    return WaitFor([&] { return heard.Calls() >= calls; }, std::chrono::seconds(3));
  };
  auto count1005 = [&] {
    int c = 0;
    for (const auto& f : Frames(heard.Bytes())) c += f.id == 1005 ? 1 : 0;
    return c;
  };
  ASSERT_TRUE(feed(Text(gnssv2test::GpsMsm4(1000)), 1));
  EXPECT_EQ(count1005(), 0) << "no 1005 before the source sent its position";
  // the source sends a 1006; what goes out is a 1005 with its position
  std::string m1006 = Msg1006(5, 1111111.5, 2222222.25, 3333333.125);
  (void)pub->DispatchData("S", utils::Any(), utils::Any(utils::Bytes(m1006.begin(), m1006.end())), utils::Any());
  ASSERT_TRUE(WaitFor([&] { return s->SourceXyz()[0] != 0; }, std::chrono::seconds(3)));
  // The next epoch is what carries the new position out, so the 1005 is counted after this second
  // call.
  ASSERT_TRUE(feed(Text(gnssv2test::GpsMsm4(2000)), 2));
  ASSERT_EQ(count1005(), 1);
  for (const auto& f : Frames(heard.Bytes()))
    if (f.id == 1005) EXPECT_EQ(gnssv2::Xyz4Text(PosOf1005(f)[0], PosOf1005(f)[1], PosOf1005(f)[2]),
                                "1111111.5000 2222222.2500 3333333.1250");
  EXPECT_EQ(s->GetXyz(), "1111111.5000 2222222.2500 3333333.1250");

  // with listeners a moved source position is taken and logged
  std::string moved = Msg1005(5, 1111112.5, 2222222.25, 3333333.125);
  (void)pub->DispatchData("S", utils::Any(), utils::Any(utils::Bytes(moved.begin(), moved.end())), utils::Any());
  ASSERT_TRUE(WaitFor([&] { return s->SourceXyz()[0] == 1111112.5; }, std::chrono::seconds(3)));
  // the line is listed after the position is taken
  EXPECT_TRUE(WaitFor(
      [&] {
        return Listed(src->Messages(), "[S][1][接收到1005]坐标发送变化[1111111.5000 2222222.2500 3333333.1250->"
                                       "1111112.5000 2222222.2500 3333333.1250]");
      },
      std::chrono::seconds(3)));
  // without listeners it is not
  s->RemoveListener(utils::Any(std::string("L")));
  std::string again = Msg1005(5, 9999999.0, 2222222.25, 3333333.125);
  // Read before the publishing starts, so that any later value proves that the epoch sent behind
  // the 1005 went through.
  const utils::Time before = s->LastRtcmT();
  (void)pub->DispatchData("S", utils::Any(), utils::Any(utils::Bytes(again.begin(), again.end())), utils::Any());
  (void)pub->DispatchData("S", utils::Any(), utils::Any(utils::Bytes(gnssv2test::GpsMsm4(3000))), utils::Any());
  // the epoch behind the 1005 has been processed, so the 1005 has been too
  ASSERT_TRUE(WaitFor([&] { return !(s->LastRtcmT() == before); }, std::chrono::seconds(3)));
  EXPECT_EQ(s->SourceXyz()[0], 1111112.5);

  // a station gone from the list is no longer fed
  src->ReloadList(*wrapper::NewSVFromBuf(R"([{"id":"OTHER"}])").value);
  EXPECT_FALSE(src->Find("S"));
  // The test still holds the removed session, so its last arrival time can be read and compared
  // after more data is published.
  utils::Time last = s->LastRecvT();
  (void)pub->DispatchData("S", utils::Any(), utils::Any(utils::Bytes(gnssv2test::GpsMsm4(4000))), utils::Any());
  // There is no event to wait for when nothing should happen, so the test gives a wrong delivery
  // 300 ms to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(s->LastRecvT() == last);
  Release("np_src");
  Release("np_pub");
}

TEST(VrsMpNearestSrc, SessionSwitchesAndDetailCapture) {
  auto pub = MakeCaster("nd_pub", "");
  auto src = Make<VrsMpNearestSrcPlg>(
      "nd_src", "vrs.caster.mp.src.nearest",
      R"({"src-default-plugid":"nd_pub","bd3-enable":"是","src":[{"id":"S","topic":"S","lat":30,"lng":114}]})");
  ASSERT_TRUE(pub && src);
  auto s = src->Find("S");
  // no settings before the first epoch or listener
  EXPECT_EQ(JsonOf(Get("/plug/nd_src/status?type=2&id=S&flag=1", true)).AsBool("bd3", true), false);
  std::atomic<bool> stop{false};
  // Keeps the station live with five epochs a second, because the session copies its settings at
  // the first one and the detail page below waits for one.
  std::thread feeder([&] {
    for (uint32_t tow = 1000; !stop; tow += 200) {
      (void)pub->DispatchData("S", utils::Any(), utils::Any(utils::Bytes(gnssv2test::GpsMsm4(tow))), utils::Any());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ASSERT_TRUE(WaitFor([&] { return s->GetDelaySecs() < 1; }, std::chrono::seconds(3)));
  EXPECT_TRUE(s->Bds3Enabled()) << "the plug-in's settings are copied at the first epoch";
  // This switches the one session off and leaves the plug-in's own setting on. The fallback is
  // true, so a reply without the field would fail the check.
  EXPECT_EQ(JsonOf(Get("/plug/nd_src/status?type=2&id=S&flag=0", true)).AsBool("bd3", true), false);
  EXPECT_EQ(JsonOf(Get("/plug/nd_src/status?type=3&id=S&navisys=G", true)).AsString("navisys", ""), "G");
  // Without "flag" the page reports the capture state and changes nothing. The fallback of -1
  // keeps a missing field apart from a real 0.
  EXPECT_EQ(JsonOf(Get("/plug/nd_src/status?type=4&id=S", true)).AsInt64("showflag", -1), 0);
  // The request with flag=1 does not return at once. It holds the connection for about two seconds
  // and puts what it captured into the body.
  auto t0 = std::chrono::steady_clock::now();
  auto shown = Get("/plug/nd_src/status?type=4&id=S&flag=1", true);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900)) << "waits for an epoch";
  EXPECT_NE(shown.body.find("[S]"), std::string::npos) << shown.body;
  EXPECT_EQ(JsonOf(Get("/plug/nd_src/status?type=4&id=S&flag=0", true)).AsInt64("showflag", -1), 0);
  // a first listener gets a fresh copy of the plug-in's settings
  Heard heard;
  s->AddListener(utils::Any(std::string("L")), heard.Fn());
  // The status page turned this off for the session earlier, so a true value here shows that the
  // first listener brought the plug-in's setting back.
  EXPECT_TRUE(s->Bds3Enabled());
  // The feeder uses the local flag and publisher by reference, so it is stopped and joined before
  // the plug-ins are released and the locals go away.
  stop = true;
  feeder.join();
  Release("nd_src");
  Release("nd_pub");
}

TEST(VrsMpNearestSrc, ARemovedSourceLetsGoOfItsPublisher) {
  auto pub = MakeCaster("nr_pub", "");
  // N names no topic, so it becomes a session without a subscription and is the zero case in the
  // table below.
  auto src = Make<VrsMpNearestSrcPlg>(
      "nr_src", "vrs.caster.mp.src.nearest",
      R"({"src-default-plugid":"nr_pub","src":[{"id":"A","topic":"A"},{"id":"B","topic":"B"},{"id":"N"}]})");
  ASSERT_TRUE(pub && src);
  // Counts the listeners on one of the publisher's mount points, with an unknown mount point
  // counting as 0. Nothing uploads in this test, so a count of 1 comes from the source's
  // subscription alone.
  auto listeners = [&](const std::string& mp) {
    auto r = pub->FindNtripSvr(mp);
    return r ? r->disp->Count() : 0;
  };
  struct Case {
    std::string mp;
    int subscribed;
  } cases[] = {{"A", 1}, {"B", 1}, {"N", 0}};
  for (const auto& k : cases) EXPECT_EQ(listeners(k.mp), k.subscribed) << k.mp;
  // Release takes the plug-in out of the registry, but the test's own pointer keeps the object
  // alive, so its state can still be examined below.
  Release("nr_src");
  for (const auto& k : cases) EXPECT_EQ(listeners(k.mp), 0) << k.mp << ": a removed source keeps no subscription";
  EXPECT_TRUE(src->Sessions().empty());
  // a list handed to the removed plug-in subscribes nothing
  src->ReloadList(*wrapper::NewSVFromBuf(R"([{"id":"C","topic":"C"}])").value);
  EXPECT_TRUE(src->Sessions().empty());
  EXPECT_EQ(listeners("C"), 0);
  // with the publisher removed too, nothing holds either of them
  std::weak_ptr<gnssv2::PlgGnssCaster> wpub = pub;
  // Weak pointers watch the two objects without holding them. They must be taken before the resets
  // below; afterwards, an object that fails to expire is being held by something else, such as a
  // subscription left behind.
  std::weak_ptr<VrsMpNearestSrcPlg> wsrc = src;
  pub.reset();
  src.reset();
  Release("nr_pub");
  EXPECT_TRUE(WaitFor([&] { return wpub.expired(); }, std::chrono::seconds(3)));
  // Checked without a wait, unlike the publisher: by now the last owner of the source must already
  // be gone.
  EXPECT_TRUE(wsrc.expired());
}

TEST(VrsMpNearestSrc, ServesTheNearestStationThroughTheCaster) {
  auto pub = MakeCaster("ne_pub", "");
  ASSERT_TRUE(pub);
  // Here each station names its publisher through its own "plugid" instead of the plug-in's
  // default. The configured ids 11 and 22 differ from the 7 and 8 in the uploaded streams, so the
  // id a user hears tells which station served it.
  auto src = Make<VrsMpNearestSrcPlg>(
      "ne_src", "vrs.caster.mp.src.nearest",
      R"({"src":[{"id":"A","plugid":"ne_pub","topic":"A","staid":11,"lat":30.0,"lng":114.0,"height":10},)"
      R"({"id":"B","plugid":"ne_pub","topic":"B","staid":22,"lat":30.5,"lng":114.5,"height":20}]})");
  ASSERT_TRUE(src);
  std::string conf = R"({"addr":"127.0.0.1:0","ntripclt-auth-v0":"u1:Pw-77",)"
                     R"("sourcetable":{"list":[{"id":"NR","mp-plugin":"ne_src"}]}})";
  ASSERT_EQ(Apply(R"({"id":"ne_caster","type":"vrs.caster","conf":)" + conf + "}"), "");
  auto vc = Plugin<gnssv2::PlgVrsCaster>("ne_caster");
  // Port 0 lets the system pick a free port, so the address is known only once the caster is
  // listening.
  ASSERT_TRUE(vc && WaitFor([&] { return !vc->ListenAddr().empty(); }, std::chrono::seconds(8)));

  // two stations upload their streams to the publisher over sockets
  auto upA = Upload(pub->ListenAddr(), "", "A");
  auto upB = Upload(pub->ListenAddr(), "", "B");
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (uint32_t tow = 1000; !stop; tow += 200) {
      upA->Send(Text(gnssv2test::GpsMsm4(tow, 7)));
      upB->Send(Text(gnssv2test::GpsMsm4(tow, 8)));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // B is the station the user will be given, so the test waits until its stream has come through
  // the upload socket and the publisher.
  ASSERT_TRUE(WaitFor([&] { return src->Find("B")->GetDelaySecs() < 1; }, std::chrono::seconds(5)));

  Peer user(vc->ListenAddr());
  user.Send("GET /NR HTTP/1.0\r\nAuthorization: Basic " + utils::Base64Encode(utils::AsBytes("u1:Pw-77")) +
            "\r\n\r\n");
  // The first 14 bytes are the caster's reply to the login. Waiting for them also keeps the
  // substr(14) calls below in range, as substr throws when its start lies past the end.
  ASSERT_TRUE(user.WaitGot(14));
  auto asked = std::chrono::steady_clock::now();
  // This point is 0.05 degrees from B on both axes and 0.45 from A. The login carries no position,
  // so this sentence is what lets the source pick a station.
  user.Send(vrspeer::Gga(30.45, 114.45) + "\r\n");
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& f : Frames(user.Got().substr(14)))
      if (f.id == 1005) return true;
    return false;
  }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, testsupport::WaitCeiling(std::chrono::seconds(5)));
  gis::Xyz b = gis::Pos2Ecef(30.5, 114.5, 20);
  // Collects the station id of every frame, MSM included. An 11 would mean data from A, and an 8
  // would mean B's stream passed on without its id rewritten.
  std::set<uint16_t> stations;
  for (const auto& f : Frames(user.Got().substr(14))) {
    stations.insert(f.sta);
    if (f.id == 1005) {
      EXPECT_NEAR(PosOf1005(f)[0], b.X, 1e-3);
      EXPECT_NEAR(PosOf1005(f)[1], b.Y, 1e-3);
    }
  }
  EXPECT_EQ(stations, (std::set<uint16_t>{22})) << "the user hears station B only";
  EXPECT_EQ(src->Find("B")->RefCount(), 1);
  EXPECT_EQ(src->Find("A")->RefCount(), 0);
  stop = true;
  feeder.join();
  // Released from the user's end back to the publisher, so each plug-in goes before the one it
  // draws from.
  Release("ne_caster");
  Release("ne_src");
  Release("ne_pub");
}

// ================================================================ proxy

std::string LoginHead(const std::string& user, const std::string& pass) {
  std::string h = "GET /PX HTTP/1.0\r\nUser-Agent: NTRIP rover/2.1";
  if (!user.empty()) h += "\r\nAuthorization: Basic " + utils::Base64Encode(utils::AsBytes(user + ":" + pass));
  return h + "\r\nX-Forwarded-For: 10.1.1.1\r\nfromaddr:127.0.0.9:4000";
}

int Count(const std::string& s, const std::string& part) {
  int n = 0;
  for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1)) ++n;
  return n;
}

// Makes a proxy source with short reconnect pauses so the tests need not sit through the normal
// ones. The pauses are set before any session is asked for, so they apply from the first dial.
std::shared_ptr<VrsMpProxySrcPlg> MakeProxy(const std::string& id, const std::string& conf) {
  auto p = Make<VrsMpProxySrcPlg>(id, "vrs.caster.mp.src.proxy", conf);
  if (p) {
    p->RetryPause = utils::kMillisecond * 50;
    p->MaxRefusalPause = utils::kMillisecond * 400;
  }
  return p;
}

// a session of the source with one listener, asked as the caster asks
ProxySessionPtr Ask(VrsMpProxySrcPlg& p, const std::string& sid, const std::string& head, const gis::NMEA* posi,
                    uint8_t itrf, Heard& heard) {
  utils::Any a = p.GetMpSession(sid, head, posi, itrf);
  auto s = std::dynamic_pointer_cast<gnssv2::VrsMpProxySrcSession>(*a.ObjPtr());
  if (!s) return nullptr;
  // The listener is added before the position is passed on. The upstream answers a GGA at once,
  // and with the order reversed the first bytes could arrive with nobody listening.
  s->AddListener(utils::Any(sid), heard.Fn());
  // Without a position no GGA goes upstream, so the test caster stays silent. The timeout tests
  // use this to get a session that is connected but quiet.
  if (posi) s->OnNmea(utils::Any(sid), head, *posi);
  return s;
}

TEST(VrsMpProxySrc, RelaysPerUserWithTheLoginItIsGiven) {
  vrspeer::GgaCaster up;
  up.stream = Text(gnssv2test::GpsMsm4(7000, 7));
  // Credentials in the backend address take the place of the user's own for the login. The
  // Transfer-User line names the user in both cases, so the upstream can still tell who is behind
  // a shared account.
  struct Case {
    std::string name, backend, user, pass, wantAuth, wantTransfer;
  } cases[] = {
      {"the user's own account", "ntripclt://" + up.Addr() + "/CG", "rover1", "r-pass", "rover1:r-pass", "rover1"},
      {"the backend account", "ntripclt://acct:acct-pw@" + up.Addr() + "/CG", "rover2", "r-pass", "acct:acct-pw",
       "rover2"},
      {"no credentials at all", "ntripclt://" + up.Addr() + "/CG", "", "", "", ""},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string id = "pr_src" + std::to_string(n++);
    auto p = MakeProxy(id, R"({"backend":")" + k.backend + R"("})");
    ASSERT_TRUE(p);
    // The three cases share one upstream, which collects the heads of all connections, so the part
    // from earlier cases is cut off by its length.
    const size_t headsBefore = up.Heads().size();
    Heard heard;
    gis::NMEA posi = Posi(30.42, 114.47);
    auto s = Ask(*p, "sid-" + id, LoginHead(k.user, k.pass), &posi, 4, heard);
    ASSERT_TRUE(s);
    // the upstream answers the forwarded GGA with two 1005 and its stream, passed on unchanged
    ASSERT_TRUE(WaitFor([&] { return heard.Bytes().size() >= 50 + up.stream.size(); }, std::chrono::seconds(5)));
    std::string got = heard.Bytes();
    auto frames = Frames(got);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].id, 1005);
    EXPECT_EQ(frames[0].sta, 101);
    // The two 1005 frames take 25 bytes each, so the upstream's stream starts at byte 50.
    EXPECT_EQ(got.substr(50, up.stream.size()), up.stream) << "encode type 0 passes the bytes unchanged";
    std::string head = up.Heads().substr(headsBefore);
    // rfind with position 0 can match only at the very start, so this is a prefix test. The mount
    // point is the backend's /CG and not the /PX the user asked for.
    EXPECT_EQ(head.rfind("GET /CG HTTP/1.0\r\n", 0), 0u) << head;
    if (k.wantAuth.empty()) {
      EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
    } else {
      EXPECT_NE(head.find("Authorization: Basic " + utils::Base64Encode(utils::AsBytes(k.wantAuth))),
                std::string::npos)
          << head;
    }
    EXPECT_NE(head.find("User-Agent:NTRIP rover/2.1\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("X-Forwarded-For:10.1.1.1,127.0.0.9:4000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Transfer-User:" + k.wantTransfer + "\r\n"), std::string::npos) << head;
    // the rows show the account without its password
    auto rows = JsonOf(Get("/plug/" + id + "/status?type=1&json=1"));
    ASSERT_EQ(rows.Count(), 1);
    std::string connstr = rows.ValueByIndex(0).AsString("backend-connstr", "");
    // The expected text keeps the part of the account before the colon: "rover1:r-pass" shows as
    // "rover1:****@" and the address. Without an account the name is empty and the mask remains.
    EXPECT_EQ(connstr, (k.wantAuth.empty() ? std::string() : k.wantAuth.substr(0, k.wantAuth.find(':'))) +
                           ":****@" + up.Addr() + "/CG");
    std::string page = Get("/plug/" + id + "/status?type=1&json=1").body + Get("/plug/" + id + "/status?type=98").body;
    if (!k.pass.empty()) EXPECT_EQ(page.find(k.pass), std::string::npos);
    EXPECT_EQ(page.find("acct-pw"), std::string::npos);
    // the GGA time is taken once its write returned, which may be after the answer came
    EXPECT_TRUE(WaitFor([&] { return s->GetFirstRtcmDelaySecs() >= 0; }, std::chrono::seconds(2)));
    Release(id);
  }
}

// With a grid length set, users are grouped by cell and reference frame and share one upstream
// connection. Without it, the caller's session id keeps them apart.
TEST(VrsMpProxySrc, GridUsersShareOneSessionPerCellAndFrame) {
  vrspeer::GgaCaster up;
  struct Case {
    std::string name, grid;
  } cases[] = {{"1 km cells", "\"1\""}, {"a text that is no number: 1 km", "\"abc\""}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string id = "pg_src" + std::to_string(n++);
    auto p = MakeProxy(id, R"({"backend":"ntripclt://)" + up.Addr() + R"(/CG","grid-length-km":)" + k.grid + "}");
    ASSERT_TRUE(p);
    Heard h1, h2, h3;
    // The two points are about 11 m apart in latitude and 19 m in longitude, well within one cell
    // of 1 km. Their heights differ on purpose, since the height must not split a cell.
    gis::NMEA a = Posi(30.42, 114.47, 31), b = Posi(30.4201, 114.4702, 55);
    auto s1 = Ask(*p, "u1", LoginHead("r1", "p1"), &a, 1, h1);
    auto s2 = Ask(*p, "u2", LoginHead("r2", "p2"), &b, 1, h2);
    auto s3 = Ask(*p, "u3", LoginHead("r3", "p3"), &a, 4, h3);
    ASSERT_TRUE(s1 && s2 && s3);
    EXPECT_EQ(s1, s2) << "one cell and frame, one session";
    EXPECT_NE(s1, s3) << "another frame, another session";
    // A shared session is named after its cell and frame, not after a user: longitude, latitude, a
    // height of 0 and the frame's name. Both users near 114.47, 30.42 map to the same cell point,
    // some 250 m from them.
    EXPECT_EQ(s1->requestId, "114.472300000,30.418900000,0.000-CGCS2000");
    EXPECT_EQ(s3->requestId, "114.472300000,30.418900000,0.000-ITRF2014");
    EXPECT_EQ(s1->RefCount(), 2);
    // both users of the cell hear the one upstream connection
    ASSERT_TRUE(WaitFor([&] { return h1.Bytes().size() >= 50 && h2.Bytes().size() >= 50; }, std::chrono::seconds(5)));
    EXPECT_EQ(h1.Bytes().substr(0, 50), h2.Bytes().substr(0, 50));
    Release(id);
  }
  // without a grid every user connection is a session of its own
  auto p = MakeProxy("pg_none", R"({"backend":"ntripclt://)" + up.Addr() + R"(/CG"})");
  Heard h1, h2;
  gis::NMEA a = Posi(30.42, 114.47);
  auto s1 = Ask(*p, "u1", LoginHead("r1", "p1"), &a, 1, h1);
  auto s2 = Ask(*p, "u2", LoginHead("r2", "p2"), &a, 1, h2);
  // Position and frame are the same for both, so the separate sessions come from the missing grid
  // alone.
  EXPECT_NE(s1, s2);
  EXPECT_EQ(s1->requestId, "u1");
  Release("pg_none");
}

TEST(VrsMpProxySrc, EncodeTypesChooseWhatTheUserGets) {
  vrspeer::GgaCaster up;
  // an epoch of now: the session's delay is measured against the clock
  up.stream = Text(gnssv2test::GpsMsm4(uint32_t(gnss::ToGPSTime(gnss::GetNowGPST()).second * 1000), 7));
  struct Case {
    std::string name;
    int type;
  } cases[] = {{"HC", 1}, {"QX", 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string id = "pe_src" + std::to_string(k.type);
    auto p = MakeProxy(id, R"({"backend":"ntripclt://)" + up.Addr() + R"(/CG","encodetype":)" +
                               std::to_string(k.type) + "}");
    Heard heard;
    gis::NMEA a = Posi(30.42, 114.47);
    auto s = Ask(*p, "u-" + id, LoginHead("r", "p"), &a, 1, heard);
    ASSERT_TRUE(s);
    // The station messages come ahead of the stream, so once a 1074 has been heard the 1005 frames
    // are already in the buffer as well.
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& f : Frames(heard.Bytes()))
        if (f.id == 1074) return true;
      return false;
    }, std::chrono::seconds(5)));
    std::set<uint16_t> ids;
    for (const auto& f : Frames(heard.Bytes())) {
      ids.insert(f.id);
      if (f.id == 1074) EXPECT_EQ(f.sta, 7) << "the upstream station id stays";
    }
    // The set ignores repeats and order. Any further message type added by the re-encoding would
    // show up here as an extra id.
    EXPECT_EQ(ids, (std::set<uint16_t>{1005, 1074})) << "re-encoded MSM4 and the upstream's 1005 only";
    // The first 6 bytes are the header, the message number and the station id, 3 + 1.5 + 1.5
    // bytes. None of them depends on the position, so a 1005 built at 0, 0, 0 is enough to look
    // for station 101.
    EXPECT_NE(heard.Bytes().find(Msg1005(101, 0, 0, 0).substr(0, 6)), std::string::npos);
    EXPECT_EQ(s->EncodeType(), k.type);
    EXPECT_LT(s->RtcmDelaySecs(), 99);
    Release(id);
  }
}

TEST(VrsMpProxySrc, RefusalsPassInFullProxyAndBackOffOtherwise) {
  vrspeer::GgaCaster up;
  {
    // In full proxy mode a refusal is the user's to see: the upstream's reply arrives as bytes,
    // the error comes with it, and the session does not keep dialling.
    auto p = MakeProxy("pf_full", R"({"fullproxy":1,"backend":"ntripclt://)" + up.Addr() + R"(/CG"})");
    Heard heard;
    gis::NMEA a = Posi(30.42, 114.47);
    auto s = Ask(*p, "u1", LoginHead("rover", "bad"), &a, 1, heard);
    ASSERT_TRUE(s);
    ASSERT_TRUE(WaitFor([&] { return !heard.Errors().empty(); }, std::chrono::seconds(5)));
    EXPECT_NE(heard.Bytes().find("401 Unauthorized"), std::string::npos) << heard.Bytes();
    EXPECT_NE(heard.Errors()[0].find("401 Unauthorized"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return !s->Running(); }, std::chrono::seconds(3))) << "the loop ends";
    // a GGA queued behind the start may start it once more; it ends the same way
    EXPECT_LE(Count(up.Heads(), "GET /CG"), 2);
    Release("pf_full");
  }
  {
    // The upstream is shared with the block above, so the attempts already counted there are
    // subtracted.
    const int before = Count(up.Heads(), "GET /CG");
    auto p = MakeProxy("pf_norm", R"({"backend":"ntripclt://)" + up.Addr() + R"(/CG"})");
    Heard heard;
    gis::NMEA a = Posi(30.42, 114.47);
    auto s = Ask(*p, "u2", LoginHead("rover", "bad"), &a, 1, heard);
    ASSERT_TRUE(s);
    auto tries = [&] { return Count(up.Heads(), "GET /CG") - before; };
    // With no time lost in connecting, the dials fall at 0, 50, 150, 350, 750, 1150 and 1550 ms.
    // That is at most 7 in this span, so the limit of 8 leaves one to spare, while a fixed pause
    // of 50 ms would give over 30.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    // pauses of 50, 100, 200, 400, 400 ms: about 6 tries, not 30 (fewer when loaded)
    EXPECT_LE(tries(), 8);
    EXPECT_TRUE(WaitFor([&] { return tries() >= 3; }, std::chrono::milliseconds(1600))) << tries();
    EXPECT_TRUE(heard.Errors().empty()) << "a normal user does not hear the refusal";
    EXPECT_TRUE(s->Running()) << "and the session keeps trying";
    Release("pf_norm");
  }
}

TEST(VrsMpProxySrc, IdleSessionsAreDroppedAndMadeAgain) {
  vrspeer::GgaCaster up;
  auto p = MakeProxy("pi_src", R"({"idle-secs":1,"backend":"ntripclt://)" + up.Addr() + R"(/CG"})");
  ASSERT_TRUE(p);
  Heard heard;
  gis::NMEA a = Posi(30.42, 114.47);
  auto s = Ask(*p, "u1", LoginHead("rover", "pw"), &a, 1, heard);
  ASSERT_TRUE(WaitFor([&] { return heard.Bytes().size() >= 50; }, std::chrono::seconds(5)));
  // a listening session stays however quiet it is
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The test runs the timeout walk by hand, so it decides at which moments a session can be
  // dropped.
  p->CheckTimeout();
  EXPECT_EQ(p->Find("u1"), s);
  // the last listener leaving closes the upstream; then it is idle and goes
  s->RemoveListener(utils::Any(std::string("u1")));
  ASSERT_TRUE(WaitFor([&] { return !s->Running(); }, std::chrono::seconds(3)));
  p->CheckTimeout();
  // The 1.1 s spent listening does not count towards the idle time, otherwise this walk would
  // already remove the session.
  EXPECT_EQ(p->Find("u1"), s) << "not before the idle time";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  p->CheckTimeout();
  EXPECT_FALSE(p->Find("u1"));
  // an idle session made by the encode-type page goes the same way
  EXPECT_EQ(JsonOf(Get("/plug/pi_src/status?type=2&id=PAGE&encodetype=2", true)).AsInt64("encodetype", 0), 2);
  // Setting the encode type for an unknown id creates a session that has no listener and no
  // connection. It would stay in the table for good if the idle rule did not cover it.
  ASSERT_TRUE(p->Find("PAGE"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  p->CheckTimeout();
  EXPECT_FALSE(p->Find("PAGE"));
  // a later user of the same id gets a new session and a new connection
  const int before = Count(up.Heads(), "GET /CG");
  Heard again;
  auto s2 = Ask(*p, "u1", LoginHead("rover", "pw"), &a, 1, again);
  ASSERT_TRUE(s2);
  // The test still holds the dropped session, so a new one cannot sit at the same address and the
  // comparison is reliable.
  EXPECT_NE(s2, s);
  ASSERT_TRUE(WaitFor([&] { return again.Bytes().size() >= 50; }, std::chrono::seconds(5)));
  // Exactly one more dial: the new session connects once and the dropped one does not come back.
  EXPECT_EQ(Count(up.Heads(), "GET /CG"), before + 1);
  Release("pi_src");
}

TEST(VrsMpProxySrc, SessionsWithOldPositionsAndASilentUpstreamTimeOut) {
  vrspeer::GgaCaster up;
  auto p = MakeProxy("pt_src", R"({"backend":"ntripclt://)" + up.Addr() + R"(/CG"})");
  ASSERT_TRUE(p);
  Heard heard;
  gis::NMEA a = Posi(30.42, 114.47);
  auto s = Ask(*p, "u1", LoginHead("rover", "pw"), &a, 1, heard);
  // A second session that is listened to but never sends a position. It shares the Heard object,
  // yet adds nothing to it, as the upstream answers only a GGA.
  auto quiet = Ask(*p, "u2", LoginHead("rover", "pw"), nullptr, 1, heard);
  ASSERT_TRUE(WaitFor([&] { return heard.Bytes().size() >= 50; }, std::chrono::seconds(5)));
  // a later GGA of the running session: its time is recorded
  s->OnNmea(utils::Any(std::string("u1")), LoginHead("rover", "pw"), a);
  // The upstream has no stream set here, so each GGA brings just two 1005 frames of 25 bytes.
  // Reaching 100 bytes means the second GGA was answered too.
  ASSERT_TRUE(WaitFor([&] { return heard.Bytes().size() >= 100; }, std::chrono::seconds(5)));
  const utils::Time start = utils::Time::Now();
  // A listener does not protect a session whose last GGA is too old. The cases bracket the limit
  // of 120 s, with a second to spare on each side.
  struct Case {
    int64_t laterSecs;
    bool u1Kept;
  } cases[] = {{60, true}, {119, true}, {121, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.laterSecs);
    // Moves the plug-in's time forward without sleeping. Start and case are captured by value, so
    // the function stays valid after the loop variable is gone.
    p->NowFn = [start, k] { return start.Add(utils::kSecond * k.laterSecs); };
    p->CheckTimeout();
    EXPECT_EQ(p->Find("u1") != nullptr, k.u1Kept);
    // Without a GGA there is no position time to grow old, so this rule cannot apply to it.
    EXPECT_TRUE(p->Find("u2")) << "a listened session without any GGA stays";
  }
  EXPECT_EQ(s->RefCount(), 1) << "the removal tells no listener";
  (void)quiet;
  Release("pt_src");
}

TEST(VrsMpProxySrc, ASilentUpstreamIsReconnected) {
  vrspeer::GgaCaster up;  // sends nothing until it gets a GGA
  auto p = MakeProxy("ps_src", R"({"read-timeout-secs":1,"backend":"ntripclt://)" + up.Addr() + R"(/CG"})");
  ASSERT_TRUE(p);
  Heard heard;
  // No position is given, so the upstream accepts the login and then sends nothing, which looks
  // like a half-open connection.
  auto s = Ask(*p, "u1", LoginHead("rover", "pw"), nullptr, 1, heard);
  ASSERT_TRUE(s);
  ASSERT_TRUE(WaitFor([&] { return Count(up.Heads(), "GET /CG") == 1; }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // the walk again until it drops: the deadline counts from the login, which
  // the loop stamps after the upstream saw the head, so maybe after we did
  EXPECT_TRUE(WaitFor([&] {
    // The count is examined before the walk. Once the second dial is seen no further walk runs,
    // which could otherwise drop that silent connection after its own second and spoil the exact
    // count of 2 below.
    if (Count(up.Heads(), "GET /CG") >= 2) return true;
    p->CheckTimeout();
    return false;
  }, std::chrono::seconds(5))) << "the read deadline drops the half-open connection and dials again";
  EXPECT_EQ(Count(up.Heads(), "GET /CG"), 2);
  // A read timeout replaces the connection and not the session, so the user's listener stays
  // attached throughout.
  EXPECT_TRUE(s->Running());
  Release("ps_src");
}

}  // namespace
}  // namespace castertest
