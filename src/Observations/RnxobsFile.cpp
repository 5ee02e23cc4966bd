/*
 * Hands opening, header reading, epoch reading and closing to one RINEX reader, which gets this
 * record by reference. The destructor closes the reader while the base record still exists.
 */
#include "Observations/RnxobsFile.h"

namespace felmar {

RnxobsFile::RnxobsFile(const std::string& staname)
    : Rnxobs(staname), m_reader(RinexObsReader::Choice::PerSystem, "RnxobsFile") {}

RnxobsFile::~RnxobsFile() { m_reader.close(*this); }

void RnxobsFile::v_openRnx(const std::string& arg) { m_reader.open(*this, arg); }
void RnxobsFile::m_readRnxHead() { m_reader.readHeader(*this); }
void RnxobsFile::v_readEpoch(int& mjd, double& sod) { m_reader.readEpoch(*this, mjd, sod); }

int RnxobsFile::v_closeRnx() {
    m_reader.close(*this);
    return 0;
}

bool RnxobsFile::v_isOpen() { return m_reader.isOpen(); }

}  // namespace felmar
