// Observation models: one per station and filter; they turn the station's
// observations of the epoch into O-C values, weights and geometry in the
// station record and its observation list.
#pragma once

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
