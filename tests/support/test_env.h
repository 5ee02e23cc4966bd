// The test environment without GoogleTest (so benchmarks can share it): CI
// detection and where the real data of ../shared/data lie.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string(ci) != "0" && std::string(ci) != "false";
}

inline std::optional<std::string> Env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// The real data folder: $TEST_SHARED_DATA, else ../shared/data beside the
// source tree.
inline std::string SharedDataRoot() {
    if (auto v = Env("TEST_SHARED_DATA")) return *v;
    return std::string(PROJECT_SOURCE_ROOT) + "/../shared/data";
}

inline std::string SharedData(const std::string& rel) { return SharedDataRoot() + "/" + rel; }

// The paths of the list that do not exist, joined by ", "; empty when all do.
inline std::string MissingPaths(const std::vector<std::string>& paths) {
    std::string missing;
    for (const auto& p : paths) {
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) continue;
        if (!missing.empty()) missing += ", ";
        missing += p;
    }
    return missing;
}

}  // namespace testsupport
