// Atmosphere records of the VRS engine: one baseline seen from one station,
// one station's epoch over all its baselines, and the interpolated values of
// one virtual station relative to its master.
#pragma once

#include <list>
#include <string>

#include "Config/Deploy.h"

namespace felmar {

struct VrsAtomPack {
    VrsAtomPack();
    std::string name;  // the partner station of the baseline
    double ion[MAXSAT];
    double ztd[MAXSAT];
    int flag[MAXSAT];  // 5 where both values are present
};

struct VrsBaseAtom {
    VrsBaseAtom();
    std::string name;
    double sod = 0.0;
    int mjd = 0;
    int sys_count[MAXSYS];  // satellites with values from two or more baselines
    std::list<VrsAtomPack> packs;
};

struct VrsIntAtom {
    VrsIntAtom();
    double ion[MAXSAT];
    double ztd[MAXSAT];
    int flag[MAXSAT];  // 1 interpolated, 2 generated without atmosphere, 0 none
    char master[16];
    char aux1[16];
    char aux2[16];
};

}  // namespace felmar
