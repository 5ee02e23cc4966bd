/*
 * Exercises how Deploy turns a command line and a JSON configuration into settings: mode words,
 * switches, annotated values, frequency lists, noise scales and database or login entries. Plain
 * tests build an argument array with Args and call one parser on a local Deploy. ReadConfig tests
 * edit the JSON held in fx, write it out and run the whole reader on the program's shared settings
 * record, so that record and its logs are cleaned up around each test. Where input must end the
 * run, ScopedFatalThrow turns the end into a FatalExit exception, and standard output is captured
 * to check the message.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Config/Settings.h"
#include "Config/Deploy.h"
#include "Config/Promode.h"
#include "Config/Utils/Fatal.h"
#include "Config/Utils/Logtrace.h"
#include "config_fixture.h"

using namespace felmar;

namespace {

// Builds a C-style argument array from a list of words. The strings live in v and p holds raw
// pointers into them, so v must not change after construction and the object must outlive the
// parse call.
struct Args {
    std::vector<std::string> v;
    std::vector<char*> p;
    explicit Args(std::vector<std::string> a) : v(std::move(a)) {
        // The program name takes slot 0, as a real argv has it. It goes in before the pointers are
        // taken, because inserting at the front moves the strings and may reallocate the vector.
        v.insert(v.begin(), "felmar");
        for (auto& s : v) p.push_back(s.data());
    }
    // No null pointer follows the last entry of p, so this count is what bounds the array.
    int argc() const { return static_cast<int>(p.size()); }
    char** argv() { return p.data(); }
};

TEST(CommandLine, SwitchesModeAndValues) {
    Deploy d;
    // Switches stand both before and after the mode and its file, and the channel in the address
    // ends with the text of another switch. A parser that searched for substrings instead of
    // comparing whole words would misread it.
    Args a({"-trace", "-mode", "ppp", "/cfg/x-post/cfg.json", "-pthread", "-url", "redis://h:1/c-vinput", "-vinput",
            "vin", "-orbclksav", "60", "-logfile", "/t/trace.log"});
    testing::internal::CaptureStdout();
    d.m_parseCommandLine(a.argc(), a.argv());
    // The comparison is exact, so the parser may print this one line and nothing else for a valid
    // command line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "orbit&clock saving mode on, intv : 60\n");
    EXPECT_STREQ(d.jsonfile, "/cfg/x-post/cfg.json");
    EXPECT_STREQ(d.m_modeword, "ppp");
    EXPECT_TRUE(d.sw_trace);
    EXPECT_FALSE(d.sw_post);  // a path that holds "-post" is no switch
    EXPECT_TRUE(d.sw_pthread);
    EXPECT_EQ(d.nrtk_url, "redis://h:1/c-vinput");
    EXPECT_EQ(d.vrs_input, "vin");
    EXPECT_TRUE(d.sw_orbclksav);
    EXPECT_EQ(d.orbclksav_intv, 60);
    EXPECT_STREQ(d.tracefile, "/t/trace.log");
    EXPECT_FALSE(d.sw_iar);
    EXPECT_FALSE(d.sw_help);
}

TEST(CommandLine, EverySwitchByItsWord) {
    struct Case {
        const char* word;
        // A pointer to member lets the same table name the field a word must set and, in the inner
        // loop, the fields it must leave alone.
        bool Deploy::*field;
    } cases[] = {
        {"-post", &Deploy::sw_post},       {"-itrs", &Deploy::sw_itrs},       {"-qclog", &Deploy::sw_qclog},
        {"-iar", &Deploy::sw_iar},         {"-sql", &Deploy::sw_sql},         {"-smooth", &Deploy::sw_smooth},
        {"-dia", &Deploy::sw_dia},         {"-trace", &Deploy::sw_trace},     {"-sav", &Deploy::sw_sav},
        {"-snr", &Deploy::sw_snr},         {"-pthread", &Deploy::sw_pthread}, {"-debug", &Deploy::sw_debug},
        {"-repslip", &Deploy::sw_repslip}, {"-obssav", &Deploy::sw_obssav},   {"-obssmooth", &Deploy::sw_obssmooth},
    };
    for (const auto& c : cases) {
        // A new record for each word, since switches set by an earlier row would otherwise add to
        // the count below.
        Deploy d;
        Args a({"-mode", "rtk", "cfg.json", c.word});
        d.m_parseCommandLine(a.argc(), a.argv());
        EXPECT_TRUE(d.*c.field) << c.word;
        // Each bool adds 0 or 1, so a sum of 1 together with the check above means the expected
        // field is on and the table's other fields are off.
        int set = 0;
        for (const auto& o : cases) set += d.*o.field;
        EXPECT_EQ(set, 1) << c.word;  // each switch whole: "-obssav" is not "-sav"
    }
    // The switch comes before -mode here, and with no -orbclksav given the interval keeps its
    // default of 30.
    Deploy d;
    Args a({"-post", "-mode", "ppp", "cfg.json"});
    d.m_parseCommandLine(a.argc(), a.argv());
    EXPECT_TRUE(d.sw_post);
    EXPECT_EQ(d.orbclksav_intv, 30);
}

TEST(CommandLine, ModeWordsAndTheirNumbers) {
    struct Case {
        const char* word;
        int mode;
        // True for the modes that need a second file, right after the configuration file: extwl
        // and hmw in this table.
        bool mwfile;
    } cases[] = {
        {"ppp", 0, false},   {"clk", 1, false},   {"rtk", 2, false},   {"nrtk", 3, false},  {"vrs", 4, false},
        {"rtorb", 5, false}, {"extwl", 6, true},  {"hmw", 7, true},    {"extnl", 8, false}, {"visual", 9, false},
        {"ifpb", 11, false}, {"upd2osb", 13, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mode_of_word(c.word), c.mode) << c.word;
        Deploy d;
        std::vector<std::string> args = {"-mode", c.word, "cfg.json"};
        // The second file has to precede the switches. The -post after it shows that parsing
        // resumes at the right word whether one file or two were taken.
        if (c.mwfile) args.push_back("mw.json");
        args.push_back("-post");
        Args a(args);
        d.m_parseCommandLine(a.argc(), a.argv());
        EXPECT_STREQ(d.m_mwfile, c.mwfile ? "mw.json" : "") << c.word;
        EXPECT_TRUE(d.sw_post);
    }
}

TEST(CommandLine, HelpPrefixMissingValuesAndUnknownWordsEndTheRun) {
    // Turns the fatal end into an exception, so that one test can go through all the bad command
    // lines in a single process.
    ScopedFatalThrow guard;
    const std::vector<std::vector<std::string>> bad = {
        {"-help"},         {"-helpme", "-mode", "ppp", "c.json"}, {"-mode"},           {"-mode", "ppp"},
        {"-mode", "hmw", "c.json"}, {"-mode", "ppp", "c.json", "-url"}, {"-mode", "ppp", "c.json", "-vinput"},
        {"-mode", "ppp", "c.json", "-logfile"}, {"-post"},
        {"-mode", "ppp", std::string(1100, 'c')},
        // words the engine does not know: a prefix of a mode ran as it, any
        // other word as the bias conversion; a misspelt switch was dropped
        {"-mode", "pppx", "c.json"}, {"-mode", "hmwx", "c.json"}, {"-mode", "other", "c.json"},
        {"-mode", "ppp", "c.json", "-psot"}, {"-mode", "ppp", "c.json", "--post"}, {"x-help", "-mode", "ppp", "c.json"},
        {"-mode", "ppp", "c.json", "mw.json"}, {"-mode", "ppp", "c.json", "-url", "a", "-url", "b"},
    };
    for (const auto& args : bad) {
        Deploy d;
        Args a(args);
        // The printed text is not checked here, but the capture must be ended in each round:
        // GoogleTest allows one stdout capture at a time and aborts on a second.
        testing::internal::CaptureStdout();
        EXPECT_THROW(d.m_parseCommandLine(a.argc(), a.argv()), FatalExit) << args[0] << " " << args.back();
        testing::internal::GetCapturedStdout();
    }
}

// A value missing at the end of the arguments is named before the usage:
// "felmar -mode vrs" printed only the usage.
TEST(CommandLine, AMissingValueIsNamed) {
    ScopedFatalThrow guard;
    // In each row the argument named by the message is the last word given, the one whose follower
    // is absent. For "-mode vrs" that is vrs, not -mode.
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"-mode"}, "argument = -mode,takes a mode word after it"},
        {{"-mode", "vrs"}, "argument = vrs,the mode word takes the configuration file after it"},
        {{"-mode", "hmw", "c.json"}, "argument = c.json,the mode takes the smoothing configuration file after the configuration file"},
        {{"-mode", "ppp", "c.json", "-url"}, "argument = -url,takes a Redis address HOST:PORT/CHANNEL after it"},
        {{"-mode", "ppp", "c.json", "-vinput"}, "argument = -vinput,takes the request file after it"},
        {{"-mode", "ppp", "c.json", "-logfile"}, "argument = -logfile,takes a file name after it"},
        {{"-mode", "ppp", "c.json", "-orbclksav"}, "argument = -orbclksav,takes an interval in seconds after it"},
    };
    for (const auto& [args, text] : cases) {
        Deploy d;
        Args a(args);
        testing::internal::CaptureStdout();
        EXPECT_THROW(d.m_parseCommandLine(a.argc(), a.argv()), FatalExit) << text;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(text), std::string::npos) << out;
        // The specific message comes in addition to the usage text, so both must be in the same
        // output.
        EXPECT_NE(out.find("usage : felmar -mode"), std::string::npos) << out;
    }
}

TEST(ValueSyntax, CommentsAndBlanks) {
    // The value ends at the first '!' or '#', then blanks are trimmed: " 30 ! seconds" becomes "
    // 30 " and then "30". The trimming is not symmetric: a leading carriage return and a trailing
    // tab stay, while a trailing carriage return and line feed go.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" 30 ! seconds", "30"},   {"a # b", "a"},   {"!all comment", ""},     {"\t\n x y  \r\n", "x y"},
        {"\rX", "\rX"},             {"v\t", "v\t"},   {"", ""},                 {"   ", ""},
        {"GPS:L1_L2 GAL:E1#x", "GPS:L1_L2 GAL:E1"},
    };
    for (auto c : cases) {
        char buf[256];
        excludeAnnoValue(buf, c.in);
        EXPECT_STREQ(buf, c.out) << "[" << c.in << "]";
    }
    // The size counts the terminating null, so a buffer of 4 keeps three characters of "abcdef".
    char small[4];
    excludeAnnoValue(small, "abcdef", sizeof(small));
    EXPECT_STREQ(small, "abc");
    // Blanks, tabs and line feeds between tokens are dropped, but a carriage return is kept.
    EXPECT_EQ(zipJson("{ \"a\" :\t1,\n\"b\":\r2 }"), "{\"a\":1,\"b\":\r2}");
}

TEST(Frequencies, ListsBySystemWithBandNames) {
    Deploy d;
    // The first index is the system slot: 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS or BD3, 4 BD2, 5
    // QZSS. Names are stored as band numbers, so Galileo E5a is L5 and BeiDou B1 is L2.
    d.m_parseFrequency(d.freq_used, d.nfreq_used, "GPS:L1_L2 GAL:E1_E5a BDS:B1_B3");
    EXPECT_EQ(d.nfreq_used[0], 2);
    EXPECT_STREQ(d.freq_used[0][0], "L1");
    EXPECT_STREQ(d.freq_used[0][1], "L2");
    EXPECT_STREQ(d.freq_used[2][0], "L1");
    EXPECT_STREQ(d.freq_used[2][1], "L5");
    EXPECT_STREQ(d.freq_used[3][0], "L2");
    EXPECT_STREQ(d.freq_used[3][1], "L6");
    // A later list replaces the slots it names and leaves the others. Slot 3 held L2 and L6 from
    // BDS:B1_B3 and becomes L1 and L5 through BD3:B1c_B2a, while BD2 fills slot 4.
    d.m_parseFrequency(d.freq_used, d.nfreq_used, "BD2:B1_B2 BD3:B1c_B2a GLS:G1_G2 QZS:L1__L5");
    EXPECT_STREQ(d.freq_used[4][0], "L2");
    EXPECT_STREQ(d.freq_used[4][1], "L8");
    EXPECT_STREQ(d.freq_used[3][0], "L1");
    EXPECT_STREQ(d.freq_used[3][1], "L5");
    EXPECT_STREQ(d.freq_used[1][0], "L1");
    EXPECT_EQ(d.nfreq_used[5], 2);  // the empty name is skipped
    EXPECT_EQ(d.nfreq_used[0], 2);  // GPS untouched by the second list

    // Names that begin alike must be matched whole: E5b is L7 but E5 is L8, and B2b is L7 but B2
    // is L8. The loop puts them all under GAL, so the translation does not depend on the system.
    struct Band {
        const char* in;
        const char* out;
    } bands[] = {{"E5b", "L7"}, {"E5", "L8"}, {"B2b", "L7"}, {"B2", "L8"}, {"E6", "L6"}, {"LEX", "L6"},
                 {"B3", "L6"},  {"L7", "L7"}};
    for (auto b : bands) {
        std::string list = std::string("GAL:") + b.in;
        d.m_parseFrequency(d.freq_obs, d.nfreq_obs, list.c_str());
        EXPECT_STREQ(d.freq_obs[2][0], b.out) << b.in;
    }
}

TEST(Frequencies, BadListsAreFatal) {
    ScopedFatalThrow guard;
    // a name of no carrier band would match no observation: "X9"
    const char* bad[] = {"XYZ:L1", "GPS:L1_L2_L5_L6_L7", "GPS:L1X1", "G1 G2 G3 G4 G5 G6 G7 G8", "GAL:E1_X9"};
    for (const char* b : bad) {
        Deploy d;
        // Captured because the fatal message goes to standard output; the text is compared for the
        // unknown system, while the other rows require just that the run ends.
        testing::internal::CaptureStdout();
        EXPECT_THROW(d.m_parseFrequency(d.freq_used, d.nfreq_used, b), FatalExit) << b;
        std::string out = testing::internal::GetCapturedStdout();
        if (std::string(b) == "XYZ:L1") {
            EXPECT_NE(out.find("freq = XYZ:L1: unknown GNSS system"), std::string::npos);
        }
    }
    Deploy d;
    std::map<char, std::string> values;
    testing::internal::CaptureStdout();
    EXPECT_THROW(d.m_parseFreqValue("GPS:1_2 CPS:3", values), FatalExit);  // CPS only names BDS in frequency lists
    testing::internal::GetCapturedStdout();
}

TEST(Frequencies, OrderUsedAndObservedLists) {
    // One system's three lists as configured, then what sorting must leave. The sorted order fits
    // falling carrier frequency, not rising band number: Galileo E5b (L7, 1207.14 MHz) comes
    // before E5a (L5, 1176.45 MHz).
    struct Case {
        const char* used;
        const char* obs;
        const char* clk;
        // The extra band is the third of the used list as configured, before sorting: L5_L1_L2
        // yields L2, although L2 ends up second. In these rows it appears where the clock datum
        // names two bands, and not where it names one.
        std::vector<std::string> used_after, obs_after, extra;
        int slot = 0;
    } cases[] = {
        {"GPS:L2_L1", "GPS:L1_L2_L5", "GPS:L1_L2", {"L1", "L2"}, {"L1", "L2", "L5"}, {}},
        {"GPS:L5_L1", "GPS:L1_L5", "GPS:L1", {"L1", "L5"}, {"L1", "L5"}, {}},
        {"GPS:L1", "GPS:L2_L1", "GPS:L1", {"L1"}, {"L1", "L2"}, {}},
        {"GPS:L1_L2_L5", "GPS:L1_L2_L5", "GPS:L1_L2", {"L1", "L2", "L5"}, {"L1", "L2", "L5"}, {"L5"}},
        {"GPS:L5_L1_L2", "GPS:L1_L2_L5", "GPS:L2_L1", {"L1", "L2", "L5"}, {"L1", "L2", "L5"}, {"L2"}},
        {"GPS:L1_L2_L5", "GPS:L1_L2_L5", "GPS:L1", {"L1", "L2", "L5"}, {"L1", "L2", "L5"}, {}},
        {"GLS:L2_L1", "GLS:L1_L2", "GLS:L1", {"L1", "L2"}, {"L1", "L2"}, {}, 1},
        {"GAL:E5a_E5b_E1", "GAL:E5b_E5a_E1", "GAL:E1", {"L1", "L7", "L5"}, {"L1", "L7", "L5"}, {}, 2},
    };
    for (const auto& c : cases) {
        Deploy d;
        d.m_parseFrequency(d.freq_used, d.nfreq_used, c.used);
        d.m_parseFrequency(d.freq_obs, d.nfreq_obs, c.obs);
        d.m_parseFrequency(d.freq_clkdatum, d.nfreq_clkdatum, c.clk);
        // Works on all three lists together, so they must have been parsed before this call.
        d.m_sortOrderofFreq();
        std::vector<std::string> u, o;
        for (int j = 0; j < d.nfreq_used[c.slot]; j++) u.emplace_back(d.freq_used[c.slot][j]);
        for (int j = 0; j < d.nfreq_obs[c.slot]; j++) o.emplace_back(d.freq_obs[c.slot][j]);
        EXPECT_EQ(u, c.used_after) << c.used;
        EXPECT_EQ(o, c.obs_after) << c.used;
        char letter = SYS[c.slot];
        if (c.extra.empty()) {
            // Uses count because operator[] would create an empty entry for the letter and so hide
            // the difference between absent and empty.
            EXPECT_EQ(d.extra_freqs.count(letter), 0u) << c.used;
        } else {
            // Stops the test if the entry is absent, before operator[] below would insert one.
            ASSERT_EQ(d.extra_freqs.count(letter), 1u) << c.used;
            EXPECT_EQ(std::vector<std::string>(d.extra_freqs[letter].begin(), d.extra_freqs[letter].end()), c.extra);
        }
    }
}

// Scales are matched by position to the bands in the order they were configured, so the frequency
// list must be parsed first and not yet sorted. GPS:L2_L1 with 1_2 gives GL2 = 1 and GL1 = 2. A
// key is the system letter followed by the band.
TEST(Frequencies, NoiseScalesFollowTheConfiguredOrder) {
    Deploy d;
    d.m_parseFrequency(d.freq_used, d.nfreq_used, "GPS:L2_L1 GAL:E1_E5a");
    // (a scale that is no number ends the run: the settings table of the process tests)
    d.m_parseObsNoiseScal("GPS:1_2 GAL:1.5_3", d.noise_scale);
    EXPECT_DOUBLE_EQ(d.noise_scale["GL2"], 1.0);
    EXPECT_DOUBLE_EQ(d.noise_scale["GL1"], 2.0);
    EXPECT_DOUBLE_EQ(d.noise_scale["EL1"], 1.5);
    EXPECT_DOUBLE_EQ(d.noise_scale["EL5"], 3.0);
    std::map<char, std::string> values;
    // A leftover entry that must vanish: the four systems parsed next make a size of 4, so the map
    // is emptied before it is filled.
    values['Z'] = "old";
    d.m_parseFreqValue("GPS:10_20 BD2:5 BD3:6 QZS:7", values);
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(values['G'], "10_20");
    EXPECT_EQ(values['B'], "5");
    EXPECT_EQ(values['C'], "6");
    EXPECT_EQ(values['J'], "7");
}

// Reads into the run's own record, as the program does, so that the
// logs and the summary go where the configuration says.
class ReadConfig : public ::testing::Test {
protected:
    // Discards the shared settings record and hands out a new one, so no test sees values left by
    // another.
    static Deploy& fresh() {
        drop_settings();
        return settings_rw();
    }
    // The station listing goes to the working folder: keep it in the fixture.
    void SetUp() override {
        cwd = std::filesystem::current_path();
        std::filesystem::current_path(fx.dir.path());
    }
    void TearDown() override {
        // The logs are closed by the file names kept in d, so this has to happen before fresh()
        // drops the record.
        Logtrace::s_defaultlogger.m_closeLog(d.statfile);
        Logtrace::s_defaultlogger.m_closeLog(d.tracefile);
        // Leaves the fixture's folder while it still exists: fx is destroyed after TearDown
        // returns.
        std::filesystem::current_path(cwd);
        fresh();
    }
    std::filesystem::path cwd;
    // Writes the configuration at the time of the call, so a test must finish its edits of fx
    // first. Extra words go after -post, where further switches are accepted.
    void read(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-mode", "ppp", fx.write(), "-post"};
        args.insert(args.end(), extra.begin(), extra.end());
        Args a(args);
        d.m_readJsonFile(a.argc(), a.argv());
    }
    fixture::Config fx;
    // Bound once, when GoogleTest constructs the fixture anew for each test. A reference cannot be
    // rebound, so a test that needs a clean record midway has to assign to it.
    Deploy& d = fresh();
};

TEST_F(ReadConfig, SpanIntervalAndDefaults) {
    read();
    EXPECT_EQ(d.mode, 0);
    EXPECT_EQ(d.start_mjd, 59945);
    EXPECT_DOUBLE_EQ(d.start_sod, 0.0);
    EXPECT_EQ(d.end_mjd, 59946);
    EXPECT_DOUBLE_EQ(d.end_sod, 0.0);
    EXPECT_DOUBLE_EQ(d.interval, 30.0);
    // A single number in "interval" sets the step as well; the form with a colon gives them apart.
    EXPECT_DOUBLE_EQ(d.step, 30.0);
    EXPECT_EQ(std::string(d.statfile), fx.at("trace") + "/felmar.stat");
    EXPECT_EQ(std::string(d.tracefile), fx.at("trace") + "/felmar.trace");
    EXPECT_EQ(d.file_table.size(), 22u);
    EXPECT_EQ(d.file_table["leapsc"], fx.at("leapsc.txt"));
    EXPECT_DOUBLE_EQ(d.noise_scale["GL1"], 1.0);  // no "noisebyfreq"
    EXPECT_DOUBLE_EQ(d.noise_scale["CL6"], 1.0);
    EXPECT_EQ(d.noise_scale.size(), 6u);
    EXPECT_STREQ(d.orbtype[0], "ORB_POSTPRE");
    EXPECT_STREQ(d.orbtype[1], "");
    EXPECT_STREQ(d.yawmodel, "MODEL");
    EXPECT_STREQ(d.ifpb_cor, "IFPB_NONE");
    EXPECT_STREQ(d.dia_mode, "NONE");
    EXPECT_FALSE(d.dia_reset);
}

TEST_F(ReadConfig, CommonValuesAsWritten) {
    auto& c = fx.cfg["common"];
    // The two-digit year 23 is read as 2023. The start is 12 h, or 43200 s, and adding the span of
    // 43200 s makes 86400 s, which must roll over to second 0 of the next day, MJD 59946.
    c["time"] = "23 1 1 12 0 0 43200";
    c["interval"] = "1:5";
    c["noisebyfreq"] = "GPS:2_3";
    c.removeMember("orbtype");
    c["threads"] = "4 # workers";
    // The order in the text is not the order of the field names: the third number is the largest
    // gap, and the second dual-frequency threshold comes last.
    fx.cfg["threshold"]["turboedit"] = "2.5 3.0 1200 0.72";
    fx.cfg["threshold"]["dia"] = "batch RESET_ON";
    fx.cfg["path"]["obs"] = " /data/obs  ! observation files";
    // Annotations are stripped from paths and table entries too, not just from numbers.
    fx.tables["files"]["stacoo"][0] = fx.at("stacoo.txt") + " # coordinates";
    read();
    EXPECT_EQ(d.start_mjd, 59945);
    EXPECT_DOUBLE_EQ(d.start_sod, 43200.0);
    EXPECT_EQ(d.end_mjd, 59946);
    EXPECT_DOUBLE_EQ(d.end_sod, 0.0);
    EXPECT_DOUBLE_EQ(d.interval, 1.0);
    EXPECT_DOUBLE_EQ(d.step, 5.0);
    EXPECT_DOUBLE_EQ(d.noise_scale["GL1"], 2.0);
    EXPECT_DOUBLE_EQ(d.noise_scale["GL2"], 3.0);
    // With "noisebyfreq" present, a system it does not name gets no entry, whereas without the key
    // the scales default to 1.
    EXPECT_EQ(d.noise_scale.count("EL1"), 0u);
    EXPECT_STREQ(d.orbtype[0], "");
    EXPECT_EQ(d.threads, 4);
    EXPECT_DOUBLE_EQ(d.te_sf_threshold, 2.5);
    EXPECT_DOUBLE_EQ(d.te_df_threshold1, 3.0);
    EXPECT_DOUBLE_EQ(d.te_max_gap, 1200.0);
    EXPECT_DOUBLE_EQ(d.te_df_threshold2, 0.72);
    EXPECT_STREQ(d.dia_mode, "batch");
    EXPECT_TRUE(d.dia_reset);
    EXPECT_STREQ(d.obsdir, "/data/obs");
    EXPECT_EQ(d.file_table["stacoo"], fx.at("stacoo.txt"));
}

TEST_F(ReadConfig, ChecksResetOptionsThatDoNotGoTogether) {
    fx.cfg["common"]["ionmodel"] = "ION_EST";
    fx.cfg["common"]["obscomb"] = "IF";
    // A folder that was never created: the reader reports it and goes on, so the checks below can
    // still look at the record.
    fx.cfg["path"]["output"] = fx.at("no-output");
    testing::internal::CaptureStdout();
    read({"-dia", "-smooth", "-trace"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(d.ionmodel, "ION_NONE");
    EXPECT_FALSE(d.sw_dia);
    EXPECT_NE(out.find("cobs = IF,ionmod = ION_EST,ignoring the IF mode when use ION_EST,reset the ionmod ION_NONE"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("dia should not be set when smooth or qclog is set"), std::string::npos);
    EXPECT_NE(out.find("output dir is not exist"), std::string::npos);
    std::string trace = testsupport::LogText(d.tracefile);
    // The trace shows the ionosphere option as configured, while the record already holds the
    // reset value. Both are expected.
    EXPECT_NE(trace.find("ionos opt           : ION_EST\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("solution            : backward\n"), std::string::npos);
}

TEST_F(ReadConfig, DiaWithoutPhaseIsCleared) {
    fx.cfg["common"]["obsused"] = "CODE";
    testing::internal::CaptureStdout();
    // Neither -smooth nor -qclog is given, so it is the missing phase alone that clears the flag.
    read({"-dia"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(d.sw_dia);
    EXPECT_NE(out.find("uobs = CODE,dia = true,dia should not be set when phase is not used,reset the dia flag"),
              std::string::npos);
}

TEST_F(ReadConfig, DatabaseSettingsByMode) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before it is read.
    std::ofstream(fx.at("database.json")) << R"({
        "table_ppp": {"stabase": "sta", "serbase": "ser", "ip": "h", "usr": "u", "psd": "pw",
                      "port": "3306", "tables": ["t0", "t1"]},
        "table_clk": {"ip": "h", "usr": "u", "psd": "pw", "port": "1", "database": "db",
                      "apc_table": "a", "com_table": "c", "state_table": "s", "bias_table": "b"}})";
    read({"-sql"});  // mode 0 reads nothing from the file
    EXPECT_EQ(d.db_ntable, 0);
    // The mode is changed in the record and the database file read again directly, without parsing
    // a new command line. Mode 9 takes its values from "table_ppp" and counts one table although
    // the list has two.
    d.mode = 9;
    d.m_readSql();
    EXPECT_STREQ(d.db_bases[0], "sta");
    EXPECT_STREQ(d.db_bases[1], "ser");
    EXPECT_STREQ(d.db_tables[0], "t0");
    EXPECT_EQ(d.db_ntable, 1);
    EXPECT_EQ(d.db_nbase, 2);
    // The same record is reused, so this read must replace the earlier values: the table count
    // goes from 1 to 4, with the bias table last at index 3.
    d.mode = 1;
    d.m_readSql();
    EXPECT_STREQ(d.db_tables[3], "b");
    EXPECT_STREQ(d.db_psd, "pw");
    EXPECT_EQ(d.db_ntable, 4);
}

// A configuration without its "amb" key ran -iar unfixed (8 mm off on the
// UPC hour) with a line that named neither the file nor the key.
TEST_F(ReadConfig, NoAmbiguityKeyUnderIarIsSaidNamingTheFileAndKey) {
    fx.cfg.removeMember("amb");
    testing::internal::CaptureStdout();
    read({"-iar"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("]:file = " + fx.at("cfg.json") +
                       ",key = amb,no ambiguity configuration (\"amb\") given, no ambiguity is fixed though -iar "
                       "asks for it"),
              std::string::npos)
        << out;
}

TEST_F(ReadConfig, VrsLoginIsTakenWholeAndNeverShown) {
    // Contains '!', '#' and a trailing blank, which the ordinary value syntax would cut off as
    // annotation. The login must come through unchanged.
    const std::string secret = "vrsuser:S3cr!t#pw ";
    // Each row edits a configuration without a "vrs" section. The last one exceeds the limit of
    // 765 bytes: 18 characters of login plus 760 of filler make 778.
    const struct {
        const char* what;
        std::function<void(Json::Value&)> edit;
        bool fatal;
        std::string access;
    } cases[] = {
        {"no section", [](Json::Value&) {}, false, ""},
        {"no key", [](Json::Value& c) { c["vrs"] = Json::objectValue; }, false, ""},
        {"empty", [](Json::Value& c) { c["vrs"]["vrs_access"] = ""; }, false, ""},
        {"set", [&](Json::Value& c) { c["vrs"]["vrs_access"] = secret; }, false, secret},
        {"not a text", [](Json::Value& c) { c["vrs"]["vrs_access"] = 5; }, true, ""},
        {"section not an object", [](Json::Value& c) { c["vrs"] = "vrsuser:pw"; }, true, ""},
        {"longer than a login carries", [&](Json::Value& c) { c["vrs"]["vrs_access"] = secret + std::string(760, 'x'); },
         true, ""},
    };
    ScopedFatalThrow guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The configuration is shared by all rows, so the previous row's section is removed before
        // the next edit.
        fx.cfg.removeMember("vrs");
        c.edit(fx.cfg);
        d = Deploy();  // a new record in place: `d` is bound to this one
        testing::internal::CaptureStdout();
        bool threw = false;
        // Caught by hand because rows differ in whether they end fatally, and the captured output
        // is needed in both cases.
        try {
            read({"-trace"});
        } catch (const FatalExit&) {
            threw = true;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(threw, c.fatal) << out;
        if (!c.fatal) {
            EXPECT_EQ(d.vrs_access, c.access);
        }
        // Console, trace and status log are searched together; -trace was passed so that the trace
        // is covered as well.
        const std::string logs = out + testsupport::LogText(d.tracefile) + testsupport::LogText(d.statfile);
        // The searched text lies before the '!', so a login printed after being cut at the
        // annotation mark would be found too.
        EXPECT_EQ(logs.find("S3cr"), std::string::npos) << logs;
        if (c.fatal && std::strcmp(c.what, "longer than a login carries") == 0) {
            EXPECT_NE(out.find("vrs_access = ****,key = vrs_access,longer than 765 bytes"), std::string::npos) << out;
        }
        // When a login is set, the log must still say so, with its value masked.
        if (!c.access.empty()) {
            EXPECT_NE(logs.find("vrs access          : ****\n"), std::string::npos) << logs;
        }
        // Closed by the names still in d, before the next round replaces the record that holds
        // them.
        Logtrace::s_defaultlogger.m_closeLog(d.statfile);
        Logtrace::s_defaultlogger.m_closeLog(d.tracefile);
    }
}

// The mode numbers have a gap at 10, so code that walks over them must test for presence first:
// at() throws on a number without a name.
TEST(ModeNames, ThirteenNamesAndNoTen) {
    EXPECT_EQ(str_promode.size(), 13u);
    EXPECT_EQ(str_promode.count(10), 0u);
    EXPECT_EQ(str_promode.at(7), "SMOOTH-HMW WL");
    EXPECT_EQ(str_promode.at(13), "UPD2OSB");
}

}  // namespace
