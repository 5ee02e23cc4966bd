// What the engine's byte framers hand over: one line "offset length" per
// frame (RTCM 2: bit offset and bits in the stream of 6-of-8 bytes), then
// "# frames N refused M cut C skipped S ignored I".
//
//   engine_framer_dump FORMAT FILE   (FORMAT: rtcm3 rtcm2 ubx stq oem4 oem3 binex rt17)
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codecs/Raw.h"
#include "Codecs/Rtcm.h"

namespace {

struct Format {
    const char *word;
    int raw;  // raw_t format code, or -3 (RTCM 3), -2 (RTCM 2)
};

const Format kFormats[] = {{"rtcm3", -3},      {"rtcm2", -2},         {"ubx", RAW_UBX},     {"stq", RAW_STQ},
                           {"oem4", RAW_OEM4}, {"oem3", RAW_OEM3},    {"binex", RAW_BINEX}, {"rt17", RAW_RT17}};

void line(const hunt_stats_t &s, uint64_t &seen) {
    if (s.frames == seen) return;
    seen = s.frames;
    std::printf("%lld %d\n", static_cast<long long>(s.last_offset), s.last_length);
}

void summary(const hunt_stats_t &s) {
    std::printf("# frames %llu refused %llu cut %llu skipped %llu ignored %llu\n",
                static_cast<unsigned long long>(s.frames), static_cast<unsigned long long>(s.refused),
                static_cast<unsigned long long>(s.cut), static_cast<unsigned long long>(s.skipped),
                static_cast<unsigned long long>(s.ignored));
}

}  // namespace

int main(int argc, char **argv) {
    const Format *f = nullptr;
    if (argc == 3)
        for (const Format &k : kFormats)
            if (std::strcmp(argv[1], k.word) == 0) f = &k;
    if (!f) {
        std::fprintf(stderr, "usage: engine_framer_dump FORMAT FILE (rtcm3 rtcm2 ubx stq oem4 oem3 binex rt17)\n");
        return 2;
    }
    FILE *fp = std::fopen(argv[2], "rb");
    if (!fp) {
        std::fprintf(stderr, "engine_framer_dump: cannot open %s\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> bytes;
    for (int c; (c = std::fgetc(fp)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(fp);
    uint64_t seen = 0;
    if (f->raw < 0) {
        auto rtcm = std::make_unique<rtcm_t>();
        if (!init_rtcm(rtcm.get())) return 1;
        const bool v2 = f->raw == -2;
        for (uint8_t b : bytes) {
            v2 ? input_rtcm2(rtcm.get(), b) : input_rtcm3(rtcm.get(), b);
            line(rtcm->hunt.stats, seen);
        }
        while ((v2 ? resume_rtcm2(rtcm.get(), 1) : resume_rtcm3(rtcm.get(), 1)) != -2) line(rtcm->hunt.stats, seen);
        line(rtcm->hunt.stats, seen);
        summary(rtcm->hunt.stats);
        free_rtcm(rtcm.get());
        return 0;
    }
    auto raw = std::make_unique<raw_t>();
    if (!init_raw(raw.get(), f->raw)) return 1;
    for (uint8_t b : bytes) {
        input_raw(raw.get(), f->raw, b);
        line(raw->hunt.stats, seen);
    }
    while (resume_raw(raw.get(), f->raw, 1) != -2) line(raw->hunt.stats, seen);
    summary(raw->hunt.stats);
    free_raw(raw.get());
    return 0;
}
