// Runs code that must take the fatal exit path and returns what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Config/Utils/Fatal.h"

namespace utiltest {

// Runs f expecting the fatal path with status 1; returns what it printed.
template <typename F>
std::string fatal_output(F&& f) {
    felmar::ScopedFatalThrow guard;
    ::testing::internal::CaptureStdout();
    bool thrown = false;
    try {
        f();
    } catch (const felmar::FatalExit& e) {
        thrown = true;
        EXPECT_EQ(e.status, 1);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(thrown) << "no fatal exit";
    return out;
}

}  // namespace utiltest
