// Corrections of an input's epoch before any filter reads it, in a fixed
// order: code biases by model, BDS-2 code bias, GPS inter-frequency phase
// bias, observable-specific phase bias; the epoch loop then removes the
// receiver system bias.
#include <cstdlib>
#include <cstring>
#include <string>

#include "Config/Controller.h"
#include "Config/SourceMakers.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/MjdTime.h"
#include "Models/UpdAdapter.h"
#include "Observations/BdsCorr.h"
#include "Observations/Rnxobs.h"

namespace felmar {

namespace {

constexpr double kLight = 299792458.0;

// Position of the id's first letter in SYS, used to index per-system tables such as nfreq_used; -1
// for an empty id or unlisted letter, so test it before indexing.
int sys_of(const std::string& typed) {
    const char* p = typed.empty() ? nullptr : std::strchr(SYS, typed[0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

}  // namespace

void Controller::m_corrdcb(Rnxobs* in) {
    Deploy& d = deploy;
    // The first model word wins, in this order.
    for (const char* word : {"codp", "hist", "snx", "trimodel", "codebias"}) {
        // dcbtype may join words with "+"; the list above decides, not the order written, so
        // "snx+hist" runs hist alone.
        if (!std::strstr(d.dcbtype, word)) continue;
        source_makers().code_bias(word, d.cur_mjd, d.cur_sod, *in);
        break;
    }
    cor_BDScodebias(in);
    m_corrifpb(in);
    m_corrosb(in);
}

void Controller::m_corrosb(Rnxobs* in) {
    Deploy& d = deploy;
    if (!d.osb_switch) return;
    Upd_bias rec;
    upd_adapter->m_inquireBias(d.cur_mjd, d.cur_sod, rec);
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        int s = sys_of(d.cprn_type[i]);
        if (s < 0) continue;
        for (int k = 0; k < d.nfreq_used[s] && k < 4; k++) {
            // Zero marks a missing observation; adding a bias would make it look measured.
            if (in->m_obs[i][k] == 0 || !rec.v_checkSatellite(d.cprn[i].c_str(), d.freq_used[s][k])) continue;
            // Metres become cycles by dividing by the wavelength c / f: at 1575.42 MHz, a bias of
            // 0.1 m adds about 0.53 cycle.
            in->m_obs[i][k] += rec.sigval[i][k] * freqbytp(i, d.freq_used[s][k]) / kLight;
        }
    }
}

void Controller::m_corrifpb(Rnxobs* in) {
    Deploy& d = deploy;
    if (!std::strstr(d.ifpb_cor, "IFPB_COR")) return;
    EventArgs slips;
    const int64_t now = mjd2time(d.cur_mjd, d.cur_sod);
    for (int i = 0; i < d.nprn && i < MAXSAT; i++) {
        if (d.cprn_type[i].empty() || d.cprn_type[i][0] != 'G') continue;
        t_ifpb copy;
        if (!ifpb_adapter.m_getIfpb(d.cprn[i], copy)) copy = t_ifpb();
        if (d.nfreq_used[0] != 3) continue;
        t_ifpb& seen = ifpb_seen[d.cprn[i]];
        if (copy.valid) {
            // A changed t0 is reported as a slip on the third frequency; the stored bias then
            // serves later epochs whose lookup finds none.
            if (seen.t0 != copy.t0) slips[d.cprn[i] + "_" + d.freq_obs[0][2]] = in->m_staname;
            seen = copy;
        }
        // Age counts in either direction: a stored bias 299 s away still serves, one 300 s away
        // does not.
        if (!seen.valid || std::llabs(now - seen.time) >= 300) {
            // No recent bias: the third frequency cannot be used this epoch.
            in->m_obs[i][2] = 0.0;
            in->m_obs[i][6] = 0.0;
            source_makers().check_obs(i, in->m_obs[i], in->m_dop[i], in->m_snr[i]);
        } else if (in->m_obs[i][2] != 0 && i < static_cast<int>(d.satellites.size())) {
            const auto& wl = d.satellites[i].wavelen_map;
            auto a = wl.find(d.freq_used[0][0]), b = wl.find(d.freq_used[0][2]);
            if (a == wl.end() || b == wl.end() || a->second == 0 || b->second == 0) continue;
            double l1 = a->second, l3 = b->second, r = l3 / l1;
            // The bias is scaled by the squared wavelength ratio less one, then turned into
            // cycles: for L1 and L5, r is about 1.339, so 0.01 m adds 0.793 * 0.01 / 0.2548, about
            // 0.031 cycle.
            in->m_obs[i][2] += (r * r - 1) * seen.value / l3;
        }
    }
    // Raised after the loop, so one event carries all the slips gathered from this input.
    if (!slips.empty()) CallBackCenter::m_evoke(in->m_staname + "_SLIP", slips);
}

void Controller::m_corSysbias(Rnxobs* in) { cor_rcv_sysbias(in); }

}  // namespace felmar
