#pragma once

#include <string>

// TAI-UTC of the published steps since 2006, for the test epochs.
int test_taiutc(int mjd);

// Installs test_taiutc as the leap-second source for the lifetime of the object.
struct ScopedTestTaiutc {
    ScopedTestTaiutc();
    ~ScopedTestTaiutc();
};

// A fresh scratch folder for a test's files.
std::string test_scratch_dir(const std::string& name);
