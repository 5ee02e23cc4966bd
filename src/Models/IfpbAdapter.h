// Inter-frequency phase biases of three-frequency satellites: the
// per-satellite record, the store of the newest record per satellite, and the
// reader interface.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace felmar {

struct t_ifpb {
    bool valid = false;
    double value = 0.0;  // metres
    int64_t t0 = 0;      // start of the bias arc, seconds since 1970: a new one marks a new arc
    int64_t time = 0;    // epoch of the record, seconds since 1970
};

class IfpbAdapter {
public:
    IfpbAdapter() = default;
    IfpbAdapter(const IfpbAdapter&) = delete;
    IfpbAdapter& operator=(const IfpbAdapter&) = delete;

    void m_inputIfpb(std::string sat, t_ifpb& rec) {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_ifpbs[sat] = rec;
    }
    // Copies the satellite's record under the lock; false when there is none.
    bool m_getIfpb(const std::string& sat, t_ifpb& out) {
        std::lock_guard<std::mutex> lk(m_mutex);
        auto it = m_ifpbs.find(sat);
        if (it == m_ifpbs.end()) return false;
        out = it->second;
        return true;
    }

    std::mutex m_mutex;
    std::map<std::string, t_ifpb> m_ifpbs;
};

class IfpbReader {
public:
    // Deleted through the base by its owner.
    virtual ~IfpbReader() = default;
    virtual void v_openReader(std::string day) = 0;
    virtual void v_readIfpb(int mjd, double sod) = 0;
    virtual bool v_isOpen() = 0;
    virtual void v_closeReader() = 0;
};

}  // namespace felmar
