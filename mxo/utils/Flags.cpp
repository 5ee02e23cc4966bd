#include "utils/Flags.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "utils/Startup.h"

namespace utils {

namespace {

// Integer with its base from the prefix, as option values are written.
Error ParseIntAuto(const std::string& in, int64_t& out) {
  std::string s = in;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.erase(0, 1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    char c = char(s[1] | 0x20);
    if (c == 'x') base = 16, prefixed = true;
    else if (c == 'o') base = 8, prefixed = true;
    else if (c == 'b') base = 2, prefixed = true;
    else base = 8;
  }
  if (prefixed) s.erase(0, 2);
  // Underscores may separate digits when the base comes from the prefix.
  if (base == 10 && s.find('_') != std::string::npos) {
    out = 0;
    return NewError("parse error");
  }
  std::string digits;
  for (char c : s)
    if (c != '_') digits.push_back(c);
  if (digits.empty()) {
    out = 0;
    return NewError("parse error");
  }
  unsigned __int128 v = 0;
  bool range = false;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') d = (c | 0x20) - 'a' + 10;
    else d = 99;
    if (d >= base) {
      out = 0;
      return NewError("parse error");
    }
    if (!range) {
      v = v * unsigned(base) + unsigned(d);
      if (v > (unsigned __int128)(std::numeric_limits<uint64_t>::max())) range = true;
    }
  }
  const unsigned __int128 lim = neg ? (unsigned __int128)(INT64_MAX) + 1 : (unsigned __int128)(INT64_MAX);
  if (range || v > lim) {
    out = neg ? INT64_MIN : INT64_MAX;
    return NewError("value out of range");
  }
  out = neg ? int64_t(0 - (uint64_t)v) : int64_t(v);
  return Error();
}

}  // namespace

std::string QuoteText(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          o += fmt::format("\\x{:02x}", c);
        else
          o += char(c);
    }
  }
  o += "\"";
  return o;
}

Error int64Value::Set(const std::string& s) { return ParseIntAuto(s, *p_); }

std::ostream& FlagSet::out() const { return output_ ? *output_ : std::cerr; }

void FlagSet::Var(std::shared_ptr<utils::Value> v, const std::string& name, const std::string& usage) {
  Flag f{name, usage, v, v->String()};
  if (formal_.count(name)) {
    std::string msg = name_.empty() ? fmt::format("flag redefined: {}", name)
                                    : fmt::format("{} flag redefined: {}", name_, name);
    out() << msg << "\n";
    throw std::logic_error(msg);
  }
  formal_[name] = std::move(f);
}

void FlagSet::StringVar(std::string* p, const std::string& name, const std::string& usage) {
  Var(std::make_shared<stringValue>(p), name, usage);
}

void FlagSet::Int64Var(int64_t* p, const std::string& name, const std::string& usage) {
  Var(std::make_shared<int64Value>(p), name, usage);
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (auto& [n, f] : formal_) fn(f);
}

void FlagSet::PrintDefaults() {
  for (auto& [n, f] : formal_) {
    std::string s = "  -" + f.Name;
    std::string type_word, usage = f.Usage;
    size_t a = usage.find('`');
    size_t b = a == std::string::npos ? a : usage.find('`', a + 1);
    if (b != std::string::npos) {
      type_word = usage.substr(a + 1, b - a - 1);
      usage = usage.substr(0, a) + type_word + usage.substr(b + 1);
    } else if (dynamic_cast<int64Value*>(f.Value.get())) {
      type_word = "int";
    } else if (dynamic_cast<stringValue*>(f.Value.get())) {
      type_word = "string";
    } else {
      type_word = "value";
    }
    if (!type_word.empty()) s += " " + type_word;
    s += s.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n')
        s += "\n    \t";
      else
        s += c;
    }
    if (f.DefValue != f.Value->ZeroString()) {
      if (dynamic_cast<stringValue*>(f.Value.get()))
        s += " (default " + QuoteText(f.DefValue) + ")";
      else
        s += " (default " + f.DefValue + ")";
    }
    s += "\n";
    out() << s;
  }
}

void FlagSet::DefaultUsage() {
  if (name_.empty())
    out() << "Usage:\n";
  else
    out() << "Usage of " << name_ << ":\n";
  PrintDefaults();
}

void FlagSet::usage() {
  if (Usage)
    Usage();
  else
    DefaultUsage();
}

Error FlagSet::failf(const std::string& text) {
  Error e = NewError(text);
  if (errorHandling_ != TolerantOnError) {
    out() << text << "\n";
    usage();
  }
  return e;
}

FlagSet::Step FlagSet::parseOne(Error& err) {
  if (args_.empty()) return Step::kDone;
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return Step::kDone;
  size_t dashes = 1;
  if (s[1] == '-') {
    dashes = 2;
    if (s.size() == 2) {
      args_.erase(args_.begin());
      return Step::kDone;
    }
  }
  std::string rest = s.substr(dashes);
  if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
    err = failf("bad flag syntax: " + s);
    // The tolerant parse would meet this argument again: skip it there.
    if (errorHandling_ == TolerantOnError) args_.erase(args_.begin());
    return Step::kError;
  }
  args_.erase(args_.begin());
  std::string name = rest, value;
  bool has_value = false;
  size_t eq = rest.find('=', 1);
  if (eq != std::string::npos) {
    name = rest.substr(0, eq);
    value = rest.substr(eq + 1);
    has_value = true;
  }
  auto it = formal_.find(name);
  if (it == formal_.end()) {
    if (name == "help" || name == "h") {
      usage();
      err = NewError(kErrHelp);
      return Step::kError;
    }
    err = failf("flag provided but not defined: -" + name);
    return Step::kError;
  }
  if (!has_value) {
    if (args_.empty()) {
      err = failf("flag needs an argument: -" + name);
      return Step::kError;
    }
    value = args_.front();
    args_.erase(args_.begin());
  }
  if (Error se = it->second.Value->Set(value)) {
    err = failf(fmt::format("invalid value {} for flag -{}: {}", QuoteText(value), name, se.Msg()));
    return Step::kError;
  }
  actual_[name] = it->second;
  return Step::kSet;
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  args_ = args;
  for (;;) {
    Error err;
    Step st = parseOne(err);
    if (st == Step::kDone) break;
    if (st == Step::kSet) continue;
    switch (errorHandling_) {
      case ContinueOnError:
        return err;
      case ExitOnError:
        std::exit(err.Msg() == kErrHelp ? 0 : 2);
      case PanicOnError:
        throw std::runtime_error(err.Msg());
      default:
        continue;
    }
  }
  return Error();
}

void TryFlagParseArgs(const std::vector<std::string>& args, const std::function<void(FlagSet&)>& define) {
  FlagSet fs("flag-parse", TolerantOnError);
  fs.Usage = [&fs] { fs.DefaultUsage(); };
  if (define) define(fs);
  (void)fs.Parse(args);
}

void TryFlagParse(const std::function<void(FlagSet&)>& define) {
  const auto& all = Startup().args;
  std::vector<std::string> rest;
  if (all.size() > 1) rest.assign(all.begin() + 1, all.end());
  TryFlagParseArgs(rest, define);
}

FlagSet& CommandLine() {
  static FlagSet* fs = [] {
    auto* f = new FlagSet(Startup().program_arg0, ExitOnError);
    f->Usage = [f] {
      std::cerr << "Usage of " << Startup().program_arg0 << ":\n";
      f->PrintDefaults();
    };
    return f;
  }();
  return *fs;
}

int ParseProgramArgs(FlagSet& fs, const std::vector<std::string>& args, const std::function<void(std::FILE*)>& usage,
                     bool usageListsFlags) {
  std::ostringstream sink;  // the parser's own texts; the program's go to stderr
  fs.SetOutput(&sink);
  fs.Usage = [] {};
  if (Error e = fs.Parse(args)) {
    if (e.Msg() == kErrHelp) {
      usage(stdout);
      if (usageListsFlags) return 0;
      fs.SetOutput(&std::cout);
      fs.PrintDefaults();
      return 0;
    }
    std::fprintf(stderr, "%s: %s\n", fs.Name().c_str(), e.Msg().c_str());
    usage(stderr);
    return 2;
  }
  if (!fs.Args().empty()) {
    std::fprintf(stderr, "%s: unexpected argument \"%s\"\n", fs.Name().c_str(), fs.Args().front().c_str());
    usage(stderr);
    return 2;
  }
  return -1;
}

}  // namespace utils
