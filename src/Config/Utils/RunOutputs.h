// A run's result files are its own only once it succeeds: a run that ends
// with a failure takes back what it wrote (files it made are removed, files
// of an earlier run it replaced or appended to are put back as they were).
#pragma once

#include <string>

namespace felmar {

// Called before path is opened for writing (append: opened to add to it).
// A file of an earlier run that is replaced is moved aside until the run ends.
void run_output_opening(const std::string& path, bool append);

// The run failed: every file registered is taken back. Called by fatal_exit.
void run_outputs_undo();

// The run succeeded: what was moved aside is dropped, the outputs stay.
void run_outputs_keep();

}  // namespace felmar
