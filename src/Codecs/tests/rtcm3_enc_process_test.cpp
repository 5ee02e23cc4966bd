// Station messages 1005 and 1033 from the encoder, read by an independent
// RTCM 3 reader (gpsdecode of gpsd-clients).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "rtcm_fixture_support.h"
#include "test_services.h"

namespace {

std::string field(const std::string &json, const std::string &key) {
    std::smatch m;
    std::regex re("\"" + key + "\":(\"[^\"]*\"|[-0-9.eE+]+)");
    // Only the first match in the text is returned, so a key that several messages share has to be
    // looked up in a single line.
    if (!std::regex_search(json, m, re)) return "<none>";
    std::string v = m[1];
    // Texts lose their quotes and numbers stay as printed, so both kinds compare as plain strings.
    // An empty text still has its two quotes, which keeps the subtraction from going below zero.
    if (!v.empty() && v[0] == '"') v = v.substr(1, v.size() - 2);
    return v;
}

TEST(StationEncodeGpsdecode, Types1005And1033ReadIdentically) {
    REQUIRE_TOOL(std::filesystem::exists("/usr/bin/gpsdecode"), "gpsdecode (gpsd-clients)");
    fixture::Codec c;
    c->station_id = 2003;
    c->sta.pos[0] = 1114104.5999;
    c->sta.pos[1] = -4850729.7108;
    c->sta.pos[2] = 3975521.4643;
    // The texts have 20, 10, 10, 5 and 7 characters. With five length bytes, the setup number and
    // 3 bytes for number and station, the 1033 body is 61 bytes, the length expected at the end.
    std::snprintf(c->sta.antdes, sizeof(c->sta.antdes), "%s", "TRM59800.00     NONE");
    c->sta.antsetup = 2;
    std::snprintf(c->sta.antsno, sizeof(c->sta.antsno), "%s", "5000112233");
    std::snprintf(c->sta.rectype, sizeof(c->sta.rectype), "%s", "RCV TYPE X");
    std::snprintf(c->sta.recver, sizeof(c->sta.recver), "%s", "5.2.0");
    std::snprintf(c->sta.recsno, sizeof(c->sta.recsno), "%s", "3001234");

    testsupport::TempDir dir;
    const std::string path = dir.str() + "/station.rtcm3";
    {
        // The inner block closes the file before gpsdecode opens it, otherwise buffered bytes
        // could be missing.
        std::ofstream out(path, std::ios::binary);
        for (int type : {1005, 1033}) {
            ASSERT_EQ(gen_rtcm3(c.get(), type, 0, 0), 1) << type;
            out.write(reinterpret_cast<const char *>(c->frame_buf), c->frame_bytes);
        }
    }
    auto r = testsupport::Run("/usr/bin/gpsdecode -j < " + path);
    ASSERT_EQ(r.status, 0) << r.out;
    // This searches the whole output and so finds the first message. It depends on 1005 being
    // written before 1033.
    EXPECT_EQ(field(r.out, "length"), "19") << r.out;  // 1005 body
    std::istringstream lines(r.out);
    std::string l1005, l1033, line;
    while (std::getline(lines, line)) {
        if (line.find("\"type\":1005") != std::string::npos) l1005 = line;
        if (line.find("\"type\":1033") != std::string::npos) l1033 = line;
    }
    ASSERT_FALSE(l1005.empty()) << r.out;
    ASSERT_FALSE(l1033.empty()) << r.out;
    EXPECT_EQ(field(l1005, "station_id"), "2003") << l1005;
    // The tolerance is one 0.1 mm step, since the value passes through a decimal text.
    EXPECT_NEAR(std::stod(field(l1005, "x")), 1114104.5999, 1e-4) << l1005;
    EXPECT_NEAR(std::stod(field(l1005, "y")), -4850729.7108, 1e-4) << l1005;
    EXPECT_NEAR(std::stod(field(l1005, "z")), 3975521.4643, 1e-4) << l1005;
    EXPECT_EQ(field(l1033, "station_id"), "2003") << l1033;
    EXPECT_EQ(field(l1033, "desc"), "TRM59800.00     NONE") << l1033;
    EXPECT_EQ(field(l1033, "setup_id"), "2") << l1033;
    EXPECT_EQ(field(l1033, "serial"), "5000112233") << l1033;
    EXPECT_EQ(field(l1033, "receiver"), "RCV TYPE X") << l1033;
    EXPECT_EQ(field(l1033, "firmware"), "5.2.0") << l1033;
    // it shows no receiver serial number, but takes the body to its end: 61 bytes
    // with the 7 characters of the serial after the firmware version
    EXPECT_EQ(field(l1033, "length"), "61") << l1033;
}

}  // namespace
