// Bytes one at a time into the request channel's frame decoder, then the
// input as one complete frame with its CRC made right, so mutations reach the
// message decoders behind the check sum; login texts through the login check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Config/Utils/BitFields.h"
#include "Network/VrsEncoder.h"

using namespace felmar;

namespace {

// A login text read back only in its one right form, and matched exactly.
void login(const char *text)
{
    std::string bytes;
    const bool ok = debase64(text, bytes, 765);
    if (!ok && !bytes.empty()) __builtin_trap();
    if (ok) {
        if (bytes.size() > 765) __builtin_trap();
        char again[1100];
        enbase64(again, reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
        if (std::strcmp(again, text) != 0) __builtin_trap();
    }
    if (vrs_login_matches(text, "user:secret") != (ok && bytes == "user:secret")) __builtin_trap();
}

void check(int type, const VrsMsgConnector &c)
{
    if (type != 0 && (type < 100 || type > 104)) __builtin_trap();
    if (c.nbyte < 0 || c.nbyte > kAlgPackMaxFrame) __builtin_trap();
    if (type == 100 && std::strlen(c.access_in) >= sizeof(c.access_in)) __builtin_trap();
    if (type == 100) login(c.access_in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static VrsEncoder enc;  // the decoder keeps its state in the connector
    VrsMsgConnector c;
    for (size_t i = 0; i < size; i++) check(enc.IODecode(&c, data[i]), c);

    // the input as the body of one frame of its first byte's type
    if (size < 1 || size > 2040) return 0;
    VrsMsgConnector f;
    uint8_t frame[2048] = {};
    const int L = static_cast<int>(size);
    frame[0] = kAlgPackSync;
    setbitu(frame, 8, 16, static_cast<uint32_t>(L));
    frame[3] = static_cast<uint8_t>(100 + data[0] % 5);
    std::memcpy(frame + 4, data + 1, size - 1);
    setbitu(frame, (L + 3) * 8, 32, rtk_crc24q(frame, L + 3));
    int got = 0;
    for (int i = 0; i < L + 7; i++) {
        got = enc.IODecode(&f, frame[i]);
        check(got, f);
        if (got && i != L + 6) __builtin_trap();  // a message only with its last byte
    }
    return 0;
}
