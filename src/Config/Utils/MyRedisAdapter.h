// Blocking Redis publish/subscribe channel: connects lazily, retries every
// 5 s, subscribes again after each reconnection and hands the payloads of
// all subscribed channels out as one byte stream.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct redisContext;
struct redisReply;

namespace felmar {

class MyRedisAdapter {
public:
    MyRedisAdapter() = default;
    ~MyRedisAdapter();
    MyRedisAdapter(const MyRedisAdapter&) = delete;
    MyRedisAdapter& operator=(const MyRedisAdapter&) = delete;

    void m_setIpPort(const std::string& ip, int port);
    // Optional AUTH password from the configuration; "" sends no AUTH. It is
    // never logged.
    void m_setPassword(const std::string& password);
    // Pause between connection attempts (5000 ms unless changed).
    void m_setRetryMs(int ms);

    void m_connectRedis();
    bool m_addSubscribe(const std::string& channel);
    bool m_updateSubscribe();
    bool m_initRedis();
    bool m_writeSync(const std::string& channel, const char* data, int32_t n);
    // Bytes of the subscribed payloads; 0 when none arrived within the read
    // wait, so a reading thread can look at its stop request.
    int32_t m_readSync(char* buf, int32_t capacity);
    // Longest wait of one m_readSync for a message (200 ms unless changed).
    void m_setReadWaitMs(int ms);
    // One payload, blocking until a message arrives.
    std::string m_readPack();
    // One payload, waiting at most waitMs: true with a channel message.
    bool m_readPackFor(std::string& payload, int waitMs);

    const std::vector<std::string>& m_subscriptions() const { return m_subs; }
    int32_t m_carrySize() const { return static_cast<int32_t>(m_carry.size()); }
    bool m_isConnected() const { return m_ctx != nullptr; }

private:
    void m_reconnect();
    void m_free();
    // The next published payload: one that arrived while subscribing, or the
    // next reply of the server, waiting at most waitMs (negative: no limit).
    // 1 with a reply, 0 when none came in time, -1 when the connection failed.
    int m_nextPayload(std::string* payload, bool* isMessage, int waitMs);

    std::string m_ip;
    std::vector<std::string> m_subs;
    int m_port = 0;
    std::string m_carry;
    redisContext* m_ctx = nullptr;
    std::string m_password;
    int m_retryMs = 5000;
    int m_readWaitMs = 200;
    std::deque<std::string> m_early;  // messages read while waiting for a subscribe confirmation
};

}  // namespace felmar
