// Text into SuperValue's JSON reader. What parses must write out and read
// back, and from the second write on the text must not change (the first
// write turns bytes that are not UTF-8 into U+FFFD). A date-time before
// 1970-01-12 is written in nine digits or fewer, which the reader takes as
// seconds, so texts holding one are only read back, not compared.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "MyProj/wrapper/SuperValue.h"

using namespace wrapper;

namespace {

bool has_short_date(const std::string &s)
{
    for (size_t p = s.find("/Date("); p != std::string::npos; p = s.find("/Date(", p + 1)) {
        size_t d = p + 6, e = d;
        while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
        if (e - d <= 9) return true;
    }
    return false;
}

std::string write_read(const std::string_view text, bool escape)
{
    auto r = NewValueFromJson(text, false, false);
    if (!r.ok() || !r.value) {
        std::fprintf(stderr, "written text does not read back: %.*s\n", int(text.size()), text.data());
        __builtin_trap();
    }
    std::string out;
    SVWriteOptions opt;
    opt.escape = escape;
    SVWriteJson(r.value->Node().get(), opt, out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto r = NewValueFromJson(text, false, false);
    // the request reader takes a subset of what the lenient one takes, read alike
    auto strict = NewSVFromBufKeysOnce(text);
    if (strict.ok() && (!r.ok() || !r.value ||
                        strict.value->AsJSONBytesEx(false, false) != r.value->AsJSONBytesEx(false, false))) {
        std::fprintf(stderr, "the request reader takes what the lenient one does not, or reads it otherwise\n");
        __builtin_trap();
    }
    if (!r.ok() || !r.value) return 0;
    for (bool escape : {false, true}) {
        std::string first;
        SVWriteOptions opt;
        opt.escape = escape;
        SVWriteJson(r.value->Node().get(), opt, first);
        std::string second = write_read(first, escape);
        std::string third = write_read(second, escape);
        if (second != third && !has_short_date(second)) {
            std::fprintf(stderr, "second: %s\nthird:  %s\n", second.c_str(), third.c_str());
            __builtin_trap();
        }
    }
    return 0;
}
