// Text as an SSR correction file ("ssr.conv"), loaded and replayed: any block
// layout, count or number must load or be skipped, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>

#include "Orbits/SsrReplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!fp) return 0;
    felmar::SsrReader r;
    r.m_loadFile(fp);
    std::fclose(fp);
    felmar::SsrOrbitClkAdapter_reply a;
    a.v_inputSsr_reply(r.m_orbits, r.m_clks);
    double xv[6], c;
    for (const auto& o : r.m_orbits) {
        for (const auto& [sat, s] : o.m_sats) {
            a.v_readOrbit(sat.c_str(), o.m_mjd, o.m_sod + 0.5, xv);
            a.v_readClk(sat.c_str(), o.m_mjd, o.m_sod - 50.0, &c);
        }
    }
    return 0;
}
