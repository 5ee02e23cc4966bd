// gnsvert: batch conversion of recorded RTCM 3 files into RINEX.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <algorithm>
#include <array>
#include <bitset>
#include <fstream>
#include <functional>
#include <tuple>
#include <utility>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/RtcmFileScan.h"
#include "gnss/GnssSVStreamInfo.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmDispatch.h"
#include "gnss/RtcmTime.h"
#include "gnsvert/GnssRinexObs3xWriterAfter.h"
#include "gnsvert/Rinex2Writers.h"
#include "plugs/gnss-plugs/RinexObs3xWriterBase.h"
#include "utils/FileUtils.h"
#include "utils/Flags.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/OsUtils.h"
#include "utils/TimeUtils.h"

namespace {

constexpr const char* kLogType = "STATE";

void PrintUsage(FILE* f) {
  std::fputs(
      "usage: gnsvert -rtcmfile=FILE -obsfile=NAME [options]     (RINEX 3.04 observations)\n"
      "       gnsvert -rtcmfile=FILE -ver=2.11 [-obsfile=NAME] [-eph-gps=NAME] [-eph-glo=NAME] [options]\n"
      "       gnsvert ver\n"
      "  -rtcmfile=FILE     the RTCM 3 recording: a file, a pipe, <(zcat f.gz)\n"
      "  -obsfile=NAME      the observation file; time fields ($yyyy$, $yy$, $doy$, $hh$, ...) take the epochs'\n"
      "                     date\n"
      "  -ver=3.x           3.x or 3.03: RINEX 3.04 (the default); 2.11 or 2.x: RINEX 2.11\n"
      "  -eph-gps=NAME      the RINEX 2.11 GPS navigation file\n"
      "  -eph-glo=NAME      the RINEX 2.11 GLONASS navigation file\n"
      "  -interval=SECONDS  the output interval (0: every epoch)\n"
      "  -starttime=\"YYYY-MM-DD hh:mm:ss\"  UTC near the recording's start (default: the recording dates itself)\n"
      "  -convertflag=0     BeiDou signals: 0 as sent, 1 as a base sends them (match site), 2 as a VRS (match vrs)\n"
      "  -eph-bds=, -eph-gal=, -ephfile=  refused: RINEX 2.11 has no BeiDou or Galileo navigation file, and\n"
      "                     nothing reads -ephfile\n"
      "example: gnsvert -rtcmfile=str2.rtcm3 -ver=2.11 -obsfile='str2$doy$0.$yy$o' -eph-gps='str2$doy$0.$yy$n'\n",
      f);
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

// The tool's reading of -starttime: a date and a time, or a date; a bare
// time of day is no start time (the zero time).
utils::Time ToolStartTime(const std::string& text) {
  return utils::TryStrToDateTime(text, utils::Location::UTC(), utils::Time());
}

// -1 to go on, else the exit status
int ParseArgs(const std::vector<std::string>& args, Options& o) {
  utils::FlagSet fs("gnsvert", utils::ContinueOnError);
  // the usage lists every flag: help prints it alone
  fs.StringVar(&o.rtcmfile, "rtcmfile", "the RTCM 3 recording: a file, a pipe, <(zcat f.gz)");
  fs.StringVar(&o.obsfile, "obsfile", "the observation file (time fields take the epochs' date)");
  fs.StringVar(&o.ephfile, "ephfile", "refused: nothing reads it");
  fs.StringVar(&o.ephBds, "eph-bds", "refused: RINEX 2.11 has no BeiDou navigation file");
  fs.StringVar(&o.ephGps, "eph-gps", "the RINEX 2.11 GPS navigation file");
  fs.StringVar(&o.ephGlo, "eph-glo", "the RINEX 2.11 GLONASS navigation file");
  fs.StringVar(&o.ephGal, "eph-gal", "refused: RINEX 2.11 has no Galileo navigation file");
  fs.Int64Var(&o.interval, "interval", "the output interval in seconds (0: every epoch)");
  fs.Int64Var(&o.convertflag, "convertflag", "BeiDou signals: 0 as sent, 1 as a base sends them, 2 as a VRS");
  fs.StringVar(&o.ver, "ver", "3.x or 3.03: RINEX 3.04; 2.11 or 2.x: RINEX 2.11");
  fs.StringVar(&o.starttime, "starttime", "UTC near the recording's start, \"YYYY-MM-DD hh:mm:ss\"");
  if (int st = utils::ParseProgramArgs(fs, args, PrintUsage, true); st >= 0) return st;
  if (o.rtcmfile.empty()) {
    std::fprintf(stderr, "gnsvert: -rtcmfile is missing: it names the RTCM 3 recording to convert\n");
    return 2;
  }
  const utils::Time start = ToolStartTime(o.starttime);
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
  // nothing reads it: a user who gives it expects something of it
  if (!o.ephfile.empty()) {
    std::fprintf(stderr, "gnsvert: -ephfile is not used: RINEX 3 observation files only (RINEX 2.11 navigation: -ver=2.11 "
                         "with -eph-gps, -eph-glo)\n");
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

struct ReadResult {
  int64_t frames = 0, msms = 0, ephs = 0;
  int64_t bytes = 0;  // of the input, read before the end or a stop
  bool byClock = false;  // no -starttime and no ephemeris: dated by the clock
  bool contradicted = false;  // -starttime's week is not the recording's own
  double secs = 0;
  utils::Error err;
};

std::string BaseName(const std::string& path) { return std::filesystem::path(path).stem().string(); }

// the files of a RINEX 3 run, and where an existing file of the name was kept
void PrintFilesWritten(const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, r] : files) {
    // the name as the user gave it, not as the folder of a bare name
    const std::string real = r.rfind("./", 0) == 0 && name.rfind("./", 0) != 0 ? r.substr(2) : r;
    if (real == name) std::printf("written: %s\n", real.c_str());
    else std::printf("written: %s (\"%s\" exists and is kept)\n", real.c_str(), name.c_str());
  }
}

bool ReadableFile(const std::string& path) {
  std::ifstream probe(path, std::ios::binary);
  return !path.empty() && probe.good() && !(probe.peek() == std::ifstream::traits_type::eof() && !probe.eof());
}

// The messages of one epoch time, handed on together: MSMs before legacy
// 1004s, a legacy satellite only when no MSM of the epoch has it, and the
// multiple-message bit set on all but the last, so that every writer makes
// one record of them.
class EpochGroup {
 public:
  void Add(std::shared_ptr<gnss::RtcmMsm> m) { msgs_.push_back(std::move(m)); }
  bool Empty() const { return msgs_.empty(); }
  const gnss::Time& Time() const { return msgs_.front()->MsmTime; }
  template <class O> void Flush(O&& out) {
    std::stable_sort(msgs_.begin(), msgs_.end(), [](const auto& a, const auto& b) {
      return (a->MsmType != 0) > (b->MsmType != 0);
    });
    // the satellites an MSM of the epoch has, by system (1..7)
    std::array<std::bitset<256>, 8> have{};
    for (auto& m : msgs_) {
      std::unique_lock lk(m->procLocker);
      auto& sys = have[std::min<size_t>(m->Sys, 7)];
      for (auto& o : m->ObsV) {
        if (!o) continue;
        if (m->MsmType == 0 && sys[o->PrnID]) o.reset();
        else if (m->MsmType != 0) sys[o->PrnID] = true;
      }
    }
    for (size_t i = 0; i < msgs_.size(); ++i) {
      msgs_[i]->Header->Sync = i + 1 < msgs_.size() ? 1 : 0;
      out(Item{std::move(msgs_[i]), nullptr, {}});
    }
    msgs_.clear();
  }

 private:
  std::vector<std::shared_ptr<gnss::RtcmMsm>> msgs_;
};

// Reads -rtcmfile through the framer. Every other frame goes to note; MSMs
// (and with withEph ephemerides) go to out in order, epoch by epoch, dated:
// by the recording's first ephemeris, else by its first 1013, else by
// -starttime, else by the clock (the latest week that ends the recording
// before now); -starttime chooses the cycle of 10-bit GPS weeks. The reference is the first epoch itself, wherever the ephemeris
// comes, so that a GLONASS message without its day (7) lands on the day of
// the epoch it belongs to. GLONASS phases take
// the channels the whole recording tells (scan).
ReadResult ReadStream(const Options& o, const std::string& path, const gnss::RtcmFileScan& scan, bool withEph,
                      const std::function<void(uint16_t, gnss::ByteSpan)>& note, const std::function<void(Item&&)>& out,
                      const std::function<bool()>& stop) {
  ReadResult res;
  // every output of the run is dated by this one reference
  gnss::Time ref = scan.DateFirstEpoch(ToolStartTime(o.starttime), &res.byClock, &res.contradicted);
  gnss::Time last;
  const int flag = int(o.convertflag);
  EpochGroup group;
  // GLONASS takes the leap seconds of the table, a 1013's only where the table ends
  const int leap = o.starttime.empty() ? scan.GloLeapSecs() : -1;
  auto date = [&](gnss::RtcmMsm& msm) {
    const gnss::Time t = msm.Header->DecodeTime(ref, leap);
    msm.MsmTime = t;
    if (!last.IsZero() && utils::SecondSub(last, t) < 10) ref = t;
    last = t;
    msm.OnSignal = [flag](uint8_t sys, uint8_t& sig) { gnsvert::ConvertSignal(flag, sys, sig); };
    msm.ProcessSignal();
    (void)msm.ProcObs(&scan.info);
  };
  // the framer searches a refused candidate again for a preamble, and the
  // one pending at the end: no frame after a false 0xD3 is lost
  gnss::Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  const auto pool = gnss::RtcmMsmPool::New();
  framer.OnRtcmBuf = [&](gnss::ByteSpan f) {
    ++res.frames;
    if (f.size() < 6) return;
    const auto id = uint16_t(utils::GetBitU64(f, 24, 12));
    auto [msm, r] = pool->Decode(f, 24);
    if (msm && r >= 0) {
      ++res.msms;
      date(*msm);
      if (!group.Empty() && !msm->MsmTime.Equal(group.Time())) group.Flush(out);
      group.Add(std::move(msm));
      return;
    }
    note(id, f);
    if (!withEph) return;
    auto [e, er] = gnss::DecodeRtcmEph(f, 24);
    if (e && er >= 0) {
      ++res.ephs;
      // the week cycle (GPS) and the day (GLONASS) nearest the data
      e->RefUtcTime = last.IsZero() ? ref : last;
      e->DecodeEphTime();
      const gnss::Time at = last.IsZero() ? e->Time : last;
      out(Item{nullptr, std::shared_ptr<gnss::RtcmEph>(std::move(e)), at});
    }
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<uint8_t> buf(4096);
  auto [n, err] = utils::ReadFileBlockBufOffset(
      path, 0,
      [&](std::span<const uint8_t> b) {
        if (stop()) return false;
        framer.InputBuf(gnss::ByteSpan(b.data(), b.size()));
        res.bytes += int64_t(b.size());
        return true;
      },
      [&] { return std::span<uint8_t>(buf.data(), buf.size()); });
  // the frames a candidate pending at the end hid (the scan said the cut)
  if (!err && !stop()) (void)framer.Finish();
  if (!group.Empty()) group.Flush(out);
  res.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  res.err = err;
  return res;
}

// every MSM signal of the recording, renumbered as the conversion does
std::unique_ptr<gnss::RinexHeader> RecordingSignals(const gnss::RtcmFileScan& scan, int flag) {
  auto h = std::make_unique<gnss::RinexHeader>();
  for (uint8_t sys = 1; sys < scan.msmSignals.size(); ++sys)
    for (uint8_t g = 1; g <= 32; ++g) {
      if (!(scan.msmSignals[sys] >> (g - 1) & 1u)) continue;
      uint8_t sig = g;
      gnsvert::ConvertSignal(flag, sys, sig);
      if (!gnss::GetSignalCode(sys, sig).empty()) h->CheckAddSign(sys, sig);
    }
  return h;
}

// what the user must know about the input besides the conversion: the
// observation messages whose cells the output does not take (written: the
// writer's rule, writes: what it takes), and the scan's warnings
void ReportInput(const Options& o, const gnss::RtcmFileScan& scan, const ReadResult& r, bool (*written)(uint16_t),
                 const char* writes) {
  std::fputs(gnss::NotWrittenLine(scan.obsById, written, "", writes).c_str(), stdout);
  if (o.starttime.empty() && r.byClock && r.msms > 0)
    std::fputs(gnss::ClockDatedNote("gnsvert: ", o.rtcmfile).c_str(), stderr);
  if (r.contradicted)
    std::fputs(gnss::StartContradictedNote(scan, ToolStartTime(o.starttime), "gnsvert: ", o.rtcmfile).c_str(), stderr);
  std::fputs(gnss::ScanWarnings(scan, "gnsvert: ", o.rtcmfile).c_str(), stderr);
}

// the message of a run that found no observation message
void NoObservations(const Options& o) {
  std::fprintf(stderr, "gnsvert: nothing converted: no RTCM 3 observation message in \"%s\"\n", o.rtcmfile.c_str());
}

// Before the input is read: an output that is the input, or that another
// output of the run is too, is refused; the fixed folders of the outputs
// are made and each output (a pattern: its fixed folder) is tried, so that
// a place that cannot be written costs no reading. -1 to go on, else the
// exit status.
int PrepareOutputs(const Options& o, const std::vector<std::pair<const char*, std::string>>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const auto& [flag, pattern] = outputs[i];
    std::string why = utils::OutputIsInput(flag, pattern, "-rtcmfile", o.rtcmfile);
    for (size_t j = 0; j < i && why.empty(); ++j)
      why = utils::OutputsAreOne(outputs[j].first, outputs[j].second, flag, pattern);
    if (!why.empty()) {
      std::fprintf(stderr, "gnsvert: %s: nothing converted\n", why.c_str());
      return 2;
    }
  }
  for (const auto& [flag, pattern] : outputs) {
    if (pattern.empty()) continue;
    utils::Error e = utils::MakeFixedFolderOf(pattern);
    if (!e) e = utils::ProbeOutput(pattern);
    if (e) {
      std::fprintf(stderr, "gnsvert: %s \"%s\": %s: nothing converted\n", flag, pattern.c_str(), e.Msg().c_str());
      return 1;
    }
  }
  return -1;
}

// The input, copied once when it is a pipe or a device: -1 to go on, else
// the exit status; a compressed recording is told by its first bytes.
int OpenInput(const Options& o, utils::InputCopy& in) {
  if (const std::string why = utils::NotARecording(o.rtcmfile); !why.empty()) {
    std::fprintf(stderr, "gnsvert: -rtcmfile \"%s\" %s: nothing converted\n", o.rtcmfile.c_str(), why.c_str());
    return 2;
  }
  if (utils::Error e = in.Open(o.rtcmfile, [] { return utils::StopSignal() != 0; })) {
    if (const int stop = utils::StopSignal()) {
      std::fprintf(stderr, "gnsvert: stopped by %s while reading -rtcmfile \"%s\" after %lld bytes: 0 epochs "
                   "reached the output, nothing converted\n",
                   utils::SignalName(stop), o.rtcmfile.c_str(), static_cast<long long>(in.BytesRead()));
      return 128 + stop;
    }
    std::fprintf(stderr, "gnsvert: cannot read -rtcmfile \"%s\": %s\n", o.rtcmfile.c_str(), e.Msg().c_str());
    return 1;
  }
  if (!ReadableFile(in.Path())) {
    std::fprintf(stderr, "gnsvert: cannot read -rtcmfile \"%s\": %s\n", o.rtcmfile.c_str(),
                 utils::UnreadableWhy(in.Path()).c_str());
    return 1;
  }
  if (utils::BeginsAsGzip(in.Path())) {
    std::fprintf(stderr, "gnsvert: nothing converted: \"%s\" is gzip-compressed; decompress it first (gunzip -k)\n",
                 o.rtcmfile.c_str());
    return 1;
  }
  return -1;
}

// A run that ended early (a signal, a write or a read that failed) says how
// much of the input reached its files, which keep their ".part" names, and
// gives its exit status; -1 when the run was whole.
int ReportCut(const Options& o, const ReadResult& r, const gnss::RtcmFileScan& scan, const std::string& writeErr,
              int64_t read, int64_t inFiles, const std::vector<utils::PartFile>& parts) {
  const int stop = utils::StopSignal();
  if (!stop && writeErr.empty() && !r.err) return -1;
  std::string why;
  if (stop) why = utils::Sprintf("stopped by %s", utils::SignalName(stop));
  else if (!writeErr.empty()) why = writeErr;  // names the file and the reason
  else why = "reading failed: " + r.err.Msg();
  std::fprintf(stderr, "gnsvert: %s after %lld of the %lld bytes of \"%s\": %lld of the %lld epochs converted reached the "
               "output\n", why.c_str(), static_cast<long long>(r.bytes), static_cast<long long>(scan.size),
               o.rtcmfile.c_str(), static_cast<long long>(inFiles), static_cast<long long>(read));
  for (const auto& p : parts)
    std::fprintf(stderr, "gnsvert: \"%s\" is incomplete and keeps that name\n", p.part.c_str());
  return stop ? 128 + stop : 1;
}

// Gives the finished files their names; the names they have now (their
// part's where one could not be renamed), and false then. The input is
// never replaced.
bool CommitParts(const Options& o, const std::vector<utils::PartFile>& parts, bool keep,
                 std::vector<std::string>& names) {
  bool ok = true;
  names.clear();
  for (const auto& p : parts) {
    auto [name, err] = utils::CommitPartFile(p, keep, o.rtcmfile);
    if (err) {
      std::fprintf(stderr, "gnsvert: \"%s\" could not take its name: %s\n", p.part.c_str(), err.Msg().c_str());
      ok = false;
    }
    names.push_back(name);
  }
  return ok;
}

// A recording whose epochs go back in time is read from a copy in time
// order (scan then tells the copy), and the user is told so: -1 to go on,
// else the exit status.
int InTimeOrder(const Options& o, gnss::RtcmFileScan& scan, gnss::RtcmTimeOrder& order, const std::string& path) {
  if (utils::Error e = order.Open(path, scan)) {
    std::fprintf(stderr, "gnsvert: %s: nothing converted\n", e.Msg().c_str());
    return 1;
  }
  std::fputs(order.Note("gnsvert: ", o.rtcmfile).c_str(), stderr);
  return -1;
}

// The RINEX 3 conversion; the exit status.
int DoRinex3Worker(const Options& o) {
  if (o.obsfile.empty()) {
    std::fprintf(stderr, "gnsvert: -obsfile is missing: it names the RINEX 3 observation file to write\n");
    return 2;
  }
  if (int st = PrepareOutputs(o, {{"-obsfile", o.obsfile}}); st >= 0) return st;
  utils::InputCopy input;
  if (int st = OpenInput(o, input); st >= 0) return st;
  gnss::RtcmFileScan scan = gnss::ScanRtcmFile(input.Path());
  gnss::RtcmTimeOrder order;
  if (int st = InTimeOrder(o, scan, order, input.Path()); st >= 0) return st;
  auto w = gnsvert::NewGnssRinexObs3xWriterAfter();
  w->FixInterval = o.interval;
  w->Filefmt = o.obsfile;
  w->OutputLabel = "-obsfile \"" + o.obsfile + "\"";
  w->PartNames = true;
  // the whole recording's station records, channels and signals fill the header
  w->SeedStreamInfo(scan.info);
  w->SeedTypes = RecordingSignals(scan, int(o.convertflag));
  w->MarkerFallback = BaseName(o.rtcmfile);
  // (not noted again as they come: every header holds the whole recording's, as qrv-2dir's)
  ReadResult r = ReadStream(
      o, order.Path(), scan, false, [](uint16_t, gnss::ByteSpan) {},
      [&](Item&& it) { w->InputRtcmMSM(it.msm); },
      // a failed write ends the run: what follows could not reach the file either
      [&] { return utils::StopSignal() != 0 || w->WriteFailures() > 0; });
  w->Close();
  utils::Log().InfoTypef(kLogType, "time consume:%.2f(s), epoch_n:%d", r.secs, w->GetRecvEpochNum());
  std::printf("time consume:%.2f(s), epoch_n:%d, frames:%lld, msm:%lld\n", r.secs, w->GetRecvEpochNum(),
              static_cast<long long>(r.frames), static_cast<long long>(r.msms));
  auto files = w->FilesWritten();  // (name of the pattern, part file)
  std::vector<utils::PartFile> parts;
  for (const auto& [name, real] : files) parts.push_back({name, real});
  ReportInput(o, scan, r, gnssplugs::Rinex3WritesObsMsg, gnssplugs::kRinex3ObsWrites);
  std::string writeErr;
  if (!w->GetLastWriteWarning().empty() || w->GetDroppedRecNum() > 0) {
    writeErr = w->WriteFailures() > 0 ? w->GetLastWriteError() : w->GetLastWriteWarning();
    if (w->GetDroppedRecNum() > 0) writeErr += utils::Sprintf(" (%d records lost)", w->GetDroppedRecNum());
  }
  if (int st = ReportCut(o, r, scan, writeErr, w->GetRecvEpochNum(), w->EpochsInFiles(), parts); st >= 0)
    return st;
  if (w->GetRecvEpochNum() == 0) {
    if (r.msms > 0 && o.interval > 0)
      std::fprintf(stderr, "gnsvert: nothing converted: no epoch of the %lld observation messages in \"%s\" lies on the "
                   "-interval=%lld grid with a satellite\n",
                   static_cast<long long>(r.msms), o.rtcmfile.c_str(), static_cast<long long>(o.interval));
    else if (r.msms > 0)
      std::fprintf(stderr, "gnsvert: %lld observation messages read, no file written: they hold no satellite\n",
                   static_cast<long long>(r.msms));
    else
      NoObservations(o);
    return 1;
  }
  std::vector<std::string> names;
  const bool named = CommitParts(o, parts, true, names);
  for (size_t i = 0; i < files.size(); ++i) files[i].second = names[i];
  PrintFilesWritten(files);
  if (!named) return 1;
  if (files.empty()) {
    std::fprintf(stderr, "gnsvert: %d epochs read, no file written: they hold no satellite for RINEX\n",
                 w->GetRecvEpochNum());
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
    std::fprintf(stderr, "gnsvert: -obsfile, -eph-gps and -eph-glo are missing: they name the RINEX 2.11 files to "
                         "write (observations, GPS and GLONASS navigation)\n");
    return 2;
  }
  if (int st = PrepareOutputs(o, {{"-obsfile", o.obsfile}, {"-eph-gps", o.ephGps}, {"-eph-glo", o.ephGlo}}); st >= 0)
    return st;
  utils::InputCopy input;
  if (int st = OpenInput(o, input); st >= 0) return st;
  gnss::RtcmFileScan scan = gnss::ScanRtcmFile(input.Path());
  gnss::RtcmTimeOrder order;
  if (int st = InTimeOrder(o, scan, order, input.Path()); st >= 0) return st;
  std::unique_ptr<gnsvert::GnssRinexObs2xWriter> obs;
  if (!o.obsfile.empty()) {
    obs = std::make_unique<gnsvert::GnssRinexObs2xWriter>();
    obs->Filefmt = o.obsfile;
    obs->OutputLabel = "-obsfile \"" + o.obsfile + "\"";
    obs->FixInterval = o.interval;
    obs->SeedStreamInfo(scan.info);
    obs->MarkerFallback = BaseName(o.rtcmfile);
  }
  std::vector<std::unique_ptr<gnsvert::GnssRinexEph2xWriter>> navs;
  for (const auto& [flag, fmt, sys] : {std::tuple{"-eph-gps", o.ephGps, gnss::SYS_GPS}, {"-eph-glo", o.ephGlo, gnss::SYS_GLO}}) {
    if (fmt.empty()) continue;
    navs.push_back(std::make_unique<gnsvert::GnssRinexEph2xWriter>(sys));
    navs.back()->Filefmt = fmt;
    navs.back()->OutputLabel = std::string(flag) + " \"" + fmt + "\"";
  }
  auto failed = [&] {
    bool bad = obs && !obs->Stats().lastError.empty();
    for (auto& n : navs) bad = bad || !n->Stats().lastError.empty();
    return bad;
  };
  ReadResult r = ReadStream(
      o, order.Path(), scan, !navs.empty(),
      [&](uint16_t id, gnss::ByteSpan f) {
        // the station records are the whole recording's (seeded above)
        if (id != 33 || navs.empty()) return;
        auto pack = gnss::DecodeRtcmPack(f, 24);
        if (auto ion = pack ? pack->As<gnss::IgmasIonos>() : nullptr)
          for (auto& n : navs) n->InputIonos(*ion);
      },
      [&](Item&& it) {
        if (it.msm && obs) obs->InputRtcmMSM(it.msm);
        if (it.eph)
          for (auto& n : navs) n->InputEph(it.eph, it.at);
      },
      [&] { return utils::StopSignal() != 0 || failed(); });
  std::vector<std::string> errors;
  std::vector<utils::PartFile> files;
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
  if (obs && obs->LeftOutValues().Total() > 0) {
    // the README's rule: one signal a type, and L, D and S of a band from one signal
    const gnsvert::Rinex2LeftOut& n = obs->LeftOutValues();
    std::string by;
    for (const auto& [sig, k] : obs->LeftOutSignals())
      by += utils::Sprintf("%s%s %lld", by.empty() ? "" : ", ", sig, static_cast<long long>(k));
    std::printf(
        "values left out (RINEX 2.11 takes one signal a type, and L, D and S of a band from one signal): "
        "%lld (%lld pseudoranges, %lld phases, %lld Dopplers, %lld strengths; by signal %s; the first %s)\n",
        static_cast<long long>(n.Total()), static_cast<long long>(n.ps), static_cast<long long>(n.ph),
        static_cast<long long>(n.dop), static_cast<long long>(n.snr), by.c_str(), obs->FirstLeftOut().c_str());
  }
  ReportInput(o, scan, r, gnsvert::Rinex2WritesObsMsg, gnsvert::kRinex2ObsWrites);
  std::string writeErr;
  for (const auto& e : errors) writeErr += (writeErr.empty() ? "" : "; ") + e;
  if (int st = ReportCut(o, r, scan, writeErr, epochs, obs ? obs->EpochCount() : 0, files); st >= 0)
    return st;
  std::vector<std::string> names;
  if (!CommitParts(o, files, false, names)) return 1;
  for (const auto& f : names) std::printf("written: %s\n", f.c_str());
  if (files.empty() && epochs > 0) {
    std::fprintf(stderr, "gnsvert: %lld epochs read, no file written: they hold no satellite RINEX 2.11 has%s\n",
                 static_cast<long long>(epochs), o.interval > 0 ? " on the output interval" : "");
    return 1;
  }
  if (files.empty() && r.msms + r.ephs == 0) {
    NoObservations(o);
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
  for (int i = 0; i < argc; ++i) line.append(i ? " " : "").append(argv[i]);
  std::printf("%s]\n", line.c_str());
  if (argc == 1 || (argc == 2 && argv[1][0] != '-')) {
    // no flags, or one word that is not a flag: nothing to convert
    PrintUsage(argc == 1 ? stdout : stderr);
    return argc == 1 ? 1 : 2;
  }
  Options o;
  if (int st = ParseArgs(std::vector<std::string>(argv + 1, argv + argc), o); st >= 0) return st;
  utils::CatchStopSignals();
  if (o.ver == "3.03" || o.ver == "3.x") return DoRinex3Worker(o);
  if (o.ver == "2.11" || o.ver == "2.x") return DoRinex2Worker(o);
  utils::Log().WarnTypef(kLogType, "暂时位实现版本[%s]的转换", o.ver);
  std::fprintf(stderr, "gnsvert: unknown -ver \"%s\" (3.03, 3.x, 2.11 or 2.x)\n", o.ver.c_str());
  return 2;
}
