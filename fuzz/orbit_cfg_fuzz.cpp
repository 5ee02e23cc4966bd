// Text as the real-time orbit configuration and as the SP3 file it names
// (read for its accuracy codes): any line must be read or ignored; too many
// satellites ends in a thrown fatal stop, not a crash.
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
#include "Orbits/RtFtpOrbReader.h"
#include "scratch_folder.h"

namespace {

std::string g_file;

void setup() {
    const std::string& folder = fuzzscratch::Folder("orbit_cfg_fuzz");
    std::filesystem::current_path(folder);  // the reader's change log
    std::freopen("/dev/null", "w", stdout);
    felmar::Deploy& d = felmar::settings_rw();
    d.nprn = 0;
    for (const char* s : {"G01", "G05", "R03", "E11", "C20"}) d.cprn[d.nprn++] = s;
    g_file = folder + "/orbit.cfg";
    felmar::set_fatal_handler(&felmar::throw_on_fatal);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setup(), true);
    (void)ready;
    {
        std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    felmar::RtFtpOrbReader r;
    r.m_readorbcfg(g_file);
    r.m_readorbcfg(g_file);
    try {
        r.m_acquireOrbitSig(g_file);
    } catch (const felmar::FatalExit&) {
    }
    return 0;
}
