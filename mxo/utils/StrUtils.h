#pragma once
// Text, number-text and small generic helpers.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/Any.h"
#include "utils/Error.h"

namespace utils {

// UTF-8: one code point from s at i (U+FFFD and length 1 for a bad byte)
uint32_t DecodeRune(std::string_view s, size_t i, size_t& len);
void AppendRune(std::string& out, uint32_t cp);
inline constexpr uint32_t kRuneError = 0xFFFD;

// An URL text with a bad "%" escape; holds at most three bytes from the "%".
class EscapeError : public ErrorObj {
 public:
  explicit EscapeError(std::string part);
  const std::string& Part() const { return part_; }

 private:
  std::string part_;
};

std::string EscapeSQLStr(std::string_view s);
std::string EscapeJsonStrSimple(std::string_view s);
std::string EscapeJsonStr(std::string_view s);
std::string EscapeExUrl(std::string_view s, int mode);
std::pair<std::string, Error> UnescapeEx(std::string_view s, int mode);

std::string Binary2Hex(std::string_view b);
std::string BufToHexStr(std::string_view b, int64_t n, std::string_view sep);
Bytes HexStrToBuf(std::string_view s);
int64_t RangeByteFromHexStr(std::string_view s, const std::function<bool(uint8_t)>& cb);
uint8_t HexToInt(std::string_view s);

using PieceFn = std::function<bool(int idx, std::string_view piece)>;
int RangeStringSplit(std::string_view s, std::string_view sep, const PieceFn& cb);
int RangeStringSep(std::string_view s, uint32_t sep, const PieceFn& cb);
int RangeStringSep2(std::string_view s, const PieceFn& cb, uint32_t sep1, uint32_t sep2);
bool ContainElement(std::string_view list, std::string_view elem, uint32_t sep);
std::pair<std::string, std::string> Split2Str(std::string_view s, std::string_view sep);
using RunePred = std::function<bool(uint32_t)>;
std::pair<std::string, std::string> CutPrefixFunc(std::string_view s, bool keepStop, const RunePred& pred);
std::pair<std::string, std::string> CutNPrefixFunc(std::string_view s, int n, bool keepStop, const RunePred& pred);
std::pair<std::string, std::string> CutPrefixByRune(std::string_view s, int n, bool keepStop, uint32_t c);
std::pair<std::string, std::string> SplitNumericAndRemain(std::string_view s);
std::string GetBetween(std::string_view s, std::string_view start, std::string_view end, int n);

int64_t StrToNumSuffix(std::string_view s, int64_t base);
int64_t HumanSizeStrToSize(std::string_view s);
int64_t StrToInt64Def(std::string_view s, int64_t def);
// strict readers of the whole text (no blanks around)
bool ParseInt64(std::string_view s, int64_t& out, int base = 10);
// One reading of a listen address for every listener: "host:port", ":port"
// (no host) or "[v6 address]:port". The port is 0 to 65535 in plain decimal
// digits: no blank, sign or leading zero, which other readers take otherwise.
// Returns what is wrong with the address, empty when it is taken.
std::string ParseListenAddr(std::string_view addr, std::string& host, uint16_t& port);
bool ParseFloat64(std::string_view s, double& out);
struct Num3 {
  double v[3] = {0, 0, 0};
};
Num3 Str2Num3(std::string_view s);
std::pair<Num3, Error> Str2Num3Ex(std::string_view s, std::string_view sep);

int CompareIgnoreCase(std::string_view a, std::string_view b);
std::string ToLowerUnicode(std::string_view s);
// ASCII letters only (names, schemes, header keys); other bytes as they are
std::string ToLowerAscii(std::string_view s);
int StrIndexIgnoreCase(std::string_view s, const std::vector<std::string>& list);
bool IsPrintStr(std::string_view s);
std::string DelNonChineseChar(std::string_view s);
std::string DelNonChineseCharEx(std::string_view s, uint32_t repl);
std::string AddSuffixForWidth(std::string_view s, int width, std::string_view fill);
std::string AddPrefixForWidth(std::string_view s, int width, std::string_view fill);
std::string TrimSpaceCRLF(std::string_view s);

// random texts come from the system's cryptographic source, so they may serve
// as session ids and tokens
std::string RandHexString(int n);
std::string RandNumStringWithout4(int n);
std::string RandKeyString(int n);
// uniform integer in [0, n) from the process-wide generator (n > 0)
int64_t RandInt63n(int64_t n);

std::pair<std::string, Error> ReplaceReg(std::string_view s, std::string_view pattern, std::string_view repl);

double Cfmod(double a, double b);
double Round64(double v, int places);
AnyList AppendSliceSorted(AnyList lst, const Any& v, const std::function<bool(const Any&, const Any&)>& cb);
bool ExecTimeOut(std::function<void()> fn, Duration timeout);

// entries of a concurrent map with Range(callback(key, value) -> bool)
template <typename M> int64_t SyncMapLength(M& m) {
  int64_t n = 0;
  m.Range([&n](const auto&, const auto&) {
    ++n;
    return true;
  });
  return n;
}

template <typename T, typename V> int SliceIndex(const std::vector<T>& lst, const V& v) {
  for (size_t i = 0; i < lst.size(); ++i)
    if (lst[i] == v) return int(i);
  return -1;
}

}  // namespace utils
