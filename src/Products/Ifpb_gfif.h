// Inter-frequency phase bias of three-frequency satellites: the difference
// of the two ionosphere-free phase combinations that share the first
// frequency, differenced between epochs per station, averaged over the
// network and accumulated over each arc, with the satellite's sun angle.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "GnssAlgo/SrifFilter.h"
#include "Models/IfpbAdapter.h"

namespace felmar {

class Ifpb_gfif : public SrifFilter {
public:
    Ifpb_gfif(const std::vector<Station>& stations, double intv);
    ~Ifpb_gfif() override;

    void v_onPrepare() override;
    void v_onFinish() override;
    void v_onFilterInit() override {}
    void v_onObsUpdate() override;
    void v_onOutput() override;
    // A post-processing run that wrote no line ends with a message and
    // status 1.
    void v_onTerminate() override;

    void m_azel(Station& st);
    void m_angle_sun_c_e(std::map<std::string, t_ifpb>& recs);
    void m_updateIfpb(std::map<std::string, t_ifpb>& recs);
    void m_process();

    // Satellite name -> its record; sunangle in radians, t0 the arc start
    // (0: no arc), time the last accepted epoch, value metres.
    std::map<std::string, t_ifpb> m_ifpbs;
    // The run's IFPB store the accepted records go to (not owned; none: kept
    // here only).
    IfpbAdapter* m_ifpbStore = nullptr;
    long m_lines = 0;  // product lines written
};

}  // namespace felmar
