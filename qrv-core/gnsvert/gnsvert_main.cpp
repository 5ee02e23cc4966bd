// gnsvert: batch conversion of recorded RTCM 3 files into RINEX.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmDispatch.h"
#include "gnsvert/GnssRinexObs3xWriterAfter.h"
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
  if (!o.starttime.empty() && utils::TryStrToTime(o.starttime, utils::Location::UTC(), utils::Time()).IsZero()) {
    std::fprintf(stderr, "gnsvert: -starttime \"%s\" is not a date-time (\"YYYY-MM-DD hh:mm:ss\", UTC)\n",
                 o.starttime.c_str());
    return 2;
  }
  if (o.convertflag < 0 || o.convertflag > 2) {
    std::fprintf(stderr, "gnsvert: -convertflag must be 0, 1 or 2, not %lld\n", static_cast<long long>(o.convertflag));
    return 2;
  }
  return -1;
}

// The RINEX 3 conversion; the exit status.
int DoRinex3Worker(const Options& o) {
  if (o.obsfile.empty()) {
    std::fprintf(stderr, "gnsvert: -obsfile names no output\n");
    return 2;
  }
  std::ifstream probe(o.rtcmfile, std::ios::binary);
  if (o.rtcmfile.empty() || !probe.good() || (probe.peek() == std::ifstream::traits_type::eof() && !probe.eof())) {
    std::fprintf(stderr, "gnsvert: cannot read -rtcmfile \"%s\"\n", o.rtcmfile.c_str());
    return 1;
  }
  probe.close();
  gnss::Time ref = utils::TryStrToTime(o.starttime, utils::Location::UTC(), utils::Time());
  gnss::Time last;
  auto w = gnsvert::NewGnssRinexObs3xWriterAfter();
  w->FixInterval = o.interval;
  w->Filefmt = o.obsfile;
  const int flag = int(o.convertflag);
  int64_t frames = 0, msms = 0;
  // the framer searches a refused candidate again for a preamble: no frame
  // after a false 0xD3 is lost
  gnss::Rtcm3RawBufDecoder framer;
  framer.OutputWarning = false;
  framer.OnRtcmBuf = [&](gnss::ByteSpan f) {
    ++frames;
    auto [m, r] = gnss::DecodeRtcmMsm(f, 24);
    if (!m || r < 0) {
      // station records fill the header
      if (f.size() >= 6) w->NoteStreamFrame(uint16_t(utils::GetBitU64(f, 24, 12)), f);
      return;
    }
    std::shared_ptr<gnss::RtcmMsm> msm(std::move(m));
    const gnss::Time t = msm->Header->DecodeTime(ref);
    msm->MsmTime = t;
    if (!last.IsZero() && utils::SecondSub(last, t) < 10) ref = t;
    last = t;
    msm->OnSignal = [flag](uint8_t sys, uint8_t& sig) { gnsvert::ConvertSignal(flag, sys, sig); };
    msm->ProcessSignal();
    (void)msm->ProcObs();
    ++msms;
    w->InputRtcmMSM(msm);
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
  w->Close();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  utils::Log().InfoTypef(kLogType, "time consume:%.2f(s), epoch_n:%d", secs, w->GetRecvEpochNum());
  std::printf("time consume:%.2f(s), epoch_n:%d, frames:%lld, msm:%lld\n", secs, w->GetRecvEpochNum(),
              static_cast<long long>(frames), static_cast<long long>(msms));
  if (err) {
    std::fprintf(stderr, "gnsvert: reading \"%s\" failed: %s\n", o.rtcmfile.c_str(), err.Msg().c_str());
    return 1;
  }
  if (w->GetRecvEpochNum() == 0) {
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
  if (o.ver == "2.11" || o.ver == "2.x") {
    std::printf("rtcmfile:%s, obsfile: %s\neph-bds:%s\neph-gps:%s\neph-gal:%s\neph-glo:%s\n", o.rtcmfile.c_str(),
                o.obsfile.c_str(), o.ephBds.c_str(), o.ephGps.c_str(), o.ephGal.c_str(), o.ephGlo.c_str());
    std::fprintf(stderr, "gnsvert: RINEX 2.11 output is not available in this build\n");
    return 2;
  }
  utils::Log().WarnTypef(kLogType, "暂时位实现版本[%s]的转换", o.ver);
  std::fprintf(stderr, "gnsvert: unknown -ver \"%s\" (3.03, 3.x, 2.11 or 2.x)\n", o.ver.c_str());
  return 2;
}
