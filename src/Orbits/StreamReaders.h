// Real-time feeders: one thread per reader pumps every configured stream
// (ephemeris or SSR commands of the settings) and pushes each record a stream
// completes into every registered adapter. The adapter list is filled before
// the reader is opened and not changed while its thread runs.
#pragma once

#include <atomic>
#include <list>
#include <thread>

#include "Orbits/OrbitClkReader.h"

namespace felmar {

class SsDirectOut;

// Shared life cycle of the two stream readers: open starts the thread once,
// shutdown or destruction stops it at its next pass and joins it.
class StreamOrbitClkReader : public OrbitClkReader {
public:
    ~StreamOrbitClkReader() override;
    bool v_isOpen() override { return m_open.load(); }
    void v_openRnxEph(std::string daytime) override;
    void v_closeRnxEph() override {}
    void m_shutdown() { m_open.store(false); }

    // Passes that completed a record, and those that slept (for checks).
    std::atomic<long> m_productive{0};
    std::atomic<long> m_idle{0};

protected:
    // The thread's commands and data kind; one pass over the streams, true
    // when one of them completed a record.
    virtual std::list<std::string> m_commands() const = 0;
    virtual const char* m_dataKind() const = 0;
    virtual void m_begin() {}
    virtual bool m_handle(SsDirectOut& stream, int result) = 0;
    // Subclasses stop the thread in their own destructor, before their
    // members go.
    void m_stop();

    std::thread m_thread;
    std::atomic<bool> m_open{false};
    std::list<SsDirectOut*> m_streams;

    // The pass loop of the thread.
    void m_run();
};

class EphStreamReader : public StreamOrbitClkReader {
public:
    ~EphStreamReader() override { m_stop(); }
    static void* s_acqBrd(void* reader);

protected:
    std::list<std::string> m_commands() const override;
    const char* m_dataKind() const override { return "eph"; }
    bool m_handle(SsDirectOut& stream, int result) override;

private:
    GPSEPH m_gps;
    GLSEPH m_gls;
};

class SsrStreamReader : public StreamOrbitClkReader {
public:
    SsrStreamReader();
    ~SsrStreamReader() override;
    static void* s_acqSsr(void* reader);

protected:
    std::list<std::string> m_commands() const override;
    const char* m_dataKind() const override { return "ssr"; }
    void m_begin() override;
    bool m_handle(SsDirectOut& stream, int result) override;

private:
    struct Buffers;
    Buffers* m_buf;
};

// Whether an ephemeris epoch lies strictly within half a week of now.
bool eph_is_current(int mjd, double sod, int nowMjd, double nowSod);

}  // namespace felmar
