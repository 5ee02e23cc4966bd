// The ambiguity-kind configuration ("ewl", "wl", "n1" sections and the
// wide-lane smoothing entries), shared by the phase-delay estimators and the
// ambiguity resolution.
#pragma once

#include <map>
#include <string>

namespace felmar {

class UpdReader;

struct Upd_ambconfig {
    std::string name;                       // section name or smoothing tag
    int ion_switch = 0;                     // ionosphere term of the wide-lane smoothing
    int aux_int = 1;
    std::map<char, std::string> mw_freqs;   // MW smoothing frequencies per system letter
    std::map<char, std::string> ion_freqs;  // ionosphere frequencies per system letter
    std::string smooth_outfile;
    std::string updfile;
    char syslam[1024] = {0};
    char fixmode[1024] = {0};
    char upd_type[256] = {0};
    char amb_type[256] = {0};
    double cutoff = 0.0;           // radians
    double minsec_lambda = 0.0;    // minimum common time of the ambiguity search, s
    double minsec_analyse = 0.0;   // minimum common time of the analysis, s
    double aux_val0 = 0.0;
    double decision[3] = {0.0, 0.0, 0.0};
    double aux_val1 = 0.0;
    double success_rate = 0.0;
    bool fix_individual = false;
    bool upd_switch = false;
    bool resolution = false;
    double hold_elev = 0.0;        // radians
    double hold[2] = {0.0, 0.0};
    int comb[7][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
    double wl[160] = {0};          // wide-lane wavelength per configured satellite, m
    double nl[160] = {0};          // narrow-lane wavelength per configured satellite, m
    double ratio[7] = {0};         // f1 / f2 per system
    // The phase-delay reader of this kind, not owned (the Controller sets it).
    UpdReader* reader = nullptr;
};

}  // namespace felmar
