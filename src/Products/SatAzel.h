// Azimuth and elevation of every configured satellite seen from a station,
// from the satellites' positions of the epoch.
#pragma once

#include "Config/Station.h"

namespace felmar {

// Into st.sat[i].azel (radians): 0 for a satellite without position; a
// station with a zero coordinate keeps what it had.
void sat_azel(Station& st);

}  // namespace felmar
