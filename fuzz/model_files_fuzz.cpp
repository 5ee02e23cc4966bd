// Antenna, position, ocean-loading and earth-rotation files: the input is
// written as each reader's file and read; nothing may crash or hang.
#include <cmath>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Config/Utils/ModelFiles.h"
#include "scratch_folder.h"

namespace {

std::string folder() {
    return fuzzscratch::Folder("model_files_fuzz");
}

std::string write(const char* name, const uint8_t* data, size_t size) {
    const std::string path = folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace felmar;
    for (const char* name : {"in.atx", "in.pcv"}) {
        pcvs_t pcvs;
        readpcv(write(name, data, size).c_str(), &pcvs);
        for (int i = 0; i < pcvs.n; i++) (void)searchpcv(pcvs.pcv[i].sat, pcvs.pcv[i].type, gtime_t(), &pcvs);
        (void)searchpcv(0, "TRM59800.00 NONE", gtime_t(), &pcvs);
        freepcv(&pcvs);
    }
    const std::string path = write("in.txt", data, size);
    double pos[3] = {0}, od[66];
    readpos(path.c_str(), "WUHN", pos);
    (void)readblq(path.c_str(), "ONSA", od);
    erp_t erp;
    if (readerp(path.c_str(), &erp)) {
        gtime_t t;
        double v[4];
        for (int i = 0; i < erp.n && i < 4; i++) {
            // a day number from the file can be anything: only ones a time can hold
            const double sec = (erp.data[i].mjd - 40587.0) * 86400.0;
            if (!(std::fabs(sec) < 1e15)) continue;
            t.time = static_cast<int64_t>(sec) % (int64_t(1) << 40);
            (void)geterp(&erp, t, v);
        }
    }
    freeerp(&erp);
    return 0;
}
