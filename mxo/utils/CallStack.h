#pragma once
// Call stacks in two steps: taking one records the return addresses only
// (a few microseconds, no file read); turning it into text names functions
// and source lines from the program's debug information. That information
// is read once per process, into one shared symbol table, and only when a
// text is first asked for (a failure dump, a status page), never for
// recording.
#include <cstdint>
#include <string>
#include <vector>

namespace utils {

class StackCapture {
 public:
  StackCapture() = default;
  // The calling thread's stack, innermost first, skipping the given number
  // of frames above the caller.
  static StackCapture Take(int skip = 0);

  bool Empty() const { return pcs_.empty(); }
  size_t Depth() const { return pcs_.size(); }
  const std::vector<uintptr_t>& Addresses() const { return pcs_; }
  // One line per frame: "%2d# function at file:line", inlined calls on
  // lines of their own; frames without debug information show their symbol
  // or address.
  std::string Text() const;

 private:
  std::vector<uintptr_t> pcs_;
};

// Whether the process's symbol table has been loaded (for tests and status).
bool SymbolTableLoaded();

}  // namespace utils
