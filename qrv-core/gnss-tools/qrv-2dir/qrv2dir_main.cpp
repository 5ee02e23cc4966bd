// qrv-2dir: the service host and its raw-file to RINEX 3 conversion entry.
#include <cstdio>
#include <cstring>

#include "ornis/sys/SysPlugins.h"

int main(int argc, char** argv) {
    sys::RegisterSysPlugins();
    if (argc == 2 && std::strcmp(argv[1], "ver") == 0) {
        std::printf("qrv-2dir %s\n", QRV_VERSION);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: qrv-2dir -srcfile=<raw file> [-srctype=hemi|rtcm] [-dstfile=<rinex name>] "
                 "[-starttime=\"YYYY-MM-DD hh:mm:ss\"] [-interval=<s>]\n"
                 "       qrv-2dir ver\n");
    return 1;
}
