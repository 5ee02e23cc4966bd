// Read access to the run's settings for every layer above them: the record is
// filled once at start-up and only read afterwards, apart from the current
// epoch that the running mode advances.
#pragma once

#include "Config/Deploy.h"

namespace felmar {

// Built with defaults on first use (also after drop_settings).
const Deploy& settings();
// The same record, for start-up, the running mode's epoch and tests.
Deploy& settings_rw();
// None once drop_settings ran, so late callers (logging at exit) never build
// a new record; built on first use otherwise.
const Deploy* live_settings();
// Ends the record (with the Controller, and between tests).
void drop_settings();

}  // namespace felmar
