/*
 * Searches the bench script's text for fixed labels and scans the numbers behind them. Each label
 * is searched from the start, so the order of the lines does not matter and the first occurrence
 * counts.
 */
#include "rtk_bench_support.h"

#include <cstdio>

namespace rtkbench {

Figures read(const std::string& out, int converge) {
    Figures f;
    const std::string after = "after " + std::to_string(converge) + " s: fixed";
    size_t at = out.find(after);
    if (at != std::string::npos) std::sscanf(out.c_str() + at + after.size(), " %d of %d", &f.fixed, &f.after);
    at = out.find("first fixed epoch after:");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "first fixed epoch after: %d", &f.first);
    at = out.find("fixes later rejected:");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "fixes later rejected: %d", &f.rejected);
    at = out.find("fixed double differences n1:");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "fixed double differences n1: %d", &f.traced);
    // The four keys are entered even where a line is absent: 1e9 then stands for mean and spread,
    // so a tolerance check fails on a missing figure.
    for (const char* c : {"length", "east", "north", "up"}) {
        const std::string key = std::string("error fixed ") + c + ": mean";
        at = out.find(key);
        double m = 1e9, r = 1e9;
        if (at != std::string::npos) std::sscanf(out.c_str() + at + key.size(), "%lf sd %lf", &m, &r);
        f.err[c] = {m, r};
    }
    return f;
}

}  // namespace rtkbench
