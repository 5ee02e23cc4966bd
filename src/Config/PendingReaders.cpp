// Default makers of the estimators and product sources. Where a class is not
// in the engine yet its stand-in keeps the interface's plain behaviour:
// filters run the base hooks, readers stay closed (and are retried every
// epoch), adapters answer nothing, models leave the observations alone.
#include <cstring>

#include "Config/Controller.h"
#include "Config/Deploy.h"
#include "Config/SourceMakers.h"
#include "Config/Utils/Logtrace.h"
#include "GnssAlgo/Ambfix/SrifFilter_iar.h"
#include "GnssAlgo/SrifFilter.h"
#include "Network/Srifnrtk.h"
#include "Network/Srifrtk_iar.h"
#include "Models/AttReader.h"
#include "Models/CodeBiasAdapter.h"
#include "Models/CorrDCB.h"
#include "Models/IfpbAdapter.h"
#include "Models/UpdReader.h"
#include "Models/YawAttitudeAdapter.h"
#include "Observations/Rnxobs.h"
#include "Observations/RnxobsFile.h"
#include "Observations/ObsStreamInputs.h"  // the real-time station inputs
#include "Orbits/BrdOrbitClkAdapter.h"
#include "Orbits/OrbitClkReader.h"
#include "Orbits/RnxEphBrdReader.h"
#include "Orbits/RtFtpOrbReader.h"
#include "Orbits/Sp3ClkAdapter.h"
#include "Orbits/Sp3OrbReader.h"
#include "Orbits/Sp3OrbitAdapter.h"
#include "Orbits/SsrOrbitClkAdapter.h"
#include "Orbits/SsrReplay.h"
#include "Orbits/StreamReaders.h"
#include "Products/Ifpb_gfif.h"
#include "Products/Upd_network_if.h"
#include "Products/Upd_network_raw.h"

namespace felmar {

namespace {

// A source word without a source of its own answers nothing (kinds 3/3).
class PendingOrbitClkAdapter : public OrbitClkAdapter {
public:
    PendingOrbitClkAdapter() {
        m_clkKind = 3;
        m_orbKind = 3;
    }
    int v_readOrbit(const char*, int, double, double*) override { return 0; }
    int v_readClk(const char*, int, double, double*) override { return 0; }
};

SrifFilter* default_filter(FilterKind k, const std::vector<Station>& st, double intv) {
    if (k == FilterKind::Srif_iar) {
        auto* f = new SrifFilter_iar(st, intv);
        f->m_updstore = Controller::s_getInstance()->upd_adapter;
        return f;
    }
    if (k == FilterKind::Upd_network_raw || k == FilterKind::Upd_network_if) {
        // The station filters join the controller's list (which owns them)
        // ahead of the estimator, so they finish each epoch first.
        Controller* c = Controller::s_getInstance();
        auto adopt = [c](SrifFilter* f) { c->filters.push_back(f); };
        Upd_network* f = k == FilterKind::Upd_network_raw ? static_cast<Upd_network*>(new Upd_network_raw(st, intv, adopt))
                                                          : new Upd_network_if(st, intv, adopt);
        f->m_updstore = c->upd_adapter;
        return f;
    }
    if (k == FilterKind::Ifpb_gfif) {
        auto* f = new Ifpb_gfif(st, intv);
        f->m_ifpbStore = &Controller::s_getInstance()->ifpb_adapter;
        return f;
    }
    // A baseline: the rover first, then the base.
    if (k == FilterKind::Srifrtk) return new Srifrtk(st, intv);
    if (k == FilterKind::Srifrtk_iar) return new Srifrtk_iar(st, intv);
    return new SrifFilter(st, intv);
}
OrbitClkReader* default_orbclk_reader(OrbReaderKind k) {
    switch (k) {
        case OrbReaderKind::RnxEphBrd: return new RnxEphBrdReader();
        case OrbReaderKind::Sp3Orb: return new Sp3OrbReader();
        case OrbReaderKind::Sp3Clk: return new Sp3ClkReader();
        case OrbReaderKind::EphStream: return new EphStreamReader();
        case OrbReaderKind::SsrStream: return new SsrStreamReader();
        case OrbReaderKind::RtFtpOrb: return new RtFtpOrbReader();
        case OrbReaderKind::Ssr: return new SsrReader();
    }
    return nullptr;
}
OrbitClkAdapter* default_orbclk_adapter(const std::string& w) {
    if (w == "sp3orb") return new Sp3OrbitAdapter();
    if (w == "sp3clk") return new Sp3ClkAdapter();
    if (w == "brd") return new BrdOrbitClkAdapter();
    if (w == "ssr") return new SsrOrbitClkAdapter();
    if (w == "postssr") return new SsrOrbitClkAdapter_reply();
    return new PendingOrbitClkAdapter();
}
UpdReader* default_upd_reader(UpdReaderKind k) {
    switch (k) {
        case UpdReaderKind::Snxwl: return new UpdSnxwlReader();
        case UpdReaderKind::Bias: return new UpdBiasReader();
        case UpdReaderKind::Comb: return new UpdCombReader();
    }
    return nullptr;
}
IfpbReader* default_ifpb_reader(IfpbAdapter* store) {
    auto* r = new IfpbReaderPost();
    r->m_adapter = store;
    return r;
}
// The daily attitude files, into the process-wide attitude store.
AttReader* default_att_reader() { return new RinexAttReader(YawAttitudeAdapter::s_getInstance()); }
// The network-RTK manager, for the life of the process, on the
// controller's filters, inputs and orbit and clock sources.
void default_nrtk_start(const std::string& url) {
    Controller* c = Controller::s_getInstance();
    NrtkHost host;
    host.filters = &c->filters;
    host.inputs = &c->inputs;
    host.orb_adapters = &c->orb_adapters;
    host.clk_adapters = &c->clk_adapters;
    host.makeup_orbclk = [c] { c->m_makeupOrbitClk(); };
    host.make_input = [](const std::string& name) { return make_station_input(name); };
    host.make_filter = [](const std::vector<Station>& pair, double intv) -> SrifFilter* {
        return source_makers().filter(FilterKind::Srifrtk_iar, pair, intv);
    };
    static Srifnrtk* manager = new Srifnrtk(std::move(host));
    manager->s_openUrl(url);
}
// The code-bias models: "codebias" and "snx" correct from the code-bias
// store ("snx" feeds it from the SINEX-BIAS file first), "codp" from the daily
// P1-C1/P2-C2 files, "hist" from the monthly C1-P1 table, "trimodel" straight
// from the SINEX-BIAS DCBs.
void default_code_bias(const char* word, int mjd, double sod, Rnxobs& in) {
    CodeBiasAdapter* store = CodeBiasAdapter::s_getInstance();
    if (std::strcmp(word, "codebias") == 0) {
        store->m_corrC1P1(mjd, sod, in);
        store->m_corrCodeBias(mjd, sod, in);
    } else if (std::strcmp(word, "codp") == 0) {
        CorrCodeDcb* dcb = CorrCodeDcb::s_getInstance();
        if (!CorrCodeDcb::m_isOepn()) dcb->m_openDcb(mjd, sod);
        dcb->m_corrDcb(&in);
    } else if (std::strcmp(word, "hist") == 0) {
        CorrC1P1::s_getInstance()->m_corrC1P1(mjd, sod, in);
    } else if (std::strcmp(word, "snx") == 0) {
        CorrDCB_cor::s_instance()->m_updateCodeBias();
        store->m_corrCodeBias(mjd, sod, in);
    } else if (std::strcmp(word, "trimodel") == 0) {
        CorrDCB_cor* c = CorrDCB_cor::s_instance();
        c->m_updateCodeBias();
        c->m_corrC1P1(mjd, sod, in);
        c->m_corrUncombinedModel(mjd, sod, in);
    }
}
void default_check_obs(int isat, double* row, double* dop, double* snr) { Rnxobs::s_checkObs(isat, row, dop, snr); }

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

// Post-processing reads the station's RINEX files, real time its stream,
// through the synchroniser when "obs-sync" is true.
Rnxobs* pending_station_input(InputKind kind, const std::string& staname) {
    if (kind == InputKind::File) return new RnxobsFile(staname);
    if (kind == InputKind::StreamSync) return new ObsStreamSyncAdapter(staname);
    return new ObsStreamUnSyncAdapter(staname);
}

}  // namespace felmar
