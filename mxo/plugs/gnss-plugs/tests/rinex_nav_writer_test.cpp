// The RINEX 3.03 navigation writer: field formatters, the hour repeat rule,
// the system filter, several files at once, ionosphere records by hour,
// taken names, idle files let go, write failures kept for a retry, and a
// file system that fills inside a record.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "gnss/RinexObsHeader.h"
#include "plugs/gnss-plugs/GnssRinexEph3xWriter.h"
#include "rinex_writer_support.h"

using namespace gnssplugs;
using namespace rnxfix;

namespace {

std::shared_ptr<gnss::GnssRtcmData> EphItem(uint8_t sys, int sat, double toe) {
  auto e = std::make_shared<gnss::RtcmEph>();
  e->Sys = sys;
  e->MsgId = sys == gnss::SYS_GAL ? 1046 : 1019;
  e->Satid = uint8_t(sat);
  e->Week = 2445;
  e->Toe = toe;
  e->Toc = toe;
  e->A = 26560000;
  e->E = 0.01;
  e->Time = gnss::Gpst2Time(2445, toe);
  auto it = std::make_shared<gnss::GnssRtcmData>();
  it->MsgId = e->MsgId;
  it->TypeId = 1;
  it->Sys = sys;
  it->Data = e;
  return it;
}

std::shared_ptr<gnss::GnssRtcmData> Iono33(double alpha0, const utils::Time& ref) {
  auto d = std::make_shared<gnss::IgmasIonos>();
  d->Alpha0 = alpha0;
  d->Beta0 = 122880;
  auto it = std::make_shared<gnss::GnssRtcmData>();
  it->MsgId = 33;
  it->TypeId = 3;
  it->Data = d;
  it->RefUtc = ref;
  return it;
}

// 2026-11-18 hh:mm UTC
utils::Time Utc(int hh, int mm) { return utils::Time::FromCivil(2026, 11, 18, hh, mm, 0, 0, utils::Location::UTC()); }

struct Clocked {
  utils::Time clock = Utc(10, 20);
  std::shared_ptr<GnssRinexEph3xWriterRt> w = NewGnssRinexEph3xWriterRt();
  explicit Clocked(const std::string& fmt) {
    w->NowFunc = [this] { return clock; };
    w->Filefmt = fmt;
  }
  void In(const std::shared_ptr<gnss::GnssRtcmData>& it) { w->InputRtcmData(utils::Any(), *it); }
};

}  // namespace

TEST(RinexNavFields, ExponentAndTextFields) {
  struct Case {
    int n;
    double x;
    std::string want;
  };
  for (const Case& c : {Case{4, 0.000000012, "  1.2000E-08"}, Case{4, -987.6543, " -9.8765E+02"},
                        Case{4, 0, "  0.0000E+00"}, Case{12, 1.5, "1.500000000000E+00"}})
    EXPECT_EQ(FPrintRinexEV(c.n, c.x), c.want) << c.x;
  EXPECT_EQ(gnss::FPrintRinexStrV("abc", 5), "  abc");
  EXPECT_EQ(gnss::FPrintRinexStrV("abcdefg", 5), "abcdefg");
}

TEST(RinexNavWriter, RepeatsSystemFilterAndHeader) {
  testsupport::TempDir dir;
  Clocked c(dir.str() + "/nav/b$yyyy$$doy$$hh$.rnx");
  c.w->ConfigWriteCacheSize(0);  // every accepted ephemeris is written at once
  EXPECT_EQ(c.w->writerCleanSize, 0);
  c.w->Sys = gnss::SYS_GPS;
  c.In(Iono33(1.2e-8, Utc(10, 0)));
  const auto g05 = EphItem(gnss::SYS_GPS, 5, 302400);
  c.In(g05);
  c.clock = Utc(10, 50);
  c.In(g05);  // within the hour: dropped
  c.In(EphItem(gnss::SYS_GAL, 7, 302400));  // another system: ignored, not counted
  c.clock = Utc(10, 59);
  c.In(EphItem(gnss::SYS_GPS, 12, 302400));
  EXPECT_EQ(c.w->GetBodyCnt(), 3);
  const std::string f = Slurp(dir.str() + "/nav/b202632210.rnx");
  EXPECT_EQ(Count(f, "G05 "), 1);
  EXPECT_EQ(Count(f, "G12 "), 1);
  EXPECT_EQ(Count(f, "E07 "), 0);
  EXPECT_EQ(f.substr(0, f.find("END OF HEADER")),
            "     3.03           N: GNSS NAV DATA    M: Mixed            RINEX VERSION / TYPE\n"
            "    18                                                      LEAP SECONDS\n"
            "V52.RINEX.Ver 1.02  V52.RINEX           20261118 102000 UTC PGM / RUN BY / DATE\n"
            "GPSA   1.2000E-08  0.0000E+00  0.0000E+00  0.0000E+00 k     IONOSPHERIC CORR\n"
            "GPSB   1.2288E+05  0.0000E+00  0.0000E+00  0.0000E+00 k     IONOSPHERIC CORR\n" +
                std::string(60, ' '));
  EXPECT_EQ(c.w->LastWriteFile(), dir.str() + "/nav/b202632210.rnx");

  // 61 minutes after it was taken the same ephemeris is written again (into
  // the file of its new hour); an ephemeris timed before is a repeat
  c.clock = Utc(11, 21);
  c.In(g05);
  EXPECT_EQ(Count(Slurp(dir.str() + "/nav/b202632211.rnx"), "G05 "), 1);
  auto base = std::make_shared<GnssRinexEph3xWriterBase>();
  base->Filefmt = dir.str() + "/own.rnx";
  auto early = EphItem(gnss::SYS_GPS, 5, 302400);
  base->InputRtcmData(utils::Any(), *early);
  auto earlier = EphItem(gnss::SYS_GPS, 5, 302400);
  std::get<std::shared_ptr<gnss::RtcmEph>>(earlier->Data)->Time = gnss::Gpst2Time(2445, 300000);
  base->InputRtcmData(utils::Any(), *earlier);
  base->Close();
  EXPECT_EQ(Count(Slurp(dir.str() + "/own.rnx"), "G05 "), 1);
}

// The header's leap seconds are those of the file's first record, one GPS
// line (RINEX 3 names no Galileo time system there): a replayed recording
// of 2016 is 17 s, not today's 18 s.
TEST(RinexNavWriter, LeapSecondsOfTheFirstRecord) {
  auto w = NewGnssRinexEph3xWriterRt();
  struct Case {
    utils::Time first;
    const char* line;
  } cases[] = {
      {gnss::Gpst2Time(1891, 259200), "    17"},  // 2016-04-06
      {gnss::Gpst2Time(1930, 86400), "    18"},   // 2017-01-02
      {gnss::Gpst2Time(1400, 0), "    14"},       // 2006-11-05
  };
  for (const Case& c : cases) {
    const std::string h = w->HeaderText(Utc(10, 20), c.first);
    const std::string want = std::string(c.line) + std::string(54, ' ') + "LEAP SECONDS\n";
    EXPECT_NE(h.find(want), std::string::npos) << h;
    EXPECT_EQ(Count(h, "LEAP SECONDS"), 1) << h;
  }
}

// The live writer (the navigation file plug-in's) files records by the
// clock, but its header's leap seconds are those of the first record's own
// date, and "PGM / RUN BY / DATE" is when the header is written: a first
// record taken at 10:00 whose cache goes out at 10:20 says 102000.
TEST(RinexNavWriter, TheLiveWritersHeaderTakesTheRecordsLeapSecondsAndTheWritingTime) {
  struct Case {
    utils::Time own;  // the record's own time (GPS)
    const char* leap;
  } cases[] = {
      {gnss::Gpst2Time(1891, 259200), "    17"},  // 2016-04-06
      {gnss::Gpst2Time(1400, 0), "    14"},       // 2006-11-05
      {gnss::Gpst2Time(2445, 302400), "    18"},   // 2026-11-18
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leap);
    testsupport::TempDir dir;
    Clocked w(dir.str() + "/n.rnx");
    w.clock = Utc(10, 0);
    auto item = EphItem(gnss::SYS_GPS, 5, 302400);
    std::get<std::shared_ptr<gnss::RtcmEph>>(item->Data)->Time = c.own;
    w.In(item);  // below the cache's trigger: held
    w.clock = Utc(10, 20);
    w.w->WriteCache2File();
    const std::string f = Slurp(dir.str() + "/n.rnx");
    EXPECT_EQ(Count(f, "G05 "), 1);
    EXPECT_NE(f.find(std::string(c.leap) + std::string(54, ' ') + "LEAP SECONDS\n"), std::string::npos) << f;
    EXPECT_NE(f.find("V52.RINEX.Ver 1.02  V52.RINEX           20261118 102000 UTC PGM / RUN BY / DATE\n"),
              std::string::npos)
        << f;
  }
}

TEST(RinexNavWriter, IonosphereRecordsByHourLetter) {
  testsupport::TempDir dir;
  Clocked c(dir.str() + "/n.rnx");
  c.In(Iono33(1e-8, Utc(10, 20)));
  c.In(Iono33(2e-8, Utc(14, 5)));
  c.In(Iono33(3e-8, Utc(10, 50)));  // replaces the 10 o'clock lines
  auto gal = std::make_shared<gnss::GnssRtcmData>();
  gal->MsgId = 34;
  gal->TypeId = 3;
  gal->Data = std::make_shared<gnss::IgmasGalileoIonos>(gnss::IgmasGalileoIonos{34, 100.5, 0.25, -0.5});
  gal->RefUtc = Utc(14, 30);
  c.In(gal);
  auto wrong = std::make_shared<gnss::GnssRtcmData>();
  wrong->MsgId = 31;  // a 31 without its record: ignored
  wrong->TypeId = 3;
  c.In(wrong);
  const std::string h = c.w->HeaderText(Utc(10, 0));
  const size_t k = h.find("GPSA   3.0000E-08"), o = h.find("GPSA   2.0000E-08");
  ASSERT_NE(k, std::string::npos) << h;
  ASSERT_NE(o, std::string::npos) << h;
  EXPECT_LT(k, o);
  EXPECT_EQ(h.find("1.0000E-08"), std::string::npos);
  EXPECT_NE(h.find("GAL    1.0050E+02  2.5000E-01 -5.0000E-01             o     IONOSPHERIC CORR\n"), std::string::npos)
      << h;
  EXPECT_EQ(Count(h, "IONOSPHERIC CORR"), 5);
  for (size_t p = 0; (p = h.find("IONOSPHERIC CORR", p)) != std::string::npos; ++p)
    EXPECT_EQ(p - h.rfind('\n', p) - 1, 60u) << "label in column 61";
}

TEST(RinexNavWriter, FilesStayApartTakenNamesIdleFilesAndFailures) {
  testsupport::TempDir dir;
  std::ofstream(dir.str() + "/h10.rnx") << "someone else's";
  Clocked c(dir.str() + "/h$hh$.rnx");
  c.In(EphItem(gnss::SYS_GPS, 5, 302400));
  c.clock = Utc(11, 40);
  c.In(EphItem(gnss::SYS_GPS, 6, 302400));
  int writers = 0;
  c.w->RangeWriterMap([&](GnssRinexEphIOWriter& w) {
    EXPECT_GT(w.GetCacheSize(), 0u) << "below the 1024-byte trigger";
    ++writers;
    return true;
  });
  EXPECT_EQ(writers, 2);
  c.w->WriteCache2File();
  EXPECT_EQ(Slurp(dir.str() + "/h10.rnx"), "someone else's");
  std::string taken;
  c.w->RangeWriterMap([&](GnssRinexEphIOWriter& w) {
    if (w.FileName() == dir.str() + "/h10.rnx") taken = w.GetRealFileName();
    EXPECT_EQ(w.GetCacheSize(), 0u);
    return true;
  });
  EXPECT_NE(taken, dir.str() + "/h10.rnx");
  EXPECT_EQ(Count(Slurp(taken), "G05 "), 1);
  EXPECT_EQ(Count(Slurp(dir.str() + "/h11.rnx"), "G06 "), 1);

  // the 10 o'clock file has not been written for 11 minutes when 11 is: let go
  c.clock = Utc(11, 52);
  c.In(EphItem(gnss::SYS_GPS, 7, 302400));
  EXPECT_EQ(c.w->CheckWriteAndGetLatestFile(), dir.str() + "/h11.rnx");
  c.w->RangeWriterMap([&](GnssRinexEphIOWriter& w) {
    EXPECT_EQ(w.IsOpen(), w.FileName() == dir.str() + "/h11.rnx") << w.FileName();
    return true;
  });
  c.w->Close();
  int left = 0;
  c.w->RangeWriterMap([&](GnssRinexEphIOWriter&) { return ++left, true; });
  EXPECT_EQ(left, 0);
  EXPECT_EQ(Count(Slurp(dir.str() + "/h11.rnx"), "END OF HEADER"), 1);
  EXPECT_EQ(Count(Slurp(dir.str() + "/h11.rnx"), "G07 "), 1);

  // a name that cannot be created: the warning, the cache kept for later
  std::ofstream(dir.str() + "/blocked") << "x";
  Clocked b(dir.str() + "/blocked/n.rnx");
  b.w->ConfigWriteCacheSize(0);
  b.In(EphItem(gnss::SYS_GPS, 5, 302400));
  EXPECT_NE(b.w->LastWriteWarning().find("异常"), std::string::npos);
  std::filesystem::remove(dir.str() + "/blocked");
  b.w->WriteCache2File();
  EXPECT_EQ(Count(Slurp(dir.str() + "/blocked/n.rnx"), "G05 "), 1);
}

// A file system that fills inside a record, then has room again (the
// process's own file-size limit, lowered and raised in a child): the file
// keeps its whole records, the records not in it are written once there is
// room, and those dropped from a cache that outgrew its bound are counted,
// exactly. Each record is in the file once.
TEST(RinexNavWriter, AFileSystemThatFillsKeepsWholeRecordsAndCountsTheLost) {
  struct Row {
    const char* name;
    int whileFull, after;  // records taken while the limit holds, then after it is raised
    bool dropped;          // some were dropped from the cache
  };
  const Row rows[] = {
      {"the records wait in the cache", 8, 3, false},
      {"the cache outgrows its bound", 40, 3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TempDir dir;
    const std::string file = dir.str() + "/n.rnx";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // no assertions here: the child says what it counted by its status
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit old{};
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit low = old;
      low.rlim_cur = 3000;  // the header and a few records, the next cut
      if (::setrlimit(RLIMIT_FSIZE, &low) != 0) ::_exit(200);
      Clocked c(file);
      int n = 0;
      for (; n < row.whileFull; ++n) c.In(EphItem(gnss::SYS_GPS, 1 + n % 32, 302400 + 7200 * (n / 32)));
      if (c.w->LastWriteError().find("File too large") == std::string::npos) ::_exit(201);
      if (::setrlimit(RLIMIT_FSIZE, &old) != 0) ::_exit(202);
      for (int k = 0; k < row.after; ++k, ++n) c.In(EphItem(gnss::SYS_GPS, 1 + n % 32, 302400 + 7200 * (n / 32)));
      c.w->Close();
      ::_exit(int(std::min<int64_t>(c.w->GetLostRecordNum(), 199)));
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    const int lost = WEXITSTATUS(st);
    ASSERT_LT(lost, 200) << "the child failed at step " << lost;
    const std::string text = Slurp(file);
    ASSERT_EQ(Count(text, "END OF HEADER"), 1) << text;
    const std::string body = text.substr(text.find('\n', text.find("END OF HEADER")) + 1);
    std::istringstream in(body);
    std::set<std::string> firsts;
    int lines = 0, records = 0;
    for (std::string l; std::getline(in, l); ++lines) {
      if (lines % 8 != 0) {
        EXPECT_EQ(l.rfind("    ", 0), 0u) << "line " << lines << " of the body: " << l;
        continue;
      }
      ++records;
      EXPECT_TRUE(l.size() > 3 && l[0] == 'G') << "line " << lines << " of the body: " << l;
      EXPECT_TRUE(firsts.insert(l).second) << "written twice: " << l;
    }
    EXPECT_EQ(lines % 8, 0) << "a record cut after " << lines % 8 << " lines";
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(records + lost, row.whileFull + row.after);
    EXPECT_EQ(lost > 0, row.dropped) << lost;
  }
}
