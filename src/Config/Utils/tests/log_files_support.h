// The run's statistics and trace logs in a temporary folder, for the tests
// of the foundation that read what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_services.h"

namespace utiltest {

std::string slurp(const std::string& path);
int count_of(const std::string& text, const std::string& part);

// Points the statistics and trace logs (trace level 0) at a fresh folder.
class LogFiles : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string statText() const { return slurp(stat); }
    std::string traceText() const { return slurp(trace); }
    testsupport::TempDir dir;
    std::string stat, trace;
};

}  // namespace utiltest
