/*
 * The event hook ignores its name and arguments and does nothing.
 */
#include "Observations/RnxobsEvents.h"

namespace felmar {

void raise_obs_event(const std::string&, const std::map<std::string, std::string>&) {}

}  // namespace felmar
