/*
 * Creates, runs and tears down the engine's shared controller object. The constructor binds its
 * correction store to static hooks in HMWfilter and SsrSetDecoder, so the stream decoders fill the
 * same store the filter code is pointed at. Arguments go in through m_setArgs before
 * startup_GnssProcess, which reads the settings from them and picks the work by mode. Modes 7, 4,
 * 6 and 13 each run one stage and return, while other modes pass through input setup, processing
 * and the result check.
 */
#include "Config/Controller.h"

#include <csignal>
#include <cstring>

#include "Codecs/SsrDecoders.h"
#include "Config/ModeStages.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Log.h"
#include "Config/Utils/ThreadPool.h"
#include "GnssAlgo/HMWfilter.h"
#include "GnssAlgo/SrifFilter.h"
#include "Models/AttReader.h"
#include "Models/UpdReader.h"
#include "Network/RegionConf.h"
#include "Observations/Rnxobs.h"
#include "Orbits/OrbitClkReader.h"

namespace felmar {

Controller* Controller::sInstance = nullptr;
bool Controller::sDestroyed = false;

Controller::Controller() : start_time(clock_now().sec), deploy(settings_rw()), upd_adapter(new UpdAdapter()) {
    HMWfilter::s_updAdapter = upd_adapter;
    Log::s_resetNonfinite();  // the end gate judges this run's result lines
    // the SSR stream decoders fill the engine's own stores
    SsrSetDecoder::s_bindStores(upd_adapter, &ifpb_adapter);
}

Controller::~Controller() {
    for (SrifFilter* f : filters) delete f;
    for (auto& [name, in] : inputs) delete in;
    delete pool;
    for (OrbitClkReader* r : orbclk_readers) delete r;
    for (auto& [word, a] : orbclk_adapters) delete a;
    delete ifpb_reader;
    delete att_reader;
    for (UpdReader* r : m_ownedUpd) delete r;
    // The static hooks are cleared before the store is deleted, or they would dangle; one since
    // bound to another store is left alone.
    if (HMWfilter::s_updAdapter == upd_adapter) HMWfilter::s_updAdapter = nullptr;
    if (SsrSetDecoder::s_updStore() == upd_adapter) SsrSetDecoder::s_bindStores(nullptr, nullptr);
    delete upd_adapter;
}

Controller* Controller::s_getInstance() {
    if (!sInstance) {
        sInstance = new Controller();
        sDestroyed = false;
    }
    return sInstance;
}

Controller* Controller::s_getLiveInstance() {
    // After destruction this gives null, until a direct s_getInstance call builds a new controller
    // and resets the flag.
    if (sDestroyed) return nullptr;
    return s_getInstance();
}

void Controller::s_destroyInstance() {
    Controller* c = sInstance;
    if (c) {
        // Flag and pointer change before the delete, so a destructor asking for the live instance
        // gets null, not the half-destroyed object.
        sDestroyed = true;
        sInstance = nullptr;
        delete c;
    }
    drop_settings();  // the settings end with the run that read them
}

void Controller::m_setArgs(int n, char* args[]) {
    if (n > MAXARGS) Deploy::m_printUsage();
    argc = n;
    for (int i = 0; i < n; i++) argv[i] = args[i];
}

void Controller::startup_GnssProcess() {
    // Writing to a connection the peer has closed then returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    deploy.m_readJsonFile(argc, argv);
    deploy.m_checkRunInputs();
    // an address that does not read ends every mode at its start, not only
    // the modes that open it (-mode ppp took "-url nohost" in silence)
    if (!deploy.nrtk_url.empty()) region_address_or_exit(deploy.nrtk_url, "url", "startup_GnssProcess", __LINE__);
    const int mode = deploy.mode;
    if (mode == 7) {
        stage_hmw_process();
        return;
    }
    if (mode == 4) {
        stage_vrs_service();
        return;
    }
    if (mode == 6) {
        stage_extwl_process();
        return;
    }
    if (mode == 13) {
        stage_upd2osb(std::strstr(deploy.obscomb, "RAW") != nullptr);
        return;
    }
    // A mode in neither list, such as 5, skips both start steps and goes straight to m_init_input.
    if (mode == 0 || mode == 1 || mode == 8 || mode == 9 || mode == 11)
        m_startUnDifferencePro();
    else if (mode == 2 || mode == 3)
        m_startDifferencePro();
    m_init_input();
    m_process();
    m_checkRunResult();
}

}  // namespace felmar
