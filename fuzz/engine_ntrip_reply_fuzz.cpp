// A caster's answer as the engine's NTRIP client and server see it: the
// head to drop must lie inside the bytes, the shown line stays short and
// printable. The first byte picks client or server and whether a mount
// point was asked for.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Codecs/StreamKinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > NTRIP_MAXRSP) return 0;
    int client = data[0] & 1, has_mnt = (data[0] >> 1) & 1;
    int nb = int(size - 1);
    // the answer buffer as the client keeps it: the bytes and a terminator
    static uint8_t buff[NTRIP_MAXRSP + 1];
    std::memcpy(buff, data + 1, size_t(nb));
    buff[nb] = 0;
    for (int cut = 0; cut <= nb; cut += (nb / 4) + 1) {
        int skip = -1;
        char line[160];
        std::memset(line, 'z', sizeof(line));
        NtripReply r = ntrip_parse_reply(buff, cut, client, has_mnt, &skip, line);
        if (skip < 0 || skip > cut) __builtin_trap();
        if (r != NtripReply::Connected && skip != 0) __builtin_trap();
        size_t len = strnlen(line, sizeof(line));
        if (len > 128) __builtin_trap();
        for (size_t i = 0; i < len; i++)
            if (line[i] < 0x20 || line[i] > 0x7e) __builtin_trap();
    }
    return 0;
}
