// The streaming RINEX 3.04 observation writer on a synthetic stream: files
// by epoch time, records handed over by count and by name, appending or
// numbered names, the fixed interval, lost records when the disk refuses,
// the re-entry guard and idle files let go.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "plugs/gnss-plugs/GnssRinexObs3xWriterRt.h"
#include "utils/FileUtils.h"
#include "rinex_stream_support.h"
#include "rinex_writer_support.h"

using namespace gnssplugs;
using namespace rnxfix;

namespace {

using ItemPtr = std::shared_ptr<gnss::GnssRtcmData>;

std::vector<ItemPtr> StreamItems(const Plan& p) { return Items(BuildStream(p), RefTime(p)); }

void Feed(GnssRinexObs3xWriterRt& w, const std::vector<ItemPtr>& items,
          const std::function<bool(const gnss::GnssRtcmData&)>& keep = {}) {
  for (const auto& it : items)
    if (!keep || keep(*it)) w.OnRecvGnssDataRec(utils::Any(), *it);
}

// the epoch of an MSM item: seconds since the plan's first epoch
int EpochOf(const gnss::GnssRtcmData& it, const Plan& p) {
  return int(std::lround(utils::SecondSub(RefTime(p), it.RtcmTime)));
}

// an injected clock the test moves on while the writer's passes read it
// on their own threads
class StepClock {
 public:
  utils::Time operator()() const { return utils::Time::UnixNano(ns_.load()); }
  void Add(utils::Duration d) { ns_ += d.ns; }

 private:
  std::atomic<int64_t> ns_{utils::Time::Unix(1800000000).UnixNanos()};
};

}  // namespace

TEST(RinexObsWriterRt, FilesByEpochTimeWithStationHeader) {
  testsupport::TempDir dir;
  Plan p;
  p.tow0 = 302400000 + 3480000;  // 12:58:00: the hour changes after 120 epochs
  p.epochs = 400;
  GnssRinexObs3xWriterRt w;
  w.Filefmt = dir.str() + "/obs/S$hh$.$yy$o";
  w.Observer = "OBS";
  w.Agency = "AGENCY";
  const int64_t before = utils::Time::Now().UnixSec();
  Feed(w, StreamItems(p));
  EXPECT_EQ(w.GetRecvEpochNum(), 400);
  w.Stop();
  const int64_t after = utils::Time::Now().UnixSec();
  const std::string f12 = Slurp(dir.str() + "/obs/S12.26o"), f13 = Slurp(dir.str() + "/obs/S13.26o");
  EXPECT_EQ(Count(f12, "\n> "), 120);
  EXPECT_EQ(Count(f13, "\n> "), 280);
  for (const std::string* f : {&f12, &f13}) EXPECT_EQ(Count(*f, "END OF HEADER"), 1);
  EXPECT_NE(f12.find("> 2026 11 18 12 59 59.0000000  0 04\n"), std::string::npos);
  EXPECT_NE(f13.find("> 2026 11 18 13 00 00.0000000  0 04\n"), std::string::npos);
  EXPECT_EQ(HeaderLine(f13, "TIME OF FIRST OBS").substr(0, 60),
            "  2026    11    18    13    00   00.0000000     GPS         ");
  // dated when it was written, as RINEX asks, not by the data (2026-11-18)
  const std::string pgm = HeaderLine(f12, "PGM / RUN BY / DATE");
  EXPECT_EQ(pgm.substr(0, 40), "V52.RINEX.Ver 1.02  V52.RINEX           ");
  ASSERT_GE(pgm.size(), 60u);
  EXPECT_EQ(pgm.substr(55, 5), " UTC ");
  const int64_t created = utils::Time::FromCivil(std::stoi(pgm.substr(40, 4)), std::stoi(pgm.substr(44, 2)),
                                                 std::stoi(pgm.substr(46, 2)), std::stoi(pgm.substr(49, 2)),
                                                 std::stoi(pgm.substr(51, 2)), std::stoi(pgm.substr(53, 2)), 0,
                                                 utils::Location::UTC())
                              .UnixSec();
  EXPECT_GE(created, before) << pgm;
  EXPECT_LE(created, after) << pgm;
  // the stream's 1005 and 1033 fill what the configuration leaves empty
  EXPECT_EQ(HeaderLine(f12, "MARKER NAME").substr(0, 4), "2401");
  EXPECT_EQ(HeaderLine(f12, "OBSERVER / AGENCY").substr(0, 26), "OBS                 AGENCY");
  EXPECT_EQ(HeaderLine(f12, "REC # / TYPE / VERS").substr(0, 44), "R999                RCV-TYPE-X          5.01");
  EXPECT_EQ(HeaderLine(f12, "ANT # / TYPE").substr(0, 40), "A123                TRM59800.00     NONE");
  EXPECT_EQ(HeaderLine(f12, "APPROX POSITION XYZ").substr(0, 42), " -2267749.3301  5009154.5553  3221290.6702");
  EXPECT_EQ(HeaderLine(f12, "SYS / # / OBS TYPES").substr(0, 6), "C    8");
  for (const char* label : {"SYS / PHASE SHIFT", "GLONASS SLOT / FRQ #", "GLONASS COD/PHS/BIS"})
    EXPECT_FALSE(HeaderLine(f12, label).empty()) << label;
  EXPECT_EQ(HeaderLine(f12, "TIME OF LAST OBS"), "");
  EXPECT_EQ(w.GetLastWriteWarning(), "");
  EXPECT_GT(w.GetWriteFileSize(), int64_t(f12.size()));
  EXPECT_EQ(w.OpenFileCount(), 0) << "Stop lets the files go";
}

TEST(RinexObsWriterRt, RecordsHandedOverByCountAndWaitingLimit) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 7;
  const auto items = StreamItems(p);
  {
    // a record that reaches its count goes to the write pass at once
    GnssRinexObs3xWriterRt w;
    w.Filefmt = dir.str() + "/count.rnx";
    w.ConfigCacheEpochNum(3);
    EXPECT_EQ(w.WriteDelaySecs(), -1);
    EXPECT_EQ(w.GetStatusString(), "epoch-cache-block-num:0, recv-epoch-n:0 ");
    Feed(w, items, [&](const gnss::GnssRtcmData& it) { return it.TypeId != 2 || EpochOf(it, p) < 3; });
    EXPECT_TRUE(WaitFor([&] { return Count(Slurp(dir.str() + "/count.rnx"), "\n> ") == 3; }));
    // the pass takes the record off and notes its end after the write
    EXPECT_TRUE(WaitFor([&] { return w.GetLastWriteStep().find("993, flag:[0]") != std::string::npos; }));
    EXPECT_EQ(w.GetStatusString(), "epoch-cache-block-num:0, recv-epoch-n:3 ");
    EXPECT_NE(w.GetLastWriteInfo().find("size:"), std::string::npos);
    EXPECT_NE(w.GetLastWriteStep().find("993, flag:[0]"), std::string::npos);
    w.Stop();
  }
  {
    // the folder cannot be made: records wait, at most 5, the oldest lost;
    // once the disk takes them again the waiting ones are written
    std::ofstream(dir.str() + "/blocked") << "x";
    GnssRinexObs3xWriterRt w;
    w.Filefmt = dir.str() + "/blocked/f.rnx";
    w.ConfigCacheEpochNum(1);
    Feed(w, items);
    EXPECT_EQ(w.GetDroppedRecNum(), 2);
    // the epochs of the records pushed out, by file, exactly
    EXPECT_EQ(w.GetLostEpochNum(), 2);
    EXPECT_NE(w.LostText().find("2 epochs not written (2 dropped from a full queue, 0 left unwritten at the end): \"" +
                                dir.str() + "/blocked/f.rnx\" 2"),
              std::string::npos)
        << w.LostText();
    EXPECT_TRUE(WaitFor([&] { return !w.GetLastWriteWarning().empty(); }));
    EXPECT_NE(w.GetLastWriteWarning().find("创建文件[" + dir.str() + "/blocked/f.rnx]异常"), std::string::npos)
        << w.GetLastWriteWarning();
    EXPECT_EQ(w.GetStatusString(), "epoch-cache-block-num:5, recv-epoch-n:7 ");
    // a pass that took a record before it was dropped must have failed and
    // ended before the disk takes records again: no pass for a while
    auto idle = [&] { return w.GetLastWriteStep().find("993, flag:[0]") != std::string::npos; };
    EXPECT_TRUE(WaitFor([&] {
      if (!idle()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return idle();
    }));
    std::filesystem::remove(dir.str() + "/blocked");
    w.Stop();
    const std::string f = Slurp(dir.str() + "/blocked/f.rnx");
    EXPECT_EQ(Count(f, "\n> "), 5);
    // two of the three oldest are lost: which two depends on whether a failing
    // pass held the front record when the queue overflowed (it is kept)
    int oldKept = 0;
    for (int s = 0; s < 3; ++s) oldKept += f.find("12 00 0" + std::to_string(s) + ".0000000") != std::string::npos;
    EXPECT_EQ(oldKept, 1) << f;
    for (int s = 3; s < 7; ++s)
      EXPECT_NE(f.find("> 2026 11 18 12 00 0" + std::to_string(s) + ".0000000"), std::string::npos) << s;
    // the header dates the first epoch the file holds
    const size_t first = f.find("\n> ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(HeaderLine(f, "TIME OF FIRST OBS").substr(0, 43),
              "  2026    11    18    12    00   " + f.substr(first + 20, 10));
  }
}

TEST(RinexObsWriterRt, AppendOrNumberedNameAndFixInterval) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 6;
  const auto items = StreamItems(p);
  struct Case {
    uint8_t append;
    std::string file;  // where the second run's epochs go
    int headers, epochs;
  };
  for (const Case& c : {Case{1, "a.rnx", 1, 12}, Case{0, "a.1.rnx", 1, 6}}) {
    const std::string base = dir.str() + "/" + std::to_string(c.append);
    for (int run = 0; run < 2; ++run) {
      GnssRinexObs3xWriterRt w;
      w.Filefmt = base + "/a.rnx";
      w.AppendIfFileExist = c.append;
      Feed(w, items);
      w.Stop();
      if (run == 1) EXPECT_EQ(w.RealFileName(w.Filefmt), base + "/" + c.file);
    }
    const std::string f = Slurp(base + "/" + c.file);
    EXPECT_EQ(Count(f, "END OF HEADER"), c.headers) << c.file;
    EXPECT_EQ(Count(f, "\n> "), c.epochs) << c.file;
  }
  // whole multiples of 2 s since 1970 only
  GnssRinexObs3xWriterRt w;
  w.Filefmt = dir.str() + "/fix.rnx";
  w.FixInterval = 2;
  Feed(w, items);
  w.Stop();
  const std::string f = Slurp(dir.str() + "/fix.rnx");
  EXPECT_EQ(Count(f, "\n> "), 3);
  EXPECT_EQ(f.find("12 00 01.0000000"), std::string::npos);
  EXPECT_NE(f.find("12 00 04.0000000"), std::string::npos);
}

TEST(RinexObsWriterRt, SystemsFirstSeenAfterTheHeaderJoinItOrAreCounted) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 62;
  // GPS only for the 60 epochs that fix the types, then Galileo only
  auto keep = [&](const gnss::GnssRtcmData& it) {
    if (it.TypeId != 2) return true;
    return EpochOf(it, p) < 60 ? it.Sys == gnss::SYS_GPS : it.Sys == gnss::SYS_GAL;
  };
  {
    // the header kept room: Galileo's types join it in their place
    GnssRinexObs3xWriterRt w;
    w.Filefmt = dir.str() + "/room.rnx";
    w.ConfigCacheEpochNum(60);
    Feed(w, StreamItems(p), keep);
    w.Stop();
    const std::string f = Slurp(dir.str() + "/room.rnx");
    EXPECT_EQ(Count(f, "\n> "), 62);
    EXPECT_NE(f.find("\nE07 "), std::string::npos);
    EXPECT_NE(f.find("\nE    "), std::string::npos) << f.substr(0, 3000);
    EXPECT_NE(f.find("E                                                           SYS / PHASE SHIFT"), std::string::npos);
    EXPECT_EQ(w.UnlistedText(), "");
  }
  {
    // no room kept: the epoch keeps its line, its cells are counted by signal
    GnssRinexObs3xWriterRt w;
    w.Filefmt = dir.str() + "/t.rnx";
    w.TypeLines = 0;
    w.ConfigCacheEpochNum(60);
    Feed(w, StreamItems(p), keep);
    w.Stop();
    const std::string f = Slurp(dir.str() + "/t.rnx");
    EXPECT_EQ(Count(f, "\n> "), 62);
    EXPECT_NE(f.find("> 2026 11 18 12 01 01.0000000  0 00\n"), std::string::npos);
    EXPECT_EQ(Count(f, "\nE07"), 0);
    EXPECT_NE(w.GetLastWriteWarning().find("未生成RINEX数据"), std::string::npos);
    EXPECT_NE(w.UnlistedText().find("cells left out, their signal finding no room in the file's types: E"),
              std::string::npos)
        << w.UnlistedText();
  }
}

// A name another output of the run holds loses its own epochs, counted by
// file, and holds up no record of another name behind it. Five records in
// all, so that no timing of the passes pushes one out of the queue.
TEST(RinexObsWriterRt, ANameAnotherOutputHoldsLosesItsEpochsAlone) {
  testsupport::TempDir dir;
  Plan p;
  p.tow0 = 302400000 + 3480000;  // 12:58:00: 120 epochs in hour 12, then 280 in hour 13
  p.epochs = 400;
  const std::string held = dir.str() + "/S12.26o", free = dir.str() + "/S13.26o";
  const int other = 0;
  ASSERT_EQ(utils::ClaimOutputFile(&other, "plug-in \"other\"", held), "");
  GnssRinexObs3xWriterRt w;
  w.Filefmt = dir.str() + "/S$hh$.$yy$o";
  w.ConfigCacheEpochNum(100);
  Feed(w, StreamItems(p));
  // the records handed over before the end: the refused ones hold up none of them
  EXPECT_TRUE(WaitFor([&] { return Count(Slurp(free), "\n> ") == 200; })) << w.LostText();
  w.Stop();
  utils::ReleaseOutputFiles(&other);
  EXPECT_FALSE(std::filesystem::exists(held));
  EXPECT_EQ(Count(Slurp(free), "\n> "), 280);
  EXPECT_EQ(w.EpochsInFiles(), 280);
  EXPECT_EQ(w.GetLostEpochNum(), 120);
  EXPECT_EQ(w.GetDroppedRecNum(), 0);
  const std::string lost = w.LostText();
  EXPECT_EQ(lost.rfind("120 epochs not written (0 dropped from a full queue, 0 left unwritten at the end, 120 for "
                       "names refused): \"" + held + "\" 120; last failure: ", 0),
            0u)
      << lost;
  EXPECT_NE(lost.find("plug-in \"other\""), std::string::npos) << lost;
}

TEST(RinexObsWriterRt, DeliveriesEndOfInputAndReEntry) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 3;
  const auto items = StreamItems(p);
  GnssRinexObs3xWriterRt w;
  w.Filefmt = dir.str() + "/d.rnx";
  w.MountPoint = "MP1";
  int depth = 0;
  bool innerResult = true;
  // a delivery made while one is handled is refused and its data dropped
  w.DebuginfoFunc = [&] {
    if (depth++ == 0) {
      bool stop = false;
      innerResult = w.OnRecvGnssRecCallBack(utils::Any(), "", utils::Any(), utils::Any(items[0]), utils::Any(), stop);
    }
    return std::string("probe");
  };
  bool stop = false;
  for (const auto& it : items)
    EXPECT_TRUE(w.OnRecvGnssRecCallBack(utils::Any(), "t", utils::Any(), utils::Any(it), utils::Any(), stop));
  EXPECT_FALSE(innerResult);
  EXPECT_TRUE(w.OnRecvGnssRecCallBack(utils::Any(), "t", utils::Any(), utils::Any("other data"), utils::Any(), stop));
  // no data: the end of the input writes everything
  EXPECT_TRUE(w.OnRecvGnssRecCallBack(utils::Any(), "t", utils::Any(), utils::Any(), utils::Any(), stop));
  EXPECT_TRUE(WaitFor([&] { return Count(Slurp(dir.str() + "/d.rnx"), "\n> ") == 3; }));
  w.Stop();
  EXPECT_EQ(w.GetRecvEpochNum(), 3);
}

TEST(RinexObsWriterRt, IdleFilesAreClosedAndReopenedForAppending) {
  testsupport::TempDir dir;
  Plan p;
  p.tow0 = 302400000 + 3590000;  // 12:59:50
  p.epochs = 20;
  const auto items = StreamItems(p);
  StepClock clock;
  GnssRinexObs3xWriterRt w;
  w.NowFunc = [&] { return clock(); };
  w.Filefmt = dir.str() + "/h$hh$.rnx";
  w.ConfigCacheEpochNum(5);
  Feed(w, items, [&](const gnss::GnssRtcmData& it) { return it.TypeId != 2 || EpochOf(it, p) < 10; });
  EXPECT_TRUE(WaitFor([&] { return Count(Slurp(dir.str() + "/h12.rnx"), "\n> ") == 10; }));
  EXPECT_EQ(w.OpenFileCount(), 1);
  clock.Add(utils::kMinute * 11);
  Feed(w, items, [&](const gnss::GnssRtcmData& it) { return it.TypeId == 2 && EpochOf(it, p) >= 10; });
  EXPECT_TRUE(WaitFor([&] { return Count(Slurp(dir.str() + "/h13.rnx"), "\n> ") == 10; }));
  EXPECT_TRUE(WaitFor([&] { return w.OpenFileCount() == 1; })) << "the idle hour-12 file is let go";
  w.Stop();
  EXPECT_EQ(w.OpenFileCount(), 0);
  EXPECT_EQ(Count(Slurp(dir.str() + "/h12.rnx"), "END OF HEADER"), 1);
}

// Held epochs go to the file once the write interval has passed, also when no
// further epoch comes; while a record waits for a disk that refuses, the
// interval hands no more over, so nothing is pushed out of the waiting list.
TEST(RinexObsWriterRt, RecordsHandedOverByTheWriteInterval) {
  testsupport::TempDir dir;
  Plan p;
  p.epochs = 8;
  const auto items = StreamItems(p);
  auto epochs = [&](int from, int to) {
    return [&p, from, to](const gnss::GnssRtcmData& it) {
      return it.TypeId != 2 || (EpochOf(it, p) >= from && EpochOf(it, p) < to);
    };
  };
  StepClock clock;
  {
    GnssRinexObs3xWriterRt w;
    w.NowFunc = [&] { return clock(); };
    w.Filefmt = dir.str() + "/pause.rnx";
    w.WriteInterval = utils::kSecond * 10;
    Feed(w, items, epochs(0, 3));
    clock.Add(utils::kSecond * 9);
    w.FlushIfDue();
    EXPECT_EQ(w.GetStatusString(), "epoch-cache-block-num:0, recv-epoch-n:3 ") << "not yet due";
    clock.Add(utils::kSecond * 1);
    w.FlushIfDue();
    // the pass is over once its record has left the list, after the file has
    // the epochs: a flush while a record waits hands nothing over
    EXPECT_TRUE(WaitFor([&] {
      return Count(Slurp(dir.str() + "/pause.rnx"), "\n> ") == 3 &&
             w.GetStatusString().rfind("epoch-cache-block-num:0,", 0) == 0;
    }));
    // the next interval counts from that pass
    Feed(w, items, epochs(3, 5));
    clock.Add(utils::kSecond * 9);
    w.FlushIfDue();
    EXPECT_EQ(Count(Slurp(dir.str() + "/pause.rnx"), "\n> "), 3);
    clock.Add(utils::kSecond * 2);
    w.FlushIfDue();
    EXPECT_TRUE(WaitFor([&] { return Count(Slurp(dir.str() + "/pause.rnx"), "\n> ") == 5; }));
    w.Stop();
  }
  {
    std::ofstream(dir.str() + "/blocked") << "x";
    GnssRinexObs3xWriterRt w;
    w.NowFunc = [&] { return clock(); };
    w.Filefmt = dir.str() + "/blocked/f.rnx";
    w.WriteInterval = utils::kSecond * 10;
    for (int e = 0; e < 8; ++e) {
      Feed(w, items, [&](const gnss::GnssRtcmData& it) { return it.TypeId == 2 && EpochOf(it, p) == e; });
      clock.Add(utils::kSecond * 11);
      w.FlushIfDue();
    }
    EXPECT_TRUE(WaitFor([&] { return !w.GetLastWriteWarning().empty(); }));
    EXPECT_EQ(w.GetStatusString(), "epoch-cache-block-num:1, recv-epoch-n:8 ");
    EXPECT_EQ(w.GetDroppedRecNum(), 0);
    std::filesystem::remove(dir.str() + "/blocked");
    w.Stop();
    EXPECT_EQ(Count(Slurp(dir.str() + "/blocked/f.rnx"), "\n> "), 8);
  }
}

// Passes on the caller's thread write an epoch's lines as it comes once its
// file's types are fixed; background passes hold the messages for their
// record. Both give the same files: across an hour's two files, a signal
// that joins after the types are fixed, an output interval, and a system
// first seen after them.
TEST(RinexObsWriterRt, PassesOnTheCallersThreadWriteWhatBackgroundPassesWrite) {
  testsupport::TempDir dir;
  Plan p;
  p.tow0 = 302400000 + 3540000 - 20000;  // 12:58:40: the hour changes after 80 epochs
  p.epochs = 150;
  p.extraSigFrom = 30;
  const auto items = StreamItems(p);
  struct Case {
    const char* what;
    int64_t interval;
    // GPS only while the first file's types are fixed, Galileo only later
    bool galileoLater;
  };
  for (const Case& c : {Case{"every epoch", 0, false}, Case{"every 3 s", 3, false}, Case{"untyped later", 0, true}}) {
    std::vector<std::string> files[2];
    for (int sync = 0; sync < 2; ++sync) {
      const std::string base = dir.str() + "/" + std::to_string(sync) + c.what;
      GnssRinexObs3xWriterRt w;
      w.Filefmt = base + "/S$hh$.rnx";
      w.SyncWrite = sync == 1;
      // the files compare whole: their headers dated by the data, not the clock
      w.CreatedAtWriting = false;
      w.FixInterval = c.interval;
      w.ConfigCacheEpochNum(7);
      for (const auto& it : items) {
        if (c.galileoLater && it->TypeId == 2 &&
            (EpochOf(*it, p) < 20 ? it->Sys != gnss::SYS_GPS : it->Sys != gnss::SYS_GAL))
          continue;
        w.OnRecvGnssDataRec(utils::Any(), *it);
        // one background record at a time: none is dropped for waiting
        ASSERT_TRUE(WaitFor([&] { return w.GetStatusString().rfind("epoch-cache-block-num:0", 0) == 0; }));
      }
      w.Stop();
      for (const char* f : {"/S12.rnx", "/S13.rnx"}) files[sync].push_back(Slurp(base + f));
      // Galileo, first seen after the types were fixed, joins them
      EXPECT_EQ(w.GetLastWriteWarning(), "") << c.what;
      EXPECT_EQ(w.UnlistedText(), "") << c.what;
    }
    if (c.galileoLater) EXPECT_GT(Count(files[1][0], "\nE0"), 0);
    EXPECT_EQ(Count(files[1][0], "\n> ") + Count(files[1][1], "\n> "), c.interval ? 50 : 150) << c.what;
    EXPECT_EQ(files[1], files[0]) << c.what;
  }
}
