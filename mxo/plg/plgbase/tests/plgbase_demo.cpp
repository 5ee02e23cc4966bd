// Demo of the plug-in framework, run as a test with
//   -other=1 -config-file=<items file> -cmd-addr=:8080
// It loads the items through the file loader, walks an item through its
// life and checks what it sees; the exit code is the number of failed checks.
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "plg/plgbase/InnerEx.h"
#include "plg/plgbase/PlgBase.h"
#include "plg/plgbase/PlgFileLoader.h"
#include "plg/plgbase/PlgLoader.h"
#include "plg/plgbase/PlgStartup.h"
#include "utils/Logger.h"
#include "utils/ObjFactory.h"
#include "utils/Startup.h"

using namespace plgbase;

namespace {

int failures = 0;
void check(bool ok, const std::string& what) {
  std::cout << (ok ? "ok   " : "FAIL ") << what << "\n";
  if (!ok) ++failures;
}

// Keeps every log message (and shows it) so the demo can look for lines.
class CaptureLogger : public utils::ILogger {
 public:
  void Close() override {}
  void LogMsgAt(const std::string& typestr, utils::LogLevel lv, const utils::SourceLoc*, std::string_view format,
                const AnyList& values, Call, const utils::Bytes*) override {
    std::string msg = utils::BuildLogMessage(format, values);
    std::lock_guard lk(mu);
    lines.push_back(msg);
    std::cout << "  [" << utils::LogLevelName(lv) << "][" << typestr << "] " << msg << "\n";
  }
  bool Has(const std::string& part) {
    std::lock_guard lk(mu);
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// "test.echo": keeps what it is sent and counts its configurations.
class EchoPlug : public PlgBase, public wrapper::IReloadConf, public IDispatchData {
 public:
  Error ReloadConf(SuperValue conf) override {
    ++confs;
    if (conf.AsBool("fail", false)) return utils::NewError("echo refused");
    return Error();
  }
  Error DispatchData(const std::string& topic, const Any& sender, const Any& data, const Any& tag) override {
    std::lock_guard lk(mu);
    got.push_back(topic + "|" + sender.Text() + "|" + data.Text() + "|" + tag.Text());
    return Error();
  }
  std::atomic<int> confs{0};
  std::mutex mu;
  std::vector<std::string> got;
};

std::shared_ptr<EchoPlug> echoOf(const std::string& id) {
  Any a = FindPluginByID(id);
  auto* p = a.ObjPtr();
  return p ? std::dynamic_pointer_cast<EchoPlug>(*p) : nullptr;
}

struct Events {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(const std::string& s) {
    std::lock_guard lk(mu);
    seen.push_back(s);
  }
  int count(const std::string& s) {
    std::lock_guard lk(mu);
    int n = 0;
    for (auto& x : seen) n += x == s;
    return n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  utils::InitLibrary(argc, argv);
  auto log = std::make_shared<CaptureLogger>();
  utils::SetLog(log);
  utils::RegisterCreate("test.echo", [](const AnyList& args) -> std::pair<Any, Error> {
    auto p = std::make_shared<EchoPlug>();
    if (!args.empty() && args[0].IsText()) p->SetPlugID(*args[0].Get<std::string>());
    return {Any(p), Error()};
  });

  Events events;
  auto sub = [&events](const char* name) {
    return [&events, name](const Any&, const std::string&, const Any&, const Any& data, const Any&, bool&) {
      events.add(std::string(name) + ":" + data.Text());
      return true;
    };
  };
  PlgEventCenter()->SubscribeChannel(kTopicChanged, Any("demo"), sub("changed"));
  PlgEventCenter()->SubscribeChannel(kTopicRelease, Any("demo"), sub("release"));

  // 1. the file loader applies the file named by -config-file
  auto loaded = ReloadPlugsJSONStr(R"([{"id":"loader","type":"plg.fileloader"}])");
  check(loaded.count == 1 && !loaded.err, "file loader applied");
  auto a = echoOf("a");
  check(a != nullptr, "plug-in a created from the file");
  check(log->Has("[a]加载插件"), "log line [a]加载插件");
  check(events.count("changed:a") == 1, "plug/changed published for a");
  check(ReplacePlaceholderForFileName("$configfile$").find("demo.json") != std::string::npos,
        "$configfile$ names the loaded file");
  check(ReplacePlaceholderForFileName("$appname$") == "plgbase_demo", "$appname$ is the program name");
  std::string cmdAddr;
  TryFlagParse([&](utils::FlagSet& fs) { fs.StringVar(&cmdAddr, "cmd-addr", "cmd-addr=:8080"); });
  check(cmdAddr == ":8080", "another parser sees -cmd-addr past the unknown -other");

  // 2. applying the file again reconfigures in place
  ReloadPlugsJSONStr(R"([{"id":"loader","type":"plg.fileloader"}])");
  check(echoOf("a") == a && a && a->confs.load() == 2, "re-applying reconfigures a in place");
  check(events.count("release:a") == 0, "no release on reconfiguration");

  // 3. an endpoint reaches a by id, also after a is replaced under the same id
  auto ex = NewInnerEx();
  ex->ReloadConf(wrapper::NewSVFromBuf(R"({"id":"a","topic":"t","topic-prefix":"p/"})").value.value());
  ex->DispatchData("", Any("me"), Any("hello"), Any("tag1"));
  check(a && !a->got.empty() && a->got.back() == "p/t|me|hello|tag1", "InnerEx delivers (topic, sender, data, tag)");

  // 4. "NONE" releases a
  PlgCheckReloadFromJSONStr(R"({"id":"a","type":"NONE"})");
  check(FindPluginByID("a").IsNone() && a && a->IsRelease(), "NONE releases a");
  check(events.count("release:a") == 1, "/plug/release published for a");

  auto later = ReloadPlugsJSONStr(R"([{"id":"a","type":"test.echo","conf":{}}])");
  auto a2 = echoOf("a");
  ex->DispatchData("", Any("me"), Any("again"), Any());
  check(later.count == 1 && a && a2 && a2 != a && !a2->got.empty() && a->got.size() == 1,
        "a new a under the same id is found by the endpoint");

  // 5. an unknown type
  auto unknown = PlgCheckReloadFromJSONStr(R"({"id":"x","type":"x"})");
  check(unknown.err && unknown.err.Msg() == R"(plug-in "x" (type "x") refused: [x] is not registed!)" &&
            unknown.code == 503,
        "[x] is not registed!, naming the item");

  // 6. a list whose second item fails
  auto list = ReloadPlugsJSONStr(
      R"([{"id":"b","type":"test.echo","conf":{}},{"id":"c","type":"test.echo","conf":{"fail":true}},{"id":"d","type":"test.echo"}])");
  check(list.count == 1 && list.code == 503 && list.err &&
            list.err.Msg() == R"(plug-in "c" (type "test.echo") refused: echo refused)",
        "list gives (1, 503, err)");
  check(echoOf("c") == nullptr, "the refused item is made nowhere");
  check(echoOf("d") == nullptr, "the list stopped at the failing item");

  DeferPlugs();
  check(PlugsGroup().Count() == 0, "every plug-in released at exit");
  PlgEventCenter()->UnsubscribeChannel(kTopicChanged, Any("demo"));
  PlgEventCenter()->UnsubscribeChannel(kTopicRelease, Any("demo"));
  std::cout << (failures ? "demo failed\n" : "demo passed\n");
  return failures;
}
