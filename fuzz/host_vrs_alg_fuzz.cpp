// In-request texts and engine reply frames: never a crash or hang; an
// accepted reply's RTCM part is exactly what lies between its head and the
// CRC field, and it comes back whole out of the user reply packet. The
// reply joiner, fed the input in two pieces, hands out no more bytes than
// it took.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ornis/qrv/vrs3/QrvVrsAlgPack.h"
#include "utils/DataPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const uint8_t> buf(data, size);
    std::string text(reinterpret_cast<const char *>(data), size);

    qrvcomm::AlgInReq req;
    if (qrvcomm::ParseAlgInReq(text, req) == qrvcomm::InReqParse::Ok) {
        if (req.flag == -1) __builtin_trap();
        (void)qrvcomm::AlgPositionKey(req.posi.lat, req.posi.lng, req.posi.h);
    }

    for (uint8_t ver : {0, 1}) {
        auto p = qrvcomm::UnPackAlgBuf(ver, buf);
        if (!p) continue;
        const size_t head = ver == 1 ? qrvcomm::kAlgReplyV1Head : 10;
        if (p->RtcmBuf.size() + head + 4 != size) __builtin_trap();
        auto packet = qrvcomm::MakeUserReplyPacket("fuzz", *p, "ch");
        utils::DataPacakageDecode d;
        if (d.DecodeFromBuf(std::span<const uint8_t>(packet.data(), packet.size()))) __builtin_trap();
        auto body = d.GetBodyBuf();
        if (std::string(body.begin(), body.end()) != p->RtcmBuf) __builtin_trap();
    }
    qrvcomm::AlgPackJoiner j;
    const size_t cut = size ? data[0] % (size + 1) : 0;
    size_t given = 0;
    for (auto piece : {buf.first(cut), buf.subspan(cut)})
        for (const auto &f : j.Take(piece)) given += f.size();
    if (given + size_t(j.Dropped()) > size) __builtin_trap();
    return 0;
}
