// Bytes into the caster's request reader (head, then an NMEA sentence behind
// it), the head collector and head parser, and the connect-string parsers.
// What the reader keeps must stay inside its fixed buffer, and the caster's
// credential masking must keep the text's length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gnss/NtripProto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);

    gnss::NtripRequest req;
    for (size_t i = 0; i < size; i++) {
        int r = req.InputBuffer(data[i]);
        if (req.size < 0 || size_t(req.size) > req.buffer.size()) __builtin_trap();
        if (r == -1) break;
        if (r >= 1) {
            (void)req.DecodeNtripClientAuthInfo();
            (void)req.GetHeaderString();
            (void)req.GetBodyString();
            (void)req.NeedMore();
        }
    }

    gnss::NtripHeadDecoder collect;
    for (size_t i = 0; i < size; i++)
        if (collect.InputByte(data[i]) == 1) break;

    gnss::NtripHead head;
    if (head.ParseText(text)) {
        (void)head.GetRequestType();
        (void)head.ExtractBasicAuth();
        (void)head.ExtractUserAgent();
        (void)head.ExtractXForwaredFor();
        (void)head.ExtractXForwaredForEx("127.0.0.1:2101");
    }
    std::string masked = gnss::MaskNtripHeadAuth(text);
    (void)masked;
    // the caster's masking keeps every offset: same length, and only
    // credential bytes become asterisks
    std::string same = gnss::MaskNtripCredentials(text);
    if (same.size() != size) __builtin_trap();
    for (size_t i = 0; i < size; i++)
        if (same[i] != text[i] && same[i] != '*') __builtin_trap();

    if (auto svr = gnss::ParseNtripSvrConnectString(text)) (void)svr->MaskedString();
    gnss::NtripClientConnectString cs;
    gnss::ParseNtripClientConnectString(text, cs);
    (void)cs.MaskedString();
    return 0;
}
