/*
 * Writes a leap-second file, points the settings to it and rebuilds the Taiutc singleton;
 * destruction restores the saved settings and drops the instance.
 */
#include "models_test_support.h"

#include <fstream>

#include "Config/Settings.h"
#include "Config/Utils/Taiutc.h"

using felmar::settings_rw;
using felmar::Taiutc;

ScopedTestTaiutc::ScopedTestTaiutc() {
    std::string path = m_dir.str() + "/leap.sec";
    std::ofstream(path) << "+leap sec\n 53736 33\n 54832 34\n 56109 35\n 57204 36\n 57754 37\n"
                           " 99999 37\n-leap sec\n";
    auto& d = settings_rw();
    m_saved = d.file_table;
    d.file_table["leapsc"] = path;
    // An existing instance may hold another table, so it is dropped before s_getInstance builds a
    // new one.
    delete Taiutc::m_Instance;
    Taiutc::m_Instance = nullptr;
    Taiutc::s_getInstance();
}

ScopedTestTaiutc::~ScopedTestTaiutc() {
    settings_rw().file_table = m_saved;
    delete Taiutc::m_Instance;
    Taiutc::m_Instance = nullptr;
}
