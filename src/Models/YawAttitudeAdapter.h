// Satellite attitude from daily attitude product files: the quaternion
// records per satellite and the reader that fills them.
#pragma once

#include <Eigen/Geometry>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Models/AttReader.h"

namespace felmar {

struct t_QuaterAttitude {
    int mjd = 0;
    double sod = 0.0;
    double q[4] = {0.0, 0.0, 0.0, 0.0};  // x, y, z, w: vector part first
};

class YawAttitudeAdapter {
public:
    // The store the run's attitude reader fills and the observation model asks.
    static YawAttitudeAdapter* s_getInstance();

    void v_inputData(const char* cprn, const t_QuaterAttitude& rec);
    // The first record not earlier than the epoch by more than 0.01 s, else the
    // last one; all zero when the satellite has none.
    t_QuaterAttitude m_search_att(int mjd, double sod, const char* cprn) const;
    // The body axes of the record serving the epoch; false without a record
    // within 300 s.
    bool m_quater2rot(int mjd, double sod, const char* cprn, double* x, double* y, double* z) const;
    static void m_quaterniond2EulerAngle(const Eigen::Quaterniond& q, double& a1, double& a2, double& a3);

    // Real-time runs: records more than 7200 s before the epoch are dropped,
    // never the one that serves the epoch itself.
    void m_dropBefore(int mjd, double sod);
    size_t m_count(const char* cprn) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<t_QuaterAttitude>> m_records;
};

// The daily attitude file (attitude block of the orbit exchange format).
class RinexAttReader : public AttReader {
public:
    RinexAttReader() = default;
    explicit RinexAttReader(YawAttitudeAdapter* store) : m_store(store) {}
    void v_open(std::string day) override;
    void v_close() override;
    void m_readHeader();
    // Reads the epoch blocks of an opened file into the store.
    void m_readBlock();

    YawAttitudeAdapter* m_store = nullptr;
    std::FILE* m_fp = nullptr;

private:
    bool next(std::string& line);
    std::string m_path;
    long m_lineNo = 0;  // lines read
    bool m_block = false;  // the data block was found
};

}  // namespace felmar
