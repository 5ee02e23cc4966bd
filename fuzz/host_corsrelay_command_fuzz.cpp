// Broker command texts and account lines: never a crash, a parsed command
// always has a key, and a masked account line never keeps its password.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ornis/corsrelay/CorsRelayBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    qrvcomm::BackendCommand c;
    if (qrvcomm::ParseBackendCommand(text, c)) {
        if (c.key.empty()) __builtin_trap();
        const std::string cell = qrvcomm::BackendGridCellId(c.key);
        if (c.key.compare(0, cell.size(), cell) != 0) __builtin_trap();
    }
    const std::string masked = qrvcomm::MaskAccountLine(text);
    size_t a = masked.find(';');
    size_t b = a == std::string::npos ? a : masked.find(';', a + 1);
    if (b != std::string::npos) {
        size_t e = masked.find(';', b + 1);
        if (masked.substr(b + 1, e == std::string::npos ? e : e - b - 1) != "***") __builtin_trap();
    }
    (void)qrvcomm::BackendProviderTag(int8_t(size ? data[0] : 0));
    return 0;
}
