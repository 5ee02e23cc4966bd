/*
 * Runs the receiving thread that polls the configured streams and passes decoded ephemerides or
 * SSR corrections to the adapters. The base class owns the thread, the streams and the stop flag,
 * while each subclass supplies the commands and decides what to do with a result. Opening sets the
 * flag and starts the loop; clearing it ends the loop, after which the thread deletes its streams.
 * Adapters are called on that thread.
 */
#include "Orbits/StreamReaders.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "Codecs/SsDirectOut.h"
#include "Codecs/StreamDecoder.h"
#include "Config/Settings.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MjdTime.h"

namespace felmar {

// The limit itself is excluded: an epoch at (59020, 0) seen from (59023, 43200) is 302400 s old
// and fails. A NaN epoch fails as well.
bool eph_is_current(int mjd, double sod, int nowMjd, double nowSod) {
    return std::fabs(static_cast<double>(nowMjd - mjd) * 86400.0 + nowSod - sod) < 302400.0;
}

StreamOrbitClkReader::~StreamOrbitClkReader() {
    // Joining first means that no thread can still be using the streams deleted below; the loop
    // normally leaves this list empty.
    m_stop();
    for (SsDirectOut* s : m_streams) delete s;
    m_streams.clear();
}

void StreamOrbitClkReader::m_stop() {
    // The flag must fall before the join, or the loop would never end. The joinable test lets a
    // subclass destructor and then the base destructor both call this.
    m_open.store(false);
    if (m_thread.joinable()) m_thread.join();
}

void StreamOrbitClkReader::v_openRnxEph(std::string) {
    if (m_open.load()) return;
    // Set before the thread starts, because the loop tests this flag and would otherwise end at
    // once.
    m_open.store(true);
    try {
        m_thread = std::thread([this] { m_run(); });
    } catch (const std::system_error&) {
        std::printf("ERROR(RnxEphStreamAdapter):v_openRnxEph create thread error!\n");
        std::fflush(stdout);
        Logtrace::m_logStat(false, "exit by code\n");
        fatal_exit(1);
    }
}

void StreamOrbitClkReader::m_run() {
    // the list as it is now: a later change does not reach a running thread
    for (const std::string& cmd : m_commands()) m_streams.push_back(new SsDirectOut(cmd, "", m_dataKind()));
    m_begin();
    while (m_open.load()) {
        bool productive = false;
        for (SsDirectOut* s : m_streams) {
            // Checked before each stream, so a stop does not have to wait for the rest of the
            // pass.
            if (!m_open.load()) break;
            int r = s->m_process();
            if (m_handle(*s, r)) productive = true;
        }
        if (productive) {
            m_productive.fetch_add(1);
        } else {
            m_idle.fetch_add(1);
            // Keeps the loop from spinning when no stream delivered anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (SsDirectOut* s : m_streams) delete s;
    // Emptied so that the destructor does not delete the same streams again.
    m_streams.clear();
}

// ---- broadcast ephemerides ----

void* EphStreamReader::s_acqBrd(void* reader) {
    // Runs the loop on the calling thread and returns only once the open flag is down.
    static_cast<EphStreamReader*>(reader)->m_run();
    return nullptr;
}

std::list<std::string> EphStreamReader::m_commands() const { return settings().ephcmds; }

bool EphStreamReader::m_handle(SsDirectOut& stream, int result) {
    if (result != SD_EPH) return false;
    StreamDecoder* dec = stream.m_getDecoder();
    if (!dec) return true;
    char sys = dec->m_getType();
    // strchr also finds the terminator, so '\0' needs its own test. Rejected records still return
    // true: the stream did deliver, and the pass should not sleep.
    if (sys == '\0' || !std::strchr("GRECBJS", sys)) return true;
    int mjd, nowMjd;
    double sod, nowSod;
    GPSEPH* gps = nullptr;
    GLSEPH* gls = nullptr;
    double health;
    if (sys == 'R') {
        m_gls = dec->m_getGLSEph();
        gls = &m_gls;
        mjd = m_gls.m_toeMjd;
        sod = m_gls.m_toeSod;
        health = m_gls.m_health;
    } else {
        m_gps = dec->m_getGPSEph();
        gps = &m_gps;
        mjd = m_gps.m_tocMjd;
        sod = m_gps.m_tocSod;
        health = m_gps.m_health;
    }
    // NaN fails this test too
    if (!(health == 0.0)) return true;
    cur_time(nowMjd, nowSod);
    if (!eph_is_current(mjd, sod, nowMjd, nowSod)) return true;
    // Exactly one of the two pointers is set. They refer to members that the next record
    // overwrites.
    for (OrbitClkAdapter* a : m_orbclkAdapters) a->v_inputEph(gps, gls);
    return true;
}

// ---- SSR corrections ----

struct SsrStreamReader::Buffers {
    SSRORB orb;
    SSRCLK clk;
};

SsrStreamReader::SsrStreamReader() : m_buf(new Buffers) {}

SsrStreamReader::~SsrStreamReader() {
    // The thread writes into m_buf, so it has to be joined before the buffer goes.
    m_stop();
    delete m_buf;
}

void* SsrStreamReader::s_acqSsr(void* reader) {
    static_cast<SsrStreamReader*>(reader)->m_run();
    return nullptr;
}

std::list<std::string> SsrStreamReader::m_commands() const { return settings().ssrcmds; }

// Starts each run with default records instead of those of an earlier run.
void SsrStreamReader::m_begin() { *m_buf = Buffers(); }

bool SsrStreamReader::m_handle(SsDirectOut& stream, int result) {
    if (result != SD_SSR) return false;
    StreamDecoder* dec = stream.m_getDecoder();
    if (!dec) return true;
    SSRORB* orb = nullptr;
    SSRCLK* clk = nullptr;
    // 'A' delivers orbit and clock together, 'O' and 'C' just one of them; the other pointer stays
    // null.
    switch (dec->m_getType()) {
        case 'A':
        case 'a':
            m_buf->orb = dec->m_getSsrOrbit();
            m_buf->clk = dec->m_getSsrClk();
            orb = &m_buf->orb;
            clk = &m_buf->clk;
            break;
        case 'O':
        case 'o':
            m_buf->orb = dec->m_getSsrOrbit();
            orb = &m_buf->orb;
            break;
        case 'C':
        case 'c':
            m_buf->clk = dec->m_getSsrClk();
            clk = &m_buf->clk;
            break;
        default:
            return true;
    }
    for (OrbitClkAdapter* a : m_orbclkAdapters) a->v_inputSsr(orb, clk);
    return true;
}

}  // namespace felmar
