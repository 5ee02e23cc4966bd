// Broker packets into the broker caster source: never a crash or hang. The
// first byte picks a frame flag for the mount point and whether the rest is
// a whole packet or the body of a packet for the open session; a packet with
// the session's key is never counted as dropped, and every epoch handed to
// the listener is whole RTCM 3 frames.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gis/Nmea.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "ornis/qrv/vrs3/CorsRelayCasterSrcPlg.h"
#include "ornis/qrv/vrs3/PlgQrvVrsSite.h"
#include "plg/plgbase/PlgLoader.h"
#include "ornis/qrv/vrs3/Vrs3Plugins.h"
#include "utils/DataPackage.h"

namespace {

template <class T>
std::shared_ptr<T> Made(const std::string &item, const std::string &id)
{
    qrvcomm::RegisterVrs3Plugins();
    (void)plgbase::ReloadPlgFromJSON(*wrapper::NewSVFromBuf(item).value);
    const auto found = plgbase::FindPluginByID(id);
    const auto *obj = found.ObjPtr();
    return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

struct Rig {
    std::shared_ptr<qrvcomm::PlgQrvVrsSite> site = Made<qrvcomm::PlgQrvVrsSite>(
        R"({"id":"fuzz_site","type":"qrv.vrs.site.v1","conf":{"reload-interval-secs":0}})", "fuzz_site");
    std::shared_ptr<qrvcomm::CorsRelayCasterSrcPlg> src = Made<qrvcomm::CorsRelayCasterSrcPlg>(
        R"({"id":"fuzz_src","type":"qrv.corsrelay.caster.src.v3","conf":{"siteplg":"fuzz_site"}})", "fuzz_src");
    qrvcomm::CorsRelaySessionPtr sessions[5];
    size_t badBytes = 0;

    Rig()
    {
        site->ReloadFromDBTable(*wrapper::NewSVFromBuf(
            R"([{"fmountpoint":"S1","fstate":1,"fposix":-2265636.8,"fposiy":5009497.4,"fposiz":3220006.9,)"
            R"("foffsetcgcs2000":"0.5 -0.4 0.3","foffsetwgs84":"0.2 0.2 -0.2","foffsetitrf2008":"0.1 0.1 0.1"}])")
                                     .value);
        for (uint8_t f = 0; f < 5; ++f) {
            gis::NMEA n;
            n.InitNMEA0183();
            n.SetLat(30.51);
            n.SetLng(114.31);
            n.SetHeight(20);
            gis::NMEA p;
            p.ParseText(n.Encode());
            const utils::Any made = src->GetMpSession("s", "", &p, f);  // the pointer below lives in it
            const auto *obj = made.ObjPtr();
            sessions[f] = std::dynamic_pointer_cast<qrvcomm::CorsrelayCasterSrcSession>(*obj);
            sessions[f]->AddListener(utils::Any(std::string("fuzz")), [this](const utils::Any &, const utils::AnyList &a) {
                const auto *b = a.empty() ? nullptr : a[0].Get<utils::Bytes>();
                if (!b) return;
                gnss::Rtcm3RawBufDecoder d;
                d.OutputWarning = false;
                size_t framed = 0;
                d.OnRtcmBuf = [&](utils::ByteSpan f) { framed += f.size(); };
                d.InputBuf(utils::ByteSpan(b->data(), b->size()));
                if (framed != b->size()) ++badBytes;
            });
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig rig;
    if (size == 0) return 0;
    const uint8_t sel = data[0];
    auto &s = rig.sessions[(sel >> 1) % 5];
    utils::ByteSpan rest(data + 1, size - 1);
    if (sel & 1) {
        static const char *itrfs[] = {"ITRF2014", "UNKOWN", "wgs84", "ITRF2008"};
        auto pkt = utils::DataPacakageDecodeEncode(rest, {}, {"id", s->id + "~t~", "itrf", itrfs[(sel >> 4) % 4]});
        const int64_t before = rig.src->DroppedPackets();
        rig.src->HandleBackendPacket(utils::ByteSpan(pkt.data(), pkt.size()));
        if (rig.src->DroppedPackets() != before) __builtin_trap();
    } else {
        rig.src->HandleBackendPacket(rest);
    }
    if (rig.badBytes) __builtin_trap();
    return 0;
}
