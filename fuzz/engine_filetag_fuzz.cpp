// A time-tag file as the file stream replays it: whatever its records say,
// only bytes of the data file come out, in order, and every replay ends.
// The first byte picks the position width and the start offset.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Codecs/Stream.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    const std::string &dir = fuzzscratch::Folder("filetag_fuzz");
    static const char kData[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ..";
    const std::string rec = dir + "/d.bin";
    FILE *fp = std::fopen(rec.c_str(), "wb");
    if (!fp) return 0;
    std::fwrite(kData, 1, 64, fp);
    std::fclose(fp);
    fp = std::fopen((rec + ".tag").c_str(), "wb");
    if (!fp) return 0;
    std::fwrite(data + 1, 1, size - 1, fp);
    std::fclose(fp);

    std::string path = rec + "::T::x100000";
    if (data[0] & 1) path += "::P=8";
    if (data[0] & 2) path += "::+" + std::to_string(data[0] >> 2);
    stream_t s;
    strinit(&s);
    if (!stropen(&s, STR_FILE, STR_MODE_R, path.c_str())) return 0;
    std::string got;
    uint8_t buf[80];
    for (int i = 0; i < 16; i++) {
        int n = strread(&s, buf, int(sizeof(buf)));
        if (n < 0 || n > int(sizeof(buf))) __builtin_trap();
        got.append(reinterpret_cast<char *>(buf), size_t(n));
        if (!std::strcmp(s.msg, "end")) break;
    }
    if (got.size() > 64 || got != std::string(kData, got.size())) __builtin_trap();
    strgettime(&s);
    strclose(&s);
    return 0;
}
