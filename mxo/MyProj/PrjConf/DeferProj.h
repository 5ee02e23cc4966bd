#pragma once
// End-of-process hook of the program entry.
namespace PrjConf {

// Returns standard error from the fatal-record file, then closes the
// application logger (its queued records are written first).
void DeferProj();

}  // namespace PrjConf
