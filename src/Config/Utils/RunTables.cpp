/*
 * Holds one process-wide pointer to the run's settings and answers with an empty set of tables
 * while it is null, so callers of run_tables need no null test.
 */
#include "Config/Utils/RunTables.h"

#include <atomic>

namespace felmar {

namespace {

class EmptyTables : public RunTables {
public:
    bool live() const override { return false; }
    const std::map<std::string, std::string>& fileTable() const override {
        static const std::map<std::string, std::string> none;
        return none;
    }
    int satCount() const override { return 0; }
    std::string satId(int) const override { return {}; }
    std::string satType(int) const override { return {}; }
    int gloChannel(int) const override { return 0; }
    double duration() const override { return 0.0; }
    double interval() const override { return 0.0; }
    bool traceOn() const override { return false; }
    int traceLevel() const override { return 0; }
    const char* traceFile() const override { return ""; }
    const char* statFile() const override { return ""; }
};

const EmptyTables g_empty;
std::atomic<const RunTables*> g_tables{nullptr};

}  // namespace

const RunTables& run_tables() {
    const RunTables* t = g_tables.load();
    return t ? *t : g_empty;
}

// The pointer is not owned: the object must outlive every reference handed out by run_tables.
// Passing null brings the empty tables back.
void set_run_tables(const RunTables* tables) { g_tables.store(tables); }

}  // namespace felmar
