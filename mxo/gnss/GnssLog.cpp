#include "gnss/GnssLog.h"

#include <cstdio>

namespace gnss {

void LogWarn(std::string_view logType, const std::string& msg) {
  if (logType.empty()) std::fprintf(stderr, "[WARN] %s\n", msg.c_str());
  else std::fprintf(stderr, "[WARN][%.*s] %s\n", int(logType.size()), logType.data(), msg.c_str());
}

}  // namespace gnss
