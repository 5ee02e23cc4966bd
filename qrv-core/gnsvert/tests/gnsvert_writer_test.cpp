// The batch tool's writer: records of 300 epochs written on the caller's
// thread, an existing file kept, and the signal renumbering of convertflag.
#include <gtest/gtest.h>

#include "../../../mxo/plugs/gnss-plugs/tests/rinex_stream_support.h"
#include "../../../mxo/plugs/gnss-plugs/tests/rinex_writer_support.h"
#include "gnsvert/GnssRinexObs3xWriterAfter.h"
#include "gnsvert/Rinex2Writers.h"
#include "utils/FileUtils.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace rnxfix;

TEST(GnsvertWriter, RecordsOfThreeHundredOnTheCallersThread) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 301;
  const std::string file = dir.str() + "/o.rnx";
  std::ofstream(file) << "kept";
  auto w = gnsvert::NewGnssRinexObs3xWriterAfter();
  w->Filefmt = file;
  int epochs = 0;
  for (const auto& it : Items(BuildStream(p), RefTime(p))) {
    if (it->TypeId != 2) continue;
    auto m = it->As<gnss::RtcmMsm>();
    ASSERT_TRUE(w->InputRtcmMSM(m));
    if (m->Header->Sync == 0 && ++epochs == 300) {
      // the 300th epoch's record is written before the call returns
      EXPECT_EQ(Count(Slurp(dir.str() + "/o.1.rnx"), "\n> "), 300);
    }
  }
  w->Close();
  EXPECT_EQ(Slurp(file), "kept");
  const std::string f = Slurp(dir.str() + "/o.1.rnx");
  EXPECT_EQ(Count(f, "\n> "), 301);
  EXPECT_EQ(Count(f, "END OF HEADER"), 1);
  EXPECT_EQ(HeaderLine(f, "PGM / RUN BY / DATE").substr(0, 6), "Pellix");
  EXPECT_FALSE(w->InputRtcmMSM(nullptr));
}

TEST(GnsvertWriter, ConvertFlagRenumbersSignals) {
  struct Case {
    int flag;
    uint8_t sys, in, out;
  };
  const Case cases[] = {
      {0, gnss::SYS_QZS, 8, 17}, {1, gnss::SYS_QZS, 8, 17}, {0, gnss::SYS_BDS, 22, 22}, {1, gnss::SYS_BDS, 22, 19},
      {1, gnss::SYS_BDS, 23, 19}, {1, gnss::SYS_BDS, 30, 7}, {1, gnss::SYS_BDS, 31, 7},  {1, gnss::SYS_BDS, 19, 19},
      {2, gnss::SYS_BDS, 22, 23}, {2, gnss::SYS_BDS, 19, 23}, {2, gnss::SYS_BDS, 30, 31}, {2, gnss::SYS_BDS, 7, 31},
      {2, gnss::SYS_GPS, 22, 22}, {1, gnss::SYS_GAL, 30, 30},
  };
  for (const Case& c : cases) {
    uint8_t sig = c.in;
    gnsvert::ConvertSignal(c.flag, c.sys, sig);
    EXPECT_EQ(int(sig), int(c.out)) << "flag " << c.flag << " sys " << int(c.sys) << " sig " << int(c.in);
  }
}

TEST(GnsvertRinex2, TypeLinesNineToALine) {
  struct Case {
    std::vector<int> bands;
    std::string text;
  };
  const std::string label = "# / TYPES OF OBSERV\n";
  const Case cases[] = {
      {{}, "     0" + std::string(54, ' ') + label},
      // exactly nine: one full line and no other
      {{1, 5}, "     9    C1    P1    L1    D1    S1    C5    L5    D5    S5" + label},
      // ten: the second line has one type and eight blank fields
      {{1, 2},
       "    10    C1    P1    L1    D1    S1    C2    P2    L2    D2" + label + "          S2" + std::string(48, ' ') +
           label},
  };
  for (const Case& c : cases) EXPECT_EQ(gnsvert::Rinex2TypeLines(c.bands), c.text) << c.bands.size();
}

TEST(GnsvertRinex2, BandsOfTheMsmSignals) {
  struct Case {
    uint8_t sys, sig;
    int band;
  };
  const Case cases[] = {{gnss::SYS_GPS, 2, 1},  {gnss::SYS_GPS, 32, 1}, {gnss::SYS_GPS, 9, 2},  {gnss::SYS_GPS, 16, 2},
                        {gnss::SYS_GPS, 23, 5}, {gnss::SYS_GPS, 5, 0},  {gnss::SYS_GLO, 3, 1},  {gnss::SYS_GLO, 9, 2},
                        {gnss::SYS_GLO, 10, 0}, {gnss::SYS_GAL, 6, 1},  {gnss::SYS_GAL, 15, 7}, {gnss::SYS_GAL, 12, 6},
                        {gnss::SYS_GAL, 19, 8}, {gnss::SYS_BDS, 14, 2}, {gnss::SYS_BDS, 8, 3},  {gnss::SYS_QZS, 2, 0}};
  for (const Case& c : cases) EXPECT_EQ(gnsvert::Sign2Rinex2xID(c.sys, c.sig), c.band) << int(c.sys) << " " << int(c.sig);
}

// Epochs across an hour into hourly files: each file's header lists the
// types of its own epochs, a band that comes late gets blank fields in the
// records before it, BeiDou is left out and counted, and the temporary
// bodies are gone afterwards.
TEST(GnsvertRinex2, HourlyFilesWithTheirOwnTypes) {
  testsupport::TempDir dir, tmp;
  const char* old = std::getenv("TMPDIR");
  const std::string keep = old ? old : "";
  setenv("TMPDIR", tmp.str().c_str(), 1);
  Plan p;
  p.tow0 = 302400000 + 3600000 - 2000;  // 12:59:58
  p.epochs = 5;
  p.extraSigFrom = 4;  // GPS L5 (band 5) from 13:00:02
  p.extraSig = 24;
  gnsvert::GnssRinexObs2xWriter w;
  w.Filefmt = dir.str() + "/o$hh$.26o";
  for (const auto& it : Items(BuildStream(p), RefTime(p))) {
    if (it->TypeId != 2) {
      if (!it->RawBuf.empty()) w.NoteStreamFrame(uint16_t(it->MsgId), it->RawBuf);
      continue;
    }
    auto m = it->As<gnss::RtcmMsm>();
    (void)m->ProcObs();
    w.InputRtcmMSM(m);
  }
  w.Finish();
  // the files are written as NAME.part, for the tool to name at a normal end
  for (const auto& f : w.Stats().files) EXPECT_FALSE(utils::CommitPartFile(f, false).second) << f.part;
  if (old) setenv("TMPDIR", keep.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_TRUE(w.Stats().lastError.empty()) << w.Stats().lastError;
  ASSERT_EQ(w.Stats().files.size(), 2u);
  EXPECT_EQ(w.RecvEpochCount(), 5);
  EXPECT_EQ(w.EpochCount(), 5);
  EXPECT_EQ(w.LeftOutSats(), 5);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  const std::string a = Slurp(dir.str() + "/o12.26o"), b = Slurp(dir.str() + "/o13.26o");
  EXPECT_EQ(Count(a, "\n 26 11 18 12 59"), 2) << a;
  EXPECT_EQ(Count(b, "\n 26 11 18 13  0"), 3) << b;
  EXPECT_NE(a.find("  2026    11    18    12    59   58.0000000     GPS         TIME OF FIRST OBS"), std::string::npos);
  EXPECT_NE(b.find("  2026    11    18    13    00   00.0000000     GPS         TIME OF FIRST OBS"), std::string::npos);
  // the types the records fill, and no other: GPS 1C and 2L (C2, the civil
  // L2 code), Galileo 1C and 7Q; MSM4 has no Doppler and no P code is sent
  EXPECT_NE(a.find("     9    C1    L1    S1    C2    L2    S2    C7    L7    S7# / TYPES OF OBSERV\n"),
            std::string::npos)
      << a;
  // the late L5 is listed before C7, and the records before it carry blanks for it
  EXPECT_NE(b.find("    12    C1    L1    S1    C2    L2    S2    C5    L5    S5# / TYPES OF OBSERV\n"
                   "          C7    L7    S7                                    # / TYPES OF OBSERV\n"),
            std::string::npos)
      << b;
  // E07 then G05, three lines each: C1 is field 1, C2 field 4, C5 field 7, C7 field 10
  auto field = [](const std::vector<std::string>& l, int n) {
    const std::string& line = l[size_t((n - 1) / 5)];
    const size_t at = size_t((n - 1) % 5) * 16;
    return at < line.size() ? line.substr(at, 14) : std::string();
  };
  for (int e : {3, 4}) {
    const std::string epoch = " 26 11 18 13  0  " + std::to_string(e - 2) + ".0000000";
    std::istringstream in(b.substr(b.find(epoch)));
    std::string head;
    std::getline(in, head);
    std::vector<std::string> e07(3), g05(3);
    for (auto& l : e07) std::getline(in, l);
    for (auto& l : g05) std::getline(in, l);
    EXPECT_NEAR(std::atof(field(e07, 1).c_str()), Range(kSats[2], 2, e), 2e-2) << epoch;
    EXPECT_NEAR(std::atof(field(e07, 10).c_str()), Range(kSats[2], 15, e), 2e-2) << epoch;
    EXPECT_EQ(field(e07, 7).find_first_not_of(' '), std::string::npos) << epoch;
    EXPECT_NEAR(std::atof(field(g05, 1).c_str()), Range(kSats[0], 2, e), 2e-2) << epoch;
    EXPECT_NEAR(std::atof(field(g05, 4).c_str()), Range(kSats[0], 16, e), 2e-2) << epoch;
    EXPECT_NEAR(std::atof(field(g05, 7).c_str()), e >= p.extraSigFrom ? Range(kSats[0], 24, e) : 0.0, 2e-2) << epoch;
  }
  EXPECT_NE(a.find("2401"), std::string::npos) << "the station from its records";
}

// Navigation files: the RINEX 2.11 record layout, one record per satellite
// and reference time however often the stream repeats it, the file named by
// the stream time the record came at, the ionosphere of message 33 in the
// GPS header, and records of other systems left out.
TEST(GnsvertRinex2, NavigationFilesOfOneSystem) {
  testsupport::TempDir dir;
  auto eph = [](uint8_t sys, int sat, const Time& t) {
    auto e = std::make_shared<gnss::RtcmEph>();
    e->Sys = sys;
    e->Satid = uint8_t(sat);
    e->MsgId = sys == gnss::SYS_GLO ? 1020 : 1019;
    e->Time = t;
    e->F0 = -6.5e-5;
    e->Iode = 23;
    e->Toe = 432000;
    e->Week = 2009;
    e->E = 0.008;
    e->Pos = {-15193203.6, -13728986.3, -15190769.5};
    return e;
  };
  const Time t0 = Time::FromCivil(2018, 7, 12, 23, 45, 0, 0, utils::Location::UTC());
  const Time next = t0.Add(utils::kMinute * 30);
  gnsvert::GnssRinexEph2xWriter gps(gnss::SYS_GPS), glo(gnss::SYS_GLO);
  gps.Filefmt = dir.str() + "/brdc$doy$0.$yy$n";
  glo.Filefmt = dir.str() + "/brdc$doy$0.$yy$g";
  gnss::IgmasIonos ion;
  ion.Alpha0 = 1.1176e-8;
  ion.Beta3 = -196608;
  gps.InputIonos(ion);
  for (int rep = 0; rep < 3; ++rep)
    for (auto* w : {&gps, &glo}) {
      w->InputEph(eph(gnss::SYS_GPS, 1, next), t0);
      w->InputEph(eph(gnss::SYS_GLO, 2, t0), t0);
      w->InputEph(eph(gnss::SYS_BDS, 3, t0), t0);
    }
  // a record that comes on the next day goes to that day's file
  gps.InputEph(eph(gnss::SYS_GPS, 5, next), Time::FromCivil(2018, 7, 13, 0, 0, 1, 0, utils::Location::UTC()));
  gps.Finish();
  glo.Finish();
  for (const auto* w : {&gps, &glo})
    for (const auto& f : w->Stats().files) EXPECT_FALSE(utils::CommitPartFile(f, false).second) << f.part;
  EXPECT_TRUE(gps.Stats().lastError.empty() && glo.Stats().lastError.empty());
  EXPECT_EQ(gps.RecordCount(), 2);
  EXPECT_EQ(glo.RecordCount(), 1);
  const std::string n193 = Slurp(dir.str() + "/brdc1930.18n"), n194 = Slurp(dir.str() + "/brdc1940.18n");
  const std::string g193 = Slurp(dir.str() + "/brdc1930.18g");
  EXPECT_EQ(n193.substr(0, 81), "     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE\n");
  EXPECT_EQ(g193.substr(0, 81), "     2.11           G: GLONASS NAV DATA                     RINEX VERSION / TYPE\n");
  EXPECT_NE(n193.find("\n    1.1176D-08  0.0000D+00  0.0000D+00  0.0000D+00          ION ALPHA\n"
                      "    0.0000D+00  0.0000D+00  0.0000D+00 -1.9661D+05          ION BETA\n"
                      "                                                            END OF HEADER\n"),
            std::string::npos)
      << n193;
  EXPECT_EQ(g193.find("ION ALPHA"), std::string::npos);
  // GPS: the epoch line and seven orbit lines, values from column 4 on
  const std::string body = n193.substr(n193.find("END OF HEADER\n") + 14);
  EXPECT_EQ(body.substr(0, 41), " 1 18  7 13  0 15  0.0-6.500000000000D-05");
  EXPECT_EQ(Count(body, "\n"), 8) << body;
  EXPECT_EQ(body.substr(body.find('\n') + 1, 4), "    ");
  EXPECT_NE(n194.find("\n 5 18  7 13  0 15  0.0"), std::string::npos) << n194;
  const std::string gbody = g193.substr(g193.find("END OF HEADER\n") + 14);
  EXPECT_EQ(Count(gbody, "\n"), 4) << gbody;
  EXPECT_EQ(gbody.substr(0, 22), " 2 18  7 12 23 44 42.0") << "GLONASS records are in UTC";
  for (const std::string* t : {&n193, &n194, &g193}) {
    std::istringstream in(*t);
    for (std::string l; std::getline(in, l);) EXPECT_LE(l.size(), 80u) << l;
  }
}
