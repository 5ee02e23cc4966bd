#include "ornis/sys/PlgRawFileReader.h"

#include <algorithm>
#include <functional>
#include <span>

#include "MyProj/PrjHttpUtils/TablePages.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgLoader.h"
#include "utils/FactoryVars.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/MultiGroupTask.h"
#include "utils/UtilsMsgs.h"

namespace sys {

namespace {
constexpr const char* kReadFileErr = "[%s]读取文件异常:%s";
constexpr const char* kReadFileDone = "[%s]文件读取完成";
}  // namespace

Error PlgRawFileReader::ReloadConf(SuperValue conf) {
  std::shared_ptr<plgbase::InnerEx> out;
  {
    std::lock_guard lk(mu_);
    if (!outputEx_) {
      outputEx_ = plgbase::NewInnerEx();
      outputEx_->ConfigOwnerPlug(Any(std::static_pointer_cast<utils::Object>(shared_from_this())));
    }
    out = outputEx_;
  }
  // the output first: a read started below may send its first blocks at once
  SuperValue output = conf.ValueByName("output");
  if (output.HasNode()) (void)out->ReloadConf(output);
  if (conf.Exists("filename")) {
    std::string name = utils::ReplacePlaceholder(conf.StringByName("filename", ""), "$$", "$$");
    // a device that never ends would be read for ever
    if (const std::string why = utils::NotARecording(name); !why.empty())
      return utils::NewError("\"filename\" \"" + name + "\" " + why);
    // before the first block goes out: no writer of the run may then write it
    if (!name.empty()) utils::ClaimInputFile(utils::Sprintf("plug-in \"%s\" filename \"%s\"", PlugId(), name), name);
    bool changed = false;
    {
      std::lock_guard lk(mu_);
      if (name != filename_) {
        filename_ = name;
        changed = true;
      }
    }
    if (changed) ASyncProcessFile(name);
  }
  (void)ReloadStatusOConf(conf, [] {}, nullptr, nullptr);
  return Error();
}

std::pair<Any, Error> PlgRawFileReader::OnObjectNotify(const Any&, int kind, const Any& arg) {
  if (kind == 2) {
    SuperValue conf;
    if (Error err = plgbase::ConfFromNotify(arg, conf)) return {Any(), err};
    return {Any(), ReloadConf(conf)};
  }
  // release: a running read goes on to its end block and callback
  if (kind == 1) SetReleaseFlag(1);
  return {Any(), Error()};
}

void PlgRawFileReader::ASyncProcessFile(const std::string& name) {
  std::weak_ptr<plgbasev0::ProjBasePlugin> weak = weak_from_this();
  const uint32_t dna = CheckDNA();
  plgbase::RunAfterListApplied([weak, dna, name] {
    auto base = weak.lock();
    if (!base) return;
    auto self = std::static_pointer_cast<PlgRawFileReader>(base);
    Error err = utils::DefaultWorkers().PostTaskFunc(Any(dna), [self, name] { self->readTask(name); });
    if (err) {
      // a caller waiting for the end of the file must still be released
      utils::Log().WarnTypef(self->PlugId(), "%s: %s", utils::msgs::kNoDefaultWorkers, err.Msg());
      self->pushBlock(utils::Bytes());
      self->reportEof(name);
    }
  });
}

void PlgRawFileReader::pushBlock(const utils::Bytes& b) {
  auto out = OutputEx();
  // a file waits for a receiver that cannot keep up
  if (out && !out->IsReleased()) out->OutputBufferEx(b, Any(), Any(std::string(plgbase::kCanWaitTag)));
}

void PlgRawFileReader::readTask(const std::string& name) {
  // the file is read in large pieces (one system call each) and sent on in
  // blocks of kReadBlockSize
  utils::Bytes piece(64 * kReadBlockSize);
  auto getBuf = [&piece]() -> std::span<uint8_t> { return std::span<uint8_t>(piece); };
  auto onData = [&](std::span<const uint8_t> data) {
    for (size_t at = 0; at < data.size(); at += kReadBlockSize) {
      const auto part = data.subspan(at, std::min(kReadBlockSize, data.size() - at));
      // a fresh buffer per block: the receiver may keep it
      pushBlock(utils::Bytes(part.begin(), part.end()));
      if (Filename() != name) return false;
    }
    return true;
  };
  auto [n, err] = utils::ReadFileBlockBufOffset(name, 0, onData, getBuf);
  (void)n;
  if (err) utils::Log().InfoTypef(PlugId(), kReadFileErr, name, err.Msg());
  pushBlock(utils::Bytes());
  reportEof(name);
}

void PlgRawFileReader::reportEof(const std::string& name) {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    fn = onFileEof_;
    if (!fn) ++unreportedEof_;
  }
  if (fn) {
    fn();
  } else {
    utils::Log().InfoTypef(PlugId(), kReadFileDone, name);
  }
}

void PlgRawFileReader::SetOnFileEof(std::function<void()> fn) {
  int pending = 0;
  {
    std::lock_guard lk(mu_);
    onFileEof_ = fn;
    if (fn) std::swap(pending, unreportedEof_);
  }
  for (int i = 0; i < pending; ++i) fn();
}

std::string PlgRawFileReader::Filename() const {
  std::lock_guard lk(mu_);
  return filename_;
}

std::shared_ptr<plgbase::InnerEx> PlgRawFileReader::OutputEx() const {
  std::lock_guard lk(mu_);
  return outputEx_;
}

SuperValue PlgRawFileReader::StatusJSON() const {
  SuperValue v;
  std::string status = utils::DefaultWorkers().GroupSimpleStatus(Any(PlugDNA()));
  std::lock_guard lk(mu_);
  v.SetKeyValue("filename", filename_);
  v.SetKeyValue("last_err_t", utils::DateTimeString3(last_err_t_));
  v.SetKeyValue("err_cnt", errcnt_);
  v.SetKeyValue("last_warning", last_warning_);
  v.SetKeyValue("read-task", status);
  return v;
}

prjhttpserv::HttpResult PlgRawFileReader::OnHttpStatus(prjhttpserv::PlgHttpRec& rec) {
  prjhttp::JSON2TableRec(rec.RespW, PlugId(), StatusJSON().AsJSONBytesEx(false, false));
  return {};
}

std::pair<Any, Error> CreatePlgRawFileReaderFunc(const AnyList& args) {
  return plgbasev0::CreatePlugin<PlgRawFileReader>(args);
}

}  // namespace sys
