// What the foundation reads of the run's settings: the configured satellite
// list, the file table, the archive span and the log targets. The settings
// layer provides it (Config/Settings.cpp), so the foundation links nothing
// above itself; without settings it reads as an empty configuration.
#pragma once

#include <map>
#include <string>

namespace felmar {

class RunTables {
public:
    virtual ~RunTables() = default;
    // False once the settings were dropped (late callers at exit).
    virtual bool live() const = 0;
    virtual const std::map<std::string, std::string>& fileTable() const = 0;
    // Configured satellites, at most the table size.
    virtual int satCount() const = 0;
    // Id ("G01") and type-labelled id of a configured satellite; "" past the list.
    virtual std::string satId(int isat) const = 0;
    virtual std::string satType(int isat) const = 0;
    // GLONASS channel of a configured satellite; 0 past the list.
    virtual int gloChannel(int isat) const = 0;
    virtual double duration() const = 0;
    virtual double interval() const = 0;
    virtual bool traceOn() const = 0;
    virtual int traceLevel() const = 0;
    virtual const char* traceFile() const = 0;
    virtual const char* statFile() const = 0;
};

// The settings layer's view, or an empty one when none was set.
const RunTables& run_tables();
void set_run_tables(const RunTables* tables);

}  // namespace felmar
