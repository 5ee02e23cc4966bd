// Reply packets into the data request and on through a mount-point session
// of each frame: never a crash or hang, and every block handed to a caster
// client is whole RTCM 3 frames. An input without a "requestId" line is the
// body of a packet for the fed session.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "gis/Nmea.h"
#include "gnss/Rtcm3RawBufDecoder.h"
#include "ornis/qrv/vrs3/PlgQrvVrsAlgAreaSelect.h"
#include "ornis/qrv/vrs3/QrvVrsMpSrc.h"
#include "plg/plgbase/PlgLoader.h"

namespace {

// One chain serves the whole process, so badBlocks adds up over all inputs. The listeners change
// the counters under the mutex of the entry function.
struct Chain {
    std::shared_ptr<qrvcomm::QrvVrsDataRequestPlg> dr;
    std::shared_ptr<qrvcomm::QrvVrsMpSrcPlg> src;
    std::string key;
    size_t blocks = 0, badBlocks = 0;
};

// Loads the plugin from its JSON text, then looks it up by id and casts it. The id must repeat the
// one in the text; an unknown id or another type gives null. The text must be valid JSON, as the
// parsed value is used unchecked.
template <class T>
std::shared_ptr<T> Make(const std::string &item, const std::string &id)
{
    auto v = wrapper::NewSVFromBuf(item);
    (void)plgbase::ReloadPlgFromJSON(*v.value);
    auto any = plgbase::FindPluginByID(id);
    const auto *obj = any.ObjPtr();
    return obj ? std::dynamic_pointer_cast<T>(*obj) : nullptr;
}

Chain &TheChain()
{
    // The types are registered before anything is loaded, and the data request comes before the
    // source, whose conf names it as "fz-dr".
    static Chain c = [] {
        qrvcomm::RegisterQrvVrsAlgPlugins();
        Chain k;
        k.dr = Make<qrvcomm::QrvVrsDataRequestPlg>(
            R"({"id":"fz-dr","type":"qrv.vrs.data.request","conf":{"requestappid":"f","task-n":1}})", "fz-dr");
        k.src = Make<qrvcomm::QrvVrsMpSrcPlg>(
            R"({"id":"fz-src","type":"qrv.vrs.mp.src.v3","conf":{"vrsRequestPlg":"fz-dr","grid-length-km":"1"}})",
            "fz-src");
        return k;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Chain &c = TheChain();
    // The mutex is static because the listeners stay attached after this call returns and lock it
    // again for later inputs.
    static std::mutex mu;
    static bool wired = false;
    if (!wired) {
        wired = true;
        gis::NMEA n;
        n.InitNMEA0183();
        // One session is opened for each frame value from 0 to 4. The key is overwritten each
        // time, so the one kept comes from frame 4.
        for (uint8_t frame = 0; frame <= 4; ++frame) {
            utils::Any s = c.src->GetMpSession("fz", "", &n, frame);
            auto *mp = s.Probe<qrvcomm::QrvVrsMpSrcSession>();
            if (!mp) __builtin_trap();
            c.key = mp->GetVrsReqSession()->requestId;
            mp->AddListener(utils::Any(std::string("fz")), [&c](const utils::Any &, const utils::AnyList &args) {
                const auto *b = args.empty() ? nullptr : args[0].Get<utils::Bytes>();
                if (!b || b->empty()) __builtin_trap();
                // The decoder reports only whole frames, so their sizes add up to the block size
                // only if nothing else is in it. Frames of 20 and 30 bytes with one stray byte
                // give 50 against 51, a bad block.
                size_t whole = 0;
                auto d = gnss::NewRtcm32RawBufDecoder();
                d->OnRtcmBuf = [&](utils::ByteSpan f) { whole += f.size(); };
                d->InputBuf(utils::ByteSpan(b->data(), b->size()));
                std::lock_guard lk(mu);
                ++c.blocks;
                if (whole != b->size()) ++c.badBlocks;
            });
        }
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    // The blank line ends the packet head, so the whole input becomes the body, addressed to the
    // session whose key was kept.
    if (text.find("requestId:") == std::string::npos && text.find("requestid:") == std::string::npos)
        text = "requestId:" + c.key + "\nalg:fuzz\n\n" + text;
    bool stop = false;
    (void)c.dr->OnRecvPacket(utils::Any(), "fz", utils::Any(), utils::Any(utils::Bytes(text.begin(), text.end())),
                             utils::Any(), stop);
    // The workers must finish before the counter is read, or a bad block from this input could go
    // unseen or be blamed on a later one. Running past ten seconds counts as a hang.
    if (!c.dr->WaitWorkers(utils::kSecond * 10)) __builtin_trap();
    std::lock_guard lk(mu);
    if (c.badBlocks != 0) __builtin_trap();
    return 0;
}
