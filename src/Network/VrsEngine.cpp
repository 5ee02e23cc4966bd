/*
 * Drives the engine epoch by epoch. m_service sets up stations and inputs, then m_readGnssEpoch
 * turns each usable input into a VrsObsPack and m_routine_thread generates the virtual epochs for
 * stations that have requests. In post-processing this runs inside the loop; in real time each
 * epoch becomes a task for the pool. Packs change owner along this path, and whoever ends it
 * deletes them. The loop reads the inputs under epoch_mutex, while station_lock and request_mutex
 * cover the station map and the requests.
 */
#include "Network/VrsEngine.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <thread>

#include "Config/ObsSelect.h"
#include "Config/Settings.h"
#include "Config/Utils/Clock.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/ThreadPool.h"
#include "Network/VrsObsPack.h"
#include "Observations/BdsCorr.h"
#include "Observations/RnxobsFile.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "Orbits/OrbitClkReader.h"

namespace felmar {

// Set by the first engine constructed and cleared when that engine is destroyed; a further engine
// does not replace it.
VrsEngine* VrsEngine::mInstance = nullptr;

namespace {

// Whole multiples of a step; epochs advanced by a non-integer step carry
// rounding, so a microsecond is allowed.
bool on_step(double sod, double step) {
    // The negated test also refuses a NaN step.
    if (!(step > 0.0)) return false;
    const double r = std::fmod(sod, step);
    // Rounding can fall on either side of a multiple. With a step of 30, 60.0000002 leaves about
    // 2e-7, and 59.9999999 leaves a remainder 1e-7 short of the step; both count as on the step.
    return r < 1e-6 || step - r < 1e-6;
}

std::string epoch_text(int mjd, double sod) {
    char b[64];
    // Day and seconds joined by a colon, for example "60000:30", the form m_initObs passes when it
    // opens files in post-processing.
    std::snprintf(b, sizeof(b), "%d:%g", mjd, sod);
    return b;
}

}  // namespace

VrsObsPack::VrsObsPack() {
    // Starts at -1, not 0, because 0 can be a real issue number.
    for (int& v : iode) v = -1;
    std::memset(obs, 0, sizeof(obs));
    std::memset(code, 0, sizeof(code));
    std::memset(snr, 0, sizeof(snr));
    std::memset(slip, 0, sizeof(slip));
    std::memset(half, 0, sizeof(half));
    std::memset(lock, 0, sizeof(lock));
    std::memset(elev, 0, sizeof(elev));
    std::memset(azim, 0, sizeof(azim));
    std::memset(range, 0, sizeof(range));
    std::memset(sys_flags, 0, sizeof(sys_flags));
    std::memset(tropo, 0, sizeof(tropo));
}

VrsEngine::VrsEngine() {
    pool = new ThreadPool(settings().threads);
    if (!mInstance) mInstance = this;
}

VrsEngine::~VrsEngine() {
    // Has to come first, since the threads may still use the objects deleted below.
    m_stopThreads();
    if (mInstance == this) mInstance = nullptr;
    for (VrsReplyPack* r : reply_queue) delete r;
    for (auto& [name, in] : inputs) delete in;
    delete brd_reader;
    delete brd_adapter;
    delete pool;
}

VrsEngine* VrsEngine::s_getInstance() {
    // The check and the creation are not locked, so the first call belongs before other threads
    // are started.
    if (!mInstance) new VrsEngine();  // registers itself
    return mInstance;
}

void VrsEngine::m_service() {
    // Writing to a connection the other side has closed then returns an error and no longer ends
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Must precede m_initRnxobs, which builds its stations and inputs from the settings.
    m_parseInput();
    m_initRnxobs();
    Deploy& d = settings_rw();
    if (d.sw_post) {
        m_pthRecvBrd();
        m_inputPostReq();
        atom_source.m_set_baseline(baselines);
    } else {
        Logtrace::m_logPrint("[%s,%d]:url = %s, run-time configuration channel\n", "m_service", __LINE__,
                             region_masked(d.nrtk_url).c_str());
        // a new document is applied at once, not at the next 30 s cycle
        manager.m_getChannel().m_onChange([this] {
            {
                // Changed under the mutex and announced afterwards, so a thread that checks the
                // number under the same lock before waiting cannot miss the change.
                std::lock_guard<std::mutex> lk(request_mutex);
                request_seq++;
            }
            request_cv.notify_all();
        });
        // Opened after the handler is registered, so that a document arriving right away already
        // triggers it.
        manager.s_openUrl(d.nrtk_url);
        config_thread = std::thread(&VrsEngine::m_pthConfiguresUpdate, this);
    }
    d.cur_mjd = d.start_mjd;
    d.cur_sod = d.start_sod;
    // No day matches -1, so the first epoch counts as a new day and the inputs are opened for it.
    int prev_day = -1;
    for (;;) {
        std::list<VrsObsPack*> packs;
        bool no_input;
        {
            // the configuration thread changes the inputs under this lock
            std::lock_guard<std::mutex> lk(epoch_mutex);
            no_input = inputs.empty();
            // The reader gets copies by reference. In real time it may replace them with the epoch
            // the streams delivered; in post-processing the loop's own count stays in force.
            int mjd = d.cur_mjd;
            double sod = d.cur_sod;
            packs = m_readGnssEpoch(mjd, sod, d.cur_mjd != prev_day);
            // in real time the epoch is the one the streams delivered
            if (!d.sw_post) {
                d.cur_mjd = mjd;
                d.cur_sod = sod;
            }
        }
        if (d.sw_post) {
            Logtrace::m_logPrint("[%s,%d]:reading observation [%d %7.1lf]\n", "m_service", __LINE__, d.cur_mjd,
                                 d.cur_sod);
            atom_source.m_readAtom_raw(this, d.cur_mjd, d.cur_sod);
        }
        if (on_step(d.cur_sod, d.step)) {
            if (d.sw_post) {
                m_routine_thread(packs);
            } else {
                // Day and seconds are captured by value, because the loop moves cur_mjd and
                // cur_sod on before the task may have run.
                pool->append([this, packs, mjd = d.cur_mjd, sod = d.cur_sod] { m_routine_thread(packs, mjd, sod); });
            }
        } else {
            // Epochs off the step are not generated, and no one else holds these packs.
            for (VrsObsPack* p : packs) delete p;
        }
        // Without inputs nothing in the read would hold the loop back, so it pauses to avoid
        // spinning.
        if (no_input) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        prev_day = d.cur_mjd;
        int mjd1;
        double sod1;
        timinc(d.cur_mjd, d.cur_sod, d.step, mjd1, sod1);
        d.cur_mjd = mjd1;
        d.cur_sod = sod1;
        // Tested after the advance, so the end epoch itself is not processed: from 0 to 3600 s
        // with a step of 30, the last one is 3570. In real time the loop does not end here.
        if (d.sw_post && timdif(d.cur_mjd, d.cur_sod, d.end_mjd, d.end_sod) >= 0.0) break;
    }
    int attached = 0;
    for (const VrsRequest& r : post_requests) attached += req_station.count(r.id) ? 1 : 0;
    Logtrace::m_logPrint("[%s,%d]:virtual stations: %d requested, %d attached, %d refused; %ld virtual epochs generated\n",
                         "m_service", __LINE__, requested_requests, attached, refused_requests,
                         generated_epochs.load());
    // a run that could generate nothing is not a success
    if (attached == 0) {
        Logtrace::m_logPrint("[%s,%d]:no virtual station request is attached to a station, nothing generated\n",
                             "m_service", __LINE__);
        fatal_exit(1);
    }
}

void VrsEngine::m_initRnxobs() {
    Deploy& d = settings_rw();
    for (const Station& st : d.stations) {
        VrsBaseStation base;
        base.name = st.name;
        for (int r = 0; r < 3; r++) {
            base.xyz[r] = st.xyz[r];
            // The eccentricity is given in local east, north and up. The matrix turns it into
            // earth-fixed axes, so base.xyz is the offset point, while the input's m_staXyz below
            // keeps the position without it.
            for (int c = 0; c < 3; c++) base.xyz[r] += st.enu2xyz[r][c] * st.ecc_enu[c];
        }
        xyzblh(base.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, base.blh);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) base.rotation[3 * r + c] = st.enu2xyz[r][c];
        // real-time inputs come with the real-time service; until then a
        // station's record stays closed there
        Rnxobs* in = d.sw_post ? new RnxobsFile(st.name) : new Rnxobs(st.name);
        in->m_rcvType = st.rcvtype;
        in->m_antType = st.anttype;
        in->m_eccGiven = !st.ecc_at.empty();
        for (int k = 0; k < 3; k++) in->m_ecc[k] = st.ecc_enu[k];
        in->m_eccAt = st.ecc_at;
        (void)d.obscmds[st.name];
        for (int k = 0; k < 3; k++) in->m_staXyz[k] = st.xyz[k];
        auto old = inputs.find(st.name);
        // A station name listed twice replaces the earlier input, which would otherwise be lost
        // without being freed.
        if (old != inputs.end()) delete old->second;
        inputs[st.name] = in;
        std::unique_lock<std::shared_mutex> lk(station_lock);
        stations[st.name] = base;
    }
    m_map_stat_update();
}

// Finds two stations in one pass: the nearest of all and the nearest with live_state 0. At equal
// distance the first one met stays. No lock is taken here, so the caller must keep the map from
// changing.
VrsEngine::Nearest VrsEngine::m_nearestStations(const double* xyz, const std::string& skip) const {
    Nearest n;
    for (const auto& [name, st] : stations) {
        if (name == skip) continue;
        const double d = distance(3, st.xyz, xyz);
        if (d < n.any_d) {
            n.any_d = d;
            n.any = name;
        }
        if (st.live_state == 0 && d < n.serving_d) {
            n.serving_d = d;
            n.serving = name;
        }
    }
    return n;
}

void VrsEngine::m_initObs(Rnxobs* input, bool reopen) {
    const Deploy& d = settings();
    // With reopen, the open input is closed so that the code below opens it again for the current
    // epoch. m_readGnssEpoch asks for this when the day changes.
    if (reopen && input->v_isOpen()) input->v_closeRnx();
    if (!input->v_isOpen()) {
        if (d.sw_post)
            input->v_openRnx(epoch_text(d.cur_mjd, d.cur_sod));
        else
            input->v_openRnx(d.obscmds.count(input->m_staname) ? d.obscmds.at(input->m_staname) : "");
    }
    // The broadcast ephemeris file is read in post-processing only, so real-time inputs are
    // finished here.
    if (!d.sw_post || !brd_reader) return;
    if (reopen && brd_reader->v_isOpen()) brd_reader->v_closeRnxEph();
    if (!brd_reader->v_isOpen()) brd_reader->v_openRnxEph(epoch_text(d.cur_mjd, d.cur_sod));
}

std::list<VrsObsPack*> VrsEngine::m_readGnssEpoch(int& mjd, double& sod, bool newday) {
    Deploy& d = settings_rw();
    const int nsat = std::min(d.nprn, MAXSAT);
    if (d.sw_post && brd_adapter) {
        for (int i = 0; i < nsat && i < static_cast<int>(d.satellites.size()); i++) {
            double* pv = d.satellites[i].posvel;
            // Cleared before the read, so that a satellite for which no orbit is written does not
            // keep the position of the epoch before.
            for (int k = 0; k < 6; k++) pv[k] = 0.0;
            brd_adapter->v_readOrbit(d.cprn[i].c_str(), mjd, sod, pv);
        }
    }
    std::list<VrsObsPack*> out;
    for (auto& [name, in] : inputs) {
        m_initObs(in, newday);
        int m = mjd;
        double s = sod;
        if (d.sw_post) {
            // Gets copies, so a file reader cannot move the epoch that the other inputs and the
            // packs use.
            in->v_readEpoch(m, s);
        } else {
            // the first input to read takes the streams' next epoch; the others
            // were filled with it and leave it
            in->v_readEpoch(mjd, sod);
        }
        bool usable = false;
        // One satellite with usable observations is enough; an input with none gives no pack for
        // this epoch.
        for (int i = 0; i < nsat && !usable; i++) usable = validSatObs("PHASE CODE", "IF", in->m_obs[i], 0);
        if (usable) {
            if (d.sw_post) in->m_onDataQC();
            // Must run before the copies below, so that the pack carries the corrected
            // observations.
            cor_rcv_sysbias(in);
            VrsObsPack* p = new VrsObsPack();
            p->name = in->m_staname;
            p->mjd = mjd;
            p->sod = sod;
            std::memcpy(p->obs, in->m_obs, sizeof(p->obs));
            std::memcpy(p->code, in->m_obsLabel, sizeof(p->code));
            std::memcpy(p->snr, in->m_snr, sizeof(p->snr));
            for (int i = 0; i < MAXSAT; i++)
                for (int k = 0; k < 4; k++) {
                    // Either the input's own slip flag or bit 0 of the loss-of-lock indicator
                    // marks a slip, and bit 1 marks a half cycle. An indicator of 3 sets both
                    // flags, 2 only the half-cycle one.
                    p->slip[i][k] = in->m_slipFlag[i][k] || (in->m_lli[i][k] & 1) ? 1 : 0;
                    p->half[i][k] = (in->m_lli[i][k] >> 1) & 1;
                }
            out.push_back(p);
        }
        if (d.sw_obssav) in->v_outFileObs(mjd, sod);
    }
    return out;
}

// Takes the epoch from the settings, which is right only while the loop waits for the call, as in
// post-processing. Tasks of the pool must pass their own epoch.
void VrsEngine::m_routine_thread(std::list<VrsObsPack*> packs) {
    m_routine_thread(std::move(packs), settings().cur_mjd, settings().cur_sod);
}

void VrsEngine::m_routine_thread(std::list<VrsObsPack*> packs, int mjd, double sod) {
    const Deploy& d = settings();
    const int64_t now = mjd2time(mjd, sod);
    // The ephemerides are refreshed when their stamp is more than 30 s behind this epoch, or when
    // there are none.
    if (now - eph_stamp > 30 || eph_empty) m_updateEphs(now);
    std::map<std::string, VrsBaseStation> local;
    // A station's first epoch, or its first after a silence, brings it into
    // service: requests waiting for it are attached now, so this epoch
    // already answers them (the configuration cycle may be 30 s away).
    bool arrived = false;
    {
        std::unique_lock<std::shared_mutex> lk(station_lock);
        for (VrsObsPack* p : packs) {
            auto it = stations.find(p->name);
            if (it == stations.end()) continue;
            // Has to be read before last_epoch is overwritten on the next statement, since a
            // negative value is what marks the first epoch.
            arrived = arrived || it->second.last_epoch < 0 || it->second.live_state != 0;
            it->second.last_epoch = now;
            // Works on the station in the shared map and not on a copy, because the arcs must last
            // until the next epoch.
            it->second.m_trackLock(p, d.step);
        }
    }
    if (arrived && !d.sw_post) {
        // station_lock has been released by now, so this step does not take request_mutex while
        // holding it.
        std::lock_guard<std::mutex> lk(request_mutex);
        m_rtconfigureUpdate();
        m_messageUpdate();
    }
    {
        std::shared_lock<std::shared_mutex> lk(station_lock);
        for (VrsObsPack* p : packs) {
            auto it = stations.find(p->name);
            if (it != stations.end()) local[p->name] = it->second;
        }
    }
    // A pack is generated only if its station is known, has requests and the epoch lies on the
    // output interval. With a step of 1 s and an interval of 30 s, the lock arcs are updated every
    // second but replies are made twice a minute.
    auto due = [&](VrsObsPack* p) {
        auto it = local.find(p->name);
        return it != local.end() && !it->second.requests.empty() && on_step(p->sod, d.interval);
    };
    if (!d.sw_post) {
        // the ephemerides that came with this epoch are those it is generated with
        std::vector<std::string> ids;
        const int nsat = std::min(d.nprn, MAXSAT);
        std::vector<char> seen(static_cast<size_t>(nsat), 0);
        for (VrsObsPack* p : packs) {
            if (!due(p)) continue;
            for (int i = 0; i < nsat; i++) {
                const int s = index_sys(false, i);
                if (seen[i] || s < 0) continue;
                const int nf = std::min(d.nfreq_obs[s], 4);
                // One non-zero phase at one due station is enough. seen keeps a satellite that
                // several stations track from being listed twice.
                for (int k = 0; k < nf && !seen[i]; k++) seen[i] = p->obs[i][k] != 0.0;
                if (seen[i]) ids.push_back(d.cprn[i]);
            }
        }
        m_takeEphsFor(ids, now);
    }
    for (VrsObsPack* p : packs) {
        if (!due(p)) continue;
        // This is the copy taken above, so generation runs without holding station_lock. Anything
        // that must outlast the epoch has to be written to the shared map.
        VrsBaseStation& st = local.find(p->name)->second;
        for (int k = 0; k < 3; k++) p->xyz[k] = st.xyz[k];
        st.tick_start = static_cast<int>(clock_tickms());
        // Comes first, because generating the requests' epochs builds on the geometry, troposphere
        // and clocks computed here.
        st.m_gnssModel(p);
        generated_epochs += st.m_inputObs(p);
        st.tick_end = static_cast<int>(clock_tickms());
        st.tick_used = st.tick_end - st.tick_start;
    }
    // The routine owns the packs, including those that were not due.
    for (VrsObsPack* p : packs) delete p;
}

void VrsEngine::m_map_stat_update() {
    std::vector<std::pair<std::string, std::array<double, 3>>> sites;
    for (const Station& s : settings().stations) sites.push_back({s.name, {s.xyz[0], s.xyz[1], s.xyz[2]}});
    m_map_stat_update(sites);
}

// Rebuilds the whole table: for each site the other sites by increasing distance, at most 20 of
// them.
void VrsEngine::m_map_stat_update(const std::vector<std::pair<std::string, std::array<double, 3>>>& sites) {
    neighbours.clear();
    for (const auto& s : sites) {
        std::vector<std::pair<std::string, double>> list;
        for (const auto& o : sites) {
            if (o.first == s.first) continue;
            list.emplace_back(o.first, distance(3, s.second.data(), o.second.data()));
        }
        // Sorts by exchanging: 30, 10, 20 becomes 10, 30, 20 after the first round and 10, 20, 30
        // after the second.
        for (size_t k = 0; k < list.size(); k++)
            for (size_t j = k + 1; j < list.size(); j++)
                if (list[j].second < list[k].second) std::swap(list[k], list[j]);
        std::list<std::string>& names = neighbours[s.first];
        names.clear();
        for (size_t k = 0; k < list.size() && k < 20; k++) names.push_back(list[k].first);
    }
}

// Returns copies, so the caller can work on them after the lock is released. Unknown names are
// left out, and the result may be smaller than the list.
std::map<std::string, VrsBaseStation> VrsEngine::m_getStationUnion(const std::list<std::string>& names) {
    std::shared_lock<std::shared_mutex> lk(station_lock);
    std::map<std::string, VrsBaseStation> out;
    for (const std::string& n : names) {
        auto it = stations.find(n);
        if (it != stations.end()) out[n] = it->second;
    }
    return out;
}

VrsBaseStation* VrsEngine::m_getStationByName(const std::string& name) {
    // The lock covers the lookup only. Whoever uses the returned pointer must itself prevent
    // others from changing or removing the station meanwhile.
    std::shared_lock<std::shared_mutex> lk(station_lock);
    return m_getStationByName_noblock(name);
}

// For callers that already hold station_lock; taking a shared_mutex twice in one thread is not
// allowed. Gives null for an unknown name.
VrsBaseStation* VrsEngine::m_getStationByName_noblock(const std::string& name) {
    auto it = stations.find(name);
    return it == stations.end() ? nullptr : &it->second;
}

int VrsEngine::m_getStationsCount() {
    std::shared_lock<std::shared_mutex> lk(station_lock);
    return static_cast<int>(stations.size());
}

void VrsEngine::m_getUsersCount(int& known, int& pending, int& detach) {
    // All three sizes are read under one lock, so they belong to the same moment.
    std::lock_guard<std::mutex> lk(request_mutex);
    known = static_cast<int>(known_requests.size());
    pending = static_cast<int>(pending_positions.size());
    detach = static_cast<int>(detach_ids.size());
}

}  // namespace felmar
