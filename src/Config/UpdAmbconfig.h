// The ambiguity-kind configuration ("ewl", "wl", "n1" sections and the
// wide-lane smoothing entries).
#pragma once

namespace felmar {

struct Upd_ambconfig {
};

}  // namespace felmar
