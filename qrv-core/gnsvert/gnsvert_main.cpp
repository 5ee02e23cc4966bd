// gnsvert: batch conversion of recorded RTCM 3 files into RINEX.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "ver") == 0) {
        std::printf("gnsvert %s\n", GNSVERT_VERSION);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: gnsvert -rtcmfile=<file> -obsfile=<pattern> [-ephfile=<file>] [-interval=<s>] "
                 "[-ver=3.03|2.11] [-starttime=<time>]\n"
                 "       gnsvert ver\n");
    return 1;
}
