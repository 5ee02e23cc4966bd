#include "models_test_support.h"

#include <unistd.h>

#include <filesystem>

#include "Models/ModelsEnv.h"

int test_taiutc(int mjd) {
    if (mjd >= 57754) return 37;
    if (mjd >= 57204) return 36;
    if (mjd >= 56109) return 35;
    if (mjd >= 54832) return 34;
    return 33;
}

ScopedTestTaiutc::ScopedTestTaiutc() { models_env::set_taiutc_source(test_taiutc); }
ScopedTestTaiutc::~ScopedTestTaiutc() { models_env::set_taiutc_source(nullptr); }

std::string test_scratch_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("felmar_models_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}
