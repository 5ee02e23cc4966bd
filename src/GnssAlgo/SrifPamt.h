// One parameter of a square-root information filter. Its a-priori sigma is not
// kept here but on the diagonal of the filter's information array.
#pragma once

namespace felmar {

struct SrifPamt {
    int ista = -1;   // owner station index
    int isat = -1;   // configured satellite index
    int ifreq = -1;  // frequency or ambiguity-kind slot
    int ifreq2 = -1;
    int ind = 0;  // state index
    int isys = -1;
    int i_updv = 0;  // 1: re-linearised at its estimate by the time update
    int nuse = 0;
    double rwinv = 0.0;  // 1 / random-walk sigma per square root of a second
    double map = 0.0;    // 1 random walk, 0 white noise
    double span = 0.0;   // seconds; 0: no span
    double wavelen = 1.0;
    double tspan0 = 0.0;  // fractional modified Julian day
    double tspan1 = 0.0;
    char name[64] = {0};
    double xini = 0.0;
    double xest = 0.0;
    double dx = 0.0;
    double elesum = 0.0;
    SrifPamt* prev = nullptr;
    int iprev = -1;
    int candidate = 0;
};

}  // namespace felmar
