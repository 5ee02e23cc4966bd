/*
 * Runs the readers of the baseline list and of the real-time JSON configuration on small files
 * written into a temporary directory. The fixture rebuilds the shared settings around each test
 * and points two file table keys at that directory, so a test writes a file, calls the reader and
 * looks at the settings it filled. Messages are checked by capturing stdout. Input the readers
 * refuse outright is tested under ScopedFatalThrow, where the fatal exit arrives as a FatalExit
 * exception and the test can go on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <string>

#include "Config/Settings.h"
#include "Config/Utils/Fatal.h"
#include "test_services.h"

using namespace felmar;

namespace {

class RtFiles : public ::testing::Test {
protected:
    // Dropping the settings first lets a test call SetUp() again by hand without ending up with
    // four stations. The two paths are only entered here; the files appear when a test writes
    // them.
    void SetUp() override {
        drop_settings();
        d().file_table["baselines"] = dir.str() + "/baselines";
        d().file_table["rtconfigs"] = dir.str() + "/rt.json";
        d().stations.emplace_back("ABCD");
        d().stations.emplace_back("EFGH");
    }
    void TearDown() override { drop_settings(); }
    // Fetches the settings anew at each use, so no reference is held across drop_settings().
    static Deploy& d() { return settings_rw(); }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // reader opens it; an earlier file of that name is truncated.
    void write(const char* name, const std::string& text) { std::ofstream(dir.str() + "/" + name) << text; }
    testsupport::TempDir dir;
};

TEST_F(RtFiles, BaselinesAndTriangles) {
    // A baseline needs a leading blank: " ABCD EFGH K x" becomes "ABCD-EFGH_K" with the fourth
    // word ignored, while "IJKL ABCD K x" in the first column is passed over, as is the one-word
    // line. The indented #TRIANGLE line counts twice, as a baseline built from its first three
    // words and as the second triangle.
    write("baselines", "# header\n ABCD EFGH K x\n short\n EFGH IJKL S\nIJKL ABCD K x\n#TRIANGLE ABCD EFGH IJKL\n"
                       " #TRIANGLE AAAA BBBB CCCC\n");
    d().m_readBaselines();
    EXPECT_EQ(d().baselines, (std::list<std::string>{"ABCD-EFGH_K", "EFGH-IJKL_S", "#TRIANGLE-AAAA_BBBB"}));
    ASSERT_EQ(d().triangles.size(), 2u);
    EXPECT_EQ(d().triangles.front(), (std::list<std::string>{"ABCD", "EFGH", "IJKL"}));
    write("baselines", "#TRIANGLE A B C\n");
    d().m_readBaselines();  // replaces, does not add
    EXPECT_TRUE(d().baselines.empty());
    EXPECT_EQ(d().triangles.size(), 1u);

    // a rover that is its own base: said with its line, as nothing of it
    // can be estimated (the run ended naming no line)
    write("baselines", " IJKL EFGH K\n ABCD ABCD K\n");
    // No fatal guard is active yet: a rover equal to its base is reported and the reading returns.
    // The message echoes the line with its leading blank, hence the two spaces after "=".
    testing::internal::CaptureStdout();
    d().m_readBaselines();
    const std::string own = testing::internal::GetCapturedStdout();
    EXPECT_NE(own.find("/baselines,line 2 =  ABCD ABCD K,rover = ABCD,the rover is its own base"), std::string::npos)
        << own;

    // Active to the end of the test, so each refusal below can be caught.
    ScopedFatalThrow guard;
    // a rover mode the filters do not know ran a baseline without a
    // position; a name of another length is no entry the filters take; a
    // rover given twice (the same baseline, or another base) wrote every
    // epoch of its one output twice
    for (const char* text : {" ABCD EFGH Q\n", " ABCD EFGH R\n", " ABCD EFGH KK\n", " ABCD EFGHI K\n", " IJKL ABCD K\n",
                             " IJKL EFGH S\n"}) {
        write("baselines", std::string(" IJKL ABCD K\n") + text);
        testing::internal::CaptureStdout();
        EXPECT_THROW(d().m_readBaselines(), FatalExit) << text;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("/baselines,line 2 = "), std::string::npos) << out;
    }
    // a word missing: no baseline "ABCD-EFGH_", no triangle of two
    for (const char* text : {" ABCD EFGH\n", "#TRIANGLE ABCD EFGH\r\n"}) {
        // The triangle text ends in "\r\n": the carriage return must not pass as a third name.
        write("baselines", std::string(" IJKL ABCD K\n") + text);
        testing::internal::CaptureStdout();
        EXPECT_THROW(d().m_readBaselines(), FatalExit) << text;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("/baselines,line 2 = "), std::string::npos) << out;
        EXPECT_TRUE(out.find(",a baseline takes two station names and a mode letter") != std::string::npos ||
                    out.find(",a triangle takes three station names") != std::string::npos)
            << out;
    }
    // A missing file and, further down, a missing key are both fatal, but with different messages.
    d().file_table["baselines"] = dir.str() + "/none";
    testing::internal::CaptureStdout();
    EXPECT_THROW(d().m_readBaselines(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[m_readBaselines,"), std::string::npos);
    d().file_table.erase("baselines");
    testing::internal::CaptureStdout();
    EXPECT_THROW(d().m_readBaselines(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("key = baselines,can't find the value for the key!"),
              std::string::npos);
}

TEST_F(RtFiles, RealTimeStationStreams) {
    // "2 ! s" reads as 2, the text from "!" on being dropped. ZZZZ is not among the stations, so
    // its numeric url does no harm. The repeated eph stream is kept once, in file order, and the
    // absent ssr list leaves ssrcmds empty without failing the call.
    write("rt.json", R"({"bnc-delay": "2 ! s", "obs-delay": "7", "obs-sync": "true",
        "obs": {"ABCD": {"url": "NTRIPCLI@RTCM3=u:p@host:2101/ABCD", "gga": ""},
                "EFGH": {"url": "TCPCLI@RTCM3=127.0.0.1:9000", "gga": "x"},
                "ZZZZ": {"url": 5}},
        "eph": ["REDIS@RTCM3=e", "REDIS@RTCM3=e", "TCPCLI@RTCM3=f"]})");
    EXPECT_TRUE(d().m_checkRtConfigures());
    EXPECT_EQ(d().bnc_delay, 2);
    EXPECT_EQ(d().obs_delay, 7);
    EXPECT_TRUE(d().obs_sync);
    // Checked before the lookups, since [] on a standard map adds a key that is absent.
    EXPECT_EQ(d().obscmds.size(), 2u);
    EXPECT_EQ(d().obscmds["ABCD"], "NTRIPCLI@RTCM3=u:p@host:2101/ABCD");
    EXPECT_EQ(d().ephcmds, (std::list<std::string>{"REDIS@RTCM3=e", "TCPCLI@RTCM3=f"}));
    EXPECT_TRUE(d().ssrcmds.empty());
}

TEST_F(RtFiles, MissingEntriesEndTheReadingButNotTheRun) {
    // bnc and sync are the values expected after the failed call. What was read before the fault
    // stays: the second case stops at obs-delay, so bnc_delay is 3 but obs_sync is still false
    // although the file says true; the third fails at the ssr element 1, after both were stored.
    // The stream lists must stay empty in each case, even where obs itself was complete.
    struct Case {
        const char* json;
        const char* msg;
        int bnc;
        bool sync;
    } cases[] = {
        {R"({"bnc-delay": "3", "obs-delay": "5", "obs-sync": "TRUE", "obs": {"ABCD": {"url": "a", "gga": ""}}})",
         "station = EFGH,no real-time configures for this station!", 3, false},
        {R"({"bnc-delay": "3", "obs-sync": "true"})", "item = obs-delay,parse json file failed!", 3, false},
        {R"({"bnc-delay": "4", "obs-delay": "5", "obs-sync": "true",
             "obs": {"ABCD": {"url": "a", "gga": ""}, "EFGH": {"url": "b", "gga": ""}}, "ssr": ["s", 1]})",
         "item = ssr,parse json file failed!", 4, true},
    };
    for (auto cs : cases) {
        drop_settings();
        // Called by hand so that values left by one case can't satisfy the next.
        SetUp();
        write("rt.json", cs.json);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(d().m_checkRtConfigures()) << cs.msg;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(cs.msg), std::string::npos) << out;
        EXPECT_EQ(d().bnc_delay, cs.bnc);
        EXPECT_EQ(d().obs_sync, cs.sync);
        EXPECT_TRUE(d().obscmds.empty());
        EXPECT_TRUE(d().ssrcmds.empty());
    }
    ScopedFatalThrow guard;
    // a delay that does not read would be 0 seconds
    for (const char* text : {R"({"bnc-delay": "two", "obs-delay": "5", "obs-sync": "true"})",
                             R"({"bnc-delay": "2", "obs-delay": "5s", "obs-sync": "true"})"}) {
        write("rt.json", text);
        testing::internal::CaptureStdout();
        EXPECT_THROW(d().m_checkRtConfigures(), FatalExit) << text;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("is not a number"), std::string::npos) << out;
        // Matches the end of either key, bnc-delay or obs-delay, so one check serves both texts.
        EXPECT_NE(out.find("-delay,\""), std::string::npos) << out;
    }
    // words taken whole, delays of 0 or more
    const struct {
        // Each text has one bad value: "untrue" contains "true" but must not match, -5 is a number
        // below the range, and an empty string holds no number.
        const char* json;
        const char* msg;
    } values[] = {
        {R"({"bnc-delay": "2", "obs-delay": "5", "obs-sync": "untrue"})",
         "obs-sync = untrue,key = obs-sync,takes one of true,false,TRUE,FALSE"},
        {R"({"bnc-delay": "2", "obs-delay": "-5", "obs-sync": "true"})",
         "obs-delay = -5,key = obs-delay,takes a number of seconds of 0 or more"},
        {R"({"bnc-delay": "", "obs-delay": "5", "obs-sync": "true"})", "bnc-delay = ,key = bnc-delay,takes one number"},
    };
    for (const auto& v : values) {
        write("rt.json", v.json);
        testing::internal::CaptureStdout();
        EXPECT_THROW(d().m_checkRtConfigures(), FatalExit) << v.json;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(v.msg), std::string::npos) << out;
    }
    // Unlike a missing entry, which returns false, a file that does not parse or does not open
    // ends the run.
    write("rt.json", "{ not json");
    testing::internal::CaptureStdout();
    EXPECT_THROW(d().m_checkRtConfigures(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to parse file"), std::string::npos);
    d().file_table["rtconfigs"] = dir.str() + "/none.json";
    testing::internal::CaptureStdout();
    EXPECT_THROW(d().m_checkRtConfigures(), FatalExit);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("can't open file to read!"), std::string::npos);
}

}  // namespace
