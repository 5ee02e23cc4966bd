// Observation models: one per station and filter; they turn the station's
// observations of the epoch into O-C values, weights and geometry in the
// station record and its observation list.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Config/Station.h"

namespace felmar {

class SrifFilter;

class Model {
public:
    Model(SrifFilter* filter, Station* station) : m_filter(filter), m_station(station) {}
    Model(SrifFilter* filter, Station* station, Station* base) : m_filter(filter), m_station(station), m_base(base) {}
    virtual void gnssModel(bool rangeCheck) { (void)rangeCheck; }
    virtual void sppModel() {}
    virtual ~Model() = default;

    SrifFilter* m_filter = nullptr;
    Station* m_station = nullptr;
    Station* m_base = nullptr;

protected:
    // Room for every value a call can emit: two per satellite and slot. The
    // station's list points into these buffers, which live with the model.
    void m_allocList(Station& st, int nsat);
    std::vector<double> m_values, m_weights;
    std::vector<int> m_index;
};

// The undifferenced model in the terrestrial frame with the full corrections.
class GnssModelItrs : public Model {
public:
    GnssModelItrs(SrifFilter* filter, Station* station) : Model(filter, station) {}
    void gnssModel(bool rangeCheck) override;
    // Between passes: code screening (rangeCheck) or receiver-clock alignment.
    // true when another pass is needed; rclk per system in seconds.
    bool m_checkrange(bool rangeCheck, int* removed, double* rclk);
};

}  // namespace felmar

namespace felmar {

// Single differences rover minus base of a baseline, both stations modelled
// in a reduced form (no tides, attitude, wind-up or antenna variations).
class GnssModel_rtk : public Model {
public:
    GnssModel_rtk(SrifFilter* filter, Station* rover, Station* base) : Model(filter, rover, base) {}
    void gnssModel(bool rangeCheck) override;
    // Models one station into its satellite slots; the number of O-C values.
    int m_model_check(Station& st, const double (*A)[4][3]);
    bool m_checkrange(Station& st, bool rangeCheck, int* removed, double* rclk);
    // Steps after both stations are modelled: the rover's list of single
    // differences sized for the larger count, the rover's O-C slots holding
    // the same differences (the combinations and checks read them there);
    // the base's phase O-C cleared.
    void m_formDifferences(int nRover, int nBase);
};

// Prior O-C values per station, satellite and frequency slot name.
struct t_priori_omc {
    long m_time = 0;
    double m_value = 0.0;
};

class ObsPrioriDetector {
public:
    explicit ObsPrioriDetector(const std::vector<Station>& stations);
    void m_setomc(long t, const std::string& station, int isat, int ifreq, double value);
    void m_resetomc();
    std::map<std::string, std::map<std::string, std::map<std::string, t_priori_omc>>> m_priorOmc;
};

}  // namespace felmar
