#pragma once
// The one place where the GNSS library hands warnings to the process log.
#include <string>
#include <string_view>

namespace gnss {

// logType may be empty (no log type)
void LogWarn(std::string_view logType, const std::string& msg);

}  // namespace gnss
