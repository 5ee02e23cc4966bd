// Default makers of the estimators and product sources whose classes are not
// in the engine yet. Each stand-in keeps the interface's base behaviour:
// filters run the base hooks, readers stay closed (and are retried every
// epoch), adapters answer nothing, models leave the observations alone.
#include "Config/Controller.h"
#include "Config/Deploy.h"
#include "Config/SourceMakers.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/AttReader.h"
#include "Models/IfpbAdapter.h"
#include "Models/UpdReader.h"
#include "Observations/Rnxobs.h"
#include "Orbits/OrbitClkReader.h"

namespace felmar {

namespace {

class PendingOrbitClkAdapter : public OrbitClkAdapter {
public:
    PendingOrbitClkAdapter(int clk, int orb) {
        m_clkKind = clk;
        m_orbKind = orb;
    }
};

class PendingIfpbReader : public IfpbReader {
public:
    void v_openReader(std::string) override {}
    void v_readIfpb(int, double) override {}
    bool v_isOpen() override { return false; }
    void v_closeReader() override {}
};

SrifFilter* default_filter(FilterKind, const std::vector<Station>& st, double intv) { return new SrifFilter(st, intv); }
OrbitClkReader* default_orbclk_reader(OrbReaderKind) { return new OrbitClkReader(); }
OrbitClkAdapter* default_orbclk_adapter(const std::string& w) {
    if (w == "sp3orb") return new PendingOrbitClkAdapter(0, 2);
    if (w == "sp3clk") return new PendingOrbitClkAdapter(2, 0);
    if (w == "brd") return new PendingOrbitClkAdapter(1, 1);
    return new PendingOrbitClkAdapter(3, 3);  // "ssr", "postssr"
}
UpdReader* default_upd_reader(UpdReaderKind) { return new UpdReader(); }
IfpbReader* default_ifpb_reader(IfpbAdapter*) { return new PendingIfpbReader(); }
AttReader* default_att_reader() { return new AttReader(); }
void default_nrtk_start(const std::string&) {}
void default_code_bias(const char*, int, double, Rnxobs&) {}
void default_check_obs(int, double*, double*, double*) {}

SourceMakers fill(SourceMakers m) {
    if (!m.filter) m.filter = &default_filter;
    if (!m.orbclk_reader) m.orbclk_reader = &default_orbclk_reader;
    if (!m.orbclk_adapter) m.orbclk_adapter = &default_orbclk_adapter;
    if (!m.upd_reader) m.upd_reader = &default_upd_reader;
    if (!m.ifpb_reader) m.ifpb_reader = &default_ifpb_reader;
    if (!m.att_reader) m.att_reader = &default_att_reader;
    if (!m.nrtk_start) m.nrtk_start = &default_nrtk_start;
    if (!m.code_bias) m.code_bias = &default_code_bias;
    if (!m.check_obs) m.check_obs = &default_check_obs;
    return m;
}

SourceMakers& current() {
    static SourceMakers m = fill(SourceMakers{});
    return m;
}

}  // namespace

const char* filter_kind_name(FilterKind k) {
    switch (k) {
        case FilterKind::Srif: return "SrifFilter";
        case FilterKind::Srif_iar: return "SrifFilter_iar";
        case FilterKind::Upd_network_raw: return "Upd_network_raw";
        case FilterKind::Upd_network_if: return "Upd_network_if";
        case FilterKind::Ifpb_gfif: return "Ifpb_gfif";
        case FilterKind::Srifrtk: return "Srifrtk";
        case FilterKind::Srifrtk_iar: return "Srifrtk_iar";
    }
    return "";
}

const char* orb_reader_name(OrbReaderKind k) {
    switch (k) {
        case OrbReaderKind::RnxEphBrd: return "RnxEphBrdReader";
        case OrbReaderKind::EphStream: return "EphStreamReader";
        case OrbReaderKind::SsrStream: return "SsrStreamReader";
        case OrbReaderKind::RtFtpOrb: return "RtFtpOrbReader";
        case OrbReaderKind::Sp3Orb: return "Sp3OrbReader";
        case OrbReaderKind::Sp3Clk: return "Sp3ClkReader";
        case OrbReaderKind::Ssr: return "SsrReader";
    }
    return "";
}

const char* upd_reader_name(UpdReaderKind k) {
    switch (k) {
        case UpdReaderKind::Snxwl: return "UpdSnxwlReader";
        case UpdReaderKind::Bias: return "UpdBiasReader";
        case UpdReaderKind::Comb: return "UpdCombReader";
    }
    return "";
}

SourceMakers set_source_makers(const SourceMakers& m) {
    SourceMakers prev = current();
    current() = fill(m);
    return prev;
}

const SourceMakers& source_makers() { return current(); }

// Until the observation subsystem provides its inputs, a station's input is
// the base record: closed, and every epoch empty.
Rnxobs* pending_station_input(InputKind, const std::string& staname) { return new Rnxobs(staname); }

}  // namespace felmar
