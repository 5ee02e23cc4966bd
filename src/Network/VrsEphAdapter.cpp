// The VRS engine as orbit and clock source: in post-processing it asks the
// broadcast adapter fed from the day's navigation file; in real time it
// answers from its own copy of that adapter's ephemerides.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "Config/Settings.h"
#include "Config/Utils/MjdTime.h"
#include "Network/VrsEngine.h"
#include "Orbits/BrdOrbitClkAdapter.h"
#include "Orbits/RnxEphBrdReader.h"
#include "Orbits/StreamReaders.h"

namespace felmar {

namespace {
// Longest wait of an epoch for its first ephemerides (seconds; at most half a
// step), and the quiet that ends a batch once some came.
constexpr double kEphWait = 0.5;
constexpr auto kEphSettle = std::chrono::milliseconds(30);

// How many of the satellites ids the store holds an ephemeris of.
int eph_holds(const BroadcastEphUtils& store, const std::vector<std::string>& ids) {
    int n = 0;
    for (const std::string& id : ids) {
        if (id.empty()) continue;
        if (id[0] == 'R') {
            auto it = store.m_glsEphs.find(id);
            n += it != store.m_glsEphs.end() && !it->second.empty() ? 1 : 0;
        } else {
            auto it = store.m_gpsEphs.find(id);
            n += it != store.m_gpsEphs.end() && !it->second.empty() ? 1 : 0;
        }
    }
    return n;
}

std::string start_text() {
    const Deploy& d = settings();
    char b[64];
    std::snprintf(b, sizeof(b), "%d:%g", d.start_mjd, d.start_sod);
    return b;
}
}  // namespace

void VrsEngine::m_pthRecvBrd() {
    if (!brd_adapter) brd_adapter = new BrdOrbitClkAdapter();
    if (!brd_reader) {
        // real time: the streams of the ephemeris command list
        if (settings().sw_post)
            brd_reader = new RnxEphBrdReader();
        else
            brd_reader = new EphStreamReader();
        brd_reader->v_addOrbclkAdapter(brd_adapter);
    }
    if (!brd_reader->v_isOpen()) brd_reader->v_openRnxEph(settings().sw_post ? start_text() : "");
}

void VrsEngine::m_updateEphs(int64_t now, bool force) {
    std::unique_lock<std::shared_mutex> lk(eph_lock);
    // an empty snapshot (taken before the first ephemeris came) is not kept for a minute
    if ((!force && now - eph_stamp <= 30 && !eph_empty) || !brd_adapter) return;
    std::map<std::string, std::list<GPSEPH>> gps;
    {
        std::lock_guard<std::mutex> a(brd_adapter->m_mutex);
        gps = brd_adapter->m_gpsEphs;
    }
    m_gpsEphs.swap(gps);
    std::map<std::string, std::list<GLSEPH>> gls;
    {
        std::lock_guard<std::mutex> a(brd_adapter->m_mutex);
        gls = brd_adapter->m_glsEphs;
    }
    m_glsEphs.swap(gls);
    eph_stamp = now + 30;
    eph_empty = m_gpsEphs.empty() && m_glsEphs.empty();
}

void VrsEngine::m_takeEphsFor(const std::vector<std::string>& ids, int64_t now) {
    if (ids.empty()) return;
    const int want = static_cast<int>(ids.size());
    // the satellites of ids that have an ephemeris in the snapshot, or in the
    // adapter (-1 without one: nothing can come)
    auto in_snapshot = [&] {
        std::shared_lock<std::shared_mutex> lk(eph_lock);
        return eph_holds(*this, ids);
    };
    auto in_adapter = [&] {
        std::shared_lock<std::shared_mutex> lk(eph_lock);
        if (!brd_adapter) return -1;
        std::lock_guard<std::mutex> a(brd_adapter->m_mutex);
        return eph_holds(*brd_adapter, ids);
    };
    int have = in_snapshot();
    if (have == want) return;
    // Only an epoch whose reply would carry no satellite waits: the stream
    // brings the ephemerides with the first station epoch or just after it.
    // Once some come, the batch is taken whole when the stream falls quiet.
    const bool wait = have == 0;
    const double step = settings().step > 0.0 ? settings().step : 1.0;
    const auto begin = std::chrono::steady_clock::now();
    const auto limit = begin + std::chrono::duration<double>(std::min(kEphWait, 0.5 * step));
    auto changed = begin;
    int last = -1;
    for (;;) {
        const int a = in_adapter();
        if (a < 0) return;
        if (a > have) {
            m_updateEphs(now, true);
            have = in_snapshot();
        }
        if (have == want || !wait) return;
        const auto t = std::chrono::steady_clock::now();
        if (a != last) {
            last = a;
            changed = t;
        }
        if (t >= limit || (have > 0 && t - changed >= kEphSettle)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int VrsEngine::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel) {
    int iode = -1;
    return v_readOrbit(cprn, mjd, sod, posvel, &iode);
}

int VrsEngine::v_readOrbit(const char* cprn, int mjd, double sod, double* posvel, int* iode) {
    for (int k = 0; k < 6; k++) posvel[k] = 0.0;
    if (settings().sw_post) return brd_adapter ? brd_adapter->v_readOrbit(cprn, mjd, sod, posvel, iode) : 0;
    int week;
    double sow, clk, age, tgd;
    mjd2wksow(mjd, sod, &week, &sow);
    std::shared_lock<std::shared_mutex> lk(eph_lock);
    if (cprn[0] == 'R') return m_gls2xyz("yyy", cprn, week, sow, posvel, &clk, &age, iode);
    if (cprn[0] == 'C') sow -= 14.0;
    return m_brd2xyz("yyy", cprn, week, sow, posvel, &clk, &age, &tgd, iode);
}

int VrsEngine::v_readClk(const char* cprn, int mjd, double sod, double* clk) {
    int iode = -1;
    return v_readClk(cprn, mjd, sod, clk, &iode);
}

int VrsEngine::v_readClk(const char* cprn, int mjd, double sod, double* clk, int* iode) {
    *clk = 0.0;
    if (settings().sw_post) return brd_adapter ? brd_adapter->v_readClk(cprn, mjd, sod, clk, iode) : 0;
    int week;
    double sow, age, tgd;
    mjd2wksow(mjd, sod, &week, &sow);
    std::shared_lock<std::shared_mutex> lk(eph_lock);
    if (cprn[0] == 'R') return m_gls2xyz("ynn", cprn, week, sow, nullptr, clk, &age, iode);
    if (cprn[0] == 'C') sow -= 14.0;
    return m_brd2xyz("ynn", cprn, week, sow, nullptr, clk, &age, &tgd, iode);
}

}  // namespace felmar
