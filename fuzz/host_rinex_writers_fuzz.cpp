// Bytes (their frame CRCs made right) as an RTCM 3 stream into the RINEX file
// writers: the buffer conversion, the streaming observation writer and the
// navigation writer. Whatever the frames hold, the writers end cleanly and
// every file they make starts with its header.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gnss/Rtcm3RawBufDecoder.h"
#include "gnss/RtcmDispatch.h"
#include "plugs/gnss-plugs/GnssRinexEph3xWriter.h"
#include "plugs/gnss-plugs/GnssRinexObs3xWriter.h"
#include "plugs/gnss-plugs/GnssRinexObs3xWriterRt.h"
#include "rtcm3_crc_fix.h"
#include "scratch_folder.h"

namespace {

// A missing file passes, so an input that yields no output is accepted. A file that exists but is
// empty traps: getline leaves the line empty and the label is not found in it.
void check_header(const std::string &path, const char *first)
{
    std::ifstream f(path);
    if (!f) return;
    std::string line;
    std::getline(f, line);
    if (line.find(first) == std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dir = fuzzscratch::Folder("rinex_writers_fuzz") + "/run";
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> v = fuzzcrc::with_valid_crcs(data, size);
    const gnss::Time ref = gnss::Gpst2Time(2445, 302400);
    (void)gnssplugs::RtcmBuf2ObsFile(v, dir + "/buf.rnx", ref);
    check_header(dir + "/buf.rnx", "OBSERVATION DATA");

    gnssplugs::GnssRinexObs3xWriterRt rt;
    rt.Filefmt = dir + "/rt.rnx";
    rt.ConfigCacheEpochNum(3);
    rt.StopPause = utils::Duration(0);
    auto nav = gnssplugs::NewGnssRinexEph3xWriterRt();
    nav->Filefmt = dir + "/nav.rnx";
    nav->ConfigWriteCacheSize(0);
    gnss::Rtcm3RawBufDecoder framer;
    framer.OutputWarning = false;
    gnss::Time prev = ref;
    // A frame marked TypeId 2 goes to the observation writer. Any other is tried as an ephemeris
    // first, and failing that goes to the navigation writer only if DecodeRtcmPack returns an
    // item.
    framer.OnRtcmBuf = [&](gnss::ByteSpan f) {
        gnss::GnssRtcmData item = gnssplugs::RtcmFrameItem(f, prev);
        if (item.TypeId == 2) {
            rt.OnRecvGnssDataRec(utils::Any(), item);
            return;
        }
        // The 24 is a bit offset: the message starts after the 3-byte frame head, 3 * 8 bits in.
        if (auto [eph, er] = gnss::DecodeRtcmEph(f, 24); eph && er >= 0) {
            eph->RefUtcTime = prev;
            eph->DecodeEphTime();
            item.TypeId = 1;
            // Sys and MsgId are copied before the move below, which leaves eph empty.
            item.Sys = eph->Sys;
            item.MsgId = eph->MsgId;
            item.Data = std::shared_ptr<gnss::RtcmEph>(std::move(eph));
            nav->InputRtcmData(utils::Any(), item);
            return;
        }
        if (auto p = gnss::DecodeRtcmPack(f, 24)) nav->InputRtcmData(utils::Any(), *p);
    };
    framer.InputBuf(v);
    // Both writers are ended before their files are read back, so the checks see finished files
    // and not what a cache still holds.
    rt.Stop();
    nav->Close();
    check_header(dir + "/rt.rnx", "OBSERVATION DATA");
    check_header(dir + "/nav.rnx", "GNSS NAV DATA");
    std::error_code ec;
    // Removing the folder keeps the next input from checking files left by this one. The
    // error_code form reports a failure without throwing.
    std::filesystem::remove_all(dir, ec);
    return 0;
}
