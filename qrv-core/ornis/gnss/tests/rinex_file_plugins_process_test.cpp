// The RINEX file plug-ins on real captures: navigation records of a 2016
// recording dated by its own weeks, with and without a start time; the
// GLONASS slot record of an observation file listing every satellite whose
// phases it holds, also those whose channels the stream told after the
// header was written, and the header dated by the time of writing; the
// status page counting every epoch lost, where the stream's time went back,
// the repeats left out and the frames refused for their CRC; epochs that the
// multiple-message bit ends early made one record per epoch time; the
// marker of a stream that names no station.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gnss/Rtcm3Bits.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "ornis/gnss/RinexFilePlugins.h"
#include "sanitizers.h"
#include "test_env.h"
#include "test_services.h"
#include "tools_test_support.h"
#include "utils/FileUtils.h"
#include "whttp/tests/RecordingWriter.h"

namespace {

using namespace toolstest;
using utils::Any;

std::string Label(const std::string& line) { return line.size() > 60 ? line.substr(60) : std::string(); }

// feeds a whole capture to a plug-in made from conf, then the end of the input:
// as the raw-file reader does (a source that waits for the writer), or as a
// live stream, which the writer's bound on its queue may outrun
template <class P>
std::shared_ptr<P> Feed(const std::string& id, const std::string& type, const std::string& conf,
                        const std::string& capture, bool live = false) {
  gnssplg::RegisterGnssFilePlugins();
  const std::string err = Apply(R"({"id":")" + id + R"(","type":")" + type + R"(","conf":)" + conf + "}");
  EXPECT_EQ(err, "");
  auto plg = Find<P>(id);
  if (!plg) return nullptr;
  const std::string bytes = ReadText(capture);
  const Any tag = live ? Any() : Any(std::string(plgbase::kCanWaitTag));
  EXPECT_FALSE(plg->DispatchData("", Any(), Any(utils::Bytes(bytes.begin(), bytes.end())), tag));
  EXPECT_FALSE(plg->DispatchData("", Any(), Any(utils::Bytes()), tag));
  return plg;
}

}  // namespace

// rtcm3.2.log was recorded in GPS week 1891 (2016-04-03 to 04-09): its 1045
// sends Galileo week 867, its 1019 and 1044 the 10-bit week 867. The records
// were dated 2035 (Galileo, GPS, QZSS) and by the clock's day (GLONASS).
TEST(RinexEphFilePlugin, OldRecordingDatedByItsOwnWeeks) {
  const std::string capture = testsupport::SharedData("rtcm/captures/rtcm3.2.log");
  REQUIRE_SHARED_DATA(capture);
  for (const std::string start : {"", R"(,"starttime":"2016-04-06 20:00:00")"}) {
    SCOPED_TRACE(start.empty() ? "without starttime" : "with starttime");
    testsupport::TempDir dir;
    const std::string nav = dir.str() + "/nav.rnx";
    auto plg = Feed<gnssplg::RinexEphFilePlg>("h57nav", gnssplg::kRinexEphFileType,
                                              R"({"filefmt":")" + nav + "\"" + start + "}", capture);
    ASSERT_TRUE(plg);
    Release("h57nav");
    std::map<char, int> records;
    for (const std::string& l : Lines(nav)) {
      if (l.size() < 23 || l[3] != ' ' || !std::isupper(static_cast<unsigned char>(l[0])) || l[1] == ' ') continue;
      ++records[l[0]];
      // the epoch of every record lies within the recording's week
      const std::string date = l.substr(4, 10);
      EXPECT_TRUE(date >= "2016 04 03" && date <= "2016 04 09") << l;
    }
    for (char sys : {'G', 'R', 'E', 'J'}) EXPECT_GT(records[sys], 0) << sys;
  }
}

// In the Mount Stromlo capture (MSM4 only) the channels of R13 and R19 come
// by their 1020 after the first 300 epochs went to the file: the header
// listed 11 of the 13 slots the stream tells, without those two, whose
// phases the file holds.
TEST(RinexObsFilePlugin, SlotRecordListsEverySatelliteWithPhases) {
  const std::string capture =
      testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  const std::string obs = dir.str() + "/obs.rnx";
  const int64_t before = utils::Time::Now().UnixSec();
  auto plg = Feed<gnssplg::RinexObsFilePlg>("h57obs", gnssplg::kRinexObsFileType,
                                            R"({"filefmt":")" + obs + R"(","starttime":"2018-07-12 23:00:00"})",
                                            capture);
  ASSERT_TRUE(plg);
  Release("h57obs");  // waits for the write passes
  const int64_t after = utils::Time::Now().UnixSec();
  const std::vector<std::string> lines = Lines(obs);

  std::vector<std::string> gloTypes;  // the GLONASS observation codes in their order
  std::set<std::string> listed, withPhase;
  std::string created;
  bool glo = false;
  size_t at = 0;
  for (; at < lines.size() && Label(lines[at]).rfind("END OF HEADER", 0) != 0; ++at) {
    const std::string& l = lines[at];
    const std::string label = Label(l);
    if (label.rfind("SYS / # / OBS TYPES", 0) == 0) {
      if (l[0] != ' ') glo = l[0] == 'R';
      for (size_t c = 7; glo && c + 3 <= 60; c += 4)
        if (l[c] != ' ') gloTypes.push_back(l.substr(c, 3));
    }
    if (label.rfind("GLONASS SLOT / FRQ #", 0) == 0)
      for (size_t c = 4; c + 3 <= 60; c += 7)
        if (l[c] == 'R') listed.insert(l.substr(c, 3));
    if (label.rfind("PGM / RUN BY / DATE", 0) == 0) created = l.substr(40, 15);
  }
  ASSERT_LT(at, lines.size());
  ASSERT_FALSE(gloTypes.empty());
  for (++at; at < lines.size(); ++at) {
    const std::string& l = lines[at];
    if (l.size() < 4 || l[0] != 'R') continue;
    for (size_t k = 0; k < gloTypes.size(); ++k) {
      const size_t c = 3 + 16 * k;
      if (gloTypes[k][0] == 'L' && l.size() > c && l.substr(c, 14).find_first_not_of(' ') != std::string::npos)
        withPhase.insert(l.substr(0, 3));
    }
  }
  EXPECT_GE(withPhase.size(), 10u);
  for (const char* late : {"R13", "R19"}) EXPECT_TRUE(withPhase.count(late)) << late;
  for (const std::string& sat : withPhase) EXPECT_TRUE(listed.count(sat)) << sat << " has phases but no slot";

  // the time of writing, not the data's 2018 date
  auto unixOf = [](const std::string& t) {
    return utils::Time::FromCivil(std::stoi(t.substr(0, 4)), std::stoi(t.substr(4, 2)), std::stoi(t.substr(6, 2)),
                                  std::stoi(t.substr(9, 2)), std::stoi(t.substr(11, 2)), std::stoi(t.substr(13, 2)), 0,
                                  utils::Location::UTC())
        .UnixSec();
  };
  ASSERT_EQ(created.size(), 15u);
  EXPECT_GE(unixOf(created), before) << created;
  EXPECT_LE(unixOf(created), after) << created;

  const std::string checker = testsupport::SharedDataRoot() + "/../tools/rinex3_check.py";
  if (std::ifstream(checker).good()) {
    auto r = testsupport::Run("/usr/bin/python3 '" + checker + "' '" + obs + "'");
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// The STR24 capture's station id is 0, which names no station: the marker
// is the configured name, else the stream's mount point (as a service
// stream is known), not "0".
TEST(RinexObsFilePlugin, MarkerOfAStreamThatNamesNoStation) {
  const std::string capture =
      testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  struct Case {
    const char* names;  // the configuration's names
    const char* marker;
  };
  for (const Case& c : {Case{R"("mountpoint":"STR24")", "STR24"},
                        Case{R"("mountpoint":"STR24","markername":"STROMLO")", "STROMLO"}}) {
    SCOPED_TRACE(c.names);
    testsupport::TempDir dir;
    const std::string obs = dir.str() + "/obs.rnx";
    auto plg = Feed<gnssplg::RinexObsFilePlg>(
        "h61marker", gnssplg::kRinexObsFileType,
        R"({"filefmt":")" + obs + R"(","starttime":"2018-07-12 23:00:00",)" + c.names + "}", capture);
    ASSERT_TRUE(plg);
    Release("h61marker");
    std::string marker = "(none)";
    for (const std::string& l : Lines(obs))
      if (Label(l).rfind("MARKER NAME", 0) == 0) marker = l.substr(0, l.find_last_not_of(' ', 59) + 1);
    EXPECT_EQ(marker, c.marker);
  }
}

// The 2016 capture followed by STR24 later in its week: time never goes
// back, and the plug-in dated STR24's epochs by the 2016 ephemerides (its
// records in 2016 files). STR24's own ephemerides date them: from the epoch
// after the first that disagrees they go to their 2018 files.
TEST(RinexObsFilePlugin, RecordingsOfOtherDatesJoinedInTimeOrderEachTakeTheirDate) {
  const std::string a = testsupport::SharedData("rtcm/captures/rtcm3.2.log");
  const std::string b = testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(a);
  REQUIRE_SHARED_DATA(b);
  testsupport::TempDir dir;
  const std::string joined = dir.str() + "/joined.rtcm3";
  {
    std::ofstream out(joined, std::ios::binary);
    out << ReadText(a) << ReadText(b);
  }
  auto plg = Feed<gnssplg::RinexObsFilePlg>("h61join", gnssplg::kRinexObsFileType,
                                            R"({"filefmt":")" + dir.str() + R"(/o$yyyy$$doy$.rnx"})", joined);
  ASSERT_TRUE(plg);
  Release("h61join");
  std::map<std::string, int> records;  // by file
  for (const auto& e : std::filesystem::directory_iterator(dir.str()))
    if (e.path().filename().string()[0] == 'o')
      for (const std::string& l : Lines(e.path().string()))
        if (l.rfind("> ", 0) == 0) ++records[e.path().filename().string()];
  int y2016 = 0, y2018 = 0;
  for (const auto& [name, n] : records) {
    if (name.substr(1, 4) == "2016") y2016 += n;
    if (name.substr(1, 4) == "2018") y2018 += n;
  }
  EXPECT_GT(y2016, 0);
  // STR24 holds some 1,300 epochs: all but those before its first ephemeris
  EXPECT_GT(y2018, 1000) << ::testing::PrintToString(records);
}

// A live stream (no can-wait tag) into a folder that cannot be made: the
// writer's queue stays bound and the status page counts every epoch it
// pushed out, names the file and the reason, as the release does.
TEST(RinexObsFilePlugin, StatusPageCountsEveryEpochLost) {
  const std::string capture =
      testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  testsupport::TempDir dir;
  std::ofstream(dir.str() + "/blocked") << "x";
  const std::string obs = dir.str() + "/blocked/obs.rnx";
  auto plg = Feed<gnssplg::RinexObsFilePlg>("h60lost", gnssplg::kRinexObsFileType,
                                            R"({"filefmt":")" + obs + R"(","epoch-num":20})", capture,
                                            /*live=*/true);
  ASSERT_TRUE(plg);
  auto status = [&] {
    whttp::testing::RecordingWriter w;
    whttp::Request r = whttp::testing::MakeRequest("GET", "/plug/h60lost/status?json=1");
    prjhttpserv::PlgHttpRec rec(&w, &r);
    (void)plg->OnHttpStatus(rec);
    return JsonOf(w.body);
  };
  // the reason is known once the writer's thread has tried the name, which a
  // loaded machine runs late
  wrapper::SuperValue v = status();
  for (int i = 0; i < 3000 * testsupport::kWaitCeilingScale &&
                  v.StringByName("write-error", "").find(obs) == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    v = status();
  }
  const int64_t dropped = v.AsInt("dropped-records", -1), lost = v.AsInt("lost-epochs", -1);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(lost, dropped * 20) << v.AsJSONBytesEx(false, false);
  EXPECT_NE(v.StringByName("lost", "").find(std::to_string(lost) + " epochs not written (" + std::to_string(lost) +
                                           " dropped from a full queue"),
            std::string::npos)
      << v.AsJSONBytesEx(false, false);
  EXPECT_NE(v.StringByName("write-error", "").find(obs), std::string::npos) << v.AsJSONBytesEx(false, false);
  EXPECT_NE(v.StringByName("warning", "").find(obs), std::string::npos) << v.AsJSONBytesEx(false, false);
  Release("h60lost");
}

namespace {

wrapper::SuperValue StatusOf(gnssplg::RinexObsFilePlg& plg, const std::string& id) {
  whttp::testing::RecordingWriter w;
  whttp::Request r = whttp::testing::MakeRequest("GET", "/plug/" + id + "/status?json=1");
  prjhttpserv::PlgHttpRec rec(&w, &r);
  (void)plg.OnHttpStatus(rec);
  return JsonOf(w.body);
}

// "recv-epoch-n:N" of the writer's status text
int64_t Received(const wrapper::SuperValue& v) {
  const std::string s = v.StringByName("status", "");
  const size_t at = s.find("recv-epoch-n:");
  return at == std::string::npos ? -1 : std::stoll(s.substr(at + 13));
}

}  // namespace

// The STR24 capture as a recording whose time goes back (its halves joined
// the wrong way round), played twice, and into a name another output holds,
// fed as the raw-file reader feeds it (nothing is dropped for a slow writer):
// the status page counts the places where time went back, the repeats left
// out, and the epochs lost for the name held, by file.
TEST(RinexObsFilePlugin, StatusPageCountsTimeGoingBackRepeatsAndNamesHeld) {
  const std::string capture =
      testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  const std::string bytes = ReadText(capture);
  const size_t cut = bytes.size() / 2;
  struct Row {
    const char* what;
    std::string stream;
    bool held;  // another output holds the file's name
    int64_t backs;
    bool repeats;  // the second half of the epochs received are repeats
  };
  const Row rows[] = {
      {"halves joined B A", bytes.substr(cut) + bytes.substr(0, cut), false, 1, false},
      {"played twice", bytes + bytes, false, 0, true},
      {"a name another output holds", bytes, true, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir dir;
    const std::string src = dir.str() + "/s.rtcm3", obs = dir.str() + "/obs.rnx";
    std::ofstream(src, std::ios::binary) << row.stream;
    const int other = 0;
    if (row.held) ASSERT_EQ(utils::ClaimOutputFile(&other, "plug-in \"other\"", obs), "");
    auto plg = Feed<gnssplg::RinexObsFilePlg>("h60order", gnssplg::kRinexObsFileType,
                                              R"({"filefmt":")" + obs + R"("})", src);
    ASSERT_TRUE(plg);
    wrapper::SuperValue v = StatusOf(*plg, "h60order");
    const int64_t recv = Received(v);
    ASSERT_GT(recv, 1300);
    EXPECT_EQ(v.AsInt("time-backs", -1), row.backs) << v.AsJSONBytesEx(false, false);
    EXPECT_EQ(v.AsInt("repeated-epochs", -1), row.repeats ? recv / 2 : 0) << v.AsJSONBytesEx(false, false);
    if (row.backs > 0)
      EXPECT_NE(v.StringByName("time-order", "").find("went back in time at 1 place(s)"), std::string::npos);
    if (row.repeats) {
      const std::string n = std::to_string(recv / 2);
      EXPECT_NE(v.StringByName("time-order", "").find(n + " repeated epochs left out, the file written for their name "
                                                          "holding them already: \"" + obs + "\" " + n),
                std::string::npos)
          << v.AsJSONBytesEx(false, false);
    }
    if (row.held) {
      // the passes drop the records of the name held, every one
      for (int i = 0; i < 500 * testsupport::kWaitCeilingScale && v.AsInt("lost-epochs", -1) != recv; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        v = StatusOf(*plg, "h60order");
      }
      EXPECT_EQ(v.AsInt("lost-epochs", -1), recv) << v.AsJSONBytesEx(false, false);
      EXPECT_NE(v.StringByName("lost", "").find(", " + std::to_string(recv) + " for names refused): \"" +
                                                obs + "\" " + std::to_string(recv)),
                std::string::npos)
          << v.AsJSONBytesEx(false, false);
    } else {
      EXPECT_EQ(v.AsInt("lost-epochs", -1), 0) << v.AsJSONBytesEx(false, false);
    }
    Release("h60order");
    utils::ReleaseOutputFiles(&other);
    EXPECT_EQ(std::filesystem::exists(obs), !row.held);
    EXPECT_EQ(std::filesystem::exists(dir.str() + "/obs.1.rnx"), row.backs > 0);
  }
}

namespace {

// the whole frames of a recording, in order
std::vector<std::string> FramesOf(const std::string& bytes) {
  std::vector<std::string> out;
  gnss::Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  framer.OnRtcmBuf = [&](gnss::ByteSpan f) { out.emplace_back(reinterpret_cast<const char*>(f.data()), f.size()); };
  framer.InputBuf(gnss::ByteSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return out;
}

bool IsMsm(const std::string& f) {
  const auto id = uint16_t(utils::GetBitU64(gnss::ByteSpan(reinterpret_cast<const uint8_t*>(f.data()), f.size()), 24, 12));
  return id >= 1071 && id <= 1137 && id % 10 >= 1 && id % 10 <= 7;
}

// the frame with its CRC made again after a change
void Recrc(std::string& f) {
  auto* p = reinterpret_cast<uint8_t*>(f.data());
  const uint32_t crc = gnss::Crc24q(gnss::ByteSpan(p, f.size() - 3));
  p[f.size() - 3] = uint8_t(crc >> 16), p[f.size() - 2] = uint8_t(crc >> 8), p[f.size() - 1] = uint8_t(crc);
}

std::string Joined(const std::vector<std::string>& frames) {
  std::string s;
  for (const std::string& f : frames) s += f;
  return s;
}

// the epoch records of a file, after its header
std::string Body(const std::string& path) {
  const std::string text = ReadText(path);
  const size_t at = text.find("END OF HEADER");
  return at == std::string::npos ? std::string() : text.substr(at);
}

}  // namespace

// A stream whose multiple-message bit is cleared on every MSM: each system
// closes an epoch of its own at one epoch time. The epochs of one time are
// one record, as the batch conversions make them: one file equal to the
// intact stream's, no time going back (the writer made a file per system
// and epoch, 5,248 files for 1,312 epochs, "go back in time from 23:37:28
// to 23:37:28").
TEST(RinexObsFilePlugin, EpochsTheBitEndsEarlyAreOneRecordPerTime) {
  const std::string capture =
      testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  const std::vector<std::string> frames = FramesOf(ReadText(capture));
  std::vector<std::string> cleared = frames;
  for (std::string& f : cleared)
    if (IsMsm(f)) {
      utils::SetBitU64(utils::MutByteSpan(reinterpret_cast<uint8_t*>(f.data()), f.size()), 24 + 54, 1, 0);
      Recrc(f);
    }
  // an MSM given twice, the last of its epoch (it comes after the bit ended
  // the epoch) and one before it: the copy is left out, counted
  std::vector<std::string> twice = cleared, twiceBit = frames;
  size_t last = 0, middle = 0;
  for (size_t k = 2000; k + 1 < frames.size() && (last == 0 || middle == 0); ++k) {
    if (!IsMsm(frames[k])) continue;
    const bool more =
        utils::GetBitU64(gnss::ByteSpan(reinterpret_cast<const uint8_t*>(frames[k].data()), frames[k].size()), 24 + 54, 1);
    (more ? middle : last) = (more ? middle : last) == 0 ? k : (more ? middle : last);
  }
  ASSERT_GT(last, 0u);
  ASSERT_GT(middle, 0u);
  twice.insert(twice.begin() + std::ptrdiff_t(last) + 1, cleared[last]);
  twiceBit.insert(twiceBit.begin() + std::ptrdiff_t(last) + 1, frames[last]);
  twiceBit.insert(twiceBit.begin() + std::ptrdiff_t(middle) + 1, frames[middle]);
  testsupport::TempDir dir;
  std::string intactBody;
  int sub_n = 0;
  for (const auto& [what, stream] : {std::pair<std::string, std::string>{"intact", Joined(frames)},
                                     {"bit cleared on every MSM", Joined(cleared)},
                                     {"bit cleared on every MSM, one given twice", Joined(twice)},
                                     {"an MSM given twice, the last of its epoch and one before", Joined(twiceBit)}}) {
    SCOPED_TRACE(what);
    const bool copies = what.find("twice") != std::string::npos;
    const std::string sub = dir.str() + "/" + std::to_string(sub_n++);
    const std::string src = sub + ".rtcm3", obs = sub + "/obs.rnx";
    std::ofstream(src, std::ios::binary) << stream;
    auto plg = Feed<gnssplg::RinexObsFilePlg>("h61bit", gnssplg::kRinexObsFileType,
                                              R"({"filefmt":")" + obs + R"("})", src);
    ASSERT_TRUE(plg);
    Release("h61bit");
    const wrapper::SuperValue v = StatusOf(*plg, "h61bit");
    EXPECT_EQ(v.AsInt("time-backs", -1), 0) << v.AsJSONBytesEx(false, false);
    if (copies)
      EXPECT_NE(v.StringByName("time-order", "").find("satellite(s) left out of epochs that had them already"),
                std::string::npos)
          << v.AsJSONBytesEx(false, false);
    else
      EXPECT_EQ(v.StringByName("time-order", ""), "");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(sub)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    const std::string body = Body(obs);
    std::set<std::string> times;
    size_t records = 0;
    for (size_t at = body.find("\n> "); at != std::string::npos; at = body.find("\n> ", at + 1)) {
      ++records;
      times.insert(body.substr(at + 3, 27));
    }
    EXPECT_GT(records, 1300u);
    EXPECT_EQ(records, times.size());
    if (what == "intact") intactBody = body;
    else EXPECT_TRUE(body == intactBody) << "the records differ from the intact stream's";
  }
}

// Frames refused for their CRC are counted on the status page as the batch
// conversions count them: also those whose bytes hold another preamble,
// which the framer searches again (they were never counted).
TEST(RinexObsFilePlugin, StatusPageCountsBadFrames) {
  const std::string capture =
      testsupport::SharedData("rtcm/captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3");
  REQUIRE_SHARED_DATA(capture);
  std::vector<std::string> frames = FramesOf(ReadText(capture));
  struct Row {
    const char* what;
    bool inner;  // the damaged frames hold a 0xD3 after their first byte
  };
  for (const Row row : {Row{"no preamble inside", false}, Row{"a preamble inside", true}}) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> damaged = frames;
    int n = 0;
    for (size_t k = 100; k < damaged.size() && n < 7; k += 37) {
      std::string& f = damaged[k];
      // a preamble inside starts no candidate of its own (a length byte above 3
      // follows it): the damaged frame is refused once, the next one found whole
      bool inner = false, quiet = true;
      for (size_t i = 1; i + 1 < f.size(); ++i)
        if (uint8_t(f[i]) == 0xD3) inner = true, quiet = quiet && uint8_t(f[i + 1]) > 3;
      if (inner != row.inner || !quiet || uint8_t(f.back() ^ 0x01) == 0xD3) continue;
      f.back() = char(uint8_t(f.back()) ^ 0x01);
      ++n;
    }
    ASSERT_EQ(n, 7);
    testsupport::TempDir dir;
    const std::string src = dir.str() + "/s.rtcm3", obs = dir.str() + "/obs.rnx";
    std::ofstream(src, std::ios::binary) << Joined(damaged);
    auto plg = Feed<gnssplg::RinexObsFilePlg>("h61bad", gnssplg::kRinexObsFileType,
                                              R"({"filefmt":")" + obs + R"("})", src);
    ASSERT_TRUE(plg);
    const wrapper::SuperValue v = StatusOf(*plg, "h61bad");
    EXPECT_EQ(v.AsInt("bad-frames", -1), 7) << v.AsJSONBytesEx(false, false);
    Release("h61bad");
  }
}
