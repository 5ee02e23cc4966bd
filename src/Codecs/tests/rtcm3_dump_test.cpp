// Golden text of the dump driver over a mixed fixture stream, and the
// optional real captures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rtcm_messages.h"

using fixture::BitWriter;
using fixture::Codec;
using namespace msgs;

namespace {

std::string write_file(const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> mixed_stream()
{
    auto example = fixture::from_hex("D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98");
    auto bad = example;
    bad[15] ^= 0x40;
    GpsSat a{5, 0, 1000000, 2000, 10, 70, 180, 3, -150, 3000, 20, 160};
    GloSat g{3, 0, 3, 1000000, 4000, 12, 33, 200, 1, 100, -2000, 12, 120};
    BitWriter m1033;
    m1033.u(12, 1033).u(12, 2003).u(8, 4).text("ANT2").u(8, 2).u(8, 3).text("S22");
    m1033.u(8, 5).text("RECV1").u(8, 3).text("1.2").u(8, 2).text("R9");
    BitWriter m1230;
    m1230.u(12, 1230).u(12, 2003).u(1, 1).u(3, 0).u(4, 0xF).s(16, 1).s(16, 2).s(16, 3).s(16, 4);
    BitWriter m1029;
    m1029.u(12, 1029).u(12, 2003).u(16, 60382).u(17, 36000).u(7, 2).u(8, 2).text("ok");
    return fixture::concat({
        {0x00, 0x01, 0x47, 0xFF, 0x0D},  // garbage before the first preamble
        example,
        bad,
        msg1004(2003, 295220000, 1, {a}).frame(),
        msg1012(2003, 13 * 3600000 + 20000, 0, {g}).frame(),
        msg1019(Gps1019{}).frame(),
        msg1020(4, 9, 12, 45, 0, 51).frame(),
        msg1042(Bds1042{}).frame(),
        msg104x(Gal104x{}, true).frame(),
        msg104x(Gal104x{}, false).frame(),
        m1033.frame(),
        m1230.frame(),
        m1029.frame(),
        example,
    });
}

}  // namespace

TEST(RtcmDump, MixedStreamGoldenText)
{
    Codec clock_only;  // holds the engine clock at 2024-03-13 10:00:00 UTC
    std::string path = write_file("rtcm_mixed.rtcm3", mixed_stream());
    std::string out;
    ASSERT_GE(fixture::dump_file(path.c_str(), out), 0);
    const char *expected =
        "5 RTCM 1005 (  22): staid=2003 pos=38.80475943 -77.06477360 114.561\n"
        // the bad-CRC copy gives nothing; the 1004 leaves its epoch open (sync 1)
        // and the GLONASS epoch at another time starts a new store
        "1 RTCM 1012 (  27): staid=2003 2024/03/13 10:00:38.00 nsat= 1 sync=0 nobs=1\n"
        "2 RTCM 1019 (  64): prn= 5 iode= 77 iodc=333 week=257 toe=295200 toc=295200 svh=00\n"
        "2 RTCM 1020 (  48): prn= 4 tk=12:45:00 frq= 2 bn=0 tb=51\n"
        "2 RTCM 1042 (  68): prn=11 iode=  7 iodc=  9 week=949 toe=295200 toc=295200 svh=01\n"
        "2 RTCM 1045 (  65): prn=12 iode=100 week=1281 toe=295200 toc=295200 hs=2 dvs=1\n"
        "2 RTCM 1046 (  66): prn=12 iode=100 week=1281 toe=295200 toc=295200 hs=1 3 dvs=1 0\n"
        "5 RTCM 1033 (  29): staid=2003\n"
        "5 RTCM 1230 (  15): staid=2003 align=1 mask=0xF\n"
        // 1029 reports 0 and prints nothing
        "5 RTCM 1005 (  22): staid=2003 pos=38.80475943 -77.06477360 114.561\n";
    EXPECT_EQ(out, expected);
}
