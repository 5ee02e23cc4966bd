// The VRS mount-point source: grid cells and session keys, the height map,
// boundaries, the re-encoded epoch (MSM4, the 1005 moved into the session's
// frame by the nearest site's offsets, 1033 every 5 s), idle expiry and the
// pages; then end to end with the VRS caster on 127.0.0.1, the algorithm
// exchange and a fake engine.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gis/Geo.h"
#include "gis/Nmea.h"
#include "gnss/GnssTypes.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgEx.h"
#include "ornis/qrv/vrs3/QrvVrsMpSrc.h"
#include "ornis/utils/PlgExGroup.h"
#include "ornis/utils/UtilsPlugins.h"
#include "plg/plgcore/PlgCore.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "utils/Bits.h"
#include "utils/Format.h"
#include "vrs_feed_support.h"
#include "vrs_site_test_support.h"
#include "sanitizers.h"

namespace {

using qrvcomm::QrvVrsDataRequestPlg;
using qrvcomm::QrvVrsMpSrcPlg;
using qrvcomm::QrvVrsMpSrcSession;
using qrvcomm::Xyz3;
using utils::Any;
using utils::Bytes;
using vrsfeed::Auth;
using vrsfeed::Blocks;
using vrsfeed::Frame;
using vrsfeed::Gga;
using vrsfeed::Sat;

// Two GPS and two BDS satellites. BDS 3 and BDS 30 fall on either side of the split at 16, so a
// full epoch gives two BDS messages and one GPS message.
const std::vector<Sat> kSats = {{gnss::SYS_GPS, 5}, {gnss::SYS_GPS, 9}, {gnss::SYS_BDS, 3}, {gnss::SYS_BDS, 30}};
// the site's offsets (ITRF2014 minus frame) of vrssitetest::Row
const Xyz3 kOffCgcs{0.5, -0.4, 0.3}, kOffWgs{0.2, 0.2, -0.2};

// Builds the chain for each test: the source takes cell heights from the height map and frame
// offsets from the site plug-in, and gets its epochs through the data-request plug-in, which
// listens on the exchange "gw". Feed plays the engine by publishing on that exchange.
class MpSource : public ::testing::Test {
 protected:
  void SetUp() override {
    plgcore::RegisterPlgCorePlugins();
    qrvcomm::RegisterQrvVrsAlgPlugins();
    vrsfeed::RegisterHeightMap();
    // The serial gives each test ids of its own, since plug-ins are found by id across the whole
    // process.
    static int serial = 0;
    p_ = "mp" + std::to_string(++serial) + "-";
    site_ = vrssitetest::MakeSite(p_ + "site", "{}");
    ASSERT_TRUE(site_);
    // The only site lies about 16 km from the cell used in most tests, so it is the nearest one
    // and supplies the offsets.
    site_->ReloadFromDBTable(vrssitetest::Rows({vrssitetest::Row("WHU1", vrssitetest::Ecef(30.53, 114.36))}));
    ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(gw","type":"core.subscriber.sync"})"), "");
    ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(ht","type":"test.vrs.htmap"})"), "");
    ASSERT_EQ(vrssitetest::Apply(
                  R"({"id":")" + p_ + R"(dr","type":"qrv.vrs.data.request","conf":{"requestappid":"a",)" +
                  R"("task-n":1,"vrs-ex":{"id":")" + p_ + R"(gw","topic":"vrsgw/req","topic-prefix":"vrsdata/"}}})"),
              "");
    dr_ = vrsfeed::Plug<QrvVrsDataRequestPlg>(p_ + "dr");
    src_ = Source(
        R"("grid-length-km":"1","bd3-enable":"1","msg1033-AntennaDescriptor":"ANT-0123456789-0123456789-0123456789",)"
        R"("msg1033-ReceiverTypeDescriptor":"VRS-RX")");
    ASSERT_TRUE(dr_ && src_);
    // Source and data requests share one fake clock, so idle times and the 1033 interval move only
    // when a test advances it.
    src_->SetClock([this] { return clock_.Now(); });
    dr_->SetClock([this] { return clock_.Now(); });
  }
  void TearDown() override {
    // The source goes first and the plug-ins it draws on follow.
    for (const char* id : {"src", "dr", "ht", "gw", "site"}) vrssitetest::Release(p_ + id);
  }
  // May be called again within a test: the new settings are applied under the same id, and keys
  // left out keep their earlier values. A test that needs a default back must therefore name the
  // key.
  std::shared_ptr<QrvVrsMpSrcPlg> Source(const std::string& extra) {
    const std::string item = R"({"id":")" + p_ + R"(src","type":"qrv.vrs.mp.src.v3","conf":{"vrsRequestPlg":")" + p_ +
                             R"(dr","siteplg":{"id":")" + p_ + R"(site"},"htmap":")" + p_ + R"(ht")" +
                             (extra.empty() ? "" : "," + extra) + "}}";
    EXPECT_EQ(vrssitetest::Apply(item), "");
    return vrsfeed::Plug<QrvVrsMpSrcPlg>(p_ + "src");
  }
  // The first two arguments are the same on each call, so what tells sessions apart here is the
  // position, the height and the frame. Gives null when the source hands out no session.
  std::shared_ptr<QrvVrsMpSrcSession> Session(const gis::NMEA& g, uint8_t frame) {
    Any s = src_->GetMpSession("sid", "GET /X HTTP/1.0\r\nfromaddr:127.0.0.1:1", &g, frame);
    const auto* obj = s.ObjPtr();
    return obj ? std::dynamic_pointer_cast<QrvVrsMpSrcSession>(*obj) : nullptr;
  }
  // one engine answer for the data-request session of s: optional 1005, then the epoch
  void Feed(const std::shared_ptr<QrvVrsMpSrcSession>& s, uint32_t tow, bool with1005 = true,
            const std::vector<Sat>& sats = kSats) {
    // The answer is addressed to the data-request session behind s and not to s itself, so other
    // sessions that share it, such as those of other frames, receive the same epoch.
    auto rs = s->GetVrsReqSession();
    // A failed assertion leaves this helper only; the calling test goes on to its next line.
    ASSERT_TRUE(rs);
    std::string rtcm;
    // 77 is the engine's station number. The tests expect to see the number made from the cell
    // point in its place.
    if (with1005) rtcm += vrsfeed::StationRtcm(base_[0], base_[1], base_[2], 77);
    rtcm += vrsfeed::EpochRtcm(tow, 77, sats);
    // Text lines, an empty line, then the binary messages; "len" is the byte count of the binary
    // part alone.
    std::string p = "requestId:" + rs->requestId + "\nalg:MAS1,AUX1,AUX2,1.00,G:2,R:0,E:0,C3:1,C2:1,J:0\n" +
                    "recvchannel:vrs/data\nlen:" + std::to_string(rtcm.size()) + "\n\n" + rtcm;
    // The topic joins the configured prefix "vrsdata/" with a name ending in the request app id
    // "a".
    vrsfeed::Send(p_ + "gw", "vrsdata/vrs-data-a", Any(Bytes(p.begin(), p.end())));
    // The epoch is handled by workers. Waiting here lets a test read the collected blocks right
    // after the call.
    ASSERT_TRUE(dr_->WaitWorkers(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  }

  std::string p_;
  vrsfeed::FakeClock clock_;
  std::shared_ptr<qrvcomm::PlgQrvVrsSite> site_;
  std::shared_ptr<QrvVrsDataRequestPlg> dr_;
  std::shared_ptr<QrvVrsMpSrcPlg> src_;
  // The cell point at the height of the first user, 20.5 m, in earth-centred coordinates. The
  // engine's 1005 carries it, and expected positions are this point plus a shift.
  const Xyz3 base_ = vrssitetest::Ecef(30.4189, 114.4723, 20.5);
};

TEST(VrsGrid, CellsFramesAndFlags) {
  // The id is the middle of the cell. The latitudes fit 111 km to a degree: 30.42 * 111 = 3376.6
  // gives index 3376, and 3376.5 / 111 = 30.4189. With 5 km cells the index is 675 and 675.5 * 5 /
  // 111 = 30.4279.
  struct {
    double lng, lat, km;
    std::string id;
  } cells[] = {
      {114.47, 30.42, 1, "114.4723,30.4189"},   // indices 11974 and 3376
      {114.479, 30.42, 1, "114.4818,30.4189"},  // the next cell east
      {114.47, 30.42, 0, "114.4723,30.4189"},   // 0 km counts as 1
      {114.47, 30.42, 5, "114.4532,30.4279"},
      {-0.001, -0.001, 1, "0.0048,0.0045"},  // truncated toward zero: one cell across the axes
  };
  for (const auto& c : cells) {
    auto g = qrvcomm::CalcuGridIdAndPosi(c.lng, c.lat, c.km);
    EXPECT_EQ(g.id, c.id) << c.lng << "," << c.lat << " " << c.km;
    // The id must be the returned coordinates printed with four decimals, so a key and its point
    // cannot drift apart.
    EXPECT_EQ(utils::Sprintf("%.4f,%.4f", g.lng, g.lat), c.id);
  }
  EXPECT_STREQ(qrvcomm::VrsFrameText(0), "UNKOWN");
  EXPECT_STREQ(qrvcomm::VrsFrameText(4), "ITRF2014");
  // A flag beyond the table gives a null pointer and not a text, so callers have to test before
  // printing.
  EXPECT_EQ(qrvcomm::VrsFrameText(5), nullptr);
  struct {
    const char* name;
    uint8_t flag;
  } flags[] = {{"ITRF2008", 3}, {"wgs84", 2}, {"Itrf2014", 4}, {"cgcs2000", 1}, {"", 1}, {"UNKOWN", 1}};
  // Names match in either case and unknown ones fall back to 1. Flag 0 does not survive the round
  // trip: its own text "UNKOWN" comes back as 1.
  for (const auto& f : flags) EXPECT_EQ(qrvcomm::VrsFrameFlagOf(f.name), f.flag) << f.name;
}

TEST_F(MpSource, SessionKeysByCellHeightAndFrame) {
  // This user's height, 20.5, becomes part of the key, while the position in the key is the cell
  // point and not the user's own.
  auto first = Session(Gga(30.42, 114.47, 20.5), qrvcomm::kFrameCGCS2000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->requestId, "114.472300000,30.418900000,20.500-CGCS2000");
  EXPECT_EQ(first->StaId(), qrvcomm::MakeStaId(114.4723, 30.4189));
  EXPECT_DOUBLE_EQ(first->B(), 30.4189);
  // the first height of a cell stays the cell's height
  auto later = Session(Gga(30.421, 114.471, 88), qrvcomm::kFrameCGCS2000);
  EXPECT_EQ(later.get(), first.get());
  EXPECT_EQ(vrsfeed::Plug<vrsfeed::HeightMap>(p_ + "ht")->Items().size(), 1u);
  // another frame: its own session, the same data-request session
  auto itrf = Session(Gga(30.42, 114.47, 5), qrvcomm::kFrameITRF2014);
  ASSERT_TRUE(itrf);
  EXPECT_EQ(itrf->requestId, "114.472300000,30.418900000,20.500-ITRF2014");
  // The data-request key holds position and height but no frame, so both frames share one request.
  // It puts latitude first, where the source's own key puts longitude first.
  EXPECT_EQ(itrf->GetVrsReqSession().get(), first->GetVrsReqSession().get());
  EXPECT_EQ(first->GetVrsReqSession()->requestId, "30.418900000,114.472300000,20.500-a");
  EXPECT_EQ(dr_->SessionCount(), 1);
  // Each of the two source sessions listens once on the shared data-request session.
  EXPECT_EQ(first->GetVrsReqSession()->ListenerCount(), 2);
  // the next cell
  auto east = Session(Gga(30.42, 114.479), qrvcomm::kFrameCGCS2000);
  // The 29 characters end within the height, so only its first two digits are compared.
  EXPECT_EQ(east->requestId.substr(0, 29), "114.481800000,30.418900000,20");
  EXPECT_EQ(src_->SessionCount(), 3);
  // flags without a frame text and clients without a position get nothing
  EXPECT_FALSE(Session(Gga(30.42, 114.47), 5));
  EXPECT_TRUE(src_->GetMpSession("sid", "", nullptr, 1).IsNone());

  // without a grid every printed position is its own session, and stays it
  src_ = Source(R"("grid-length-km":"0")");
  EXPECT_EQ(src_->GridLengthM(), 0);
  auto exact = Session(Gga(30.5, 114.25, 12), qrvcomm::kFrameWGS84);
  ASSERT_TRUE(exact);
  // The expected key is built from the position read back out of the GGA sentence, because the
  // sentence carries only a limited number of digits.
  EXPECT_EQ(exact->requestId,
            utils::Sprintf("%.9f,%.9f,%.3f-WGS84", Gga(30.5, 114.25).GetLng(), Gga(30.5, 114.25).GetLat(), 12.0));
  EXPECT_EQ(exact->StaId(), 0) << "taken from the first epoch";
  // Without a grid a session sets no limit, so even a position hundreds of kilometres away counts
  // as inside.
  EXPECT_TRUE(exact->InBoundary(Gga(35, 120)));
}

TEST_F(MpSource, GridKeysAndBoundaries) {
  // The rows build on each other and must keep their order. The 2500 of the third row was set by
  // the second, and the 2000 of the last row dates from the third, because an empty text leaves
  // the distance as it was.
  struct {
    std::string conf;
    double lenM, maxM;
  } confs[] = {
      {R"("grid-length-km":"abc")", 1000, 0},  // not a number: 1 km
      {R"("grid-length-km":"2.5","grid-max-dis-km":"x")", 2500, 0},
      {R"("grid-max-dis-km":"2")", 2500, 2000},  // a missing key keeps the size
      {R"("grid-length-km":"-1")", 0, 2000},     // negative: no grid
      {R"("grid-length-km":1,"grid-max-dis-km":"")", 1000, 2000},
  };
  for (const auto& c : confs) {
    src_ = Source(c.conf);
    EXPECT_EQ(src_->GridLengthM(), c.lenM) << c.conf;
    EXPECT_EQ(src_->GridMaxDisM(), c.maxM) << c.conf;
  }
  // a user 1.2 km north of the cell point is out of a 1 km cell unless it may stray 2 km
  const double lat12 = 30.4189 + 1200 / 6378137.0 * 180 / M_PI;
  // The distance is set back to 0 explicitly, since the rows above left it at 2000. With 0 the
  // cell length is the limit: 900 m is inside and 1200 m is not.
  src_ = Source(R"("grid-length-km":"1","grid-max-dis-km":"0")");
  auto s = Session(Gga(30.42, 114.47), 1);
  EXPECT_TRUE(s->InBoundary(Gga(30.4189 + 900 / 6378137.0 * 180 / M_PI, 114.4723)));
  EXPECT_FALSE(s->InBoundary(Gga(lat12, 114.4723)));
  // The session is not requested again; the new distance applies to one that already exists.
  src_ = Source(R"("grid-max-dis-km":"2")");
  EXPECT_TRUE(s->InBoundary(Gga(lat12, 114.4723)));
}

TEST_F(MpSource, EpochsBecomeMsm4ThenTheShiftedStationThenTheDescriptor) {
  // The shift goes through ITRF2014: add the CGCS2000 offset, then subtract the offset of the
  // target frame. For WGS84 that is 0.5 - 0.2 = 0.3, -0.4 - 0.2 = -0.6 and 0.3 + 0.2 = 0.5 m.
  struct {
    uint8_t frame;
    Xyz3 shift;  // from the engine's CGCS2000
  } frames[] = {{qrvcomm::kFrameCGCS2000, {0, 0, 0}},
                {qrvcomm::kFrameITRF2014, kOffCgcs},
                {qrvcomm::kFrameWGS84, {kOffCgcs[0] - kOffWgs[0], kOffCgcs[1] - kOffWgs[1], kOffCgcs[2] - kOffWgs[2]}}};
  // Each collector is held by pointer, so it keeps its address while the vector grows and
  // callbacks have already been handed out.
  std::vector<std::unique_ptr<Blocks>> blocks;
  std::vector<std::shared_ptr<QrvVrsMpSrcSession>> ss;
  for (const auto& f : frames) {
    ss.push_back(Session(Gga(30.42, 114.47), f.frame));
    blocks.push_back(std::make_unique<Blocks>());
    ss.back()->AddListener(Any(std::string("c")), blocks.back()->Callback());
  }
  // Epoch time in milliseconds and the clock in seconds advance together. Only the first session
  // is fed, yet all three get the epochs, because they share one data-request session.
  for (int t = 0; t <= 6; ++t) {
    Feed(ss[0], 1000 * t);
    clock_.Advance(1);
  }
  const uint16_t staId = qrvcomm::MakeStaId(114.4723, 30.4189);
  for (size_t k = 0; k < ss.size(); ++k) {
    SCOPED_TRACE(qrvcomm::VrsFrameText(frames[k].frame));
    auto all = blocks[k]->All();
    ASSERT_EQ(all.size(), 7u) << "one block per epoch";
    for (size_t e = 0; e < all.size(); ++e) {
      auto fs = vrsfeed::Frames(all[e]);
      // BDS 1-16 in a message of their own, then BDS-3, then GPS
      std::vector<uint16_t> want = {1124, 1124, 1074, 1005};
      // The clock reads 0 at the first epoch and 5 s later at epoch 5, so epochs 1 to 4 and 6
      // carry no descriptor.
      if (e == 0 || e == 5) want.push_back(1033);  // first, then at least 5 s later
      ASSERT_EQ(vrsfeed::Ids(fs), want) << "epoch " << e;
      for (size_t i = 0; i < 3; ++i) {
        auto h = fs[i].Msm();
        EXPECT_EQ(h.StaID, staId);
        EXPECT_EQ(h.ClkSteering, 1);
        EXPECT_EQ(h.SmoothingInterval, 1);
        EXPECT_EQ(h.EpochEndFlag, i == 2) << "only the last MSM ends the epoch";
      }
      EXPECT_EQ(fs[0].Msm().ExtractSats(), (std::vector<uint8_t>{3}));
      EXPECT_EQ(fs[1].Msm().ExtractSats(), (std::vector<uint8_t>{30})) << "BDS-3 kept when enabled";
      auto st = fs[3].Station();
      EXPECT_EQ(st.StationId, staId);
      EXPECT_EQ(st.NaviIndicator, 15);
      // A 1005 holds positions in steps of 0.1 mm, and the value is rounded once in the engine's
      // message and once more on the way out, hence the tolerance.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(st.Pos[size_t(i)], base_[size_t(i)] + frames[k].shift[size_t(i)], 2e-4);
    }
    // Only blocks with a descriptor end in one; the first block is sure to have it.
    auto d = vrsfeed::Frames(all[0]).back().Descriptor();
    EXPECT_EQ(d.StaId, staId);
    EXPECT_EQ(d.AntennaDescriptor, "ANT-0123456789-0123456789-01234") << "cut to 31 characters";
    EXPECT_EQ(d.ReceiverTypeDescriptor, "VRS-RX");
    EXPECT_EQ(d.AntennaSerialNumber, "");
  }
  EXPECT_EQ(ss[0]->WarnMsg(), "");
  auto sent = ss[1]->SentBase();
  EXPECT_NEAR(sent[0], base_[0] + kOffCgcs[0], 1e-4) << "the received position is in 0.1 mm";
}

TEST_F(MpSource, FiltersAndMissingFramesStillSendWhatTheyCan) {
  src_ = Source(R"("bd3-enable":"","navisys-filter":"CG")");
  auto s = Session(Gga(30.42, 114.47), qrvcomm::kFrameCGCS2000);
  Blocks b;
  s->AddListener(Any(std::string("c")), b.Callback());
  Feed(s, 1000);
  // The checked access throws when no block has arrived, so a lost epoch fails the test here.
  auto fs = vrsfeed::Frames(b.All().at(0));
  ASSERT_EQ(vrsfeed::Ids(fs), (std::vector<uint16_t>{1124, 1074, 1005, 1033}));
  EXPECT_EQ(fs[0].Msm().ExtractSats(), (std::vector<uint8_t>{3})) << "an empty text is no true text";

  // every system filtered out: the station messages still go
  src_ = Source(R"("navisys-filter":"R")");
  (void)Session(Gga(30.42, 114.47), qrvcomm::kFrameCGCS2000);  // copies the settings
  // Five seconds after the first descriptor the next one is due, so the station messages can be
  // expected as a pair.
  clock_.Advance(5);
  Feed(s, 2000);
  EXPECT_EQ(vrsfeed::Ids(vrsfeed::Frames(b.All().at(1))), (std::vector<uint16_t>{1005, 1033}));

  // no 1005 without a received station record, or for frame 0, or without a site near
  struct {
    // The first row lies in a cell that has never been fed, so no station record is known. The
    // second reuses the cell fed above under frame 0, which has a text and so does get a session.
    // The third is about 1000 km from the only site.
    std::string name;
    uint8_t frame;
    double lat, lng;
    bool with1005;
  } cases[] = {
      {"no station record yet", 1, 25.0, 114.47, false},
      {"frame 0", 0, 30.42, 114.47, true},
      {"no site within 200 km", 1, 40.0, 114.47, true},
  };
  // The filter must be emptied by name, or "R" from the step before would stay in force.
  src_ = Source(R"("navisys-filter":"")");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto z = Session(Gga(c.lat, c.lng), c.frame);
    Blocks zb;
    z->AddListener(Any(std::string("z")), zb.Callback());
    Feed(z, 3000, c.with1005);
    ASSERT_EQ(zb.All().size(), 1u);
    auto ids = vrsfeed::Ids(vrsfeed::Frames(zb.All()[0]));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 1005), 0);
    // The session is new in each row, so its first block ends with the descriptor even though the
    // 1005 is left out.
    EXPECT_EQ(ids.back(), 1033);
    // The warning about missing offsets is expected only where a station record was there to be
    // shifted.
    if (c.with1005) {
      EXPECT_NE(z->WarnMsg().find("框架偏移函数加载失败"), std::string::npos) << z->WarnMsg();
    }
    // The collector ends with this pass while the session may live on, so its callback has to be
    // taken off first.
    z->RemoveListener(Any(std::string("z")));
  }
}

TEST_F(MpSource, WithoutADataRequestPluginTheSessionWaitsAndTriesAgain) {
  // Released before the first user arrives, so the session is created without a source of epochs.
  vrssitetest::Release(p_ + "dr");
  auto s = Session(Gga(30.42, 114.47), 1);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->GetVrsReqSession());
  EXPECT_NE(s->WarnMsg().find("]获取vrsReqSession失败"), std::string::npos);
  auto info = wrapper::NewSVObject();
  s->ExtractInfo(0, info, nullptr);
  // The delay shown while no epoch has ever been received.
  EXPECT_EQ(info.StringByName("rtcm-delaysecs", ""), "99.00");
  // the session stopped before looking for its site
  EXPECT_EQ(info.StringByName("basesite", ""),
            utils::Sprintf(",%d,[0.0000 0.0000 0.0000]->[0.0000 0.0000 0.0000]", int64_t(s->StaId())));
  ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(dr","type":"qrv.vrs.data.request","conf":{"requestappid":"a",)" +
                               R"("vrs-ex":{"id":")" + p_ + R"(gw","topic":"vrsgw/req","topic-prefix":"vrsdata/"}}})"),
            "");
  // The fixture's pointer still refers to the released plug-in and has to be replaced by the new
  // one.
  dr_ = vrsfeed::Plug<QrvVrsDataRequestPlg>(p_ + "dr");
  // The same session object comes back. The renewed request of a user is what makes it look for
  // the data-request plug-in again.
  EXPECT_EQ(Session(Gga(30.42, 114.47), 1).get(), s.get());
  EXPECT_TRUE(s->GetVrsReqSession());
  EXPECT_TRUE(s->SearchVal("WHU1")) << "the site is found once the session is prepared";
}

TEST_F(MpSource, InfoPagesAndIdleExpiry) {
  src_ = Source(R"("session-idle-secs":300)");
  auto s = Session(Gga(30.42, 114.47), 1);
  Blocks b;
  s->AddListener(Any(std::string("c")), b.Callback());
  Feed(s, 1000);
  auto info = wrapper::NewSVObject();
  const gis::NMEA user = Gga(30.42, 114.47);
  s->ExtractInfo(0, info, &user);
  EXPECT_EQ(info.StringByName("traceid", ""), s->requestId);
  EXPECT_EQ(info.StringByName("alginfo", ""), "MAS1,AUX1,AUX2,1.00,G:2,R:0,E:0,C3:1,C2:1,J:0");
  EXPECT_EQ(info.StringByName("algrecvchannel", ""), "vrs/data");
  const std::string base = info.StringByName("basesite", "");
  // Searching backwards from position 0 and expecting 0 is a test for the beginning of the text.
  EXPECT_EQ(base.rfind(utils::Sprintf("(WHU1),%d,[", int64_t(s->StaId())), 0), 0u) << base;
  EXPECT_NE(base.find("M)"), std::string::npos) << "the user's distance from the base";
  EXPECT_NE(info.StringByName("rtcminfo", "").find("G:2"), std::string::npos);
  auto quiet = wrapper::NewSVObject();
  // With 11 as the first argument the trace id is left out, whereas 0 included it.
  s->ExtractInfo(11, quiet, &user);
  EXPECT_FALSE(quiet.Exists("traceid"));
  // Part of a site name is enough for a match.
  EXPECT_TRUE(s->SearchVal("HU1"));
  EXPECT_FALSE(s->SearchVal("XYZ"));

  auto list = wrapper::NewSVFromBuf(vrsfeed::Page(*src_, "/status?type=1&json=1&searchval=CGCS"));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value->Count(), 1);
  EXPECT_EQ(list.value->ValueByIndex(0).StringByName("stainfo", "").rfind("[WHU1][", 0), 0u);
  EXPECT_NE(vrsfeed::Page(*src_, "/status?type=99").find("grid-length-m"), std::string::npos);
  EXPECT_EQ(vrsfeed::Page(*src_, "/status"),
            "<div><a href=\"status?type=99\">status</a></div>\n"
            "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>\n"
            "<div><a href=\"status?type=1&n=100&searchval=\">request-lst</a></div>\n");

  // idle only without listeners; then the data-request session loses its listener too
  auto rs = s->GetVrsReqSession();
  // 301 s is past the limit of 300, but the listener keeps the session alive.
  clock_.Advance(301);
  EXPECT_EQ(src_->DropIdleSessions(), 0);
  s->RemoveListener(Any(std::string("c")));
  clock_.Advance(200);
  // Idle time counts from the removal of the listener: 501 s have passed since the epoch but only
  // 200 since the removal, so the session stays. Another 101 s take it over the limit.
  EXPECT_EQ(src_->DropIdleSessions(), 0);
  clock_.Advance(101);
  // the plug-in's own sweep (at configuration, then every 30 s) may have dropped it first
  (void)src_->DropIdleSessions();
  EXPECT_FALSE(src_->FindSession(s->requestId));
  // The data-request session is held by the test, so its listener count can still be read after
  // the source session has been dropped. The count may fall a little later, hence the wait.
  EXPECT_TRUE(gnssplugs::testing::WaitFor([&] { return rs->ListenerCount() == 0; }));
  // The old session is still held here, so its address cannot be reused and the comparison is
  // meaningful.
  EXPECT_NE(Session(Gga(30.42, 114.47), 1).get(), s.get()) << "a returning user gets a fresh session";
}

// ---- end to end ----

TEST_F(MpSource, CasterUsersOfOneCellShareOneEngineRequest) {
  // Requests run from the caster through the source, the data-request plug-in and the exchange
  // "gw" to the algorithm exchange, which passes them by way of the group to "alg". Epochs come
  // back along the same path.
  utilsplg::RegisterUtilsPlugins();
  gnssv2::RegisterSvPipePlugins();
  ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(alg","type":"core.subscriber.sync"})"), "");
  ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ +
                               R"(grp","type":"plg.utils.ex.group","conf":{"list":[{"id":"m1","plgid":")" + p_ +
                               R"(alg"}]}})"),
            "");
  // The gateway channels must agree with the topics given to the data-request plug-in in SetUp,
  // "vrsgw/req" and "vrsdata/", or the two would not meet.
  ASSERT_EQ(
      vrssitetest::Apply(R"({"id":")" + p_ + R"(ax","type":"qrv.vrs.alg.ex.v3","conf":{"alg-pack-ver":1,)" +
                         R"("vrsalg-ex":{"id":")" + p_ + R"(grp","cmd-channel":"vrs/cmd","data-channel":"vrs/data"},)" +
                         R"("vrsgw-cmd-ex":{"id":")" + p_ + R"(gw","channel":"vrsgw/req"},)" +
                         R"("vrsgw-data-ex":{"id":")" + p_ + R"(gw","channel-prefix":"vrsdata/"}}})"),
      "");
  vrsfeed::Tap engine;
  // Listening starts before any user connects, so no engine request can slip past the count.
  engine.Listen(p_ + "alg", "vrs/cmd");
  // Both mount points name the same source plug-in and differ only in the frame, so users of
  // either end up in the same grid.
  const std::string table = R"({"list":[{"id":"VCG","mp-plugin":")" + p_ + R"(src","itrf":"CGCS2000"},)" +
                            R"({"id":"VIT","mp-plugin":")" + p_ + R"(src","itrf":"ITRF2014"}]})";
  ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(caster","type":"vrs.caster","conf":{"addr":"127.0.0.1:0",)" +
                               R"("ntripclt-auth-v0":"u1:pw","sourcetable":)" + table + "}}"),
            "");
  auto caster = vrsfeed::Plug<gnssv2::PlgVrsCaster>(p_ + "caster");
  ASSERT_TRUE(caster);
  // The caster binds to port 0, so its address is empty until it is listening.
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return !caster->ListenAddr().empty(); }, std::chrono::seconds(8)));

  const std::string icy = "ICY 200 OK\r\n\r\n";
  // A user asks for a mount point, waits for the greeting and only then sends the position. The
  // returned object is the connection, and destroying it disconnects the user.
  auto user = [&](const std::string& mp, double lat, double lng, double h) {
    auto p = std::make_unique<gnssplugs::testing::Peer>(caster->ListenAddr());
    p->Send("GET /" + mp + " HTTP/1.0\r\n" + Auth("u1", "pw") + "\r\n");
    EXPECT_TRUE(p->WaitGot(icy.size()));
    EXPECT_EQ(p->Got(), icy);
    p->Send(Gga(lat, lng, h).Encode() + "\r\n");
    return p;
  };
  auto a = user("VCG", 30.42, 114.47, 20.5);
  // The second user may not connect before this, or its height of 55 could become the cell's
  // height in place of 20.5.
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return engine.Count() == 1; }));
  auto b = user("VIT", 30.4215, 114.4711, 55);
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return src_->SessionCount() == 2; }));
  auto ax = vrsfeed::Plug<qrvcomm::PlgQrvVrsAlgEx>(p_ + "ax");
  // The exchange has to finish its work before the counts are read, or a second engine request
  // still on its way would go unnoticed.
  ASSERT_TRUE(ax->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  EXPECT_EQ(dr_->SessionCount(), 1) << "one data-request session for the cell";
  const std::string first = "114.472300000,30.418900000,20.500-CGCS2000",
                    second = "114.472300000,30.418900000,20.500-ITRF2014";
  ASSERT_TRUE(src_->FindSession(first) && src_->FindSession(second));
  EXPECT_EQ(ax->PositionCount(), 1u);
  EXPECT_EQ(engine.Count(), 1u) << "one engine request";

  // the engine's request is for the cell point at the cell height
  const Bytes req = engine.At(0);
  // Four bytes at the front and four at the end of the frame do not belong to the text fields.
  const std::string text(req.begin() + 4, req.end() - 4);
  auto f = vrsfeed::Fields(text);
  ASSERT_EQ(f.size(), 8u) << text;
  EXPECT_EQ(std::vector<std::string>(f.begin() + 3, f.begin() + 6),
            (std::vector<std::string>{"114.472300000", "30.418900000", "20.500"}));
  vrsfeed::EngineReply r;
  // The first field is the number the exchange gave this request; the replies carry it back.
  r.id = uint32_t(std::stoul(f[0]));
  for (int t = 0; t <= 5; ++t) {
    r.rtcm = vrsfeed::StationRtcm(base_[0], base_[1], base_[2], 77) + vrsfeed::EpochRtcm(1000 * t, 77, kSats);
    vrsfeed::Send(p_ + "alg", "vrs/data", Any(r.Frame()));
    // The workers must be done before the clock moves on, because the time of sending decides when
    // a descriptor is due.
    ASSERT_TRUE(dr_->WaitWorkers(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
    clock_.Advance(1);
  }
  const uint16_t staId = qrvcomm::MakeStaId(114.4723, 30.4189);
  struct {
    gnssplugs::testing::Peer* peer;
    Xyz3 shift;
  } users[] = {{a.get(), {0, 0, 0}}, {b.get(), kOffCgcs}};
  for (const auto& u : users) {
    // The network delivers in its own time, so the stream behind the greeting is parsed again and
    // again until the six station records are there.
    ASSERT_TRUE(gnssplugs::testing::WaitFor([&] {
      auto ids = vrsfeed::Ids(vrsfeed::Frames(u.peer->Got().substr(icy.size())));
      return std::count(ids.begin(), ids.end(), 1005) == 6;
    })) << u.peer->Got().size();
    auto fs = vrsfeed::Frames(u.peer->Got().substr(icy.size()));
    auto ids = vrsfeed::Ids(fs);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 1074), 6);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 1124), 12) << "BDS-2 and BDS-3 apart";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 1033), 2) << "at 0 s and 5 s";
    for (const auto& fr : fs) {
      if (fr.id == 1074) {
        EXPECT_EQ(fr.Msm().StaID, staId);
      }
      if (fr.id != 1005) continue;
      auto st = fr.Station();
      EXPECT_EQ(st.StationId, staId);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(st.Pos[size_t(i)], base_[size_t(i)] + u.shift[size_t(i)], 2e-4);
    }
  }

  // the users leave; once idle the sessions go and the exchange hands its member back
  auto member = vrsfeed::Plug<utilsplg::PlgExGroup>(p_ + "grp")->Member("m1");
  EXPECT_EQ(member->cnt.load(), 1);
  a.reset();
  b.reset();
  // The lookup can be used without a null test because the fake clock has not moved since the
  // users left, so the session is not yet due for removal.
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return src_->FindSession(first)->ListenerCount() == 0; }));
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return src_->FindSession(second)->ListenerCount() == 0; }));
  // the plug-ins' own sweeps may take some of them first
  clock_.Advance(601);
  (void)src_->DropIdleSessions();
  EXPECT_FALSE(src_->FindSession(first));
  EXPECT_FALSE(src_->FindSession(second));
  // A data-request session becomes idle only once the source sessions have let go of it, so it
  // needs a second stretch of time.
  clock_.Advance(601);
  // The sweep is repeated inside the wait, since a listener that leaves late would make a single
  // call miss the session.
  EXPECT_TRUE(gnssplugs::testing::WaitFor([&] {
    (void)dr_->DropIdleSessions();
    return dr_->SessionCount() == 0;
  }));
  ASSERT_TRUE(ax->WaitTasks(utils::kSecond * 5 * testsupport::kWaitCeilingScale));
  // The member was counted as used while the position was being served; zero shows that the end of
  // the last session reached the group.
  EXPECT_TRUE(gnssplugs::testing::WaitFor([&] { return member->cnt.load() == 0; }));
  // TearDown knows only the fixture's own five plug-ins. These four are released here first, since
  // they work on top of them.
  for (const char* id : {"caster", "ax", "grp", "alg"}) vrssitetest::Release(p_ + id);
}

}  // namespace
