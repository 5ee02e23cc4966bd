// One configured satellite's configuration and per-epoch state.
#pragma once

namespace felmar {

class Satellite {
public:
    char cprn[5] = {0};
    int glo_chan = 0;
};

}  // namespace felmar
