// Where the run control meets the estimators and product sources of the
// other subsystems: makers of filters, orbit and clock readers and adapters,
// phase-delay, IFPB and attitude readers, the code-bias models and the
// network-RTK manager. Each maker has a default; tests (and subsystems whose
// classes are not linked in) install their own.
#pragma once

#include <string>
#include <vector>

namespace felmar {

class AttReader;
class IfpbAdapter;
class IfpbReader;
class OrbitClkAdapter;
class OrbitClkReader;
class Rnxobs;
class SrifFilter;
class Station;
class UpdReader;

enum class FilterKind { Srif, Srif_iar, Upd_network_raw, Upd_network_if, Ifpb_gfif, Srifrtk, Srifrtk_iar };
enum class OrbReaderKind { RnxEphBrd, EphStream, SsrStream, RtFtpOrb, Sp3Orb, Sp3Clk, Ssr };
enum class UpdReaderKind { Snxwl, Bias, Comb };

// Class names, for listings and tests.
const char* filter_kind_name(FilterKind k);
const char* orb_reader_name(OrbReaderKind k);
const char* upd_reader_name(UpdReaderKind k);

struct SourceMakers {
    SrifFilter* (*filter)(FilterKind kind, const std::vector<Station>& stations, double intv) = nullptr;
    OrbitClkReader* (*orbclk_reader)(OrbReaderKind kind) = nullptr;
    // word: "sp3orb", "sp3clk", "ssr", "brd" or "postssr".
    OrbitClkAdapter* (*orbclk_adapter)(const std::string& word) = nullptr;
    UpdReader* (*upd_reader)(UpdReaderKind kind) = nullptr;
    // The post-processing IFPB reader, bound to the store.
    IfpbReader* (*ifpb_reader)(IfpbAdapter* store) = nullptr;
    AttReader* (*att_reader)() = nullptr;
    // Mode 3: builds the network-RTK manager and starts its channel.
    void (*nrtk_start)(const std::string& url) = nullptr;
    // One code-bias model by its word ("codp", "hist", "snx", "trimodel",
    // "codebias") applied to an input's epoch.
    void (*code_bias)(const char* word, int mjd, double sod, Rnxobs& input) = nullptr;
    // Re-check of one satellite's observation row after a value was removed.
    void (*check_obs)(int isat, double* row, double* dop, double* snr) = nullptr;
};

// Members left null take the defaults. Returns the previous set.
SourceMakers set_source_makers(const SourceMakers& m);
// The set in use, every member filled.
const SourceMakers& source_makers();

}  // namespace felmar
