// The a-priori position of a station at the filter's start, checked against
// a code solution of its first epoch with the run's orbits and clocks: RINEX
// headers give only an approximate position, and one far off has the data
// check refuse most of the station's ranges for the rest of the run.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Config/Settings.h"
#include "Config/SiteInfo.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "GnssAlgo/Model.h"
#include "GnssAlgo/ModelGeom.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/CelestialEnv.h"
#include "Orbits/OrbitClkAdapter.h"

namespace felmar {

namespace {

// Beyond this the code ranges disagree with the prior by more than their
// noise and the model's range check begins to refuse them.
constexpr double kPriorLimit = 30.0;  // m
// Epochs of a station estimated before its check succeeded that a late
// replacement still restarts the filter for; past them the filter's own
// position is the one to keep.
constexpr long kCheckEpochs = 20;

}  // namespace

bool prior_on_ground(const double xyz[3]) {
    // the earth's radius of 6357 to 6378 km, from below the sea to above
    // the mountains: kilometres for metres, 1 1 1 or the origin are none
    const double r = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
    return std::isfinite(r) && r > 6.35e6 && r < 6.40e6;
}

void SrifFilter::m_checkPrior(int s) {
    const Deploy& d = settings();
    Station& st = m_stations[static_cast<size_t>(s)];
    m_priorChecked.resize(m_stations.size(), 0);
    m_staSolved.resize(m_stations.size(), 0);
    if (m_priorChecked[s]) return;
    // The coordinates of a station that has them, only at the first epochs:
    // later the filter's position is the one to keep. A baseline's reference
    // is checked as a fixed station is, never replaced: its position is what
    // the rover's rests on (176 km off, every epoch of the hour was refused
    // as "fewer than 5 satellites", naming no line).
    const bool reference = st.posmode[0] == 'R';
    const bool own = (st.model || reference) && st.posmode[0] && std::strchr("KSFR", st.posmode[0]);
    if (!own || m_staSolved[s] >= kCheckEpochs || m_orbAdapters.empty() || !m_orbAdapters[0]) {
        m_priorChecked[s] = 1;
        return;
    }
    OrbitClkAdapter* orb = m_orbAdapters[0];
    const bool single = std::strstr(d.obscomb, "SF") != nullptr;
    std::vector<geom::CodeRange> ranges;
    const int nsat = std::min({d.nprn, MAXSAT_STA, static_cast<int>(d.satellites.size())});
    for (int i = 0; i < nsat; i++) {
        const Satellite& sat = d.satellites[i];
        const char* sys = d.cprn[i].empty() ? nullptr : std::strchr(SYS, d.cprn[i][0]);
        if (!sys || sat.clk == 0.0) continue;
        const int u = static_cast<int>(sys - SYS);
        // the first two code frequencies with a value, ionosphere-free
        double f[2] = {}, p[2] = {};
        int k = 0;
        for (int j = 0; j < std::min(d.nfreq_used[u], 4) && k < 2; j++) {
            const double fj = sat.freq[j] != 0.0 ? sat.freq[j] : freqbytp(i, d.freq_used[u][j]);
            if (st.sat[i].obs[4 + j] == 0.0 || fj == 0.0 || (k == 1 && fj == f[0])) continue;
            f[k] = fj;
            p[k++] = st.sat[i].obs[4 + j];
        }
        geom::CodeRange r;
        if (k == 2) {
            const double g = (f[0] / f[1]) * (f[0] / f[1]);
            r.code = (g * p[0] - p[1]) / (g - 1.0);
        } else if (k == 1 && single) {
            r.code = p[0];
        } else {
            continue;
        }
        r.group = u;
        r.satclk = sat.clk;
        const std::string id = d.cprn[i];
        r.orbit = [orb, id](int m, double sec, double* pv) { return orb->v_readOrbit(id.c_str(), m, sec, pv); };
        ranges.push_back(std::move(r));
    }
    int mjd = st.epoch_mjd;
    double sod = st.epoch_sod;
    if (d.bdt_time) cenv::timinc(st.epoch_mjd, st.epoch_sod, 14.0, mjd, sod);
    geom::CodeFix fix;
    if (ranges.size() < 6) return;
    // from a prior that is no place on the ground the iteration starts at
    // the earth's centre, from which it finds the receiver wherever it is
    const double centre[3] = {0.0, 0.0, 0.0};
    const bool ground = prior_on_ground(st.xyz);
    if (!geom::code_solution(ranges, mjd, sod, ground ? st.xyz : centre, st.cutoff, fix) &&
        !(ground && geom::code_solution(ranges, mjd, sod, centre, st.cutoff, fix)))
        return;
    if (!prior_on_ground(fix.xyz)) return;
    m_priorChecked[s] = 1;
    const double dx[3] = {fix.xyz[0] - st.xyz[0], fix.xyz[1] - st.xyz[1], fix.xyz[2] - st.xyz[2]};
    const double dist = std::sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]);
    // Single-frequency codes carry the ionosphere, tens of metres at worst.
    if (ground && dist <= (single ? 3.0 : 1.0) * kPriorLimit) return;
    char when[32];
    run_timefmt(st.epoch_mjd, st.epoch_sod, when);
    if (st.posmode[0] == 'F' || reference) {
        std::fprintf(stderr,
                     "felmar: station %s: its fixed a-priori position %.3f %.3f %.3f%s is %.1f m from the code "
                     "solution of its observations at %s (%d satellites, rms %.1f m): the station table's "
                     "coordinates are not the station's (%s)\n",
                     st.name.c_str(), st.xyz[0], st.xyz[1], st.xyz[2], reference ? " (a baseline's reference)" : "",
                     dist, when, fix.used, fix.rms, site_pos_place(st.name).c_str());
        fatal_exit(1);
    }
    const bool restart = m_staSolved[s] > 0;
    Logtrace::m_logPrint("[%s,%d]:station %s: a-priori position %.3f %.3f %.3f is %.1f m from the code solution of "
                         "its first epoch %s (%d satellites, rms %.1f m): replaced by %.3f %.3f %.3f%s\n",
                         "m_checkPrior", __LINE__, st.name.c_str(), st.xyz[0], st.xyz[1], st.xyz[2], dist, when,
                         fix.used, fix.rms, fix.xyz[0], fix.xyz[1], fix.xyz[2],
                         restart ? ", the filter restarted from it" : "");
    // the place, its frame and its loading all from the code solution: the
    // elevations, mapping and antenna offsets of the replaced prior's frame
    // kept pulling the result (1.3 m for a prior on the earth's far side)
    const auto ocean = d.file_table.find("ocload");
    const bool loads = ocean != d.file_table.end() && !ocean->second.empty();
    auto loaded = [&st] {
        for (const auto& row : st.ocean)
            for (double v : row)
                if (v != 0.0) return true;
        return false;
    };
    const bool before = loaded();
    place_station(st, fix.xyz, loads);
    // the lookup at the prior said "off": the one at the new place is said too
    if (loads && !before && loaded())
        Logtrace::m_logPrint("[%s,%d]:station %s: ocean loading from %s at the position that replaced its a-priori "
                             "one (the lookup at the prior found no entry)\n",
                             "m_checkPrior", __LINE__, st.name.c_str(), ocean->second.c_str());
    m_priorMoved.resize(m_stations.size(), 0);
    m_priorMoved[s] = 1;
    m_priorReplaced.resize(m_stations.size(), 0);
    m_priorReplaced[s] = 1;
    // the epochs already estimated rest on the old position: start again
    if (restart) {
        m_srif_reset();
        return;
    }
    const int p = i_ip(s);
    if (p >= 0)
        for (int c = 0; c < 3; c++) m_pamts[p + c].xini = m_pamts[p + c].xest = fix.xyz[c];
}

}  // namespace felmar
