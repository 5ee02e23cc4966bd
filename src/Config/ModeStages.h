// Entry points of the modes that run their own process instead of the epoch
// loop. Their subsystems provide them; ModeStages.cpp holds the versions that
// run nothing until they do.
#pragma once

#include <string>

namespace felmar {

void stage_hmw_process();       // mode 7: wide-lane smoothing
void stage_vrs_service();       // mode 4: the VRS engine's service loop
void stage_extwl_process();     // mode 6: the wide-lane solver over the stations
void stage_upd2osb(bool raw);   // mode 13: phase delays to observable-specific biases


// Steps of the epoch loop that belong to the orbit and clock sources: the
// ultra-rapid orbit refresh of post-processing, and the orbit and clock
// products of every adapter.
void stage_ultra_refresh(int mjd, double sod);
void stage_orbclk_products(const std::string& epoch);

}  // namespace felmar
