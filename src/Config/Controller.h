// The engine's process-wide object: the configuration and everything a run
// builds from it; runs the mode switch.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Config/Deploy.h"

namespace felmar {

class Rnxobs;
class SrifFilter;
class ThreadPool;

constexpr int MAXARGS = 1024;

// Kinds of observation input a station gets.
enum class InputKind { File, StreamSync, StreamUnsync };
using InputFactory = Rnxobs* (*)(InputKind kind, const std::string& staname);
// nullptr restores the inputs of the observation subsystem. Returns the previous one.
InputFactory set_input_factory(InputFactory f);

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
    void m_init_input();
    void m_process();
    void m_routine(std::vector<SrifFilter*> group);
    void m_threadsprocess();
    std::string m_getRunningTimeSpan(int64_t start);
    std::string m_getRunningTimeSpan();

    // Product sources of an epoch and the corrections of an input's epoch.
    void m_initRequires(int mjd, double sod, bool newday);
    void m_corrdcb(Rnxobs* input);
    void m_corSysbias(Rnxobs* input);

    int argc = 0;
    char* argv[MAXARGS] = {nullptr};
    int64_t start_time = 0;
    Deploy deploy;
    ThreadPool* pool = nullptr;
    std::mutex output_mutex;
    std::vector<SrifFilter*> filters;
    std::map<std::string, Rnxobs*> inputs;

private:
    Controller();
    ~Controller();
    static Controller* sInstance;
    static bool sDestroyed;
};

}  // namespace felmar
