// The network phase-delay estimator on ionosphere-free station filters:
// wide lanes (with "AFIF") from slot 1, narrow lanes from the slot-0
// ionosphere-free ambiguity and the fixed wide-lane integer.
#pragma once

#include "Products/Upd_network.h"

namespace felmar {

class Upd_network_if : public Upd_network {
public:
    Upd_network_if(const std::vector<Station>& stations, double intv, const Adopt& adopt = Adopt());
    ~Upd_network_if() override = default;

    void m_constraint_add(const std::string& kind) override;
    void m_constraint_infs(const std::string& kind, SrifFilter* sf) override;

    void m_collect_wlambs_sf_ex(std::list<std::string> names, const std::string& kind, UpdAmbMap& coll,
                                SrifFilter* sf, bool fix);
    void m_collect_nlambs_sf_ex(std::list<std::string> names, UpdAmbMap& coll, SrifFilter* sf, bool fix);

protected:
    void m_collect_for_solution(const std::string& kind, const std::list<std::string>& names, UpdAmbMap& coll,
                                SrifFilter* sf) override;
};

}  // namespace felmar
