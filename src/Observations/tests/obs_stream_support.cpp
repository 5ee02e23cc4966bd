/*
 * Builds RTCM test frames in memory and plays them over a loopback TCP socket on a timed plan.
 * Times are plain GPS seconds until a helper splits them into week and seconds of week. A Peer
 * listens from construction, so its port is known before Start launches the one thread that
 * accepts, waits for the gate and sends. That thread and its owner share only atomics, the
 * listening socket and the gate, and stop_ ends each of its waits.
 */
#include "obs_stream_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "Codecs/Rtcm.h"
#include "Config/Utils/MjdTime.h"
#include "Config/Utils/SatCodes.h"

namespace obsstream {

using namespace std::chrono_literals;

using felmar::gtime_t;

double GpsNow() {
    int week = 0;
    double sow = felmar::time2gpst(felmar::utc2gpst(felmar::timeget()), &week);
    return week * 604800.0 + std::floor(sow);
}

gtime_t GpsTime(double gps) {
    // The cast drops the fraction: 604830 s gives week 1 and 30 s of week.
    int week = static_cast<int>(gps / 604800.0);
    return felmar::gpst2time(week, gps - week * 604800.0);
}

double SodOf(double gps) {
    int week = static_cast<int>(gps / 604800.0), mjd = 0;
    double sod = 0.0;
    felmar::wksow2mjd(week, gps - week * 604800.0, &mjd, &sod);
    return sod;
}

std::vector<uint8_t> GpsEpoch(gtime_t t, double code, int sync) {
    auto r = std::make_unique<rtcm_t>();
    init_rtcm(r.get());
    r->time = t;
    r->station_id = 1;
    r->obs.n = 1;
    obsd_t& d = r->obs.data[0];
    d = obsd_t{};
    d.time = t;
    d.sat = static_cast<uint8_t>(satno(SYS_GPS, 5));
    const char* codes[2] = {"1C", "2W"};
    const double lam[2] = {299792458.0 / 1575.42e6, 299792458.0 / 1227.60e6};
    for (int j = 0; j < 2; j++) {
        d.code[j] = obs2code(codes[j]);
        d.range[j] = code + j;
        // Phase is the same range in cycles, so code and carrier agree; the second signal is 1 m
        // longer than the first.
        d.phase[j] = (code + j) / lam[j];
        d.snr[j] = 45000;
    }
    std::vector<uint8_t> out;
    // If encoding fails the vector stays empty. The bytes are copied out before the buffers are
    // released.
    if (gen_rtcm3(r.get(), 1074, 0, sync)) out.assign(r->frame_buf, r->frame_buf + r->frame_bytes);
    free_rtcm(r.get());
    return out;
}

Peer::Peer() {
    sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) throw std::runtime_error("bind");
    // Port 0 was bound, so the kernel picked a free one; getsockname reads it back.
    socklen_t len = sizeof(a);
    ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(sock_, 4);
}

Peer::~Peer() {
    // The thread must end before the socket it polls is closed.
    Stop();
    if (sock_ >= 0) ::close(sock_);
}

std::string Peer::Command() const { return "TCPCLI@RTCM3=127.0.0.1:" + std::to_string(port_); }

void Peer::Start(std::vector<Chunk> plan, const std::atomic<bool>* gate) {
    // Sized before the thread starts, because the thread stores into it by index.
    sent_ = std::vector<std::atomic<uint32_t>>(plan.size());
    thread_ = std::thread([this, gate, plan = std::move(plan)] {
        int c = -1;
        while (!stop_ && c < 0) {
            pollfd p{sock_, POLLIN, 0};
            // The 20 ms timeout lets the loop notice stop_ when no client comes.
            if (::poll(&p, 1, 20) > 0) c = ::accept4(sock_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (c < 0) return;
        accepted_ = true;
        while (gate && !*gate && !stop_) std::this_thread::sleep_for(1ms);
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < plan.size(); i++) {
            const Chunk& k = plan[i];
            // Delays share one origin and do not add up: 100 and 250 go out at 100 and 250 ms.
            const auto due = t0 + std::chrono::milliseconds(k.delay_ms);
            while (!stop_ && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + 20ms));
            if (stop_) break;
            // stamped before the bytes leave: a sender preempted after the
            // send would shorten the hand-over delay measured from it
            const uint32_t now = felmar::tickget();
            size_t at = 0;
            while (at < k.bytes.size()) {
                // send may take only part of the chunk; MSG_NOSIGNAL turns a closed peer into an
                // error return instead of SIGPIPE.
                ssize_t n = ::send(c, k.bytes.data() + at, k.bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            sent_[i] = now;
            uint32_t zero = 0;
            // Succeeds only while first_ is 0, so later chunks leave the first stamp alone.
            first_.compare_exchange_strong(zero, now);
        }
        done_ = true;
        while (!stop_) std::this_thread::sleep_for(20ms);
        ::close(c);
    });
}

void Peer::Stop() {
    stop_ = true;
    // The joinable check lets Stop run twice, or without Start.
    if (thread_.joinable()) thread_.join();
}

}  // namespace obsstream
