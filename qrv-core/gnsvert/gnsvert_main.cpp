// gnsvert: batch conversion of recorded RTCM 3 files into RINEX.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <utility>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/EphemerisWeekWait.h"
#include "gnss/GnssSVStreamInfo.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmTime.h"
#include "gnsvert/GnssRinexObs3xWriterAfter.h"
#include "gnsvert/Rinex2Writers.h"
#include "utils/FileUtils.h"
#include "utils/Flags.h"
#include "utils/Logger.h"
#include "utils/TimeUtils.h"

namespace {

constexpr const char* kLogType = "STATE";

void PrintUsage(FILE* f) {
  std::fprintf(f,
               "usage: ./qrv-rinex -rtcmfile=/raw/42501270.21b -obsfile=/raw/42501270.o -interval=0 -ver=3.x "
               "-starttime=\"2021-05-07 00:00:00\" convertflag=0\n"
               "\tconvertflag 1: match site, 2: match vrs\n");
}

struct Options {
  std::string rtcmfile, obsfile, ephfile, ephBds, ephGps, ephGlo, ephGal, ver = "3.03", starttime;
  int64_t interval = 0, convertflag = 0;
};

// Whether a file-name pattern names a folder: one ending in "/", or one
// without time fields whose name is a folder.
bool NamesAFolder(const std::string& pattern) {
  if (pattern.back() == '/') return true;
  std::error_code ec;
  const bool fixed = utils::ParseTimeFmt(pattern, utils::Time::Unix(0)) == pattern;
  return fixed && std::filesystem::is_directory(pattern, ec);
}

// -1 to go on, else the exit status
int ParseArgs(const std::vector<std::string>& args, Options& o) {
  utils::FlagSet fs("gnsvert", utils::ContinueOnError);
  fs.StringVar(&o.rtcmfile, "rtcmfile", "");
  fs.StringVar(&o.obsfile, "obsfile", "");
  fs.StringVar(&o.ephfile, "ephfile", "for rinex3.x");
  fs.StringVar(&o.ephBds, "eph-bds", "for rinex2.x");
  fs.StringVar(&o.ephGps, "eph-gps", "for rinex2.x");
  fs.StringVar(&o.ephGlo, "eph-glo", "for rinex2.x");
  fs.StringVar(&o.ephGal, "eph-gal", "for rinex2.x");
  fs.Int64Var(&o.interval, "interval", "unit(sec)");
  fs.Int64Var(&o.convertflag, "convertflag", "0 nothing, 1: to base, 2:to vrs");
  fs.StringVar(&o.ver, "ver", "");
  fs.StringVar(&o.starttime, "starttime", "utc time: 2019-11-10 20:15:05");
  if (int st = utils::ParseProgramArgs(fs, args, PrintUsage); st >= 0) return st;
  const utils::Time start = utils::TryStrToTime(o.starttime, utils::Location::UTC(), utils::Time());
  if (!o.starttime.empty() && start.IsZero()) {
    std::fprintf(stderr, "gnsvert: -starttime \"%s\" is not a date-time (\"YYYY-MM-DD hh:mm:ss\", UTC)\n",
                 o.starttime.c_str());
    return 2;
  }
  if (!o.starttime.empty() && !gnss::RecordingTimeInRange(start)) {
    std::fprintf(stderr, "gnsvert: -starttime \"%s\" lies outside GNSS recordings (%s)\n", o.starttime.c_str(),
                 gnss::kRecordingTimeRange);
    return 2;
  }
  if (o.interval < 0) {
    std::fprintf(stderr, "gnsvert: -interval must be 0 (every epoch) or more seconds, not %lld\n",
                 static_cast<long long>(o.interval));
    return 2;
  }
  // an output named by a folder would be written beside it under another name
  for (const auto& [flag, pattern] : {std::pair{"-obsfile", o.obsfile}, {"-eph-gps", o.ephGps}, {"-eph-glo", o.ephGlo}})
    if (!pattern.empty() && NamesAFolder(pattern)) {
      std::fprintf(stderr, "gnsvert: %s \"%s\" is a folder, not a file name\n", flag, pattern.c_str());
      return 2;
    }
  if (o.convertflag < 0 || o.convertflag > 2) {
    std::fprintf(stderr, "gnsvert: -convertflag must be 0, 1 or 2, not %lld\n", static_cast<long long>(o.convertflag));
    return 2;
  }
  return -1;
}

// One decoded item of the input: an MSM, or an ephemeris (RINEX 2 only).
struct Item {
  std::shared_ptr<gnss::RtcmMsm> msm;
  std::shared_ptr<gnss::RtcmEph> eph;
  gnss::Time at;  // an ephemeris: the stream's time when it came
};

// items that may wait for the stream's first ephemeris when no -starttime is given
constexpr size_t kHeldItems = 1000;

struct ReadResult {
  int64_t frames = 0, msms = 0, ephs = 0;
  int64_t clockDated = 0;
  bool byStream = false;
  double secs = 0;
  utils::Error err;
};

bool ReadableFile(const std::string& path) {
  std::ifstream probe(path, std::ios::binary);
  return !path.empty() && probe.good() && !(probe.peek() == std::ifstream::traits_type::eof() && !probe.eof());
}

// Reads -rtcmfile through the framer. Every other frame goes to note; MSMs
// (and with withEph ephemerides) go to out in order, dated: by -starttime,
// else by the week of the stream's first ephemeris, else by the clock.
ReadResult ReadStream(const Options& o, bool withEph, const std::function<void(uint16_t, gnss::ByteSpan)>& note,
                      const std::function<void(Item&&)>& out) {
  ReadResult res;
  gnss::EphemerisWeekWait<Item> wait(kHeldItems);
  wait.Start(utils::TryStrToTime(o.starttime, utils::Location::UTC(), utils::Time()));
  gnss::GnssSVStreamInfo info;
  gnss::Time last;
  const int flag = int(o.convertflag);
  auto date = [&](Item& it, gnss::Time& ref) {
    if (it.eph) {
      // the week cycle (GPS) and the day (GLONASS) nearest the data
      it.eph->RefUtcTime = ref.IsZero() ? utils::Time::Now().ToUTC() : ref;
      it.eph->DecodeEphTime();
      it.at = last.IsZero() ? it.eph->Time : last;
      return;
    }
    auto& msm = it.msm;
    const gnss::Time t = msm->Header->DecodeTime(ref);
    msm->MsmTime = t;
    if (!last.IsZero() && utils::SecondSub(last, t) < 10) ref = t;
    last = t;
    msm->OnSignal = [flag](uint8_t sys, uint8_t& sig) { gnsvert::ConvertSignal(flag, sys, sig); };
    msm->ProcessSignal();
    (void)msm->ProcObs();
  };
  // the framer searches a refused candidate again for a preamble: no frame
  // after a false 0xD3 is lost
  gnss::Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  framer.OnRtcmBuf = [&](gnss::ByteSpan f) {
    ++res.frames;
    if (f.size() < 6) return;
    const auto id = uint16_t(utils::GetBitU64(f, 24, 12));
    (void)gnss::GnssSvStreamInfoFromRtcm(info, id, f);
    auto [m, r] = gnss::DecodeRtcmMsm(f, 24);
    if (m && r >= 0) {
      ++res.msms;
      wait.Push(Item{std::shared_ptr<gnss::RtcmMsm>(std::move(m)), nullptr, {}}, info, date, out);
      return;
    }
    note(id, f);
    if (!withEph) return;
    auto [e, er] = gnss::DecodeRtcmEph(f, 24);
    if (e && er >= 0) {
      ++res.ephs;
      wait.Push(Item{nullptr, std::shared_ptr<gnss::RtcmEph>(std::move(e)), {}}, info, date, out);
    }
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<uint8_t> buf(4096);
  auto [n, err] = utils::ReadFileBlockBufOffset(
      o.rtcmfile, 0,
      [&](std::span<const uint8_t> b) {
        framer.InputBuf(gnss::ByteSpan(b.data(), b.size()));
        return true;
      },
      [&] { return std::span<uint8_t>(buf.data(), buf.size()); });
  wait.Finish(date, out);
  res.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  res.err = err;
  res.clockDated = wait.ClockDated();
  res.byStream = wait.ByStream();
  return res;
}

// what the user must know about the dates of a run without -starttime
void ReportDating(const Options& o, const ReadResult& r) {
  if (!o.starttime.empty()) return;
  if (r.clockDated > 0)
    std::fprintf(stderr,
                 "gnsvert: no ephemeris in \"%s\" gave the GPS week: the epoch dates assume the current week; "
                 "\"-starttime\" sets them\n",
                 o.rtcmfile.c_str());
}

// The RINEX 3 conversion; the exit status.
int DoRinex3Worker(const Options& o) {
  if (o.obsfile.empty()) {
    std::fprintf(stderr, "gnsvert: -obsfile names no output\n");
    return 2;
  }
  if (!ReadableFile(o.rtcmfile)) {
    std::fprintf(stderr, "gnsvert: cannot read -rtcmfile \"%s\"\n", o.rtcmfile.c_str());
    return 1;
  }
  auto w = gnsvert::NewGnssRinexObs3xWriterAfter();
  w->FixInterval = o.interval;
  w->Filefmt = o.obsfile;
  // station records fill the header
  ReadResult r = ReadStream(
      o, false, [&](uint16_t id, gnss::ByteSpan f) { w->NoteStreamFrame(id, f); },
      [&](Item&& it) { w->InputRtcmMSM(it.msm); });
  w->Close();
  utils::Log().InfoTypef(kLogType, "time consume:%.2f(s), epoch_n:%d", r.secs, w->GetRecvEpochNum());
  std::printf("time consume:%.2f(s), epoch_n:%d, frames:%lld, msm:%lld\n", r.secs, w->GetRecvEpochNum(),
              static_cast<long long>(r.frames), static_cast<long long>(r.msms));
  ReportDating(o, r);
  if (r.err) {
    std::fprintf(stderr, "gnsvert: reading \"%s\" failed: %s\n", o.rtcmfile.c_str(), r.err.Msg().c_str());
    return 1;
  }
  if (w->GetRecvEpochNum() == 0) {
    if (r.msms > 0 && o.interval > 0)
      std::fprintf(stderr, "gnsvert: nothing converted: no epoch of the %lld observation messages in \"%s\" lies on the "
                   "-interval=%lld grid\n",
                   static_cast<long long>(r.msms), o.rtcmfile.c_str(), static_cast<long long>(o.interval));
    else
      std::fprintf(stderr, "gnsvert: nothing converted: no RTCM 3 observation message in \"%s\"\n", o.rtcmfile.c_str());
    return 1;
  }
  if (!w->GetLastWriteWarning().empty() || w->GetDroppedRecNum() > 0) {
    std::fprintf(stderr, "gnsvert: writing failed: %s (%d records lost)\n", w->GetLastWriteWarning().c_str(),
                 w->GetDroppedRecNum());
    return 1;
  }
  return 0;
}

// The RINEX 2.11 conversion: navigation files of GPS and GLONASS, a mixed
// observation file; the exit status.
int DoRinex2Worker(const Options& o) {
  std::printf("rtcmfile:%s, obsfile: %s\neph-bds:%s\neph-gps:%s\neph-gal:%s\neph-glo:%s\n", o.rtcmfile.c_str(),
              o.obsfile.c_str(), o.ephBds.c_str(), o.ephGps.c_str(), o.ephGal.c_str(), o.ephGlo.c_str());
  for (const auto& [flag, value, sys] : {std::tuple{"-eph-bds", o.ephBds, "BeiDou"}, {"-eph-gal", o.ephGal, "Galileo"}})
    if (!value.empty()) {
      std::fprintf(stderr, "gnsvert: %s: RINEX 2.11 has no %s navigation file (GPS: -eph-gps, GLONASS: -eph-glo)\n",
                   flag, sys);
      return 2;
    }
  if (o.obsfile.empty() && o.ephGps.empty() && o.ephGlo.empty()) {
    std::fprintf(stderr, "gnsvert: -obsfile, -eph-gps and -eph-glo name no output\n");
    return 2;
  }
  if (!ReadableFile(o.rtcmfile)) {
    std::fprintf(stderr, "gnsvert: cannot read -rtcmfile \"%s\"\n", o.rtcmfile.c_str());
    return 1;
  }
  std::unique_ptr<gnsvert::GnssRinexObs2xWriter> obs;
  if (!o.obsfile.empty()) {
    obs = std::make_unique<gnsvert::GnssRinexObs2xWriter>();
    obs->Filefmt = o.obsfile;
    obs->FixInterval = o.interval;
  }
  std::vector<std::unique_ptr<gnsvert::GnssRinexEph2xWriter>> navs;
  for (const auto& [fmt, sys] : {std::pair{o.ephGps, gnss::SYS_GPS}, {o.ephGlo, gnss::SYS_GLO}}) {
    if (fmt.empty()) continue;
    navs.push_back(std::make_unique<gnsvert::GnssRinexEph2xWriter>(sys));
    navs.back()->Filefmt = fmt;
  }
  ReadResult r = ReadStream(
      o, !navs.empty(),
      [&](uint16_t id, gnss::ByteSpan f) {
        if (obs) obs->NoteStreamFrame(id, f);
        if (id != 33 || navs.empty()) return;
        auto pack = gnss::DecodeRtcmPack(f, 24);
        if (auto ion = pack ? pack->As<gnss::IgmasIonos>() : nullptr)
          for (auto& n : navs) n->InputIonos(*ion);
      },
      [&](Item&& it) {
        if (it.msm && obs) obs->InputRtcmMSM(it.msm);
        if (it.eph)
          for (auto& n : navs) n->InputEph(it.eph, it.at);
      });
  std::vector<std::string> errors, files;
  auto collect = [&](const gnsvert::Rinex2FileStats& s) {
    if (!s.lastError.empty()) errors.push_back(s.lastError);
    files.insert(files.end(), s.files.begin(), s.files.end());
  };
  if (obs) {
    obs->Finish();
    collect(obs->Stats());
  }
  for (auto& n : navs) {
    n->Finish();
    collect(n->Stats());
  }
  const int64_t epochs = obs ? obs->RecvEpochCount() : 0;
  utils::Log().InfoTypef(kLogType, "time consume:%.2f(s), epoch_n:%d", r.secs, int(epochs));
  std::printf("time consume:%.2f(s), epoch_n:%lld, frames:%lld, msm:%lld, eph:%lld\n", r.secs,
              static_cast<long long>(epochs), static_cast<long long>(r.frames), static_cast<long long>(r.msms),
              static_cast<long long>(r.ephs));
  if (obs) std::printf("epochs written: %lld\n", static_cast<long long>(obs->EpochCount()));
  for (auto& n : navs)
    std::printf("navigation records (%s): %lld\n", n->Sys == gnss::SYS_GPS ? "GPS" : "GLONASS",
                static_cast<long long>(n->RecordCount()));
  if (obs && obs->LeftOutSats() > 0)
    std::printf("satellite records left out (BeiDou, QZSS, SBAS: not in RINEX 2.11): %lld\n",
                static_cast<long long>(obs->LeftOutSats()));
  for (const auto& f : files) std::printf("written: %s\n", f.c_str());
  ReportDating(o, r);
  if (r.err) {
    std::fprintf(stderr, "gnsvert: reading \"%s\" failed: %s\n", o.rtcmfile.c_str(), r.err.Msg().c_str());
    return 1;
  }
  if (!errors.empty()) {
    for (const auto& e : errors) std::fprintf(stderr, "gnsvert: writing failed: %s\n", e.c_str());
    return 1;
  }
  if (files.empty()) {
    std::fprintf(stderr, "gnsvert: nothing converted: no observation or navigation message for the outputs in \"%s\"\n",
                 o.rtcmfile.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "ver") == 0) {
    std::printf("gnsvert %s\nversion: 1.0\n", GNSVERT_VERSION);
    return 0;
  }
  std::string line = "[";
  for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i]);
  std::printf("%s]\n", line.c_str());
  if (argc <= 2) {
    // no flags, or one word that is not a flag: nothing to convert
    PrintUsage(argc == 1 ? stdout : stderr);
    return argc == 1 ? 1 : 2;
  }
  Options o;
  if (int st = ParseArgs(std::vector<std::string>(argv + 1, argv + argc), o); st >= 0) return st;
  if (o.ver == "3.03" || o.ver == "3.x") return DoRinex3Worker(o);
  if (o.ver == "2.11" || o.ver == "2.x") return DoRinex2Worker(o);
  utils::Log().WarnTypef(kLogType, "暂时位实现版本[%s]的转换", o.ver);
  std::fprintf(stderr, "gnsvert: unknown -ver \"%s\" (3.03, 3.x, 2.11 or 2.x)\n", o.ver.c_str());
  return 2;
}
