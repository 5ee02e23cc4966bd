// The engine's process-wide object: the configuration and everything a run
// builds from it; runs the mode switch.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Models/IfpbAdapter.h"

namespace felmar {

class AttReader;
class OrbitClkAdapter;
class OrbitClkReader;
class Rnxobs;
class SrifFilter;
class ThreadPool;
class UpdAdapter;
class UpdReader;

constexpr int MAXARGS = 1024;

// Kinds of observation input a station gets.
enum class InputKind { File, StreamSync, StreamUnsync };
using InputFactory = Rnxobs* (*)(InputKind kind, const std::string& staname);
// nullptr restores the inputs of the observation subsystem. Returns the previous one.
InputFactory set_input_factory(InputFactory f);
// A station's input by the rules of the settings ("-post", "obs-sync").
Rnxobs* make_station_input(const std::string& staname);

class Controller {
public:
    static Controller* s_getInstance();
    static void s_destroyInstance();
    // The instance, built on first use; none after s_destroyInstance, so late
    // callers (logging at exit) never build a new one.
    static Controller* s_getLiveInstance();

    // More than MAXARGS arguments: the usage text and status 1.
    void m_setArgs(int argc, char* argv[]);
    void startup_GnssProcess();

    // Filters of the undifferenced modes (0, 1, 8, 9, 11) and of the
    // differenced modes (2, 3), the inputs, and the epoch loop.
    void m_startUnDifferencePro();
    void m_startDifferencePro();
    // The product sources of the filters built (after either of the above).
    void m_setupProducts();
    void m_init_input();
    // One station's observation input of the kind, with the station's
    // antenna, receiver and position.
    Rnxobs* m_makeInput(InputKind kind, const Station& st);
    void m_process();
    // After a post-processing loop with filters: status 1, naming the inputs,
    // when it read no observation, estimated nothing or read a file cut short.
    void m_checkRunResult() const;
    // What the last loop read and estimated
    long m_obsEpochs = 0;
    long m_solved = 0;
    // Per station over the last loop: epochs read with observations, those
    // of them with satellite orbits and clocks, those estimated, and whether
    // a filter estimates its position.
    // Those served but not estimated: a reference station without its
    // rover's epoch, too few satellites modelled, every measurement
    // refused, or left by the filter without its word.
    struct StationEpochs {
        long read = 0, served = 0, estimated = 0;
        long alone = 0, few = 0, refused = 0, unsaid = 0;
        long few_unchecked = 0;  // of few: before its a-priori position was checked
        bool replaced = false;   // its a-priori position replaced by a code solution
        bool position = false;
        // the filter's last position and its formal 3D error (m)
        double xyz[3] = {0.0, 0.0, 0.0};
        double sigma = -1.0;
    };
    std::map<std::string, StationEpochs> m_stationEpochs;
    void m_routine(std::vector<SrifFilter*> group);
    void m_threadsprocess();
    std::string m_getRunningTimeSpan(int64_t start);
    std::string m_getRunningTimeSpan();

    // Orbit, clock and product sources: built once, opened and read per epoch.
    void m_makeupOrbitClk();
    std::string m_genOrbitClk(const char* type, bool create);
    OrbitClkAdapter* m_getOrbitFromType(const std::string& word);
    void m_makeupUpdAdapter(const std::string& kind, const char* type, UpdReader*& slot, UpdAdapter& adapter);
    void m_makeIfpbAdapter(IfpbReader*& slot);
    void m_initRequires(int mjd, double sod, bool newday);

    // Corrections of an input's epoch, in the fixed order of m_corrdcb; the
    // receiver system bias follows in the epoch loop.
    void m_corrdcb(Rnxobs* input);
    void m_corrosb(Rnxobs* input);
    void m_corrifpb(Rnxobs* input);
    void m_corSysbias(Rnxobs* input);

    int argc = 0;
    char* argv[MAXARGS] = {nullptr};
    int64_t start_time = 0;
    Deploy& deploy;  // the run's settings (Config/Settings.h)
    ThreadPool* pool = nullptr;
    std::mutex output_mutex;
    UpdAdapter* upd_adapter;  // owned
    UpdReader* bias_reader = nullptr;
    std::map<std::string, UpdReader*> upd_readers;
    std::vector<SrifFilter*> filters;
    IfpbAdapter ifpb_adapter;
    IfpbReader* ifpb_reader = nullptr;
    std::vector<OrbitClkReader*> orbclk_readers;
    std::map<std::string, OrbitClkAdapter*> orbclk_adapters;
    std::map<std::string, Rnxobs*> inputs;
    std::vector<OrbitClkAdapter*> orb_adapters;
    std::vector<OrbitClkAdapter*> clk_adapters;
    AttReader* att_reader = nullptr;
    std::map<std::string, t_ifpb> ifpb_seen;

private:
    std::vector<UpdReader*> m_ownedUpd;  // every UPD reader made, shared ones once
    Controller();
    ~Controller();
    static Controller* sInstance;
    static bool sDestroyed;
};

}  // namespace felmar
