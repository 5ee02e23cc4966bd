// One reference station's configuration and per-epoch work state. Copies
// share the per-epoch arrays and the log handle with their origin.
#pragma once

#include <cstdio>
#include <string>

namespace felmar {

class Model;

constexpr int MAXSAT_STA = 160;

struct StationSat {
    int newamb[4] = {0, 0, 0, 0};  // new arc: an ambiguity is to be created
    int arcflag[4] = {};           // slip flags, by observation code slot
    int added[4] = {};             // an ambiguity was created in this epoch
    double azel[2] = {0.0, 0.0};
    double los[3] = {0.0, 0.0, 0.0};
    int windup_first = 1;
    double windup[2] = {0.0, 0.0};
    double iono[3] = {};
    double trop[4] = {0.0, 0.0};
    double arcwin[4][2] = {};
    double delwin[4][2] = {};
    double obs[8] = {0};
    double obs_b[4] = {};
    double obs_c[4] = {};
    double obs_d[4] = {};
    double omc[8] = {0};
    double weight[8] = {0};
    double model_h[2] = {};
};

class Station {
public:
    explicit Station(const std::string& n = "");

    std::string name;
    char posmode[8] = {};
    char word2[8] = {};
    char clkmode[8] = {};
    char word4[8] = {};
    char obsfile[1024] = {};
    double xyz[3] = {0.0, 0.0, 0.0};
    double sig_xyz[3] = {1.0, 1.0, 1.0};
    double noise_xyz[3] = {1.0, 1.0, 1.0};
    double blh[3] = {0.0, 0.0, 0.0};
    double enu2xyz[3][3] = {};
    double pco[7][4][3] = {};
    double ecc_enu[3] = {0.0, 0.0, 0.0};
    // where the station table gives ecc_enu ("file, line N"); empty when the
    // station comes from elsewhere
    std::string ecc_at;
    std::string rcvtype;
    std::string anttype;
    double ztd_sigma = 0.2;
    double ztd_noise = 4e-4;
    double aux_val[2] = {0.0, 0.0};
    double ion_sigma = 20.0;
    double ion_noise = 20.0;
    double rclk[7] = {0};
    double clk_sigma[7] = {};
    double clk_noise[7] = {};
    double code_sigma[7] = {};
    double phase_sigma[7] = {};
    double cutoff = 0.12217304763960307;  // 7 degrees
    // Ocean-loading table of the station ("ocload"): amplitudes (m) of up,
    // west and south, then their phase lags (rad), by constituent M2 .. Ssa;
    // all zero without an entry.
    double ocean[6][11] = {};
    double smooth_work[66] = {0};
    double zhd = 0.0;
    double zwd = 0.0;
    double model_work[2] = {};
    double model_work2[4] = {0};
    double model_work3 = 0.0;
    double xyz_ref[3] = {0.0, 0.0, 0.0};
    StationSat sat[MAXSAT_STA];
    char qclogfile[128] = {};
    double log_intv = 0;
    int epoch_mjd = 0;
    double epoch_sod = 0;
    int log_mjd = 0;
    double log_sod = 0;
    double* obs_values = nullptr;
    double* obs_aux = nullptr;
    int* obs_index = nullptr;
    int obs_count = 0;
    double dop[4] = {0.0, 0.0, 0.0, 0.0};  // GDOP, PDOP, HDOP, VDOP of the epoch
    // The observation model of the filter that owns this copy (not owned here).
    Model* model = nullptr;
    std::FILE* logfp = nullptr;
    void* logfp2 = nullptr;
};

}  // namespace felmar
