// The data request on a real in-process hub: its in-request texts, reply
// packets decoded into station records and epochs for its listeners, the
// worker lanes, the failure cache, idle expiry and the status pages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gnss/GnssSVEpoch.h"
#include "gnss/GnssTypes.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"
#include "ornis/qrv/vrs3/QrvVrsAlgPack.h"
#include "ornis/qrv/vrs3/QrvVrsDataRequest.h"
#include "plg/plgcore/PlgCore.h"
#include "plugs/gnss-plugs/tests/caster_peer_support.h"
#include "utils/DataPackage.h"
#include "vrs_feed_support.h"
#include "vrs_site_test_support.h"
#include "sanitizers.h"

namespace {

using qrvcomm::QrvVrsDataRequestPlg;
using qrvcomm::VrsDataRequestSessionPtr;
using utils::Any;
using utils::Bytes;
using vrsfeed::Sat;

// What one listener saw, on which thread.
struct Seen {
  std::mutex mu;
  std::vector<std::string> kinds;  // "sta:<id>:<msg>" or "epoch:<tow>:<alg>|<channel>"
  std::vector<gnss::GnssStation> stations;
  std::vector<std::thread::id> threads;
  utils::Listener_CallBack Callback() {
    return [this](const Any& sender, const utils::AnyList& args) {
      std::lock_guard lk(mu);
      threads.push_back(std::this_thread::get_id());
      EXPECT_TRUE(sender.Probe<qrvcomm::QrvVrsDataRequestSession>()) << "the feeder is the sender";
      ASSERT_EQ(args.size(), 1u);
      if (auto* st = args[0].Probe<qrvcomm::GnssStationRef>()) {
        stations.push_back(*st->station);
        kinds.push_back(utils::Sprintf("sta:%d:%d", int64_t(st->station->StationId), int64_t(st->station->MsgID)));
      } else if (auto* e = args[0].Probe<gnssv2::SvEpochData>()) {
        std::string tag;
        if (const auto* l = e->epoch->Tag.Get<utils::AnyList>(); l && l->size() == 2)
          tag = (*l)[0].Text() + "|" + (*l)[1].Text();
        kinds.push_back(utils::Sprintf("epoch:%d:%s", int64_t(e->epoch->TOW), tag));
      } else {
        kinds.push_back("other");
      }
    };
  }
  std::vector<std::string> Kinds() {
    std::lock_guard lk(mu);
    return kinds;
  }
};

class DataRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    plgcore::RegisterPlgCorePlugins();
    qrvcomm::RegisterQrvVrsAlgPlugins();
    static int serial = 0;
    p_ = "dq" + std::to_string(++serial) + "-";
    ASSERT_EQ(vrssitetest::Apply(R"({"id":")" + p_ + R"(gw","type":"core.subscriber.sync"})"), "");
    requests_.Listen(p_ + "gw", "vrsgw/req");
    dr_ = Make(R"("task-n":3)");
    ASSERT_TRUE(dr_);
  }
  void TearDown() override {
    for (const char* id : {"dr", "gw"}) vrssitetest::Release(p_ + id);
  }
  std::shared_ptr<QrvVrsDataRequestPlg> Make(const std::string& extra) {
    const std::string item = R"({"id":")" + p_ + R"(dr","type":"qrv.vrs.data.request","conf":{"requestappid":"app1",)" +
                             R"("vrs-ex":{"id":")" + p_ + R"(gw","topic":"vrsgw/req","topic-prefix":"vrsdata/"})" +
                             (extra.empty() ? "" : "," + extra) + "}}";
    EXPECT_EQ(vrssitetest::Apply(item), "");
    auto d = vrsfeed::Plug<QrvVrsDataRequestPlg>(p_ + "dr");
    if (d) d->SetClock([this] { return clock_.Now(); });
    return d;
  }
  // a reply packet as the exchange sends it
  void Reply(const std::string& requestId, const std::string& rtcm, const std::string& idKey = "requestId") {
    std::string head =
        idKey + ":" + requestId + "\nalg:MAS1,AUX1,AUX2,1.50,G:2,R:0,E:0,C3:1,C2:0,J:0\nrecvchannel:vrs/data\n";
    if (!rtcm.empty()) head += "len:" + std::to_string(rtcm.size()) + "\n";
    std::string p = head + "\n" + rtcm;
    vrsfeed::Send(p_ + "gw", "vrsdata/vrs-data-app1", Any(Bytes(p.begin(), p.end())));
  }
  void Settle() { ASSERT_TRUE(dr_->WaitWorkers(utils::kSecond * 5 * testsupport::kWaitCeilingScale)); }

  std::string p_;
  vrsfeed::FakeClock clock_;
  vrsfeed::Tap requests_;
  std::shared_ptr<QrvVrsDataRequestPlg> dr_;
};

const std::vector<Sat> kSats = {{gnss::SYS_GPS, 5}, {gnss::SYS_GPS, 9}, {gnss::SYS_BDS, 30}};

TEST_F(DataRequest, SessionsByPrintedPositionAndTheirRequestText) {
  struct {
    double lat, lng, h;
    std::string key;
    int32_t sn;
  } cases[] = {
      {30.4189, 114.4723, 20.5, "30.418900000,114.472300000,20.500-app1", 1},
      // the tenth decimal does not print: the same session
      {30.41890000004, 114.47230000004, 20.5002, "30.418900000,114.472300000,20.500-app1", 1},
      {30.418900001, 114.4723, 20.5, "30.418900001,114.472300000,20.500-app1", 2},
      {-33.5, -70.25, -12.3456, "-33.500000000,-70.250000000,-12.346-app1", 3},
  };
  for (const auto& c : cases) {
    auto s = dr_->CheckGetSession(c.lat, c.lng, c.h);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->requestId, c.key);
    EXPECT_EQ(s->tasksn, c.sn) << c.key;
  }
  EXPECT_EQ(dr_->SessionCount(), 3);
  EXPECT_EQ(requests_.Count(), 0u) << "finding a session posts nothing";

  // longitude first in the text, the reply topic last; on the endpoint's topic without its prefix
  dr_->CheckGetSession(30.4189, 114.4723, 20.5)->PostRequest();
  ASSERT_EQ(requests_.Count(), 1u);
  const std::string text = requests_.Text(0);
  EXPECT_EQ(text, "30.418900000,114.472300000,20.500-app1;1;114.472300000,30.418900000,20.500;vrs-data-app1");
  qrvcomm::AlgInReq parsed;
  ASSERT_EQ(qrvcomm::ParseAlgInReq(text, parsed), qrvcomm::InReqParse::Ok);
  EXPECT_EQ(parsed.requestId, "30.418900000,114.472300000,20.500-app1");
  EXPECT_DOUBLE_EQ(parsed.posi.lng, 114.4723);
  EXPECT_EQ(parsed.suffix, "vrs-data-app1");

  // an application id that would split the text is refused; the old one stays
  EXPECT_NE(
      vrssitetest::Apply(R"({"id":")" + p_ + R"(dr","type":"qrv.vrs.data.request","conf":{"requestappid":"a;b"}})"),
      "");
  EXPECT_EQ(dr_->RequestAppId(), "app1");
}

TEST_F(DataRequest, RepliesReachListenersAsStationRecordsAndEpochs) {
  auto s = dr_->CheckGetSession(30.5, 114.25, 10);
  Seen seen;
  s->AddListener(Any(std::string("l1")), seen.Callback());
  EXPECT_EQ(s->RtcmDelaySecs(), 99) << "before any epoch";

  const auto p = vrssitetest::Ecef(30.5, 114.25, 10);
  const uint32_t tow = uint32_t(gnss::DecodeGpsTime(gnss::GetNowGPST()).second * 1000) / 1000 * 1000;
  Reply(s->requestId, vrsfeed::StationRtcm(p[0], p[1], p[2], 33, 1005) + vrsfeed::EpochRtcm(tow, 33, kSats));
  // any letter case of the id key; 1006 is a station record like 1005
  Reply(s->requestId, vrsfeed::StationRtcm(p[0], p[1], p[2], 34, 1006), "REQUESTID");
  Settle();
  auto k = seen.Kinds();
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k[0], "sta:33:1005");
  EXPECT_EQ(k[1], utils::Sprintf("epoch:%d:MAS1,AUX1,AUX2,1.50,G:2,R:0,E:0,C3:1,C2:0,J:0|vrs/data", int64_t(tow)));
  EXPECT_EQ(k[2], "sta:34:1006");
  EXPECT_NEAR(seen.stations[0].Pos[0], p[0], 1e-3);
  EXPECT_NEAR(s->Station().Pos[2], p[2], 1e-3);
  EXPECT_LT(s->RtcmDelaySecs(), 5 * testsupport::kWaitCeilingScale);
  EXPECT_NE(s->NaviInfo().find("G:2"), std::string::npos) << s->NaviInfo();
  EXPECT_EQ(s->RecvChannel(), "vrs/data");

  // packets that are not for a session, or not packets, change nothing and log nothing
  const auto logged = dr_->Messages().Count();
  Reply("30.000000000,114.000000000,0.000-app1", vrsfeed::EpochRtcm(tow + 1000, 33, kSats));
  Reply("", vrsfeed::EpochRtcm(tow + 1000, 33, kSats));
  vrsfeed::Send(p_ + "gw", "vrsdata/vrs-data-app1", Any(std::string("requestId:x\n\n")));
  Settle();
  EXPECT_EQ(seen.Kinds().size(), 3u);
  EXPECT_EQ(dr_->Messages().Count(), logged);
  EXPECT_EQ(dr_->LastDeWarn(), "");
  const std::string bad = "requestId:" + s->requestId + "\nno blank line";
  vrsfeed::Send(p_ + "gw", "vrsdata/vrs-data-app1", Any(Bytes(bad.begin(), bad.end())));
  EXPECT_NE(dr_->LastDeWarn().find("]解码异常:"), std::string::npos) << dr_->LastDeWarn();

  // a second listener under the same id replaces the first
  Seen other;
  s->AddListener(Any(std::string("l1")), other.Callback());
  EXPECT_EQ(s->ListenerCount(), 1);
  EXPECT_TRUE(s->RemoveListener(Any(std::string("l1"))));
  EXPECT_FALSE(s->RemoveListener(Any(std::string("l1"))));
}

TEST_F(DataRequest, FramesSplitOverPacketsAndTheBoundedFailureCache) {
  auto s = dr_->CheckGetSession(30.5, 114.25, 10);
  Seen seen;
  s->AddListener(Any(std::string("l")), seen.Callback());
  const std::string epoch = vrsfeed::EpochRtcm(1000, 33, kSats);
  // cut inside the first frame: the decoder completes it with the next packet
  Reply(s->requestId, epoch.substr(0, 10));
  Reply(s->requestId, epoch.substr(10));
  Settle();
  ASSERT_EQ(seen.Kinds().size(), 1u);
  EXPECT_EQ(s->CacheSize(), 0u) << "emptied by the completed epoch";

  // station messages never complete an epoch: the cache is emptied past 4096 bytes
  const std::string sta = vrsfeed::StationRtcm(1, 2, 3);
  std::string many;
  while (many.size() < 1500) many += sta;
  size_t most = 0;
  for (int i = 0; i < 8; ++i) {
    Reply(s->requestId, many);
    Settle();
    most = std::max(most, s->CacheSize());
  }
  EXPECT_GT(most, qrvcomm::kDataRequestCacheMax);
  EXPECT_LE(most, qrvcomm::kDataRequestCacheMax + many.size());
  EXPECT_EQ(seen.Kinds().size(), 1u + 8 * (many.size() / sta.size()));
  Reply(s->requestId, vrsfeed::EpochRtcm(2000, 33, kSats));
  Settle();
  EXPECT_EQ(seen.Kinds().back(), "epoch:2000:MAS1,AUX1,AUX2,1.50,G:2,R:0,E:0,C3:1,C2:0,J:0|vrs/data");
}

TEST_F(DataRequest, SessionsKeepTheirWorkerByTheirSerialNumber) {
  std::vector<VrsDataRequestSessionPtr> ss;
  std::vector<std::unique_ptr<Seen>> seen;
  for (int i = 0; i < 4; ++i) {
    ss.push_back(dr_->CheckGetSession(30 + i, 114, 0));
    seen.push_back(std::make_unique<Seen>());
    ss.back()->AddListener(Any(std::string("l")), seen.back()->Callback());
  }
  for (int round = 0; round < 2; ++round)
    for (auto& s : ss) Reply(s->requestId, vrsfeed::EpochRtcm(1000 * (round + 1), 33, kSats));
  Settle();
  std::vector<std::thread::id> lane;
  for (auto& z : seen) {
    ASSERT_EQ(z->threads.size(), 2u);
    EXPECT_EQ(z->threads[0], z->threads[1]) << "one worker per session";
    lane.push_back(z->threads[0]);
  }
  // serial numbers 1, 2, 3, 4 on workers 1, 2, 0, 1
  EXPECT_EQ(lane[0], lane[3]);
  EXPECT_NE(lane[0], lane[1]);
  EXPECT_NE(lane[1], lane[2]);
  EXPECT_NE(lane[0], lane[2]);

  // no "task-n" (or 0) still gives one worker, so replies are handled
  dr_ = Make(R"("task-n":0)");
  EXPECT_EQ(dr_->TaskN(), 1);
  Reply(ss[0]->requestId, vrsfeed::EpochRtcm(5000, 33, kSats));
  Reply(ss[1]->requestId, vrsfeed::EpochRtcm(5000, 33, kSats));
  Settle();
  ASSERT_EQ(seen[0]->threads.size(), 3u);
  ASSERT_EQ(seen[1]->threads.size(), 3u);
  // (the stopped workers' thread ids can be reused by the new one, so only
  // the sharing is checked)
  EXPECT_EQ(seen[0]->threads[2], seen[1]->threads[2]) << "the new single worker";
}

TEST_F(DataRequest, AFailingListenerIsRecordedAndTheSessionGoesOn) {
  auto s = dr_->CheckGetSession(30.5, 114.25, 10);
  std::atomic<int> calls{0};
  s->AddListener(Any(std::string("bad")), [&](const Any&, const utils::AnyList&) {
    if (calls.fetch_add(1) == 0) throw std::runtime_error("listener broke");
  });
  Reply(s->requestId, vrsfeed::EpochRtcm(1000, 33, kSats));
  Reply(s->requestId, vrsfeed::EpochRtcm(2000, 33, kSats));
  Settle();
  EXPECT_EQ(calls.load(), 2);
  bool found = false;
  dr_->Messages().Range([&](const std::vector<std::string>& m) {
    for (const auto& t : m)
      if (t.find("[" + s->requestId + "]err:listener broke, cache:D3") != std::string::npos) found = true;
    return true;
  });
  EXPECT_TRUE(found) << "the failure names the session and shows the bytes as hex";
}

TEST_F(DataRequest, IdleSessionsExpireAndCloseTheirRequest) {
  dr_ = Make(R"("task-n":1,"session-idle-secs":600)");
  auto idle = dr_->CheckGetSession(30, 114, 0);
  auto used = dr_->CheckGetSession(31, 114, 0);
  auto heard = dr_->CheckGetSession(32, 114, 0);
  heard->AddListener(Any(std::string("l")), [](const Any&, const utils::AnyList&) {});
  clock_.Advance(500);
  used->PostRequest();
  EXPECT_EQ(dr_->DropIdleSessions(), 0) << "nothing is 600 s idle yet";
  clock_.Advance(101);
  // the plug-in's own sweep (at configuration, then every 30 s) may have dropped it first
  (void)dr_->DropIdleSessions();
  EXPECT_FALSE(dr_->FindSession(idle->requestId));
  EXPECT_TRUE(dr_->FindSession(used->requestId));
  EXPECT_TRUE(dr_->FindSession(heard->requestId)) << "a session with a listener stays";
  ASSERT_TRUE(gnssplugs::testing::WaitFor([&] { return requests_.Count() == 2u; }));
  EXPECT_EQ(requests_.Text(1), idle->requestId + ";0") << "the exchange is told to close the request";
  // a new user at that position gets a fresh session
  auto again = dr_->CheckGetSession(30, 114, 0);
  EXPECT_NE(again.get(), idle.get());
  EXPECT_EQ(again->tasksn, 4);

  dr_ = Make(R"("session-idle-secs":0)");
  clock_.Advance(100000);
  EXPECT_EQ(dr_->DropIdleSessions(), 0) << "0 keeps sessions for ever";
}

TEST_F(DataRequest, StatusPages) {
  auto a = dr_->CheckGetSession(31, 114, 0);
  auto b = dr_->CheckGetSession(30, 114, 0);
  a->AddListener(Any(std::string("l")), [](const Any&, const utils::AnyList&) {});
  const std::string st = vrsfeed::Page(*dr_, "/status?type=99");
  for (const char* key : {"appid", "reqlstcnt", "GnssWObs_create_cnt", "GnssWObsEpoch_create_cnt",
                          "WObsEpochRtcmDecoder_create_cnt", "decode-warn", "now"})
    EXPECT_NE(st.find(key), std::string::npos) << key;
  auto list = wrapper::NewSVFromBuf(vrsfeed::Page(*dr_, "/status?type=1&json=1&searchval="));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value->Count(), 2);
  EXPECT_EQ(list.value->ValueByIndex(0).StringByName("id", ""), b->requestId) << "sorted by id";
  EXPECT_EQ(list.value->ValueByIndex(0).AsInt64("sn", 0), 1);
  EXPECT_EQ(list.value->ValueByIndex(1).AsInt64("disp-cnt", -1), 1);
  EXPECT_EQ(list.value->ValueByIndex(1).StringByName("rtcm-delay-secs", ""), "99.00");
  auto found = wrapper::NewSVFromBuf(vrsfeed::Page(*dr_, "/status?type=1&json=1&searchval=31.000"));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value->Count(), 1);
  EXPECT_EQ(vrsfeed::Page(*dr_, "/status"),
            "<div><a href=\"status?type=99\">status</a></div>\n"
            "<div><a href=\"status?type=98&n=100&searchval=\">msglist</a></div>\n"
            "<div><a href=\"status?type=1&searchval=\">request-lst</a></div>\n");
}

}  // namespace
