/*
 * Couples a byte vector with a mark of the object that owns it. The first checked write sets the
 * mark to the builder's own address, and later ones compare against it, which is how a plain copy
 * is told from the original. Moving hands over bytes and ownership together. The inline methods
 * are mostly thin adapters that widen, narrow or format their arguments and pass them to the few
 * methods doing the work.
 */
#pragma once
// The growable byte buffer of the codecs and text writers: append, overwrite,
// insert, delete, search, endian and bit-field fields, fixed-width text.
// Writers return the builder so that calls chain.
//
// A builder that holds data must not be copied member by member (a copy would
// silently fork the content the owner keeps writing to): such a copy fails on
// its first write. Copies are made with Clone or CopyFrom; an empty builder
// may be copied freely.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Bits.h"
#include "utils/Error.h"
#include "utils/Format.h"

namespace utils {

// Not synchronized: even a first write of no bytes sets the owner mark, so threads sharing a
// builder need their own lock.
class BytesBuilder {
 public:
  BytesBuilder() = default;
  // The mark is copied as it is and still names the original, so CopyCheck refuses the copy. If
  // the source has no mark, the copy becomes its own owner at its first write.
  BytesBuilder(const BytesBuilder& o) : addr_(o.addr_), buf_(o.buf_) {}
  BytesBuilder& operator=(const BytesBuilder& o) {
    if (this != &o) {
      addr_ = o.addr_;
      buf_ = o.buf_;
    }
    return *this;
  }
  // The mark must become the new address, as the old one would make the next write throw. A source
  // without a mark passes on none.
  BytesBuilder(BytesBuilder&& o) noexcept : addr_(o.addr_ ? this : nullptr), buf_(std::move(o.buf_)) {
    // The source ends up empty and unowned, so it can be written to again.
    o.addr_ = nullptr;
    o.buf_.clear();
  }
  BytesBuilder& operator=(BytesBuilder&& o) noexcept {
    if (this != &o) {
      buf_ = std::move(o.buf_);
      addr_ = o.addr_ ? this : nullptr;
      o.addr_ = nullptr;
      o.buf_.clear();
    }
    return *this;
  }

  static BytesBuilder NewBytesBuilder() { return BytesBuilder(); }

  int64_t Len() const { return int64_t(buf_.size()); }
  int64_t Cap() const { return int64_t(buf_.capacity()); }
  std::string StatusString() const;
  // Within the class this name hides the type utils::Bytes, which is why the type is spelled with
  // its namespace here. The span, like View and Data, holds only until the vector reallocates.
  ByteSpan Bytes() const { return ByteSpan(buf_.data(), buf_.size()); }
  std::string_view View() const { return std::string_view(reinterpret_cast<const char*>(buf_.data()), buf_.size()); }
  std::string String() const { return std::string(View()); }
  ByteSpan Buff(int64_t start, int64_t n) const;
  ByteSpan BuffTrimRight(int64_t start, int64_t n, std::string_view cutset) const;
  uint8_t Byte(int64_t i) const;
  // Writing through this pointer skips the copy check, and only the first Len() bytes may be
  // touched.
  uint8_t* Data() { return buf_.data(); }

  BytesBuilder& Reset();
  // Keeps the capacity for reuse, and also the owner mark, so a copy taken after it is still
  // refused on writing. Reset drops both.
  BytesBuilder& Cleanup() {
    buf_.clear();
    return *this;
  }
  BytesBuilder& Grow(int64_t n);
  BytesBuilder& CheckSize(int64_t index, int64_t n);
  BytesBuilder Clone() const;
  BytesBuilder& CopyFrom(const BytesBuilder& other);
  utils::Bytes CloneBuf() const { return utils::Bytes(buf_.begin(), buf_.end()); }

  std::pair<int64_t, Error> Write(ByteSpan p);
  std::pair<int64_t, Error> Write(const uint8_t* p, size_t n) { return Write(ByteSpan(p, n)); }
  void WriteBytes(ByteSpan p) { Write(p); }
  std::pair<int64_t, Error> WriteString(std::string_view s);
  // Drops the count and Error of WriteString so that calls chain; nothing is lost, as Write
  // reports no Error and a failed allocation throws.
  BytesBuilder& AppendStr(std::string_view s) {
    WriteString(s);
    return *this;
  }
  Error WriteByte(uint8_t b);
  std::pair<int64_t, Error> WriteRune(uint32_t c);
  BytesBuilder& AppendLine(std::string_view s);
  BytesBuilder& AppendStrs(const std::vector<std::string>& lst);
  BytesBuilder& AppendStrsWithSpliter(std::string_view sep, const std::vector<std::string>& lst);
  // The text is formatted completely before the append, so arguments may safely view this
  // builder's own bytes.
  template <typename... A> BytesBuilder& Appendf(std::string_view fmt, const A&... a) {
    return AppendStr(Sprintf(fmt, a...));
  }

  BytesBuilder& AppendStrPrefixForWidth(std::string_view s, int64_t width, std::string_view fill);
  template <typename... A>
  BytesBuilder& Appendf_PrefixFixed(int64_t width, std::string_view fill, std::string_view fmt, const A&... a) {
    return AppendStrPrefixForWidth(Sprintf(fmt, a...), width, fill);
  }
  BytesBuilder& AppendFixedStr(std::string_view s, int64_t width, std::string_view fill);
  BytesBuilder& AppendStrSuffixForWidth(std::string_view s, int64_t width, std::string_view fill);
  BytesBuilder& AppendFixedStrWithZeroByte(std::string_view s, int64_t n);
  static utils::Bytes Str2FixedBytes(std::string_view s, int64_t n);
  BytesBuilder& AppendRinexV(int decimals, int width, bool blankIfZero, double v);

  std::string HexString(std::string_view sep) const;
  std::string BufAsHexStr(int64_t start, int64_t n, std::string_view sep) const;
  int64_t WriteWithHexStr(std::string_view hex, int64_t maxCount);
  std::string Base64String() const { return Base64Encode(Bytes(), true); }
  std::pair<int64_t, Error> AppendBufFromBase64Str(std::string_view s);

  BytesBuilder& WriteUInt16_LE(uint16_t v);
  BytesBuilder& WriteUInt32_LE(uint32_t v);
  BytesBuilder& WriteUInt16_BE(uint16_t v);
  BytesBuilder& WriteUInt32_BE(uint32_t v);
  BytesBuilder& WriteUInt64_BE(uint64_t v);
  BytesBuilder& UInt64_BE(uint64_t v) { return WriteUInt64_BE(v); }
  uint16_t Uint16_LE(int64_t i) const;
  uint32_t Uint32_LE(int64_t i) const;
  uint16_t Uint16_BE(int64_t i) const;
  uint32_t Uint32_BE(int64_t i) const;
  uint64_t Uint64_BE(int64_t i) const;
  BytesBuilder& ReplaceUInt16_LE(int64_t i, uint16_t v);
  BytesBuilder& ReplaceUInt32_LE(int64_t i, uint32_t v);
  BytesBuilder& ReplaceUInt16_BE(int64_t i, uint16_t v);
  BytesBuilder& ReplaceUInt32_BE(int64_t i, uint32_t v);

  BytesBuilder& SetBitU8(int64_t index, int64_t pos, int n, uint8_t v) { return SetBitU64(index, pos, n, v); }
  BytesBuilder& SetBitU16(int64_t index, int64_t pos, int n, uint16_t v) { return SetBitU64(index, pos, n, v); }
  BytesBuilder& SetBitU32(int64_t index, int64_t pos, int n, uint32_t v) { return SetBitU64(index, pos, n, v); }
  BytesBuilder& SetBitU64(int64_t index, int64_t pos, int n, uint64_t v);
  BytesBuilder& SetBitI64(int64_t index, int64_t pos, int n, int64_t v);
  // Widening to 64 bits keeps the sign, so SetBitI64 sees a negative value as negative.
  BytesBuilder& SetBitI16(int64_t index, int64_t pos, int n, int16_t v) { return SetBitI64(index, pos, n, v); }
  BytesBuilder& SetBitI32(int64_t index, int64_t pos, int n, int32_t v) { return SetBitI64(index, pos, n, v); }
  uint64_t GetBitU64(int64_t index, int64_t pos, int n) const;
  uint32_t GetBitU(int64_t index, int64_t pos, int n) const { return uint32_t(GetBitU64(index, pos, n)); }
  uint16_t GetBitU16(int64_t index, int64_t pos, int n) const { return uint16_t(GetBitU64(index, pos, n)); }
  // Reads the field as unsigned and never gives a negative result: eight set bits yield 255, where
  // GetBitI yields -1. Only the low 32 bits are kept.
  int64_t GetBitUAsInt(int64_t index, int64_t pos, int n) const { return int64_t(GetBitU(index, pos, n)); }
  int64_t GetBitI(int64_t index, int64_t pos, int n) const;
  uint8_t ByteOr(int64_t i, uint8_t b);

  BytesBuilder& Replace(int64_t i, ByteSpan data);
  BytesBuilder& Insert(int64_t i, ByteSpan data);
  // b is a by-value parameter and lives until Insert returns, so a span over it is valid.
  BytesBuilder& InsertByte(int64_t i, uint8_t b) { return Insert(i, ByteSpan(&b, 1)); }
  BytesBuilder& Delete(int64_t pos, int64_t n);
  BytesBuilder& Delete2End(int64_t pos);

  int64_t Index(int64_t start, ByteSpan sep) const;
  int64_t Index(int64_t start, std::string_view sep) const { return Index(start, AsBytes(sep)); }
  int64_t IndexByte(int64_t start, uint8_t b) const;
  int64_t IndexFunc(int64_t start, const std::function<bool(uint32_t)>& test) const;
  bool HasSuffix(ByteSpan suffix) const;
  bool HasSuffix(std::string_view suffix) const { return HasSuffix(AsBytes(suffix)); }

  Error SaveToFile(const std::string& path) const;

 private:
  // Called by writers before they change the buffer. A null mark is claimed, the builder's own
  // address passes, and another address means the members were copied from a builder already
  // written to.
  void CopyCheck() {
    if (addr_ == this) return;
    if (addr_ == nullptr) {
      addr_ = this;
      return;
    }
    throw std::logic_error("utils: illegal use of non-zero BytesBuilder copied by value");
  }
  MutByteSpan FieldSpan(int64_t index);
  ByteSpan FieldSpan(int64_t index) const;

  // Null until the first checked write, then this object's own address; in a plain copy it is the
  // address of the source's owner. It is only compared, never dereferenced, so it may outlive that
  // object.
  const BytesBuilder* addr_ = nullptr;
  std::vector<uint8_t> buf_;
};

}  // namespace utils
