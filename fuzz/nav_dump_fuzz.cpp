// Text as a navigation dump: read into a fresh store, written again, sorted
// and de-duplicated, released; nothing may crash or overrun a slot.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Codecs/NavStore.h"
#include "scratch_folder.h"

namespace {

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_dir.empty()) g_dir = fuzzscratch::Folder("nav_dump_fuzz");
    const std::string in = g_dir + "/in.txt", out = g_dir + "/out.txt";
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    nav_t nav{};
    nav.n = MAXSAT;
    nav.ng = NGEPH_RTCM;
    nav.eph = static_cast<eph_t*>(std::calloc(nav.n, sizeof(eph_t)));
    nav.geph = static_cast<geph_t*>(std::calloc(nav.ng, sizeof(geph_t)));
    readnav(in.c_str(), &nav);
    savenav(out.c_str(), &nav);
    uniqnav(&nav);
    freenav(&nav, 0xff);
    return 0;
}
