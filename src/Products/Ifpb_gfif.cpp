/*
 * Sums, per satellite, the epoch-to-epoch change of the difference of two ionosphere-free phase
 * combinations over an arc. v_onPrepare marks stations whose arc broke, v_onObsUpdate computes
 * elevations, Sun angles and the network mean, v_onOutput logs and stores the accepted satellites,
 * and v_onFinish keeps the phases for the next difference. That order matters, because v_onFinish
 * replaces the previous phases and clears the arc flags the earlier steps read. The state carried
 * between epochs is in m_ifpbs.
 */
#include "Products/Ifpb_gfif.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Patterns.h"
#include "Config/Utils/Qc.h"
#include "Models/De405.h"
#include "Models/Itrs2gcrs.h"
#include "Orbits/OrbitClkAdapter.h"
#include "Products/SatAzel.h"

namespace felmar {

namespace {

constexpr double kRad2Deg = 57.29577951308232;

// Position of the system letter in SYS, used as the row of the frequency tables; -1 for an empty
// name or an unknown letter, so test it before indexing.
int sys_row(const std::string& id) {
    const char* p = id.empty() ? nullptr : std::strchr(SYS, id[0]);
    return p ? static_cast<int>(p - SYS) : -1;
}

De405* planets() {
    // opens the ephemeris of the tables on first use
    static De405* eph = new De405();
    return eph;
}

int nsat_of(const Deploy& d) { return std::min({d.nprn, MAXSAT, MAXSAT_STA}); }

}  // namespace

Ifpb_gfif::Ifpb_gfif(const std::vector<Station>& stations, double intv) : SrifFilter(stations, intv) {
    const Deploy& d = settings();
    for (int i = 0; i < nsat_of(d); i++) {
        t_ifpb rec;
        rec.sunangle = 0.0;
        for (const Station& st : m_stations) rec.stations[st.name] = t_obsatt();
        m_ifpbs[d.cprn[i]] = rec;
    }
}

Ifpb_gfif::~Ifpb_gfif() { m_ifpbs.clear(); }

void Ifpb_gfif::v_onPrepare() {
    const Deploy& d = settings();
    for (Station& st : m_stations)
        for (int i = 0; i < nsat_of(d); i++) {
            t_ifpb& rec = m_ifpbs[d.cprn[i]];
            const int row = sys_row(d.cprn[i]);
            const int n = row < 0 ? 0 : std::min(d.nfreq_obs[row], 4);
            // One flagged frequency is enough to void the station's previous phases: m_updateIfpb
            // then skips the station for this epoch, and v_onFinish starts again from the current
            // phases.
            for (int j = 0; j < n; j++)
                if (st.sat[i].arcflag[j]) rec.stations[st.name].valid = false;
        }
}

void Ifpb_gfif::m_azel(Station& st) { sat_azel(st); }

// The result is the angle at the satellite between the Earth's centre and the Sun: both vectors
// below point towards the satellite, and reversing both leaves the angle unchanged. In the time
// argument, 51.184 s is 19 s from GPS to atomic time plus 32.184 s to terrestrial time.
void Ifpb_gfif::m_angle_sun_c_e(std::map<std::string, t_ifpb>& recs) {
    const Deploy& d = settings();
    // 0.075 s of signal travel off, GPS to terrestrial time on
    const double jd = (m_sod - 0.075 + 51.184) / 86400.0 + m_mjd + 2400000.5;
    double sun[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (!planets()->sunAndMoon(jd, sun, nullptr)) planets()->refuse(jd, nullptr);
    for (double& v : sun) v *= 1000.0;
    if (d.sw_itrs) {
        double rot[3][3], drot[3][3], dxp[3][3], dyp[3][3], gmst = 0.0, xp = 0.0, yp = 0.0, sut1 = 0.0;
        int mut1 = 0;
        const double pole[2] = {0.0, 0.0};
        Itrs2gcrs::s_getInstance()->itrs2gcrs("IERS2010", m_mjd, m_sod, 0.0, pole, rot, drot, dxp, dyp, &mut1, &sut1,
                                              &gmst, &xp, &yp);
        double t[3] = {0.0, 0.0, 0.0};
        // Summing over rot[m][k] applies the transpose, which for a rotation is its inverse, so
        // the Sun goes from the celestial to the Earth-fixed frame before it is subtracted from
        // the orbit positions.
        for (int k = 0; k < 3; k++)
            for (int m = 0; m < 3; m++) t[k] += sun[m] * rot[m][k];
        for (int k = 0; k < 3; k++) sun[k] = t[k];
    }
    OrbitClkAdapter* orb = m_orbAdapters.empty() ? nullptr : m_orbAdapters.front();
    for (int i = 0; i < nsat_of(d); i++) {
        t_ifpb& rec = recs[d.cprn[i]];
        // 999.0 remains as the mark of no angle when there is no orbit source, no position or a
        // zero-length vector; it does not make the record invalid.
        rec.sunangle = 999.0;
        if (!orb) continue;
        double r[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        if (orb->v_readOrbit(d.cprn[i].c_str(), m_mjd, m_sod, r) <= 0) continue;
        const double e[3] = {r[0] - sun[0], r[1] - sun[1], r[2] - sun[2]};
        const double ne = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        const double nr = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (ne == 0.0 || nr == 0.0) continue;
        const double c = (r[0] * e[0] + r[1] * e[1] + r[2] * e[2]) / nr / ne;
        // Rounding can push the cosine just past 1 for nearly parallel vectors, and acos would
        // then return NaN.
        rec.sunangle = std::acos(std::max(-1.0, std::min(1.0, c)));
    }
}

// In each combination the two factors differ by exactly 1, so a change of range or clock common to
// all frequencies enters both alike and cancels in ac - ab, as does the first-order ionosphere.
// Needs the elevations of m_azel for the mask and the weights.
void Ifpb_gfif::m_updateIfpb(std::map<std::string, t_ifpb>& recs) {
    const Deploy& d = settings();
    const int64_t now = mjd2time(m_mjd, m_sod);
    for (int i = 0; i < nsat_of(d); i++) {
        t_ifpb& rec = recs[d.cprn[i]];
        rec.valid = false;
        const int row = sys_row(d.cprn[i]);
        if (row < 0 || d.nfreq_obs[row] != 3) continue;
        // the third frequency: the first extra one, among the observed
        auto extra = d.extra_freqs.find(d.cprn[i][0]);
        if (extra == d.extra_freqs.end() || extra->second.empty()) continue;
        // Stays -1 when the named frequency is not observed, which skips the satellite; position 3
        // is refused too, since only the first three observations are used.
        int c = -1;
        for (int k = 0; k < 4; k++)
            if (std::strncmp(d.freq_obs[row][k], extra->second.front().c_str(), 4) == 0) c = k;
        if (c < 0 || c > 2) continue;
        // The two other positions keep their order: c = 2 gives a = 0 and b = 1, c = 1 gives 0 and
        // 2, c = 0 gives 1 and 2.
        const int a = c == 0 ? 1 : 0, b = c <= 1 ? 2 : 1;
        const int pos[3] = {a, b, c};
        double f[3], lam[3];
        const Satellite* sat = i < static_cast<int>(d.satellites.size()) ? &d.satellites[i] : nullptr;
        for (int k = 0; k < 3; k++) {
            f[k] = freqbytp(i, d.freq_obs[row][pos[k]]);
            lam[k] = 0.0;
            if (sat) {
                auto w = sat->wavelen_map.find(d.freq_used[row][pos[k]]);
                if (w != sat->wavelen_map.end()) lam[k] = w->second;
            }
        }
        const double fa2 = f[0] * f[0], fb2 = f[1] * f[1], fc2 = f[2] * f[2];
        const double aab = fa2 / (fa2 - fb2), bab = fb2 / (fa2 - fb2);
        const double aac = fa2 / (fa2 - fc2), bac = fc2 / (fa2 - fc2);
        std::vector<double> x, w;
        for (Station& st : m_stations) {
            StationSat& s = st.sat[i];
            // Zeroing the observations, and not just skipping them, also reaches v_onFinish, which
            // then finds the set incomplete and does not store it as the previous phases.
            if (st.cutoff > s.azel[1])
                for (double& o : s.obs) o = 0.0;
            if (s.obs[0] == 0.0 || s.obs[1] == 0.0 || s.obs[2] == 0.0) continue;
            const t_obsatt& prev = rec.stations[st.name];
            if (prev.phase[0] == 0.0 || prev.phase[1] == 0.0 || prev.phase[2] == 0.0 || !prev.valid) continue;
            const double La = s.obs[a] - prev.phase[a], Lb = s.obs[b] - prev.phase[b], Lc = s.obs[c] - prev.phase[c];
            const double ab = aab * lam[0] * La - bab * lam[1] * Lb;
            const double ac = aac * lam[0] * La - bac * lam[2] * Lc;
            x.push_back(ac - ab);
            // The weight is 4 times the squared sine of the elevation: 1 at 30 degrees, 4 at the
            // zenith.
            const double e2 = 2.0 * std::sin(s.azel[1]);
            w.push_back(e2 * e2);
        }
        const int n = static_cast<int>(x.size());
        int rejected = 0;
        double mean = 0.0, sig = 0.0, sigmean = 0.0;
        if (n > 0) {
            std::vector<int> flags(static_cast<size_t>(n), 0);
            Qc::Qc_getWgtMean(true, x.data(), flags.data(), w.data(), n, &rejected, &mean, &sig, &sigmean, 0.5);
        }
        // At least 70 percent of the stations must survive the screening: 7 of 10 pass, 2 of 3 do
        // not. A failure ends the arc, because the running sum would lack this epoch's change.
        if (n == 0 || static_cast<double>(n - rejected) / n < 0.7) {
            rec.t0 = 0;
            continue;
        }
        // A new arc restarts the sum, so its first value is this epoch's mean alone.
        if (rec.t0 == 0) {
            rec.value = 0.0;
            rec.t0 = now;
        }
        rec.valid = true;
        rec.value += mean;
        rec.time = now;
        m_nsolved++;
    }
}

void Ifpb_gfif::m_process() {
    for (Station& st : m_stations) m_azel(st);
    m_angle_sun_c_e(m_ifpbs);
    m_updateIfpb(m_ifpbs);
}

void Ifpb_gfif::v_onObsUpdate() { m_process(); }

void Ifpb_gfif::v_onOutput() {
    const Deploy& d = settings();
    int year = 0, doy = 0, month = 0, day = 0, hour = 0, minute = 0;
    double sec = 0.0;
    mjd2doy(m_mjd, year, doy);
    mjd2date(m_mjd, m_sod, year, month, day, hour, minute, sec);
    const std::string tag = toString<int>(doy);
    Log& log = Logtrace::s_defaultlogger;
    // A change of the day of year switches to a new file. Its path doubles as the channel name in
    // the log messages, and KvContainer keeps both path and tag between epochs.
    if (KvContainer::getv("IFPB_TAG") != tag) {
        log.m_closeLog(KvContainer::getv("ifpb").c_str());
        char name[1024] = {0};
        Patterns::s_getInstance()->m_getPatternName(0, "ifpb", "", year, month, day, hour, name);
        const std::string path = std::string(d.outdir) + "/" + name;
        if (d.sw_post)
            log.m_openLog(path.c_str());
        else
            log.m_openLog(path.c_str(), true, 0);
        KvContainer::kvs["ifpb"] = path;
        KvContainer::kvs["IFPB_TAG"] = tag;
    }
    const std::string chan = KvContainer::getv("ifpb");
    // Without an open channel nothing below runs: no record goes to m_ifpbStore and m_lines does
    // not grow, which v_onTerminate takes as no output.
    if (chan.empty() || !log.m_lexist(chan.c_str())) return;
    for (int i = 0; i < nsat_of(d); i++) {
        auto it = m_ifpbs.find(d.cprn[i]);
        if (it == m_ifpbs.end() || !it->second.valid) continue;
        t_ifpb& rec = it->second;
        // The angle is converted to degrees only here, so the 999.0 mark prints as 57238.484.
        log.m_wtMsg("@%s %s %7d %10.2lf %13.3lf %13.3lf %d\n", chan.c_str(), d.cprn[i].c_str(), m_mjd, m_sod,
                    rec.value, rec.sunangle * kRad2Deg, static_cast<int>(rec.t0));
        if (m_ifpbStore) m_ifpbStore->m_inputIfpb(d.cprn[i], rec);
        m_lines++;
    }
}

void Ifpb_gfif::v_onTerminate() {
    const Deploy& d = settings();
    if (!d.sw_post || m_lines > 0) return;
    std::fprintf(stderr,
                 "felmar: no inter-frequency phase bias was estimated: it needs a system observed on exactly three "
                 "frequencies, the third named by its used frequencies beyond its clock datum, seen by stations at "
                 "two epochs running\n");
    fatal_exit(1);
}

void Ifpb_gfif::v_onFinish() {
    const Deploy& d = settings();
    const int64_t now = mjd2time(m_mjd, m_sod);
    for (Station& st : m_stations) {
        for (int i = 0; i < nsat_of(d); i++) {
            t_obsatt& a = m_ifpbs[d.cprn[i]].stations[st.name];
            // Phases from before a break are dropped first. If the current set is incomplete the
            // zeros stay, and m_updateIfpb skips the station until a complete set has been stored.
            if (!a.valid)
                for (double& p : a.phase) p = 0.0;
            const int row = sys_row(d.cprn[i]);
            const int n = row < 0 ? 0 : std::min(d.nfreq_used[row], 8);
            bool complete = true;
            for (int k = 0; k < n; k++) complete = complete && st.sat[i].obs[k] != 0.0;
            if (n <= 0 || complete) {
                a.time = now;
                for (int k = 0; k < 4; k++) a.phase[k] = st.sat[i].obs[k];
            }
            // Set even when the phases are zero, since the zero test in m_updateIfpb guards that
            // case; false only has to last from v_onPrepare to here.
            a.valid = true;
        }
        // Cleared last, so that a break already handled does not void the phases again at the next
        // epoch.
        for (StationSat& s : st.sat)
            for (int& f : s.arcflag) f = 0;
    }
}

}  // namespace felmar
