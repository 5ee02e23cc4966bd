// The real-time epoch synchroniser: one thread pumps every registered
// observation stream, assembles the station packs into epochs by whole GPS
// second and hands the oldest epoch to the epoch loop once it has waited
// "obs-delay" seconds since its first pack arrived.
//
// Threads: the stream table, station list and assembly list belong to the
// synchroniser thread; the epoch loop reaches them only through the command
// queue (m_updateMemory). The mutex guards the queue, the hand-over list and
// the last handed-over time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Codecs/SsDirectOut.h"
#include "Codecs/StreamDecoder.h"
#include "Config/Utils/CallBackCenter.h"
#include "Config/Utils/GnssTime.h"

namespace felmar {

// One stream of a stream table: owned here, and the stations reading it.
struct ObsStreamItem {
    std::unique_ptr<SsDirectOut> stream;
    std::map<std::string, std::string> stations;
};

// The stream table shared by the rules of m_updateMemoryExecutor and the
// unsynchronised inputs: register (add) or unregister (delete) a station.
using ObsStreamTable = std::map<std::string, ObsStreamItem>;
void obs_stream_register(ObsStreamTable& table, std::vector<std::string>& stations, const std::string& name,
                         const std::string& command, bool add);

struct ObsStreamEpoch {
    uint32_t tick = 0;  // tickget() at the first pack (BNC: set back by "bnc-delay")
    gtime_t time;       // GPS time
    std::map<std::string, ObsPack> packs;
};

class ObsStreamSynchron : public Callable {
public:
    enum opera { add = 0, del = 1 };

    ObsStreamSynchron();
    ~ObsStreamSynchron();  // stops and joins a running thread first

    void m_beginProcess();
    void m_shutdown();  // clears the running flag and joins the thread
    void m_updateMemory(const std::string& name, const std::string& command, opera op);
    // Blocks until the oldest handed-over epoch is due.
    ObsStreamEpoch m_acquireCurrObs();
    bool m_isRunning() const { return m_running.load(); }

    static void* s_acqObsStream(void* arg);

    // Steps of the thread (public for the tests that drive them directly).
    void m_fillObservation(StreamDecoder* decoder);
    void m_updateObservation();
    void m_inputObs();
    void m_updateMemoryExecutor(const std::string& name, const std::string& command, opera op);

    // Thread-side views, for tests run while the thread is stopped.
    const std::list<ObsStreamEpoch>& m_assembly() const { return m_epochs; }
    const ObsStreamTable& m_streams() const { return m_table; }
    const std::vector<std::string>& m_stations() const { return m_stalist; }
    size_t m_handoverSize();

private:
    void m_run();

    std::list<std::map<std::string, std::string>> m_commands;
    std::list<ObsStreamEpoch> m_epochs;
    std::list<ObsStreamEpoch> m_handover;
    std::vector<std::string> m_stalist;
    ObsStreamTable m_table;
    int m_delay = 5;
    int m_bncDelay = 0;  // taken with the delay: the thread never reads the settings
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    gtime_t m_lastTime;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::condition_variable m_refilled;  // every housekeeping refill
    uint64_t m_refills = 0;
};

}  // namespace felmar
