// What the two run-time region-configuration holders (network RTK and the VRS
// engine) share: the station entries of "stalist", the strict string reads
// of the document, and the channel thread that keeps the newest text.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Codecs/Stream.h"

namespace Json {
class Value;
}

namespace felmar {

// One configured station of the region document.
struct t_staInfo {
    std::string name;
    std::string anttype;
    std::string receiver;
    double x = 0.0, y = 0.0, z = 0.0;  // earth-fixed, metres
    double e = 0.0, n = 0.0, u = 0.0;  // antenna offsets, metres
    double cutoff = 0.0;               // degrees

    // The six numbers compared exactly: a station moves only through them.
    bool samePlace(const t_staInfo& o) const {
        return x == o.x && y == o.y && z == o.z && e == o.e && n == o.n && u == o.u;
    }
};

// The member as a string; false when it is missing or holds another type.
bool region_string(const Json::Value& obj, const char* key, std::string& out);
// "stalist" into stations by name (a later entry replaces an earlier one); a
// missing list gives none. False on a non-array, non-object entry or a
// missing or non-string member.
bool region_stations(const Json::Value& root, std::map<std::string, t_staInfo>& out);
// The configuration value cleaning of the settings, then one "%lf"; false
// when the text holds no number (out is left as it was).
bool region_number(const std::string& text, double& out);
// The text parsed as JSON (comments not collected); false when it is not.
bool region_json(const std::string& text, Json::Value& root);

// A changed ephemeris ("eph") or observation ("obs") stream ends the process:
// the trace, console and statistics lines, then status 1.
[[noreturn]] void region_command_changed(const char* kind, const std::string& cur, const std::string& next,
                                         int line);

// A region document's channel address "[user:password@]host:port/channel";
// why says what makes the text no address, empty when it is one.
using RegionAddress = redispath_t;
RegionAddress region_address(const std::string& url);
// The same, ending the process (status 1) with the masked text, what names it
// ("url", "i_vrscmd", ...) and the fault when it is no address.
RegionAddress region_address_or_exit(const std::string& url, const char* what, const char* func, int line);
// The address for printing, the password masked.
std::string region_masked(const std::string& url);

// The newest configuration text, received on a Redis channel (one message a
// second) or handed in directly. The holder takes it under lock().
class RegionConfChannel {
public:
    RegionConfChannel() = default;
    ~RegionConfChannel();
    RegionConfChannel(const RegionConfChannel&) = delete;
    RegionConfChannel& operator=(const RegionConfChannel&) = delete;

    // Starts the reading thread; false when one was started already.
    bool m_open(const std::string& url);
    // A text differing from the newest one replaces it and marks a change.
    void m_input(const std::string& text);
    // With lock() held: the newest text when it changed since the last take
    // (the mark is cleared), else false.
    bool m_takeLocked(std::string& text);
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }
    // Called on the reading thread after a changed text was stored (no lock
    // held), so its holder need not wait for its next cycle.
    void m_onChange(std::function<void()> f) { m_notify = std::move(f); }
    // Stops and joins the reading thread (tests; the engine never stops it).
    void m_stop();
    // Messages taken off the channel.
    std::atomic<long> m_received{0};

private:
    void m_run(std::string url);

    std::thread m_thread;
    std::mutex m_mutex;
    bool m_changed = false;
    std::string m_latest;
    std::atomic<bool> m_stopping{false};
    std::function<void()> m_notify;
};

}  // namespace felmar
