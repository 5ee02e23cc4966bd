// The ambiguity configuration and the wide-lane smoothing file.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>

#include "engine_setup.h"
#include "test_services.h"

using namespace felmar;

namespace {

// Radians per degree: the configuration text gives elevations in degrees, while the parsed records
// are compared in radians.
constexpr double kDeg = 0.017453292519943295;

// Builds one complete section of the "amb" object. With just a pair text the result parses, so a
// test changes a single argument or key and can blame the outcome on it. Values are strings, as in
// a hand-written file, and two carry a trailing remark ("15 ! degrees", "GE # both") that has to
// be dropped: the first test expects 15 degrees and "GE".
Json::Value section(const char* comb, const char* amb_type = "raw", const char* res = "on",
                    const char* upd = "comb", const char* fix = "lambda") {
    Json::Value s;
    s["upd_switch"] = "on";
    s["cutoff_amb"] = "15 ! degrees";
    s["fixmode"] = fix;
    s["upd_type"] = upd;
    s["amb_type"] = amb_type;
    s["analyse"]["minseccommon"] = "600";
    s["analyse"]["decision"] = "1000 0.25 0.35";
    s["lambda"]["minseccommon"] = "1200";
    s["lambda"]["success_rate"] = "0.999";
    s["lambda"]["syslam"] = "GE # both";
    s["lambda"]["fix_individual"] = "true";
    // Order matters in this list: 20 comes back as hold_elev in degrees turned to radians, 0.5 as
    // hold[0] and 3 as hold[1].
    s["hold"].append("20");
    s["hold"].append("0.5");
    s["hold"].append("3");
    s["resolution"] = res;
    s["comb"] = comb;
    return s;
}

// One entry of the smoothing file. Output names derive from the tag, "wl" giving "out_wl" and
// "upd_wl", so a test can tell which entry was read. The minimum time is 900, unlike the 600 of
// section(), which shows which of the two sources filled minsec_analyse.
Json::Value smooth_entry(const char* tag, const char* value, const char* minelev, const char* ion_switch) {
    Json::Value e;
    e["tag"] = tag;
    e["value"] = value;
    e["minelev"] = minelev;
    e["mincommtime"] = "900";
    e["ion"]["switch"] = ion_switch;
    e["ion"]["value"] = "GPS:L1_L2";
    e["outfile"] = std::string("out_") + tag;
    e["updfile"] = std::string("upd_") + tag;
    return e;
}

// Holds a configuration that parses as it stands; a test changes members of amb and then calls
// read(). SetUp rebuilds amb for each test, so changes do not carry over from one test to the
// next.
class AmbConfig : public setup::EngineTest {
public:
    void SetUp() override {
        EngineTest::SetUp();
        setup::systems(d(), "GE");
        // The first list is the frequencies in use and the second the wider one: GPS has L5 in the
        // second alone, which lets cases ask for a known but unused frequency. System 1 gets no
        // list here.
        setup::freqs(d(), 0, {"L1", "L2"}, {"L1", "L2", "L5"});
        setup::freqs(d(), 2, {"L1", "L5"}, {"L1", "L5"});
        setup::sats(d(), {{"G01", "G01", "GPS-IIF"}, {"E11", "E11", "GALILEO-1"}, {"G05", "G05", "GPS-IIR"}});
        // With this observation combination section n1 has to be of type "NL"; the n1_for_if case
        // relies on it.
        std::strcpy(d().obscomb, "IF");
        amb["amb"]["ewl"] = section("GPS:L1_L2 GAL:E1_E5a");
        // Both pairs are written in reverse on purpose, so that the order in the text can be told
        // from the order in the record.
        amb["amb"]["wl"] = section("GPS:L2_L1 GAL:E5a_E1");
        amb["amb"]["n1"] = section("GPS:L1_L2 GAL:E1_E5a", "NL");
        amb["amb"]["osb_switch"] = "ON";
    }
    // The temporary stream closes at the end of its statement, so the file is complete before a
    // parser opens it. A second call with the same name overwrites the first file.
    std::string write(const Json::Value& v, const char* name) const {
        std::string p = dir.str() + "/" + name;
        std::ofstream(p) << Json::writeString(Json::StreamWriterBuilder(), v);
        return p;
    }
    // Writes amb as it is now and parses it. The result is true when parsing ended the run and
    // false when it came through; out receives what was printed in both cases.
    bool read(std::string& out) {
        std::string p = write(amb, "amb.json");
        return console([&] { d().m_parseAmbiguityConfigures(p.c_str()); }, out);
    }
    testsupport::TempDir dir;
    Json::Value amb;
};

TEST_F(AmbConfig, SectionsFillTheirRecordsWithWavelengthsOfTheOrderedPair) {
    // Resolution and osb_switch are expected to be on below, which takes this switch besides the
    // words in the file.
    d().sw_iar = true;
    std::string out;
    ASSERT_FALSE(read(out)) << out;
    const Upd_ambconfig& wl = d().amb_wl;
    EXPECT_EQ(d().amb_ewl.name, "ewl");
    EXPECT_EQ(wl.name, "wl");
    EXPECT_EQ(d().amb_n1.name, "n1");
    EXPECT_STREQ(d().amb_n1.amb_type, "NL");
    // "L2_L1" in the text still gives L1 first: names go by descending frequency.
    EXPECT_EQ(wl.comb[0][0], 0);
    EXPECT_EQ(wl.comb[0][1], 1);
    EXPECT_EQ(wl.comb[2][0], 0);
    EXPECT_EQ(wl.comb[2][1], 1);
    EXPECT_EQ(wl.comb[1][0], -1);  // GLONASS not in the pair text
    EXPECT_EQ(wl.comb[1][1], -1);
    for (int k : {0, 2}) {
        // Wide lane c / (f1 - f2) = 299792458 / 347.82e6 = 0.861918 m and narrow lane c / (f1 +
        // f2) = 299792458 / 2803.02e6 = 0.106953 m. These two arrays are not indexed like comb and
        // ratio: the E1/E5a wide lane is expected at index 1, and index 2 repeats the GPS value,
        // whereas ratio[2] and comb[2] are Galileo's.
        EXPECT_NEAR(wl.wl[k], 0.861918, 1e-6);
        EXPECT_NEAR(wl.nl[k], 0.106953, 1e-6);
    }
    EXPECT_NEAR(wl.ratio[0], 1.283333, 1e-6);
    EXPECT_NEAR(wl.wl[1], 299792458.0 / (1575.42e6 - 1176.45e6), 1e-9);
    EXPECT_NEAR(wl.ratio[2], 1575.42 / 1176.45, 1e-9);
    EXPECT_NEAR(wl.cutoff, 15 * kDeg, 1e-15);
    EXPECT_NEAR(wl.hold_elev, 20 * kDeg, 1e-15);
    EXPECT_DOUBLE_EQ(wl.hold[0], 0.5);
    EXPECT_DOUBLE_EQ(wl.hold[1], 3.0);
    EXPECT_DOUBLE_EQ(wl.minsec_analyse, 600);
    EXPECT_DOUBLE_EQ(wl.minsec_lambda, 1200);
    EXPECT_DOUBLE_EQ(wl.decision[2], 0.35);
    EXPECT_DOUBLE_EQ(wl.success_rate, 0.999);
    EXPECT_STREQ(wl.syslam, "GE");
    EXPECT_TRUE(wl.fix_individual);
    EXPECT_TRUE(wl.upd_switch);
    EXPECT_TRUE(wl.resolution);
    EXPECT_TRUE(d().osb_switch);
}

TEST_F(AmbConfig, ResolutionNeedsTheIarSwitchAndOsbNeedsOn) {
    // Without -iar the resolution-dependent checks do not apply: GPS L5 is not
    // a used frequency and NL has three GPS names, yet the run goes on.
    amb["amb"]["n1"] = section("GPS:L1_L2_L5 GAL:E1_E5a", "NL");
    amb["amb"]["osb_switch"] = "off";
    std::string out;
    ASSERT_FALSE(read(out)) << out;
    EXPECT_FALSE(d().amb_wl.resolution);
    EXPECT_FALSE(d().amb_n1.resolution);
    EXPECT_FALSE(d().osb_switch);
    // a switch word is taken whole: "onn" was on
    amb["amb"]["osb_switch"] = "onn";
    EXPECT_TRUE(read(out));
    EXPECT_NE(out.find("osb_switch = onn,key = osb_switch,takes one of on,ON,off,OFF"), std::string::npos) << out;
}

TEST_F(AmbConfig, AMissingFileLeavesDefaultsAndACutFileOrAMissingSectionEndsTheRun) {
    std::string out;
    // A missing file is no fatal error: the parser says so and returns, and the text must not
    // claim that parsing failed.
    ASSERT_FALSE(console([&] { d().m_parseAmbiguityConfigures((dir.str() + "/none.json").c_str()); }, out));
    EXPECT_NE(out.find("none.json,can't open file to read!,the ambiguity settings (\"amb\") keep their defaults"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("failed to parse"), std::string::npos) << out;

    // a file cut took the defaults in its place
    std::ofstream(dir.str() + "/bad.json") << "{\"amb\": ";
    ASSERT_TRUE(console([&] { d().m_parseAmbiguityConfigures((dir.str() + "/bad.json").c_str()); }, out));
    // A file that opens but is cut must be told apart from one that is absent, since the first
    // ends the run and the second does not.
    EXPECT_EQ(out.find("can't open"), std::string::npos);
    EXPECT_NE(out.find("bad.json,key = amb,failed to parse file,"), std::string::npos) << out;

    // Without "n1" the run went on with its defaults and ran unfixed: it
    // ends, naming the file and the section.
    amb["amb"].removeMember("n1");
    ASSERT_TRUE(read(out));
    EXPECT_NE(out.find("amb.json,key = amb/n1,can't parse file updating!"), std::string::npos) << out;
}

// The section with one value replaced; "a/b" names a key inside "a".
Json::Value with(Json::Value sec, const std::string& key, const char* value) {
    // sec is a copy, so the caller's section stays as it was. The text is split at the first
    // slash, which reaches one level down: "lambda/syslam" sets sec["lambda"]["syslam"].
    const size_t slash = key.find('/');
    if (slash == std::string::npos)
        sec[key] = value;
    else
        sec[key.substr(0, slash)][key.substr(slash + 1)] = value;
    return sec;
}

// One configuration that has to end the run: sec replaces the section named by the second field,
// the others stay those of SetUp, and message is a part of the output that must appear.
struct FatalCase {
    const char* name;
    const char* section;
    Json::Value sec;
    // True for the cases whose check belongs to ambiguity resolution; with the switch off those
    // pair and frequency checks are passed over.
    bool iar;
    const char* message;
};

// The parameter is an index into fatal_cases(), not the case itself, so table and range have to
// keep the same size.
class AmbConfigFatal : public AmbConfig, public ::testing::WithParamInterface<int> {};

std::vector<FatalCase> fatal_cases() {
    return {
        {"fixmode", "wl", section("GPS:L1_L2", "raw", "on", "comb", "bootstrap"), false,
         "wl:fixmode = bootstrap, fixmode only support 'round' and 'lambda'"},
        {"upd_type", "ewl", section("GPS:L1_L2", "raw", "on", "bias"), false,
         "ewl:upd_type = bias, only support 'snx' and 'comb'"},
        {"amb_type", "wl", section("GPS:L1_L2", "float"), false, "wl:amb_type = float, only support 'mw' 'raw' and 'NL'"},
        {"n1_for_if", "n1", section("GPS:L1_L2", "raw"), false, "n1:amb_type = raw, N1 only support 'NL' for IF"},
        {"nl_three", "n1", section("GPS:L1_L2_L5 GAL:E1_E5a", "NL"), true,
         "tag = n1, ambiguity config NL is set but number of G comb freqeuency is < 2"},
        {"not_used", "wl", section("GPS:L1_L5 GAL:E1_E5a"), true,
         "tag = wl, freq = L5,key = amb/wl/comb,parse AMB frequency failed, L5 is not in freq: not among those the "
         "key freqused of "},
        {"nl_unset", "n1", section("GAL:E1_E5a", "NL"), true,
         "ambiguity config NL is set but number of G comb freqeuency is < 2"},
        {"wl_unset", "wl", section("GAL:E1_E5a"), true, "wl or nl comb configure set error for G!"},
        // numbers that do not read are no longer taken as their default
        {"cutoff_text", "wl", with(section("GPS:L1_L2"), "cutoff_amb", "fifteen"), false,
         "cutoff_amb = fifteen,key = cutoff_amb,\"fifteen\" is not a number"},
        {"decision_text", "wl", with(section("GPS:L1_L2"), "analyse/decision", "1000 x 0.35"), false,
         "decision = 1000 x 0.35,key = decision,\"x\" is not a number"},
        {"success_rate_unit", "wl", with(section("GPS:L1_L2"), "lambda/success_rate", "99%"), false,
         "success_rate = 99%,key = success_rate,\"99%\" is not a number"},
        // words taken whole and numbers where the key has a meaning
        {"upd_switch_word", "wl", with(section("GPS:L1_L2"), "upd_switch", "onn"), false,
         "wl:upd_switch = onn,key = upd_switch,takes one of on,ON,off,OFF"},
        {"fixmode_part", "wl", section("GPS:L1_L2", "raw", "on", "comb", "lambdaX"), false,
         "wl:fixmode = lambdaX, fixmode only support 'round' and 'lambda'"},
        {"upd_type_part", "ewl", section("GPS:L1_L2", "raw", "on", "combo"), false,
         "ewl:upd_type = combo, only support 'snx' and 'comb'"},
        {"amb_type_part", "wl", section("GPS:L1_L2", "rawNL"), false,
         "wl:amb_type = rawNL, only support 'mw' 'raw' and 'NL'"},
        {"resolution_word", "wl", with(section("GPS:L1_L2"), "resolution", "onn"), false,
         "wl:resolution = onn,key = resolution,takes one of on,off"},
        {"fix_individual_word", "wl", with(section("GPS:L1_L2"), "lambda/fix_individual", "yes"), false,
         "wl:fix_individual = yes,key = fix_individual,takes one of true,false"},
        {"syslam_letter", "wl", with(section("GPS:L1_L2"), "lambda/syslam", "GX"), false,
         "wl:syslam = GX,key = syslam,takes system letters of GRECBJ, each once"},
        {"cutoff_negative", "wl", with(section("GPS:L1_L2"), "cutoff_amb", "-5"), false,
         "cutoff_amb = -5,key = cutoff_amb,takes a number of 0 to 90"},
        {"minsec_negative", "wl", with(section("GPS:L1_L2"), "analyse/minseccommon", "-600"), false,
         "minseccommon = -600,key = minseccommon,takes a number of 0 to"},
        {"decision_short", "wl", with(section("GPS:L1_L2"), "analyse/decision", "1000 0.25"), false,
         "decision = 1000 0.25,key = decision,takes 3 values"},
        {"decision_negative", "wl", with(section("GPS:L1_L2"), "analyse/decision", "1000 -0.25 0.35"), false,
         "decision = 1000 -0.25 0.35,key = decision,takes three numbers above 0"},
        {"success_rate_above_one", "wl", with(section("GPS:L1_L2"), "lambda/success_rate", "1.5"), false,
         "success_rate = 1.5,key = success_rate,takes a number of 0 to 1"},
    };
}

TEST_P(AmbConfigFatal, EndsTheRunWithItsMessage) {
    // The case is copied because the vector returned by fatal_cases() is gone at the end of this
    // statement.
    const FatalCase fc = fatal_cases()[GetParam()];
    amb["amb"][fc.section] = fc.sec;
    d().sw_iar = fc.iar;
    std::string out;
    EXPECT_TRUE(read(out)) << fc.name << "\n" << out;
    EXPECT_NE(out.find(fc.message), std::string::npos) << fc.name << "\n" << out;
}

// The range excludes its end and is taken from the table's size, so a row added to the table runs
// without a change here.
INSTANTIATE_TEST_SUITE_P(All, AmbConfigFatal, ::testing::Range(0, static_cast<int>(fatal_cases().size())));

// The search waits minseccommon seconds for a pass in common: one as long as
// the span never starts it (60 written 60000 left the UPC hour unfixed with
// status 0, 8 mm off, in silence). Said where resolution is on in
// post-processing (a short span may be meant); real time has no span, and a
// section that fixes nothing waits for nothing.
TEST_F(AmbConfig, AWaitForACommonPassAsLongAsTheSpanIsSaid) {
    // The bound is "not below": with a span of 3600 s, a wait of 3600 is reported and 3599 is not.
    // The last two rows have a wait far above the span but lack one of the two switches, so they
    // stay silent.
    const struct {
        const char* minsec;
        bool iar, post;
        bool said;
    } cases[] = {
        {"60000", true, true, true}, {"3600", true, true, true}, {"3599", true, true, false},
        {"60000", false, true, false}, {"60000", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.minsec) + (c.iar ? " iar" : "") + (c.post ? " post" : ""));
        amb["amb"]["wl"] = with(section("GPS:L2_L1 GAL:E5a_E1"), "lambda/minseccommon", c.minsec);
        d().sw_iar = c.iar;
        d().sw_post = c.post;
        d().duration = 3600;
        std::string out;
        EXPECT_FALSE(read(out)) << out;
        // The search result is compared with the flag, so one statement checks both the presence
        // and the absence of the message.
        EXPECT_EQ(out.find("section = amb/wl/lambda/,minseccommon = " + std::string(c.minsec) +
                           ",key = minseccommon,is not below the span of \"time\" (3600 s): the ambiguities of wl "
                           "are never fixed in this run") != std::string::npos,
                  c.said)
            << out;
        // Section ewl keeps its wait of 1200 s, below the span, so it must not be named in any of
        // the cases.
        EXPECT_EQ(out.find("section = amb/ewl/lambda/,minseccommon"), std::string::npos) << out;
    }
}

TEST_F(AmbConfig, WideAndNarrowLanePairsMustAgree) {
    // Only GPS in the narrow-lane record differs: L1_L2 against L1_L5 of
    // the wide-lane record, with L5 used.
    setup::freqs(d(), 0, {"L1", "L2", "L5"}, {"L1", "L2", "L5"});
    d().sw_iar = true;
    // The n1 section of SetUp keeps L1_L2 for GPS, while Galileo has E1 and E5a in both records;
    // the message therefore names G.
    amb["amb"]["wl"] = section("GPS:L1_L5 GAL:E1_E5a");
    std::string out;
    EXPECT_TRUE(read(out));
    EXPECT_NE(out.find("wl and NL comb configure is set different for G!"), std::string::npos) << out;
}

class SmoothConfig : public AmbConfig {
public:
    // Writes the entries in the given order, which decides the winner among equal tags. An empty
    // list still gives an array with no elements, not a missing key. The path is the same for each
    // call, so a new file replaces the one before.
    std::string smooth_file(std::initializer_list<Json::Value> entries) {
        Json::Value root;
        root["obs_smoother"]["smooth"] = Json::Value(Json::arrayValue);
        for (const auto& e : entries) root["obs_smoother"]["smooth"].append(e);
        return write(root, "smooth.json");
    }
};

TEST_F(SmoothConfig, MwSectionTakesTheFirstEntryOfItsTag) {
    Json::Value other;
    other["tag"] = "ewl";  // entries of other tags need nothing but the tag
    std::string p = smooth_file({other, smooth_entry("wl", "GPS:LL1_LL2_PL1_PL2", "10", "on"),
                                 smooth_entry("wl", "GPS:LL1_LL2", "30", "off")});
    // Type "mw" makes the section take its smoothing values from the file named by smoothconfig.
    amb["amb"]["wl"] = section("GPS:L1_L2 GAL:E1_E5a", "mw");
    amb["amb"]["wl"]["analyse"]["smoothconfig"] = p;
    std::string out;
    ASSERT_FALSE(read(out)) << out;
    const Upd_ambconfig& wl = d().amb_wl;
    EXPECT_DOUBLE_EQ(wl.cutoff, 0.17453292519943295);  // replaces cutoff_amb
    // The entry's mincommtime of 900 replaces the section's own 600.
    EXPECT_DOUBLE_EQ(wl.minsec_analyse, 900);
    EXPECT_EQ(wl.mw_freqs.at('G'), "LL1_LL2_PL1_PL2");
    EXPECT_EQ(wl.ion_switch, 1);
    EXPECT_EQ(wl.ion_freqs.at('G'), "L1_L2");
    EXPECT_EQ(wl.smooth_outfile, "out_wl");
    EXPECT_EQ(wl.updfile, "upd_wl");
}

TEST_F(SmoothConfig, FailuresAreFatal) {
    struct Case {
        const char* name;
        // A function rather than a path, called just before its case is read: smooth_file() writes
        // the same name each time, so files made in advance would leave the last one for all.
        std::function<std::string(SmoothConfig&)> file;
        const char* message;
    } cases[] = {
        {"missing", [](SmoothConfig& t) { return t.dir.str() + "/nosmooth.json"; },
         "nosmooth.json,can't open upd configuration file to read!"},
        {"invalid",
         [](SmoothConfig& t) {
             std::ofstream(t.dir.str() + "/broken.json") << "[";
             return t.dir.str() + "/broken.json";
         },
         "broken.json,failed to parse upd configuration file!"},
        {"no_updfile",
         [](SmoothConfig& t) {
             Json::Value e = smooth_entry("wl", "GPS:LL1_LL2", "10", "on");
             e.removeMember("updfile");
             return t.smooth_file({e});
         },
         "smooth.json,upd configuration format error!"},
        {"empty", [](SmoothConfig& t) { return t.smooth_file({}); }, "tag = wl, no smooth tag found in "},
        {"mw_not_used", [](SmoothConfig& t) { return t.smooth_file({smooth_entry("wl", "GPS:LL1_LL5", "10", "on")}); },
         "freq = G:L5, mw configure set error, no this frequency in freqused!"},
        {"minelev_negative", [](SmoothConfig& t) { return t.smooth_file({smooth_entry("wl", "GPS:LL1_LL2", "-10", "on")}); },
         "minelev = -10,key = minelev,takes a number of 0 to 90"},
        {"ion_switch_word", [](SmoothConfig& t) { return t.smooth_file({smooth_entry("wl", "GPS:LL1_LL2", "10", "onn")}); },
         "switch = onn,key = switch,takes one of on,off,ON,OFF"},
    };
    for (const auto& cs : cases) {
        amb["amb"]["wl"] = section("GPS:L1_L2 GAL:E1_E5a", "mw");
        amb["amb"]["wl"]["analyse"]["smoothconfig"] = cs.file(*this);
        std::string out;
        EXPECT_TRUE(read(out)) << cs.name << "\n" << out;
        EXPECT_NE(out.find(cs.message), std::string::npos) << cs.name << "\n" << out;
    }
}

TEST_F(SmoothConfig, MwFrequencyOutsideThePairIsFatal) {
    // L5 is put in use here so that the check against the used frequencies passes and the later
    // one, against the pair L1_L2 of the section, is reached.
    setup::freqs(d(), 0, {"L1", "L2", "L5"}, {"L1", "L2", "L5"});
    amb["amb"]["wl"] = section("GPS:L1_L2 GAL:E1_E5a", "mw");
    amb["amb"]["wl"]["analyse"]["smoothconfig"] = smooth_file({smooth_entry("wl", "GPS:LL1_LL5", "10", "on")});
    std::string out;
    EXPECT_TRUE(read(out));
    EXPECT_NE(out.find("freq = G:L5, no this frequency in wl:comb!"), std::string::npos) << out;
}

TEST_F(SmoothConfig, AllEntriesOfTheSmoothingModesLastOfATagWins) {
    std::string p = smooth_file({smooth_entry("wl", "GPS:LL1_LL2", "10", "on"),
                                 smooth_entry("ewl", "GPS:LL2_LL5", "5", "ON"),
                                 smooth_entry("wl", "GAL:LL1_LL5", "30", "on")});
    std::string out;
    ASSERT_FALSE(console([&] { d().m_parseMWconfigure_hmw(p.c_str()); }, out)) << out;
    // Three entries make two records, as the map is keyed by tag. The later "wl" replaces the
    // earlier one whole and is not merged with it, which is why the GPS frequencies are gone
    // below.
    ASSERT_EQ(d().mw_configs.size(), 2u);
    const Upd_ambconfig& wl = d().mw_configs.at("wl");
    EXPECT_EQ(wl.mw_freqs.count('G'), 0u);
    EXPECT_EQ(wl.mw_freqs.at('E'), "LL1_LL5");
    EXPECT_DOUBLE_EQ(wl.cutoff, 30 * kDeg);
    // These records come from the smoothing file alone: name and pair, which the "amb" sections
    // supply, keep their initial values.
    EXPECT_EQ(wl.name, "");
    EXPECT_EQ(wl.comb[0][0], -1);
    EXPECT_EQ(d().mw_configs.at("ewl").ion_switch, 0);  // "ON" is not "on"

    // An empty list is accepted by this parser, unlike the "empty" case above, and it clears the
    // records of the previous call.
    ASSERT_FALSE(console([&] { d().m_parseMWconfigure_hmw(smooth_file({}).c_str()); }, out));
    EXPECT_TRUE(d().mw_configs.empty());

    Json::Value partial = smooth_entry("wl", "GPS:LL1_LL2", "10", "on");
    // The frequency text of the "ion" object is required too; an entry without it is a format
    // error that ends the run.
    partial["ion"].removeMember("value");
    EXPECT_TRUE(console([&] { d().m_parseMWconfigure_hmw(smooth_file({partial}).c_str()); }, out));
    EXPECT_NE(out.find("upd configuration format error!"), std::string::npos) << out;
}

}  // namespace
