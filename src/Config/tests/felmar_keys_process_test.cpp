// Every key, section, option and mode word of a felmar run against ones the
// engine does not know, keys given twice, sections not whole and dates not in
// the calendar: each row a real run on the small fixture, ending at its start
// with status 1 and one line naming the file or argument, the key and what is
// wrong (the nearest known word for a misspelt one).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "config_fixture.h"
#include "test_services.h"

namespace {

// A float ambiguity file as the bench scripts write it, every section whole.
Json::Value amb_file() {
    Json::Value a;
    a["amb"]["ewl"] = fixture::amb_section("raw", "off", "");
    a["amb"]["wl"] = fixture::amb_section("raw", "off", "");
    a["amb"]["n1"] = fixture::amb_section("NL", "off", "");
    a["amb"]["osb_switch"] = "off";
    return a;
}

struct KeyRun {
    fixture::Config fx;
    Json::Value amb = amb_file();
    std::string amb_text;  // written in place of amb when set
    bool amb_written = true;
    std::string mode = "ppp", args = "-post";
    // text edits of the written main configuration ("from" -> "to")
    std::vector<std::pair<std::string, std::string>> cfg_edits, tables_edits;

    testsupport::RunResult go() {
        const std::string cfg = fx.write();
        Json::StreamWriterBuilder w;
        if (amb_written) std::ofstream(fx.at("amb.json")) << (amb_text.empty() ? Json::writeString(w, amb) : amb_text);
        auto edit = [](const std::string& path, const std::vector<std::pair<std::string, std::string>>& edits) {
            std::string text = fixture::slurp(path);
            for (const auto& [from, to] : edits) {
                const size_t at = text.find(from);
                if (at != std::string::npos) text.replace(at, from.size(), to);
            }
            std::ofstream(path) << text;
        };
        edit(cfg, cfg_edits);
        edit(fx.at("tables.json"), tables_edits);
        return testsupport::Run("cd '" + fx.dir.str() + "' && '" + std::string(FELMAR_BIN) + "' -mode " + mode +
                                " '" + cfg + "' " + args);
    }
};

struct Row {
    const char* name;
    std::function<void(KeyRun&)> damage;
    const char* message;  // $DIR: the fixture folder; $COL: the column of the NUL of tables.json
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    // unknown keys, sections and their nearest known key
    {"key_misspelt", [](KeyRun& r) { r.fx.cfg["common"]["intervall"] = "30"; },
     "key = common/intervall,no key the engine knows, nearest known: interval"},
    {"section_misspelt", [](KeyRun& r) { r.fx.cfg["thresold"] = r.fx.cfg["threshold"]; },
     "key = thresold,no key the engine knows, nearest known: threshold"},
    {"path_key_unknown", [](KeyRun& r) { r.fx.cfg["path"]["outpt"] = "output"; },
     "key = path/outpt,no key the engine knows, nearest known: output"},
    {"dcbmodel_key_unknown", [](KeyRun& r) { r.fx.cfg["common"]["dcbmodel"]["isb_dbc"] = "NONE 0 0"; },
     "key = common/dcbmodel/isb_dbc,no key the engine knows, nearest known: isb_dcb"},
    {"tables_key_unknown", [](KeyRun& r) { r.fx.tables["files"]["objekt"].append("x"); },
     "key = files/objekt,no key the engine knows, nearest known: object"},
    {"amb_key_unknown", [](KeyRun& r) { r.amb["amb"]["wl"]["holdd"] = "1"; },
     "key = amb/wl/holdd,no key the engine knows, nearest known: hold"},
    // a key given twice: the later won in silence
    {"key_twice", [](KeyRun& r) { r.cfg_edits = {{"\"interval\" : \"30\"", "\"interval\" : \"30\", \"interval\" : \"300\""}}; },
     "key = interval,given twice (line "},
    // a key moved out of its section is named with its line: the line that moved
    {"key_moved_out_of_its_section", [](KeyRun& r) { r.fx.cfg["turboedit"] = "2.0 3.0 20 0.72"; },
     "key = turboedit,no key the engine knows, nearest known: threshold (line "},
    // a section's closing brace twice ended the document early: the sections
    // after it were refused as missing, naming no line
    {"closing_brace_twice", [](KeyRun& r) { r.cfg_edits = {{"\"dcbdatum\"", "},\n\"dcbdatum\""}}; },
     "cfg.json,can't parse file!,line "},
    // the configuration's own keys, named with its file: "item = files" named none
    {"tables_file_key_missing", [](KeyRun& r) { r.fx.cfg.removeMember("files"); },
     "cfg.json,key = files,missing: it names the tables file"},
    {"mutex_file_not_made", [](KeyRun& r) { r.fx.cfg["common"]["orbitmutex"] = "/nonexistent-felmar-dir/orbit.lock"; },
     "cfg.json,key = orbitmutex,mutex file = /nonexistent-felmar-dir/orbit.lock,can't create mutex file"},
    {"trace_dir_missing", [](KeyRun& r) { r.fx.cfg["path"]["trace"] = "/nonexistent-felmar-dir/trace"; },
     "cfg.json,key = path/trace,tracedir = /nonexistent-felmar-dir/trace,trace dir is not exist!"},
    // the list's one element lost: named with the configuration's file
    {"orbit_list_emptied", [](KeyRun& r) { r.fx.cfg["common"]["orbtype"] = Json::Value(Json::arrayValue); },
     "cfg.json,orbtype = ,key = orbtype,no orbit input is configured"},
    {"frequency_band_unknown", [](KeyRun& r) { r.fx.cfg["common"]["freqobs"] = "GPS:L1_L3"; },
     "freq = GPS:L1_L3,key = freqobs,\"L3\" is no carrier band the engine knows (L1,L2,L5,L6,L7,L8 or a system's own "
     "band name) (file = $DIR/cfg.json)"},
    // a frequency list of the ambiguity file names that file and its key
    {"amb_comb_band_unknown", [](KeyRun& r) { r.amb["amb"]["wl"]["comb"] = "GPS:L1_L3 GAL:E1_E5a BDS:B1_B3"; },
     "key = amb/wl/comb,\"L3\" is no carrier band the engine knows (L1,L2,L5,L6,L7,L8 or a system's own band name) "
     "(file = $DIR/amb.json)"},
    {"tables_key_twice",
     [](KeyRun& r) { r.tables_edits = {{"\"files\" : \n\t{", "\"files\" : \n\t{\"leapsc\" : [\"x\"],"}}; },
     "key = leapsc,given twice (line "},
    // a NUL inside a path: the file was opened under the name cut there
    {"tables_path_nul", [](KeyRun& r) { r.tables_edits = {{"antpcv.txt\"", std::string("antp\0cv.txt\"", 12)}}; },
     "tables.json,can't parse file!,line 10, Column $COL: a control character (0x00) inside a string"},
    // the opening brace lost: the file read as the text of its first key, the rest ignored
    {"tables_brace_lost", [](KeyRun& r) { r.tables_edits = {{"{", ""}}; },
     "tables.json,can't parse file!,line 2, Column 10: Extra non-whitespace after JSON value"},
    // sections not whole: RTK ran 0 % fixed with status 0
    {"amb_hold_short", [](KeyRun& r) { r.amb["amb"]["wl"]["hold"].resize(2); },
     "key = amb/wl/hold (a list of three texts),can't parse file updating!"},
    {"amb_hold_one_string", [](KeyRun& r) { r.amb["amb"]["ewl"]["hold"] = "20 0.5 3"; },
     "key = amb/ewl/hold (a list of three texts),can't parse file updating!"},
    {"amb_hold_missing", [](KeyRun& r) { r.amb["amb"]["n1"].removeMember("hold"); },
     "key = amb/n1/hold (a list of three texts)"},
    {"amb_lambda_missing", [](KeyRun& r) { r.amb["amb"]["wl"].removeMember("lambda"); },
     "key = amb/wl/lambda,can't parse file updating!"},
    {"amb_analyse_missing", [](KeyRun& r) { r.amb["amb"]["ewl"].removeMember("analyse"); },
     "key = amb/ewl/analyse,can't parse file updating!"},
    {"amb_n1_missing", [](KeyRun& r) { r.amb["amb"].removeMember("n1"); },
     "key = amb/n1,can't parse file updating!"},
    // the file cut: no section of it is whole
    {"amb_file_cut",
     [](KeyRun& r) {
         const std::string whole = Json::writeString(Json::StreamWriterBuilder(), r.amb);
         r.amb_text = whole.substr(0, whole.size() / 2);
     },
     "file = $DIR/amb.json,key = amb,failed to parse file,"},
    // an opening brace's line given twice: the parser finds the document
    // unbalanced at its end; the line where the nesting went wrong is named
    {"amb_open_line_twice",
     [](KeyRun& r) {
         r.amb_text = Json::writeString(Json::StreamWriterBuilder(), r.amb);
         r.amb_text.replace(r.amb_text.find("\n\t\t{\n"), 5, "\n\t\t{\n\t\t{\n");
     },
     "(the nesting first disagrees with the file's indentation at line 6: a brace given twice"},
    {"tables_open_line_twice", [](KeyRun& r) { r.tables_edits = {{"\"files\" : \n\t{", "\"files\" : \n\t{\n\t{"}}; },
     "(the nesting first disagrees with the file's indentation at line 4: a brace given twice, lost or moved?)"},
    {"amb_key_wrong_type", [](KeyRun& r) { r.amb["amb"]["wl"]["lambda"]["syslam"] = 3; },
     "key = amb/wl/lambda/syslam,can't parse file updating!"},
    // dates not in the calendar
    {"june_31", [](KeyRun& r) { r.fx.cfg["common"]["time"] = "2020 6 31 0 0 0 86400"; },
     "time = 2020 6 31 0 0 0 86400,key = time,the start takes a date of the calendar"},
    {"february_30", [](KeyRun& r) { r.fx.cfg["common"]["time"] = "2021 2 29 0 0 0 86400"; },
     "time = 2021 2 29 0 0 0 86400,key = time,the start takes a date of the calendar"},
    {"day_0", [](KeyRun& r) { r.fx.cfg["common"]["time"] = "2020 6 0 0 0 0 86400"; },
     "key = time,the start takes a date of the calendar"},
    {"month_0", [](KeyRun& r) { r.fx.cfg["common"]["time"] = "2020 0 1 0 0 0 86400"; },
     "key = time,the start takes a date of the calendar"},
    {"month_13", [](KeyRun& r) { r.fx.cfg["common"]["time"] = "2020 13 1 0 0 0 86400"; },
     "key = time,the start takes a date of the calendar"},
    // mode letters of the tables
    {"station_mode_Q", [](KeyRun& r) { r.fx.object.replace(r.fx.object.find(" ABCD K "), 8, " ABCD Q "); },
     "station = ABCD,position mode = Q,key = position mode,takes one of F,K,S,D,R"},
    {"station_mode_lower", [](KeyRun& r) { r.fx.object.replace(r.fx.object.find(" ABCD K "), 8, " ABCD s "); },
     "position mode = s,key = position mode"},
    {"baseline_mode_Q",
     [](KeyRun& r) {
         r.mode = "rtk";
         std::ofstream(r.fx.at("baselines.txt")) << " ABCD ABCD Q\n";
     },
     "line 1 =  ABCD ABCD Q,mode = Q,key = mode,the rover's mode letter takes one of F,K,S,D"},
    // the command line: every switch and mode word whole
    {"switch_misspelt", [](KeyRun& r) { r.args = "-psot"; },
     "switch = -psot,felmar knows no such switch, nearest known: -post"},
    {"switch_bogus", [](KeyRun& r) { r.args = "-post --bogus"; }, "switch = --bogus,felmar knows no such switch"},
    {"switch_stray_word", [](KeyRun& r) { r.args = "-post extra"; }, "switch = extra,felmar knows no such switch"},
    {"mode_misspelt", [](KeyRun& r) { r.mode = "vsr"; }, "mode = vsr,felmar knows no such mode, nearest known: vrs"},
    {"value_switch_twice", [](KeyRun& r) { r.args = "-post -vinput a.json -vinput b.json"; },
     "argument = -vinput,given twice"},
    {"vinput_missing", [](KeyRun& r) { r.args = "-post -vinput reqs-missing.json"; },
     "file = reqs-missing.json,key = -vinput,can't open file to read!"},
    // numbers decimal and whole: 0x1e ran at 30 s
    {"interval_hex", [](KeyRun& r) { r.fx.cfg["common"]["interval"] = "0x1e"; },
     "interval = 0x1e,key = interval,must be a positive number of seconds"},
    // 1 s written as 0.001: a thousand steps of the loop an epoch, for hours
    {"interval_below_any_sampling", [](KeyRun& r) { r.fx.cfg["common"]["interval"] = "0.001"; },
     "interval = 0.001,key = interval,takes 0.01 s or more"},
    {"interval_inf", [](KeyRun& r) { r.fx.cfg["common"]["interval"] = "inf"; },
     "interval = inf,key = interval,must be a positive number of seconds"},
    {"orbclksav_hex", [](KeyRun& r) { r.args = "-post -orbclksav 0x1e"; },
     "orbclksav = 0x1e,must be a positive number of seconds"},
    // the refusal names the file and the section: "hold = x.5,key = hold" named neither
    {"amb_hold_not_a_number", [](KeyRun& r) { r.amb["amb"]["wl"]["hold"][1] = "x.5"; },
     "file = $DIR/amb.json,section = amb/wl/,hold = x.5,key = hold,\"x.5\" is not a number"},
    {"amb_cutoff_out_of_range", [](KeyRun& r) { r.amb["amb"]["n1"]["cutoff_amb"] = "95"; },
     "file = $DIR/amb.json,section = amb/n1/,cutoff_amb = 95,key = cutoff_amb,takes a number of 0 to 90"},
};

class FelmarKeys : public ::testing::TestWithParam<Row> {};

TEST_P(FelmarKeys, EndTheRunAtItsStartNamingTheKey) {
    const Row& row = GetParam();
    KeyRun r;
    row.damage(r);
    auto res = r.go();
    std::string want = row.message;
    if (const size_t at = want.find("$DIR"); at != std::string::npos) want.replace(at, 4, r.fx.dir.str());
    if (const size_t at = want.find("$COL"); at != std::string::npos) {
        // the NUL's column: the line before it holds the fixture folder, whose name's length varies
        const std::string t = fixture::slurp(r.fx.at("tables.json"));
        const size_t nul = t.find('\0'), bol = t.rfind('\n', nul);
        want.replace(at, 4, std::to_string(nul - (bol == std::string::npos ? size_t(0) - 1 : bol)));
    }
    EXPECT_EQ(res.status, 1) << res.out;
    EXPECT_NE(res.out.find(want), std::string::npos) << "want: " << want << "\ngot: " << res.out;
    EXPECT_EQ(res.out.find("reading observation ["), std::string::npos) << res.out;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FelmarKeys, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// What the rows damage, whole: the run passes the start (it ends later at
// the fixture's missing observations), and a member stored configurations
// carry that the engine leaves unread ("database") is named in one warning.
TEST(FelmarKeysWhole, TheWholeFixtureAndAnUnreadMemberPassTheStart) {
    KeyRun r;
    r.fx.cfg["database"]["ip"] = "127.0.0.1";
    r.fx.cfg["common"]["time"] = "2020 2 29 0 0 0 86400";  // a leap day
    auto res = r.go();
    EXPECT_NE(res.out.find("key = database,warning: not read by the engine, left as it is"), std::string::npos)
        << res.out;
    EXPECT_EQ(fixture::count_of(res.out, "warning: not read by the engine"), 1u) << res.out;
    EXPECT_EQ(fixture::count_of(res.out, ",key = "), 1u) << res.out;  // the warning's
    EXPECT_EQ(res.out.find("can't parse file updating"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("no observation epoch was read in the span"), std::string::npos) << res.out;
}

// A comment after a value is cut, as the value syntax has it, and said once
// with every key it cut: "300 # was 30" ran at 300 s and "GPS:L1_L2 #
// GPS:L1_L5" as GPS:L1_L2 in silence.
TEST(FelmarKeysWhole, ValuesReadWithoutTheirCommentsAreSaidOnce) {
    KeyRun r;
    r.fx.cfg["common"]["time"] = "2023 1 1 0 0 0 86400";
    r.fx.cfg["common"]["interval"] = "300 # was 30";
    r.fx.cfg["common"]["freqused"] = "GPS:L1_L2 GAL:E1_E5a BDS:B1_B3 # GPS:L1_L5";
    r.amb["amb"]["wl"]["lambda"]["syslam"] = "GE ! both";
    auto res = r.go();
    EXPECT_EQ(fixture::count_of(res.out, "configuration values read without their comments"), 1u) << res.out;
    EXPECT_NE(res.out.find("configuration values read without their comments (text from \"!\" or \"#\" on is a "
                           "comment): key = interval,\"300 # was 30\" read as \"300\"; key = freqused,\"GPS:L1_L2 "
                           "GAL:E1_E5a BDS:B1_B3 # GPS:L1_L5\" read as \"GPS:L1_L2 GAL:E1_E5a BDS:B1_B3\"; key = "
                           "syslam,\"GE ! both\" read as \"GE\"\n"),
              std::string::npos)
        << res.out;
    EXPECT_NE(res.out.find("no observation epoch was read in the span"), std::string::npos) << res.out;
    // without a comment nothing is said
    KeyRun plain;
    plain.fx.cfg["common"]["time"] = "2023 1 1 0 0 0 86400";
    auto quiet = plain.go();
    EXPECT_EQ(quiet.out.find("read without their comments"), std::string::npos) << quiet.out;
}

// A named ambiguity file that is not there leaves every section at its
// defaults, as a configuration without "amb" does: one warning names the
// file and the member, and the run passes the start. With -iar, which asks
// for the resolution those settings drive, the run ends at its start.
TEST(FelmarKeysWhole, AMissingAmbiguityFileIsSaidOnceAndEndsAnIarRun) {
    {
        KeyRun r;
        r.amb_written = false;
        r.args = "-post -iar";
        auto res = r.go();
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_NE(res.out.find("file = " + r.fx.at("amb.json") +
                               ",key = amb,can't open file to read!,-iar resolves ambiguities by the settings of this file"),
                  std::string::npos)
            << res.out;
        EXPECT_EQ(res.out.find("no observation epoch was read in the span"), std::string::npos) << res.out;
    }
    KeyRun r;
    r.amb_written = false;
    auto res = r.go();
    EXPECT_NE(res.out.find("]:file = " + r.fx.at("amb.json") +
                           ",can't open file to read!,the ambiguity settings (\"amb\") keep their defaults (every "
                           "resolution off)"),
              std::string::npos)
        << res.out;
    EXPECT_EQ(fixture::count_of(res.out, "amb.json"), 1u) << res.out;
    EXPECT_NE(res.out.find("no observation epoch was read in the span"), std::string::npos) << res.out;
}

}  // namespace
