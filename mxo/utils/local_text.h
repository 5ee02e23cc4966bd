#pragma once
// Small text and time forms used inside this library's process helpers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace utils::local {

// Local time as "YYYY-MM-DD hh:mi:ss".
std::string NowText();
// Local date as "YYYYMMDD".
std::string TodayYmd();
// Two upper-case hex digits and the separator per byte.
std::string HexWithSep(std::span<const uint8_t> b, std::string_view sep);
// Whole number in decimal or with a "0x" prefix; def when it does not read.
int64_t ToInt64Def(std::string_view s, int64_t def);
// Signed decimal that fits in 32 bits (optional sign, digits only).
bool ParseInt32Strict(std::string_view s, int32_t& out);
std::string_view Trim(std::string_view s, std::string_view chars);
std::string ToLowerAscii(std::string_view s);

}  // namespace utils::local
