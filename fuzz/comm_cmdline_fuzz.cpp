// Command lines into the byte-channel registry: every line gives a channel or
// an error, never both and never a crash. Channels are created, not started.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugs/gnssio/Comm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gnssio::RegisterGnssioSchemes();
    std::string line(reinterpret_cast<const char *>(data), size);
    auto [c, err] = gnssio::CreateCommFromCmdLine(line);
    if (c && err) __builtin_trap();
    size_t half = size / 2;
    auto [c2, err2] = gnssio::CreateCommFromCmdLineAndConf(line.substr(0, half), line.substr(half));
    if (c2 && err2) __builtin_trap();
    return 0;
}
