// A feeder of orbit and clock sources: reads daily files or streams and pushes
// every record into every registered adapter. It never owns the adapters.
#pragma once

#include <string>
#include <vector>

#include "Orbits/OrbitClkAdapter.h"

namespace felmar {

class OrbitClkReader {
public:
    OrbitClkReader() = default;
    OrbitClkReader(const OrbitClkReader&) = delete;
    OrbitClkReader& operator=(const OrbitClkReader&) = delete;

    virtual void v_setOrbclkAdapter(OrbitClkAdapter* adapter);
    virtual void v_addOrbclkAdapter(OrbitClkAdapter* adapter);
    virtual void v_setOrbclkAdapter(std::vector<OrbitClkAdapter*> adapters);
    virtual void v_resetOrbclkAdapter();
    virtual ~OrbitClkReader() = default;
    virtual bool v_isOpen();
    // Day text: modified Julian day, ':', seconds of day.
    virtual void v_openRnxEph(std::string daytime);
    virtual void v_closeRnxEph();
    // The file of the kind ("orbit" or "clock") read whose records end
    // latest before the epoch, as "NAME, whose records end at YYYY-MM-DD
    // HH:MM:SS"; empty when the feeder reads no dated files of that kind or
    // none ends before it.
    std::string v_endsBefore(int mjd, double sod, const std::string& kind) const;

    std::vector<OrbitClkAdapter*> m_orbclkAdapters;

protected:
    // the last record epoch of a file read (a file read again replaces its own)
    // lines: of the file, 0 when not counted (named with the end: a file cut
    // at a record's end shows only there)
    void m_fileEndsAt(const std::string& name, int week, double sow, long lines = 0);
    std::string m_endsKind;  // what the files give: "orbit" or "clock"

private:
    struct FileEnd {
        std::string name;
        int week;
        double sow;
        long lines;
    };
    std::vector<FileEnd> m_fileEnds;
};

// Splits a day text "mjd:sod"; a missing part reads 0.
void split_daytime(const std::string& daytime, int& mjd, double& sod);

}  // namespace felmar
