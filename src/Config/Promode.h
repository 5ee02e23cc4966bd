// Display names of the processing modes.
#pragma once

#include <map>
#include <string>

namespace felmar {

extern const std::map<int, std::string> str_promode;

}  // namespace felmar
