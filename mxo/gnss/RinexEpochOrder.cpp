#include "gnss/RinexEpochOrder.h"

#include <algorithm>
#include <iterator>

#include "utils/Format.h"
#include "utils/TimeUtils.h"

namespace gnss {

uint64_t HashBytes(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

RinexEpochOrder::Step RinexEpochOrder::Take(const std::string& name, const Time& t, uint64_t hash) {
  std::lock_guard lk(mu_);
  const int64_t ns = t.UnixNanos();
  auto [it, made] = files_.try_emplace(name);
  File& f = it->second;
  if (made) {
    lru_.push_front(name);
    f.used = lru_.begin();
  } else if (f.used != lru_.begin()) {
    lru_.splice(lru_.begin(), lru_, f.used);
  }
  Step s;
  const auto late = [&] {
    ++late_;
    ++lateByFile_[name];
    s.kind = Kind::Late;
    s.gen = f.gen;
    return s;
  };
  bool back = false;
  if (!made && ns <= f.last.UnixNanos()) {
    const auto at = std::lower_bound(f.seen.begin(), f.seen.end(), std::make_pair(ns, uint64_t(0)));
    for (auto k = at; k != f.seen.end() && k->first == ns; ++k)
      if (k->second == hash) {
        ++repeats_;
        ++repeatsByFile_[name];
        s.kind = Kind::Repeat;
        s.gen = f.gen;
        return s;
      }
    // more of the time of the file's last epoch after that epoch went on, or
    // an earlier time within the span the file holds: no time going back
    // (the file stays), but no place in its time order either
    if (ns >= f.first.UnixNanos()) return late();
    back = true;
  }
  // a time an earlier file of the name holds: written once
  if (!made && !f.held.empty()) {
    const auto k = std::upper_bound(f.held.begin(), f.held.end(), std::make_pair(ns, INT64_MAX));
    if (k != f.held.begin() && ns <= std::prev(k)->second) return late();
  }
  if (back) {
    // the file ends where the time went back; its epochs are not repeated by the next one
    s.kind = Kind::Jump;
    s.from = f.last;
    ++jumps_;
    ++f.gen;
    hold(f);
    remembered_ -= f.seen.size();
    f.seen.clear();
  }
  if (made || s.kind == Kind::Jump) f.first = t;
  f.last = t;
  s.gen = f.gen;
  remember(f, name, ns, hash);
  return s;
}

void RinexEpochOrder::hold(File& f) {
  std::pair<int64_t, int64_t> span{f.first.UnixNanos(), f.last.UnixNanos()};
  // the spans it meets join it
  auto k = std::lower_bound(f.held.begin(), f.held.end(), span);
  if (k != f.held.begin() && std::prev(k)->second >= span.first) --k;
  auto e = k;
  for (; e != f.held.end() && e->first <= span.second; ++e) {
    span.first = std::min(span.first, e->first);
    span.second = std::max(span.second, e->second);
  }
  k = f.held.erase(k, e);
  f.held.insert(k, span);
  if (f.held.size() > kHeldSpans) f.held.erase(f.held.begin());
}

void RinexEpochOrder::remember(File& f, const std::string& name, int64_t ns, uint64_t hash) {
  f.seen.emplace_back(ns, hash);
  ++remembered_;
  // the names handed nothing for longest forget first (their last epoch and
  // file stay known), then the oldest half of this one
  for (auto k = lru_.rbegin(); remembered_ > kRemembered && k != lru_.rend() && *k != name; ++k) {
    File& old = files_[*k];
    remembered_ -= old.seen.size();
    old.seen.clear();
    old.seen.shrink_to_fit();
  }
  if (remembered_ > kRemembered) {
    const size_t half = f.seen.size() / 2;
    f.seen.erase(f.seen.begin(), f.seen.begin() + std::ptrdiff_t(half));
    remembered_ -= half;
  }
}

int64_t RinexEpochOrder::Jumps() const {
  std::lock_guard lk(mu_);
  return jumps_;
}

int64_t RinexEpochOrder::Repeats() const {
  std::lock_guard lk(mu_);
  return repeats_;
}

int64_t RinexEpochOrder::Late() const {
  std::lock_guard lk(mu_);
  return late_;
}

std::string RinexEpochOrder::Text() const {
  std::lock_guard lk(mu_);
  std::string line;
  if (jumps_ > 0)
    line = utils::Sprintf("the epochs went back in time at %lld place(s): each started a new file",
                          static_cast<long long>(jumps_));
  if (repeats_ > 0) {
    std::string files;
    for (const auto& [name, n] : repeatsByFile_)
      files += utils::Sprintf("%s\"%s\" %lld", files.empty() ? "" : ", ", name, static_cast<long long>(n));
    line += utils::Sprintf("%s%lld repeated epochs left out, the file written for their name holding them already: %s",
                           line.empty() ? "" : "; ", static_cast<long long>(repeats_), files);
  }
  if (late_ > 0) {
    std::string files;
    for (const auto& [name, n] : lateByFile_)
      files += utils::Sprintf("%s\"%s\" %lld", files.empty() ? "" : ", ", name, static_cast<long long>(n));
    line += utils::Sprintf(
        "%s%lld epochs left out, late: the files of their name hold their time already or epochs on both sides of "
        "it: %s",
        line.empty() ? "" : "; ", static_cast<long long>(late_), files);
  }
  return line;
}

}  // namespace gnss
