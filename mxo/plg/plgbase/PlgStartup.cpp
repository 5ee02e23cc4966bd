#include "plg/plgbase/PlgStartup.h"

#include <cctype>
#include <filesystem>
#include <mutex>

#include "utils/FactoryVars.h"
#include "utils/Startup.h"
#include "utils/StrUtils.h"
#include "utils/SubscribeCenter.h"
#include "utils/TimeUtils.h"

namespace plgbase {
namespace {

struct Texts {
  std::mutex mu;
  std::string name, root, uuid, buildTime = "2020-12-23_11:32:01", defConfig;
};

// A random (version 4) UUID text: the instance id of this run, which the
// broker commands and "$appuuid$" topics carry to tell host processes apart.
std::string newInstanceId() {
  std::string h = utils::RandHexString(32);
  for (char& c : h) c = char(std::tolower(static_cast<unsigned char>(c)));
  h[12] = '4';
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

Texts& texts() {
  static Texts* t = [] {
    auto* x = new Texts;
    const std::string& arg0 = utils::Startup().program_arg0;
    x->name = AppNameFromPath(arg0);
    x->root = AppRootFromPath(arg0);
    x->uuid = newInstanceId();
    return x;
  }();
  return *t;
}

std::string get(std::string Texts::*field) {
  Texts& t = texts();
  std::lock_guard lk(t.mu);
  return t.*field;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

std::string factoryText(const char* name, const std::string& def) {
  auto [found, v] = utils::InvokeFactoryVarFunc(utils::Any(name), utils::Any(), {});
  if (!found) return def;
  return v.Text();
}

}  // namespace

std::string AppName() { return get(&Texts::name); }
std::string AppRoot() { return get(&Texts::root); }
std::string AppUUID() { return get(&Texts::uuid); }
std::string BuildTime() { return get(&Texts::buildTime); }
std::string DefaultConfigFile() { return get(&Texts::defConfig); }
void SetBuildTime(const std::string& v) {
  std::lock_guard lk(texts().mu);
  texts().buildTime = v;
}
void SetDefaultConfigFile(const std::string& v) {
  std::lock_guard lk(texts().mu);
  texts().defConfig = v;
}

std::string AppNameFromPath(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string AppRootFromPath(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) abs = p;
  return abs.lexically_normal().parent_path().string();
}

std::string ReplacePlaceholderForFileName(std::string_view text) {
  std::string s(text);
  if (s.find('$') == std::string::npos && s.find('#') == std::string::npos) return s;
  const std::string cmdAddr = factoryText(kStartupCmdAddr, "");
  const std::string configFile = factoryText(kStartupConfigFile, DefaultConfigFile());
  replaceAll(s, "$appuuid$", AppUUID());
  replaceAll(s, "$approot$", AppRoot());
  replaceAll(s, "$appname$", AppName());
  replaceAll(s, "$configfile$", configFile);
  replaceAll(s, "$cmd-addr$", cmdAddr);
  replaceAll(s, "$buildtime$", BuildTime());
  return utils::ParseTimeFmt(s, utils::Time::Now());
}

std::string ReplacePlaceholderForShell(std::string_view text) {
  const std::string cmdAddr = factoryText(kStartupCmdAddr, "");
  const std::string configFile = factoryText(kStartupConfigFile, DefaultConfigFile());
  auto lookup = [&](const std::string& name) -> std::pair<bool, utils::Any> {
    if (name == "appuuid") return {true, utils::Any(AppUUID())};
    if (name == "approot") return {true, utils::Any(AppRoot())};
    if (name == "appname") return {true, utils::Any(AppName())};
    if (name == "configfile") return {true, utils::Any(configFile)};
    if (name == "cmd-addr") return {true, utils::Any(cmdAddr)};
    if (name == "buildtime") return {true, utils::Any(BuildTime())};
    return {false, utils::Any()};
  };
  std::string s = utils::ReplacePlaceholderFuncEsc(text, "$", "$", lookup, utils::PlaceholderEscape::Shell);
  return utils::ParseTimeFmt(s, utils::Time::Now());
}

std::string ReplacePlaceholder(std::string_view text) {
  std::string s(text);
  replaceAll(s, "$appuuid$", AppUUID());
  return s;
}

void AddSysReloadNotify(const utils::Any& owner, std::function<void()> fn) {
  auto center = utils::DefaultSubscribeCenter();
  center->UnsubscribeChannel(kReloadTopic, owner);
  auto shared = std::make_shared<std::function<void()>>(std::move(fn));
  center->SubscribeChannel(kReloadTopic, owner,
                           [shared](const utils::Any&, const std::string&, const utils::Any&, const utils::Any&,
                                    const utils::Any&, bool&) {
                             auto ex = utils::DefaultGroupTaskExecutor();
                             if (!ex) return false;
                             return !ex->PostTask(utils::Any(kReloadTopic), [shared] {
                               if (*shared) (*shared)();
                             });
                           });
}

void DelSysReloadNotify(const utils::Any& owner) {
  utils::DefaultSubscribeCenter()->UnsubscribeChannel(kReloadTopic, owner);
}

}  // namespace plgbase
