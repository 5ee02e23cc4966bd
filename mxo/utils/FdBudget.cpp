#include "utils/FdBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "utils/Format.h"
#include "utils/Logger.h"

namespace utils {

struct FdShare::Entry {
  std::string name;
  int64_t cap = 0;
  int64_t each = 1;
  std::atomic<int64_t> inForce{0};
};

namespace {

struct Registry {
  std::mutex mu;
  std::vector<FdShare::Entry*> entries;
  int64_t saidTotal = -1;  // the total last said over the budget; -1 while within it
};

Registry& Reg() {
  static Registry* r = new Registry();  // shares of static objects may go after exit
  return *r;
}

int64_t ReadLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return int64_t(lim.rlim_cur);
}

int64_t Budget() {
  const int64_t limit = DescriptorLimit();
  if (limit <= 0) return 0;
  return std::max<int64_t>(limit - DescriptorReserve(), limit / 4);
}

// Under the registry's lock: the caps in force, and a line when they change
// while the caps ask for more than the budget.
void Recompute(Registry& r) {
  const int64_t budget = Budget();
  int64_t total = 0;
  for (auto* e : r.entries) total += e->cap > 0 ? e->cap * e->each : budget;
  const bool over = budget > 0 && total > budget;
  std::string shares;
  for (auto* e : r.entries) {
    int64_t cap = e->cap > 0 ? e->cap : budget / std::max<int64_t>(1, e->each);
    if (over) cap = std::max<int64_t>(1, int64_t(double(cap) * double(budget) / double(total)));
    e->inForce.store(cap);
    if (over)
      shares += Sprintf("%s%s %d -> %d (%d descriptors each)", shares.empty() ? "" : ", ", e->name,
                        e->cap > 0 ? e->cap : int64_t(0), cap, e->each);
  }
  if (!over) {
    r.saidTotal = -1;
    return;
  }
  if (r.saidTotal == total) return;
  r.saidTotal = total;
  Log().WarnTypef("fds",
                  "descriptor limit %d (ulimit -n): the listeners' caps ask for %d descriptors, %d are theirs "
                  "(%d kept for files and outgoing links); each cap is cut to its part: %s",
                  DescriptorLimit(), total, budget, DescriptorLimit() - budget, shares);
}

}  // namespace

int64_t DescriptorLimit() {
  static const int64_t limit = ReadLimit();
  return limit;
}

int64_t DescriptorReserve() { return std::max<int64_t>(64, DescriptorLimit() / 8); }

FdShare::FdShare(std::string name, int64_t cap, int64_t each) : e_(std::make_shared<Entry>()) {
  e_->name = std::move(name);
  e_->cap = std::max<int64_t>(0, cap);
  e_->each = std::max<int64_t>(1, each);
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  r.entries.push_back(e_.get());
  Recompute(r);
}

FdShare::~FdShare() {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  r.entries.erase(std::remove(r.entries.begin(), r.entries.end(), e_.get()), r.entries.end());
  Recompute(r);
}

void FdShare::SetCap(int64_t cap) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  if (e_->cap == std::max<int64_t>(0, cap)) return;
  e_->cap = std::max<int64_t>(0, cap);
  Recompute(r);
}

void FdShare::SetName(std::string name) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  e_->name = std::move(name);
}

int64_t FdShare::Cap() const { return e_->inForce.load(); }

int64_t FdShare::SetCapValue() const {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  return e_->cap;
}

std::string DescriptorSharesText() {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  std::string s = Sprintf("limit:%d, budget:%d", DescriptorLimit(), Budget());
  for (auto* e : r.entries) s += Sprintf(", %s:%d/%d", e->name, e->inForce.load(), e->cap);
  return s;
}

}  // namespace utils
