// Text as a daily attitude file, read into the attitude store and looked up;
// an impossible epoch date ends in a thrown fatal stop, not a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Patterns.h"
#include "Models/YawAttitudeAdapter.h"
#include "scratch_folder.h"

namespace {

std::string g_file;

void setup() {
    const std::string& folder = fuzzscratch::Folder("attitude_fuzz");
    const char* dir = folder.c_str();
    std::freopen("/dev/null", "w", stdout);
    felmar::Deploy& d = felmar::settings_rw();
    d.nprn = 0;
    for (const char* s : {"G01", "G05", "R03", "E11", "C20", "J02"}) d.cprn[d.nprn++] = s;
    std::snprintf(d.externaldir, sizeof(d.externaldir), "%s", dir);
    // The temporary stream closes at the end of the statement, so the list is on disk before a
    // reader opens it. The name in it must match g_file.
    std::ofstream(folder + "/qlbfln.txt") << "att att.obx\n";
    d.file_table["qlbfln"] = folder + "/qlbfln.txt";
    g_file = folder + "/att.obx";
    // The catch around v_open relies on this handler, which turns a fatal stop into a FatalExit.
    felmar::set_fatal_handler(&felmar::throw_on_fatal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    {
        // The inner block closes the file, and so flushes it, before the reader opens it.
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    felmar::YawAttitudeAdapter store;
    felmar::RinexAttReader r(&store);
    try {
        r.v_open("59424:0");
    } catch (const felmar::FatalExit&) {
    }
    // A throw can leave the file open; closing it here keeps descriptors from piling up over many
    // inputs.
    if (r.m_fp) std::fclose(r.m_fp);
    r.m_fp = nullptr;
    double x[3], y[3], z[3];
    // Lookups also run after a refused file, on whatever was stored until then. They use the day
    // opened above, from its first to its last whole second.
    for (const char* s : {"G01", "E11", "C20"})
        for (double sod : {0.0, 450.0, 86399.0}) (void)store.m_quater2rot(59424, sod, s, x, y, z);
    return 0;
}
