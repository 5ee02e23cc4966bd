// The RTCM print plug-in and the feed-text encoder behind real plug-in lists,
// fed with frames written field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "gnss/tests/msm_epoch_support.h"
#include "gnss/tests/sv_stream_frames.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnss/PlgGnssRtcmText.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/ObjFactory.h"
#include "whttp/tests/RecordingWriter.h"
#include "sanitizers.h"

namespace {

using gnsstools::PlgGnssRtcmAnalyzerPrint;
using gnsstools::PlgGnssRtcmBncEncoder;
using plgbasev0::Any;
using plgbasev0::Error;
using plgbasev0::SuperValue;
using Bytes = std::vector<uint8_t>;

// every text delivered to it, one entry per delivery
class TextSink : public utils::Object, public plgbase::IDispatchData, public wrapper::IReloadConf {
 public:
  // A default Error converts to false and means success, so a failing call shows up in the tests
  // through ASSERT_FALSE.
  Error ReloadConf(SuperValue) override { return Error(); }
  Error DispatchData(const std::string&, const Any&, const Any& data, const Any&) override {
    // A payload that is not utils::Bytes is dropped without an error. The observation and the
    // ephemeris text both arrive as bytes.
    if (const auto* b = data.Get<utils::Bytes>()) {
      std::lock_guard lk(mu);
      texts.emplace_back(b->begin(), b->end());
    }
    return Error();
  }
  // Returns a copy made under the lock, so a test can index the result while further deliveries
  // come in.
  std::vector<std::string> Texts() {
    std::lock_guard lk(mu);
    return texts;
  }
  std::mutex mu;
  std::vector<std::string> texts;
};

// Lets a test reach a sink by its plug-in id. The map shares ownership, so a sink and its texts
// stay readable whatever happens to the plug-in list. Looking up an unknown id with operator[]
// leaves a null entry behind.
std::map<std::string, std::shared_ptr<TextSink>>& Sinks() {
  static std::map<std::string, std::shared_ptr<TextSink>> m;
  return m;
}

void RegisterAll() {
  // The static initialiser runs once per process, so each test may call RegisterAll without
  // registering the types a second time.
  static const bool once = [] {
    gnssconv::RegisterGnssPlugins();
    (void)utils::RegisterCreate("t.text.sink", [](const utils::AnyList& a) {
      auto s = std::make_shared<TextSink>();
      // MakeEncoder finds its sinks under "obs-<n>" and "eph-<n>", so this relies on the first
      // creation argument being the id from the plug-in list.
      if (!a.empty() && a[0].IsText()) Sinks()[*a[0].Get<std::string>()] = s;
      return std::pair<Any, Error>(Any(std::static_pointer_cast<utils::Object>(s)), Error());
    });
    return true;
  }();
  (void)once;
}

// Applies the list, then finds the plug-in by id and casts it to P. A failed load is only an
// EXPECT here, and an unknown id or another type gives null, so callers test the pointer before
// using it.
template <class P> std::shared_ptr<P> Load(const std::string& list, const std::string& id) {
  plgbase::ListResult r = plgbase::ReloadPlugsJSONStr(list);
  EXPECT_FALSE(r.err) << r.err.Msg();
  Any o = plgbase::FindPluginByID(id);
  return o.ObjPtr() ? std::dynamic_pointer_cast<P>(*o.ObjPtr()) : nullptr;
}

// An entry of type "NONE" takes the plug-in with that id out of the host. A shared_ptr held by the
// test keeps the object itself alive, which the tests use to send to a released plug-in.
void Release(const std::string& id) { (void)plgbase::ReloadPlugsJSONStr(R"([{"id":")" + id + R"(","type":"NONE"}])"); }

Error Send(plgbase::IDispatchData& p, const Bytes& b) {
  return p.DispatchData("", Any(), Any(utils::Bytes(b.begin(), b.end())), Any());
}

// Joins frames into one delivery, to show that a delivery need not be exactly one frame.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// the encoder behind two fresh sinks ("obs-<n>", "eph-<n>")
struct Encoder {
  std::shared_ptr<PlgGnssRtcmBncEncoder> enc;
  std::shared_ptr<TextSink> obs, eph;
  std::string id;
};

// extraConf is raw JSON members without a leading comma. On the first call, extraConf
// "fixInterval":5 gives the conf {"output-obs":"obs-0","fixInterval":5}. The sinks stand before
// the encoder in the list, so they exist when it is loaded.
Encoder MakeEncoder(const std::string& extraConf, bool withEph = false) {
  RegisterAll();
  static int n = 0;
  // A new number on each call gives new ids and therefore empty sinks, so texts of an earlier case
  // cannot be counted in a later one.
  const std::string k = std::to_string(n++);
  Encoder e;
  e.id = "bnc-" + k;
  std::string conf = R"("output-obs":"obs-)" + k + R"(")";
  // The ephemeris sink is loaded either way and e.eph is set, but without this member the encoder
  // is not pointed at it.
  if (withEph) conf += R"(,"output-eph":"eph-)" + k + R"(")";
  if (!extraConf.empty()) conf += "," + extraConf;
  e.enc = Load<PlgGnssRtcmBncEncoder>(R"([{"id":"obs-)" + k + R"(","type":"t.text.sink","conf":{}},)"
                                      R"({"id":"eph-)" + k + R"(","type":"t.text.sink","conf":{}},)"
                                      R"({"id":")" + e.id + R"(","type":"gnss.rtcm.bnc.encoder","conf":{)" + conf + "}}]",
                                      e.id);
  e.obs = Sinks()["obs-" + k];
  e.eph = Sinks()["eph-" + k];
  return e;
}

// the lines after the epoch line
std::string Body(const std::string& text) {
  // The epoch line holds parts that change with the clock, so it is cut off before an exact
  // comparison. A text without a newline gives an empty body.
  const size_t nl = text.find('\n');
  return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

const std::string kBlank(14, ' ');

TEST(RtcmBncEncoder, EpochTextMatchesTheGoldenLines) {
  // GPS 1 and 5 on L1 C/A and L2C: values worked out by hand from the fields
  // (rough 70+i ms and (100+i)/1024 ms, fine 1000(k+1) * 2^-24 ms and
  // 100000(k+1) * 2^-29 ms, CNR 40+k); MSM4 has no Doppler
  const Bytes f = gnsstest::Msm4Frame({.msgId = 1074, .epoch = 345600000, .sats = {1, 5}, .sigs = {2, 16}});
  // With an empty siteid both the name and the blank after it must vanish from the satellite
  // lines.
  for (const std::string site : {"STA1", ""}) {
    SCOPED_TRACE(site);
    Encoder e = MakeEncoder(R"("siteid":")" + site + R"(")");
    ASSERT_TRUE(e.enc && e.obs);
    ASSERT_FALSE(Send(*e.enc, f));
    auto texts = e.obs->Texts();
    ASSERT_EQ(texts.size(), 1u);
    // Only the second of the week is fixed by the frame: 345600000 ms is 345600.0000000. The
    // four-digit field, the milliseconds and the date are checked for their shape alone.
    EXPECT_TRUE(std::regex_search(
        texts[0], std::regex(R"(^> \d{4} 345600\.0000000 -?\d+\.\d\d ms \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)")))
        << texts[0];
    const std::string p = site.empty() ? "" : site + " ";
    // a value is 13 wide and a blank, the format puts one more blank after it;
    // a missing value is 14 blanks and the next signal follows at once
    EXPECT_EQ(Body(texts[0]),
              p + "G01 C1C  21014766.536  L1C 110433543.054  S1C        40.000  D1C " + kBlank +
                  "C2L  21014784.405  L2L  86052340.129  S2L        41.000  D2L " + kBlank + "\n" +
                  p + "G05 C1C  21314887.498  L1C 112011088.440  S1C        42.000  D1C " + kBlank +
                  "C2L  21314905.367  L2L  87281596.274  S2L        43.000  D2L " + kBlank + "\n");
    Release(e.id);
  }
}

struct EpochCase {
  const char* name;
  std::string conf;
  // One Send per entry; an entry may hold several frames.
  std::vector<Bytes> deliveries;
  size_t texts;
  std::vector<std::string> order;  // satellite codes of the first text, in order
};

TEST(RtcmBncEncoder, EpochsAreCutAndFiltered) {
  using gnsstest::Msm4Frame;
  std::vector<Bytes> oneHz;
  for (uint32_t s = 0; s < 10; ++s) oneHz.push_back(Msm4Frame({.epoch = 345600000 + s * 1000}));
  // BeiDou time runs 14 s behind GPS time, so 345586000 in the 1124 frame and 345600000 in the
  // 1074 frame are the same instant. sync = 1 on the GPS frame announces more messages for the
  // epoch, so the text must wait for the BDS frame, whose bit is clear, and come out once.
  const std::vector<EpochCase> cases = {
      {"multiple-message bit clear: one text per MSM",
       "",
       {Msm4Frame({.epoch = 345600000}), Msm4Frame({.epoch = 345601000}), Msm4Frame({.epoch = 345602000})},
       3,
       {"G01", "G05"}},
      {"GPS then BDS of one epoch: BDS listed first",
       "",
       {Cat({Msm4Frame({.msgId = 1074, .epoch = 345600000, .sync = 1, .sats = {3}}),
             Msm4Frame({.msgId = 1124, .epoch = 345586000, .sats = {7}})})},
       1,
       {"C07", "G03"}},
      {"fixInterval 0 takes all", R"("fixInterval":0)", oneHz, 10, {"G01", "G05"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder e = MakeEncoder(c.conf);
    ASSERT_TRUE(e.enc);
    for (const auto& d : c.deliveries) ASSERT_FALSE(Send(*e.enc, d));
    auto texts = e.obs->Texts();
    ASSERT_EQ(texts.size(), c.texts);
    std::vector<std::string> order;
    std::string body = Body(texts[0]);
    // Takes the first three characters of each line, which are the satellite code because no
    // siteid is set. The last line must end in a newline too: then the position lands on
    // body.size() and the loop stops.
    for (size_t at = 0; at < body.size(); at = body.find('\n', at) + 1) order.push_back(body.substr(at, 3));
    EXPECT_EQ(order, c.order);
    // MSM4 carries no Doppler
    for (const auto& t : texts) EXPECT_NE(t.find(" D1C " + kBlank), std::string::npos);
    Release(e.id);
  }
}

// Ten epochs run from 345600 s to 345609 s. Those divisible by 5 are 345600 and 345605, so two
// texts remain.
TEST(RtcmBncEncoder, FixIntervalKeepsTheFifthSeconds) {
  Encoder e = MakeEncoder(R"("fixInterval":5)");
  for (uint32_t s = 0; s < 10; ++s) ASSERT_FALSE(Send(*e.enc, gnsstest::Msm4Frame({.epoch = 345600000 + s * 1000})));
  auto texts = e.obs->Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find(" 345600.0000000 "), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find(" 345605.0000000 "), std::string::npos) << texts[1];
  Release(e.id);
}

// The field triples are bit offset, width and value. Week 300 resolves to 300 + 2 * 1024 = 2348,
// and the 16 bits at offset 288 hold 345600 / 16 = 21600 because the time is sent in steps of 16
// s.
TEST(RtcmBncEncoder, EphemeridesOnlyWithTheirOutput) {
  // GPS 5, week 300 (mod 1024: 2348 near now), toc 0: 2025-01-05 00:00:00
  const Bytes eph = svframes::Msg(1019, 488, {{12, 6, 5}, {18, 10, 300}, {288, 16, 345600 / 16}});
  {
    Encoder e = MakeEncoder("");
    ASSERT_FALSE(Send(*e.enc, eph));
    // Without "output-eph" the frame is not even counted, and it must not stray into the
    // observation output.
    EXPECT_EQ(e.enc->EphCount(), 0);
    EXPECT_TRUE(e.obs->Texts().empty());
    Release(e.id);
  }
  Encoder e = MakeEncoder("", true);
  ASSERT_TRUE(e.eph);
  ASSERT_FALSE(Send(*e.enc, eph));
  EXPECT_EQ(e.enc->EphCount(), 1);
  auto texts = e.eph->Texts();
  ASSERT_EQ(texts.size(), 1u);
  // a RINEX 3 GPS record: the epoch line and seven lines of four values
  EXPECT_EQ(texts[0].substr(0, texts[0].find('\n') + 1),
            "G05 2025 01 05 00 00 00 0.000000000000E+00 0.000000000000E+00 0.000000000000E+00\n");
  // Eight newlines mean that the last of the seven data lines is closed as well.
  EXPECT_EQ(std::count(texts[0].begin(), texts[0].end(), '\n'), 8);
  EXPECT_TRUE(e.obs->Texts().empty());
  Release(e.id);
}

TEST(RtcmBncEncoder, DamagedFramesAreCountedAndSkipped) {
  Encoder e = MakeEncoder("");
  Bytes bad = gnsstest::Msm4Frame({.epoch = 345600000});
  // Changing the last byte touches the checksum and leaves the length and payload whole, so the
  // frame is still recognised as one and then fails its check. The garbage bytes sent with it hold
  // no 0xD3, the RTCM 3 start byte, so they do not count as a frame: one CRC error in all.
  bad[bad.size() - 1] ^= 0x5a;  // the CRC no longer matches
  const Bytes good = gnsstest::Msm4Frame({.epoch = 345601000});
  // garbage before, a damaged frame, then a good one
  ASSERT_FALSE(Send(*e.enc, Cat({Bytes{0x00, 0x11, 0x22}, bad})));
  ASSERT_FALSE(Send(*e.enc, good));
  ASSERT_FALSE(e.enc->DispatchData("", Any(), Any(std::string("text is ignored")), Any()));
  EXPECT_EQ(e.enc->CrcErrCount(), 1);
  EXPECT_EQ(e.enc->MsmCount(), 1);
  auto texts = e.obs->Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find(" 345601.0000000 "), std::string::npos);

  // Calls the status handler directly with a recorded request, so no HTTP server is needed.
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", "/plug/" + e.id + "/status");
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)e.enc->OnHttpStatus(rec);
  for (const char* k : {"plugid", "input-info", "rtcm_msm_n", "eph-n", "crc-err-n", "fixInterval"})
    EXPECT_NE(w.body.find(k), std::string::npos) << k;

  // after release nothing more is sent
  Release(e.id);
  // The encoder object is still alive through e.enc. It takes the frame without an error and sends
  // nothing on, whereas the print plug-in below answers with an error after its release.
  ASSERT_FALSE(Send(*e.enc, gnsstest::Msm4Frame({.epoch = 345602000})));
  EXPECT_EQ(e.obs->Texts().size(), 1u);
}

TEST(RtcmAnalyzerPrint, EveryFrameIsDescribedInTheLog) {
  RegisterAll();
  gnsstest::LogScope log;
  auto p = Load<PlgGnssRtcmAnalyzerPrint>(R"([{"id":"prt","type":"gnss.rtcm.analyzer.print","conf":{}}])", "prt");
  ASSERT_TRUE(p);
  const Bytes f = Cat({gnsstest::Msm4Frame({.epoch = 345600000}), svframes::Sta1006(12, 1, 2, 3, 0),
                       svframes::Eph1019(300, 345600)});
  // split mid-frame: the chunks are analysed in order
  ASSERT_FALSE(Send(*p, Bytes(f.begin(), f.begin() + 20)));
  // The MSM header alone is 169 bits, so byte 20 still lies within the first frame. The count of 3
  // is reached only if the plug-in keeps the unfinished piece until the next delivery.
  ASSERT_FALSE(Send(*p, Bytes(f.begin() + 20, f.end())));
  // Send does not wait for the analysis, so the count is polled every 10 ms for up to 5 s times
  // the scale factor, ending early at three frames.
  for (int i = 0; i < 500 * testsupport::kWaitCeilingScale && p->FrameCount() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(p->FrameCount(), 3);
  std::string all;
  for (const auto& l : log.log->Take())
    if (l.type == "prt") all += l.text + "\n";
  for (const char* want : {"msgid:1074", "1006", "1019"}) EXPECT_NE(all.find(want), std::string::npos) << want << all;
  Release("prt");
  // The text means "the plug-in has already been released!".
  EXPECT_EQ(Send(*p, f).Msg(), "插件已经被释放!");
}

}  // namespace
