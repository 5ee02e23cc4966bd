// The real-time side of the VRS engine: request frames from the request
// channel, their assignment to the base stations in service, and the reply
// queue with its publishing thread.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Config/Settings.h"
#include "Config/Utils/Coordinates.h"
#include "Config/Utils/Log.h"
#include "Config/Utils/Logtrace.h"
#include "Network/VrsEngine.h"
#include "Network/VrsGeometry.h"

namespace felmar {

namespace {
// The test is strict and made per axis: exactly 1000 m is no move, and 700 m on all three axes,
// about 1212 m in all, is none either.
constexpr double kMoveLimit = 1000.0;    // metres on one axis
constexpr int64_t kRequestSilence = 100;  // seconds before a request is purged
constexpr int64_t kPurgeEvery = 60;
// Seconds without an epoch after which a station counts as silent and gives up its requests.
constexpr int64_t kStationSilence = 120;
// Seconds a reply may wait in the queue before it is deleted unsent.
constexpr int64_t kReplyAge = 10;
// The longest wait between configuration cycles, so silent stations and new documents are noticed
// even when no request arrives.
constexpr auto kCycleWait = std::chrono::seconds(30);

// Id 7 gives "MSGID_7". The request's name and the names of the logs closed on detaching both come
// from here and must stay alike.
std::string request_name(int id) { return "MSGID_" + std::to_string(id); }

// Removes one occurrence and returns at once, as the erase invalidates the iterator. An id that is
// not in the list changes nothing.
void drop_first(std::list<int>& ids, int id) {
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        if (*it == id) {
            ids.erase(it);
            return;
        }
    }
}
}  // namespace

void VrsEngine::m_pthHandleReq(std::string channel) {
    const RegionAddress a = region_address(channel);
    request_redis.m_setIpPort(a.host, a.port);
    request_redis.m_setPassword(a.password);
    request_redis.m_addSubscribe(a.channel);
    if (settings().vrs_access.empty())
        Logtrace::m_logPrint("[%s,%d]:no login configured, requests are served unchecked\n", "m_pthHandleReq",
                             __LINE__);
    else
        Logtrace::m_logPrint("[%s,%d]:login = ****, requests are served after the type-100 login\n",
                             "m_pthHandleReq", __LINE__);
    uint8_t buf[1024];
    while (!stopping) {
        const int32_t n = request_redis.m_readSync(reinterpret_cast<char*>(buf), sizeof(buf));
        if (n <= 0) {
            // The short sleep keeps a read that returns without data from spinning; stopping is
            // looked at again between reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // the raw frames go to the console only when asked for
        if (settings().sw_debug) std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
        m_feedRequestBytes(buf, n);
    }
}

// Feeds the decoder byte by byte, so a frame may be spread over several reads and one read may
// hold several frames. Type 100 is a login and type 101 a request; other results are passed over.
void VrsEngine::m_feedRequestBytes(const uint8_t* bytes, int n) {
    const bool checked = !settings().vrs_access.empty();
    for (int k = 0; k < n; k++) {
        const int type = request_decoder.IODecode(&connector, bytes[k]);
        if (type == 100) m_inputLogin(&connector);
        if (type != 101) continue;
        // With a login configured, a request before it is counted and answered with 102. It goes
        // no further, so it neither enters known_requests nor sets off a purge.
        if (checked && !login_ok) {
            unlogged_requests++;
            m_answerLogin(102);
            continue;
        }
        const int64_t now = m_now();
        // Purging is tied to arriving requests. With next_purge at 1060, a request at 1061 purges
        // and sets it to 1121.
        const bool purge = now > next_purge;
        if (purge) next_purge = now + kPurgeEvery;
        m_inputRequest(&connector, purge);
    }
}

void VrsEngine::m_inputLogin(VrsMsgConnector* c) {
    const std::string& access = settings().vrs_access;
    // a wrong login after a right one ends the channel's access
    login_ok = !access.empty() && vrs_login_matches(c->access_in, access);
    std::memset(c->access_in, 0, sizeof(c->access_in));  // not kept once read
    if (access.empty()) return;
    if (!login_ok) {
        refused_logins++;
        Logtrace::m_logPrint("[%s,%d]:login = ****, the request channel's login is refused\n", "m_inputLogin",
                             __LINE__);
    }
    m_answerLogin(login_ok ? 103 : 102);
}

// Type 103 tells of an accepted login, 102 of a refused or missing one. Nothing is queued when the
// encoding fails.
void VrsEngine::m_answerLogin(int type) {
    VrsMsgConnector c;
    if (!request_decoder.IOEncode(&c, type)) return;
    auto* r = new VrsReplyPack();
    r->stamp = m_now();
    // Copied with its length, because a binary frame may contain zero bytes.
    r->bytes.assign(reinterpret_cast<const char*>(c.buff), static_cast<size_t>(c.nbyte));
    m_inputReplyQueue(r);
}

// Runs under the request_mutex of m_inputRequest, and only for a new or moved position; a bad
// place repeated within kMoveLimit is not checked again.
bool VrsEngine::m_placeOfRequest(int id, const double* xyz) {
    double height = 0;
    if (vrs_on_earth(xyz, &height)) return true;
    // kept known, so that it is said once and attached when it moves to a place
    refused_requests++;
    Logtrace::m_logPrint("[%s,%d]:request = %d,position = %.3f %.3f %.3f,%s, not attached (%d refused so far)\n",
                         "m_inputRequest", __LINE__, id, xyz[0], xyz[1], xyz[2], vrs_off_earth_text(height).c_str(),
                         refused_requests);
    return false;
}

// Only notes what has to happen: detach_ids and pending_positions are filled here under
// request_mutex, and m_messageUpdate does the attaching on the configuration thread. Closing an
// unknown id changes nothing.
void VrsEngine::m_inputRequest(VrsMsgConnector* c, bool purge) {
    const int id = c->id;
    const int64_t now = m_now();
    {
        std::lock_guard<std::mutex> lk(request_mutex);
        auto it = known_requests.find(id);
        if (c->close) {
            if (it != known_requests.end()) {
                known_requests.erase(it);
                detach_ids.push_back(id);
            }
        } else if (it != known_requests.end()) {
            VrsReqExchange& e = it->second;
            bool moved = false;
            // Compared with the stored position, which is replaced only on a move, so slow drift
            // adds up: with steps of 400 m on one axis the third, at 1200 m, counts as a move.
            for (int k = 0; k < 3; k++) moved = moved || std::fabs(c->xyz[k] - e.xyz[k]) > kMoveLimit;
            if (moved) {
                for (int k = 0; k < 3; k++) e.xyz[k] = c->xyz[k];
                // A moved request is noted both for detaching and as waiting. If the new place is
                // refused, an older waiting position is removed, or the request would be attached
                // where it no longer is.
                detach_ids.push_back(id);
                if (m_placeOfRequest(id, e.xyz))
                    pending_positions[id] = e;
                else
                    pending_positions.erase(id);
            }
            e.last_seen = now;
        } else {
            VrsReqExchange e;
            e.id = id;
            for (int k = 0; k < 3; k++) e.xyz[k] = c->xyz[k];
            if (m_placeOfRequest(id, e.xyz)) pending_positions[id] = e;
            e.last_seen = now;
            known_requests[id] = e;
        }
        // Comes after last_seen was renewed above, so the request that set off the purge cannot be
        // purged by it.
        if (purge) {
            for (auto k = known_requests.begin(); k != known_requests.end();) {
                if (now - k->second.last_seen > kRequestSilence) {
                    pending_positions.erase(k->first);
                    detach_ids.push_back(k->first);
                    k = known_requests.erase(k);
                } else {
                    ++k;
                }
            }
        }
        // counted under the mutex: a wake that comes before the wait is kept
        request_seq++;
    }
    request_cv.notify_all();
}

// request_mutex is held except during the wait, so a cycle works on the waiting and detached
// requests undisturbed, and arriving frames are held up until it ends.
void VrsEngine::m_pthConfiguresUpdate() {
    std::unique_lock<std::mutex> lk(request_mutex);
    while (!stopping) {
        // a request counted before this thread waits is served at once
        if (pending_positions.empty() || detach_ids.empty())
            request_cv.wait_for(lk, kCycleWait, [&] { return stopping.load() || request_seq != served_seq; });
        if (stopping) break;
        served_seq = request_seq;
        m_configureCycle();
    }
}

// The order matters: the first two steps may put requests back to waiting, and m_messageUpdate
// then attaches them in the same cycle to the stations as they now stand.
void VrsEngine::m_configureCycle() {
    m_rtconfigureUpdate();
    manager.s_alterConf(this);
    m_messageUpdate();
    config_cycles++;
}

// Silent stations hand their requests on and returning ones take theirs back. The names are copied
// first because both actions lock station_lock themselves; each station is then looked up again,
// as it may have gone.
void VrsEngine::m_rtconfigureUpdate() {
    const int64_t now = m_now();
    std::vector<std::string> names;
    {
        std::shared_lock<std::shared_mutex> lk(station_lock);
        for (const auto& [name, st] : stations) names.push_back(name);
    }
    for (const std::string& name : names) {
        bool silent = false, back = false;
        {
            std::unique_lock<std::shared_mutex> lk(station_lock);
            auto it = stations.find(name);
            if (it == stations.end()) continue;
            VrsBaseStation& st = it->second;
            // With the last epoch at 1000 a station is still in service at 1120 and silent at
            // 1121. State 1 means silent, 0 in service; a returning station passes through 2 to 0
            // within this block, which sets back once.
            if (now - st.last_epoch > kStationSilence) {
                st.live_state = 1;
                silent = true;
            } else {
                if (st.live_state == 1) st.live_state = 2;
                if (st.live_state < 0) st.live_state = 0;
                if (st.live_state == 2) {
                    back = true;
                    st.live_state = 0;
                }
            }
        }
        // Repeated in later cycles while the station stays silent; with no requests left on it
        // this does nothing.
        if (silent) m_releaseRequests(name);
        if (back) m_reclaimRequests(name);
    }
}

// The caller holds station_lock for writing. req_nearest is read before it is erased, because it
// tells which list holds the id. The station's own requests map is left to the caller.
void VrsEngine::m_forgetAssignment(int id) {
    auto n = req_nearest.find(id);
    if (n != req_nearest.end()) {
        auto list = nearest_reqs.find(n->second);
        if (list != nearest_reqs.end()) drop_first(list->second, id);
    }
    req_station.erase(id);
    req_nearest.erase(id);
}

// Puts the station's requests back to waiting at their own positions. Callers must not hold
// station_lock. The requests' writers are let go here, and a later attachment makes new ones.
void VrsEngine::m_releaseRequests(const std::string& name) {
    std::unique_lock<std::shared_mutex> lk(station_lock);
    auto it = stations.find(name);
    if (it == stations.end()) return;
    for (const auto& [id, req] : it->second.requests) {
        VrsReqExchange e;
        e.id = id;
        for (int k = 0; k < 3; k++) e.xyz[k] = req.xyz[k];
        pending_positions[id] = e;
        m_forgetAssignment(id);
    }
    it->second.requests.clear();
}

// Takes back the requests that have this station as their nearest but are served by another. They
// move directly, without waiting, and so keep their name and writer.
void VrsEngine::m_reclaimRequests(const std::string& name) {
    std::unique_lock<std::shared_mutex> lk(station_lock);
    auto list = nearest_reqs.find(name);
    auto target = stations.find(name);
    if (list == nearest_reqs.end() || target == stations.end()) return;
    const std::list<int> ids = list->second;
    for (int id : ids) {
        auto at = req_station.find(id);
        if (at == req_station.end() || at->second == name) continue;
        auto from = stations.find(at->second);
        if (from == stations.end()) continue;
        auto r = from->second.requests.find(id);
        if (r == from->second.requests.end()) continue;
        // Copied before the erase below, which invalidates r.
        VrsRequest req = r->second;
        req.master = name;
        req.distance = distance(3, req.xyz, target->second.xyz);
        from->second.requests.erase(r);
        target->second.requests[id] = req;
        at->second = name;
    }
}

// Runs with request_mutex held, as it empties detach_ids and works on pending_positions. Detaching
// comes first: a moved request is in both, and the other order would remove its new attachment.
void VrsEngine::m_messageUpdate() {
    Log& log = Logtrace::s_defaultlogger;
    const char* dir = settings().outdir[0] ? settings().outdir : ".";
    for (int id : detach_ids) {
        for (const char* kind : {"/ion_interp_", "/ztd_interp_"}) {
            const std::string ch = std::string(dir) + kind + request_name(id);
            if (log.m_lexist(ch.c_str())) log.m_closeLog(ch.c_str());
        }
    }
    std::unique_lock<std::shared_mutex> lk(station_lock);
    for (int id : detach_ids) {
        auto at = req_station.find(id);
        if (at == req_station.end()) {
            // one that waits and moved waits at its new place; only a closed
            // or silent one is forgotten
            if (!known_requests.count(id)) pending_positions.erase(id);
            continue;
        }
        auto st = stations.find(at->second);
        if (st == stations.end()) continue;  // its entries stay
        st->second.requests.erase(id);
        m_forgetAssignment(id);
    }
    detach_ids.clear();
    for (auto p = pending_positions.begin(); p != pending_positions.end();) {
        VrsRequest r;
        r.id = p->first;
        for (int k = 0; k < 3; k++) r.xyz[k] = p->second.xyz[k];
        xyzblh(r.xyz, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, r.blh);
        r.name = request_name(r.id);
        // Chosen under the station_lock taken above, so the station found cannot vanish before the
        // request is entered.
        const Nearest n = m_nearestStations(r.xyz, "");
        // no station of the region reaches it (it would be attached, answered
        // and share no sky): said once at its place, counted, and kept
        // waiting, so that a station brought within reach serves it
        const std::string far = n.any.empty() ? "" : vrs_out_of_reach("nearest station", n.any, n.any_d);
        if (!far.empty()) {
            m_sayUnreached(r.id, r.xyz, far);
            ++p;
            continue;
        }
        // only silent stations reach it: it waits, as without any in service
        if (n.serving.empty() || !vrs_out_of_reach("", n.serving, n.serving_d).empty()) {
            ++p;
            continue;
        }
        const std::string& serving = n.serving;
        // The nearest station is kept even when it is silent. If AAAA is silent and BBBB serves,
        // the id is listed under AAAA and req_station names BBBB; when AAAA returns,
        // m_reclaimRequests moves the request to it.
        const std::string& nearest = n.any;
        r.master = serving;
        r.distance = n.serving_d;
        r.writer = std::make_shared<VrsRequest::Writer>();
        stations[serving].requests[r.id] = r;
        nearest_reqs[nearest].push_back(r.id);
        req_station[r.id] = serving;
        req_nearest[r.id] = nearest;
        p = pending_positions.erase(p);
    }
    // closed, silent or attached: said again should it come back out of reach
    for (auto u = unreached_requests.begin(); u != unreached_requests.end();)
        u = pending_positions.count(u->first) ? std::next(u) : unreached_requests.erase(u);
}

// The exact comparison works because a waiting request keeps its stored position until
// m_inputRequest sees a move, so the same place gives the same numbers and is counted once.
void VrsEngine::m_sayUnreached(int id, const double* xyz, const std::string& why) {
    auto said = unreached_requests.find(id);
    if (said != unreached_requests.end() && said->second[0] == xyz[0] && said->second[1] == xyz[1] &&
        said->second[2] == xyz[2])
        return;
    unreached_requests[id] = {xyz[0], xyz[1], xyz[2]};
    refused_requests++;
    Logtrace::m_logPrint("[%s,%d]:request = %d,position = %.3f %.3f %.3f,%s, not attached (%d refused so far)\n",
                         "m_messageUpdate", __LINE__, id, xyz[0], xyz[1], xyz[2], why.c_str(), refused_requests);
}

// The caller holds reply_mutex. A reply stamped 100 is kept at 110 and deleted at 111.
void VrsEngine::m_dropAgedReplies(int64_t now) {
    for (auto it = reply_queue.begin(); it != reply_queue.end();) {
        if (now - (*it)->stamp > kReplyAge) {
            delete *it;
            it = reply_queue.erase(it);
            aged_replies++;
        } else {
            ++it;
        }
    }
}

// Takes ownership of the reply; a null one is ignored. It is queued before the old ones are
// dropped, so a reply that arrives too old goes at once.
void VrsEngine::m_inputReplyQueue(VrsReplyPack* reply) {
    if (!reply) return;
    const int64_t now = m_now();
    {
        std::lock_guard<std::mutex> lk(reply_mutex);
        reply_queue.push_back(reply);
        m_dropAgedReplies(now);
    }
    reply_cv.notify_all();
}

// Takes over the packs and leaves the caller's list empty. Here the old replies are dropped first,
// so the new ones are not tested for age until a later call.
void VrsEngine::m_inputReplyQueue(std::list<VrsReplyPack*>& replies) {
    const int64_t now = m_now();
    {
        std::lock_guard<std::mutex> lk(reply_mutex);
        m_dropAgedReplies(now);
        for (VrsReplyPack* r : replies)
            if (r) reply_queue.push_back(r);
    }
    replies.clear();
    reply_cv.notify_all();
}

// Publishes one reply at a time. It is taken out under the mutex but sent and deleted outside it,
// so a slow write does not hold up the threads that queue. A failed write is not repeated.
void VrsEngine::m_pthSendRes(std::string channel) {
    const RegionAddress a = region_address(channel);
    result_redis.m_setIpPort(a.host, a.port);
    result_redis.m_setPassword(a.password);
    for (;;) {
        VrsReplyPack* r = nullptr;
        {
            std::unique_lock<std::mutex> lk(reply_mutex);
            reply_cv.wait(lk, [&] { return stopping.load() || !reply_queue.empty(); });
            // Stopping comes before sending: replies still queued at that moment are not
            // published.
            if (stopping) return;
            r = reply_queue.front();
            reply_queue.pop_front();
        }
        if (result_redis.m_writeSync(a.channel, r->bytes.data(), static_cast<int32_t>(r->bytes.size())))
            published_replies++;
        delete r;
    }
}

// The flag is set first, then each mutex is taken and let go. A thread that has just found its
// wait condition false still holds the mutex until it sleeps, so the notify cannot fall in between
// and be lost; the reply thread, which waits without a time limit, could then never be joined.
void VrsEngine::m_stopThreads() {
    stopping = true;
    {
        std::lock_guard<std::mutex> a(request_mutex);
    }
    request_cv.notify_all();
    {
        std::lock_guard<std::mutex> b(reply_mutex);
    }
    reply_cv.notify_all();
    manager.m_stop();
    // A thread that was never started is not joinable, and joining it would throw.
    for (std::thread* t : {&config_thread, &request_thread, &reply_thread, &atom_thread, &brd_thread})
        if (t->joinable()) t->join();
}

}  // namespace felmar
