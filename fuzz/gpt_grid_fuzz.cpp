// Text as the GPT2w grid file: every line read, damaged ones counted, and
// the model evaluated at a site in any cell, whatever the numbers are; a
// grid without a line that reads, or a station whose cell holds a damaged
// one, ends the run, as a fatal error.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Config/Utils/Fatal.h"
#include "Models/Tropo_vmf1.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzscratch::Folder("gpt_grid_fuzz") + "/grid.txt";
    static const bool ready = [] {
        std::freopen("/dev/null", "w", stdout);  // the reader's console lines
        felmar::set_fatal_handler(&felmar::throw_on_fatal);
        return true;
    }();
    if (!ready) return 0;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::unique_ptr<Tropo_vmf1> made;
    try {
        made = std::make_unique<Tropo_vmf1>(path);
    } catch (const felmar::FatalExit&) {
        return 0;
    }
    Tropo_vmf1& grid = *made;
    if (grid.badGridLines() < 0 || grid.badGridLines() > Tropo_vmf1::kPoints) std::abort();
    // a site from the input's first bytes, inside or at the edge of the grid
    const double lat = size > 0 ? (data[0] / 255.0 - 0.5) * M_PI : 0.9;
    const double lon = size > 1 ? (data[1] / 255.0) * 2.0 * M_PI - M_PI : 0.15;
    const double h = 40.0;
    double p, T, dT, Tm, e, ah, aw, la, undu;
    grid.gpt2_1w(59025.5, &lat, &lon, &h, 1, 0, &p, &T, &dT, &Tm, &e, &ah, &aw, &la, &undu);
    const double site[3] = {lat, lon, h};
    const int bad = grid.firstBadLine(site);
    if (bad < 0 || bad > Tropo_vmf1::kPoints + 1 || (bad > 0 && grid.badGridLines() == 0)) std::abort();
    double zhd, zwd;
    try {
        grid.tropvmf1(59025, 43200.0, &ah, &aw, site, &zhd, &zwd, "FUZZ");
        if (bad > 0) std::abort();  // a damaged cell served
    } catch (const felmar::FatalExit&) {
        if (bad == 0) std::abort();  // a whole cell refused
    }
    return 0;
}
