#pragma once

#include <map>
#include <string>

#include "test_services.h"

// Points the leap-second table at a small file of the published steps since
// 2006 (valid to MJD 99999) while the object lives.
class ScopedTestTaiutc {
public:
    ScopedTestTaiutc();
    ~ScopedTestTaiutc();
    ScopedTestTaiutc(const ScopedTestTaiutc&) = delete;
    ScopedTestTaiutc& operator=(const ScopedTestTaiutc&) = delete;

private:
    testsupport::TempDir m_dir;
    std::map<std::string, std::string> m_saved;
};
