// The process-wide text map through which the filters and the phase-delay
// estimators share the names of their daily output channels. No lock: its
// users run under the controller's output mutex or on the loop's thread.
#pragma once

#include <map>
#include <string>

namespace felmar {

class KvContainer {
public:
    static std::map<std::string, std::string> kvs;
    // The value under key, empty when there is none; never inserts.
    static std::string getv(const std::string& key) {
        auto it = kvs.find(key);
        return it == kvs.end() ? std::string() : it->second;
    }
    // Adds text to the "; "-joined list under key unless it is there.
    static void append(const std::string& key, const std::string& text) {
        std::string& v = kvs[key];
        for (size_t at = 0; at <= v.size();) {
            size_t end = v.find("; ", at);
            if (end == std::string::npos) end = v.size();
            if (v.compare(at, end - at, text) == 0 && !v.empty()) return;
            at = end + 2;
        }
        v += (v.empty() ? "" : "; ") + text;
    }
};

}  // namespace felmar
