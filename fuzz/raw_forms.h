// The receiver-format fuzz targets' common pass: the bytes through the byte
// form, then through the file form on a fresh state; every result is
// checked, and both forms must report the same nonzero results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Codecs/Raw.h"

template <class Check>
void run_raw_forms(raw_t *raw, int format, const char *options, const uint8_t *data, size_t size, Check check)
{
    std::vector<int> bytes, file;
    if (!init_raw(raw, format)) return;
    raw->describe = 1;
    std::snprintf(raw->options, sizeof(raw->options), "%s", options);
    auto take = [&](int ret) {
        check(raw, ret);
        if (ret) bytes.push_back(ret);
    };
    for (size_t i = 0; i < size; i++) take(input_raw(raw, format, data[i]));
    // the input ends: what the held bytes still give
    for (int ret; (ret = resume_raw(raw, format, 1)) != -2;) take(ret);
    free_raw(raw);

    if (size == 0 || !init_raw(raw, format)) return;
    std::snprintf(raw->options, sizeof(raw->options), "%s", options);
    FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (fp) {
        for (int ret; (ret = input_rawf(raw, format, fp)) != -2;) {
            check(raw, ret);
            if (ret) file.push_back(ret);
        }
        std::fclose(fp);
    }
    free_raw(raw);
    if (fp && bytes != file) __builtin_trap();
}
