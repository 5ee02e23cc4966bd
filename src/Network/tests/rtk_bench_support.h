// Figures that bench/rtk-baseline.sh prints, read back by the baseline tests.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace rtkbench {

struct Figures {
    int fixed = 0, after = 0, first = -1, rejected = -1;
    int traced = 0;  // narrow-lane integers in the trace
    // mean and spread about it (mm) of the fixed epochs' errors by component
    std::map<std::string, std::pair<double, double>> err;
};

// converge: the CONVERGE seconds of the run (the "after N s" line).
Figures read(const std::string& out, int converge = 300);

}  // namespace rtkbench
