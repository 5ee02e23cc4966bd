// Removing a test's folder while the program under test may still tidy it.
#pragma once

#include <filesystem>
#include <system_error>

namespace testsupport {

// std::filesystem::remove_all stops at the first entry that vanishes
// between listing and unlinking (a plug-in's delayed clean-up, a writer
// closing its file) and leaves the rest of the tree; listing again goes on
// from what is left. Each pass removes at least what it listed, so a
// tree only stays when something keeps writing into it.
inline bool RemoveTree(const std::filesystem::path& p) noexcept {
    for (int pass = 0; pass < 100; ++pass) {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
        if (!ec) return true;
        if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return !ec;
    }
    return false;
}

}  // namespace testsupport
