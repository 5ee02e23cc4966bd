#pragma once
// printf-style formatting over values of any type. Besides the usual
// conversions (d i u x X o b c e E f F g G s p t), %v prints a value's general
// text form and %q a text in double quotes with escapes. A verb that does not
// fit its value prints "%!d(string=abc)"; a missing value "%!d(MISSING)".
#include <string>
#include <string_view>

#include "utils/Any.h"
#include "utils/Error.h"

namespace utils {

std::string SprintfList(std::string_view fmt, const Any* args, size_t n);

template <typename... A> std::string Sprintf(std::string_view fmt, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfList(fmt, nullptr, 0);
  } else {
    const Any arr[] = {Any(a)...};
    return SprintfList(fmt, arr, sizeof...(A));
  }
}

template <typename... A> Error Errorf(std::string_view fmt, const A&... a) {
  return NewError(Sprintf(fmt, a...));
}

// a text in double quotes: \a \b \f \n \r \t \v \\ \" escaped, other
// unprintable characters and bad UTF-8 bytes as \x.. or \u....
std::string QuoteString(std::string_view s);

}  // namespace utils
