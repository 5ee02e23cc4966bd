#include "Config/Settings.h"

#include "Config/Utils/RunTables.h"

namespace felmar {

namespace {

Deploy* g_deploy = nullptr;
bool g_dropped = false;

// The foundation's view of the record, read at each call so that it always
// sees the settings as they stand.
class DeployTables : public RunTables {
public:
    bool live() const override { return live_settings() != nullptr; }
    const std::map<std::string, std::string>& fileTable() const override { return settings().file_table; }
    int satCount() const override {
        const int n = settings().nprn;
        return n < MAXSAT ? n : MAXSAT;
    }
    std::string satId(int isat) const override {
        return isat >= 0 && isat < MAXSAT ? settings().cprn[isat] : std::string();
    }
    std::string satType(int isat) const override {
        return isat >= 0 && isat < MAXSAT ? settings().cprn_type[isat] : std::string();
    }
    int gloChannel(int isat) const override {
        const Deploy& d = settings();
        return isat >= 0 && isat < static_cast<int>(d.satellites.size()) ? d.satellites[isat].glo_chan : 0;
    }
    double duration() const override { return settings().duration; }
    double interval() const override { return settings().interval; }
    bool traceOn() const override { return settings().sw_trace; }
    int traceLevel() const override { return settings().tracelevel; }
    const char* traceFile() const override { return settings().tracefile; }
    const char* statFile() const override { return settings().statfile; }
};

const DeployTables g_tables;
// Linked in with the first reader of the settings: the foundation sees them
// from the start of the process.
[[maybe_unused]] const bool g_registered = (set_run_tables(&g_tables), true);

}  // namespace

Deploy& settings_rw() {
    if (!g_deploy) {
        g_deploy = new Deploy();
        g_dropped = false;
        set_run_tables(&g_tables);
    }
    return *g_deploy;
}

const Deploy& settings() { return settings_rw(); }

const Deploy* live_settings() {
    if (g_dropped) return nullptr;
    return &settings_rw();
}

void drop_settings() {
    if (!g_deploy) return;
    Deploy* d = g_deploy;
    g_dropped = true;
    g_deploy = nullptr;
    delete d;
}

}  // namespace felmar
