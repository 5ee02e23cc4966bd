// The README's VRS post-processing sample run word for word on the shared
// UPC hour: the configuration that samples/vrs/vrs-config.sh writes is read,
// the virtual station attached and its RINEX 3 file written and valid.
// Skips without the shared data, fails so in CI.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_services.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string readme_block(const std::string& readme, const std::string& marker) {
    size_t at = readme.find(marker);
    if (at == std::string::npos) return "";
    at = readme.find("```", at);
    at = readme.find('\n', at) + 1;
    return readme.substr(at, readme.find("```", at) - at);
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

TEST(VrsSamples, PostProcessingRunsAsTheReadmeShows) {
    const std::string data = testsupport::SharedData("rtk-upc-2010077-gage");
    const std::string models = testsupport::SharedData("models");
    REQUIRE_SHARED_DATA(data + "/UPC10770.11o.gz", data + "/UPC20770.11o.gz", data + "/brdc0770.11n",
                        models + "/gpt2w-1deg");
    std::string lines = readme_block(slurp(PROJECT_SOURCE_ROOT "/README.md"), "<!-- vrs-post:commands -->");
    ASSERT_NE(lines.find("felmar -mode vrs cfg.json -post -debug -vinput reqs.json"), std::string::npos) << lines;
    // the README's folders and programs are this run's
    testsupport::TempDir dir;
    const std::string out = dir.str() + "/vrs-post";
    replace_all(lines, "../shared/data/rtk-upc-2010077-gage", "'" + data + "'");
    replace_all(lines, "build/sample-run/vrs-post", "'" + out + "'");
    replace_all(lines, "samples/vrs/", PROJECT_SOURCE_ROOT "/samples/vrs/");
    replace_all(lines, "\nfelmar ", "\n'" + std::string(FELMAR_BIN) + "' ");
    std::string script = "set -e\ncd '" PROJECT_SOURCE_ROOT "'\nexport MODELSDIR='" + models + "'\n" + lines;
    std::ofstream(dir.path() / "run.sh") << script;
    auto r = testsupport::Run("bash '" + dir.str() + "/run.sh'");
    ASSERT_EQ(r.status, 0) << script << "\n" << r.out;
    EXPECT_NE(r.out.find("virtual stations: 1 requested, 1 attached, 0 refused; 3600 virtual epochs generated"),
              std::string::npos)
        << r.out;
    const std::string file = out + "/output/vrs10770.10o";
    ASSERT_TRUE(fs::exists(file)) << r.out;
    const std::string text = slurp(file);
    EXPECT_NE(text.find("VRS1                                                        MARKER NAME"), std::string::npos);
    // at the request's position, 10 m from UPC1
    const std::string reqs = slurp(out + "/reqs.json");
    const size_t at = reqs.find("\", \"");
    ASSERT_NE(at, std::string::npos) << reqs;
    EXPECT_NE(text.find("  " + reqs.substr(at + 4, 12) + "  "), std::string::npos) << reqs;
    auto check = testsupport::Run("/usr/bin/python3 '" PROJECT_SOURCE_ROOT "/../shared/tools/rinex3_check.py' '" +
                                  file + "'");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("3600 epochs"), std::string::npos) << check.out;
}

}  // namespace
