#include "Config/Utils/MyRedisAdapter.h"

#include <hiredis/hiredis.h>
#include <poll.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "Config/Utils/GnssTime.h"
#include "Config/Utils/Logtrace.h"

namespace felmar {

namespace {

bool is_message(const redisReply* r) {
    return r && r->type == REDIS_REPLY_ARRAY && r->elements >= 3 && r->element[2]->type == REDIS_REPLY_STRING;
}

std::string payload_of(const redisReply* r) { return std::string(r->element[2]->str, r->element[2]->len); }

}  // namespace

MyRedisAdapter::~MyRedisAdapter() { m_free(); }

void MyRedisAdapter::m_free() {
    if (m_ctx) redisFree(m_ctx);
    m_ctx = nullptr;
}

void MyRedisAdapter::m_setIpPort(const std::string& ip, int port) {
    m_ip = ip;
    m_port = port;
}

void MyRedisAdapter::m_setPassword(const std::string& password) { m_password = password; }

void MyRedisAdapter::m_setRetryMs(int ms) { m_retryMs = ms; }

void MyRedisAdapter::m_setReadWaitMs(int ms) { m_readWaitMs = ms; }

void MyRedisAdapter::m_connectRedis() {
    for (;;) {
        m_free();
        m_early.clear();  // they belonged to the old connection's subscriptions
        Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d, connect redis...\n", __func__, __LINE__, m_ip.c_str(), m_port);
        Logtrace::m_logStatInfo("ip = %s,port = %d, connect redis...\n", m_ip.c_str(), m_port);
        m_ctx = redisConnect(m_ip.c_str(), m_port);
        bool ok = m_ctx && !m_ctx->err;
        if (ok && !m_password.empty()) {
            auto* r = static_cast<redisReply*>(redisCommand(m_ctx, "AUTH %s", m_password.c_str()));
            if (!r || r->type == REDIS_REPLY_ERROR) {
                // The server's or the client's text; neither holds the password.
                const char* why = r ? r->str : m_ctx->errstr;
                Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d, redis auth error: %s\n", __func__, __LINE__,
                                     m_ip.c_str(), m_port, why);
                Logtrace::m_logStatInfo("ip = %s,port = %d, redis auth error: %s\n", m_ip.c_str(), m_port, why);
                ok = false;
            }
            if (r) freeReplyObject(r);
        }
        if (ok) {
            Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d, connect redis success\n", __func__, __LINE__, m_ip.c_str(),
                                 m_port);
            Logtrace::m_logStatInfo("ip = %s,port = %d, connect redis success\n", m_ip.c_str(), m_port);
            return;
        }
        // one line per attempt, and attempts one retry interval apart
        if (!m_ctx || m_ctx->err) {
            const char* why = m_ctx ? m_ctx->errstr : "no connection context";
            Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d, connect redis failed: %s, next try in %d ms\n", __func__,
                                 __LINE__, m_ip.c_str(), m_port, why, m_retryMs);
            Logtrace::m_logStatInfo("ip = %s,port = %d, connect redis failed: %s\n", m_ip.c_str(), m_port, why);
        }
        sleepms(m_retryMs);
    }
}

void MyRedisAdapter::m_reconnect() {
    if (m_ctx && m_ctx->err) {
        Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d, redis connection lost: %s\n", __func__, __LINE__, m_ip.c_str(),
                             m_port, m_ctx->errstr);
        Logtrace::m_logStatInfo("ip = %s,port = %d, redis connection lost: %s\n", m_ip.c_str(), m_port, m_ctx->errstr);
    }
    for (;;) {
        m_connectRedis();
        if (m_updateSubscribe()) return;
        // a server that takes the connection but refuses a subscription is
        // asked again after the pause, not at once
        m_free();
        sleepms(m_retryMs);
    }
}

bool MyRedisAdapter::m_addSubscribe(const std::string& channel) {
    if (std::find(m_subs.begin(), m_subs.end(), channel) == m_subs.end()) m_subs.push_back(channel);
    if (!m_ctx) return true;
    auto* r = static_cast<redisReply*>(redisCommand(m_ctx, "subscribe %s", channel.c_str()));
    // Messages of channels subscribed before may come ahead of the
    // confirmation; they are kept for the readers.
    while (is_message(r) && r->element[0]->type == REDIS_REPLY_STRING &&
           std::strcmp(r->element[0]->str, "message") == 0) {
        m_early.push_back(payload_of(r));
        freeReplyObject(r);
        r = nullptr;
        void* next = nullptr;
        if (redisGetReply(m_ctx, &next) != REDIS_OK) {
            if (next) freeReplyObject(next);
            break;
        }
        r = static_cast<redisReply*>(next);
    }
    bool ok = r && r->type != REDIS_REPLY_ERROR;
    // the server's text or the client's
    const std::string why = ok ? "" : r ? std::string(r->str ? r->str : "", r->len) : std::string(m_ctx->errstr);
    if (r) freeReplyObject(r);
    if (ok) {
        Logtrace::m_logPrint("[%s,%d]:subscribe %s success\n", __func__, __LINE__, channel.c_str());
        Logtrace::m_logStatInfo("subscribe %s success\n", channel.c_str());
    } else {
        Logtrace::m_logPrint("[%s,%d]:ip = %s,port = %d, sending command subscribe %s error: %s\n", __func__, __LINE__,
                             m_ip.c_str(), m_port, channel.c_str(), why.c_str());
        Logtrace::m_logStatInfo("ip = %s,port = %d, sending command subscribe %s error: %s\n", m_ip.c_str(), m_port,
                                channel.c_str(), why.c_str());
    }
    return ok;
}

bool MyRedisAdapter::m_updateSubscribe() {
    // A copy: m_addSubscribe appends to the list it is walking otherwise.
    const std::vector<std::string> subs = m_subs;
    for (const auto& ch : subs) {
        if (!m_addSubscribe(ch)) return false;
    }
    return true;
}

bool MyRedisAdapter::m_initRedis() {
    m_reconnect();
    return true;
}

bool MyRedisAdapter::m_writeSync(const std::string& channel, const char* data, int32_t n) {
    if (n < 0 || (n > 0 && !data)) return false;
    if (!m_ctx) m_reconnect();
    auto* r = static_cast<redisReply*>(
        redisCommand(m_ctx, "PUBLISH %s %b", channel.c_str(), data ? data : "", static_cast<size_t>(n)));
    if (!r) {
        m_reconnect();
        return false;
    }
    bool ok = r->type != REDIS_REPLY_ERROR;
    if (!ok) {
        Logtrace::m_logPrint("[%s,%d]:redis error for writeSync: %s\n", __func__, __LINE__, r->str);
        Logtrace::m_logStatInfo("redis error for writeSync: %s\n", r->str);
    }
    freeReplyObject(r);
    return ok;
}

int MyRedisAdapter::m_nextPayload(std::string* payload, bool* isMessage, int waitMs) {
    if (!m_early.empty()) {
        *payload = std::move(m_early.front());
        m_early.pop_front();
        *isMessage = true;
        return 1;
    }
    void* reply = nullptr;
    // a reply already read into the buffer needs no wait
    if (redisGetReplyFromReader(m_ctx, &reply) != REDIS_OK) {
        if (reply) freeReplyObject(reply);
        return -1;
    }
    if (!reply && waitMs >= 0) {
        pollfd p{m_ctx->fd, POLLIN, 0};
        int r;
        while ((r = ::poll(&p, 1, waitMs)) < 0 && errno == EINTR) {
        }
        if (r < 0) return -1;
        if (r == 0) return 0;  // silent: no error, nothing to hand out
    }
    if (!reply && redisGetReply(m_ctx, &reply) != REDIS_OK) {
        if (reply) freeReplyObject(reply);
        return -1;
    }
    auto* r = static_cast<redisReply*>(reply);
    *isMessage = is_message(r);
    if (*isMessage) *payload = payload_of(r);
    if (r) freeReplyObject(r);
    return 1;
}

int32_t MyRedisAdapter::m_readSync(char* buf, int32_t capacity) {
    if (!buf || capacity <= 0) return 0;
    int32_t n = 0;
    if (!m_carry.empty()) {
        n = std::min(static_cast<int32_t>(m_carry.size()), capacity);
        std::memcpy(buf, m_carry.data(), static_cast<size_t>(n));
        if (n < static_cast<int32_t>(m_carry.size())) {
            m_carry.erase(0, static_cast<size_t>(n));
            return n;
        }
        m_carry.clear();
        capacity -= n;
    }
    if (!m_ctx) m_reconnect();
    std::string payload;
    bool isMessage = false;
    const int got = m_nextPayload(&payload, &isMessage, m_readWaitMs);
    if (got < 0) {
        m_reconnect();
        return n;
    }
    if (got > 0 && isMessage) {
        size_t take = std::min(payload.size(), static_cast<size_t>(capacity));
        std::memcpy(buf + n, payload.data(), take);
        n += static_cast<int32_t>(take);
        if (take < payload.size()) m_carry.assign(payload, take, std::string::npos);
    }
    return n;
}

std::string MyRedisAdapter::m_readPack() {
    if (!m_ctx) m_reconnect();
    std::string payload;
    bool isMessage = false;
    if (m_nextPayload(&payload, &isMessage, -1) < 0) {
        m_reconnect();
        return {};
    }
    return isMessage ? payload : std::string();
}

bool MyRedisAdapter::m_readPackFor(std::string& payload, int waitMs) {
    payload.clear();
    if (!m_ctx) m_reconnect();
    bool isMessage = false;
    const int got = m_nextPayload(&payload, &isMessage, waitMs < 0 ? 0 : waitMs);
    if (got < 0) {
        m_reconnect();
        return false;
    }
    if (got == 0 || !isMessage) {
        payload.clear();
        return false;
    }
    return true;
}

}  // namespace felmar
