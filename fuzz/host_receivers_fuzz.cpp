// Byte streams into the NovAtel OEM4 and Trimble assemblers; every delivered
// RANGEB, RANGECMPB and RT27 record through its decoder with a state table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gnss/WObs.h"
#include "gnss/novatel/NovAtelOem4.h"
#include "gnss/trimble/TrimbleRT27.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    utils::ByteSpan in(data, size);
    // One table serves both range messages for the whole input, so a message can be decoded
    // against state left by earlier ones.
    gnss::GnssWObsTransVarCollect vars;
    gnss::GnssWObsEpoch epoch;
    novatel::NovAtelOem4Decoder oem;
    // The handler reads through oem, not its span argument, so DecodeHead must run before GetWeek
    // and GetTow. The CRC result is dropped: a delivered frame is decoded whatever it says.
    oem.OnPackage = [&](uint16_t id, utils::ByteSpan) {
        (void)oem.CheckCrc();
        oem.DecodeHead();
        auto keep = [&](uint32_t, gnss::WObsSignal &s, const utils::Error &) {
            epoch.SetObsSignal(s);
            return true;
        };
        if (id == novatel::kMsgRangeB) (void)novatel::NovAtelRangeB().DecodeBuf(oem.GetWeek(), oem.GetTow(), oem.BodyBuf(), &vars, keep);
        if (id == novatel::kMsgRangeCmpB)
            (void)novatel::NovAtelRangeCmp().DecodeBuf(oem.GetWeek(), oem.GetTow(), oem.BodyBuf(), &vars, keep);
    };
    oem.InputBuf(in);

    trimble::TrimbleDecoder trm;
    std::vector<uint8_t> pages;
    trm.OnPackage = [&](uint8_t, utils::ByteSpan) {
        // Bodies of type 6 records are joined until IsPageOver, then decoded once and cleared so
        // the next record starts empty: bodies of 200 and 50 bytes give one decode of 250. Other
        // types leave the joined bytes untouched.
        if (trm.RecordType != 6) return;
        auto b = trm.GetBody();
        pages.insert(pages.end(), b.begin(), b.end());
        if (!trm.IsPageOver()) return;
        trimble::TrimbleRT27 rt;
        (void)rt.DecodeBuf(pages, [&](int, gnss::WObsSignal &s, const utils::Error &) {
            epoch.SetObsSignal(s);
            return true;
        });
        pages.clear();
    };
    trm.InputBuf(in);
    // the joined record as it is, too
    (void)trimble::TrimbleRT27().DecodeBuf(in, [](int, gnss::WObsSignal &, const utils::Error &) { return true; });
    return 0;
}
