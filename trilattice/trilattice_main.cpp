// trilattice: station triangulation into baseline and triangle lists.
#include "Del.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 1) {
        felmar::DEL del;
        return del.all_Cal();
    }
    if (argc == 2 && std::strcmp(argv[1], "ver") == 0) {
        std::printf("trilattice %s\n", TRILATTICE_VERSION);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: trilattice        (reads xyzblhfile in the working directory)\n"
                 "       trilattice ver\n");
    return 1;
}
