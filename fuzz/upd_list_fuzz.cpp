// The outside wide-lane phase-delay lists of the raw network estimator: the
// input as "wl_all.txt" of the external folder, read for "wl"; "ewl" finds
// no list.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Config/Settings.h"
#include "Products/Upd_network_raw.h"
#include "orbit_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = orbfuzz::write_input("wl_all.txt", data, size);
    felmar::Deploy &d = felmar::settings_rw();
    const std::string dir = path.substr(0, path.rfind('/'));
    std::snprintf(d.externaldir, sizeof d.externaldir, "%s", dir.c_str());
    std::snprintf(d.obscomb, sizeof d.obscomb, "UC_RAW");
    static felmar::Upd_network_raw net(std::vector<felmar::Station>(), 30.0);
    felmar::Upd_comb rec = net.m_read_upd("wl");
    for (int i = 0; i < d.nprn; i++)
        if (rec.combval[i] != felmar::UPD_NOVALUE && rec.combstd[i] != 0.01) __builtin_trap();
    (void)net.m_read_upd("ewl");
    return 0;
}
