// The receiver-to-RINEX converters fed with bin16 pages and OEM4 range
// messages; the files they write are read back and checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "conv_test_support.h"
#include "gnss/GnssTypes.h"
#include "gnss/novatel/tests/oem4_fixture_support.h"
#include "gnss/tests/hemi_frame_support.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "test_services.h"
#include "utils/TimeUtils.h"

namespace {

using namespace convtest;
using gnssconv::RinexConvBase;
namespace fs = std::filesystem;

// Week 2445 begins on Sunday 2026-11-15. Second 302400 is 3.5 days later, so the epochs the tests
// send start at 2026-11-18 12:00:00, the time their epoch lines are checked against.
constexpr int kWeek = 2445;

// a satellite moving away at 120 m/s: Doppler and phase rate agree
hemifix::Chan Ch(int sys, int sat, int code, double wl, double t = 0) {
  hemifix::Chan c;
  c.hemiSys = sys;
  c.sat = sat;
  c.code = code;
  // Satellite and code both enter the range, so a value put in the wrong column or line shows:
  // satellite 9 with code 1 gives 21009010 m at t = 0.
  c.pr = 21000000.0 + 1000.0 * sat + 10.0 * code + 120.0 * t;
  c.phase = c.pr / wl + 100.125;
  // Negative because the range grows: the phase gains 120 / wl cycles each second.
  c.doppler = -120.0 / wl;
  c.amp = 900;
  c.track = 20;
  return c;
}

const double kL5 = hemifix::kC / 1176.45e6, kB2ab = hemifix::kC / 1191.795e6;

// G09 on 1C, 2W, 2S; E11 on 1C; C08 on 2I and 8P (code 7)
Bytes Page(double tow, int pages = 1, int page = 0) {
  hemifix::Page p;
  p.tow = tow;
  p.week = kWeek;
  p.pages = pages;
  p.page = page;
  // Counted from the first epoch, so ranges and phases run on smoothly when a test sends its
  // epochs in several batches.
  const double t = tow - 302400.0;
  p.chans = {Ch(0, 9, 0, hemifix::WlL1(), t), Ch(0, 9, 1, hemifix::WlL2(), t), Ch(0, 9, 2, hemifix::WlL2(), t),
             Ch(2, 11, 0, hemifix::WlL1(), t), Ch(3, 8, 0, hemifix::WlB1I(), t), Ch(3, 8, 7, kB2ab, t)};
  return hemifix::Bin16(p);
}

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  // A file that does not exist gives an empty string here, so a missing output shows up as zero
  // epochs or headers in the checks that follow.
  s << f.rdbuf();
  return s.str();
}

// the observation codes per system and the values of one satellite's lines
struct Rinex {
  // The order matters: the position of a code in its list is the position of its field on the
  // satellite's line.
  std::map<char, std::vector<std::string>> types;
  std::vector<std::string> epochs;  // epoch lines
  int headers = 0;
  // epoch counts from 0. A satellite or epoch that is not found gives an empty map and a blank
  // field gives no entry, but a satellite line whose system has no codes in the header throws at
  // types.at.
  std::map<std::string, double> Values(const std::string& sat, size_t epoch) const {
    std::map<std::string, double> v;
    size_t k = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("> ", 0) != 0) continue;
      if (k++ != epoch) continue;
      for (size_t j = i + 1; j < lines.size() && lines[j].rfind("> ", 0) != 0; ++j) {
        if (lines[j].rfind(sat, 0) != 0) continue;
        const auto& ty = types.at(sat[0]);
        for (size_t t = 0; t < ty.size(); ++t) {
          // A field is 14 characters wide and starts every 16 columns after the satellite's name,
          // so the third code (t = 2) is read from column 35. The two flag characters after it are
          // skipped, and a line cut short counts as blank.
          const std::string f = lines[j].size() >= 3 + 16 * t + 14 ? lines[j].substr(3 + 16 * t, 14) : "";
          if (f.find_first_not_of(' ') != std::string::npos) v[ty[t]] = std::stod(f);
        }
      }
    }
    return v;
  }
  std::vector<std::string> lines;
};

Rinex Parse(const std::string& text) {
  Rinex r;
  std::istringstream in(text);
  std::string l;
  char sys = 0;
  while (std::getline(in, l)) {
    r.lines.push_back(l);
    // Counted rather than just noted, so that a header written again when a file is appended to
    // can be caught.
    if (l.find("RINEX VERSION / TYPE") != std::string::npos) ++r.headers;
    if (l.size() > 60 && l.substr(60, 19) == "SYS / # / OBS TYPES") {
      // A continuation line leaves the first column blank, so its codes go to the system named
      // last.
      if (l[0] != ' ') sys = l[0];
      std::istringstream w(l.substr(l[0] != ' ' ? 6 : 6, 54));
      std::string t;
      while (w >> t) r.types[sys].push_back(t);
    }
    if (l.rfind("> ", 0) == 0) r.epochs.push_back(l);
  }
  return r;
}

void ExpectValidRinex(const fs::path& f) {
  const std::string checker = std::string(PROJECT_SOURCE_ROOT) + "/../shared/tools/rinex3_check.py";
  if (!fs::exists("/usr/bin/python3") || !fs::exists(checker)) {
    // outside CI the check is skipped; in CI its absence is a failure
    if (testsupport::InCi()) ADD_FAILURE() << "python3 and ../shared/tools/rinex3_check.py missing";
    return;
  }
  auto r = testsupport::Run("/usr/bin/python3 '" + checker + "' '" + f.string() + "'");
  EXPECT_EQ(r.status, 0) << r.out;
}

// The parameter is the plug-in type, so each TEST_P runs once per converter. The clock names the
// output file while the pages date the epochs, which is why files called st10 hold epochs of
// 12:00.
class RinexConv : public PlgListTest<::testing::TestWithParam<std::string>> {
 protected:
  void SetUp() override {
    PlgListTest::SetUp();
    gnssconv::RegisterGnssPlugins();
    // The process id and the fixture's address keep tests that run at the same time out of each
    // other's folder.
    dir = fs::temp_directory_path() / ("rnxconv_" + std::to_string(::getpid()) + "_" +
                                       std::to_string(reinterpret_cast<uintptr_t>(this)));
    testsupport::RemoveTree(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    PlgListTest::TearDown();
    testsupport::RemoveTree(dir);
  }
  void Make(const std::string& extra = "", const std::string& type = "") {
    const std::string conf = R"("obs-file-fmt":")" + (dir / "st$hh$.26o").string() + "\"" +
                             (extra.empty() ? "" : "," + extra);
    // GetParam has no value under TEST_F, so a fixture used that way must pass its type here and
    // must not call V2().
    conv = Load<RinexConvBase>(ConvList(type.empty() ? GetParam() : type, conf), "conv");
    ASSERT_TRUE(conv);
    // The clock is read at each call, so a test can move the time after the plug-in is made.
    conv->Now = [this] { return clock; };
  }
  bool V2() const { return GetParam() == gnssconv::kHemi2RinexV2Type; }
  void Epochs(double tow0, int n) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    for (int e = 0; e < n; ++e) ASSERT_FALSE(Send(*conv, Page(tow0 + e)));
  }
  fs::path File(int hh) const {
    char b[16];
    std::snprintf(b, sizeof b, "st%02d.26o", hh);
    return dir / b;
  }
  // 2026-11-18 10:30 local time
  utils::Time clock = utils::Time::FromCivil(2026, 11, 18, 10, 30, 0, 0, utils::Location::Local());
  fs::path dir;
  std::shared_ptr<RinexConvBase> conv;
};

TEST_P(RinexConv, NoFileBeforeTheHeaderCacheIsFullOrTheInputEnds) {
  Make();
  Epochs(302400.0, 1800);
  EXPECT_FALSE(fs::exists(File(10)));
  // The 1801st epoch makes the file appear, and the 1800 held before it must be written as well.
  Epochs(302400.0 + 1800, 1);
  ASSERT_TRUE(fs::exists(File(10)));
  if (V2()) (void)conv->OnObjectNotify(Any(), 1, Any());  // its cache file holds the tail
  const Rinex r = Parse(Slurp(File(10)));
  EXPECT_EQ(r.headers, 1);
  ASSERT_EQ(r.epochs.size(), 1801u);
  EXPECT_EQ(r.epochs[0].substr(0, 29), "> 2026 11 18 12 00 00.0000000");
  ExpectValidRinex(File(10));
}

TEST_P(RinexConv, EndOfInputWritesTheHeldEpochs) {
  Make(R"("obs-interval":30)");
  Bytes last = Page(302400.0 + 95, 2, 0);  // an epoch whose last page never came
  Epochs(302400.0, 95);
  ASSERT_FALSE(Send(*conv, Page(0.04)));  // time 0: never written
  ASSERT_FALSE(Send(*conv, last));
  EXPECT_FALSE(fs::exists(File(10)));
  // Empty data marks the end of the input.
  ASSERT_FALSE(Send(*conv, {}));
  if (V2()) (void)conv->OnObjectNotify(Any(), 1, Any());
  const Rinex r = Parse(Slurp(File(10)));
  // 0, 30, 60 and 90 s
  ASSERT_EQ(r.epochs.size(), 4u);
  EXPECT_EQ(r.epochs[3].substr(0, 29), "> 2026 11 18 12 01 30.0000000");
  ExpectValidRinex(File(10));
}

TEST_P(RinexConv, SystemFilterAndBds8P) {
  Make(R"("navisys-filter":"GC")");
  ASSERT_FALSE(Send(*conv, Page(302400.0)));
  ASSERT_FALSE(Send(*conv, {}));
  if (V2()) (void)conv->OnObjectNotify(Any(), 1, Any());
  const std::string text = Slurp(File(10));
  const Rinex r = Parse(text);
  EXPECT_TRUE(r.types.count('G'));
  EXPECT_FALSE(r.types.count('E'));
  ASSERT_TRUE(r.types.count('C'));
  const auto& c = r.types.at('C');
  // Both ways are checked: the code must be there for the first converter and must be missing for
  // the V2 one.
  EXPECT_EQ(std::find(c.begin(), c.end(), "L8P") != c.end(), !V2()) << text.substr(0, 2000);
}

TEST_P(RinexConv, PhasesGetTheQuarterCycleTable) {
  Make();
  ASSERT_FALSE(Send(*conv, Page(302400.0)));
  ASSERT_FALSE(Send(*conv, {}));
  if (V2()) (void)conv->OnObjectNotify(Any(), 1, Any());
  const Rinex r = Parse(Slurp(File(10)));
  const auto g = r.Values("G09", 0);
  // 2W and 2S share a wavelength but only 2S is shifted, so the shift has to be chosen by code and
  // not by frequency.
  struct Row {
    const char* code;
    hemifix::Chan ch;
    double shift;
  } rows[] = {{"L1C", Ch(0, 9, 0, hemifix::WlL1()), 0},
              {"L2W", Ch(0, 9, 1, hemifix::WlL2()), 0},
              {"L2S", Ch(0, 9, 2, hemifix::WlL2()), -0.25}};
  for (const Row& row : rows) {
    ASSERT_TRUE(g.count(row.code)) << row.code;
    // Only the fraction of a cycle is compared. The tolerance is just above one step of the three
    // decimals a phase is written with.
    EXPECT_NEAR(FracDiff(g.at(row.code), row.ch.phase + row.shift), 0.0, 0.0011) << row.code;
  }
}

TEST_P(RinexConv, FilesRollOverWithTheClockAndKeepAnOlderFile) {
  {
    std::ofstream(File(11)) << "an older file\n";
  }
  Make();
  Epochs(302400.0, 10);
  ASSERT_FALSE(Send(*conv, {}));  // 10 epochs into the 10 o'clock file
  // The epochs run on without a gap, from 302409 to 302410, so only the clock can cause the new
  // file.
  clock = clock.Add(utils::kHour);
  Epochs(302410.0, 5);
  ASSERT_FALSE(Send(*conv, {}));
  (void)conv->OnObjectNotify(Any(), 1, Any());
  const Rinex a = Parse(Slurp(File(10))), b = Parse(Slurp(File(11)));
  EXPECT_EQ(a.epochs.size(), 10u);
  EXPECT_EQ(b.epochs.size(), 5u);
  EXPECT_EQ(a.headers, 1);
  EXPECT_EQ(b.headers, 1);
  EXPECT_EQ(Slurp(dir / "st11.26o.1"), "an older file\n");
  int moved = 0;
  conv->Warnings().Range([&](const std::vector<std::string>& w) {
    // The text searched for means "renamed to"; each matching warning adds one.
    moved += w[0].find("改名为" + (dir / "st11.26o.1").string()) != std::string::npos;
    return true;
  });
  EXPECT_EQ(moved, 1);
  ExpectValidRinex(File(10));
  ExpectValidRinex(File(11));
}

TEST_P(RinexConv, ReleaseWritesWhatIsHeldAndRefusesLaterData) {
  Make();
  Epochs(302400.0, 3);
  (void)conv->OnObjectNotify(Any(), 1, Any());
  // No end of input was sent, so the release alone must have written these three epochs.
  EXPECT_EQ(Parse(Slurp(File(10))).epochs.size(), 3u);
  Error err = Send(*conv, Page(302410.0));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Msg(), "插件已经被释放!");
}

// A converter type added here runs every RinexConv test, but V2() must then give the right answer
// for it.
INSTANTIATE_TEST_SUITE_P(Hemisphere, RinexConv,
                         ::testing::Values(std::string(gnssconv::kHemi2RinexType),
                                           std::string(gnssconv::kHemi2RinexV2Type)));

// ---------------------------------------------------------------- NovAtel

Bytes RangeRec(int prn, int sys, int sigType, double psr, double phase) {
  Bytes r(44, 0);
  oem4fix::Put(r, 0, uint64_t(prn), 2);
  oem4fix::PutD(r, 4, psr);
  // The message holds the phase with the opposite sign to RINEX, so it is negated here.
  oem4fix::PutD(r, 16, -phase);
  oem4fix::PutF(r, 28, -500.0f);
  oem4fix::PutF(r, 32, 45.0f);
  oem4fix::PutF(r, 36, 100.0f);
  // The system goes in from bit 16 and the signal type from bit 21: system 1 with type 0 gives
  // 0x11400.
  oem4fix::Put(r, 40, (1u << 10) | (1u << 12) | (uint32_t(sys) << 16) | (uint32_t(sigType) << 21), 4);
  return r;
}

Bytes RangeB(uint32_t tow) {
  Bytes body(4, 0);
  // The record count, which must match the list below: two records of 44 bytes make a body of 92
  // bytes.
  oem4fix::Put(body, 0, 2, 4);
  for (auto r : {RangeRec(5, 0, 0, 2.2e7, 2.2e7 / hemifix::WlL1() + 0.5),
                 RangeRec(38, 1, 0, 2.1e7, 2.1e7 / gnss::SigWaveLen(gnss::SYS_GLO, 2, 1))})
    body.insert(body.end(), r.begin(), r.end());
  // tow is in milliseconds here, where Page takes seconds.
  return oem4fix::Message(43, kWeek, tow, body);
}

class NovAtelRinex : public RinexConv {};

TEST_F(NovAtelRinex, EveryMessageIsAnEpochAndBadFramesAreDropped) {
  Make(R"("navisys-filter":"G")", gnssconv::kNovAtel2RinexType);
  Bytes bad = RangeB(302401000);
  // Flipped after the message was built with its CRC, so the check must fail.
  bad[40] ^= 0x10;
  ASSERT_FALSE(Send(*conv, RangeB(302400000)));
  ASSERT_FALSE(Send(*conv, bad));
  ASSERT_FALSE(Send(*conv, RangeB(302402000)));
  ASSERT_FALSE(conv->DispatchData("", Any(), Any(), Any()));  // a delivery without data ends the input too
  const Rinex r = Parse(Slurp(File(10)));
  ASSERT_EQ(r.epochs.size(), 2u);
  // Two seconds after the first epoch: the damaged message at 302401 left no record.
  EXPECT_EQ(r.epochs[1].substr(0, 29), "> 2026 11 18 12 00 02.0000000");
  // all systems whatever the filter says
  EXPECT_TRUE(r.types.count('G'));
  EXPECT_TRUE(r.types.count('R'));
  int crc = 0;
  conv->Warnings().Range([&](const std::vector<std::string>& a) {
    crc += a[0].find("crc wrong, ") != std::string::npos;
    return true;
  });
  EXPECT_EQ(crc, 1);
  ExpectValidRinex(File(10));
}

}  // namespace
