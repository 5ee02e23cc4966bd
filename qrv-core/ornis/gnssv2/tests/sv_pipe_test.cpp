// The RINEX writer plug-in over epochs decoded from the checked-in stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MyProj/wrapper/SuperValue.h"
#include "gnss/GnssSVEpochRtcmDecoder.h"
#include "ornis/gnssv2/SvPipePlugins.h"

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
    char tmpl[] = "/tmp/sv_pipe_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto [obj, err] = gnssv2::CreateGnssSv2RinexPlgFunc({utils::Any("sv2rnx")});
    ASSERT_FALSE(err);
    w_ = std::dynamic_pointer_cast<GnssSv2RinexPlg>(*obj.ObjPtr());
    ASSERT_TRUE(w_);
  }
  void TearDown() override { fs::remove_all(dir_); }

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

TEST_F(SvRinexPlg, UnwritableNameIsCountedAsAFailure) {
  auto epochs = FixtureEpochs();
  Configure(R"({"savefilefmt":")" + (dir_ / "no-such-dir" / "x.O").string() + R"(","interval":0})");
  for (auto& e : epochs) Send(*e);
  w_->Finish();
  EXPECT_GT(w_->WriteErrors(), 0);
}

}  // namespace
