#include "plugs/gnss-plugs/GnssRinexObs3xWriter.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/Panic.h"
#include "utils/StrUtils.h"

namespace gnssplugs {

namespace {

bool OnFixInterval(const Time& t, int64_t fix) {
  if (fix <= 0) return true;
  const int64_t ms = int64_t(std::floor(double(t.UnixNanos()) / 1e6 + 0.1));
  return ms % (fix * 1000) == 0;
}

std::string TimeFields(const Time& t) {
  utils::Civil c = t.ToUTC().Fields();
  return utils::Sprintf("%04d %02d %02d %02d %02d %02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

std::shared_ptr<GnssRinexObs3xWriter> NewGnssRinexObs3xWriter() { return std::make_shared<GnssRinexObs3xWriter>(); }

GnssRinexObs3xWriter::GnssRinexObs3xWriter() {
  Id = utils::RandKeyString(4);
  group_ = utils::Sprintf("rinexobs3x-period-%s-%p", Id, static_cast<const void*>(this));
}

GnssRinexObs3xWriter::~GnssRinexObs3xWriter() { waitCompletions(); }

void GnssRinexObs3xWriter::OnRecvGnssDataRec(const utils::Any&, const gnss::GnssRtcmData& item) {
  if (!item.RawBuf.empty()) NoteStreamFrame(uint16_t(item.MsgId), item.RawBuf);
  if (item.TypeId != 2) return;
  auto msm = item.As<gnss::RtcmMsm>();
  if (!msm) return;
  if (!item.RtcmTime.IsZero()) msm->MsmTime = item.RtcmTime;
  bool ready = SignIsOK;
  if (!ready && msm->Header->SigN > 0) {
    if (signstartT.IsZero()) signstartT = msm->MsmTime;
    const int64_t secs = utils::SecondOf(signstartT, msm->MsmTime);
    // a period's header is written when it ends: types first seen later join
    // it too (a header written first keeps the types gathered)
    if (secs < kSignGatherSecs || AutowireSign || useTempFile) SeedSignals(*msm->Header);
    ready = secs >= kSignGatherSecs;
  }
  if (FilterSys != 0 && item.Sys != FilterSys) return;
  if (!ready) {
    obsCache.push_back(std::move(msm));
    return;
  }
  CheckPostCache();
  processObsMsm(msm);
}

void GnssRinexObs3xWriter::SeedSignals(const gnss::RtcmMsmHeader& h) {
  // new types go to the end of their list, so that lines written before stay right
  for (int i = 0; i < h.SigN && i < 32; ++i) (void)rinexHeader.CheckAddSign(h.Sys, h.Sigs[size_t(i)]);
}

void GnssRinexObs3xWriter::CheckPostCache() {
  std::vector<std::shared_ptr<gnss::RtcmMsm>> held;
  held.swap(obsCache);
  for (const auto& m : held) processObsMsm(m);
}

void GnssRinexObs3xWriter::processObsMsm(const std::shared_ptr<gnss::RtcmMsm>& m) {
  const std::string problems = m->ProcObs();
  if (!problems.empty())
    utils::Log().WarnTypef("RINEX", "[%s][%s]:%s", MountPoint, TimeFields(currTime), problems);
  if (!m->MsmTime.Equal(currTime)) {
    writePreRinexObsEpoch();
    // the epoch is rolled over once, at its end: loss of lock is judged
    // against the one before
    if (held_) obsList.Save2Pre();
    held_ = false;
    lastRecFile_.clear();
    currTime = m->MsmTime;
    obsList.Time = currTime;
  } else if (bodyCnt == 0 && !lastRecFile_.empty()) {
    // An epoch ends at the bit or at a new time: a message of the time of
    // the epoch the bit ended joins it, and its record is written again
    // (one record per epoch time, as the live writer makes)
    std::error_code ec;
    std::filesystem::resize_file(lastRecFile_, lastRecAt_, ec);
    if (ec) utils::Log().Errf("写入出现异常:%s, 文件:%s", ec.message(), lastRecFile_);
    lastRecFile_.clear();
  }
  (void)obsList.AddMsm(*m);
  held_ = true;
  ++bodyCnt;
  if (m->Header->Sync == 0) writePreRinexObsEpoch();
}

void GnssRinexObs3xWriter::writePreRinexObsEpoch() {
  if (bodyCnt == 0) return;
  bodyCnt = 0;
  if (!OnFixInterval(currTime, FixInterval)) return;
  auto [n, lines] = obsList.ToRinex3String(rinexHeader);
  if (n == 0) return;
  const std::string text = RinexObs3EpochLine(currTime, n) + lines;
  const std::string name = utils::ParseTimeFmt(Filefmt, currTime.ToUTC());
  if (name != lastFileName) {
    checkFileEnd();
    startTime = currTime.IsZero() ? utils::Time::Now() : currTime;
    checkFileStart();
  }
  const std::string& target = useTempFile ? curTmpFileName : lastFileName;
  std::error_code ec;
  const std::uintmax_t at = std::filesystem::exists(target, ec) ? std::filesystem::file_size(target, ec) : 0;
  auto [k, err] = utils::AppendFile(target, text);
  if (err) {
    utils::Log().Errf("写入出现异常:%s, 文件:%s", err.Msg(), target);
    return;
  }
  lastTmpEpochT = currTime;
  // where the record starts, for a late message of its time
  if (!ec) {
    lastRecFile_ = target;
    lastRecAt_ = at;
  }
}

void GnssRinexObs3xWriter::checkFileStart() {
  if (startTime.IsZero()) startTime = utils::Time::Now();
  if (useTempFile) {
    if (!curTmpFileName.empty()) return;
    lastFileName = utils::ParseTimeFmt(Filefmt, startTime.ToUTC());
    curTmpFileName = lastFileName + ".obs." + utils::RandKeyString(5) + ".tmp";
    for (const std::string* f : {&lastFileName, &curTmpFileName})
      if (Error e = utils::ForceCreateFilePath(*f)) utils::Log().Errf("创建目录失败[%s]:%s", *f, e.Msg());
    return;
  }
  lastFileName = utils::ParseTimeFmt(Filefmt, startTime.ToUTC());
  if (Error e = utils::ForceCreateFilePath(lastFileName)) utils::Log().Errf("创建目录失败[%s]:%s", lastFileName, e.Msg());
  // the header goes first, so it carries the first observation time (a
  // mandatory record); the last one is not known yet
  auto [n, err] = utils::NewFileData(lastFileName, HeaderText(rinexHeader, startTime, Time(), false));
  if (err) utils::Log().Errf("写入文件头异常:%s, 文件:%s", err.Msg(), lastFileName);
}

void GnssRinexObs3xWriter::checkFileEnd() {
  if (useTempFile && !curTmpFileName.empty()) {
    const std::string finalName = utils::ParseTimeFmt(Filefmt, startTime.ToUTC());
    const Time first = startTime, last = lastTmpEpochT;
    const std::string tmp = curTmpFileName;
    gnss::RinexHeader types = rinexHeader;
    {
      std::lock_guard lk(closeMu_);
      ++closeW_;
    }
    // completions of one writer run one after another in its own group: an
    // overlapping one waits instead of leaving its period behind
    Error err = utils::DefaultWorkers().PostTaskFunc(utils::Any(group_), [this, finalName, first, last, types, tmp] {
      (void)utils::PanicHandler([&] { complete(finalName, first, last, types, tmp); });
      std::lock_guard lk(closeMu_);
      --closeW_;
      closeCv_.notify_all();
    });
    if (err) {
      utils::Log().Errf("[%s]存储任务投递失败:%s, 就地完成", Id, err.Msg());
      complete(finalName, first, last, types, tmp);
      std::lock_guard lk(closeMu_);
      --closeW_;
      closeCv_.notify_all();
    }
    curTmpFileName.clear();
  }
  startTime = Time();
  bodyCnt = 0;
}

void GnssRinexObs3xWriter::complete(const std::string& finalName, const Time& first, const Time& last,
                                    const gnss::RinexHeader& types, const std::string& tmp) {
  bool ok = true;
  if (auto [n, err] = utils::NewFileData(finalName, HeaderText(types, first, last, false)); err) {
    utils::Log().Errf("写入文件头异常:%s, 文件:%s", err.Msg(), finalName);
    ok = false;
  } else if (Error e = utils::AppendAllFile(finalName, tmp)) {
    utils::Log().Errf("合并临时文件异常:%s, 文件:%s", e.Msg(), tmp);
    ok = false;
  }
  // the temporary file stays when its data did not reach the final file
  if (ok && std::remove(tmp.c_str()) != 0) utils::Log().Errf("删除临时文件失败:%s", tmp);
  if (ok) ++completed_;
  else ++failedCompletions_;
}

void GnssRinexObs3xWriter::waitCompletions() {
  std::unique_lock lk(closeMu_);
  closeCv_.wait(lk, [this] { return closeW_ == 0; });
}

void GnssRinexObs3xWriter::Stop() {
  CheckPostCache();
  writePreRinexObsEpoch();
  checkFileEnd();
  // without temporary files nothing completes in the background
  if (useTempFile) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  waitCompletions();
}

std::pair<Time, utils::Error> RtcmBuf2ObsFile(utils::ByteSpan bytes, const std::string& fileName, const Time& ref) {
  GnssRinexObs3xWriter w;
  w.useTempFile = false;
  w.Filefmt = fileName;
  Time first, prev = ref;
  {
    // its header is written first: every signal of the buffer is in it
    gnss::Rtcm3RawBufDecoder scan;
    scan.OutputWarning = false;
    scan.OnRtcmBuf = [&](gnss::ByteSpan f) {
      if (auto [msm, r] = gnss::DecodeRtcmMsm(f, 24); msm && r >= 0) w.SeedSignals(*msm->Header);
    };
    scan.InputBuf(bytes);
    (void)scan.Finish();
  }
  gnss::Rtcm3RawBufDecoder framer;
  framer.OutputWarning = true;
  framer.OnRtcmBuf = [&](gnss::ByteSpan f) {
    const gnss::GnssRtcmData item = RtcmFrameItem(f, prev);
    if (item.TypeId == 2 && first.IsZero()) first = item.RtcmTime;
    w.OnRecvGnssDataRec(utils::Any(), item);
  };
  framer.InputBuf(bytes);
  (void)framer.Finish();
  w.Stop();
  return {first, utils::Error()};
}

}  // namespace gnssplugs
