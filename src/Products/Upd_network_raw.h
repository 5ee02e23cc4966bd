// The network phase-delay estimator on raw station filters: one ambiguity
// per used frequency (cycles); extra-wide and wide lanes are differences of
// a configured pair, the narrow lane the first frequency's ambiguity or,
// with "NL", the ionosphere-free pair with the fixed wide lane removed.
#pragma once

#include "Products/Upd_network.h"

namespace felmar {

class Upd_network_raw : public Upd_network {
public:
    Upd_network_raw(const std::vector<Station>& stations, double intv, const Adopt& adopt = Adopt());
    ~Upd_network_raw() override = default;

    void m_constraint_add(const std::string& kind) override;
    void m_constraint_infs(const std::string& kind, SrifFilter* sf) override;

    // The end-of-epoch work with the outside "ewl" and "wl" lists published
    // in place of the network's own solutions.
    void m_process_papers();
    // The outside list of "ewl" or "wl" from the external directory.
    Upd_comb m_read_upd(const std::string& kind);

    void m_collect_wlambs_sf_ex(std::list<std::string> names, const std::string& kind, UpdAmbMap& coll,
                                SrifFilter* sf, bool fix);
    void m_collect_nlambs_sf_ex(std::list<std::string> names, UpdAmbMap& coll, SrifFilter* sf, bool fix);
    void m_collect_NLambs_sf_ex(std::list<std::string> names, UpdAmbMap& coll, SrifFilter* sf, bool fix);

protected:
    void m_collect_for_solution(const std::string& kind, const std::list<std::string>& names, UpdAmbMap& coll,
                                SrifFilter* sf) override;
};

}  // namespace felmar
