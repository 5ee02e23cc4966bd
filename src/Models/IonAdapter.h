// Ionospheric pierce point of a line of sight and, by member, the slant and
// vertical electron content from none, the broadcast model, or daily files.
#pragma once

#include "Config/Utils/GnssTime.h"
#include "Models/LeftOutLines.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace felmar {

// Pierce point on the 6821000 m shell: latitude, longitude (rad, 0..2pi) and
// the zenith angle of the line of sight there.
void cmptIpp(const double* xrec, const double* xsat, double* ipp);

class IonAdapter {
public:
    virtual ~IonAdapter() = default;
    virtual bool v_isOpen() { return m_open; }
    // Day text: Modified Julian day and seconds of day joined by a colon.
    virtual void v_openIon(const char* day) = 0;
    virtual void v_closeIon() = 0;
    virtual void v_readEpoch(int mjd, double sod) {
        (void)mjd;
        (void)sod;
    }
    // Positions ECEF (m); TEC in TEC units; ipp as from cmptIpp. 1 when valid.
    virtual int v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                            double* vtec, double* third, double* ipp, double* fifth) = 0;
    virtual void v_interpIon(int mjd, double sod, double* a, double* b, double* c, double* d, int* e) {
        (void)mjd, (void)sod, (void)a, (void)b, (void)c, (void)d, (void)e;
    }

protected:
    bool m_open = false;
};

class IonNoneAdapter : public IonAdapter {
public:
    using IonAdapter::v_interpIon;
    void v_openIon(const char* day) override;
    void v_closeIon() override;
    int v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                    double* vtec, double* third, double* ipp, double* fifth) override;
};

class IonBrdAdapter : public IonAdapter {
public:
    using IonAdapter::v_interpIon;
    // alpha0..3, beta0..3; none (or all zero) selects the model's defaults.
    explicit IonBrdAdapter(const double* coef = nullptr);
    void v_openIon(const char* day) override;
    void v_closeIon() override;
    int v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                    double* vtec, double* third, double* ipp, double* fifth) override;
    // Delay in metres on L1; pos latitude, longitude (rad), height; azel (rad).
    static double ionmodel(gtime_t t, const double* ion, const double* pos, const double* azel);

private:
    double m_coef[8] = {};
};

// Daily slant delays per station and satellite ("ion_YYYYDDD_station").
class IonFixAdapter : public IonAdapter {
public:
    using IonAdapter::v_interpIon;
    explicit IonFixAdapter(const std::string& station);
    ~IonFixAdapter() override;
    IonFixAdapter(const IonFixAdapter&) = delete;
    IonFixAdapter& operator=(const IonFixAdapter&) = delete;
    void v_openIon(const char* day) override;
    void v_closeIon() override;
    int v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                    double* vtec, double* third, double* ipp, double* fifth) override;

private:
    std::string m_station;
    long m_pos = -1;
    std::FILE* m_fp = nullptr;
};

// Daily IONEX map file: vertical TEC maps and satellite code biases.
class IonPostAdapter : public IonAdapter {
public:
    using IonAdapter::v_interpIon;
    static constexpr int kMaxLat = 71, kMaxMaps = 25, kMaxLon = 74, kMaxSat = 160;

    IonPostAdapter();
    ~IonPostAdapter() override;
    IonPostAdapter(const IonPostAdapter&) = delete;
    IonPostAdapter& operator=(const IonPostAdapter&) = delete;
    void v_openIon(const char* day) override;
    void v_closeIon() override;
    int v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                    double* vtec, double* third, double* ipp, double* fifth) override;

    // False when the header describes a grid that the maps cannot hold.
    bool rdinxhd();
    void rdinxfl();
    static double fpIntp(double a, double b, const double* v);

    int nmaps() const { return m_nmapRead; }
    int nlat() const { return m_nlat; }
    int nlon() const { return m_nlon; }

private:
    void clear();
    bool rowRead(int map, int row) const;
    int& tec(int map, int row, int col) { return m_tec[(static_cast<size_t>(map) * kMaxLat + row) * kMaxLon + col]; }
    int& rms(int map, int row, int col) { return m_rms[(static_cast<size_t>(map) * kMaxLat + row) * kMaxLon + col]; }

    int m_mjd1 = 0, m_mjd2 = 0;
    double m_sod1 = 0, m_sod2 = 0, m_interval = 0;
    double m_lat1 = 0, m_lat2 = 0, m_dlat = 0, m_lon1 = 0, m_lon2 = 0, m_dlon = 0;
    int m_nmap = 0, m_nlat = 0, m_nlon = 0;
    bool m_gridOk = false;
    std::vector<int> m_tec, m_rms;
    std::vector<char> m_tecRead;  // per map and row
    int m_mapMjd[kMaxMaps] = {};
    double m_mapSod[kMaxMaps] = {};
    int m_nmapRead = 0;
    char m_satId[kMaxSat][8] = {};
    double m_bias[kMaxSat] = {}, m_biasRms[kMaxSat] = {};
    int m_nsat = 0;
    std::string m_path;
    long m_lineNo = 0;       // lines read
    LeftOutLines m_badRows;  // map rows left out as damaged
    std::FILE* m_fp = nullptr;
};

// Daily slant delays per satellite, read whole ("ion/ionambcon_YYYYDDD_station").
class IonVtecAdapter : public IonAdapter {
public:
    using IonAdapter::v_interpIon;
    explicit IonVtecAdapter(const std::string& station);
    void v_openIon(const char* day) override;
    void v_closeIon() override;
    int v_interpIon(int mjd, double sod, const char* cprn, double* xrec, double* xsat, double* stec,
                    double* vtec, double* third, double* ipp, double* fifth) override;
    void m_readIon(const std::string& path);

private:
    std::string m_station;
    std::map<int64_t, std::map<std::string, double>> m_delay;
    std::map<int64_t, std::map<std::string, double>> m_other;
};

// A station name is safe in a file name: not empty, no "/" and no "..".
bool IonStationNameSafe(const std::string& name);

}  // namespace felmar
