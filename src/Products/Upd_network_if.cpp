/*
 * Supplies the ionosphere-free variant's kinds, its way of forming wide-lane and narrow-lane
 * values, and the wide-lane hold. The wide lane is taken directly from a filter parameter; the
 * narrow lane also needs the integer that the wide-lane pass left in the filter's table, so "wl"
 * has to be processed before "n1" in the same epoch.
 */
#include "Products/Upd_network_if.h"

#include <cstring>

#include "Config/Settings.h"
#include "GnssAlgo/Ambfix/SrifAmbfix_raw.h"

namespace felmar {

Upd_network_if::Upd_network_if(const std::vector<Station>& stations, double intv, const Adopt& adopt)
    : Upd_network(stations, intv) {
    // The order of the pushes is the order of processing, and it also sets the histogram blocks.
    if (std::strstr(settings().obscomb, "AFIF")) kinds.push_back("wl");
    kinds.push_back("n1");
    m_initUpdInnerFilter(adopt);
}

void Upd_network_if::m_collect_for_solution(const std::string& kind, const std::list<std::string>& names,
                                            UpdAmbMap& coll, SrifFilter* sf) {
    if (kind == "wl")
        m_collect_wlambs_sf_ex(names, kind, coll, sf, false);
    else
        m_collect_nlambs_sf_ex(names, coll, sf, false);
}

void Upd_network_if::m_collect_wlambs_sf_ex(std::list<std::string> names, const std::string& kind,
                                            UpdAmbMap& coll, SrifFilter* sf, bool fix) {
    const Upd_ambconfig& wl = settings().amb_wl;
    // full is on because m_hold takes its target from the _full entry. Narrow lanes are not held,
    // so their rule leaves it off.
    FixRule rule{kind, wl.decision[0], kind == "ewl" ? 2.0 : 3.0, true, m_block(kind)};
    m_collect(names, coll, sf, fix, rule, nullptr, [&](int isat, int, Upd_ambep& rec) {
        SrifPamt* p = ambfix::amb_param(*sf, isat, 1);
        if (!p || p->ind < 0) return false;
        if (upd_span_seconds(p) < wl.minsec_analyse || upd_mean_elevation(p) < wl.cutoff) return false;
        upd_record_of(p, rec);
        return true;
    });
}

void Upd_network_if::m_collect_nlambs_sf_ex(std::list<std::string> names, UpdAmbMap& coll, SrifFilter* sf,
                                            bool fix) {
    const Deploy& d = settings();
    const Upd_ambconfig& wl = d.amb_wl;
    const Upd_ambconfig& n1 = d.amb_n1;
    FixRule rule{"n1", n1.decision[0], 5.0, false, m_block("n1")};
    m_collect(names, coll, sf, fix, rule, nullptr, [&](int isat, int s, Upd_ambep& rec) {
        SrifPamt* p = ambfix::amb_param(*sf, isat, 0);
        if (!p || p->ind < 0) return false;
        double level = 0.0, nw = 0.0;
        // Level 3 is what the "wl" rule writes, so a satellite without a fixed wide lane is
        // skipped.
        if (!m_fixedLevel(sf, "wl", d.cprn[isat], level, nw) || level < 3.0) return false;
        if (upd_mean_elevation(p) < n1.cutoff) return false;
        const double lambda = wl.nl[isat], gamma = wl.ratio[s];
        // a pair without frequencies forms no narrow lane
        if (lambda == 0.0 || gamma == 1.0) return false;
        upd_record_of(p, rec);
        // Turns metres into cycles and removes the wide-lane share. With xest = 1.50, lambda =
        // 0.10, nw = 3 and gamma = 1.25 this is 15 - 3 / 0.25 = 3. The test above keeps both
        // divisors away from zero.
        rec.value = p->xest / lambda - nw / (gamma - 1.0);
        return true;
    });
}

// Within each filter the collection comes first, because m_constraint_infs reads the table it
// fills. The records in local are not used further; the tables and counters are the result.
void Upd_network_if::m_constraint_add(const std::string& kind) {
    const std::list<std::string> names = m_names();
    UpdAmbMap local;
    if (kind.find("wl") != std::string::npos) {
        m_rate("wl", 174, [&](SrifFilter* sf) {
            m_collect_wlambs_sf_ex(names, kind, local, sf, true);
            m_constraint_infs(kind, sf);
        });
    } else if (kind.find("n1") != std::string::npos) {
        m_rate("nl", 184, [&](SrifFilter* sf) { m_collect_nlambs_sf_ex(names, local, sf, true); });
    }
}

void Upd_network_if::m_constraint_infs(const std::string& kind, SrifFilter* sf) {
    m_hold(sf, kind, 3.0, [&](int isat, std::vector<std::pair<int, double>>& coef, double& x0) {
        // Must be the same slot 1 parameter the collection used, since the _full target is on its
        // scale.
        SrifPamt* p = ambfix::amb_param(*sf, isat, 1);
        if (!p || p->ind < 0) return false;
        coef.emplace_back(p->ind, 1.0);
        x0 = p->xini;
        return true;
    });
}

}  // namespace felmar
