/*
 * Copies decoded station packs into the records of the real-time inputs, one epoch at a time. The
 * first input to read fetches an epoch, and finish_epoch raises m_epochFilled on the whole list;
 * v_readEpoch then drops the reader's own flag, so the other inputs consume the same epoch without
 * fetching again. The two adapters keep separate static lists, which an input joins on
 * construction. v_openRnx has to come before reading, because it registers the station with the
 * stream source.
 */
#include "Observations/ObsStreamInputs.h"

#include <algorithm>
#include <cstring>

#include "Config/Settings.h"
#include "Config/Utils/GnssTime.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

namespace {

void remove_from(std::vector<Rnxobs*>& list, Rnxobs* in) {
    auto it = std::find(list.begin(), list.end(), in);
    if (it != list.end()) list.erase(it);
}

// The pack's values in the record's layout; the epoch time is the caller's.
void copy_pack(Rnxobs* in, const ObsPack& p) {
    // memcpy would overrun or truncate if a pack array and its record array differed in size, so
    // the sizes are compared at compile time.
    static_assert(sizeof(p.obs) == sizeof(in->m_obs) && sizeof(p.dop) == sizeof(in->m_dop) &&
                      sizeof(p.snr) == sizeof(in->m_snr) && sizeof(p.obstype) == sizeof(in->m_obsLabel) &&
                      sizeof(p.lli) == sizeof(in->m_lli),
                  "packs hold the record's layout");
    std::memcpy(in->m_obs, p.obs, sizeof(p.obs));
    std::memcpy(in->m_dop, p.dop, sizeof(p.dop));
    std::memcpy(in->m_snr, p.snr, sizeof(p.snr));
    std::memcpy(in->m_obsLabel, p.obstype, sizeof(p.obstype));
    std::memcpy(in->m_lli, p.lli, sizeof(p.lli));
}

// Every input gets the epoch time, the observation check and its flag set.
void finish_epoch(const std::vector<Rnxobs*>& list, int mjd, double sod) {
    const int n = std::min(settings().nprn, MAXSAT);
    for (Rnxobs* in : list) {
        in->m_mjd = mjd;
        in->m_sod = sod;
        for (int i = 0; i < n; i++) Rnxobs::s_checkObs(i, in->m_obs[i], in->m_dop[i], in->m_snr[i]);
        in->m_epochFilled = 1;
    }
}

}  // namespace

// ---- synchronised ----

ObsStreamSynchron ObsStreamSyncAdapter::s_chron;
std::vector<Rnxobs*> ObsStreamSyncAdapter::s_obsList;

ObsStreamSyncAdapter::ObsStreamSyncAdapter(const std::string& staname) : Rnxobs(staname) {
    s_obsList.push_back(this);
}

ObsStreamSyncAdapter::~ObsStreamSyncAdapter() {
    // The del command is only queued. If the thread stops before running it, it stays in the queue
    // for the first pass after a restart.
    s_chron.m_updateMemory(m_staname, "", ObsStreamSynchron::del);
    remove_from(s_obsList, this);
    if (s_obsList.empty() && s_chron.m_isRunning()) s_chron.m_shutdown();
}

void ObsStreamSyncAdapter::v_openRnx(const std::string& command) {
    m_open = true;
    m_openArg = command;
    s_chron.m_beginProcess();
    s_chron.m_updateMemory(m_staname, command, ObsStreamSynchron::add);
}

void ObsStreamSyncAdapter::v_readEpoch(int& mjd, double& sod) {
    // With the flag set, m_readObs returns before touching mjd and sod, so the caller keeps the
    // values it passed in.
    m_readObs(this, mjd, sod, m_epochFilled);
    m_epochFilled = 0;
}

void ObsStreamSyncAdapter::m_readObs(Rnxobs*, int& mjd, double& sod, int flag) {
    if (flag != 0) return;
    ObsStreamEpoch e = s_chron.m_acquireCurrObs();
    int week = 0;
    double sow = time2gpst(e.time, &week);
    wksow2mjd(week, sow, &mjd, &sod);
    for (Rnxobs* in : s_obsList) {
        // A zero observation counts as missing, so a station without a pack does not show the
        // previous epoch's observations again.
        std::memset(in->m_obs, 0, sizeof(in->m_obs));
        auto p = e.packs.find(in->m_staname);
        if (p != e.packs.end()) copy_pack(in, p->second);
    }
    finish_epoch(s_obsList, mjd, sod);
}

// Leaves the shared thread running for the other inputs; the destructor stops it once the list is
// empty.
void ObsStreamSyncAdapter::m_shutdown() {
    m_open = false;
    s_chron.m_updateMemory(m_staname, "", ObsStreamSynchron::del);
    remove_from(s_obsList, this);
}

// ---- unsynchronised ----

ObsStreamTable ObsStreamUnSyncAdapter::s_engines;
std::vector<std::string> ObsStreamUnSyncAdapter::s_stalists;
std::vector<Rnxobs*> ObsStreamUnSyncAdapter::s_obsList;

ObsStreamUnSyncAdapter::ObsStreamUnSyncAdapter(const std::string& staname) : Rnxobs(staname) {
    s_obsList.push_back(this);
}

ObsStreamUnSyncAdapter::ObsStreamUnSyncAdapter() : ObsStreamUnSyncAdapter(std::string()) {}

ObsStreamUnSyncAdapter::~ObsStreamUnSyncAdapter() { m_shutdown(); }

void ObsStreamUnSyncAdapter::v_openRnx(const std::string& command) {
    m_open = true;
    m_openArg = command;
    m_updateMemory(m_staname, command, add);
}

void ObsStreamUnSyncAdapter::m_updateMemory(const std::string& name, const std::string& command, opera op) {
    obs_stream_register(s_engines, s_stalists, name, command, op == add);
}

void ObsStreamUnSyncAdapter::v_readEpoch(int& mjd, double& sod) {
    m_readObs(this, mjd, sod, m_epochFilled);
    m_epochFilled = 0;
}

void ObsStreamUnSyncAdapter::m_readObs(Rnxobs*, int& mjd, double& sod, int flag) {
    if (flag != 0) return;
    while (m_open) {
        // The search starts behind the stream that delivered last. With streams A, B, C and B
        // last, C is tried first; if it has nothing, m_lastStream is cleared and the next pass
        // starts at A.
        auto it = s_engines.find(m_lastStream);
        it = it == s_engines.end() ? s_engines.begin() : std::next(it);
        for (; it != s_engines.end(); ++it) {
            SsDirectOut* s = it->second.stream.get();
            if (!s || s->m_process() != SD_OBS || !s->m_getDecoder()) continue;
            const std::map<std::string, ObsPack>& packs = *s->m_getDecoder()->m_getObsPack();
            bool got = false;
            for (Rnxobs* in : s_obsList) {
                std::memset(in->m_obs, 0, sizeof(in->m_obs));
                std::memset(in->m_lli, 0, sizeof(in->m_lli));
                auto p = packs.find(in->m_staname);
                if (p == packs.end()) continue;
                in->m_mjd = p->second.mjd;
                in->m_sod = p->second.sod;
                copy_pack(in, p->second);
                mjd = p->second.mjd;
                sod = p->second.sod;
                got = true;
            }
            // A decoder can complete an epoch that holds none of the listed stations; the search
            // then moves on to the next stream.
            if (!got) continue;
            m_lastStream = it->first;
            finish_epoch(s_obsList, mjd, sod);
            return;
        }
        m_lastStream.clear();
        // A pass without an epoch waits a little instead of spinning a core.
        sleepms(1);
    }
}

// Can run twice, by an explicit call and from the destructor: obs_stream_register ignores a name
// that is not registered, and remove_from an input that is not listed.
void ObsStreamUnSyncAdapter::m_shutdown() {
    m_open = false;
    m_updateMemory(m_staname, "", del);
    remove_from(s_obsList, this);
}

}  // namespace felmar
