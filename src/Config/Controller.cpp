#include "Config/Controller.h"

#include "Config/Utils/Clock.h"

namespace felmar {

Controller* Controller::sInstance = nullptr;
bool Controller::sDestroyed = false;

Controller::Controller() : start_time(clock_now().sec) {}

Controller* Controller::s_getInstance() {
    if (!sInstance) {
        sInstance = new Controller();
        sDestroyed = false;
    }
    return sInstance;
}

Controller* Controller::s_getLiveInstance() {
    if (sDestroyed) return nullptr;
    return s_getInstance();
}

void Controller::s_destroyInstance() {
    if (!sInstance) return;
    Controller* c = sInstance;
    sDestroyed = true;
    sInstance = nullptr;
    delete c;
}

}  // namespace felmar
