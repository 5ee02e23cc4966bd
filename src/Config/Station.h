// One reference station's configuration and per-epoch work state.
#pragma once

#include <string>

namespace felmar {

class Station {
public:
    explicit Station(const std::string& n = "") : name(n) {}

    std::string name;
};

}  // namespace felmar
