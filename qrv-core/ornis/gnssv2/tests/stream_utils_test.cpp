// The stream utilities on real hubs and a scratch folder: RTCM recording by
// data time, NMEA pickup with hourly files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "gnss/tests/gnss_test_support.h"
#include "ornis/gnssv2/PlgGnssMulti2One.h"
#include "ornis/gnssv2/PlgNmeaPickup.h"
#include "ornis/gnssv2/PlgRtcmSaveFile.h"
#include "ornis/gnssv2/tests/gps_msm_frames.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgcore/PlgCore.h"
#include "utils/Format.h"
#include "whttp/tests/RecordingWriter.h"
#include "remove_tree.h"

namespace {

using utils::Any;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// An empty string means the configuration was applied. Otherwise the error text comes back, so
// comparing with "" prints the reason for a failure.
std::string Apply(const std::string& json) {
  auto v = wrapper::NewSVFromBuf(json);
  if (!v.ok()) return v.err.Msg();
  auto r = plgbase::ReloadPlgFromJSON(*v.value);
  return r.err ? r.err.Msg() : std::string();
}

// The parse result is dereferenced unchecked, so the text must be well-formed JSON.
wrapper::SuperValue J(const std::string& text) { return *wrapper::NewSVFromBuf(text).value; }

// Creates the plug-in with its id as the sole argument, then applies conf through ReloadConf,
// which yields an error that tests true on failure.
template <class P>
std::shared_ptr<P> Make(const std::string& id, const std::string& conf) {
  auto [any, err] = plgbase::CreatePlugin<P>({Any(id)});
  auto p = std::dynamic_pointer_cast<P>(*any.ObjPtr());
  // EXPECT and not ASSERT, because ASSERT macros return without a value and this function must
  // return one.
  EXPECT_FALSE(p->ReloadConf(J(conf))) << conf;
  return p;
}

std::string Slurp(const fs::path& p) { return gnsstest::Slurp(p.string()); }

// a scratch folder per test
struct Scratch {
  fs::path dir;
  Scratch() {
    // The process id keeps parallel runs apart and the test name keeps tests within a process
    // apart.
    dir = fs::temp_directory_path() / ("stream-utils-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would spoil the tests that check
    // appended contents and sizes.
    testsupport::RemoveTree(dir);
    fs::create_directories(dir);
  }
  // Tests declare their plug-in after the Scratch, so their handle to it is dropped before the
  // folder is removed.
  ~Scratch() { testsupport::RemoveTree(dir); }
};

// one GPS MSM4 epoch of two satellites at a GPS time of week (ms)
Bytes Msm(uint32_t tow) { return gnssv2test::GpsMsm4(tow); }

// a 1005 frame of station 7 (position fields zero)
Bytes Sta1005() {
  Bytes body(19, 0);
  // The message number takes the first 12 bits: 1005 is 0x3ED, so this byte is 0x3E and the high
  // half of the next is 0xD0. The station number fills the following 12 bits, whose low eight are
  // body[2].
  body[0] = 1005 >> 4;
  body[1] = uint8_t((1005 & 0xF) << 4);
  body[2] = 7;
  return gnsstest::Frame(body);
}

// 2026-11-18 (week 2445, Wednesday) at 09:59:59 and 10:00:00 GPS time
constexpr uint32_t kTow0959 = 295199000, kTow1000 = 295200000;

// Joins frames in the given order, so that one dispatch can carry several of them.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// extra is spliced in before the closing brace, so it must begin with its own comma. The frames
// give a time of week but no date; reftime lies on their day, while its hour, 08, differs from the
// hours expected in the file names.
std::string SaveConf(const Scratch& s, const std::string& extra = "") {
  return R"({"filename":")" + (s.dir / "rtcm_$yyyy$$mm$$dd$$hh$.rtcm3").string() +
         R"(","reftime":"2026-11-18 08:00:00")" + extra + "}";
}

TEST(RtcmSaveFile, FramesGoToTheFileOfTheirDataTime) {
  Scratch s;
  auto p = Make<gnssv2::RtcmSaveFilePlg>("sf1", SaveConf(s));
  // 295200000 ms is three days (259200000) plus ten hours (36000000) into the week, and the other
  // time is one second less, so a and b fall on either side of an hour turn.
  const Bytes a = Msm(kTow0959), b = Msm(kTow1000), st = Sta1005();
  // the station frame before any MSM frame has no file
  ASSERT_FALSE(p->DispatchData("", Any(), Any(Cat({st, a, b})), Any()));
  // A station frame has no epoch time, so it follows the last MSM frame into the 10 o'clock file.
  ASSERT_FALSE(p->DispatchData("", Any(), Any(Cat({st})), Any()));
  (void)p->Close();
  // The first station frame is missing here: it was dropped, not held back until a file opened.
  EXPECT_EQ(Slurp(s.dir / "rtcm_2026111809.rtcm3"), S(a));
  EXPECT_EQ(Slurp(s.dir / "rtcm_2026111810.rtcm3"), S(Cat({b, st})));
  EXPECT_EQ(p->CurrentFileName(), (s.dir / "rtcm_2026111810.rtcm3").string());
  // The size restarts with each new file, so the bytes of a are not in it.
  EXPECT_EQ(p->CurrentFileSize(), int64_t(b.size() + st.size()));
  // After Close a dispatch returns an error; its text says that the plug-in has already been
  // released.
  auto err = p->DispatchData("", Any(), Any(a), Any());
  EXPECT_EQ(err.Msg(), "插件已经被释放!");
}

TEST(RtcmSaveFile, BlockModeSavesWhatCameAndRestartsAppend) {
  Scratch s;
  const Bytes junk{'x', 'y', 'z'}, a = Msm(kTow1000);
  {
    // With onlyrtcmflag 0 the received buffer is stored as it came, including bytes that belong to
    // no frame.
    auto p = Make<gnssv2::RtcmSaveFilePlg>("sf2", SaveConf(s, R"(,"onlyrtcmflag":0)"));
    ASSERT_FALSE(p->DispatchData("", Any(), Any(Sta1005()), Any()));  // before any MSM: not saved
    // The junk stands before the MSM frame yet is saved, since the time found in the buffer names
    // the file for the whole of it.
    ASSERT_FALSE(p->DispatchData("", Any(), Any(Cat({junk, a})), Any()));
    (void)p->Close();
  }
  const fs::path f = s.dir / "rtcm_2026111810.rtcm3";
  EXPECT_EQ(Slurp(f), S(Cat({junk, a})));
  // a new run on the same hour appends; its size counts only its own bytes
  auto p = Make<gnssv2::RtcmSaveFilePlg>("sf3", SaveConf(s));
  ASSERT_FALSE(p->DispatchData("", Any(), Any(a), Any()));
  EXPECT_EQ(p->CurrentFileSize(), int64_t(a.size()));
  (void)p->Close();
  // Three junk bytes and one frame from the first run, then the second run's frame: the existing
  // file was not truncated.
  EXPECT_EQ(Slurp(f), S(Cat({junk, a, a})));
}

TEST(RtcmSaveFile, AnUnopenableFileIsReportedOnceAndCountsNothing) {
  Scratch s;
  auto p = Make<gnssv2::RtcmSaveFilePlg>("sf4", R"({"filename":")" + (s.dir / "missing" / "r_$hh$.rtcm3").string() +
                                                    R"(","reftime":"2026-11-18 08:00:00"})");
  // The epochs are 10:00:00, 10:00:01 and 10:00:02, so $hh$ gives the same name three times and
  // the failure is logged once. Dispatch itself still reports no error.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(p->DispatchData("", Any(), Any(Msm(kTow1000 + 1000 * i)), Any()));
  EXPECT_EQ(p->CurrentFileSize(), 0);
  EXPECT_EQ(p->Messages().Count(), 1);
  // The recorder does not create a missing parent folder.
  EXPECT_FALSE(fs::exists(s.dir / "missing"));
  // text and other non-byte data are ignored
  EXPECT_FALSE(p->DispatchData("", Any(), Any(std::string("text")), Any()));
}

TEST(RtcmSaveFile, ANewCacheSizeAppliesToTheNextFile) {
  Scratch s;
  auto p = Make<gnssv2::RtcmSaveFilePlg>("sf6", SaveConf(s, R"(,"cachesize":100000)"));
  const Bytes a = Msm(kTow0959), b = Msm(kTow1000);
  ASSERT_FALSE(p->DispatchData("", Any(), Any(a), Any()));
  const fs::path f9 = s.dir / "rtcm_2026111809.rtcm3", f10 = s.dir / "rtcm_2026111810.rtcm3";
  // file_size throws if the file is absent, so this also shows that the file was opened at the
  // first frame while its bytes stayed in memory.
  EXPECT_EQ(fs::file_size(f9), 0u) << "held in the large cache";
  ASSERT_FALSE(p->ReloadConf(J(SaveConf(s, R"(,"cachesize":1)"))));
  // Half a second later is still 09:59:59, so this frame goes to the file already open with the
  // 100000-byte cache.
  ASSERT_FALSE(p->DispatchData("", Any(), Any(Msm(kTow0959 + 500)), Any()));
  EXPECT_EQ(fs::file_size(f9), 0u) << "the open file keeps its cache";
  ASSERT_FALSE(p->DispatchData("", Any(), Any(b), Any()));
  // Twice a.size() holds because the two frames differ in their time alone and have the same
  // length.
  EXPECT_EQ(fs::file_size(f9), 2 * a.size()) << "closing the 9 o'clock file flushed it";
  EXPECT_EQ(fs::file_size(f10), b.size()) << "the next file writes through its one-byte cache";
  (void)p->Close();
}

TEST(RtcmSaveFile, StatusPage) {
  Scratch s;
  auto p = Make<gnssv2::RtcmSaveFilePlg>("sf5", SaveConf(s));
  ASSERT_FALSE(p->DispatchData("", Any(), Any(Msm(kTow1000)), Any()));
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", "/status?type=99&json=1");
  // The record is built on pointers to the writer and the request, so both must outlive it.
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)p->OnHttpStatus(rec);
  auto v = J(w.body);
  // The page shows GPS time as it is in the data, with no leap seconds taken off.
  EXPECT_EQ(v.StringByName("rtcmt", ""), "2026-11-18 10:00:00");
  EXPECT_EQ(v.StringByName("currentfilesize", ""), utils::Sprintf("%d B", int64_t(Msm(kTow1000).size())));
  EXPECT_EQ(v.StringByName("currentfilename", ""), (s.dir / "rtcm_2026111810.rtcm3").string());
  (void)p->Close();
}

// ---- NMEA pickup ----

std::string WithSum(const std::string& body) {
  // The checksum is the XOR of the characters between $ and *, as two upper-case hex digits. For
  // the body AB it is 0x41 ^ 0x42 = 0x03, giving $AB*03.
  uint8_t x = 0;
  for (char c : body) x ^= uint8_t(c);
  return "$" + body + utils::Sprintf("*%02X", int64_t(x));
}

// Collects what a hub delivers on a topic. The callback holds a plain this, so the Tap must
// outlive any delivery to it.
struct Tap {
  std::mutex mu;
  std::vector<std::string> got;
  void Listen(const std::string& hub, const std::string& topic) {
    plgbase::GetSubscribeFromVal(plgbase::FindPluginByID(hub))
        ->SubscribeChannel(topic, Any(std::string("tap")),
                           [this](const Any&, const std::string&, const Any&, const Any& d, const Any&, bool&) {
                             std::lock_guard lk(mu);
                             // Payloads may be raw bytes or text; both are stored as strings so
                             // that tests can compare them alike.
                             if (auto* b = d.Get<Bytes>())
                               got.emplace_back(b->begin(), b->end());
                             else
                               got.push_back(d.Text());
                             return true;
                           });
  }
};

// Puts the pickup between two synchronous hubs: Feed sends into np-in and a Tap listens on np-out,
// so results can be checked as soon as Feed returns.
class NmeaPickup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core types must be registered before Apply can create a hub by its type name.
    plgcore::RegisterPlgCorePlugins();
    ASSERT_EQ(Apply(R"({"id":"np-in","type":"core.subscriber.sync"})"), "");
    ASSERT_EQ(Apply(R"({"id":"np-out","type":"core.subscriber.sync"})"), "");
  }
  void Feed(const std::string& bytes) {
    // A failed ASSERT here leaves Feed but not the calling test, which goes on.
    ASSERT_FALSE(plgbase::TryDispatchData(plgbase::FindPluginByID("np-in"), "nmea/in", Any(),
                                          Any(Bytes(bytes.begin(), bytes.end())), Any()));
  }
  std::string Conf(const std::string& extra) {
    return R"({"input":{"id":"np-in","topic":"nmea/in"},"output":{"id":"np-out","topic":"nmea/out"})" + extra + "}";
  }
};

const std::string kGga = WithSum("GPGGA,101502.00,3030.0000,N,11406.0000,E,1,12,0.8,20.0,M,-10.0,M,,");
// a GGA of the given UTC time of day
std::string GgaAt(const utils::Time& t, const char* talker = "GN") {
  // A GGA carries a time of day and no date, so the pickup has to work out the day itself.
  const utils::Civil c = t.ToUTC().Fields();
  return WithSum(utils::Sprintf("%sGGA,%02d%02d%02d.00,3030.0000,N,11406.0000,E,1,12,0.8,20.0,M,-10.0,M,,", talker,
                                int64_t(c.hour), int64_t(c.minute), int64_t(c.second)));
}
const std::string kGsv = WithSum("GPGSV,3,1,11,05,40,083,46,09,25,152,44,12,70,320,48,25,10,030,35");
// The checksum is valid, so when this sentence is missing from the output the cause is its GL
// talker.
const std::string kGlonass = WithSum("GLGSV,2,1,07,65,40,083,46,66,25,152,44,72,70,320,48,80,10,030,35");

TEST_F(NmeaPickup, PicksValidGpsSentencesAndSavesThemByHour) {
  Scratch s;
  Tap out;
  out.Listen("np-out", "nmea/out");
  // The folder sub does not exist yet; the pickup is expected to create it.
  const std::string pattern = (s.dir / "sub" / "nmea_$yyyy$$mm$$dd$_$hh$.txt").string();
  auto p = Make<gnssv2::GnssNmeaPickupPlg>("np1", Conf(R"(,"savefile":")" + pattern + R"(")"));
  // sentences around the nearest midnight (around noon, the last turn of the
  // hour), within the twelve hours either way that a time of day can reach
  const int64_t now = utils::Time::Now().UnixSec(), day = now / 86400 * 86400;
  // Before noon UTC this is today's midnight, afterwards the next one: at 20:00 it lies four hours
  // ahead.
  int64_t at = now - day < 43200 ? day : day + 86400;
  // The earliest sentence is 45 minutes before the turn, so 11 hours keeps it within 11 h 45 min
  // of now. At 11:30, 23:15 of the day before would be 12 h 15 min back and could be taken for
  // tonight; the turn is then 11:00 instead.
  if (std::llabs(now - at) > 11 * 3600) at = now / 3600 * 3600;
  const utils::Time turn = utils::Time::Unix(at, 0, utils::Location::UTC());
  // At a midnight turn these are 23:15:00 and 23:59:59, both in the last hour of the old day,
  // while the turn itself opens the next file.
  const utils::Time t1 = turn.Add(utils::kSecond * -2700), t2 = turn.Add(utils::kSecond * -1);
  const std::string gga1 = GgaAt(t1, "GP"), gga2 = GgaAt(t2), gga3 = GgaAt(turn);
  std::string bad = gga1;
  // Changes the last checksum digit to one that surely differs, so the sentence is well formed but
  // its sum is wrong.
  bad[bad.size() - 1] = bad[bad.size() - 1] == '0' ? '1' : '0';
  // a GSV before the first timed sentence is delivered but has no file yet
  Feed("junk" + kGsv + "\r\n" + kGlonass + "\r\n" + bad + "\r\n" + gga1 + "\r\n");
  // The sentence is cut after ten bytes and must be put together from two dispatches.
  Feed(kGsv.substr(0, 10));
  Feed(kGsv.substr(10) + "\r\n" + gga2 + "\r\n" + gga3 + "\r\n");
  // Missing are the leading junk, the GLONASS sentence and the one with the wrong sum. GP and GN
  // talkers both pass.
  EXPECT_EQ(out.got, (std::vector<std::string>{kGsv, gga1, kGsv, gga2, gga3}));
  EXPECT_EQ(p->LastGGA(), gga3);
  EXPECT_EQ(p->LastNmea(), gga3);

  // each file is named by its sentences' own date and hour
  const fs::path before = s.dir / "sub" / utils::ParseTimeFmt("nmea_$yyyy$$mm$$dd$_$hh$.txt", t2),
                 after = s.dir / "sub" / utils::ParseTimeFmt("nmea_$yyyy$$mm$$dd$_$hh$.txt", turn);
  // Equal names would mean that the file change is not exercised at all.
  ASSERT_NE(before, after);
  // A GSV has no time, so the second one goes to the file of the GGA before it. Line ends,
  // stripped from the delivered sentences, are back in the file.
  EXPECT_EQ(Slurp(before), gga1 + "\r\n" + kGsv + "\r\n" + gga2 + "\r\n");
  EXPECT_EQ(Slurp(after), gga3 + "\r\n");
  EXPECT_EQ(p->LastSaveFile(), after.string());
  (void)p->Close();
  Feed(gga1 + "\r\n");
  EXPECT_EQ(out.got.size(), 5u) << "nothing after release";
}

TEST_F(NmeaPickup, JsonReportsFromTheOutputTemplate) {
  Tap out;
  out.Listen("np-out", "nmea/out");
  auto p = Make<gnssv2::GnssNmeaPickupPlg>(
      "np2", R"({"outputasjson":1,"input":{"id":"np-in","topic":"nmea/in"},)"
             R"("output":{"id":"np-out","topic":"nmea/out","templ":"{\"src\":\"$plugid$\"}"}})");
  Feed(kGga + "\r\n");
  ASSERT_EQ(out.got.size(), 1u);
  auto v = J(out.got[0]);
  // src comes from the configured template with $plugid$ filled in; the plug-in adds nmea beside
  // it.
  EXPECT_EQ(v.StringByName("src", ""), "np2");
  EXPECT_EQ(v.StringByName("nmea", ""), kGga);
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", "/status?type=99");
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)p->OnHttpStatus(rec);
  EXPECT_NE(w.body.find("last-send-nmea"), std::string::npos);
  (void)p->Close();
}

// ---- multi-source picker ----

class Multi2One : public ::testing::Test {
 protected:
  void SetUp() override {
    plgcore::RegisterPlgCorePlugins();
    ASSERT_EQ(Apply(R"({"id":"m2o-src","type":"core.subscriber.sync"})"), "");
    ASSERT_EQ(Apply(R"({"id":"m2o-out","type":"core.subscriber.sync"})"), "");
    out_.Listen("m2o-out", "out");
    // Starts without sources so that the test clock is in place before any source is set up.
    p_ = Make<gnssv2::PlgGnssMulti2One>("m2o", "{}");
    p_->SetClock([this] {
      std::lock_guard lk(mu_);
      return now_;
    });
    ASSERT_FALSE(p_->ReloadConf(J(R"({"output":{"id":"m2o-out","topic":"out"},"srclist":[)"
                                  R"({"srcid":"a","id":"m2o-src","topic":"a"},)"
                                  R"({"srcid":"b","id":"m2o-src","topic":"b","master":"1"},)"
                                  R"({"srcid":"c","id":"m2o-src","topic":"c","master":"x"}]})")));
  }
  // Closes the picker while the clock and the Tap it calls into still exist.
  void TearDown() override { (void)p_->Close(); }
  // The payload is the topic's own name, so the Tap's list shows which source got through.
  void Send(const std::string& topic) {
    ASSERT_FALSE(plgbase::TryDispatchData(plgbase::FindPluginByID("m2o-src"), topic, Any(),
                                          Any(Bytes(topic.begin(), topic.end())), Any()));
  }
  void Advance(double secs) {
    std::lock_guard lk(mu_);
    now_ = now_.Add(utils::Duration(int64_t(secs * 1e9)));
  }
  // Gives an empty string when nothing is picked.
  std::string PickId() {
    auto p = p_->Pick();
    return p ? p->id : "";
  }

  std::mutex mu_;
  utils::Time now_ = utils::Time::Unix(1800000000);
  Tap out_;
  std::shared_ptr<gnssv2::PlgGnssMulti2One> p_;
};

TEST_F(Multi2One, KeepsAHealthyPickAndSwitchesWhenItStops) {
  EXPECT_EQ(p_->SourceIds(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p_->Source("b")->masterflag.load(), 1);
  EXPECT_EQ(p_->Source("c")->masterflag.load(), 0) << "a master text that is no number gives 0";
  p_->PickOne();
  EXPECT_EQ(PickId(), "b") << "nothing sent yet: the master";
  // The pick is still b at this moment, so this a is not passed on; it just gives the source data.
  Send("a");
  p_->PickOne();
  EXPECT_EQ(PickId(), "a") << "a source with data beats those without";
  Send("b");
  Send("a");
  p_->PickOne();
  EXPECT_EQ(PickId(), "a") << "a healthy pick is not replaced by a master";
  EXPECT_EQ(out_.got, (std::vector<std::string>{"a"})) << "only the pick's data goes out";

  // a stops; b and c keep sending, c the fresher: the master wins among the fresh
  Advance(2.5);
  Send("b");
  Advance(0.4);
  Send("c");
  Advance(0.2);
  // By now a is 3.1 s old, b 0.6 s and c 0.2 s. Both b and c count as fresh, so the master flag
  // decides and not the smaller age.
  p_->PickOne();
  EXPECT_EQ(PickId(), "b");
  Send("b");
  Send("c");
  EXPECT_EQ(out_.got, (std::vector<std::string>{"a", "b"}));
  bool logged = false;
  p_->Messages().Range([&](const std::vector<std::string>& m) {
    // The message says that source b is now in use and that the previous one was a.
    logged = logged || m[0].find("使用新的源[b], 上一个数据源[a]") != std::string::npos;
    return true;
  });
  EXPECT_TRUE(logged);
}

TEST_F(Multi2One, AllStaleAndRemovedSources) {
  Send("a");
  Advance(0.5);
  Send("c");
  // a is 0.5 s old and c has just sent. The master b has no data and loses to both.
  p_->PickOne();
  ASSERT_EQ(PickId(), "c") << "fresher of two ordinary sources";
  Advance(10);
  // a is 10.5 s old and c 10 s.
  p_->PickOne();
  EXPECT_EQ(PickId(), "c") << "all stale: the current pick stays";

  // c leaves the list: closed, removed, and no longer heard
  ASSERT_FALSE(p_->ReloadConf(J(R"({"srclist":{"x":{"srcid":"a","id":"m2o-src","topic":"a"},)"
                                R"("y":{"srcid":"b","id":"m2o-src","topic":"b"}}})")));
  // srclist may also be an object; its keys x and y play no part, the ids come from srcid.
  EXPECT_EQ(p_->SourceIds(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p_->Source("b")->masterflag.load(), 1) << "a missing master key keeps the flag";
  // Removing a source must also end its subscription on the hub.
  EXPECT_EQ(plgbase::GetSubscribeFromVal(plgbase::FindPluginByID("m2o-src"))->ChannelSubscribeCount("c"), 0);
  // a is long stale, yet having sent at all outranks b's master flag.
  p_->PickOne();
  EXPECT_EQ(PickId(), "a") << "the least stale of the rest (b never sent)";
}

// Compare is true when its first source is to be preferred. The cases show the order of the tests:
// having data, being fresh, being the current pick, being the master.
TEST_F(Multi2One, ComparisonTable) {
  auto a = p_->Source("a"), b = p_->Source("b"), c = p_->Source("c");
  const utils::Time t = p_->Now();
  EXPECT_TRUE(p_->Compare(*b, *c, nullptr, t)) << "without data either: the master";
  EXPECT_FALSE(p_->Compare(*c, *b, nullptr, t));
  // The clock stands still until Advance, so c and later b get the same time and neither is
  // fresher.
  Send("c");
  EXPECT_TRUE(p_->Compare(*c, *b, nullptr, t)) << "data before none";
  Send("b");
  EXPECT_TRUE(p_->Compare(*b, *c, nullptr, t)) << "equally fresh: the master";
  EXPECT_TRUE(p_->Compare(*c, *b, c.get(), t)) << "the current pick before the master";
  // b becomes 4 s old while c sends again, so c wins although b is both the pick and the master.
  Advance(4);
  Send("c");
  EXPECT_TRUE(p_->Compare(*c, *b, b.get(), p_->Now())) << "fresh before stale, whatever the pick";
  (void)a;
}

}  // namespace
