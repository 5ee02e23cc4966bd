// Loopback peers and RTCM 3 epochs (made by our own encoder) for the
// real-time observation input tests and the synchroniser benchmark.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Config/Utils/GnssTime.h"

namespace obsstream {

// GPS seconds since week 0 of the last whole second now; the time and the
// seconds of day of such a count.
double GpsNow();
felmar::gtime_t GpsTime(double gps);
double SodOf(double gps);

// One MSM4 GPS epoch (1074) at GPS time t: G05 with L1C and L2W; code is the
// L1 range (m), so tests can tell stations apart.
std::vector<uint8_t> GpsEpoch(felmar::gtime_t t, double code, int sync = 0);

// A TCP listener on 127.0.0.1 whose thread accepts one client and sends the
// scheduled chunks, each after its delay (ms, counted from the accept, or
// with a gate from when it opens after the accept), then holds the connection
// until Stop(). Stop() joins the thread.
class Peer {
public:
    struct Chunk {
        int delay_ms;
        std::vector<uint8_t> bytes;
    };
    Peer();
    ~Peer();
    int port() const { return port_; }
    std::string Command() const;  // "TCPCLI@RTCM3=127.0.0.1:PORT"
    void Start(std::vector<Chunk> plan, const std::atomic<bool>* gate = nullptr);
    void Stop();
    // tickget() just before the first chunk went out; 0 before.
    uint32_t FirstSent() const { return first_.load(); }
    // tickget() just before chunk k went out; 0 before.
    uint32_t SentAt(size_t k) const { return k < sent_.size() ? sent_[k].load() : 0; }
    bool Done() const { return done_.load(); }
    bool Accepted() const { return accepted_.load(); }

private:
    int sock_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> accepted_{false};
    std::atomic<uint32_t> first_{0};
    std::vector<std::atomic<uint32_t>> sent_;
};

}  // namespace obsstream
