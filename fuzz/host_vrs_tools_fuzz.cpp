// Texts the VRS data tools take from their configuration: connection
// strings shown with a masked password, values put into file names, and
// site and position lists (JSON with coordinate texts and GGA sentences).
// A masked string must keep address and mount point and hide the password;
// a file-name value must not leave its folder; a list must load without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "gnss/NtripProto.h"
#include "ornis/gnssv2/Vrs1005Collect.h"
#include "ornis/gnssv2/VrsDataPull.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        gnss::NtripClientConnectString a, b;
        gnss::ParseNtripClientConnectString(text, a);
        const std::string masked = gnssv2::MaskConnPassword(text);
        gnss::ParseNtripClientConnectString(masked, b);
        if (a.Addr != b.Addr || a.MountPoint != b.MountPoint || a.User != b.User) std::abort();
        if (!a.Pass.empty() && b.Pass != "***") std::abort();
        break;
    }
    case 1: {
        const std::string v = gnssv2::FileNamePart(text);
        if (v.find('/') != std::string::npos || v.find('\\') != std::string::npos ||
            v.find("..") != std::string::npos)
            std::abort();
        break;
    }
    default: {
        auto r = wrapper::NewSVFromBuf(text);
        if (!r.ok() || !r.value) break;
        auto pull = std::make_shared<gnssv2::VrsDataPullPlg>();
        pull->ReloadList(*r.value);
        for (const auto &s : pull->Sites()) (void)s->x;
        auto coll = std::make_shared<gnssv2::Vrs1005CollectPlg>();
        coll->ReloadList(*r.value);
        for (const auto &it : coll->Items()) (void)it->Row("f");
        break;
    }
    }
    return 0;
}
