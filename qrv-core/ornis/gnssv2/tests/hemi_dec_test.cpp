// The Hemisphere decoder plug-in inside a plug-in list, fed with bin16
// pages from the test encoder; epochs are caught by a sink plug-in.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MyProj/PrjHttpServ/PlgHttp.h"
#include "gnss/tests/hemi_frame_support.h"
#include "ornis/gnssv2/SvHemiDecPlugin.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "whttp/tests/RecordingWriter.h"
#include "sanitizers.h"

namespace {

using gnssv2::Any;
using gnssv2::Error;
using gnssv2::GnssSvHemiDecPlg;
using gnssv2::SuperValue;
using Bytes = std::vector<uint8_t>;

// Pushes binary pages into a decoder plug-in and checks the epochs it hands on, its counters, its
// warnings and its status page. Load builds a list of decoder and sink; the sink's factory leaves
// the new instance in g_sink, where the tests find it. SvSink records each epoch under its mutex
// and, while hold is set, keeps the delivering thread blocked until Open. Tests call WaitCount
// before reading the records, as delivery may happen on another thread, and TearDown closes both
// plug-ins before it drops g_sink.
struct Got {
  const gnss::GnssSVEpoch* addr;
  std::unique_ptr<gnss::GnssSVEpoch> copy;
};

class SvSink : public utils::Object, public plgbase::IDispatchData, public wrapper::IReloadConf {
 public:
  Error ReloadConf(SuperValue) override { return Error(); }
  Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    // A payload of another type, or one without an epoch, is not recorded and so does not count in
    // WaitCount.
    auto* d = data.Probe<gnssv2::SvEpochData>();
    std::unique_lock lk(mu);
    if (!d || !d->epoch) return Error();
    // The clone keeps the contents readable after this call returns, whatever the sender does with
    // its own object.
    epochs.push_back({d->epoch, d->epoch->Clone()});
    // Null marks an epoch the receiver does not own, so a test can check ownership for each
    // delivery by looking for nulls.
    keep.push_back(d->owned ? d->epoch : nullptr);
    cv.notify_all();
    // Waiting releases mu, so the test can still read the records and call Open while the sender
    // is stuck here. The notify above comes first, so WaitCount already sees this epoch.
    if (hold) cv.wait(lk, [&] { return !hold; });
    return Error();
  }
  // False means the time ran out with fewer than n epochs recorded.
  bool WaitCount(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, testsupport::WaitCeiling(std::chrono::seconds(5)), [&] { return epochs.size() >= n; });
  }
  void Open() {
    std::lock_guard lk(mu);
    hold = false;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Got> epochs;
  std::vector<const gnss::GnssSVEpoch*> keep;
  // Set before the sending thread starts, and cleared under mu by Open.
  bool hold = false;
};

std::shared_ptr<SvSink> g_sink;

// An initialiser at namespace scope, so the type is registered before any test calls Load.
const bool kSinkType = [] {
  (void)utils::RegisterCreate("t.svsink", [](const gnssv2::AnyList&) {
    g_sink = std::make_shared<SvSink>();
    return std::pair<Any, Error>(Any(std::static_pointer_cast<utils::Object>(g_sink)), Error());
  });
  return true;
}();

Bytes Page(double tow, int sec, int pages = 1, int page = 0) {
  return hemifix::Bin16(hemifix::SampleEpoch(tow, 2445, sec, pages, page));
}

class HemiDecPlg : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { gnssv2::RegisterSvPipePlugins(); }
  // only this test's plug-ins: others in the same program (the control API) stay
  void TearDown() override {
    for (const char* id : {"hemi-dec", "sink"}) plgbase::PlgLoadCloseConf(id);
    g_sink.reset();
  }
  void Load(int syncflag) {
    const std::string list = R"([{"id":"sink","type":"t.svsink","conf":{}},
      {"id":"hemi-dec","type":"gnss.sv.hemi.dec","conf":{"syncflag":)" +
                             std::to_string(syncflag) + R"(,"output":"sink"}}])";
    plgbase::ListResult r = plgbase::ReloadPlugsJSONStr(list);
    ASSERT_FALSE(r.err) << r.err.Msg();
    Any o = plgbase::FindPluginByID("hemi-dec");
    ASSERT_TRUE(o.ObjPtr());
    // Null if the configured type name created some other class; the ASSERT below catches that.
    dec = std::dynamic_pointer_cast<GnssSvHemiDecPlg>(*o.ObjPtr());
    ASSERT_TRUE(dec);
    ASSERT_TRUE(g_sink);
  }
  Error Send(const Bytes& b) { return dec->DispatchData("", Any(), Any(utils::Bytes(b.begin(), b.end())), Any()); }
  // blocks of at most 1024 bytes, as the file reader sends them
  void SendBlocks(const Bytes& all) {
    // A page is 324 bytes long (msgl in the status test), so three fill 972 bytes and the fourth
    // is cut at 1024. The decoder therefore has to carry a tail from one delivery to the next.
    for (size_t at = 0; at < all.size(); at += 1024)
      ASSERT_FALSE(Send(Bytes(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(std::min(all.size(), at + 1024)))));
  }
  std::string Status(const std::string& query) {
    whttp::testing::RecordingWriter w;
    whttp::Request r = whttp::testing::MakeRequest("GET", "/plug/hemi-dec/status?" + query);
    prjhttpserv::PlgHttpRec rec(&w, &r);
    (void)dec->OnHttpStatus(rec);
    return w.body;
  }

  std::shared_ptr<GnssSvHemiDecPlg> dec;
};

TEST_P(HemiDecPlg, PagesBecomeEpochsInBothModes) {
  Load(GetParam());
  // Two BDS channels that must be left out while the GPS satellites of the same page still arrive:
  // one bad channel may not cost the whole page.
  auto bdsOutside = hemifix::SampleEpoch(104.0, 2445, 4);
  bdsOutside.chans[0] = {3, 70, 0, false, 21e6, 21e6 / hemifix::WlB1I(), 10, 800, 5};   // above 64
  bdsOutside.chans[1] = {3, 15, 7, false, 21e6, 21e6 / hemifix::WlB1I(), 10, 800, 5};   // 8P
  Bytes in;
  // three pages of one epoch, the last marked
  for (int p = 0; p < 3; ++p) hemifix::Append(in, Page(100.0, 0, 3, p));
  hemifix::Append(in, hemifix::Frame(99, {1, 2, 3}));          // other messages are skipped
  hemifix::Append(in, Page(0.04, 0));                          // time 0.0: no epoch
  hemifix::Append(in, hemifix::Bin16(hemifix::SampleEpoch(100.5, 2445, 1), false));  // bad sum
  hemifix::Append(in, Page(100.96, 1));                        // to 101.0 s
  // Incomplete epochs are still expected: 102, 103 and 105 get only page 0 of 2, yet all three are
  // in the list below. No page follows 105, so the empty delivery has to mark its end.
  hemifix::Append(in, Page(102.0, 2, 2, 0));                   // its end page is lost
  hemifix::Append(in, Page(103.0, 3, 2, 0));                   // so are the file's last pages
  hemifix::Append(in, hemifix::Bin16(bdsOutside));
  hemifix::Append(in, Page(105.0, 5, 2, 0));
  SendBlocks(in);
  ASSERT_FALSE(Send({}));  // end of input
  ASSERT_TRUE(g_sink->WaitCount(6));
  std::lock_guard lk(g_sink->mu);
  std::vector<uint32_t> tows;
  for (auto& g : g_sink->epochs) {
    tows.push_back(g.copy->TOW);
    EXPECT_EQ(g.copy->Week, 2445u);
  }
  // TOW is in milliseconds and on the whole second here: the page at 100.96 s appears as 101000.
  EXPECT_EQ(tows, (std::vector<uint32_t>{100000, 101000, 102000, 103000, 104000, 105000}));
  // the pages of one epoch: 3 x (2 GPS, 1 Galileo, 1 BDS) satellites
  EXPECT_EQ(g_sink->epochs[0].copy->StatNaviSatNum(gnss::SYS_GPS), 6);
  EXPECT_EQ(g_sink->epochs[0].copy->StatNaviSatNum(gnss::SYS_BDS), 3);
  const auto& e104 = *g_sink->epochs[4].copy;
  EXPECT_FALSE(e104.GetRawObs(gnss::SYS_BDS, 70));
  EXPECT_FALSE(e104.GetRawObs(gnss::SYS_BDS, 15));
  EXPECT_TRUE(e104.GetRawObs(gnss::SYS_GPS, 12));
  // every epoch handed on is a new object the receiver may keep
  for (size_t i = 0; i < g_sink->keep.size(); ++i) EXPECT_NE(g_sink->keep[i], nullptr) << i;
  // The page with the bad sum is not part of this count; it shows up in RefusedFrames instead.
  EXPECT_EQ(dec->PackageCount(), 3 + 1 + 1 + 4);
  EXPECT_EQ(dec->RefusedFrames(), 1);
  int above64 = 0, refused = 0;
  // Returning true keeps Range going, so the counts cover the whole warning list and a repeated
  // warning would be noticed.
  dec->Warnings().Range([&](const std::vector<std::string>& a) {
    above64 += a[0].find("[1]卫星号[70]大于64,buf:2442494E1000") != std::string::npos;
    refused += a[0].find("bad checksum 1") != std::string::npos;
    return true;
  });
  EXPECT_EQ(above64, 1);
  EXPECT_EQ(refused, 1);
}

// The value reaches Load as syncflag.
INSTANTIATE_TEST_SUITE_P(SyncAndTask, HemiDecPlg, ::testing::Values(1, 0));

// Used with TEST_F, so there is no parameter: these cases pass syncflag themselves and must not
// call GetParam.
class HemiDecPlgSync : public HemiDecPlg {};

TEST_F(HemiDecPlgSync, SecondDeliveryDuringAConversionIsDroppedAndNoted) {
  Load(1);
  // With syncflag 1 the conversion runs on the caller's thread, so the held sink keeps the first
  // Send in the middle of its work.
  g_sink->hold = true;
  std::thread t([&] { (void)Send(Page(200.0, 0)); });
  ASSERT_TRUE(g_sink->WaitCount(1));
  // the first block is still being converted: its epoch sits in the sink
  EXPECT_FALSE(Send(Page(201.0, 1)));
  // Has to come before the join, as the sending thread waits in the sink until then.
  g_sink->Open();
  t.join();
  int reentry = 0;
  dec->Warnings().Range([&](const std::vector<std::string>& a) {
    reentry += a[0].find("innerConvertBuf, 线程重入") != std::string::npos;
    return true;
  });
  EXPECT_EQ(reentry, 1);
  EXPECT_EQ(dec->PackageCount(), 1);
  EXPECT_NE(Status("type=99").find("workflag:0"), std::string::npos);
}

TEST_F(HemiDecPlgSync, StatusPagesAndRelease) {
  Load(1);
  Bytes in = Page(300.0, 0);
  hemifix::Append(in, hemifix::Bin16(hemifix::SampleEpoch(301, 2445, 1), false));
  // Only the first 20 bytes of this page are sent. They stay in the decoder's buffer and appear as
  // cache:20 in the status.
  const Bytes next = Page(302.0, 2);
  hemifix::Append(in, Bytes(next.begin(), next.begin() + 20));
  ASSERT_FALSE(Send(in));
  const std::string st = Status("type=99");
  for (const char* want : {"package_n: 1\n", "syncflag:1\n", "workflag:0\n", "shift: 1\n",
                           "epochbuf:", "decoder:msgid:16,packl:312, msgl:324,decodestep:1,cache:20/",
                           "badsum:1", "convertinfo:[", "convertask:"})
    EXPECT_NE(st.find(want), std::string::npos) << want << "\n" << st;
  EXPECT_NE(Status("type=1&n=10").find("bad checksum 1"), std::string::npos);
  const std::string idx = Status("type=5");
  EXPECT_NE(idx.find("href=\"status?type=99\">status<"), std::string::npos) << idx;
  EXPECT_NE(idx.find("href=\"status?type=1&searchval&n=\">warnlst<"), std::string::npos) << idx;

  (void)dec->OnObjectNotify(Any(), 1, Any());
  // After the release notification a delivery returns an error, unlike one dropped for re-entry.
  Error err = Send(Page(303.0, 3));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "插件已经被释放!");
}

}  // namespace
