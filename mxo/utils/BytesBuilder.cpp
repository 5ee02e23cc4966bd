/*
 * Carries out the edits and reads on one growing byte vector. Most appends end in Write, which
 * makes the copy check before it touches the vector, and the formatted writers build their text
 * first and append it afterwards. Multi-byte integers are split and joined with shifts, so the
 * stored order does not depend on the machine. Bit fields are handed to the functions of Bits.h as
 * a span that starts at a given byte; this never lengthens the buffer, so CheckSize has to make
 * room beforehand. A refused position throws std::out_of_range, while Base64 and file failures
 * come back as an Error.
 */
#include "utils/BytesBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "utils/StrUtils.h"

namespace utils {
namespace {
[[noreturn]] void OutOfRange(const char* what) { throw std::out_of_range(std::string("utils.BytesBuilder.") + what + ": out of range"); }
const char kHex[] = "0123456789ABCDEF";
}  // namespace

std::string BytesBuilder::StatusString() const { return std::to_string(Len()) + "/" + std::to_string(Cap()); }

// A count of 0 means everything from start to the end: with 10 bytes, Buff(4, 3) views bytes 4 to
// 6 and Buff(4, 0) views bytes 4 to 9. The view points into the buffer, so a later write that
// reallocates leaves it dangling.
ByteSpan BytesBuilder::Buff(int64_t start, int64_t n) const {
  if (start < 0 || start > Len() || n < 0 || start + n > Len()) OutOfRange("Buff");
  if (n == 0) n = Len() - start;
  return ByteSpan(buf_.data() + start, size_t(n));
}

ByteSpan BytesBuilder::BuffTrimRight(int64_t start, int64_t n, std::string_view cutset) const {
  return TrimRightBytes(Buff(start, n), AsBytes(cutset));
}

uint8_t BytesBuilder::Byte(int64_t i) const {
  if (i < 0 || i >= Len()) OutOfRange("Byte");
  return buf_[size_t(i)];
}

BytesBuilder& BytesBuilder::Reset() {
  // Swapping with an empty vector gives the storage back, which clear() would not do.
  std::vector<uint8_t>().swap(buf_);
  // Without an owner mark the builder counts as unwritten again, so the next write claims it
  // afresh.
  addr_ = nullptr;
  return *this;
}

BytesBuilder& BytesBuilder::Grow(int64_t n) {
  if (n < 0) throw std::invalid_argument("utils.BytesBuilder.Grow: negative count");
  CopyCheck();
  // Asking for twice the capacity plus n keeps repeated small requests from reallocating each
  // time. With capacity 16, length 10 and n = 8, only 6 bytes are free, so 40 are reserved.
  if (Cap() - Len() < n) buf_.reserve(size_t(2 * Cap() + n));
  return *this;
}

// Lengthens the buffer with zero bytes until index + n fits, and never shortens it: with 3 bytes,
// CheckSize(2, 4) gives 6. Call it before setting bit fields past the current end.
BytesBuilder& BytesBuilder::CheckSize(int64_t index, int64_t n) {
  CopyCheck();
  if (index + n > Len()) buf_.resize(size_t(index + n), 0);
  return *this;
}

// The bytes go through Write of a fresh builder, which thereby becomes its own owner; copying the
// members would carry over this builder's mark.
BytesBuilder BytesBuilder::Clone() const {
  BytesBuilder b;
  b.Write(Bytes());
  return b;
}

BytesBuilder& BytesBuilder::CopyFrom(const BytesBuilder& other) {
  // Reset would empty the source before it is read if both were the same object.
  if (&other == this) return *this;
  Reset();
  Write(other.Bytes());
  return *this;
}

std::pair<int64_t, Error> BytesBuilder::Write(ByteSpan p) {
  CopyCheck();
  buf_.insert(buf_.end(), p.begin(), p.end());
  return {int64_t(p.size()), Error()};
}

std::pair<int64_t, Error> BytesBuilder::WriteString(std::string_view s) { return Write(AsBytes(s)); }

Error BytesBuilder::WriteByte(uint8_t b) {
  CopyCheck();
  buf_.push_back(b);
  return Error();
}

// ASCII takes the one-byte path; other code points are encoded in a small string first. The count
// returned is in bytes, not characters.
std::pair<int64_t, Error> BytesBuilder::WriteRune(uint32_t c) {
  CopyCheck();
  if (c < 0x80) {
    buf_.push_back(uint8_t(c));
    return {1, Error()};
  }
  if (Cap() - Len() < 4) Grow(4);
  std::string s;
  AppendRune(s, c);
  buf_.insert(buf_.end(), s.begin(), s.end());
  return {int64_t(s.size()), Error()};
}

BytesBuilder& BytesBuilder::AppendLine(std::string_view s) {
  WriteString(s);
  return AppendStr("\r\n");
}

BytesBuilder& BytesBuilder::AppendStrs(const std::vector<std::string>& lst) {
  for (const auto& s : lst) WriteString(s);
  return *this;
}

BytesBuilder& BytesBuilder::AppendStrsWithSpliter(std::string_view sep, const std::vector<std::string>& lst) {
  for (size_t i = 0; i < lst.size(); ++i) {
    if (i) WriteString(sep);
    WriteString(lst[i]);
  }
  return *this;
}

BytesBuilder& BytesBuilder::AppendStrPrefixForWidth(std::string_view s, int64_t width, std::string_view fill) {
  return AppendStr(AddPrefixForWidth(s, int(width), fill));
}

BytesBuilder& BytesBuilder::AppendFixedStr(std::string_view s, int64_t width, std::string_view fill) {
  return AppendStr(AddSuffixForWidth(s, int(width), fill));
}

// A one-byte fill gives exactly width bytes, cutting longer text. A longer fill never cuts the
// text and is added only in whole copies, so the result may exceed width: "ab" with width 7 and
// fill "xyz" lacks 5 bytes, takes 2 copies and ends at 8. An empty fill counts as a space.
BytesBuilder& BytesBuilder::AppendStrSuffixForWidth(std::string_view s, int64_t width, std::string_view fill) {
  if (fill.empty()) fill = " ";
  if (width < 0) width = 0;
  if (fill.size() == 1) {
    if (int64_t(s.size()) >= width) return AppendStr(s.substr(0, size_t(width)));
    AppendStr(s);
    CopyCheck();
    buf_.insert(buf_.end(), size_t(width) - s.size(), uint8_t(fill[0]));
    return *this;
  }
  AppendStr(s);
  int64_t missing = width - int64_t(s.size());
  if (missing > 0) {
    int64_t reps = (missing + int64_t(fill.size()) - 1) / int64_t(fill.size());
    for (int64_t k = 0; k < reps; ++k) WriteString(fill);
  }
  return *this;
}

BytesBuilder& BytesBuilder::AppendFixedStrWithZeroByte(std::string_view s, int64_t n) {
  auto b = Str2FixedBytes(s, n);
  Write(ByteSpan(b.data(), b.size()));
  return *this;
}

// Yields exactly n bytes: "AB" with n = 4 becomes 41 42 00 00. Text of n bytes or more is cut and
// has no zero byte behind it.
utils::Bytes BytesBuilder::Str2FixedBytes(std::string_view s, int64_t n) {
  if (n < 0) n = 0;
  utils::Bytes b(size_t(n), 0);
  std::memcpy(b.data(), s.data(), std::min(s.size(), size_t(n)));
  return b;
}

// Right-aligns a fixed-point number: 1.5 with 3 decimals and width 8 gives three spaces and
// "1.500". The width is a minimum, so a longer number is written whole and shifts the columns
// behind it. With blankIfZero, zero (also -0.0) becomes width spaces.
BytesBuilder& BytesBuilder::AppendRinexV(int decimals, int width, bool blankIfZero, double v) {
  if (v == 0 && blankIfZero) {
    if (width < 0) OutOfRange("AppendRinexV");
    CopyCheck();
    buf_.insert(buf_.end(), size_t(width), ' ');
    return *this;
  }
  std::string s;
  if (std::isnan(v)) s = "NaN";
  else if (std::isinf(v)) s = v > 0 ? "+Inf" : "-Inf";
  else {
    char tmp[400];
    int n = std::snprintf(tmp, sizeof tmp, "%.*f", decimals < 0 ? 0 : decimals, v);
    if (n >= int(sizeof tmp)) {
      // snprintf returned the full length without the terminator, so the second pass needs one
      // byte more, which the last resize drops again.
      s.resize(size_t(n) + 1);
      std::snprintf(s.data(), s.size(), "%.*f", decimals < 0 ? 0 : decimals, v);
      s.resize(size_t(n));
    } else {
      s.assign(tmp, size_t(n > 0 ? n : 0));
    }
  }
  if (int64_t(s.size()) < width) {
    CopyCheck();
    buf_.insert(buf_.end(), size_t(width) - s.size(), ' ');
  }
  return AppendStr(s);
}

std::string BytesBuilder::HexString(std::string_view sep) const { return BufAsHexStr(0, 0, sep); }

// Unlike Buff, this clamps instead of throwing: a negative start becomes 0, a start past the end
// gives an empty string, and a count of 0 or less, or one too large, runs to the end. The
// separator stands only between bytes, as in "0A:FF".
std::string BytesBuilder::BufAsHexStr(int64_t start, int64_t n, std::string_view sep) const {
  if (start < 0) start = 0;
  if (start >= Len()) return {};
  int64_t end = (n <= 0 || start + n > Len()) ? Len() : start + n;
  std::string out;
  out.reserve(size_t(end - start) * (2 + sep.size()));
  for (int64_t i = start; i < end; ++i) {
    if (i > start) out.append(sep);
    out += kHex[buf_[size_t(i)] >> 4];
    out += kHex[buf_[size_t(i)] & 15];
  }
  return out;
}

int64_t BytesBuilder::WriteWithHexStr(std::string_view hex, int64_t maxCount) {
  int64_t n = 0;
  RangeByteFromHexStr(hex, [&](uint8_t b) {
    WriteByte(b);
    ++n;
    // The limit is tested after the byte is stored, so byte number maxCount is still written. A
    // maxCount of 0 or less sets no limit.
    return maxCount <= 0 || n < maxCount;
  });
  return n;
}

// The whole text is decoded before anything is appended, so a decoding error leaves the buffer
// unchanged.
std::pair<int64_t, Error> BytesBuilder::AppendBufFromBase64Str(std::string_view s) {
  auto [b, err] = Base64DecodePadded(s);
  if (err) return {0, err};
  Write(ByteSpan(b.data(), b.size()));
  return {int64_t(b.size()), Error()};
}

BytesBuilder& BytesBuilder::WriteUInt16_LE(uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  Write(ByteSpan(b, 2));
  return *this;
}
BytesBuilder& BytesBuilder::WriteUInt32_LE(uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Write(ByteSpan(b, 4));
  return *this;
}
BytesBuilder& BytesBuilder::WriteUInt16_BE(uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  Write(ByteSpan(b, 2));
  return *this;
}
BytesBuilder& BytesBuilder::WriteUInt32_BE(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  Write(ByteSpan(b, 4));
  return *this;
}
BytesBuilder& BytesBuilder::WriteUInt64_BE(uint64_t v) {
  int64_t at = Len();
  CheckSize(at, 8);
  for (int i = 0; i < 8; ++i) buf_[size_t(at + i)] = uint8_t(v >> (56 - 8 * i));
  return *this;
}

#define BB_CHECK_READ(i, w, name) \
  if ((i) < 0 || (i) + (w) > Len()) OutOfRange(name)

uint16_t BytesBuilder::Uint16_LE(int64_t i) const {
  BB_CHECK_READ(i, 2, "Uint16_LE");
  return uint16_t(buf_[size_t(i)] | buf_[size_t(i + 1)] << 8);
}
uint32_t BytesBuilder::Uint32_LE(int64_t i) const {
  BB_CHECK_READ(i, 4, "Uint32_LE");
  uint32_t v = 0;
  // Starts at the highest address because the last byte is the most significant: 78 56 34 12 reads
  // as 0x12345678.
  for (int k = 3; k >= 0; --k) v = (v << 8) | buf_[size_t(i + k)];
  return v;
}
uint16_t BytesBuilder::Uint16_BE(int64_t i) const {
  BB_CHECK_READ(i, 2, "Uint16_BE");
  return uint16_t(buf_[size_t(i)] << 8 | buf_[size_t(i + 1)]);
}
uint32_t BytesBuilder::Uint32_BE(int64_t i) const {
  BB_CHECK_READ(i, 4, "Uint32_BE");
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = (v << 8) | buf_[size_t(i + k)];
  return v;
}
uint64_t BytesBuilder::Uint64_BE(int64_t i) const {
  BB_CHECK_READ(i, 8, "Uint64_BE");
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | buf_[size_t(i + k)];
  return v;
}

BytesBuilder& BytesBuilder::ReplaceUInt16_LE(int64_t i, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return Replace(i, ByteSpan(b, 2));
}
BytesBuilder& BytesBuilder::ReplaceUInt32_LE(int64_t i, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return Replace(i, ByteSpan(b, 4));
}
BytesBuilder& BytesBuilder::ReplaceUInt16_BE(int64_t i, uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  return Replace(i, ByteSpan(b, 2));
}
BytesBuilder& BytesBuilder::ReplaceUInt32_BE(int64_t i, uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return Replace(i, ByteSpan(b, 4));
}

// An index equal to the length is accepted and gives an empty span; bit positions count from the
// top bit of byte index.
MutByteSpan BytesBuilder::FieldSpan(int64_t index) {
  if (index < 0 || index > Len()) OutOfRange("bit field");
  return MutByteSpan(buf_.data() + index, buf_.size() - size_t(index));
}
ByteSpan BytesBuilder::FieldSpan(int64_t index) const {
  if (index < 0 || index > Len()) OutOfRange("bit field");
  return ByteSpan(buf_.data() + index, buf_.size() - size_t(index));
}

BytesBuilder& BytesBuilder::SetBitU64(int64_t index, int64_t pos, int n, uint64_t v) {
  if (n < 1 || n > 64) return *this;
  utils::SetBitU64(FieldSpan(index), pos, n, v);
  return *this;
}

// Forces bit n - 1 to the sign of v. Values that fit n bits are unchanged, while for others only
// the sign is sure to survive: 9 in 4 bits is 1001 and becomes 0001.
BytesBuilder& BytesBuilder::SetBitI64(int64_t index, int64_t pos, int n, int64_t v) {
  if (n < 1 || n > 64) return *this;
  uint64_t u = uint64_t(v);
  uint64_t top = uint64_t(1) << (n - 1);
  if (v < 0) u |= top;
  else u &= ~top;
  return SetBitU64(index, pos, n, u);
}

uint64_t BytesBuilder::GetBitU64(int64_t index, int64_t pos, int n) const {
  return utils::GetBitU64(FieldSpan(index), pos, n);
}

// Sign-extends from the field's top bit: 1101 in 4 bits gives -3. The value passes through 32
// bits, so n must not exceed 32.
int64_t BytesBuilder::GetBitI(int64_t index, int64_t pos, int n) const {
  return int64_t(utils::GetBitI32(FieldSpan(index), pos, n));
}

uint8_t BytesBuilder::ByteOr(int64_t i, uint8_t b) {
  if (i < 0 || i >= Len()) OutOfRange("ByteOr");
  buf_[size_t(i)] |= b;
  return buf_[size_t(i)];
}

// Overwrites what lies inside the buffer and appends the rest: with 5 bytes, 4 bytes put at 3
// replace two and add two, giving 7. A position past the end simply appends, with no gap filled
// in.
BytesBuilder& BytesBuilder::Replace(int64_t i, ByteSpan data) {
  CopyCheck();
  if (i < 0) OutOfRange("Replace");
  if (i >= Len()) {
    Write(data);
    return *this;
  }
  size_t inside = std::min(data.size(), buf_.size() - size_t(i));
  std::memcpy(buf_.data() + i, data.data(), inside);
  buf_.insert(buf_.end(), data.begin() + std::ptrdiff_t(inside), data.end());
  return *this;
}

BytesBuilder& BytesBuilder::Insert(int64_t i, ByteSpan data) {
  if (i < 0 || i > Len()) OutOfRange("Insert");
  CopyCheck();
  utils::Bytes tmp(data.begin(), data.end());  // data may view this builder
  buf_.insert(buf_.begin() + std::ptrdiff_t(i), tmp.begin(), tmp.end());
  return *this;
}

// A count that reaches past the end cuts at pos, but pos itself must lie within the buffer.
BytesBuilder& BytesBuilder::Delete(int64_t pos, int64_t n) {
  if (pos < 0 || pos > Len() || n < 0) OutOfRange("Delete");
  CopyCheck();
  if (pos + n < Len()) buf_.erase(buf_.begin() + std::ptrdiff_t(pos), buf_.begin() + std::ptrdiff_t(pos + n));
  else buf_.resize(size_t(pos));
  return *this;
}

BytesBuilder& BytesBuilder::Delete2End(int64_t pos) {
  if (pos < 0) OutOfRange("Delete2End");
  CopyCheck();
  if (pos < Len()) buf_.resize(size_t(pos));
  return *this;
}

// The search runs on the part from start, so start is added back to give a position in the whole
// buffer. An empty sep is found at start itself.
int64_t BytesBuilder::Index(int64_t start, ByteSpan sep) const {
  if (start < 0 || start > Len()) OutOfRange("Index");
  std::string_view hay = View().substr(size_t(start));
  size_t f = hay.find(std::string_view(reinterpret_cast<const char*>(sep.data()), sep.size()));
  return f == std::string_view::npos ? -1 : start + int64_t(f);
}

int64_t BytesBuilder::IndexByte(int64_t start, uint8_t b) const {
  if (start < 0 || start > Len()) OutOfRange("IndexByte");
  size_t f = View().find(char(b), size_t(start));
  return f == std::string_view::npos ? -1 : int64_t(f);
}

// Steps by whole code points and returns a byte offset. Start should lie on a character boundary,
// since decoding begins there.
int64_t BytesBuilder::IndexFunc(int64_t start, const std::function<bool(uint32_t)>& test) const {
  if (start < 0 || start > Len()) OutOfRange("IndexFunc");
  std::string_view s = View();
  for (size_t i = size_t(start); i < s.size();) {
    size_t len;
    uint32_t r = DecodeRune(s, i, len);
    if (test(r)) return int64_t(i);
    i += len;
  }
  return -1;
}

bool BytesBuilder::HasSuffix(ByteSpan suffix) const {
  if (suffix.size() > buf_.size()) return false;
  if (suffix.empty()) return true;  // an empty builder has no data pointer for memcmp
  return std::memcmp(buf_.data() + buf_.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// O_TRUNC empties an existing file at once, so a failed write leaves it short or empty.
Error BytesBuilder::SaveToFile(const std::string& path) const {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Errorf("open %v: %v", path, std::strerror(errno));
  size_t off = 0;
  while (off < buf_.size()) {
    ssize_t w = ::write(fd, buf_.data() + off, buf_.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      // errno is kept because close may overwrite it before the message is built.
      int e = errno;
      ::close(fd);
      return Errorf("write %v: %v", path, std::strerror(e));
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    off += size_t(w);
  }
  if (::close(fd) != 0) return Errorf("close %v: %v", path, std::strerror(errno));
  return Error();
}

}  // namespace utils
