/*
 * Keeps the adapters a feeder pushes into and the last record epoch of each dated file it read.
 * Derived readers report those epochs through m_fileEndsAt, and v_endsBefore later picks one to
 * tell where the data stopped. Opening is left to derived readers.
 */
#include "Orbits/OrbitClkReader.h"

#include "Config/Utils/MjdTime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace felmar {

void OrbitClkReader::v_setOrbclkAdapter(OrbitClkAdapter* adapter) {
    // Null keeps the present list; v_resetOrbclkAdapter is the call that empties it.
    if (!adapter) return;
    m_orbclkAdapters.assign(1, adapter);
}

void OrbitClkReader::v_addOrbclkAdapter(OrbitClkAdapter* adapter) {
    if (adapter) m_orbclkAdapters.push_back(adapter);
}

void OrbitClkReader::v_setOrbclkAdapter(std::vector<OrbitClkAdapter*> adapters) {
    // Replaces the list unfiltered: an empty vector clears it, and entries must not be null, since
    // readers call through them unchecked.
    m_orbclkAdapters = std::move(adapters);
}

void OrbitClkReader::v_resetOrbclkAdapter() { m_orbclkAdapters.clear(); }

bool OrbitClkReader::v_isOpen() {
    std::printf("***(ERROR):Base Class is not implement!\n");
    std::fflush(stdout);
    return false;
}

void OrbitClkReader::v_openRnxEph(std::string) {
    std::printf("***(ERROR):Base Class is not implement!\n");
    std::fflush(stdout);
}

void OrbitClkReader::v_closeRnxEph() {}

void OrbitClkReader::m_fileEndsAt(const std::string& name, int week, double sow, long lines) {
    auto same = std::find_if(m_fileEnds.begin(), m_fileEnds.end(), [&](const FileEnd& f) { return f.name == name; });
    if (same == m_fileEnds.end())
        m_fileEnds.push_back({name, week, sow, lines});
    else
        *same = {name, week, sow, lines};
}

std::string OrbitClkReader::v_endsBefore(int mjd, double sod, const std::string& kind) const {
    if (kind != m_endsKind) return std::string();
    int week;
    double sow;
    mjd2wksow(mjd, sod, &week, &sow);
    const FileEnd* best = nullptr;
    // Differences are taken in seconds across weeks: an end at week 2300, 604770 s lies 604800 + 0
    // - 604770 = 30 s before week 2301, 0 s, and qualifies. An end exactly at the epoch does not,
    // and of equal ends the first stored wins.
    for (const FileEnd& f : m_fileEnds)
        if ((week - f.week) * 604800.0 + sow - f.sow > 0.0 &&
            (!best || (f.week - best->week) * 604800.0 + f.sow - best->sow > 0.0))
            best = &f;
    if (!best) return std::string();
    int m = 0, y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0, sec = 0;
    wksow2mjd(best->week, best->sow, &m, &s);
    mjd2date(m, s, y, mo, d, h, mi, sec);
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02.0f", y, mo, d, h, mi, sec);
    std::string at = best->name + ", whose records end at " + b;
    if (best->lines > 0) at += " (the file ends at line " + std::to_string(best->lines) + ")";
    return at;
}

void split_daytime(const std::string& daytime, int& mjd, double& sod) {
    // atoi stops at the colon, so "60310:43200" gives day 60310 and 43200 s.
    mjd = std::atoi(daytime.c_str());
    sod = 0.0;
    size_t c = daytime.find(':');
    if (c != std::string::npos) sod = std::atof(daytime.c_str() + c + 1);
}

}  // namespace felmar
