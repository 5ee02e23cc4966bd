// Post-processing observation input of one station: its daily RINEX
// observation file (versions 2 and 3), answering one requested epoch at a
// time. Version 3 attributes are chosen once per system and frequency.
#pragma once

#include <string>

#include "Observations/RinexObsReader.h"
#include "Observations/Rnxobs.h"

namespace felmar {

class RnxobsFile : public Rnxobs {
public:
    explicit RnxobsFile(const std::string& staname);
    ~RnxobsFile() override;

    void v_openRnx(const std::string& arg) override;
    void v_readEpoch(int& mjd, double& sod) override;
    int v_closeRnx() override;
    bool v_isOpen() override;
    std::vector<std::string> v_inputProblems() const override { return m_reader.problems; }
    long v_skippedRecords() const override { return m_reader.skippedOutOfTime() + m_reader.skippedDamaged(); }
    double v_sampling(std::string* file = nullptr) const override {
        if (file) *file = m_reader.path;
        return m_reader.sampling;
    }
    void m_readRnxHead();

    RinexObsReader m_reader;
};

}  // namespace felmar
