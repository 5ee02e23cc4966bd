/*
 * Works through a RINEX reader set to choose per satellite, passing itself to each reading call.
 */
#include "Observations/RnxobsFile_sat.h"

namespace felmar {

RnxobsFile_sat::RnxobsFile_sat(const std::string& staname)
    : Rnxobs(staname), m_reader(RinexObsReader::Choice::PerSatellite, "RnxobsFile_sat") {
    // the fitter and the smoother of this input carry no station name
    Obsfitter::station.clear();
    // Rnxobs hands staname to both bases during construction, so the clearing has to follow it.
    // m_staname still holds the name.
    ObsSmoother::station.clear();
}

RnxobsFile_sat::~RnxobsFile_sat() { m_reader.close(*this); }

void RnxobsFile_sat::v_openRnx(const std::string& arg) { m_reader.open(*this, arg); }
void RnxobsFile_sat::m_readRnxHead() { m_reader.readHeader(*this); }
void RnxobsFile_sat::v_readEpoch(int& mjd, double& sod) { m_reader.readEpoch(*this, mjd, sod); }

int RnxobsFile_sat::v_closeRnx() {
    m_reader.close(*this);
    return 0;
}

bool RnxobsFile_sat::v_isOpen() { return m_reader.isOpen(); }

}  // namespace felmar
