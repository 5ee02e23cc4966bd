// A RINEX observation input that chooses the version 3 attribute of each
// frequency separately for every satellite, and reads the BDS B1 codes of
// 3.02 and 3.03 files as band 2. The run control builds RnxobsFile instead.
#pragma once

#include <string>

#include "Observations/RinexObsReader.h"
#include "Observations/Rnxobs.h"

namespace felmar {

class RnxobsFile_sat : public Rnxobs {
public:
    explicit RnxobsFile_sat(const std::string& staname);
    ~RnxobsFile_sat() override;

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
