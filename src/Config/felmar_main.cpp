// felmar: the positioning engine's entry.
#include <cstdio>
#include <cstring>

#include "Config/Controller.h"
#include "Config/Utils/RunOutputs.h"

int main(int argc, char** argv) {
    // "ver" alone, or the version switch anywhere: refused as unknown switches, they said "nearest known: -itrs"
    for (int i = 1; i < argc; i++)
        if ((argc == 2 && std::strcmp(argv[i], "ver") == 0) || std::strcmp(argv[i], "-version") == 0 ||
            std::strcmp(argv[i], "--version") == 0) {
            std::printf("felmar %s\n", FELMAR_VERSION);
            return 0;
        }
    felmar::Controller* c = felmar::Controller::s_getInstance();
    c->m_setArgs(argc, argv);
    c->startup_GnssProcess();
    felmar::Controller::s_destroyInstance();
    felmar::run_outputs_keep();
    return 0;
}
