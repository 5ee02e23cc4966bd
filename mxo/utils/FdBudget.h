#pragma once
// The process's descriptors shared among the caps of its listeners. The
// limit (RLIMIT_NOFILE) is read once, at the first use; a part of it stays
// out of every share for files, logs, databases and outgoing links. While
// the caps ask for no more descriptors than the rest, each cap holds as set;
// beyond it each is cut in the same proportion (and the log says so, with
// every share), so that no listener can take the descriptors another needs:
// silent clients of one port never keep the credential's requests out of
// the control API.
#include <cstdint>
#include <memory>
#include <string>

namespace utils {

// The soft limit of open descriptors as read at the first call; 0 when the
// process has none.
int64_t DescriptorLimit();
// What stays out of the listeners' shares: an eighth of the limit, at least 64.
int64_t DescriptorReserve();

class FdShare {
 public:
  // cap connections (0: none of its own, the whole budget) that cost
  // `each` descriptors apiece
  FdShare(std::string name, int64_t cap, int64_t each);
  ~FdShare();
  FdShare(const FdShare&) = delete;
  FdShare& operator=(const FdShare&) = delete;

  void SetCap(int64_t cap);
  void SetName(std::string name);
  // The cap in force: the one set, or its part of the budget (at least 1).
  int64_t Cap() const;
  int64_t SetCapValue() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> e_;
};

// Every share with its cap set and in force, for status pages and tests.
std::string DescriptorSharesText();

}  // namespace utils
