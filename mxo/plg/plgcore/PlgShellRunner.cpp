#include "plg/plgcore/PlgShellRunner.h"

#include <chrono>
#include <thread>

#include "plg/plgbase/PlgStartup.h"
#include "utils/DetachedThread.h"
#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/Logger.h"
#include "utils/Panic.h"
#include "utils/TimeUtils.h"
#include "whttp/Http.h"

namespace plgcore {

namespace {

constexpr const char* kReadyToRun = "准备执行命令:%s";
constexpr const char* kRunErr = "执行命令(%s)异常:%s";
constexpr const char* kNoCommands = "没有指定命令集合！";
constexpr const char* kCmdNotFound = "cmd is not found!";
constexpr const char* kCmdLineEmpty = "[%s] cmd-line is empty";

Error runLogged(const std::string& tag, const std::string& line) {
  utils::Log().InfoTypef(tag, kReadyToRun, line);
  Error err = utils::ExecShell(line);
  if (err) utils::Log().InfoTypef(tag, kRunErr, line, err.Msg());
  return err;
}

// A configured run: steps 0, then 1 or -1, or -2 when the run itself fails.
void runConfigured(const std::string& tag, const std::string& line, const std::shared_ptr<plgbase::InnerEx>& st) {
  auto send = [&](int step, const std::string& err, const std::string& stack) {
    if (st->IsReleased()) return;
    st->SendTaskTopic([&](SuperValue& v) {
      v.SetKeyValue("cmd-line", line);
      v.SetKeyValue("t", utils::Time::Now().UnixSec());
      v.SetKeyValue("step", step);
      if (step < 0) v.SetKeyValue("err", err);
      if (step == -2) v.SetKeyValue("callstack", stack);
    });
  };
  try {
    send(0, "", "");
    Error err = runLogged(tag, line);
    if (err) send(-1, err.Msg(), "");
    else send(1, "", "");
  } catch (...) {
    send(-2, utils::FailureText(std::current_exception()), utils::StackText());
  }
}

}  // namespace

Error ProjShellRunner::ReloadConf(SuperValue conf) {
  std::shared_ptr<plgbase::InnerEx> st;
  {
    std::lock_guard lk(mu_);
    if (!cmdCache_.HasNode()) cmdCache_ = wrapper::NewSVObject();
    if (!status_o_) {
      status_o_ = plgbase::NewInnerEx();
      status_o_->ConfigOwnerPlug(Any(shared_from_this()));
    }
    st = status_o_;
    SuperValue cache = conf.ValueByName("cache");
    if (cache.IsObject() || cache.IsArray()) {
      const bool arr = cache.IsArray();
      cache.Range([&](const std::string& name, const SuperValue& e) {
        std::string key = arr ? e.StringByName("id", "") : name;
        if (!key.empty()) cmdCache_.SetKeyRecord(key, e.Clone());
        return true;
      });
    }
  }
  (void)st->ReloadConf(conf.ValueByName("status-o"));
  if (SuperValue so = conf.ValueByName("status-o"); so.IsObject()) st->SetTaskTopic(so.StringByName("topic", ""));
  const std::string raw = conf.StringByName("cmd-line", "");
  if (!raw.empty()) {
    const std::string line = plgbase::ReplacePlaceholderForShell(raw);
    const int64_t delay = conf.AsInt64("delay-secs", 0);
    const std::string tag = GetPlugID();
    utils::StartDetached([tag, line, st, delay] {
      if (delay > 0) std::this_thread::sleep_for(std::chrono::seconds(delay));
      runConfigured(tag, line, st);
    });
  }
  return Error();
}

std::pair<Any, Error> ProjShellRunner::OnObjectNotify(const Any&, int code, const Any& arg) {
  if (code == 2) return NotifyReload(*this, arg);
  // release leaves running and pending commands alone; the endpoint stops their reports
  if (code == 1) {
    std::lock_guard lk(mu_);
    if (status_o_) status_o_->Release();
  }
  return {Any(), Error()};
}

HttpResult ProjShellRunner::OnHttpDo(PlgHttpRec& rec) {
  const std::string id = rec.QryAsStringEx("id", "", false);
  std::string raw;
  {
    std::lock_guard lk(mu_);
    if (!cmdCache_.HasNode() || cmdCache_.Count() == 0) {
      rec.ResponseJSONValues("code", -1, "errcode", 404, "msg", kNoCommands);
      return {};
    }
    SuperValue e = cmdCache_.ValueByName(id);
    if (id.empty() || !e.HasNode()) {
      whttp::Error(*rec.RespW, kCmdNotFound, 503);
      return {};
    }
    raw = e.StringByName("cmd-line", "");
  }
  if (raw.empty()) return {SuperValue::None(), 404, utils::Errorf(kCmdLineEmpty, id)};
  const std::string line = plgbase::ReplacePlaceholderForShell(raw);
  int wait = rec.QryAsInt("wait-secs", 0);
  if (wait <= 0) wait = 30;
  struct Result {
    std::mutex mu;
    bool done = false;
    Error err;
  };
  auto res = std::make_shared<Result>();
  const std::string tag = GetPlugID();
  utils::StartDetached([res, tag, line] {
    Error err = runLogged(tag, line);
    std::lock_guard lk(res->mu);
    res->err = err;
    res->done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  for (;;) {
    {
      std::lock_guard lk(res->mu);
      if (res->done) break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Error err;
  {
    std::lock_guard lk(res->mu);
    err = res->err;
  }
  if (err) return {SuperValue::None(), 503, err};
  rec.ResponseJSONValues("code", 0);
  return {};
}

}  // namespace plgcore
