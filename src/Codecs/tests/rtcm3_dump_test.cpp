// Golden text of the dump driver over a mixed fixture stream, and the
// optional real captures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rtcm_messages.h"
#include "test_services.h"

using fixture::BitWriter;
using fixture::Codec;
using namespace msgs;

namespace {

std::string write_file(const testsupport::TempDir &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::string path = (dir.path() / name).string();
    // The stream is a temporary that is closed at the end of this statement, so the data is on
    // disk before the path is returned. The caller's TempDir must outlive the use of that path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The order of the frames matters: the 1004 must come before the 1012 to open an epoch that the
// later time replaces, and the example at the end shows that decoding still runs after everything
// before it.
std::vector<uint8_t> mixed_stream()
{
    auto example = fixture::from_hex("D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98");
    auto bad = example;
    // Byte 15 is in the payload, so the copy keeps a correct length and fails only on its check.
    bad[15] ^= 0x40;
    GpsSat a{5, 0, 1000000, 2000, 10, 70, 180, 3, -150, 3000, 20, 160};
    GloSat g{3, 0, 3, 1000000, 4000, 12, 33, 200, 1, 100, -2000, 12, 120};
    BitWriter m1033;
    // The texts, their five length bytes, the setup number and the 3 bytes of number and station
    // make 26 payload bytes, shown as 29 with the header in the expected line.
    m1033.u(12, 1033).u(12, 2003).u(8, 4).text("ANT2").u(8, 2).u(8, 3).text("S22");
    m1033.u(8, 5).text("RECV1").u(8, 3).text("1.2").u(8, 2).text("R9");
    BitWriter m1230;
    m1230.u(12, 1230).u(12, 2003).u(1, 1).u(3, 0).u(4, 0xF).s(16, 1).s(16, 2).s(16, 3).s(16, 4);
    BitWriter m1029;
    m1029.u(12, 1029).u(12, 2003).u(16, 60382).u(17, 36000).u(7, 2).u(8, 2).text("ok");
    // The 1004 is at 295220 s of the GPS week, which is 10:00:20. The 1012 gives 13:00:20 in
    // Moscow time, or 10:00:20 UTC and 10:00:38 GPS time. The 18 s between them make these two
    // different epochs, so only the GLONASS observation is left to report.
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
    // Observation messages carry no full date, only a time of week or of day. The clock supplies
    // the rest, so the dates in the expected text depend on it.
    Codec clock_only;  // holds the engine clock at 2024-03-13 10:00:00 UTC
    testsupport::TempDir dir;
    std::string path = write_file(dir, "rtcm_mixed.rtcm3", mixed_stream());
    std::string out;
    // Only failure is ruled out here. The text comparison below checks which messages were
    // printed.
    ASSERT_GE(fixture::dump_file(path.c_str(), out), 0);
    // Each line starts with the decoder's result: 1 for observations, 2 for an ephemeris, 5 for
    // station data. The weeks look different but mean the same one, GPS week 2305: 1019 sends it
    // modulo 1024 as 257, BeiDou counts from 1356 weeks later, 949, and Galileo from 1024 weeks
    // later, 1281.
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

TEST(RtcmDump, MsmAndSsrGoldenText)
{
    Codec clock_only;
    Msm g;
    g.type = 1074;
    g.staid = 55;
    g.epoch = 295220000;
    // With more to come, this message returns no result of its own and so prints no line. Its
    // observations wait for the message that closes the epoch.
    g.sync = 1;
    g.iods = 2;
    g.sats = {3, 10};
    g.sigs = {2, 16};
    Msm r;
    r.type = 1087;
    r.staid = 55;
    // The upper 3 bits are the day of the week, 3 for Wednesday, and the lower 27 the milliseconds
    // of the day. Adding 18 leap seconds to 10:00:02 UTC gives 10:00:20, the 295220 s of the GPS
    // message. Had the two differed, the GPS satellites would have been dropped and nobs would be
    // 1, not 3.
    r.epoch = (3u << 27) | (13 * 3600000 + 2000);  // the same instant: UTC 10:00:02 in Moscow time
    r.sats = {5};
    r.sigs = {2, 8};
    BitWriter orbit;  // 1060 combined, one satellite
    // 295230 s into the week is 10:00:30. The header takes 68 bits and the satellite below 205,
    // together 273 bits or 35 bytes, and 38 with the frame header.
    orbit.u(12, 1060).u(20, 295230).u(4, 2).u(1, 0).u(1, 0).u(4, 7).u(16, 1).u(4, 0).u(6, 1);
    orbit.u(6, 5).u(8, 33).zeros(191);
    BitWriter ifpb;  // 4076 subtype 161
    ifpb.u(12, 4076).u(3, 1).u(8, 161).u(20, 295230).u(4, 0).u(1, 0).u(4, 1).u(16, 1).u(4, 0).u(6, 1);
    // The satellite entry is its number, the signed bias and a time of its own, 48 bits after a
    // 78-bit header. That fills 16 bytes, so the description shows 19.
    ifpb.u(6, 8).s(22, -1500).u(20, 295000);
    BitWriter pb;  // 11: GPS phase biases, nothing more to come
    // A message with no satellites is still complete, and it reports 20 like one that has some.
    pb.u(12, 11).u(20, 295230).u(4, 1).u(1, 0).u(4, 3).u(16, 1).u(4, 0).u(1, 0).u(1, 0).u(6, 0);
    auto stream = fixture::concat({msm(g).frame(), msm(r).frame(), orbit.frame(), ifpb.frame(), pb.frame()});
    testsupport::TempDir dir;
    std::string path = write_file(dir, "rtcm_msm_ssr.rtcm3", stream);
    std::string out;
    // Five frames give four, as the count is of printed messages and the GPS one stays silent.
    ASSERT_EQ(fixture::dump_file(path.c_str(), out), 4);
    EXPECT_EQ(out,
              // the GPS MSM leaves the epoch open; the GLONASS one closes it with both
              "1 RTCM 1087 (  49): staid=  55 2024/03/13 10:00:20.00 nsat= 1 nsig= 2 iod= 0 ncell= 2 sync=0 "
              "nobs=3\n"
              "10 RTCM 1060 (  38): 2024/03/13 10:00:30.00 nsat= 1 iod= 7 udi= 2 sync=0\n"
              "20 RTCM 4076 (  19): ver=1 subtype=161 2024/03/13 10:00:30.00 nsat= 1 iod= 1 udi= 0 sync=0\n"
              "20 RTCM   11 (  12): 2024/03/13 10:00:30.00 nsat= 0 iod= 3 udi= 1 sync=0\n");
}

namespace {

const std::string kCaptures = testsupport::SharedData("rtcm");

// A file that can't be opened gives an empty vector and no error, so callers check that the path
// exists first.
std::vector<uint8_t> read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Frames with zero reserved bits and a good check, found by trying every
// preamble position.
int scan_frames(const std::vector<uint8_t> &b)
{
    int n = 0;
    // The sum is on the left side because a subtraction from an unsigned size would wrap for input
    // shorter than 6 bytes.
    for (size_t i = 0; i + 6 <= b.size();) {
        // The six bits above the 10-bit length are reserved and must be zero, which rules out most
        // stray 0xD3 bytes before any check is computed.
        if (b[i] != 0xD3 || (b[i + 1] & 0xFC)) {
            i++;
            continue;
        }
        size_t len = ((b[i + 1] & 0x03u) << 8) | b[i + 2];
        // Too long a claim means a false preamble or a cut frame. Moving on by a single byte keeps
        // real frames that start inside the claimed range.
        if (i + len + 6 > b.size()) {
            i++;
            continue;
        }
        uint32_t crc = (uint32_t(b[i + len + 3]) << 16) | (uint32_t(b[i + len + 4]) << 8) | b[i + len + 5];
        if (fixture::crc24q_bitwise(&b[i], len + 3) == crc) {
            n++;
            // Only a good check allows a jump over the whole frame. This way a 0xD3 in its payload
            // isn't tried as a start.
            i += len + 6;
        } else {
            i++;
        }
    }
    return n;
}

}  // namespace

TEST(RtcmCaptures, RealStreamsDecodeEveryFrame)
{
    // besides clean streams: text, HTTP chunking, damaged frames and false
    // preambles whose claimed length covers the frames behind them; every
    // frame is handed over all the same
    const char *const files[] = {
        "pygpsdata-MIXED-RTCM3.log",    "pygpsdata-1240-1264.log",      "pygpsdata-NTRIP-4076.log",
        "pygpsdata-NTRIP-1300-1302.log", "pygpsdata-RTCM3.log",          "pygpsdata-RTCMMSM3.log",
        "madoca-20210101.rtcm",          "captures/rtcm3-1.log",         "captures/rtcm3-2.log",
        "captures/rtcm3.bndm.log",       "captures/idd2023229c.rtc",     "captures/pygpsdata-rtcm3.log",
        "captures/rtcm3.2.log",          "captures/rtcm3-3.log",         "captures/RTCM3EPH01.dat",
        "captures/ublox-zed-f9t-rtcm3.log", "captures/str24-mount-stromlo/dropped-packets-STR24.rtcm3",
        "pygpsdata-MIXED-RTCM3BADCRC.log", "pygpsdata-BADHDR.log",       "captures/ntrip_chunked.bin",
    };
    std::vector<std::string> paths;
    for (const char *name : files) paths.push_back(kCaptures + "/" + name);
    paths.push_back(PROJECT_SOURCE_ROOT "/samples/rtcm/sample.rtcm3");
    for (const std::string &path : paths) {
        REQUIRE_SHARED_DATA(path);
        const std::string name = path.substr(path.rfind('/') + 1);
        auto bytes = read_all(path);
        Codec c;
        int refused = 0, epochs = 0;
        std::string per_epoch;
        // The observation count has to be taken at the moment an epoch is reported, because later
        // bytes can start to fill the store again.
        auto take = [&](int r) {
            if (r == -1) refused++;
            if (r == 1) {
                epochs++;
                if (epochs <= 5) per_epoch += " " + std::to_string(c->obs.n);
            }
        };
        for (uint8_t b : bytes) take(input_rtcm3(c.get(), b));
        // A false preamble near the end of the file may still wait for bytes that never come, with
        // real frames held behind it. The flag 1 says that no more input follows, and the loop
        // takes results until -2 reports that nothing is left.
        for (int r; (r = resume_rtcm3(c.get(), 1)) != -2;) take(r);
        const hunt_stats_t &st = c->hunt.stats;
        long frames = static_cast<long>(st.frames);
        // scan_frames uses a slower search and its own bitwise check, so both would have to go
        // wrong in the same way to hide a lost frame.
        EXPECT_EQ(frames, scan_frames(bytes)) << name;
        EXPECT_LE(st.skipped, bytes.size()) << name;
        // The comparison is case sensitive, so these fixed numbers apply to the copy in captures
        // and not to pygpsdata-RTCM3.log.
        if (name == "pygpsdata-rtcm3.log") {
            EXPECT_EQ(refused, 0) << name;
            EXPECT_EQ(epochs, 158) << name;
        }
        std::printf("%-36s frames=%ld refused=%d epochs=%d candidates refused=%llu bytes skipped=%llu obs per epoch:%s\n",
                    name.c_str(), frames, refused, epochs, static_cast<unsigned long long>(st.refused),
                    static_cast<unsigned long long>(st.skipped), per_epoch.c_str());
    }
}

TEST(RtcmCaptures, BadCrcCopyLosesOnlyTheDamagedFrame)
{
    std::string good = kCaptures + "/pygpsdata-MIXED-RTCM3.log", bad = kCaptures + "/pygpsdata-MIXED-RTCM3BADCRC.log";
    REQUIRE_SHARED_DATA(good, bad);
    std::string out_good, out_bad;
    int n_good = fixture::dump_file(good.c_str(), out_good);
    int n_bad = fixture::dump_file(bad.c_str(), out_bad);
    // Without this, two empty dumps would satisfy the limits below.
    EXPECT_GT(n_good, 0);
    EXPECT_LE(n_bad, n_good);
    // The counts may be equal: a damaged frame that would have printed nothing costs no line. A
    // loss of two or more would mean that a good neighbour went with it.
    EXPECT_GE(n_bad, n_good - 1);
}
