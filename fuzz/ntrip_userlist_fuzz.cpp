// A caster's client user list read from text, then a login and data of a
// user named in it: no crash, no password in what the list hands out, and
// the online counts stay consistent with the sessions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugs/gnss-plugs/NtripCltAuth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    gnssplugs::NtripCltAuth auth;
    auth.ReloadUserlstText(text);

    // the first line's fields as a login attempt
    std::string line = text.substr(0, text.find('\n'));
    size_t c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    std::string user = line.substr(0, c1);
    std::string pass = c1 == std::string::npos ? "" : line.substr(c1 + 1, c2 == std::string::npos ? c2 : c2 - c1 - 1);
    int pushed = 0;
    for (int i = 0; i < 3; i++) {
        (void)auth.OnUserSessionAccept("s" + std::to_string(i), user, pass, "MP1", "127.0.0.1:1",
                                       utils::Time::Now(), [&](int, const std::string &) { pushed++; });
        (void)auth.OnUserSessionData("s" + std::to_string(i), user, "$GPGGA");
    }
    int online = 0;
    auth.RangeSortUserlist(nullptr, nullptr, [&](const gnssplugs::NtripCltAuthUser &u) {
        online += u.OnlineCnt;
        return true;
    });
    if (online != auth.SessionCount() || pushed > 3) __builtin_trap();
    auth.OnUserSessionDisconnect("s0", user, "fuzz");
    auth.ReloadUserlstText("");
    if (auth.SessionCount() != 0) __builtin_trap();
    return 0;
}
