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
    int32_t m_readSync(char* buf, int32_t capacity);
    std::string m_readPack();

    const std::vector<std::string>& m_subscriptions() const { return m_subs; }
    int32_t m_carrySize() const { return static_cast<int32_t>(m_carry.size()); }
    bool m_isConnected() const { return m_ctx != nullptr; }

private:
    void m_reconnect();
    void m_free();
    // The next published payload: one that arrived while subscribing, or the
    // next reply of the server. False when the connection failed.
    bool m_nextPayload(std::string* payload, bool* isMessage);

    std::string m_ip;
    std::vector<std::string> m_subs;
    int m_port = 0;
    std::string m_carry;
    redisContext* m_ctx = nullptr;
    std::string m_password;
    int m_retryMs = 5000;
    std::deque<std::string> m_early;  // messages read while waiting for a subscribe confirmation
};

}  // namespace felmar
