#pragma once
// Command-line options: option sets bound to the caller's variables, and a
// tolerant parse with which each part of a program reads its own options.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "utils/Error.h"

namespace utils {

class Value {
 public:
  virtual ~Value() = default;
  virtual Error Set(const std::string& s) = 0;
  virtual std::string String() const = 0;
  // The text of a fresh holder of the same kind ("0" or "").
  virtual std::string ZeroString() const = 0;
};

class int64Value : public Value {
 public:
  explicit int64Value(int64_t* p) : p_(p) {}
  Error Set(const std::string& s) override;
  std::string String() const override { return std::to_string(*p_); }
  std::string ZeroString() const override { return "0"; }
  int64_t Get() const { return *p_; }

 private:
  int64_t* p_;
};

class stringValue : public Value {
 public:
  explicit stringValue(std::string* p) : p_(p) {}
  Error Set(const std::string& s) override {
    *p_ = s;
    return Error();
  }
  std::string String() const override { return *p_; }
  std::string ZeroString() const override { return ""; }
  const std::string& Get() const { return *p_; }

 private:
  std::string* p_;
};

struct Flag {
  std::string Name;
  std::string Usage;
  std::shared_ptr<utils::Value> Value;
  std::string DefValue;
};

using ErrorHandling = int;
inline constexpr ErrorHandling ContinueOnError = 0;
inline constexpr ErrorHandling ExitOnError = 1;
inline constexpr ErrorHandling PanicOnError = 2;
inline constexpr ErrorHandling TolerantOnError = 3;

inline constexpr const char* kErrHelp = "flag: help requested";

class FlagSet {
 public:
  FlagSet(std::string name, ErrorHandling mode) : name_(std::move(name)), errorHandling_(mode) {}

  std::function<void()> Usage;

  void Var(std::shared_ptr<Value> v, const std::string& name, const std::string& usage);
  void StringVar(std::string* p, const std::string& name, const std::string& usage);
  void Int64Var(int64_t* p, const std::string& name, const std::string& usage);

  Error Parse(const std::vector<std::string>& args);
  void PrintDefaults();
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  void DefaultUsage();

  void SetOutput(std::ostream* out) { output_ = out; }
  const std::string& Name() const { return name_; }
  bool Parsed() const { return parsed_; }
  const std::vector<std::string>& Args() const { return args_; }
  bool IsSet(const std::string& name) const { return actual_.count(name) > 0; }

 private:
  enum class Step { kDone, kSet, kError };
  Step parseOne(Error& err);
  Error failf(const std::string& text);
  std::ostream& out() const;
  void usage();

  std::string name_;
  bool parsed_ = false;
  std::map<std::string, Flag> actual_;
  std::map<std::string, Flag> formal_;
  std::vector<std::string> args_;
  ErrorHandling errorHandling_;
  std::ostream* output_ = nullptr;
};

// Tolerant parse of the process arguments: define adds the caller's options.
void TryFlagParse(const std::function<void(FlagSet&)>& define);
// The same over given arguments (the program name not included).
void TryFlagParseArgs(const std::vector<std::string>& args, const std::function<void(FlagSet&)>& define);

// The process-wide option set named after the program, in mode 1.
FlagSet& CommandLine();

// Double-quoted text with escapes.
std::string QuoteText(const std::string& s);

// A program's strict parse of its arguments into fs: a help request prints
// the usage and (unless the usage lists every flag itself: one list, which
// cannot disagree with another) the flags on standard output (0); an unknown
// flag, a value that does not read or a stray argument prints "NAME: reason"
// and the usage on standard error (2); -1 when the program goes on.
int ParseProgramArgs(FlagSet& fs, const std::vector<std::string>& args, const std::function<void(std::FILE*)>& usage,
                     bool usageListsFlags = false);

}  // namespace utils
