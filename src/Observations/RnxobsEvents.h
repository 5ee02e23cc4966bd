// The events of the epoch quality control: "<station>_SLIP" with the keys of
// new ambiguities, "<station>_REPAIRSLIP" with the repaired cycles.
#pragma once

#include <map>
#include <string>

namespace felmar {

void raise_obs_event(const std::string& name, const std::map<std::string, std::string>& args);

}  // namespace felmar
