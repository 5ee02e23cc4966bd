#pragma once
// Start-up settings shared by every plug-in: the application's name, root
// and build stamp, the file-name placeholders, and reload notifications.
#include <functional>
#include <string>
#include <string_view>

#include "utils/Any.h"
#include "utils/Flags.h"

namespace plgbase {

// Process-wide texts; fixed on first use from the program path. AppUUID is
// the instance id of this run: a random UUID made then and kept.
std::string AppName();
std::string AppRoot();
std::string AppUUID();
std::string BuildTime();
void SetBuildTime(const std::string& t);
std::string DefaultConfigFile();
void SetDefaultConfigFile(const std::string& name);

// The last path element ("." for an empty path) and the absolute directory
// of a program path.
std::string AppNameFromPath(std::string_view path);
std::string AppRootFromPath(std::string_view path);

inline constexpr const char* kStartupConfigFile = "startup.config-file";
inline constexpr const char* kStartupCmdAddr = "startup.cmd-addr";

// Tolerant parse of the process arguments; every caller sees the full line.
using utils::TryFlagParse;

// "$appuuid$" "$approot$" "$appname$" "$configfile$" "$cmd-addr$"
// "$buildtime$", then the time fields of now.
std::string ReplacePlaceholderForFileName(std::string_view text);
// The same for a shell command line: each substituted value is one quoted
// shell word, so a folder or name cannot add commands.
std::string ReplacePlaceholderForShell(std::string_view text);
// Only "$appuuid$".
std::string ReplacePlaceholder(std::string_view text);

// Runs fn, one at a time across the process, on every "/plug/reload" event.
void AddSysReloadNotify(const utils::Any& owner, std::function<void()> fn);
void DelSysReloadNotify(const utils::Any& owner);
inline constexpr const char* kReloadTopic = "/plug/reload";

}  // namespace plgbase
