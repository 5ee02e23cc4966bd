#include "utils/error.h"

#include <cstring>

namespace utils {

Error Error::FromErrno(int err, const std::string& context) {
  std::string t = context.empty() ? std::string() : context + ": ";
  t += std::strerror(err);
  return Error(t, err);
}

const std::string& Error::Text() const {
  static const std::string empty;
  return text_ ? *text_ : empty;
}

}  // namespace utils
