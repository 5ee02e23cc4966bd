// The built program on fixture configurations: console text, files, status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace fs = std::filesystem;

namespace {

// Runs in the fixture folder, where the program writes its station listing
// (a folder of its own when none is given).
testsupport::RunResult felmar(const std::string& args, std::string cwd = "") {
    // The temporary folder is made on entry even when a cwd is given, and it lives until the
    // function returns, so it outlasts the run. A caller that wants to look at what the program
    // wrote has to pass its fixture's folder; with the default, the path is not handed back.
    testsupport::TempDir own;
    if (cwd.empty()) cwd = own.str();
    // The folder and the program path stand in single quotes, so blanks in them survive the shell,
    // while args goes in as it is and callers quote their own paths. Because of the "&&", a failed
    // cd gives the shell's failure status and the program does not start.
    return testsupport::Run("cd '" + cwd + "' && '" + std::string(FELMAR_BIN) + "' " + args);
}

// A PPP run without observations ends with status 1, yet what it writes on the way must still be
// there. The test therefore pins the status and the verdict first, then looks at the trace
// summary, the statistics log, the mutex file and the station listing.
TEST(FelmarRun, PostProcessingStartWritesSummaryStatisticsAndMutexFile) {
    fixture::Config fx;
    std::string cfg = fx.write();
    auto r = felmar("-mode ppp '" + cfg + "' -post -trace", fx.dir.str());
    // the fixture has no observation file: the run ends saying so
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(fixture::kNoObservations), std::string::npos) << r.out;
    std::string trace = testsupport::LogText(fx.at("trace/felmar.trace"));
    // These are joined below into a single string and searched for as one block. That checks order
    // and adjacency as well as wording: a new summary line printed between two of these makes the
    // search fail, and has to be added here at the same place.
    const char* lines[] = {
        "program             : PPP\n",
        "post                : true\n",
        "obs start           : 2023-01-01/00:00:00\n",
        "obs end             : 2023-01-02/00:00:00\n",
        "intv                : 30.000000\n",
        "uobs opt            : PHASE+CODE\n",
        "comb opt            : IF\n",
        "ionos opt           : ION_NONE\n",
        "ionpri opt          : ION_NONE\n",
        "tropo opt           : ZTD:60\n",
        "orbit opt           : ORB_POSTPRE\n",
        "clk opt             : CLK_POSTPRE\n",
        "solution            : forward\n",
        "amb mode            : float\n",
    };
    std::string all;
    for (const char* l : lines) all += l;
    EXPECT_NE(trace.find(all), std::string::npos) << trace;
    EXPECT_TRUE(fs::exists(fx.at("trace/felmar.stat")));
    EXPECT_TRUE(fs::exists(fx.at("orbit.lock")));
    // The program creates this file without content. The size is checked because the next test
    // relies on the other half of the rule, that a file already there keeps its bytes.
    EXPECT_EQ(fs::file_size(fx.at("orbit.lock")), 0u);
    // the station listing: longitude, latitude, height, name
    std::string stablh = fixture::slurp(fx.at("Stablh"));
    double lon = 0, lat = 0, h = 0;
    // Sixteen bytes match the "%15s" of the scan, which leaves one for the terminating zero. A
    // wider field in the format needs a larger array here. The scan must return 4, so a listing
    // with a field lacking or out of order stops the test before the values are compared.
    char name[16] = {0};
    ASSERT_EQ(std::sscanf(stablh.c_str(), "%lf %lf %lf %15s", &lon, &lat, &h, name), 4) << stablh;
    EXPECT_STREQ(name, "ABCD");
    EXPECT_NEAR(lon, 115.89, 0.01);
    EXPECT_NEAR(lat, 39.6, 0.1);
    // The fixture has one station, hence one line; a listing written twice or appended to would
    // give more.
    EXPECT_EQ(std::count(stablh.begin(), stablh.end(), '\n'), 1);
}

// Runs mode rtorb, which ends with status 0 on the same fixture without observations where the PPP
// tests expect 1. With no -trace switch the trace file must not appear, while the statistics log
// is written regardless.
TEST(FelmarRun, WithoutTraceNoSummaryAndAnExistingMutexFileIsKept) {
    fixture::Config fx;
    // The stream is a temporary and closes at the end of this statement, so the four bytes are on
    // disk before the program starts. If the program truncated or recreated the file, the
    // comparison at the end would read an empty string instead.
    std::ofstream(fx.at("orbit.lock")) << "held";
    auto r = felmar("-mode rtorb '" + fx.write() + "' -post", fx.dir.str());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(fx.at("trace/felmar.trace")));
    EXPECT_TRUE(fs::exists(fx.at("trace/felmar.stat")));
    EXPECT_EQ(fixture::slurp(fx.at("orbit.lock")), "held");
}

// The switches come before -mode here and after the configuration file in the other tests, so this
// also covers their order on the command line. Both sides are checked: the summary is in the named
// file, and the default trace file is not created beside it.
TEST(FelmarRun, LogfileSwitchMovesTheTraceLog) {
    fixture::Config fx;
    std::string cfg = fx.write();
    auto r = felmar("-trace -logfile '" + fx.at("my.trace") + "' -mode ppp '" + cfg + "' -post", fx.dir.str());
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(fixture::kNoObservations), std::string::npos) << r.out;
    EXPECT_NE(testsupport::LogText(fx.at("my.trace")).find("program             : PPP\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(fx.at("trace/felmar.trace")));
}

// The usage lists the modes that run (clk and visual have no estimator) and
// every switch; asked for, it ends with status 1 as it always has, the version
// with 0 (--help and --version were refused as unknown switches, "nearest
// known: -sql"); after an argument without its value it names that argument
// and ends with 1.
TEST(FelmarRun, UsageForHelpAndForArgumentsWithoutValues) {
    fixture::Config fx;
    std::string cfg = fx.write();
    // The text stops at "compiled on " because what follows depends on the build. The option lines
    // come after that, so they are a separate string with a search of their own.
    const std::string usage =
        "GNSS real-time & post data analysis program\n"
        "     usage : felmar -mode (ppp|rtk|nrtk|vrs|rtorb|extnl|ifpb|upd2osb) CFG.json [option ...]\n"
        "             felmar -mode (extwl|hmw) CFG.json SMOOTH.json [option ...]\n"
        "             felmar -help | -version\n"
        "compiled on ";
    const std::string options =
        "     option: -post | -itrs | -qclog | -iar | -sql | -smooth | -dia | -trace | -sav | -snr | -pthread | "
        "-debug | -repslip | -obssav | -obssmooth\n"
        "             -logfile FILE | -url HOST:PORT/CHANNEL | -vinput REQUESTS.json | -orbclksav SECONDS\n";
    // One command line with its expected status and the message that must come right before the
    // usage. An empty message means that no such line is checked, as for the help switches and for
    // "-post" alone.
    struct Case {
        std::string args;
        int status;
        std::string said;  // the line before the usage
    } cases[] = {
        {"-help", 1, ""},
        {"--help", 1, ""},
        {"-h", 1, ""},
        {"-helpme", 1, ""},
        {"-mode ppp '" + cfg + "' --help", 1, ""},
        {"-mode", 1, "argument = -mode,takes a mode word after it\n"},
        {"-mode ppp", 1, "argument = ppp,the mode word takes the configuration file after it\n"},
        {"-mode ppp '" + cfg + "' -url", 1, "argument = -url,takes a Redis address HOST:PORT/CHANNEL after it\n"},
        {"-mode ppp '" + cfg + "' -url -post", 1,
         "argument = -url,takes a Redis address HOST:PORT/CHANNEL after it, not the switch -post\n"},
        {"-mode hmw '" + cfg + "'", 1, "the mode takes the smoothing configuration file after the configuration file\n"},
        // the smoothing file left out: "-post" was taken for it ("file = -post,can't open upd configuration file")
        {"-mode hmw '" + cfg + "' -post", 1,
         "the mode takes the smoothing configuration file after the configuration file, not the switch -post\n"},
        {"-mode ppp '" + cfg + "' -logfile", 1, "argument = -logfile,takes a file name after it\n"},
        // it printed the usage alone
        {"-mode ppp '" + cfg + "' -orbclksav", 1, "argument = -orbclksav,takes an interval in seconds after it\n"},
        {"-post", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // No folder is passed, so the program runs in a temporary one and not beside its
        // configuration. The path in cfg must therefore hold from another working folder.
        auto r = felmar(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        const size_t at = r.out.find(usage);
        EXPECT_NE(at, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(options), std::string::npos) << r.out;
        // Compares positions, not mere presence: the message must end exactly where the usage
        // begins. The first row with a message has 44 characters including its line feed, so with
        // the usage at offset 44 the message has to start at offset 0. Text printed between the
        // two makes the check fail.
        if (!c.said.empty()) EXPECT_EQ(r.out.find(c.said), at - c.said.size()) << r.out;
        EXPECT_EQ(r.out.find("nearest known"), std::string::npos) << r.out;
    }
    for (const char* v : {"ver", "-version", "--version"}) {
        auto r = felmar(v);
        EXPECT_EQ(r.status, 0) << v << "\n" << r.out;
        // Searching backwards from position 0 can match at offset 0 alone, so this asks whether
        // the output starts with the program's name. With the count of one line feed below, a
        // version request must print a single line and no usage.
        EXPECT_EQ(r.out.rfind("felmar ", 0), 0u) << v << "\n" << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << v << "\n" << r.out;
    }
    // more than 1024 arguments
    std::string many;
    // With the mode switch, its word and the configuration file in front, 1100 extra words are
    // well past the limit of 1024. The run has to end in an orderly way with the usage and status
    // 1, not with a crash, which would give another status.
    for (int i = 0; i < 1100; i++) many += " x";
    auto r = felmar("-mode ppp '" + cfg + "'" + many);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("usage"), std::string::npos);
}

// One way to spoil the configuration and what the program must say about it. The fields are filled
// by position in the table below, so a new field belongs at the end with a default, as mode has;
// otherwise the existing rows shift or stop compiling.
struct Broken {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They get what
    // they need, such as paths in the fixture folder, from the fixture passed to them.
    void (*change)(fixture::Config&);
    std::string extra;  // arguments after the configuration
    std::string message;
    bool stat_open;  // whether the statistics log holds the message and "exit by code"
    const char* mode = "ppp";
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of Broken. Without it a failing row would be shown as raw bytes of
// the struct and not by its name.
void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

// Holds no state; the test body makes a new fixture::Config for each row, so a setting removed by
// one row cannot leak into the next.
class FelmarBrokenConfig : public ::testing::TestWithParam<Broken> {};

// The order matters: the row changes the settings in memory, write() puts them on disk, and after
// that a few rows replace the file or its path. A change made to fx.cfg after the write would not
// reach the program.
TEST_P(FelmarBrokenConfig, EndsWithItsMessageAndStatusOne) {
    fixture::Config fx;
    GetParam().change(fx);
    std::string cfg = fx.write();
    // Selected by the row's name, so renaming that row changes what it tests. It must come after
    // write(), which would otherwise put the valid configuration back over this unfinished object.
    if (std::string(GetParam().name) == "not_json") std::ofstream(cfg) << "{ \"path\": ";
    // A prefix match, so it takes in both missing_file and missing_file_text. The path points to a
    // file that is not created, and as cfg itself is changed, "$CFG" in a message would expand to
    // that path too.
    if (std::string(GetParam().name).rfind("missing_file", 0) == 0) cfg = fx.at("nothing.json");
    auto r = felmar(std::string("-mode ") + GetParam().mode + " '" + cfg + "' -post " + GetParam().extra, fx.dir.str());
    EXPECT_EQ(r.status, 1) << r.out;
    std::string msg = GetParam().message;
    // The table is built before the fixture folders exist, so its messages carry placeholders. The
    // inner loop replaces until none is left, since a message may hold several: tables_two_files
    // names "$DIR" three times. With a folder /tmp/a, "$DIR/gone" becomes "/tmp/a/gone".
    for (std::string key : {"$DIR", "$CFG"}) {
        std::string val = key == "$DIR" ? fx.dir.str() : cfg;
        for (size_t p; (p = msg.find(key)) != std::string::npos;) msg.replace(p, key.size(), val);
    }
    EXPECT_NE(r.out.find(msg), std::string::npos) << "want: " << msg << "\ngot: " << r.out;
    // False means that the log is not looked at, not that it must be missing. Rows with false fail
    // on the configuration file, the path section, the trace folder or the -orbclksav value; rows
    // with true are expected to leave the closing line in the log.
    if (GetParam().stat_open) {
        std::string stat = testsupport::LogText(fx.at("trace/felmar.stat"));
        EXPECT_NE(stat.find(" exit by code\n"), std::string::npos) << stat;
    }
}

// Each row checks one piece of text, so the same mistake can stand in several rows: removing
// ambmode is used once for the message about the item and once for the line that names the file. A
// row should spoil one thing, or an earlier refusal may hide the one it is meant to reach.
const Broken kBroken[] = {
    {"missing_file", [](fixture::Config&) {}, "", "[m_readJsonFile,", false},
    {"missing_file_text", [](fixture::Config&) {}, "", "file = $DIR/nothing.json,can't open file to read!", false},
    {"not_json", [](fixture::Config&) {}, "", "file = $CFG,can't parse file!", false},
    {"no_trace_dir", [](fixture::Config& f) { f.cfg["path"]["trace"] = f.at("gone"); }, "",
     "tracedir = $DIR/gone,trace dir is not exist!", false},
    {"trace_dir_with_blank",
     [](fixture::Config& f) {
         // The folder is really created, which sets this row apart from no_trace_dir: the check
         // for a missing folder passes, and the run ends later, when the log file cannot be
         // created under a path with a blank.
         fs::create_directory(f.at("tr ace"));
         f.cfg["path"]["trace"] = f.at("tr ace");
     },
     "", "can't create logger file $DIR/tr ace/felmar.stat,please check the directory is exist!", false},
    {"path_not_object", [](fixture::Config& f) { f.cfg["path"] = "x"; }, "", "item = path,failed to parase item", false},
    {"no_threshold", [](fixture::Config& f) { f.cfg.removeMember("threshold"); }, "",
     "item = threshold,failed to parase item", true},
    {"threshold_key", [](fixture::Config& f) { f.cfg["threshold"].removeMember("dia"); }, "",
     "item = threshold,failed to parase item", true},
    {"no_files", [](fixture::Config& f) { f.cfg.removeMember("files"); }, "", "item = files,failed to parase item",
     true},
    {"tables_missing_key", [](fixture::Config& f) { f.tables["files"].removeMember("corrStaDCB"); }, "",
     "item = files,file = $DIR/tables.json,failed to extract config", true},
    {"tables_value_not_array", [](fixture::Config& f) { f.tables["files"]["leapsc"] = "x"; }, "",
     "item = files,file = $DIR/tables.json,failed to extract config", true},
    // the second file of the list was left out in silence
    {"tables_two_files", [](fixture::Config& f) { f.tables["files"]["antpcv"].append(f.at("second.atx")); }, "",
     "file = $DIR/tables.json,key = antpcv,lists 2 files ($DIR/antpcv.txt, $DIR/second.atx): one file of each kind is "
     "read",
     true},
    {"common_key_missing", [](fixture::Config& f) { f.cfg["common"].removeMember("ambmode"); }, "",
     "item = ambmode,parse item error!", true},
    {"common_value_not_text", [](fixture::Config& f) { f.cfg["common"]["threads"] = 4; }, "",
     "item = threads,parse item error!", true},
    {"time_short", [](fixture::Config& f) { f.cfg["common"]["time"] = "2023 1 1"; }, "",
     "item = time,parse item error!", true},
    {"bad_date", [](fixture::Config& f) { f.cfg["common"]["time"] = "2023 13 1 0 0 0 86400"; }, "",
     "time = 2023 13 1 0 0 0 86400,key = time,the start takes a date of the calendar", true},
    {"unknown_system", [](fixture::Config& f) { f.cfg["common"]["freqobs"] = "GPS:L1_L2 XYZ:L1"; }, "",
     "freq = XYZ:L1,key = freqobs: unknown GNSS system", true},
    {"used_not_observed", [](fixture::Config& f) { f.cfg["common"]["freqused"] = "GAL:E1_E6"; },
     "", "freq = L6,key = freqused,this frequency is not contained in the freq_obs: not among those the key freqobs "
     "lists (file = ", true},
    {"too_many_names", [](fixture::Config& f) { f.cfg["common"]["freqobs"] = "GPS:L1_L2_L5_L6_L7"; }, "",
     "at most 4 frequencies per system", true},
    {"mutex_dir_missing", [](fixture::Config& f) { f.cfg["common"]["orbitmutex"] = f.at("none/orbit.lock"); }, "",
     "mutex file = $DIR/none/orbit.lock,can't create mutex file", true},
    {"clockdatum_three", [](fixture::Config& f) { f.cfg["dcbdatum"]["clockdatum"] = "GPS:L1_L2_L5"; }, "",
     "the number of frequency of clockdatum or dcbestdatum for G must <= 2", true},
    {"dcbdatum_missing", [](fixture::Config& f) { f.cfg.removeMember("dcbdatum"); }, "",
     "item = dcbdatum,parse item error!", true},
    // the lines above name the item or key alone: the file is named before them
    {"key_missing_names_file", [](fixture::Config& f) { f.cfg["common"].removeMember("ambmode"); }, "",
     "file = $CFG,key = ambmode,the value that follows is refused", true},
    {"value_names_file", [](fixture::Config& f) { f.cfg["common"]["interval"] = "thirty"; }, "",
     "file = $CFG,key = interval,the value that follows is refused", true},
    {"section_names_file", [](fixture::Config& f) { f.cfg.removeMember("dcbdatum"); }, "",
     "file = $CFG,key = dcbdatum,the value that follows is refused", true},
    {"stage_names_file", [](fixture::Config& f) { f.cfg["path"] = "x"; }, "",
     "file = $CFG,key = broad,the value that follows is refused", false},
    {"obscomb_word", [](fixture::Config& f) { f.cfg["common"]["obscomb"] = "XYZ"; }, "",
     "[m_checkConfigure,", true},
    {"obscomb_message", [](fixture::Config& f) { f.cfg["common"]["obscomb"] = "XYZ"; }, "",
     "cobs = XYZ,key = obscomb,only support RAW,IF and SF", true},
    {"ambmode_word", [](fixture::Config& f) { f.cfg["common"]["ambmode"] = "FIXED"; }, "",
     "ambmod = FIXED,key = ambmode,only support CONT,INST and HOLD", true},
    {"pthread_zero", [](fixture::Config& f) { f.cfg["common"]["threads"] = "0"; }, "-pthread",
     "multi-thread = true,but maxthd is 0", true},
    {"threads_above_pool", [](fixture::Config& f) { f.cfg["common"]["threads"] = "1001"; }, "-pthread",
     "threads = 1001,key = threads,only support 1 to 1000 threads", true},
    {"sql_without_bias_table",
     [](fixture::Config& f) {
         // Mode clk is refused for lack of an estimator in ModesWithoutARunOnFilesAreRefused. This
         // row still expects the database message, so with -sql the file must be read before that
         // refusal ends the run.
         std::ofstream(f.at("database.json"))
             << R"({"table_clk": {"ip": "127.0.0.1", "usr": "u", "psd": "s3cret-pw", "port": "3306",
                   "database": "db", "apc_table": "a", "com_table": "c", "state_table": "s"}})";
     },
     "-sql", "file = $DIR/database.json,failed to parse database item", true, "clk"},
    {"sql_file_missing", [](fixture::Config&) {}, "-sql", "file = $DIR/database.json,can't open file to read!",
     true},
    // an interval or step of 0 or below would never reach the end time
    {"interval_zero", [](fixture::Config& f) { f.cfg["common"]["interval"] = "0"; }, "",
     "interval = 0,key = interval,must be a positive number of seconds", true},
    {"interval_negative", [](fixture::Config& f) { f.cfg["common"]["interval"] = "-30"; }, "",
     "interval = -30,key = interval,must be a positive number of seconds", true},
    {"interval_text", [](fixture::Config& f) { f.cfg["common"]["interval"] = "thirty"; }, "",
     "interval = thirty,key = interval,must be a positive number of seconds", true},
    {"interval_empty", [](fixture::Config& f) { f.cfg["common"]["interval"] = " ! none"; }, "",
     "interval = ,key = interval,must be a positive number of seconds", true},
    {"interval_nan", [](fixture::Config& f) { f.cfg["common"]["interval"] = "nan"; }, "",
     "key = interval,must be a positive number", true},
    {"step_zero", [](fixture::Config& f) { f.cfg["common"]["interval"] = "30:0"; }, "",
     "interval = 30:0,key = interval,the step after \":\" must be a positive number of seconds", true},
    {"interval_zero_extnl", [](fixture::Config& f) { f.cfg["common"]["interval"] = "0"; }, "",
     "key = interval,must be a positive number", true, "extnl"},
    // numbers that do not read are no longer taken as 0 or as their default
    {"threads_text", [](fixture::Config& f) { f.cfg["common"]["threads"] = "four"; }, "",
     "threads = four,key = threads,\"four\" is not a number", true},
    {"threads_fraction", [](fixture::Config& f) { f.cfg["common"]["threads"] = "2.5"; }, "",
     "threads = 2.5,key = threads,\"2.5\" is not a number", true},
    {"noisecoef_text", [](fixture::Config& f) { f.cfg["common"]["noisecoef"] = "1000 x"; }, "",
     "noisecoef = 1000 x,key = noisecoef,\"x\" is not a number", true},
    {"tracelevel_unit", [](fixture::Config& f) { f.cfg["common"]["tracelevel"] = "2x"; }, "",
     "tracelevel = 2x,key = tracelevel,\"2x\" is not a number", true},
    {"time_text", [](fixture::Config& f) { f.cfg["common"]["time"] = "2023 1 1 0 0 0 oneday"; }, "",
     "time = 2023 1 1 0 0 0 oneday,key = time,\"oneday\" is not a number", true},
    {"dcbmodel_value", [](fixture::Config& f) { f.cfg["common"]["dcbmodel"]["icb_dcb"] = "NONE 0 zero"; }, "",
     "icb_dcb = NONE 0 zero,key = icb_dcb,\"zero\" is not a number", true},
    {"turboedit_extra", [](fixture::Config& f) { f.cfg["threshold"]["turboedit"] = "2 3 1200 0.72 9"; }, "",
     "turboedit = 2 3 1200 0.72 9,key = turboedit,more values than the key takes", true},
    {"dia_limit_text", [](fixture::Config& f) { f.cfg["threshold"]["dia_batch-limit"] = "1 one"; }, "",
     "dia_batch-limit = 1 one,key = dia_batch-limit,\"one\" is not a number", true},
    // products saved every 0 seconds are never saved
    {"orbclksav_text", [](fixture::Config&) {}, "-orbclksav often",
     "orbclksav = often,must be a positive number of seconds", false},
    {"orbclksav_zero", [](fixture::Config&) {}, "-orbclksav 0", "orbclksav = 0,must be a positive number of seconds",
     false},
    // a run without inputs would print its end and write nothing
    {"no_orbit_input", [](fixture::Config& f) { f.cfg["common"].removeMember("orbtype"); }, "",
     "orbtype = ,key = orbtype,no orbit input is configured,PPP needs one", true},
    {"no_clock_input", [](fixture::Config& f) { f.cfg["common"]["clktype"] = Json::Value(Json::arrayValue); }, "",
     "clktype = ,key = clktype,no clock input is configured,SMOOTH-UPD NL needs one", true, "extnl"},
    {"no_rtk_orbit",
     [](fixture::Config& f) {
         // The orbit input is taken away while the baseline table gets a line with a known
         // station. Without that line the run could end on the empty baseline table, which has a
         // refusal of its own, and the row would not show that the inputs are checked.
         f.cfg["common"].removeMember("orbtype");
         std::ofstream(f.at("baselines.txt")) << " ABCD ABCD K\n";
     },
     "",
     "[m_checkRunInputs,", true, "rtk"},
};

// The generator turns the row names into test names, so they have to be unique and made of
// letters, digits and underscores. A duplicate or a blank makes GoogleTest reject the suite when
// it registers the tests.
INSTANTIATE_TEST_SUITE_P(All, FelmarBrokenConfig, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// A TurboEdit gap limit below the sampling starts every arc afresh at every
// epoch: said at start, naming the key and both values, for the configured
// interval and for an observation file sparser than it, exactly where the
// detector restarts arcs (a gap equal to the limit keeps them); the file's
// sampling is that of its epochs, whatever its INTERVAL record says or
// lacks. The run goes on as configured.
TEST(FelmarRun, TurboEditGapBelowTheSamplingIsSaidAtStart) {
    // Carries the values 30 s and 20 s in its text, so it fits rows whose file has a sampling of
    // 30 s and whose third turboedit value is 20. The row with a limit of 29 spells out its own
    // message for that reason.
    const char* kFileSaid =
        ":file obs/abcd0010.23o,interval = 30 s,turboedit gap = 20 s,key = turboedit,a gap limit (third value) below "
        "the file's sampling interval restarts every arc at every epoch!";
    // The limit is compared with the sampling, and the rows sit on both sides of the border: at 30
    // s sampling a limit of 29 warns, 30 and 31 do not. When a file has epochs, step decides and
    // not the INTERVAL field, so "1.000" with a step of 30 warns and "30.000" with a step of 1
    // does not.
    struct Case {
        const char* name;
        const char* turboedit;
        const char* interval;
        const char* file_interval;  // the observation file's INTERVAL field, "": no record, nullptr: no file
        int step;                   // s between the file's epochs, 0: none
        const char* said;           // nullptr: no warning
        int version = 3;            // 2: RINEX 2.11, 13 satellites of six types an epoch
    } cases[] = {
        {"below the interval", "2.0 3.0 20 0.72", "30", nullptr, 0,
         "]:turboedit gap = 20 s,interval = 30 s,key = turboedit,a gap limit (third value) below the sampling "
         "interval restarts every arc at every epoch"},
        {"just below the interval", "2.0 3.0 29 0.72", "30", nullptr, 0,
         "]:turboedit gap = 29 s,interval = 30 s,key = turboedit"},
        // a gap of one interval restarts no arc
        {"at the interval", "2.0 3.0 30 0.72", "30", nullptr, 0, nullptr},
        {"above the interval", "2.0 3.0 31 0.72", "30", "30.000", 0, nullptr},
        {"below the file's interval", "2.0 3.0 20 0.72", "1", "30.000", 0, kFileSaid},
        {"the file as dense as the interval", "2.0 3.0 20 0.72", "1", "1.000", 0, nullptr},
        // the file's sampling from its epochs where the header gives none
        {"INTERVAL missing", "2.0 3.0 20 0.72", "1", "", 30, kFileSaid},
        {"INTERVAL 0", "2.0 3.0 20 0.72", "1", "0.000", 30, kFileSaid},
        {"INTERVAL negative", "2.0 3.0 20 0.72", "1", "-5.000", 30, kFileSaid},
        {"INTERVAL not a number", "2.0 3.0 20 0.72", "1", "thirty", 30, kFileSaid},
        // or one the epochs do not keep
        {"INTERVAL denser than the epochs", "2.0 3.0 20 0.72", "1", "1.000", 30, kFileSaid},
        {"INTERVAL sparser than the epochs", "2.0 3.0 20 0.72", "1", "30.000", 1, nullptr},
        {"the file's step at the limit", "2.0 3.0 30 0.72", "1", "30.000", 30, nullptr},
        {"the file's step just above the limit", "2.0 3.0 29 0.72", "1", "", 30,
         ":file obs/abcd0010.23o,interval = 30 s,turboedit gap = 29 s,key = turboedit"},
        // RINEX 2: satellite lists and records over several lines each
        {"RINEX 2 without INTERVAL", "2.0 3.0 20 0.72", "1", "", 30, kFileSaid, 2},
        {"RINEX 2 with INTERVAL 1", "2.0 3.0 20 0.72", "1", "1.000", 1, nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::Config fx;
        fx.cfg["common"]["time"] = "2023 1 1 0 0 0 300";  // 10 epochs at 30 s, the fewest a position takes
        fx.cfg["common"]["interval"] = c.interval;
        fx.cfg["threshold"]["turboedit"] = c.turboedit;
        // Tests the pointer, not the text: nullptr means no observation file, whereas an empty
        // string still writes a file and merely leaves out the INTERVAL record further down.
        if (c.file_interval) {
            // Pads the body with blanks to 60 characters, so the label starts in column 61 where
            // RINEX readers look for it. The body is taken by value because resize changes it; one
            // longer than 60 characters would be cut.
            auto line = [](std::string body, const char* label) {
                body.resize(60, ' ');
                return body + label + "\n";
            };
            // Declared inside this block on purpose: the stream is flushed and closed at the
            // closing brace, before the program is started on the file.
            std::ofstream f(fx.at("obs/abcd0010.23o"));
            if (c.version == 3)
                f << line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE")
                  << line("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES");
            else
                f << line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE")
                  << line("     6    C1    L1    P2    L2    S1    S2", "# / TYPES OF OBSERV");
            if (*c.file_interval) f << line(std::string("    ") + c.file_interval, "INTERVAL");
            f << line("", "END OF HEADER");
            // epochs from 06:00, after the span: none is read, the step is measured
            for (int e = 0; c.step && e < 12; e++) {
                // Splits the elapsed seconds into minute and second. With a step of 30 the fourth
                // epoch (e = 3) is at 90 s, giving minute 1 and second 30; the twelfth is at 330
                // s, minute 5 and second 30. The minutes stay below 60, so the hour can be fixed
                // in the format.
                const int m = e * c.step / 60;
                const double sec = e * c.step % 60;
                char ep[128];
                if (c.version == 3) {
                    std::snprintf(ep, sizeof ep, "> 2023 01 01 06 %02d %10.7f  0  1\n", m, sec);
                    f << ep << "G01  20000000.000   105000000.000    20000002.000    82000000.000  \n";
                    continue;
                }
                // Fills 32 columns: date and time, the flag 0 and the count 13. No line feed yet,
                // as the satellite ids follow on the same line from column 33.
                std::snprintf(ep, sizeof ep, " 23  1  1  6 %2d %10.7f  0 13", m, sec);
                f << ep;
                // twelve ids on the epoch line, the thirteenth on the next
                for (int k = 1; k <= 13; k++) {
                    // Twelve ids of three characters take columns 33 to 68. For the thirteenth a
                    // line feed and blanks come first, so that it stands under the first id, where
                    // RINEX 2 continues the list. A reader that misses the continuation line would
                    // take it for observations and lose step with the epochs.
                    std::snprintf(ep, sizeof ep, "%sG%02d", k == 13 ? "\n                                " : "", k);
                    f << ep;
                }
                f << "\n";
                for (int k = 1; k <= 13; k++) {
                    // The values follow the order of the header's types, C1 L1 P2 L2 S1. Each
                    // takes 16 columns, 14 for the number and two blanks for the flags, so five of
                    // them fill a line of 80.
                    for (double v : {20000000.0, 105000000.0, 20000002.0, 82000000.0, 45.0}) {
                        std::snprintf(ep, sizeof ep, "%14.3f  ", v);
                        f << ep;
                    }
                    // The leading line feed ends the full line, and the sixth value, S2, goes on a
                    // second one. Each satellite thus takes two lines, and an epoch of 13
                    // satellites takes 26 after its two header lines.
                    std::snprintf(ep, sizeof ep, "\n%14.3f  \n", 40.0);
                    f << ep;
                }
            }
        }
        auto r = felmar("-mode ppp '" + fx.write() + "' -post", fx.dir.str());
        // no epoch in the span: the run ends with its verdict, not at the warning
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("felmar: no observation epoch was read in the span"), std::string::npos) << r.out;
        if (c.said) {
            // Exactly one: the warning belongs to the start of the run and must not be repeated
            // for the epochs it speaks of.
            EXPECT_EQ(fixture::count_of(r.out, c.said), 1u) << r.out;
        } else {
            // Both forms of the warning, for the configured interval and for the file, contain
            // these words, so their absence rules out either one.
            EXPECT_EQ(r.out.find("turboedit gap"), std::string::npos) << r.out;
        }
    }
}

TEST(FelmarRun, OrbitModeStepsADayAtThirtySeconds) {
    fixture::Config fx;
    auto r = felmar("-mode rtorb '" + fx.write() + "' -post", fx.dir.str());
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    // A day of 86400 s at 30 s gives 2880 epochs, from 0 to 86370 s. The end of the span is not an
    // epoch itself; if it were read too, the count would be 2881. The two searches below pin the
    // first and the last epoch.
    size_t lines = 0;
    for (size_t p = r.out.find("]:reading observation ["); p != std::string::npos;
         p = r.out.find("]:reading observation [", p + 1))
        lines++;
    EXPECT_EQ(lines, 2880u);
    EXPECT_NE(r.out.find("reading observation [59945     0.0] QC time consume"), std::string::npos);
    EXPECT_NE(r.out.find("reading observation [59945 86370.0] QC time consume"), std::string::npos);
    size_t done = r.out.find("]:GNSS PROCESS DONE!\n");
    ASSERT_NE(done, std::string::npos);
    // The last epoch line is searched from the back, so the closing message must come after the
    // whole loop and not merely after its first epoch.
    EXPECT_GT(done, r.out.rfind("reading observation ["));
    // the per-epoch timing goes to the statistics log
    std::string stat = testsupport::LogText(fx.at("trace/felmar.stat"));
    EXPECT_NE(stat.find("reading_obs TIME CONSUME"), std::string::npos);
    EXPECT_NE(stat.find("algorithm TIME CONSUME"), std::string::npos);
}

// Modes the usage does not list, as they have nothing to run, and network
// RTK on files, which asked for a Redis address: each says why and ends.
TEST(FelmarRun, ModesWithoutARunOnFilesAreRefused) {
    // The text contains the mode's own reason, not just a general refusal, so a mode that is
    // turned away for another cause fails its row.
    struct Case {
        const char* mode;
        const char* said;
    } cases[] = {
        {"clk", "process type = 1,unknown mode for GNSS Processor!,mode clk has no estimator in this engine"},
        {"visual", "process type = 9,unknown mode for GNSS Processor!,mode visual has no estimator in this engine"},
        {"nrtk", "mode = nrtk,-post given,network RTK runs in real time on the configuration of the Redis channel "
                 "-url HOST:PORT/CHANNEL, not on files; baselines on files run with -mode rtk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fixture::Config fx;
        auto r = felmar(std::string("-mode ") + c.mode + " '" + fx.write() + "' -post", fx.dir.str());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        // The expected nrtk message speaks of the Redis channel and so does not contain these
        // words. Changing its wording to "Redis address" would make this check fail against the
        // right message.
        EXPECT_EQ(r.out.find("Redis address"), std::string::npos) << r.out;
    }
}

TEST(FelmarRun, DatabasePasswordNeverReachesConsoleOrLogs) {
    fixture::Config fx;
    std::ofstream(fx.at("database.json"))
        << R"({"table_nrtk": {"ip": "127.0.0.1", "usr": "u", "psd": "s3cret-pw", "port": "3306",
               "database": "db", "tables": ["t1"]}})";
    // mode vrs reads "table_nrtk"; one table too few makes the reader fail
    auto r = felmar("-mode vrs '" + fx.write() + "' -post -sql -trace", fx.dir.str());
    // The failure is part of the test: status and message show that the program got as far as
    // reading the database file with the password in it. Without them the searches below would
    // also pass for a run that had not opened the file.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("failed to parse database item"), std::string::npos) << r.out;
    // Console, statistics log and trace log are searched separately. The run is given -trace so
    // that the trace log is written and there is something to search in it.
    for (const std::string& text :
         {r.out, testsupport::LogText(fx.at("trace/felmar.stat")), testsupport::LogText(fx.at("trace/felmar.trace"))})
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
}

}  // namespace
