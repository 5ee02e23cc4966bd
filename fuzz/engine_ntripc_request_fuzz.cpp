// A request head as the engine's caster sees it, against a mount point with
// and without credentials: a served request asked for exactly that mount
// point, and a caster with a user never serves a request without its
// credentials.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Codecs/StreamKinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > NTRIP_MAXRSP) return 0;
    static const char *users[] = {"", "user", "user", ""};
    static const char *passwds[] = {"", "pw", "", "pw"};
    int k = data[0] & 3;
    static uint8_t buff[NTRIP_MAXRSP + 1];
    int nb = int(size - 1);
    std::memcpy(buff, data + 1, size_t(nb));
    buff[nb] = 0;
    char mnt[256];
    std::memset(mnt, 'z', sizeof(mnt));
    NtripcRequest r = ntripc_parse_request(buff, nb, "MOUNT", users[k], passwds[k], mnt);
    if (strnlen(mnt, sizeof(mnt)) >= sizeof(mnt)) __builtin_trap();
    if (r == NtripcRequest::Accept) {
        if (std::strcmp(mnt, "MOUNT") != 0) __builtin_trap();
        std::string_view s(reinterpret_cast<const char *>(buff), size_t(nb));
        if (k && s.find("Authorization: Basic ") == std::string_view::npos) __builtin_trap();
    }
    return 0;
}
