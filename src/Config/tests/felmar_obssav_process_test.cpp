// The built program with "-obssav": every epoch read is written again as a
// RINEX 3.03 day file in the output folder, which the format checker accepts
// and which the program reads back to the same epochs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "test_services.h"

namespace {

std::string hdr(const std::string& body, const std::string& label) {
    std::string l = body;
    l.resize(60, ' ');
    return l + label + "\n";
}

constexpr double kC = 299792458.0;
constexpr double kL1 = kC / 1575.42e6, kL2 = kC / 1227.60e6, kL5 = kC / 1176.45e6;

double g01_range(double s) { return 21000000.25 + 200.0 * s; }
double e11_range(double s) { return 23000000.75 - 100.0 * s; }

// Four epochs 30 s apart of G01 and E11: geometric ranges whose phases and
// Doppler (Hz, RINEX sign) agree, so no slip is seen.
std::string input_file() {
    std::string t = hdr("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE") +
                    hdr("G    8 C1C L1C D1C S1C C2W L2W D2W S2W", "SYS / # / OBS TYPES") +
                    hdr("E    6 C1C L1C D1C C5Q L5Q D5Q", "SYS / # / OBS TYPES") + hdr("", "END OF HEADER");
    char b[256];
    for (int k = 0; k < 4; k++) {
        std::snprintf(b, sizeof(b), "> 2023 01 01 00 %02d %10.7f  0  2\n", k / 2, 30.0 * (k % 2));
        t += b;
        const double g = g01_range(30.0 * k), e = e11_range(30.0 * k);
        std::snprintf(b, sizeof(b), "G01%14.3f  %14.3f  %14.3f  %14.3f  %14.3f  %14.3f  %14.3f  %14.3f\n", g, g / kL1,
                      -200.0 / kL1, 45.0, g + 1.5, g / kL2, -200.0 / kL2, 39.0);
        t += b;
        std::snprintf(b, sizeof(b), "E11%14.3f  %14.3f  %14.3f  %14.3f  %14.3f  %14.3f\n", e, e / kL1, 100.0 / kL1,
                      e + 2.0, e / kL5, 100.0 / kL5);
        t += b;
    }
    return t;
}

testsupport::RunResult run_obssav(fixture::Config& fx) {
    fx.cfg["common"]["time"] = "2023 1 1 0 0 0 120";
    std::string cfg = fx.write();
    return testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode rtorb '" + cfg +
                            "' -post -obssav");
}

std::string body_of(const std::string& text) {
    size_t at = text.find("END OF HEADER\n");
    return at == std::string::npos ? "" : text.substr(at + 14);
}

TEST(FelmarObssav, WritesReadableRinex3DayFile) {
    fixture::Config fx;
    std::ofstream(fx.at("obs/abcd0010.23o")) << input_file();
    auto r = run_obssav(fx);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = fx.at("output/abcd0010.23o");
    std::string text = fixture::slurp(out);
    ASSERT_FALSE(text.empty()) << r.out;
    EXPECT_EQ(text.rfind("     3.03           OBSERVATION DATA    M", 0), 0u);
    size_t n_header = 0, n_epoch = 0;
    for (size_t p = text.find("END OF HEADER"); p != std::string::npos; p = text.find("END OF HEADER", p + 1))
        n_header++;
    for (size_t p = text.find("\n> "); p != std::string::npos; p = text.find("\n> ", p + 1)) n_epoch++;
    EXPECT_EQ(n_header, 1u);
    EXPECT_EQ(n_epoch, 4u) << text;  // the epoch at 120 s has no data and is not written
    EXPECT_NE(text.find("> 2023 01 01 00 01 30.0000000  0  2\n"), std::string::npos) << text;
    // the first epoch flags the start of lock on the phases, the others carry none
    std::vector<char> lli;
    for (size_t p = text.find("\nG01"); p != std::string::npos; p = text.find("\nG01", p + 1))
        lli.push_back(text[p + 1 + 3 + 16 + 14]);
    EXPECT_EQ(lli, (std::vector<char>{'1', ' ', ' ', ' '})) << text;
    // G01 at 90 s: code, phase, Doppler (Hz, RINEX sign) and strength in the G columns
    char g01[128];
    std::snprintf(g01, sizeof(g01), "\nG01%14.3f  %14.3f  %14.3f  %14.3f", g01_range(90.0), g01_range(90.0) / kL1,
                  -200.0 / kL1, 45.0);
    EXPECT_NE(text.find(g01), std::string::npos) << text;

    const std::string checker = std::string(PROJECT_SOURCE_ROOT) + "/../shared/tools/rinex3_check.py";
    if (std::filesystem::exists(checker) && std::filesystem::exists("/usr/bin/python3")) {
        auto c = testsupport::Run("/usr/bin/python3 '" + checker + "' '" + out + "'");
        EXPECT_EQ(c.status, 0) << c.out;
    }

    // the written file as the input of a second run gives the same epochs again
    fixture::Config again;
    std::filesystem::copy_file(out, again.at("obs/abcd0010.23o"));
    auto r2 = run_obssav(again);
    ASSERT_EQ(r2.status, 0) << r2.out;
    EXPECT_EQ(body_of(fixture::slurp(again.at("output/abcd0010.23o"))), body_of(text));
}

}  // namespace
