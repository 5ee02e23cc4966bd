// Generation of a virtual station's epoch: the atmosphere of the master's
// baselines interpolated to the virtual point, and the master's observations
// moved to that point.
#pragma once

#include <list>
#include <map>
#include <string>

#include "Network/VrsBaseAtom.h"

namespace felmar {

class VrsEngine;
class VrsBaseStation;
class VrsRequest;
struct VrsObsPack;

class VrsGenerator {
public:
    // Interpolated atmosphere of the request at the epoch (post-processing only).
    static bool s_genDDAtom_linear(int mjd, double sod, VrsEngine* engine, VrsObsPack* pack, VrsRequest* request,
                                   VrsIntAtom& out);
    static VrsIntAtom s_genDDAtom_sys(VrsEngine* engine, VrsObsPack* pack, VrsBaseAtom* atom, VrsRequest* request);
    static bool s_interp_sys(VrsEngine* engine, VrsObsPack* pack, const std::list<VrsAtomPack*>& packs,
                             std::map<std::string, VrsBaseStation>& stations, VrsBaseStation* master,
                             VrsRequest* request, char* aux1, char* aux2, double* ion, double* ztd, int* flag);
    // Two packs whose stations enclose the point with the master, or none.
    static std::list<VrsAtomPack*> s_triangle(const std::list<VrsAtomPack*>& packs, const double (*coords)[3],
                                              const double* point);
    static int s_lsq_all(const std::list<VrsAtomPack*>& packs, int master, const double* point,
                         const double (*coords)[3], int dim, double* ion, double* ztd, int* flag);
    static int s_lsq(const std::list<VrsAtomPack*>& packs, int master, int satellite, const double* point,
                     const double (*coords)[3], int dim, double* ion, double* ztd);
    // Slant delay at A's horizontal position raised to B's height, minus the
    // slant delay at A (metres).
    static double s_modTropAccHeight_exp(int mjd, double sod, int satellite, const double* posA, const double* posB,
                                         const double* satpos);
    // Central meridian (radians) of the plane for a mean longitude in degrees.
    static double s_centralMeridian(double mean_lon_deg);
    // Plane weights w = A (A^T A)^-1 d of the rows (m x dim, row-major); false
    // when A^T A cannot be inverted.
    static bool s_planeWeights(const double* A, int m, int dim, const double* d, double* w);

    static VrsObsPack* s_genVirtualObs(VrsEngine* engine, VrsBaseStation* station, VrsObsPack* pack,
                                       VrsRequest* request);
    static VrsObsPack* s_genObservation_raw(VrsEngine* engine, VrsBaseStation* station, VrsObsPack* pack,
                                            VrsRequest* request, VrsIntAtom* atmosphere);
};

}  // namespace felmar
