// Engine status records and region station lists: never a crash or hang; an
// accepted atmosphere record is kept under its baseline with the region
// added, and every triangulated pair joins two different listed stations.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "MyProj/wrapper/SuperValue.h"
#include "ornis/qrv/vrs3/QrvVrsAlgApiPlg.h"
#include "ornis/qrv/vrs3/QrvVrsBaseline.h"
#include "utils/Any.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    // A new plugin for each input keeps the lookups and the ignored-record count below tied to
    // this one record.
    auto api = std::make_shared<qrvcomm::QrvVrsAlgApiPlg>();
    qrvcomm::VrsServiceItem item("fuzz");
    item.region = "r";
    api->onAlgStatusOutput(item, utils::Any(text));
    // The same text is parsed again here, to work out independently what the plugin should have
    // done with it. Text that is not an object skips the record checks.
    auto parsed = wrapper::NewSVFromBuf(text);
    if (parsed.ok() && parsed.value && parsed.value->IsObject()) {
        const auto &rec = *parsed.value;
        const auto base = rec.ValueByName("base"), rove = rec.ValueByName("rove");
        if (base.IsString() && rove.IsString()) {
            // The key is base, rove and the item's region joined by dashes: "A001" and "B002" give
            // "A001-B002-r".
            auto bl = api->FindBaseline(base.String() + "-" + rove.String() + "-r");
            if (!bl) __builtin_trap();
            if (rec.StringByName("type", "") == "atom" && bl->last_atom_data.StringByName("region", "") != "r")
                __builtin_trap();
        } else if (api->IgnoredStatusRecords() != 1) {
            // An object lacking a string base or rove must have been counted as ignored exactly
            // once.
            __builtin_trap();
        }
    }

    if (parsed.ok() && parsed.value && parsed.value->IsArray()) {
        std::set<std::string> names;
        parsed.value->Range([&](const std::string &, const wrapper::SuperValue &st) {
            names.insert(st.StringByName("name", ""));
            return true;
        });
        auto pairs = wrapper::NewSVArray();
        qrvcomm::MakeStationLine(*parsed.value, pairs);
        pairs.Range([&](const std::string &, const wrapper::SuperValue &v) {
            const std::string p = v.String();
            // A pair is two four-character names and a dash, 4 + 1 + 4 = 9, as in "A001-B002". The
            // size is tested first, so that index 4 and the substr calls stay in range.
            if (p.size() != 9 || p[4] != '-') __builtin_trap();
            const std::string a = p.substr(0, 4), b = p.substr(5);
            if (a == b || !names.count(a) || !names.count(b)) __builtin_trap();
            return true;
        });
    }
    return 0;
}
