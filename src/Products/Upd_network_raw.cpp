/*
 * Supplies the variant that works on one ambiguity per frequency. Wide lanes are differences of
 * two ambiguities, and narrow lanes come either straight from slot 0 or, with the "NL" type, from
 * an ionosphere-free combination built here. The "wl" integers must be in the filter's table
 * before "n1" is collected. m_process_papers is an alternative epoch routine that fixes the wide
 * lanes against values read from text files instead of the solved ones.
 */
#include "Products/Upd_network_raw.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Config/Settings.h"
#include "Config/Utils/Frequency.h"
#include "Config/Utils/KvContainer.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"

namespace felmar {

namespace {

constexpr double kLight = 299792458.0;

// Any kind other than "ewl" and "wl" gets the n1 settings.
const Upd_ambconfig& config_of(const std::string& kind) {
    const Deploy& d = settings();
    return kind == "ewl" ? d.amb_ewl : kind == "wl" ? d.amb_wl : d.amb_n1;
}

bool is_mw(const Upd_ambconfig& c) { return std::strstr(c.amb_type, "mw") != nullptr; }

// Both ambiguity parameters of the system's pair, or false.
bool pair_params(SrifFilter* sf, const Upd_ambconfig& c, int isat, int s, SrifPamt*& pa, SrifPamt*& pb) {
    if (s < 0 || s >= MAXSYS || c.comb[s][0] < 0 || c.comb[s][1] < 0) return false;
    pa = ambfix::amb_param(*sf, isat, c.comb[s][0]);
    pb = ambfix::amb_param(*sf, isat, c.comb[s][1]);
    // ind serves as the state column in the holds, so a parameter with a negative index cannot be
    // used.
    return pa && pb && pa->ind >= 0 && pb->ind >= 0;
}

}  // namespace

Upd_network_raw::Upd_network_raw(const std::vector<Station>& stations, double intv, const Adopt& adopt)
    : Upd_network(stations, intv) {
    // Processing order: "n1" reads the "wl" table of the same epoch. The positions also give
    // histogram blocks 0, 1 and 2.
    kinds = {"ewl", "wl", "n1"};
    m_initUpdInnerFilter(adopt);
}

void Upd_network_raw::m_collect_for_solution(const std::string& kind, const std::list<std::string>& names,
                                             UpdAmbMap& coll, SrifFilter* sf) {
    if (kind.find("wl") != std::string::npos) {
        // With an "mw" type nothing is collected, so the solver gets an empty map;
        // m_constraint_add skips such a kind as well.
        if (!is_mw(config_of(kind))) m_collect_wlambs_sf_ex(names, kind, coll, sf, false);
    } else if (std::strstr(settings().amb_n1.amb_type, "NL")) {
        m_collect_NLambs_sf_ex(names, coll, sf, false);
    } else {
        m_collect_nlambs_sf_ex(names, coll, sf, false);
    }
}

void Upd_network_raw::m_collect_wlambs_sf_ex(std::list<std::string> names, const std::string& kind,
                                             UpdAmbMap& coll, SrifFilter* sf, bool fix) {
    const Upd_ambconfig& c = kind == "ewl" ? settings().amb_ewl : settings().amb_wl;
    FixRule rule{kind, c.decision[0], kind == "ewl" ? 2.0 : 3.0, true, m_block(kind)};
    m_collect(names, coll, sf, fix, rule, &c, [&](int isat, int s, Upd_ambep& rec) {
        SrifPamt *pa = nullptr, *pb = nullptr;
        if (!pair_params(sf, c, isat, s, pa, pb)) return false;
        for (const SrifPamt* p : {pa, pb})
            if (upd_span_seconds(p) < c.minsec_analyse || upd_mean_elevation(p) < c.cutoff) return false;
        // The difference in cycles is the wide-lane ambiguity. The lower elevation is kept, so the
        // weaker of the two signals decides the weight in the fixing pass.
        rec.value = pa->xest - pb->xest;
        rec.elevation = std::min(upd_mean_elevation(pa), upd_mean_elevation(pb));
        upd_common_span(pa, pb, rec);
        return true;
    });
}

void Upd_network_raw::m_collect_nlambs_sf_ex(std::list<std::string> names, UpdAmbMap& coll, SrifFilter* sf,
                                             bool fix) {
    const Deploy& d = settings();
    const Upd_ambconfig& n1 = d.amb_n1;
    FixRule rule{"n1", n1.decision[0], 5.0, false, m_block("n1")};
    m_collect(names, coll, sf, fix, rule, nullptr, [&](int isat, int, Upd_ambep& rec) {
        SrifPamt* p = ambfix::amb_param(*sf, isat, 0);
        if (!p || p->ind < 0) return false;
        double level = 0.0, nw = 0.0;
        // The wide-lane integer itself is not used in the value here; a fixed wide lane is only
        // the condition for taking the satellite.
        if (!m_fixedLevel(sf, "wl", d.cprn[isat], level, nw) || level < 3.0) return false;
        if (upd_mean_elevation(p) < n1.cutoff) return false;
        upd_record_of(p, rec);
        return true;
    });
}

void Upd_network_raw::m_collect_NLambs_sf_ex(std::list<std::string> names, UpdAmbMap& coll, SrifFilter* sf,
                                             bool fix) {
    const Deploy& d = settings();
    const Upd_ambconfig& n1 = d.amb_n1;
    FixRule rule{"n1", n1.decision[0], 5.0, false, m_block("n1")};
    m_collect(names, coll, sf, fix, rule, &n1, [&](int isat, int s, Upd_ambep& rec) {
        SrifPamt *pa = nullptr, *pb = nullptr;
        if (!pair_params(sf, n1, isat, s, pa, pb)) return false;
        double level = 0.0, nw = 0.0;
        if (!m_fixedLevel(sf, "wl", d.cprn[isat], level, nw) || !(level > 1.0)) return false;
        if (upd_mean_elevation(pa) < n1.cutoff || upd_mean_elevation(pb) < n1.cutoff) return false;
        const double fa = freqbytp(isat, d.freq_used[s][n1.comb[s][0]]);
        const double fb = freqbytp(isat, d.freq_used[s][n1.comb[s][1]]);
        const double lambda = n1.nl[isat], gamma = n1.ratio[s];
        // a pair without distinct frequencies forms no narrow lane
        if (fa == 0.0 || fb == 0.0 || fa == fb || lambda == 0.0 || gamma == 1.0) return false;
        // kLight * xest / f turns cycles into metres, and B is the ionosphere-free combination.
        // Check with fa : fb = 3 : 2, ambiguities 5 and 3 (nw = 2), lambda = c / (fa + fb) and
        // gamma = fa / fb: B / lambda = 9, nw / (gamma - 1) = 4, and the value is 5, the first
        // ambiguity again.
        const double B = (fa * fa * (kLight * pa->xest / fa) - fb * fb * (kLight * pb->xest / fb)) / (fa * fa - fb * fb);
        rec.value = B / lambda - nw / (gamma - 1.0);
        rec.elevation = upd_mean_elevation(pa);
        upd_common_span(pa, pb, rec);
        return true;
    });
}

void Upd_network_raw::m_constraint_add(const std::string& kind) {
    const std::list<std::string> names = m_names();
    UpdAmbMap local;
    auto wide = [&](const char* label, int line) {
        // An "mw" kind is neither fixed nor held, and prints no rate line.
        if (is_mw(config_of(kind))) return;
        m_rate(label, line, [&](SrifFilter* sf) {
            m_collect_wlambs_sf_ex(names, kind, local, sf, true);
            m_constraint_infs(kind, sf);
        });
    };
    // Tested before "wl", because "ewl" contains that text too.
    if (kind.find("ewl") != std::string::npos) {
        wide("ewl", 306);
    } else if (kind.find("wl") != std::string::npos) {
        wide("wl", 320);
    } else if (kind.find("n1") != std::string::npos) {
        const bool NL = std::strstr(settings().amb_n1.amb_type, "NL") != nullptr;
        m_rate("nl", 334, [&](SrifFilter* sf) {
            if (NL)
                m_collect_NLambs_sf_ex(names, local, sf, true);
            else
                m_collect_nlambs_sf_ex(names, local, sf, true);
        });
    }
}

void Upd_network_raw::m_constraint_infs(const std::string& kind, SrifFilter* sf) {
    const Deploy& d = settings();
    const Upd_ambconfig& c = kind == "ewl" ? d.amb_ewl : d.amb_wl;
    // Matches the levels the collection writes, 3 for "wl" and 2 for "ewl", so each kind's own
    // fixes pass.
    const double threshold = kind == "wl" ? 3.0 : 2.0;
    m_hold(sf, kind, threshold, [&](int isat, std::vector<std::pair<int, double>>& coef, double& x0) {
        const char* p = d.cprn_type[isat].empty() ? nullptr : std::strchr(SYS, d.cprn_type[isat][0]);
        SrifPamt *pa = nullptr, *pb = nullptr;
        if (!p || !pair_params(sf, c, isat, static_cast<int>(p - SYS), pa, pb)) return false;
        // Same pair and signs as in the collection, so that the _full target and x0 describe the
        // same difference.
        coef.emplace_back(pa->ind, 1.0);
        coef.emplace_back(pb->ind, -1.0);
        x0 = pa->xini - pb->xini;
        return true;
    });
}

// Each line holds a satellite name and a value; further text on it is ignored. Names not in the
// settings are passed over, and for a repeated name the last value stands. For another kind, or a
// file that does not open, the record comes back as constructed, without an epoch.
Upd_comb Upd_network_raw::m_read_upd(const std::string& kind) {
    const Deploy& d = settings();
    std::string path;
    if (kind == "ewl") path = std::string(d.externaldir) + "//ewl_all.txt";
    if (kind == "wl") path = std::string(d.externaldir) + "//wl_all.txt";
    Upd_comb rec;
    std::ifstream in(path);
    if (path.empty() || !in) {
        Logtrace::m_logPrint("[%s,%d]:file = %s,can't open file to read!\n", "m_read_upd", 74, path.c_str());
        return rec;
    }
    rec.mjd = m_mjd;
    rec.sod = m_sod;
    std::string line;
    int unread = 0;
    while (std::getline(in, line)) {
        std::istringstream is(line);
        std::string name;
        double value = 0.0;
        if (!(is >> name)) continue;  // blank line
        if (!(is >> value)) {
            unread++;
            continue;
        }
        for (int i = 0; i < std::min(d.nprn, MAXSAT); i++)
            if (d.cprn[i] == name) {
                rec.combval[i] = value;
                rec.combstd[i] = 0.01;
            }
    }
    if (unread > 0)
        Logtrace::m_logPrint("[%s,%d]:file = %s,%d lines without a satellite and a value skipped\n", "m_read_upd",
                             __LINE__, path.c_str(), unread);
    return rec;
}

void Upd_network_raw::m_process_papers() {
    // The key makes the files be read on the first call only; later epochs reuse work_combs.
    if (KvContainer::getv("upd_outter").empty()) {
        KvContainer::kvs["upd_outter"] = "set";
        work_combs[0] = m_read_upd("ewl");
        work_combs[1] = m_read_upd("wl");
    }
    std::map<std::string, Upd_comb> results;
    const auto saved = m_saveInfs();
    for (const std::string& kind : kinds) {
        Upd_comb* published = nullptr;
        if (kind == "ewl" || kind == "wl") {
            published = &work_combs[kind == "ewl" ? 0 : 1];
            // The file values carry the epoch of reading, so they are stamped anew each time; the
            // fixing pass asks the store for a record by epoch.
            published->mjd = m_mjd;
            published->sod = m_sod;
        }
        // The wide lanes are still collected, but the published record takes the place of their
        // solution. For "n1" published is null and the solved record is used. The collectors are
        // called directly, so neither the "mw" nor the "NL" type changes what is gathered here.
        m_solveKind(kind, results,
                    [&](const std::list<std::string>& names, UpdAmbMap& coll, SrifFilter* sf) {
                        if (kind == "n1")
                            m_collect_nlambs_sf_ex(names, coll, sf, false);
                        else
                            m_collect_wlambs_sf_ex(names, kind, coll, sf, false);
                    },
                    published);
    }
    // As in m_process, the holds last only until all kinds are done. The residual histograms are
    // not written on this path.
    m_restoreInfs(saved);
    m_output(results);
}

}  // namespace felmar
