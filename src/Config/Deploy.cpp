#include "Config/Deploy.h"

namespace felmar {

Deploy::Deploy() {
    statfile[0] = '\0';
    tracefile[0] = '\0';
}

}  // namespace felmar
