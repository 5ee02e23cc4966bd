// The files of both observation writers and of the buffer conversion,
// checked by the independent RINEX 3 checker.
#include <gtest/gtest.h>

#include "plugs/gnss-plugs/GnssRinexObs3xWriter.h"
#include "plugs/gnss-plugs/GnssRinexObs3xWriterRt.h"
#include "rinex_stream_support.h"
#include "rinex_writer_support.h"

using namespace gnssplugs;
using namespace rnxfix;

namespace {

std::string CheckerPath() { return testsupport::SharedDataRoot() + "/../tools/rinex3_check.py"; }

// the checker's status and output on a file
testsupport::RunResult CheckRinex(const std::string& file) {
  // The single quotes keep a path with blanks in it as one argument.
  return testsupport::Run("/usr/bin/python3 '" + CheckerPath() + "' '" + file + "'");
}

}  // namespace

TEST(RinexWritersChecked, EveryWriterPassesTheChecker) {
  REQUIRE_SHARED_DATA(CheckerPath());
  testsupport::TempDir dir;
  Plan p;
  p.tow0 = 302400000 + 3540000;  // 12:59:00, two hourly files
  // One epoch a second from 12:59:00 to 13:00:59 puts 60 epochs into each of the two hours.
  p.epochs = 120;
  const auto bytes = BuildStream(p);
  // Both writers get these same items and the buffer conversion gets the bytes they were cut from,
  // so every file checked below describes one stream.
  const auto items = Items(bytes, RefTime(p));
  {
    GnssRinexObs3xWriterRt w;
    w.Filefmt = dir.str() + "/rt$hh$.rnx";
    w.ConfigCacheEpochNum(50);
    for (const auto& it : items) w.OnRecvGnssDataRec(utils::Any(), *it);
    w.Stop();
  }
  {
    GnssRinexObs3xWriter w;
    w.Filefmt = dir.str() + "/period$hh$.rnx";
    for (const auto& it : items) w.OnRecvGnssDataRec(utils::Any(), *it);
    // The 13 o'clock period has no later epoch to close it, so Stop must complete its file before
    // the text is read.
    w.Stop();
  }
  (void)RtcmBuf2ObsFile(bytes, dir.str() + "/buffer.rnx", RefTime(p));
  for (const char* f : {"rt12.rnx", "rt13.rnx", "period12.rnx", "period13.rnx", "buffer.rnx"}) {
    const std::string path = dir.str() + "/" + f;
    const std::string text = Slurp(path);
    // An hourly file is due 60 epoch lines and buffer.rnx all 120, so 60 is the floor that fits
    // every name in the list.
    EXPECT_GE(Count(text, "\n> "), 60) << f;
    auto r = CheckRinex(path);
    EXPECT_EQ(r.status, 0) << f << "\n" << r.out << text.substr(0, 2000);
  }
}
