#include "Network/VrsRequest.h"

#include <cstring>

#include "Network/VrsObsPack.h"
#include "Observations/Rnxobs.h"

namespace felmar {

VrsRequest::VrsRequest() : writer(std::make_shared<Writer>()) {}

VrsRequest::Writer::Writer() = default;
VrsRequest::Writer::~Writer() = default;

void VrsRequest::m_outputObservation(VrsObsPack* pack) {
    if (!writer) writer = std::make_shared<Writer>();
    std::lock_guard<std::mutex> lk(writer->lock);
    if (!writer->rnx) {
        writer->rnx = std::make_unique<Rnxobs>(name);
        for (int i = 0; i < 3; i++) writer->rnx->m_staXyz[i] = xyz[i];
    }
    Rnxobs& w = *writer->rnx;
    w.m_mjd = pack->mjd;
    w.m_sod = pack->sod;
    std::memcpy(w.m_obs, pack->obs, sizeof(w.m_obs));
    std::memcpy(w.m_obsLabel, pack->code, sizeof(w.m_obsLabel));
    std::memcpy(w.m_snr, pack->snr, sizeof(w.m_snr));
    std::memcpy(w.m_slipFlag, pack->slip, sizeof(w.m_slipFlag));
    std::memset(w.m_dop, 0, sizeof(w.m_dop));  // virtual epochs carry no Doppler
    w.v_outFileObs(pack->mjd, pack->sod);
}

}  // namespace felmar
