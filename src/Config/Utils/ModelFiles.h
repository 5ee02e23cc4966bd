// Readers of the common model input files: antenna phase centres (ANTEX and
// NGS), station positions, ocean-loading coefficients (BLQ) and earth
// rotation parameters.
#pragma once

#include "Config/Utils/GnssTime.h"

namespace felmar {

constexpr int NFREQPCV = 5;

struct pcv_t {
    int sat = 0;            // satellite number, 0 for a receiver antenna
    char type[64] = {0};    // antenna type
    char code[64] = {0};    // serial number or satellite code
    gtime_t ts, te;         // validity (zero: open)
    double off[NFREQPCV][3] = {{0}};  // receiver: e, n, u; satellite: x, y, z (m)
    double var[NFREQPCV][19] = {{0}};  // zenith 0..90 by 5 deg or nadir 0..18 by 1 deg (m)
};

struct pcvs_t {
    int n = 0, nmax = 0;
    pcv_t* pcv = nullptr;
};

struct erpd_t {
    double mjd, xp, yp, xpr, ypr, ut1_utc, lod;
};

struct erp_t {
    int n = 0, nmax = 0;
    erpd_t* data = nullptr;
};

int readpcv(const char* file, pcvs_t* pcvs);
void freepcv(pcvs_t* pcvs);
pcv_t* searchpcv(int sat, const char* type, gtime_t time, const pcvs_t* pcvs);
void readpos(const char* file, const char* rcv, double* pos);
int readblq(const char* file, const char* sta, double* odisp);
int readerp(const char* file, erp_t* erp);
void freeerp(erp_t* erp);
int geterp(const erp_t* erp, gtime_t time, double* val);

}  // namespace felmar
