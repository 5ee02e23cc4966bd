// Carrier smoothing of one station's codes: per satellite and frequency pair
// the code minus the divergence-free carrier combination is averaged with
// elevation weights since the pair's last restart and added back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Config/Deploy.h"

namespace felmar {

// Smoothing record of one frequency pair (a, b).
struct ObsMPV {
    int ia = 0;
    int ib = 0;
    double sum_a = 0.0;   // weighted code-minus-carrier sums, m
    double sum_b = 0.0;
    double wsum_a = 0.0;  // weight sums
    double wsum_b = 0.0;
    double corr_a = 0.0;  // accumulated repair corrections, m
    double corr_b = 0.0;
};

class ObsSmoother {
public:
    ObsSmoother();
    explicit ObsSmoother(const std::string& staname);

    // out receives the smoothed codes (m) per satellite and observed
    // frequency; entries it does not produce keep their values. snr is not read.
    void m_smooth(double (*obs)[8], double (*snr)[4], double (*out)[4], int (*flags)[4], const double* elev);
    // A slip of n cycles repaired on frequency ifreq of satellite isat.
    void m_inputRepairSlip(int isat, int ifreq, int n);

    // "<sat>_<fa>_<fb>" -> K0, K1, K2
    std::map<std::string, std::vector<double>> coef_table;
    double min_elev_deg = 7.0;
    // satellite id -> "<fa>_<fb>" -> record
    std::map<std::string, std::map<std::string, ObsMPV>> mpv_table;
    std::string station;

private:
    void m_build();
};

}  // namespace felmar
