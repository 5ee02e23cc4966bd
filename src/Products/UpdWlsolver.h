// First values of satellite and station phase delays from one ambiguity per
// station and satellite: satellite single differences between stations, a
// spanning tree over the best-supported pairs and a least-squares alignment
// of each system to one reference satellite.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "Config/Station.h"
#include "Config/UpdAmbconfig.h"
#include "Models/UpdAdapter.h"

namespace felmar {

// The phase delays of one station, per system of "GRECBJS".
struct Upd_sit {
    Upd_sit();
    double upd[MAXSYS];    // cycles, UPD_NOVALUE when not determined
    double sigma[MAXSYS];  // 0 until determined
    double aux_a[MAXSYS];
    double aux_b[MAXSYS];
};

// One single-difference pair: (first satellite, second satellite, support).
struct UpdPair {
    int first = 0, second = 0, support = 0;
};

// Station name -> that station's arcs in file order.
using UpdArcMap = std::map<std::string, std::list<Upd_ambep>>;

class Upd_wlsolver {
public:
    Upd_wlsolver() = default;
    explicit Upd_wlsolver(const std::vector<Station>& stations) : m_stations(stations) {}

    // The solution of the whole run for every smoothing set-up, written as
    // one block per set-up; the number of satellite values determined.
    long m_process();
    // One solution per epoch of the configured span; the epochs solved.
    long m_process_epoch();

    // Reads one ambiguity file into m_arcs; a file that cannot be opened ends
    // the run. Lines that do not hold the nine fields are skipped and counted.
    void m_readAmbFile(const char* path);
    UpdAmbMap m_alignAmbs(UpdArcMap& arcs);
    Upd_ambep m_getsmoothAmbs(const std::list<Upd_ambep>& arcs);
    UpdAmbMap m_getEpochAmb(int mjd, double sod, UpdArcMap& arcs);
    // Least-squares refinement of one system's satellite and station values
    // from the ambiguities that fit them within 0.3 cycle.
    static void m_extractUpd(char sys, std::vector<std::string> stations, Upd_sat& sat,
                             std::map<std::string, Upd_sit>& sit, UpdAmbMap& amb);
    void m_output(const std::string& tag, Upd_sat& sat, std::map<std::string, Upd_sit>& sit);
    void m_output_epoch(const std::string& tag, Upd_sat& sat, std::map<std::string, Upd_sit>& sit);

    std::map<std::string, Upd_ambconfig> m_setups;
    UpdArcMap m_arcs;
    UpdAmbMap m_ambs;
    std::vector<Station> m_stations;
    long m_skippedLines = 0;  // ambiguity-file lines without the nine fields

    // bin width of the residual histograms of the network estimators, cycles
    static double s_tick;

    static Upd_sat m_getInitialSatUpd(const std::string& kind, UpdAmbMap& amb);
    // d: pair values (cycles) standing for u(first) - u(second); init, upd and
    // sig by configured satellite index. The reference satellite, or -1.
    static int m_alignfcb(double* d, UpdPair* pairs, int npair, const double* init, double* upd, double* sig,
                          char sys, const std::string& kind);
    static std::map<std::string, Upd_sit> m_getInitialStaUpd(Upd_sat& sat, UpdAmbMap& amb);

private:
    std::vector<std::string> station_names() const;
    void open_channel(const std::string& path);
    std::map<std::string, bool> m_opened;  // phase-delay files opened in this run
};

// Nearest integer with halves away from zero, and the fraction left.
double upd_round(double x);
double upd_frac(double x);

}  // namespace felmar
