// qrv-2dir: the service host and its raw-file to RINEX 3 conversion entry.
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ornis/gnssv2/SvPipePlugins.h"
#include "ornis/sys/PlgRawFileReader.h"
#include "ornis/sys/SysPlugins.h"
#include "plg/plgnet/PlgNetRegister.h"
#include "plg/plgbase/PlgLoader.h"
#include "plugs/gnssio/Comm.h"
#include "utils/FactoryVars.h"
#include "utils/Flags.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace {

constexpr const char* kLogType = "STATE";

// The three plug-ins of an RTCM 3 conversion: reader -> decoder -> writer.
constexpr const char* kRtcmList = R"([
  {"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":"$$srcfile$$","output":"rawdec"}},
  {"id":"rawdec","type":"gnss.sv.rtcm.dec","conf":{"sync":1,"copy":0,"starttime":"$$starttime$$","output":"sv2rnx"}},
  {"id":"sv2rnx","type":"gnss.sv.2rinex","conf":{"savefilefmt":"$$dstfile$$","interval":$$interval$$,"markername":"$$markername$$"}}
])";

// The same for a Hemisphere binary file: the pages carry their own GPS week.
constexpr const char* kHemiList = R"([
  {"id":"RAWFile","type":"sys.raw.file.reader","conf":{"filename":"$$srcfile$$","output":{"id":"hemi-dec","topic":""}}},
  {"id":"hemi-dec","type":"gnss.sv.hemi.dec","conf":{"syncflag":1,"output":"sv2rnx"}},
  {"id":"sv2rnx","type":"gnss.sv.2rinex","conf":{"savefilefmt":"$$dstfile$$","interval":$$interval$$,"markername":"$$markername$$"}}
])";

void PrintUsage() {
  std::printf(
      "usage: qrv-2dir -srcfile=<raw file> [-srctype=hemi|rtcm] [-dstfile=<rinex name>] "
      "[-starttime=\"YYYY-MM-DD hh:mm:ss\"] [-interval=<s>]\n"
      "       qrv-2dir [-config-file=<plug-in items>] [-cmd-addr=[host]:port]\n"
      "       qrv-2dir ver\n"
      "example: qrv-2dir -srcfile=$HOME/gnss.raw -dstfile='out$doy$0.O' -interval=5\n");
}

struct Options {
  std::string srcfile, srctype, dstfile, starttime;
  int64_t interval = 0;
};

// Loads the list, waits for the reader's end of file, then releases every
// plug-in. Returns the process exit status.
int StartDo(const Options& o) {
  auto& vars = utils::FactoryVars();
  vars.Store(utils::Any("srcfile"), utils::Any(utils::EscapeJsonStr(o.srcfile)));
  vars.Store(utils::Any("dstfile"), utils::Any(utils::EscapeJsonStr(o.dstfile)));
  vars.Store(utils::Any("starttime"), utils::Any(utils::EscapeJsonStr(o.starttime)));
  vars.Store(utils::Any("interval"), utils::Any(std::to_string(o.interval)));
  // the RINEX marker when the stream names no station
  vars.Store(utils::Any("markername"),
             utils::Any(utils::EscapeJsonStr(std::filesystem::path(o.srcfile).stem().string())));

  const auto t0 = std::chrono::steady_clock::now();
  std::mutex mu;
  std::condition_variable cv;
  bool eof = false;
  int status = 0;

  const std::string text = utils::ReplacePlaceholder(o.srctype == "hemi" ? kHemiList : kRtcmList, "$$", "$$");
  // the reader starts once the whole list is applied and reports an end
  // of file that came before its callback was set
  plgbase::ListResult res = plgbase::ReloadPlugsJSONStr(text);
  std::shared_ptr<gnssv2::GnssSv2RinexPlg> writer;
  if (res.err) {
    utils::Log().WarnTypef(kLogType, "加载插件异常:%s", res.err.Msg());
    std::fprintf(stderr, "qrv-2dir: loading the conversion plug-ins failed: %s\n", res.err.Msg().c_str());
    status = 1;
  } else {
    utils::Any rd = plgbase::FindPluginByID("RAWFile");
    auto* reader = rd.Probe<sys::PlgRawFileReader>();
    utils::Any wr = plgbase::FindPluginByID("sv2rnx");
    if (auto p = wr.ObjPtr()) writer = std::dynamic_pointer_cast<gnssv2::GnssSv2RinexPlg>(*p);
    if (!reader || !writer) {
      std::fprintf(stderr, "qrv-2dir: the conversion plug-ins are missing\n");
      status = 1;
    } else {
      reader->SetOnFileEof([&] {
        std::lock_guard lk(mu);
        eof = true;
        cv.notify_all();
      });
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return eof; });
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  utils::Log().InfoTypef(kLogType, "consume:%s", utils::Sprintf("%.3fs", secs));
  plgbase::DeferPlugs();
  if (writer) {
    writer->Finish();
    if (writer->WriteErrors() > 0) {
      std::fprintf(stderr, "qrv-2dir: %lld write(s) to \"%s\" failed\n", static_cast<long long>(writer->WriteErrors()),
                   o.dstfile.c_str());
      status = 1;
    }
  }
  return status;
}

// Service mode: the plug-ins of "-config-file" and the control API on
// "-cmd-addr" run until SIGINT or SIGTERM.
int RunService(const std::string& configFile, const std::string& cmdAddr) {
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
  plgnet::RegisterPlgNetPlugins();
  gnssio::RegisterGnssioSchemes();
  if (argc == 2 && std::strcmp(argv[1], "ver") == 0) {
    std::printf("qrv-2dir %s\nversion: 1.0\n", QRV_VERSION);
    return 0;
  }
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  utils::TryFlagParseArgs(args, [&](utils::FlagSet& fs) {
    fs.StringVar(&o.srcfile, "srcfile", "");
    fs.StringVar(&o.srctype, "srctype", "");
    fs.StringVar(&o.dstfile, "dstfile", "");
    fs.StringVar(&o.starttime, "starttime", "");
    fs.Int64Var(&o.interval, "interval", "unit(sec)");
  });
  std::string configFile, cmdAddr;
  utils::TryFlagParseArgs(args, [&](utils::FlagSet& fs) {
    fs.StringVar(&configFile, "config-file", "");
    fs.StringVar(&cmdAddr, "cmd-addr", "");
  });
  if (o.srcfile.empty() && (!configFile.empty() || !cmdAddr.empty())) return RunService(configFile, cmdAddr);
  if (o.srcfile.empty()) {
    // no file means no end of file to wait for
    PrintUsage();
    return 1;
  }
  std::ifstream probe(o.srcfile, std::ios::binary);
  // a directory opens but does not read
  if (!probe.good() || (probe.peek() == std::ifstream::traits_type::eof() && !probe.eof())) {
    std::fprintf(stderr, "qrv-2dir: cannot read source file \"%s\"\n", o.srcfile.c_str());
    return 1;
  }
  if (o.dstfile.empty()) o.dstfile = o.srcfile + ".O";
  return StartDo(o);
}
