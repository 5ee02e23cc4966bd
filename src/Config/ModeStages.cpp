#include "Config/ModeStages.h"

#include "Network/VrsEngine.h"
#include "Orbits/RtFtpOrbReader.h"

namespace felmar {

void stage_hmw_process() {}
void stage_vrs_service() { VrsEngine::s_getInstance()->m_service(); }
void stage_extwl_process() {}
void stage_upd2osb(bool) {}
void stage_ultra_refresh(int mjd, double sod) {
    static UltraDebug refresh;  // one for the whole run: it remembers the half hour
    refresh.m_updateEphemeris(mjd, sod);
}
void stage_orbclk_products(const std::string&) {}

}  // namespace felmar
