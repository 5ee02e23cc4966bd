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

#include "Network/AtomPostAdapter.h"
#include "Network/VrsBaseStation.h"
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
    void m_map_stat_update();

    // Post-processing inputs: the baselines file and the request file, then
    // the requests attached to their stations.
    void m_parseInput();
    void m_inputPostReq();

    // Orbit and clock source.
    void m_pthRecvBrd();
    void m_updateEphs(int64_t now);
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

    // Replies of one epoch (published by the real-time service).
    void m_inputReplyQueue(std::list<VrsReplyPack*>& replies);
    // Distance below which a real-time request gets its master's own observations.
    double m_minDistance() const { return min_distance.load(); }

    std::map<int, std::string> req_station;
    std::map<int, std::string> req_nearest;
    std::map<std::string, std::list<int>> nearest_reqs;
    std::list<int> detach_ids;
    int64_t eph_stamp = -1;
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
    int req_counter = 0;
    std::list<std::string> baselines;
    AtomPostAdapter atom_source;
    // Requests of the request file refused before attachment (bad entry or name).
    int refused_requests = 0;
    // Virtual epochs generated (one per request and processed station epoch).
    std::atomic<long> generated_epochs{0};
};

}  // namespace felmar
