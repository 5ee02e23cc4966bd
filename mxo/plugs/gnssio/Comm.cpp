/*
 * Turns command-line text into channels and passes channel events on to listeners. The text up to
 * and including the first "//" is the key into the type registry, and the create function found
 * there gets the whole line back as its one argument. The schemes must be registered before the
 * first lookup, which a static initialiser at the end takes care of. The parsing helpers serve the
 * create functions, and the masking helper prepares command lines for logs and errors.
 */
#include "plugs/gnssio/Comm.h"

#include <climits>

#include "plugs/gnssio/CommMultiChannel.h"
#include "plugs/gnssio/CommNMEAGetter.h"
#include "plugs/gnssio/CommNtripClient.h"
#include "plugs/gnssio/CommNtripSvr.h"
#include "plugs/gnssio/CommRawFile.h"
#include "plugs/gnssio/CommRSA.h"
#include "plugs/gnssio/CommSerial.h"
#include "plugs/gnssio/CommTaskSender.h"
#include "plugs/gnssio/CommTcpClient.h"
#include "plugs/gnssio/CommTcpSvr.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnssio {

void CommListeners::Add(I_CommListener* l) {
  // A listener already in the list is only logged and not added again, so it gets each event once.
  if (!list_.AddIfNoExists(l)) utils::Log().Warnf("I_CommListener已经存在请勿重复侦听");
}

void CommListeners::RaiseConnect(I_Comm& c) const {
  for (I_CommListener* l : list_.Snapshot()) l->OnConnect(c);
}

void CommListeners::RaiseDisconnect(I_Comm& c) const {
  for (I_CommListener* l : list_.Snapshot()) l->OnDisconnect(c);
}

void CommListeners::RaiseReceive(I_Comm& c, utils::ByteSpan buf, int n) const {
  for (I_CommListener* l : list_.Snapshot()) l->OnReceive(c, buf, n);
}

std::pair<CommPtr, Error> CreateCommFromCmdLine(const std::string& cmdline) {
  size_t p = cmdline.find("//");
  if (p == std::string::npos) return {nullptr, utils::Errorf("非法的命令符")};
  const std::string typeId = cmdline.substr(0, p) + "//";
  auto [obj, err] = utils::CreateInstance(typeId, AnyList{Any(cmdline)});
  if (err) return {nullptr, err};
  const auto* o = obj.ObjPtr();
  // A create function may succeed without giving an object. The result is then a null channel with
  // an empty error, so callers must test the pointer as well as the error.
  if (!o || !*o) return {nullptr, Error()};
  if (auto c = std::dynamic_pointer_cast<I_Comm>(*o)) return {c, Error()};
  return {nullptr, utils::Errorf("创建(%s)I_COMM失败", cmdline)};
}

std::pair<CommPtr, Error> CreateCommFromCmdLineAndConf(const std::string& cmdline, const std::string& conf) {
  if (conf.empty()) return CreateCommFromCmdLine(cmdline);
  return CreateCommFromCmdLine(cmdline + "/" + utils::EscapeExUrl(conf, 3));
}

std::pair<std::string, Error> CmdLineArg(const AnyList& args, const char* emptyMsg) {
  if (args.empty()) return {{}, utils::Errorf("至少要传入一个参数")};
  // a first argument that is not text counts as an empty command line
  const std::string* t = args[0].Get<std::string>();
  std::string s = t ? *t : std::string();
  // emptyMsg replaces the text for an empty command line only; a missing argument keeps its own
  // message.
  if (s.empty()) return {{}, utils::Errorf("%s", emptyMsg ? emptyMsg : "命令参数非法")};
  return {s, Error()};
}

utils::t_createfun MakeCreateCommLineFunc(TCreateCommFromCmdLineFunc fn) {
  return [fn = std::move(fn)](const AnyList& args) -> std::pair<Any, Error> {
    auto [cmd, err] = CmdLineArg(args);
    if (err) return {Any(), err};
    return fn(cmd);
  };
}

// With n = 2, "a/b/c" gives "a" and "b/c". Fewer slashes give fewer fields, and empty text gives
// one empty field, so callers must check the size before they index.
std::vector<std::string> SplitFields(const std::string& s, size_t n) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < n) {
    size_t p = s.find('/', start);
    if (p == std::string::npos) break;
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

int ParseIntField(const std::string& s) {
  int64_t v = 0;
  // Both failures give 0, which the caller cannot tell from a written 0.
  if (!utils::ParseInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return 0;
  return int(v);
}

std::string MaskNtripCmdLine(const std::string& cmd) {
  // every "scheme://" in the text, nested lines and JSON lists included
  std::string out;
  size_t done = 0;
  for (size_t p = cmd.find("://"); p != std::string::npos; p = cmd.find("://", p + 3)) {
    size_t from = p + 3;
    size_t end = cmd.find_first_of("/\" \t", from);
    if (end == std::string::npos) end = cmd.size();
    size_t at = end == from ? std::string::npos : cmd.rfind('@', end - 1);
    // The backward search can run past the start of this field and hit an "@" of earlier text,
    // which must not count here.
    if (at == std::string::npos || at < from) continue;
    // "ntripsvr://" carries only the password before its "@"
    bool passOnly = p >= 8 && cmd.compare(p - 8, 8, "ntripsvr") == 0;
    size_t maskFrom = from;
    if (!passOnly) {
      size_t colon = cmd.find(':', from);
      // A colon behind the "@" separates host and port, so these credentials hold no password and
      // stay as they are.
      if (colon == std::string::npos || colon > at) continue;
      maskFrom = colon + 1;
    }
    out += cmd.substr(done, maskFrom - done) + "***";
    // Copying resumes at the "@" itself, so the host stays readable.
    done = at;
  }
  return out + cmd.substr(done);
}

void RegisterGnssioSchemes() {
  // The static local makes repeated and concurrent calls register the schemes a single time.
  static const bool once = [] {
    (void)utils::RegisterCreate("tcp://", CreateTcpClientCommFromCmdLineFunc);
    (void)utils::RegisterCreate("tcpsvr://", CreateTcpSvrCommFromCmdLineFunc);
    (void)utils::RegisterCreate("tcpsvr2://", CreateASyncTcpSvrCommFromCmdLineFunc);
    (void)utils::RegisterCreate("com://", CreateSerialCommFromCmdLineFunc);
    (void)utils::RegisterCreate("ntripsvr://", CreateNtripSvrCommFromCmdLineFunc);
    (void)utils::RegisterCreate("ntrip2svr://", CreateNtrip2SvrCommFromCmdLineFunc);
    (void)utils::RegisterCreate("ntripclt://", CreateNtripCltCommFromCmdLineFunc);
    (void)utils::RegisterCreate("ntripcltex://", MakeCreateCommLineFunc(NewCommNtripCltExFromCmd));
    (void)utils::RegisterCreate("tasksender://", CreateTaskSenderCommFromCmdLineFunc);
    (void)utils::RegisterCreate("rsa-en-pub://", CreateCommRSAEncrptPublicFunc);
    (void)utils::RegisterCreate("rsa-de-pri://", CreateCommRSADecrptPrivateFunc);
    (void)utils::RegisterCreate("nmeagetter://", CreateNMEAGetterCommFromCmdLineFunc);
    (void)utils::RegisterCreate("multichannel://", CreateCommMultiChannelFromCmdLineFunc);
    (void)utils::RegisterCreate("filew://", CreateFileWriterCommFromCmdLineFunc);
    (void)utils::RegisterCreate("filewEx://", CreateFileWriterCommFromCmdLineFuncEx);
    (void)utils::RegisterCreate("fileREW://", CreateFileREWCommFromCmdLineFunc);
    return true;
  }();
  (void)once;
}

namespace {
const bool kRegistered = [] {
  RegisterGnssioSchemes();
  return true;
}();
}  // namespace

}  // namespace gnssio
