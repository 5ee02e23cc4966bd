// The README's VRS post-processing sample run word for word on the shared
// UPC hour: the configuration that samples/vrs/vrs-config.sh writes is read,
// the virtual station attached and its RINEX 3 file written and valid; the
// real-time sample read without complaint; the script keeping what it did
// not write. Skips without the shared data, fails so in CI.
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
    // the README's folders are this run's: its data, its output and the
    // programs of this build, which the block puts on PATH itself
    testsupport::TempDir dir;
    const std::string out = dir.str() + "/vrs-post";
    replace_all(lines, "../shared/data/rtk-upc-2010077-gage", "'" + data + "'");
    replace_all(lines, "build/sample-run/vrs-post", "'" + out + "'");
    replace_all(lines, "$PWD/build/bin", fs::path(FELMAR_BIN).parent_path().string());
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

// The real-time sample of the README against a Redis address where nobody
// listens: the configuration reads without a complaint about its station
// table, and each failed connection says where and why.
TEST(VrsSamples, RealtimeSampleReadsCleanlyAndSaysWhyRedisFails) {
    const std::string data = testsupport::SharedData("rtk-upc-2010077-gage");
    const std::string models = testsupport::SharedData("models");
    REQUIRE_SHARED_DATA(data + "/UPC10770.11o.gz", data + "/UPC20770.11o.gz", models + "/gpt2w-1deg");
    testsupport::TempDir dir;
    const std::string out = dir.str() + "/vrs-rt";
    auto made =
        testsupport::Run("ANTENNAS='TRM59800.00     NONE' MODELSDIR='" + models +
                         "' '" PROJECT_SOURCE_ROOT "/samples/vrs/vrs-config.sh' realtime '" + data + "' '" + out + "'");
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string port = std::to_string(testsupport::FreeLoopbackPort());
    const std::string console = dir.str() + "/console.txt";
    // runs until its first failed connection is logged (or a minute)
    auto r = testsupport::Run("cd '" + out + "' && { '" + std::string(FELMAR_BIN) +
                              "' -mode vrs cfg.json -url 127.0.0.1:" + port + "/VRS-REGION > '" + console +
                              "' 2>&1 & pid=$!; for i in $(seq 600); do grep -q "
                              "'connect redis failed' '" +
                              console +
                              "' && break; kill -0 $pid 2>/dev/null || break; sleep "
                              "0.1; done; kill $pid; wait $pid; "
                              "cat '" +
                              console + "'; }");
    EXPECT_NE(r.out.find("ip = 127.0.0.1,port = " + port + ", connect redis failed: Connection refused"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("rtconfigs.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("parse json file failed"), std::string::npos) << r.out;
}

// vrs-config.sh reads every input before it writes, and writes only into a
// new or empty folder or its own earlier one: a file it did not write stays.
TEST(VrsSamples, ConfigScriptKeepsFilesItDidNotWrite) {
    const std::string data = testsupport::SharedData("rtk-upc-2010077-gage");
    const std::string models = testsupport::SharedData("models");
    REQUIRE_SHARED_DATA(data + "/UPC10770.11o.gz", data + "/UPC20770.11o.gz", data + "/brdc0770.11n",
                        models + "/gpt2w-1deg");
    testsupport::TempDir dir;
    const fs::path nothing = dir.path() / "nothing";  // a data folder without observations
    fs::create_directory(nothing);
    auto script = [&](const std::string& from, const fs::path& out) {
        return testsupport::Run("MODELSDIR='" + models +
                                "' '" PROJECT_SOURCE_ROOT "/samples/vrs/vrs-config.sh' post '" + from + "' '" +
                                out.string() + "'");
    };
    struct Case {
        const char* what;
        std::string data;
        const char* keep;  // the file in OUTDIR before the run
        const char* message;
    } cases[] = {
        {"no observation file", nothing.string(), "output/keep", "no observation file in"},
        {"a file of the user's in a folder it writes", data, "output/keep",
         "holds files this script did not write (output/keep): nothing removed"},
        {"a file of the user's beside", data, "notes.txt", "holds files this script did not write (notes.txt)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir.path() / "out";
        testsupport::RemoveTree(out);
        fs::create_directories((out / c.keep).parent_path());
        std::ofstream(out / c.keep) << "mine\n";
        auto r = script(c.data, out);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(slurp(out / c.keep), "mine\n") << r.out;
        EXPECT_FALSE(fs::exists(out / "cfg.json")) << r.out;
    }
    // its own folder is written again; what a run of felmar adds there is not
    // the script's
    const fs::path out = dir.path() / "own";
    for (int k = 0; k < 2; k++) {
        auto r = script(data, out);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::ofstream(out / "output" / "vrs10770.10o") << "a run's file\n";
    auto r = script(data, out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("holds files this script did not write (output/vrs10770.10o)"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(out / "output" / "vrs10770.10o"), "a run's file\n");
    EXPECT_TRUE(fs::exists(out / "cfg.json"));
}

}  // namespace
