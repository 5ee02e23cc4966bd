/*
 * Checks the table that maps a keyword to a file-name pattern, and the filling of date and caller
 * keywords into it. The table's path comes from a global settings entry that the constructor
 * reads, so a test writes the file first and builds the object afterwards. Fatal errors are turned
 * into exceptions by a guard, and their text is read from captured standard output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Patterns.h"
#include "test_services.h"

using namespace felmar;

namespace {

class PatternsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.str() + "/qlbfln";
        settings_rw().file_table["qlbfln"] = path;
    }
    // The settings outlive the test, so the entry must go or later tests would see a path to a
    // removed directory. Erasing an entry that is already gone does nothing.
    void TearDown() override { settings_rw().file_table.erase("qlbfln"); }
    void write(const std::string& text) { std::ofstream(path) << text; }
    // The first argument 0 looks the pattern up by key; with 1, as used further down, the buffer
    // itself holds the pattern and is overwritten by the result.
    std::string expand(Patterns& p, const char* key, const char* keys, int y, int m, int d, int h) {
        char out[1024] = "";
        p.m_getPatternName(0, key, keys, y, m, d, h, out);
        return out;
    }
    testsupport::TempDir dir;
    std::string path;
};

TEST_F(PatternsTest, ExpandsKeywordsByDateAndCallerEntries) {
    write("rnxo obs/-YYYY-/-STANAM--DDD-0.-YY-o extra words\n"
          "doy -YYYY--DDD-\n"
          "week -WWWWD-\n"
          "mm -MM-\n"
          "mjd -M-\n"
          "plain name.txt   \n"
          "hours -Y--HH-_-GPSW-\n"
          "abbrev -STA-.-IONO-\n"
          "empty\n"
          "\n"
          "trail x-YY-\n");
    Patterns p;
    // The bare keyword and the blank line count as entries too.
    EXPECT_EQ(p.m_count, 11);
    struct Case {
        const char* key;
        const char* keys;
        int y, m, d, h;
        const char* out;
    } cases[] = {
        {"rnxo", "STANAM=site", 2024, 2, 3, 0, "obs/2024/site0340.24o"},
        {"doy", "", 2021, 1, 1, 0, "2021001"},
        {"week", "", 2021, 1, 3, 0, "21390"},
        {"mm", "MM=07", 2021, 5, 1, 0, "07"},
        {"mm", "", 2021, 5, 1, 0, "05"},
        {"mjd", "", 2024, 1, 1, 0, "60310"},
        {"plain", "", 2024, 1, 1, 0, "name.txt"},
        {"hours", "", 2023, 6, 30, 7, "307_2268"},
        {"abbrev", "::STANAM=abcd::IONO=codg:", 2023, 1, 1, 0, "abcd.codg"},
        {"trail", "", 2019, 1, 1, 0, "x19"},
    };
    for (auto c : cases) EXPECT_EQ(expand(p, c.key, c.keys, c.y, c.m, c.d, c.h), c.out) << c.key;

    char given[256] = "/data/-YYYY-/";
    p.m_getPatternName(1, "rnxo", "", 2020, 7, 4, 0, given);
    EXPECT_STREQ(given, "/data/2020/");
}

TEST_F(PatternsTest, UnknownKeywordsAndEmptyPatternsAreFatal) {
    write("one\nrnxo -STANAM-\n");
    Patterns p;
    // Placed after the table is loaded; from here a fatal error throws FatalExit instead of ending
    // the test process.
    ScopedFatalThrow guard;
    struct Case {
        const char* key;
        const char* msg;
    } cases[] = {{"one", "keyword = one,keyword not defined in quilba_file_name: line = 1,the keyword's line holds no "
                         "pattern"},
                 {"nothing", "keyword = nothing,keyword not defined in quilba_file_name: no line of the file gives the "
                             "keyword"},
                 {"rnxo", "word = STANAM,keyword = rnxo,word is not defined in keyword"}};
    for (auto c : cases) {
        char out[256] = "";
        testing::internal::CaptureStdout();
        EXPECT_THROW(p.m_getPatternName(0, c.key, "", 2020, 1, 1, 0, out), FatalExit);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(c.msg), std::string::npos) << c.key << "\n" << said;
        // the table read is named: a line lost left only the keyword to go by
        if (std::strcmp(c.key, "rnxo")) {
            EXPECT_NE(said.find("file = " + path + ",keyword"), std::string::npos) << said;
        }
    }
}

TEST_F(PatternsTest, TableSizeAndFileErrors) {
    std::string hundred;
    // Entries k0 to k99 fill the table to its limit of 100; one more line must be fatal.
    for (int i = 0; i < 100; i++) hundred += "k" + std::to_string(i) + " p" + std::to_string(i) + "\n";
    write(hundred);
    Patterns ok;
    EXPECT_EQ(ok.m_count, 100);
    EXPECT_STREQ(ok.m_patterns[99], "p99");

    ScopedFatalThrow guard;
    write(hundred + "k100 p100\n");
    testing::internal::CaptureStdout();
    EXPECT_THROW(Patterns(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too many files defined in quilba_file_name!"),
              std::string::npos);

    settings_rw().file_table["qlbfln"] = dir.str() + "/missing";
    testing::internal::CaptureStdout();
    EXPECT_THROW(Patterns(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR(s_getPatternName) can not access to"),
              std::string::npos);
    // A missing settings entry has its own message, distinct from an entry that points to an
    // unreadable file.
    settings_rw().file_table.erase("qlbfln");
    testing::internal::CaptureStdout();
    EXPECT_THROW(Patterns(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR(PatternName):can not access qlbfln file!"),
              std::string::npos);
}

}  // namespace
