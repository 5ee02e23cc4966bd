// Broadcast and climatological models of the common functions: ionosphere
// (broadcast delay, single-layer mapping, pierce point), troposphere
// (standard atmosphere delay, Niell mapping), antenna phase centres and
// low-precision sun and moon positions.
#pragma once

#include "Config/Utils/GnssTime.h"
#include "Config/Utils/ModelFiles.h"

namespace felmar {

double ionmodel(gtime_t t, const double* ion, const double* pos, const double* azel);
double ionmapf(const double* pos, const double* azel);
double ionppp(const double* pos, const double* azel, double re, double hion, double* pppos);
double tropmodel(gtime_t time, const double* pos, const double* azel, double humi);
double tropmapf(gtime_t time, const double* pos, const double* azel, double* mapfw);
void antmodel(const pcv_t* pcv, const double* del, const double* azel, int opt, double* dant);
void antmodel_s(const pcv_t* pcv, double nadir, double* dant);
void sunmoonpos(gtime_t tutc, const double* erpv, double* rsun, double* rmoon, double* gmst);

}  // namespace felmar
