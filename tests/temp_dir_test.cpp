// A test's folder goes at its end even while the code under test still
// removes its own files in it (a plug-in's delayed clean-up firing then).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "test_services.h"

namespace {

namespace fs = std::filesystem;

TEST(TempDir, GoesWhileFilesInItVanish) {
    int left = 0;
    for (int round = 0; round < 20; ++round) {
        std::optional<testsupport::TempDir> dir(std::in_place);
        const fs::path root = dir->path();
        const fs::path day = root / "gnss" / "26" / "365";
        fs::create_directories(day);
        fs::create_directories(root / "tempfiles" / "2612");
        constexpr int kFiles = 200;
        for (int i = 0; i < kFiles; ++i) std::ofstream(day / std::to_string(i)) << "obs";
        std::atomic<bool> go{false};
        // removes the files from the other end of the listing, as a timer would
        std::thread tidy([&] {
            while (!go) std::this_thread::yield();
            for (int i = kFiles - 1; i >= 0; --i) std::remove((day / std::to_string(i)).c_str());
        });
        go = true;
        dir.reset();
        tidy.join();
        left += fs::exists(root);
        testsupport::RemoveTree(root);
    }
    EXPECT_EQ(left, 0) << "rounds whose folder stayed";
}

}  // namespace
