// The external wide-lane solver: arcs of the smoothed ambiguity files merged
// per station and satellite, first values refined per system, and the
// "+BIAS/SOLUTION" blocks of the results.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/CMat.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Products/UpdWlsolver.h"

namespace felmar {

namespace {

constexpr double kRad2Deg = 57.29577951308232;
constexpr double kDeg2Rad = 0.017453292519943295;

int sys_slot(char s) {
    // strchr finds the end of the string when asked for '\0', which would give a slot past the
    // last system; hence the test first.
    const char* p = s ? std::strchr(SYS, s) : nullptr;
    return p ? static_cast<int>(p - SYS) : -1;
}

int sat_index(const Deploy& d, const std::string& id) {
    // The bound by MAXSAT keeps the index usable for the per-satellite arrays, even if more
    // satellites are configured.
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++)
        if (d.cprn[i] == id) return i;
    return -1;
}

// The configured satellites of one system, in configured order.
std::vector<int> system_sats(const Deploy& d, char sys) {
    std::vector<int> out;
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++)
        if (!d.cprn[i].empty() && d.cprn[i][0] == sys) out.push_back(i);
    return out;
}

// The day difference is turned into seconds, so spans across midnight work: second 0 of the next
// day against an end at 86370 gives 86400 - 86370 = 30, which is past the end. Reaching the end
// exactly counts as past.
bool past_end(const Deploy& d) { return (d.cur_mjd - d.end_mjd) * 86400.0 + d.cur_sod - d.end_sod >= 0; }

}  // namespace

std::vector<std::string> Upd_wlsolver::station_names() const {
    std::vector<std::string> names;
    // Keeps the order of m_stations, because m_extractUpd uses the station index stored in an arc
    // as the position in this list.
    for (const Station& st : m_stations) names.push_back(st.name);
    return names;
}

void Upd_wlsolver::m_readAmbFile(const char* path) {
    const Deploy& d = settings();
    std::ifstream in(path);
    if (!in.is_open()) {
        Logtrace::m_logPrint("[%s,%d]:file = %s,can't open file to read!\n", "m_readAmbFile", 19, path);
        fatal_exit(1);
    }
    // Arcs of the previous set-up must not mix with this file's. The count of skipped lines is not
    // reset and adds up over all files.
    m_arcs.clear();
    std::string line;
    long lineno = 0;
    while (std::getline(in, line)) {
        lineno++;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::istringstream ss(line);
        std::string sta, sat, sys, tag;
        Upd_ambep a;
        double elev = 0.0;
        // The third and fourth fields are read only to reach the ones behind them. Non-finite
        // numbers are refused here because a single one would spread through every sum of the
        // solution.
        if (!(ss >> sta >> sat >> sys >> tag >> a.nepoch >> a.value >> a.t_first >> a.t_last >> elev) ||
            a.nepoch < 0 || !std::isfinite(a.value) || !std::isfinite(a.t_first) || !std::isfinite(a.t_last) || !std::isfinite(elev)) {
            m_skippedLines++;
            Logtrace::m_logPrint("[%s,%d]:file = %s, line %ld does not hold the nine fields of an arc, skipped\n",
                                 "m_readAmbFile", __LINE__, path, lineno);
            continue;
        }
        a.ista = getIndexOfStation(m_stations, sta);
        // Arcs of stations that are not configured are dropped without being counted as skipped
        // lines.
        if (a.ista < 0) continue;
        // An unknown satellite gets -1 and its arc stays in the list, but the later steps compare
        // with indices from 0 up and so pass over it.
        a.isat = sat_index(d, sat);
        a.valid = 1;
        // The file holds degrees, while the weighting takes the sine of radians.
        a.elevation = elev * kDeg2Rad;
        m_arcs[sta].push_back(a);
    }
}

// Merges the arcs of one station and satellite into a weighted mean after removing the whole
// cycles between them. valid stays 0 when no weight is left, and callers must check it before
// using the value.
Upd_ambep Upd_wlsolver::m_getsmoothAmbs(const std::list<Upd_ambep>& arcs) {
    Upd_ambep out;
    out.valid = 0;
    // Summed as double, so that many long arcs cannot overflow an int; the result is capped when
    // it goes back into nepoch.
    double N = 0.0;
    for (const Upd_ambep& a : arcs) N += a.nepoch;
    // No epochs behind any arc: nothing to weigh them by.
    if (arcs.empty() || !(N > 0.0)) return out;
    std::vector<double> w, v;
    double elsum = 0.0;
    out.t_first = arcs.front().t_first;
    out.t_last = arcs.front().t_last;
    for (const Upd_ambep& a : arcs) {
        double wk = a.nepoch / N;
        // Below 30 degrees the weight falls with 2 sin(el), which is exactly 1 at 30 degrees, so
        // there is no jump. An arc with 10 of 40 epochs at 20 degrees gets 0.25 * 0.684 = 0.171.
        if (a.elevation * kRad2Deg < 30.0) wk = 2.0 * wk * std::sin(a.elevation);
        w.push_back(wk);
        v.push_back(a.value);
        elsum += a.elevation;
        out.t_first = std::min(out.t_first, a.t_first);
        out.t_last = std::max(out.t_last, a.t_last);
    }
    size_t ref = 0;
    // The heaviest arc is the one the others are aligned to; among equal weights the first in file
    // order is taken.
    for (size_t k = 1; k < w.size(); k++)
        if (w[k] > w[ref]) ref = k;
    for (size_t k = 0; k < v.size(); k++) {
        if (k == ref) continue;
        // Arcs may differ by whole cycles. Against a reference of 3.20, an arc of 7.35 is 4.15
        // away, loses 4 cycles and enters as 3.35. One of 7.60 is 4.40 away, 0.40 off a whole
        // number, and keeps only a token weight.
        const double dist = v[k] - v[ref], r = upd_round(dist);
        if (std::fabs(dist - r) > 0.3) w[k] = 1e-6;
        v[k] -= r;
    }
    double sw = 0.0, swv = 0.0;
    for (size_t k = 0; k < v.size(); k++) {
        sw += w[k];
        swv += w[k] * v[k];
    }
    // Arcs at zero elevation weigh nothing, so the sum can be zero even though there are epochs;
    // dividing would then give no usable value.
    if (!(sw > 0.0)) return out;
    out.isat = arcs.front().isat;
    out.ista = arcs.front().ista;
    out.nepoch = N < 2147483647.0 ? static_cast<int>(N) : 2147483647;
    out.valid = 1;
    out.value = swv / sw;
    // A plain mean over all arcs, including those whose weight was cut above.
    out.elevation = elsum / static_cast<double>(arcs.size());
    return out;
}

// Reduces the arc lists to one ambiguity per station and satellite for the solution over the whole
// run. A station keeps its entry even if no satellite remains in it.
UpdAmbMap Upd_wlsolver::m_alignAmbs(UpdArcMap& arcs) {
    const Deploy& d = settings();
    UpdAmbMap out;
    for (auto& [sta, list] : arcs) {
        auto& sats = out[sta];
        for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
            std::list<Upd_ambep> mine;
            for (const Upd_ambep& a : list)
                if (a.isat == i) mine.push_back(a);
            if (mine.empty()) continue;
            Upd_ambep m = m_getsmoothAmbs(mine);
            if (m.valid == 1) sats[d.cprn[i]] = m;
        }
    }
    return out;
}

UpdAmbMap Upd_wlsolver::m_getEpochAmb(int mjd, double sod, UpdArcMap& arcs) {
    const Deploy& d = settings();
    // Arc limits are compared as days with a fraction: second 43200 of day 59568 is 59568.5.
    const double t = mjd + sod / 86400.0;
    UpdAmbMap out;
    for (auto& [sta, list] : arcs) {
        auto& sats = out[sta];
        for (int i = 0; i < std::min(d.nprn, MAXSAT); i++)
            for (const Upd_ambep& a : list)
                if (a.isat == i && a.t_first < t && t < a.t_last) sats[d.cprn[i]] = a;
    }
    return out;
}

// Each ambiguity is modelled as satellite delay plus station delay plus a whole number. One
// adjustment without iteration corrects both sets of first values in place; whatever has no
// accepted ambiguity keeps its first value. The stations must come in the order that the index
// ista refers to.
void Upd_wlsolver::m_extractUpd(char sys, std::vector<std::string> stations, Upd_sat& sat,
                                std::map<std::string, Upd_sit>& sit, UpdAmbMap& amb) {
    const Deploy& d = settings();
    const int slot = sys_slot(sys);
    if (slot < 0) return;
    const std::vector<int> sats = system_sats(d, sys);
    const int c = static_cast<int>(sats.size()), s = static_cast<int>(stations.size()), n = c + s;
    if (n == 0) return;
    // Satellites take parameters 0 to c - 1 and stations c to n - 1. The lookup goes through the
    // configured index, so the satellites of a system need not stand together here.
    std::vector<int> param(MAXSAT, -1);  // configured index -> parameter
    for (int j = 0; j < c; j++) param[sats[j]] = j;
    std::vector<double> N(static_cast<size_t>(n) * n, 0.0), b(n, 0.0);
    std::vector<int> nobs(n, 0);
    double sumMM = 0.0;
    int used = 0;
    for (auto& [sta, ambs] : amb) {
        for (auto& [id, a] : ambs) {
            if (a.isat < 0 || id.empty() || id[0] != sys) continue;
            const int i = sat_index(d, id);
            if (i < 0 || param[i] < 0 || sat.upd[i] == UPD_NOVALUE) continue;
            if (a.ista < 0 || a.ista >= s) continue;
            Upd_sit& rec = sit[sta];
            if (rec.upd[slot] == UPD_NOVALUE) continue;
            // The misfit of the first values, whole cycles removed. A value of 5.42 with delays
            // 0.30 and 0.05 leaves 0.07.
            const double M = upd_frac(a.value - sat.upd[i] - rec.upd[slot]);
            if (std::fabs(M) > 0.3) {
                Logtrace::m_logPrint("res for %s %s: %lf\n", sta.c_str(), id.c_str(), M);
                continue;
            }
            const int j = param[i], t = c + a.ista;
            // column-major
            N[j + j * n] += 1.0;
            N[j + t * n] += 1.0;
            N[t + j * n] += 1.0;
            N[t + t * n] += 1.0;
            // The misfit enters with a minus sign, so x is the negative of the correction and is
            // subtracted at the end. Changing only one of the two signs would push the delays the
            // wrong way.
            b[j] -= M;
            b[t] -= M;
            nobs[j]++;
            nobs[t]++;
            sumMM += M * M;
            used++;
        }
    }
    if (used == 0) return;
    int npar = 0;
    for (int k = 0; k < n; k++) {
        if (nobs[k] > 0) npar++;
        // A parameter without observations gets a diagonal entry so that the matrix can be
        // inverted; its solution is zero and is never applied.
        if (N[k + k * n] == 0.0) N[k + k * n] = 100000.0;
    }
    // Raising all satellites and lowering all stations by the same amount changes no misfit.
    // Holding the first observed satellite at its present value removes that freedom, and one such
    // constraint is enough, hence the break.
    for (int j = 0; j < c; j++)
        if (nobs[j] > 0) {
            N[j + j * n] += 100000.0;
            break;
        }
    // The inverse replaces N, and its diagonal is needed for the sigmas below. On failure nothing
    // has been changed yet, so the first values stay intact.
    if (CMat::CMat_Inverse(N.data(), n, n) == 0) {
        Logtrace::m_logPrint("[%s,%d]:sys = %c, singular normal matrix, the first values are kept\n", "m_extractUpd",
                             __LINE__, sys);
        return;
    }
    std::vector<double> x(n, 0.0);
    for (int k = 0; k < n; k++)
        for (int m = 0; m < n; m++) x[k] += N[k + m * n] * b[m];
    // a-posteriori unit weight: residual sum of squares over the redundancy
    double vtv = sumMM;
    // The residual sum of squares follows from the sum of squared misfits minus x times b, with no
    // second run over the ambiguities.
    for (int k = 0; k < n; k++) vtv -= x[k] * b[k];
    const int dof = used - npar;
    // Without redundancy, or when rounding leaves no positive sum, the sigmas are not scaled and
    // reflect the geometry alone.
    const double factor = dof > 0 && vtv > 0.0 ? std::sqrt(vtv / dof) : 1.0;
    for (int j = 0; j < c; j++) {
        if (nobs[j] == 0) continue;
        // The corrected delay is not folded back to a fraction, so it may end slightly beyond half
        // a cycle.
        sat.upd[sats[j]] -= x[j];
        sat.sigma[sats[j]] = std::sqrt(N[j + j * n]) * factor;
    }
    for (int k = 0; k < s; k++) {
        const int t = c + k;
        if (nobs[t] == 0) continue;
        Upd_sit& rec = sit[stations[k]];
        rec.upd[slot] -= x[t];
        rec.sigma[slot] = std::sqrt(N[t + t * n]) * factor;
    }
}

void Upd_wlsolver::open_channel(const std::string& path) {
    Log& log = Logtrace::s_defaultlogger;
    // The epoch solution comes here for every epoch, so a path is opened on its first use and
    // again only if the logger no longer knows it.
    if (!m_opened[path] || !log.m_lexist(path.c_str())) {
        log.m_openLog(path.c_str());
        m_opened[path] = true;
    }
}

void Upd_wlsolver::m_output(const std::string& tag, Upd_sat& sat, std::map<std::string, Upd_sit>& sit) {
    const Deploy& d = settings();
    int y0 = 0, d0 = 0, y1 = 0, d1 = 0;
    mjd2doy(d.start_mjd, y0, d0);
    mjd2doy(d.end_mjd, y1, d1);
    const int s0 = static_cast<int>(d.start_sod), s1 = static_cast<int>(d.end_sod);
    auto it = m_setups.find(tag);
    // An unknown tag falls back to a default set-up rather than stopping the output.
    const Upd_ambconfig cfg = it == m_setups.end() ? Upd_ambconfig() : it->second;
    const std::string path = std::string(d.outdir) + "/" + cfg.updfile;
    open_channel(path);
    Log& log = Logtrace::s_defaultlogger;
    const char* p = path.c_str();
    log.m_wtMsg("@%s +BIAS/SOLUTION\n", p);
    log.m_wtMsg("@%s *BIAS SVN_ PRN STATION__ BIAS_START____ BIAS_END______ UNIT __ESTIMATED_VALUE____ _STD_DEV___ "
                "__COMBINATION_____________________________________ "
                "__IONOSPHERE_FREE_COMBINATION_____________________\n",
                p);
    // The combination columns are written only on the first determined satellite of each system;
    // later rows of that system leave them out.
    bool written[MAXSYS] = {false};
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        if (sat.upd[i] == UPD_NOVALUE || d.cprn[i].empty()) continue;
        const char letter = d.cprn[i][0];
        const int slot = sys_slot(letter);
        // the SVN field keeps three characters so the columns after it hold
        char svn[4] = "   ";
        if (i < static_cast<int>(d.satellites.size())) std::snprintf(svn, sizeof svn, "%3.3s", d.satellites[i].svn);
        if (slot >= 0 && !written[slot]) {
            written[slot] = true;
            auto mw = cfg.mw_freqs.find(letter);
            auto io = cfg.ion_freqs.find(letter);
            const std::string comb = mw == cfg.mw_freqs.end() ? std::string() : mw->second;
            const std::string ion = cfg.ion_switch && io != cfg.ion_freqs.end() ? io->second : std::string(" ");
            log.m_wtMsg("@%s  %s  %c%s %s %9s %04d:%03d:%05d %04d:%03d:%05d %4s %21.4lf %11.4lf %50s %50s\n", p, "UPD",
                        letter, svn, d.cprn[i].c_str(), " ", y0, d0, s0, y1, d1, s1, "c", sat.upd[i], sat.sigma[i],
                        comb.c_str(), ion.c_str());
        } else {
            log.m_wtMsg("@%s  %s  %c%s %s %9s %04d:%03d:%05d %04d:%03d:%05d %4s %21.4lf %11.4lf\n", p, "UPD", letter,
                        svn, d.cprn[i].c_str(), " ", y0, d0, s0, y1, d1, s1, "c", sat.upd[i], sat.sigma[i]);
        }
    }
    for (int k = 0; k < MAXSYS && d.system[k]; k++) {
        const char letter = d.system[k];
        const int slot = sys_slot(letter);
        if (slot < 0) continue;
        // Station rows follow the satellite rows, by system in configured order and within it by
        // station name. The system letter stands where satellite rows have the satellite.
        for (auto& [name, rec] : sit) {
            if (rec.upd[slot] == UPD_NOVALUE) continue;
            log.m_wtMsg("@%s  %s  %c%3s %c   %4s%5s %04d:%03d:%05d %04d:%03d:%05d %4s %21.4lf %11.4lf\n", p, "UPD",
                        letter, "", letter, name.c_str(), "", y0, d0, s0, y1, d1, s1, "c", rec.upd[slot],
                        rec.sigma[slot]);
        }
    }
    log.m_wtMsg("@%s -BIAS/SOLUTION\n", p);
}

// Writes satellite values only; the station delays of the epoch are not part of this format.
void Upd_wlsolver::m_output_epoch(const std::string& tag, Upd_sat& sat, std::map<std::string, Upd_sit>&) {
    const Deploy& d = settings();
    auto it = m_setups.find(tag);
    const std::string path = std::string(d.outdir) + "/" + (it == m_setups.end() ? std::string() : it->second.updfile);
    open_channel(path);
    Log& log = Logtrace::s_defaultlogger;
    std::string body;
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        if (sat.upd[i] == UPD_NOVALUE) continue;
        // The slot also selects the row of the frequency table, so a satellite of an unknown
        // system has to be skipped before that access.
        const int row = sys_slot(d.cprn[i].empty() ? '\0' : d.cprn[i][0]);
        if (row < 0) continue;
        char line[256];
        std::snprintf(line, sizeof line, "%5d %7.1lf %3s %s-%s %9.3lf%9.3lf%9.3lf%9.3lf\n", d.cur_mjd, d.cur_sod,
                      d.cprn[i].c_str(), d.freq_used[row][0], d.freq_used[row][1], sat.upd[i], sat.sigma[i],
                      sat.aux_a[i], sat.aux_b[i]);
        body += line;
    }
    // the epoch's lines as one record
    if (!body.empty()) log.m_wtMsg("@%s %s", path.c_str(), body.c_str());
}

namespace {

long count_values(const Upd_sat& sat) {
    long n = 0;
    for (int i = 0; i < std::min(settings().nprn, MAXSAT); i++)
        if (sat.upd[i] != UPD_NOVALUE) n++;
    return n;
}

}  // namespace

// The steps of each set-up build on one another: read, merge arcs, satellite values, station
// values, then refinement, which needs both. m_setups must be filled first because m_output looks
// up the file name by tag.
long Upd_wlsolver::m_process() {
    Deploy& d = settings_rw();
    d.cur_mjd = d.start_mjd;
    d.cur_sod = d.start_sod;
    m_setups = d.mw_configs;
    const std::vector<std::string> names = station_names();
    long values = 0;
    for (auto& [tag, cfg] : m_setups) {
        const std::string path = std::string(d.outdir) + "/" + cfg.smooth_outfile;
        m_readAmbFile(path.c_str());
        m_ambs = m_alignAmbs(m_arcs);
        Upd_sat sat = m_getInitialSatUpd("IF", m_ambs);
        std::map<std::string, Upd_sit> sit = m_getInitialStaUpd(sat, m_ambs);
        // Each system is refined separately, changing only its own satellites and its own slot in
        // the station records.
        for (int k = 0; k < MAXSYS && d.system[k]; k++) m_extractUpd(d.system[k], names, sat, sit, m_ambs);
        m_output(tag, sat, sit);
        values += count_values(sat);
    }
    return values;
}

long Upd_wlsolver::m_process_epoch() {
    Deploy& d = settings_rw();
    m_setups = d.mw_configs;
    const std::vector<std::string> names = station_names();
    long epochs = 0;
    // A zero, negative or NaN interval would never carry the clock to the end, so nothing is read
    // or solved.
    if (!(d.interval > 0.0)) return 0;
    for (auto& [tag, cfg] : m_setups) {
        // The clock lies in the shared settings and stands at the end of the span after each
        // set-up, so it is set back for the next one.
        d.cur_mjd = d.start_mjd;
        d.cur_sod = d.start_sod;
        const std::string path = std::string(d.outdir) + "/" + cfg.smooth_outfile;
        m_readAmbFile(path.c_str());
        // the start epoch always; the end epoch itself never
        do {
            m_ambs = m_getEpochAmb(d.cur_mjd, d.cur_sod, m_arcs);
            Upd_sat sat = m_getInitialSatUpd("IF", m_ambs);
            std::map<std::string, Upd_sit> sit = m_getInitialStaUpd(sat, m_ambs);
            for (int k = 0; k < MAXSYS && d.system[k]; k++) m_extractUpd(d.system[k], names, sat, sit, m_ambs);
            m_output_epoch(tag, sat, sit);
            // Counted per set-up and also when an epoch yields no values: a span of 120 s at 30 s
            // gives 4 epochs, and 8 with two set-ups.
            epochs++;
            timinc(d.cur_mjd, d.cur_sod, d.interval, d.cur_mjd, d.cur_sod);
        } while (!past_end(d));
    }
    return epochs;
}

}  // namespace felmar
