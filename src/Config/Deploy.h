// The engine's configuration record: command-line switches, settings of the
// JSON configuration, the tables-file map and the current epoch.
#pragma once

#include <map>
#include <string>

namespace felmar {

class Deploy {
public:
    Deploy();

    // Log files
    char statfile[256];
    char tracefile[256];

    // Switches
    bool sw_trace = false;

    int tracelevel = 0;

    std::map<std::string, std::string> file_table;
};

}  // namespace felmar
