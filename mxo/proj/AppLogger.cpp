#include "proj/AppLogger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <pugixml.hpp>

#include "utils/FileUtils.h"
#include "utils/Format.h"
#include "utils/StrUtils.h"

namespace proj {

using namespace utils;

namespace {

const char* kDefaultFormat = "[%d %t] [%L] %M (%s)\r\n";

std::mutex g_mu;
std::shared_ptr<ILogger> g_app_logger;

void Stderr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

std::string TrimProp(const std::string& s) {
  size_t a = s.find_first_not_of(" \r\n");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \r\n");
  return s.substr(a, b - a + 1);
}

bool LevelFromName(const std::string& s, LogLevel& out) {
  static const std::pair<const char*, LogLevel> table[] = {
      {"FINEST", 0}, {"FINE", 1}, {"DEBUG", 2}, {"TRACE", 3}, {"INFO", 4},
      {"WARNING", 5}, {"ERROR", 6}, {"CRITICAL", 6}};
  for (auto& [n, lv] : table)
    if (s == n) {
      out = lv;
      return true;
    }
  return false;
}

std::shared_ptr<ILogger> MakeWithFile(const std::string& path) {
  auto lg = NewSafeLogger(1024);
  SetLog(lg);
  if (Error e = SafeLoggerLoadXmlConfiguration(*lg, path)) Stderr(e.Msg());
  return lg;
}

}  // namespace

int64_t strToNumSuffix(const std::string& text, int64_t base) {
  int64_t mult = 1;
  std::string s = text;
  if (s.size() >= 2) {
    switch (s.back()) {
      case 'K': case 'k': mult = base; s.pop_back(); break;
      case 'M': case 'm': mult = base * base; s.pop_back(); break;
      case 'G': case 'g': mult = base * base * base; s.pop_back(); break;
      default: break;
    }
  }
  int64_t v = 0;
  if (!ParseInt64(s, v, 10)) return 0;
  return mult * v;
}

std::pair<std::shared_ptr<LoggerConsoleWriter>, bool> xmlToConsoleLogWriter(const std::string& path,
                                                                             const std::vector<XmlProperty>& props,
                                                                             bool make) {
  std::string format = kDefaultFormat;
  for (auto& p : props) {
    if (p.name == "format")
      format = TrimProp(p.value) + "\r\n";
    else
      Stderr(Sprintf("LoadConfiguration: Warning: Unknown property \"%s\" for console filter in %s\n", p.name, path));
  }
  if (!make) return {nullptr, true};
  return {std::make_shared<LoggerConsoleWriter>(format), true};
}

std::pair<std::shared_ptr<LoggerTypeFileWriter>, bool> xmlToFileLogWriter(const std::string& path,
                                                                          const std::vector<XmlProperty>& props,
                                                                          bool make) {
  std::string format = kDefaultFormat, file;
  int64_t maxsize = 0, cachesize = 0;
  for (auto& p : props) {
    std::string v = TrimProp(p.value);
    if (p.name == "format")
      format = v + "\r\n";
    else if (p.name == "maxsize")
      maxsize = strToNumSuffix(v, 1024);
    else if (p.name == "cachesize")
      cachesize = strToNumSuffix(v, 1024);
    else if (p.name == "filename")
      file = v;
    else
      Stderr(Sprintf("LoadConfiguration: Warning: Unknown property \"%s\" for file filter in %s\n", p.name, path));
  }
  if (file.empty()) {
    Stderr(Sprintf("LoadConfiguration: Error: Required property \"%s\" for file filter missing in %s\n", "filename", path));
    return {nullptr, false};
  }
  if (!make) return {nullptr, true};
  auto w = NewLoggerTypeFileWriter(file);
  w->SetMsgFormat(format);
  w->SetMaxFileSize(maxsize);
  w->SetCacheSize(cachesize);
  return {w, true};
}

Error SafeLoggerLoadXmlConfiguration(SafeLogger& logger, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("LoadConfiguration: Error: Could not open %q for reading: %s\n", path, std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Errorf("LoadConfiguration: Error: Could not read %q: %s\n", path, "read error");
  std::string body = ss.str();
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(body.data(), body.size());
  if (!r) return Errorf("LoadConfiguration: Error: Could not parse XML configuration in %q: %s\n", path, r.description());
  pugi::xml_node root = doc.document_element();
  for (pugi::xml_node f = root.child("filter"); f; f = f.next_sibling("filter")) {
    if (std::string(f.attribute("enabled").value()) == "false") continue;
    std::string match = f.child("levelmatch") ? f.child("levelmatch").text().get() : "";
    LogOp op = match == "EQ" ? 1 : match == "LT" ? 3 : 2;
    std::string lvtext = f.child("level").text().get();
    LogLevel lv = 4;
    if (!LevelFromName(lvtext, lv)) {
      lv = 4;
      Stderr(Sprintf("LoadConfiguration: Error: Required child <%s> for filter has unknown value in %s: %s\n", "level",
                     path, lvtext));
    }
    std::vector<XmlProperty> props;
    for (pugi::xml_node p = f.child("property"); p; p = p.next_sibling("property"))
      props.push_back({p.attribute("name").value(), p.text().get()});
    std::string type = f.child("type").text().get();
    if (type == "file") {
      auto [w, ok] = xmlToFileLogWriter(path, props, true);
      if (w) {
        w->SetLvlFilter(lv, op);
        logger.AddWriter(w);
      }
    } else if (type == "console") {
      auto [w, ok] = xmlToConsoleLogWriter(path, props, true);
      if (w) {
        w->SetLvlFilter(lv, op);
        logger.AddWriter(w);
      }
    } else {
      Stderr(Sprintf("LoadConfiguration: Error: Could not load XML configuration in %s: unknown filter type \"%s\"\n",
                     path, type));
    }
  }
  return Error();
}

std::shared_ptr<ILogger> CreateAppLoggerFrom(const std::string& program_dir, const std::string& work_dir) {
  std::shared_ptr<ILogger> lg;
  std::string a = program_dir + "/log.xml";
  std::string b = work_dir.empty() ? std::string("log.xml") : work_dir + "/log.xml";
  if (FileIsExists(a)) {
    lg = MakeWithFile(a);
  } else if (FileIsExists(b)) {
    lg = MakeWithFile(b);
  } else {
    auto s = NewSafeLogger(1024);
    SetLog(s);
    s->AddWriter(std::make_shared<LoggerConsoleWriter>("[%D %T] [%L] %M (%s)\r\n"));
    lg = s;
  }
  std::lock_guard<std::mutex> lk(g_mu);
  g_app_logger = lg;
  return lg;
}

std::shared_ptr<ILogger> CreateAppLogger() { return CreateAppLoggerFrom(GetCurrentDirectory(), ""); }

std::shared_ptr<ILogger> AppLogger() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_app_logger;
}

}  // namespace proj
