// Inter-frequency phase biases of three-frequency satellites: the per-satellite
// record, the store that keeps the newest record of every satellite, and the
// daily product file reader of post-processing.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace felmar {

// Per-station observation attributes of one satellite, kept by the IFPB
// estimator; the store only copies them with the record.
struct t_obsatt {
    std::map<std::string, double> values;
    double phase[4] = {0.0, 0.0, 0.0, 0.0};  // cycles of the stored epoch; 0 = missing
    bool valid = true;                        // the stored phases may be differenced
    int64_t time = 0;                         // seconds since 1970 of the stored phases
};

struct t_ifpb {
    bool valid = false;
    double coef[8] = {};
    double value = 0.0;
    double sunangle = 0.0;  // 999.0: not computed
    int64_t t0 = 0;         // seconds since 1970
    int64_t time = 0;       // seconds since 1970
    std::map<std::string, t_obsatt> stations;
};

class IfpbAdapter {
public:
    IfpbAdapter() = default;
    IfpbAdapter(const IfpbAdapter&) = delete;
    IfpbAdapter& operator=(const IfpbAdapter&) = delete;

    // Replaces the satellite's record with a copy of rec.
    void m_inputIfpb(std::string sat, t_ifpb& rec);
    // Copies the satellite's record under the lock; false when there is none.
    bool m_getIfpb(const std::string& sat, t_ifpb& out);
    size_t m_count();

    // Held by every operation; callers that walk the records take it too.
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

class IfpbReaderPost : public IfpbReader {
public:
    IfpbReaderPost() = default;
    void v_openReader(std::string day) override;
    void v_readIfpb(int mjd, double sod) override;
    bool v_isOpen() override;
    void v_closeReader() override;

    IfpbAdapter* m_adapter = nullptr;  // not owned; null: read without storing

private:
    std::ifstream m_in;
    std::string m_path;
};

}  // namespace felmar
