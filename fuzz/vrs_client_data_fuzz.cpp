// Bytes a VRS client sends after its acceptance, in reads of up to 128
// bytes as the caster gets them: cleaning, sentence assembly and the GGA
// checks. The same bytes as a mount-point table (JSON) and as a user name
// in a trace file name, which must never hold "/" or "..".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "MyProj/wrapper/SuperValue.h"
#include "ornis/gnssv2/PlgVrsCaster.h"
#include "utils/StrUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static auto caster = std::make_shared<gnssv2::PlgVrsCaster>();
    std::string_view text(reinterpret_cast<const char *>(data), size);

    auto rec = std::make_shared<gnssv2::PlgVrsCasterNtripClt>();
    rec->owner = caster;
    rec->user = "fz";
    for (size_t off = 0; off < size; off += 128)
        rec->onNtripData(utils::DelNonChineseCharEx(text.substr(off, 128), ' '));
    if (auto last = rec->LastNmea()) {
        (void)last->GetLat();
        (void)last->GetLng();
    }

    std::string safe = gnssv2::SafeTraceNamePart(text);
    if (safe.find('/') != std::string::npos || safe.find("..") != std::string::npos) __builtin_trap();

    auto conf = wrapper::NewSVFromBuf(text);
    if (conf.ok()) {
        gnssplugs::GnssCasterMp mp;
        mp.ReloadConf(*conf.value);
        (void)mp.GetSourceTableText();
        (void)mp.GetMpPlugin("M1");
    }
    return 0;
}
