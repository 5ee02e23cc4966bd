/*
 * Applies the newest region document to a running engine. s_alterConf takes the text under the
 * channel's lock, s_parseJson reads it into a t_vrsConnInfo, and s_updateInput and s_updateRnxs
 * compare that with m_cur, so only differences start threads or touch stations and inputs. m_cur
 * must therefore hold the previous document until both have run. Base stations change under
 * station_lock, observation inputs under epoch_mutex.
 */
#include "Network/VrsManager.h"

#include <json/json.h>

#include <set>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Network/VrsEngine.h"
#include "Observations/ObsStreamInputs.h"
#include "Observations/RnxobsFile.h"
#include "Orbits/BrdOrbitClkAdapter.h"

namespace felmar {

namespace {

// A changed ephemeris or observation stream ends the process: the streams
// are fixed for its life.

// The base-station position of a configured station: its coordinates plus
// the antenna offsets rotated to earth-fixed axes.
void place(VrsBaseStation& base, const t_vstaInfo& s) {
    const double ref[3] = {s.x, s.y, s.z};
    double blh[3];
    xyzblh(ref, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, blh);
    double rot[3][3];
    rot_enu2xyz(blh[0], blh[1], rot);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) base.rotation[3 * r + c] = rot[r][c];
    // The order east, north, up matches the columns of the rotation. At latitude 0 and longitude 0
    // up is the X axis, so there u = 1.5 m adds 1.5 m to x.
    const double enu[3] = {s.e, s.n, s.u};
    double off[3];
    matmpy(base.rotation, enu, off, 3, 3, 1);
    for (int k = 0; k < 3; k++) base.xyz[k] = ref[k] + off[k];
    // Taken again from the shifted position, so that xyz and blh describe the same point; the
    // rotation stays that of the unshifted coordinates.
    xyzblh(base.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, base.blh);
}

}  // namespace

void VrsManager::s_openUrl(const std::string& url) {
    region_address_or_exit(url, "url", "s_openUrl", __LINE__);
    if (!m_channel.m_open(url))
        Logtrace::s_fatal("s_openUrl", __LINE__, "url = %s,the configuration channel is open already!\n",
                          region_masked(url).c_str());
}

// The result is usable only when valid is true. An early return can carry filled fields, such as
// the stations when a command is missing, so callers must test the flag first.
t_vrsConnInfo VrsManager::s_parseJson(const std::string& text) {
    t_vrsConnInfo info;
    Json::Value root;
    if (!region_json(text, root)) {
        Logtrace::m_logPrint("[%s,%d]:the region configuration is not JSON\n", "s_parseJson", __LINE__);
        return info;
    }
    if (!region_stations(root, info.stations)) {
        Logtrace::m_logPrint("[%s,%d]:\"stalist\" of the region configuration is unusable\n", "s_parseJson",
                             __LINE__);
        return info;
    }
    const Json::Value& vrs = root["vrs"];
    std::string mindist;
    // "o_debugcmd" may be absent, but when present it must be a text like the others; one bad
    // entry refuses the whole document.
    if (!region_string(vrs, "i_ephcmd", info.ephcmd) || !region_string(vrs, "i_obscmd", info.obscmd) ||
        !region_string(vrs, "i_atmcmd", info.atmcmd) ||
        (vrs.isMember("o_debugcmd") && !region_string(vrs, "o_debugcmd", info.debugcmd)) ||
        !region_string(vrs, "i_vrscmd", info.reqcmd) || !region_string(vrs, "o_vrscmd", info.rescmd) ||
        !region_string(vrs, "c_mindist", mindist)) {
        Logtrace::m_logPrint("[%s,%d]:the \"vrs\" commands of the region configuration are missing or not texts\n",
                             "s_parseJson", __LINE__);
        return info;
    }
    region_number(mindist, info.mindist);
    info.valid = true;
    return info;
}

// The channel's lock is held until the function returns, through parsing and applying. A refused
// document leaves m_cur and the engine as they were and only raises m_refused.
void VrsManager::s_alterConf(VrsEngine* engine) {
    auto lk = m_channel.lock();
    std::string text;
    if (!m_channel.m_takeLocked(text)) return;
    t_vrsConnInfo next = s_parseJson(text);
    if (!next.valid) {
        m_refused++;
        return;
    }
    s_updateInput(engine, next, m_cur);
    s_updateRnxs(engine, next, m_cur);
    m_cur = next;
    engine->min_distance = next.mindist;
}

// Works on the step from an empty to a filled command. An ephcmd going from empty to X sets up the
// receiver, X to X does nothing, and X to Y goes to region_command_changed. X, empty, X passes the
// first-time test again, since m_cur took the empty one; the joinable tests then matter, because
// assigning over a running std::thread terminates the process.
void VrsManager::s_updateInput(VrsEngine* engine, t_vrsConnInfo& n, t_vrsConnInfo& c) {
    if (!n.ephcmd.empty() && c.ephcmd.empty()) {
        settings_rw().ephcmds = {n.ephcmd};
        {
            // made here, under the snapshot's lock: the epoch tasks read it
            std::unique_lock<std::shared_mutex> lk(engine->eph_lock);
            if (!engine->brd_adapter) engine->brd_adapter = new BrdOrbitClkAdapter();
        }
        if (!engine->brd_thread.joinable()) engine->brd_thread = std::thread(&VrsEngine::m_pthRecvBrd, engine);
        Logtrace::m_logPrint("[%s,%d]:ephcmd = %s, make up orbit and clock receiver\n", "s_updateInput", 183,
                             region_masked(n.ephcmd).c_str());
    }
    if (!n.ephcmd.empty() && !c.ephcmd.empty() && n.ephcmd != c.ephcmd) region_command_changed("eph", c.ephcmd, n.ephcmd, 188);
    if (!n.obscmd.empty() && !c.obscmd.empty() && n.obscmd != c.obscmd) region_command_changed("obs", c.obscmd, n.obscmd, 197);
    // each thread starts once, on the channel it first got
    if (!n.atmcmd.empty() && c.atmcmd.empty() && !engine->atom_thread.joinable())
        engine->atom_thread = std::thread(&VrsEngine::m_pthRecvAtom, engine);
    // a channel that is no address would be retried for ever
    if (!n.rescmd.empty() && c.rescmd.empty()) region_address_or_exit(n.rescmd, "o_vrscmd", "s_updateInput", __LINE__);
    // Both addresses are checked before either of the two threads below is started.
    if (!n.reqcmd.empty() && c.reqcmd.empty()) region_address_or_exit(n.reqcmd, "i_vrscmd", "s_updateInput", __LINE__);
    // The reply thread starts ahead of the request thread, so the publisher is set up first.
    // std::thread copies the channel text, so the thread does not depend on the lifetime of n.
    if (!n.rescmd.empty() && c.rescmd.empty() && !engine->reply_thread.joinable())
        engine->reply_thread = std::thread(&VrsEngine::m_pthSendRes, engine, n.rescmd);
    if (!n.reqcmd.empty() && c.reqcmd.empty() && !engine->request_thread.joinable())
        engine->request_thread = std::thread(&VrsEngine::m_pthHandleReq, engine, n.reqcmd);
}

// Sorts the stations into added, dropped and moved, then updates the base stations and after them
// the inputs, which copy their position from the base stations.
void VrsManager::s_updateRnxs(VrsEngine* engine, t_vrsConnInfo& n, t_vrsConnInfo& c) {
    std::vector<std::string> added, dropped, moved;
    for (const auto& [name, s] : n.stations) {
        auto old = c.stations.find(name);
        if (old == c.stations.end())
            added.push_back(name);
        else if (!s.samePlace(old->second))
            moved.push_back(name);
    }
    for (const auto& [name, s] : c.stations)
        if (!n.stations.count(name)) dropped.push_back(name);

    std::vector<std::string> moved_bases;
    {
        // The lock ends with this block because m_releaseRequests takes station_lock itself, and a
        // shared_mutex must not be locked twice by one thread.
        std::unique_lock<std::shared_mutex> lk(engine->station_lock);
        for (const std::string& name : moved) {
            auto it = engine->stations.find(name);
            if (it == engine->stations.end()) continue;
            place(it->second, n.stations.at(name));
            moved_bases.push_back(name);
        }
    }
    // The requests go back to waiting, so that their serving station and distance are worked out
    // again from the new position.
    for (const std::string& name : moved) engine->m_releaseRequests(name);

    for (const std::string& name : added) {
        // The engine may already hold a station of this name. Its requests are released before the
        // erase, which would otherwise destroy them with the station.
        if (engine->m_getStationByName(name)) {
            engine->m_releaseRequests(name);
            std::unique_lock<std::shared_mutex> lk(engine->station_lock);
            engine->stations.erase(name);
        }
        VrsBaseStation base;
        base.name = name;
        place(base, n.stations.at(name));
        std::unique_lock<std::shared_mutex> lk(engine->station_lock);
        engine->stations[name] = base;
    }
    for (const std::string& name : dropped) {
        // Must come before the erase: once the station is gone, m_releaseRequests finds nothing
        // and returns, and its requests would not go back to waiting.
        engine->m_releaseRequests(name);
        std::unique_lock<std::shared_mutex> lk(engine->station_lock);
        engine->stations.erase(name);
    }
    if (!added.empty() || !dropped.empty()) {
        std::vector<std::pair<std::string, std::array<double, 3>>> sites;
        for (const auto& [name, s] : n.stations) sites.push_back({name, {s.x, s.y, s.z}});
        engine->m_map_stat_update(sites);
        // Stations next to an added one give up their requests, as the new station may now be the
        // nearest. The set releases a station once even when it neighbours two added ones.
        std::set<std::string> near;
        for (const std::string& name : added) {
            auto nb = engine->neighbours.find(name);
            if (nb != engine->neighbours.end()) near.insert(nb->second.begin(), nb->second.end());
        }
        for (const std::string& name : near) engine->m_releaseRequests(name);
    }
    if (added.empty() && dropped.empty() && moved.empty()) return;

    Deploy& d = settings_rw();
    // Held to the end of the function, because inputs are deleted and replaced below; a pointer
    // taken from engine->inputs under this mutex must not be kept past it.
    std::lock_guard<std::mutex> lk(engine->epoch_mutex);
    for (const std::string& name : dropped) {
        auto it = engine->inputs.find(name);
        if (it == engine->inputs.end()) continue;
        delete it->second;
        engine->inputs.erase(it);
        d.obscmds.erase(name);
    }
    for (const std::string& name : added) {
        const t_vstaInfo& s = n.stations.at(name);
        Rnxobs* in = d.sw_post ? static_cast<Rnxobs*>(new RnxobsFile(name)) : new ObsStreamUnSyncAdapter(name);
        const VrsBaseStation* base = engine->m_getStationByName(name);
        // The position comes from the base station, antenna offsets included, not straight from
        // the document, so input and base station agree.
        for (int k = 0; k < 3; k++) in->m_staXyz[k] = base ? base->xyz[k] : 0.0;
        in->m_antType = s.anttype;
        in->m_rcvType = s.receiver;
        d.obscmds[name] = n.obscmd;
        // the replaced input is closed, not left registered on its stream
        auto old = engine->inputs.find(name);
        if (old != engine->inputs.end()) {
            old->second->v_closeRnx();
            delete old->second;
        }
        engine->inputs[name] = in;
    }
    // A moved station keeps its input object and stream; only position, antenna and receiver are
    // renewed.
    for (const std::string& name : moved_bases) {
        auto it = engine->inputs.find(name);
        const VrsBaseStation* base = engine->m_getStationByName(name);
        if (it == engine->inputs.end() || !base) continue;
        const t_vstaInfo& s = n.stations.at(name);
        for (int k = 0; k < 3; k++) it->second->m_staXyz[k] = base->xyz[k];
        it->second->m_antType = s.anttype;
        it->second->m_rcvType = s.receiver;
    }
}

}  // namespace felmar
