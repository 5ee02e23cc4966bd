/*
 * Turns region documents and channel addresses into checked values and keeps the newest document
 * text for its holder. The free functions parse, validate and mask; a station with unusable
 * numbers is logged and left out, while a malformed entry fails the whole list. RegionConfChannel
 * runs one thread that feeds m_input from Redis. The text and its change mark are shared with the
 * holder under one mutex, and the holder collects them with m_takeLocked.
 */
#include "Network/RegionConf.h"

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "Codecs/Stream.h"
#include "Config/ConfigNumbers.h"
#include "Config/Deploy.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "Config/Utils/MyRedisAdapter.h"
#include "Network/VrsGeometry.h"

namespace felmar {

bool region_string(const Json::Value& obj, const char* key, std::string& out) {
    // The isObject test comes first because jsoncpp does not accept a member lookup on a string,
    // number or array; out is untouched on false.
    if (!obj.isObject() || !obj.isMember(key) || !obj[key].isString()) return false;
    out = obj[key].asString();
    return true;
}

namespace {
std::string cleaned(const std::string& text) {
    std::vector<char> buf(text.size() + 2, '\0');
    excludeAnnoValue(buf.data(), text.c_str(), buf.size());
    return buf.data();
}
}  // namespace

bool region_number(const std::string& text, double& out) {
    double v;
    if (std::sscanf(cleaned(text).c_str(), "%lf", &v) != 1) return false;
    out = v;
    return true;
}

// The root has to be an object, which region_json ensures. On false, out may already hold the
// stations read before the bad entry, so callers must drop it.
bool region_stations(const Json::Value& root, std::map<std::string, t_staInfo>& out) {
    if (!root.isMember("stalist")) return true;
    const Json::Value& list = root["stalist"];
    if (!list.isArray()) return false;
    for (const Json::Value& e : list) {
        t_staInfo s;
        std::string xyzenu, cutoff;
        if (!region_string(e, "name", s.name) || !region_string(e, "anttype", s.anttype) ||
            !region_string(e, "receiver", s.receiver) || !region_string(e, "xyzenu", xyzenu) ||
            !region_string(e, "cutoff", cutoff))
            return false;
        double v[6] = {0, 0, 0, 0, 0, 0};
        // a station taken with missing numbers as 0 would stand at the
        // earth's centre, one with a cutoff of "x" at the default: said and
        // left out
        const std::vector<std::string> words = config_words(cleaned(xyzenu));
        // Three words leave the offsets v[3] to v[5] at 0; four or five words are refused. One
        // word that is no number ends the loop with numbers false, and then the place test below
        // is not run on half-filled values.
        bool numbers = words.size() == 3 || words.size() == 6;
        for (size_t k = 0; k < words.size() && numbers; k++) numbers = config_double(words[k], v[k]);
        double cut = 0, height = 0;
        std::string why;
        if (!numbers)
            why = "xyzenu takes X Y Z, then optionally the east, north, up offsets (metres): 3 or 6 numbers";
        else if (!vrs_on_earth(v, &height))
            why = "xyzenu: " + vrs_place_text(height) + " is no place on the earth";
        else if (!config_double(cleaned(cutoff), cut) || cut < 0 || cut > 90)
            why = "cutoff takes an elevation of 0 to 90 degrees";
        if (!why.empty()) {
            Logtrace::m_logPrint("[%s,%d]:station = %s,xyzenu = %s,cutoff = %s,%s, left out\n", "region_stations",
                                 __LINE__, s.name.c_str(), xyzenu.c_str(), cutoff.c_str(), why.c_str());
            // Only this station is dropped; the rest of the list is still read and the function
            // can still return true.
            continue;
        }
        s.cutoff = cut;
        s.x = v[0];
        s.y = v[1];
        s.z = v[2];
        s.e = v[3];
        s.n = v[4];
        s.u = v[5];
        out[s.name] = s;
    }
    return true;
}

bool region_json(const std::string& text, Json::Value& root) {
    std::istringstream in(text);
    return parseJsonStream(in, root) && root.isObject();
}

RegionAddress region_address(const std::string& url) { return decoderedispath(url.c_str()); }

RegionAddress region_address_or_exit(const std::string& url, const char* what, const char* func, int line) {
    RegionAddress a = region_address(url);
    if (!a.why.empty())
        Logtrace::s_fatal(func, line, "%s = %s,not a Redis address (host:port/channel): %s!\n", what,
                          region_masked(url).c_str(), a.why.c_str());
    return a;
}

std::string region_masked(const std::string& url) {
    std::vector<char> out(url.size() + 16, '\0');
    strmaskpath(url.c_str(), out.data(), static_cast<int>(out.size()));
    return out.data();
}

void region_command_changed(const char* kind, const std::string& cur, const std::string& next, int line) {
    const std::string a = region_masked(cur), b = region_masked(next);
    Logtrace::m_logtagTrace("FATAL ERROR", "%s-command changed %s - > %s, program restart!\n", kind, a.c_str(),
                            b.c_str());
    Logtrace::m_logPrint("[%s,%d]:%s-command changed %s - > %s, program restart!\n", "s_updateInput", line, kind,
                         a.c_str(), b.c_str());
    Logtrace::m_logStatInfo("exit by code\n");
    fatal_exit(1);
}

RegionConfChannel::~RegionConfChannel() { m_stop(); }

bool RegionConfChannel::m_open(const std::string& url) {
    // A thread stays joinable until m_stop joins it, so a second open is refused while one is
    // held, and opening again after m_stop works.
    if (m_thread.joinable()) return false;
    m_stopping = false;
    m_thread = std::thread(&RegionConfChannel::m_run, this, url);
    return true;
}

// The join waits for the loop to see the flag, so this must not be called on the reading thread
// itself, and therefore not from the m_onChange callback.
void RegionConfChannel::m_stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
}

void RegionConfChannel::m_input(const std::string& text) {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // A repeated text sets no mark. If B follows A before the holder takes anything, only B is
        // delivered.
        if (text == m_latest) return;
        m_latest = text;
        m_changed = true;
    }
    // Called after the inner block has released the mutex: a callback that takes lock() would
    // otherwise block on its own thread.
    if (m_notify) m_notify();
}

bool RegionConfChannel::m_takeLocked(std::string& text) {
    if (!m_changed) return false;
    m_changed = false;
    text = m_latest;
    return true;
}

void RegionConfChannel::m_run(std::string url) {
    // The address is not checked here; a caller that needs a bad one reported does so before
    // m_open.
    const RegionAddress a = region_address(url);
    MyRedisAdapter redis;
    redis.m_setIpPort(a.host, a.port);
    redis.m_setPassword(a.password);
    redis.m_addSubscribe(a.channel);
    while (!m_stopping) {
        std::string payload;
        if (!redis.m_readPackFor(payload, 200)) continue;
        if (!payload.empty()) {
            m_received++;
            m_input(payload);
        }
        // one text a second: several arriving together are taken in turn
        for (int k = 0; k < 10 && !m_stopping; k++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace felmar
