// One real-time input: a stream command KIND "@" FORMAT "=" PATH, a station
// name and a data kind ("obs", "eph", "ssr", in lower or upper case) make a
// byte source and the stream decoder that format and kind select.
//
// KIND, by the command's first characters: "NTRIPCLI" (NTRIP client,
// user:password@address:port/mountpoint), "TCPCLI" (address:port), "COM"
// (serial port under /dev, port:bitrate:bytesize:parity:stopbits:flow),
// "REDIS" (a subscribed channel, address:port/channel), "TCPSYNC" (blocking
// TCP client, address:port). The command is cut at its last "?".
//
// FORMAT and kind -> decoder: "bnc..." text decoders, "bds..." with "ssr" the
// BDS short-message decoder, "RTCMEX..."/"RTCMQUMA..." the envelope decoders
// (obs and eph), any other word the receiver-format decoders (obs, eph) or
// the RTCM SSR decoder (ssr). A kind outside obs/eph/ssr selects none: such
// an input reads nothing (m_process returns 0 without reading).
//
// A command that cannot be served ends the process while the input is
// opened, with the password of the path masked in every message.
//
// One thread owns and pumps an SsDirectOut; it takes no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Codecs/Stream.h"
#include "Codecs/StreamDecoder.h"

namespace felmar {

class TcpSyncAdapter;
class MyRedisAdapter;

constexpr int SSDIRECT_READ = 1024;

class SsDirectOut {
public:
    SsDirectOut(const std::string& command, const std::string& station, const std::string& dataKind);
    ~SsDirectOut();
    SsDirectOut(const SsDirectOut&) = delete;
    SsDirectOut& operator=(const SsDirectOut&) = delete;

    // Pumps once: hands pending bytes to the decoder and reads at most 1024
    // new ones when they are used up. Returns as soon as the decoder
    // completes something (SD_OBS, SD_EPH, SD_SSR, SD_BIAS), or 0 when a read
    // delivered nothing. A REDIS or TCPSYNC read waits for data.
    int m_process();
    // The decoder (owned here); its records hold what m_process reported
    // until the next call. nullptr when the command selected none.
    StreamDecoder* m_getDecoder() { return m_decoder.get(); }
    // Writes the bytes to a byte stream (NTRIPCLI, TCPCLI, COM); else nothing.
    void m_sendmsg(const uint8_t* bytes, int length);

    // Text widening: "#" before every ">" (obs, ssr) or before every upper-case
    // letter (eph). target holds 2 * length; returns the new length.
    static int m_modifiedBncObsStream(const uint8_t* source, int length, uint8_t* target);
    static int m_modifiedBncSsrStream(const uint8_t* source, int length, uint8_t* target);
    static int m_modifiedBncEphStream(const uint8_t* source, int length, uint8_t* target);

    // The command as it may be printed: the password of its path masked.
    static std::string s_maskCommand(const std::string& command);

    const std::string& m_kind() const { return m_dataKind; }
    stream_t* m_byteStream() { return m_stream.get(); }
    MyRedisAdapter* m_redisChannel() { return m_redis.get(); }

private:
    std::unique_ptr<stream_t> m_stream;
    std::unique_ptr<TcpSyncAdapter> m_tcpSync;
    std::unique_ptr<StreamDecoder> m_decoder;
    std::unique_ptr<MyRedisAdapter> m_redis;
    std::string m_dataKind;
    std::string m_name;  // the command, secrets masked
    // Says the framers' counters in the statistics log when they changed
    // since last said: at once the first time, then at most once a minute
    // while the stream runs (a live run ends without closing its streams),
    // and when the stream is closed.
    void m_sayFraming(bool closing);
    uint64_t m_saidRefused = 0, m_saidSkipped = 0;
    bool m_said = false;
    std::chrono::steady_clock::time_point m_saidAt{};
    uint8_t m_pending[2 * SSDIRECT_READ];
    int m_pendingCount = 0;
    uint8_t m_read[SSDIRECT_READ];
};

}  // namespace felmar
