// Site-list replies (change lists, both URL forms) into one registry, and the
// record's position, offset and delay texts: never a crash or hang, and the
// ITRF2014 position only comes from three non-zero numbers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto reg = [] {
        auto r = std::make_shared<qrvcomm::PlgQrvVrsSite>();
        r->SetPlugID("fuzz");
        r->ReloadConf(*wrapper::NewSVFromBuf(R"({"reload-interval-secs":0})").value);
        return r;
    }();
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t nl = text.find('\n');
    std::string first = nl == std::string::npos ? text : text.substr(0, nl);

    qrvcomm::QrvVrsSitePojo rec({}, "F");
    rec.SetXyzStr(first);
    auto p = rec.ITRF2014Xyz();
    if ((p[0] != 0 || p[1] != 0 || p[2] != 0) && (p[0] == 0 || p[1] == 0 || p[2] == 0)) __builtin_trap();
    rec.SetOffsetWgs84(first);
    rec.SetCgcs2000Xyz(first);
    (void)rec.ConvertTo(4, 1, 1, 2, 3);
    (void)qrvcomm::MaskSiteConnString(first);

    reg->ApplySiteListReply(nl == std::string::npos ? text : text.substr(nl + 1));
    (void)reg->CheckAbnormal("\r\n");
    (void)reg->PackSiteRecvDelayEx();
    return 0;
}
