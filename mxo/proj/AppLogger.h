#pragma once
// The application logger: a SafeLogger set up from "log.xml" beside the
// program or in the working directory, or with one console writer.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/Error.h"
#include "utils/Logger.h"

namespace proj {

struct XmlProperty {
  std::string name;
  std::string value;
};

// Makes the logger, sets it as the process logger and returns it.
std::shared_ptr<utils::ILogger> CreateAppLogger();
// The same with the two places looked in given (tests).
std::shared_ptr<utils::ILogger> CreateAppLoggerFrom(const std::string& program_dir, const std::string& work_dir);

utils::Error SafeLoggerLoadXmlConfiguration(utils::SafeLogger& logger, const std::string& path);

std::pair<std::shared_ptr<utils::LoggerConsoleWriter>, bool> xmlToConsoleLogWriter(
    const std::string& path, const std::vector<XmlProperty>& props, bool make);
std::pair<std::shared_ptr<utils::LoggerTypeFileWriter>, bool> xmlToFileLogWriter(
    const std::string& path, const std::vector<XmlProperty>& props, bool make);

// "10M" with base 1024 gives 10485760; a text that is no number gives 0.
int64_t strToNumSuffix(const std::string& text, int64_t base);

// The logger CreateAppLogger made, if any (closed by DeferProj).
std::shared_ptr<utils::ILogger> AppLogger();

}  // namespace proj
