#pragma once
// Small text forms used inside this library's containers and packets.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace utils::local {

// Local date as "YYYYMMDD".
std::string TodayYmd();
// Signed decimal that fits in 32 bits (optional sign, digits only).
bool ParseInt32Strict(std::string_view s, int32_t& out);
std::string_view Trim(std::string_view s, std::string_view chars);
std::string ToLowerAscii(std::string_view s);

}  // namespace utils::local
