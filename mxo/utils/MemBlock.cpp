/*
 * Moves bytes through fixed-size blocks that are borrowed from a pool and given back after use.
 * MemBlockSyncList::Write fills the last queued block, then appends blocks from the pool; the pop
 * methods take blocks from the front, and Release2Pool returns them through their weak ownerPool.
 * The list's lock_ is taken before the pool's mu_, never the other way round.
 */
#include "utils/MemBlock.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "utils/UtilsMsgs.h"

namespace utils {

// Room() bounds n, so write_idx never passes data.size(). With a 4-byte block and write_idx 3,
// five bytes given copy one, set write_idx to 4 and return 1.
size_t MemBlock::Write(std::span<const uint8_t> b) {
  size_t n = std::min(Room(), b.size());
  if (n) std::memcpy(data.data() + write_idx, b.data(), n);
  write_idx = uint16_t(write_idx + n);
  return n;
}

void Release2Pool(const MemBlockPtr& b) {
  if (!b) return;
  if (auto pool = b->ownerPool.lock()) {
    b->tag = Any();
    pool->PutBack(b);
  }
}

void Release2PoolAll(std::vector<MemBlockPtr>& blocks) {
  size_t i = 0;
  while (i < blocks.size()) {
    // A null block, or one whose pool is gone, gives a null pool here. Its run is then that single
    // block, which is skipped and merely dropped by the final clear.
    auto pool = blocks[i] ? blocks[i]->ownerPool.lock() : nullptr;
    size_t j = i + 1;
    while (pool && j < blocks.size() && blocks[j] && blocks[j]->ownerPool.lock() == pool) ++j;
    if (pool) {
      for (size_t k = i; k < j; ++k) blocks[k]->tag = Any();
      pool->PutBackAll(blocks.data() + i, blocks.data() + j);
    }
    i = j;
  }
  blocks.clear();
}

void ReleaseAuto(const MemBlockPtr& b) {
  if (!b) return;
  b->tag = Any();
  Release2Pool(b);
}

MemBlockPtr MemBlockPool::NewFunc() {
  auto b = std::make_shared<MemBlock>();
  b->data.resize(BlockSize());
  b->ownerPool = weak_from_this();
  return b;
}

MemBlockPtr MemBlockPool::GetBlock() {
  MemBlockPtr b;
  {
    // The lock must end before NewFunc is called: NewFunc asks BlockSize(), which locks the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lk(mu_);
    if (!spare_.empty()) {
      b = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!b) b = NewFunc();
  b->tag = Any();
  b->write_idx = 0;
  b->read_idx = 0;
  return b;
}

void MemBlockPool::PutBack(const MemBlockPtr& b) { PutBackAll(&b, &b + 1); }

void MemBlockPool::PutBackAll(const MemBlockPtr* first, const MemBlockPtr* last) {
  std::lock_guard<std::mutex> lk(mu_);
  for (; first != last; ++first) {
    const MemBlockPtr& b = *first;
    if (b->data.size() == block_size_) {
      // Beyond kMaxSpare the block is not stored, and it is freed when its last holder lets go.
      if (spare_.size() < kMaxSpare) spare_.push_back(b);
      continue;
    }
    // a block of another size is detached, not kept
    b->ownerPool.reset();
    b->data = std::vector<uint8_t>();
    b->write_idx = b->read_idx = 0;
  }
}

void MemBlockPool::ConfigMemBlockSize(uint16_t size) {
  std::lock_guard<std::mutex> lk(mu_);
  block_size_ = size;
}

uint16_t MemBlockPool::BlockSize() const {
  std::lock_guard<std::mutex> lk(mu_);
  return block_size_;
}

size_t MemBlockPool::SpareCount() const {
  std::lock_guard<std::mutex> lk(mu_);
  return spare_.size();
}

std::shared_ptr<MemBlockPool> NewMemBlockPool(uint16_t block_size) {
  return std::make_shared<MemBlockPool>(block_size);
}

void MemBlockSyncList::ConfigMaxSize(int64_t n) {
  max_size_ = (n > 1024 && n <= 10485760) ? n : 10240;
}

std::pair<int64_t, Error> MemBlockSyncList::Write(std::span<const uint8_t> b) {
  std::unique_lock lk(lock_);
  int64_t len = int64_t(b.size());
  // A max_size_ of 0, the state before ConfigMaxSize, means no limit.
  if (max_size_ > 0 && size_ + len > max_size_) return {0, NewError(fmt::sprintf(msgs::kOverMaxWrite, max_size_))};
  if (len == 0) return {0, Error()};
  if (!memlst_) return {0, NewError("block list closed")};
  size_t off = 0;
  // Topping up the last block first keeps blocks dense. With 4-byte blocks and 3 bytes in the last
  // one, writing 6 bytes puts 1 there, then 4 and 1 into two new blocks.
  if (auto* last = dlist_.SeekLast()) off += last->Value->Write(b);
  while (off < b.size()) {
    MemBlockPtr blk = memlst_->GetBlock();
    // An empty block could take nothing, so the loop would never end. Bytes already placed in the
    // last block are still counted in size_.
    if (blk->data.empty()) {
      size_ += int64_t(off);
      return {int64_t(off), NewError("block size is 0")};
    }
    off += blk->Write(b.subspan(off));
    dlist_.Append(NewDlinknodeFromPool(std::move(blk)));
  }
  size_ += len;
  return {len, Error()};
}

// The block leaves the list with its bytes, and the caller now has to pass it to Release2Pool if
// it is to be reused.
MemBlockPtr MemBlockSyncList::PopMemBlock() {
  std::unique_lock lk(lock_);
  auto* n = dlist_.RemoveFirst();
  if (!n) return nullptr;
  MemBlockPtr b = std::move(n->Value);
  DisposeDlinknode(n);
  size_ -= b->write_idx;
  return b;
}

std::optional<std::vector<uint8_t>> MemBlockSyncList::PopCopyBuf() {
  MemBlockPtr b = PopMemBlock();
  if (!b) return std::nullopt;
  auto bytes = b->GetBytes();
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  Release2Pool(b);
  return out;
}

std::vector<uint8_t> MemBlockSyncList::GetBytes() const {
  std::shared_lock lk(lock_);
  std::vector<uint8_t> out;
  out.reserve(size_t(size_));
  dlist_.Range([&](const MemBlockPtr& b) {
    auto v = b->GetBytes();
    out.insert(out.end(), v.begin(), v.end());
    return true;
  });
  return out;
}

int64_t MemBlockSyncList::Size() const {
  std::shared_lock lk(lock_);
  return size_;
}

int32_t MemBlockSyncList::Count() const {
  std::shared_lock lk(lock_);
  return dlist_.Count();
}

std::string MemBlockSyncList::CacheInfo() const {
  std::shared_lock lk(lock_);
  return fmt::format("{}, {}(B)", dlist_.Count(), size_);
}

void MemBlockSyncList::Reset() {
  std::unique_lock lk(lock_);
  while (auto* n = dlist_.RemoveFirst()) {
    MemBlockPtr b = std::move(n->Value);
    DisposeDlinknode(n);
    Release2Pool(b);
  }
  size_ = 0;
}

void MemBlockSyncList::Close() {
  std::unique_lock lk(lock_);
  // Queued blocks can still be popped after this; only a later non-empty Write is refused, because
  // it finds no pool.
  memlst_.reset();
}

std::unique_ptr<MemBlockSyncList> NewMemBlockSyncListEx(std::shared_ptr<MemBlockPool> pool, int64_t limit) {
  auto l = std::make_unique<MemBlockSyncList>(std::move(pool));
  l->ConfigMaxSize(limit);
  return l;
}

}  // namespace utils
