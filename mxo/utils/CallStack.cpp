#include "utils/CallStack.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace utils {

namespace {

constexpr int kMaxFrames = 128;

std::string Demangle(const char* name) {
  if (!name) return {};
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !d) return name;
  std::string out(d);
  std::free(d);
  return out;
}

// One table for the whole process: libbacktrace keeps what it reads for as
// long as its state lives and never gives it back, so a state per thread
// (or per call) would grow the process by the size of the debug
// information each time.
struct SymbolTable {
  std::mutex mu;
  backtrace_state* state = nullptr;
  std::atomic<bool> loaded{false};
};
SymbolTable& Table() {
  static auto* t = new SymbolTable();  // never destroyed: failures may come while the process ends
  return *t;
}

void IgnoreError(void*, const char*, int) {}

struct Frame {
  std::string function, file;
  int line = 0;
};

int OnPcInfo(void* data, uintptr_t, const char* file, int line, const char* function) {
  if (!function && !file) return 0;
  auto* out = static_cast<std::vector<Frame>*>(data);
  out->push_back({Demangle(function), file ? file : "", line});
  return 0;
}

void OnSymInfo(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
  if (symname) *static_cast<std::string*>(data) = Demangle(symname);
}

}  // namespace

StackCapture StackCapture::Take(int skip) {
  void* buf[kMaxFrames];
  const int n = ::backtrace(buf, kMaxFrames);
  StackCapture s;
  const int first = 1 + (skip > 0 ? skip : 0);  // this function's own frame
  for (int i = first; i < n; ++i) s.pcs_.push_back(reinterpret_cast<uintptr_t>(buf[i]));
  return s;
}

std::string StackCapture::Text() const {
  if (pcs_.empty()) return {};
  SymbolTable& t = Table();
  std::lock_guard lk(t.mu);
  if (!t.state) t.state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
  t.loaded.store(true);
  std::string out;
  int n = 0;
  for (uintptr_t pc : pcs_) {
    // a return address points after the call: look up the call itself
    const uintptr_t at = pc > 0 ? pc - 1 : pc;
    std::vector<Frame> frames;
    if (t.state) backtrace_pcinfo(t.state, at, OnPcInfo, IgnoreError, &frames);
    bool named = false;
    for (const auto& f : frames) {
      if (f.function.empty()) continue;
      named = true;
      if (f.file.empty()) out += fmt::format("{:2}# {}\n", n++, f.function);
      else out += fmt::format("{:2}# {} at {}:{}\n", n++, f.function, f.file, f.line);
    }
    if (named) continue;
    std::string sym;
    if (t.state) backtrace_syminfo(t.state, at, OnSymInfo, IgnoreError, &sym);
    Dl_info info{};
    const bool haveModule = ::dladdr(reinterpret_cast<void*>(at), &info) != 0 && info.dli_fname;
    if (sym.empty() && haveModule && info.dli_sname) sym = Demangle(info.dli_sname);
    if (haveModule)
      out += fmt::format("{:2}# {} in {}+0x{:x}\n", n++, sym.empty() ? "??" : sym, info.dli_fname,
                         at - reinterpret_cast<uintptr_t>(info.dli_fbase));
    else
      out += fmt::format("{:2}# {} 0x{:x}\n", n++, sym.empty() ? "??" : sym, at);
  }
  return out;
}

bool SymbolTableLoaded() { return Table().loaded.load(); }

}  // namespace utils
