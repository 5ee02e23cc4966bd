/*
 * Logs msg through "%s", so percent signs in a warning stay plain text.
 */
#include "gnss/GnssLog.h"

#include "utils/Logger.h"

namespace gnss {

void LogWarn(std::string_view logType, const std::string& msg) {
  if (logType.empty()) utils::Log().Warnf("%s", msg);
  else utils::Log().WarnTypef(std::string(logType), "%s", msg);
}

}  // namespace gnss
