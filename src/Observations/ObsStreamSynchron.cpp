/*
 * Merges station packs from several streams into time-ordered epochs and releases them to a reader
 * after a delay. m_run pumps the streams into m_epochs; about every two seconds it drops overdue
 * epochs, rebuilds m_handover with copies of those newer than m_lastTime and carries out the
 * queued commands. m_acquireCurrObs takes the front copy and moves m_lastTime on, so an epoch is
 * not handed over twice although m_epochs still holds it. Commands take effect only while the
 * thread started by m_beginProcess runs.
 */
#include "Observations/ObsStreamSynchron.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

// Streams are keyed by command, so stations opened with the same command share one stream object.
// If S1 and S2 share it, removing S1 keeps the stream and removing S2 destroys it.
void obs_stream_register(ObsStreamTable& table, std::vector<std::string>& stations, const std::string& name,
                         const std::string& command, bool add) {
    auto at = std::find(stations.begin(), stations.end(), name);
    if (!add) {
        if (at == stations.end()) return;
        for (auto it = table.begin(); it != table.end();) {
            it->second.stations.erase(name);
            if (it->second.stations.empty())
                it = table.erase(it);  // the stream object goes with its entry
            else
                ++it;
        }
        stations.erase(at);
        return;
    }
    if (at != stations.end()) return;  // a registered station keeps its first stream
    auto it = table.find(command);
    if (it != table.end()) {
        it->second.stations[name] = "";
    } else {
        ObsStreamItem item;
        item.stream = std::make_unique<SsDirectOut>(command, name, "obs");
        item.stations[name] = "";
        table.emplace(command, std::move(item));
    }
    stations.push_back(name);
}

ObsStreamSynchron::ObsStreamSynchron() : Callable(this) { m_lastTime.time = -1; }

ObsStreamSynchron::~ObsStreamSynchron() { m_shutdown(); }

void ObsStreamSynchron::m_beginProcess() {
    if (m_running.load()) return;
    // Assigning to a joinable std::thread terminates the program, and the table may be edited here
    // only once the old thread has ended.
    if (m_thread.joinable()) m_thread.join();  // a thread stopped without a join
    // Entries whose streams went with the last stop are dropped with their
    // stations, so a later add of such a station builds its stream again.
    for (auto it = m_table.begin(); it != m_table.end();) {
        if (it->second.stream) {
            ++it;
            continue;
        }
        for (const auto& st : it->second.stations) {
            auto s = std::find(m_stalist.begin(), m_stalist.end(), st.first);
            if (s != m_stalist.end()) m_stalist.erase(s);
        }
        it = m_table.erase(it);
    }
    m_delay = settings().obs_delay;
    m_bncDelay = settings().bnc_delay;
    // Set before the thread starts, because m_run leaves its loop as soon as it reads false.
    m_running = true;
    try {
        m_thread = std::thread([this] { s_acqObsStream(this); });
    } catch (const std::system_error&) {
        std::printf("ERROR(RnxEphStreamAdapter):v_openRnxEph create thread error!\n");
        std::fflush(stdout);
        Logtrace::m_logStatInfo("exit by code\n");
        fatal_exit(1);
    }
}

void ObsStreamSynchron::m_shutdown() {
    m_running = false;
    // A call from the synchroniser thread only clears the flag, since a thread cannot join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void ObsStreamSynchron::m_updateMemory(const std::string& name, const std::string& command, opera op) {
    std::map<std::string, std::string> c{{"name", name}, {"obscmd", command}, {"opera", op == del ? "del" : "add"}};
    std::lock_guard<std::mutex> lk(m_mutex);
    m_commands.push_back(std::move(c));
}

size_t ObsStreamSynchron::m_handoverSize() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_handover.size();
}

void* ObsStreamSynchron::s_acqObsStream(void* arg) {
    static_cast<ObsStreamSynchron*>(arg)->m_run();
    return nullptr;
}

void ObsStreamSynchron::m_run() {
    int64_t last = -1;
    while (m_running.load()) {
        bool busy = false;
        for (auto& [cmd, item] : m_table) {
            if (!item.stream) continue;
            if (item.stream->m_process() == SD_OBS) {
                m_fillObservation(item.stream->m_getDecoder());
                busy = true;
            }
        }
        int64_t now = static_cast<int64_t>(std::time(nullptr));
        // The first pass does the housekeeping at once, so commands queued before the start need
        // not wait two seconds. Overdue epochs go first, so that m_inputObs does not copy them.
        if (last < 0 || now - last >= 2) {
            m_updateObservation();
            m_inputObs();
            last = now;
        }
        if (!busy) sleepms(1);
    }
    // The entries stay with a null stream, which is how m_beginProcess recognises them at the next
    // start.
    for (auto& [cmd, item] : m_table) item.stream.reset();
}

void ObsStreamSynchron::m_fillObservation(StreamDecoder* decoder) {
    if (!decoder) return;
    const std::map<std::string, ObsPack>& packs = *decoder->m_getObsPack();
    if (packs.empty()) return;
    gtime_t t;
    bool first = true;
    for (const auto& [name, pack] : packs) {
        int week = 0;
        double sow = 0.0;
        mjd2wksow(pack.mjd, pack.sod, &week, &sow);
        gtime_t pt = gpst2time(week, sow);
        // One disagreeing pack rejects the whole set, since an epoch carries a single time.
        if (!first && std::fabs(timediff(pt, t)) > 0.01) {
            Logtrace::m_logPrint("[%s,%d]:inconsistent time in one observation pack for decoder\n",
                                 "m_fillObservation", __LINE__);
            Logtrace::m_logStatInfo("inconsistent time in one observation pack for decoder\n");
            return;
        }
        t = pt;
        first = false;
    }
    auto registered = [&](const std::string& name) {
        return std::find(m_stalist.begin(), m_stalist.end(), name) != m_stalist.end();
    };
    auto it = m_epochs.begin();
    // m_epochs stays in ascending time. With seconds 100 and 102 assembled, a pack of 101 is
    // inserted before 102, one of 102 joins that epoch and one of 99 is dropped.
    if (!m_epochs.empty()) {
        if (t.time < m_epochs.front().time.time) return;  // older than anything assembled
        if (t.time > m_epochs.back().time.time) {
            it = m_epochs.end();
        } else {
            while (it != m_epochs.end() && it->time.time < t.time) ++it;
        }
    } else {
        it = m_epochs.end();
    }
    if (it != m_epochs.end() && it->time.time == t.time) {
        for (const auto& [name, pack] : packs)
            if (registered(name)) it->packs.emplace(name, pack);  // the first pack of a station wins
        return;
    }
    ObsStreamEpoch e;
    e.tick = tickget();
    // An earlier tick makes the epoch due sooner: with a delay of 5 s and m_bncDelay 2 it is due 3
    // s after its arrival.
    if (decoder->m_isBncFormat())
        e.tick = static_cast<uint32_t>(static_cast<int64_t>(e.tick - 1000.0 * m_bncDelay));
    e.time = t;
    for (const auto& [name, pack] : packs)
        if (registered(name)) e.packs.emplace(name, pack);
    m_epochs.insert(it, std::move(e));
}

void ObsStreamSynchron::m_updateObservation() {
    const uint32_t now = tickget();
    int64_t limit = 0;
    bool found = false;
    // Walking back from the newest, the first overdue epoch sets the limit, and it goes together
    // with all earlier ones. With m_delay 5 and epochs received 10, 36 and 40 s ago, the last two
    // are erased.
    for (auto it = m_epochs.rbegin(); it != m_epochs.rend(); ++it) {
        if (now / 1000.0 - it->tick / 1000.0 >= m_delay + 30) {
            limit = it->time.time;
            found = true;
            break;
        }
    }
    if (!found) return;
    while (!m_epochs.empty() && m_epochs.front().time.time <= limit) {
        int sec = static_cast<int>(m_epochs.front().time.time);
        Logtrace::m_logPrint("[%s,%d]:erasing overdelay observation:%d\n", "m_updateObservation", __LINE__, sec);
        Logtrace::m_logStatInfo("erasing overdelay observation:%d\n", sec);
        m_epochs.pop_front();
    }
}

void ObsStreamSynchron::m_inputObs() {
    size_t n = 0;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Rebuilding the list instead of appending lets packs merged into a waiting epoch since
        // the last pass reach the reader.
        m_handover.clear();
        for (const ObsStreamEpoch& e : m_epochs) {
            if (e.time.time > m_lastTime.time) {
                m_handover.push_back(e);
                n++;
            }
        }
        // Commands run in the order they were queued, so a del followed by an add moves a station
        // to another stream.
        for (const auto& c : m_commands) {
            auto get = [&](const char* key) {
                auto f = c.find(key);
                return f == c.end() ? std::string() : f->second;
            };
            m_updateMemoryExecutor(get("name"), get("obscmd"), get("opera") == "add" ? add : del);
        }
        m_commands.clear();
        // Counted even when no epoch was copied: the waiter in m_acquireCurrObs compares the count
        // to tell a refill from a spurious wakeup.
        m_refills++;
    }
    m_refilled.notify_all();
    if (n > 0) m_cond.notify_all();
}

void ObsStreamSynchron::m_updateMemoryExecutor(const std::string& name, const std::string& command, opera op) {
    obs_stream_register(m_table, m_stalist, name, command, op == add);
}

ObsStreamEpoch ObsStreamSynchron::m_acquireCurrObs() {
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
        while (m_handover.empty()) {
            Logtrace::m_logPrint("[%s,%d]:wait until observation arrive!\n", "m_acquireCurrObs", __LINE__);
            m_cond.wait(lk);
        }
        // Unsigned subtraction gives the right age across a wrap of the tick counter: a tick of
        // 4294967000 and a current 200 give 496 ms.
        const uint32_t age = tickget() - m_handover.front().tick;
        const uint32_t wait = 1000u * static_cast<uint32_t>(m_delay < 0 ? 0 : m_delay);
        if (age < wait) {
            // Holding the mutex through the sleep would block the housekeeping that brings late
            // packs into the list.
            lk.unlock();
            sleepms(static_cast<int>(wait - age));
            lk.lock();
            // The list is a copy from the last housekeeping: packs merged
            // since then would be lost, so take the epoch from the next one.
            const uint64_t seen = m_refills;
            // A stopped thread refills nothing, so the wait is skipped then; otherwise 3 s leaves
            // room for the two-second housekeeping period.
            if (m_running.load())
                m_refilled.wait_for(lk, std::chrono::seconds(3), [&] { return m_refills != seen; });
            if (m_handover.empty()) continue;
        }
        ObsStreamEpoch e = std::move(m_handover.front());
        m_handover.pop_front();
        m_lastTime = e.time;
        return e;
    }
}

}  // namespace felmar
