// Bytes as a stored epoch record (with the CRCs of the frames inside made
// right) into the epoch loader and every epoch text and re-encoding, and as
// a stream into both RTCM analysers. A record written back must load into
// the same number of messages.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gnss/GnssRtcmAnalyzer.h"
#include "gnss/RtcmMsmEpoch.h"
#include "gnss/RtcmRawMsm.h"
#include "rtcm3_crc_fix.h"

namespace {

// The load result is dropped, so a record that fails still goes through every step with whatever e
// holds. The loop fills h from each message before ToRinex3String reads it.
void epoch_record(const std::vector<uint8_t> &v)
{
    gnss::RtcmMsmEpoch e;
    int skipped = 0;
    (void)e.LoadFromBuf(v, &skipped);
    if (e.Count() > 255) __builtin_trap();
    gnss::RinexHeader h;
    gnss::RtcmMsmEpochInput in;
    int ended = 0;
    in.OnRtcmMsmEpochEnd = [&](std::shared_ptr<gnss::RtcmMsmEpoch>) { ++ended; };
    e.Foreach([&](uint8_t, gnss::RtcmMsm &m) {
        h.CheckAddMsmHeader(*m.Header);
        // A whole RTCM 3 frame is at most 1023 + 6 = 1029 bytes, so 1100 leaves room. The buffer
        // is zeroed again before the second encoding, which thus starts without bits of the first.
        std::vector<uint8_t> out(1100, 0);
        (void)m.EncodeMsm(out, 0);
        std::fill(out.begin(), out.end(), 0);
        (void)m.EncodeMsm7(out, 0);
        auto raw = gnss::NewRtcmRawMsm4();
        m.ToRawMsm4(*raw);
        (void)m.DetailString();
        // The aliasing constructor with an empty owner makes a pointer that never deletes m. It is
        // good only while e lives; in is declared after e and so is destroyed first.
        in.InputMsm(std::shared_ptr<gnss::RtcmMsm>(std::shared_ptr<gnss::RtcmMsm>{}, &m));
    });
    in.Close();
    (void)e.ToRinex3String(h);
    (void)e.ToBNCString("STA");
    (void)e.String();
    (void)e.ToSimpleSNRString();
    (void)e.ToJSONSNRString();
    (void)e.StatSNRNum(30);
    (void)e.ToStatSNRString(30);
    (void)e.SatNumString();
    (void)e.SatIDList();
    utils::BytesBuilder b;
    e.Save2Bytes(b);
    gnss::RtcmMsmEpoch back;
    (void)back.LoadFromBuf(b.Bytes());
    // The empty callback leaves just the count of messages visited. With 3 visited, the reloaded
    // epoch must hold 3; with none, the comparison is skipped.
    int visited = e.Foreach({});
    if (visited > 0 && back.Count() != visited) __builtin_trap();
}

void analysers(const std::vector<uint8_t> &v)
{
    gnss::GnssRtcmAnalyzer a("fuzz");
    a.StartT = gnss::Time::FromCivil(2024, 3, 13, 10, 0, 0, 0, utils::Location::UTC());
    a.OnPrint = [](uint16_t, uint32_t, int, const std::string &) { return false; };
    a.OnRtcmErr = [](const std::string &) {};
    a.InputBuf(v);
    gnss::GnssRtcmAna b;
    b.OnRtcmErr = [](int, const utils::Error &) { return true; };
    b.OnRtcmPosi = [](const gnss::GnssStation &, utils::ByteSpan) {};
    b.OnRtcm1033 = [](const gnss::Gnss1033Rec &, utils::ByteSpan) {};
    b.OnRtcmMsm = [](const std::shared_ptr<gnss::RtcmRawMsmObs> &o, utils::ByteSpan) { (void)o->PrintWithRaw(); };
    b.OnRtcmMsmBuf = [](utils::ByteSpan) {};
    b.InputBuf(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Arbitrary bytes match a 24-bit CRC about once in 16.8 million tries, so without this step
    // few frames would get past a CRC check.
    auto v = fuzzcrc::with_valid_crcs(data, size);
    epoch_record(v);
    analysers(v);
    return 0;
}
