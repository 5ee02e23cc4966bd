// The post-processing atmosphere source: one ionosphere and one troposphere
// reader per baseline, turned each epoch into one record per station.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "Network/AtomReader.h"
#include "Network/VrsBaseAtom.h"

namespace felmar {

class VrsEngine;

class AtomPostAdapter {
public:
    AtomPostAdapter() = default;
    explicit AtomPostAdapter(const std::list<std::string>& labels);

    void m_set_baseline(const std::list<std::string>& labels);
    void m_readAtom_raw(VrsEngine* engine, int mjd, double sod);
    // ok = 1 when the station has a record with four or more satellites seen
    // on two baselines.
    VrsBaseAtom m_inquireAtom(int mjd, double sod, const std::string& station, int& ok) const;

    // The two station names of a label "AAAA-BBBB..."; false when it is too short.
    static bool s_split(const std::string& label, std::string& first, std::string& second);

    std::list<std::string> baselines;
    std::map<std::string, VrsBaseAtom> atoms;
    std::map<std::string, std::unique_ptr<AtomReader>> ion_readers;
    std::map<std::string, std::unique_ptr<AtomReader>> ztd_readers;
};

}  // namespace felmar
