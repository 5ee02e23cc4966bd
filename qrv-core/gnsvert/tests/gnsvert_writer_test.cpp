// The batch tool's writer: records of 300 epochs written on the caller's
// thread, an existing file kept, and the signal renumbering of convertflag.
#include <gtest/gtest.h>

#include "../../../mxo/plugs/gnss-plugs/tests/rinex_stream_support.h"
#include "../../../mxo/plugs/gnss-plugs/tests/rinex_writer_support.h"
#include "gnsvert/GnssRinexObs3xWriterAfter.h"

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
