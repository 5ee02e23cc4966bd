/*
 * Runs one output epoch for a network of station filters. m_process walks kinds in order; for each
 * it gathers the filters' float ambiguities, solves and stores a satellite record, then fixes the
 * ambiguities against that stored record. Kinds pass integers on through each filter's m_ambfix
 * tables, so a kind that needs another's integers has to come later in the list. Holds alter the
 * filters' information arrays, which are therefore saved before the first kind and put back after
 * the last.
 */
#include "Products/Upd_network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/Qc.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"
#include "GnssAlgo/Model.h"
#include "Products/UpdWlsolver.h"

namespace felmar {

namespace {

constexpr double kRad2Deg = 57.29577951308232;

// Position of the letter in SYS, or -1. Zero is tested first because strchr also matches the
// terminating null and would give a slot past the last letter.
int slot_of(char sys) {
    const char* p = sys ? std::strchr(SYS, sys) : nullptr;
    return p ? static_cast<int>(p - SYS) : -1;
}

}  // namespace

// No used observations gives 0, which fails any positive elevation cutoff in the collectors.
double upd_mean_elevation(const SrifPamt* p) { return p->nuse > 0 ? p->elesum / p->nuse : 0.0; }

// Spans are held in days. Without the rounding, an arc of exactly 900 s could come out as
// 899.9999995 and fail a 900 s minimum.
double upd_span_seconds(const SrifPamt* p) {
    // to the millisecond: day fractions do not hold whole seconds exactly
    return std::round((p->tspan1 - p->tspan0) * 86400.0 * 1000.0) / 1000.0;
}

void upd_record_of(const SrifPamt* p, Upd_ambep& rec) {
    rec.value = p->xest;
    rec.elevation = upd_mean_elevation(p);
    rec.t_first = p->tspan0;
    rec.t_last = p->tspan1;
}

void upd_common_span(const SrifPamt* a, const SrifPamt* b, Upd_ambep& rec) {
    rec.t_first = std::max(a->tspan0, b->tspan0);
    rec.t_last = std::min(a->tspan1, b->tspan1);
}

Upd_network::Upd_network(const std::vector<Station>& stations, double intv)
    : SrifFilter(stations, intv), m_ownstore(std::make_unique<UpdAdapter>()) {
    m_updstore = m_ownstore.get();
    std::memset(res_hist, 0, sizeof(res_hist));
}

Upd_network::~Upd_network() = default;

void Upd_network::m_initUpdInnerFilter(const Adopt& adopt) {
    // The estimator models nothing itself.
    for (Station& s : m_stations) {
        // Cleared as well as deleted, because the stations are copied into the station filters
        // below and must not carry a freed address.
        delete s.model;
        s.model = nullptr;
    }
    for (const Station& s : m_stations) {
        // The empty mode is tested first, since strchr would find the terminating null and accept
        // it.
        if (!s.posmode[0] || !std::strchr("KSDF", s.posmode[0])) continue;
        auto* sf = new SrifFilter(std::vector<Station>{s}, m_interval);
        // The list holds plain pointers either way, so an adopted filter has to stay alive as long
        // as this estimator runs epochs.
        station_filters.push_back(sf);
        if (adopt)
            adopt(sf);
        else
            m_owned.emplace_back(sf);
    }
    std::memset(res_hist, 0, sizeof(res_hist));
}

std::list<std::string> Upd_network::m_names() const {
    std::list<std::string> out;
    for (const Station& s : m_stations) out.push_back(s.name);
    return out;
}

// Clamped to the three histogram blocks; an unknown kind (-1) lands in block 0. The block depends
// on the variant's list: "wl" is block 1 in ewl, wl, n1 but block 0 in wl, n1.
int Upd_network::m_block(const std::string& kind) const {
    const int k = m_index_list(kinds, kind);
    return std::clamp(k, 0, 2);
}

int Upd_network::m_index_list(const std::list<std::string>& list, const std::string& text) {
    int i = 0;
    for (const std::string& s : list) {
        if (s == text) return i;
        i++;
    }
    return -1;
}

Upd_comb Upd_network::m_upd2comb(const Upd_sat& sol, Upd_comb /*unused*/) {
    const Deploy& d = settings();
    Upd_comb rec;
    rec.mjd = m_mjd;
    rec.sod = m_sod;
    for (int s = 0; s < MAXSYS; s++) rec.refsat[s] = sol.datum[s];
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        rec.combval[i] = sol.upd[i];
        rec.combstd[i] = 0.01;
    }
    return rec;
}

// Element (r, c) goes to c * n + r: with n = 2 there are 6 numbers and (1, 2) is at index 5. A
// filter without an array still gets an empty block, because m_restoreInfs pairs blocks with
// filters by position.
std::vector<std::vector<double>> Upd_network::m_saveInfs() const {
    std::vector<std::vector<double>> out;
    for (SrifFilter* sf : station_filters) {
        const int n = sf->imtx;
        std::vector<double> block;
        if (sf->m_infs && n > 0) {
            block.resize(static_cast<size_t>(n) * (n + 1));
            for (int c = 0; c <= n; c++)
                for (int r = 0; r < n; r++) block[static_cast<size_t>(c) * n + r] = sf->infs(r, c);
        }
        out.push_back(std::move(block));
    }
    return out;
}

// Needs station_filters in the order it had when saved. A block that no longer fits imtx is passed
// over. The ambiguity tables are not rolled back.
void Upd_network::m_restoreInfs(const std::vector<std::vector<double>>& saved) {
    auto it = saved.begin();
    for (SrifFilter* sf : station_filters) {
        const std::vector<double>& block = *it++;
        const int n = sf->imtx;
        if (block.empty() || block.size() != static_cast<size_t>(n) * (n + 1)) continue;
        for (int c = 0; c <= n; c++)
            for (int r = 0; r < n; r++) sf->infs(r, c) = block[static_cast<size_t>(c) * n + r];
    }
}

// The record must be stored before m_constraint_add runs, because the fixing pass reads it back
// under the same kind. A non-null published record replaces the solved one in both the store and
// results, so ambiguities are then fixed against the published values.
void Upd_network::m_solveKind(
    const std::string& kind, std::map<std::string, Upd_comb>& results,
    const std::function<void(const std::list<std::string>&, UpdAmbMap&, SrifFilter*)>& collect,
    const Upd_comb* published) {
    const std::list<std::string> names = m_names();
    UpdAmbMap coll;
    for (SrifFilter* sf : station_filters) collect(names, coll, sf);
    Upd_comb rec = m_upd2comb(Upd_wlsolver::m_getInitialSatUpd("IF", coll));
    Upd_comb& out = results[kind];
    out = published ? *published : rec;
    m_updstore->v_inputComb("comb", kind.c_str(), out);
    m_constraint_add(kind);
}

void Upd_network::m_process() {
    std::map<std::string, Upd_comb> results;
    const auto saved = m_saveInfs();
    for (const std::string& kind : kinds)
        m_solveKind(kind, results,
                    [&](const std::list<std::string>& names, UpdAmbMap& coll, SrifFilter* sf) {
                        m_collect_for_solution(kind, names, coll, sf);
                    },
                    nullptr);
    // Takes this epoch's holds out again; otherwise they would stay in the arrays the filters
    // continue with.
    m_restoreInfs(saved);
    m_output(results);
    m_epoch_output_res(res_hist);
}

// Serves both passes of a kind: without fix to feed the solution, with fix from m_constraint_add.
// Each pass clears only the kind's own table, so form can still read the wide-lane integers while
// narrow lanes are collected.
void Upd_network::m_collect(const std::list<std::string>& names, UpdAmbMap& coll, SrifFilter* sf, bool fix,
                            const FixRule& rule, const Upd_ambconfig* pairs, const Former& form) {
    const Deploy& d = settings();
    // Reset before the first return, so m_rate never adds counts left from an earlier pass.
    sf->m_nfixed = 0;
    sf->m_ncand = 0;
    if (sf->m_stations.empty()) return;
    const std::string sta = sf->m_stations[0].name;
    sf->m_ambfix[sta][rule.kind].clear();
    int ista = 0;
    bool found = false;
    for (const std::string& n : names) {
        if (n == sta) {
            found = true;
            break;
        }
        ista++;
    }
    if (!found) ista = -1;
    Upd_comb prod;
    if (fix) m_updstore->m_inquireComb(sf->m_mjd, sf->m_sod, "comb", rule.kind.c_str(), prod);
    const int nsat = std::min(d.nprn, MAXSAT);
    for (int si = 0; si < MAXSYS && d.system[si]; si++) {
        const char letter = d.system[si];
        const int s = slot_of(letter);
        if (s < 0) continue;
        if (pairs && (pairs->comb[s][0] < 0 || pairs->comb[s][1] < 0)) continue;
        std::vector<Candidate> cands;
        for (int i = 0; i < nsat; i++) {
            if (d.cprn_type[i].empty() || d.cprn_type[i][0] != letter) continue;
            Upd_ambep rec;
            rec.isat = i;
            rec.ista = ista;
            rec.nepoch = 0;
            rec.valid = 1;
            if (!form(i, s, rec)) continue;
            // Recorded before the product is consulted: a satellite without a stored phase delay
            // is collected but not fixed.
            coll[sta][d.cprn[i]] = rec;
            if (!fix || !prod.v_checkSatellite(d.cprn[i].c_str(), "")) continue;
            Candidate c;
            c.isat = i;
            c.upd = prod.combval[i];
            c.d = rec.value - c.upd;
            const double s2 = 2.0 * std::sin(rec.elevation);
            // Below 30 degrees the weight is (2 sin e) squared, about 0.27 at 15 degrees. As 2 sin
            // 30 = 1, it meets the constant part without a jump.
            c.w = rec.elevation * kRad2Deg < 30.0 ? s2 * s2 : 1.0;
            cands.push_back(c);
        }
        if (fix) m_fixing_pass(sf, rule, s, cands);
    }
}

// Handles one station and one system. mu estimates the offset the candidates share once the
// product is removed. For an ambiguity of 12.37 and a product of 0.30, d = 12.07; with mu = 0.05,
// v = 12.02, N = 12 and f = 0.02, and _full becomes 12 + 0.30 + 0.05 = 12.35.
void Upd_network::m_fixing_pass(SrifFilter* sf, const FixRule& rule, int s, const std::vector<Candidate>& cands) {
    const int n = static_cast<int>(cands.size());
    if (n == 0) return;
    std::vector<double> x(n), w(n);
    std::vector<int> flags(n, 0);
    for (int k = 0; k < n; k++) {
        x[k] = cands[k].d;
        w[k] = cands[k].w;
    }
    int rejected = 0;
    double mu = 0.0, sigma = 0.0, sigmean = 0.0;
    Qc::Qc_proxEstFrc(1, x.data(), w.data(), flags.data(), n, &rejected, &mu, &sigma, &sigmean);
    // More than three quarters must survive: one rejected of four gives 0.75 and fixes nothing,
    // one of five gives 0.8 and goes on. Candidates dropped here enter neither the histogram nor
    // the fixing rate.
    if (!(double(n - rejected) / n > 0.75)) return;
    const Deploy& d = settings();
    auto& table = sf->m_ambfix[sf->m_stations[0].name][rule.kind];
    for (const Candidate& c : cands) {
        const double v = c.d - mu;
        const double N = upd_round(v);
        const double f = v - N;
        // The bare name holds the integer, _full the fixed value on the filter's own scale, and
        // _ifab the level. m_hold and m_fixedLevel look entries up by these suffixes.
        if (rule.threshold > std::fabs(f)) {
            const std::string& name = d.cprn[c.isat];
            table[name] = N;
            if (rule.full) table[name + "_full"] = N + c.upd + mu;
            table[name + "_ifab"] = rule.level;
            sf->m_nfixed++;
        }
        // Residuals over the threshold are counted too. Adding 1 shifts negative ones to a
        // positive index.
        const int bin = std::clamp(static_cast<int>(upd_round((f + 1.0) / Upd_wlsolver::s_tick)), 0, 99);
        res_hist[rule.block][s][bin]++;
        sf->m_ncand++;
    }
}

// The counters are read right after per_filter, which has to run a fixing m_collect to refresh
// them. A null label runs the filters without printing.
void Upd_network::m_rate(const char* label, int line, const std::function<void(SrifFilter*)>& per_filter) {
    int fixed = 0, cand = 0;
    for (SrifFilter* sf : station_filters) {
        per_filter(sf);
        fixed += sf->m_nfixed;
        cand += sf->m_ncand;
    }
    if (!label) return;
    Logtrace::m_logPrint("[%s,%d]:%s fixing rate: %d %d %7.2lf%%\n", "m_constraint_add", line, label, fixed, cand,
                         100.0 * fixed / cand);
}

// m_lines grows only in m_output, after its check for an open channel, so a product file that
// could not be opened also leads here.
void Upd_network::v_onTerminate() {
    const Deploy& d = settings();
    if (!d.sw_post || m_lines > 0) return;
    const std::string file = KvContainer::getv("UPD_FILE");
    std::fprintf(stderr,
                 "no phase delay was determined in this run (%zu station filters; a satellite pair needs "
                 "ambiguities of more than 4 stations): %s is empty\n",
                 station_filters.size(), file.empty() ? "the product file" : file.c_str());
    Logtrace::m_logPrint("[%s,%d]:no phase delay was determined in this run, %zu station filters\n", "v_onTerminate",
                         __LINE__, station_filters.size());
    fatal_exit(1);
}

// Uses find so that a query adds no entries. value is the fixed integer; level stays 0 when no
// _ifab entry exists.
bool Upd_network::m_fixedLevel(SrifFilter* sf, const std::string& kind, const std::string& sat, double& level,
                               double& value) {
    level = value = 0.0;
    if (sf->m_stations.empty()) return false;
    auto st = sf->m_ambfix.find(sf->m_stations[0].name);
    if (st == sf->m_ambfix.end()) return false;
    auto k = st->second.find(kind);
    if (k == st->second.end()) return false;
    auto v = k->second.find(sat);
    if (v == k->second.end()) return false;
    value = v->second;
    auto l = k->second.find(sat + "_ifab");
    if (l != k->second.end()) level = l->second;
    return true;
}

// Each row states sum(c * dx) = F - x0, with dx the correction to the values behind x0. The factor
// 10000 on both sides is the weight, like a unit-weight observation with a deviation of 0.0001.
// With x0 = 12.30 and F = 12.35 the right side is 500.
void Upd_network::m_hold(SrifFilter* sf, const std::string& kind, double threshold, const Terms& terms) {
    if (!sf->m_infs || !sf->m_pamtslot || sf->m_stations.empty()) return;
    const Deploy& d = settings();
    auto& table = sf->m_ambfix[sf->m_stations[0].name][kind];
    std::vector<ambfix::ConRow> rows;
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        const std::string& name = d.cprn[i];
        if (table.find(name) == table.end()) continue;
        if (table[name + "_ifab"] < threshold) continue;
        std::vector<std::pair<int, double>> coef;
        double x0 = 0.0;
        if (!terms(i, coef, x0)) continue;
        auto full = table.find(name + "_full");
        const double F = full == table.end() ? 0.0 : full->second;
        ambfix::ConRow row;
        for (auto& [col, c] : coef) row.coef.emplace_back(col, c * 10000.0);
        row.rhs = (F - x0) * 10000.0;
        rows.push_back(std::move(row));
    }
    if (!rows.empty()) ambfix::add_constraints(*sf, rows, sf->m_soltype);
}

namespace {

// The open channel under the key, or empty.
std::string open_channel(const char* key) {
    std::string name = KvContainer::getv(key);
    if (name.empty() || !Logtrace::s_defaultlogger.m_lexist(name.c_str())) return std::string();
    return name;
}

}  // namespace

void Upd_network::m_output(std::map<std::string, Upd_comb>& results) {
    const Deploy& d = settings();
    Log& log = Logtrace::s_defaultlogger;
    int year = 0, doy = 0;
    mjd2doy(m_mjd, year, doy);
    char path[1024];
    std::snprintf(path, sizeof(path), "%s/fcb_%04d%03d", d.outdir, year, doy);
    const std::string tag = std::to_string(doy);
    // The path holds the year too: the same day of year of another year is
    // another file.
    if (KvContainer::getv("UPD_TAG") != tag || KvContainer::getv("UPD_FILE") != path) {
        // Read before the key is overwritten, or the previous file could no longer be closed.
        const std::string old = KvContainer::getv("UPD_FILE");
        log.m_closeLog(old.c_str());
        // A real-time restart on the same day carries on the day's file.
        log.m_openLog(path, !d.sw_post, 0);
        KvContainer::kvs["UPD_FILE"] = path;
        KvContainer::kvs["UPD_TAG"] = tag;
    }
    const std::string chan = open_channel("UPD_FILE");
    if (chan.empty()) return;
    // the epoch's lines as one record: one write to the file per epoch
    std::string body;
    for (int i = 0; i < std::min(d.nprn, MAXSAT); i++) {
        double v[3] = {UPD_NOVALUE, UPD_NOVALUE, UPD_NOVALUE};
        bool any = false;
        for (const std::string& kind : kinds) {
            Upd_comb& rec = results[kind];
            if (!rec.v_checkSatellite(d.cprn[i].c_str(), "")) continue;
            // Columns are fixed by kind, not by position in kinds. A variant without "ewl" leaves
            // that column at UPD_NOVALUE.
            const int slot = kind == "ewl" ? 0 : kind == "wl" ? 1 : kind == "n1" ? 2 : -1;
            if (slot < 0) continue;
            v[slot] = rec.combval[i];
            any = true;
        }
        if (!any) continue;
        char line[160];
        std::snprintf(line, sizeof line, "%d %8.1lf %s   EWL: %8.3lf   WL: %8.3lf    NL: %8.3lf\n", m_mjd, m_sod,
                      d.cprn[i].c_str(), v[0], v[1], v[2]);
        body += line;
        m_lines++;
    }
    if (!body.empty()) log.m_wtMsg("@%s %s", chan.c_str(), body.c_str());
}

// The counts run on over the epochs, so each call writes the totals so far. k follows the position
// in kinds, as m_block does, which keeps file names and blocks in step.
void Upd_network::m_epoch_output_res(const int (&hist)[3][7][100]) {
    const Deploy& d = settings();
    Log& log = Logtrace::s_defaultlogger;
    int k = 0;
    for (const std::string& kind : kinds) {
        if (k > 2) break;
        for (int si = 0; si < MAXSYS && d.system[si]; si++) {
            const int s = slot_of(d.system[si]);
            if (s < 0) continue;
            char path[1024];
            std::snprintf(path, sizeof(path), "%s/upd_res_%c_%s", d.outdir, d.system[si], kind.c_str());
            // one record for the whole file
            std::string body;
            char line[64];
            std::snprintf(line, sizeof line, "%6.3lf\n", Upd_wlsolver::s_tick);
            body += line;
            for (int j = 0; j < 100; j++) {
                std::snprintf(line, sizeof line, "%04d  %09d\n", j, hist[k][s][j]);
                body += line;
            }
            log.m_openLog(path);
            log.m_wtMsg("@%s %s", path, body.c_str());
            log.m_closeLog(path);
        }
        k++;
    }
}

}  // namespace felmar
