// Every observation message kind the reader meets (legacy GPS 1001-1004 and
// GLONASS 1009-1012, MSM1-7 of GPS, GLONASS, Galileo, SBAS, QZSS, BeiDou and
// NavIC) either reaches the file of each conversion or is counted by message
// number in its summary: none is left out in silence. Each message carries
// one satellite of its own, so the file shows which were written. Streams
// are made by the engine's own encoder; QZSS and NavIC messages, for which
// it has no satellite numbers, are GPS messages given their message number
// (the layouts are the same; GPS signal 22, L5 I, is NavIC's L5 A).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Codecs/Rtcm.h"
#include "Config/Utils/BitFields.h"
#include "Config/Utils/GnssTime.h"
#include "conversion_run.h"

namespace {

using convrun::Tool;
using felmar::gtime_t;

constexpr int kEpochs = 10;
constexpr double kCl = 299792458.0;

// One message kind of the fixture: its number, the satellite it carries as
// RINEX names it, and the engine system and PRN that encode it (QZSS and
// NavIC as GPS, given the number afterwards).
struct Kind {
  int id;
  const char* sat;
  int sys, prn;
};

std::vector<Kind> Kinds() {
  std::vector<Kind> k;
  static const char* const kGps[] = {"G01", "G02", "G03", "G04", "G05", "G06", "G07", "G08", "G09", "G10", "G11"};
  static const char* const kGlo[] = {"R01", "R02", "R03", "R04", "R05", "R06", "R07", "R08", "R09", "R10", "R11"};
  static const char* const kGal[] = {"E01", "E02", "E03", "E04", "E05", "E06", "E07"};
  static const char* const kSbs[] = {"S20", "S21", "S22", "S23", "S24", "S25", "S26"};
  static const char* const kQzs[] = {"J01", "J02", "J03", "J04", "J05", "J06", "J07"};
  static const char* const kBds[] = {"C01", "C02", "C03", "C04", "C05", "C06", "C07"};
  static const char* const kIrn[] = {"I01", "I02", "I03", "I04", "I05", "I06", "I07"};
  for (int i = 0; i < 4; ++i) k.push_back({1001 + i, kGps[i], SYS_GPS, i + 1});
  for (int i = 0; i < 7; ++i) k.push_back({1071 + i, kGps[4 + i], SYS_GPS, i + 5});
  for (int i = 0; i < 4; ++i) k.push_back({1009 + i, kGlo[i], SYS_GLO, i + 1});
  for (int i = 0; i < 7; ++i) k.push_back({1081 + i, kGlo[4 + i], SYS_GLO, i + 5});
  for (int i = 0; i < 7; ++i) k.push_back({1091 + i, kGal[i], SYS_GAL, i + 1});
  for (int i = 0; i < 7; ++i) k.push_back({1101 + i, kSbs[i], SYS_SBS, 120 + i});
  for (int i = 0; i < 7; ++i) k.push_back({1111 + i, kQzs[i], SYS_GPS, i + 1});
  for (int i = 0; i < 7; ++i) k.push_back({1121 + i, kBds[i], SYS_BDS, i + 1});
  for (int i = 0; i < 7; ++i) k.push_back({1131 + i, kIrn[i], SYS_GPS, i + 1});
  return k;
}

// a frame given another message number, its CRC made again
void Renumber(std::vector<uint8_t>& f, int id) {
  setbitu(f.data(), 24, 12, uint32_t(id));
  const int len = int(f.size()) - 3;
  setbitu(f.data(), len * 8, 24, rtk_crc24q(f.data(), len));
}

// kEpochs epochs 1 s apart from an hour before the clock, every kind once an
// epoch, one encoder state per kind
std::vector<uint8_t> AllKindsStream() {
  const gtime_t now = felmar::utc2gpst(felmar::timeget());
  int week = 0;
  const double tow = std::floor(felmar::time2gpst(now, &week)) - 3600;
  const std::vector<Kind> kinds = Kinds();
  std::vector<std::unique_ptr<rtcm_t>> enc;
  for (size_t i = 0; i < kinds.size(); ++i) {
    enc.push_back(std::make_unique<rtcm_t>());
    init_rtcm(enc.back().get());
    for (int s = 0; s < 27; ++s) enc.back()->nav.glo_fcn[s] = (s % 7) - 3 + 8;
  }
  std::vector<uint8_t> out;
  for (int e = 0; e < kEpochs; ++e) {
    const gtime_t t = felmar::gpst2time(week, tow + e);
    for (size_t i = 0; i < kinds.size(); ++i) {
      const Kind& k = kinds[i];
      rtcm_t* r = enc[i].get();
      r->time = t;
      r->obs.n = 1;
      obsd_t& d = r->obs.data[0];
      d = obsd_t{};
      d.time = t;
      d.sat = static_cast<uint8_t>(satno(k.sys, k.prn));
      const bool navic = k.id >= 1131;
      const char* codes[2] = {navic ? "5I" : k.sys == SYS_BDS ? "2I" : "1C",
                              k.sys == SYS_GLO ? "2C" : k.sys == SYS_GPS && !navic && k.id < 1111 ? "2W" : ""};
      const double range = 21000000.0 + 1000.0 * double(i) + 100.0 * e;
      for (int f = 0; f < 2; ++f) {
        if (!*codes[f]) continue;
        d.code[f] = obs2code(codes[f]);
        d.range[f] = range + f;
        d.phase[f] = range / (kCl / 1.5e9);
        d.snr[f] = 44000;
      }
      const int type = k.id >= 1111 && k.id <= 1117 ? k.id - 40 : navic ? k.id - 60 : k.id;
      if (gen_rtcm3(r, type, 0, 1) != 1) {
        ADD_FAILURE() << "the encoder made no " << type;
        continue;
      }
      std::vector<uint8_t> f(r->frame_buf, r->frame_buf + r->frame_bytes);
      if (type != k.id) Renumber(f, k.id);
      out.insert(out.end(), f.begin(), f.end());
    }
  }
  for (auto& r : enc) free_rtcm(r.get());
  return out;
}

// the message numbers a conversion writes
std::set<int> Written(const std::string& who) {
  if (who == "gnsvert 2.11") return {1004, 1074, 1075, 1077, 1084, 1085, 1087, 1094, 1095, 1097};
  if (who == "qrv-2dir") return {1074, 1077, 1084, 1087, 1094, 1097, 1114, 1117, 1124, 1127};
  // gnsvert 3.x and the RINEX 3 observation file plug-in
  return {1004, 1074, 1075, 1077, 1084, 1085, 1087, 1094, 1095, 1097, 1114, 1115, 1117, 1124, 1125, 1127};
}

// whether a satellite has a record in the body of a RINEX 3 or 2.11 file
bool HasRecord(const std::string& text, const std::string& sat, bool rinex2) {
  const size_t body = text.find("END OF HEADER");
  if (body == std::string::npos) return false;
  // RINEX 3: a record line begins with it; RINEX 2.11: the epoch lines list it
  return rinex2 ? text.find(sat, body) != std::string::npos : text.find("\n" + sat, body) != std::string::npos;
}

TEST(ConversionSystems, EveryObservationMessageIsWrittenOrCounted) {
  testsupport::TempDir dir;
  const std::string src = dir.str() + "/kinds.rtcm3";
  {
    const std::vector<uint8_t> bytes = AllKindsStream();
    ASSERT_FALSE(bytes.empty());
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  struct Run {
    std::string who, summary, file;
  };
  std::vector<Run> runs;
  for (Tool t : {Tool::Qrv2dir, Tool::Gnsvert3, Tool::Gnsvert2}) {
    testsupport::TempDir out;
    const auto c = convrun::Convert(t, src, out.str(), "");
    ASSERT_EQ(c.run.status, 0) << convrun::ToolName(t) << "\n" << c.run.out;
    ASSERT_EQ(c.files.size(), 1u) << c.run.out;
    runs.push_back({convrun::ToolName(t), c.run.out, convrun::Slurp(c.files[0])});
  }
  {
    const std::string obs = dir.str() + "/plugin.rnx", items = dir.str() + "/items.json";
    std::ofstream(items) << R"([{"id":"rnx","type":"gnss.rtcm.rinex.v3.obs.file","conf":{"filefmt":")" << obs
                         << R"(","epoch-num":5}},)"
                         << R"({"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":")" << src
                         << R"(","output":"rnx"}}])";
    const std::string log = convrun::RunPluginList(
        items, [&] { return convrun::EpochLines(convrun::Slurp(obs)).size() >= kEpochs; }, dir.str() + "/plugin.log");
    runs.push_back({"the RINEX 3 observation file plug-in", log, convrun::Slurp(obs)});
  }
  const std::vector<Kind> kinds = Kinds();
  for (const Run& r : runs) {
    SCOPED_TRACE(r.who);
    const std::set<int> written = Written(r.who);
    const bool v2 = r.who == "gnsvert 2.11";
    ASSERT_NE(r.summary.find("observation messages not written ("), std::string::npos) << r.summary;
    for (const Kind& k : kinds) {
      SCOPED_TRACE(k.id);
      // "1137 (NavIC MSM7): 10" in the line of the messages not written
      const std::regex counted(std::to_string(k.id) + R"( \([^)]*\): )" + std::to_string(kEpochs) + "(,|\n|$)");
      if (written.count(k.id)) {
        EXPECT_TRUE(HasRecord(r.file, k.sat, v2)) << k.sat << " is written\n" << r.file.substr(0, 6000);
        EXPECT_FALSE(std::regex_search(r.summary, counted)) << r.summary;
      } else {
        EXPECT_FALSE(HasRecord(r.file, k.sat, v2)) << k.sat << " is not written";
        EXPECT_TRUE(std::regex_search(r.summary, counted)) << r.summary;
      }
    }
  }
}

}  // namespace
