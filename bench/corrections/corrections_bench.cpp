// Per-epoch cost of the source fill and the observation corrections: 160
// satellites filled from the first orbit and clock source, then all five
// corrections of one station epoch (no code-bias model, IFPB and OSB on).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "Config/Controller.h"
#include "Models/UpdAdapter.h"
#include "Observations/Rnxobs.h"
#include "Orbits/OrbitClkAdapter.h"

using namespace felmar;

namespace {

// Answers each request with arithmetic on the seconds of day alone, ignoring satellite and date,
// so the timed loop has no file reading or interpolation from the source in it.
class FixedAdapter : public OrbitClkAdapter {
public:
    int v_readOrbit(const char*, int, double sod, double* pv) override {
        for (int k = 0; k < 6; k++) pv[k] = sod + k;
        return 1;
    }
    int v_readClk(const char*, int, double sod, double* clk) override {
        *clk = sod * 1e-9;
        return 1;
    }
};

// Resets the count and the satellite list first, then fills cprn, cprn_type and satellites in
// step, so one index means the same satellite in all three.
void configure(Deploy& d) {
    const char* sys = "GEC";
    d.nprn = 0;
    d.satellites.clear();
    for (int s = 0; s < 3; s++)
        for (int n = 1; n <= 53; n++) {
            char id[8];
            std::snprintf(id, sizeof id, "%c%02d", sys[s], n);
            d.cprn[d.nprn] = id;
            // Only the type name differs for the first 18 "C" satellites: id + 1 skips the letter,
            // so C05 gets type B05, while C19 stays C19.
            d.cprn_type[d.nprn] = s == 2 && n <= 18 ? std::string("B") + (id + 1) : std::string(id);
            Satellite sat;
            std::strcpy(sat.type, s == 2 ? "BEIDOU-2M" : "BLOCK");
            sat.wavelen_map["L1"] = 0.19;
            sat.wavelen_map["L5"] = 0.25;
            d.satellites.push_back(sat);
            d.nprn++;
        }
    // Index 1 is left out. Index 0 keeps L1, L2, L5; index 2 gets L1, L5, L7; 3 and 4 get L2, L7,
    // L6.
    for (int s : {0, 2, 3, 4}) {
        d.nfreq_used[s] = d.nfreq_obs[s] = 3;
        const char* names[3] = {"L1", "L2", "L5"};
        if (s == 2) names[1] = "L5", names[2] = "L7";
        if (s >= 3) names[0] = "L2", names[1] = "L7", names[2] = "L6";
        for (int k = 0; k < 3; k++) {
            std::strcpy(d.freq_used[s][k], names[k]);
            std::strcpy(d.freq_obs[s][k], names[k]);
        }
    }
    std::strcpy(d.ifpb_cor, "IFPB_COR");
    std::strcpy(d.dcbtype, "NONE");
    d.osb_switch = true;
    // Same epoch as the bias record and the m_initRequires call below.
    d.cur_mjd = 59945;
    d.cur_sod = 3600;
}

void BM_EpochSourcesAndCorrections(benchmark::State& st) {
    Controller* c = Controller::s_getInstance();
    configure(c->deploy);
    FixedAdapter a;
    c->orb_adapters = {&a};
    c->clk_adapters = {&a};
    Upd_bias b;
    b.mjd = 59945;
    b.sod = 3600;
    c->upd_adapter->v_inputBias(b);
    Rnxobs in("ABCD");
    in.m_rcvType = "UB4B0";
    for (auto _ : st) {
        c->m_initRequires(59945, 3600, false);
        // Refilled inside the timed loop, so each pass starts from the same numbers whatever the
        // corrections wrote into them.
        for (int i = 0; i < c->deploy.nprn; i++) {
            for (int k = 0; k < 3; k++) {
                in.m_obs[i][k] = 1e8 + k;
                in.m_obs[i][4 + k] = 2e7 + k;
            }
            in.m_elev[i] = 0.6;
        }
        c->m_corrdcb(&in);
        c->m_corSysbias(&in);
        benchmark::DoNotOptimize(in.m_obs[0][0]);
    }
    // The lists point at the adapter on this stack frame, so they are emptied before it goes away.
    c->orb_adapters.clear();
    c->clk_adapters.clear();
}
BENCHMARK(BM_EpochSourcesAndCorrections);

}  // namespace

BENCHMARK_MAIN();
