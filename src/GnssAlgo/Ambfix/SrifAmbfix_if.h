// Integer ambiguity resolution of ionosphere-free filters: the wide lane
// of the three-frequency combination (slot 1, cycles) and the narrow lane
// of the ionosphere-free ambiguities (slot 0, metres) with the fixed wide
// lanes removed.
#pragma once

#include <vector>

#include "Config/UpdAmbconfig.h"

namespace felmar {

class SrifFilter;
class Updc;

class SrifAmbfix_if {
public:
    static void s_if_resolve_wl(SrifFilter* f, Updc* rec, int* refsat);
    static void s_if_resolve_n1(SrifFilter* f, Updc* rec, int* refsat);
    static void s_if_pickValid_s0(const char* kind, const Upd_ambconfig& sec, Updc* rec, bool lower, SrifFilter* f,
                                  int* refsat);
    static int s_if_form_wl_vari(Updc* rec, SrifFilter* f, const double* W, int na, const int* refsat,
                                 std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats, int& ld);
    static int s_if_form_nl_vari(Updc* rec, SrifFilter* f, const double* W, int na, const int* refsat,
                                 std::vector<double>& Q, std::vector<double>& a, std::vector<int>& sats, int& ld);
    static void s_if_coninfs_wl(const char* kind, SrifFilter* f, Updc* rec, const int* fixval, const int* fixflag,
                                const int* refsat);
    static void s_if_coninfs_n1(const char* kind, SrifFilter* f, Updc* rec, const int* fixval, const int* fixflag,
                                const int* refsat);
    static void s_if_update_record(const char* kind, SrifFilter* f, const double* a, const int* sats, int c,
                                   const int* fixval, const int* fixflag, const int* refsat);
};

}  // namespace felmar
