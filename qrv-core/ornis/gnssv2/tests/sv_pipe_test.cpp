// The RINEX writer plug-in over epochs decoded from the checked-in stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sanitizers.h"
#include "test_services.h"
#include "MyProj/wrapper/SuperValue.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "gnss/Rtcm3Bits.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "whttp/tests/RecordingWriter.h"

namespace {

namespace fs = std::filesystem;
using gnssv2::GnssSv2RinexPlg;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> EpochLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '>') out.push_back(line.substr(2, 19));
  return out;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// the epochs of the checked-in stream, with their GPS week
std::vector<std::unique_ptr<gnss::GnssSVEpoch>> FixtureEpochs() {
  const std::string s = Slurp(PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/sv_fixture.rtcm");
  std::vector<std::unique_ptr<gnss::GnssSVEpoch>> out;
  gnss::GnssSVEpochRtcmDecoder d;
  d.OnEpochFunc = [&](gnss::GnssSVEpoch& e, int) {
    out.push_back(e.Clone());
    out.back()->Week = 2445;
  };
  d.InputBuf(gnss::ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  d.InputDone();
  return out;
}

class SvRinexPlg : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testsupport::TempPattern("sv_pipe_test_");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto [obj, err] = gnssv2::CreateGnssSv2RinexPlgFunc({utils::Any("sv2rnx")});
    ASSERT_FALSE(err);
    w_ = std::dynamic_pointer_cast<GnssSv2RinexPlg>(*obj.ObjPtr());
    ASSERT_TRUE(w_);
  }
  void TearDown() override { testsupport::RemoveTree(dir_); }

  void Configure(const std::string& json) { ASSERT_FALSE(w_->ReloadConf(*wrapper::NewSVFromBuf(json).value)); }
  void Send(gnss::GnssSVEpoch& e) {
    (void)w_->DispatchData("", utils::Any(), utils::Any(std::make_shared<gnssv2::SvEpochData>(&e)), utils::Any());
  }

  fs::path dir_;
  std::shared_ptr<GnssSv2RinexPlg> w_;
};

TEST_F(SvRinexPlg, ShortRunIsWrittenAtReleaseAndOtherDataIsIgnored) {
  auto epochs = FixtureEpochs();
  ASSERT_EQ(epochs.size(), 3u);
  Configure(R"({"savefilefmt":")" + (dir_ / "one.O").string() + R"("})");
  for (auto& e : epochs) Send(*e);
  (void)w_->DispatchData("", utils::Any(), utils::Any(utils::Bytes{0xD3, 0x00, 0x13}), utils::Any());
  (void)w_->DispatchData("", utils::Any(), utils::Any(), utils::Any());
  // fewer epochs than the header needs: all still held
  EXPECT_FALSE(fs::exists(dir_ / "one.O"));
  (void)w_->OnObjectNotify(utils::Any(), 1, utils::Any());
  const std::string text = Slurp(dir_ / "one.O");
  EXPECT_EQ(EpochLines(text), (std::vector<std::string>{"2026 11 18 12 00 00", "2026 11 18 12 00 01",
                                                        "2026 11 18 12 00 02"}));
  EXPECT_EQ(Count(text, "END OF HEADER"), 1);
  EXPECT_EQ(w_->WriteErrors(), 0);
  // after release nothing more is taken
  Send(*epochs[0]);
  EXPECT_EQ(Slurp(dir_ / "one.O"), text);
}

// A live stream that pauses: what waits for the header (fewer epochs than
// it needs) and in the file's buffer is written a write interval after the
// last epoch, not kept in memory until more comes or the route is released.
TEST_F(SvRinexPlg, PausedStreamIsWrittenAfterTheWriteInterval) {
  auto epochs = FixtureEpochs();
  ASSERT_EQ(epochs.size(), 3u);
  Configure(R"({"savefilefmt":")" + (dir_ / "paused.O").string() + R"(","write-interval":"1s"})");
  for (auto& e : epochs) Send(*e);
  const auto until = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    text = Slurp(dir_ / "paused.O");
    if (EpochLines(text).size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(EpochLines(text), (std::vector<std::string>{"2026 11 18 12 00 00", "2026 11 18 12 00 01",
                                                        "2026 11 18 12 00 02"}));
  EXPECT_EQ(Count(text, "END OF HEADER"), 1);
  // the release adds nothing twice
  (void)w_->OnObjectNotify(utils::Any(), 1, utils::Any());
  EXPECT_EQ(EpochLines(Slurp(dir_ / "paused.O")).size(), 3u);
}

TEST_F(SvRinexPlg, NameSeenAgainInTheSameRunIsExtendedNotReplaced) {
  auto epochs = FixtureEpochs();
  ASSERT_EQ(epochs.size(), 3u);
  // seconds 00, 01, then 00 again one minute later
  epochs[2]->TOW = epochs[0]->TOW + 60000;
  Configure(R"({"savefilefmt":")" + (dir_ / "w$ss$.O").string() + R"("})");
  for (auto& e : epochs) Send(*e);
  w_->Finish();
  const std::string first = Slurp(dir_ / "w00.O");
  EXPECT_EQ(EpochLines(first), (std::vector<std::string>{"2026 11 18 12 00 00", "2026 11 18 12 01 00"}));
  EXPECT_EQ(Count(first, "END OF HEADER"), 1);
  EXPECT_EQ(EpochLines(Slurp(dir_ / "w01.O")), (std::vector<std::string>{"2026 11 18 12 00 01"}));
}

// A GLONASS channel the stream tells after the header was written: the
// satellite's phases are blank until then, and the header's slot record
// lists it afterwards, rewritten in the lines kept for it.
TEST_F(SvRinexPlg, GlonassSlotToldLaterJoinsTheWrittenHeader) {
  auto epochs = FixtureEpochs();
  ASSERT_FALSE(epochs.empty());
  auto only5 = std::make_shared<gnss::GnssSVStreamInfo>();
  only5->GloChannel[5] = 1;
  auto both = std::make_shared<gnss::GnssSVStreamInfo>(*only5);
  both->GloChannel[11] = 0;
  Configure(R"({"savefilefmt":")" + (dir_ / "glo.O").string() + R"("})");
  for (uint32_t k = 0; k < 80; ++k) {
    gnss::GnssSVEpoch e;
    e.CopyFrom(*epochs[0]);
    e.TOW = epochs[0]->TOW + 1000 * k;
    e.Stream = k < 70 ? only5 : both;
    Send(e);
  }
  w_->Finish();
  EXPECT_EQ(w_->WriteErrors(), 0);
  const std::string text = Slurp(dir_ / "glo.O");
  EXPECT_EQ(Count(text, "END OF HEADER"), 1);
  EXPECT_EQ(EpochLines(text).size(), 80u);
  EXPECT_NE(text.find("  2 R05  1 R11  0" + std::string(43, ' ') + "GLONASS SLOT / FRQ #\n" + std::string(60, ' ') +
                      "COMMENT             \n"),
            std::string::npos)
      << text.substr(0, 2400);
  // R11's phase: blank before its channel, written after
  auto r11 = [&](uint32_t k) {
    const size_t at = text.find("\n> 2026 11 18 12 0" + std::to_string(k / 60) + " " + (k % 60 < 10 ? "0" : "") +
                                std::to_string(k % 60));
    const size_t line = text.find("\nR11", at);
    return text.substr(line + 1 + 3 + 16, 14);
  };
  EXPECT_EQ(r11(10), std::string(14, ' '));
  EXPECT_NE(r11(75), std::string(14, ' '));
}

TEST_F(SvRinexPlg, UnwritableNameIsCountedAsAFailure) {
  auto epochs = FixtureEpochs();
  Configure(R"({"savefilefmt":")" + (dir_ / "no-such-dir" / "x.O").string() + R"(","interval":0})");
  for (auto& e : epochs) Send(*e);
  w_->Finish();
  EXPECT_GT(w_->WriteErrors(), 0);
}

template <class P> std::string Status(P& plg, const std::string& query) {
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", "/plug/x/status?" + query);
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)plg.OnHttpStatus(rec);
  return w.body;
}

// A stream whose time goes back (its halves joined the wrong way round,
// the jump inside the epochs held for the header), then its first half
// again: the file ends at the jump and a new one beside it takes the epochs
// after it, each under its own TIME OF FIRST OBS; the repeats are left out;
// the status page counts both.
TEST_F(SvRinexPlg, TimeGoingBackStartsANewFileAndRepeatsAreLeftOut) {
  auto epochs = FixtureEpochs();
  ASSERT_FALSE(epochs.empty());
  Configure(R"({"savefilefmt":")" + (dir_ / "g.O").string() + R"("})");
  auto send = [&](uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
      gnss::GnssSVEpoch e;
      e.CopyFrom(*epochs[0]);
      e.TOW = epochs[0]->TOW + 1000 * k;
      Send(e);
    }
  };
  send(40, 80);
  send(0, 40);
  send(0, 40);
  const std::string page = Status(*w_, "type=99&json=1");
  w_->Finish();
  auto seconds = [](const std::string& text) {
    std::vector<int> out;
    for (const std::string& l : EpochLines(text))
      out.push_back(std::stoi(l.substr(14, 2)) * 60 + std::stoi(l.substr(17, 2)));
    return out;
  };
  std::vector<int> late, early;
  for (int k = 40; k < 80; ++k) late.push_back(k);
  for (int k = 0; k < 40; ++k) early.push_back(k);
  const std::string first = Slurp(dir_ / "g.O"), second = Slurp(dir_ / "g.1.O");
  EXPECT_EQ(seconds(first), late);
  EXPECT_EQ(seconds(second), early);
  const std::string firstObs = "    GPS         TIME OF FIRST OBS";
  EXPECT_NE(first.find("  2026    11    18    12    00   40.0000000 " + firstObs), std::string::npos);
  EXPECT_NE(second.find("  2026    11    18    12    00   00.0000000 " + firstObs), std::string::npos);
  for (const std::string* t : {&first, &second}) EXPECT_EQ(Count(*t, "END OF HEADER"), 1);
  EXPECT_EQ(w_->EpochsWritten(), 80);
  EXPECT_EQ(w_->TimeBacks(), 1);
  EXPECT_EQ(w_->RepeatedEpochs(), 40);
  EXPECT_NE(page.find(R"("time-backs":1)"), std::string::npos) << page;
  EXPECT_NE(page.find(R"("repeated-epochs":40)"), std::string::npos) << page;
  EXPECT_NE(w_->OrderText().find("40 repeated epochs left out, the file written for their name holding them "
                                 "already: \"" + (dir_ / "g.O").string() + "\" 40"),
            std::string::npos)
      << w_->OrderText();
}

// A stream whose multiple-message bit is cleared on every MSM: the decoder
// closes an epoch per system at one epoch time. The writer makes one record
// of them, as of the whole epoch (it made a new file per system, the time
// "going back from 12:00:00 to 12:00:00"), and the decoder counts one epoch.
TEST_F(SvRinexPlg, EpochsTheBitEndsEarlyAreOneRecordPerTime) {
  auto epochs = FixtureEpochs();
  ASSERT_EQ(epochs.size(), 3u);
  const fs::path whole = dir_ / "whole", split = dir_ / "split";
  fs::create_directories(whole);
  fs::create_directories(split);
  Configure(R"({"savefilefmt":")" + (whole / "w.O").string() + R"("})");
  for (auto& e : epochs) Send(*e);
  w_->Finish();
  auto [obj, err] = gnssv2::CreateGnssSv2RinexPlgFunc({utils::Any("sv2rnx-split")});
  ASSERT_FALSE(err);
  auto w = std::dynamic_pointer_cast<GnssSv2RinexPlg>(*obj.ObjPtr());
  ASSERT_FALSE(w->ReloadConf(*wrapper::NewSVFromBuf(R"({"savefilefmt":")" + (split / "w.O").string() + R"("})").value));
  int parts = 0;
  for (auto& e : epochs)
    for (uint8_t sys = 1; sys <= 7; ++sys) {
      if (e->StatNaviSatNum(sys) == 0) continue;
      gnss::GnssSVEpoch one;
      one.CopyFrom(*e);
      for (uint8_t other = 1; other <= 7; ++other)
        if (other != sys) one.DelNaviSys(other);
      (void)w->DispatchData("", utils::Any(), utils::Any(std::make_shared<gnssv2::SvEpochData>(&one)), utils::Any());
      ++parts;
    }
  ASSERT_GT(parts, 3);
  w->Finish();
  EXPECT_EQ(w->TimeBacks(), 0);
  EXPECT_EQ(w->OrderText(), "");
  EXPECT_EQ(w->EpochsWritten(), 3);
  int files = 0;
  for (const auto& f : fs::directory_iterator(split)) files += f.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
  auto body = [](const fs::path& p) {
    const std::string t = Slurp(p);
    const size_t at = t.find("END OF HEADER");
    return at == std::string::npos ? std::string() : t.substr(at);
  };
  EXPECT_EQ(body(split / "w.O"), body(whole / "w.O"));
  EXPECT_EQ(EpochLines(Slurp(split / "w.O")).size(), 3u);

  // the decoder counts one epoch per epoch time, whatever the bit says
  std::string s = Slurp(PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/sv_fixture.rtcm");
  std::string cleared;
  int msms = 0;
  gnss::Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  framer.OnRtcmBuf = [&](gnss::ByteSpan f) {
    std::string b(reinterpret_cast<const char*>(f.data()), f.size());
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    const auto id = uint16_t(utils::GetBitU64(f, 24, 12));
    if (id >= 1071 && id <= 1137) {
      utils::SetBitU64(utils::MutByteSpan(p, b.size()), 24 + 54, 1, 0);
      const uint32_t crc = gnss::Crc24q(gnss::ByteSpan(p, b.size() - 3));
      p[b.size() - 3] = uint8_t(crc >> 16), p[b.size() - 2] = uint8_t(crc >> 8), p[b.size() - 1] = uint8_t(crc);
      ++msms;
    }
    cleared += b;
  };
  framer.InputBuf(gnss::ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  ASSERT_GT(msms, 3);
  auto [dobj, derr] = gnssv2::CreateGnssSvRtcmDecPlgFunc({utils::Any("rawdec-split")});
  ASSERT_FALSE(derr);
  auto dec = std::dynamic_pointer_cast<gnssv2::GnssSvRtcmDecPlg>(*dobj.ObjPtr());
  ASSERT_FALSE(dec->ReloadConf(*wrapper::NewSVFromBuf(R"({"sync":1,"starttime":"2026-11-18 12:00:00"})").value));
  (void)dec->DispatchData("", utils::Any(), utils::Any(utils::Bytes(cleared.begin(), cleared.end())), utils::Any());
  (void)dec->DispatchData("", utils::Any(), utils::Any(utils::Bytes()), utils::Any());
  EXPECT_EQ(dec->EpochCount(), 3);
}

// A batch run (part files) whose one epoch the bit ends early, after the
// header went to the file: still one record per epoch time (qrv-2dir wrote
// two records at that time).
TEST_F(SvRinexPlg, BatchRunEpochTheBitEndsEarlyAfterTheHeaderIsOneRecord) {
  auto epochs = FixtureEpochs();
  ASSERT_FALSE(epochs.empty());
  Configure(R"({"savefilefmt":")" + (dir_ / "b.O").string() + R"(","partfiles":1})");
  int split = 0;
  for (uint32_t k = 0; k < 90; ++k) {
    gnss::GnssSVEpoch e;
    e.CopyFrom(*epochs[0]);
    e.TOW = epochs[0]->TOW + 1000 * k;
    if (k != 75) {
      Send(e);
      continue;
    }
    for (uint8_t sys = 1; sys <= 7; ++sys) {
      if (e.StatNaviSatNum(sys) == 0) continue;
      gnss::GnssSVEpoch one;
      one.CopyFrom(e);
      for (uint8_t other = 1; other <= 7; ++other)
        if (other != sys) one.DelNaviSys(other);
      Send(one);
      ++split;
    }
  }
  ASSERT_GT(split, 1);
  w_->Finish();
  const auto files = w_->FilesWritten();
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> lines = EpochLines(Slurp(files[0].part));
  EXPECT_EQ(lines.size(), 90u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
  EXPECT_EQ(w_->EpochsWritten(), 90);
}

TEST(SvPipeStatus, DecoderAndWriterPages) {
  auto [obj, err] = gnssv2::CreateGnssSvRtcmDecPlgFunc({utils::Any("rawdec")});
  ASSERT_FALSE(err);
  auto dec = std::dynamic_pointer_cast<gnssv2::GnssSvRtcmDecPlg>(*obj.ObjPtr());
  ASSERT_FALSE(dec->ReloadConf(*wrapper::NewSVFromBuf(
      R"({"sync":1,"copy":1,"check-delay-secs":5,"starttime":"2026-11-18 12:00:00"})").value));
  std::string s = Slurp(PROJECT_SOURCE_ROOT "/mxo/gnss/tests/data/sv_fixture.rtcm");
  // a frame whose CRC is wrong goes to the recent messages
  s += std::string("\xD3\x00\x02\x11\x22\x00\x00\x00", 8);
  (void)dec->DispatchData("", utils::Any(), utils::Any(utils::Bytes(s.begin(), s.end())), utils::Any());
  (void)dec->DispatchData("", utils::Any(), utils::Any(utils::Bytes()), utils::Any());
  EXPECT_EQ(dec->EpochCount(), 3);
  const std::string st = Status(*dec, "type=99&json=1");
  for (const char* want : {"\"sync\":1", "\"copy4disp\":1", "\"last-rtcm-t\":\"2026-11-18 12:00:02\"", "\"checkdelay\":",
                           "\"now\":"})
    EXPECT_NE(st.find(want), std::string::npos) << want << "\n" << st;
  EXPECT_NE(Status(*dec, "type=98").find("CRC"), std::string::npos) << Status(*dec, "type=98");
  EXPECT_EQ(Status(*dec, "type=1&json=1"), "[]");
  EXPECT_NE(Status(*dec, "type=7").find("status?type=98&n=100&searchval="), std::string::npos);

  auto [wobj, werr] = gnssv2::CreateGnssSv2RinexPlgFunc({utils::Any("sv2rnx")});
  ASSERT_FALSE(werr);
  auto w = std::dynamic_pointer_cast<GnssSv2RinexPlg>(*wobj.ObjPtr());
  ASSERT_FALSE(w->ReloadConf(*wrapper::NewSVFromBuf(R"({"savefilefmt":"/no-such-dir/x.O"})").value));
  for (auto& e : FixtureEpochs()) {
    (void)w->DispatchData("", utils::Any(), utils::Any(std::make_shared<gnssv2::SvEpochData>(e.get())), utils::Any());
  }
  w->Finish();
  EXPECT_NE(Status(*w, "type=99&json=1").find("\"now\":"), std::string::npos);
  EXPECT_NE(Status(*w, "type=98").find("打开文件失败:/no-such-dir/x.O"), std::string::npos);
  const std::string idx = Status(*w, "type=0");
  EXPECT_NE(idx.find("status?type=1&n=100&searchval="), std::string::npos) << idx;
}

}  // namespace
