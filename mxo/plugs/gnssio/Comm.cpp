#include "plugs/gnssio/Comm.h"

#include <climits>

#include "plugs/gnssio/CommSerial.h"
#include "plugs/gnssio/CommTaskSender.h"
#include "plugs/gnssio/CommTcpClient.h"
#include "plugs/gnssio/CommTcpSvr.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnssio {

void CommListeners::Add(I_CommListener* l) {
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
  if (!utils::ParseInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return 0;
  return int(v);
}

void RegisterGnssioSchemes() {
  static const bool once = [] {
    (void)utils::RegisterCreate("tcp://", CreateTcpClientCommFromCmdLineFunc);
    (void)utils::RegisterCreate("tcpsvr://", CreateTcpSvrCommFromCmdLineFunc);
    (void)utils::RegisterCreate("tcpsvr2://", CreateASyncTcpSvrCommFromCmdLineFunc);
    (void)utils::RegisterCreate("com://", CreateSerialCommFromCmdLineFunc);
    (void)utils::RegisterCreate("tasksender://", CreateTaskSenderCommFromCmdLineFunc);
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
