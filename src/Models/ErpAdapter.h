// Earth-rotation parameters by linear interpolation of tabulated values:
// x and y pole (arcseconds) and UT1-UTC (seconds) at an epoch.
#pragma once

#include <cstdio>
#include <string>

namespace felmar {

class ErpAdapter {
public:
    virtual ~ErpAdapter() = default;
    // Loads the data of the named source.
    virtual void v_acqData(const char* source) = 0;
    // Epoch as Modified Julian Day with fraction; out: x, y, UT1-UTC.
    virtual void v_polut1(double mjd, double* out) = 0;
};

// Daily pole and UT1 table of the tables-file key "polut1", read forward as
// epochs advance.
class ErpPostAdapter : public ErpAdapter {
public:
    ErpPostAdapter();
    ~ErpPostAdapter() override;
    ErpPostAdapter(const ErpPostAdapter&) = delete;
    ErpPostAdapter& operator=(const ErpPostAdapter&) = delete;

    void v_acqData(const char* key) override;
    void v_polut1(double mjd, double* out) override;
    // "polut1" reopens the table and reads it again from the top.
    virtual void v_onRecall(std::string key);

private:
    bool readRecord(double* day, double* values);
    // End the run naming the file and the line read last.
    [[noreturn]] void refuse(const char* what) const;
    [[noreturn]] void cutShort() const;

    std::FILE* m_fp = nullptr;
    int m_mjdBeg = 0;
    int m_mjdEnd = 0;
    double m_interval = 1.0;
    double m_scale = 1e-6;
    double m_jdsi = 0;
    double m_first[3] = {};
    double m_second[3] = {};
    std::string m_path;
    int m_line = 0;        // lines read
    double m_lastDay = 0;  // day of the record read last
};

// The first two records of an earth-rotation product file (a column header
// line with "MJD", a units line, then records), UT1-UTC with the zonal tides
// removed.
class ErpRtAdapter : public ErpAdapter {
public:
    ErpRtAdapter() = default;
    void v_acqData(const char* path) override;
    void v_polut1(double mjd, double* out) override;

private:
    double m_x1 = 0, m_y1 = 0, m_u1 = 0;
    double m_x2 = 0, m_y2 = 0, m_u2 = 0;
    double m_mjd1 = 0, m_mjd2 = 0;
};

}  // namespace felmar
