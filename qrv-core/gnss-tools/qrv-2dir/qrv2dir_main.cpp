// qrv-2dir: the service host and its raw-file to RINEX 3 conversion entry.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gnss/GnssSVRinex.h"
#include "gnss/HemiBin.h"
#include "gnss/RtcmFileScan.h"
#include "gnss/RtcmTime.h"
#include "ornis/gnss/GnssConvPlugins.h"
#include "ornis/gnss/RinexFilePlugins.h"
#include "ornis/gnssv2/SvHemiDecPlugin.h"
#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "ornis/corsrelay/CorsRelayPlugins.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "ornis/sys/PlgRawFileReader.h"
#include "ornis/sys/SysPlugins.h"
#include "ornis/utils/UtilsPlugins.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgTexts.h"
#include "plg/plgcore/PlgCore.h"
#include "plg/plgdb/PlgDbReader.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "MyProj/wrapper/SuperValue.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgTexts.h"
#include "plugs/gnssio/Comm.h"
#include "utils/FactoryVars.h"
#include "utils/FileUtils.h"
#include "utils/Flags.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/OsUtils.h"
#include "utils/StrUtils.h"
#include "utils/TimeUtils.h"

namespace {

constexpr const char* kLogType = "STATE";

// The three plug-ins of an RTCM 3 conversion: reader -> decoder -> writer.
constexpr const char* kRtcmList = R"([
  {"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":"$$srcfile$$","output":"rawdec"}},
  {"id":"rawdec","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"copy":0,"epochbytime":1,"starttime":"$$starttime$$","output":"sv2rnx"}},
  {"id":"sv2rnx","type":"gnss.sv.2rinex","conf":{"savefilefmt":"$$dstfile$$","partfiles":1,"interval":$$interval$$,"markername":"$$markername$$","headerfrom":"$$srcfile$$"}}
])";

// The same for a Hemisphere binary file: the pages carry their own GPS week.
constexpr const char* kHemiList = R"([
  {"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":"$$srcfile$$","output":{"id":"hemi-dec","topic":""}}},
  {"id":"hemi-dec","type":"gnss.sv.hemi.dec","conf":{"syncflag":1,"output":"sv2rnx"}},
  {"id":"sv2rnx","type":"gnss.sv.2rinex","conf":{"savefilefmt":"$$dstfile$$","partfiles":1,"interval":$$interval$$,"markername":"$$markername$$"}}
])";

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: qrv-2dir -srcfile=<raw file> [-srctype=hemi|rtcm] [-dstfile=<rinex name>] "
               "[-starttime=\"YYYY-MM-DD hh:mm:ss\"] [-interval=<s>]\n"
               "       qrv-2dir [-config-file=<plug-in items>] [-cmd-addr=[host]:port]\n"
               "       qrv-2dir ver\n"
               "example: qrv-2dir -srcfile=$HOME/gnss.raw -dstfile='out$doy$0.O' -interval=5\n");
}

struct Options {
  std::string srcfile, srctype, dstfile, starttime;
  int64_t interval = 0;
  std::string configFile, cmdAddr;
  bool hemi() const { return srctype == "hemi"; }
};

// Strict parse: an unknown flag, a value that does not read or a stray
// argument is a mistake the user must hear about. Returns -1 to go on, else
// the exit status.
int ParseArgs(const std::vector<std::string>& args, Options& o) {
  utils::FlagSet fs("qrv-2dir", utils::ContinueOnError);
  fs.StringVar(&o.srcfile, "srcfile", "raw file to convert");
  fs.StringVar(&o.srctype, "srctype", "hemi or rtcm (default rtcm)");
  fs.StringVar(&o.dstfile, "dstfile", "RINEX file name pattern (default: the srcfile's name and .O, in the working folder)");
  fs.StringVar(&o.starttime, "starttime", "UTC date-time near the start of an RTCM 3 recording");
  fs.Int64Var(&o.interval, "interval", "unit(sec)");
  fs.StringVar(&o.configFile, "config-file", "plug-in items to apply (service mode)");
  fs.StringVar(&o.cmdAddr, "cmd-addr", "control API address (service mode)");
  if (int st = utils::ParseProgramArgs(fs, args, PrintUsage); st >= 0) return st;
  if (!o.srctype.empty() && o.srctype != "hemi" && o.srctype != "rtcm") {
    std::fprintf(stderr, "qrv-2dir: unknown -srctype \"%s\" (hemi or rtcm)\n", o.srctype.c_str());
    return 2;
  }
  if (o.interval < 0) {
    std::fprintf(stderr, "qrv-2dir: -interval must be 0 (every epoch) or more seconds, not %lld\n",
                 static_cast<long long>(o.interval));
    return 2;
  }
  // an unreadable start would date the epochs by the clock's week; a bare
  // time of day dates nothing
  const utils::Time start = utils::TryStrToDateTime(o.starttime, utils::Location::UTC(), utils::Time());
  if (!o.starttime.empty() && start.IsZero()) {
    std::fprintf(stderr, "qrv-2dir: -starttime \"%s\" is not a date-time (\"YYYY-MM-DD hh:mm:ss\", UTC)\n",
                 o.starttime.c_str());
    return 2;
  }
  if (!o.starttime.empty() && !gnss::RecordingTimeInRange(start)) {
    std::fprintf(stderr, "qrv-2dir: -starttime \"%s\" lies outside GNSS recordings (%s)\n", o.starttime.c_str(),
                 gnss::kRecordingTimeRange);
    return 2;
  }
  if (!o.starttime.empty() && o.hemi())
    std::fprintf(stderr, "qrv-2dir: -starttime is not used for Hemisphere files: their pages carry the week\n");
  return -1;
}

// Where the source's frames end and what the recording says about itself,
// found by the framer the decoder uses.
gnss::RtcmFileScan ScanFrames(const std::string& path, bool hemi) {
  if (!hemi) return gnss::ScanRtcmFile(path);
  gnss::RtcmFileScan r;
  std::ifstream in(path, std::ios::binary);
  gnss::HemiBinDecoder bin;
  std::vector<char> buf(1 << 16);
  while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
    const auto n = size_t(in.gcount());
    r.size += int64_t(n);
    bin.InputBuf(gnss::ByteSpan(reinterpret_cast<const uint8_t*>(buf.data()), n));
  }
  // the frames a candidate pending at the end hid are frames of the file
  const size_t held = bin.InputDone();
  r.frames = bin.FrameCnt;
  // a lone preamble at the end of noise is no frame
  if (held > 0 && (r.frames > 0 || held >= 8)) {
    r.cutAt = r.size - int64_t(held);
    r.cutHeld = held;
  }
  return r;
}

// The recording dates itself: its first ephemeris, else its first 1013,
// else -starttime, else the clock's latest week that puts the last epoch
// before now (said on stderr, as a -starttime its own dates contradict is).
// Either way the decoder starts from the first epoch, so that a GLONASS
// message without its day lands on that epoch's day.
std::string StreamStartTime(const Options& o, const gnss::RtcmFileScan& scan) {
  if (o.hemi() || scan.obsMsgs == 0) return o.starttime;
  bool byClock = false, contradicted = false;
  const gnss::Time start = utils::TryStrToTime(o.starttime, utils::Location::UTC(), utils::Time());
  const gnss::Time first = scan.DateFirstEpoch(start, &byClock, &contradicted);
  const utils::Civil c = first.ToUTC().Fields();
  if (byClock) std::fputs(gnss::ClockDatedNote("qrv-2dir: ", o.srcfile).c_str(), stderr);
  if (contradicted) std::fputs(gnss::StartContradictedNote(scan, start, "qrv-2dir: ", o.srcfile).c_str(), stderr);
  return utils::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// What the user must know about the source besides the conversion: the
// observation messages whose cells the writer does not take, the scan's warnings.
void ReportSource(const Options& o, const gnss::RtcmFileScan& scan) {
  std::fputs(gnss::NotWrittenLine(scan.obsById, gnss::SvRinexWritesObsMsg, "qrv-2dir: ", gnss::kSvRinexObsWrites).c_str(),
             stderr);
  std::fputs(gnss::ScanWarnings(scan, "qrv-2dir: ", o.srcfile).c_str(), stderr);
}

// Epochs were read but none reached the file: no satellite in them, or none
// on the output interval.
int NothingWritten(const Options& o, int64_t epochs) {
  if (o.interval > 0)
    std::fprintf(stderr, "qrv-2dir: none of the %lld epochs of \"%s\" lies on the -interval=%lld grid with a satellite: "
                 "nothing written\n",
                 static_cast<long long>(epochs), o.srcfile.c_str(), static_cast<long long>(o.interval));
  else
    std::fprintf(stderr, "qrv-2dir: %lld epochs of \"%s\" read, none written to \"%s\": they hold no satellite\n",
                 static_cast<long long>(epochs), o.srcfile.c_str(), o.dstfile.c_str());
  return 1;
}

// Loads the list, waits for the reader's end of file (or a signal, or a
// failed write), then releases every plug-in. The files are written as
// NAME.part and take their names only when the whole source reached them.
// Returns the process exit status.
int StartDo(const Options& o, const std::string& input) {
  gnss::RtcmFileScan scan = ScanFrames(input, o.hemi());
  // a recording whose epochs go back in time is read from a copy in time order
  gnss::RtcmTimeOrder order;
  if (!o.hemi()) {
    if (utils::Error e = order.Open(input, scan)) {
      std::fprintf(stderr, "qrv-2dir: %s: nothing converted\n", e.Msg().c_str());
      return 1;
    }
    std::fputs(order.Note("qrv-2dir: ", o.srcfile).c_str(), stderr);
  }
  const std::string src = o.hemi() ? input : order.Path();
  auto& vars = utils::FactoryVars();
  vars.Store(utils::Any("srcfile"), utils::Any(utils::EscapeJsonStr(src)));
  vars.Store(utils::Any("dstfile"), utils::Any(utils::EscapeJsonStr(o.dstfile)));
  vars.Store(utils::Any("starttime"), utils::Any(utils::EscapeJsonStr(StreamStartTime(o, scan))));
  vars.Store(utils::Any("interval"), utils::Any(std::to_string(o.interval)));
  // the RINEX marker when the stream names no station
  vars.Store(utils::Any("markername"),
             utils::Any(utils::EscapeJsonStr(std::filesystem::path(o.srcfile).stem().string())));

  const auto t0 = std::chrono::steady_clock::now();
  // the reader's thread may report its end of file after a signal ended
  // this function, so the state it touches is shared, not on this stack
  const auto eof = std::make_shared<std::atomic<bool>>(false);
  int status = 0;

  // the plug-ins' threads inherit the block; this thread takes the signals
  sigset_t stopSet;
  utils::StopSignalSet(&stopSet);
  pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
  // one pass: the names given (with "$$" of their own) are not read again
  const std::string text = utils::ReplacePlaceholderOnce(o.hemi() ? kHemiList : kRtcmList, "$$", "$$");
  // the reader starts once the whole list is applied and reports an end
  // of file that came before its callback was set
  plgbase::ListResult res = plgbase::ReloadPlugsJSONStr(text);
  std::shared_ptr<gnssv2::GnssSv2RinexPlg> writer;
  std::shared_ptr<utils::Object> decoder;
  bool reading = false;  // the reader was found and reports its end
  if (res.err) {
    utils::Log().WarnTypef(kLogType, "加载插件异常:%s", res.err.Msg());
    std::fprintf(stderr, "qrv-2dir: loading the conversion plug-ins failed: %s\n", res.err.Msg().c_str());
    status = 1;
  } else {
    utils::Any rd = plgbase::FindPluginByID("RAWFile");
    auto* reader = rd.Probe<sys::PlgRawFileReader>();
    utils::Any wr = plgbase::FindPluginByID("sv2rnx");
    if (auto p = wr.ObjPtr()) writer = std::dynamic_pointer_cast<gnssv2::GnssSv2RinexPlg>(*p);
    utils::Any dc = plgbase::FindPluginByID(o.hemi() ? "hemi-dec" : "rawdec");
    if (auto p = dc.ObjPtr()) decoder = *p;
    if (!reader || !writer || !decoder) {
      std::fprintf(stderr, "qrv-2dir: the conversion plug-ins are missing\n");
      status = 1;
    } else {
      reader->SetOnFileEof([eof] { eof->store(true); });
      reading = true;
      const timespec tick{0, 50 * 1000 * 1000};
      for (;;) {
        if (eof->load()) break;
        // a failed write ends the run: what follows could not reach the file either
        if (writer->WriteErrors() > 0 || utils::StopSignal()) break;
        const int sig = sigtimedwait(&stopSet, nullptr, &tick);
        if (sig > 0) {
          utils::SetStopSignal(sig);
          break;
        }
      }
    }
  }
  // from here a signal is a second one, or the first after the reading:
  // the handler of this thread takes it
  pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  utils::Log().InfoTypef(kLogType, "consume:%s", utils::Sprintf("%.3fs", secs));
  plgbase::DeferPlugs();
  // stopped before the end of the file: a released reader still reads to
  // the end, its blocks reaching no plug-in. Its thread looks plug-ins up in
  // tables that the process's exit tears down, so the exit waits for its end
  // (a stopped run once ended in "malloc_consolidate(): invalid chunk size");
  // a second signal still ends the run at once.
  if (reading && !eof->load()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!eof->load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto epochCount = [&] {
    if (auto* h = dynamic_cast<gnssv2::GnssSvHemiDecPlg*>(decoder.get())) return h->EpochCount();
    if (auto* r = dynamic_cast<gnssv2::GnssSvRtcmDecPlg*>(decoder.get())) return r->EpochCount();
    return int64_t(0);
  };
  if (writer) {
    writer->Finish();
    const int stop = utils::StopSignal();
    if (writer->WriteErrors() > 0 || stop) {
      const auto files = writer->FilesWritten();
      if (stop)
        std::fprintf(stderr, "qrv-2dir: stopped by %s", utils::SignalName(stop));
      else
        std::fprintf(stderr, "qrv-2dir: %s", writer->FirstWriteError().c_str());
      std::fprintf(stderr, ": %lld of the %lld epochs read from \"%s\" (%lld bytes) reached the output\n",
                   static_cast<long long>(writer->EpochsInFiles()), static_cast<long long>(decoder ? epochCount() : 0),
                   o.srcfile.c_str(), static_cast<long long>(scan.size));
      for (const auto& f : files)
        std::fprintf(stderr, "qrv-2dir: \"%s\" is incomplete and keeps that name\n", f.part.c_str());
      return stop ? 128 + stop : 1;
    }
  }
  if (!decoder || status != 0) return status;
  const int64_t epochs = epochCount();
  const char* kind = o.hemi() ? "Hemisphere" : "RTCM 3";
  ReportSource(o, scan);
  for (const std::string& line :
       {writer ? writer->UnlistedText() : std::string(), writer ? writer->NoChannelText() : std::string()})
    if (!line.empty()) std::fprintf(stderr, "qrv-2dir: %s\n", line.c_str());
  if (epochs == 0) {
    if (scan.size == 0)
      std::fprintf(stderr, "qrv-2dir: \"%s\" is empty: nothing converted\n", o.srcfile.c_str());
    else if (scan.frames == 0)
      std::fprintf(stderr, "qrv-2dir: no %s frame in \"%s\" (%lld bytes): nothing converted\n", kind,
                   o.srcfile.c_str(), static_cast<long long>(scan.size));
    else
      std::fprintf(stderr, "qrv-2dir: %lld %s frames but no observation epoch in \"%s\": nothing converted\n",
                   static_cast<long long>(scan.frames), kind, o.srcfile.c_str());
    return 1;
  }
  const int64_t written = writer ? writer->EpochsWritten() : 0;
  if (written == 0) return NothingWritten(o, epochs);
  // the names the pattern's time fields gave, not the pattern
  std::string names;
  for (const auto& part : writer->FilesWritten()) {
    auto [n, err] = utils::CommitPartFile(part, false, o.srcfile);
    if (err) {
      std::fprintf(stderr, "qrv-2dir: \"%s\" could not take its name: %s\n", part.part.c_str(), err.Msg().c_str());
      return 1;
    }
    names += (names.empty() ? "\"" : ", \"") + n + "\"";
  }
  std::fprintf(stderr, "qrv-2dir: %lld of %lld epochs of \"%s\" (%lld bytes) written to %s\n",
               static_cast<long long>(written), static_cast<long long>(epochs), o.srcfile.c_str(),
               static_cast<long long>(scan.size), names.c_str());
  return 0;
}

using wrapper::SuperValue;

// One plug-in item of the configuration file as the loader will apply it.
struct ConfigItem {
  int n = 0;  // 1-based place in the list
  std::string id, type;
};

// Reads and checks the service configuration before anything runs: the
// file must hold a plug-in list, items without "id" or "type" are warned
// about (the loader would skip them, or release a plug-in of that id). The
// items that make a plug-in go to `items`; the message of a refusal is
// returned, empty when the file can be loaded.
std::string CheckConfigFile(const std::string& path, std::vector<ConfigItem>& items) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "is a folder, not a file";
  // the loader opens it again: a pipe would wait there for a second writer
  if (utils::IsStreamPath(path)) return "is not a regular file (a pipe or a device): the service reads it twice";
  auto [text, err] = utils::ReadFile(path);
  if (err) return "cannot be read: " + err.Msg();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "is empty";
  auto parsed = wrapper::NewSVFromBuf(text);
  // the parser quotes the text it stopped at: bytes of any kind
  if (!parsed.ok()) return "is not JSON: " + utils::QuoteString(parsed.err.Msg());
  SuperValue list = *parsed.value;
  if (!list.IsArray()) {
    list = list.IsObject() ? list.ValueByName("list") : SuperValue::None();
    if (!list.IsArray()) return "holds no plug-in list (an array of items, or an object with \"list\")";
  }
  int n = 0;
  // the writers' output patterns: two that are one file would mix their records
  std::vector<std::pair<std::string, std::string>> outputs;
  std::string sameFile, badId;
  std::map<std::string, int> seen;  // id -> its item
  list.Range([&](const std::string&, const SuperValue& item) {
    ++n;
    ConfigItem c{n, item.StringByName("id", ""), plgbase::PlgItemType(item)};
    // an id the loader refuses, or one given twice (only the last would stay, in silence)
    if (!c.id.empty() && badId.empty()) {
      if (!plgbase::IsSafePlugID(c.id))
        badId = utils::Sprintf("item %d: %s", n, utils::Sprintf(plgbase::msgs::kBadPlugId, utils::QuoteString(c.id)));
      else if (auto [at, fresh] = seen.emplace(c.id, n); !fresh)
        badId = utils::Sprintf("items %d and %d have one id (\"%s\")", at->second, n, c.id);
    }
    for (const char* key : {"filefmt", "savefilefmt"}) {
      const std::string out = utils::ReplacePlaceholder(item.StringByPath(std::string("conf.") + key, ""), "$$", "$$");
      if (out.empty()) continue;
      const std::string flag = utils::Sprintf("item %d (\"%s\") \"%s\"", n, c.id, key);
      for (const auto& [f, o] : outputs)
        if (sameFile.empty()) sameFile = utils::OutputsAreOne(f, o, flag, out);
      outputs.push_back({flag, out});
    }
    if (!item.IsObject()) {
      std::fprintf(stderr, "qrv-2dir: warning: \"%s\" item %d is not an object: skipped\n", path.c_str(), n);
    } else if (c.id.empty()) {
      std::fprintf(stderr, "qrv-2dir: warning: \"%s\" item %d has no \"id\": skipped\n", path.c_str(), n);
    } else if (c.type.empty()) {
      std::fprintf(stderr, "qrv-2dir: warning: \"%s\" item %d (\"%s\") has no \"type\": it makes no plug-in\n",
                   path.c_str(), n, c.id.c_str());
    } else if (c.type != "NONE") {
      items.push_back(c);
    }
    return true;
  });
  if (!badId.empty()) return "is refused: " + badId;
  if (!sameFile.empty()) return "is refused: " + sameFile;
  return {};
}

// Service mode: the plug-ins of "-config-file" and the control API on
// "-cmd-addr" run until SIGINT or SIGTERM.
int RunService(const std::string& configFile, const std::string& cmdAddr) {
  // the control API's address is read as every listener's is, before anything starts
  std::string host;
  uint16_t port = 0;
  if (const std::string bad = cmdAddr.empty() ? std::string() : utils::ParseListenAddr(cmdAddr, host, port);
      !bad.empty()) {
    std::fprintf(stderr, "qrv-2dir: -cmd-addr \"%s\": %s\n", cmdAddr.c_str(), bad.c_str());
    return 2;
  }
  std::vector<ConfigItem> items;
  if (!configFile.empty()) {
    const std::string fault = CheckConfigFile(configFile, items);
    if (!fault.empty()) {
      std::fprintf(stderr, "qrv-2dir: -config-file \"%s\" %s\n", configFile.c_str(), fault.c_str());
      return 1;
    }
    // without the control API nothing could add a plug-in later
    if (items.empty() && cmdAddr.empty()) {
      std::fprintf(stderr, "qrv-2dir: -config-file \"%s\" makes no plug-in: nothing to run\n", configFile.c_str());
      return 1;
    }
  }
  // a write beyond a file-size limit fails (EFBIG) as on a full disk, and
  // the writers say so: it does not end the service
  ::signal(SIGXFSZ, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // every thread started from here on inherits the block; sigwait takes them
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::string list = "[";
  if (!cmdAddr.empty()) list += R"({"id":"plgctrl","type":"net.http.plgctrl","conf":{}})";
  if (!configFile.empty()) {
    if (list.size() > 1) list += ",";
    list += R"({"id":"plgfileloader","type":"plg.fileloader","conf":{}})";
  }
  list += "]";
  plgbase::ListResult res = plgbase::ReloadPlugsJSONStr(list);
  if (res.err) {
    std::fprintf(stderr, "qrv-2dir: starting the service failed: %s\n", res.err.Msg().c_str());
    plgbase::DeferPlugs();
    return 1;
  }
  // The loader stops at the first item it cannot apply and the rest of the
  // list never runs: the item is named and the service does not start half made.
  std::map<std::string, std::string> want;  // the last item of an id wins
  for (const auto& c : items) want[c.id] = c.type;
  std::string failed;
  plgbase::PlgChangeList().Range([&](const plgbase::PlugConfRec& r) {
    if (r.err && want.count(r.id) && failed.empty())
      failed = utils::Sprintf("item \"%s\" (type \"%s\") failed: %s", r.id, r.plugtype, r.err.Msg());
    return true;
  });
  if (!failed.empty()) {
    std::fprintf(stderr, "qrv-2dir: -config-file \"%s\" %s\n", configFile.c_str(), failed.c_str());
    plgbase::DeferPlugs();
    return 1;
  }
  for (const auto& c : items) {
    if (want[c.id] != c.type || plgbase::PluginTypeByID(c.id) == c.type) continue;
    std::fprintf(stderr, "qrv-2dir: -config-file \"%s\" item %d (\"%s\", type \"%s\") was not loaded (see the log)\n",
                 configFile.c_str(), c.n, c.id.c_str(), c.type.c_str());
    plgbase::DeferPlugs();
    return 1;
  }
  int sig = 0;
  sigwait(&set, &sig);
  utils::Log().InfoTypef(kLogType, "signal %d, closing", sig);
  plgbase::DeferPlugs();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sys::RegisterSysPlugins();
  gnssv2::RegisterSvPipePlugins();
  gnssconv::RegisterGnssPlugins();
  gnssplg::RegisterGnssFilePlugins();
  qrvcomm::RegisterQrvVrsSitePlugins();
  qrvcomm::RegisterQrvVrsAlgPlugins();
  qrvcomm::RegisterVrs3Plugins();
  qrvcomm::RegisterCorsRelayPlugins();
  plgcore::RegisterPlgCorePlugins();
  plgnet::RegisterPlgNetPlugins();
  plgdb::RegisterPlgDBPlugins();
  utilsplg::RegisterUtilsPlugins();
  gnssio::RegisterGnssioSchemes();
  if (argc == 2 && std::strcmp(argv[1], "ver") == 0) {
    std::printf("qrv-2dir %s\nversion: 1.0\n", QRV_VERSION);
    return 0;
  }
  Options o;
  if (int st = ParseArgs(std::vector<std::string>(argv + 1, argv + argc), o); st >= 0) return st;
  if (o.srcfile.empty() && (!o.configFile.empty() || !o.cmdAddr.empty())) return RunService(o.configFile, o.cmdAddr);
  if (o.srcfile.empty()) {
    // no file means no end of file to wait for
    std::fputs("qrv-2dir: -srcfile names no file, and no -config-file or -cmd-addr is given: nothing to do\n", stderr);
    PrintUsage(stdout);
    return 1;
  }
  if (const std::string why = utils::NotARecording(o.srcfile); !why.empty()) {
    std::fprintf(stderr, "qrv-2dir: -srcfile \"%s\" %s: nothing converted\n", o.srcfile.c_str(), why.c_str());
    return 2;
  }
  if (o.dstfile.empty()) {
    // a pipe's name ("/dev/stdin", "/dev/fd/63") is no place for a file
    if (utils::IsStreamPath(o.srcfile)) {
      std::fprintf(stderr, "qrv-2dir: -srcfile \"%s\" is not a regular file (a pipe or a process substitution): "
                   "-dstfile must name the output: nothing converted\n", o.srcfile.c_str());
      return 2;
    }
    // in the working folder, as the marker name is the input's own name
    o.dstfile = std::filesystem::path(o.srcfile).filename().string() + ".O";
  }
  // before anything is opened: the writer would empty the file before it is read
  if (const std::string why = utils::OutputIsInput("-dstfile", o.dstfile, "-srcfile", o.srcfile); !why.empty()) {
    std::fprintf(stderr, "qrv-2dir: %s: nothing converted\n", why.c_str());
    return 2;
  }
  // before the source is read: a folder that cannot be made or written
  // would cost the whole reading
  utils::Error outErr = utils::MakeFixedFolderOf(o.dstfile);
  if (!outErr) outErr = utils::ProbeOutput(o.dstfile);
  if (outErr) {
    std::fprintf(stderr, "qrv-2dir: -dstfile \"%s\": %s: nothing converted\n", o.dstfile.c_str(),
                 outErr.Msg().c_str());
    return 1;
  }
  // a pipe or a process substitution is read once, into a copy that the
  // scan and the conversion both read
  utils::CatchStopSignals();
  utils::InputCopy input;
  if (utils::Error e = input.Open(o.srcfile, [] { return utils::StopSignal() != 0; })) {
    if (const int stop = utils::StopSignal()) {
      std::fprintf(stderr, "qrv-2dir: stopped by %s while reading \"%s\" after %lld bytes: 0 epochs reached the "
                   "output, nothing converted\n",
                   utils::SignalName(stop), o.srcfile.c_str(), static_cast<long long>(input.BytesRead()));
      return 128 + stop;
    }
    std::fprintf(stderr, "qrv-2dir: cannot read source file \"%s\": %s\n", o.srcfile.c_str(), e.Msg().c_str());
    return 1;
  }
  std::ifstream probe(input.Path(), std::ios::binary);
  // a directory opens but does not read
  if (!probe.good() || (probe.peek() == std::ifstream::traits_type::eof() && !probe.eof())) {
    std::fprintf(stderr, "qrv-2dir: cannot read source file \"%s\": %s\n", o.srcfile.c_str(),
                 utils::UnreadableWhy(input.Path()).c_str());
    return 1;
  }
  // a compressed recording is told by its first bytes, before its bytes are framed
  if (utils::BeginsAsGzip(input.Path())) {
    std::fprintf(stderr, "qrv-2dir: \"%s\" is gzip-compressed: nothing converted; decompress it first (gunzip -k)\n",
                 o.srcfile.c_str());
    return 1;
  }
  return StartDo(o, input.Path());
}
