/*
 * Parses section texts into parallel lists and tests values against them, and hands out a limited
 * number of use tokens. In both section classes index i means the same section in the raw, start
 * and end lists, so the three must grow and clear together. Lookups return the raw text of the
 * first section that fits. BlockCounter guards its free count with a mutex, and BeginUse2 adds a
 * registered item so that the status text can show who holds a token.
 */
#include "utils/Sections.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "utils/LocalText.h"
#include "utils/StrUtils.h"

namespace utils {

namespace {
constexpr std::string_view kWs = " \r\n\t";
// Shared by all counters, so item ids are unique across the process.
std::atomic<uint64_t> g_block_item_id{0};

}  // namespace

void MultiIntSection::Parse(std::string_view text) {
  rawSections.clear();
  startlist.clear();
  endlist.clear();
  while (!text.empty() && std::string_view("\r ,\n").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  size_t i = 0;
  while (i <= text.size() && !text.empty()) {
    size_t j = text.find(',', i);
    std::string_view piece = local::Trim(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i), kWs);
    if (!piece.empty()) {
      rawSections.emplace_back(piece);
      // 1001~1013 is stored as start 1001 and end 1013; 1019 gets no end, which IndexVal reads as
      // an exact match.
      size_t t = piece.find('~');
      startlist.push_back(StrToInt64Def(piece.substr(0, t), 0));
      if (t == std::string_view::npos)
        endlist.push_back(std::nullopt);
      else
        endlist.push_back(StrToInt64Def(piece.substr(t + 1), 0));
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
}

int MultiIntSection::IndexVal(int64_t v) const {
  // Both bounds are inclusive and the earliest section wins: with 1~5,3 the value 3 gives index 0.
  for (size_t i = 0; i < rawSections.size(); ++i) {
    if (!endlist[i]) {
      if (startlist[i] && *startlist[i] == v) return int(i);
    } else if (startlist[i] && *startlist[i] <= v && v <= *endlist[i]) {
      return int(i);
    }
  }
  return -1;
}

std::string MultiIntSection::IsIn(int64_t v) const {
  int i = IndexVal(v);
  return i < 0 ? std::string() : rawSections[size_t(i)];
}

std::string MultiIntSection::String() const {
  std::string out;
  for (size_t i = 0; i < rawSections.size(); ++i) {
    if (i) out += ",";
    // a section of one value shows that value alone
    out += std::to_string(startlist[i].value_or(0));
    if (endlist[i]) out += '-' + std::to_string(*endlist[i]);
  }
  return out;
}

std::unique_ptr<MultiIntSection> NewMultiIntSection(std::string_view text) {
  auto s = std::make_unique<MultiIntSection>();
  s->Parse(text);
  return s;
}

namespace {
// Keeps empty pieces and returns at least one, so a single piece means the separator does not
// occur. The views point into s, which must outlive them.
std::vector<std::string_view> CutAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(sep, i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return out;
    i = j + 1;
  }
}
}  // namespace

void MultiTimeSection::Parse(std::string_view text) {
  auto pieces = CutAll(text, ',');
  // Another separator is tried only when the previous one split nothing. The blank comes last, so
  // blanks around commas are merely trimmed.
  if (pieces.size() == 1) pieces = CutAll(text, ';');
  if (pieces.size() == 1) pieces = CutAll(text, ' ');
  rawSections.clear();
  startlist.clear();
  endlist.clear();
  for (auto p : pieces) {
    std::string_view piece = local::Trim(p, kWs);
    if (piece.empty()) continue;
    rawSections.emplace_back(piece);
    size_t cut = piece.find('-');
    if (cut == std::string_view::npos) cut = piece.find('~');
    startlist.push_back(ParseDuration(piece.substr(0, cut)));
    // A piece without a separator gets end 0, which is open: 08:00 alone means from 08:00 to the
    // end of the day.
    endlist.push_back(cut == std::string_view::npos ? Duration() : ParseDuration(piece.substr(cut + 1)));
  }
}

std::string MultiTimeSection::IsIn(Duration d) const {
  for (size_t i = 0; i < rawSections.size(); ++i) {
    // Bounds are inclusive. Both tests must hold, so a window whose nonzero end lies below its
    // start holds nothing.
    bool after_start = startlist[i].ns == 0 || d >= startlist[i];
    bool before_end = endlist[i].ns == 0 || d <= endlist[i];
    if (after_start && before_end) return rawSections[i];
  }
  return std::string();
}

std::string MultiTimeSection::IsNowIn() const { return IsIn(TimeInLocalToday(Time::Now())); }

void MultiTimeSection::AddRandSecForStart(int64_t n) {
  if (n < 1) return;
  // A start of 0 is skipped because it means open, and a shift would turn it into a real bound.
  // Repeated calls add up. The raw text stays as parsed, so IsIn still returns the original while
  // String shows the shifted times.
  for (auto& d : startlist)
    if (d.ns > 0) d = d + kSecond * RandInt63n(n);
}

void MultiTimeSection::AddRandSecForEnd(int64_t n) {
  if (n < 1) return;
  for (auto& d : endlist)
    if (d.ns > 0) d = d + kSecond * RandInt63n(n);
}

std::string MultiTimeSection::String() const {
  std::string out;
  for (size_t i = 0; i < rawSections.size(); ++i) {
    if (i) out += ",";
    out += DurationStr(startlist[i]) + "-" + DurationStr(endlist[i]);
  }
  return out;
}

std::unique_ptr<MultiTimeSection> NewMultiTimeSection(std::string_view text) {
  auto s = std::make_unique<MultiTimeSection>();
  s->Parse(text);
  return s;
}

void BlockCounter::BeginUse() {
  std::unique_lock lk(mu_);
  // The predicate is checked again after each wakeup, so a spurious one, or a token already taken
  // by another thread, just waits on.
  cv_.wait(lk, [&] { return free_ > 0; });
  --free_;
}

bool BlockCounter::TryBeginUse() {
  std::lock_guard lk(mu_);
  if (free_ <= 0) return false;
  --free_;
  return true;
}

void BlockCounter::EndUse() {
  {
    std::lock_guard lk(mu_);
    if (free_ >= max_) return;
    ++free_;
  }
  // Notifies after unlocking, so the woken thread need not wait for this one to release the mutex.
  // One token came back, so one waiter is enough.
  cv_.notify_one();
}

std::shared_ptr<BlockItem> BlockCounter::BeginUse2() {
  // Waits for the token first, so a blocked caller is not yet listed. The map keeps the item too,
  // so dropping the returned pointer frees nothing; the token comes back only through EndUse.
  BeginUse();
  auto item = std::make_shared<BlockItem>();
  item->id = g_block_item_id.fetch_add(1) + 1;
  item->callstack = StackCapture::Take(1);
  item->beginT = Time::Now();
  item->owner = this;
  // Null when no shared_ptr owns the counter, where shared_from_this would throw; such a counter
  // must outlive its items.
  item->owner_hold = weak_from_this().lock();
  blockMap_.Store(item->id, item);
  return item;
}

void BlockItem::EndUse() {
  if (!owner) return;
  BlockCounter* o = owner;
  owner = nullptr;  // a second EndUse of the same item returns nothing
  // The local reference keeps the counter alive until its EndUse has returned. Only locals are
  // used after Remove, since the map may have held the last reference to this item.
  auto hold = std::move(owner_hold);
  o->blockMap_.Remove(id);
  o->EndUse();
}

int32_t BlockCounter::UseCnt() const {
  std::lock_guard lk(mu_);
  return max_ - free_;
}

std::string BlockCounter::String() const {
  // The count includes tokens taken by BeginUse and TryBeginUse, which have no item, so it can
  // exceed the entries listed below, oldest first.
  std::string out = fmt::format("max:{}, block cnt:{}\r\n", max_, UseCnt());
  auto items = blockMap_.ListSorted(
      [](const std::shared_ptr<BlockItem>& a, const std::shared_ptr<BlockItem>& b) { return a->beginT.Before(b->beginT); });
  for (auto& it : items) {
    out += fmt::format("id:{}, start block time:{}, debuginfo:{}, callstack:\r\n{}\r\n\r\n", it->id,
                       DateTimeString2(it->beginT), it->GetDebugInfo(), it->callstack.Text());
  }
  return out;
}

std::shared_ptr<BlockCounter> NewBlockCounter(int32_t m) { return std::make_shared<BlockCounter>(m); }

}  // namespace utils
