#pragma once
// Fixed-size memory blocks from a shared pool and the locked block queue
// with a byte limit that holds outgoing data of one connection.
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "utils/Any.h"
#include "utils/DLinklist.h"
#include "utils/Error.h"

namespace utils {

class MemBlockPool;

class MemBlock {
 public:
  uint16_t write_idx = 0;
  uint16_t read_idx = 0;
  std::vector<uint8_t> data;
  Any tag;
  std::weak_ptr<MemBlockPool> ownerPool;

  // Copies what fits after write_idx; the count may be short.
  size_t Write(std::span<const uint8_t> b);
  std::span<const uint8_t> GetBytes() const { return {data.data(), write_idx}; }
  size_t Room() const { return data.size() > write_idx ? data.size() - write_idx : 0; }
};

using MemBlockPtr = std::shared_ptr<MemBlock>;

void Release2Pool(const MemBlockPtr& b);
void ReleaseAuto(const MemBlockPtr& b);
// Release2Pool of each, taking a pool's lock once for a run of its blocks;
// the list is left empty.
void Release2PoolAll(std::vector<MemBlockPtr>& blocks);

class MemBlockPool : public std::enable_shared_from_this<MemBlockPool> {
 public:
  explicit MemBlockPool(uint16_t block_size) : block_size_(block_size) {}
  MemBlockPtr NewFunc();
  MemBlockPtr GetBlock();
  void PutBack(const MemBlockPtr& b);
  // the blocks [first, last), all of this pool
  void PutBackAll(const MemBlockPtr* first, const MemBlockPtr* last);
  void ConfigMemBlockSize(uint16_t size);
  uint16_t BlockSize() const;
  size_t SpareCount() const;

 private:
  static constexpr size_t kMaxSpare = 4096;
  mutable std::mutex mu_;
  uint16_t block_size_;
  std::vector<MemBlockPtr> spare_;
};

std::shared_ptr<MemBlockPool> NewMemBlockPool(uint16_t block_size);

class MemBlockSyncList {
 public:
  explicit MemBlockSyncList(std::shared_ptr<MemBlockPool> pool) : memlst_(std::move(pool)) {}
  // 1024 < n <= 10 MiB is taken; anything else sets 10240.
  void ConfigMaxSize(int64_t n);
  // All or nothing: refused when it would pass the limit.
  std::pair<int64_t, Error> Write(std::span<const uint8_t> b);
  std::pair<int64_t, Error> Write(std::string_view s) {
    return Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  MemBlockPtr PopMemBlock();
  // none (nullopt) when empty
  std::optional<std::vector<uint8_t>> PopCopyBuf();
  std::vector<uint8_t> GetBytes() const;
  int64_t Size() const;
  int32_t Count() const;
  std::string CacheInfo() const;
  void Reset();
  void Close();
  int64_t MaxSize() const { return max_size_; }

 private:
  int64_t size_ = 0;
  int64_t max_size_ = 0;
  std::shared_ptr<MemBlockPool> memlst_;
  mutable std::shared_mutex lock_;
  DLinklist<MemBlockPtr> dlist_;
};

std::unique_ptr<MemBlockSyncList> NewMemBlockSyncListEx(std::shared_ptr<MemBlockPool> pool, int64_t limit);

}  // namespace utils
