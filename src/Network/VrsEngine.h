// The VRS engine (mode vrs): reads every reference station epoch by epoch,
// keeps one base-station record per station, attaches the virtual stations to
// their serving stations and generates their observations. It is also the
// broadcast orbit and clock source of that generation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <array>
#include <ctime>
#include <vector>

#include <functional>

#include "Config/Utils/MyRedisAdapter.h"
#include "Network/AtomPostAdapter.h"
#include "Network/VrsBaseStation.h"
#include "Network/VrsEncoder.h"
#include "Network/VrsManager.h"
#include "Network/VrsRequest.h"
#include "Orbits/BroadcastEphUtils.h"
#include "Orbits/OrbitClkAdapter.h"

namespace felmar {

class Rnxobs;
class ThreadPool;
class OrbitClkReader;
class BrdOrbitClkAdapter;
struct VrsObsPack;
struct VrsReplyPack;

// One request position as the request-handling thread keeps it.
struct VrsReqExchange {
    int id = 0;
    int64_t last_seen = -1;  // seconds since 1970
    double xyz[3] = {0.0, 0.0, 0.0};
};

class VrsEngine : public BroadcastEphUtils, public OrbitClkAdapter {
public:
    VrsEngine();
    ~VrsEngine() override;
    VrsEngine(const VrsEngine&) = delete;
    VrsEngine& operator=(const VrsEngine&) = delete;

    // The process-wide engine, built on first use and never destroyed (its
    // threads may outlive any orderly end).
    static VrsEngine* s_getInstance();
    static VrsEngine* mInstance;

    void m_service();
    void m_initRnxobs();
    void m_initObs(Rnxobs* input, bool reopen);
    std::list<VrsObsPack*> m_readGnssEpoch(int& mjd, double& sod, bool newday);
    void m_routine_thread(std::list<VrsObsPack*> packs);
    // The same for the packs of the epoch mjd, sod (a pool task gets its
    // epoch with its packs: the loop has moved on when it runs).
    void m_routine_thread(std::list<VrsObsPack*> packs, int mjd, double sod);
    void m_map_stat_update();
    // The neighbour lists of the given stations (name, reference position).
    void m_map_stat_update(const std::vector<std::pair<std::string, std::array<double, 3>>>& sites);

    // Post-processing inputs: the baselines file and the request file, then
    // the requests attached to their stations.
    void m_parseInput();
    void m_inputPostReq();

    // Orbit and clock source.
    void m_pthRecvBrd();
    // force: refresh now, whatever the stamp (ephemerides the snapshot lacks came).
    void m_updateEphs(int64_t now, bool force = false);
    // Real time, before an epoch is generated: ephemerides of the satellites
    // ids that came since the snapshot are taken into it; when it holds none
    // of them, waits a little for the stream to bring them.
    void m_takeEphsFor(const std::vector<std::string>& ids, int64_t now);
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) override;
    int v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* iode) override;
    int v_readClk(const char* cprn, int mjd, double sod, double* clk) override;
    int v_readClk(const char* cprn, int mjd, double sod, double* clk, int* iode) override;

    std::map<std::string, VrsBaseStation> m_getStationUnion(const std::list<std::string>& names);
    VrsBaseStation* m_getStationByName(const std::string& name);
    VrsBaseStation* m_getStationByName_noblock(const std::string& name);
    std::map<std::string, VrsBaseStation>& m_getStations() { return stations; }
    int m_getStationsCount();
    void m_getUsersCount(int& known, int& pending, int& detach);
    void m_pthRecvAtom() {}

    // Real-time requests and station bookkeeping.
    // The request thread on its channel "host:port/channel".
    void m_pthHandleReq(std::string channel);
    // Request-channel bytes through the frame decoder; each request frame is
    // applied (a purge at most once a minute).
    void m_feedRequestBytes(const uint8_t* bytes, int n);
    void m_inputRequest(VrsMsgConnector* c, bool purge);
    // false (said, counted refused) for a request position that is no place on the earth
    bool m_placeOfRequest(int id, const double* xyz);
    // A type-100 login against the configured one ("vrs_access"): a type-103
    // answer when it matches, else type 102; ignored when none is configured.
    void m_inputLogin(VrsMsgConnector* c);
    // Queues a type-102 or type-103 frame for the result channel (request thread).
    void m_answerLogin(int type);
    void m_pthConfiguresUpdate();
    // One cycle of the configuration thread, request_mutex held by the caller.
    void m_configureCycle();
    void m_rtconfigureUpdate();
    void m_messageUpdate();
    void m_releaseRequests(const std::string& name);
    void m_reclaimRequests(const std::string& name);
    // Drops a request's serving and nearest entries; station_lock held.
    void m_forgetAssignment(int id);
    // The stations nearest to a position: of any state, and in service (a
    // station replaces another only when strictly nearer, so name order breaks
    // ties; one named skip is passed over). station_lock held by the caller.
    struct Nearest {
        std::string any, serving;
        double any_d = 9e9, serving_d = 9e9;
    };
    Nearest m_nearestStations(const double* xyz, const std::string& skip) const;
    // Says (once per place) and counts a request no station can serve, with why.
    void m_sayUnreached(int id, const double* xyz, const std::string& why);

    // Reply queue (the queue owns what it is given) and its publisher.
    void m_inputReplyQueue(VrsReplyPack* reply);
    void m_inputReplyQueue(std::list<VrsReplyPack*>& replies);
    void m_pthSendRes(std::string channel);
    // Releases the queued replies older than 10 s; reply_mutex held.
    void m_dropAgedReplies(int64_t now);
    // Ends the real-time threads and joins them (tests; a service never stops).
    void m_stopThreads();
    // Seconds since 1970; tests replace the clock.
    int64_t m_now() const { return clock ? clock() : static_cast<int64_t>(std::time(nullptr)); }
    // Distance below which a real-time request gets its master's own observations.
    double m_minDistance() const { return min_distance.load(); }

    std::map<int, std::string> req_station;
    std::map<int, std::string> req_nearest;
    std::map<std::string, std::list<int>> nearest_reqs;
    std::list<int> detach_ids;
    int64_t eph_stamp = -1;
    // The snapshot holds no ephemeris: refreshed at every epoch until it does.
    std::atomic<bool> eph_empty{true};
    OrbitClkReader* brd_reader = nullptr;
    BrdOrbitClkAdapter* brd_adapter = nullptr;
    std::map<std::string, Rnxobs*> inputs;
    std::map<std::string, VrsBaseStation> stations;
    ThreadPool* pool = nullptr;
    std::list<VrsReplyPack*> reply_queue;
    std::mutex reply_mutex, request_mutex, epoch_mutex;
    std::shared_mutex station_lock, eph_lock;
    std::map<std::string, std::list<std::string>> neighbours;
    std::condition_variable request_cv, reply_cv;
    std::list<VrsRequest> post_requests;
    std::atomic<double> min_distance{2000.0};
    std::map<int, VrsReqExchange> known_requests;
    std::map<int, VrsReqExchange> pending_positions;
    VrsMsgConnector connector;
    VrsEncoder request_decoder;
    MyRedisAdapter request_redis, result_redis;
    VrsManager manager;
    std::thread brd_thread, atom_thread, reply_thread, request_thread, config_thread;
    std::atomic<bool> stopping{false};
    std::function<int64_t()> clock;
    // Wakes of the configuration thread: counted, so none is lost.
    long request_seq = 0, served_seq = 0;
    int64_t next_purge = -1;
    // The request channel gave the configured login (request thread only).
    bool login_ok = false;
    // Logins that did not match, and requests refused for want of a login.
    std::atomic<long> refused_logins{0}, unlogged_requests{0};
    std::atomic<long> published_replies{0}, aged_replies{0}, config_cycles{0};
    int req_counter = 0;
    std::list<std::string> baselines;
    AtomPostAdapter atom_source;
    // Requests refused before attachment: entries of the request file, and
    // request positions no station can serve (request_mutex held in real time).
    int refused_requests = 0;
    // Real-time requests out of every station's reach, with the place they
    // were said at: said once there, and kept waiting for a station in reach.
    std::map<int, std::array<double, 3>> unreached_requests;
    // every entry of the request file: attached or refused
    int requested_requests = 0;
    // Virtual epochs generated (one per request and processed station epoch).
    std::atomic<long> generated_epochs{0};
};

}  // namespace felmar
