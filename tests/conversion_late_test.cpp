// Recordings whose signals and systems first appear late, recordings of
// several hours read faster than they are written, and output that cannot
// be written, through every conversion and the plug-ins as a user lists
// them (the raw-file reader into the observation file writer or into the SV
// decoder and writer). Every cell of the stream is in the files, or counted
// and said; no satellite line is empty. Streams are made by the engine's
// own encoder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Utils/GnssTime.h"
#include "conversion_run.h"
#include "engine_rtcm_fixture.h"
#include "sanitizers.h"

namespace {

using convrun::Q;
using convrun::Slurp;
using convrun::Tool;
using felmar::gtime_t;

constexpr double kCl = 299792458.0;

struct Sat {
  int sys, prn;
  std::vector<const char*> codes;
  int from;  // the first epoch with it
  std::vector<int> codeFrom;  // per code, the first epoch with it
};

// epochs of GPS MSM7 (and Galileo MSM7 once it appears) step seconds apart,
// from start hours before the clock; each satellite's codes from their own epoch
std::vector<uint8_t> Stream(const std::vector<Sat>& sats, int epochs, double step, double hoursBack = 1,
                            std::vector<std::vector<uint8_t>>* byEpoch = nullptr) {
  const gtime_t now = felmar::utc2gpst(felmar::timeget());
  int week = 0;
  const double tow0 = std::floor(felmar::time2gpst(now, &week)) - 3600 * hoursBack;
  rtcm_t r{};
  init_rtcm(&r);
  std::vector<uint8_t> out;
  for (int e = 0; e < epochs; ++e) {
    const gtime_t t = felmar::timeadd(felmar::gpst2time(week, tow0), step * e);
    r.time = t;
    r.obs.n = 0;
    bool gal = false;
    for (size_t i = 0; i < sats.size(); ++i) {
      const Sat& s = sats[i];
      if (e < s.from) continue;
      obsd_t& d = r.obs.data[r.obs.n++];
      d = obsd_t{};
      d.time = t;
      d.sat = static_cast<uint8_t>(satno(s.sys, s.prn));
      gal |= s.sys == SYS_GAL;
      const double range = 21000000.0 + 1000.0 * double(i) + 100.0 * e;
      for (size_t f = 0; f < s.codes.size(); ++f) {
        if (e < s.codeFrom[f]) continue;
        d.code[f] = obs2code(s.codes[f]);
        d.range[f] = range + double(f);
        d.phase[f] = range / (kCl / 1.5e9);
        d.snr[f] = 44000;
      }
    }
    for (int type : {1077, 1097}) {
      if (type == 1097 && !gal) continue;
      const int sync = type == 1077 && gal ? 1 : 0;
      if (gen_rtcm3(&r, type, 0, sync) != 1) {
        ADD_FAILURE() << "the encoder made no " << type;
        continue;
      }
      out.insert(out.end(), r.frame_buf, r.frame_buf + r.frame_bytes);
      if (byEpoch) {
        if (type == 1077) byEpoch->emplace_back();
        byEpoch->back().insert(byEpoch->back().end(), r.frame_buf, r.frame_buf + r.frame_bytes);
      }
    }
  }
  free_rtcm(&r);
  return out;
}

void Spit(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// the late fixture: four GPS satellites on L1 and L2 throughout, L5 from
// epoch kL5From; three Galileo satellites on E1 and E5a from epoch kGalFrom
constexpr int kEpochs = 200, kL5From = 120, kGalFrom = 65;
std::vector<Sat> LateSats() {
  std::vector<Sat> s;
  for (int prn = 1; prn <= 4; ++prn) s.push_back({SYS_GPS, prn, {"1C", "2W", "5Q"}, 0, {0, 0, kL5From}});
  for (int prn = 1; prn <= 3; ++prn) s.push_back({SYS_GAL, prn, {"1C", "5Q"}, kGalFrom, {kGalFrom, kGalFrom}});
  return s;
}

// RINEX 3: the pseudoranges in the body by system letter and code ("G5Q"),
// and the satellite lines that hold no value
struct Body {
  std::map<std::string, long long> cells;
  long long emptyLines = 0, epochs = 0;
  long long unlabelled = 0;  // header lines without a label in columns 61-80
};

Body Read3(const std::string& text) {
  Body b;
  std::map<char, std::vector<std::string>> types;
  std::istringstream in(text);
  std::string l;
  char cur = 0;
  while (std::getline(in, l)) {
    if (l.size() <= 60 || l.size() > 80 || l.find_first_not_of(' ', 60) == std::string::npos) ++b.unlabelled;
    if (l.size() > 60 && l.compare(60, 19, "SYS / # / OBS TYPES") == 0) {
      if (l[0] != ' ') cur = l[0];
      std::istringstream f(l.substr(7, 51));
      for (std::string c; f >> c;) types[cur].push_back(c);
    }
    if (l.find("END OF HEADER") != std::string::npos) break;
  }
  while (std::getline(in, l)) {
    if (l.empty()) continue;
    if (l[0] == '>') {
      ++b.epochs;
      continue;
    }
    if (l.size() <= 3 || l.find_first_not_of(' ', 3) == std::string::npos) {
      ++b.emptyLines;
      continue;
    }
    const auto& t = types[l[0]];
    for (size_t j = 0; j < t.size(); ++j) {
      const size_t at = 3 + 16 * j;
      if (at >= l.size()) break;
      if (t[j][0] == 'C' && l.substr(at, 14).find_first_not_of(' ') != std::string::npos)
        ++b.cells[std::string(1, l[0]) + t[j].substr(1)];
    }
  }
  return b;
}

// the shared RINEX 3 checker beside the tree (or the machine's shared folder)
std::string Checker() {
  const std::string beside = PROJECT_SOURCE_ROOT "/../shared/tools/rinex3_check.py";
  return std::filesystem::exists(beside) ? beside : "/work/shared/tools/rinex3_check.py";
}

int Check3(const std::string& path) {
  return testsupport::Run("/usr/bin/python3 " + Q(Checker()) + " --quiet " + Q(path)).status;
}

// the plug-in lists a user writes for the recording road: the raw-file
// reader into the observation file writer, or into the SV decoder and writer
std::string ObsList(const std::string& src, const std::string& fmt, const std::string& extra) {
  return R"([{"id":"rnx","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" + fmt + "\"" + extra +
         R"(}},{"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" + src +
         R"(","output":"rnx"}}])";
}

std::string SvList(const std::string& src, const std::string& fmt) {
  return R"([{"id":"sv2rnx","type":"gnss.sv.2rinex","conf":{"savefilefmt":")" + fmt +
         R"("}},{"id":"rawdec","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"output":"sv2rnx"}},)" +
         R"({"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" + src + R"(","output":"rawdec"}}])";
}

// the epochs in the files of dir whose names begin with stem
long long EpochsIn(const std::string& dir, const std::string& stem, std::vector<std::string>* files = nullptr) {
  long long n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(stem, 0) != 0) continue;
    if (files) files->push_back(e.path().string());
    n += static_cast<long long>(convrun::EpochLines(Slurp(e.path().string())).size());
  }
  return n;
}

// Runs a plug-in list until the reader has handed on the whole file (or
// done() holds); the release at SIGTERM writes out what the writers hold.
std::string RunList(const std::string& dir, const std::string& list, const std::function<bool()>& done = {}) {
  const std::string items = dir + "/items.json";
  std::ofstream(items) << list;
  const std::string log = dir + "/run.log";
  return convrun::RunPluginList(
      items, [&] { return (done && done()) || Slurp(log).find("文件读取完成") != std::string::npos; }, log);
}

TEST(ConversionLate, SignalsAndSystemsThatFirstAppearLateAreWritten) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/late.rtcm3";
  Spit(src, Stream(LateSats(), kEpochs, 1.0));
  const long long l5 = 4LL * (kEpochs - kL5From), gal = 3LL * (kEpochs - kGalFrom);
  struct Row {
    std::string who, text, log;
    testsupport::RunResult check;
  };
  std::vector<Row> rows;
  // the file's text and the checker's word on it, while the file is there
  auto row = [&](const std::string& who, const std::string& file, const std::string& log) {
    rows.push_back({who, Slurp(file), log, testsupport::Run("/usr/bin/python3 " + Q(Checker()) + " " + Q(file))});
  };
  for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3}) {
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), "");
    ASSERT_EQ(c.run.status, 0) << convrun::ToolName(t) << "\n" << c.run.out;
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    row(convrun::ToolName(t), c.files[0], c.run.out);
  }
  {
    // gnsvert 2.11: every observation code of the late signals and systems
    testsupport::TempDir out;
    const auto c = convrun::Convert(Tool::Gnsvert2, src, out.str(), "");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u);
    const std::string text = Slurp(c.files[0]);
    const std::string types = convrun::HeaderRecord(text, "# / TYPES OF OBSERV");
    EXPECT_NE(types.find("C5"), std::string::npos) << types;
    EXPECT_NE(text.find("E01", text.find("END OF HEADER")), std::string::npos);
  }
  // the writer plug-in in records of 300 epochs (its default) and of 20, and the SV route
  for (const std::string& extra : {std::string(), std::string(R"(,"epoch-num":20)")}) {
    testsupport::TempDir out;
    const std::string obs = out.str() + "/obs.rnx";
    const std::string log = RunList(out.str(), ObsList(src, obs, extra));
    row("the observation file plug-in" + extra, obs, log);
  }
  {
    testsupport::TempDir out;
    const std::string obs = out.str() + "/sv.rnx";
    const std::string log = RunList(out.str(), SvList(src, obs));
    row("the SV route", obs, log);
  }
  {
    // paced through a FIFO at 5 epochs a second, the plug-in writing every
    // second: L5 and Galileo first come after its first writes
    std::vector<std::vector<uint8_t>> byEpoch;
    std::vector<Sat> sats = LateSats();
    for (Sat& s : sats) {
      s.from = s.from == 0 ? 0 : 15;
      for (int& f : s.codeFrom) f = f == 0 ? 0 : f == kL5From ? 12 : 15;
    }
    (void)Stream(sats, 30, 1.0, 1, &byEpoch);
    testsupport::TempDir out;
    const std::string fifo = out.str() + "/paced.rtcm3", obs = out.str() + "/paced.rnx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread feeder([&] {
      std::ofstream f(fifo, std::ios::binary);
      for (const auto& e : byEpoch) {
        f.write(reinterpret_cast<const char*>(e.data()), std::streamsize(e.size()));
        f.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    const std::string log = RunList(out.str(), ObsList(fifo, obs, R"(,"write-interval":"1s")"));
    feeder.join();
    Body b = Read3(Slurp(obs));
    EXPECT_EQ(b.epochs, 30) << log;
    EXPECT_EQ(b.emptyLines, 0);
    EXPECT_EQ(b.unlabelled, 0);
    EXPECT_EQ(b.cells["G5Q"], 4LL * (30 - 12)) << Slurp(obs).substr(0, 3000);
    EXPECT_EQ(b.cells["E1C"], 3LL * (30 - 15));
    EXPECT_EQ(b.cells["E5Q"], 3LL * (30 - 15));
    EXPECT_EQ(Check3(obs), 0);
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.who);
    const std::string& text = r.text;
    Body b = Read3(text);
    EXPECT_EQ(b.epochs, kEpochs);
    EXPECT_EQ(b.emptyLines, 0);
    EXPECT_EQ(b.unlabelled, 0) << text.substr(0, 4000);
    EXPECT_EQ(b.cells["G1C"], 4LL * kEpochs);
    EXPECT_EQ(b.cells["G5Q"], l5) << text.substr(0, 4000);
    EXPECT_EQ(b.cells["E1C"], gal);
    EXPECT_EQ(b.cells["E5Q"], gal);
    EXPECT_EQ(r.check.status, 0) << r.check.out;
    EXPECT_EQ(r.log.find("left out"), std::string::npos) << r.log;
  }
}

// GLONASS phases, per satellite, as "epoch line|slot" -> the phase codes
// that hold a value
std::map<std::string, std::set<std::string>> GloPhases(const std::string& text) {
  std::map<std::string, std::set<std::string>> out;
  std::vector<std::string> types;
  std::istringstream in(text);
  std::string l, epoch;
  bool glo = false;
  while (std::getline(in, l)) {
    if (l.size() > 60 && l.compare(60, 19, "SYS / # / OBS TYPES") == 0) {
      if (l[0] != ' ') glo = l[0] == 'R';
      std::istringstream f(l.substr(7, 51));
      for (std::string c; glo && f >> c;) types.push_back(c);
    }
    if (l.find("END OF HEADER") != std::string::npos) break;
  }
  while (std::getline(in, l)) {
    if (!l.empty() && l[0] == '>') epoch = l.substr(0, 29);
    if (l.size() < 4 || l[0] != 'R') continue;
    for (size_t j = 0; j < types.size(); ++j) {
      const size_t at = 3 + 16 * j;
      if (types[j][0] == 'L' && at < l.size() && l.substr(at, 14).find_first_not_of(' ') != std::string::npos)
        out[epoch + "|" + l.substr(0, 3)].insert(types[j]);
    }
  }
  return out;
}

// A GLONASS phase in cycles needs its satellite's frequency channel. On the
// Mount Stromlo capture (MSM4, no channels in the observations) the 1020 of
// each satellite comes later than its first epochs: the live writers cannot
// know the channel there, and left those phases out in silence (1608 in the
// observation plug-in, 318 in qrv-2dir and the SV route). gnsvert learns the
// channels from the whole recording and writes every phase: against its file
// each writer's loss per satellite is what it says.
TEST(ConversionLate, GlonassPhasesBeforeTheirChannelIsToldAreCountedAndSaid) {
  const std::string capture =
      testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir ref;
  const auto g = convrun::Convert(Tool::Gnsvert3, capture, ref.str(), "");
  ASSERT_EQ(g.run.status, 0) << g.run.out;
  ASSERT_EQ(g.files.size(), 1u);
  EXPECT_EQ(g.run.out.find("GLONASS phases left out"), std::string::npos) << g.run.out;
  const auto all = GloPhases(Slurp(g.files[0]));
  ASSERT_GT(all.size(), 10000u);

  struct Row {
    std::string who, file, log;
  };
  std::vector<Row> rows;
  testsupport::TempDir q, obs, sv;
  {
    const auto c = convrun::Convert(Tool::Qrv2dir, capture, q.str(), "");
    ASSERT_EQ(c.run.status, 0) << c.run.out;
    ASSERT_EQ(c.files.size(), 1u);
    rows.push_back({"qrv-2dir", c.files[0], c.run.out});
  }
  rows.push_back({"the observation file plug-in", obs.str() + "/obs.rnx", ""});
  rows.back().log = RunList(obs.str(), ObsList(capture, rows.back().file, ""));
  rows.push_back({"the SV route", sv.str() + "/sv.rnx", ""});
  rows.back().log = RunList(sv.str(), SvList(capture, rows.back().file));
  const std::regex said("GLONASS phases left out, the stream not having told their satellite's frequency "
                        "channel yet: ([^\n]*)");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.who);
    const auto got = GloPhases(Slurp(r.file));
    std::map<std::string, long long> missing;  // slot -> phases
    long long extra = 0;
    for (const auto& [key, codes] : all) {
      const auto it = got.find(key);
      for (const std::string& c : codes)
        if (it == got.end() || !it->second.count(c)) ++missing[key.substr(key.size() - 3)];
    }
    for (const auto& [key, codes] : got) {
      const auto it = all.find(key);
      for (const std::string& c : codes) extra += it == all.end() || !it->second.count(c) ? 1 : 0;
    }
    EXPECT_EQ(extra, 0);
    std::string want;
    for (const auto& [slot, n] : missing) want += (want.empty() ? "" : ", ") + slot + " " + std::to_string(n);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.log, m, said)) << r.log.substr(0, 4000);
    EXPECT_EQ(m[1].str(), want);
    // every writer here meets satellites that rise before their 1020
    EXPECT_FALSE(missing.empty());
    EXPECT_EQ(Check3(r.file), 0);
  }
}

// A reader whose output names no plug-in (a list written as one id, a
// misspelt id) read the whole recording and handed it to nobody, in silence.
// It says so once, naming its output.
TEST(ConversionLate, AReaderWhoseOutputNamesNoPlugInSaysSo) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/late.rtcm3";
  Spit(src, Stream(LateSats(), 20, 1.0));
  for (const std::string output : {std::string("\"rnx,nav\""), std::string("\"rnxx\""),
                                   std::string(R"({"id":"nav","topic":""})")}) {
    SCOPED_TRACE(output);
    testsupport::TempDir out;
    const std::string obs = out.str() + "/obs.rnx";
    const std::string list = R"([{"id":"rnx","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" + obs +
                             R"("}},{"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" + src +
                             R"(","output":)" + output + "}}]";
    const std::string id = output[0] == '{' ? "nav" : output.substr(1, output.size() - 2);
    const std::string said = "[RAWFile]output \"" + id + "\" names no plug-in";
    // said a second after the first loss, when the id still has no plug-in:
    // the run goes on until it is, or a loaded machine's ceiling of 3 s after
    // the reader's end
    const std::string items = out.str() + "/items.json", logPath = out.str() + "/run.log";
    std::ofstream(items) << list;
    std::optional<std::chrono::steady_clock::time_point> read;
    const std::string log = convrun::RunPluginList(
        items,
        [&] {
          const std::string l = Slurp(logPath);
          if (l.find(said) != std::string::npos) return true;
          if (l.find("文件读取完成") == std::string::npos) return false;
          if (!read) read = std::chrono::steady_clock::now();
          return std::chrono::steady_clock::now() - *read > testsupport::WaitCeiling(std::chrono::seconds(3));
        },
        logPath);
    const size_t at = log.find(said);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said more than once\n" << log;
    EXPECT_FALSE(std::filesystem::exists(obs));
  }
}

// The recording road fed faster than the writer writes: records of a few
// hours of small epochs into one file a day and into one an hour, and epochs
// ten minutes apart over 26 hours into hourly files. The reader waits for the
// writer: every epoch reaches the files, and nothing is said dropped.
TEST(ConversionLate, AWriterIsNotOutrunByItsReader) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int epochs;
    double step;
    const char* fmt;
    const char* extra;
  };
  const Case cases[] = {
      {"6 h at 1 Hz, a file a day", 21600, 1.0, "obs$yyyy$$doy$.rnx", ""},
      {"6 h at 1 Hz, records of 20 epochs, a file an hour", 21600, 1.0, "obs$yyyy$$doy$$hh$.rnx", R"(,"epoch-num":20)"},
      {"26 h at 10 min, a file an hour", 157, 600.0, "obs$yyyy$$doy$$hh$.rnx", ""},
  };
  std::vector<Sat> one = {{SYS_GPS, 1, {"1C"}, 0, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.str() + "/long.rtcm3";
    Spit(src, Stream(one, c.epochs, c.step, 30));
    testsupport::TempDir out;
    const std::string log = RunList(out.str(), ObsList(src, out.str() + "/" + c.fmt, c.extra));
    std::vector<std::string> files;
    EXPECT_EQ(EpochsIn(out.str(), "obs", &files), c.epochs) << log.substr(0, 3000);
    EXPECT_EQ(log.find("dropped"), std::string::npos) << log.substr(0, 3000);
    EXPECT_EQ(log.find("丢弃"), std::string::npos);
    for (const auto& f : files) EXPECT_EQ(Check3(f), 0) << f;
  }
}

// ephemerides of 32 GPS satellites at four times of ephemeris: each is a
// record of its own in a navigation file (eight lines)
constexpr int kNavRecords = 128;
std::vector<uint8_t> EphStream() {
  auto r = std::make_unique<rtcm_t>();
  init_rtcm(r.get());
  std::vector<uint8_t> out;
  for (int k = 0; k < kNavRecords / 32; ++k)
    for (int prn = 1; prn <= 32; ++prn)
      engfix::AppendEph(r.get(), SYS_GPS, prn, 1019, engfix::kWeek,
                        felmar::gpst2time(engfix::kWeek, engfix::kEphToe + 7200.0 * k), out);
  free_rtcm(r.get());
  return out;
}

std::string NavList(const std::string& src, const std::string& fmt) {
  return R"([{"id":"nav","type":"gnss.rtcm.rinex.v3.eph.file","conf":{"filefmt":")" + fmt +
         R"("}},{"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" + src + R"(","output":"nav"}}])";
}

// the body of a navigation file after its header; "" when the header is not whole
std::string NavBody(const std::string& text) {
  const std::string end = "END OF HEADER";
  const size_t at = text.find(end);
  if (at == std::string::npos) return {};
  const size_t nl = text.find('\n', at);
  return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

// A file system that takes nothing, or that fills in the middle of a record
// (the writer's own file-size limit set by `ulimit -f` in its shell): each
// writer plug-in names the file and the reason once, keeps its file on whole
// records, and counts exactly what it could not write, at release.
TEST(ConversionLate, AFullFileSystemIsSaidAndItsLossCounted) {
  testsupport::TempDir dir;
  const std::string obsSrc = dir.str() + "/s.rtcm3", navSrc = dir.str() + "/e.rtcm3";
  Spit(obsSrc, Stream(LateSats(), kEpochs, 1.0));
  Spit(navSrc, EphStream());
  // the navigation file the writer makes when nothing stops it
  std::string navWhole;
  {
    testsupport::TempDir out;
    const std::string nav = out.str() + "/whole.rnx";
    const std::string log = RunList(out.str(), NavList(navSrc, nav));
    navWhole = NavBody(Slurp(nav));
    ASSERT_EQ(std::count(navWhole.begin(), navWhole.end(), '\n'), 8 * kNavRecords) << log;
  }
  struct Row {
    const char* who;
    bool nav;
    int limitKiB;  // ulimit -f
    bool sv = false;  // the SV decoder and writer
  };
  const Row rows[] = {
      {"the observation file plug-in, nothing written", false, 0},
      {"the navigation file plug-in, nothing written", true, 0},
      {"the navigation file plug-in, full inside a record", true, 24},
      {"the SV route, nothing written", false, 0, true},
      {"the SV route, full inside a record", false, 24, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.who);
    testsupport::TempDir out;
    const std::string file = out.str() + (row.nav ? "/full.nav.rnx" : "/full.rnx");
    const std::string items = out.str() + "/items.json", log = out.str() + "/run.log";
    std::ofstream(items) << (row.nav ? NavList(navSrc, file) : row.sv ? SvList(obsSrc, file) : ObsList(obsSrc, file, ""));
    // the service runs under the limit until the reader is through, then ends
    // by SIGTERM; its log passes through a pipe to a writer without the limit
    const std::string limited = "bash -c 'ulimit -f " + std::to_string(row.limitKiB) + " && exec \"$0\" \"$@\"' " +
                                Q(QRV2DIR_BIN) + " -config-file=" + Q(items);
    const auto r = testsupport::Run("cd " + Q(out.str()) + " && { ( " + limited + " & echo $! >qrv.pid; wait $!; " +
                                    "echo \"status $?\" ) 2>&1 | cat >" + Q(log) + " & } && for i in $(seq 600); do " +
                                    "grep -q 文件读取完成 " + Q(log) + " && break; sleep 0.05; done; " +
                                    "kill -TERM $(cat qrv.pid); wait");
    const std::string said = Slurp(log);
    EXPECT_NE(said.find("status 0"), std::string::npos) << r.out << said;
    // "writing "…" failed: File too large" once, and the count at release
    const std::string why = "writing \"" + file + "\" failed: File too large";
    const std::string wait =
        row.nav ? ": the records wait" : row.sv ? ": the epochs after it are tried again" : ": the epochs wait";
    const size_t at = said.find(why + wait);
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(why + wait, at + 1), std::string::npos) << said;
    if (row.sv) {
      // whole epoch records in the file, every other epoch counted for it
      const std::string text = std::filesystem::exists(file) ? Slurp(file) : std::string();
      const Body b = Read3(text);
      EXPECT_EQ(b.emptyLines, 0);
      if (row.limitKiB > 0) {
        EXPECT_GT(b.epochs, 0) << text.size();
        EXPECT_EQ(Check3(file), 0);
      }
      const long long lost = kEpochs - b.epochs;
      const std::regex count(std::to_string(lost) + R"( epochs not written \(\d+ cut back from failed writes, 0 for )"
                             R"(files not opened\): ")" + file + "\" " + std::to_string(lost) +
                             "; last failure: " + why);
      EXPECT_TRUE(std::regex_search(said, count)) << b.epochs << " epochs in the file\n" << said;
      continue;
    }
    if (!row.nav) {
      const std::regex lost(std::to_string(kEpochs) + R"( epochs not written \(\d+ dropped from a full queue, \d+ left )"
                            R"(unwritten at the end\): ")" + file + "\" " + std::to_string(kEpochs));
      EXPECT_TRUE(std::regex_search(said, lost)) << said;
      continue;
    }
    // the file: a whole header and the first records whole, or nothing
    const std::string text = std::filesystem::exists(file) ? Slurp(file) : std::string();
    const std::string body = NavBody(text);
    EXPECT_TRUE(text.empty() || !body.empty() || text.back() == '\n') << text;
    EXPECT_EQ(body, navWhole.substr(0, body.size())) << body.substr(body.size() > 2000 ? body.size() - 2000 : 0);
    const auto lines = std::count(body.begin(), body.end(), '\n');
    EXPECT_EQ(lines % 8, 0) << "a record cut after " << lines % 8 << " lines";
    EXPECT_TRUE(body.empty() || body.back() == '\n');
    if (row.limitKiB > 0) {
      EXPECT_GT(lines, 0) << text.size();
    }
    const long long in = lines / 8, lost = kNavRecords - in;
    const std::regex count(std::to_string(lost) + R"( navigation records not written \(\d+ dropped from a full cache, )"
                           R"(\d+ left unwritten at the end\): ")" + file + "\" " + std::to_string(lost) +
                           "; last failure: " + why);
    EXPECT_TRUE(std::regex_search(said, count)) << in << " records in the file\n" << said;
  }
}

// The SV route as a user lists it says the observation messages it does not
// write (NavIC, SBAS, MSM5, 1004), by number, as qrv-2dir -srcfile does.
TEST(ConversionLate, TheSvRouteCountsWhatItDoesNotWrite) {
  testsupport::TempDir dir, out;
  const std::string src = dir.str() + "/k.rtcm3";
  std::vector<uint8_t> bytes = Stream({{SYS_GPS, 1, {"1C"}, 0, {0}}}, 10, 1.0);
  {
    // the same epochs as MSM5 and as 1004 beside the MSM7
    const gtime_t now = felmar::utc2gpst(felmar::timeget());
    int week = 0;
    const double tow0 = std::floor(felmar::time2gpst(now, &week)) - 3600;
    rtcm_t r{};
    init_rtcm(&r);
    for (int e = 0; e < 10; ++e) {
      r.time = felmar::gpst2time(week, tow0 + e);
      r.obs.n = 1;
      obsd_t& d = r.obs.data[0];
      d = obsd_t{};
      d.time = r.time;
      d.sat = static_cast<uint8_t>(satno(SYS_GPS, 2));
      d.code[0] = obs2code("1C");
      d.range[0] = 22000000.0 + e;
      d.phase[0] = d.range[0] / (kCl / 1.5e9);
      d.snr[0] = 44000;
      for (int type : {1075, 1004}) {
        ASSERT_EQ(gen_rtcm3(&r, type, 0, 0), 1);
        bytes.insert(bytes.end(), r.frame_buf, r.frame_buf + r.frame_bytes);
      }
    }
    free_rtcm(&r);
  }
  Spit(src, bytes);
  const std::string obs = out.str() + "/sv.rnx";
  const std::string log = RunList(out.str(), SvList(src, obs));
  for (const char* id : {"1075 (GPS MSM5): 10", "1004 (GPS L1/L2 extended): 10"})
    EXPECT_NE(log.find(id), std::string::npos) << id << "\n" << log;
}

}  // namespace

namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// an epoch line's time, "yyyy mm dd hh mm ss.sssssss", which sorts as time does
std::string EpochKey(const std::string& line) { return line.substr(2, 27); }

// the files of a plug-in run that hold epochs: each passes the checker, holds
// its epochs in time order, once each, and its TIME OF FIRST OBS is its first;
// the epochs of all of them (a time may end one file and begin the next)
std::vector<std::string> CheckOrderedFiles(const std::string& dir, size_t* files) {
  std::vector<std::string> all;
  *files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string path = e.path().string();
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".rnx") != 0) continue;
    ++*files;
    SCOPED_TRACE(path);
    const std::string text = Slurp(path);
    EXPECT_EQ(Check3(path), 0);
    const auto lines = convrun::EpochLines(text);
    EXPECT_FALSE(lines.empty());
    for (size_t k = 1; k < lines.size(); ++k)
      EXPECT_LT(EpochKey(lines[k - 1]), EpochKey(lines[k])) << "record " << k;
    if (lines.empty()) continue;
    std::istringstream first(convrun::HeaderRecord(text, "TIME OF FIRST OBS"));
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0;
    first >> y >> mo >> d >> h >> mi >> s;
    char key[40];
    std::snprintf(key, sizeof key, "%04d %02d %02d %02d %02d %010.7f", y, mo, d, h, mi, s);
    EXPECT_EQ(key, EpochKey(lines.front()));
    for (const auto& l : lines) all.push_back(EpochKey(l));
  }
  std::sort(all.begin(), all.end());
  return all;
}

std::vector<std::string> Unique(std::vector<std::string> v) {
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace

// A recording whose time goes back, fed through the recording road (the
// raw-file reader into the observation file writer, or into the SV decoder
// and writer): a stream cannot be sorted, so each place where its time goes
// back ends the file and begins a new one beside it, said once in the log
// with the file and both times; an epoch its file holds already, as a
// recording played twice repeats it, or a time the files of its name hold,
// is left out and counted. Every file holds its epochs in time order under a
// true header, and no epoch time is lost or written twice.
TEST(ConversionLate, ARecordingWhoseTimeGoesBackStartsANewFileWhereItDoes) {
  testsupport::TempDir dir;
  std::vector<std::vector<uint8_t>> epochs;
  (void)Stream(LateSats(), kEpochs, 1.0, 1, &epochs);
  ASSERT_EQ(epochs.size(), size_t(kEpochs));
  auto join = [&](const std::vector<std::pair<int, int>>& runs) {
    std::vector<uint8_t> out;
    for (auto [from, to] : runs)
      for (int k = from; k < to; ++k) out.insert(out.end(), epochs[size_t(k)].begin(), epochs[size_t(k)].end());
    return out;
  };
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t files, records;  // files with epochs, and their epoch records
    int backs;
    long long repeats, late;
  };
  const Row rows[] = {
      {"halves joined B A", join({{100, kEpochs}, {0, 100}}), 2, kEpochs, 1, 0, 0},
      {"recorded twice", join({{0, kEpochs}, {0, kEpochs}}), 1, kEpochs, 0, kEpochs, 0},
      {"a part repeated inside", join({{0, 150}, {60, kEpochs}}), 1, kEpochs, 0, 90, 0},
      // B again after A: the first file holds its times, so the files of the
      // name never hold an epoch time twice
      {"joined B A, then B again", join({{100, kEpochs}, {0, kEpochs}}), 2, kEpochs, 1, 0, kEpochs - 100},
  };
  for (const Row& r : rows)
    for (const bool sv : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (sv ? ", SV route" : ", observation writer"));
      const std::string src = dir.str() + "/s.rtcm3";
      Spit(src, r.bytes);
      testsupport::TempDir out;
      const std::string obs = out.str() + "/out.rnx";
      const std::string log = RunList(out.str(), sv ? SvList(src, obs) : ObsList(src, obs, ""));
      size_t files = 0;
      const std::vector<std::string> all = CheckOrderedFiles(out.str(), &files);
      EXPECT_EQ(files, r.files) << log.substr(0, 3000);
      // every epoch, once in each file
      EXPECT_EQ(all.size(), r.records) << log.substr(0, 3000);
      EXPECT_EQ(Unique(all).size(), size_t(kEpochs));
      EXPECT_EQ(Count(log, "go back in time from"), r.backs) << log.substr(0, 3000);
      if (r.backs > 0) {
        // the file and both times
        EXPECT_NE(log.find("the epochs for \"" + obs + "\" go back in time from"), std::string::npos) << log;
        EXPECT_TRUE(std::filesystem::exists(out.str() + "/out.1.rnx"));
        EXPECT_NE(log.find("went back in time at 1 place(s)"), std::string::npos) << log;
      }
      if (r.repeats > 0)
        EXPECT_NE(log.find(std::to_string(r.repeats) +
                           " repeated epochs left out, the file written for their name holding them already: \"" + obs +
                           "\" " + std::to_string(r.repeats)),
                  std::string::npos)
            << log.substr(0, 3000);
      if (r.late > 0)
        EXPECT_NE(log.find(std::to_string(r.late) + " epochs left out, late"), std::string::npos) << log.substr(0, 3000);
      EXPECT_EQ(log.find("epochs not written"), std::string::npos) << log.substr(0, 3000);
    }
  // the real STR24 capture cut in two and joined the wrong way round, and
  // recorded twice: the epochs of the capture itself, each file in order
  const std::string capture = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  const std::string bytes = Slurp(capture);
  for (const bool sv : {false, true}) {
    SCOPED_TRACE(sv ? "STR24, SV route" : "STR24, observation writer");
    auto run = [&](const std::string& name, const std::string& content, size_t wantFiles,
                   const std::vector<std::string>* want) {
      SCOPED_TRACE(name);
      const std::string src = dir.str() + "/" + name + ".rtcm3";
      std::ofstream(src, std::ios::binary) << content;
      testsupport::TempDir out;
      const std::string obs = out.str() + "/out.rnx";
      const std::string log = RunList(out.str(), sv ? SvList(src, obs) : ObsList(src, obs, ""));
      size_t files = 0;
      std::vector<std::string> all = CheckOrderedFiles(out.str(), &files);
      EXPECT_EQ(files, wantFiles) << log.substr(0, 3000);
      if (want) EXPECT_TRUE(Unique(all) == *want) << all.size() << " against " << want->size();
      return Unique(all);
    };
    const std::vector<std::string> whole = run("whole", bytes, 1, nullptr);
    ASSERT_GT(whole.size(), 1300u);
    const size_t cut = bytes.size() / 2;
    run("ba", bytes.substr(cut) + bytes.substr(0, cut), 2, &whole);
    run("twice", bytes + bytes, 1, &whole);
  }
}
