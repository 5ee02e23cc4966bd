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
};

}  // namespace felmar
