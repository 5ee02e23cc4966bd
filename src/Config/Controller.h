// The engine's process-wide object: the configuration and everything a run
// builds from it; runs the mode switch.
#pragma once

#include <cstdint>
#include <mutex>

#include "Config/Deploy.h"

namespace felmar {

constexpr int MAXARGS = 1024;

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

    int argc = 0;
    char* argv[MAXARGS] = {nullptr};
    int64_t start_time = 0;
    Deploy deploy;
    std::mutex output_mutex;

private:
    Controller();
    ~Controller() = default;
    static Controller* sInstance;
    static bool sDestroyed;
};

}  // namespace felmar
