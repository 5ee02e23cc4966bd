#include "Config/ModeStages.h"

#include "Network/VrsEngine.h"

namespace felmar {

void stage_hmw_process() {}
void stage_vrs_service() { VrsEngine::s_getInstance()->m_service(); }
void stage_extwl_process() {}
void stage_upd2osb(bool) {}
void stage_ultra_refresh(int, double) {}
void stage_orbclk_products(const std::string&) {}

}  // namespace felmar
