// What the conversions date by the stream itself: ephemerides sent at a GPS
// week's turn, whose toc and toe lie in the week before or after the one
// they carry, land within half a week of the epoch they came with in every
// navigation output (gnsvert's RINEX 2.11 files, the RINEX 3 navigation file
// plug-in, the engine's decoder) and date the observations; a 1013 whose
// leap seconds the table does not have splits no epoch; a 1013 dated after
// the clock's next day dates nothing. Streams are made by the engine's own
// encoder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/GnssTime.h"
#include "conversion_run.h"
#include "engine_rtcm_fixture.h"
#include "live_clock.h"
#include "rtcm_capture_cut.h"
#include "sanitizers.h"
#include "test_services.h"

extern char** environ;

namespace {

using convrun::Tool;
using felmar::gpst2time;
using felmar::gtime_t;
const Tool kAll[] = {Tool::Qrv2dir, Tool::Gnsvert3, Tool::Gnsvert2};

struct Sat {
  int sys, prn;
  double r0, rate;  // m, m/s
};

constexpr double kCl = 299792458.0;

// One epoch of MSM7 of the satellites at t, one message a system, the
// multiple-message bit on all but the last.
void AddEpoch(rtcm_t* r, gtime_t t, const std::vector<Sat>& sats, double dt, std::vector<uint8_t>& out) {
  r->time = t;
  r->obs.n = int(sats.size());
  for (size_t i = 0; i < sats.size(); ++i) {
    obsd_t& d = r->obs.data[i];
    d = obsd_t{};
    d.time = t;
    d.sat = static_cast<uint8_t>(satno(sats[i].sys, sats[i].prn));
    const double range = sats[i].r0 + sats[i].rate * dt;
    d.code[0] = obs2code("1C");
    d.range[0] = range;
    d.snr[0] = 44000;
    if (sats[i].sys == SYS_GPS) {
      d.phase[0] = range / (kCl / 1575.42e6);
      d.doppler[0] = float(-sats[i].rate / (kCl / 1575.42e6));
    }
  }
  std::vector<int> types;
  for (const auto& [sys, type] : {std::pair{SYS_GPS, 1077}, {SYS_GLO, 1087}, {SYS_GAL, 1097}})
    if (type == 1077 || std::any_of(sats.begin(), sats.end(), [want = sys](const Sat& s) { return s.sys == want; }))
      types.push_back(type);
  for (size_t k = 0; k < types.size(); ++k)
    if (gen_rtcm3(r, types[k], 0, k + 1 < types.size() ? 1 : 0))
      out.insert(out.end(), r->frame_buf, r->frame_buf + r->frame_bytes);
}

// a 1013 without a message list: modified Julian day, UTC seconds of day, leap seconds
std::vector<uint8_t> SystemParameters(int mjd, int sod, int leap) {
  std::vector<uint8_t> f(3 + 9 + 3, 0);
  f[0] = 0xD3;
  f[2] = 9;
  setbitu(f.data(), 24, 12, 1013);
  setbitu(f.data(), 48, 16, uint32_t(mjd));
  setbitu(f.data(), 64, 17, uint32_t(sod));
  setbitu(f.data(), 86, 8, uint32_t(leap));
  const uint32_t crc = rtk_crc24q(f.data(), 12);
  setbitu(f.data(), 96, 24, crc);
  return f;
}

std::string Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& b) {
  const std::string p = dir + "/" + name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return p;
}

// ---------------------------------------------------------------- the week's turn

// GPS week 2010 began 2018-07-15 00:00:00 GPS. Epochs of G05 and G12 every
// 10 s from 23:51:30 GPS on Saturday to 00:01:50 on Sunday; G05's 1019 comes
// after the epoch of time of week 604,300 with the week it was sent in
// (2009) and toc and toe at the new week's start; E11's 1046 after the epoch
// of time of week 100 of week 2010 with that week and toc and toe at
// 604,200 of week 2009 (23:50:00 on Saturday); R09's 1020 (tb 03:15 Moscow
// time, 00:15 UTC) after the last epoch.
constexpr int kTurnEpochs = 63;
const gtime_t kTurnFirst = gpst2time(2009, 604290);

std::vector<uint8_t> TurnStream() {
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<uint8_t> out;
  r->station_id = 2401;
  r->sta.pos[0] = -4467074.3577;
  r->sta.pos[1] = 2683011.9038;
  r->sta.pos[2] = -3667008.2845;
  if (gen_rtcm3(r.get(), 1005, 0, 0)) out.insert(out.end(), r->frame_buf, r->frame_buf + r->frame_bytes);
  const std::vector<Sat> sats = {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GPS, 12, 23500000.0, -145.25}};
  for (int k = 0; k < kTurnEpochs; ++k) {
    const gtime_t t = felmar::timeadd(kTurnFirst, 10.0 * k);
    AddEpoch(r.get(), t, sats, 10.0 * k, out);
    if (k == 1) engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, 2009, gpst2time(2010, 0), out);
    if (k == 61) engfix::AppendEph(r.get(), SYS_GAL, 11, 1046, 2010, gpst2time(2009, 604200), out);
  }
  const int sat = satno(SYS_GLO, 9);
  geph_t& g = r->nav.geph[8];
  g = geph_t{};
  g.sat = sat;
  g.channel = -2;
  g.tof = gpst2time(2010, 18);        // tk 03:00:00 Moscow time
  g.toe = gpst2time(2010, 900 + 18);  // tb 03:15 Moscow time
  g.pos[0] = 1.2e7;
  g.taun = 1e-5;
  r->eph_sat = sat;
  if (gen_rtcm3(r.get(), 1020, 0, 0) == 1) out.insert(out.end(), r->frame_buf, r->frame_buf + r->frame_bytes);
  free_rtcm(r.get());
  return out;
}

// the first line of each record of a navigation text: the lines that begin
// with a satellite (RINEX 3) or its number (RINEX 2)
std::vector<std::string> RecordEpochs(const std::string& text, bool rinex2) {
  std::vector<std::string> out;
  std::istringstream in(text);
  bool body = false;
  for (std::string l; std::getline(in, l);) {
    if (!body) {
      body = l.find("END OF HEADER") != std::string::npos;
      continue;
    }
    // continuation lines begin with blanks: three in RINEX 2, four in RINEX 3
    if (rinex2 && l.size() > 22 && l.compare(0, 3, "   ") != 0) out.push_back(l.substr(0, 22));
    if (!rinex2 && l.size() > 23 && l[0] != ' ') out.push_back(l.substr(0, 23));
  }
  return out;
}

// Runs qrv-2dir on an item file until the file at path is done, then ends
// it with SIGTERM; the text of the file.
std::string RunService(const std::string& items, const std::string& path, size_t records) {
  const std::string cfg = "-config-file=" + items;
  const char* argv[] = {QRV2DIR_BIN, cfg.c_str(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, QRV2DIR_BIN, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(10));
  while (std::chrono::steady_clock::now() < end && RecordEpochs(convrun::Slurp(path), false).size() < records)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGTERM);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return convrun::Slurp(path);
}

std::string Civil(gtime_t t) {
  double ep[6];
  felmar::time2epoch(t, ep);
  char b[40];
  std::snprintf(b, sizeof b, "%04.0f-%02.0f-%02.0f %02.0f:%02.0f:%02.0f", ep[0], ep[1], ep[2], ep[3], ep[4], ep[5]);
  return b;
}

// The navigation records of every writer carry the epoch of their toc (GPS
// time; GLONASS: UTC), and the observations the recording's own week.
TEST(ConversionDates, EphemeridesAtTheWeeksTurn) {
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "turn.rtcm3", TurnStream());

  {
    SCOPED_TRACE("gnsvert -ver=2.11 -eph-gps -eph-glo");
    testsupport::TempDir out;
    const auto c = convrun::Convert(Tool::Gnsvert2, src, out.str(), "-eph-gps=nav.n -eph-glo=nav.g");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    EXPECT_EQ(RecordEpochs(convrun::Slurp(out.str() + "/nav.n"), true),
              std::vector<std::string>{" 5 18  7 15  0  0  0.0"});
    EXPECT_EQ(RecordEpochs(convrun::Slurp(out.str() + "/nav.g"), true),
              std::vector<std::string>{" 9 18  7 15  0 15  0.0"});
  }
  {
    SCOPED_TRACE("the RINEX 3 navigation file plug-in fed by sys.raw.file.reader");
    const std::string nav = dir.str() + "/brdc.rnx";
    std::ofstream(dir.str() + "/items.json")
        << R"([{"id":"nav","type":"gnss.rtcm.rinex.v3.eph.file","conf":{"filefmt":")" << nav << R"("}},)"
        << R"({"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" << src << R"(","output":"nav"}}])";
    const std::vector<std::string> want = {"G05 2018 07 15 00 00 00", "E11 2018 07 14 23 50 00",
                                           "R09 2018 07 15 00 15 00"};
    EXPECT_EQ(RecordEpochs(RunService(dir.str() + "/items.json", nav, want.size()), false), want);
  }
  {
    SCOPED_TRACE("the engine's decoder, started at the recording's time");
    auto r = std::make_unique<rtcm_t>();
    init_rtcm(r.get());
    r->time = felmar::timeadd(kTurnFirst, -1);
    const std::vector<uint8_t> bytes = TurnStream();
    std::vector<std::string> got;
    for (uint8_t b : bytes) {
      if (input_rtcm3(r.get(), b) != 2) continue;
      int prn = 0;
      const int sys = satsys(r->eph_sat, &prn);
      if (sys == SYS_GLO) {
        got.push_back("R toe " + Civil(r->nav.geph[prn - 1].toe));
      } else {
        const eph_t& e = r->nav.eph[r->eph_sat - 1 + (r->eph_fnav ? MAXSAT_CODEC : 0)];
        got.push_back(std::string(sys == SYS_GAL ? "E" : "G") + " toc " + Civil(e.toc) + " toe " + Civil(e.toe) +
                      " week " + std::to_string(e.week));
      }
    }
    free_rtcm(r.get());
    EXPECT_EQ(got, (std::vector<std::string>{"G toc 2018-07-15 00:00:00 toe 2018-07-15 00:00:00 week 2010",
                                             "E toc 2018-07-14 23:50:00 toe 2018-07-14 23:50:00 week 2009",
                                             "R toe 2018-07-15 00:15:18"}));
  }
  // the first ephemeris to date the recording is Galileo's, sent in week 2010
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), "");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    const std::string text = convrun::Slurp(c.files[0]);
    if (t == Tool::Gnsvert2) {
      EXPECT_NE(text.find("\n 18  7 14 23 51 30.0000000  0"), std::string::npos) << text.substr(0, 2000);
      EXPECT_NE(text.find("\n 18  7 15  0  1 50.0000000  0"), std::string::npos);
    } else {
      const auto epochs = convrun::EpochLines(text);
      ASSERT_EQ(epochs.size(), size_t(kTurnEpochs));
      EXPECT_EQ(epochs.front().substr(0, 29), "> 2018 07 14 23 51 30.0000000");
      EXPECT_EQ(epochs.back().substr(0, 29), "> 2018 07 15 00 01 50.0000000");
    }
  }
}

// ---------------------------------------------------------------- 1013

// The epoch lines of a RINEX 3 or 2.11 observation text, as "YYYY MM DD hh mm ss.sss".
std::vector<std::string> Stamps(const std::string& text) {
  static const std::regex k3(R"(^> (\d{4} \d\d \d\d \d\d \d\d [ \d]\d\.\d{3}))"),
      k2(R"(^ (\d\d) ([ \d]\d) ([ \d]\d) ([ \d]\d) ([ \d]\d) ([ \d]\d\.\d{3})\d{4}  \d)");
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    std::string s;
    if (std::regex_search(l, m, k3)) {
      s = m[1].str();
    } else if (std::regex_search(l, m, k2)) {
      char b[40];
      std::snprintf(b, sizeof b, "20%s %02d %02d %02d %02d %s", m[1].str().c_str(), std::stoi(m[2]), std::stoi(m[3]),
                    std::stoi(m[4]), std::stoi(m[5]), m[6].str().c_str());
      s = b;
    } else {
      continue;
    }
    if (s[17] == ' ') s[17] = '0';
    out.push_back(s);
  }
  return out;
}

// Converts src with tool t; the run and the epoch stamps of its one file.
std::vector<std::string> ConvertStamps(Tool t, const std::string& src, testsupport::RunResult& run) {
  testsupport::TempDir out;
  const auto c = convrun::Convert(t, src, out.str(), "");
  run = c.run;
  EXPECT_EQ(c.run.status, 0) << c.run.out;
  EXPECT_EQ(c.files.size(), 1u) << c.run.out;
  return c.files.size() == 1 ? Stamps(convrun::Slurp(c.files[0])) : std::vector<std::string>{};
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// GPS and GLONASS epochs of 2018-07-12 from 12:00:00 GPS, 1 s apart, with a
// 1013 every five epochs whose leap seconds are 17 where the table has 18:
// the table's value places the GLONASS messages, every epoch is one record
// in time order, and each run names the 1013 once.
TEST(ConversionDates, A1013WhoseLeapSecondsDisagreeSplitsNoEpoch) {
  constexpr int kEpochs = 20;
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  r->nav.glo_fcn[8] = -2 + 8;
  r->nav.glo_fcn[16] = 4 + 8;
  const std::vector<Sat> sats = {{SYS_GPS, 5, 21000000.0, 312.5},
                                 {SYS_GPS, 12, 23500000.0, -145.25},
                                 {SYS_GLO, 9, 20000000.0, 100.0},
                                 {SYS_GLO, 17, 22000000.0, -50.0}};
  std::vector<uint8_t> bytes;
  const gtime_t first = gpst2time(2009, 4 * 86400 + 43200);
  for (int k = 0; k < kEpochs; ++k) {
    if (k % 5 == 0) {
      const auto p = SystemParameters(58311, 43200 - 18 + k, 17);
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    AddEpoch(r.get(), felmar::timeadd(first, k), sats, k, bytes);
  }
  free_rtcm(r.get());
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "leap.rtcm3", bytes);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::RunResult run;
    const auto stamps = ConvertStamps(t, src, run);
    EXPECT_EQ(stamps.size(), size_t(kEpochs)) << run.out;
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_LT(stamps[i - 1], stamps[i]) << "one record an epoch, in time order";
    ASSERT_FALSE(stamps.empty());
    EXPECT_EQ(stamps.front(), "2018 07 12 12 00 00.000");
    EXPECT_EQ(Count(run.out, "says GPS-UTC is 17 s where the leap-second table has 18 s on 2018-07-12"), 1) << run.out;
  }
}

// A 1013 dated five days after the clock (dates built from the clock) is no
// date: each run says so and dates the recording by the clock, whose latest
// week puts its epochs before now, as it does without a 1013.
TEST(ConversionDates, A1013AfterTheClocksNextDayIsNoDate) {
  const gtime_t now = felmar::utc2gpst(felmar::timeget());
  int week = 0;
  const double tow = std::floor(felmar::time2gpst(now, &week)) - 600;
  const gtime_t first = gpst2time(week, tow);
  const long long nowUnix = std::time(nullptr);
  const int mjd = int(nowUnix / 86400) + 40587 + 5;
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<uint8_t> bytes = SystemParameters(mjd, int(nowUnix % 86400), 18);
  for (int k = 0; k < 10; ++k) AddEpoch(r.get(), felmar::timeadd(first, k), {{SYS_GPS, 5, 21000000.0, 312.5}}, k, bytes);
  free_rtcm(r.get());
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "future.rtcm3", bytes);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::RunResult run;
    const auto stamps = ConvertStamps(t, src, run);
    EXPECT_EQ(Count(run.out, "after the clock's next day: not taken as its date"), 1) << run.out;
    ASSERT_EQ(stamps.size(), 10u);
    // epoch times in GPS time; the clock in GPS time is UTC + 18 s
    std::tm tm{};
    ASSERT_TRUE(strptime(stamps.back().substr(0, 19).c_str(), "%Y %m %d %H %M %S", &tm)) << stamps.back();
    const double last = double(timegm(&tm)) - 18;
    EXPECT_LE(last, double(std::time(nullptr)) + 1) << stamps.back();
    EXPECT_GT(last, double(std::time(nullptr)) - 86400.0) << stamps.back();
  }
}

// ---------------------------------------------------------------- the stream's own date

// the Unix time of a header's "PGM / RUN BY / DATE", -1 without one
long long CreatedAt(const std::string& text) {
  const std::string v = convrun::HeaderRecord(text, "PGM / RUN BY / DATE");
  std::tm tm{};
  if (v.size() < 55 || !strptime(v.substr(40, 15).c_str(), "%Y%m%d %H%M%S", &tm)) return -1;
  return timegm(&tm);
}

// The plug-in list of a RINEX 3 observation file plug-in and a navigation
// file plug-in (conf: their extra keys), each fed by a raw-file reader of src.
std::string PluginItems(const std::string& dir, const std::string& src, const std::string& obs, const std::string& nav,
                        const std::string& conf) {
  const std::string items = dir + "/items.json";
  std::ofstream(items) << R"([{"id":"obs","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" << obs << "\""
                       << conf << R"(}},{"id":"nav","type":"gnss.rtcm.rinex.v3.eph.file","conf":{"filefmt":")" << nav
                       << "\"" << conf << R"(}},)"
                       << R"({"id":"R1","type":"sys.raw.file.reader","conf":{"filename":")" << src
                       << R"(","output":"obs"}},{"id":"R2","type":"sys.raw.file.reader","conf":{"filename":")" << src
                       << R"(","output":"nav"}}])";
  return items;
}

// The SV route as a user lists it: a raw-file reader, the SV decoder
// (conf: its extra keys) and the SV RINEX writer into out; run until a
// second after the reader logs the end of src (the writer holds a short
// stream's epochs until it is released), then ended. What the run printed.
std::string RunSvRoute(const std::string& dir, const std::string& src, const std::string& out, const std::string& conf) {
  const std::string items = dir + "/sv-items.json";
  std::ofstream(items) << R"([{"id":"sv2rnx","type":"gnss.sv.2rinex","conf":{"savefilefmt":")" << out << R"("}},)"
                       << R"({"id":"rawdec","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"output":"sv2rnx")" << conf
                       << R"(}},{"id":"R3","type":"sys.raw.file.reader","conf":{"filename":")" << src
                       << R"(","output":"rawdec"}}])";
  std::chrono::steady_clock::time_point seen{};
  const std::string log = dir + "/sv-log";
  return convrun::RunPluginList(items, [&] {
    // the reader's line names the file it read to its end
    if (convrun::Slurp(log).find("][" + src + "]") == std::string::npos) return false;
    if (seen == std::chrono::steady_clock::time_point{}) seen = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - seen > std::chrono::seconds(1);
  }, log);
}

// Every file of a run on a 2018 recording, observations and navigation,
// says in "PGM / RUN BY / DATE" when it was written, not when the recording
// was made.
TEST(ConversionDates, FilesAreDatedWhenWritten) {
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "turn.rtcm3", TurnStream());
  struct File {
    std::string what, text;
    std::time_t from, to;
  };
  std::vector<File> files;
  for (Tool t : kAll) {
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), t == Tool::Gnsvert2 ? "-eph-gps=nav.n -eph-glo=nav.g" : "");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    files.push_back({std::string(convrun::ToolName(t)) + " observations", convrun::Slurp(out.str() + "/out.rnx"),
                     c.from, c.to});
    if (t != Tool::Gnsvert2) continue;
    for (const char* n : {"nav.n", "nav.g"})
      files.push_back({std::string("gnsvert 2.11 ") + n, convrun::Slurp(out.str() + "/" + n), c.from, c.to});
  }
  const std::string obs = dir.str() + "/p.rnx", nav = dir.str() + "/brdc.rnx";
  const std::time_t from = std::time(nullptr);
  (void)convrun::RunPluginList(PluginItems(dir.str(), src, obs, nav, ""), [&] {
    return convrun::EpochLines(convrun::Slurp(obs)).size() >= size_t(kTurnEpochs) &&
           RecordEpochs(convrun::Slurp(nav), false).size() >= 3;
  }, dir.str() + "/log");
  files.push_back({"the observation file plug-in", convrun::Slurp(obs), from, std::time(nullptr)});
  files.push_back({"the navigation file plug-in", convrun::Slurp(nav), from, std::time(nullptr)});
  for (const File& f : files) {
    SCOPED_TRACE(f.what);
    const long long at = CreatedAt(f.text);
    EXPECT_GE(at, f.from - 1) << convrun::HeaderRecord(f.text, "PGM / RUN BY / DATE");
    EXPECT_LE(at, f.to + 1) << convrun::HeaderRecord(f.text, "PGM / RUN BY / DATE");
  }
}

// "> YYYY MM DD hh mm ss" of a GPS time
std::string EpochLineStart(gtime_t t) {
  std::string c = Civil(t);
  for (char& ch : c)
    if (ch == '-' || ch == ':') ch = ' ';
  return "> " + c;
}

// The SV decoder and RINEX writer plug-ins on src (in dir): every one of
// its epochs written, the first at first.
void ExpectSvRouteDatesFrom(const std::string& dir, const std::string& src, size_t epochs, gtime_t first) {
  SCOPED_TRACE("the SV decoder and RINEX writer plug-ins");
  const std::string sv = dir + "/sv.rnx";
  const std::string svLog = RunSvRoute(dir, src, sv, "");
  const auto svEpochs = convrun::EpochLines(convrun::Slurp(sv));
  ASSERT_EQ(svEpochs.size(), epochs) << svLog;
  EXPECT_EQ(svEpochs.front().substr(0, 21), EpochLineStart(first)) << svLog;
}

// The RINEX 3 observation file plug-in fed by the raw-file reader, without
// a start time, dates the epochs of a recording years old by its own
// ephemerides, else by its 1013, and says so once, as the navigation file
// plug-in beside it does, and the SV route; a live stream whose ephemeris
// agrees with the clock is dated as the clock dates it, without a word. The
// clock dates a stream in the latest week that puts it before now: a stream
// a day ahead of the clock's time of week falls in the week before, and the
// note names that date (it named the nearest week's and spoke where the
// stream and the clock agree).
TEST(ConversionDates, AReplayedRecordingIsDatedByItsStream) {
  struct Case {
    const char* name;
    int weeksBack;
    int daysAhead;  // of the clock's time of week (0 with weeksBack: Wednesday noon)
    bool eph, params;
    const char* said;  // what the log says once, empty: nothing
    int clockWeeks;    // the note names the clock's date this many weeks after the first epoch (0: not checked)
  };
  const Case cases[] = {
      {"a recording five years old with its 1019", 260, 0, true, false, "the stream's ephemerides date its first epoch",
       0},
      {"a recording five years old with its 1013 only", 260, 0, false, true, "the stream's 1013 date its first epoch",
       0},
      {"a live stream", 0, 0, true, false, "", 0},
      {"a day ahead of the clock's time of week, its 1019 of the week before", 1, 1, true, false, "", 0},
      {"a day ahead of the clock's time of week, its 1019 two weeks back", 2, 1, true, false,
       "the stream's ephemerides date its first epoch", 1},
  };
  const gtime_t now = felmar::utc2gpst(felmar::timeget());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int week = 0;
    double tow = std::floor(felmar::time2gpst(now, &week)) - 180;
    if (c.daysAhead != 0) {
      tow += 180 + c.daysAhead * 86400.0;
      if (tow >= 604800) tow -= 604800, ++week;
      week -= c.weeksBack;
    } else if (c.weeksBack > 0) {
      week -= c.weeksBack;
      tow = 3 * 86400 + 43200;  // Wednesday noon: far from a day's turn
    }
    const gtime_t first = gpst2time(week, tow);
    auto r = std::make_unique<rtcm_t>();
    init_rtcm(r.get());
    std::vector<uint8_t> bytes;
    constexpr int kEpochs = 40;
    for (int k = 0; k < kEpochs; ++k) {
      const gtime_t t = felmar::timeadd(first, k);
      AddEpoch(r.get(), t, {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GPS, 12, 23500000.0, -145.25}}, k, bytes);
      if (k == 2 && c.eph) {
        // its week is that of its sending, as a receiver's is (a stream 3 min
        // back from the clock just past a week's turn lies across it)
        int sent = 0;
        felmar::time2gpst(t, &sent);
        engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, sent, felmar::timeadd(first, 3600), bytes);
      }
      if (k == 2 && c.params) {
        const gtime_t utc = felmar::gpst2utc(t);
        const long long s = (long long)utc.time;
        const auto p = SystemParameters(int(s / 86400 + 40587), int(s % 86400), 18);
        bytes.insert(bytes.end(), p.begin(), p.end());
      }
    }
    free_rtcm(r.get());
    testsupport::TempDir dir;
    const std::string src = Write(dir.str(), "replay.rtcm3", bytes);
    const std::string obs = dir.str() + "/obs/o$yyyy$$doy$.rnx", nav = dir.str() + "/n.rnx";
    // the files are daily: a stream across a GPS midnight writes two, in
    // the order of their names
    std::string file;
    const auto obsEpochs = [&] {
      std::vector<std::string> files;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir.str() + "/obs", ec)) files.push_back(e.path().string());
      std::sort(files.begin(), files.end());
      file = files.empty() ? std::string() : files.front();
      std::vector<std::string> all;
      for (const auto& f : files)
        for (auto& l : convrun::EpochLines(convrun::Slurp(f))) all.push_back(std::move(l));
      return all;
    };
    const std::string log = convrun::RunPluginList(PluginItems(dir.str(), src, obs, nav, ""), [&] {
      return obsEpochs().size() >= size_t(kEpochs);
    }, dir.str() + "/log");
    const auto epochs = obsEpochs();
    ASSERT_EQ(epochs.size(), size_t(kEpochs)) << log;
    EXPECT_EQ(epochs.front().substr(0, 21), EpochLineStart(first)) << log;
    EXPECT_EQ(epochs.back().substr(0, 21), EpochLineStart(felmar::timeadd(first, kEpochs - 1)));
    double ep[6];
    felmar::time2epoch(first, ep);
    char name[32];
    std::snprintf(name, sizeof name, "o%04d%03d.rnx", int(ep[0]), int(felmar::time2doy(first)));
    if (c.weeksBack > 0) {
      EXPECT_EQ(std::filesystem::path(file).filename().string(), name);
    }
    // the navigation file plug-in of the run dates the stream alike
    for (const char* id : {"[obs]", "[nav]"})
      EXPECT_EQ(Count(log, std::string(id) + (*c.said ? c.said : "the stream's")), *c.said ? 1 : 0) << log;
    // the note of each plug-in names the clock's date
    const std::string byClock = Civil(felmar::timeadd(first, c.clockWeeks * 604800.0));
    if (c.clockWeeks > 0) EXPECT_EQ(Count(log, "GPS, not " + byClock + " by the clock's week"), 2) << log;
    // the SV route takes the same dates (a 1013 too) by the same rule
    ExpectSvRouteDatesFrom(dir.str(), src, size_t(kEpochs), first);
  }
}

// A -starttime a week late, or months off, against the recording's own
// ephemerides: each run says so once with both dates, and every output of
// the run (observations and navigation records) is dated by the recording,
// as without the start time.
TEST(ConversionDates, AStartTimeTheStreamContradictsIsSaidAndDatesNothing) {
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "turn.rtcm3", TurnStream());
  const char* const starts[] = {"2018-07-21 23:51:30", "2018-11-10 00:00:00"};
  const std::string own = "its ephemerides at 2018-07-14 23:51:30 GPS";
  for (const char* start : starts) {
    SCOPED_TRACE(start);
    for (Tool t : kAll) {
      SCOPED_TRACE(convrun::ToolName(t));
      testsupport::TempDir out;
      const auto c = convrun::Convert(t, src, out.str(),
                                      std::string("-starttime='") + start + "'" +
                                          (t == Tool::Gnsvert2 ? " -eph-gps=nav.n -eph-glo=nav.g" : ""));
      ASSERT_EQ(c.run.status, 0) << c.run.out;
      EXPECT_EQ(Count(c.run.out, "-starttime puts the first epoch of"), 1) << c.run.out;
      EXPECT_EQ(Count(c.run.out, own), 1) << c.run.out;
      EXPECT_NE(c.run.out.find(std::string(start).substr(0, 10)), std::string::npos) << c.run.out;
      const auto stamps = Stamps(convrun::Slurp(out.str() + "/out.rnx"));
      ASSERT_EQ(stamps.size(), size_t(kTurnEpochs));
      EXPECT_EQ(stamps.front(), "2018 07 14 23 51 30.000");
      if (t != Tool::Gnsvert2) continue;
      EXPECT_EQ(RecordEpochs(convrun::Slurp(out.str() + "/nav.n"), true),
                std::vector<std::string>{" 5 18  7 15  0  0  0.0"});
      EXPECT_EQ(RecordEpochs(convrun::Slurp(out.str() + "/nav.g"), true),
                std::vector<std::string>{" 9 18  7 15  0 15  0.0"});
    }
    SCOPED_TRACE("the observation and navigation file plug-ins");
    testsupport::TempDir pd;
    const std::string obs = pd.str() + "/p.rnx", nav = pd.str() + "/brdc.rnx";
    const std::string log = convrun::RunPluginList(
        PluginItems(pd.str(), src, obs, nav, std::string(R"(,"starttime":")") + start + "\""), [&] {
          return convrun::EpochLines(convrun::Slurp(obs)).size() >= size_t(kTurnEpochs) &&
                 RecordEpochs(convrun::Slurp(nav), false).size() >= 3;
        }, pd.str() + "/log");
    const auto stamps = Stamps(convrun::Slurp(obs));
    ASSERT_EQ(stamps.size(), size_t(kTurnEpochs)) << log;
    EXPECT_EQ(stamps.front(), "2018 07 14 23 51 30.000");
    EXPECT_EQ(RecordEpochs(convrun::Slurp(nav), false),
              (std::vector<std::string>{"G05 2018 07 15 00 00 00", "E11 2018 07 14 23 50 00", "R09 2018 07 15 00 15 00"}));
    SCOPED_TRACE("the SV decoder and RINEX writer plug-ins");
    const std::string sv = pd.str() + "/sv.rnx";
    const std::string svLog = RunSvRoute(pd.str(), src, sv, std::string(R"(,"starttime":")") + start + "\"");
    const auto svStamps = Stamps(convrun::Slurp(sv));
    ASSERT_EQ(svStamps.size(), size_t(kTurnEpochs)) << svLog;
    EXPECT_EQ(svStamps.front(), "2018 07 14 23 51 30.000");
    EXPECT_EQ(Count(svLog, "not in the week of \"starttime\""), 1) << svLog;
  }
}

// The SV decoder as a user lists it, without a start time, dates the epochs
// by the 1019 that comes right after an epoch is handed on, at that epoch's
// time of week (not at the turn of its week, which put a Saturday a week early).
TEST(ConversionDates, TheSvDecoderDatesByTheEpochAnEphemerisCameWith) {
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "turn.rtcm3", TurnStream());
  const std::string sv = dir.str() + "/sv.rnx";
  const std::string log = RunSvRoute(dir.str(), src, sv, "");
  const auto stamps = Stamps(convrun::Slurp(sv));
  ASSERT_EQ(stamps.size(), size_t(kTurnEpochs)) << log;
  EXPECT_EQ(stamps.front(), "2018 07 14 23 51 30.000");
  EXPECT_EQ(stamps.back(), "2018 07 15 00 01 50.000");
}

// ---------------------------------------------------------------- dated late, or by GLONASS alone

const char* const kStr24 = "rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3";

// The frames of STR24 up to its epoch n (counted by GPS MSM), those that keep
// tells which (all: every frame), and the dating messages (ephemerides, 1013)
// left out before epoch undatedTill.
std::vector<capcut::Frame> Str24Cut(const std::vector<capcut::Frame>& all, int n, int undatedTill,
                                    const std::function<bool(uint16_t)>& keep) {
  std::vector<capcut::Frame> out;
  int epoch = 0;
  int64_t last = -1;
  for (const auto& f : all) {
    const uint16_t id = f.Id();
    if (capcut::MsmSystem(id)) {
      const int64_t t = capcut::MsmGpsTow(f);
      if (t != last) ++epoch, last = t;
      if (epoch > n) break;
    }
    const bool dating = id == 1013 || id == 1019 || id == 1020 || id == 1042 || id == 1044 || id == 1045 || id == 1046;
    if (dating && epoch < undatedTill) continue;
    if (keep(id)) out.push_back(f);
  }
  return out;
}

// STR24 cut to its GLONASS MSM4 and 1020 (whose day number and four-year
// interval are the only date it carries; the first comes after 40 epochs):
// every conversion and plug-in dates the observations and the GLONASS
// navigation records 2018-07-12, by one rule, without and with a start time a
// week late, which is said once and dates nothing.
TEST(ConversionDates, AGlonassOnlyRecordingIsDatedByIts1020) {
  const std::string capture = testsupport::SharedData(kStr24);
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/glo.rtcm3";
  capcut::WriteFrames(src, Str24Cut(capcut::ReadFrames(capture), 120, 0,
                                    [](uint16_t id) { return id == 1020 || id == 1084; }));
  const std::string first = "2018 07 12 23 37 28.000";
  // the GLONASS records' epochs (toc, UTC) lie on the recording's day or the next
  auto navDays = [](const std::vector<std::string>& recs, size_t at, const std::vector<std::string>& days) {
    if (recs.empty()) return false;
    for (const auto& r : recs)
      if (std::find(days.begin(), days.end(), r.substr(at, days[0].size())) == days.end()) return false;
    return true;
  };
  std::vector<std::string> want;  // gnsvert 3.x's epochs
  for (const char* start : {"", "2018-07-19 23:00:00"}) {
    SCOPED_TRACE(*start ? start : "no start time");
    const std::string startArg = *start ? std::string(" -starttime='") + start + "'" : "";
    for (Tool t : kAll) {
      SCOPED_TRACE(convrun::ToolName(t));
      testsupport::TempDir out;
      const auto c = convrun::Convert(t, src, out.str(), startArg + (t == Tool::Gnsvert2 ? " -eph-glo=nav.g" : ""));
      ASSERT_EQ(c.run.status, 0) << c.run.out;
      const auto stamps = Stamps(convrun::Slurp(out.str() + "/out.rnx"));
      ASSERT_FALSE(stamps.empty()) << c.run.out;
      EXPECT_EQ(stamps.front(), first) << c.run.out;
      if (t == Tool::Gnsvert3) want = stamps;
      EXPECT_EQ(Count(c.run.out, "-starttime puts the first epoch of"), *start ? 1 : 0) << c.run.out;
      if (t == Tool::Gnsvert2)
        EXPECT_TRUE(navDays(RecordEpochs(convrun::Slurp(out.str() + "/nav.g"), true), 3, {"18  7 12", "18  7 13"}))
            << convrun::Slurp(out.str() + "/nav.g").substr(0, 1500);
    }
    SCOPED_TRACE("the observation and navigation file plug-ins");
    testsupport::TempDir pd;
    const std::string obs = pd.str() + "/p.rnx", nav = pd.str() + "/brdc.rnx";
    const std::string conf = *start ? std::string(R"(,"starttime":")") + start + "\"" : "";
    const std::string log = convrun::RunPluginList(PluginItems(pd.str(), src, obs, nav, conf), [&] {
      return Stamps(convrun::Slurp(obs)).size() >= want.size() && !RecordEpochs(convrun::Slurp(nav), false).empty();
    }, pd.str() + "/log");
    ASSERT_GT(want.size(), 100u);
    EXPECT_EQ(Stamps(convrun::Slurp(obs)), want) << log;
    EXPECT_TRUE(navDays(RecordEpochs(convrun::Slurp(nav), false), 4, {"2018 07 12", "2018 07 13"}))
        << convrun::Slurp(nav).substr(0, 1500);
    // said once: its own date is not the clock's week, nor the start time's
    EXPECT_EQ(Count(log, "[obs]the stream's ephemerides date its first epoch 2018-07-12 23:37:28 GPS"), 1) << log;
    SCOPED_TRACE("the SV decoder and RINEX writer plug-ins");
    const std::string sv = pd.str() + "/sv.rnx";
    const std::string svLog = RunSvRoute(pd.str(), src, sv, conf);
    EXPECT_EQ(Stamps(convrun::Slurp(sv)), want) << svLog;
    EXPECT_EQ(Count(svLog, "not in the week of \"starttime\""), *start ? 1 : 0) << svLog;
  }
}

// Opens the FIFO at path for writing once a reader has it (-1 past the ceiling).
int OpenFifoWriter(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + testsupport::WaitCeiling(std::chrono::seconds(5));
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// The observation file plug-in fed by a raw-file reader of input, run until
// its file obs holds n epochs; the log.
std::string RunObsPlugin(const std::string& dir, const std::string& input, const std::string& obs, size_t n,
                         char** envp = environ) {
  const std::string items = dir + "/items.json";
  std::ofstream(items) << R"([{"id":"obs","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" << obs
                       << R"("}},{"id":"R1","type":"sys.raw.file.reader","conf":{"filename":")" << input
                       << R"(","output":"obs"}}])";
  return convrun::RunPluginList(items, [&] { return Stamps(convrun::Slurp(obs)).size() >= n; }, dir + "/log", envp);
}

// A stream that dates itself late, into the observation file plug-in as a
// user feeds it: STR24 without its ephemerides and 1013 for its first 60
// epochs, written by the test into a FIFO at 5 epochs a second (slower than
// the writer's write interval lets a wait last), is dated by the stream in
// every epoch, in time order, and nothing is said of the clock. Without a
// date for more than the hold bound (5 min of the stream), the epochs dated
// by the clock are said with their number, when the bound is reached and
// when the stream dates itself. The SV route waits as long. (A clock test:
// a replay whose time of week runs with the clock's is taken as live.)
TEST(ConversionDates, AStreamThatDatesItselfLateIsHeldUntilItDoes) {
  const std::string capture = testsupport::SharedData(kStr24);
  REQUIRE_SHARED_DATA(capture);
  const auto all = capcut::ReadFrames(capture);
  auto every = [](uint16_t) { return true; };
  {
    SCOPED_TRACE("a FIFO at 5 epochs a second");
    testsupport::TempDir dir;
    const std::string fifo = dir.str() + "/stream";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr int kEpochs = 90;
    const auto frames = Str24Cut(all, kEpochs, 60, every);
    ::signal(SIGPIPE, SIG_IGN);
    std::thread feed([&] {
      const int fd = OpenFifoWriter(fifo);
      if (fd < 0) return;
      int64_t last = -1;
      for (const auto& f : frames) {
        if (capcut::MsmSystem(f.Id()) == 'G' && capcut::MsmGpsTow(f) != last) {
          if (last >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
          last = capcut::MsmGpsTow(f);
        }
        if (::write(fd, f.b.data(), f.b.size()) != ssize_t(f.b.size())) break;
      }
      ::close(fd);
    });
    const std::string obs = dir.str() + "/p.rnx";
    // fed as a live stream: kept off a clock whose time of week it would run with
    int64_t firstTow = -1;
    for (const auto& f : frames)
      if (firstTow < 0 && capcut::MsmSystem(f.Id()) == 'G') firstTow = capcut::MsmGpsTow(f) / 1000;
    testsupport::LiveFedEnvironment env(firstTow, kEpochs);
    const std::string log = RunObsPlugin(dir.str(), fifo, obs, kEpochs, env.Pointers());
    feed.join();
    const auto stamps = Stamps(convrun::Slurp(obs));
    ASSERT_GE(stamps.size(), size_t(kEpochs - 2)) << log;  // the capture drops a few
    const auto other = std::find_if(stamps.begin(), stamps.end(), [](const std::string& s) {
      return s.compare(0, 10, "2018 07 12") != 0;
    });
    EXPECT_TRUE(other == stamps.end()) << *other << ", epoch " << (other - stamps.begin()) << " of " << stamps.size();
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    EXPECT_EQ(log.find("dated by the clock"), std::string::npos) << log;
  }
  {
    SCOPED_TRACE("no date for 320 s of the stream");
    testsupport::TempDir dir;
    const std::string src = dir.str() + "/late.rtcm3";
    capcut::WriteFrames(src, Str24Cut(all, 330, 320, every));
    const std::string obs = dir.str() + "/p.rnx";
    const std::string log = RunObsPlugin(dir.str(), src, obs, 320);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(in its first 300 s: (\d+) epochs dated by the clock's week)")))
        << log;
    EXPECT_GE(std::stoi(m[1]), 290) << log;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(date it from 2018-07-12 \S+ GPS on: the (\d+) epochs before )"
                                                     R"(were dated by the clock's week)")))
        << log;
    EXPECT_GE(std::stoi(m[1]), 300) << log;
    // the epoch at which the stream dates itself is one record, of one date,
    // in one file: no time of day twice among the files
    std::set<std::string> times;
    size_t records = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.str()))
      if (e.path().extension() == ".rnx")
        for (const auto& st : Stamps(convrun::Slurp(e.path().string()))) {
          ++records;
          EXPECT_TRUE(times.insert(st.substr(11)).second) << "epoch " << st << " twice, in " << e.path();
        }
    EXPECT_GE(records, 320u) << log;
  }
  {
    SCOPED_TRACE("the SV route, no date for 100 s of the stream");
    testsupport::TempDir dir;
    const std::string src = dir.str() + "/late.rtcm3";
    capcut::WriteFrames(src, Str24Cut(all, 130, 100, every));
    const std::string sv = dir.str() + "/sv.rnx";
    const std::string log = RunSvRoute(dir.str(), src, sv, "");
    const auto stamps = Stamps(convrun::Slurp(sv));
    ASSERT_GE(stamps.size(), 120u) << log;
    EXPECT_EQ(stamps.front().substr(0, 10), "2018 07 12") << log;
    EXPECT_EQ(stamps.back().substr(0, 10), "2018 07 12") << log;
  }
  {
    // past the hold the clock dates the epochs, until the stream's own date
    // comes: those after it are in the file of the stream's day, and the
    // count said is of those before it
    SCOPED_TRACE("the SV route, no date for 360 s of the stream");
    testsupport::TempDir dir;
    constexpr int kEpochs = 600, kUndated = 360;
    const std::string src = dir.str() + "/late.rtcm3";
    capcut::WriteFrames(src, Str24Cut(all, kEpochs, kUndated, every));
    const std::string log = RunSvRoute(dir.str(), src, dir.str() + "/sv$yyyy$$doy$.rnx", "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(the stream's (ephemerides|1013) date it from 2018-07-12 \S+ GPS on: )"
                                                     R"(the (\d+) epochs before were dated by the clock's week)")))
        << log;
    const auto own = Stamps(convrun::Slurp(dir.str() + "/sv2018193.rnx"));
    size_t byClock = 0;
    for (const auto& f : std::filesystem::directory_iterator(dir.str())) {
      const std::string name = f.path().filename().string();
      if (name.rfind("sv", 0) == 0 && name != "sv2018193.rnx" && name != "sv-items.json" && name != "sv-log")
        byClock += Stamps(convrun::Slurp(f.path().string())).size();
    }
    EXPECT_EQ(std::stoul(m[2]), byClock) << log;
    EXPECT_GE(byClock, 300u);
    EXPECT_LE(byClock, size_t(kUndated) + 2);  // a dating frame comes after its epoch's MSM
    EXPECT_GE(own.size() + byClock, size_t(kEpochs - 10)) << log;  // the capture drops a few
    EXPECT_TRUE(std::all_of(own.begin(), own.end(),
                            [](const std::string& s) { return s.compare(0, 10, "2018 07 12") == 0; }));
    EXPECT_EQ(log.find("no ephemeris in the stream gave"), std::string::npos) << log;
  }
  {
    // a 2016 capture whose first frame is a GLONASS MSM7, before any
    // ephemeris: the GLONASS epochs held take the leap seconds of the
    // stream's date (17), not the clock's; the SV route writes the records
    // qrv-2dir -srcfile writes
    SCOPED_TRACE("the SV route, GLONASS before the stream's date (rtcm3.2.log)");
    const std::string src = testsupport::SharedData("rtcm/captures/rtcm3.2.log");
    REQUIRE_SHARED_DATA(src);
    testsupport::TempDir dir;
    const std::string sv = dir.str() + "/sv.rnx";
    const std::string log = RunSvRoute(dir.str(), src, sv, "");
    const auto c = convrun::Convert(Tool::Qrv2dir, src, dir.str(), "");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    auto body = [](const std::string& text) {
      const size_t at = text.find("END OF HEADER");
      return at == std::string::npos ? std::string() : text.substr(text.find('\n', at) + 1);
    };
    const std::string want = body(convrun::Slurp(c.files[0]));
    ASSERT_EQ(Stamps(convrun::Slurp(c.files[0])).size(), 24u);
    EXPECT_EQ(body(convrun::Slurp(sv)), want) << log;
    EXPECT_EQ(log.find("go back in time"), std::string::npos) << log;
  }
}

// A recording that starts just after a week's turn: its first Galileo
// ephemeris (after the epoch of time of week 30) carries the last hour of
// the week before with that week (toe 603,600 s), the GPS one after the
// epoch of 60 s its own week. Every writer dates the recording's own week
// (GPS week 2010 began 2018-07-15 00:00:00 GPS), not the week before.
TEST(ConversionDates, ARecordingThatStartsAtAWeeksTurnIsDatedByItsOwnWeek) {
  constexpr int kEpochs = 30;
  const gtime_t first = gpst2time(2010, 0);
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<uint8_t> bytes;
  for (int k = 0; k < kEpochs; ++k) {
    AddEpoch(r.get(), felmar::timeadd(first, 10.0 * k),
             {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GPS, 12, 23500000.0, -145.25}}, 10.0 * k, bytes);
    if (k == 3) engfix::AppendEph(r.get(), SYS_GAL, 11, 1045, 2009, gpst2time(2009, 603600), bytes);
    if (k == 6) engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, 2010, gpst2time(2010, 7200), bytes);
  }
  free_rtcm(r.get());
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "turn.rtcm3", bytes);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::RunResult run;
    const auto stamps = ConvertStamps(t, src, run);
    ASSERT_EQ(stamps.size(), size_t(kEpochs)) << run.out;
    EXPECT_EQ(stamps.front(), "2018 07 15 00 00 00.000") << run.out;
  }
  {
    SCOPED_TRACE("the observation file plug-in fed by sys.raw.file.reader");
    const std::string obs = dir.str() + "/obs/o$yyyy$$doy$.rnx", nav = dir.str() + "/n.rnx";
    std::string file;
    const std::string log = convrun::RunPluginList(PluginItems(dir.str(), src, obs, nav, ""), [&] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir.str() + "/obs", ec)) file = e.path().string();
      return !file.empty() && convrun::EpochLines(convrun::Slurp(file)).size() >= size_t(kEpochs);
    }, dir.str() + "/log");
    EXPECT_EQ(std::filesystem::path(file).filename().string(), "o2018196.rnx") << log;
    const auto epochs = convrun::EpochLines(convrun::Slurp(file));
    ASSERT_EQ(epochs.size(), size_t(kEpochs)) << log;
    EXPECT_EQ(epochs.front().substr(0, 21), EpochLineStart(first)) << log;
  }
  ExpectSvRouteDatesFrom(dir.str(), src, size_t(kEpochs), first);
}

// A GLONASS message moved five epochs later, in a recording of GPS and
// GLONASS (G05 and R09, 1 s apart): only GLONASS goes back in time. Each
// conversion says so and writes one record per epoch time, in time order.
TEST(ConversionDates, AGlonassMessageMovedLaterIsWrittenInItsEpoch) {
  constexpr int kEpochs = 30;
  const gtime_t first = gpst2time(2009, 302400);
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < kEpochs; ++k) {
    std::vector<uint8_t> b;
    AddEpoch(r.get(), felmar::timeadd(first, k), {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GLO, 9, 22000000.0, 88.0}},
             k, b);
    for (size_t p = 0; p + 6 <= b.size();) {
      const size_t n = 6 + ((size_t(b[p + 1]) & 3) << 8 | b[p + 2]);
      frames.emplace_back(b.begin() + long(p), b.begin() + long(p + n));
      p += n;
    }
  }
  free_rtcm(r.get());
  ASSERT_EQ(frames.size(), size_t(2 * kEpochs));
  // epoch 10's GLONASS message after epoch 15
  std::vector<std::vector<uint8_t>> moved = frames;
  const auto glo = moved[21];
  moved.erase(moved.begin() + 21);
  moved.insert(moved.begin() + 31, glo);
  std::vector<uint8_t> bytes;
  for (const auto& f : moved) bytes.insert(bytes.end(), f.begin(), f.end());
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "moved.rtcm3", bytes);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::RunResult run;
    const auto stamps = ConvertStamps(t, src, run);
    EXPECT_EQ(Count(run.out, "the GLONASS epochs of"), 1) << run.out;
    ASSERT_EQ(stamps.size(), size_t(kEpochs)) << run.out;
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end()) << run.out;
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- one time rule

std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& b) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t p = 0; p + 6 <= b.size();) {
    const size_t n = 6 + ((size_t(b[p + 1]) & 3) << 8 | b[p + 2]);
    frames.emplace_back(b.begin() + long(p), b.begin() + long(p + n));
    p += n;
  }
  return frames;
}

std::vector<uint8_t> JoinFrames(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> b;
  for (const auto& f : frames) b.insert(b.end(), f.begin(), f.end());
  return b;
}

// an MSM frame's 30-bit epoch field moved by ms (CRC made again)
void MoveEpochField(std::vector<uint8_t>& f, int ms) {
  setbitu(f.data(), 48, 30, getbitu(f.data(), 48, 30) + uint32_t(ms));
  const size_t n = f.size() - 3;
  setbitu(f.data(), int(8 * n), 24, rtk_crc24q(f.data(), int(n)));
}

// the observation records of a satellite (RINEX 3: its lines; 2.11: the epochs that list it)
int SatRecords(const std::string& text, const std::string& sat) {
  int n = 0;
  std::istringstream in(text);
  bool body = false;
  const std::string two = sat.substr(0, 1) + (sat[1] == '0' ? " " + sat.substr(2) : sat.substr(1));
  for (std::string l; std::getline(in, l);) {
    if (!body) {
      body = l.find("END OF HEADER") != std::string::npos;
      continue;
    }
    if (l.compare(0, 3, sat) == 0) ++n;
    else if (l.size() > 32 && l[0] == ' ' && (l.find(sat, 32) != std::string::npos || l.find(two, 32) != std::string::npos))
      ++n;
  }
  return n;
}

// GPS-UTC went from 17 to 18 s at 2017-01-01 00:00:00 UTC, 00:00:18 GPS
// (GPS week 1930 began at 00:00:00 GPS). Epochs of G05 and R09 1 s apart
// from 00:00:05 to 00:00:45 GPS, the GLONASS messages encoded with GPS-UTC
// of their own date, none in the inserted second (00:00:17 GPS, 23:59:60
// UTC, which GLONASS time does not tell from the next second); a 1019 dates
// the recording (GLONASS alone: a 1013). Every conversion writes each epoch
// once at its GPS time, R09 in each but that second.
TEST(ConversionDates, EpochsAcrossALeapSecondKeepTheirGpsTime) {
  constexpr int kEpochs = 41, kLeapEpoch = 12;
  const gtime_t first = gpst2time(1930, 5);
  for (const bool gloOnly : {false, true}) {
    SCOPED_TRACE(gloOnly ? "GLONASS alone" : "GPS and GLONASS");
    auto r = std::make_unique<rtcm_t>();
    init_rtcm(r.get());
    std::vector<uint8_t> bytes;
    // 2016-12-31 23:59:48 UTC, GPS-UTC 17 s
    if (gloOnly) {
      const auto p = SystemParameters(57753, 86388, 17);
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    for (int k = 0; k < kEpochs; ++k) {
      std::vector<Sat> sats;
      if (!gloOnly) sats.push_back({SYS_GPS, 5, 21000000.0, 312.5});
      if (k != kLeapEpoch) sats.push_back({SYS_GLO, 9, 22000000.0, 88.0});
      std::vector<uint8_t> b;
      if (!sats.empty()) AddEpoch(r.get(), felmar::timeadd(first, k), sats, k, b);
      // a GLONASS-only epoch: its GPS message holds no satellite
      for (auto& f : SplitFrames(b))
        if (!(gloOnly && getbitu(f.data(), 24, 12) == 1077)) bytes.insert(bytes.end(), f.begin(), f.end());
      if (k == 2 && !gloOnly) engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, 1930, gpst2time(1930, 7200), bytes);
    }
    free_rtcm(r.get());
    testsupport::TempDir dir;
    const std::string src = Write(dir.str(), "leap.rtcm3", bytes);
    const int epochs = gloOnly ? kEpochs - 1 : kEpochs;
    for (Tool t : kAll) {
      SCOPED_TRACE(convrun::ToolName(t));
      testsupport::TempDir out;
      const auto c = convrun::Convert(t, src, out.str(), "");
      ASSERT_EQ(c.run.status, 0) << c.run.out;
      ASSERT_EQ(c.files.size(), 1u) << c.run.out;
      const std::string text = convrun::Slurp(c.files[0]);
      const auto stamps = Stamps(text);
      ASSERT_EQ(stamps.size(), size_t(epochs)) << c.run.out;
      EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
      EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end()) << c.run.out;
      EXPECT_EQ(stamps.front(), "2017 01 01 00 00 05.000");
      EXPECT_EQ(stamps.back(), "2017 01 01 00 00 45.000");
      EXPECT_EQ(SatRecords(text, "R09"), kEpochs - 1) << c.run.out;
      EXPECT_EQ(c.run.out.find("come again"), std::string::npos) << c.run.out;
    }
    const std::string sv = dir.str() + "/sv.rnx";
    const std::string log = RunSvRoute(dir.str(), src, sv, "");
    SCOPED_TRACE("the SV decoder and RINEX writer plug-ins");
    const std::string text = convrun::Slurp(sv);
    const auto stamps = Stamps(text);
    ASSERT_EQ(stamps.size(), size_t(epochs)) << log;
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end()) << log;
    EXPECT_EQ(stamps.front(), "2017 01 01 00 00 05.000") << log;
    EXPECT_EQ(SatRecords(text, "R09"), kEpochs - 1) << log;
  }
}

// Epochs of G05, R09 and E11 1 s apart; the GLONASS message of one epoch
// has its epoch field a millisecond late, of another a millisecond early,
// among the others of its epoch. Every file holds one record per epoch
// time, in time order, R09 at its own time, and the run says the place.
TEST(ConversionDates, AnEpochFieldAMillisecondOffMakesNoSecondRecord) {
  constexpr int kEpochs = 30;
  const gtime_t first = gpst2time(2009, 302400);
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < kEpochs; ++k) {
    std::vector<uint8_t> b;
    AddEpoch(r.get(), felmar::timeadd(first, k),
             {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GLO, 9, 22000000.0, 88.0}, {SYS_GAL, 11, 24000000.0, -60.0}}, k, b);
    if (k == 1) engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, 2009, gpst2time(2009, 302400 + 7200), b);
    for (auto& f : SplitFrames(b)) frames.push_back(f);
  }
  free_rtcm(r.get());
  int moved = 0;
  for (auto& f : frames)
    if (getbitu(f.data(), 24, 12) == 1087) {
      // the GLONASS messages of epochs 10 and 20 (day and Moscow ms of day: one more or less)
      if (moved == 10) MoveEpochField(f, 1);
      if (moved == 20) MoveEpochField(f, -1);
      ++moved;
    }
  ASSERT_EQ(moved, kEpochs);
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "ms.rtcm3", JoinFrames(frames));
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::RunResult run;
    const auto stamps = ConvertStamps(t, src, run);
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << run.out;
    EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end()) << run.out;
    EXPECT_EQ(stamps.size(), size_t(kEpochs + 2)) << run.out;
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), "2018 07 11 12 00 10.001"), stamps.end()) << run.out;
    EXPECT_NE(std::find(stamps.begin(), stamps.end(), "2018 07 11 12 00 19.999"), stamps.end()) << run.out;
    EXPECT_NE(run.out.find("go back in time at 2 place(s) (the first from 12:00:10.001 to 12:00:10 GPS"), std::string::npos)
        << run.out;
  }
}

// Epochs of G05 and G12 1 s apart across the turn of GPS week 2010
// (2018-07-15 00:00:00 GPS), dated by a 1019 of week 2009; after the
// messages of 00:00:00 comes E11's 1045 with the week it was sent in (2010)
// and its toe in the hour before the turn. It came among the epoch of
// 00:00:00, not the one before: the SV route dates no epoch otherwise.
TEST(ConversionDates, AnEphemerisSentAtTheTurnCameAmongTheEpochUnderWay) {
  constexpr int kEpochs = 31;
  const gtime_t first = gpst2time(2009, 604790);
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<uint8_t> bytes;
  for (int k = 0; k < kEpochs; ++k) {
    AddEpoch(r.get(), felmar::timeadd(first, k),
             {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GPS, 12, 23500000.0, -145.25}}, k, bytes);
    if (k == 1) engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, 2009, gpst2time(2009, 597600), bytes);
    if (k == 10) engfix::AppendEph(r.get(), SYS_GAL, 11, 1045, 2010, gpst2time(2009, 601200), bytes);
  }
  free_rtcm(r.get());
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "turn.rtcm3", bytes);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::RunResult run;
    const auto stamps = ConvertStamps(t, src, run);
    ASSERT_EQ(stamps.size(), size_t(kEpochs)) << run.out;
    EXPECT_EQ(stamps.front(), "2018 07 14 23 59 50.000");
    EXPECT_EQ(stamps.back(), "2018 07 15 00 00 20.000") << run.out;
  }
  const std::string sv = dir.str() + "/sv.rnx";
  const std::string log = RunSvRoute(dir.str(), src, sv, "");
  SCOPED_TRACE("the SV decoder and RINEX writer plug-ins");
  const auto stamps = Stamps(convrun::Slurp(sv));
  ASSERT_EQ(stamps.size(), size_t(kEpochs)) << log;
  EXPECT_EQ(stamps.front(), "2018 07 14 23 59 50.000") << log;
  EXPECT_EQ(stamps.back(), "2018 07 15 00 00 20.000") << log;
  EXPECT_EQ(log.find("recordings of other dates joined"), std::string::npos) << log;
}

// A recording cut right at an ephemeris: G05's 1019 comes first, sent
// before the turn of GPS week 2010 with that week (2009) and toe 16
// minutes after the turn; epochs of G05 and G12 1 s apart from 23:59:50
// to 00:00:20. The ephemeris came among the first epoch: every road dates
// the epochs by it as it would had it come after that epoch, and the
// navigation file plug-in writes its toc at 2018-07-15 00:16:00.
TEST(ConversionDates, AnEphemerisBeforeTheFirstEpochIsDatedByIt) {
  constexpr int kEpochs = 31;
  const gtime_t first = gpst2time(2009, 604790);
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<uint8_t> bytes;
  engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, 2009, gpst2time(2010, 960), bytes);
  for (int k = 0; k < kEpochs; ++k)
    AddEpoch(r.get(), felmar::timeadd(first, k),
             {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GPS, 12, 23500000.0, -145.25}}, k, bytes);
  free_rtcm(r.get());
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "cut.rtcm3", bytes);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::RunResult run;
    const auto stamps = ConvertStamps(t, src, run);
    ASSERT_EQ(stamps.size(), size_t(kEpochs)) << run.out;
    EXPECT_EQ(stamps.front(), "2018 07 14 23 59 50.000") << run.out;
  }
  {
    const std::string sv = dir.str() + "/sv.rnx";
    const std::string log = RunSvRoute(dir.str(), src, sv, "");
    SCOPED_TRACE("the SV decoder and RINEX writer plug-ins");
    const auto stamps = Stamps(convrun::Slurp(sv));
    ASSERT_EQ(stamps.size(), size_t(kEpochs)) << log;
    EXPECT_EQ(stamps.front(), "2018 07 14 23 59 50.000") << log;
  }
  SCOPED_TRACE("the navigation file plug-in fed by sys.raw.file.reader");
  const std::string nav = dir.str() + "/brdc.rnx";
  std::ofstream(dir.str() + "/items.json")
      << R"([{"id":"nav","type":"gnss.rtcm.rinex.v3.eph.file","conf":{"filefmt":")" << nav << R"("}},)"
      << R"({"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" << src << R"(","output":"nav"}}])";
  EXPECT_EQ(RecordEpochs(RunService(dir.str() + "/items.json", nav, 1), false),
            std::vector<std::string>{"G05 2018 07 15 00 16 00"});
}

// A recording cut just after the turn of GPS week 2010: it begins with G05's
// 1019 sent in the week before (week 2009, toe 20 minutes after the turn),
// then epochs of G05 and G12 1 s apart from 00:00:00; C01's 1042 of the new
// week comes after the epoch of 00:00:20. The 1019 may have come before the
// turn: it dates nothing while the BeiDou ephemeris can, and every road
// writes the first epoch at 2018-07-15 00:00:00, not a week before.
TEST(ConversionDates, AnEphemerisBeforeAFirstEpochJustAfterTheTurnWaitsForASurerDate) {
  constexpr int kEpochs = 31;
  const gtime_t first = gpst2time(2010, 0);
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<uint8_t> bytes;
  engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, 2009, gpst2time(2010, 1200), bytes);
  for (int k = 0; k < kEpochs; ++k) {
    AddEpoch(r.get(), felmar::timeadd(first, k),
             {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GPS, 12, 23500000.0, -145.25}}, k, bytes);
    if (k == 20) engfix::AppendEph(r.get(), SYS_BDS, 1, 1042, 2010 - 1356, gpst2time(2010, 3600), bytes);
  }
  free_rtcm(r.get());
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "cut.rtcm3", bytes);
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::RunResult run;
    const auto stamps = ConvertStamps(t, src, run);
    ASSERT_EQ(stamps.size(), size_t(kEpochs)) << run.out;
    EXPECT_EQ(stamps.front(), "2018 07 15 00 00 00.000") << run.out;
  }
  {
    SCOPED_TRACE("the observation file plug-in fed by sys.raw.file.reader");
    const std::string obs = dir.str() + "/obs/o$yyyy$$doy$.rnx", nav = dir.str() + "/n.rnx";
    std::string file;
    const std::string log = convrun::RunPluginList(PluginItems(dir.str(), src, obs, nav, ""), [&] {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(dir.str() + "/obs", ec)) file = e.path().string();
      return !file.empty() && convrun::EpochLines(convrun::Slurp(file)).size() >= size_t(kEpochs);
    }, dir.str() + "/log");
    const auto epochs = convrun::EpochLines(convrun::Slurp(file));
    ASSERT_FALSE(epochs.empty()) << log;
    EXPECT_EQ(epochs.front().substr(0, 21), EpochLineStart(first)) << log;
  }
  ExpectSvRouteDatesFrom(dir.str(), src, size_t(kEpochs), first);
}

// the epoch stamps of the records that hold sat (RINEX 3: the record before
// its line; 2.11: the epoch lines that list it)
std::vector<std::string> StampsWith(const std::string& text, const std::string& sat) {
  std::vector<std::string> out;
  std::istringstream in(text);
  bool body = false;
  std::string at;
  const std::string two = sat.substr(0, 1) + (sat[1] == '0' ? " " + sat.substr(2) : sat.substr(1));
  for (std::string l; std::getline(in, l);) {
    if (!body) {
      body = l.find("END OF HEADER") != std::string::npos;
      continue;
    }
    const auto s = Stamps(l);
    if (!s.empty()) at = s[0];
    if (l.compare(0, 3, sat) == 0 || (!s.empty() && l.size() > 32 && l[0] == ' ' &&
                                      (l.find(sat, 32) != std::string::npos || l.find(two, 32) != std::string::npos)))
      out.push_back(at);
  }
  return out;
}

// Epochs of G05 and R09 1 s apart from 2018-07-11 12:00:00 GPS, every
// GLONASS message without its day (7, as many receivers send); the GPS
// message of one epoch has its time of week two days early, the GLONASS
// message right after it. R09 is written at its own time in every epoch:
// the far message dates no neighbour.
TEST(ConversionDates, AGlonassMessageWithoutItsDayIsNotDatedByAFarMessageBeforeIt) {
  constexpr int kEpochs = 30, kFar = 15;
  const gtime_t first = gpst2time(2009, 302400);
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<std::vector<uint8_t>> frames;
  for (int k = 0; k < kEpochs; ++k) {
    std::vector<uint8_t> b;
    AddEpoch(r.get(), felmar::timeadd(first, k), {{SYS_GPS, 5, 21000000.0, 312.5}, {SYS_GLO, 9, 22000000.0, 88.0}}, k,
             b);
    if (k == 1) engfix::AppendEph(r.get(), SYS_GPS, 5, 1019, 2009, gpst2time(2009, 302400 + 7200), b);
    for (auto& f : SplitFrames(b)) {
      const auto id = getbitu(f.data(), 24, 12);
      if (id == 1087) setbitu(f.data(), 48, 3, 7);
      if (id == 1077 && k == kFar) setbitu(f.data(), 48, 30, getbitu(f.data(), 48, 30) - 2 * 86400000u);
      const size_t n = f.size() - 3;
      setbitu(f.data(), int(8 * n), 24, rtk_crc24q(f.data(), int(n)));
      frames.push_back(f);
    }
  }
  free_rtcm(r.get());
  testsupport::TempDir dir;
  const std::string src = Write(dir.str(), "far.rtcm3", JoinFrames(frames));
  // each file in time order, one record per time; R09 in all at its times
  const auto check = [&first](const std::vector<std::string>& files, const std::string& log) {
    std::vector<std::string> glo;
    for (const auto& f : files) {
      const std::string text = convrun::Slurp(f);
      const auto stamps = Stamps(text);
      EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << f << "\n" << log;
      EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end()) << f << "\n" << log;
      for (auto& t : StampsWith(text, "R09")) glo.push_back(t);
    }
    std::sort(glo.begin(), glo.end());
    std::vector<std::string> want;
    for (int k = 0; k < kEpochs; ++k) {
      std::string t = Civil(felmar::timeadd(first, k)) + ".000";
      std::replace(t.begin(), t.end(), '-', ' ');
      std::replace(t.begin(), t.end(), ':', ' ');
      want.push_back(t);
    }
    EXPECT_EQ(glo, want) << log;
  };
  for (Tool t : kAll) {
    SCOPED_TRACE(convrun::ToolName(t));
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), "");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    check(c.files, c.run.out);
    // the far message is left out, said
    EXPECT_NE(c.run.out.find("1 message(s) whose epoch time lies more than 60 min from the epochs before and after it"),
              std::string::npos)
        << c.run.out;
  }
  testsupport::TempDir out;
  const std::string log = RunSvRoute(dir.str(), src, out.str() + "/sv.rnx", "");
  SCOPED_TRACE("the SV decoder and RINEX writer plug-ins");
  // the far message's epoch in a file of its own, begun where time went back
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(out.str())) files.push_back(e.path().string());
  check(files, log);
}

}  // namespace
