// The period writer: signal gathering with held messages, temporary files
// completed into final files with first and last observation times,
// completions that follow each other closely, late signal types, and the
// buffer conversion.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "plugs/gnss-plugs/GnssRinexObs3xWriter.h"
#include "rinex_stream_support.h"
#include "rinex_writer_support.h"

using namespace gnssplugs;
using namespace rnxfix;

namespace {

void Feed(GnssRinexObs3xWriter& w, const Plan& p) {
  for (const auto& it : Items(BuildStream(p), RefTime(p))) w.OnRecvGnssDataRec(utils::Any(), *it);
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// the UTC day now, as "PGM / RUN BY / DATE" writes it
std::string Today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[16];
  std::strftime(b, sizeof b, "%Y%m%d", &tm);
  return b;
}

}  // namespace

TEST(RinexPeriodWriter, PeriodsThroughTemporaryFiles) {
  testsupport::TempDir dir;
  Plan p;
  p.tow0 = 302400000 + 3540000;  // 12:59:00
  p.epochs = 61;                 // the last one opens the 13 o'clock period
  GnssRinexObs3xWriter w;
  w.Filefmt = dir.str() + "/out/p$hh$.rnx";
  Feed(w, p);
  // the 12 o'clock file is completed by the first epoch of the next period
  EXPECT_TRUE(WaitFor([&] { return w.CompletedFiles() == 1; }));
  const std::string tmp = w.CurTmpFileName();
  EXPECT_TRUE(std::regex_match(tmp, std::regex(".*/out/p13\\.rnx\\.obs\\.[0-9A-Z]{5}\\.tmp"))) << tmp;
  const std::string f12 = Slurp(dir.str() + "/out/p12.rnx");
  EXPECT_EQ(Count(f12, "\n> "), 60);
  EXPECT_EQ(HeaderLine(f12, "TIME OF FIRST OBS").substr(0, 43), "  2026    11    18    12    59   00.0000000");
  EXPECT_EQ(HeaderLine(f12, "TIME OF LAST OBS").substr(0, 43), "  2026    11    18    12    59   59.0000000");
  // the file is dated when it was written, not by its first epoch
  EXPECT_NE(HeaderLine(f12, "PGM / RUN BY / DATE").substr(40, 20), "20261118 125900 UTC ");
  EXPECT_EQ(HeaderLine(f12, "PGM / RUN BY / DATE").substr(40, 8), Today());
  EXPECT_EQ(HeaderLine(f12, "MARKER NAME").substr(0, 4), "2401") << "the full header, station records included";
  EXPECT_EQ(HeaderLine(f12, "APPROX POSITION XYZ").substr(0, 14), " -2267749.3301");
  EXPECT_EQ(f12.find("\n> ", f12.find("END OF HEADER")) - f12.find("END OF HEADER"), 13u) << "header, then the body";
  w.Stop();
  EXPECT_EQ(Files(dir.str() + "/out"), (std::vector<std::string>{"p12.rnx", "p13.rnx"}));
  const std::string f13 = Slurp(dir.str() + "/out/p13.rnx");
  EXPECT_EQ(Count(f13, "\n> "), 1);
  EXPECT_EQ(HeaderLine(f13, "TIME OF LAST OBS").substr(0, 43), "  2026    11    18    13    00   00.0000000");
  EXPECT_EQ(w.FailedCompletions(), 0);
}

TEST(RinexPeriodWriter, CompletionsInQuickSuccessionAllArrive) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 90;
  GnssRinexObs3xWriter w;
  // one period per second: a completion starts at every epoch
  w.Filefmt = dir.str() + "/s$mi$$ss$.rnx";
  Feed(w, p);
  w.Stop();
  const auto files = Files(dir.str());
  EXPECT_EQ(files.size(), 90u);
  EXPECT_EQ(w.CompletedFiles(), 90);
  for (const auto& f : files) {
    EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
    EXPECT_EQ(Count(Slurp(dir.str() + "/" + f), "\n> "), 1) << f;
  }
}

TEST(RinexPeriodWriter, GatheringHoldsShortDataAndLateTypes) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int epochs, extraFrom;
    bool autowire;
    int64_t fix;
    std::string gpsTypes;  // columns 1-6 of the GPS types record
    int epochLines;
  };
  const std::vector<Case> cases = {
      {"short", 10, -1, false, 0, "G    8", 10},
      // the header is written when the period ends: the late signal is in it
      {"late", 50, 40, false, 0, "G   12", 50},
      {"autowire", 50, 40, true, 0, "G   12", 50},
      {"fix5", 50, -1, false, 5, "G    8", 10},
  };
  for (const Case& c : cases) {
    Plan p;
    p.epochs = c.epochs;
    p.extraSigFrom = c.extraFrom;
    GnssRinexObs3xWriter w;
    w.Filefmt = dir.str() + "/" + c.name + ".rnx";
    w.AutowireSign = c.autowire;
    w.FixInterval = c.fix;
    Feed(w, p);
    if (c.epochs < 30) {
      EXPECT_GT(w.HeldMessages(), 0u) << c.name;
      EXPECT_FALSE(std::filesystem::exists(w.Filefmt)) << c.name << ": held until Stop";
    }
    w.Stop();
    const std::string f = Slurp(w.Filefmt);
    EXPECT_EQ(HeaderLine(f, "SYS / # / OBS TYPES").substr(0, 6), "C    8") << c.name;
    std::string gps;
    for (size_t at = f.find("\nG  "); at != std::string::npos; at = std::string::npos) gps = f.substr(at + 1, 6);
    EXPECT_EQ(gps, c.gpsTypes) << c.name;
    EXPECT_EQ(Count(f, "\n> "), c.epochLines) << c.name;
  }
}

TEST(RinexPeriodWriter, NothingForEpochsWithoutTypedSatellites) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 3;
  GnssRinexObs3xWriter w;
  w.Filefmt = dir.str() + "/none.rnx";
  w.SignIsOK = true;  // no gathering: no types at all
  Feed(w, p);
  w.Stop();
  EXPECT_TRUE(Files(dir.str()).empty());
}

TEST(RtcmBuf2ObsFile, ConvertsABufferIntoOneFile) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 5;
  const auto bytes = BuildStream(p);
  auto [t, err] = RtcmBuf2ObsFile(bytes, dir.str() + "/buf.rnx", RefTime(p));
  EXPECT_FALSE(err);
  EXPECT_TRUE(t.Equal(RefTime(p))) << t.String();
  const std::string f = Slurp(dir.str() + "/buf.rnx");
  EXPECT_EQ(Count(f, "\n> "), 5);
  EXPECT_EQ(Count(f, "END OF HEADER"), 1);
  EXPECT_EQ(HeaderLine(f, "TIME OF FIRST OBS").substr(0, 43), "  2026    11    18    12    00   00.0000000");
  EXPECT_EQ(HeaderLine(f, "TIME OF LAST OBS"), "");
  EXPECT_TRUE(Files(dir.str()) == std::vector<std::string>{"buf.rnx"}) << "no temporary file";

  // no MSM at all: a zero time and no file; damaged bytes are passed over
  std::vector<uint8_t> junk = {0xD3, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0, 0x47, 0x11};
  auto [t2, e2] = RtcmBuf2ObsFile(junk, dir.str() + "/none.rnx", RefTime(p));
  EXPECT_FALSE(e2);
  EXPECT_TRUE(t2.IsZero());
  EXPECT_FALSE(std::filesystem::exists(dir.str() + "/none.rnx"));
}

// An epoch ends at a new epoch time as well as at the bit: a stream whose
// bit is cleared on every MSM gives one record per epoch time with every
// system's satellites, as one that sets it right does.
TEST(RtcmBuf2ObsFile, OneRecordPerEpochTimeWhereverTheBitEnds) {
  testsupport::TempDir dir;
  std::string intact;
  for (const bool each : {false, true}) {
    SCOPED_TRACE(each ? "bit cleared on every MSM" : "bit on the last MSM");
    Plan p;
    p.epochs = 4;
    p.bitEndsEach = each;
    const std::string name = dir.str() + (each ? "/each.rnx" : "/last.rnx");
    auto [t, err] = RtcmBuf2ObsFile(BuildStream(p), name, RefTime(p));
    EXPECT_FALSE(err);
    const std::string f = Slurp(name);
    EXPECT_EQ(Count(f, "\n> "), 4);
    const std::string body = f.substr(f.find("END OF HEADER"));
    if (!each) intact = body;
    else EXPECT_EQ(body, intact);
  }
}
