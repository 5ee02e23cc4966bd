#include "plugs/gnssio/CommTaskSender.h"

#include "utils/DefaultTimeWheel.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/StrUtils.h"

namespace gnssio {

std::shared_ptr<CommTaskSender> NewCommTaskSenderFromCmd(const std::string& cmd) {
  static const std::string kScheme = "tasksender://";
  if (cmd.compare(0, kScheme.size(), kScheme) != 0 || cmd.size() == kScheme.size()) return nullptr;
  auto f = SplitFields(cmd.substr(kScheme.size()), 3);
  if (f.size() < 3) return nullptr;
  auto [inner, err] = CreateCommFromCmdLine(f[2]);
  if (err || !inner) return nullptr;
  auto t = std::shared_ptr<CommTaskSender>(new CommTaskSender());
  t->dna_ = utils::NewObjectDNA();
  const std::string& payload = f[1];
  if (payload.compare(0, 4, "hex:") == 0) {
    t->buff = utils::HexStrToBuf(payload.substr(4));
  } else {
    auto [text, uerr] = utils::UnescapeEx(payload, 3);
    std::string p = uerr ? payload : text;
    t->buff.assign(p.begin(), p.end());
  }
  utils::Log().Infof("tasksender:[%s]", std::string(t->buff.begin(), t->buff.end()));
  int64_t ms = 0;
  if (!utils::ParseInt64(f[0], ms) || ms < INT32_MIN || ms > INT32_MAX) ms = 1000;
  t->interval = utils::kMillisecond * ms;
  t->SetInnerDataComm(inner);
  return t;
}

std::pair<Any, Error> CreateTaskSenderCommFromCmdLineFunc(const AnyList& args) {
  auto [cmd, err] = CmdLineArg(args);
  if (err) return {Any(), err};
  auto t = NewCommTaskSenderFromCmd(cmd);
  if (!t) return {Any(), utils::Errorf("创建TaskSender失败: 命令参数(%s)非法", cmd)};
  return {Any(std::static_pointer_cast<utils::Object>(t)), Error()};
}

CommTaskSender::~CommTaskSender() {
  stopflag = 1;
  ++round_;
}

int CommTaskSender::Send(utils::ByteSpan buf, int n) {
  auto c = InnerDataComm();
  return c ? c->Send(buf, n) : 0;
}

void CommTaskSender::OnConnect(I_Comm&) {
  stopflag = 0;
  SendPack(++round_);
}

void CommTaskSender::OnDisconnect(I_Comm&) { stopflag = 1; }

void CommTaskSender::OnReceive(I_Comm&, utils::ByteSpan buf, int n) { listeners.RaiseReceive(*this, buf, n); }

void CommTaskSender::SendPack(uint64_t round) {
  // a reconnect within one interval keeps a single repetition
  if (stopflag.load() == 1 || round != round_.load()) return;
  auto c = InnerDataComm();
  if (!c) return;
  utils::Log().Debugf("send:[%s]", std::string(buff.begin(), buff.end()));
  (void)c->Send(utils::ByteSpan(buff), int(buff.size()));
  std::weak_ptr<CommTaskSender> w = weak_from_this();
  // an interval of 0 or below would spin: at least one wheel tick apart
  utils::Duration d = interval.ns > 0 ? interval : utils::kMillisecond * 100;
  (void)utils::DefaultTimeWheel().AddTaskNextTime(
      Any(utils::Sprintf("tasksender_%d", int64_t(dna_))),
      [w, round] {
        if (auto self = w.lock()) self->SendPack(round);
      },
      utils::Time::Now().Add(d));
}

}  // namespace gnssio
