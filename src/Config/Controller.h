// The engine's process-wide object: the configuration and everything a run
// builds from it.
#pragma once

#include <cstdint>

#include "Config/Deploy.h"

namespace felmar {

class Controller {
public:
    static Controller* s_getInstance();
    static void s_destroyInstance();
    // The instance, built on first use; none after s_destroyInstance, so late
    // callers (logging at exit) never build a new one.
    static Controller* s_getLiveInstance();

    int64_t start_time = 0;
    Deploy deploy;

private:
    Controller();
    ~Controller() = default;
    static Controller* sInstance;
    static bool sDestroyed;
};

}  // namespace felmar
